/*
 * Runs a private GNOME Wayland desktop for tests: buses, PipeWire, a headless compositor and the
 * screen cast portal, as child processes of another user inside one temporary folder. Starting
 * goes part by part, and each wait fails early when an already started process ends. A harness
 * connected to the compositor then supplies pictures of the screen and takes pointer and key
 * input, and the portal's dialog is answered by reading those pictures and clicking. Stopping ends
 * the parts in reverse, sweeps up processes that still carry the desktop's runtime folder in their
 * environment, and deletes the folder with its logs. One desktop can be shared by a suite, and the
 * fixture skips or fails its tests depending on why that desktop is absent.
 */
#include "support/WaylandDesktop.h"

#include "support/MutterHarness.h"
#include "support/PortalDialog.h"
#include "support/TestUtil.h"

// Qt names a macro `signals`, which GIO's headers use as a name.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")
#include <gst/gst.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vornix::test {

namespace {

// Keysyms, as key() takes them, not keycodes. typeText sends Latin-1 characters through the same
// path.
constexpr uint32_t kSuperL = 0xffeb;
constexpr uint32_t kReturn = 0xff0d;
constexpr uint32_t kTab = 0xff09;
constexpr int kLeftButton = 272;

const char* const kPortal = "org.freedesktop.portal.Desktop";

// An empty result means not installed. missing() tests for that, so startOnce can pass the path
// straight to startProcess once missing() has found nothing absent.
QString libexec(const char* name)
{
    const QString path = QStringLiteral("/usr/libexec/") + QString::fromLatin1(name);
    return QFileInfo(path).isExecutable() ? path : QString();
}

// A file that cannot be opened reads as empty, which lets the polling callers treat a log that
// does not exist yet like one with nothing in it.
QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool gtkTypelibInstalled()
{
    for (const QString& dir :
         {QStringLiteral("/usr/lib/x86_64-linux-gnu/girepository-1.0"),
          QStringLiteral("/usr/lib/aarch64-linux-gnu/girepository-1.0"), QStringLiteral("/usr/lib/girepository-1.0")}) {
        if (QFile::exists(dir + QStringLiteral("/Gtk-3.0.typelib")))
            return true;
    }
    return false;
}

// The session bus of the stack: only the processes the bed starts serve on it (no service
// activation). The root test connects too (the harness), and so does any user.
bool writeBusConfig(const QString& path, const QString& socket)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                   .arg(socket)
                   .toUtf8());
    return file.error() == QFile::NoError;
}

// Finds processes by an exact NAME=value entry in the environment they were started with. The
// entries in /proc are separated by NUL bytes, so the match includes the bytes around it: a search
// for X=/a finds neither X=/ab nor MY_X=/a. The test process itself and processes whose
// environment cannot be read are left out.
std::vector<pid_t> processesWithVariable(const QByteArray& entry)
{
    std::vector<pid_t> found;
    const pid_t self = getpid();
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = name.toInt(&number);
        if (!number || pid == self)
            continue;
        QFile environ(QStringLiteral("/proc/") + name + QStringLiteral("/environ"));
        if (!environ.open(QIODevice::ReadOnly))
            continue;
        const QByteArray all = environ.readAll();
        if (all.startsWith(entry + '\0') || all.contains('\0' + entry + '\0'))
            found.push_back(pid);
    }
    return found;
}

// Signal 0 delivers nothing and just checks the pid. A failure other than ESRCH, such as EPERM,
// means the process still exists.
bool gone(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    // A zombie (its parent is gone and nobody reaps it here) counts as gone.
    const QString status = readFile(QStringLiteral("/proc/%1/status").arg(pid));
    return status.contains(QLatin1String("State:\tZ"));
}

std::unique_ptr<WaylandDesktop> s_suite;
// Why the last startSuite gave no desktop. Its opening words matter: the fixture skips its tests
// when the text begins with "not installed" and fails them otherwise.
QString s_suiteProblem;

} // namespace

// --- the stack ------------------------------------------------------------------------------------

