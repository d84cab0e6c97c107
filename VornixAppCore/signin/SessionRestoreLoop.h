#pragma once
// Turns a stored session token into a working session: fetches the profile until it succeeds,
// backing off 2, 4, 8, 16 and then 30 s between attempts without a limit, then hands over
// (onRestored). A refused token (401) ends the loop and signs out (onUnauthorized).
//
// SessionRestoreWait lets a caller await the outcome of a restore: signed in, signed out, or not
// decided within 15 s.
//
// Threads: main thread only. A cancelled run notices it after its current fetch or sleep and then
// changes nothing of the loop, which may be gone by then.
#include <QCoroTask>

#include <functional>
#include <memory>

#include "Platform/Clock.h"
#include "VornixCore/api/ApiError.h"
#include "VornixCore/session/SessionSeams.h"

namespace vornix::platform {
class NotificationCenter;
}

namespace vornix::api {
class VornixAPI;
}

namespace vornix::signin {

class SessionRestoreLoop final : public session::RestoreLoop {
public:
    enum class Phase { idle, fetching, waiting };

    struct Operations {
        std::function<bool()> isSignedIn;                           // a session token is stored
        std::function<QCoro::Task<api::Result<api::Done>>()> fetch; // one profile fetch
        std::function<void()> onRestored;                           // once, after a fetch succeeded
        std::function<QCoro::Task<void>()> onUnauthorized;          // after a 401
    };

    SessionRestoreLoop(Operations operations, platform::Clock& clock);
    ~SessionRestoreLoop() override;
    SessionRestoreLoop(const SessionRestoreLoop&) = delete;
    SessionRestoreLoop& operator=(const SessionRestoreLoop&) = delete;

    // Starts the restore, joins one that is fetching, or retries at once one that is waiting.
    void start() override;
    void cancel() override;
    Phase phase() const { return m_phase; }
    bool isRunning() const { return m_run != nullptr; }

    // The wait before the attempt after `failures` failures, in seconds.
    static int delayAfter(int failures);
    static QString name(Phase phase);

    struct Run; // one started restore; shared with its coroutine

private:
    static QCoro::Task<void> run(std::shared_ptr<Run> run);
    void stop(const std::shared_ptr<Run>& run);

    Operations m_ops;
    platform::Clock& m_clock;
    Phase m_phase = Phase::idle;
    std::shared_ptr<Run> m_run;
};

// The loop's operations over the account client: signed in while a token is stored, one fetch is
// the profile read. The session controller supplies the hand-over and the sign-out ("restore_401").
SessionRestoreLoop::Operations accountRestoreOperations(api::VornixAPI& api, std::function<void()> onRestored,
                                                        std::function<QCoro::Task<void>()> onUnauthorized);

class SessionRestoreWait {
public:
    enum class Outcome { signedIn, signedOut, timedOut };

    struct Sources {
        std::function<bool()> hasToken;
        std::function<bool()> hasUser;
        platform::NotificationCenter* authChanges = nullptr; // the default centre when null
    };

    SessionRestoreWait(Sources sources, platform::Clock& clock, double timeoutSeconds = 15.0)
        : m_sources(std::move(sources))
        , m_clock(clock)
        , m_timeoutSeconds(timeoutSeconds)
    {
    }

    // Settles exactly once: at once when decided, else on the first sign-in notification that
    // decides it, else after the time-out.
    QCoro::Task<Outcome> operator()() const;

private:
    Sources m_sources;
    platform::Clock& m_clock;
    double m_timeoutSeconds;
};

} // namespace vornix::signin
