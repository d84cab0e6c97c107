/*
 * Drives a mutter desktop over its D-Bus API and reads the monitor's pictures through a GStreamer
 * pipeline. start() opens a remote desktop session, ties a screen cast to it, waits for the
 * PipeWire node's number and plays a pipeline that ends in an appsink. pull() then moves finished
 * pictures from the sink into m_latest, which latest() and waitFor() build on, while the input
 * methods send their events through the remote session. Each step of start() uses what the one
 * before it produced, and stop() takes down whatever part was reached.
 */
#include "support/MutterHarness.h"

#include "support/TestUtil.h"

// Qt names a macro `signals`, which GIO's headers use as a name.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vornix::test {

namespace {

constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";
// Limit for one D-Bus call, in milliseconds.
constexpr int kCallLimitMs = 20000;

// Spins both Qt's loop and GLib's default context (the bus's signals are dispatched there).
bool spinUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        // One last look after the time is up, so a condition met during the final round still
        // counts. With a timeout of 0 the condition is still tried.
        if (deadline.hasExpired())
            return condition();
        // Dispatches what is ready without blocking; the short sleep below keeps the wait from
        // using a whole core.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        g_usleep(2000);
    }
    return true;
}

// A connected socket to the desktop's PipeWire daemon: pipewiresrc connects through it, so this
// process's own XDG_RUNTIME_DIR stays the test's.
int connectPipeWire(const QString& runtimeDir)
{
    const QByteArray path = (runtimeDir + QStringLiteral("/pipewire-0")).toLocal8Bit();
    sockaddr_un address{};
    // Equal length is refused too: sun_path needs one byte more for the terminating zero, which
    // the zeroed struct supplies. A long runtime folder therefore ends in -1, like a failed
    // connect.
    if (path.size() >= static_cast<qsizetype>(sizeof address.sun_path))
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    // The caller owns the descriptor. Close-on-exec keeps it out of programs the test process
    // starts.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

MutterHarness::MutterHarness(const QString& busAddress, const QString& runtimeDir, const QString& monitor)
    : m_busAddress(busAddress)
    , m_runtimeDir(runtimeDir)
    , m_monitor(monitor)
{
}

MutterHarness::~MutterHarness()
{
    stop();
}

bool MutterHarness::call(const char* service, const QString& path, const char* interface, const char* method,
                         void* parameters, void** reply)
{
    GError* error = nullptr;
    // A floating `parameters` value is consumed by the call, which is why callers pass
    // g_variant_new() straight in and never release it.
    GVariant* answer = g_dbus_connection_call_sync(m_bus, service, path.toUtf8().constData(), interface, method,
                                                   static_cast<GVariant*>(parameters), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                   kCallLimitMs, nullptr, &error);
    if (answer == nullptr) {
        m_error = QStringLiteral("%1.%2: %3")
                      .arg(QString::fromLatin1(interface), QString::fromLatin1(method),
                           QString::fromUtf8(error ? error->message : "no answer"));
        g_clear_error(&error);
        return false;
    }
    // With `reply` given, the caller takes over the reference and must release it.
    if (reply != nullptr)
        *reply = answer;
    else
        g_variant_unref(answer);
    return true;
}

bool MutterHarness::start(int timeoutMs)
{
    // One deadline covers both waits below, for the node and for the first picture: what the first
    // uses up is missing from the second.
    QDeadlineTimer deadline(timeoutMs);
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    GError* error = nullptr;
    m_bus = g_dbus_connection_new_for_address_sync(
        m_busAddress.toUtf8().constData(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                          | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (m_bus == nullptr) {
        m_error = QStringLiteral("the desktop's bus: ") + QString::fromUtf8(error ? error->message : "?");
        g_clear_error(&error);
        return false;
    }

    void* reply = nullptr;
    if (!call(kRemoteDesktop, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), kRemoteDesktop, "CreateSession",
              nullptr, &reply))
        return false;
    const gchar* sessionPath = nullptr;
    // "&o" borrows the string from the reply, so it has to be copied into a QString before the
    // reply is released.
    g_variant_get(static_cast<GVariant*>(reply), "(&o)", &sessionPath);
    m_remoteSession = QString::fromUtf8(sessionPath);
    g_variant_unref(static_cast<GVariant*>(reply));

    if (!call(kRemoteDesktop, m_remoteSession, "org.freedesktop.DBus.Properties", "Get",
              g_variant_new("(ss)", "org.gnome.Mutter.RemoteDesktop.Session", "SessionId"), &reply))
        return false;
    GVariant* boxed = nullptr;
    // Get answers with the property wrapped in a variant; unpacking gives a reference of its own,
    // released separately from the reply.
    g_variant_get(static_cast<GVariant*>(reply), "(v)", &boxed);
    const QString sessionId = QString::fromUtf8(g_variant_get_string(boxed, nullptr));
    g_variant_unref(boxed);
    g_variant_unref(static_cast<GVariant*>(reply));

    // g_variant_new() uses up the builder's contents, so the same variable is initialised again
    // before RecordMonitor.
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // Binds the cast to the remote session. That is why Start and Stop are sent to the remote
    // session alone, and why pointer positions can name the cast's stream.
    g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id",
                          g_variant_new_string(sessionId.toUtf8().constData()));
    if (!call(kScreenCast, QStringLiteral("/org/gnome/Mutter/ScreenCast"), kScreenCast, "CreateSession",
              g_variant_new("(a{sv})", &options), &reply))
        return false;
    g_variant_get(static_cast<GVariant*>(reply), "(&o)", &sessionPath);
    const QString castSession = QString::fromUtf8(sessionPath);
    g_variant_unref(static_cast<GVariant*>(reply));

    // The cursor is left out of the pictures: tests count pixels of windows under it.
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "cursor-mode", g_variant_new_uint32(0));
    if (!call(kScreenCast, castSession, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
              g_variant_new("(sa{sv})", m_monitor.toUtf8().constData(), &options), &reply))
        return false;
    g_variant_get(static_cast<GVariant*>(reply), "(&o)", &sessionPath);
    m_stream = QString::fromUtf8(sessionPath);
    g_variant_unref(static_cast<GVariant*>(reply));

    // Subscribed before Start, since the node may be announced as soon as the session runs and a
    // signal sent earlier would be missed. The callback keeps a plain pointer to this object, so
    // stop() has to unsubscribe it.
    m_streamSignal = g_dbus_connection_signal_subscribe(
        m_bus, nullptr, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", m_stream.toUtf8().constData(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer self) {
            auto* harness = static_cast<MutterHarness*>(self);
            g_variant_get(parameters, "(u)", &harness->m_node);
            harness->m_nodeKnown = true;
        },
        this, nullptr);
    if (!call(kRemoteDesktop, m_remoteSession, "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr))
        return false;
    // Start has returned by now, but the signal is delivered only while GLib's default context is
    // being run, which this wait does.
    if (!spinUntil([&] { return m_nodeKnown; }, static_cast<int>(deadline.remainingTime()))) {
        m_error = QStringLiteral("mutter's screen cast never named its PipeWire node");
        return false;
    }

    m_pipewireFd = connectPipeWire(m_runtimeDir);
    if (m_pipewireFd < 0) {
        m_error = QStringLiteral("cannot connect to PipeWire in ") + m_runtimeDir;
        return false;
    }
    // BGRx is the layout pull() wraps in a QImage. The sink holds at most two pictures and drops
    // the oldest, so a slow test sees recent ones, and sync=false hands them over without waiting
    // for their display time.
    const QByteArray description =
        QStringLiteral("pipewiresrc fd=%1 path=%2 always-copy=true ! videoconvert ! video/x-raw,format=BGRx "
                       "! appsink name=sink max-buffers=2 drop=true sync=false")
            .arg(m_pipewireFd)
            .arg(m_node)
            .toUtf8();
    m_pipeline = gst_parse_launch(description.constData(), &error);
    if (m_pipeline == nullptr) {
        m_error = QStringLiteral("the screenshot pipeline: ") + QString::fromUtf8(error ? error->message : "?");
        g_clear_error(&error);
        return false;
    }
    // The parser can return a pipeline and still set an error for something it recovered from.
    g_clear_error(&error);
    m_sink = gst_bin_get_by_name(GST_BIN(m_pipeline), "sink");
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        m_error = QStringLiteral("the screenshot pipeline does not play");
        return false;
    }
    // A playing pipeline proves little by itself, so success also needs a picture to have arrived.
    if (latest(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))).isNull()) {
        m_error = QStringLiteral("no picture of the monitor came over PipeWire");
        return false;
    }
    return true;
}

