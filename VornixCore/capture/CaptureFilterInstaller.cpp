/*
 * Builds the filter that keeps hidden applications and protected windows out of the picture, and
 * puts it on the live grab loop. Each request goes through apply onto the chain, where
 * installCurrent takes a snapshot of loop, display and generation, tries the short way of
 * addProtectedOnly, and otherwise reads the windows, builds and installs. Once a filter is set,
 * superseded compares that snapshot with the present state, so success is reported only for the
 * loop that is still live. m_pending holds frames back while installs are outstanding, and m_owed
 * remembers an install that could not be done until runOwed queues it again.
 */
#include "VornixCore/capture/CaptureFilterInstaller.h"

#include "Platform/Clock.h"
#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "VornixCore/capture/CaptureSettings.h"
#include "VornixCore/capture/CaptureState.h"
#include "VornixCore/capture/FilterInstallChain.h"
#include "VornixCore/events/VUru.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace vornix::capture {

using platform::MainQueue;

CaptureFilterInstaller::CaptureFilterInstaller(Capture& capture, CaptureState& state, CaptureSettings& settings,
                                               platform::Clock& clock, double deadline)
    : m_capture(capture)
    , m_state(state)
    , m_settings(settings)
    , m_clock(clock)
    , m_deadline(deadline)
    , m_chain(std::make_unique<FilterInstallChain>(clock))
{
}

CaptureFilterInstaller::~CaptureFilterInstaller()
{
    shutDown();
}

// Called again by the destructor, which does no harm: the flag is already set and both pointers
// are already null. No apply may follow, as it uses m_chain.
void CaptureFilterInstaller::shutDown()
{
    // Set before the chain goes: the retry loop and pause end early only on this flag, so a
    // running install would otherwise be waited for much longer.
    m_shuttingDown = true;
    // Drops the only strong reference, so an outcome that reaches the main thread later finds its
    // weak pointer expired and leaves the members alone.
    m_alive.reset();
    m_chain.reset(); // a running install sees m_shuttingDown and ends soon; queued ones return at once
}

std::optional<CaptureFilterInstaller::Built> CaptureFilterInstaller::build(const DisplayContent& content,
                                                                           std::optional<CaptureError>* error)
{
    // One copy for the whole build, so the hidden applications, the protected windows and the own
    // id come from the same moment even if the owner changes them meanwhile.
    const CaptureSettingValues settings = m_settings.get();
    std::optional<CaptureFilterRefused> refused;
    const auto built = buildCaptureFilter(content.windows, settings.excludedBundleIDs, settings.protectedWindowIDs,
                                          settings.ownBundleID, &refused);
    if (!built) {
        // Relies on buildCaptureFilter filling `refused` whenever it returns nothing.
        VUru::log(QStringLiteral("[Capture] filter refused: ") + refused->reason);
        if (error != nullptr) {
            *error = CaptureError::filterRefused(refused->reason);
        }
        return std::nullopt;
    }
    VUru::log(QStringLiteral("[Capture] filter built: protected=%1 excludedApps=%2 exceptedWindows=%3")
                  .arg(built->keptOut.size())
                  .arg(built->excludedApps)
                  .arg(built->exceptedWindows));
    return Built{built->filter, built->keptOut};
}

void CaptureFilterInstaller::reportInstalled(const std::set<uint32_t>& keptOut)
{
    VUru::log(QStringLiteral("[E2E] captureFilterInstalled protected=%1 generation=%2")
                  .arg(keptOut.size())
                  .arg(m_state.generation()));
    const auto callback = m_settings.get().onFilterInstalled;
    if (callback) {
        // The callback and the ids are copied in and `this` is not, so the call can still run
        // after the installer is gone.
        MainQueue::async([callback, keptOut] { callback(keptOut); });
    }
}

void CaptureFilterInstaller::reportFailed(const QString& reason)
{
    const auto callback = m_settings.get().onFilterFailed;
    if (callback) {
        MainQueue::async([callback, reason] { callback(reason); });
    }
}

void CaptureFilterInstaller::runOwed()
{
    // Tests and clears in one step, so one owed install is queued once even if two callers meet
    // here. An install that cannot be done sets the flag again.
    if (m_owed.exchange(false)) {
        VUru::log(QStringLiteral("[E2E] maskFilterRetried"));
        // Queued behind any install still running; nobody waits for its outcome.
        apply({});
    }
}

