#pragma once
// The content of a viewer window under its toolbar, bottom to top: the video, the ink drawn over
// it, the transparent input surface, the statistics card (top right), and the notices (the
// one-time input banner at the bottom, the "stopped sharing" label in the middle). Every layer
// but the card and the banner fills the stage. Main thread only.
#include "VornixAppCore/collaboration/InputCaptureView.h"
#include "VornixAppCore/media/MetalVideoView.h"
#include "VornixCore/collaboration/InkManager.h"

#include <QPointer>
#include <QWidget>

class QLabel;

namespace vornix::viewer {

// Draws the strokes of an ink manager over the video rectangle, fading as the manager says.
class InkLayer final : public QWidget {
    Q_OBJECT
public:
    InkLayer(collaboration::InkManager& ink, QWidget* parent);
    void setVideoRect(const QRectF& rect) { m_videoRect = rect; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    collaboration::InkManager& m_ink;
    QRectF m_videoRect;
};

class ViewerStage final : public QWidget {
    Q_OBJECT
public:
    ViewerStage(collaboration::InkManager& ink, platform::Clock& clock, QWidget* parent = nullptr);

    media::MetalVideoView* video() const { return m_video; }
    InkLayer* inkLayer() const { return m_inkLayer; }
    appcore::InputCaptureView* input() const { return m_input; }
    QLabel* statsCard() const { return m_stats; }

    // Copies the video's letter-boxed rectangle to the layers that map positions.
    void syncVideoRect();
    // An orange line along the bottom for 10 s.
    void showBanner(const QString& text, platform::Clock& clock);
    // The frozen, blurred picture with "<name> stopped sharing" over it.
    void showSharingEnded(const QString& peerName);
    QLabel* endedLabel() const { return m_ended; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutLayers();

    media::MetalVideoView* m_video;
    InkLayer* m_inkLayer;
    appcore::InputCaptureView* m_input;
    QLabel* m_stats;
    QPointer<QLabel> m_banner;
    QLabel* m_ended = nullptr;
    platform::Timer m_bannerTimer;
};

} // namespace vornix::viewer
