// Start-up to the panel on screen: the real app against the development service under a private X
// server and a session bus of its own, as a desktop gives one (no tray there, so the panel opens at
// start; without a bus the app's D-Bus libraries each fork a bus launcher first), timed from the process start until
// its automation probe reports the panel visible. A fresh data folder per launch; prints each launch, the median, and
// the app's own start-up timeline (its "[Startup] <step> at <ms> ms" lines, in milliseconds since the process started):
// the median of each step over the launches, with the main thread's time on a processor and waiting for one in each
// step. A launch before the timed ones runs under the dynamic loader's statistics: how many shared objects the app
// loads before main and what loading and relocating them costs.
//
//   build/bench/bench_StartupBench [launches]     (default 9)
#include "MachineLoad.h"
#include "support/PrivateBus.h"
#include "support/XvfbFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <QDirIterator>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

bool panelVisible(const QString& socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(200))
        return false;
    socket.write("{\"op\":\"windows\"}\n");
    if (!socket.waitForBytesWritten(500))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(1000))
            return false;
    }
    const auto windows = QJsonDocument::fromJson(socket.readLine()).object().value(QStringLiteral("windows")).toArray();
    return std::any_of(windows.begin(), windows.end(), [](const QJsonValue& w) {
        return w.toObject().value(QStringLiteral("id")).toString() == QStringLiteral("menuBarPanel");
    });
}

struct Step {
    double at = 0;
    double onProcessor = 0;
    double waiting = 0;
};

