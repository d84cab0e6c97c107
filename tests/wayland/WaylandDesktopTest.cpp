// The Wayland test bed itself (tests/support/WaylandDesktop.h): it starts, a Wayland-native window
// shows on the harness's pictures and takes its clicks and keys, the portal's screen-cast dialog
// is answered by the harness (shared, remembered, refused) and the stream's pictures arrive, and
// the bed stops with nothing of it left.
#include "support/WaylandDesktop.h"
#include "support/TestUtil.h"

// Qt names a macro `signals`, which GIO's headers use as a name.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#pragma pop_macro("signals")
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace vornix::test {
namespace {

constexpr uint32_t kRed = 0xd02020;
constexpr uint32_t kGreen = 0x20b040;

std::string details(WaylandDesktop& desktop)
{
    const QString dir = qEnvironmentVariable("VORNIX_BINARY_DIR") + QStringLiteral("/test-output/wayland");
    QDir().mkpath(dir);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString path = dir + u'/' + QString::fromLatin1(info->name()) + QStringLiteral(".png");
    desktop.saveScreenshot(path);
    return (desktop.error() + QStringLiteral("\nscreen in ") + path + u'\n' + desktop.log()).toStdString();
}

class WaylandDesktopTest : public WaylandDesktopFixture {};

TEST_F(WaylandDesktopTest, ANativeWindowShowsWhereAskedAndTakesClicksAndKeys)
{
    auto red = desktop().openWindow({200, 150, 400, 300}, kRed, QStringLiteral("red"));
    ASSERT_NE(red, nullptr);
    ASSERT_TRUE(red->waitShown()) << red->events().join(u'\n').toStdString() << details(desktop());
    EXPECT_EQ(red->frame(), QRect(200, 150, 400, 300));
    EXPECT_EQ(red->visiblePixels(), 400 * 300);

    // A second window over a corner of the first hides that much of it on the picture.
    auto green = desktop().openWindow({500, 350, 300, 200}, kGreen, QStringLiteral("green"));
    ASSERT_NE(green, nullptr);
    ASSERT_TRUE(green->waitShown()) << details(desktop());
    ASSERT_TRUE(desktop().waitForScreen([&](const QImage&) { return red->visiblePixels() == 400 * 300 - 100 * 100; }))
        << red->visiblePixels() << details(desktop());

    // The click lands where it was aimed, in the window's own coordinates; the keys go to the
    // window the click focused (a throw-away modifier first: a session's first key can be lost).
    ASSERT_TRUE(desktop().click({250, 210}));
    ASSERT_TRUE(red->waitForClicks(1)) << red->events().join(u'\n').toStdString();
    EXPECT_EQ(red->clicks().front(), QPoint(50, 60));
    EXPECT_TRUE(green->clicks().empty());
    ASSERT_TRUE(desktop().tapKey(0xffe1));
    ASSERT_TRUE(desktop().typeText(QStringLiteral("Hi 42")));
    EXPECT_TRUE(red->waitForText(QStringLiteral("Hi 42"))) << red->events().join(u'\n').toStdString();

    // A closed window leaves the picture.
    green->close();
    EXPECT_TRUE(desktop().waitForScreen([&](const QImage&) { return red->visiblePixels() == 400 * 300; }))
        << details(desktop());
}

// --- a portal client of its own, in a child process run as the desktop's user ----------------------

// What the child is asked to do, through its environment.
constexpr const char* kChildToken = "VORNIX_PORTAL_TOKEN";   // a restore token to pass; none when empty
constexpr const char* kChildExpect = "VORNIX_PORTAL_EXPECT"; // "granted" or "cancelled"
constexpr const char* kChildRemote = "VORNIX_PORTAL_REMOTE"; // "1": a remote desktop session (input too)
constexpr const char* kChildWindow = "VORNIX_PORTAL_WINDOW"; // "1": a window source, not a monitor

struct PortalClient {
    GDBusConnection* bus = nullptr;
    QString sender;
    int requests = 0;

    // Calls a portal method that answers through a Request object; the response's code and results.
    std::pair<int, GVariant*> request(const char* interface, const char* method, const QString& session,
                                      GVariantBuilder* options, const char* extraString = nullptr)
    {
        const QString token = QStringLiteral("vornix%1").arg(++requests);
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
        g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.toUtf8().constData()));
        std::pair<int, GVariant*> response{-1, nullptr};
        const guint subscription = g_dbus_connection_signal_subscribe(
            bus, nullptr, "org.freedesktop.portal.Request", "Response", path.toUtf8().constData(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
                auto* out = static_cast<std::pair<int, GVariant*>*>(data);
                guint32 code = 0;
                g_variant_get(parameters, "(u@a{sv})", &code, &out->second);
                out->first = static_cast<int>(code);
            },
            &response, nullptr);
        GVariant* parameters = nullptr;
        if (session.isEmpty())
            parameters = g_variant_new("(a{sv})", options);
        else if (extraString != nullptr)
            parameters = g_variant_new("(osa{sv})", session.toUtf8().constData(), extraString, options);
        else
            parameters = g_variant_new("(oa{sv})", session.toUtf8().constData(), options);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop",
                                                      "/org/freedesktop/portal/desktop", interface, method, parameters,
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
        if (reply == nullptr) {
            std::printf("[portal] %s failed: %s\n", method, error ? error->message : "?");
            g_clear_error(&error);
        } else {
            g_variant_unref(reply);
            // The dialog may wait for the harness, which waits for the screen: generous.
            waitUntil(
                [&] {
                    g_main_context_iteration(nullptr, FALSE);
                    return response.first >= 0;
                },
                180000);
        }
        g_dbus_connection_signal_unsubscribe(bus, subscription);
        std::printf("[portal] %s answered %d\n", method, response.first);
        std::fflush(stdout);
        return response;
    }
};

