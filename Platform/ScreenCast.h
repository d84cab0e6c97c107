#pragma once
// The desktop's own permission to capture the screen, where the desktop asks its user (a Wayland
// desktop's screen-cast portal and its dialog). Where the session grants capture to every program
// (X11), nothing is asked and the capture reads the display itself.
//
// A request is answered later, on the main thread, through the `ScreenCastAnswers` it was made
// with; nothing waits for the user's answer. Main thread only.
#include "Platform/ScreenGrabber.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace vornix::platform {

// What the user is asked to share.
enum class ScreenCastSource {
    monitor, // a whole screen: everything the desktop shows on it, every window included
    window,  // one window, alone: nothing else of the desktop is in its pictures
};

struct ScreenCastAsk {
    ScreenCastSource source = ScreenCastSource::monitor;
    // A grant the desktop handed out earlier (its restore token): used, the desktop asks nothing.
    // The desktop honours it only for this app, so it is kept with the account's settings; it is
    // still never logged (it would let anyone reading a log restore this app's grant).
    QString restoreToken;
};

// A granted stream. Holding it keeps the desktop's session open; dropping the last copy closes it.
struct ScreenCastStream {
    // Opens a grabber over the stream's pictures; nothing, with the reason, once the stream ended.
    ScreenGrabberFactory grabbers;
    int width = 0; // the stream's size as the desktop announced it (0: not announced)
    int height = 0;
    // What the desktop granted (its dialog may hand back another kind than asked with a kept grant).
    ScreenCastSource source = ScreenCastSource::monitor;
    // A grant to keep for the next share (empty when the desktop gave none). Never logged.
    QString restoreToken;
};

struct ScreenCastRefusal {
    enum class Kind {
        denied,      // the user refused or closed the dialog
        unavailable, // no portal to ask, or it failed
    };
    Kind kind = Kind::unavailable;
    QString detail; // for the log (never a token)
};

// Where a request's answer goes (main thread), keyed by the asker's request number.
class ScreenCastAnswers {
public:
    virtual ~ScreenCastAnswers() = default;
    virtual void screenCastGranted(std::uint64_t request, ScreenCastStream stream) = 0;
    virtual void screenCastRefused(std::uint64_t request, const ScreenCastRefusal& refusal) = 0;
};

class ScreenCast {
public:
    virtual ~ScreenCast() = default;

    // Whether the user must be asked before a share (the desktop has such a dialog). False: the
    // capture reads the display directly.
    virtual bool asksFirst() const = 0;
    // Whether capture can work at all in this session: false where no portal answers (as far as
    // is known now; a request then finds out for sure).
    virtual bool available() const = 0;
    // Whether a capture of the whole screen can leave windows out of the picture (X11: the
    // capture reads each window). A desktop's own stream of a screen holds every window on it;
    // only its one-window source keeps the rest out.
    virtual bool canLeaveWindowsOut() const = 0;
    // Asks for a stream; the answer comes later through `answers` under `request`. A request made
    // while another runs replaces it (the earlier one is answered as refused).
    virtual void request(std::uint64_t request, const ScreenCastAsk& ask, ScreenCastAnswers& answers) = 0;
    // Drops a request under way; its answer never comes.
    virtual void cancel() = 0;
};

// The session's own, chosen at first use by the session: the portal on a Wayland session (or one
// that says nothing asks on an X11 session). Kept for the process.
ScreenCast& systemScreenCast();

} // namespace vornix::platform
