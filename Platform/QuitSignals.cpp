/*
 * A caught signal writes one byte into a socket pair; a notifier on the other end wakes the Qt
 * event loop, which then calls quit() outside the handler.
 */
#include "Platform/QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace vornix::platform {

namespace {

int s_pipe[2] = {-1, -1};

// Only async-signal-safe work here: one byte to wake the main loop.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(s_pipe[0], &byte, 1);
}

} // namespace

void routeQuitSignalsToApplication()
{
    // A second call stops here. If the pair cannot be made, the signals keep their previous
    // handling.
    if (s_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_pipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(s_pipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(s_pipe[1], &byte, 1);
        QCoreApplication::quit();
    });
    // Installed last, once the pair and its reader exist for the handler to use.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

} // namespace vornix::platform
