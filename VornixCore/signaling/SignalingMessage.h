#pragma once
// The thirteen messages two clients exchange through the signalling service, and their wire form:
// one flat JSON object, "type" beside the payload's members. Optional members are left out when
// absent (never null); decoding is strict about JSON kinds.
#include "VornixCore/callflow/PeerIdentity.h"
#include "VornixCore/json/Decoded.h"

#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace vornix::signaling {

// A JSON object of text keys: the data of a "relay" action and a received relayed message.
using WireDict = nlohmann::json;

enum class SDPType { offer, answer };
QString toString(SDPType type);

// One ICE candidate sent together with an offer or answer.
struct ICECandidateItem {
    QString sdp;
    int32_t sdpMLineIndex = 0;
    std::optional<QString> sdpMid;

    friend bool operator==(const ICECandidateItem&, const ICECandidateItem&) = default;
};

// Offers and answers carry the same eight fields; the tag keeps the two cases apart.
template <int Tag>
struct DescriptionPayload {
    std::optional<QString> target;
    std::optional<QString> from;
    QString sdp;
    QString sdp_type;
    std::vector<ICECandidateItem> candidates;
    std::optional<QString> from_name;
    std::optional<bool> from_guest;
    std::optional<QString> from_client;

    std::optional<callflow::PeerIdentity> stampedIdentity() const
    {
        return callflow::PeerIdentity::stamped(from_name, from_guest, from_client);
    }
    friend bool operator==(const DescriptionPayload&, const DescriptionPayload&) = default;
};
using OfferPayload = DescriptionPayload<0>;
using AnswerPayload = DescriptionPayload<1>;

struct ICECandidatePayload {
    std::optional<QString> target;
    std::optional<QString> from;
    QString sdp;
    int32_t sdpMLineIndex = 0;
    std::optional<QString> sdpMid;
    friend bool operator==(const ICECandidatePayload&, const ICECandidatePayload&) = default;
};

struct CallInvitePayload {
    std::optional<QString> target;
    std::optional<QString> from;
    QString from_name;
    QString sessionId;
    friend bool operator==(const CallInvitePayload&, const CallInvitePayload&) = default;
};

struct CallAcceptPayload {
    std::optional<QString> target;
    std::optional<QString> from;
    QString sessionId;
    friend bool operator==(const CallAcceptPayload&, const CallAcceptPayload&) = default;
};

struct CallEndPayload {
    std::optional<QString> target;
    std::optional<QString> from;
    std::optional<QString> sessionId;
    friend bool operator==(const CallEndPayload&, const CallEndPayload&) = default;
};

struct CallRejectPayload {
    std::optional<QString> target;
    std::optional<QString> from;
    std::optional<QString> message;
    std::optional<QString> from_name;
    std::optional<QString> sessionId;
    friend bool operator==(const CallRejectPayload&, const CallRejectPayload&) = default;
};

using Participant = QMap<QString, QString>;

struct CallAddPayload {
    std::optional<QString> target;
    std::optional<QString> from;
    QString from_name;
    QString roomId;
    QString sessionId;
    std::optional<std::vector<Participant>> participants;
    friend bool operator==(const CallAddPayload&, const CallAddPayload&) = default;
};

// "call-cancel" has no record of its own: `from` (always written, empty text when missing on
// receipt) and an optional session id.
struct CallCancelPayload {
    QString from;
    std::optional<QString> sessionId;
    friend bool operator==(const CallCancelPayload&, const CallCancelPayload&) = default;
};

struct RoomPeerJoinedPayload {
    std::optional<QString> from;
    QString newPeerId;
    std::optional<QString> sessionId;
    std::optional<QString> newPeerName;
    std::optional<bool> newPeerGuest;
    std::optional<QString> newPeerClient;

    std::optional<callflow::PeerIdentity> stampedIdentity() const
    {
        return callflow::PeerIdentity::stamped(newPeerName, newPeerGuest, newPeerClient);
    }
    friend bool operator==(const RoomPeerJoinedPayload&, const RoomPeerJoinedPayload&) = default;
};

struct RoomKnockPayload {
    QString joinRequestId;
    QString name;
    std::optional<QString> avatarUrl;
    bool guest = false;
    std::optional<QString> client;
    std::optional<QString> sessionId;
    friend bool operator==(const RoomKnockPayload&, const RoomKnockPayload&) = default;
};

struct RoomKnockResolvedPayload {
    QString joinRequestId;
    QString status;
    std::optional<QString> byName;
    friend bool operator==(const RoomKnockResolvedPayload&, const RoomKnockResolvedPayload&) = default;
};

struct ErrorPayload {
    std::optional<QString> from;
    QString message; // missing or null on receipt reads as empty; always written
    std::optional<QString> context;
    std::optional<QString> target;
    std::optional<QString> code;
    std::optional<QString> joinRequestId;
    friend bool operator==(const ErrorPayload&, const ErrorPayload&) = default;
};

class SignalingMessage {
public:
    // In wire-table order; the payload variant's index is the type's position.
    enum class Type {
        offer,
        answer,
        iceCandidate,
        callInvite,
        callAccept,
        callEnd,
        callReject,
        callAdd,
        callCancel,
        roomPeerJoined,
        roomKnock,
        roomKnockResolved,
        error,
    };
    using Payload = std::variant<OfferPayload, AnswerPayload, ICECandidatePayload, CallInvitePayload, CallAcceptPayload,
                                 CallEndPayload, CallRejectPayload, CallAddPayload, CallCancelPayload,
                                 RoomPeerJoinedPayload, RoomKnockPayload, RoomKnockResolvedPayload, ErrorPayload>;

    // Any payload record makes the message of its case.
    template <typename P>
    requires std::is_constructible_v<Payload, P>
    SignalingMessage(P payload) // NOLINT: implicit by design, like an enum case
        : m_payload(std::move(payload))
    {
    }

    Type type() const { return static_cast<Type>(m_payload.index()); }
    // The wire "type" text of this message.
    QString typeString() const { return typeString(type()); }
    static QString typeString(Type type);
    // Exact, case-sensitive lookup in the type table.
    static std::optional<Type> typeFromString(const QString& text);

    const Payload& payload() const { return m_payload; }
    template <typename P>
    const P* as() const
    {
        return std::get_if<P>(&m_payload);
    }

    // The flat JSON object ("type" and the payload's members).
    WireDict toWireDict() const;

    // Decodes one message from a JSON object, or refuses it with the member at fault; the reason
    // is "Unknown signaling type: X" for a type missing from the table.
    static vornix::json::Decoded<SignalingMessage> fromWireDict(const WireDict& object);
    // The same from JSON text.
    static vornix::json::Decoded<SignalingMessage> fromJSON(const QByteArray& text);
    // Whether a refusal's reason names a type missing from the table.
    static bool isUnknownTypeError(const QString& description);

    friend bool operator==(const SignalingMessage&, const SignalingMessage&) = default;

private:
    Payload m_payload;
};

} // namespace vornix::signaling
