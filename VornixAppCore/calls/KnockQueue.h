#pragma once
// The open join requests of the call the host runs, as the cards show them: arrival order, the
// answer that is out for each, the error line under a card, and which cards' buttons are live.
// A card arms only after it has been visible, unmoved, at its place for a second; it closes when
// the service resolves the request, refuses the answer for good, or 125 s after it arrived.
//
// Main thread only. Timers run on the injected clock and die with the queue.
#include "Platform/Clock.h"
#include "VornixAppCore/calls/PromptPlacement.h"
#include "VornixAppCore/session/SessionRoles.h"
#include "VornixCore/session/KnockDesk.h"

#include <functional>
#include <map>
#include <set>
#include <vector>

namespace vornix::calls {

// The cards' panel and its chime (the call alerts own them).
class KnockCards {
public:
    virtual ~KnockCards() = default;

    virtual void chime() = 0;
    // Shows, updates or (empty list) removes the cards' panel.
    virtual void present(const std::vector<session::Knock>& knocks) = 0;
};

class KnockQueue final : public session::KnockQueue {
public:
    static constexpr double expirySeconds = 125.0;
    static inline const QString notConnectedText = QStringLiteral("Not connected — try again");
    static inline const QString couldNotAnswerText = QStringLiteral("Couldn't answer — try again");
    // Refusals after which the request can no longer be answered.
    static bool isFinalRefusal(const QString& code);

    // `answers` sends the host's answers and tells the signalling connection's generation (it grows
    // with each confirmed subscription).
    KnockQueue(roles::KnockAnswering& answers, KnockCards& cards, platform::Clock& clock = platform::Clock::system());

    // session::KnockQueue
    void add(const session::Knock& knock) override;
    void refused(const QString& joinRequestId, const std::optional<QString>& code, const QString& message) override;
    void resolve(const QString& joinRequestId, const QString& status, const std::optional<QString>& byName) override;
    void clearAll() override;

    // The host pressed Admit or Deny.
    void answer(const QString& joinRequestId, bool admit);
    bool isArmed(const QString& joinRequestId) const;

    // The panel went on screen invisible, may now be seen, or its top or left edge moved.
    void cardsHidden();
    void cardsRevealed();
    void cardsMoved();

    // What the cards read.
    const std::vector<session::Knock>& knocks() const { return m_knocks; }
    std::optional<bool> sentAnswer(const QString& joinRequestId) const;
    std::optional<QString> error(const QString& joinRequestId) const;
    // Armed by its timer (isArmed() also counts a card whose second has passed before the timer ran).
    bool armedFlag(const QString& joinRequestId) const { return m_armed.contains(joinRequestId); }

    // Called after every change the cards show, arming included.
    void setChangeObserver(std::function<void()> observer) { m_changed = std::move(observer); }

private:
    bool contains(const QString& id) const;
    void replayed(const QString& id);
    void expire(const QString& id);
    void publish();
    void startArming(const QString& id);
    void rearmAll();
    bool remove(const QString& id);
    void changed();

    roles::KnockAnswering& m_answering;
    KnockCards& m_cards;
    platform::Clock& m_clock;
    std::function<void()> m_changed;

    std::vector<session::Knock> m_knocks;
    std::map<QString, bool> m_answers;
    std::map<QString, QString> m_errors;
    std::set<QString> m_armed;

    std::map<QString, platform::Timer> m_expiry;
    std::map<QString, ConsentArming> m_arming;
    std::map<QString, platform::Timer> m_armTimers;
    bool m_revealed = true;
    std::map<QString, qint64> m_answeredOn;
};

} // namespace vornix::calls
