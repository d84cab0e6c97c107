// The session-log store's files as found on disk: the input is written as the index, the list of
// uploaded logs and one session file, then read the way the app does at start and before an
// upload. Whatever reads must write back and read again to the same records, so an entry can
// never turn unreadable by being rewritten.
#include "FuzzSupport.h"

#include "VornixCore/events/SessionLogRecords.h"
#include "VornixCore/events/SessionLogStore.h"
#include "VornixCore/json/JsonCoding.h"

#include <QFile>
#include <QTemporaryDir>

using namespace vornix;
using namespace vornix::events;

namespace {

void put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(bytes);
    }
}

// Written and read back, a record gives the same JSON it was written from.
template <class Record, class Decode>
void checkRoundTrip(const Record& record, Decode decode, const char* what)
{
    json::Json first;
    try {
        first = record.toJson();
    } catch (const json::CodingError&) {
        return; // refused at writing (a non-finite number): nothing is written
    }
    const auto reread = json::parse(json::prettyBytes(first), {json::maxStoredFileBytes, json::maxDepth});
    vornix::fuzz::check(reread.has_value(), what);
    try {
        vornix::fuzz::check(decode(*reread).toJson() == first, what);
    } catch (const json::CodingError&) {
        vornix::fuzz::fail(what);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir dir;
    const QByteArray bytes = vornix::fuzz::bytesOf(data, size);
    const SessionLogStore store(dir.path());
    put(dir.path() + QStringLiteral("/index.json"), bytes);
    put(dir.path() + QStringLiteral("/uploaded.json"), bytes);
    put(dir.path() + QStringLiteral("/session.json"), bytes);

    for (const SessionLogMetadata& entry : store.listSessions()) {
        checkRoundTrip(
            entry, [](const json::Json& v) { return SessionLogMetadata::fromJsonOrThrow(v); },
            "an index entry reads back after it is rewritten");
    }
    (void)store.pendingUploads();
    if (const auto log = store.loadSession(QStringLiteral("session.json"))) {
        checkRoundTrip(
            *log, [](const json::Json& v) { return SessionLog::fromJsonOrThrow(v); },
            "a session log reads back after it is rewritten");
    }
    return 0;
}
