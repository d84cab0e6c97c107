/*
 * Keeps each session's log as one JSON file in a folder, with an index of the metadata and a list
 * of uploaded names beside them. A write stores the session file and then its index entry;
 * listing, finding pending uploads and trimming all start from the index, so a file that has no
 * entry is not seen by them. A log is pending when its name is in the index but not in the
 * uploaded list. File names given to write or loadSession, or read from the index, must be plain
 * before they are turned into paths.
 */
#include "VornixCore/events/SessionLogStore.h"

#include "Platform/AtomicFile.h"
#include "Platform/Paths.h"
#include "VornixCore/events/TestModeConfig.h"
#include "VornixCore/events/VUru.h"

#include <QFile>

#include <algorithm>

namespace vornix::events {

using json::Json;

namespace {

// Leaves room for "session-" + date + "-" + a "-NNN" suffix + ".json" under the usual 255-byte limit.
constexpr qsizetype kMaxPeerNameBytes = 200;

// Counts encoded bytes, not QChars, because the file name limit is in bytes. With maxBytes 4,
// "abcé" has 5 bytes and byte 4 is the second half of "é", so end steps back to 3 and "abc" is
// left.
QString cutToUtf8Bytes(const QString& text, qsizetype maxBytes)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= maxBytes) {
        return text;
    }
    qsizetype end = maxBytes;
    // Step back over continuation bytes so no character is split.
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) {
        --end;
    }
    return QString::fromUtf8(utf8.left(end));
}

QString logLine(const json::CodingError& e)
{
    return QString::fromStdString(e.what());
}

// Our own files, but read back from a folder anything of the user's can write: bounded like any
// outside JSON, with room for the longest call's log.
std::optional<Json> parseStored(const QByteArray& bytes, const QString& what)
{
    auto doc = json::parse(bytes, {json::maxStoredFileBytes, json::maxDepth});
    const json::Refusal refusal = doc ? json::Refusal::none : doc.refusal().limit;
    // Only the two limit refusals are logged here; other bytes that do not parse give an absent
    // result, and the caller decides what to report.
    if (refusal == json::Refusal::tooLarge || refusal == json::Refusal::tooDeep) {
        VUru::log(
            QStringLiteral("[SessionLog] %1 is %2; not read").arg(what, QLatin1String(json::refusalText(refusal))));
    }
    return std::move(doc).toOptional();
}

} // namespace

SessionLogStore::SessionLogStore() : SessionLogStore(defaultDirectory()) {}

SessionLogStore::SessionLogStore(QString baseDirectory) : m_baseDirectory(std::move(baseDirectory))
{
    // pathOf adds its own slash, so "/data/logs//" is kept as "/data/logs". The size check stops a
    // lone "/" from becoming empty.
    while (m_baseDirectory.size() > 1 && m_baseDirectory.endsWith(QLatin1Char('/'))) {
        m_baseDirectory.chop(1);
    }
    // The logs hold names and addresses of the people called: keep the folder private.
    platform::Paths::makeDirs(m_baseDirectory, 0700);
}

QString SessionLogStore::defaultDirectory()
{
    const auto& dataDir = TestModeConfig::shared().dataDir();
    if (dataDir) {
        return *dataDir + QStringLiteral("/SessionLogs");
    }
    return platform::Paths::applicationSupportDir() + QStringLiteral("/Vornix/SessionLogs");
}

QString SessionLogStore::indexPath() const
{
    return pathOf(QStringLiteral("index.json"));
}

QString SessionLogStore::uploadedPath() const
{
    return pathOf(QStringLiteral("uploaded.json"));
}

QString SessionLogStore::pathOf(const QString& filename) const
{
    return m_baseDirectory + QLatin1Char('/') + filename;
}

bool SessionLogStore::isPlainFilename(const QString& name)
{
    // A slash or ".." could lead out of the folder, and a NUL would end the name early in a
    // C-string file call.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// ---- File names ----

QString SessionLogStore::generateFilename(const QDateTime& startDate, const std::optional<QString>& peerName)
{
    // Local wall-clock time; QDateTime::toString writes ASCII digits whatever the user's locale.
    const QString stamp = startDate.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = peerName.value_or(QStringLiteral("unknown"));
    for (QChar& c : name) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7F) {
            c = QLatin1Char('-');
        }
    }
    // With the full 200 bytes the name comes to 8 + 15 + 1 + 200 + 5 = 229 bytes, which leaves 26
    // of 255 for a number suffix.
    name = cutToUtf8Bytes(name, kMaxPeerNameBytes);
    return QStringLiteral("session-") + stamp + QLatin1Char('-') + name + QStringLiteral(".json");
}

