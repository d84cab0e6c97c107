#pragma once
// The process-wide cache of people's avatar pictures: a small memory cache keyed by address and a
// folder of PNG files that outlives the process. Views read `image()` when they draw and redraw
// when `revision` rises.
//
// Disk format (shared by every reader and writer): one file per address directly in the folder,
// named by `avatarFileName()` of the address text, holding a PNG scaled to at most the cached side;
// written atomically, replaced by newer pictures of the same address, never expired.
//
// Downloads take https addresses, and plain http only to loopback; bodies above the byte cap are
// abandoned, pictures above the pixel cap are not decoded, and decoding, scaling, encoding and the
// file write run on a worker thread. Every failure is silent and leaves the state as it was.
// Main thread only, except where noted.
#include "VornixCore/avatars/AvatarUploads.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace vornix::avatars {

class AvatarCache final : public AvatarUploads {
    Q_OBJECT
public:
    // `diskCacheDir` is created with its parents when missing (a failure only makes writes fail);
    // `maxSide` is the cached side in device pixels.
    explicit AvatarCache(QString diskCacheDir, int maxSide, QObject* parent = nullptr);
    ~AvatarCache() override;

    // The process's instance, made on first use: the "com.vornix.avatars" folder in the caches
    // folder, 128 logical pixels at the primary screen's density.
    static AvatarCache& shared();

    quint64 revision() const override { return m_revision; }
    int maxSide() const { return m_maxSide; }

    // Scales, keeps in memory, raises the revision and writes the file.
    void store(const QImage& image, const QUrl& url) override;
    // Downloads, in the background, every address not already being downloaded (cached ones too).
    void prefetch(const QList<QUrl>& urls) override;
    // From memory, else from disk (then kept in memory, the revision unchanged); never downloads.
    QImage image(const QUrl& url) override;

    bool isInFlight(const QUrl& url) const override;
    // Where the picture of an address is kept on disk.
    QString filePath(const QUrl& url) const;

signals:
    // A download ended, with or without a picture; emitted after the memory insert and the
    // in-flight removal.
    void downloadFinished(const QUrl& url, bool stored);

private:
    void startDownload(const QUrl& url);
    void finishDownload(const QUrl& url, const QString& key, const QImage& scaled);
    void raiseRevision();

    QString m_diskCacheDir;
    int m_maxSide;
    quint64 m_revision = 0;
    QCache<QString, QImage> m_memory;
    QSet<QString> m_inFlight;
    QNetworkAccessManager* m_network;
};

} // namespace vornix::avatars
