// The engine's sending half: offers, the send queue, and the send loop on the work queue.
#include "VornixCore/transfer/TossletTransferEngine.h"

#include "Platform/Log.h"
#include "Platform/PartFile.h"
#include "Platform/SerialQueue.h"
#include "VornixCore/transfer/FileNames.h"

#include <QFileInfo>
#include <QUuid>

#include <algorithm>

namespace vornix::transfer {

using platform::FileReading;
using platform::Log;

namespace {

bool supportsThumbnail(const QString& mimeType)
{
    // The match is exact and case-sensitive, so these must be spelled as mimeTypeForName() returns
    // them.
    static const QStringList types = {"image/jpeg", "image/png", "image/gif", "image/tiff", "image/webp", "image/heic"};
    return types.contains(mimeType);
}

} // namespace

std::optional<QString> TossletTransferEngine::sendFiles(const std::vector<QString>& paths, const QString& senderName)
{
    std::vector<SendFile> files;
    files.reserve(paths.size());
    for (const QString& path : paths) {
        const auto size = FileReading::regularFileSize(path);
        // One unusable path refuses the whole call, before anything is queued or sent. A file of
        // exactly maxFileSize is accepted.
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
        // Only the path is kept; the contents are read chunk by chunk while sending, so the file
        // can still change or vanish after the offer. sendChunkLocked() deals with that.
        f.path = path;
        files.push_back(std::move(f));
    }
    return enqueueSend(std::move(files), senderName);
}

std::optional<QString> TossletTransferEngine::sendFiles(const std::vector<std::pair<QString, QByteArray>>& input,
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

std::optional<QString> TossletTransferEngine::enqueueSend(std::vector<SendFile> files, const QString& senderName)
{
    if (files.empty() || std::int64_t(files.size()) > maxFilesPerTransfer) {
        return std::nullopt;
    }
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    TossletMessage::Request request{id, senderName, {}};
    for (const auto& f : files) {
        request.files.push_back({f.name, f.size, f.mimeType, f.thumbnail});
    }
    const auto channel = sender();
    // A message over the channel's limit would be lost on the way and the offer would wait forever:
    // keep only the first preview (the one the prompt shows), then none, else refuse the offer.
    std::int64_t limit = channel ? channel->tossletMaxMessageSize() : 0;
    // Without a channel, or when the peer gives no positive limit, the engine's own maximum
    // applies; a peer's larger limit is cut to it as well.
    if (limit <= 0 || limit > std::int64_t(kMaxControlMessageBytes)) {
        limit = std::int64_t(kMaxControlMessageBytes);
    }
    auto encoded = TossletMessage::request(request).toJSON();
    if (encoded && encoded->size() > limit) {
        bool kept = false;
        for (auto& f : request.files) {
            // Walks the files in order and spares the first preview found. With previews on files
            // 2 and 3 only, file 2 keeps its own and file 3 loses it.
            if (f.thumbnail && kept) {
                f.thumbnail.reset();
            }
            kept = kept || f.thumbnail.has_value();
        }
        // The size is known only after encoding, so each reduction encodes the whole offer again.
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

    // Previews are made and the offer is encoded before the lock is taken, so that slow work does
    // not hold up the send loop.
    std::lock_guard lock(m_lock);
    SendTransfer t;
    t.id = id;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Takes over the previews that survived the trimming, so the record matches what the peer
        // was offered. Both lists have the same order, so one index serves both.
        files[i].thumbnail = request.files[i].thumbnail;
        t.overallBytesTotal += files[i].size;
    }
    t.files = std::move(files);
    t.state = TossletTransferState::pendingAccept();
    t.startTime = m_clock.monotonicNow();
    // Stored before the offer goes out, so that an answer finds its transfer.
    m_sendTransfers.emplace(id, std::move(t));
    if (channel) {
        channel->sendTossletControl(*encoded);
    }
    m_sendQueue.push_back(id);
    notifyState(id, TossletTransferState::pendingAccept());
    return id;
}

void TossletTransferEngine::cancelSend(const QString& id)
{
    std::lock_guard lock(m_lock);
    SendTransfer* t = findSendLocked(id);
    // A transfer that has ended stays in the map for a while; this check keeps a late cancel from
    // ending it and recording it a second time.
    if (!t || t->state.isTerminal()) {
        return;
    }
    closeOpenFile(*t);
    sendControl(TossletMessage::cancel(id));
    endSendLocked(*t, TossletTransferState::cancelled());
}

void TossletTransferEngine::handleBufferAmountLow()
{
    m_workQueue->async([this] {
        // Checked when the job runs, not when it is queued, since the engine may have begun to
        // stop in between.
        if (!m_stopping) {
            resumeSendingIfPaused();
        }
    });
}

void TossletTransferEngine::activateNextSendLocked()
{
    // Finds the first accepted transfer. Those still waiting for an answer are passed over and
    // keep their place; gone or ended ones are erased, and the scan restarts because erasing
    // invalidates the iterator. With A pending, B ended and C transferring, the first pass removes
    // B, the second activates C, and A stays queued. Each restart has removed an entry, so the
    // loop ends.
    while (!m_sendQueue.empty()) {
        auto it = m_sendQueue.begin();
        for (; it != m_sendQueue.end(); ++it) {
            const SendTransfer* t = findSendLocked(*it);
            if (!t
                || (t->state.kind != TossletTransferState::Kind::pendingAccept
                    && t->state.kind != TossletTransferState::Kind::transferring)) {
                break; // gone or ended: drop it and look again
            }
            if (t->state.kind == TossletTransferState::Kind::transferring) {
                // Copied before the erase, which destroys the string that `it` points to.
                const QString id = *it;
                m_sendQueue.erase(it);
                m_activeSendId = id;
                scheduleNextChunk(id);
                return;
            }
        }
        // Only transfers without an answer are left, so nothing becomes active.
        if (it == m_sendQueue.end()) {
            break;
        }
        m_sendQueue.erase(it);
    }
    m_activeSendId.reset();
}

void TossletTransferEngine::scheduleNextChunk(const QString& id)
{
    if (m_stopping) {
        return;
    }
    // Each chunk is a job of its own. The lock is free between two chunks, so a cancel can get in,
    // and the loop never recurses.
    m_workQueue->async([this, id] {
        if (!m_stopping) {
            sendNextChunk(id);
        }
    });
}

void TossletTransferEngine::sendNextChunk(const QString& id)
{
    std::lock_guard lock(m_lock);
    SendTransfer* t = findSendLocked(id);
    // A job may run after its transfer was cancelled, ended or replaced as the active one; it then
    // stops here and queues no successor.
    if (!t || t->state.kind != TossletTransferState::Kind::transferring || m_activeSendId != id) {
        return;
    }
    // While paused no chunk job is queued. The loop starts again through handleBufferAmountLow()
    // or, should that signal not come, through this timer, which runs on the work queue's context.
    if (const auto channel = sender(); channel && channel->tossletBufferedAmount() > bufferHighWater) {
        t->isPaused = true;
        m_pausedRetry = m_clock.singleShot(
            platform::fromSeconds(kPausedRetryInterval),
            [this] {
                if (!m_stopping) {
                    resumeSendingIfPaused();
                }
            },
            m_workQueue->context());
        return;
    }
    if (t->currentFileIndex < std::int64_t(t->files.size())) {
        const SendFile& file = t->files[std::size_t(t->currentFileIndex)];
        // An empty file passes this test at once (0 >= 0): it is announced as complete without
        // being opened and without a chunk.
        if (t->bytesSentForCurrentFile >= file.size) {
            advanceToNextFileLocked(*t);
        } else {
            sendChunkLocked(*t, file);
        }
    } else {
        finishSendLocked(*t);
    }
}

void TossletTransferEngine::sendChunkLocked(SendTransfer& t, const SendFile& file)
{
    const std::int64_t offset = t.bytesSentForCurrentFile;
    // The last chunk of a file carries just the remainder: a file of two and a half chunks goes
    // out as two full ones and a half one.
    const std::int64_t length = std::min(file.size - offset, chunkSize);
    QByteArray chunk = TossletChunkHeader(t.id, t.currentChunkSeq).toData();
    std::int64_t got = 0;
    if (file.path) {
        // The descriptor stays open from chunk to chunk and is opened anew only when the file
        // index has moved on or nothing is open.
        if (t.openFileIndex != t.currentFileIndex || t.openFd < 0) {
            closeOpenFile(t);
            t.openFd = FileReading::openRegular(*file.path);
            t.openFileIndex = t.currentFileIndex;
        }
        if (t.openFd >= 0) {
            // Makes room behind the header so the file is read straight into the message, with no
            // second buffer.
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
        return;
    }
    // Cuts off what a short read left unfilled. The next chunk starts at offset + got, so no byte
    // is skipped: if 60 of 100 bytes arrive, the next read begins at 60, and should it yield
    // nothing, the transfer fails above.
    chunk.resize(qsizetype(TossletChunkHeader::size + std::size_t(got)));
    const auto channel = sender();
    if (channel) {
        channel->sendTossletBinary(chunk);
    }
    t.currentChunkSeq += 1;
    t.bytesSentForCurrentFile += got;
    t.overallBytesSent += got;

    const double elapsed = platform::toSeconds(m_clock.monotonicNow() - t.startTime);
    TossletProgress p;
    p.transferId = t.id;
    p.fileName = file.name;
    p.fileIndex = t.currentFileIndex;
    p.fileCount = std::int64_t(t.files.size());
    p.bytesSent = t.bytesSentForCurrentFile;
    p.bytesTotal = file.size;
    p.overallBytesSent = t.overallBytesSent;
    p.overallBytesTotal = t.overallBytesTotal;
    // The average since startTime, not the speed of the latest chunk: 10 MB after 4 seconds gives
    // 2.5 MB per second. No elapsed time gives 0 instead of a division by zero.
    p.speedBytesPerSec = elapsed > 0 ? double(t.overallBytesSent) / elapsed : 0.0;
    // The progress is captured by value, since the transfer may be gone when the callback runs.
    post([p](TossletTransferEngine& e) {
        if (e.onProgress) {
            e.onProgress(p);
        }
    });
    // The sequence number restarts with each file, so a file with fewer than kProgressMessageEvery
    // chunks sends no progress message.
    if (t.currentChunkSeq % kProgressMessageEvery == 0) {
        sendControl(TossletMessage::progress({t.id, t.currentFileIndex, t.bytesSentForCurrentFile, file.size}));
    }
    scheduleNextChunk(t.id);
}

void TossletTransferEngine::advanceToNextFileLocked(SendTransfer& t)
{
    closeOpenFile(t);
    // Sent only after the file's last chunk was given to the channel, and before the index moves
    // on, so it names the file just finished.
    sendControl(TossletMessage::complete({t.id, t.currentFileIndex}));
    // With two files the index goes 0, 1, 2; the job that finds 2 sees no file left and calls
    // finishSendLocked(). The offset and the sequence number must go back to 0 together with it,
    // or the next file would start in the middle.
    t.currentFileIndex += 1;
    t.bytesSentForCurrentFile = 0;
    t.currentChunkSeq = 0;
    scheduleNextChunk(t.id);
}

void TossletTransferEngine::finishSendLocked(SendTransfer& t)
{
    const QString id = t.id;
    // Ending comes first, so the history entry and the state change are made before the completion
    // callback is posted.
    endSendLocked(t, TossletTransferState::completed());
    post([id](TossletTransferEngine& e) {
        if (e.onTransferComplete) {
            e.onTransferComplete(id);
        }
    });
}

void TossletTransferEngine::failSendLocked(SendTransfer& t, const QString& reason)
{
    closeOpenFile(t);
    // The peer is only told of a cancel; the reason stays on this side, in the failed state.
    sendControl(TossletMessage::cancel(t.id));
    endSendLocked(t, TossletTransferState::failed(reason));
}

void TossletTransferEngine::endSendLocked(SendTransfer& t, const TossletTransferState& state)
{
    const QString id = t.id;
    closeOpenFile(t);
    // Must be set before the cleanup, since the search for the next transfer and the delayed
    // removal both go by the state.
    t.state = state;
    t.isPaused = false;
    // `state` must be one that outcomeFor() has an outcome for, as the result is dereferenced
    // unchecked; the callers here pass cancelled, completed or failed. The history shows the first
    // file's name for the whole transfer.
    recordHistory(id, TossletTransferRecord::Direction::sent, *outcomeFor(state),
                  t.files.empty() ? QStringLiteral("file") : t.files.front().name, t.overallBytesTotal,
                  std::int64_t(t.files.size()), QStringLiteral("Peer"), std::nullopt);
    cleanupSendLocked(id);
    notifyState(id, state);
}

void TossletTransferEngine::cleanupSendLocked(const QString& id)
{
    m_sendQueue.erase(std::remove(m_sendQueue.begin(), m_sendQueue.end(), id), m_sendQueue.end());
    // Only the end of the active transfer starts the next one; cancelling one that still waits
    // leaves the running one alone.
    if (m_activeSendId == id) {
        m_activeSendId.reset();
        activateNextSendLocked();
    }
    std::weak_ptr<TossletTransferEngine> weak = weak_from_this();
    // The record outlives the transfer by the retention time, which is why `t` is still valid in
    // the caller after this. The weak pointer keeps the pending removal from holding the engine
    // alive.
    m_clock.post(
        platform::fromSeconds(kEndedTransferRetention),
        [weak, id] {
            if (auto self = weak.lock()) {
                std::lock_guard lock(self->m_lock);
                const auto it = self->m_sendTransfers.find(id);
                if (it != self->m_sendTransfers.end() && it->second.state.isTerminal()) {
                    closeOpenFile(it->second);
                    self->m_sendTransfers.erase(it);
                }
            }
        },
        m_context);
}

void TossletTransferEngine::resumeSendingIfPaused()
{
    QString id;
    {
        std::lock_guard lock(m_lock);
        if (!m_activeSendId) {
            return;
        }
        SendTransfer* t = findSendLocked(*m_activeSendId);
        if (!t || !t->isPaused) {
            return;
        }
        // Cleared under the lock, so when the low-buffer signal and the retry timer both arrive,
        // only the first restarts the loop; two restarts would leave two chains of chunk jobs
        // running.
        t->isPaused = false;
        id = *m_activeSendId;
    }
    // Called with the lock released, since sendNextChunk() takes it itself. It also checks the
    // buffer again and may pause once more.
    sendNextChunk(id);
}

void TossletTransferEngine::closeOpenFile(SendTransfer& t)
{
    FileReading::close(t.openFd);
    // Both fields go back to -1, which matches no file index, so the next read from a path opens
    // its file afresh.
    t.openFd = -1;
    t.openFileIndex = -1;
}

} // namespace vornix::transfer
