/*
 * Keeps preferences in one INI file per suite behind typed getters and setters. suite() creates
 * each shared instance on first request and holds it in a process-wide map. Setters go through
 * write(), which escapes the key, stores the value and syncs under m_lock; typed getters read
 * through object(), which takes the same lock, and convert the result once it is released. That
 * mutex is not recursive, so a method holding it must not call another that locks it.
 */
#include "Platform/UserDefaults.h"

#include "Platform/Bundle.h"
#include "Platform/Paths.h"

#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include <map>

namespace vornix::platform {

namespace {
std::mutex& registryLock()
{
    static std::mutex m;
    return m;
}

std::map<QString, std::unique_ptr<UserDefaults>>& registry()
{
    static std::map<QString, std::unique_ptr<UserDefaults>> r;
    return r;
}

QString configDir()
{
    const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask; the store would otherwise move
    // with the working directory.
    if (!xdg.isEmpty() && xdg.startsWith('/')) {
        return QString::fromLocal8Bit(xdg);
    }
    return Paths::homeDir() + QStringLiteral("/.config");
}

// Percent-encodes, then swaps "%" for "_": suite "a/b" becomes "a_2Fb", so a slash cannot start a
// subfolder.
QString safeFileName(const QString& suite)
{
    // Suite names become file names: keep them plain.
    return QString::fromLatin1(QUrl::toPercentEncoding(suite, QByteArray(), QByteArray("/")))
        .replace(QLatin1Char('%'), QLatin1Char('_'));
}
} // namespace

UserDefaults& UserDefaults::standard()
{
    return suite(standardSuiteName());
}

UserDefaults& UserDefaults::suite(const QString& name)
{
    std::lock_guard guard(registryLock());
    auto& r = registry();
    auto it = r.find(name);
    if (it == r.end()) {
        // The map owns each instance on the heap and no code here erases one, so references handed
        // out earlier survive later insertions.
        it = r.emplace(name, std::make_unique<UserDefaults>(name)).first;
    }
    return *it->second;
}

QString UserDefaults::standardSuiteName()
{
    return Bundle::identifier();
}

UserDefaults::UserDefaults(const QString& suiteName)
{
    const QString dir = configDir() + QStringLiteral("/Vornix/defaults");
    Paths::makeDirs(dir, 0700);
    m_settings = std::make_unique<QSettings>(dir + QLatin1Char('/') + safeFileName(suiteName) + QStringLiteral(".ini"),
                                             QSettings::IniFormat);
}

UserDefaults::~UserDefaults() = default;

// "screen:1/size" is stored as "screen%3A1%2Fsize"; unescapeKey() reverses this, which keys()
// relies on.
QString UserDefaults::escapeKey(const QString& key)
{
    // Only letters, digits, "." "_" "-" stay; QSettings gives "/" and "\" meanings of its own.
    return QString::fromLatin1(QUrl::toPercentEncoding(key, QByteArray("._-")));
}

QString UserDefaults::unescapeKey(const QString& stored)
{
    return QUrl::fromPercentEncoding(stored.toLatin1());
}

QString UserDefaults::filePath() const
{
    std::lock_guard guard(m_lock);
    return m_settings->fileName();
}

bool UserDefaults::contains(const QString& key) const
{
    std::lock_guard guard(m_lock);
    return m_settings->contains(escapeKey(key));
}

QVariant UserDefaults::object(const QString& key) const
{
    std::lock_guard guard(m_lock);
    return m_settings->value(escapeKey(key));
}

bool UserDefaults::boolValue(const QString& key, bool fallback) const
{
    const QVariant v = object(key);
    if (!v.isValid()) {
        return fallback;
    }
    if (v.typeId() == QMetaType::Bool) {
        return v.toBool();
    }
    // Values reread from the INI file arrive as text, so they are parsed here: "true" and "2" give
    // true, "0" gives false, "yes" gives the fallback.
    const QString s = v.toString();
    if (s == QLatin1String("true")) {
        return true;
    }
    if (s == QLatin1String("false")) {
        return false;
    }
    bool ok = false;
    const qlonglong n = s.toLongLong(&ok);
    return ok ? n != 0 : fallback;
}

qint64 UserDefaults::integerValue(const QString& key, qint64 fallback) const
{
    const QVariant v = object(key);
    if (!v.isValid()) {
        return fallback;
    }
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    if (ok) {
        return n;
    }
    // Text such as "2.9" fails the integer parse and is cut toward zero, giving 2.
    const double d = v.toString().toDouble(&ok);
    return ok ? static_cast<qint64>(d) : fallback;
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const
{
    const QVariant v = object(key);
    // A byte array would convert to text without complaint, so it is refused by its type, and a
    // map likewise.
    if (!v.isValid() || v.typeId() == QMetaType::QByteArray || v.typeId() == QMetaType::QVariantMap) {
        return std::nullopt;
    }
    return v.toString();
}

std::optional<QByteArray> UserDefaults::dataValue(const QString& key) const
{
    const QVariant v = object(key);
    // QSettings marks byte arrays in the INI text, so the type survives a reload; a plain string
    // is not converted.
    if (!v.isValid() || v.typeId() != QMetaType::QByteArray) {
        return std::nullopt;
    }
    return v.toByteArray();
}

void UserDefaults::write(const QString& key, const QVariant& value)
{
    std::lock_guard guard(m_lock);
    m_settings->setValue(escapeKey(key), value);
    // Writes to disk now instead of waiting for the event loop, and also takes in changes other
    // processes made to the file.
    m_settings->sync();
}

void UserDefaults::setBool(const QString& key, bool value)
{
    write(key, value);
}
void UserDefaults::setInteger(const QString& key, qint64 value)
{
    write(key, QVariant::fromValue<qlonglong>(value));
}
void UserDefaults::setString(const QString& key, const QString& value)
{
    write(key, value);
}
void UserDefaults::setData(const QString& key, const QByteArray& value)
{
    write(key, value);
}
void UserDefaults::setDate(const QString& key, const QDateTime& value)
{
    write(key, value);
}

void UserDefaults::remove(const QString& key)
{
    std::lock_guard guard(m_lock);
    // QSettings would also remove every key below "key/"; escaped keys contain no slash, so just
    // this one goes.
    m_settings->remove(escapeKey(key));
    m_settings->sync();
}

QStringList UserDefaults::keys() const
{
    std::lock_guard guard(m_lock);
    QStringList out;
    for (const QString& k : m_settings->allKeys()) {
        out << unescapeKey(k);
    }
    return out;
}

void UserDefaults::removeAll()
{
    std::lock_guard guard(m_lock);
    m_settings->clear();
    m_settings->sync();
}

} // namespace vornix::platform
