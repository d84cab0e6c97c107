#pragma once
// A private X server for tests: Xvfb on a free display (chosen by the server itself), killed when
// the object goes away, and plain Xlib windows to paint known colours with.
//
//   class MyTest : public vornix::test::XvfbFixture {};          // one 1920x1080 server per suite
//   TEST_F(MyTest, X) { XTestWindow w(display(), {0,0,100,100}, 0xff0000); ... }
//
// Tests skip only when Xvfb is not installed; a server that is installed but does not start fails.
#include <QRect>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sys/types.h>

namespace vornix::test {

class XvfbServer {
public:
    struct Options {
        int width = 1920;
        int height = 1080;
        QStringList extraArguments; // e.g. {"-extension", "Composite"}
    };

    static bool installed();

    XvfbServer();
    explicit XvfbServer(const Options& options);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool isRunning() const { return m_pid > 0 && !m_display.isEmpty(); }
    const QString& displayName() const { return m_display; } // ":N"
    const QString& error() const { return m_error; }

    // Runs an X client (xsetroot, xrandr, ...) against this server and waits for it; its exit code.
    int run(const QString& program, const QStringList& arguments, int timeoutMs = 15000) const;

private:
    // With VORNIX_TEST_COMPOSITOR=1 (scripts/screenshots): xcompmgr blends this server's windows.
    // One start; false when the server ended before it reported a display (worth another try).
    bool launch(const QString& program, const Options& options);
    void startCompositor();

    pid_t m_pid = -1;
    pid_t m_compositorPid = -1;
    QString m_display;
    QString m_error;
};

// One server per test suite; $DISPLAY points at it while the suite runs. A suite whose screen is
// not 1920x1080 hides SetUpTestSuite with its own that calls startSuiteServer:
//   static void SetUpTestSuite() { startSuiteServer({.width = 1366, .height = 768}); }
class XvfbFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    static void startSuiteServer(const XvfbServer::Options& options);
    void SetUp() override;

    static const QString& display() { return s_server->displayName(); }
    static XvfbServer& server() { return *s_server; }

private:
    static XvfbServer* s_server;
    static QByteArray s_previousDisplay;
};

// Runs this test binary's disabled suite `childSuite` in a child process on a private Xvfb of its
// own, for tests that need an application of their own on that display; the child must pass
// `passed` tests. `environment` adds or replaces variables (QT_QPA_PLATFORM is "xcb" unless set).
// Skips when Xvfb is not installed.
void runChildSuiteOnXvfb(const QString& childSuite, int passed, const QStringList& environment = {});

// A window of one colour on its own connection. Colours are 0xRRGGBB.
class XTestWindow {
public:
    struct Options {
        QString wmClass; // class and instance of WM_CLASS; none when empty
        bool overrideRedirect = false;
        bool notification = false;  // typed as a notification banner
        bool neverCaptured = false; // carries the mark of windows no capture may show
        uint32_t transientFor = 0;  // WM_TRANSIENT_FOR: the window it is a popup of
        long pid = 0;               // _NET_WM_PID, with this machine's name as WM_CLIENT_MACHINE
        // Reparented into this window of another client before it is mapped (as a tray icon is
        // embedded into a panel); `rect` is then inside that window.
        uint32_t embedInto = 0;
    };

    XTestWindow(const QString& display, const QRect& rect, uint32_t rgb);
    XTestWindow(const QString& display, const QRect& rect, uint32_t rgb, const Options& options);
    ~XTestWindow();
    XTestWindow(const XTestWindow&) = delete;
    XTestWindow& operator=(const XTestWindow&) = delete;

    uint32_t id() const { return m_window; }
    void fill(uint32_t rgb);
    void fillRect(const QRect& local, uint32_t rgb);
    void move(int x, int y);
    void raise();
    void map();
    void unmap();
    void sync();
    // Marks set after the window is mapped, as toolkits often do.
    void setClass(const QString& wmClass);
    void markNotification();
    void markNeverCaptured();
    void setPid(long pid);

private:
    void* m_display = nullptr;
    uint32_t m_window = 0;
    void* m_gc = nullptr;
};

} // namespace vornix::test
