/*
 * Passes each public call and each message of the peer on to the outgoing or incoming part, which
 * share one lock, one channel link and one history. Control messages take a detour: the link's
 * dispatch reads them and calls back into this object's handlers. Methods whose names end in
 * Locked are called with the shared lock held, so it is taken here; the others are called without
 * it.
 */
#include "VornixCore/transfer/TossletTransferEngine.h"

namespace vornix::transfer {

std::shared_ptr<TossletTransferEngine> TossletTransferEngine::create(Options options)
{
    // The constructor is private, so make_shared cannot reach it. The engine must live in a
    // shared_ptr, because its callbacks find it through weak_from_this.
    return std::shared_ptr<TossletTransferEngine>(new TossletTransferEngine(std::move(options)));
}

// Members are built in the order the header declares them, which has to keep m_shared, m_link and
// m_history ahead of the two parts that take references to them. The lambdas run later: inside the
// constructor weak_from_this is still empty.
TossletTransferEngine::TossletTransferEngine(Options options)
    : m_shared(options.clock ? *options.clock : platform::Clock::system(), [this] { return weak_from_this(); })
    , m_history(m_shared)
    , m_outgoing(m_shared, m_link, m_history, std::move(options.thumbnails))
    , m_incoming(m_shared, m_link, m_history, std::move(options.fileSink), options.peerName, [this](const QString& id) {
        // Weak, because m_incoming belongs to the engine: a strong pointer kept there would keep
        // the engine alive for good.
        if (auto self = weak_from_this().lock()) {
            self->declineTransfer(id);
        }
    })
{
}

TossletTransferEngine::~TossletTransferEngine()
{
    // The send loop reaches the parts through references: it stops before any part goes.
    m_outgoing.stop();
}

void TossletTransferEngine::setChannelSender(std::weak_ptr<TossletChannelSender> sender)
{
    std::lock_guard lock(m_shared.lock());
    m_link.setSenderLocked(std::move(sender));
}

void TossletTransferEngine::setPeerName(const QString& name)
{
    std::lock_guard lock(m_shared.lock());
    m_incoming.setPeerNameLocked(name);
}

// ---- Sending ----

std::optional<QString> TossletTransferEngine::sendFiles(const std::vector<QString>& paths, const QString& senderName)
{
    return m_outgoing.sendFiles(paths, senderName);
}

std::optional<QString> TossletTransferEngine::sendFiles(const std::vector<std::pair<QString, QByteArray>>& files,
                                                        const QString& senderName)
{
    return m_outgoing.sendFiles(files, senderName);
}

void TossletTransferEngine::cancelSend(const QString& id)
{
    m_outgoing.cancelSend(id);
}

void TossletTransferEngine::handleBufferAmountLow()
{
    m_outgoing.handleBufferAmountLow();
}

// ---- The peer's messages ----

void TossletTransferEngine::handleControlMessage(const QByteArray& data)
{
    TossletControlLink::dispatch(data, *this);
}

void TossletTransferEngine::handleRequest(const TossletMessage::Request& offer)
{
    m_incoming.handleRequest(offer);
}

void TossletTransferEngine::handleAccept(const QString& id)
{
    std::lock_guard lock(m_shared.lock());
    m_outgoing.acceptLocked(id);
}

void TossletTransferEngine::handleDecline(const QString& id)
{
    std::lock_guard lock(m_shared.lock());
    m_outgoing.declineLocked(id);
}

void TossletTransferEngine::handleRemoteCancel(const QString& id)
{
    std::lock_guard lock(m_shared.lock());
    // The message names only an id, not a direction, so both parts are told.
    m_outgoing.remoteCancelLocked(id);
    m_incoming.remoteCancelLocked(id);
}

void TossletTransferEngine::handleChannelClosed()
{
    // One lock spans all four steps, so the work queue never sees tables that are half ended. Both
    // parts fail their transfers before either is cleared, since a cleared table would have
    // nothing left to report as lost.
    std::lock_guard lock(m_shared.lock());
    const TossletTransferState lost = TossletTransferState::failed(QStringLiteral("Connection lost"));
    m_outgoing.channelClosedLocked(lost);
    m_incoming.channelClosedLocked(lost);
    m_outgoing.clearLocked();
    m_incoming.clearLocked();
}

// ---- Receiving ----

void TossletTransferEngine::handleBinaryMessage(const QByteArray& data)
{
    m_incoming.handleBinaryMessage(data);
}

void TossletTransferEngine::handleFileComplete(const QString& id, std::int64_t fileIndex)
{
    m_incoming.handleFileComplete(id, fileIndex);
}

void TossletTransferEngine::acceptTransfer(const QString& id)
{
    m_incoming.acceptTransfer(id);
}

void TossletTransferEngine::declineTransfer(const QString& id)
{
    m_incoming.declineTransfer(id);
}

void TossletTransferEngine::cancelReceive(const QString& id)
{
    m_incoming.cancelReceive(id);
}

// ---- Queries ----

std::vector<TossletTransferRecord> TossletTransferEngine::transferHistory() const
{
    // The result is returned by value, so the caller's list stays unchanged when later transfers
    // end.
    std::lock_guard lock(m_shared.lock());
    return m_history.recordsLocked();
}

} // namespace vornix::transfer