TEST(WaylandPortalChild, DISABLED_ScreenCast)
{
    const QString expect = qEnvironmentVariable(kChildExpect);
    const QByteArray token = qgetenv(kChildToken);
    PortalClient portal;
    GError* error = nullptr;
    portal.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(portal.bus, nullptr) << (error ? error->message : "");
    portal.sender = QString::fromUtf8(g_dbus_connection_get_unique_name(portal.bus) + 1).replace(u'.', u'_');
    const bool remoteDesktop = qEnvironmentVariable(kChildRemote) == QLatin1String("1");
    const char* screenCast = "org.freedesktop.portal.ScreenCast";
    const char* remote = "org.freedesktop.portal.RemoteDesktop";
    // A remote desktop session is made and started on its own interface, its sources chosen on the
    // screen cast's.
    const char* sessionInterface = remoteDesktop ? remote : screenCast;

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string("vornixsession"));
    auto [created, createdResults] = portal.request(sessionInterface, "CreateSession", {}, &options);
    ASSERT_EQ(created, 0);
    const gchar* sessionPath = nullptr;
    ASSERT_TRUE(g_variant_lookup(createdResults, "session_handle", "&s", &sessionPath));
    const QString session = QString::fromUtf8(sessionPath);

    if (remoteDesktop) {
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(3)); // keyboard and pointer
        ASSERT_EQ(portal.request(remote, "SelectDevices", session, &options).first, 0);
    }
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const bool window = qEnvironmentVariable(kChildWindow) == QLatin1String("1");
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(window ? 2 : 1));
    g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(2));
    if (!remoteDesktop)
        g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(2));
    if (!token.isEmpty())
        g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(token.constData()));
    ASSERT_EQ(portal.request(screenCast, "SelectSources", session, &options).first, 0);

    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    std::printf("[portal] starting\n");
    std::fflush(stdout);
    auto [started, results] = portal.request(sessionInterface, "Start", session, &options, "");
    if (expect == QLatin1String("cancelled")) {
        EXPECT_EQ(started, 1);
        return;
    }
    ASSERT_EQ(started, 0);
    guint32 devices = 0;
    if (g_variant_lookup(results, "devices", "u", &devices))
        std::printf("[portal] devices %u\n", devices);
    const gchar* restore = nullptr;
    if (g_variant_lookup(results, "restore_token", "&s", &restore))
        std::printf("[portal] restore token %s\n", restore);
    GVariantIter* streams = nullptr;
    ASSERT_TRUE(g_variant_lookup(results, "streams", "a(ua{sv})", &streams));
    guint32 node = 0;
    GVariant* properties = nullptr;
    ASSERT_TRUE(g_variant_iter_next(streams, "(u@a{sv})", &node, &properties));
    gint32 width = 0, height = 0;
    g_variant_lookup(properties, "size", "(ii)", &width, &height);
    std::printf("[portal] stream node %u, %dx%d\n", node, width, height);

    GUnixFDList* fds = nullptr;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GVariant* pipeWire = g_dbus_connection_call_with_unix_fd_list_sync(
        portal.bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", screenCast,
        "OpenPipeWireRemote", g_variant_new("(oa{sv})", session.toUtf8().constData(), &options), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &fds, nullptr, &error);
    ASSERT_NE(pipeWire, nullptr) << (error ? error->message : "");
    gint32 handle = 0;
    g_variant_get(pipeWire, "(h)", &handle);
    const int fd = g_unix_fd_list_get(fds, handle, nullptr);
    ASSERT_GE(fd, 0);

    gst_init(nullptr, nullptr);
    const QByteArray description = QStringLiteral("pipewiresrc fd=%1 path=%2 ! videoconvert ! video/x-raw,format=BGRx"
                                                  " ! appsink name=sink max-buffers=1 drop=true sync=false")
                                       .arg(fd)
                                       .arg(node)
                                       .toUtf8();
    GstElement* pipeline = gst_parse_launch(description.constData(), nullptr);
    ASSERT_NE(pipeline, nullptr);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 60 * GST_SECOND);
    ASSERT_NE(sample, nullptr) << "no picture came over PipeWire";
    GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    gint frameWidth = 0, frameHeight = 0;
    gst_structure_get_int(caps, "width", &frameWidth);
    gst_structure_get_int(caps, "height", &frameHeight);
    // What the picture holds: pixels of the test windows' red, and of anything else not black.
    int red = 0, other = 0, redLeft = frameWidth, redTop = frameHeight;
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        GstVideoInfo info;
        gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
        for (int y = 0; y < frameHeight; ++y) {
            const auto* line = reinterpret_cast<const uint32_t*>(map.data + y * GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
            for (int x = 0; x < frameWidth; ++x) {
                const uint32_t rgb = line[x] & 0xffffffu;
                if (rgb == kRed) {
                    ++red;
                    redLeft = std::min(redLeft, x);
                    redTop = std::min(redTop, y);
                }
                other += rgb != kRed && rgb != 0 ? 1 : 0;
            }
        }
        gst_buffer_unmap(buffer, &map);
    }
    std::printf("[portal] picture %dx%d, %d red from %d,%d, %d other\n", frameWidth, frameHeight, red, redLeft, redTop,
                other);
    std::fflush(stdout);
    EXPECT_EQ(frameWidth, width);
    EXPECT_EQ(frameHeight, height);
    gst_sample_unref(sample);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    ::close(fd);
}

