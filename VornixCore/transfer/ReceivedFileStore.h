#pragma once
// Received files in the Downloads folder: each file streams into a part file of its own, in plain
// sight ("report.pdf.vornix-part"), and, once whole, takes the cleaned name or the first free
// numbered one ("report (1).pdf"), with the download marks as extended attributes. A file that does
// not finish leaves nothing behind: its part file goes when the transfer fails or ends with the
// call, and the part files of a run that died go when a store starts (and at the app's start), found
// through the ledger of part files this program made, never by their look.
//
// Received bytes are gathered and written a batch at a time (kWriteBatchBytes) on the store's
// writer queue "com.vornix.tosslet.write", made with the first file: the main thread copies a chunk
// and goes on instead of waiting for the disk. At most kMaxWritesQueued bytes wait for the disk;
// past that a write waits until the oldest batch is written, so a disk slower than the peer holds
// the peer back instead of filling memory. A failed write fails the next write or the finish.
// Finishing or dropping a file waits for its writes (at most that bound).
// Main thread only; the writer queue touches a part file only between its handing over and the
// wait that ends it.
#include "VornixCore/transfer/TossletFileSink.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace vornix::platform {
class PartFile;
class SerialQueue;
} // namespace vornix::platform

namespace vornix::transfer {

class ReceivedFileStore final : public TossletFileSink {
public:
    // Tries this many numbered names before giving up on a file.
    static constexpr int kMaxNameAttempts = 10000;
    static constexpr std::size_t kWriteBatchBytes = 1024 * 1024;
    static constexpr std::size_t kMaxWritesQueued = 4 * kWriteBatchBytes;
    static_assert(kWriteBatchBytes <= kMaxWritesQueued, "one batch fits what may wait for the disk");

    // Files go into `folder`, which is created (0700) when missing; part files are noted in
    // `ledger`, whose abandoned ones are removed here.
    ReceivedFileStore(QString folder, QString ledger);
    ~ReceivedFileStore() override;

    // The Downloads folder; when it is missing and cannot be made, a private folder in the cache.
    static QString defaultFolder();
    // The app's private ledger of the part files it is writing.
    static QString defaultLedger();
    // The part file's name for a cleaned file name: "<name>.vornix-part", or "<name> (n).vornix-part"
    // when that is taken, within the name limit.
    static QString partName(const QString& fileName, int n);
    // The text of the download mark, "0082;<hex seconds>;Vornix;<UUID>".
    static QByteArray quarantineText(qint64 secondsSince1970);

    const QString& folder() const { return m_folder; }

    std::optional<std::int64_t> availableBytes() const override;
    bool begin(const QString& transferId, const QString& fileName) override;
    bool write(const QString& transferId, const char* data, std::size_t size) override;
    std::optional<QString> finish(const QString& transferId) override;
    void abort(const QString& transferId) override;

    // Removes the part files noted in `ledger` that a receiver that died left behind (never those
    // of a running transfer, in this process or another), with a log line when there were any.
    static void removeAbandonedParts(const QString& ledger);

private:
    struct Current {
        QString fileName;
        std::unique_ptr<platform::PartFile> part; // written on the writer queue
        QByteArray gathered;                      // main thread: bytes not yet handed to the queue
        std::atomic<bool> failed{false};          // a write on the queue failed
    };
    // Hands what `current` gathered to the writer queue.
    void handOver(Current& current);
    // Waits until the writer queue has written everything handed to it.
    void waitForWrites();

    QString m_folder;
    QString m_ledger;
    QHash<QString, std::shared_ptr<Current>> m_current; // by transfer id
    // Bytes handed to the writer queue and not yet written.
    struct Backlog {
        std::mutex mutex; // guards `bytes`; never held across a callback
        std::condition_variable written;
        std::size_t bytes = 0;
    };
    std::shared_ptr<Backlog> m_backlog = std::make_shared<Backlog>();
    // Made with the first file; joined before the files it writes go (declared after them).
    std::unique_ptr<platform::SerialQueue> m_writer;
};

} // namespace vornix::transfer
