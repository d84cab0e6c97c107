#pragma once
// The system's sleep and wake announcements: logind's PrepareForSleep signal (true before the
// machine sleeps, false after it woke), delivered on the thread that made the watcher.
#include <QDBusConnection>
#include <QObject>

namespace vornix::platform {

class SleepWatcher : public QObject {
    Q_OBJECT
public:
    // Watches logind on the system bus. Without a system bus (or logind) nothing is announced.
    explicit SleepWatcher(QObject* parent = nullptr);
    // Watches logind's signal on the given bus.
    explicit SleepWatcher(const QDBusConnection& bus, QObject* parent = nullptr);
    ~SleepWatcher() override;

signals:
    void willSleep();
    void didWake();

private slots:
    void onPrepareForSleep(bool start);

private:
    QDBusConnection m_bus;
    bool m_watching = false;
};

} // namespace vornix::platform
