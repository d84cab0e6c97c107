#pragma once
// The engine's incoming transfers: the peer's offers checked and held for the local user's answer
// (declined on their own after a while), accepted transfers received chunk by chunk in sequence and
// streamed to disk through the file sink, one file at a time.
//
// Peer input is bounded: at most kMaxPendingOffers offers wait for an answer (more are declined at
// once); an offer whose id is already held is dropped; names are cleaned; sizes and counts are
// checked; chunks are taken only in sequence and never past the declared size.
//
// Entry points lock the engine's lock themselves; those named ...Locked expect it held.
#include "Platform/Clock.h"
#include "VornixCore/transfer/TossletFileSink.h"
#include "VornixCore/transfer/TossletLimits.h"
#include "VornixCore/transfer/TossletMessage.h"
#include "VornixCore/transfer/TossletRecords.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace vornix::transfer {

class TossletControlLink;
class TossletEngineShared;
class TossletHistory;

class TossletIncoming : private TossletLimits {
public:
    // `decline` declines an offer left unanswered (through the engine, while it lives).
    TossletIncoming(const TossletEngineShared& shared, const TossletControlLink& link, TossletHistory& history,
                    std::shared_ptr<TossletFileSink> fileSink, QString peerName,
                    std::function<void(const QString& id)> decline);
    // Removes the unfinished files of transfers still under way.
    ~TossletIncoming();
    TossletIncoming(const TossletIncoming&) = delete;
    TossletIncoming& operator=(const TossletIncoming&) = delete;

    void setPeerNameLocked(const QString& name) { m_peerName = name; }

    // A cleaned copy of the offer, or none when it cannot be taken at all.
    static std::optional<TossletMessage::Request> validateRequest(const TossletMessage::Request& offer);
    void handleRequest(const TossletMessage::Request& offer);
    void handleBinaryMessage(const QByteArray& data);
    void handleFileComplete(const QString& id, std::int64_t fileIndex);
    void acceptTransfer(const QString& id);
    void declineTransfer(const QString& id);
    void cancelReceive(const QString& id);

    void remoteCancelLocked(const QString& id);
    // The channel closed: every unfinished transfer fails with `lost`; then the tables empty.
    void channelClosedLocked(const TossletTransferState& lost);
    void clearLocked();

private:
    struct ReceiveTransfer {
        QString id;
        TossletMessage::Request request;
        TossletTransferState state;
        std::int64_t currentFileIndex = 0;
        std::uint32_t nextExpectedSeq = 0;
        std::int64_t bytesReceivedForCurrentFile = 0;
        std::int64_t overallBytesReceived = 0;
        std::optional<platform::MonotonicTime> startTime;
        platform::Timer autoDecline;
        std::uint32_t transferIdHash = 0;
    };

    void failLocked(ReceiveTransfer& t, const QString& reason);
    // The received file could not be created, written or named: the transfer fails with its name.
    void saveFailedLocked(ReceiveTransfer& t, const QString& fileName);
    void endLocked(ReceiveTransfer& t, const TossletTransferState& state, std::optional<TossletMessage> reply,
                   std::optional<QString> savedPath = std::nullopt);
    void cleanupLocked(const QString& id);
    ReceiveTransfer* findLocked(const QString& id);

    const TossletEngineShared& m_shared;
    const TossletControlLink& m_link;
    TossletHistory& m_history;
    std::shared_ptr<TossletFileSink> m_fileSink; // main thread
    std::function<void(const QString&)> m_decline;

    // Guarded by the engine's lock.
    QString m_peerName;
    std::map<QString, ReceiveTransfer> m_transfers;
    QHash<std::uint32_t, QString> m_hashMap;
};

} // namespace vornix::transfer
