#pragma once
// One running capture of a monitor (what a stream is elsewhere): on the capture queue it grabs
// the monitor's rectangle when it may have changed, leaves out the windows the filter names,
// scales to the output size and hands the frame on. Everything here runs on the capture queue; a
// loop is made, started and halted there too.
//
// Pacing: where the grabber reports news, a round runs as soon as news comes, but never sooner
// than one frame interval after the previous round, so a change right after a round waits for
// the next slot and a busy screen is grabbed at exactly the frame rate. A round a second follows
// the monitor's place even on a still screen. Where the grabber cannot report news, a round runs
// at every frame interval and asks.
#include "VornixCore/capture/CaptureFilter.h"
#include "VornixCore/capture/CapturedFrame.h"
#include "VornixCore/capture/LeftOutWindows.h"

#include "Platform/Clock.h"

#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vornix::platform {
class ScreenGrabber;
class SerialQueue;
} // namespace vornix::platform

namespace vornix::capture {

class RepeatingTimer;

class GrabLoop : public std::enable_shared_from_this<GrabLoop> {
public:
    struct Sink {
        std::function<void(CapturedFrame)> frame;
        // A picture was dropped because the windows to leave out could not be left out of it.
        std::function<void(const QString& why)> exclusionFailed;
        // The loop ended by itself: the monitor went away or the connection broke.
        std::function<void(const QString& message)> ended;
    };

    // `leftOut` hears, with each picture, which windows it leaves out.
    GrabLoop(platform::Clock& clock, platform::SerialQueue& queue, std::shared_ptr<platform::ScreenGrabber> grabber,
             uint32_t monitorId, QRect rect, QSize output, int fps, CaptureFilter filter, Sink sink,
             std::shared_ptr<LeftOutWindows> leftOut = std::make_shared<LeftOutWindows>());

    void start();
    void halt();
    bool isRunning() const { return m_running; }
    void setFps(int fps);
    // Takes a new filter; the grabber judges by its rule from now on, and the next tick applies it
    // to the window list and grabs a fresh picture.
    void setFilter(CaptureFilter filter);
    const CaptureFilter& filter() const { return m_filter; }
    // A fresh picture at the next slot the frame rate allows, whether the screen changed or not.
    void requestPicture();
    // Pictures are scaled to `output` from the next round on, which grabs a fresh one.
    void setOutput(QSize output);

    // One round.
    void tick();
    // Whether the last picture still shows the screen as the filter wants it: false while news is
    // waiting for a round (a window moved or got a mark since), or the last round gave no picture.
    // Reads the grabber's pending news first, so a change the server already reported counts.
    bool lastPictureCurrent();

private:
    void schedule();
    // News came (or a round is owed): a round at the next slot the frame rate allows.
    void requestRound();
    void runRound();
    bool followMonitor(bool* changed);
    // The windows to leave out; false when the window list could not be read.
    bool applyFilter();

    platform::Clock& m_clock;
    platform::SerialQueue& m_queue;
    std::shared_ptr<platform::ScreenGrabber> m_grabber;
    const uint32_t m_monitorId;
    QRect m_rect;
    QSize m_output;
    int m_fps;
    CaptureFilter m_filter;
    Sink m_sink;
    std::shared_ptr<const std::set<QString>> m_leftOut; // the filter's applications, for each frame
    std::shared_ptr<LeftOutWindows> m_leftOutWindows;
    bool m_filterDirty = true;
    bool m_forceNext = true;
    bool m_running = false;
    int m_ticks = 0;
    std::shared_ptr<RepeatingTimer> m_timer; // every frame interval (no news) or every second (news)
    // Event-driven pacing, with news from the grabber.
    std::shared_ptr<void> m_watch;
    platform::Timer m_round; // the owed round, armed for its slot
    bool m_roundOwed = false;
    bool m_followDue = true; // read the monitor's place in the next round
    std::optional<platform::MonotonicTime> m_lastRound;
};

} // namespace vornix::capture
