/*
 * Offers files to the peer and streams the accepted transfers one at a time as binary chunks.
 * sendFiles prepares the files, enqueueSend stores and sends the offer, and acceptLocked marks it
 * ready; activateNextSendLocked then picks one, and sendNextChunk reposts itself on the work queue
 * until the files run out or the channel fills. A transfer's end goes through endSendLocked, which
 * hands the active slot to the next one, except when the channel closes. The tables are shared
 * under the engine's lock, which the loop drops between chunks, so each step looks its transfer up
 * again.
 */
#include "VornixCore/transfer/TossletOutgoing.h"

#include "Platform/Log.h"
#include "Platform/PartFile.h"
#include "Platform/SerialQueue.h"
#include "VornixCore/media/ChannelTable.h"
#include "VornixCore/transfer/FileNames.h"
#include "VornixCore/transfer/TossletControlLink.h"
#include "VornixCore/transfer/TossletEngineShared.h"
#include "VornixCore/transfer/TossletHistory.h"

#include <QFileInfo>
#include <QUuid>

#include <algorithm>

namespace vornix::transfer {

using platform::FileReading;
using platform::Log;

// A pause begins above the high-water mark, so the fill still has to fall through the low
// threshold. With a higher threshold a pause could begin already beneath it, and only the retry
// timer would end it.
static_assert(media::kTossletBufferedAmountLowThreshold < TossletLimits::bufferHighWater,
              "a paused send loop hears of the channel draining below its high-water mark");

namespace {

bool supportsThumbnail(const QString& mimeType)
{
    static const QStringList types = {"image/jpeg", "image/png", "image/gif", "image/tiff", "image/webp", "image/heic"};
    return types.contains(mimeType);
}

} // namespace

TossletOutgoing::TossletOutgoing(const TossletEngineShared& shared, const TossletControlLink& link,
                                 TossletHistory& history, TossletThumbnailMaker thumbnails)
    : m_shared(shared)
    , m_link(link)
    , m_history(history)
    , m_thumbnails(std::move(thumbnails))
    , m_workQueue(std::make_unique<platform::SerialQueue>(QStringLiteral("com.vornix.tosslet")))
{
}

TossletOutgoing::~TossletOutgoing()
{
    stop();
}

void TossletOutgoing::stop()
{
    // A null queue marks an earlier stop, so the destructor does nothing more after an explicit
    // stop().
    if (!m_workQueue) {
        return;
    }
    // Work items reach this side through `this`: stop them, let the one running finish, then join
    // the queue while every member is still alive.
    m_stopping = true;
    // The empty item runs behind those already queued, which see m_stopping and return. Don't call
    // this with the engine's lock held: a running item may be waiting for that lock, and neither
    // side would move.
    m_workQueue->sync([] {});
    m_workQueue.reset();
    for (auto& [id, t] : m_transfers) {
        closeOpenFile(t);
    }
}

// All or nothing: one unusable file refuses the whole call before anything is sent. Only the size
// is fixed here; the contents are read chunk by chunk during the send, so a file that grows later
// is sent up to the offered size, and one that shrinks fails the transfer.
std::optional<QString> TossletOutgoing::sendFiles(const std::vector<QString>& paths, const QString& senderName)
{
    std::vector<SendFile> files;
    files.reserve(paths.size());
    for (const QString& path : paths) {
        const auto size = FileReading::regularFileSize(path);
        if (!size || *size > maxFileSize) {
            return std::nullopt;
        }
        const auto name = sanitizedFileName(QFileInfo(path).fileName());
        if (!name) {
            return std::nullopt;
        }
        SendFile f;
        f.name = *name;
        f.size = *size;
        f.mimeType = mimeTypeForName(*name);
        if (supportsThumbnail(f.mimeType) && m_thumbnails.fromFile) {
            f.thumbnail = m_thumbnails.fromFile(path, f.mimeType);
        }
        f.path = path;
        files.push_back(std::move(f));
    }
    return enqueueSend(std::move(files), senderName);
}

// Leaves `path` empty, which is what makes sendChunkLocked read from `data` instead of a
// descriptor.
std::optional<QString> TossletOutgoing::sendFiles(const std::vector<std::pair<QString, QByteArray>>& input,
                                                  const QString& senderName)
{
    std::vector<SendFile> files;
    files.reserve(input.size());
    for (const auto& [given, bytes] : input) {
        const auto name = sanitizedFileName(given);
        if (!name || bytes.size() > maxFileSize) {
            return std::nullopt;
        }
        SendFile f;
        f.name = *name;
        f.size = bytes.size();
        f.mimeType = mimeTypeForName(*name);
        if (supportsThumbnail(f.mimeType) && m_thumbnails.fromData) {
            f.thumbnail = m_thumbnails.fromData(bytes, f.mimeType);
        }
        f.data = bytes;
        files.push_back(std::move(f));
    }
    return enqueueSend(std::move(files), senderName);
}

std::optional<QString> TossletOutgoing::enqueueSend(std::vector<SendFile> files, const QString& senderName)
{
    if (files.empty() || std::int64_t(files.size()) > maxFilesPerTransfer) {
        return std::nullopt;
    }
    // The chunk header hashes the id's text, so its spelling matters, upper case included: another
    // spelling would give another hash.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    TossletMessage::Request request{id, senderName, {}};
    for (const auto& f : files) {
        request.files.push_back({f.name, f.size, f.mimeType, f.thumbnail});
    }
    const auto channel = m_link.sender();
    // A message over the channel's limit would be lost on the way and the offer would wait forever:
    // keep only the first preview (the one the prompt shows), then none, else refuse the offer.
    std::int64_t limit = channel ? channel->tossletMaxMessageSize() : 0;
    // An unknown limit, or one above what fromJSON accepts, becomes 1 MiB.
    if (limit <= 0 || limit > std::int64_t(kMaxControlMessageBytes)) {
        limit = std::int64_t(kMaxControlMessageBytes);
    }
    auto encoded = TossletMessage::request(request).toJSON();
    if (encoded && encoded->size() > limit) {
        bool kept = false;
        // With previews on files 1, 2 and 4, the first keeps its own because `kept` is still
        // false, and files 2 and 4 lose theirs. If that is still too large, the second loop clears
        // file 1 as well.
        for (auto& f : request.files) {
            if (f.thumbnail && kept) {
                f.thumbnail.reset();
            }
            kept = kept || f.thumbnail.has_value();
        }
        encoded = TossletMessage::request(request).toJSON();
        if (encoded && encoded->size() > limit) {
            for (auto& f : request.files) {
                f.thumbnail.reset();
            }
            encoded = TossletMessage::request(request).toJSON();
        }
        if (encoded && encoded->size() > limit) {
            Log::print(QStringLiteral("[Tosslet] Offer of %1 file(s) is too large for the channel").arg(files.size()));
            return std::nullopt;
        }
    }
    if (!encoded) {
        Log::print(QStringLiteral("[Tosslet] Failed to encode request JSON"));
        return std::nullopt;
    }
    Log::print(QStringLiteral("[Tosslet] Sending request %1 (%2 file(s), %3 bytes), channelSender=%4")
                   .arg(id)
                   .arg(files.size())
                   .arg(encoded->size())
                   .arg(channel ? QStringLiteral("true") : QStringLiteral("false")));

    std::lock_guard lock(m_shared.lock());
    SendTransfer t;
    t.id = id;
    // The trimmed previews are copied back by index, so the stored transfer matches the offer as
    // sent.
    for (std::size_t i = 0; i < files.size(); ++i) {
        files[i].thumbnail = request.files[i].thumbnail;
        t.overallBytesTotal += files[i].size;
    }
    t.files = std::move(files);
    t.state = TossletTransferState::pendingAccept();
    t.startTime = m_shared.clock().monotonicNow();
    m_transfers.emplace(id, std::move(t));
    if (channel) {
        channel->sendTossletControl(*encoded);
    }
    m_queue.push_back(id);
    m_shared.notifyState(id, TossletTransferState::pendingAccept());
    return id;
}

void TossletOutgoing::cancelSend(const QString& id)
{
    std::lock_guard lock(m_shared.lock());
    SendTransfer* t = findLocked(id);
    if (!t || t->state.isTerminal()) {
        return;
    }
    closeOpenFile(*t);
    // The peer has to be told here, unlike in remoteCancelLocked, where the cancel came from the
    // peer.
    m_link.sendControl(TossletMessage::cancel(id));
    endSendLocked(*t, TossletTransferState::cancelled());
}

void TossletOutgoing::handleBufferAmountLow()
{
    m_workQueue->async([this] {
        if (!m_stopping) {
            resumeSendingIfPaused();
        }
    });
}

// Starts the first accepted transfer in queue order, passing over offers still unanswered. With A
// pending, B ended and C accepted, the first pass skips A and drops B, the second skips A and
// takes C, and A stays queued.
void TossletOutgoing::activateNextSendLocked()
{
    while (!m_queue.empty()) {
        auto it = m_queue.begin();
        for (; it != m_queue.end(); ++it) {
            const SendTransfer* t = findLocked(*it);
            if (!t
                || (t->state.kind != TossletTransferState::Kind::pendingAccept
                    && t->state.kind != TossletTransferState::Kind::transferring)) {
                break; // gone or ended: drop it and look again
            }
            if (t->state.kind == TossletTransferState::Kind::transferring) {
                // Copied first, because erasing the entry destroys the string the iterator points
                // at.
                const QString id = *it;
                m_queue.erase(it);
                m_activeId = id;
                scheduleNextChunk(id);
                return;
            }
        }
        // Everything left is waiting for an answer; acceptLocked calls again when one arrives.
        if (it == m_queue.end()) {
            break;
        }
        // Erasing from a deque invalidates its iterators, so the search restarts at the front.
        m_queue.erase(it);
    }
    m_activeId.reset();
}

void TossletOutgoing::scheduleNextChunk(const QString& id)
{
    // Checked before the queue is touched, since stop() destroys it after setting the flag.
    if (m_stopping) {
        return;
    }
    m_workQueue->async([this, id] {
        if (!m_stopping) {
            sendNextChunk(id);
        }
    });
}

void TossletOutgoing::sendNextChunk(const QString& id)
{
    // The channel's fill is read once a wake-up: what it has room for below the high-water mark
    // goes now (at least one chunk, at most a batch), each chunk under the lock on its own so the
    // main thread never waits for a whole batch. The next wake-up looks at the fill again.
    std::uint64_t room = 0;
    for (std::uint32_t step = 0; step < kChunksPerWake; ++step) {
        if (m_stopping) {
            return;
        }
        std::lock_guard lock(m_shared.lock());
        SendTransfer* t = findLocked(id);
        // Repeated for each chunk: while the lock was free, the transfer may have been cancelled,
        // or the channel may have closed.
        if (!t || t->state.kind != TossletTransferState::Kind::transferring || m_activeId != id) {
            return;
        }
        // The first step has no minimum room. A fill exactly at the mark gives room 0 and still
        // sends one chunk; later steps need room for a whole chunk's payload.
        if (step == 0) {
            const auto channel = m_link.sender();
            const std::uint64_t buffered = channel ? channel->tossletBufferedAmount() : 0;
            if (buffered > bufferHighWater) {
                pauseLocked(*t);
                return;
            }
            room = bufferHighWater - buffered;
        } else if (room < std::uint64_t(chunkSize)) {
            break;
        }
        if (t->currentFileIndex >= std::int64_t(t->files.size())) {
            finishSendLocked(*t);
            return;
        }
        const SendFile& file = t->files[std::size_t(t->currentFileIndex)];
        // A zero-byte file meets this at once, so it is completed without a chunk. Moving on uses
        // up a step of the batch but no room.
        if (t->bytesSentForCurrentFile >= file.size) {
            advanceToNextFileLocked(*t);
            continue;
        }
        const std::uint64_t handed = sendChunkLocked(*t, file);
        if (handed == 0) {
            return; // the transfer failed
        }
        // `handed` counts the header too and can exceed the room left; unsigned subtraction would
        // then wrap to a huge value.
        room = room > handed ? room - handed : 0;
    }
    scheduleNextChunk(id);
}

// Sets the flag that resumeSendingIfPaused looks for. The timer covers a low-fill signal that
// doesn't come, and fires on the work queue so that sending stays there.
void TossletOutgoing::pauseLocked(SendTransfer& t)
{
    t.isPaused = true;
    m_pausedRetry = m_shared.clock().singleShot(
        platform::fromSeconds(kPausedRetryInterval),
        [this] {
            if (!m_stopping) {
                resumeSendingIfPaused();
            }
        },
        m_workQueue->context());
}

std::uint64_t TossletOutgoing::sendChunkLocked(SendTransfer& t, const SendFile& file)
{
    const std::int64_t offset = t.bytesSentForCurrentFile;
    const std::int64_t length = std::min(file.size - offset, chunkSize);
    QByteArray chunk = TossletChunkHeader(t.id, t.currentChunkSeq).toData();
    std::int64_t got = 0;
    if (file.path) {
        // The descriptor stays open across chunks and is replaced only when the file index
        // changes.
        if (t.openFileIndex != t.currentFileIndex || t.openFd < 0) {
            closeOpenFile(t);
            t.openFd = FileReading::openRegular(*file.path);
            t.openFileIndex = t.currentFileIndex;
        }
        if (t.openFd >= 0) {
            // Leaves the header in place and reads straight in behind it, avoiding a second copy.
            chunk.resize(qsizetype(TossletChunkHeader::size + std::size_t(length)));
            got = FileReading::readAt(t.openFd, chunk.data() + TossletChunkHeader::size, std::size_t(length), offset);
        }
    } else if (offset < file.data.size()) {
        got = std::min<std::int64_t>(length, file.data.size() - offset);
        chunk.append(file.data.constData() + offset, qsizetype(got));
    }
    if (got <= 0) {
        // Unreadable, gone or shorter than offered: the peer hears of it instead of waiting.
        failSendLocked(t, QStringLiteral("Couldn't read file"));
        return 0;
    }
    // Trims the buffer after a short read: 100 bytes wanted and 60 read give a 68-byte message,
    // and the next chunk starts 60 bytes further on.
    chunk.resize(qsizetype(TossletChunkHeader::size + std::size_t(got)));
    const auto channel = m_link.sender();
    if (channel) {
        channel->sendTossletBinary(chunk);
    }
    t.currentChunkSeq += 1;
    t.bytesSentForCurrentFile += got;
    t.overallBytesSent += got;

    const double elapsed = platform::toSeconds(m_shared.clock().monotonicNow() - t.startTime);
    TossletProgress p;
    p.transferId = t.id;
    p.fileName = file.name;
    p.fileIndex = t.currentFileIndex;
    p.fileCount = std::int64_t(t.files.size());
    p.bytesSent = t.bytesSentForCurrentFile;
    p.bytesTotal = file.size;
    p.overallBytesSent = t.overallBytesSent;
    p.overallBytesTotal = t.overallBytesTotal;
    // An average over all files since acceptance, so time spent queued behind another transfer
    // lowers it.
    p.speedBytesPerSec = elapsed > 0 ? double(t.overallBytesSent) / elapsed : 0.0;
    m_shared.notifyProgress(p);
    // The sequence restarts with each file, so a file with fewer chunks than this interval sends
    // no progress message.
    if (t.currentChunkSeq % kProgressMessageEvery == 0) {
        m_link.sendControl(TossletMessage::progress({t.id, t.currentFileIndex, t.bytesSentForCurrentFile, file.size}));
    }
    return std::uint64_t(chunk.size());
}

// The completion message must carry the old index, so it goes out before the counters move on.
void TossletOutgoing::advanceToNextFileLocked(SendTransfer& t)
{
    closeOpenFile(t);
    m_link.sendControl(TossletMessage::complete({t.id, t.currentFileIndex}));
    t.currentFileIndex += 1;
    t.bytesSentForCurrentFile = 0;
    t.currentChunkSeq = 0;
}

void TossletOutgoing::finishSendLocked(SendTransfer& t)
{
    const QString id = t.id;
    endSendLocked(t, TossletTransferState::completed());
    m_shared.notifyComplete(id);
}

// The protocol has no failure message, so the peer sees a cancel; the reason stays in the local
// state and history.
void TossletOutgoing::failSendLocked(SendTransfer& t, const QString& reason)
{
    closeOpenFile(t);
    m_link.sendControl(TossletMessage::cancel(t.id));
    endSendLocked(t, TossletTransferState::failed(reason));
}

// The state must be terminal: outcomeFor gives nothing otherwise, and its result is dereferenced.
// It is set before the cleanup, whose search for the next transfer and delayed removal both go by
// it.
void TossletOutgoing::endSendLocked(SendTransfer& t, const TossletTransferState& state)
{
    const QString id = t.id;
    closeOpenFile(t);
    t.state = state;
    t.isPaused = false;
    m_history.recordLocked(id, TossletTransferRecord::Direction::sent, *outcomeFor(state),
                           t.files.empty() ? QStringLiteral("file") : t.files.front().name, t.overallBytesTotal,
                           std::int64_t(t.files.size()), QStringLiteral("Peer"), std::nullopt);
    cleanupSendLocked(id);
    m_shared.notifyState(id, state);
}

void TossletOutgoing::cleanupSendLocked(const QString& id)
{
    m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), id), m_queue.end());
    // Ending a transfer that wasn't active leaves the running one alone.
    if (m_activeId == id) {
        m_activeId.reset();
        activateNextSendLocked();
    }
    m_shared.later(kEndedTransferRetention, [this, id] {
        // Looked up afresh, as clearLocked may have emptied the table during the delay.
        const auto it = m_transfers.find(id);
        if (it != m_transfers.end() && it->second.state.isTerminal()) {
            closeOpenFile(it->second);
            m_transfers.erase(it);
        }
    });
}