// Works after a start() that failed halfway, since each part is checked before it is released, and
// a second call finds nothing left to do.
void MutterHarness::stop()
{
    if (m_pipeline != nullptr) {
        // The pipeline goes first because its source was handed the descriptor closed below.
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_sink);
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
        m_sink = nullptr;
    }
    if (m_pipewireFd >= 0) {
        ::close(m_pipewireFd);
        m_pipewireFd = -1;
    }
    if (m_bus != nullptr) {
        // Both need the connection, so they come before it is closed.
        if (m_streamSignal != 0)
            g_dbus_connection_signal_unsubscribe(m_bus, m_streamSignal);
        if (!m_remoteSession.isEmpty())
            call(kRemoteDesktop, m_remoteSession, "org.gnome.Mutter.RemoteDesktop.Session", "Stop", nullptr);
        g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
        g_object_unref(m_bus);
        m_bus = nullptr;
    }
}

bool MutterHarness::pull()
{
    if (m_sink == nullptr)
        return false;
    bool got = false;
    // A zero timeout returns at once when the sink is empty. Draining it leaves the newest picture
    // in m_latest and overwrites older ones.
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink), 0)) {
        GstVideoInfo info;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) && buffer != nullptr
            && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
            // Rows may be padded, so the size check uses the stride: a buffer shorter than stride
            // times height is skipped. The copy is needed because the QImage only wraps memory
            // that is unmapped right after.
            if (map.size >= static_cast<gsize>(stride) * static_cast<gsize>(info.height)) {
                // BGRx in memory is 0xffRRGGBB read as a 32-bit word here.
                m_latest = QImage(map.data, info.width, info.height, stride, QImage::Format_RGB32).copy();
                ++m_pictures;
                got = true;
            }
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    return got;
}

