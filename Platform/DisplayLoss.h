#pragma once
// The display server going away under the running app (the desktop session ended). Qt's X11
// platform says so in one warning and then calls exit(), which runs the libraries' exit handlers
// under threads that still use them (a media thread then crashed in OpenSSL, or the exit hung).
// Once installed, that warning ends the process at once instead, with the log written out.
namespace vornix::platform {

// Main thread, once, after the log routes Qt's messages: the log still writes every message.
void endProcessWhenTheDisplayGoes();

} // namespace vornix::platform
