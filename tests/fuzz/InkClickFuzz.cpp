// One frame on the "ink" or "click" channel: strokes, undo, clear and click highlights. Whatever
// reads is written back and reads again the same, also when tagged with a screen.
#include "FuzzSupport.h"

#include "VornixCore/collaboration/ClickMessage.h"
#include "VornixCore/collaboration/InkMessage.h"

using namespace vornix::collaboration;
using vornix::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray frame = vornix::fuzz::bytesOf(data, size);
    if (const auto ink = InkMessage::fromJSON(frame)) {
        const auto written = ink->toJSON();
        check(written.has_value(), "a read ink message writes");
        const auto again = InkMessage::fromJSON(*written);
        check(again.has_value() && *again == *ink, "an ink message reads back the same");
        const InkMessage tagged = ink->withScreen(QStringLiteral("screen-2"));
        const auto taggedWritten = tagged.toJSON();
        check(taggedWritten.has_value(), "a tagged ink message writes");
        const auto taggedAgain = InkMessage::fromJSON(*taggedWritten);
        check(taggedAgain.has_value() && *taggedAgain == tagged, "a tagged ink message reads back the same");
    }
    if (const auto click = ClickMessage::fromJSON(frame)) {
        const auto written = click->toJSON();
        check(written.has_value(), "a read click writes");
        const auto again = ClickMessage::fromJSON(*written);
        check(again.has_value() && *again == *click, "a click reads back the same");
    }
    return 0;
}