void CaptureFilterInstaller::apply(std::function<void(const CaptureFilterInstall&)> done)
{
    const double deadline = m_deadline;
    std::weak_ptr<int> alive = m_alive;
    // Counted before it is queued, so installPending holds from the moment of the request.
    // Counting inside the job would let frames out while it still waits in the queue.
    m_pending += 1;
    m_chain->enqueue(
        [this] {
            // After a shut-down the job skips the install but still reaches the subtraction below,
            // which keeps the count right.
            const CaptureFilterInstall r = m_shuttingDown ? CaptureFilterInstall::noCapture() : installCurrent();
            // The last one in the queue installed its filter: what it left out is out of the
            // picture now. After a failure the owner stops the share; nothing is hurried out.
            if (m_pending.fetch_sub(1) == 1 && !m_shuttingDown && r.kind == CaptureFilterInstall::Kind::installed) {
                // fetch_sub gives the count before the subtraction: with two installs outstanding
                // the first sees 2 and passes by, the second sees 1 and gets here.
                m_capture.installsSettled();
            }
            return r;
        },
        deadline,
        [this, alive, deadline, done = std::move(done)](std::optional<CaptureFilterInstall> r) {
            QString reason;
            // No value means the deadline passed first. The outcomes noCapture and startInProgress
            // leave the reason empty and go to `done` unchanged.
            if (!r) {
                reason = QStringLiteral("the filter update did not finish within ") + QString::number(deadline)
                         + QStringLiteral(" s");
            } else if (r->kind == CaptureFilterInstall::Kind::failed) {
                reason = r->reason;
            }
            // The fallback never reaches `done`: a missing value has set a reason above, and the
            // result is then replaced by a failure.
            CaptureFilterInstall result = r.value_or(CaptureFilterInstall::noCapture());
            if (!reason.isEmpty()) {
                VUru::log(QStringLiteral("[Capture] filter update failed (") + reason
                          + QStringLiteral(") — the share must stop"));
                result = CaptureFilterInstall::failed(reason);
                // reportFailed reads the members, so it runs only while the installer exists;
                // `done` is called either way.
                if (alive.lock()) {
                    reportFailed(reason);
                }
            }
            if (done) {
                done(result);
            }
        });
}

bool CaptureFilterInstaller::pause(double seconds)
{
    struct Wake {
        std::mutex lock;
        std::condition_variable cv;
        bool due = false; // guarded by lock
    };
    // Shared with the timer, because this function may return on a shut-down or after its last
    // slice while the timer has yet to fire.
    auto wake = std::make_shared<Wake>();
    // Timed on the main thread's clock, as the install's deadline is: this thread only waits.
    MainQueue::async([wake, &clock = m_clock, seconds] {
        clock.post(platform::fromSeconds(seconds), [wake] {
            std::lock_guard guard(wake->lock);
            wake->due = true;
            wake->cv.notify_all();
        });
    });
    std::unique_lock guard(wake->lock);
    // Looks at the shut-down flag now and then: a capture going away does not wait for the pause.
    // A main thread that does not come round is waited for no longer than the install's deadline.
    constexpr auto slice = std::chrono::milliseconds(50);
    // The longest wait in slices: a deadline of 10 s gives 10 * 1000 / 50 = 200.
    const int slices = static_cast<int>(m_deadline * 1000.0 / slice.count());
    // `due` is read under the lock, which wait_for gives up only while it sleeps. Being woken
    // early is harmless, as the conditions are looked at again.
    for (int i = 0; i < slices && !wake->due && !m_shuttingDown; ++i) {
        wake->cv.wait_for(guard, slice);
    }
    return wake->due && !m_shuttingDown;
}

// Nothing when the loop and generation an install began with are still current. The same
// generation with another loop means the stream was replaced, so the install is owed to the new
// one; another generation means that capture has ended, and nothing is owed.
std::optional<CaptureFilterInstall> CaptureFilterInstaller::superseded(const std::shared_ptr<GrabLoop>& loop,
                                                                       uint64_t g)
{
    const CaptureState::Snapshot now = m_state.snapshot();
    if (now.generation == g) {
        if (now.loop == loop) {
            return std::nullopt;
        }
        VUru::log(QStringLiteral("[Capture] filter installed on a stream that was replaced — owed to the new one"));
        m_owed = true;
        return CaptureFilterInstall::startInProgress();
    }
    VUru::log(QStringLiteral("[Capture] filter install raced a stop — nothing is captured any more"));
    return CaptureFilterInstall::noCapture();
}

