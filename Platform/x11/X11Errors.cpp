#include "Platform/x11/X11Errors.h"
#include "Platform/Log.h"

#include <X11/Xlib.h>

#include <poll.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace vornix::platform::x11 {
namespace {

struct ErrorBook {
    std::mutex lock;
    std::map<Display*, unsigned long> errorCount; // guarded by lock
    std::map<Display*, int> lastCode;             // guarded by lock
    // The open traps of each connection, innermost last: an error counts for the innermost one
    // only, so a request a nested trap expects to fail does not fail the walk around it.
    std::map<Display*, std::vector<unsigned long*>> traps; // guarded by lock
    std::set<Display*> lost;                               // guarded by lock
};

ErrorBook& book()
{
    static ErrorBook b;
    return b;
}

int onXError(Display* display, XErrorEvent* event)
{
    bool trapped = false;
    {
        std::lock_guard<std::mutex> guard(book().lock);
        book().errorCount[display] += 1;
        book().lastCode[display] = event->error_code;
        auto& open = book().traps[display];
        trapped = !open.empty();
        if (trapped) {
            *open.back() += 1;
        }
    }
    if (!trapped) {
        char text[128] = {};
        XGetErrorText(display, event->error_code, text, sizeof text - 1);
        Log::print(QStringLiteral("[X11] ignored error %1 (%2) of request %3")
                       .arg(event->error_code)
                       .arg(QString::fromLocal8Bit(text))
                       .arg(event->request_code));
    }
    return 0;
}

// Xlib's own handler for a broken connection ends the process before the connection's exit
// handler is asked. This one only reports it: a watched connection is then marked lost by its
// exit handler, and one nobody watches still ends the process through Xlib's default exit handler.
int onIOError(Display* display)
{
    Log::print(QStringLiteral("[X11] connection to %1 lost").arg(QString::fromLocal8Bit(DisplayString(display))));
    return 0;
}

void onIOExit(Display* display, void*)
{
    // Returning marks the connection dead instead of calling exit().
    std::lock_guard<std::mutex> guard(book().lock);
    book().lost.insert(display);
}

} // namespace

void installErrorHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XSetErrorHandler(onXError);
        XSetIOErrorHandler(onIOError);
    });
}

ErrorTrap::ErrorTrap(void* display) : m_display(display), m_errors(0)
{
    installErrorHandlers();
    std::lock_guard<std::mutex> guard(book().lock);
    book().traps[static_cast<Display*>(display)].push_back(&m_errors);
}

ErrorTrap::~ErrorTrap()
{
    auto* d = static_cast<Display*>(m_display);
    std::lock_guard<std::mutex> guard(book().lock);
    auto& open = book().traps[d];
    open.erase(std::remove(open.begin(), open.end(), &m_errors), open.end());
}

void ErrorTrap::sync()
{
    if (!connectionLost(m_display)) {
        XSync(static_cast<Display*>(m_display), False);
    }
}

bool ErrorTrap::failed() const
{
    std::lock_guard<std::mutex> guard(book().lock);
    auto* d = static_cast<Display*>(m_display);
    return m_errors != 0 || book().lost.count(d) != 0;
}

void watchConnection(void* display)
{
    installErrorHandlers();
    XSetIOErrorExitHandler(static_cast<Display*>(display), onIOExit, nullptr);
}

void forgetConnection(void* display)
{
    std::lock_guard<std::mutex> guard(book().lock);
    auto* d = static_cast<Display*>(display);
    book().errorCount.erase(d);
    book().lastCode.erase(d);
    book().traps.erase(d);
    book().lost.erase(d);
}

bool connectionLost(void* display)
{
    std::lock_guard<std::mutex> guard(book().lock);
    return book().lost.count(static_cast<Display*>(display)) != 0;
}

void closeDisplay(void* display)
{
    if (display == nullptr) {
        return;
    }
    auto* dpy = static_cast<Display*>(display);
    bool gone = connectionLost(dpy);
    if (!gone) {
        // A server that has gone, or is going, hung up its end: nothing more is read from it.
        pollfd socket{ConnectionNumber(dpy), POLLRDHUP, 0};
        gone = ::poll(&socket, 1, 0) > 0 && (socket.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }
    forgetConnection(dpy);
    if (gone) {
        // The connection's memory and socket stay with the process, which is usually ending.
        Log::print(QStringLiteral("[X11] connection to %1 left unclosed: its server is gone")
                       .arg(QString::fromLocal8Bit(DisplayString(dpy))));
        return;
    }
    XCloseDisplay(dpy);
}

std::mutex& serverHoldGate()
{
    static std::mutex gate;
    return gate;
}

void* openDisplay(const QByteArray& name)
{
    const std::lock_guard<std::mutex> guard(serverHoldGate());
    return XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
}

void* openWatchedDisplay(const QString& displayName, QString* error)
{
    installErrorHandlers();
    auto* dpy = static_cast<Display*>(openDisplay(displayName.toLocal8Bit()));
    if (dpy == nullptr) {
        if (error != nullptr) {
            *error = QStringLiteral("cannot open the X display");
        }
        return nullptr;
    }
    watchConnection(dpy);
    return dpy;
}

} // namespace vornix::platform::x11
