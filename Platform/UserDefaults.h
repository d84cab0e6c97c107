#pragma once
// Typed preferences persisted per suite. Keys are arbitrary text (they hold "/" and ":"),
// escaped before they reach the INI store. Thread-safe; values are written through at once.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

class QSettings;

namespace vornix::platform {

class UserDefaults {
public:
    // The standard defaults: the suite named by the bundle identifier.
    static UserDefaults& standard();
    // A separate store for the named suite (one shared instance per name).
    static UserDefaults& suite(const QString& name);
    static QString standardSuiteName();

    bool contains(const QString& key) const;
    QVariant object(const QString& key) const; // invalid when absent

    // Typed reads: a missing key or a value of another type gives `fallback`.
    bool boolValue(const QString& key, bool fallback = false) const;
    qint64 integerValue(const QString& key, qint64 fallback = 0) const;
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QByteArray> dataValue(const QString& key) const;

    void setBool(const QString& key, bool value);
    void setInteger(const QString& key, qint64 value);
    void setString(const QString& key, const QString& value);
    void setData(const QString& key, const QByteArray& value);
    void setDate(const QString& key, const QDateTime& value);
    void remove(const QString& key);

    QStringList keys() const;
    void removeAll();
    QString filePath() const;

    explicit UserDefaults(const QString& suiteName);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    static QString escapeKey(const QString& key);
    static QString unescapeKey(const QString& stored);

private:
    void write(const QString& key, const QVariant& value);

    mutable std::mutex m_lock; // guards m_settings
    std::unique_ptr<QSettings> m_settings;
};

} // namespace vornix::platform
