/*
 * Takes a peer's offer through to saved files. An offer is checked and held in a table by id, with
 * a second table leading from the id's hash to the id, since chunks carry only the hash. Accepting
 * opens the first file in the sink; chunks append to it, and each file-complete message finishes
 * it and opens the next. Endings other than a closed channel go through endLocked, which drops the
 * unfinished file, writes the history and notifies. The ended entry stays for a while, and an
 * offer reusing its id is dropped meanwhile.
 */
#include "VornixCore/transfer/TossletIncoming.h"

#include "Platform/Log.h"
#include "VornixCore/transfer/FileNames.h"
#include "VornixCore/transfer/TossletControlLink.h"
#include "VornixCore/transfer/TossletEngineShared.h"
#include "VornixCore/transfer/TossletHistory.h"
#include "VornixCore/transfer/TossletTransferEngine.h"

namespace vornix::transfer {

using platform::Log;

TossletIncoming::TossletIncoming(const TossletEngineShared& shared, const TossletControlLink& link,
                                 TossletHistory& history, std::shared_ptr<TossletFileSink> fileSink, QString peerName,
                                 std::function<void(const QString& id)> decline)
    : m_shared(shared)
    , m_link(link)
    , m_history(history)
    , m_fileSink(std::move(fileSink))
    , m_decline(std::move(decline))
    , m_peerName(std::move(peerName))
{
}

TossletIncoming::~TossletIncoming()
{
    for (auto& [id, t] : m_transfers) {
        // Ended transfers are skipped, as their file was finished or aborted when they ended.
        if (!t.state.isTerminal() && m_fileSink) {
            m_fileSink->abort(id);
        }
    }
}

// One bad name or size turns down the whole offer, while an oversized thumbnail is merely left
// out. Later code calls front() on the file list and relies on the empty list being refused here.
std::optional<TossletMessage::Request> TossletIncoming::validateRequest(const TossletMessage::Request& offer)
{
    if (offer.files.empty() || std::int64_t(offer.files.size()) > maxFilesPerTransfer) {
        return std::nullopt;
    }
    TossletMessage::Request clean{offer.id, offer.senderName, {}};
    clean.files.reserve(offer.files.size());
    for (const auto& f : offer.files) {
        const auto name = sanitizedFileName(f.name);
        if (!name || f.size < 0 || f.size > maxFileSize) {
            return std::nullopt;
        }
        TossletFileInfo file{*name, f.size, f.mimeType, f.thumbnail};
        if (file.thumbnail && file.thumbnail->size() > maxThumbnailBase64Length) {
            file.thumbnail.reset();
        }
        clean.files.push_back(std::move(file));
    }
    return clean;
}

void TossletIncoming::handleRequest(const TossletMessage::Request& offer)
{
    std::lock_guard lock(m_shared.lock());
    if (m_transfers.count(offer.id) > 0) {
        // Never let a second offer swap the files of one already held (or accepted).
        Log::print(QStringLiteral("[Tosslet] Dropped an offer whose id is already in use"));
        // No decline goes out, because it would carry the id of the transfer already held.
        return;
    }
    const auto clean = validateRequest(offer);
    if (!clean) {
        m_link.sendControl(TossletMessage::decline(offer.id));
        return;
    }
    const std::uint32_t hash = TossletChunkHeader::fnv1a(offer.id);
    int pending = 0;
    // Only offers still waiting for an answer count towards the limit; running transfers and ended
    // ones not yet removed do not.
    for (const auto& [id, t] : m_transfers) {
        pending += t.state.kind == TossletTransferState::Kind::incomingRequest ? 1 : 0;
    }
    QString refusal;
    if (!m_fileSink) {
        refusal = QStringLiteral("nowhere to save files");
    } else if (pending >= kMaxPendingOffers) {
        refusal = QStringLiteral("too many offers waiting");
    } else if (m_hashMap.contains(hash)) {
        // Chunks name their transfer by this 32-bit hash alone, so two live entries sharing it
        // could not be told apart. Offers still waiting hold their hash too.
        refusal = QStringLiteral("its id collides with a running transfer");
    }
    if (!refusal.isEmpty()) {
        Log::print(QStringLiteral("[Tosslet] Declined an offer: %1").arg(refusal));
        // Refused before anything is stored, so there is no history entry and no state notice.
        m_link.sendControl(TossletMessage::decline(offer.id));
        return;
    }
    ReceiveTransfer t;
    t.id = offer.id;
    t.request = *clean;
    t.state = TossletTransferState::incomingRequest();
    t.transferIdHash = hash;
    const QString id = offer.id;
    // The timer's function holds its own copies of the callback and the id, not a reference to
    // `t`, which is moved into the table below. It does not take the lock itself.
    t.autoDecline = m_shared.clock().singleShot(
        platform::fromSeconds(requestTimeout), [decline = m_decline, id] { decline(id); }, m_shared.context());
    m_hashMap.insert(hash, id);
    m_transfers.emplace(id, std::move(t));
    m_shared.notifyState(id, TossletTransferState::incomingRequest());
    // Posted after the state notice, and with the checked copy of the offer rather than the one
    // the peer sent.
    m_shared.post([offer = *clean](TossletTransferEngine& e) {
        if (e.onIncomingRequest) {
            e.onIncomingRequest(offer);
        }
    });
}

void TossletIncoming::acceptTransfer(const QString& id)
{
    std::lock_guard lock(m_shared.lock());
    ReceiveTransfer* t = findLocked(id);
    // A second accept, or one that comes after the offer was declined or timed out, does nothing.
    if (!t || t->state.kind != TossletTransferState::Kind::incomingRequest) {
        return;
    }
    t->autoDecline.cancel();
    // When the free space cannot be told the transfer goes ahead, and a full disk then shows up as
    // a failed write or finish. The sink is not null here, because handleRequest holds no offer
    // without one.
    const auto available = m_fileSink->availableBytes();
    if (available && *available < t->request.totalSize()) {
        failLocked(*t, QStringLiteral("Not enough disk space"));
        return;
    }
    // The file is opened before the accept goes out, because handleBinaryMessage writes the first
    // chunk without a begin of its own.
    if (!m_fileSink->begin(id, t->request.files.front().name)) {
        saveFailedLocked(*t, t->request.files.front().name);
        return;
    }
    t->state = TossletTransferState::transferring();
    t->startTime = m_shared.clock().monotonicNow();
    Log::print(QStringLiteral("[Tosslet] Accepted an offer of %1 file(s)").arg(t->request.files.size()));
    m_link.sendControl(TossletMessage::accept(id));
    m_shared.notifyState(id, t->state);
}

void TossletIncoming::declineTransfer(const QString& id)
{
    std::lock_guard lock(m_shared.lock());
    ReceiveTransfer* t = findLocked(id);
    if (t && t->state.kind == TossletTransferState::Kind::incomingRequest) {
        endLocked(*t, TossletTransferState::declined(), TossletMessage::decline(id));
    }
}

// Unlike declineTransfer this also ends a running transfer. An offer still waiting can be ended
// this way too, and the peer is then sent a cancel rather than a decline.
void TossletIncoming::cancelReceive(const QString& id)
{
    std::lock_guard lock(m_shared.lock());
    ReceiveTransfer* t = findLocked(id);
    if (t && !t->state.isTerminal()) {
        endLocked(*t, TossletTransferState::cancelled(), TossletMessage::cancel(id));
    }
}

void TossletIncoming::failLocked(ReceiveTransfer& t, const QString& reason)
{
    endLocked(t, TossletTransferState::failed(reason), TossletMessage::cancel(t.id));
}

void TossletIncoming::saveFailedLocked(ReceiveTransfer& t, const QString& fileName)
{
    endLocked(t, TossletTransferState::saveFailed(sanitizedFileName(fileName).value_or(QStringLiteral("file"))),
              TossletMessage::cancel(t.id));
}

// The common ending for a single transfer. `state` must be one that outcomeFor has an outcome for,
// so a terminal one. `reply` is left out when the peer needs no answer: it cancelled itself, or
// everything arrived.
void TossletIncoming::endLocked(ReceiveTransfer& t, const TossletTransferState& state,
                                std::optional<TossletMessage> reply, std::optional<QString> savedPath)
{
    const QString id = t.id; // `t` goes with cleanup's deferred removal, not before
    t.autoDecline.cancel();
    t.state = state;
    if (reply) {
        m_link.sendControl(*reply);
    }
    // A completed transfer's last file already has its final name. Other endings drop only the
    // file under way; files of the same transfer finished earlier are not touched.
    if (m_fileSink && state.kind != TossletTransferState::Kind::completed) {
        m_fileSink->abort(id);
    }
    // One entry stands for the whole transfer: the first file's name with the total size and the
    // number of files.
    m_history.recordLocked(id, TossletTransferRecord::Direction::received, *outcomeFor(state),
                           t.request.files.empty() ? QStringLiteral("file") : t.request.files.front().name,
                           t.request.totalSize(), std::int64_t(t.request.files.size()), m_peerName,
                           std::move(savedPath));
    cleanupLocked(id);
    m_shared.notifyState(id, state);
}

void TossletIncoming::cleanupLocked(const QString& id)
{
    if (const ReceiveTransfer* t = findLocked(id)) {
        // The hash is freed at once, so late chunks no longer find the transfer and a new offer
        // may use it. The comparison keeps an entry that belongs to another id.
        if (m_hashMap.value(t->transferIdHash) == id) {
            m_hashMap.remove(t->transferIdHash);
        }
    }
    m_shared.later(kEndedTransferRetention, [this, id] {
        const auto it = m_transfers.find(id);
        // The tables may have been emptied in the meantime and the same id offered again; a live
        // transfer found under it has to stay.
        if (it != m_transfers.end() && it->second.state.isTerminal()) {
            m_transfers.erase(it);
        }
    });
}

void TossletIncoming::handleBinaryMessage(const QByteArray& data)
{
    // A chunk needs at least one byte after its header. An empty file therefore has no chunks and
    // is settled by its completion message alone.
    if (data.size() < qsizetype(TossletChunkHeader::size) + 1) {
        return;
    }
    const auto header = TossletChunkHeader::fromData(data);
    std::lock_guard lock(m_shared.lock());
    const auto idIt = m_hashMap.constFind(header->transferIdHash);
    if (idIt == m_hashMap.constEnd()) {
        // Chunks still on their way when their transfer ended come here and are dropped without a
        // reply.
        return;
    }
    ReceiveTransfer* t = findLocked(*idIt);
    if (!t || t->state.kind != TossletTransferState::Kind::transferring) {
        return;
    }
    if (t->currentFileIndex >= std::int64_t(t->request.files.size())) {
        failLocked(*t, QStringLiteral("Invalid file index"));
        return;
    }
    // Nothing is reordered or asked for again: after chunks 0, 1 and 2, a chunk numbered 4 ends
    // the whole transfer, and so does a second 2.
    if (header->chunkSequence != t->nextExpectedSeq) {
        failLocked(*t, QStringLiteral("Out-of-order chunk"));
        return;
    }
    const TossletFileInfo& file = t->request.files[std::size_t(t->currentFileIndex)];
    const std::int64_t length = data.size() - qsizetype(TossletChunkHeader::size);
    // Checked before writing, so the file on disk never outgrows its declared size. With 90 of 100
    // bytes in, a chunk of 10 is taken, while one of 20 would make 110 and ends the transfer.
    if (t->bytesReceivedForCurrentFile + length > file.size) {
        failLocked(*t, QStringLiteral("Received more data than expected"));
        return;
    }
    if (!m_fileSink->write(t->id, data.constData() + TossletChunkHeader::size, std::size_t(length))) {
        saveFailedLocked(*t, file.name);
        return;
    }
    // The counters move only after the sink has accepted the bytes, and handleFileComplete later
    // compares this one with the declared size.
    t->bytesReceivedForCurrentFile += length;
    t->overallBytesReceived += length;
    t->nextExpectedSeq = header->chunkSequence + 1;

    const double elapsed =
        platform::toSeconds(m_shared.clock().monotonicNow() - t->startTime.value_or(m_shared.clock().monotonicNow()));
    TossletProgress p;
    p.transferId = t->id;
    p.fileName = file.name;
    p.fileIndex = t->currentFileIndex;
    p.fileCount = std::int64_t(t->request.files.size());
    // On this side the sent fields carry the bytes received.
    p.bytesSent = t->bytesReceivedForCurrentFile;
    p.bytesTotal = file.size;
    p.overallBytesSent = t->overallBytesReceived;
    p.overallBytesTotal = t->request.totalSize();
    // This is the average since the accept, including any wait for the first chunk, not the
    // current rate: 10 MB after 4 s gives 2.5 MB/s. The test avoids dividing by zero when no time
    // has passed.
    p.speedBytesPerSec = elapsed > 0 ? double(t->overallBytesReceived) / elapsed : 0.0;
    m_shared.notifyProgress(p);
}

void TossletIncoming::handleFileComplete(const QString& id, std::int64_t fileIndex)
{
    std::lock_guard lock(m_shared.lock());
    ReceiveTransfer* t = findLocked(id);
    if (!t || t->state.kind != TossletTransferState::Kind::transferring) {
        return;
    }
    const auto count = std::int64_t(t->request.files.size());
    // Files complete strictly in the order of the offer; a repeated, skipped or negative index
    // ends the transfer.
    if (fileIndex != t->currentFileIndex || fileIndex >= count) {
        failLocked(*t, QStringLiteral("Invalid completion index"));
        return;
    }
    const TossletFileInfo& file = t->request.files[std::size_t(fileIndex)];
    // Surplus bytes were already refused chunk by chunk, so a mismatch means the file is short. A
    // file of size 0 matches without any chunk.
    if (t->bytesReceivedForCurrentFile != file.size) {
        failLocked(*t, QStringLiteral("Incomplete file received"));
        return;
    }
    const auto path = m_fileSink->finish(id);
    if (!path) {
        saveFailedLocked(*t, file.name);
        return;
    }
    // Everything the callback needs is copied, since the transfer may have been removed by the
    // time it runs.
    m_shared.post([id, fileIndex, name = file.name, path = *path](TossletTransferEngine& e) {
        if (e.onFileReceived) {
            e.onFileReceived(id, fileIndex, name, path);
        }
    });
    // The byte count and the chunk sequence start again from 0 with each file, while
    // overallBytesReceived runs on across the whole transfer.
    t->bytesReceivedForCurrentFile = 0;
    t->currentFileIndex = fileIndex + 1;
    t->nextExpectedSeq = 0;
    if (t->currentFileIndex < count) {
        const QString& next = t->request.files[std::size_t(t->currentFileIndex)].name;
        if (!m_fileSink->begin(id, next)) {
            saveFailedLocked(*t, next);
        }
        return;
    }
    // For the last file the main thread is told in this order: file received, history changed,
    // state completed, transfer complete.
    endLocked(*t, TossletTransferState::completed(), std::nullopt, *path);
    m_shared.notifyComplete(id);
}

// Also finds ended transfers not yet removed, so callers check the state. The pointer is good only
// while the lock is held; inserting other transfers does not move it, as std::map elements stay in
// place.
TossletIncoming::ReceiveTransfer* TossletIncoming::findLocked(const QString& id)
{
    const auto it = m_transfers.find(id);
    return it == m_transfers.end() ? nullptr : &it->second;
}

// The peer ended the transfer, so no reply goes back. An offer still waiting for an answer is
// withdrawn in the same way.
void TossletIncoming::remoteCancelLocked(const QString& id)
{
    if (ReceiveTransfer* t = findLocked(id); t && !t->state.isTerminal()) {
        endLocked(*t, TossletTransferState::cancelled(), std::nullopt);
    }
}

// Does the work of endLocked without a reply or a scheduled removal, and leaves both tables filled
// for clearLocked to empty. `lost` must be a state that outcomeFor has an outcome for.
void TossletIncoming::channelClosedLocked(const TossletTransferState& lost)
{
    const auto outcome = *outcomeFor(lost);
    for (auto& [id, t] : m_transfers) {
        // These were recorded when they ended; going on would add a second history entry and
        // overwrite their final state.
        if (t.state.isTerminal()) {
            continue;
        }
        t.autoDecline.cancel();
        if (m_fileSink) {
            m_fileSink->abort(id);
        }
        t.state = lost;
        m_history.recordLocked(id, TossletTransferRecord::Direction::received, outcome,
                               t.request.files.empty() ? QStringLiteral("file") : t.request.files.front().name,
                               t.request.totalSize(), std::int64_t(t.request.files.size()), m_peerName, std::nullopt);
        m_shared.notifyState(id, lost);
    }
}

// Aborts no files in the sink, so unfinished transfers have to be ended first, as
// channelClosedLocked does. Removals that cleanupLocked already scheduled may still run later and
// cope with a missing id.
void TossletIncoming::clearLocked()
{
    m_transfers.clear();
    m_hashMap.clear();
}

} // namespace vornix::transfer
