#pragma once
// One running instance per profile. Which launch is the instance is decided by a lock file beside
// the socket, held for the process's life: two launches at the same moment cannot both win. A later
// launch hands its link (or only "show yourself") to the running instance over a local socket that
// only this user can open, and exits.
//
// Wire: one message per connection, a 4-byte big-endian length and that many bytes of UTF-8; an
// empty message asks for the panel. A message longer than a link may be, or one that does not
// arrive within two seconds, is dropped with a log line.
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace vornix::platform {
class FileLock;
}

namespace vornix::shell {

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // The socket's path for one profile: in the user's runtime folder, named by the application id
    // and a digest of the profile (data folder and preferences suite), so two profiles run side by
    // side.
    static QString socketPath(const QString& applicationId, const QString& profileKey);

    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Hands `link` (none: a plain relaunch) to a running instance. True once it took the message;
    // false when no instance listens.
    bool forward(const std::optional<QString>& link, int timeoutMs = 2000) const;

    // Takes the profile's lock for this process's life. False: another live process holds it,
    // so this launch is not the instance.
    bool claim();
    bool isClaimed() const;

    // Hands every link (none: a plain relaunch) to the instance that holds the lock, waiting up to
    // `waitMs` for it to listen when it is still starting. True once each message was taken.
    bool handOver(const QStringList& links, int waitMs = 10000) const;

    // Starts listening; needs the lock (taken here when free). Only the lock's holder may replace a
    // socket, which then is one left behind by an instance that died.
    bool listen();

    const QString& path() const { return m_path; }

signals:
    void reopenRequested();
    void linkReceived(const QString& link);

private:
    void accept();
    void readFrom(QLocalSocket* socket);

    QString m_path;
    std::unique_ptr<platform::FileLock> m_lock;
    QLocalServer* m_server = nullptr;
};

} // namespace vornix::shell
