#pragma once
// The file-transfer engine of one remote peer on one side of a call: it offers files and sends
// accepted transfers chunk by chunk, and it checks, holds, accepts and receives the peer's offers,
// streaming received files to disk through its file sink. Any number of transfers may be under
// way in both directions, each known by its id.
//
// Threads: every public operation runs on the main thread; the send loop runs on the engine's own
// work queue "com.vornix.tosslet", a batch per work item. The tables are guarded by one lock,
// which is never held while a callback runs: callbacks are posted to the main queue, in order,
// and find nothing to do once the engine is gone. The engine dies on the main thread: nothing on
// the work queue ever owns it.
//
// Peer input is bounded: control messages over 1 MiB are dropped unread; at most
// kMaxPendingOffers offers wait for an answer (more are declined at once); an offer whose id is
// already held is dropped; names are cleaned; sizes and counts are checked; chunks are taken only
// in sequence and never past the declared size.
//
// The engine is a facade over its parts: TossletOutgoing (offers and the send loop),
// TossletIncoming (offers received and files written), TossletControlLink (the channel and the
// control messages), TossletHistory (ended transfers) and TossletEngineShared (the lock, the clock
// and the callbacks' way to the main thread).
#include "Platform/Clock.h"
#include "VornixCore/transfer/TossletChannelSender.h"
#include "VornixCore/transfer/TossletControlLink.h"
#include "VornixCore/transfer/TossletEngineShared.h"
#include "VornixCore/transfer/TossletFileSink.h"
#include "VornixCore/transfer/TossletHistory.h"
#include "VornixCore/transfer/TossletIncoming.h"
#include "VornixCore/transfer/TossletLimits.h"
#include "VornixCore/transfer/TossletMessage.h"
#include "VornixCore/transfer/TossletOutgoing.h"
#include "VornixCore/transfer/TossletRecords.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vornix::transfer {

class TossletTransferEngine : public TossletLimits,
                              public std::enable_shared_from_this<TossletTransferEngine>,
                              private TossletControlHandler {
public:
    struct Options {
        platform::Clock* clock = nullptr;          // default: the system clock
        std::shared_ptr<TossletFileSink> fileSink; // where received files go; none: offers are declined
        TossletThumbnailMaker thumbnails;
        // Who the peer is, as this side knows it: what the history of received transfers shows.
        // The name inside an offer is the peer's own claim and is never shown.
        QString peerName = QStringLiteral("Peer");
    };

    static std::shared_ptr<TossletTransferEngine> create(Options options);
    ~TossletTransferEngine();
    TossletTransferEngine(const TossletTransferEngine&) = delete;
    TossletTransferEngine& operator=(const TossletTransferEngine&) = delete;

    // ---- Set on the main thread before anything is offered or accepted ----
    std::function<void()> onHistoryChanged;
    std::function<void(const QString& id, const TossletTransferState& state)> onStateChanged;
    std::function<void(const TossletProgress& progress)> onProgress;
    std::function<void(const TossletMessage::Request& offer)> onIncomingRequest;
    // One received file is whole and saved at `path`.
    std::function<void(const QString& id, std::int64_t fileIndex, const QString& fileName, const QString& path)>
        onFileReceived;
    std::function<void(const QString& id)> onTransferComplete;

    // Held weakly; while it is missing every send is skipped.
    void setChannelSender(std::weak_ptr<TossletChannelSender> sender);
    void setPeerName(const QString& name);

    // ---- Sending ----
    // Offers files on disk; the new transfer's id, or nothing when the offer is refused (a path
    // that is not a regular file, too large, unnamable, none or too many files, a request the
    // channel cannot carry).
    std::optional<QString> sendFiles(const std::vector<QString>& paths, const QString& senderName);
    // Offers bytes held in memory, as (name, bytes) pairs.
    std::optional<QString> sendFiles(const std::vector<std::pair<QString, QByteArray>>& files,
                                     const QString& senderName);
    void cancelSend(const QString& id);
    // The channel drained below its low threshold: a paused send loop goes on.
    void handleBufferAmountLow();

    // ---- Receiving and the peer's messages ----
    void handleControlMessage(const QByteArray& data);
    void handleBinaryMessage(const QByteArray& data);
    void handleFileComplete(const QString& id, std::int64_t fileIndex);
    void acceptTransfer(const QString& id);
    void declineTransfer(const QString& id);
    void cancelReceive(const QString& id);
    // The channel closed: every unfinished transfer fails with "Connection lost".
    void handleChannelClosed();

    // ---- Queries (main thread) ----
    std::vector<TossletTransferRecord> transferHistory() const;

private:
    explicit TossletTransferEngine(Options options);

    // TossletControlHandler
    void handleRequest(const TossletMessage::Request& offer) override;
    void handleAccept(const QString& id) override;
    void handleDecline(const QString& id) override;
    void handleRemoteCancel(const QString& id) override;

    TossletEngineShared m_shared;
    TossletControlLink m_link;
    TossletHistory m_history;
    TossletOutgoing m_outgoing;
    TossletIncoming m_incoming;
};

} // namespace vornix::transfer
