#pragma once
// The engine's outgoing transfers: offers of files on disk or in memory, the queue of accepted
// transfers (one sends at a time), and the send loop on the engine's own work queue
// "com.vornix.tosslet": each work item sends what the channel has room for (at most
// kChunksPerWake chunks), and the loop pauses while the channel is full, until the channel's fill
// drops below its low threshold (handleBufferAmountLow) or the paused retry looks again.
//
// Entry points lock the engine's lock themselves; those named ...Locked expect it held.
#include "Platform/Clock.h"
#include "VornixCore/transfer/TossletLimits.h"
#include "VornixCore/transfer/TossletMessage.h"
#include "VornixCore/transfer/TossletRecords.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vornix::platform {
class SerialQueue;
}

namespace vornix::transfer {

class TossletControlLink;
class TossletEngineShared;
class TossletHistory;

// Makes the preview of an offered image: from a file on disk, or from bytes in memory.
struct TossletThumbnailMaker {
    std::function<std::optional<QString>(const QString& path, const QString& mimeType)> fromFile;
    std::function<std::optional<QString>(const QByteArray& bytes, const QString& mimeType)> fromData;
};

class TossletOutgoing : private TossletLimits {
public:
    TossletOutgoing(const TossletEngineShared& shared, const TossletControlLink& link, TossletHistory& history,
                    TossletThumbnailMaker thumbnails);
    ~TossletOutgoing();
    TossletOutgoing(const TossletOutgoing&) = delete;
    TossletOutgoing& operator=(const TossletOutgoing&) = delete;

    // Stops the send loop: work items still queued do nothing, the one running finishes. Closes
    // every file being read.
    void stop();

    std::optional<QString> sendFiles(const std::vector<QString>& paths, const QString& senderName);
    std::optional<QString> sendFiles(const std::vector<std::pair<QString, QByteArray>>& files,
                                     const QString& senderName);
    void cancelSend(const QString& id);
    void handleBufferAmountLow();

    // The peer's answers.
    void acceptLocked(const QString& id);
    void declineLocked(const QString& id);
    void remoteCancelLocked(const QString& id);
    // The channel closed: every unfinished transfer fails with `lost`; then the tables empty.
    void channelClosedLocked(const TossletTransferState& lost);
    void clearLocked();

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

    std::optional<QString> enqueueSend(std::vector<SendFile> files, const QString& senderName);
    void activateNextSendLocked();
    void scheduleNextChunk(const QString& id);
    void sendNextChunk(const QString& id);
    // Sends the file's next chunk; the bytes handed to the channel, 0 when the transfer failed.
    std::uint64_t sendChunkLocked(SendTransfer& t, const SendFile& file);
    void pauseLocked(SendTransfer& t);
    void advanceToNextFileLocked(SendTransfer& t);
    void finishSendLocked(SendTransfer& t);
    void failSendLocked(SendTransfer& t, const QString& reason);
    void endSendLocked(SendTransfer& t, const TossletTransferState& state);
    void cleanupSendLocked(const QString& id);
    void resumeSendingIfPaused();
    SendTransfer* findLocked(const QString& id);
    static void closeOpenFile(SendTransfer& t);

    const TossletEngineShared& m_shared;
    const TossletControlLink& m_link;
    TossletHistory& m_history;
    TossletThumbnailMaker m_thumbnails;
    std::unique_ptr<platform::SerialQueue> m_workQueue;
    std::atomic<bool> m_stopping{false};

    // Guarded by the engine's lock.
    std::map<QString, SendTransfer> m_transfers;
    std::deque<QString> m_queue;
    std::optional<QString> m_activeId;
    platform::Timer m_pausedRetry; // work queue
};

} // namespace vornix::transfer
