#pragma once
// The Wayland test bed's eyes and hands: a remote desktop session of mutter's own D-Bus API
// (org.gnome.Mutter.RemoteDesktop with a ScreenCast of the monitor), which asks nobody. The monitor's
// pictures come over PipeWire into a pipewiresrc of this process; pointer and keys go through the
// session. Tests reach it through WaylandDesktop; never what the product uses.
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GstElement GstElement;

namespace vornix::test {

class MutterHarness {
public:
    // The desktop's session bus, its runtime folder (where PipeWire's socket is) and the monitor's
    // connector ("Meta-0" for mutter's virtual monitor).
    MutterHarness(const QString& busAddress, const QString& runtimeDir, const QString& monitor);
    ~MutterHarness();
    MutterHarness(const MutterHarness&) = delete;
    MutterHarness& operator=(const MutterHarness&) = delete;

    // Opens the sessions and the stream, and returns once the first picture came.
    bool start(int timeoutMs);
    const QString& error() const { return m_error; }

    // The newest picture; waits up to `timeoutMs` for the first.
    QImage latest(int timeoutMs);
    // Waits until a picture satisfies `condition` (the newest one first, then each new one).
    bool waitFor(const std::function<bool(const QImage&)>& condition, int timeoutMs, QImage* last);

    bool pointerMotion(double x, double y);
    bool pointerButton(int button, bool down);
    bool keysym(uint32_t keysym, bool down);

private:
    bool call(const char* service, const QString& path, const char* interface, const char* method, void* parameters,
              void** reply = nullptr);
    // Takes every picture that came since the last look; true when one did.
    bool pull();
    void stop();

    QString m_busAddress;
    QString m_runtimeDir;
    QString m_monitor;
    QString m_error;
    GDBusConnection* m_bus = nullptr;
    QString m_remoteSession;
    QString m_stream;
    unsigned m_streamSignal = 0;
    uint32_t m_node = 0;
    bool m_nodeKnown = false;
    int m_pipewireFd = -1;
    GstElement* m_pipeline = nullptr;
    GstElement* m_sink = nullptr;
    QImage m_latest;
    uint64_t m_pictures = 0;
};

} // namespace vornix::test
