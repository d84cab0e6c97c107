/*
 * Reads frames of the clipboard channel and passes content and requests to the client's delegate.
 * A frame is sorted by envelope kind, and the drops logged here report a size, not the contents.
 */
#include "VornixCore/collaboration/ClipboardChannel.h"

#include "VornixCore/media/WebRTCClient.h"
#include "VornixCore/media/WebRTCClientProtocol.h"

#include "Platform/Log.h"

namespace vornix::collaboration {

void ClipboardChannel::install()
{
    media::WebRTCClient::setClipboardRouter(&ClipboardChannel::receive);
}

void ClipboardChannel::receive(media::WebRTCClientProtocol& client, const QByteArray& frame)
{
    const auto envelope = ClipboardEnvelope::fromJSON(frame);
    if (!envelope) {
        platform::Log::text(
            QStringLiteral("[Clipboard] frame of %1 bytes dropped: not a clipboard message").arg(frame.size()));
        return;
    }
    // Handled before the delegate is looked up, so an acknowledgement is logged even when no
    // delegate is set.
    if (const auto* applied = std::get_if<ClipboardApplied>(&envelope->value)) {
        platform::Log::text(QStringLiteral("[Clipboard] applied ack id=") + clipboardIdForLog(applied->id)
                            + QStringLiteral(" — ignored (a Mac viewer sends no id)"));
        return;
    }
    // The strong reference keeps the delegate alive during the callback; if it is already gone,
    // the frame is ignored without a log line.
    const auto delegate = client.delegate().lock();
    if (!delegate) {
        return;
    }
    if (const auto* message = std::get_if<ClipboardMessage>(&envelope->value)) {
        // Content of exactly the limit still passes.
        if (message->estimatedSize() > ClipboardMessage::maxPayloadBytes) {
            platform::Log::text(QStringLiteral("[Clipboard] content of %1 bytes dropped: over the limit")
                                    .arg(message->estimatedSize()));
            return;
        }
        delegate->webRTCClientDidReceiveClipboardMessage(client, *message);
    } else if (std::holds_alternative<ClipboardRequest>(envelope->value)) {
        delegate->webRTCClientDidReceiveClipboardRequest(client);
    }
}

} // namespace vornix::collaboration