QImage MutterHarness::latest(int timeoutMs)
{
    pull();
    // Returns at once when a picture is already stored, even if nothing new came; the result is
    // null if none arrived in time.
    spinUntil([&] { return pull() || !m_latest.isNull(); }, timeoutMs);
    return m_latest;
}

bool MutterHarness::waitFor(const std::function<bool(const QImage&)>& condition, int timeoutMs, QImage* last)
{
    QDeadlineTimer deadline(timeoutMs);
    QImage picture = latest(timeoutMs);
    bool met = !picture.isNull() && condition(picture);
    while (!met && !deadline.hasExpired()) {
        // Waits for a new picture instead of testing the old one again. When several come in one
        // pull, only the newest is judged.
        if (!spinUntil([&] { return pull(); }, static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
            break;
        picture = m_latest;
        met = condition(picture);
    }
    // Filled on failure too, so a test can show what was on the screen; null if no picture ever
    // came.
    if (last != nullptr)
        *last = picture;
    return met;
}

bool MutterHarness::pointerMotion(double x, double y)
{
    // The position goes with the stream's path, so start() must have set m_stream.
    return call(kRemoteDesktop, m_remoteSession, "org.gnome.Mutter.RemoteDesktop.Session",
                "NotifyPointerMotionAbsolute", g_variant_new("(sdd)", m_stream.toUtf8().constData(), x, y));
}

bool MutterHarness::pointerButton(int button, bool down)
{
    return call(kRemoteDesktop, m_remoteSession, "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerButton",
                g_variant_new("(ib)", button, down ? TRUE : FALSE));
}

bool MutterHarness::keysym(uint32_t keysym, bool down)
{
    return call(kRemoteDesktop, m_remoteSession, "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeysym",
                g_variant_new("(ub)", keysym, down ? TRUE : FALSE));
}

} // namespace vornix::test
