#pragma once
// Outcomes of e-mail invitations: a batch sent one address after the other with a readable reason
// per refusal, the line shown under the field, the "[E2E]" trace lines, the confirmation headline,
// and the banner for the answer to an opened invitation link.
#include "VornixCore/api/ApiError.h"
#include "VornixCore/api/Outcomes.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace vornix::invitations {

struct InviteBatchResult {
    struct Refusal {
        QString address;
        QString reason;
        bool operator==(const Refusal&) const = default;
    };

    QStringList delivered;
    std::vector<Refusal> refused;

    // One "address: reason" line per refusal; none without refusals.
    std::optional<QString> problemText() const;

    bool operator==(const InviteBatchResult&) const = default;
};

namespace InviteSender {
using SendOne = std::function<QCoro::Task<api::Result<api::Done>>(QString address)>;

// The reason shown for an address whose send failed with `error`.
QString reason(const api::VornixAPIError& error);

// Sends the addresses strictly in order, each awaited before the next; a failure never stops the
// batch. Runs on the caller's thread, since the account client belongs to that thread.
QCoro::Task<InviteBatchResult> send(QStringList addresses, SendOne sendOne);
} // namespace InviteSender

namespace InviteTrace {
QString sent(const QStringList& delivered, int refused);
QString resent(const QString& address, qint64 left);
} // namespace InviteTrace

namespace PendingInviteCopy {
// The confirmation after a send that delivered to `names`.
QString headline(const QStringList& names);
} // namespace PendingInviteCopy

// The banner for the answer to an opened invitation link.
struct InviteNotice {
    QString message;
    bool isError = false;

    static InviteNotice from(const api::InviteAcceptance& acceptance);

    bool operator==(const InviteNotice&) const = default;
};

} // namespace vornix::invitations
