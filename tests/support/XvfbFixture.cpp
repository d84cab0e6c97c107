/*
 * Runs private X servers for tests and puts plain windows on them. A server object starts Xvfb as
 * a child process, learns the display number through a pipe, may add a compositor and stops both
 * in its destructor. The fixture keeps one server per suite and points DISPLAY at it for that
 * time. Each test window has a connection of its own and waits for the server after a change, so
 * other clients see the result once the call returns. The last function runs a suite of this same
 * program in a child process on a fresh server.
 */
#include "XvfbFixture.h"

#include "Platform/x11/X11Errors.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vornix::test {

bool XvfbServer::installed()
{
    return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
}

XvfbServer::XvfbServer() : XvfbServer(Options{}) {}

XvfbServer::XvfbServer(const Options& options)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
        m_error = QStringLiteral("Xvfb is not installed");
        return;
    }
    // Servers started at the same moment by parallel tests can pick the same free display number;
    // the one that loses the lock exits before it reports a display, and a new one picks another.
    for (int attempt = 1; attempt <= 3 && !launch(program, options); ++attempt) {
    }
    if (m_pid > 0 && qEnvironmentVariable("VORNIX_TEST_COMPOSITOR") == QLatin1String("1")) {
        startCompositor();
    }
    // For scripts/screenshots, a desktop of mid grey as xcompmgr paints it, also without it: on the
    // server's black root a corner left clear (black without a compositor) could not be told apart.
    if (m_pid > 0 && !qEnvironmentVariable("VORNIX_SCREENS_DIR").isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("xsetroot")).isEmpty()) {
        run(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), QStringLiteral("#808080")});
    }
}

// The result says whether to stop trying, not whether it worked. False means that the server ended
// or stayed silent, which another attempt may cure. True covers success as well as a failed pipe
// or fork; m_pid and m_error tell these apart.
bool XvfbServer::launch(const QString& program, const Options& options)
{
    int fds[2];
    if (pipe(fds) != 0) {
        m_error = QStringLiteral("pipe failed");
        return true;
    }
    // Only the read end closes on exec. The write end has to survive it, because its number is
    // handed to the server as the -displayfd argument.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // Without -noreset the server would reset whenever its last client disconnects, losing what
    // one short-lived connection left for the next.
    QList<QByteArray> args = {program.toLocal8Bit(),
                              "-displayfd",
                              QByteArray::number(fds[1]),
                              "-screen",
                              "0",
                              QByteArray::number(options.width) + "x" + QByteArray::number(options.height) + "x24",
                              "-noreset",
                              "-nolisten",
                              "tcp"};
    for (const QString& a : options.extraArguments) {
        args << a.toLocal8Bit();
    }
    // The pointers lead into `args`, which must not change before the exec. The list is built
    // before the fork so that the child allocates nothing, as a lock held by another thread at the
    // fork would stay locked there.
    std::vector<char*> argv;
    for (QByteArray& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // The server goes with the test process even when that one crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died between the fork and prctl sends no signal any more; the changed
        // parent id gives that case away.
        if (getppid() != parent) {
            _exit(0);
        }
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        execv(argv[0], argv.data());
        // Reached only when exec fails. _exit leaves out the exit handlers and the buffered output
        // inherited from the test process.
        _exit(127);
    }
    // The read below reports an end of file only when no writer is left. With this copy open, a
    // server that exits early would go unnoticed until the 20 seconds are over.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        m_error = QStringLiteral("fork failed");
        return true;
    }
    m_pid = pid;
    // The server writes its display number and a newline once it accepts connections.
    QByteArray number;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        pollfd p{fds[0], POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            break;
        }
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        // The number may come in pieces, so it is collected up to the newline: "9" and then "9\n"
        // make 99.
        number.append(buf, static_cast<int>(n));
        if (number.contains('\n')) {
            break;
        }
    }
    close(fds[0]);
    number = number.trimmed();
    if (number.isEmpty()) {
        m_error = QStringLiteral("Xvfb did not report a display");
        // Killed in case it still runs, and reaped so that no zombie stays. The -1 marks that no
        // server is running.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        return false;
    }
    // Drops the message an earlier attempt may have left.
    m_error.clear();
    m_display = QStringLiteral(":") + QString::fromLatin1(number);
    return true;
}

// A failure here leaves the server itself running; it shows at most in m_error.
void XvfbServer::startCompositor()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xcompmgr"));
    if (program.isEmpty()) {
        m_error = QStringLiteral("VORNIX_TEST_COMPOSITOR is set but xcompmgr is not installed");
        return;
    }
    // execv wants writable strings, so the arguments are named locals that live until the fork is
    // done.
    QByteArray path = program.toLocal8Bit();
    QByteArray displayArg = m_display.toLocal8Bit();
    QByteArray flag = "-d";
    char* argv[] = {path.data(), flag.data(), displayArg.data(), nullptr};
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(0);
        }
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        execv(argv[0], argv);
        _exit(127);
    }
    if (pid < 0) {
        m_error = QStringLiteral("fork failed");
        return;
    }
    m_compositorPid = pid;
    // Ready once it owns the screen's compositing-manager selection.
    Display* display = XOpenDisplay(displayArg.constData());
    if (display == nullptr) {
        return;
    }
    // S0 is the selection for screen 0, the one launch() sets up.
    const Atom selection = XInternAtom(display, "_NET_WM_CM_S0", False);
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && XGetSelectionOwner(display, selection) == None) {
        usleep(20000);
    }
    XCloseDisplay(display);
}