QString SessionLogStore::uniqueFilename(const QDateTime& startDate, const std::optional<QString>& peerName,
                                        const QSet<QString>& alsoTaken) const
{
    const QString base = generateFilename(startDate, peerName);
    QSet<QString> taken = alsoTaken;
    // The index counts as well as the disk: an entry can outlast its file, and reusing its name
    // would make updateIndex replace that entry.
    for (const auto& entry : readIndex()) {
        taken.insert(entry.filename);
    }
    auto isFree = [&](const QString& name) { return !taken.contains(name) && !QFile::exists(pathOf(name)); };
    if (isFree(base)) {
        return base;
    }
    const QString stem = base.chopped(5); // without ".json"
    // If the base name and "-2" are taken, the result ends in "-3.json". Nothing is reserved here:
    // until a log is written under the name, a second call can return it again unless the caller
    // passes it in alsoTaken.
    for (int n = 2;; ++n) {
        const QString candidate = stem + QLatin1Char('-') + QString::number(n) + QStringLiteral(".json");
        if (isFree(candidate)) {
            return candidate;
        }
    }
}

// ---- Writing ----

void SessionLogStore::write(const SessionLogMetadata& metadata, const std::vector<SessionEvent>& events)
{
    if (!isPlainFilename(metadata.filename)) {
        VUru::log(QStringLiteral("[SessionLog] Refused to write a log under a name that is not a plain file name"));
        return;
    }
    QByteArray bytes;
    try {
        // The whole document is encoded before a file is touched, so an encoding error leaves the
        // earlier session file and its index entry as they were.
        bytes = json::prettyBytes(SessionLog{metadata, events}.toJson());
    } catch (const json::CodingError& e) {
        VUru::log(QStringLiteral("[SessionLog] Session log not written: %1").arg(logLine(e)));
        return;
    }
    // The file goes first: if the process stops between the two steps, the index does not yet list
    // a session whose file was still to be written. Mode 0600 limits access to the owner.
    platform::writeFileAtomically(pathOf(metadata.filename), bytes, 0600);
    updateIndex(metadata);
}

void SessionLogStore::updateIndex(const SessionLogMetadata& metadata)
{
    std::vector<SessionLogMetadata> entries = readIndex();
    // The file name is the key. Repeated writes of one session replace its entry in place; a new
    // name goes to the end.
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const SessionLogMetadata& m) { return m.filename == metadata.filename; });
    if (it != entries.end()) {
        *it = metadata;
    } else {
        entries.push_back(metadata);
    }
    writeIndex(entries);
}

void SessionLogStore::writeIndex(const std::vector<SessionLogMetadata>& entries)
{
    // One entry that cannot be encoded stops the whole rewrite, and the old index stays in place.
    try {
        Json list = Json::array();
        for (size_t i = 0; i < entries.size(); ++i) {
            list.push_back(entries[i].toJson(json::elementPath("", i)));
        }
        platform::writeFileAtomically(indexPath(), json::prettyBytes(list), 0600);
    } catch (const json::CodingError& e) {
        VUru::log(QStringLiteral("[SessionLog] Index not written: %1").arg(logLine(e)));
    }
}

void SessionLogStore::writeUploaded(const QSet<QString>& names)
{
    // A QSet has no fixed order; sorting makes equal sets give equal files.
    QStringList sorted(names.begin(), names.end());
    sorted.sort();
    platform::writeFileAtomically(uploadedPath(), json::prettyBytes(json::toJson(sorted)), 0600);
}

// ---- Reading ----

std::vector<SessionLogMetadata> SessionLogStore::readIndex() const
{
    std::vector<SessionLogMetadata> entries;
    QByteArray bytes;
    // A new folder has no index yet, so this case gives an empty list without a log line.
    if (!platform::readFile(indexPath(), bytes)) {
        return entries;
    }
    const auto doc = parseStored(bytes, QStringLiteral("index.json"));
    if (!doc || !doc->is_array()) {
        VUru::log(QStringLiteral("[SessionLog] index.json is unreadable; starting a new index"));
        return entries;
    }
    // One bad entry drops only itself, so older sessions stay listed, trimmed and uploadable.
    for (size_t i = 0; i < doc->size(); ++i) {
        try {
            SessionLogMetadata m = SessionLogMetadata::fromJsonOrThrow((*doc)[i], json::elementPath("", i));
            // These names later reach QFile::remove, so an entry such as "../x.json" must be
            // dropped before it can be used.
            if (!isPlainFilename(m.filename)) {
                VUru::log(QStringLiteral("[SessionLog] Skipped index entry %1: not a plain file name").arg(i));
                continue;
            }
            entries.push_back(std::move(m));
        } catch (const json::CodingError& e) {
            VUru::log(QStringLiteral("[SessionLog] Skipped unreadable index entry %1: %2").arg(i).arg(logLine(e)));
        }
    }
    return entries;
}

