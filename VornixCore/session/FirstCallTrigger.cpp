/*
 * Runs one claim for each connected call that has a signed-in user and decides, once the answer is
 * back, whether to show the celebration. celebrateFirstCallIfNeeded() gathers the account's data
 * and launches the coroutine claim(), which waits for the claimer and then checks the call and
 * share again. tearDown() takes a shown celebration away.
 */
#include "VornixCore/session/FirstCallTrigger.h"

#include "VornixCore/events/VUru.h"

#include <QRandomGenerator>
#include <QStringList>

namespace vornix::session {

std::uint64_t DesktopCelebrationStyle::seed()
{
    return QRandomGenerator::global()->generate64();
}

FirstCallTrigger::FirstCallTrigger(AccountService& account, callflow::FirstCallClaim& claim,
                                   FirstCallCelebration* celebration, const ShareState& share,
                                   const callflow::CallPhase& call, CelebrationStyle& style)
    : m_account(account)
    , m_claimer(claim)
    , m_celebration(celebration)
    , m_share(share)
    , m_call(call)
    , m_style(style)
{
}

void FirstCallTrigger::celebrateFirstCallIfNeeded()
{
    const auto userId = m_account.currentUserId();
    if (!userId || userId->isEmpty()) {
        return;
    }
    const auto user = m_account.currentUser();
    // Stays empty when there is no user record; the claim is made all the same, and the claimer
    // gives the reason for a skip.
    std::optional<bool> pending;
    if (user && user->firstCallPending) {
        pending = user->firstCallPending;
    } else {
        VUru::log(QStringLiteral("[FirstCall] not claiming: server did not report first_call_at"));
    }
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    claim(*userId, pending);
}

QCoro::Task<void> FirstCallTrigger::claim(QString userId, std::optional<bool> pending)
{
    // Taken before the wait, since the trigger may be destroyed during it; after resuming, members
    // are read only if this token still lives.
    std::weak_ptr<int> alive = m_alive;
    const auto outcome = co_await m_claimer.callConnected(std::move(userId), pending);
    if (alive.expired()) {
        co_return;
    }
    if (!outcome.celebrate) {
        VUru::log(QStringLiteral("[E2E] firstCallSkipped reason=")
                  + callflow::FirstCallClaimer::rawValue(outcome.skip));
        co_return;
    }
    // Read after the wait, not before: a call that ended or a share that began meanwhile
    // suppresses the celebration even though the claim succeeded.
    const bool connected = m_call.isConnected();
    const bool sharing = m_share.isSharing();
    if (!connected || sharing) {
        VUru::log(QStringLiteral("[E2E] firstCallSkipped reason=call-moved-on"));
        co_return;
    }
    if (m_celebration) {
        const bool reduceMotion = m_style.reduceMotion();
        const std::uint64_t seed = m_style.seed();
        m_celebration->show(firstCallFirstName(), reduceMotion, seed);
    }
    VUru::log(QStringLiteral("[E2E] firstCallCelebrated"));
}

std::optional<QString> FirstCallTrigger::firstCallFirstName() const
{
    if (const auto user = m_account.currentUser(); user && !user->firstName.isEmpty()) {
        return user->firstName;
    }
    const auto name = m_account.currentUserName();
    if (!name) {
        return std::nullopt;
    }
    // Empty parts are skipped, so "  Ann Lee" gives "Ann", and a name of spaces alone gives no
    // name at all.
    const auto words = name->split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return words.isEmpty() ? std::nullopt : std::optional<QString>(words.first());
}

void FirstCallTrigger::tearDown(const QString& reason)
{
    // Nothing is logged when no celebration is showing, so this may be called at every call end or
    // share start.
    if (m_celebration && m_celebration->isShowing()) {
        m_celebration->tearDown();
        VUru::log(QStringLiteral("[E2E] firstCallStopped reason=") + reason);
    }
}

} // namespace vornix::session
