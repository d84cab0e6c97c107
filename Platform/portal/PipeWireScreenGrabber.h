#pragma once
// Screen grabbing from a PipeWire screen-cast stream (a Wayland desktop's portal): a GStreamer
// pipeline `pipewiresrc fd=FD path=NODE` into an appsink that keeps only the newest picture. The
// compositor sends a picture only when the screen changed, so takeChanges() is true when a new one
// came and the capture repeats the last one meanwhile, as it does for a still X11 screen. The
// stream is one monitor (or one window) of the stream's own size at 0,0; the compositor composes
// it, so no window can be left out and none is listed.
//
// One grabber is used from one thread at a time (the capture queue); pictures it hands out are
// its own copies and may be released on any thread.
#include "Platform/ScreenGrabber.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <memory>

namespace vornix::platform::portal {

// Follows the portal's session on the main thread: its Closed signal (the desktop's own Stop,
// the monitor gone, the portal's end) marks the session ended.
class SessionClosedWatch final : public QObject {
    Q_OBJECT
public:
    SessionClosedWatch(QDBusConnection bus, QString sessionHandle, std::shared_ptr<std::atomic<bool>> ended);
    ~SessionClosedWatch() override;

private slots:
    void closed(const QVariantMap& details);

private:
    QDBusConnection m_bus;
    QString m_sessionHandle;
    std::shared_ptr<std::atomic<bool>> m_ended;
};

// The portal's session and PipeWire connection a stream lives in; closed when the last holder
// goes (any thread). Made on the main thread.
class ScreenCastSession {
public:
    // `bus` is where the portal answers (the session bus).
    ScreenCastSession(int pipeWireFd, QString sessionHandle,
                      const QDBusConnection& bus = QDBusConnection::sessionBus());
    ~ScreenCastSession();
    ScreenCastSession(const ScreenCastSession&) = delete;
    ScreenCastSession& operator=(const ScreenCastSession&) = delete;

    int pipeWireFd() const { return m_fd; }
    // The desktop closed the session: its stream sends nothing more. Any thread.
    bool ended() const { return m_ended->load(); }

private:
    int m_fd;
    QString m_sessionHandle;
    QDBusConnection m_bus;
    std::shared_ptr<std::atomic<bool>> m_ended = std::make_shared<std::atomic<bool>>(false);
    SessionClosedWatch* m_watch = nullptr; // the main thread's; deleted there
};

class PipeWireScreenGrabber final : public ScreenGrabber {
public:
    // Opens the stream `node` of `session`; `width` and `height` are the size the portal announced
    // (0: unknown until the first picture). Nothing, with the reason, when the pipeline cannot start.
    // A session that ended gives a grabber without pictures that only says whether the stream's
    // monitor is still on the desktop (one of its size among the monitors XWayland lists), so the
    // share's end tells a monitor that went away from a share the desktop stopped.
    static std::unique_ptr<PipeWireScreenGrabber> open(std::shared_ptr<ScreenCastSession> session, uint32_t node,
                                                       int width, int height, QString* error);
    static ScreenGrabberFactory factory(std::shared_ptr<ScreenCastSession> session, uint32_t node, int width,
                                        int height);
    ~PipeWireScreenGrabber() override;
    PipeWireScreenGrabber(const PipeWireScreenGrabber&) = delete;
    PipeWireScreenGrabber& operator=(const PipeWireScreenGrabber&) = delete;

    bool isLost() const override;
    std::vector<MonitorInfo> monitors() override;
    std::optional<std::vector<TopLevelWindow>> windows() override;
    void setExcludedWindows(const std::set<uint32_t>& ids) override;
    void setExclusionRule(ExclusionRule rule) override;
    GrabResult grab(int x, int y, int width, int height) override;
    bool takeChanges(int x, int y, int width, int height) override;
    bool takeWindowsChanged() override { return false; }
    bool takeMonitorsChanged() override;

private:
    struct Impl;
    explicit PipeWireScreenGrabber(std::unique_ptr<Impl> impl);
    void readBus();
    bool pullNewest();
    bool monitorStillThere() const;
    std::unique_ptr<Impl> d;
};

} // namespace vornix::platform::portal
