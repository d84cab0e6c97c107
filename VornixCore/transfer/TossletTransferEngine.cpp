// The engine's shared half: life, posting, history, queries, the peer's answers, channel closing,
// and receiving. Sending is in TossletEngineSending.cpp.
#include "VornixCore/transfer/TossletTransferEngine.h"

#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "Platform/PartFile.h"
#include "Platform/SerialQueue.h"
#include "VornixCore/transfer/FileNames.h"

#include <QObject>

namespace vornix::transfer {

using platform::Log;

std::shared_ptr<TossletTransferEngine> TossletTransferEngine::create(Options options)
{
    return std::shared_ptr<TossletTransferEngine>(new TossletTransferEngine(std::move(options)));
}

TossletTransferEngine::TossletTransferEngine(Options options)
    : m_clock(options.clock ? *options.clock : platform::Clock::system())
    , m_fileSink(std::move(options.fileSink))
    , m_thumbnails(std::move(options.thumbnails))
    , m_context(new QObject)
    , m_workQueue(std::make_unique<platform::SerialQueue>(QStringLiteral("com.vornix.tosslet")))
    , m_peerName(options.peerName)
{
}

TossletTransferEngine::~TossletTransferEngine()
{
    // Work items reach the engine through `this`: stop them, let the one running finish, then
    // join the queue while every member is still alive.
    m_stopping = true;
    m_workQueue->sync([] {});
    m_workQueue.reset();
    for (auto& [id, t] : m_sendTransfers) {
        closeOpenFile(t);
    }
    for (auto& [id, t] : m_receiveTransfers) {
        if (!t.state.isTerminal() && m_fileSink) {
            m_fileSink->abort(id);
        }
    }
    delete m_context;
}

void TossletTransferEngine::setChannelSender(std::weak_ptr<TossletChannelSender> sender)
{
    std::lock_guard lock(m_lock);
    m_channelSender = std::move(sender);
}

void TossletTransferEngine::setPeerName(const QString& name)
{
    std::lock_guard lock(m_lock);
    m_peerName = name;
}

std::shared_ptr<TossletChannelSender> TossletTransferEngine::sender() const
{
    return m_channelSender.lock();
}

// ---- Static rules ----

TossletTransferEngine::FileSizeValidation TossletTransferEngine::validateFileSize(std::int64_t size)
{
    if (size <= largeFileWarning) {
        return FileSizeValidation::ok;
    }
    return size <= maxFileSize ? FileSizeValidation::large : FileSizeValidation::tooLarge;
}

std::int64_t TossletTransferEngine::chunkCount(std::int64_t size)
{
    return size < 1 ? 0 : (size + chunkSize - 1) / chunkSize;
}

// ---- Posting and history ----

void TossletTransferEngine::post(std::function<void(TossletTransferEngine&)> fn)
{
    std::weak_ptr<TossletTransferEngine> weak = weak_from_this();
    platform::MainQueue::async([weak, fn = std::move(fn)] {
        if (auto self = weak.lock()) {
            fn(*self);
        }
    });
}

void TossletTransferEngine::notifyState(const QString& id, const TossletTransferState& state)
{
    post([id, state](TossletTransferEngine& e) {
        if (e.onStateChanged) {
            e.onStateChanged(id, state);
        }
    });
}

void TossletTransferEngine::recordHistory(const QString& id, TossletTransferRecord::Direction direction,
                                          const TossletTransferRecord::Outcome& outcome, const QString& fileName,
                                          std::int64_t fileSize, std::int64_t fileCount, const QString& peerName,
                                          std::optional<QString> savedPath)
{
    m_history.push_back(TossletTransferRecord{id, fileName, fileSize, fileCount, direction, peerName, m_clock.wallNow(),
                                              outcome, std::move(savedPath)});
    post([](TossletTransferEngine& e) {
        if (e.onHistoryChanged) {
            e.onHistoryChanged();
        }
    });
}

void TossletTransferEngine::sendControl(const TossletMessage& message)
{
    const auto bytes = message.toJSON();
    if (!bytes) {
        return;
    }
    if (auto s = sender()) {
        s->sendTossletControl(*bytes);
    }
}

// ---- Queries ----

std::optional<QString> TossletTransferEngine::activeTransferId() const
{
    std::lock_guard lock(m_lock);
    if (m_activeSendId) {
        const auto it = m_sendTransfers.find(*m_activeSendId);
        if (it != m_sendTransfers.end() && it->second.state.kind == TossletTransferState::Kind::transferring) {
            return *m_activeSendId;
        }
    }
    for (const auto& [id, t] : m_sendTransfers) {
        if (t.state.kind == TossletTransferState::Kind::pendingAccept) {
            return id;
        }
    }
    for (const auto& [id, t] : m_receiveTransfers) {
        if (t.state.kind == TossletTransferState::Kind::transferring) {
            return id;
        }
    }
    return std::nullopt;
}

std::optional<bool> TossletTransferEngine::isActiveSend() const
{
    const auto id = activeTransferId();
    if (!id) {
        return std::nullopt;
    }
    std::lock_guard lock(m_lock);
    return m_sendTransfers.count(*id) > 0;
}

bool TossletTransferEngine::hasActiveTransfer() const
{
    std::lock_guard lock(m_lock);
    for (const auto& [id, t] : m_sendTransfers) {
        if (t.state.kind == TossletTransferState::Kind::pendingAccept
            || t.state.kind == TossletTransferState::Kind::transferring) {
            return true;
        }
    }
    for (const auto& [id, t] : m_receiveTransfers) {
        if (t.state.kind == TossletTransferState::Kind::incomingRequest
            || t.state.kind == TossletTransferState::Kind::transferring) {
            return true;
        }
    }
    return false;
}

std::vector<TossletTransferRecord> TossletTransferEngine::transferHistory() const
{
    std::lock_guard lock(m_lock);
    return m_history;
}

std::optional<QString> TossletTransferEngine::savedFilePath(const QString& id) const
{
    std::lock_guard lock(m_lock);
    const auto it = m_savedFilePaths.constFind(id);
    return it == m_savedFilePaths.constEnd() ? std::nullopt : std::optional(*it);
}

int TossletTransferEngine::pendingOfferCount() const
{
    std::lock_guard lock(m_lock);
    int n = 0;
    for (const auto& [id, t] : m_receiveTransfers) {
        n += t.state.kind == TossletTransferState::Kind::incomingRequest ? 1 : 0;
    }
    return n;
}

TossletTransferEngine::ReceiveTransfer* TossletTransferEngine::findReceiveLocked(const QString& id)
{
    const auto it = m_receiveTransfers.find(id);
    return it == m_receiveTransfers.end() ? nullptr : &it->second;
}

TossletTransferEngine::SendTransfer* TossletTransferEngine::findSendLocked(const QString& id)
{
    const auto it = m_sendTransfers.find(id);
    return it == m_sendTransfers.end() ? nullptr : &it->second;
}

// ---- The peer's messages ----

void TossletTransferEngine::handleControlMessage(const QByteArray& data)
{
    const auto message = TossletMessage::fromJSON(data);
    if (!message) {
        return;
    }
    switch (message->type) {
    case TossletMessage::MessageType::request:
        handleIncomingRequest(std::get<TossletMessage::Request>(message->payload));
        break;
    case TossletMessage::MessageType::accept: handleAccept(message->transferId()); break;
    case TossletMessage::MessageType::decline: handleDecline(message->transferId()); break;
    case TossletMessage::MessageType::cancel: handleRemoteCancel(message->transferId()); break;
    case TossletMessage::MessageType::progress:
    case TossletMessage::MessageType::complete:
        break; // the receiver measures its own progress; completions come through handleFileComplete
    }
}

void TossletTransferEngine::handleAccept(const QString& id)
{
    std::lock_guard lock(m_lock);
    SendTransfer* t = findSendLocked(id);
    if (!t || t->state.kind != TossletTransferState::Kind::pendingAccept) {
        return;
    }
    t->state = TossletTransferState::transferring();
    t->startTime = m_clock.monotonicNow();
    notifyState(id, t->state);
    if (!m_activeSendId) {
        activateNextSendLocked();
    }
}

void TossletTransferEngine::handleDecline(const QString& id)
{
    std::lock_guard lock(m_lock);
    SendTransfer* t = findSendLocked(id);
    if (t && !t->state.isTerminal()) {
        endSendLocked(*t, TossletTransferState::declined());
    }
}

void TossletTransferEngine::handleRemoteCancel(const QString& id)
{
    std::lock_guard lock(m_lock);
    if (SendTransfer* s = findSendLocked(id); s && !s->state.isTerminal()) {
        endSendLocked(*s, TossletTransferState::cancelled());
    }
    if (ReceiveTransfer* r = findReceiveLocked(id); r && !r->state.isTerminal()) {
        endReceiveLocked(*r, TossletTransferState::cancelled(), std::nullopt);
    }
}

void TossletTransferEngine::handleChannelClosed()
{
    std::lock_guard lock(m_lock);
    const TossletTransferState lost = TossletTransferState::failed(QStringLiteral("Connection lost"));
    const auto outcome = *outcomeFor(lost);
    for (auto& [id, t] : m_sendTransfers) {
        closeOpenFile(t);
        if (t.state.isTerminal()) {
            continue; // already reported and recorded
        }
        t.state = lost;
        recordHistory(id, TossletTransferRecord::Direction::sent, outcome,
                      t.files.empty() ? QStringLiteral("file") : t.files.front().name, t.overallBytesTotal,
                      std::int64_t(t.files.size()), QStringLiteral("Peer"), std::nullopt);
        notifyState(id, lost);
    }
    for (auto& [id, t] : m_receiveTransfers) {
        if (t.state.isTerminal()) {
            continue;
        }
        t.autoDecline.cancel();
        if (m_fileSink) {
            m_fileSink->abort(id);
        }
        t.state = lost;
        recordHistory(id, TossletTransferRecord::Direction::received, outcome,
                      t.request.files.empty() ? QStringLiteral("file") : t.request.files.front().name,
                      t.request.totalSize(), std::int64_t(t.request.files.size()), m_peerName, std::nullopt);
        notifyState(id, lost);
    }
    m_sendTransfers.clear();
    m_receiveTransfers.clear();
    m_receiveHashMap.clear();
    m_sendQueue.clear();
    m_activeSendId.reset();
    m_savedFilePaths.clear();
    m_pausedRetry.cancel();
}

// ---- Receiving ----

std::optional<TossletMessage::Request>
TossletTransferEngine::validateIncomingRequest(const TossletMessage::Request& offer) const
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

void TossletTransferEngine::handleIncomingRequest(const TossletMessage::Request& offer)
{
    std::lock_guard lock(m_lock);
    if (m_receiveTransfers.count(offer.id) > 0) {
        // Never let a second offer swap the files of one already held (or accepted).
        Log::print(QStringLiteral("[Tosslet] Dropped an offer whose id is already in use"));
        return;
    }
    const auto clean = validateIncomingRequest(offer);
    if (!clean) {
        sendControl(TossletMessage::decline(offer.id));
        return;
    }
    const std::uint32_t hash = TossletChunkHeader::fnv1a(offer.id);
    int pending = 0;
    for (const auto& [id, t] : m_receiveTransfers) {
        pending += t.state.kind == TossletTransferState::Kind::incomingRequest ? 1 : 0;
    }
    QString refusal;
    if (!m_fileSink) {
        refusal = QStringLiteral("nowhere to save files");
    } else if (pending >= kMaxPendingOffers) {
        refusal = QStringLiteral("too many offers waiting");
    } else if (m_receiveHashMap.contains(hash)) {
        refusal = QStringLiteral("its id collides with a running transfer");
    }
    if (!refusal.isEmpty()) {
        Log::print(QStringLiteral("[Tosslet] Declined an offer: %1").arg(refusal));
        sendControl(TossletMessage::decline(offer.id));
        return;
    }
    ReceiveTransfer t;
    t.id = offer.id;
    t.request = *clean;
    t.state = TossletTransferState::incomingRequest();
    t.transferIdHash = hash;
    std::weak_ptr<TossletTransferEngine> weak = weak_from_this();
    const QString id = offer.id;
    t.autoDecline = m_clock.singleShot(
        platform::fromSeconds(requestTimeout),
        [weak, id] {
            if (auto self = weak.lock()) {
                self->declineTransfer(id);
            }
        },
        m_context);
    m_receiveHashMap.insert(hash, id);
    m_receiveTransfers.emplace(id, std::move(t));
    notifyState(id, TossletTransferState::incomingRequest());
    post([offer = *clean](TossletTransferEngine& e) {
        if (e.onIncomingRequest) {
            e.onIncomingRequest(offer);
        }
    });
}

void TossletTransferEngine::acceptTransfer(const QString& id)
{
    std::lock_guard lock(m_lock);
    ReceiveTransfer* t = findReceiveLocked(id);
    if (!t || t->state.kind != TossletTransferState::Kind::incomingRequest) {
        return;
    }
    t->autoDecline.cancel();
    const auto available = m_fileSink->availableBytes();
    if (available && *available < t->request.totalSize()) {
        failReceiveLocked(*t, QStringLiteral("Not enough disk space"));
        return;
    }
    if (!m_fileSink->begin(id, t->request.files.front().name)) {
        failReceiveLocked(*t, QStringLiteral("Couldn't save file"));
        return;
    }
    t->state = TossletTransferState::transferring();
    t->startTime = m_clock.monotonicNow();
    sendControl(TossletMessage::accept(id));
    notifyState(id, t->state);
}

void TossletTransferEngine::declineTransfer(const QString& id)
{
    std::lock_guard lock(m_lock);
    ReceiveTransfer* t = findReceiveLocked(id);
    if (t && t->state.kind == TossletTransferState::Kind::incomingRequest) {
        endReceiveLocked(*t, TossletTransferState::declined(), TossletMessage::decline(id));
    }
}

void TossletTransferEngine::cancelReceive(const QString& id)
{
    std::lock_guard lock(m_lock);
    ReceiveTransfer* t = findReceiveLocked(id);
    if (t && !t->state.isTerminal()) {
        endReceiveLocked(*t, TossletTransferState::cancelled(), TossletMessage::cancel(id));
    }
}

void TossletTransferEngine::failReceiveLocked(ReceiveTransfer& t, const QString& reason)
{
    endReceiveLocked(t, TossletTransferState::failed(reason), TossletMessage::cancel(t.id));
}

void TossletTransferEngine::endReceiveLocked(ReceiveTransfer& t, const TossletTransferState& state,
                                             std::optional<TossletMessage> reply, std::optional<QString> savedPath)
{
    const QString id = t.id; // `t` goes with cleanup's deferred removal, not before
    t.autoDecline.cancel();
    t.state = state;
    if (reply) {
        sendControl(*reply);
    }
    if (m_fileSink && state.kind != TossletTransferState::Kind::completed) {
        m_fileSink->abort(id);
    }
    recordHistory(id, TossletTransferRecord::Direction::received, *outcomeFor(state),
                  t.request.files.empty() ? QStringLiteral("file") : t.request.files.front().name,
                  t.request.totalSize(), std::int64_t(t.request.files.size()), m_peerName, std::move(savedPath));
    m_savedFilePaths.remove(id);
    cleanupReceiveLocked(id);
    notifyState(id, state);
}

void TossletTransferEngine::cleanupReceiveLocked(const QString& id)
{
    if (const ReceiveTransfer* t = findReceiveLocked(id)) {
        if (m_receiveHashMap.value(t->transferIdHash) == id) {
            m_receiveHashMap.remove(t->transferIdHash);
        }
    }
    std::weak_ptr<TossletTransferEngine> weak = weak_from_this();
    m_clock.post(
        platform::fromSeconds(kEndedTransferRetention),
        [weak, id] {
            if (auto self = weak.lock()) {
                std::lock_guard lock(self->m_lock);
                const auto it = self->m_receiveTransfers.find(id);
                if (it != self->m_receiveTransfers.end() && it->second.state.isTerminal()) {
                    self->m_receiveTransfers.erase(it);
                }
            }
        },
        m_context);
}

void TossletTransferEngine::handleBinaryMessage(const QByteArray& data)
{
    if (data.size() < qsizetype(TossletChunkHeader::size) + 1) {
        return;
    }
    const auto header = TossletChunkHeader::fromData(data);
    std::lock_guard lock(m_lock);
    const auto idIt = m_receiveHashMap.constFind(header->transferIdHash);
    if (idIt == m_receiveHashMap.constEnd()) {
        return;
    }
    ReceiveTransfer* t = findReceiveLocked(*idIt);
    if (!t || t->state.kind != TossletTransferState::Kind::transferring) {
        return;
    }
    if (t->currentFileIndex >= std::int64_t(t->request.files.size())) {
        failReceiveLocked(*t, QStringLiteral("Invalid file index"));
        return;
    }
    if (header->chunkSequence != t->nextExpectedSeq) {
        failReceiveLocked(*t, QStringLiteral("Out-of-order chunk"));
        return;
    }
    const TossletFileInfo& file = t->request.files[std::size_t(t->currentFileIndex)];
    const std::int64_t length = data.size() - qsizetype(TossletChunkHeader::size);
    if (t->bytesReceivedForCurrentFile + length > file.size) {
        failReceiveLocked(*t, QStringLiteral("Received more data than expected"));
        return;
    }
    if (!m_fileSink->write(t->id, data.constData() + TossletChunkHeader::size, std::size_t(length))) {
        failReceiveLocked(*t, QStringLiteral("Couldn't save file"));
        return;
    }
    t->bytesReceivedForCurrentFile += length;
    t->overallBytesReceived += length;
    t->nextExpectedSeq = header->chunkSequence + 1;

    const double elapsed = platform::toSeconds(m_clock.monotonicNow() - t->startTime.value_or(m_clock.monotonicNow()));
    TossletProgress p;
    p.transferId = t->id;
    p.fileName = file.name;
    p.fileIndex = t->currentFileIndex;
    p.fileCount = std::int64_t(t->request.files.size());
    p.bytesSent = t->bytesReceivedForCurrentFile;
    p.bytesTotal = file.size;
    p.overallBytesSent = t->overallBytesReceived;
    p.overallBytesTotal = t->request.totalSize();
    p.speedBytesPerSec = elapsed > 0 ? double(t->overallBytesReceived) / elapsed : 0.0;
    post([p](TossletTransferEngine& e) {
        if (e.onProgress) {
            e.onProgress(p);
        }
    });
}

void TossletTransferEngine::handleFileComplete(const QString& id, std::int64_t fileIndex)
{
    std::lock_guard lock(m_lock);
    ReceiveTransfer* t = findReceiveLocked(id);
    if (!t || t->state.kind != TossletTransferState::Kind::transferring) {
        return;
    }
    const auto count = std::int64_t(t->request.files.size());
    if (fileIndex != t->currentFileIndex || fileIndex >= count) {
        failReceiveLocked(*t, QStringLiteral("Invalid completion index"));
        return;
    }
    const TossletFileInfo& file = t->request.files[std::size_t(fileIndex)];
    if (t->bytesReceivedForCurrentFile != file.size) {
        failReceiveLocked(*t, QStringLiteral("Incomplete file received"));
        return;
    }
    const auto path = m_fileSink->finish(id);
    if (!path) {
        failReceiveLocked(*t, QStringLiteral("Couldn't save file"));
        return;
    }
    m_savedFilePaths.insert(id, *path);
    post([id, fileIndex, name = file.name, path = *path](TossletTransferEngine& e) {
        if (e.onFileReceived) {
            e.onFileReceived(id, fileIndex, name, path);
        }
    });
    t->bytesReceivedForCurrentFile = 0;
    t->currentFileIndex = fileIndex + 1;
    t->nextExpectedSeq = 0;
    if (t->currentFileIndex < count) {
        if (!m_fileSink->begin(id, t->request.files[std::size_t(t->currentFileIndex)].name)) {
            failReceiveLocked(*t, QStringLiteral("Couldn't save file"));
        }
        return;
    }
    endReceiveLocked(*t, TossletTransferState::completed(), std::nullopt, *path);
    post([id](TossletTransferEngine& e) {
        if (e.onTransferComplete) {
            e.onTransferComplete(id);
        }
    });
}

} // namespace vornix::transfer