QString WaylandDesktop::missing()
{
    // Collects the names of absent parts into one comma separated text. Empty means the desktop
    // can be started, and both startOnce and startSuite refuse to go on with anything else.
    QStringList absent;
    for (const char* program :
         {"mutter", "Xwayland", "pipewire", "wireplumber", "dbus-daemon", "gnome-keyring-daemon"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            absent << QString::fromLatin1(program);
    }
    for (const char* program : {"xdg-desktop-portal", "xdg-desktop-portal-gnome", "xdg-permission-store"}) {
        if (libexec(program).isEmpty())
            absent << QString::fromLatin1(program);
    }
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-shell")).isEmpty())
        absent << QStringLiteral("gnome-shell");
    if (!QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable() || !gtkTypelibInstalled())
        absent << QStringLiteral("python3 with GTK 3 (python3-gi, gir1.2-gtk-3.0)");
    // The element lookup below needs GStreamer's registry, and this may run before anything else
    // has initialised the library.
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    if (GstElementFactory* factory = gst_element_factory_find("pipewiresrc")) {
        gst_object_unref(factory);
    } else {
        absent << QStringLiteral("pipewiresrc (gstreamer1.0-pipewire)");
    }
    return absent.join(QStringLiteral(", "));
}

WaylandDesktop::WaylandDesktop() : WaylandDesktop(Options{}) {}

// Keeps the options and starts nothing; the folder and the processes come with start().
WaylandDesktop::WaylandDesktop(const Options& options) : m_options(options) {}

WaylandDesktop::~WaylandDesktop()
{
    // stop() clears what it has ended, so running it again here after an explicit stop finds
    // nothing left to do.
    stop();
}

// The modifier runs in the child between fork and exec. Groups go first and the user last, because
// after setuid the child no longer has the right to change its groups.
void WaylandDesktop::runAsUser(QProcess& process)
{
    const pid_t parent = getpid();
    process.setChildProcessModifier([parent] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(groupId) != 0 || ::setuid(userId) != 0)
            ::_exit(126);
        // After the change of user, which clears it: the process ends with the test process.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the test process died before prctl took effect, no signal would come any more. A
        // changed parent pid reveals that, and the child leaves by itself.
        if (::getppid() != parent)
            ::_exit(0);
    });
}

// Hands the whole tree to the desktop's user and carries on after a failure, so one bad entry
// turns the result false without leaving the rest undone. Entries below the top use lchown, which
// changes a symbolic link itself and not the file it points to.
bool WaylandDesktop::giveToUser(const QString& path, const QString& through)
{
    bool ok = ::chown(QFile::encodeName(path).constData(), userId, groupId) == 0;
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        ok = ::lchown(QFile::encodeName(it.next()).constData(), userId, groupId) == 0 && ok;
    if (through.isEmpty())
        return ok;
    // Others get the execute bit on the folders above, so the user can walk down to the path. With
    // path /a/b/c and through /a, the loop changes /a/b, then /a, and ends there. The other mode
    // bits stay as they were.
    const QString stop = QDir::cleanPath(through);
    QString parent = QFileInfo(QDir::cleanPath(path)).absolutePath();
    while (parent.startsWith(stop)) {
        struct stat st {};
        const QByteArray name = QFile::encodeName(parent);
        ok = ::stat(name.constData(), &st) == 0 && ::chmod(name.constData(), (st.st_mode & 07777) | S_IXOTH) == 0 && ok;
        if (parent == stop || parent == QStringLiteral("/"))
            break;
        parent = QFileInfo(parent).absolutePath();
    }
    return ok;
}

bool WaylandDesktop::startProcess(const QString& name, const QString& program, const QStringList& arguments,
                                  const QMap<QString, QString>& extra, const QByteArray& input)
{
    // The environment is built from nothing, so no setting of the test process reaches the
    // desktop. XDG_RUNTIME_DIR does double duty: sweepRuntimeProcesses later recognises the
    // desktop's processes by it.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), m_folder + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtimeDir);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_folder + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_folder + QStringLiteral("/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_folder + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), m_folder + QStringLiteral("/state"));
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    // Inserted last, so a caller's value replaces a default of the same name.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        env.insert(it.key(), it.value());

    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(m_folder + QStringLiteral("/home"));
    process->setProcessChannelMode(QProcess::MergedChannels);
    // The log takes the part's name. readX11Display depends on that for the compositor, and log()
    // gathers everything ending in .log from this folder.
    process->setStandardOutputFile(m_folder + QStringLiteral("/logs/") + name + QStringLiteral(".log"));
    if (input.isEmpty())
        process->setStandardInputFile(QProcess::nullDevice());
    runAsUser(*process);
    process->start(program, arguments);
    if (!process->waitForStarted(30000)) {
        m_error = name + QStringLiteral(" did not start: ") + process->errorString();
        return false;
    }
    // Closing the channel after the write gives the child an end of input, so a program that reads
    // until then can go on.
    if (!input.isEmpty()) {
        process->write(input);
        process->waitForBytesWritten(10000);
        process->closeWriteChannel();
    }
    // From here on waitFor watches the process and stop() ends it. The order of this list is the
    // start order, which stop() walks backwards.
    m_processes.push_back({name, std::move(process)});
    return true;
}

bool WaylandDesktop::waitFor(const char* what, const std::function<bool()>& ready)
{
    // Looked at every 50 ms: each look may open a bus connection.
    QDeadlineTimer pace;
    // The wait also ends when a part has died, so a crash is reported at once and not after the
    // full limit. A default QDeadlineTimer has already expired, which makes the first look
    // immediate.
    const bool met = waitUntil(
        [&] {
            for (const Started& started : m_processes) {
                if (started.process->state() == QProcess::NotRunning)
                    return true; // a part of the stack ended: told below
            }
            if (!pace.hasExpired())
                return false;
            pace.setRemainingTime(50);
            return ready();
        },
        m_options.startLimitMs);
    // Any ended process fails the wait, even one that has nothing to do with what is awaited: the
    // desktop counts as whole or not at all.
    for (const Started& started : m_processes) {
        if (started.process->state() == QProcess::NotRunning) {
            m_error = QStringLiteral("%1 ended (exit code %2) while waiting for %3")
                          .arg(started.name)
                          .arg(started.process->exitCode())
                          .arg(QString::fromLatin1(what));
            return false;
        }
    }
    // The condition is asked once more after it was met, so it must bear repeating. The XWayland
    // check, which stores what it finds in members, does. The limit in the message is cut to whole
    // seconds: 1500 ms reads as 1 s.
    if (!met || !ready()) {
        m_error = QStringLiteral("no %1 within %2 s").arg(QString::fromLatin1(what)).arg(m_options.startLimitMs / 1000);
        return false;
    }
    return true;
}

