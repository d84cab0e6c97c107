/*
 * Runs the session restore as a coroutine that shares a Run record with its loop object, and
 * offers a separate awaitable for callers that need the outcome. The loop starts, replaces or
 * cancels runs through that record; the coroutine checks its cancelled flag after a suspension
 * before it touches the loop again. Back-off sleeps go through the clock and can be cut short by a
 * cancel. The waiting half does not know the loop: it reads the token and user sources, then
 * listens for authentication changes against a time-out.
 */
#include "VornixAppCore/signin/SessionRestoreLoop.h"

#include <QCoroSignal>

#include <algorithm>
#include <coroutine>
#include <optional>

#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "Platform/NotificationCenter.h"
#include "VornixCore/api/AuthState.h"
#include "VornixCore/api/VornixAPI.h"

namespace vornix::signin {

namespace {
void log(const QString& line)
{
    platform::Log::text(line);
}
} // namespace

// Owned jointly by the loop's m_run and the coroutine's parameter, so it outlives whichever lets
// go first.
struct SessionRestoreLoop::Run {
    SessionRestoreLoop* loop = nullptr; // valid while not cancelled: the loop cancels its run before it goes
    Operations ops;                     // copies, so a cancelled run needs nothing of the loop
    platform::Clock* clock = nullptr;
    bool cancelled = false;
    std::coroutine_handle<> sleeper; // the run's coroutine while it sleeps
    quint64 sleeps = 0;              // which sleep a posted wake-up belongs to
};

namespace {

// Sleeps on the clock; cancel() of the run ends the sleep at once.
struct RunSleep {
    std::shared_ptr<SessionRestoreLoop::Run> run;
    double seconds;

