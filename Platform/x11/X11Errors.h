#pragma once

#include <mutex>

// Qt's headers stay out too: they clash with the X11 macros in the files that include this one.
class QByteArray;
class QString;

// Xlib reports protocol errors through one process-wide handler whose default exits the
// process. Windows vanish in the middle of a walk (BadWindow, BadDrawable, BadMatch), so every
// Xlib user here installs this handler once and wraps its requests in an ErrorTrap.
// X11 headers stay out of this header: the display is passed as an opaque pointer.
namespace vornix::platform::x11 {

// Installs the shared handlers (idempotent, thread-safe). Errors outside a trap are written to
// standard error and otherwise ignored; a lost connection never ends the process.
void installErrorHandlers();

// Counts the protocol errors of one connection while it lives and is the innermost trap of that
// connection (a nested trap's errors are its own). After requests without a reply,
// call sync() before reading failed() so that their errors have arrived; a request with a reply
// has its error delivered by the time it returns.
class ErrorTrap {
public:
    explicit ErrorTrap(void* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    void sync();
    bool failed() const;

private:
    void* m_display;
    unsigned long m_errors; // errors that arrived while this was the innermost trap
};

// Marks a connection so that an I/O error (the server went away) leaves it flagged instead of
// ending the process. Query with connectionLost().
void watchConnection(void* display);
void forgetConnection(void* display);
bool connectionLost(void* display);

// Closes a connection of this process and forgets it. One whose server went away (an I/O error
// was reported on it, or its socket was hung up by the server) is left unclosed: closing sends
// requests and waits for their answers, which a server that is gone, or going, may never give.
void closeDisplay(void* display);

// Opens a connection to the named display (the default one when empty) with the error handlers in
// place and the connection watched; nothing and a reason in `error` when it cannot be opened.
void* openWatchedDisplay(const QString& displayName, QString* error);

// Every connection of this process is opened through here, never while one of its threads holds
// the X server (`ServerHold`). Opening one holds Xlib's process-wide lock while it waits for the
// server; a thread holding the server that then needs that lock (an extension call does) would
// wait for it for good, and so would the opener.
void* openDisplay(const QByteArray& name);
// Taken for as long as a thread of this process holds the X server.
std::mutex& serverHoldGate();

} // namespace vornix::platform::x11