// A launch's output followed by every app log under `root`.
QByteArray withAppLogs(const QString& root, const QByteArray& output)
{
    QByteArray text = output;
    QDirIterator it(root, {QStringLiteral("Vornix.log")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile log(it.next());
        if (log.open(QIODevice::ReadOnly))
            text += log.readAll();
    }
    return text;
}

// The app's start-up steps from its log under `root`: step -> milliseconds since its start and
// the marking thread's processor and waiting times.
std::vector<std::pair<QString, Step>> timeline(const QString& root, const QByteArray& output)
{
    const QByteArray text = withAppLogs(root, output);
    static const QRegularExpression line(
        QStringLiteral(R"(\[Startup\] (.+?) at (\d+) ms(?: \((\d+) ms on a processor, (\d+) ms waiting for one\))?)"));
    std::vector<std::pair<QString, Step>> steps;
    for (const QByteArray& l : text.split('\n')) {
        const auto m = line.match(QString::fromUtf8(l));
        if (m.hasMatch()
            && std::none_of(steps.begin(), steps.end(), [&](const auto& s) { return s.first == m.captured(1); }))
            steps.emplace_back(m.captured(1),
                               Step{m.captured(2).toDouble(), m.captured(3).toDouble(), m.captured(4).toDouble()});
    }
    return steps;
}

// The dynamic loader's statistics of process `pid` (LD_DEBUG=statistics) and the app's count of
// shared objects loaded before main, from a launch's output and log.
void printLoading(qint64 pid, const QByteArray& output, const QString& root)
{
    const QByteArray text = withAppLogs(root, output);
    std::printf("\nprocess loading (one launch under LD_DEBUG=statistics, load %s):\n",
                vornix::bench::loadAverage().constData());
    static const QRegularExpression objects(QStringLiteral(R"(shared objects loaded before main: (\d+))"));
    if (const auto m = objects.match(QString::fromUtf8(text)); m.hasMatch())
        std::printf("  shared objects loaded before main: %s\n", qPrintable(m.captured(1)));
    const QByteArray prefix = QByteArray::number(pid) + ':';
    for (const QByteArray& l : text.split('\n')) {
        const QByteArray t = l.trimmed();
        if (!t.startsWith(prefix))
            continue;
        const QByteArray figure = t.mid(prefix.size()).trimmed();
        if (figure.isEmpty() || figure.startsWith("runtime linker statistics"))
            continue;
        // The loader prints its start-up block first, then a final count as the process ends.
        if (figure.startsWith("final number of relocations"))
            break;
        std::printf("  %s\n", figure.constData());
    }
}

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    vornix::bench::printLoad("as the bench starts");
    const int launches = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    const QString binaries = QStringLiteral(VORNIX_TEST_BINARY_DIR);
    if (!vornix::test::XvfbServer::installed()) {
        std::printf("StartupBench: Xvfb is not installed\n");
        return 1;
    }
    vornix::test::XvfbServer x;
    if (!x.isRunning()) {
        std::printf("StartupBench: Xvfb did not start: %s\n", qPrintable(x.error()));
        return 1;
    }

    vornix::test::PrivateBus bus;
    const QString busAddress = bus.start();
    if (busAddress.isEmpty()) {
        std::printf("StartupBench: no session bus (dbus-daemon) could be started\n");
        return 1;
    }

    const quint16 port = freePort();
    QProcess devserver;
    devserver.setProcessChannelMode(QProcess::MergedChannels);
    devserver.start(binaries + QStringLiteral("/tools/devserver/vornix-devserver"),
                    {QStringLiteral("--port"), QString::number(port), QStringLiteral("--quiet-mail")});
    if (!devserver.waitForReadyRead(10000)) {
        std::printf("StartupBench: the development service did not start\n");
        return 1;
    }
    const QString serverUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);

    std::vector<double> timings;
    std::vector<QString> stepOrder;
    std::map<QString, std::vector<Step>> stepTimes;
    // Launch 0 runs under the loader's statistics and is not timed.
    for (int i = 0; i <= launches; ++i) {
        const bool loaderStatistics = i == 0;
        QTemporaryDir scratch;
        for (const char* folder : {"data", "runtime", "state"})
            QDir(scratch.path()).mkpath(QString::fromLatin1(folder));
        QFile::setPermissions(scratch.path() + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), x.displayName());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.path() + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), scratch.path() + QStringLiteral("/state"));
        env.insert(QStringLiteral("HOME"), scratch.path());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        if (loaderStatistics)
            env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("statistics"));
        QProcess vornix;
        vornix.setProcessEnvironment(env);
        vornix.setProcessChannelMode(QProcess::MergedChannels);
        const QString dataDir = scratch.path() + QStringLiteral("/data");
        QElapsedTimer clock;
        clock.start();
        vornix.start(binaries + QStringLiteral("/app/vornix"),
                     {QStringLiteral("--server-url"), serverUrl, QStringLiteral("--data-dir"), dataDir});
        bool shown = false;
        while (clock.elapsed() < 30000 && vornix.state() != QProcess::NotRunning) {
            if (panelVisible(dataDir + QStringLiteral("/automation.sock"))) {
                shown = true;
                break;
            }
            QThread::msleep(2);
        }
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        QThread::msleep(300); // the steps logged right after the panel shows reach the log
        const qint64 pid = vornix.processId();
        vornix.terminate();
        if (!vornix.waitForFinished(10000)) {
            vornix.kill();
            vornix.waitForFinished(5000);
        }
        const QByteArray output = vornix.readAll();
        if (loaderStatistics) {
            if (!shown) {
                std::printf("the launch under the loader's statistics never showed its panel\n");
                return 1;
            }
            printLoading(pid, output, scratch.path());
            std::printf("\n");
            continue;
        }
        for (const auto& [step, at] : timeline(scratch.path(), output)) {
            if (std::find(stepOrder.begin(), stepOrder.end(), step) == stepOrder.end())
                stepOrder.push_back(step);
            stepTimes[step].push_back(at);
        }
        if (!shown) {
            std::printf("launch %d: the panel never showed\n", i);
            return 1;
        }
        // The first launch also warms the disk cache and the font cache; it is printed but kept.
        std::printf("launch %d: panel on screen after %.1f ms (load %s)\n", i, ms,
                    vornix::bench::loadAverage().constData());
        timings.push_back(ms);
    }
    devserver.terminate();
    devserver.waitForFinished(5000);

    std::vector<double> sorted = timings;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    std::printf("start-up to panel: median %.1f ms, min %.1f ms, max %.1f ms over %d launches (target 500 ms)\n",
                median, sorted.front(), sorted.back(), launches);
    std::printf("\nthe app's start-up timeline (median over the launches, ms since the process started; the\n"
                "step's own time, and of it the marking thread's median time on a processor and waiting for one):\n");
    Step previous;
    for (const QString& step : stepOrder) {
        const auto& times = stepTimes[step];
        std::vector<double> at, onProcessor, waiting;
        for (const Step& s : times) {
            at.push_back(s.at);
            onProcessor.push_back(s.onProcessor);
            waiting.push_back(s.waiting);
        }
        const Step mid{medianOf(at), medianOf(onProcessor), medianOf(waiting)};
        if (mid.onProcessor > 0 || mid.waiting > 0)
            std::printf("  %-32s at %7.0f ms  (+%5.0f; on a processor +%4.0f, waiting +%4.0f)  [%zu launches]\n",
                        qPrintable(step), mid.at, mid.at - previous.at, mid.onProcessor - previous.onProcessor,
                        mid.waiting - previous.waiting, times.size());
        else
            std::printf("  %-32s at %7.0f ms  (+%5.0f)  [%zu launches]\n", qPrintable(step), mid.at,
                        mid.at - previous.at, times.size());
        // Steps of other threads (GStreamer's) carry no processor times of the main thread.
        if (mid.onProcessor > 0 || mid.waiting > 0)
            previous = mid;
        else
            previous.at = mid.at;
    }
    vornix::bench::printLoad("as the bench ends");
    return 0;
}
