#pragma once
// What the viewer measures and shows about the stream: the latency probes toward the host, this
// screen's size told to the host, the screen latency read from the frames, the live statistics
// card and the video's filter. Main thread only, except the frame check, which runs on the
// streaming thread and hops here.
#include "VornixAppCore/viewer/ViewerSettings.h"
#include "VornixAppCore/viewer/ViewerWindow.h"
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/media/video/VideoFrame.h"
#include "VornixCore/stats/LatencyMeasurement.h"

#include <QPointer>

#include <functional>
#include <memory>

class QObject;

namespace vornix::viewer {

class ViewerDiagnostics {
public:
    static constexpr double screenInfoDelay = 1.0; // seconds
    static constexpr double latencyFirst = 3.0;
    static constexpr double latencyInterval = 2.0;

    // `context` is the object whose thread shows results; `alive` expires when the viewer goes.
    ViewerDiagnostics(platform::Clock& clock, const ViewerSettings& settings, const ViewerWidgets& widgets,
                      std::function<media::WebRTCClientPtr()> client, QObject& context, std::weak_ptr<int> alive,
                      std::function<void(const QString& text, double seconds)> toast);

    // The measurement of this viewer's stream; set before the frames are checked.
    void setLatency(std::shared_ptr<stats::LatencyMeasurement> latency) { m_latency = std::move(latency); }
    // Starts probing the latency and tells the host this screen's size.
    void start();
    // Streaming thread: reads the latency marker of a frame and shows the screen latency.
    std::function<void(const media::VideoFramePtr&)> frameCheck();
    void toggleFilterMode();
    void toggleDebugOverlay();
    void stop();

private:
    void sendScreenInfo();
    void pollStats();

    platform::Clock& m_clock;
    const ViewerSettings& m_settings;
    const ViewerWidgets& m_widgets;
    std::function<media::WebRTCClientPtr()> m_client;
    QObject& m_context;
    std::weak_ptr<int> m_alive;
    std::function<void(const QString&, double)> m_toast;
    std::shared_ptr<stats::LatencyMeasurement> m_latency;
    platform::Timer m_latencyTimer;
    platform::Timer m_statsTimer;
    platform::Timer m_screenInfoTimer;
};

} // namespace vornix::viewer
