#pragma once
// The panel's one model of e-mail invitations: the composer (draft, open, sending), the short
// confirmation and failure texts after an action (cleared together 3 s after the last one), and
// resending or cancelling an invitation already sent. It reaches the account service only through
// API, tells `inviteStepDone` after a delivered send (the onboarding marks its step), and posts
// vornixContactRequestsChanged so the contact-requests store refetches.
//
// "[Invite]" lines go to `log` always; "[E2E]" lines to `trace`, which writes only in automated runs.
// Sign-out empties the composer and the texts, so the next account never sees them.
// Main thread only; the operations' tasks hold the model weakly.
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "VornixCore/api/AccountRecords.h"
#include "VornixCore/invitations/InviteDraft.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace vornix::api {
class VornixAPI;
}

namespace vornix::invitations {

inline const QString vornixContactRequestsChanged = QStringLiteral("vornixContactRequestsChanged");

class MenuInvites final : public QObject {
    Q_OBJECT
public:
    struct API {
        std::function<QCoro::Task<api::Result<api::Done>>(QString email)> sendInvite;
        std::function<QCoro::Task<api::Result<qint64>>(QString requestId)> resend; // resends left
        std::function<QCoro::Task<api::Result<api::Done>>(QString requestId)> cancel;

        // Each call reads the client when it runs and passes its error on unchanged.
        static API live(api::VornixAPI& client);
    };

    struct Outlets {
        std::function<std::optional<QString>()> ownEmail; // the signed-in user's address, asked at each use
        std::function<void(const QString&)> log;          // "[Invite]" lines
        std::function<void(const QString&)> trace;        // "[E2E]" lines
    };

    static constexpr double noticeSeconds = 3.0;
    static constexpr double justSentSeconds = 2.5;

    // The outlets the application gives: the signed-in user's address from the account client
    // (which outlives them), the process log, and the automated-run trace.
    static Outlets liveOutlets(api::VornixAPI& client);

    MenuInvites(API api, std::function<void()> inviteStepDone, Outlets outlets,
                platform::Clock& clock = platform::Clock::system(),
                platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter(),
                QObject* parent = nullptr);
    ~MenuInvites() override;

    const InviteDraft& draft() const { return m_draft; }
    bool isOpen() const { return m_isOpen; }
    bool isSending() const { return m_isSending; }
    const std::optional<QString>& notice() const { return m_notice; }
    const std::optional<QString>& problem() const { return m_problem; }
    const std::set<QString>& resent() const { return m_resent; }
    const std::set<QString>& justSent() const { return m_justSent; }

    // The field's edits of the draft.
    void editDraft(const std::function<void(InviteDraft&)>& edit);
    void setOpen(bool open);

    // The own address and the addresses of the pending outgoing invitations.
    InviteDraft::Taken taken(const std::vector<api::ContactRequest>& outgoing) const;

    QCoro::Task<void> send(std::vector<api::ContactRequest> outgoing);
    QCoro::Task<void> resend(api::ContactRequest request);
    QCoro::Task<void> cancel(api::ContactRequest request);

signals:
    void changed();

private:
    void clearNoticeLater();
    void showNotice(std::optional<QString> notice, std::optional<QString> problem);
    void signedOut();

    API m_api;
    std::function<void()> m_inviteStepDone;
    Outlets m_outlets;
    platform::Clock& m_clock;
    platform::NotificationCenter& m_center;

    InviteDraft m_draft;
    bool m_isOpen = false;
    bool m_isSending = false;
    std::optional<QString> m_notice;
    std::optional<QString> m_problem;
    std::set<QString> m_resent;
    std::set<QString> m_justSent;
    std::set<QString> m_inFlight;
    platform::Timer m_noticeTimer;
    platform::ScopedObserver m_panelObserver;
    platform::ScopedObserver m_authObserver;
};

} // namespace vornix::invitations