std::optional<CaptureFilterInstall> CaptureFilterInstaller::addProtectedOnly(const std::shared_ptr<GrabLoop>& loop,
                                                                             uint64_t g)
{
    const CaptureSettingValues settings = m_settings.get();
    // Without an own id the application cannot be left out as a whole, which the short way depends
    // on.
    if (settings.ownBundleID.isEmpty()) {
        return std::nullopt;
    }
    const std::optional<CaptureFilter> live = m_capture.liveFilter(loop);
    if (!live) {
        return std::nullopt;
    }
    std::set<QString> excluded = settings.excludedBundleIDs;
    excluded.insert(settings.ownBundleID);
    const std::set<uint32_t>& wanted = settings.protectedWindowIDs;
    // Both sets are sorted, as std::includes requires. A live filter protecting {5} may grow to
    // {5, 9}, unless 9 is among its excepted windows. Going from {5, 9} to {5} needs a full
    // install, and so does any change of the hidden applications.
    const bool onlyAdded =
        live->excludedApplications == excluded
        && std::includes(wanted.begin(), wanted.end(), live->protectedWindowIDs.begin(), live->protectedWindowIDs.end())
        && std::none_of(wanted.begin(), wanted.end(),
                        [&](uint32_t id) { return live->exceptedWindowIDs.count(id) != 0; });
    if (!onlyAdded) {
        return std::nullopt;
    }
    // The grabber judges every grab by the filter's rule from the moment it is set, so the panels,
    // which map only once this is reported, are out of every picture that could show them.
    CaptureFilter filter = *live;
    filter.protectedWindowIDs = wanted;
    m_capture.filterLoop(loop, filter, false);
    if (auto r = superseded(loop, g)) {
        return *r;
    }
    VUru::log(QStringLiteral("[Capture] filter took %1 protected panel(s) in place").arg(wanted.size()));
    reportInstalled(wanted);
    return CaptureFilterInstall::installed(g);
}

CaptureFilterInstall CaptureFilterInstaller::installCurrent()
{
    // Loop, display and generation are taken together, and the copy keeps the loop alive until the
    // install ends.
    const CaptureState::Snapshot state = m_state.snapshot();
    const std::shared_ptr<GrabLoop>& loop = state.loop;
    const bool hasDisplay = state.monitor.has_value();
    const uint64_t g = state.generation;
    if (!loop || !hasDisplay) {
        VUru::log(QStringLiteral("[E2E] maskFilterSkipped stream=%1 display=%2")
                      .arg(loop ? QStringLiteral("live") : QStringLiteral("nil"),
                           hasDisplay ? QStringLiteral("set") : QStringLiteral("nil")));
        // Owed in each of the cases below, so the next finished start puts the filter on.
        m_owed = true;
        // A live loop may already be delivering pictures, so this counts as a failure, on which
        // the owner stops the share. With no loop, a known display means a start is under way, and
        // neither means there is no capture.
        if (loop) {
            return CaptureFilterInstall::failed(QStringLiteral("no display for the live stream"));
        }
        return hasDisplay ? CaptureFilterInstall::startInProgress() : CaptureFilterInstall::noCapture();
    }
    if (auto quick = addProtectedOnly(loop, g)) {
        return *quick;
    }
    // Asks superseded first: an error that belongs to a stream already stopped or replaced must
    // not be returned as a failure and end the share that follows it.
    auto failure = [&](const QString& description, const QString& reason) {
        platform::Log::print(QStringLiteral("[Capture] Failed to update content filter: ") + description);
        VUru::log(QStringLiteral("[E2E] maskFilterFailed ") + description);
        if (auto r = superseded(loop, g)) {
            return *r;
        }
        return CaptureFilterInstall::failed(reason);
    };
    DisplayContent content;
    std::optional<CaptureError> err = m_capture.readDisplayContent(content);
    // A window list that cannot be read for a moment (a storm of windows coming and going) stops
    // nothing: frames are held meanwhile (installPending), and the read is tried again for a
    // bounded time before the install fails and the owner stops the share.
    const platform::MonotonicTime holdUntil = m_clock.monotonicNow() + platform::fromSeconds(kUnreadableHoldSeconds);
    // Only platform errors are tried again; others fail at once. With 3 s of holding and 0.1 s
    // between tries, that is about 30 reads at most.
    for (bool told = false;
         err && err->code == CaptureError::Code::platform && !m_shuttingDown && m_clock.monotonicNow() < holdUntil;) {
        // exchange returns the old value, so the message is logged on the first round only.
        if (!std::exchange(told, true)) {
            VUru::log(QStringLiteral("[Capture] ") + err->errorDescription()
                      + QStringLiteral(" — holding the last picture and reading it again"));
        }
        if (!pause(kUnreadableRetrySeconds)) {
            break;
        }
        // Starts from empty, so windows from a read that broke off do not mix with those of the
        // next one.
        content = {};
        err = m_capture.readDisplayContent(content);
    }
    if (err) {
        return failure(err->errorDescription(), err->errorDescription());
    }
    std::optional<CaptureError> filterError;
    const auto built = build(content, &filterError);
    if (!built) {
        return failure(filterError->errorDescription(), filterError->detail);
    }
    // Waits for a frame, unlike the short way: windows now left out may have been in the picture
    // until this moment. The wait is bounded, so a still screen does not block the queue.
    m_capture.filterLoop(loop, built->filter, true);
    if (auto r = superseded(loop, g)) {
        return *r;
    }
    VUru::log(QStringLiteral("[E2E] maskFilterApplied count=")
              + QString::number(m_settings.get().excludedBundleIDs.size()));
    reportInstalled(built->keptOut);
    return CaptureFilterInstall::installed(g);
}

} // namespace vornix::capture