bool WaylandDesktop::busHasName(const QString& name)
{
    // Each look opens a private connection and closes it again. While the bus does not listen yet,
    // the connection is null and the answer is false, so waitFor simply asks again later.
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        m_busAddress.toUtf8().constData(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                          | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    if (bus == nullptr)
        return false;
    bool has = false;
    if (GVariant* reply =
            g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "NameHasOwner", g_variant_new("(s)", name.toUtf8().constData()), nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr)) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        has = owned != FALSE;
        g_variant_unref(reply);
    }
    // Owning the name is not enough for the portal. An error reply to this property read comes
    // back as null and turns the answer into "not yet".
    if (has && name == QLatin1String(kPortal)) {
        // The portal answers once its screen cast is served.
        GVariant* version = g_dbus_connection_call_sync(
            bus, kPortal, "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.freedesktop.portal.ScreenCast", "version"), nullptr, G_DBUS_CALL_FLAGS_NONE,
            10000, nullptr, nullptr);
        has = version != nullptr;
        if (version != nullptr)
            g_variant_unref(version);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return has;
}

// Serves as the program to run, as the name in m_processes and as the log's file name, so
// readX11Display opens the log of whichever compositor was started.
QString WaylandDesktop::compositorName() const
{
    return m_options.shell ? QStringLiteral("gnome-shell") : QStringLiteral("mutter");
}

// The display number is learned from the line the compositor prints, for example ":1". The result
// is empty until that line is in the log.
QString WaylandDesktop::readX11Display() const
{
    static const QRegularExpression line(QStringLiteral("Using public X11 display (:[0-9]+)"));
    const auto match =
        line.match(readFile(m_folder + QStringLiteral("/logs/") + compositorName() + QStringLiteral(".log")));
    return match.hasMatch() ? match.captured(1) : QString();
}

// Makes a second attempt only when gnome-shell is the compositor. A failed start leaves the folder
// in place, so that the caller can still read log(); the next stop() or the destructor removes it.
bool WaylandDesktop::start()
{
    if (isRunning())
        return true;
    if (startOnce())
        return true;
    if (!m_options.shell)
        return false;
    // Taken before stop() deletes the logs and before startOnce clears m_error.
    const QString first = m_error + QStringLiteral("\n") + log();
    stop();
    if (startOnce())
        return true;
    m_error += QStringLiteral("\n(a first start failed too: %1)").arg(first);
    return false;
}

