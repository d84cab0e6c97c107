#pragma once
// The content of a viewer window under its toolbar, bottom to top: the video, the ink drawn over
// it, the click ripples, the transparent input surface, the statistics card (top right), the
// connection panel that covers the video until its first frame, and the notices (the one-time
// input banner at the bottom, the "stopped sharing" label in the middle). Every layer but the card
// and the banner fills the stage. Main thread only.
#include "VornixAppCore/collaboration/InputCaptureView.h"
#include "VornixAppCore/media/MetalVideoView.h"
#include "VornixAppCore/overlays/ClickRipples.h"
#include "VornixAppCore/overlays/ConnectionStatusOverlay.h"
#include "VornixAppCore/overlays/InkOverlayView.h"
#include "VornixAppCore/overlays/StatsViews.h"
#include "VornixCore/collaboration/InkManager.h"

#include <QPointer>
#include <QPushButton> // the statistics card keeps one in a QPointer
#include <QWidget>

class QLabel;

namespace vornix::viewer {

class ViewerStage final : public QWidget {
    Q_OBJECT
public:
    ViewerStage(collaboration::InkManager& ink, platform::Clock& clock, QWidget* parent = nullptr);

    media::MetalVideoView* video() const { return m_video; }
    overlays::InkOverlayView* inkLayer() const { return m_inkLayer; }
    overlays::ClickHighlightView* clickOverlay() const { return m_clicks; }
    appcore::InputCaptureView* input() const { return m_input; }
    overlays::DebugStatsOverlay* statsCard() const { return m_stats; }
    overlays::ConnectionStatusOverlayView* connectionOverlay() const { return m_connection; }
    // Stops the layers' own timers (the window is going).
    void stopTimers();

    // Copies the video's letter-boxed rectangle to the layers that map positions.
    void syncVideoRect();
    // An orange line along the bottom for 10 s.
    void showBanner(const QString& text, platform::Clock& clock);
    // The frozen, blurred picture with "<name> stopped sharing" over it.
    void showSharingEnded(const QString& peerName);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutLayers();

    media::MetalVideoView* m_video;
    overlays::InkOverlayView* m_inkLayer;
    overlays::ClickHighlightView* m_clicks;
    appcore::InputCaptureView* m_input;
    overlays::DebugStatsOverlay* m_stats;
    overlays::ConnectionStatusOverlayView* m_connection;
    QPointer<QLabel> m_banner;
    QLabel* m_ended = nullptr;
    platform::Timer m_bannerTimer;
};

} // namespace vornix::viewer