XvfbServer::~XvfbServer()
{
    // The compositor is a client of the server, so it goes first, while its display still exists.
    if (m_compositorPid > 0) {
        kill(m_compositorPid, SIGTERM);
        waitpid(m_compositorPid, nullptr, 0);
    }
    if (m_pid <= 0) {
        return;
    }
    kill(m_pid, SIGTERM);
    // Gives the server up to 2 seconds (100 times 20 ms) to leave by itself, which lets it remove
    // its lock file and socket. Only then is it killed.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            return;
        }
        usleep(20000);
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
}

// Gives the exit code, or -1 when the program did not start, crashed or ran out of time. The
// display is set in a copy of the environment, so the calling process keeps its own.
int XvfbServer::run(const QString& program, const QStringList& arguments, int timeoutMs) const
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

XvfbServer* XvfbFixture::s_server = nullptr;
QByteArray XvfbFixture::s_previousDisplay;

void XvfbFixture::SetUpTestSuite()
{
    startSuiteServer(XvfbServer::Options{});
}

// Takes the options as an argument so that a suite can start its server with others than the
// defaults. Without Xvfb nothing is started, and SetUp() skips the tests.
void XvfbFixture::startSuiteServer(const XvfbServer::Options& options)
{
    if (!XvfbServer::installed()) {
        return;
    }
    s_server = new XvfbServer(options);
    // Kept before the variable is overwritten, for TearDownTestSuite() to put back.
    s_previousDisplay = qgetenv("DISPLAY");
    if (s_server->isRunning()) {
        qputenv("DISPLAY", s_server->displayName().toLocal8Bit());
    }
}

void XvfbFixture::TearDownTestSuite()
{
    delete s_server;
    s_server = nullptr;
    if (s_previousDisplay.isEmpty()) {
        qunsetenv("DISPLAY");
    } else {
        qputenv("DISPLAY", s_previousDisplay);
    }
}

// A machine without Xvfb skips the test; an installed server that did not come up fails it.
void XvfbFixture::SetUp()
{
    if (!XvfbServer::installed()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    ASSERT_TRUE(s_server != nullptr && s_server->isRunning()) << (s_server ? s_server->error().toStdString() : "");
}

// --- windows ----------------------------------------------------------------------------------

namespace {

void setNotificationType(Display* dpy, Window w)
{
    const Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    const Atom notification = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_NOTIFICATION", False);
    XChangeProperty(dpy, w, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&notification),
                    1);
}

void setNeverCapturedMark(Display* dpy, Window w)
{
    const Atom mark = XInternAtom(dpy, "_VORNIX_CAPTURE_NONE", False);
    // Xlib takes format 32 data as an array of longs, so this must be a long although only 32 bits
    // reach the server.
    const long one = 1;
    XChangeProperty(dpy, w, mark, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&one), 1);
}

// A process id means something only on its own machine, so the host name is written beside it.
void setPidProperty(Display* dpy, Window w, long pid)
{
    char host[256] = {};
    // The last byte is held back so that the zeroed array stays terminated even when the name is
    // cut.
    gethostname(host, sizeof host - 1);
    XChangeProperty(dpy, w, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(host), static_cast<int>(strlen(host)));
    const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
    XChangeProperty(dpy, w, pidAtom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
}

} // namespace

XTestWindow::XTestWindow(const QString& display, const QRect& rect, uint32_t rgb)
    : XTestWindow(display, rect, rgb, Options{})
{
}

XTestWindow::XTestWindow(const QString& display, const QRect& rect, uint32_t rgb, const Options& options)
{
    // Never opened while a grab of this process holds the server (the storm tests make windows
    // during a capture).
    auto* dpy = static_cast<Display*>(vornix::platform::x11::openDisplay(display.toLocal8Bit()));
    if (dpy == nullptr) {
        // This records a failure without leaving the test. m_display stays null, and the other
        // methods then do nothing.
        ADD_FAILURE() << "cannot open " << display.toStdString();
        return;
    }
    m_display = dpy;
    XSetWindowAttributes attrs{};
    attrs.background_pixel = rgb;
    attrs.override_redirect = options.overrideRedirect ? True : False;
    const Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), rect.x(), rect.y(), static_cast<unsigned>(rect.width()),
                                   static_cast<unsigned>(rect.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWBackPixel | CWOverrideRedirect, &attrs);
    m_window = static_cast<uint32_t>(w);
    // Every mark is set before the window is mapped, so whoever sees it appear finds them in
    // place.
    if (!options.wmClass.isEmpty()) {
        QByteArray cls = options.wmClass.toUtf8();
        // The same string serves as instance name and class name.
        XClassHint hint{cls.data(), cls.data()};
        XSetClassHint(dpy, w, &hint);
    }
    if (options.notification) {
        setNotificationType(dpy, w);
    }
    if (options.neverCaptured) {
        setNeverCapturedMark(dpy, w);
    }
    if (options.transientFor != 0) {
        XSetTransientForHint(dpy, w, options.transientFor);
    }
    if (options.pid != 0) {
        setPidProperty(dpy, w, options.pid);
    }
    m_gc = XCreateGC(dpy, w, 0, nullptr);
    // From here on the position counts from the new parent's corner. Done before the map, so the
    // window first shows up inside it.
    if (options.embedInto != 0) {
        XReparentWindow(dpy, w, options.embedInto, rect.x(), rect.y());
    }
    XMapWindow(dpy, w);
    XMoveWindow(dpy, w, rect.x(), rect.y()); // placed where asked even if something moved it
    XSync(dpy, False);
}