bool WaylandDesktop::startOnce()
{
    m_error.clear();
    if (const QString absent = missing(); !absent.isEmpty()) {
        m_error = QStringLiteral("not installed: ") + absent;
        return false;
    }
    // mkdtemp replaces the X characters in this buffer, so the folder's real name is read back
    // from it afterwards.
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/vornix-wayland-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        m_error = QStringLiteral("cannot make the desktop's folder");
        return false;
    }
    m_folder = QString::fromLocal8Bit(pattern);
    m_runtimeDir = m_folder + QStringLiteral("/runtime");
    for (const char* sub : {"runtime", "home", "config", "share", "cache", "state", "logs", "windows"})
        QDir(m_folder).mkpath(QString::fromLatin1(sub));
    ::chmod(QFile::encodeName(m_folder).constData(), 0755);
    ::chmod(QFile::encodeName(m_runtimeDir).constData(), 0700);
    // Comes after the subfolders are made, so that the recursive change of owner reaches them too.
    if (!giveToUser(m_folder)) {
        m_error = QStringLiteral("cannot give %1 to the desktop's user").arg(m_folder);
        return false;
    }
    // A fixed name does not clash with another desktop, because the socket lives in this desktop's
    // own runtime folder.
    m_wayland = QStringLiteral("wayland-test");
    m_busAddress = QStringLiteral("unix:path=") + m_runtimeDir + QStringLiteral("/bus");

    // The socket written into the configuration and the one in m_busAddress must be the same path,
    // as clients find the bus through the latter.
    const QString busConfig = m_folder + QStringLiteral("/session-bus.conf");
    if (!writeBusConfig(busConfig, m_runtimeDir + QStringLiteral("/bus"))) {
        m_error = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    // In these chains the first failure skips the rest, and startProcess or waitFor has by then
    // set m_error.
    if (!startProcess(
            QStringLiteral("dbus-daemon"), QStringLiteral("dbus-daemon"),
            {QStringLiteral("--config-file=") + busConfig, QStringLiteral("--nofork"), QStringLiteral("--nopidfile")})
        || !waitFor("session bus", [&] { return busHasName(QStringLiteral("org.freedesktop.DBus")); }))
        return false;

    QMap<QString, QString> compositorEnv;
    if (m_options.shell) {
        // gnome-shell wants a system bus: a second private one stands in for it.
        const QString systemConfig = m_folder + QStringLiteral("/system-bus.conf");
        // The wait looks for the socket file, because busHasName asks the session bus and cannot
        // see this one. Its address goes to the compositor alone.
        const QString systemSocket = m_runtimeDir + QStringLiteral("/system-bus");
        if (!writeBusConfig(systemConfig, systemSocket)
            || !startProcess(QStringLiteral("system-bus"), QStringLiteral("dbus-daemon"),
                             {QStringLiteral("--config-file=") + systemConfig, QStringLiteral("--nofork"),
                              QStringLiteral("--nopidfile")})
            || !waitFor("stand-in system bus", [&] { return QFileInfo::exists(systemSocket); }))
            return false;
        compositorEnv.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=") + systemSocket);
    }

    // WirePlumber is a client of PipeWire, so the socket has to exist before it starts.
    if (!startProcess(QStringLiteral("pipewire"), QStringLiteral("pipewire"), {})
        || !waitFor("PipeWire socket", [&] { return QFileInfo::exists(m_runtimeDir + QStringLiteral("/pipewire-0")); })
        || !startProcess(QStringLiteral("wireplumber"), QStringLiteral("wireplumber"), {}))
        return false;

    // The monitor's size in the form the compositor's option takes: 1280 by 720 becomes
    // "1280x720".
    const QString size = QStringLiteral("%1x%2").arg(m_options.size.width()).arg(m_options.size.height());
    const QStringList compositorArguments{QStringLiteral("--headless"), QStringLiteral("--virtual-monitor"), size,
                                          QStringLiteral("--wayland"),  QStringLiteral("--wayland-display"), m_wayland};
    if (!startProcess(compositorName(), compositorName(), compositorArguments, compositorEnv)
        || !waitFor("compositor on the bus", [&] { return busHasName(QStringLiteral("org.gnome.Mutter.ScreenCast")); })
        || !waitFor("XWayland", [&] {
               // XWayland counts as ready when three things are there: the display number in the
               // log, the authority file and the socket. Display ":1" belongs to
               // /tmp/.X11-unix/X1. The members are filled along the way, for clientVariables()
               // and stop().
               m_x11Display = readX11Display();
               if (m_x11Display.isEmpty())
                   return false;
               // The file's name begins with a dot, so without the Hidden filter the listing would
               // not contain it.
               const QStringList auth =
                   QDir(m_runtimeDir).entryList({QStringLiteral(".mutter-Xwaylandauth.*")}, QDir::Files | QDir::Hidden);
               if (auth.isEmpty())
                   return false;
               m_xauthority = m_runtimeDir + u'/' + auth.front();
               return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + m_x11Display.mid(1));
           }))
        return false;

    const QMap<QString, QString> portalEnv{{QStringLiteral("WAYLAND_DISPLAY"), m_wayland}};
    // The portal keeps what "Remember this selection" grants (the restore tokens) in the permission
    // store; nothing on this bus would start it on demand.
    if (!startProcess(QStringLiteral("xdg-permission-store"), libexec("xdg-permission-store"), {})
        || !waitFor("permission store",
                    [&] { return busHasName(QStringLiteral("org.freedesktop.impl.portal.PermissionStore")); }))
        return false;
    // The backend must own its name before the portal starts, since this bus would not launch it
    // on request.
    if (!startProcess(QStringLiteral("xdg-desktop-portal-gnome"), libexec("xdg-desktop-portal-gnome"), {}, portalEnv)
        || !waitFor("GNOME portal backend",
                    [&] { return busHasName(QStringLiteral("org.freedesktop.impl.portal.desktop.gnome")); })
        || !startProcess(QStringLiteral("xdg-desktop-portal"), libexec("xdg-desktop-portal"), {}, portalEnv)
        || !waitFor("desktop portal", [&] { return busHasName(QString::fromLatin1(kPortal)); }))
        return false;

    m_harness = std::make_unique<MutterHarness>(m_busAddress, m_runtimeDir, QStringLiteral("Meta-0"));
    if (!m_harness->start(m_options.startLimitMs)) {
        m_error = QStringLiteral("harness: ") + m_harness->error();
        return false;
    }
    if (m_options.shell) {
        // The shell starts in its overview (on its dark grey); Escape leaves it for the desktop.
        const auto overview = [](const QImage& s) {
            // Samples one pixel in the middle column, ten rows above the bottom edge: (640, 710)
            // on a 1280 by 720 screen. Each channel must lie within 6 of 35, so from 29 to 41.
            const QRgb c = s.pixel(s.width() / 2, s.height() - 10);
            return std::abs(qRed(c) - 35) <= 6 && std::abs(qGreen(c) - 35) <= 6 && std::abs(qBlue(c) - 35) <= 6;
        };
        QImage screen = m_harness->latest(m_options.startLimitMs);
        // An Escape that did not work is sent again, up to five times, with at most five seconds
        // for the picture to change after each. The wait stores its last picture in screen, which
        // the next check reads.
        for (int attempt = 0; attempt < 5 && overview(screen); ++attempt) {
            tapKey(0xff1b);
            m_harness->waitFor([&](const QImage& s) { return !overview(s); }, 5000, &screen);
        }
        if (overview(screen)) {
            m_error = QStringLiteral("the shell did not leave its overview");
            return false;
        }
    }
    return true;
}

