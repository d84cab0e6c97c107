// One envelope on the clipboard channel: whatever reads is written back in the keyed form and
// reads again the same.
#include "FuzzSupport.h"

#include "VornixCore/collaboration/ClipboardMessage.h"

using vornix::collaboration::ClipboardEnvelope;
using vornix::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = vornix::fuzz::bytesOf(data, size);
    if (const auto envelope = ClipboardEnvelope::fromJSON(bytes)) {
        const auto again = ClipboardEnvelope::fromJSON(envelope->toJSON());
        check(again.has_value() && *again == *envelope, "an envelope reads back the same");
    }
    return 0;
}
