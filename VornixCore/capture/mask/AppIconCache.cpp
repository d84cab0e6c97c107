/*
 * Resolves application ids to icon images and keeps the results in memory. icon() looks in the
 * cache first and on a miss goes from id to file to decoded image, while warm() enters at the file
 * step for callers that already know the path. Both store the fallback picture when decoding
 * fails, so a failed id is not tried again.
 */
#include "VornixCore/capture/mask/AppIconCache.h"

#include "Platform/DesktopEntries.h"
#include "VornixCore/events/VUru.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

namespace vornix::capture {
namespace {

QImage drawnFallback()
{
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(12, 12, 104, 104), 22, 22);
    p.fillPath(tile, QColor(0x8A, 0x8F, 0x98));
    p.fillRect(QRectF(32, 40, 64, 8), QColor(0xF2, 0xF2, 0xF2));
    p.fillRect(QRectF(32, 56, 64, 40), QColor(0xF2, 0xF2, 0xF2, 200));
    return image;
}

} // namespace

AppIconCache& AppIconCache::shared()
{
    // Built once, at the first call; an id without a desktop entry resolves to an empty path and
    // so ends at the fallback.
    static AppIconCache cache([](const QString& id) {
        const auto entry = platform::findDesktopEntry(id);
        return entry ? platform::findIconFile(entry->icon) : QString();
    });
    return cache;
}

AppIconCache::AppIconCache(IconFileResolver resolver) : m_resolver(std::move(resolver))
{
    // Set here and only read afterwards, which is why icon() and warm() use m_fallback without the
    // lock.
    m_fallback = load(platform::findIconFile(QStringLiteral("application-x-executable")));
    if (m_fallback.isNull()) {
        m_fallback = drawnFallback();
    }
}

QImage AppIconCache::load(const QString& file)
{
    if (file.isEmpty()) {
        return {};
    }
    QImageReader reader(file);
    // An icon file is small; a huge one is refused rather than decoded.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > 4096 || size.height() > 4096)) {
        return {};
    }
    // Scaling keeps the proportions: a 512x256 file becomes 256x128. In the other branch, an .svg
    // within the limit or a file of unknown size is asked for at 256x256, so a 48x48 .svg is
    // rendered large instead of staying small.
    if (size.isValid() && (size.width() > kMaxSide || size.height() > kMaxSide)) {
        reader.setScaledSize(size.scaled(kMaxSide, kMaxSide, Qt::KeepAspectRatio));
    } else if (!size.isValid() || file.endsWith(QStringLiteral(".svg"))) {
        reader.setScaledSize(QSize(kMaxSide, kMaxSide));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage AppIconCache::icon(const QString& applicationId)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (auto it = m_cache.find(applicationId); it != m_cache.end()) {
            return it->second;
        }
    }
    // The resolver runs outside the lock and may be called by several threads at once, so it has
    // to tolerate that.
    QImage image = load(m_resolver ? m_resolver(applicationId) : QString());
    if (image.isNull()) {
        image = m_fallback;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_cache[applicationId] = image;
    }
    VUru::log(QStringLiteral("[E2E] maskIconResolved bundle=") + applicationId);
    return image;
}

void AppIconCache::warm(const QString& applicationId, const QString& iconFile)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // An entry that is already there is kept, even if it is the fallback.
        if (m_cache.count(applicationId) != 0) {
            return;
        }
    }
    QImage image = load(iconFile);
    if (image.isNull()) {
        image = m_fallback;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_cache[applicationId] = image;
}

} // namespace vornix::capture
