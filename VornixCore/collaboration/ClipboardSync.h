#pragma once
// The two users' clipboards while one controls the other's machine: the local clipboard read into
// a message (never content that a password manager marked secret or short-lived), a message
// shrunk to a size limit, received content written without being echoed back, and the two rules
// of who may ask and who may write. Images travel as PNG; a received image is written only when it
// decodes as a PNG within a pixel limit. Main thread only.
#include "VornixCore/callflow/ControlStanding.h"
#include "VornixCore/collaboration/ClipboardMessage.h"

#include "Platform/Clipboard.h"

#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace vornix::collaboration {

class ClipboardSync {
public:
    // A read image's PNG must stay below three quarters of the payload limit.
    static constexpr int64_t maxImageBytes = ClipboardMessage::maxPayloadBytes / 4 * 3;
    // The largest picture read or written: an 8K screen.
    static constexpr int64_t maxImagePixels = 7680LL * 4320LL;

    explicit ClipboardSync(std::shared_ptr<platform::Clipboard> clipboard);

    // Formats by which clipboard owners mark secret, short-lived or machine-made content.
    static const QStringList& doNotSyncTypes();
    static bool shouldSkipSync(const QStringList& pasteboardTypes);

    std::optional<ClipboardMessage> readLocal();
    // The local user put something on the clipboard since remote content was last written here.
    bool localPasteboardHasUserContent();
    // Writes received content; true when something was written.
    bool writeRemote(const ClipboardMessage& message);

    // The message unchanged when its envelope fits `limit` bytes, else its text alone when that
    // fits, else nothing. The text is never shortened.
    static std::optional<ClipboardMessage> fit(const ClipboardMessage& message, int64_t limit);

    static bool hostMayAnswerRequest(bool isSharing, std::optional<callflow::IncomingControl> senderControl);
    static bool shouldAcceptRemoteWrite(bool isSharing, std::optional<callflow::IncomingControl> senderControl,
                                        bool controllingSender);

private:
    bool marksSecret();

    std::shared_ptr<platform::Clipboard> m_clipboard;
    int64_t m_lastWrittenChangeCount = -1;
};

} // namespace vornix::collaboration
