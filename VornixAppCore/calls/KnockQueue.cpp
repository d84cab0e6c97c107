/*
 * Keeps the open join requests in arrival order, with the answer, error, timers and arming state
 * of each in side maps keyed by request id. A request enters through add() and leaves through
 * remove(), whichever of resolution, refusal, expiry or clearing ends it. Changes to one request
 * pass through publish(), which restarts the arming of cards whose index changed, hands the list
 * to the cards and then tells the observer. Arming advances only while the panel is revealed:
 * cardsHidden() discards it, cardsRevealed() and cardsMoved() start it afresh for the whole list.
 */
#include "VornixAppCore/calls/KnockQueue.h"

#include "VornixCore/events/VUru.h"

#include <algorithm>

namespace vornix::calls {

namespace {
QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

bool KnockQueue::isFinalRefusal(const QString& code)
{
    return code == QLatin1String("already_answered") || code == QLatin1String("expired")
           || code == QLatin1String("not_found");
}

KnockQueue::KnockQueue(roles::KnockAnswering& answers, KnockCards& cards, platform::Clock& clock)
    : m_answering(answers)
    , m_cards(cards)
    , m_clock(clock)
{
}

bool KnockQueue::contains(const QString& id) const
{
    return std::any_of(m_knocks.begin(), m_knocks.end(),
                       [&](const session::Knock& k) { return k.joinRequestId == id; });
}

// Empty means no answer is out; a contained false means Deny is out, so test has_value() and not
// just the inner bool.
std::optional<bool> KnockQueue::sentAnswer(const QString& id) const
{
    const auto it = m_answers.find(id);
    return it == m_answers.end() ? std::nullopt : std::optional<bool>(it->second);
}

std::optional<QString> KnockQueue::error(const QString& id) const
{
    const auto it = m_errors.find(id);
    return it == m_errors.end() ? std::nullopt : std::optional<QString>(it->second);
}

void KnockQueue::changed()
{
    if (m_changed) {
        m_changed();
    }
}

void KnockQueue::add(const session::Knock& knock)
{
    const QString id = knock.joinRequestId;
    // A request already listed neither chimes nor gets another expiry timer, so its 125 seconds
    // still count from the first arrival.
    if (contains(id)) {
        replayed(id);
        return;
    }
    m_knocks.push_back(knock);
    // The timer dies with the queue, so it never runs for a queue that is gone.
    m_expiry[id] = m_clock.singleShot(platform::fromSeconds(expirySeconds), [this, id] { expire(id); });
    VUru::log(QStringLiteral("[E2E] knockShown id=") + id + QStringLiteral(" guest=") + flag(knock.isGuest));
    m_cards.chime();
    publish();
}

void KnockQueue::replayed(const QString& id)
{
    bool didChange = false;
    if (const auto it = m_errors.find(id); it != m_errors.end() && it->second == notConnectedText) {
        m_errors.erase(it);
        didChange = true;
    }
    const qint64 connection = m_answering.signalingConnectionGeneration();
    // An answer sent on generation 3 and replayed on generation 4 is dropped (3 < 4), so answer()
    // accepts a new press; a replay still on generation 3 leaves the answer standing.
    if (const auto it = m_answeredOn.find(id); it != m_answeredOn.end() && it->second < connection) {
        m_answers.erase(id);
        m_answeredOn.erase(it);
        VUru::log(QStringLiteral("[Knock] room-knock ") + id
                  + QStringLiteral(" replayed on a newer connection — the answer was lost, buttons back"));
        publish();
        return;
    }
    if (!didChange) {
        VUru::log(QStringLiteral("[Knock] room-knock ") + id + QStringLiteral(" is already showing — replay ignored"));
        return;
    }
    publish();
}

void KnockQueue::expire(const QString& id)
{
    if (remove(id)) {
        VUru::log(QStringLiteral("[Knock] card for ") + id + QStringLiteral(" closed after 125 s with no resolution"));
        publish();
    }
}

void KnockQueue::publish()
{
    if (m_revealed) {
        for (int i = 0; i < static_cast<int>(m_knocks.size()); ++i) {
            const QString& id = m_knocks[static_cast<size_t>(i)].joinRequestId;
            ConsentArming& arming = m_arming[id];
            // Only cards whose index changed wait again. With A, B and C armed, removing A moves B
            // from 1 to 0 and C from 2 to 1, so both restart; removing C leaves A and B live.
            if (arming.position != i) {
                arming.position = i;
                arming.since = m_clock.monotonicNow();
                startArming(id);
            }
        }
    }
    m_cards.present(m_knocks);
    changed();
}

// Callers store the position and start time in m_arming first, because isArmed() measures from
// that time when the timer has not run yet.
void KnockQueue::startArming(const QString& id)
{
    m_armed.erase(id);
    m_armTimers[id] = m_clock.singleShot(platform::fromSeconds(armingSeconds), [this, id] {
        if (!m_revealed || !contains(id)) {
            return;
        }
        m_armed.insert(id);
        VUru::log(QStringLiteral("[E2E] knockArmed id=") + id);
        changed();
    });
}

bool KnockQueue::isArmed(const QString& id) const
{
    if (!m_revealed) {
        return false;
    }
    if (m_armed.contains(id)) {
        return true;
    }
    const auto it = m_arming.find(id);
    if (it == m_arming.end() || !it->second.since) {
        return false;
    }
    return m_clock.monotonicNow() - *it->second.since >= platform::fromSeconds(armingSeconds);
}

void KnockQueue::answer(const QString& id, bool admit)
{
    // One answer at a time: while one is out, further presses do nothing until replayed() or
    // refused() clears it.
    if (!contains(id) || m_answers.contains(id)) {
        return;
    }
    if (!isArmed(id)) {
        VUru::log(QStringLiteral("[Knock] ") + (admit ? QStringLiteral("Admit") : QStringLiteral("Deny"))
                  + QStringLiteral(" for ") + id + QStringLiteral(" before the card armed — ignored"));
        return;
    }
    const bool ok = m_answering.sendAnswerKnock(id, admit);
    // A failed send records no answer, so the card stays open and armed under its error line and
    // the host can press again.
    if (!ok) {
        m_errors[id] = notConnectedText;
        publish();
        return;
    }
    m_errors.erase(id);
    m_answers[id] = admit;
    // The generation is stored with the answer so that replayed() can tell a lost answer from one
    // still on its way.
    m_answeredOn[id] = m_answering.signalingConnectionGeneration();
    VUru::log(QStringLiteral("[E2E] knockAnswered id=") + id + QStringLiteral(" admit=") + flag(admit));
    publish();
}

void KnockQueue::resolve(const QString& id, const QString& status, const std::optional<QString>& byName)
{
    if (remove(id)) {
        VUru::log(QStringLiteral("[E2E] knockResolved id=") + id + QStringLiteral(" status=") + status
                  + QStringLiteral(" by=") + byName.value_or(QString()));
        publish();
    }
}

void KnockQueue::refused(const QString& id, const std::optional<QString>& code, const QString& message)
{
    if (!contains(id)) {
        return;
    }
    if (code && isFinalRefusal(*code)) {
        remove(id);
        VUru::log(QStringLiteral("[Knock] card for ") + id + QStringLiteral(" closed — the answer was refused (")
                  + *code + QStringLiteral(")"));
        publish();
        return;
    }
    // The refusal can be retried, so the answer is forgotten while the arming stays: the buttons
    // work again without another wait, and an empty message falls back to a fixed text.
    m_answers.erase(id);
    m_answeredOn.erase(id);
    m_errors[id] = message.isEmpty() ? couldNotAnswerText : message;
    publish();
}

// Clears every trace of the id, so the same id arriving later starts like a new request. Returns
// whether a card was listed, which lets resolve() and expire() stay silent for an unknown id.
bool KnockQueue::remove(const QString& id)
{
    m_expiry.erase(id);
    m_armTimers.erase(id);
    m_arming.erase(id);
    m_armed.erase(id);
    m_answers.erase(id);
    m_answeredOn.erase(id);
    m_errors.erase(id);
    const auto before = m_knocks.size();
    std::erase_if(m_knocks, [&](const session::Knock& k) { return k.joinRequestId == id; });
    return m_knocks.size() != before;
}

void KnockQueue::clearAll()
{
    if (m_knocks.empty()) {
        return;
    }
    // The ids are copied first because remove() erases from m_knocks, which would invalidate a
    // loop running over it. publish() is bypassed, so the cards get one empty list and none of the
    // shrinking ones in between.
    QStringList ids;
    for (const auto& k : m_knocks) {
        ids << k.joinRequestId;
    }
    for (const QString& id : ids) {
        remove(id);
    }
    m_cards.present({});
    changed();
}

// Requests, answers, errors and expiry timers survive; only the arming is lost. Until
// cardsRevealed(), isArmed() is false for each card and publish() records no positions.
void KnockQueue::cardsHidden()
{
    m_revealed = false;
    m_armTimers.clear();
    m_arming.clear();
    m_armed.clear();
    changed();
}

void KnockQueue::cardsRevealed()
{
    m_revealed = true;
    if (!m_knocks.empty()) {
        rearmAll();
        VUru::log(QStringLiteral("[Knock] panel shown — %1 card(s) arm from now").arg(m_knocks.size()));
    }
    changed();
}

void KnockQueue::cardsMoved()
{
    if (!m_revealed || m_knocks.empty()) {
        return;
    }
    rearmAll();
    VUru::log(QStringLiteral("[Knock] panel moved — %1 card(s) arm again").arg(m_knocks.size()));
    changed();
}

// Gives the whole list one common start time and records the current indexes, so a following
// publish() finds each position unchanged and does not restart the wait.
void KnockQueue::rearmAll()
{
    const auto now = m_clock.monotonicNow();
    for (int i = 0; i < static_cast<int>(m_knocks.size()); ++i) {
        const QString& id = m_knocks[static_cast<size_t>(i)].joinRequestId;
        m_arming[id] = ConsentArming{i, now};
        startArming(id);
    }
}

} // namespace vornix::calls
