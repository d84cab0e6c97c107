#pragma once
// The host's remote-control consent cards: one card per viewer asking to take control, oldest
// first, each timing out after 60 s and accepting Allow only once it has been visible, unmoved,
// for a second (Deny counts at once). Answers go back as the request's ticket; the session
// controller decides and removes the card. The panel that shows the cards reports when it is
// hidden (still unmapped, waiting for the capture to leave it out) and when it is revealed.
//
// Main thread only.
#include "Platform/Clock.h"
#include "VornixAppCore/calls/PromptPlacement.h"
#include "VornixCore/collaboration/RemoteControlPolicy.h"
#include "VornixCore/session/ControlDesk.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace vornix::sharing {

// One card.
class ControlConsentModel {
public:
    QString peerId;
    QString name; // as the requester chose it; the view makes it safe to show
    QStringList badges;
    bool isArmed = false;
    calls::ConsentArming arming;
    std::function<platform::MonotonicTime()> now;
    std::function<void()> onAllow;
    std::function<void()> onDeny;

    // Allow counts once the card is armed, or has been visible at its place for the arming time.
    void allow();
    void deny();
    // "<name> wants to control this computer", the name made safe for a security prompt.
    QString title() const;
};
using ControlConsentModelPtr = std::shared_ptr<ControlConsentModel>;

class ControlConsentCoordinator final : public session::ControlConsent {
public:
    static constexpr double timeoutSeconds = 60.0;

    using Ticket = collaboration::ControlConsentTicket;
    using Presenter = std::function<void(const std::vector<ControlConsentModelPtr>& models)>;

    // `presentAll` shows the cards (an empty list closes the panel).
    explicit ControlConsentCoordinator(Presenter presentAll, platform::Clock& clock = platform::Clock::system());
    ~ControlConsentCoordinator() override;

    // The answers; nothing happens until they are set.
    std::function<void(const Ticket&)> onAllow;
    std::function<void(const Ticket&)> onDeny;
    std::function<void(const Ticket&)> onTimeout;

    // session::ControlConsent
    void present(const Ticket& ticket, const QString& name, const QStringList& badges) override;
    bool removeModel(const QString& peerId) override; // shows the remaining cards
    void dismissAll() override;

    // Closes one peer's card with its marker.
    void dismiss(const QString& peerId);

    // From the panel.
    void cardsHidden();
    void cardsRevealed();

    bool revealed() const { return m_revealed; }

private:
    bool drop(const QString& peerId);
    void publish();
    void startArming(const ControlConsentModelPtr& model);

    Presenter m_presentAll;
    platform::Clock& m_clock;
    std::unique_ptr<QObject> m_context; // every timer fires through it
    std::vector<ControlConsentModelPtr> m_models;
    std::map<QString, platform::Timer> m_timers;
    std::map<QString, platform::Timer> m_armTimers;
    bool m_revealed = true;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vornix::sharing