bool WaylandDesktop::isRunning() const
{
    // all_of is true for an empty list, hence the separate test for it. A keyring started later is
    // in the list as well, so its end also makes this false.
    return m_harness != nullptr && !m_processes.empty()
           && std::all_of(m_processes.begin(), m_processes.end(),
                          [](const Started& s) { return s.process->state() == QProcess::Running; });
}

QString WaylandDesktop::log() const
{
    QString out;
    if (m_folder.isEmpty())
        return out;
    const QDir logs(m_folder + QStringLiteral("/logs"));
    // Sorting by time puts the newest first, and Reversed turns that round: the log written to
    // last stands at the end of the text.
    for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Time | QDir::Reversed)) {
        const QString text = readFile(logs.filePath(name));
        // Keeps the last 4000 characters of each log. Both values go into one arg() call, so a
        // "%1" or "%2" inside a log's text is not taken for a placeholder.
        out += QStringLiteral("--- %1\n%2\n").arg(name, text.right(4000));
    }
    return out;
}

// True when no process of the desktop is left and the X socket has gone. It spins the Qt event
// loop while it waits, so posted calls and timers can run during a stop.
bool WaylandDesktop::stop()
{
    // The harness goes first, while the bus and the compositor it talks to are still alive.
    m_harness.reset();
    // Last started, first ended, so a part goes before the ones it was started on top of. Each
    // gets ten seconds to end by itself before it is killed.
    for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
        QProcess& process = *it->process;
        if (process.state() == QProcess::NotRunning)
            continue;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    m_processes.clear();
    bool clean = true;
    if (!m_runtimeDir.isEmpty()) {
        // Catches what m_processes does not hold, such as helpers started by the parts and clients
        // that were given clientVariables(). It needs m_runtimeDir, which is cleared further down.
        sweepRuntimeProcesses();
        clean = processesWithVariable("XDG_RUNTIME_DIR=" + QFile::encodeName(m_runtimeDir)).empty();
        if (!m_x11Display.isEmpty()) {
            const QString socket = QStringLiteral("/tmp/.X11-unix/X") + m_x11Display.mid(1);
            // The wait stands before "&& clean", so the socket gets its time to vanish even when a
            // process was already found left over.
            clean = waitUntil([&] { return !QFileInfo::exists(socket); }, 10000) && clean;
        }
    }
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
    m_folder.clear();
    m_runtimeDir.clear();
    m_x11Display.clear();
    m_keyring = false;
    return clean;
}

void WaylandDesktop::sweepRuntimeProcesses()
{
    const QByteArray entry = "XDG_RUNTIME_DIR=" + QFile::encodeName(m_runtimeDir);
    // The list is taken once. A process that appears during the sweep is not in it, but stop()
    // scans again afterwards and reports it.
    std::vector<pid_t> left = processesWithVariable(entry);
    for (pid_t pid : left)
        ::kill(pid, SIGTERM);
    const auto allGone = [&] { return std::all_of(left.begin(), left.end(), gone); };
    // Pids that ignore the polite signal for ten seconds are killed, then given five more to
    // disappear. These are not children held in m_processes, so their end is seen by polling.
    if (!waitUntil(allGone, 10000)) {
        for (pid_t pid : left)
            ::kill(pid, SIGKILL);
        waitUntil(allGone, 5000);
    }
}

