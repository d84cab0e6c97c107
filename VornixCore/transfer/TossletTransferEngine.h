#pragma once
// The file-transfer engine of one remote peer on one side of a call: it offers files and sends
// accepted transfers chunk by chunk, and it checks, holds, accepts and receives the peer's offers,
// streaming received files to disk through its file sink. Any number of transfers may be under
// way in both directions, each known by its id.
//
// Threads: every public operation runs on the main thread; the send loop runs on the engine's own
// work queue "com.vornix.tosslet", one chunk per work item. The tables are guarded by m_lock,
// which is never held while a callback runs: callbacks are posted to the main queue, in order,
// and find nothing to do once the engine is gone. The engine dies on the main thread: nothing on
// the work queue ever owns it.
//
// Peer input is bounded: control messages over 1 MiB are dropped unread; at most
// kMaxPendingOffers offers wait for an answer (more are declined at once); an offer whose id is
// already held is dropped; names are cleaned; sizes and counts are checked; chunks are taken only
// in sequence and never past the declared size.
#include "Platform/Clock.h"
#include "VornixCore/transfer/TossletChannelSender.h"
#include "VornixCore/transfer/TossletFileSink.h"
#include "VornixCore/transfer/TossletMessage.h"
#include "VornixCore/transfer/TossletRecords.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class QObject;

namespace vornix::platform {
class SerialQueue;
}

namespace vornix::transfer {

// Makes the preview of an offered image: from a file on disk, or from bytes in memory.
struct TossletThumbnailMaker {
    std::function<std::optional<QString>(const QString& path, const QString& mimeType)> fromFile;
    std::function<std::optional<QString>(const QByteArray& bytes, const QString& mimeType)> fromData;
};

class TossletTransferEngine : public std::enable_shared_from_this<TossletTransferEngine> {
public:
    static constexpr std::int64_t chunkSize = 16384;
    static constexpr std::uint64_t bufferHighWater = 1048576;
    static constexpr std::int64_t maxFileSize = 1073741824;
    static constexpr std::int64_t largeFileWarning = 104857600;
    static constexpr double requestTimeout = 30.0;
    static constexpr std::int64_t maxFilesPerTransfer = 256;
    static constexpr std::int64_t maxThumbnailBase64Length = 15000;
    // Offers waiting for the local user's answer; a further one is declined without a prompt.
    static constexpr int kMaxPendingOffers = 8;
    // How long an ended transfer stays findable (a late message about it finds it ended).
    static constexpr double kEndedTransferRetention = 5.0;
    // While the channel is full, the send loop also looks again on its own this often, in case
    // no buffered-amount change arrives.
    static constexpr double kPausedRetryInterval = 0.1;
    // Progress messages to the peer: one after every this many chunks of a file.
    static constexpr std::uint32_t kProgressMessageEvery = 64;

    static_assert(maxFileSize / chunkSize <= 65536, "a file's chunk sequence fits 32 bits");
    static_assert(std::int64_t(kMaxControlMessageBytes) > maxThumbnailBase64Length, "one thumbnail fits a message");

    enum class FileSizeValidation { ok, large, tooLarge };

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

    // ---- Static rules ----
    static FileSizeValidation validateFileSize(std::int64_t size);
    static std::int64_t chunkCount(std::int64_t size);

