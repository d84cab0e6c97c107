/*
 * Connects the toolbar's buttons to the call, the ink and the surrounding window, and carries
 * state back onto the toolbar. Presses go out through the handlers installed by wire(); mute
 * changes return through a notification observer, and control phases through applyControlPhase(),
 * which sets the button and the input surface's forwarding switch together. The toolbar keeps no
 * copy of the mute or the phase but asks the call each time. The handlers hold `this` and check
 * the alive token before using it.
 */
#include "VornixAppCore/viewer/ViewerToolbar.h"

#include "VornixAppCore/viewer/CallControlsView.h"
#include "VornixAppCore/viewer/ViewerInk.h"
#include "VornixAppCore/viewer/ViewerInputRules.h"
#include "VornixAppCore/viewer/ViewerStage.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/audio/AudioManager.h"

namespace vornix::viewer {

namespace {
QString yesNo(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

ViewerToolbar::ViewerToolbar(roles::ViewerCalls& calls, const ViewerSettings& settings, const QString& peerId,
                             const ViewerWidgets& widgets, ViewerInk& ink, std::weak_ptr<int> alive,
                             ViewerToolbarWindow& window)
    : m_calls(calls)
    , m_settings(settings)
    , m_peerId(peerId)
    , m_widgets(widgets)
    , m_ink(ink)
    , m_alive(std::move(alive))
    , m_window(window)
{
}

// Needs m_widgets.controls to be set already, since the pointer is used here without a test. The
// mute observer registered here lasts until stop() or destruction.
void ViewerToolbar::wire(const std::optional<QString>& announcedName)
{
    const std::weak_ptr<int> alive = m_alive;
    auto* controls = m_widgets.controls;
    controls->onMuteToggle = [this, alive] {
        if (!alive.expired())
            m_calls.toggleMute();
    };
    controls->onDrawToggle = [this, alive] {
        if (!alive.expired())
            m_ink.toggleDrawingMode();
    };
    controls->onControlToggle = [this, alive] {
        if (alive.expired())
            return;
        // No phase means there is no session for the peer: no event is applied, but the mute look
        // and the forwarding switch are still refreshed below.
        const auto phase = m_calls.controlPhase(m_peerId);
        if (phase)
            m_calls.applyViewerControl(controlToggleEvent(*phase), m_peerId);
        m_widgets.controls->setMuted(m_calls.isMuted());
        // Read after the event has been applied, so the input surface gets the state that results
        // from the press, not the one before it.
        const bool forwards = m_window.controlling();
        m_widgets.stage->input()->setRemoteControlEnabled(forwards);
        VUru::log(QStringLiteral("[E2E] controlToggled control=") + yesNo(forwards) + QStringLiteral(" scribble=")
                  + yesNo(m_ink.isLocked()));
    };
    controls->onEndCall = [this, alive] {
        if (!alive.expired())
            m_calls.endSession(QStringLiteral("user_button_viewer"));
    };
    controls->onSendFile = [this, alive] {
        if (!alive.expired())
            m_window.showFilePicker();
    };
    controls->onFitToWindow = [this, alive] {
        if (!alive.expired())
            m_window.fitToSource();
    };
    controls->currentInkColor = [this, alive] {
        // A colour has to be returned even after the viewer is gone, hence the fixed fallback.
        return alive.expired() ? collaboration::InkColor::blue() : m_ink.color();
    };
    controls->onColorSelected = [this, alive](const collaboration::InkColor& color) {
        if (!alive.expired())
            m_ink.selectColor(color);
    };

    QString name = announcedName.value_or(QString());
    // An announced name that is empty counts as missing, so the contact's name is tried; if there
    // is none either, the label is set to an empty name.
    if (name.isEmpty())
        name = m_calls.contactName(m_peerId).value_or(QString());
    controls->setPeerName(name);
    VUru::log(QStringLiteral("[E2E] viewerLabelled peerId=") + m_peerId + QStringLiteral(" name=") + name);

    auto& center = m_settings.center ? *m_settings.center : platform::NotificationCenter::defaultCenter();
    // The handler ignores the notification's content and asks the call for the mute state, so it
    // shows the current value however the change came about.
    m_muteObserver = platform::ScopedObserver(
        QString::fromLatin1(media::kMuteStateChangedNotification),
        [this, alive](const platform::Notification&) {
            if (!alive.expired() && m_widgets.controls)
                m_widgets.controls->setMuted(m_calls.isMuted());
        },
        center);
    // The observer reports only later changes, so the present state is set once here.
    controls->setMuted(m_calls.isMuted());
}

void ViewerToolbar::applyControlPhase(callflow::ViewerControlPhase phase)
{
    // One look feeds both widgets: for pending, the button becomes cancelRequest and forwarding
    // goes off; for controlling, it becomes stopControlling and forwarding goes on. Each widget is
    // tested separately, so one still updates when the other is gone.
    const auto look = lookForPhase(phase);
    if (auto* controls = m_widgets.controls) {
        controls->controlButtonMode = look.button;
        controls->updateControlButtonImage();
    }
    if (m_widgets.stage)
        m_widgets.stage->input()->setRemoteControlEnabled(look.forwardsInput);
}

void ViewerToolbar::updateRemoteMute(bool muted)
{
    if (m_widgets.controls)
        m_widgets.controls->setRemoteMuted(muted);
}

} // namespace vornix::viewer
