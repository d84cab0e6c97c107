#include "VornixCore/events/SessionEventLogger.h"
#include "Platform/Log.h"

#include "Platform/Bundle.h"
#include "VornixCore/events/SessionEventCoding.h"
#include "VornixCore/events/VUru.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>

namespace vornix::events {

struct SessionEventLogger::Link {
    std::mutex lock;
    SessionEventLogger* logger = nullptr; // cleared by the destructor, under `lock`
};

namespace {

std::optional<QString> nonEmpty(const QString& s)
{
    return s.isEmpty() ? std::nullopt : std::optional<QString>(s);
}

double secondsBetween(const QDateTime& from, const QDateTime& to)
{
    return static_cast<double>(from.msecsTo(to)) / 1000.0;
}

} // namespace

SessionEventLogger& SessionEventLogger::shared()
{
    // Never destroyed, as lines may still be logged while the process exits; but its queue's
    // thread is stopped at exit, before the libraries it runs on are torn down under it.
    static SessionEventLogger* instance = [] {
        auto* logger = new SessionEventLogger(Options{});
        // While the application object still lives, so the queue can still be woken; at exit
        // for processes that never made one.
        qAddPostRoutine([] { shared().m_queue.shutdown(); });
        std::atexit([] { shared().m_queue.shutdown(); });
        return logger;
    }();
    return *instance;
}

std::shared_ptr<SessionEventSink> SessionEventLogger::sharedSink()
{
    return std::shared_ptr<SessionEventSink>(&shared(), [](SessionEventSink*) {});
}

SessionEventLogger::SessionEventLogger(Options options)
    : m_clock(options.clock ? *options.clock : platform::Clock::system())
    , m_appVersion(options.appVersion ? *options.appVersion
                                      : versionText(nonEmpty(platform::Bundle::shortVersion()),
                                                    nonEmpty(platform::Bundle::buildNumber())))
    , m_link(std::make_shared<Link>())
    , m_store(options.directory.isEmpty() ? SessionLogStore() : SessionLogStore(options.directory))
    , m_queue(options.queueLabel, platform::SerialQueue::Priority::background)
{
    m_link->logger = this;
}

SessionEventLogger::~SessionEventLogger()
{
    {
        std::lock_guard guard(m_link->lock);
        m_link->logger = nullptr; // late upload completions now do nothing
    }
    m_queue.sync([this] { stopFlushTimer(); });
}

std::optional<QString> SessionEventLogger::versionText(const std::optional<QString>& shortVersion,
                                                       const std::optional<QString>& buildNumber)
{
    QString text;
    if (shortVersion && buildNumber) {
        text = *shortVersion + QStringLiteral(" (") + *buildNumber + QLatin1Char(')');
    } else if (shortVersion) {
        text = *shortVersion;
    } else if (buildNumber) {
        text = *buildNumber;
    }
    return nonEmpty(text);
}

QDateTime SessionEventLogger::now() const
{
    return m_clock.wallNow();
}

void SessionEventLogger::setUploader(std::shared_ptr<SessionLogUploader> uploader)
{
    std::lock_guard guard(m_uploaderLock);
    m_uploader = std::move(uploader);
}

std::shared_ptr<SessionLogUploader> SessionEventLogger::uploader() const
{
    std::lock_guard guard(m_uploaderLock);
    return m_uploader;
}

// ---- Recording (any thread) ----

void SessionEventLogger::beginSession(const QString& role, const QString& localUserId, const QString& localUserName,
                                      const std::optional<QString>& peerId, const std::optional<QString>& peerName,
                                      const std::optional<QString>& sessionId)
{
    m_queue.async([=, this] { startSession(now(), role, localUserId, localUserName, peerId, peerName, sessionId); });
}

void SessionEventLogger::log(SessionEventKind event)
{
    log(std::move(event), std::nullopt);
}

void SessionEventLogger::log(SessionEventKind event, const std::optional<QString>& peerId)
{
    const QDateTime at = now();
    m_queue.async(
        [this, event = std::move(event), at, peerId]() mutable { appendEvent(std::move(event), at, peerId); });
}

void SessionEventLogger::endSessionLater(const QString& reason)
{
    m_queue.async([this, reason] { finishSession(reason); });
}

void SessionEventLogger::uploadPendingLogs()
{
    if (!canUpload()) {
        return;
    }
    m_queue.async([this] { uploadPending(); });
}

void SessionEventLogger::waitUntilIdle()
{
    if (!m_queue.isCurrent()) {
        m_queue.sync([] {});
    }
}

// ---- On the queue ----

void SessionEventLogger::startSession(const QDateTime& startDate, const QString& role, const QString& localUserId,
                                      const QString& localUserName, const std::optional<QString>& peerId,
                                      const std::optional<QString>& peerName, const std::optional<QString>& sessionId)
{
    QSet<QString> taken;
    if (m_metadata) {
        // A session still runs: keep what it recorded since its last flush.
        flushToDisk();
        taken.insert(m_metadata->filename);
    }
    stopFlushTimer();
    m_events.clear();
    m_budget.reset();
    m_sessionStartDate = startDate;

    SessionLogMetadata metadata;
    metadata.filename = m_store.uniqueFilename(startDate, peerName, taken);
    metadata.startDate = startDate;
    metadata.role = role;
    metadata.localUserId = localUserId;
    metadata.localUserName = localUserName;
    metadata.peerId = peerId;
    metadata.peerName = peerName;
    metadata.sessionId = sessionId;
    metadata.appVersion = m_appVersion;
    m_metadata = std::move(metadata);

    appendEvent(kinds::SessionStarted{role, localUserId, localUserName, peerId, peerName}, now(), std::nullopt);
    startFlushTimer();
}

void SessionEventLogger::appendEvent(SessionEventKind event, const QDateTime& at, const std::optional<QString>& peerId)
{
    if (!m_sessionStartDate) {
        return; // nothing would ever write it: the next session starts with an empty buffer
    }
    SessionEvent entry{at, secondsBetween(*m_sessionStartDate, at), std::move(event), peerId};
    // One figure that JSON cannot hold would make every later write of the session fail and lose
    // the whole call's log: drop just that event.
    try {
        const json::Json encoded = encodeEvent(entry);
        const std::size_t bytes = encoded.dump().size();
        const bool always = entry.event.is<kinds::SessionStarted>() || entry.event.is<kinds::SessionEnded>();
        if (always) {
            m_budget.admitAlways(bytes);
        } else if (m_budget.admit(entry.event.caseKey(), encoded.at("event"), peerId, bytes)
                   != SessionEventBudget::Verdict::keep) {
            return;
        }
    } catch (const json::CodingError& e) {
        VUru::log(
            QStringLiteral("[SessionLog] Dropped %1 event that cannot be encoded: %2")
                .arg(QLatin1String(entry.event.caseKey().data(), static_cast<qsizetype>(entry.event.caseKey().size())),
                     QString::fromStdString(e.what())));
        return;
    }
    m_events.push_back(std::move(entry));
}

void SessionEventLogger::startFlushTimer()
{
    stopFlushTimer();
    // The timer fires on this queue and is cancelled there before the logger goes away.
    m_flushTimer = m_clock.repeating(
        kFlushInterval, [this] { flushToDisk(); }, m_queue.context());
}

void SessionEventLogger::stopFlushTimer()
{
    m_flushTimer.cancel();
}

std::optional<SessionEvent> SessionEventLogger::budgetNote() const
{
    const auto note = m_budget.note();
    if (!note || !m_sessionStartDate) {
        return std::nullopt;
    }
    const QDateTime at = now();
    return SessionEvent{at, secondsBetween(*m_sessionStartDate, at),
                        kinds::Warning{QStringLiteral("sessionLog"), *note}, std::nullopt};
}

void SessionEventLogger::flushToDisk()
{
    if (!m_metadata) {
        return;
    }
    // A running session's file says what it held back so far; the note itself is kept only at the end.
    if (const auto note = budgetNote()) {
        std::vector<SessionEvent> withNote = m_events;
        withNote.push_back(*note);
        writeEvents(withNote);
        return;
    }
    writeEvents(m_events);
}

void SessionEventLogger::writeEvents(const std::vector<SessionEvent>& events)
{
    m_metadata->eventCount = static_cast<int64_t>(events.size());
    m_metadata->hasErrors =
        std::any_of(events.begin(), events.end(), [](const SessionEvent& e) { return e.event.is<kinds::Error>(); });
    if (m_sessionStartDate) {
        const QDateTime end = now();
        m_metadata->endDate = end;
        m_metadata->durationSeconds = secondsBetween(*m_sessionStartDate, end);
    }
    m_store.write(*m_metadata, events);
}

void SessionEventLogger::finishSession(const QString& reason)
{
    if (!m_sessionStartDate) {
        return;
    }
    if (auto note = budgetNote()) {
        m_events.push_back(std::move(*note));
    }
    const QDateTime end = now();
    appendEvent(kinds::SessionEnded{reason, secondsBetween(*m_sessionStartDate, end)}, end, std::nullopt);
    if (m_metadata) {
        writeEvents(m_events); // the note, if any, is in them now
    }
    stopFlushTimer();
    m_store.cleanupOldLogs();
    if (canUpload() && m_metadata) {
        upload(*m_metadata, m_events);
    }
    m_events.clear();
    m_sessionStartDate.reset();
    m_metadata.reset();
}

void SessionEventLogger::uploadPending()
{
    const auto pending = m_store.pendingUploads();
    if (pending.empty()) {
        return;
    }
    platform::Log::print(QStringLiteral("[SessionLog] Found %1 pending upload(s)").arg(pending.size()));
    for (const auto& entry : pending) {
        auto log = m_store.loadSession(entry.filename);
        if (!log) {
            continue;
        }
        // The index entry names the file; the file's own header is what is sent.
        upload(log->metadata, log->events);
    }
}

void SessionEventLogger::upload(const SessionLogMetadata& metadata, const std::vector<SessionEvent>& events)
{
    auto target = uploader();
    if (!target) {
        return; // stays pending until an uploader is set
    }
    std::weak_ptr<Link> weakLink = m_link;
    const QString filename = metadata.filename;
    target->uploadSessionLog(metadata, events, [weakLink, filename](bool accepted) {
        if (!accepted) {
            return;
        }
        auto link = weakLink.lock();
        if (!link) {
            return;
        }
        std::lock_guard guard(link->lock);
        if (link->logger != nullptr) {
            // Marks run on the queue, one after another and never during a trim, so no accepted
            // name is lost from "uploaded.json".
            SessionEventLogger* logger = link->logger;
            logger->m_queue.async([logger, filename] { logger->m_store.markUploaded(filename); });
        }
    });
}

} // namespace vornix::events
