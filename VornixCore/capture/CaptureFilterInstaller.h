#pragma once
// The capture's filter: built from the display's windows and the owner's settings (what to keep
// out of the picture), installed on the live grab loop when the owner asks, and its outcome
// reported to the owner. Installs run one after another (FilterInstallChain); one that meets a
// replaced loop or a start still under way is owed, and runs once the start is done.
#include "VornixCore/capture/CaptureFilter.h"
#include "VornixCore/capture/CaptureTypes.h"
#include "VornixCore/capture/DisplayConnection.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace vornix::platform {
class Clock;
}

namespace vornix::capture {

class CaptureSettings;
class CaptureState;
class FilterInstallChain;
class GrabLoop;

class CaptureFilterInstaller {
public:
    // What an install needs of the capture it filters. Called on the install queue.
    class Capture {
    public:
        virtual ~Capture() = default;
        virtual std::optional<CaptureError> readDisplayContent(DisplayContent& out) = 0;
        // Puts `filter` on `loop`; with `awaitFrame`, returns once a frame went through it or a
        // short while passed.
        virtual void filterLoop(const std::shared_ptr<GrabLoop>& loop, const CaptureFilter& filter,
                                bool awaitFrame) = 0;
        // The filter `loop` applies now.
        virtual std::optional<CaptureFilter> liveFilter(const std::shared_ptr<GrabLoop>& loop) = 0;
        // The last install asked for has put its filter on the live loop: frames held meanwhile may
        // go out.
        virtual void installsSettled() = 0;
    };

    struct Built {
        CaptureFilter filter;
        std::set<uint32_t> keptOut;
    };

    // An install not done within `deadline` seconds of its start fails.
    CaptureFilterInstaller(Capture& capture, CaptureState& state, CaptureSettings& settings, platform::Clock& clock,
                           double deadline);
    ~CaptureFilterInstaller();

    // The filter for `content` under the current settings; none when it is refused (logged, and
    // `error` set).
    std::optional<Built> build(const DisplayContent& content, std::optional<CaptureError>* error);
    // Tells the owner (on the main thread) what a filter now keeps out, or why one failed.
    void reportInstalled(const std::set<uint32_t>& keptOut);
    void reportFailed(const QString& reason);

    // Queues an install of a fresh filter on the live loop; `done` (may be empty) gets the outcome
    // on the main thread within the install deadline, counted from the install's start.
    void apply(std::function<void(const CaptureFilterInstall&)> done);
    // An install is queued or running: what it will leave out may be in the picture until it is
    // done, so no frame goes out meanwhile. Any thread.
    bool installPending() const { return m_pending.load() > 0; }
    // A start is done: an install owed to it is queued.
    void runOwed();
    // The capture is going away: queued installs end at once, a running one soon; returns once
    // none runs.
    void shutDown();

    // How long an install holds the picture and reads a window list that cannot be read again
    // before it fails (within the install deadline), and how often it tries.
    static constexpr double kUnreadableHoldSeconds = 3.0;
    static constexpr double kUnreadableRetrySeconds = 0.1;

private:
    CaptureFilterInstall installCurrent();
    // Only protected panels were added since the live filter was built, and it leaves this
    // application out as a whole with none of them let back in: their ids join the live filter,
    // with no new read of the windows and no wait for a frame. Nothing when a full install is
    // needed.
    std::optional<CaptureFilterInstall> addProtectedOnly(const std::shared_ptr<GrabLoop>& loop, uint64_t generation);
    // Waits on the clock; false when the installer is shutting down.
    bool pause(double seconds);
    std::optional<CaptureFilterInstall> superseded(const std::shared_ptr<GrabLoop>& loop, uint64_t generation);

    Capture& m_capture;
    CaptureState& m_state;
    CaptureSettings& m_settings;
    platform::Clock& m_clock;
    const double m_deadline;                                 // seconds
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // lets late outcomes see the installer is gone
    std::atomic<bool> m_shuttingDown{false};
    std::atomic<bool> m_owed{false}; // an install met a start under way
    std::atomic<int> m_pending{0};   // installs asked for and not yet done
    std::unique_ptr<FilterInstallChain> m_chain;
};

} // namespace vornix::capture