// The low-fill signal and the retry timer can both arrive for one pause. Whichever runs first
// clears the flag and the other returns, so a single send loop continues.
void TossletOutgoing::resumeSendingIfPaused()
{
    QString id;
    {
        std::lock_guard lock(m_shared.lock());
        if (!m_activeId) {
            return;
        }
        SendTransfer* t = findLocked(*m_activeId);
        if (!t || !t->isPaused) {
            return;
        }
        t->isPaused = false;
        id = *m_activeId;
    }
    sendNextChunk(id);
}

TossletOutgoing::SendTransfer* TossletOutgoing::findLocked(const QString& id)
{
    const auto it = m_transfers.find(id);
    return it == m_transfers.end() ? nullptr : &it->second;
}

// A repeated accept is ignored. While another transfer is active, this one waits in the queue,
// already in the transferring state.
void TossletOutgoing::acceptLocked(const QString& id)
{
    SendTransfer* t = findLocked(id);
    if (!t || t->state.kind != TossletTransferState::Kind::pendingAccept) {
        return;
    }
    t->state = TossletTransferState::transferring();
    t->startTime = m_shared.clock().monotonicNow();
    m_shared.notifyState(id, t->state);
    if (!m_activeId) {
        activateNextSendLocked();
    }
}

void TossletOutgoing::declineLocked(const QString& id)
{
    SendTransfer* t = findLocked(id);
    if (t && !t->state.isTerminal()) {
        endSendLocked(*t, TossletTransferState::declined());
    }
}

