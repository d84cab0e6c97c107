/*
 * Writes a text report when one of five fatal signals arrives, then lets the signal's default
 * action end the process. installHandler() prepares the folder, the unwinder and an alternate
 * stack in advance, setContext() supplies the breadcrumbs, and setArmed() decides whether handle()
 * writes a report at all; it starts out false. These share static buffers and atomics with the
 * handler, which can interrupt a thread at any point.
 */
#include "Platform/CrashSignals.h"

#include "Platform/Paths.h"
#include "Platform/SignalSafeText.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace vornix::platform::crash {

namespace {

using signalsafe::formatNumber;
using signalsafe::writeAll;
using signalsafe::writeText;

constexpr size_t kContextSize = 16 * 1024;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Everything the handler reads is plain memory prepared beforehand: it may not allocate or lock.
char g_folder[4096];
std::atomic<bool> g_installed{false};
std::atomic<bool> g_armed{false};
// Two context buffers: the writer fills the idle one and then publishes it, so the handler never
// reads a half-written text.
char g_context[2][kContextSize];
std::atomic<size_t> g_contextLength[2];
std::atomic<int> g_activeContext{0};
char g_altStack[64 * 1024];

const char* signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void handle(int sig)
{
    if (g_armed.load()) {
        // The extra 64 bytes hold the longest tail: 7 for the prefix, up to 20 digits each for
        // time and pid, 1 for the dash and 5 for .txt with its terminator, 53 in all.
        char path[sizeof(g_folder) + 64];
        char* end = path;
        const size_t folderLength = std::strlen(g_folder);
        std::memcpy(end, g_folder, folderLength);
        end += folderLength;
        const char* prefix = "/crash-";
        std::memcpy(end, prefix, std::strlen(prefix));
        end += std::strlen(prefix);
        const unsigned long long now = (unsigned long long)::time(nullptr);
        end = formatNumber(end, now);
        *end++ = '-';
        end = formatNumber(end, (unsigned long long)::getpid());
        std::memcpy(end, ".txt", 5);

        // O_EXCL makes open fail rather than overwrite an existing report; the signal is then
        // still raised again.
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            char number[24];
            writeText(fd, "Vornix crash report\nsignal: ");
            writeText(fd, signalName(sig));
            writeText(fd, "\ntime: ");
            formatNumber(number, now);
            writeText(fd, number);
            writeText(fd, "\n\nbacktrace:\n");
            void* frames[64];
            const int count = ::backtrace(frames, 64);
            ::backtrace_symbols_fd(frames, count, fd);
            writeText(fd, "\nbreadcrumbs:\n");
            // Loaded once, so that the text and its length come from the same buffer even if
            // setContext() publishes the other meanwhile.
            const int active = g_activeContext.load();
            writeAll(fd, g_context[active], g_contextLength[active].load());
            writeText(fd, "\n");
            ::close(fd);
        }
    }
    // The default action ends the process (and leaves a core where the system keeps them).
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

} // namespace

void installHandler(const QString& folder)
{
    Paths::makeDirs(folder, 0700);
    const QByteArray bytes = folder.toLocal8Bit();
    const size_t length = std::min(sizeof(g_folder) - 1, size_t(bytes.size()));
    std::memcpy(g_folder, bytes.constData(), length);
    g_folder[length] = '\0';
    // A repeated call has already changed the folder above and stops here, so the handlers are
    // registered once.
    if (g_installed.exchange(true))
        return;

    // Loads the unwinder now: its first use may allocate, which a handler must not.
    void* warm[1];
    ::backtrace(warm, 1);

    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof(g_altStack);
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = handle;
    sigemptyset(&action.sa_mask);
    // SA_ONSTACK lets the handler run even when this thread's own stack is exhausted.
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (int sig : kSignals)
        ::sigaction(sig, &action, nullptr);
}

bool isInstalled()
{
    return g_installed.load();
}

void setArmed(bool armed)
{
    g_armed.store(armed);
}

void setContext(const QByteArray& text)
{
    // Calls must not overlap, as two of them could pick the same idle buffer. Text beyond 16384
    // bytes is cut off at the end.
    const int idle = 1 - g_activeContext.load();
    const size_t length = std::min(kContextSize, size_t(text.size()));
    std::memcpy(g_context[idle], text.constData(), length);
    g_contextLength[idle].store(length);
    g_activeContext.store(idle);
}

} // namespace vornix::platform::crash