void XTestWindow::setClass(const QString& wmClass)
{
    if (m_display != nullptr) {
        QByteArray cls = wmClass.toUtf8();
        XClassHint hint{cls.data(), cls.data()};
        XSetClassHint(static_cast<Display*>(m_display), m_window, &hint);
        sync();
    }
}

void XTestWindow::markNotification()
{
    if (m_display != nullptr) {
        setNotificationType(static_cast<Display*>(m_display), m_window);
        sync();
    }
}

void XTestWindow::markNeverCaptured()
{
    if (m_display != nullptr) {
        setNeverCapturedMark(static_cast<Display*>(m_display), m_window);
        sync();
    }
}

void XTestWindow::setPid(long pid)
{
    if (m_display != nullptr) {
        setPidProperty(static_cast<Display*>(m_display), m_window, pid);
        sync();
    }
}

XTestWindow::~XTestWindow()
{
    if (m_display == nullptr) {
        return;
    }
    auto* dpy = static_cast<Display*>(m_display);
    // The graphics context and the window are freed through the connection, so it is closed last.
    XFreeGC(dpy, static_cast<GC>(m_gc));
    XDestroyWindow(dpy, m_window);
    XCloseDisplay(dpy);
}

void XTestWindow::fill(uint32_t rgb)
{
    if (m_display == nullptr) {
        return;
    }
    auto* dpy = static_cast<Display*>(m_display);
    // The background stays with the window, so the server repaints exposed parts in this colour by
    // itself. What fillRect() draws is not kept that way and is lost when the area is exposed
    // again.
    XSetWindowBackground(dpy, m_window, rgb);
    XClearWindow(dpy, m_window);
    XSync(dpy, False);
}

void XTestWindow::fillRect(const QRect& local, uint32_t rgb)
{
    if (m_display == nullptr) {
        return;
    }
    auto* dpy = static_cast<Display*>(m_display);
    XSetForeground(dpy, static_cast<GC>(m_gc), rgb);
    XFillRectangle(dpy, m_window, static_cast<GC>(m_gc), local.x(), local.y(), static_cast<unsigned>(local.width()),
                   static_cast<unsigned>(local.height()));
    XSync(dpy, False);
}

void XTestWindow::move(int x, int y)
{
    if (m_display != nullptr) {
        XMoveWindow(static_cast<Display*>(m_display), m_window, x, y);
        sync();
    }
}

void XTestWindow::raise()
{
    if (m_display != nullptr) {
        XRaiseWindow(static_cast<Display*>(m_display), m_window);
        sync();
    }
}

void XTestWindow::map()
{
    if (m_display != nullptr) {
        XMapWindow(static_cast<Display*>(m_display), m_window);
        sync();
    }
}

void XTestWindow::unmap()
{
    if (m_display != nullptr) {
        XUnmapWindow(static_cast<Display*>(m_display), m_window);
        sync();
    }
}

// Flushes the requests and waits until the server has handled them. False keeps received events in
// the queue.
void XTestWindow::sync()
{
    if (m_display != nullptr) {
        XSync(static_cast<Display*>(m_display), False);
    }
}

// `passed` is the exact number of tests that must pass in the child. The skip and the ASSERT
// checks return from this function only; the calling test goes on after it.
void runChildSuiteOnXvfb(const QString& childSuite, int passed, const QStringList& environment)
{
    if (!XvfbServer::installed()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.isRunning()) << xvfb.error().toStdString();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), xvfb.displayName());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const QString& variable : environment) {
        // Split at the first equals sign, so "A=b=c" sets A to "b=c".
        const qsizetype equals = variable.indexOf(u'=');
        env.insert(variable.left(equals), variable.mid(equals + 1));
    }
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The flag lets the child suite be one that ordinary runs leave out as disabled.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_also_run_disabled_tests"),
                                                          QStringLiteral("--gtest_filter=%1.*").arg(childSuite)});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // A filter that matches nothing can also exit with 0, so the count in the summary is checked
    // too. gtest writes "1 test" but "2 tests".
    const QString summary =
        passed == 1 ? QStringLiteral("[  PASSED  ] 1 test") : QStringLiteral("[  PASSED  ] %1 tests").arg(passed);
    EXPECT_TRUE(output.contains(summary)) << output.toStdString();
}

} // namespace vornix::test
