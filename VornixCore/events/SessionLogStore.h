#pragma once
// The per-call event logs on disk: one pretty-printed, key-sorted JSON document per session,
// "index.json" (their metadata), and "uploaded.json" (names the account service accepted).
// Holds nothing in memory; every operation reads what it needs, changes it and writes it back
// whole with atomic writes. Reports no errors: failures end in an empty or absent result or in
// nothing written. Not thread-safe by itself: the logger calls it from its own queue.
#include "VornixCore/events/SessionLogRecords.h"

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace vornix::events {

class SessionLogStore {
public:
    // Sessions kept by cleanupOldLogs().
    static constexpr size_t keepCount = 20;

    // The default folder: <data dir>/SessionLogs for an automated run, else
    // <Application Support>/Vornix/SessionLogs. Created (0700) when missing.
    SessionLogStore();
    // `baseDirectory` is the folder itself. Created (0700) when missing.
    explicit SessionLogStore(QString baseDirectory);

    static QString defaultDirectory();

    QString indexPath() const;
    QString uploadedPath() const;

    // Rewrites the session file of metadata.filename and its index entry. Nothing is written when
    // the log cannot be encoded or the name is not a plain file name.
    void write(const SessionLogMetadata& metadata, const std::vector<SessionEvent>& events);
    // The readable entries of "index.json" in stored order (unreadable entries are left out).
    std::vector<SessionLogMetadata> listSessions() const;
    // The log stored under a plain file name, reading legacy "_0" payload keys as "data".
    std::optional<SessionLog> loadSession(const QString& filename) const;
    // Index entries whose file name is not in "uploaded.json", in index order.
    std::vector<SessionLogMetadata> pendingUploads() const;
    void markUploaded(const QString& filename);
    QSet<QString> uploadedFilenames() const;
    // Keeps the `keepCount` newest sessions by start date; deletes the others' files.
    void cleanupOldLogs();

    // "session-<yyyyMMdd-HHmmss local>-<peer>.json"; the peer name ("unknown" when absent) has
    // blanks and "/" (and control characters) replaced by "-" and is cut so the name fits a file system.
    static QString generateFilename(const QDateTime& startDate, const std::optional<QString>& peerName);
    // generateFilename, with "-2", "-3", ... before ".json" when the name is already on disk, in the
    // index, or in `alsoTaken`, so two sessions never share a file.
    QString uniqueFilename(const QDateTime& startDate, const std::optional<QString>& peerName,
                           const QSet<QString>& alsoTaken = {}) const;
    // A name that stays inside the folder: not empty, not "." or "..", no "/" and no NUL.
    static bool isPlainFilename(const QString& name);

private:
    QString pathOf(const QString& filename) const;
    void updateIndex(const SessionLogMetadata& metadata);
    std::vector<SessionLogMetadata> readIndex() const;
    void writeIndex(const std::vector<SessionLogMetadata>& entries);
    void writeUploaded(const QSet<QString>& names);

    QString m_baseDirectory;
};

} // namespace vornix::events
