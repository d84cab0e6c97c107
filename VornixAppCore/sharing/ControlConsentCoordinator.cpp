/*
 * Keeps the open consent cards with their timers and decides when each may accept Allow. Cards
 * enter through present() and leave through drop() or dismissAll(), and publish() hands the
 * resulting list to the presenter. Arming depends on a card's index in m_models and on whether the
 * panel is revealed, so a card that moves up or is revealed again starts its wait afresh. Answers
 * and timeouts pass a ticket to the owner and remove nothing here; the card stays until the owner
 * takes it away.
 */
#include "VornixAppCore/sharing/ControlConsentCoordinator.h"

#include "VornixAppCore/calls/KnockTexts.h"
#include "VornixCore/events/VUru.h"

namespace vornix::sharing {

void ControlConsentModel::allow()
{
    // The clock is consulted besides isArmed, so a click made after the full wait still counts
    // when the arming timer is late.
    const bool armedByTime =
        arming.since && now && now() - *arming.since >= platform::fromSeconds(calls::armingSeconds);
    if (!isArmed && !armedByTime) {
        VUru::log(QStringLiteral("[Session] consent Allow for %1 before the card armed — ignored").arg(peerId));
        return;
    }
    if (onAllow) {
        onAllow();
    }
}

void ControlConsentModel::deny()
{
    if (onDeny) {
        onDeny();
    }
}

QString ControlConsentModel::title() const
{
    // Trimming comes before the emptiness test, so a name made of spaces is shown as "Someone".
    const QString safe = calls::promptSafeName(name).trimmed();
    return (safe.isEmpty() ? QStringLiteral("Someone") : safe) + QStringLiteral(" wants to control this computer");
}

ControlConsentCoordinator::ControlConsentCoordinator(Presenter presentAll, platform::Clock& clock)
    : m_presentAll(std::move(presentAll))
    , m_clock(clock)
    , m_context(std::make_unique<QObject>())
{
}

ControlConsentCoordinator::~ControlConsentCoordinator() = default;

void ControlConsentCoordinator::present(const Ticket& ticket, const QString& name, const QStringList& badges)
{
    drop(ticket.peerId); // a peer's earlier card is replaced without a marker
    auto model = std::make_shared<ControlConsentModel>();
    model->peerId = ticket.peerId;
    model->name = name;
    model->badges = badges;
    model->now = [&clock = m_clock] { return clock.monotonicNow(); };
    std::weak_ptr<int> alive = m_alive;
    // The presenter shares the model and may hold it longer than this coordinator lives; the
    // expired m_alive then keeps the handler from touching `this`.
    model->onAllow = [this, alive, ticket] {
        if (!alive.expired() && onAllow) {
            onAllow(ticket);
        }
    };
    model->onDeny = [this, alive, ticket] {
        if (!alive.expired() && onDeny) {
            onDeny(ticket);
        }
    };
    // A repeated request goes to the end: with A and B open, presenting A again gives B, A, and
    // publish() restarts the wait of both.
    m_models.push_back(model);
    m_timers[ticket.peerId] = m_clock.singleShot(
        platform::fromSeconds(timeoutSeconds),
        [this, ticket] {
            if (onTimeout) {
                onTimeout(ticket);
            }
        },
        m_context.get());
    VUru::log(QStringLiteral("[E2E] controlConsentShown peer=") + ticket.peerId);
    publish();
}

bool ControlConsentCoordinator::drop(const QString& peerId)
{
    m_timers.erase(peerId); // the handles cancel as they go
    m_armTimers.erase(peerId);
    // The result tells removeModel() whether anything went, so an unknown peer causes no new
    // presentation.
    const auto before = m_models.size();
    std::erase_if(m_models, [&](const ControlConsentModelPtr& m) { return m->peerId == peerId; });
    return m_models.size() != before;
}

bool ControlConsentCoordinator::removeModel(const QString& peerId)
{
    if (!drop(peerId)) {
        return false;
    }
    publish();
    return true;
}

void ControlConsentCoordinator::dismiss(const QString& peerId)
{
    if (removeModel(peerId)) {
        VUru::log(QStringLiteral("[E2E] controlConsentClosed peer=") + peerId);
    }
}

void ControlConsentCoordinator::dismissAll()
{
    if (m_models.empty()) {
        return;
    }
    for (const auto& model : m_models) {
        VUru::log(QStringLiteral("[E2E] controlConsentClosed peer=") + model->peerId);
    }
    m_timers.clear();
    m_armTimers.clear();
    m_models.clear();
    if (m_presentAll) {
        m_presentAll({});
    }
}

void ControlConsentCoordinator::publish()
{
    if (m_revealed) {
        for (std::size_t i = 0; i < m_models.size(); ++i) {
            const auto& model = m_models[i];
            // With A, B, C at 0, 1, 2, removing A moves B to 0 and C to 1, so both wait again and
            // a click aimed at one card cannot count for the one that slid under it. Removing C
            // leaves A and B as they were.
            if (model->arming.position != static_cast<int>(i)) {
                model->arming = {static_cast<int>(i), m_clock.monotonicNow()};
                model->isArmed = false;
                startArming(model);
            }
        }
    }
    if (m_presentAll) {
        m_presentAll(m_models);
    }
}

void ControlConsentCoordinator::startArming(const ControlConsentModelPtr& model)
{
    std::weak_ptr<ControlConsentModel> weak = model;
    m_armTimers[model->peerId] = m_clock.singleShot(
        platform::fromSeconds(calls::armingSeconds),
        [this, weak] {
            const auto card = weak.lock();
            // The timer holds the card weakly, so a card already dropped, or a panel hidden since,
            // ends here without arming.
            if (!card || !m_revealed) {
                return;
            }
            card->isArmed = true;
            VUru::log(QStringLiteral("[E2E] controlConsentArmed peer=") + card->peerId);
            if (m_presentAll) {
                m_presentAll(m_models); // Allow turns on
            }
        },
        m_context.get());
}

void ControlConsentCoordinator::cardsHidden()
{
    // For a new panel's first card publish() has already begun the wait before the panel reports
    // itself hidden; clearing the timers and the arming state takes that back until
    // cardsRevealed().
    m_revealed = false;
    m_armTimers.clear();
    for (const auto& model : m_models) {
        model->arming = {};
        model->isArmed = false;
    }
}

void ControlConsentCoordinator::cardsRevealed()
{
    m_revealed = true;
    for (std::size_t i = 0; i < m_models.size(); ++i) {
        const auto& model = m_models[i];
        model->arming = {static_cast<int>(i), m_clock.monotonicNow()};
        model->isArmed = false;
        startArming(model);
    }
}

} // namespace vornix::sharing
