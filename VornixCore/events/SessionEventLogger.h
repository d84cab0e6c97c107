#pragma once
// The process-wide recorder of a call's events. Callers take a time stamp and queue the rest on
// the logger's serial queue "com.vornix.sessionEventLogger", which owns the buffer of the running
// session, its metadata, the 10-second flush timer and all use of the session log store. Ending a
// session waits for the final write and the trim. Finished logs go to the account service through
// a SessionLogUploader when canUpload is set. What one session keeps is bounded (SessionEventBudget):
// repeats of a peer's state are not kept, and past the bound events are only counted; the log then
// ends with a warning that says what was held back.
#include "Platform/Clock.h"
#include "Platform/SerialQueue.h"
#include "VornixCore/events/SessionEventBudget.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/events/SessionLogStore.h"
#include "VornixCore/events/SessionLogUploader.h"

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vornix::events {

class SessionEventLogger final : public SessionEventSink {
public:
    struct Options {
        // Session-log folder; empty: the store's default folder.
        QString directory;
        // Time stamps and the flush timer; read on the recording threads and the queue. None: the
        // system clock. It must outlive the logger.
        platform::Clock* clock = nullptr;
        QString queueLabel = QStringLiteral("com.vornix.sessionEventLogger");
        // The version text put in each log's metadata; nullopt: made from the bundle's versions.
        std::optional<std::optional<QString>> appVersion;
    };

    // The one logger of the process (made on first use, never destroyed).
    static SessionEventLogger& shared();
    // The shared logger as a sink to wrap (for example in a PeerScopedEventSink); it does not own it.
    static std::shared_ptr<SessionEventSink> sharedSink();

    // Own instances are for tests and tools; the application uses shared().
    explicit SessionEventLogger(Options options);
    ~SessionEventLogger() override;
    SessionEventLogger(const SessionEventLogger&) = delete;
    SessionEventLogger& operator=(const SessionEventLogger&) = delete;

    // Whether finished logs are handed to the uploader. Safe from any thread.
    bool canUpload() const { return m_canUpload.load(); }
    void setCanUpload(bool value) { m_canUpload.store(value); }
    // The account client's upload; without one nothing is sent and logs stay pending.
    void setUploader(std::shared_ptr<SessionLogUploader> uploader);

    // Queues the start of a new session and returns at once. A session still running is written
    // out first (without a sessionEnded event).
    void beginSession(const QString& role, const QString& localUserId, const QString& localUserName,
                      const std::optional<QString>& peerId, const std::optional<QString>& peerName,
                      const std::optional<QString>& sessionId) override;
    // Stamp now, append later on the queue. Never blocks on file work.
    void log(SessionEventKind event) override;
    void log(SessionEventKind event, const std::optional<QString>& peerId) override;
    // Appends sessionEnded, writes the final file, stops the timer, trims the folder and starts
    // the upload when allowed; nothing when idle. Queued: returns at once (a call's end on the
    // main thread never waits for the disk); waitUntilIdle() waits for all but the upload.
    void endSessionLater(const QString& reason);
    // When canUpload: queues the upload of every pending log; returns at once.
    void uploadPendingLogs();

    // Waits until everything queued so far has run (tests, orderly shutdown).
    void waitUntilIdle();

    // "<short> (<build>)", the short version alone, the build number alone, or nullopt.
    static constexpr std::chrono::seconds kFlushInterval{10};

    static std::optional<QString> versionText(const std::optional<QString>& shortVersion,
                                              const std::optional<QString>& buildNumber);

private:
    struct Link; // lets upload completions reach the logger only while it exists

    // Queue only.
    void startSession(const QDateTime& startDate, const QString& role, const QString& localUserId,
                      const QString& localUserName, const std::optional<QString>& peerId,
                      const std::optional<QString>& peerName, const std::optional<QString>& sessionId);
    void appendEvent(SessionEventKind event, const QDateTime& at, const std::optional<QString>& peerId);
    void startFlushTimer();
    void stopFlushTimer();
    void flushToDisk();
    // The warning that says what the budget held back, stamped now; none when nothing was.
    std::optional<SessionEvent> budgetNote() const;
    void writeEvents(const std::vector<SessionEvent>& events);
    void finishSession(const QString& reason);
    void uploadPending();
    void upload(const SessionLogMetadata& metadata, const std::vector<SessionEvent>& events);
    std::shared_ptr<SessionLogUploader> uploader() const;
    QDateTime now() const;

    platform::Clock& m_clock;
    const std::optional<QString> m_appVersion;
    std::atomic<bool> m_canUpload{false};
    mutable std::mutex m_uploaderLock; // guards m_uploader only; never held while calling out
    std::shared_ptr<SessionLogUploader> m_uploader;
    std::shared_ptr<Link> m_link;

    // Owned by the queue: read and written only there.
    SessionLogStore m_store;
    std::vector<SessionEvent> m_events;
    SessionEventBudget m_budget;
    std::optional<QDateTime> m_sessionStartDate;
    platform::Timer m_flushTimer;
    std::optional<SessionLogMetadata> m_metadata;

    // Last member: destroyed first, after the destructor drained it.
    platform::SerialQueue m_queue;
};

} // namespace vornix::events
