// One frame on the "control" channel as the session's router reads it: the control routes, then,
// for what is no control message, a remote input event; and the session notices. Whatever reads
// is written back and reads again the same; a strict read and the lenient one agree; sanitised
// input stays on the picture.
#include "FuzzSupport.h"

#include "VornixCore/collaboration/DataChannelMessage.h"
#include "VornixCore/collaboration/DataChannelRouter.h"
#include "VornixCore/collaboration/InputEvent.h"

#include <cmath>

using namespace vornix::collaboration;
using vornix::fuzz::check;

namespace {

void inputEvent(const QByteArray& frame)
{
    const auto event = InputEvent::fromJSON(frame);
    if (!event) {
        return;
    }
    const auto written = event->toJSON();
    check(written.has_value(), "a read input event writes");
    const auto again = InputEvent::fromJSON(*written);
    check(again.has_value() && *again == *event, "an input event reads back the same");
    const auto safe = event->sanitized();
    check(safe.has_value(), "a read input event has finite values");
    if (const auto at = safe->normalizedPosition()) {
        check(at->first >= 0 && at->first <= 1 && at->second >= 0 && at->second <= 1,
              "a sanitised position is on the picture");
    }
    if (const auto* scroll = std::get_if<InputEvent::Scroll>(&safe->value)) {
        check(std::fabs(scroll->deltaX) <= InputEvent::maxScrollDelta
                  && std::fabs(scroll->deltaY) <= InputEvent::maxScrollDelta,
              "a sanitised scroll is within its bound");
    }
}

void sessionNotice(const QByteArray& frame)
{
    const auto strict = DataChannelMessage::fromJSON(frame);
    const auto lenient = DataChannelMessage::decode(frame);
    if (strict) {
        check(lenient.has_value() && *lenient == *strict, "what reads strictly reads the same leniently");
        const auto again = DataChannelMessage::fromJSON(strict->toJSON());
        check(again.has_value() && *again == *strict, "a notice reads back the same");
    }
    if (lenient) {
        const auto again = DataChannelMessage::decode(lenient->toJSON());
        check(again.has_value() && *again == *lenient, "a leniently read notice reads back the same");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray frame = vornix::fuzz::bytesOf(data, size);
    // The router's order: a control route wins; what it does not route is tried as input.
    const ControlRoute route = DataChannelRouter::routeControl(frame);
    check(DataChannelRouter::routeControl(frame).index() == route.index(), "a frame routes the same each time");
    inputEvent(frame);
    sessionNotice(frame);
    return 0;
}