void TossletOutgoing::remoteCancelLocked(const QString& id)
{
    if (SendTransfer* t = findLocked(id); t && !t->state.isTerminal()) {
        endSendLocked(*t, TossletTransferState::cancelled());
    }
}

// Bypasses endSendLocked, which would start the next queued transfer on a closed channel.
void TossletOutgoing::channelClosedLocked(const TossletTransferState& lost)
{
    const auto outcome = *outcomeFor(lost);
    for (auto& [id, t] : m_transfers) {
        closeOpenFile(t);
        if (t.state.isTerminal()) {
            continue; // already reported and recorded
        }
        t.state = lost;
        m_history.recordLocked(id, TossletTransferRecord::Direction::sent, outcome,
                               t.files.empty() ? QStringLiteral("file") : t.files.front().name, t.overallBytesTotal,
                               std::int64_t(t.files.size()), QStringLiteral("Peer"), std::nullopt);
        m_shared.notifyState(id, lost);
    }
}

void TossletOutgoing::clearLocked()
{
    // SendTransfer doesn't close its descriptor when destroyed, so channelClosedLocked has to run
    // first.
    m_transfers.clear();
    m_queue.clear();
    m_activeId.reset();
    m_pausedRetry.cancel();
}

void TossletOutgoing::closeOpenFile(SendTransfer& t)
{
    FileReading::close(t.openFd);
    // Ending paths can call this twice for one transfer; the reset keeps a descriptor number
    // reused in between from being closed.
    t.openFd = -1;
    t.openFileIndex = -1;
}

} // namespace vornix::transfer