// Runs the child above as the desktop's user (the portal answers only such callers), with `token`.
std::unique_ptr<QProcess> startPortalChild(WaylandDesktop& desktop, const QString& expect, const QString& token = {},
                                           bool remoteDesktop = false, bool window = false)
{
    QProcessEnvironment env = desktop.clientEnvironment();
    env.insert(QStringLiteral("HOME"), desktop.folder() + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), desktop.folder() + QStringLiteral("/cache"));
    env.insert(QString::fromLatin1(kChildExpect), expect);
    env.insert(QString::fromLatin1(kChildToken), token);
    env.insert(QString::fromLatin1(kChildRemote), remoteDesktop ? QStringLiteral("1") : QStringLiteral("0"));
    env.insert(QString::fromLatin1(kChildWindow), window ? QStringLiteral("1") : QStringLiteral("0"));
    auto child = std::make_unique<QProcess>();
    child->setProcessEnvironment(env);
    child->setProcessChannelMode(QProcess::MergedChannels);
    WaylandDesktop::runAsUser(*child);
    child->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_also_run_disabled_tests"),
                  QStringLiteral("--gtest_filter=WaylandPortalChild.DISABLED_ScreenCast")});
    return child;
}

QString finish(QProcess& child, QByteArray& output)
{
    waitUntil(
        [&] {
            output += child.readAll();
            return child.state() == QProcess::NotRunning;
        },
        180000);
    output += child.readAll();
    return QString::fromUtf8(output);
}

