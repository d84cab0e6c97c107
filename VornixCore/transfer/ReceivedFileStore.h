#pragma once
// Received files in the Downloads folder: each file streams into a part file of its own, in plain
// sight ("report.pdf.vornix-part"), and, once whole, takes the cleaned name or the first free
// numbered one ("report (1).pdf"), with the download marks as extended attributes. A file that does
// not finish leaves nothing behind: its part file goes when the transfer fails or ends with the
// call, and the part files of a run that died go when a store starts (and at the app's start), found
// through the ledger of part files this program made, never by their look.
// Main thread only.
#include "VornixCore/transfer/TossletFileSink.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>

namespace vornix::platform {
class PartFile;
}

namespace vornix::transfer {

class ReceivedFileStore final : public TossletFileSink {
public:
    // Tries this many numbered names before giving up on a file.
    static constexpr int kMaxNameAttempts = 10000;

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
        std::unique_ptr<platform::PartFile> part;
    };

    QString m_folder;
    QString m_ledger;
    QHash<QString, std::shared_ptr<Current>> m_current; // by transfer id
};

} // namespace vornix::transfer