    // ---- Sending ----
    // Offers files on disk; the new transfer's id, or nothing when the offer is refused (a path
    // that is not a regular file, too large, unnamable, none or too many files, a request the
    // channel cannot carry).
    std::optional<QString> sendFiles(const std::vector<QString>& paths, const QString& senderName);
    // Offers bytes held in memory, as (name, bytes) pairs.
    std::optional<QString> sendFiles(const std::vector<std::pair<QString, QByteArray>>& files,
                                     const QString& senderName);
    void cancelSend(const QString& id);
    // The channel's buffered amount changed.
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
    std::optional<QString> activeTransferId() const;
    std::optional<bool> isActiveSend() const;
    bool hasActiveTransfer() const;
    std::vector<TossletTransferRecord> transferHistory() const;
    // Where the last saved file of a received transfer went, until that transfer's record is made.
    std::optional<QString> savedFilePath(const QString& id) const;
    // Offers now waiting for this side's answer.
    int pendingOfferCount() const;

private:
    struct SendFile {
        QString name;
        std::int64_t size = 0;
        QString mimeType;
        std::optional<QString> thumbnail;
        std::optional<QString> path; // on disk; else `data`
        QByteArray data;
    };
    struct SendTransfer {
        QString id;
        std::vector<SendFile> files;
        TossletTransferState state;
        std::int64_t currentFileIndex = 0;
        std::uint32_t currentChunkSeq = 0;
        std::int64_t bytesSentForCurrentFile = 0;
        std::int64_t overallBytesSent = 0;
        std::int64_t overallBytesTotal = 0;
        platform::MonotonicTime startTime;
        bool isPaused = false;
        int openFd = -1; // the file-backed file being sent, read a chunk at a time
        std::int64_t openFileIndex = -1;
    };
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

    explicit TossletTransferEngine(Options options);

    // Posting to the main queue; every block finds the engine through a weak reference.
    void post(std::function<void(TossletTransferEngine&)> fn);
    void notifyState(const QString& id, const TossletTransferState& state);
    void recordHistory(const QString& id, TossletTransferRecord::Direction direction,
                       const TossletTransferRecord::Outcome& outcome, const QString& fileName, std::int64_t fileSize,
                       std::int64_t fileCount, const QString& peerName, std::optional<QString> savedPath);
    void sendControl(const TossletMessage& message);
    std::shared_ptr<TossletChannelSender> sender() const;

    // Sending (m_lock held where named).
    std::optional<QString> enqueueSend(std::vector<SendFile> files, const QString& senderName);
    void activateNextSendLocked();
    void scheduleNextChunk(const QString& id);
    void sendNextChunk(const QString& id);
    void sendChunkLocked(SendTransfer& t, const SendFile& file);
    void advanceToNextFileLocked(SendTransfer& t);
    void finishSendLocked(SendTransfer& t);
    void failSendLocked(SendTransfer& t, const QString& reason);
    void endSendLocked(SendTransfer& t, const TossletTransferState& state);
    void cleanupSendLocked(const QString& id);
    void resumeSendingIfPaused();
    static void closeOpenFile(SendTransfer& t);

    // Receiving (m_lock held where named).
    std::optional<TossletMessage::Request> validateIncomingRequest(const TossletMessage::Request& offer) const;
    void handleIncomingRequest(const TossletMessage::Request& offer);
    void handleAccept(const QString& id);
    void handleDecline(const QString& id);
    void handleRemoteCancel(const QString& id);
    void failReceiveLocked(ReceiveTransfer& t, const QString& reason);
    void endReceiveLocked(ReceiveTransfer& t, const TossletTransferState& state, std::optional<TossletMessage> reply,
                          std::optional<QString> savedPath = std::nullopt);
    void cleanupReceiveLocked(const QString& id);
    ReceiveTransfer* findReceiveLocked(const QString& id);
    SendTransfer* findSendLocked(const QString& id);

    platform::Clock& m_clock;
    std::shared_ptr<TossletFileSink> m_fileSink; // main thread
    TossletThumbnailMaker m_thumbnails;
    QObject* m_context = nullptr; // main thread: timers of this engine fire while it lives
    std::unique_ptr<platform::SerialQueue> m_workQueue;
    std::atomic<bool> m_stopping{false};

    mutable std::mutex m_lock; // guards everything below; never held while a callback runs
    std::weak_ptr<TossletChannelSender> m_channelSender;
    QString m_peerName;
    std::map<QString, SendTransfer> m_sendTransfers;
    std::map<QString, ReceiveTransfer> m_receiveTransfers;
    QHash<std::uint32_t, QString> m_receiveHashMap;
    std::deque<QString> m_sendQueue;
    std::optional<QString> m_activeSendId;
    std::vector<TossletTransferRecord> m_history;
    QHash<QString, QString> m_savedFilePaths;
    platform::Timer m_pausedRetry; // work queue
};

} // namespace vornix::transfer