TEST_F(WaylandDesktopTest, ThePortalsDialogIsAnsweredAndItsStreamSendsPictures)
{
    // Shared with "Remember this selection": the stream sends pictures and a restore token comes back.
    auto child = startPortalChild(desktop(), QStringLiteral("granted"));
    ASSERT_TRUE(child->waitForStarted(10000));
    QByteArray output;
    ASSERT_TRUE(desktop().answerPortalDialog({.share = true, .remember = true}))
        << (output += child->readAll()).toStdString() << details(desktop());
    QString printed = finish(*child, output);
    ASSERT_EQ(child->exitCode(), 0) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("[portal] picture 1920x1080"))) << printed.toStdString();
    const int at = printed.indexOf(QStringLiteral("[portal] restore token "));
    ASSERT_GE(at, 0) << printed.toStdString();
    const QString token = printed.mid(at + 23).section(u'\n', 0, 0).trimmed();

    // With the token the same share starts with no dialog: the harness clicks nothing this time.
    child = startPortalChild(desktop(), QStringLiteral("granted"), token);
    ASSERT_TRUE(child->waitForStarted(10000));
    output.clear();
    printed = finish(*child, output);
    ASSERT_EQ(child->exitCode(), 0) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("[portal] picture 1920x1080"))) << printed.toStdString();

    // Refused: the dialog's Cancel answers the request as cancelled.
    child = startPortalChild(desktop(), QStringLiteral("cancelled"));
    ASSERT_TRUE(child->waitForStarted(10000));
    output.clear();
    ASSERT_TRUE(desktop().answerPortalDialog({.share = false}))
        << (output += child->readAll()).toStdString() << details(desktop());
    printed = finish(*child, output);
    EXPECT_EQ(child->exitCode(), 0) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("[portal] Start answered 1"))) << printed.toStdString();
    EXPECT_FALSE(desktop().portalDialogShown());

    // A remote desktop session: its dialog's "Allow remote interaction" switch turned on grants the
    // keyboard and the pointer (3) with the stream.
    child = startPortalChild(desktop(), QStringLiteral("granted"), {}, true);
    ASSERT_TRUE(child->waitForStarted(10000));
    output.clear();
    ASSERT_TRUE(desktop().answerPortalDialog({.share = true, .allowRemoteInteraction = true}))
        << (output += child->readAll()).toStdString() << details(desktop());
    printed = finish(*child, output);
    ASSERT_EQ(child->exitCode(), 0) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("[portal] devices 3"))) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("[portal] picture 1920x1080"))) << printed.toStdString();
}

// Under gnome-shell the dialog lists windows: a window share sends that window alone.
class WaylandShellDesktopTest : public WaylandDesktopFixture {
protected:
    static void SetUpTestSuite()
    {
        WaylandDesktop::Options options;
        options.shell = true;
        WaylandDesktop::startSuite(options);
    }
};

TEST_F(WaylandShellDesktopTest, AWindowShareSendsThatWindowAlone)
{
    auto red = desktop().openWindow({300, 200, 400, 300}, kRed, QStringLiteral("red"));
    ASSERT_NE(red, nullptr);
    ASSERT_TRUE(red->waitShown()) << details(desktop());

    auto child = startPortalChild(desktop(), QStringLiteral("granted"), {}, false, true);
    ASSERT_TRUE(child->waitForStarted(10000));
    QByteArray output;
    ASSERT_TRUE(desktop().answerPortalDialog({.window = true, .row = 0}))
        << (output += child->readAll()).toStdString() << details(desktop());
    const QString printed = finish(*child, output);
    ASSERT_EQ(child->exitCode(), 0) << printed.toStdString();
    // The window alone, whole, on black: nothing of the desktop around it.
    EXPECT_TRUE(printed.contains(QStringLiteral(", 120000 red from "))) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral(", 0 other\n"))) << printed.toStdString();
}

// A desktop of the test's own, started and stopped cold: nothing of it is left behind.
TEST(WaylandDesktopLifetime, StartsColdAndStopsLeavingNothing)
{
    if (const QString absent = WaylandDesktop::missing(); !absent.isEmpty())
        GTEST_SKIP() << "not installed: " << absent.toStdString();
    WaylandDesktop desktop;
    ASSERT_TRUE(desktop.start()) << desktop.error().toStdString() << "\n" << desktop.log().toStdString();
    const QString folder = desktop.folder();
    const QString x11 = QStringLiteral("/tmp/.X11-unix/X") + desktop.x11Display().mid(1);
    EXPECT_TRUE(QFileInfo::exists(x11));
    EXPECT_EQ(desktop.screenshot().size(), QSize(1920, 1080));
    // A client of it: an X client through XWayland, with the variables the desktop gives.
    QProcess xclient;
    xclient.setProcessEnvironment(desktop.clientEnvironment());
    WaylandDesktop::runAsUser(xclient);
    xclient.start(QStringLiteral("xdpyinfo"), {});
    ASSERT_TRUE(xclient.waitForFinished(30000));
    EXPECT_EQ(xclient.exitCode(), 0) << xclient.readAll().toStdString();

    EXPECT_TRUE(desktop.stop());
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_FALSE(QFileInfo::exists(x11));
}

} // namespace
} // namespace vornix::test