    bool await_ready() const noexcept { return run->cancelled; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        run->sleeper = handle;
        // Numbering the sleeps makes a late wake-up harmless: one posted for sleep 1 does nothing
        // once sleep 2 has begun. The weak pointer keeps a posted wake-up from holding a finished
        // run in memory.
        const quint64 id = ++run->sleeps;
        std::weak_ptr<SessionRestoreLoop::Run> weak = run;
        // A wake-up without a handle: it checks whether its sleep is still the one waiting.
        run->clock->post(platform::fromSeconds(seconds), [weak, id] {
            auto r = weak.lock();
            if (r && r->sleeps == id) {
                // The handle is taken out before resuming, because the resumed coroutine may store
                // a new one for its next sleep or finish.
                if (auto h = std::exchange(r->sleeper, {})) {
                    h.resume();
                }
            }
        });
    }
    void await_resume() const noexcept {}
};

} // namespace

SessionRestoreLoop::SessionRestoreLoop(Operations operations, platform::Clock& clock)
    : m_ops(std::move(operations))
    , m_clock(clock)
{
}

SessionRestoreLoop::~SessionRestoreLoop()
{
    if (m_run) {
        stop(std::exchange(m_run, nullptr));
    }
}

int SessionRestoreLoop::delayAfter(int failures)
{
    // Gives 2, 4, 8 and 16 for one to four failures. From five on the early test answers 30, which
    // also keeps a long series of failures from shifting past the width of int.
    return failures >= 5 ? 30 : std::min(1 << failures, 30);
}

QString SessionRestoreLoop::name(Phase phase)
{
    switch (phase) {
    case Phase::idle: return QStringLiteral("idle");
    case Phase::fetching: return QStringLiteral("fetching");
    case Phase::waiting: return QStringLiteral("waiting");
    }
    return {};
}

// Both fields are set before the resume, since the sleeper runs inside this call and must already
// see the cancel. A run that is fetching has no sleeper and notices later. The phase is left to
// the caller.
void SessionRestoreLoop::stop(const std::shared_ptr<Run>& run)
{
    run->cancelled = true;
    run->loop = nullptr;
    // A sleeping run ends now; it sees the cancel and touches nothing.
    if (auto h = std::exchange(run->sleeper, {})) {
        h.resume();
    }
}

void SessionRestoreLoop::start()
{
    if (m_phase == Phase::fetching) {
        log(QStringLiteral("[Session] restore already in flight — joining it"));
        return;
    }
    if (!m_ops.isSignedIn()) {
        log(QStringLiteral("[Session] no stored token — nothing to restore"));
        return;
    }
    if (m_run) {
        stop(std::exchange(m_run, nullptr));
    }
    auto fresh = std::make_shared<Run>();
    fresh->loop = this;
    fresh->ops = m_ops;
    fresh->clock = &m_clock;
    // Must be set before run(): a QCoro task starts running at once and may finish and reset m_run
    // inside that call. The fresh run counts its failures from 0, so replacing a waiting run also
    // restarts the back-off at 2 s.
    m_run = fresh;
    run(std::move(fresh));
}

void SessionRestoreLoop::cancel()
{
    if (!m_run) {
        return;
    }
    log(QStringLiteral("[Session] restore cancelled (phase=") + name(m_phase) + QStringLiteral(")"));
    stop(std::exchange(m_run, nullptr));
    m_phase = Phase::idle;
}

// Static and given the record by value, so the coroutine frame keeps the record alive without the
// loop object.
QCoro::Task<void> SessionRestoreLoop::run(std::shared_ptr<Run> state)
{
    int failures = 0;
    for (;;) {
        if (state->cancelled) {
            co_return;
        }
        // Good until the next suspension; after the fetch, state->loop is read again once the
        // cancelled flag has been checked.
        SessionRestoreLoop* loop = state->loop;
        if (!state->ops.isSignedIn()) {
            log(QStringLiteral("[Session] restore stopped — signed out"));
            loop->m_run.reset();
            loop->m_phase = Phase::idle;
            co_return;
        }
        loop->m_phase = Phase::fetching;
        const api::Result<api::Done> result = co_await state->ops.fetch();
        if (result.ok()) {
            if (state->cancelled) {
                co_return;
            }
            log(QStringLiteral("[Session] restore succeeded after %1 failure(s)").arg(failures));
            // The loop is made idle before the callback, so onRestored() sees no running restore
            // and may start another. After it nothing of the loop is used.
            state->loop->m_run.reset();
            state->loop->m_phase = Phase::idle;
            state->ops.onRestored();
            co_return;
        }
        if (result.error().kind == api::VornixAPIError::Kind::unauthorized) {
            log(QStringLiteral("[Session] restore refused (401)")
                + (state->cancelled ? QStringLiteral(" after cancel") : QString()));
            if (!state->cancelled) {
                state->loop->m_run.reset();
                state->loop->m_phase = Phase::idle;
            }
            // Called even for a cancelled run: the refusal concerns the token, not this attempt.
            // The callback is the run's own copy, so it works without the loop.
            co_await state->ops.onUnauthorized();
            co_return;
        }
        if (state->cancelled) {
            co_return;
        }
        ++failures;
        const int delay = delayAfter(failures);
        log(QStringLiteral("[E2E] restoreRetry attempt=%1 in=%2s error=%3")
                .arg(failures)
                .arg(delay)
                .arg(result.error().errorDescription()));
        state->loop->m_phase = Phase::waiting;
        // A named awaiter: GCC 12 may destroy a braced temporary in a co_await expression twice.
        RunSleep sleep{state, double(delay)};
        co_await sleep;
    }
}

SessionRestoreLoop::Operations accountRestoreOperations(api::VornixAPI& api, std::function<void()> onRestored,
                                                        std::function<QCoro::Task<void>()> onUnauthorized)
{
    SessionRestoreLoop::Operations ops;
    ops.isSignedIn = [&api] { return api.isAuthenticated(); };
    // The closure, not the coroutine frame, holds the api reference. The run's copy of the
    // operations keeps the closure alive during the fetch; the client itself must outlive both.
    ops.fetch = [&api]() -> QCoro::Task<api::Result<api::Done>> {
        const auto me = co_await api.fetchMe();
        api::Result<api::Done> result = api::Done{};
        if (!me.ok()) {
            result = me.error();
        }
        co_return result;
    };
    ops.onRestored = std::move(onRestored);
    ops.onUnauthorized = std::move(onUnauthorized);
    return ops;
}

// ---- Wait ----

QCoro::Task<SessionRestoreWait::Outcome> SessionRestoreWait::operator()() const
{
    // A local copy, because the wait object may be gone once the coroutine has suspended; its
    // clock and time-out are read before that.
    const Sources sources = m_sources;
    if (!sources.hasToken()) {
        co_return Outcome::signedOut;
    }
    if (sources.hasUser()) {
        co_return Outcome::signedIn;
    }
    // One settle point for the notification and the time-out; whichever comes first wins.
    struct Pending {
        std::optional<Outcome> outcome;
        std::coroutine_handle<> waiter;
        void finish(Outcome o)
        {
            if (outcome) {
                return;
            }
            outcome = o;
            // Resumed on a later turn: the observer and the timer that call this are still running.
            if (auto h = std::exchange(waiter, {})) {
                platform::MainQueue::async([h] { h.resume(); });
            }
        }
    };
    // The frame owns the one strong pointer. Callbacks hold weak ones and find nothing after the
    // wait has ended.
    auto pending = std::make_shared<Pending>();
    std::weak_ptr<Pending> weak = pending;
    platform::ScopedObserver observer(
        api::vornixAuthStateChanged,
        [weak, sources](const platform::Notification&) {
            auto p = weak.lock();
            if (!p) {
                return;
            }
            // The sources are read afresh instead of trusting the notification. A token still
            // without a user decides nothing, and the wait goes on.
            if (!sources.hasToken()) {
                p->finish(Outcome::signedOut);
            } else if (sources.hasUser()) {
                p->finish(Outcome::signedIn);
            }
        },
        sources.authChanges ? *sources.authChanges : platform::NotificationCenter::defaultCenter());
    platform::Timer timeout = m_clock.singleShot(platform::fromSeconds(m_timeoutSeconds), [weak] {
        if (auto p = weak.lock()) {
            p->finish(Outcome::timedOut);
        }
    });
    struct Await {
        Pending& p;
        // An outcome settled before the wait suspends is returned directly; finish() found no
        // waiter then and queued no resume.
        bool await_ready() const noexcept { return p.outcome.has_value(); }
        void await_suspend(std::coroutine_handle<> h) { p.waiter = h; }
        Outcome await_resume() const { return *p.outcome; }
    };
    Await settled{*pending};
    const Outcome outcome = co_await settled;
    co_return outcome;
}

} // namespace vornix::signin
