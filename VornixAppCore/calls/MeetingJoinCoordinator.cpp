/*
 * Runs one attempt to join a meeting from a link's code and turns each way it can end into a
 * MeetingJoinOutcome. Cheap local checks come first, then the wait for the sign-in, then the
 * request to the account service through the seat. A flag shared by all coordinators keeps a
 * second join from starting while one is suspended.
 */
#include "VornixAppCore/calls/MeetingJoinCoordinator.h"

#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/events/VUru.h"

#include <QRegularExpression>

namespace vornix::calls {

namespace {

bool s_joinInFlight = false;

// The same shape the link reader takes; anything else never reaches a request path.
bool isMeetingCode(const QString& slug)
{
    static const QRegularExpression shape(QStringLiteral("^[0-9a-z]{8}$"));
    return shape.match(slug).hasMatch();
}

// Clears the flag when the coroutine's scope ends, whichever co_return is taken. It can't be
// copied, since a copy's destructor would clear the flag while the join still runs.
struct JoinFlag {
    JoinFlag() { s_joinInFlight = true; }
    ~JoinFlag() { s_joinInFlight = false; }
    JoinFlag(const JoinFlag&) = delete;
    JoinFlag& operator=(const JoinFlag&) = delete;
};

// The slug is taken by value so that it lives in the coroutine frame across the waits; the seat is
// only referenced and must outlive them.
QCoro::Task<MeetingJoinOutcome> runJoin(MeetingSeat& seat, QString slug)
{
    using Outcome = signin::SessionRestoreWait::Outcome;
    if (!seat.isIdleForMeeting()) {
        co_return MeetingJoinOutcome::refused(MeetingJoinCoordinator::alreadyInCallText);
    }
    if (s_joinInFlight) {
        co_return MeetingJoinOutcome::refused(MeetingJoinCoordinator::alreadyJoiningText);
    }
    if (!isMeetingCode(slug)) {
        VUru::log(QStringLiteral("[Meeting] join refused: the link's code is no meeting code"));
        co_return MeetingJoinOutcome::refused(MeetingJoinCoordinator::message(api::MeetingJoinError::notFound));
    }
    // Raised only after the checks, so a refused second join never clears the flag of the first.
    // Nothing suspends between the test and this line, so on the one thread no other join can slip
    // in.
    const JoinFlag flag;
    const Outcome signedIn = co_await seat.signedInAfterRestore();
    if (signedIn == Outcome::signedOut) {
        co_return MeetingJoinOutcome::needsSignIn();
    }
    if (signedIn == Outcome::timedOut) {
        co_return MeetingJoinOutcome::refused(MeetingJoinCoordinator::tryAgainText);
    }
    // Asked again because a call may have started while the sign-in was awaited.
    if (!seat.isIdleForMeeting()) {
        co_return MeetingJoinOutcome::refused(MeetingJoinCoordinator::alreadyInCallText);
    }
    const auto result = co_await seat.askToJoin(slug);
    if (result.ok()) {
        co_return MeetingJoinOutcome::joined(result.value());
    }
    // The error holds either a refusal with its own sentence or a general API error; of the
    // latter, only unauthorized leads to sign-in, the rest to the try-again text.
    if (const auto* refusal = std::get_if<api::MeetingJoinError>(&result.error())) {
        co_return MeetingJoinOutcome::refused(MeetingJoinCoordinator::message(*refusal));
    }
    const auto& error = std::get<api::VornixAPIError>(result.error());
    if (error.kind == api::VornixAPIError::Kind::unauthorized) {
        co_return MeetingJoinOutcome::needsSignIn();
    }
    co_return MeetingJoinOutcome::refused(MeetingJoinCoordinator::tryAgainText);
}

} // namespace

// No token means signed out at once, and a token with a user means signed in at once. Only a token
// whose user isn't there yet needs the wait.
QCoro::Task<signin::SessionRestoreWait::Outcome> accountSignedIn(api::VornixAPI& api)
{
    using Outcome = signin::SessionRestoreWait::Outcome;
    if (!api.isAuthenticated()) {
        co_return Outcome::signedOut;
    }
    if (api.currentUser()) {
        co_return Outcome::signedIn;
    }
    signin::SessionRestoreWait::Sources sources;
    sources.hasToken = [&api] { return api.isAuthenticated(); };
    sources.hasUser = [&api] { return api.currentUser().has_value(); };
    const signin::SessionRestoreWait wait(std::move(sources), platform::Clock::system());
    // Awaited here instead of handing the task back, so that the local wait object stays alive
    // until it finishes.
    co_return co_await wait();
}

QCoro::Task<MeetingJoinOutcome> MeetingJoinCoordinator::join(QString slug) const
{
    // Not a coroutine itself: the frame of runJoin() holds the seat and the slug but no pointer to
    // this coordinator.
    return runJoin(m_seat, std::move(slug));
}

QString MeetingJoinCoordinator::message(api::MeetingJoinError error)
{
    switch (error) {
    case api::MeetingJoinError::notFound: return QStringLiteral("This link isn't a meeting.");
    case api::MeetingJoinError::closed: return QStringLiteral("This meeting has ended.");
    case api::MeetingJoinError::roomFull: return QStringLiteral("This call is full.");
    case api::MeetingJoinError::alreadyInCall:
        return QStringLiteral("You're already in a call on another device. Leave it there first.");
    case api::MeetingJoinError::updateRequired: return QStringLiteral("Update Vornix to join this call.");
    case api::MeetingJoinError::alreadySeated:
        return QStringLiteral("You're in this call in a browser. Leave it there first.");
    }
    // Reached only by a value outside the listed cases.
    return tryAgainText;
}

} // namespace vornix::calls