std::vector<SessionLogMetadata> SessionLogStore::listSessions() const
{
    return readIndex();
}

// Missing, unparsable or wrongly typed content gives an empty set. Every index entry then counts
// as pending, so a log may be sent again rather than be taken for uploaded.
QSet<QString> SessionLogStore::uploadedFilenames() const
{
    QSet<QString> names;
    QByteArray bytes;
    if (!platform::readFile(uploadedPath(), bytes)) {
        return names;
    }
    const auto doc = parseStored(bytes, QStringLiteral("uploaded.json"));
    if (!doc) {
        return names;
    }
    try {
        for (const QString& name : json::read<QStringList>(*doc, "")) {
            names.insert(name);
        }
    } catch (const json::CodingError&) {
        names.clear();
    }
    return names;
}

std::optional<SessionLog> SessionLogStore::loadSession(const QString& filename) const
{
    if (!isPlainFilename(filename)) {
        return std::nullopt;
    }
    QByteArray bytes;
    if (!platform::readFile(pathOf(filename), bytes)) {
        return std::nullopt;
    }
    auto decode = [&filename](const QByteArray& data) -> std::optional<SessionLog> {
        const auto doc = parseStored(data, filename);
        if (!doc) {
            return std::nullopt;
        }
        return json::decoding([&] { return SessionLog::fromJsonOrThrow(*doc); }).toOptional();
    };
    // The rewrite below runs only after the stored bytes have failed, so a current log whose text
    // happens to contain the old key is not altered.
    if (auto log = decode(bytes)) {
        return log;
    }
    // Older files wrote the snapshot payload under "_0"; the pretty form always has a blank
    // before the colon, which is what the rewrite looks for. (A byte rewrite of ASCII is safe in
    // UTF-8; text that is not UTF-8 still fails to parse.)
    bytes.replace(QByteArrayLiteral("\"_0\" :"), QByteArrayLiteral("\"data\" :"));
    return decode(bytes);
}

std::vector<SessionLogMetadata> SessionLogStore::pendingUploads() const
{
    const QSet<QString> uploaded = uploadedFilenames();
    std::vector<SessionLogMetadata> pending;
    for (auto& entry : readIndex()) {
        if (!uploaded.contains(entry.filename)) {
            pending.push_back(std::move(entry));
        }
    }
    return pending;
}

// Marking a name twice leaves one copy. The name need not be in the index; one whose log is
// already gone is dropped when a later trim prunes the list.
void SessionLogStore::markUploaded(const QString& filename)
{
    QSet<QString> names = uploadedFilenames();
    names.insert(filename);
    writeUploaded(names);
}

// ---- Retention ----

void SessionLogStore::cleanupOldLogs()
{
    std::vector<SessionLogMetadata> entries = readIndex();
    if (entries.size() <= keepCount) {
        return;
    }
    // Newest first, so with 23 entries those at 20 to 22 are deleted. The stable sort keeps index
    // order between equal start dates, which settles which one survives at the cut.
    std::stable_sort(entries.begin(), entries.end(), [](const SessionLogMetadata& a, const SessionLogMetadata& b) {
        return a.startDate > b.startDate;
    });
    for (size_t i = keepCount; i < entries.size(); ++i) {
        QFile::remove(pathOf(entries[i].filename)); // a file already gone is fine
    }
    entries.resize(keepCount);
    writeIndex(entries);

    QSet<QString> kept;
    for (const auto& entry : entries) {
        kept.insert(entry.filename);
    }
    // Uploaded names are pruned only after the index has been rewritten. The other way round, a
    // stop in between would make logs already sent look pending.
    const QSet<QString> uploaded = uploadedFilenames();
    QSet<QString> remaining;
    for (const QString& name : uploaded) {
        if (kept.contains(name)) {
            remaining.insert(name);
        }
    }
    // remaining is a subset of uploaded, so equal sizes mean equal sets and the write can be
    // skipped.
    if (remaining.size() != uploaded.size()) {
        writeUploaded(remaining);
    }
}

} // namespace vornix::events
