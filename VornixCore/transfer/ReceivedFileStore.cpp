/*
 * Saves incoming files chunk by chunk, with one entry in m_current per transfer id. begin()
 * creates the part file and the entry, write() only gathers bytes, handOver() moves a batch to the
 * writer queue, and finish() flushes the rest, waits, marks the file and gives it its final name.
 * Write errors come back from the queue through the entry's atomic flag. finish() and abort() both
 * take the entry out of the map and wait for the queue before the part file can go.
 */
#include "VornixCore/transfer/ReceivedFileStore.h"

#include "Platform/Log.h"
#include "Platform/PartFile.h"
#include "Platform/Paths.h"
#include "Platform/SerialQueue.h"
#include "VornixCore/transfer/FileNames.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

namespace vornix::transfer {

namespace {

const QString kPartSuffix = QStringLiteral(".vornix-part");

} // namespace

QString ReceivedFileStore::partName(const QString& fileName, int n)
{
    // The suffix is 12 ASCII characters, so its count of UTF-16 units is also its count of bytes:
    // 255 - 12 leaves 243 bytes for the name.
    const std::size_t room = kMaxFileNameBytes - std::size_t(kPartSuffix.size());
    const QString base = n == 0 ? fitFileName(fileName, room) : fitFileName(numberedFileName(fileName, n), room);
    return base + kPartSuffix;
}

ReceivedFileStore::ReceivedFileStore(QString folder, QString ledger)
    : m_folder(std::move(folder))
    , m_ledger(std::move(ledger))
{
    if (!QFileInfo(m_folder).isDir()) {
        platform::Paths::makeDirs(m_folder, 0700);
    }
    removeAbandonedParts(m_ledger);
}

QString ReceivedFileStore::defaultLedger()
{
    return platform::Paths::applicationSupportDir() + QStringLiteral("/Vornix/ReceivingFiles");
}

ReceivedFileStore::~ReceivedFileStore()
{
    // The writer finishes what it was handed before the part files go (unfinished ones remove
    // themselves).
    m_writer.reset();
}

QString ReceivedFileStore::defaultFolder()
{
    const QString downloads = platform::Paths::downloadsDir();
    // A folder that exists is used as it is; makeDirs runs only when the first test fails.
    if (QFileInfo(downloads).isDir() || platform::Paths::makeDirs(downloads, 0700)) {
        return downloads;
    }
    // Never the shared temporary folder, where other users could read or plant names.
    const QString fallback = platform::Paths::cachesDir() + QStringLiteral("/Vornix/Received");
    platform::Paths::makeDirs(fallback, 0700);
    return fallback;
}

QByteArray ReceivedFileStore::quarantineText(qint64 secondsSince1970)
{
    // Clamped before the cast, which would otherwise wrap: 0x100000000 would become 0. A time of
    // 1700000000 is written as "6553f100".
    const auto seconds = quint32(secondsSince1970 < 0              ? 0
                                 : secondsSince1970 > 0xffffffffLL ? 0xffffffffLL
                                                                   : secondsSince1970);
    return "0082;" + QByteArray::number(seconds, 16) + ";Vornix;"
           + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
}

std::optional<std::int64_t> ReceivedFileStore::availableBytes() const
{
    return platform::availableBytes(m_folder);
}

bool ReceivedFileStore::begin(const QString& transferId, const QString& fileName)
{
    // A second begin for the same id must first drop the old entry and wait for its writes, or the
    // insert below would free a part file the queue may still be using.
    abort(transferId);
    const auto clean = sanitizedFileName(fileName);
    if (!clean) {
        return false;
    }
    for (int n = 0; n < kMaxNameAttempts; ++n) {
        bool taken = false;
        if (auto part = platform::PartFile::create(m_folder, partName(*clean, n), &taken, m_ledger)) {
            auto current = std::make_shared<Current>();
            // The plain cleaned name is kept, not the number the part file got, so a part named
            // "report (1).pdf.vornix-part" can still end up as "report.pdf" if that name is free
            // at the finish.
            current->fileName = *clean;
            current->part = std::move(part);
            m_current.insert(transferId, std::move(current));
            if (!m_writer) {
                m_writer = std::make_unique<platform::SerialQueue>(QStringLiteral("com.vornix.tosslet.write"));
            }
            return true;
        }
        if (!taken) {
            break; // a folder that is missing or refuses files: another name would not help
        }
    }
    platform::Log::print(QStringLiteral("[Tosslet] Cannot create a file in %1").arg(m_folder));
    return false;
}

bool ReceivedFileStore::write(const QString& transferId, const char* data, std::size_t size)
{
    const auto current = m_current.value(transferId);
    if (!current || current->failed.load()) {
        return false;
    }
    // Handing over moves the buffer away, so each batch starts with an empty one; reserving once
    // avoids regrowing it with every chunk.
    if (current->gathered.isEmpty()) {
        current->gathered.reserve(qsizetype(kWriteBatchBytes));
    }
    current->gathered.append(data, qsizetype(size));
    // The limit is a threshold, not a maximum: 1,000,000 bytes gathered plus a chunk of 100,000 go
    // out as one batch of 1,100,000.
    if (std::size_t(current->gathered.size()) >= kWriteBatchBytes) {
        handOver(*current);
    }
    return true;
}

void ReceivedFileStore::handOver(Current& current)
{
    if (current.gathered.isEmpty()) {
        return;
    }
    const std::size_t size = std::size_t(current.gathered.size());
    {
        // The disk is slower than the peer: the peer waits, memory does not grow.
        std::unique_lock lock(m_backlog->mutex);
        // Four batches of 1 MiB fill the bound exactly and a fifth waits. The test for 0 lets a
        // single batch above the bound through once the queue is empty; without it that batch
        // would wait forever.
        m_backlog->written.wait(lock,
                                [&] { return m_backlog->bytes == 0 || m_backlog->bytes + size <= kMaxWritesQueued; });
        m_backlog->bytes += size;
    }
    // `current` outlives the job: every way it goes waits for the writer first.
    m_writer->async([part = current.part.get(), failed = &current.failed, backlog = m_backlog,
                     batch = std::exchange(current.gathered, {})] {
        // After one failed write the later batches skip the disk, but they still give their bytes
        // back below, or a waiting handOver() would never wake.
        if (!failed->load() && !part->write(batch.constData(), std::size_t(batch.size()))) {
            failed->store(true);
        }
        {
            std::lock_guard lock(backlog->mutex);
            backlog->bytes -= std::size_t(batch.size());
        }
        backlog->written.notify_all();
    });
}

void ReceivedFileStore::waitForWrites()
{
    if (m_writer) {
        // The queue is serial, so an empty job run with sync returns only after the jobs queued
        // before it.
        m_writer->sync([] {});
    }
}

std::optional<QString> ReceivedFileStore::finish(const QString& transferId)
{
    const auto current = m_current.take(transferId);
    if (!current) {
        return std::nullopt;
    }
    // The order matters: the last partial batch is queued, then waited for, and only then is the
    // flag read, so a failure in that batch is seen too.
    handOver(*current);
    waitForWrites();
    if (current->failed.load()) {
        return std::nullopt; // the part file goes with `current`
    }
    // Marked before the commit, so the file already carries its attributes when it appears under
    // its final name.
    current->part->tag({{"user.xdg.publisher", "Vornix"},
                        {"user.vornix.quarantine", quarantineText(QDateTime::currentSecsSinceEpoch())}});
    for (int n = 0; n < kMaxNameAttempts; ++n) {
        const QString name = n == 0 ? current->fileName : numberedFileName(current->fileName, n);
        switch (current->part->commit(name)) {
        case platform::PartFile::Commit::done: return QDir(m_folder).filePath(name);
        // Continues the for loop, not the switch: the next numbered name is tried.
        case platform::PartFile::Commit::nameTaken: continue;
        case platform::PartFile::Commit::failed: return std::nullopt;
        }
    }
    return std::nullopt; // the part file goes with `current`
}

void ReceivedFileStore::removeAbandonedParts(const QString& ledger)
{
    if (const int removed = platform::removeAbandonedPartFiles(ledger); removed > 0) {
        platform::Log::print(
            QStringLiteral("[Tosslet] Removed %1 unfinished received file(s) left by an earlier run").arg(removed));
    }
}

void ReceivedFileStore::abort(const QString& transferId)
{
    if (const auto current = m_current.take(transferId)) {
        // Set before the wait, so queued batches are skipped and only one already being written is
        // waited for. Bytes still in `gathered` are dropped.
        current->failed = true; // what waits for the disk is not written any more
        waitForWrites();
    } // the part file removes itself
}

} // namespace vornix::transfer
