/*
 * Keeps avatar pictures in a memory cache backed by PNG files, both found through the same
 * avatarKey() text. A prefetch marks the address as in flight, downloads it on the cache's thread
 * under a byte cap, hands decoding and writing to a pool thread, and returns through the main
 * queue to finishDownload(), which fills memory and raises the revision. Failed and refused
 * downloads reach that same method with a null image, so the in-flight mark is cleared on those
 * paths too. Callers that already hold a picture use store(), which goes round the network.
 */
#include "VornixCore/avatars/AvatarCache.h"

#include "Platform/AtomicFile.h"
#include "Platform/MainQueue.h"
#include "Platform/Paths.h"
#include "VornixCore/avatars/AvatarRules.h"

#include <QDir>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace vornix::avatars {

namespace {

// Entries are inserted with QCache's default cost of 1, so this total cost is a count of pictures;
// inserting a fifty-first evicts the least recently used one, whose file stays on disk.
constexpr int kMemoryEntries = 50;

} // namespace

AvatarCache::AvatarCache(QString diskCacheDir, int maxSide, QObject* parent)
    : AvatarUploads(parent)
    , m_diskCacheDir(std::move(diskCacheDir))
    , m_maxSide(std::max(1, maxSide))
    , m_memory(kMemoryEntries)
    , m_network(new QNetworkAccessManager(this))
{
    // Redirects are followed only to addresses the cache would fetch itself.
    m_network->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    platform::Paths::makeDirs(m_diskCacheDir, 0700);
}

AvatarCache::~AvatarCache() = default;

AvatarCache& AvatarCache::shared()
{
    // Held through a pointer that is never deleted, so no destructor runs for it during static
    // destruction, when the application object may already be gone.
    static AvatarCache* instance = [] {
        // The density is read once, at first use, and fixes the cached side from then on: 1.5
        // gives 192 pixels and 2.0 gives 256, while without an application object or below 1.0 it
        // stays 128.
        const double density = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
        return new AvatarCache(platform::Paths::cachesDir() + QStringLiteral("/com.vornix.avatars"),
                               int(std::lround(kCachedAvatarSide * std::max(1.0, density))));
    }();
    return *instance;
}

QString AvatarCache::filePath(const QUrl& url) const
{
    return m_diskCacheDir + u'/' + avatarFileName(avatarKey(url));
}

bool AvatarCache::isInFlight(const QUrl& url) const
{
    return m_inFlight.contains(avatarKey(url));
}

void AvatarCache::raiseRevision()
{
    ++m_revision;
    emit revisionChanged(m_revision);
}

void AvatarCache::store(const QImage& image, const QUrl& url)
{
    if (image.isNull()) {
        return;
    }
    // Unlike a download, the scaling, encoding and file write here run on the calling thread.
    const QImage scaled = downscaled(image, m_maxSide);
    const QString key = avatarKey(url);
    // QCache takes ownership of the pointer and deletes it on eviction or replacement, hence the
    // heap copy.
    m_memory.insert(key, new QImage(scaled));
    // Raised before the file exists: views that redraw now are served from memory. If encoding
    // fails, the picture lives in memory alone.
    raiseRevision();
    const QByteArray png = encodePNG(scaled);
    if (png.isEmpty()) {
        return;
    }
    platform::writeFileAtomically(filePath(url), png, 0600);
}

QImage AvatarCache::image(const QUrl& url)
{
    const QString key = avatarKey(url);
    // The pointer belongs to the cache and a later insert may delete it, so the picture is handed
    // out by value.
    if (const QImage* cached = m_memory.object(key)) {
        return *cached;
    }
    QByteArray bytes;
    if (!platform::readFile(filePath(url), bytes)) {
        return {};
    }
    // The file is ours, but it is read like any outside picture: size-checked before decoding.
    const auto decoded = decodeAvatar(bytes);
    if (!decoded) {
        return {};
    }
    // Not scaled again, because the files are written already scaled. The revision stays put:
    // views call this while drawing, and raising it would ask them to redraw for a picture they
    // are just receiving.
    m_memory.insert(key, new QImage(*decoded));
    return *decoded;
}

void AvatarCache::prefetch(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls) {
        const QString key = avatarKey(url);
        if (m_inFlight.contains(key)) {
            continue;
        }
        // Marked before the download starts, so an address listed twice in `urls` is fetched once.
        m_inFlight.insert(key);
        startDownload(url);
    }
}

void AvatarCache::startDownload(const QUrl& url)
{
    const QString key = avatarKey(url);
    if (!isAllowedAvatarURL(url)) {
        // Refused addresses end like failed downloads, later, so callers see one order of events.
        platform::MainQueue::async([self = QPointer<AvatarCache>(this), url, key] {
            if (self) {
                self->finishDownload(url, key, {});
            }
        });
        return;
    }
    QNetworkRequest request(url);
    request.setMaximumRedirectsAllowed(5);
    QNetworkReply* reply = m_network->get(request);
    // One buffer shared by the reply's handlers; it lives as long as the last lambda holding it.
    auto body = std::make_shared<QByteArray>();
    // Under the user-verified policy a redirect waits until redirectAllowed is emitted. Aborting
    // instead ends the reply with an error, which the finished handler below turns into a failed
    // download.
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
        if (isAllowedAvatarURL(target)) {
            emit reply->redirectAllowed();
        } else {
            reply->abort();
        }
    });
    auto overCap = [reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        return length.isValid() && length.toLongLong() > kMaxAvatarBytes;
    };
    // A declared length over the cap stops the transfer before the body is read. A missing length
    // passes here, and the running count in the next handler catches it.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, overCap] {
        if (overCap()) {
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, body] {
        body->append(reply->readAll());
        if (body->size() > kMaxAvatarBytes) {
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, url, key] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            finishDownload(url, key, {});
            return;
        }
        // Takes whatever arrived after the last readyRead; the cap is checked again because these
        // bytes have not been counted yet.
        body->append(reply->readAll());
        if (body->size() > kMaxAvatarBytes) {
            finishDownload(url, key, {});
            return;
        }
        // Decoding, scaling, encoding and the write happen on a worker; only the result comes back.
        const QString path = filePath(url);
        // The path and side are copied out here because the worker must not touch the cache, which
        // may be destroyed meanwhile. The guarded pointer is tested only back on the main queue.
        const int maxSide = m_maxSide;
        QThreadPool::globalInstance()->start(
            [self = QPointer<AvatarCache>(this), bytes = *body, url, key, path, maxSide] {
                QImage scaled;
                if (const auto decoded = decodeAvatar(bytes)) {
                    scaled = downscaled(*decoded, maxSide);
                    const QByteArray png = encodePNG(scaled);
                    if (!png.isEmpty()) {
                        platform::writeFileAtomically(path, png, 0600);
                    }
                }
                platform::MainQueue::async([self, url, key, scaled] {
                    if (self) {
                        self->finishDownload(url, key, scaled);
                    }
                });
            });
    });
}

void AvatarCache::finishDownload(const QUrl& url, const QString& key, const QImage& scaled)
{
    const bool stored = !scaled.isNull();
    if (stored) {
        m_memory.insert(key, new QImage(scaled));
        raiseRevision();
    }
    // Removed before the signal, so a slot that calls prefetch() for the same address starts a new
    // download instead of being skipped.
    m_inFlight.remove(key);
    emit downloadFinished(url, stored);
}

} // namespace vornix::avatars