// An optional part that a test adds to a running desktop, since it needs the session bus. The
// process joins m_processes, so stop() ends it with the others and resets the flag for a later
// start.
bool WaylandDesktop::startKeyring()
{
    if (m_keyring)
        return true;
    // Unlocked by the password on its input, as a session's login unlocks it: no prompt ever shows.
    if (!startProcess(
            QStringLiteral("gnome-keyring"), QStringLiteral("gnome-keyring-daemon"),
            {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")}, {},
            QByteArrayLiteral("vornix-test"))
        || !waitFor("Secret Service", [&] { return busHasName(QStringLiteral("org.freedesktop.secrets")); }))
        return false;
    m_keyring = true;
    return true;
}

// --- what a client needs ---------------------------------------------------------------------------

QMap<QString, QString> WaylandDesktop::clientVariables() const
{
    // Meaningful after a successful start: the display and authority values are found while
    // XWayland comes up.
    return {{QStringLiteral("WAYLAND_DISPLAY"), m_wayland},
            {QStringLiteral("DISPLAY"), m_x11Display},
            {QStringLiteral("XAUTHORITY"), m_xauthority},
            {QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress},
            {QStringLiteral("XDG_RUNTIME_DIR"), m_runtimeDir},
            {QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland")},
            {QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME")}};
}

QProcessEnvironment WaylandDesktop::clientEnvironment(const QProcessEnvironment& base) const
{
    QProcessEnvironment env = base;
    // These two would force a toolkit onto a platform chosen for the test process. Without them
    // the client picks one from the display variables, which replace those of the base below.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("GDK_BACKEND"));
    const auto variables = clientVariables();
    for (auto it = variables.begin(); it != variables.end(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

// --- the harness -----------------------------------------------------------------------------------

QImage WaylandDesktop::screenshot(int timeoutMs)
{
    return m_harness ? m_harness->latest(timeoutMs) : QImage();
}

bool WaylandDesktop::waitForScreen(const std::function<bool(const QImage&)>& condition, int timeoutMs, QImage* last)
{
    // Without a harness the answer is false and the caller's picture stays untouched.
    return m_harness && m_harness->waitFor(condition, timeoutMs, last);
}

bool WaylandDesktop::saveScreenshot(const QString& path)
{
    const QImage picture = screenshot(5000);
    return !picture.isNull() && picture.save(path, "PNG");
}

bool WaylandDesktop::movePointer(QPoint at)
{
    return m_harness && m_harness->pointerMotion(at.x(), at.y());
}

bool WaylandDesktop::pressButton(int button, bool down)
{
    return m_harness && m_harness->pointerButton(button, down);
}

bool WaylandDesktop::click(QPoint at, int button)
{
    // A step that fails ends the chain, so a true result means the move, the press and the release
    // were all accepted.
    return movePointer(at) && pressButton(button, true) && pressButton(button, false);
}

// Presses at one point and releases at another. With moveWindow the Super key is held around the
// whole drag.
bool WaylandDesktop::drag(QPoint from, QPoint to, bool moveWindow)
{
    if (moveWindow && !key(kSuperL, true))
        return false;
    bool ok = movePointer(from) && pressButton(kLeftButton, true);
    // A few steps between: the compositor moves what is dragged on motion.
    for (int step = 1; ok && step <= 8; ++step)
        ok = movePointer(from + (to - from) * step / 8);
    // The release stands before "&& ok", and so does the one for Super below. Both are sent even
    // after a failed step, so that no button or key stays held for the next test.
    ok = pressButton(kLeftButton, false) && ok;
    if (moveWindow)
        ok = key(kSuperL, false) && ok;
    return ok;
}

bool WaylandDesktop::key(uint32_t keysym, bool down)
{
    return m_harness && m_harness->keysym(keysym, down);
}

bool WaylandDesktop::tapKey(uint32_t keysym)
{
    return key(keysym, true) && key(keysym, false);
}

// Types one character after another and stops at the first it cannot send; what came before it has
// already been typed.
bool WaylandDesktop::typeText(const QString& text)
{
    for (const QChar c : text) {
        // A printable Latin-1 character's keysym equals its code, so "a" goes out as 0x61. Newline
        // and tab have keysyms of their own. Anything else outside 0x20 to 0xff is refused, such
        // as the euro sign at 0x20ac.
        uint32_t keysym = c.unicode();
        if (c == u'\n')
            keysym = kReturn;
        else if (c == u'\t')
            keysym = kTab;
        else if (keysym < 0x20 || keysym > 0xff)
            return false;
        if (!tapKey(keysym))
            return false;
    }
    return true;
}

// --- the portal's dialog ---------------------------------------------------------------------------

bool WaylandDesktop::portalDialogShown()
{
    return findPortalDialog(screenshot(5000)).has_value();
}

// Works as a loop over pictures. Each round finds the dialog, takes the first point where it
// differs from the answer, clicks there and waits for the change. The order is source tab,
// "Remember this selection", remote interaction, row, Share; a refusal goes straight to Cancel. As
// a round starts from what the screen shows, a missed click is simply repeated until the time is
// up.
bool WaylandDesktop::answerPortalDialog(const PortalDialogAnswer& answer, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Never less than 1 ms, so a wait begun right at the deadline still gets a positive limit.
    const auto remaining = [&] { return static_cast<int>(std::max<qint64>(1, deadline.remainingTime())); };
    QImage screen;
    if (!waitForScreen([](const QImage& s) { return findPortalDialog(s).has_value(); }, remaining(), &screen)) {
        m_error = QStringLiteral("the portal's dialog did not show");
        return false;
    }
    // Each step clicks, then waits for the dialog to show the change; a click that did not register
    // is clicked again on the next round.
    constexpr int kStepMs = 4000;
    bool rowPicked = false;
    // The last step names the sticking point in the error text, and it also tells what a vanished
    // dialog means: success after Share or Cancel, a passing redraw otherwise.
    QString last = QStringLiteral("nothing");
    while (!deadline.hasExpired()) {
        const auto d = findPortalDialog(screen);
        if (!d) {
            if (last == QLatin1String("Share") || last == QLatin1String("Cancel"))
                return true;
            // Between two pictures of a redraw: look again.
            waitForScreen([](const QImage& s) { return findPortalDialog(s).has_value(); }, kStepMs, &screen);
            continue;
        }
        // A step is chosen from a still dialog: a picture taken while it fades in or redraws reads a
        // box as unticked, and clicking it then would untick it.
        {
            // Two pictures in a row must agree on the layout and the states before anything is
            // clicked. If they differ, the newer one starts the next round. If no second picture
            // comes, the first is used.
            const QImage again = screenshot(5000);
            const auto next = again.isNull() ? std::nullopt : findPortalDialog(again);
            if (!again.isNull()
                && (!next || next->frame != d->frame || next->rememberTicked != d->rememberTicked
                    || next->shareEnabled != d->shareEnabled || next->windowTabSelected != d->windowTabSelected
                    || next->rows.size() != d->rows.size() || next->boxes.size() != d->boxes.size())) {
                screen = again;
                continue;
            }
        }
        // After each click the pointer rests on the header bar's empty part: one left hovering over
        // a ticked box or a switch changes its colour, and the next picture would read it wrong.
        const QPoint rest((d->cancel.right() + (d->windowTab.isEmpty() ? d->share.left() : d->windowTab.left())) / 2,
                          d->header.center().y());
        // This lambda hides the member function of the same name, hence "this->". The resting
        // point is halfway between Cancel and the next control: with Cancel ending at x 100 and
        // the tab beginning at 300, it is 200.
        const auto click = [&](QPoint at) { return this->click(at) && movePointer(rest); };
        // Waits for the step's change on a new picture (or the dialog gone); `screen` becomes the last.
        const auto changed = [&](const std::function<bool(const QImage&, const PortalDialogLayout&)>& done) {
            // The result is not used by the steps, since the next round judges from the screen
            // again. A step waits four seconds at most, or less when the deadline is nearer.
            return waitForScreen(
                [&](const QImage& s) {
                    const auto now = findPortalDialog(s);
                    return !now || done(s, *now);
                },
                std::min(kStepMs, remaining()), &screen);
        };
        if (!answer.share) {
            last = QStringLiteral("Cancel");
            click(d->cancel.center());
            // The condition never holds, so this wait ends when the dialog disappears or the time
            // runs out. Share below waits in the same way.
            changed([](const QImage&, const PortalDialogLayout&) { return false; });
            continue;
        }
        // An empty tab rectangle means the dialog offers no choice between windows and screens,
        // and the step is passed over.
        if (!d->windowTab.isEmpty() && d->windowTabSelected != answer.window) {
            last = QStringLiteral("the source tab");
            click((answer.window ? d->windowTab : d->screenTab).center());
            // The other tab has its own list, so a row picked earlier no longer counts.
            rowPicked = false;
            changed(
                [&](const QImage&, const PortalDialogLayout& now) { return now.windowTabSelected == answer.window; });
            continue;
        }
        // An unset optional leaves the box as the dialog shows it. The remote interaction switch
        // below follows the same rule.
        if (answer.remember && !d->remember.isEmpty() && d->rememberTicked != *answer.remember) {
            last = QStringLiteral("Remember this selection");
            click(d->remember.center());
            changed(
                [&](const QImage&, const PortalDialogLayout& now) { return now.rememberTicked == *answer.remember; });
            continue;
        }
        // The switch is looked for in the last box, and its state is read from the picture's
        // pixels and not from the layout.
        if (answer.allowRemoteInteraction && !d->boxes.empty()
            && PortalDialogLayout::switchOn(screen, d->boxes.back()) != *answer.allowRemoteInteraction) {
            last = QStringLiteral("Allow remote interaction");
            click(PortalDialogLayout::switchIn(d->boxes.back()).center());
            const QRect box = d->boxes.back();
            changed([&](const QImage& s, const PortalDialogLayout&) {
                return PortalDialogLayout::switchOn(s, box) == *answer.allowRemoteInteraction;
            });
            continue;
        }
        // The sources' rows: the first box, unless it is the remote interaction switch's alone.
        const bool sourcesShown = !d->rows.empty() && (!answer.allowRemoteInteraction || d->boxes.size() >= 2);
        // Share becoming enabled is the proof that a row was taken, so a row click that had no
        // effect is made again.
        if (!rowPicked || !d->shareEnabled) {
            if (!sourcesShown || answer.row >= static_cast<int>(d->rows.size())) {
                // Share can already be pressed although the asked row is not listed, so there is
                // nothing to wait for and the next round goes on to it.
                if (d->shareEnabled) {
                    rowPicked = true;
                    continue;
                }
                // The shell fills the window list a moment after the tab shows: wait for the row on
                // a later picture until the answer's time is up.
                last = QStringLiteral("the sources' list (%1 listed; row %2 asked)")
                           .arg(sourcesShown ? d->rows.size() : 0)
                           .arg(answer.row);
                // Rows count from 0, so row 2 needs at least three in the list.
                changed([&](const QImage&, const PortalDialogLayout& now) {
                    return static_cast<int>(now.rows.size()) > answer.row;
                });
                continue;
            }
            last = QStringLiteral("row %1").arg(answer.row);
            const QRect row = d->rows[static_cast<size_t>(answer.row)];
            click({row.left() + row.width() / 3, row.center().y()});
            rowPicked = true;
            changed([](const QImage&, const PortalDialogLayout& now) { return now.shareEnabled; });
            continue;
        }
        last = QStringLiteral("Share");
        click(d->share.center());
        changed([](const QImage&, const PortalDialogLayout&) { return false; });
    }
    m_error = QStringLiteral("the portal's dialog did not take the answer (last step: %1)").arg(last);
    return false;
}

// --- test windows ----------------------------------------------------------------------------------

std::unique_ptr<WaylandTestWindow> WaylandDesktop::openWindow(const QRect& rect, uint32_t rgb, const QString& title,
                                                              std::optional<uint32_t> turnsTo)
{
    // The script is found through VORNIX_SOURCE_DIR. The result is null when the desktop is not
    // running, the script is missing or the process does not start. A window object in return
    // means that the process runs, not that its window is on screen yet.
    const QString script =
        qEnvironmentVariable("VORNIX_SOURCE_DIR") + QStringLiteral("/tests/support/wayland-test-window.py");
    if (!isRunning() || !QFileInfo::exists(script))
        return nullptr;
    // The counter gives every window its own events file and log, and its number also goes into
    // the default title.
    const QString events = QStringLiteral("%1/windows/%2.events").arg(m_folder).arg(++m_windows);
    std::unique_ptr<WaylandTestWindow> window(new WaylandTestWindow(*this, rect, rgb, events));
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), m_folder + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_folder + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_folder + QStringLiteral("/cache"));
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    env = clientEnvironment(env);
    // Set after clientEnvironment(), which removes this variable.
    env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    auto& process = window->m_process;
    process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardOutputFile(events + QStringLiteral(".log"));
    // The process belongs to the window object and not to m_processes, so its end does not make
    // waitFor or isRunning fail. Its environment carries the runtime folder, so the sweep in
    // stop() still finds it.
    runAsUser(*process);
    // The script takes these by position. The colour is six hexadecimal digits with leading zeros:
    // 0xff becomes "0000ff". The second colour follows as an extra argument when there is one.
    QStringList arguments{script,
                          events,
                          QString::number(rect.width()),
                          QString::number(rect.height()),
                          QStringLiteral("%1").arg(rgb, 6, 16, QLatin1Char('0')),
                          title.isEmpty() ? QStringLiteral("test window %1").arg(m_windows) : title};
    if (turnsTo)
        arguments << QStringLiteral("%1").arg(*turnsTo, 6, 16, QLatin1Char('0'));
    process->start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!process->waitForStarted(30000))
        return nullptr;
    return window;
}

// --- one desktop per suite -------------------------------------------------------------------------

void WaylandDesktop::startSuite()
{
    startSuite(Options{});
}

void WaylandDesktop::startSuite(const Options& options)
{
    s_suiteProblem.clear();
    if (const QString absent = missing(); !absent.isEmpty()) {
        s_suiteProblem = QStringLiteral("not installed: ") + absent;
        return;
    }
    s_suite = std::make_unique<WaylandDesktop>(options);
    if (!s_suite->start()) {
        // The text is put together before the reset, because destroying the desktop deletes the
        // logs it quotes.
        s_suiteProblem =
            QStringLiteral("the Wayland desktop did not start: %1\n%2").arg(s_suite->error(), s_suite->log());
        s_suite.reset();
    }
}

void WaylandDesktop::stopSuite()
{
    // Leftovers are printed as a notice and do not fail the suite. After the reset, suite()
    // returns null until the next startSuite.
    if (s_suite && !s_suite->stop())
        std::fprintf(stderr, "[wayland] processes of the desktop were left after its stop\n");
    s_suite.reset();
}

WaylandDesktop* WaylandDesktop::suite()
{
    return s_suite.get();
}

QString WaylandDesktop::suiteProblem()
{
    return s_suiteProblem;
}

// --- the fixture -----------------------------------------------------------------------------------

void WaylandDesktopFixture::SetUp()
{
    // Programs that are not installed skip the test. A desktop that was installed but did not
    // start, or a suite that was never started, fails it at the assertion below.
    if (WaylandDesktop::suite() == nullptr && WaylandDesktop::suiteProblem().startsWith(QLatin1String("not installed")))
        GTEST_SKIP() << WaylandDesktop::suiteProblem().toStdString();
    ASSERT_NE(WaylandDesktop::suite(), nullptr) << WaylandDesktop::suiteProblem().toStdString();
}

} // namespace vornix::test
