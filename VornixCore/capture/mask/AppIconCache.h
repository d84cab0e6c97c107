#pragma once
// Icons of applications by application id (desktop-file id), for the settings rows and the
// "Hidden from sharing" cards painted into shared frames. Entries are never removed. Safe from any
// thread: the lock guards the dictionary only, and files are read outside it (two threads may
// load the same icon; the later store wins).
#include <QImage>
#include <QString>

#include <functional>
#include <map>
#include <mutex>

namespace vornix::capture {

class AppIconCache {
public:
    // The icon file of an application id; empty when it has none.
    using IconFileResolver = std::function<QString(const QString& applicationId)>;

    // The process-wide cache, resolving through the installed desktop entries and icon themes.
    static AppIconCache& shared();

    explicit AppIconCache(IconFileResolver resolver);

    // Never fails: an application without a readable icon gets the fallback picture. Logs
    // "[E2E] maskIconResolved bundle=<id>" the first time an id is resolved here.
    QImage icon(const QString& applicationId);
    // Fills the cache for an application whose icon file is known (the installed-apps scan).
    void warm(const QString& applicationId, const QString& iconFile);

    // The largest side an icon is kept at; larger files are scaled down on loading.
    static constexpr int kMaxSide = 256;

private:
    static QImage load(const QString& file);

    IconFileResolver m_resolver;
    // The picture of an application without an icon: the theme's generic application icon, else a
    // plain rounded tile drawn here.
    QImage m_fallback;
    std::mutex m_lock; // guards m_cache only
    std::map<QString, QImage> m_cache;
};

} // namespace vornix::capture
