#pragma once
// Received files in the Downloads folder: each file streams into a hidden part file of its own
// and, once whole, takes the cleaned name or the first free numbered one ("report (1).pdf"), with
// the download marks as extended attributes. A file that does not finish leaves nothing behind, and
// the part files of a receiver that died are removed before the next receive.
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

    // Files go into `folder`, which is created (0700) when missing.
    explicit ReceivedFileStore(QString folder);
    ~ReceivedFileStore() override;

    // The Downloads folder; when it is missing and cannot be made, a private folder in the cache.
    static QString defaultFolder();
    // The text of the download mark, "0082;<hex seconds>;Vornix;<UUID>".
    static QByteArray quarantineText(qint64 secondsSince1970);

    const QString& folder() const { return m_folder; }

    std::optional<std::int64_t> availableBytes() const override;
    bool begin(const QString& transferId, const QString& fileName) override;
    bool write(const QString& transferId, const char* data, std::size_t size) override;
    std::optional<QString> finish(const QString& transferId) override;
    void abort(const QString& transferId) override;

    // Removes the part files a receiver that died left in the folder (never those of a running
    // transfer, in this process or another). Done once by the first receive.
    void removeAbandonedParts();

private:
    struct Current {
        QString fileName;
        std::unique_ptr<platform::PartFile> part;
    };

    QString m_folder;
    bool m_swept = false;
    QHash<QString, std::shared_ptr<Current>> m_current; // by transfer id
};

} // namespace vornix::transfer
