/*
 * Builds the bar once, then changes the faces of its microphone and camera buttons as the call's
 * state changes. Clicks go straight to the owner's actions and change no face here; the owner
 * reports the new state through the show methods. Before `build`, or once the bar is deleted, the
 * guarded button pointers are null and those methods do nothing.
 */
#include "VornixAppCore/webcam/WebcamControlsBar.h"

#include "VornixAppCore/webcam/WebcamLayout.h"

#include <QHBoxLayout>

namespace vornix::webcam {

QWidget* WebcamControlsBar::build(QWidget* parent, Actions actions)
{
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("webcamControls"));
    bar->setFixedHeight(WebcamLayout::barHeight);
    auto* row = new QHBoxLayout(bar);
    // The 90 px bar less 20 above and below leaves 50 for the capsule, so its 25 px radius rounds
    // the ends into half circles.
    row->setContentsMargins(0, 20, 0, 20);
    auto* capsule = new QWidget(bar);
    capsule->setAttribute(Qt::WA_StyledBackground);
    capsule->setStyleSheet(QStringLiteral("background: rgb(243, 243, 245); border-radius: 25px;"));
    auto* buttons = new QHBoxLayout(capsule);
    buttons->setContentsMargins(8, 6, 8, 6);
    buttons->setSpacing(6);
    row->addStretch(1);
    row->addWidget(capsule);
    row->addStretch(1);

    auto* mic = new CircleButton(QStringLiteral("mic"), style::buttonBg(), style::controlGlyph(), capsule);
    mic->setObjectName(QStringLiteral("webcamMic"));
    mic->onClick = std::move(actions.mic);
    auto* camera = new CircleButton(QStringLiteral("video"), style::buttonBg(), style::controlGlyph(), capsule);
    camera->setObjectName(QStringLiteral("webcamCamera"));
    camera->onClick = std::move(actions.camera);
    auto* settings = new CircleButton(QStringLiteral("gearshape"), style::buttonBg(), style::controlGlyph(), capsule);
    settings->setObjectName(QStringLiteral("webcamSettings"));
    // The lambda belongs to the button it captures, so that pointer lives long enough. The anchor
    // is 4 px below the button's lower left corner, in screen coordinates.
    settings->onClick = [settings, open = std::move(actions.settings)] {
        if (open) {
            open(settings->mapToGlobal(QPoint(0, settings->height() + 4)));
        }
    };
    auto* end = new CircleButton(QStringLiteral("phone.down.fill"), style::endCallBg(), Qt::white, capsule);
    end->setObjectName(QStringLiteral("webcamEndCall"));
    end->onClick = std::move(actions.endCall);
    for (auto* button : {mic, camera, settings, end}) {
        buttons->addWidget(button);
    }
    m_micButton = mic;
    m_cameraButton = camera;
    return bar;
}

void WebcamControlsBar::showMuted(bool muted)
{
    if (m_micButton) {
        m_micButton->setSymbol(muted ? QStringLiteral("mic.slash") : QStringLiteral("mic"));
        m_micButton->setEngaged(muted);
    }
}

void WebcamControlsBar::showCameraSent(bool enabled)
{
    if (!m_cameraButton) {
        return;
    }
    m_cameraButton->setSymbol(enabled ? QStringLiteral("video") : QStringLiteral("video.slash"));
    // Engaged marks the off state here, as it does for a muted microphone. The full alpha on the
    // next line undoes the dimming of a preview.
    m_cameraButton->setEngaged(!enabled);
    m_cameraButton->setAlpha(1.0);
}

void WebcamControlsBar::showPreviewing()
{
    if (m_cameraButton) {
        // The engaged state is left as it was; `showPreviewEnded` clears it.
        m_cameraButton->setSymbol(QStringLiteral("video.slash"));
        m_cameraButton->setAlpha(0.35);
    }
}

void WebcamControlsBar::showPreviewEnded()
{
    if (m_cameraButton) {
        m_cameraButton->setSymbol(QStringLiteral("video"));
        m_cameraButton->setAlpha(1.0);
        m_cameraButton->setEngaged(false);
    }
}

} // namespace vornix::webcam
