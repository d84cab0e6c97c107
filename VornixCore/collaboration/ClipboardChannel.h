#pragma once
// The receive end of the "clipboard" channel: each frame is read as a clipboard envelope and
// reported to the receiving client's delegate (content and requests; acknowledgements are not
// reported, as this side never sends an id). A frame that is no envelope, or content over the
// payload limit, is dropped with a log line that tells its size, never its contents.
#include "VornixCore/collaboration/ClipboardMessage.h"

#include <QByteArray>

namespace vornix::media {
class WebRTCClientProtocol;
}

namespace vornix::collaboration::ClipboardChannel {

// Plugs the reader into every peer-connection client of the process (call once at start).
void install();
// What the installed reader does with one frame; main thread, as the channel delivers it.
void receive(media::WebRTCClientProtocol& client, const QByteArray& frame);

} // namespace vornix::collaboration::ClipboardChannel
