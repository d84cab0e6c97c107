// Every frame reader of the collaboration channels refuses with the member at fault, so the drop's
// log line can say which field a peer got wrong.
#include "VornixCore/collaboration/ClickMessage.h"
#include "VornixCore/collaboration/ClipboardMessage.h"
#include "VornixCore/collaboration/CursorPackets.h"
#include "VornixCore/collaboration/DataChannelMessage.h"
#include "VornixCore/collaboration/InkMessage.h"
#include "VornixCore/collaboration/InputEvent.h"
#include "VornixCore/collaboration/ViewerScreenInfo.h"
#include "VornixCore/collaboration/WireJson.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vornix::collaboration;
using vornix::json::Refusal;
using vornix::json::Refused;

namespace {

// Gives malformed frames to the collaboration readers and checks the refusal itself: the path of
// the member, the kind of limit and a reason that is not blank. The readers return Decoded values
// of different types, so refusalOf reduces them to one optional Refused that a single loop can
// check. A frame that decodes gives nullopt, which the loop reports as a failure.
template <class T>
std::optional<Refused> refusalOf(const vornix::json::Decoded<T>& decoded)
{
    return decoded ? std::nullopt : std::optional<Refused>(decoded.refusal());
}

} // namespace

// A path joins nested members with dots and puts an array index in brackets: a string "y" in the
// first point is "points[0].y".
TEST(FrameRefusal, NamesTheMemberAtFaultOrTheDocument)
{
    // The padding alone is as long as the limit, so the text around it takes the frame over. It is
    // otherwise a well-formed object, leaving size as the only fault.
    const QByteArray oversized =
        R"({"type":"ink_clear","ts":1,"pad":")" + QByteArray(wire::maxFrameBytes, 'a') + R"("})";
    struct Case {
        const char* what;
        // Wrapping each read in a function lets readers of different types share one table and
        // runs them inside the loop, under the trace of their case.
        std::function<std::optional<Refused>()> read;
        std::string path;
        // A missing or ill-typed member is no limit, so only the last two rows set this.
        Refusal limit = Refusal::none;
    };
    const Case cases[] = {
        {"ink without its time", [] { return refusalOf(InkMessage::fromJSON(R"({"type":"ink_clear"})")); }, "ts"},
        {"ink point of another kind",
         [] {
             return refusalOf(
                 InkMessage::fromJSON(R"({"type":"ink_points","id":"A","points":[{"x":0,"y":"1","t":0}],"ts":1})"));
         },
         "points[0].y"},
        {"click without x",
         [] { return refusalOf(ClickMessage::fromJSON(R"({"type":"click","kind":"left","y":1,"ts":3})")); }, "x"},
        {"input event's nested member",
         [] { return refusalOf(InputEvent::fromJSON(R"({"keyDown":{"keyCode":"a","modifiers":0}})")); },
         "keyDown.keyCode"},
        {"strict notice without its flag",
         [] { return refusalOf(DataChannelMessage::fromJSON(R"({"type":"mute-status"})")); }, "muted"},
        {"lenient notice without its flag",
         [] { return refusalOf(DataChannelMessage::decode(QByteArray(R"({"type":"mute-status"})"))); }, "muted"},
        {"unknown notice type",
         [] { return refusalOf(DataChannelMessage::decode(QByteArray(R"({"type":"nonsense"})"))); }, "type"},
        {"cursor of an unknown shape",
         [] { return refusalOf(CursorMessage::fromJSON(R"({"type":"cursor_update","x":1,"y":2,"shape":"teapot"})")); },
         "shape"},
        {"screen size with a fraction",
         [] {
             return refusalOf(ViewerScreenInfo::fromJSON(R"({"type":"viewer-screen-info","width":1.5,"height":2})"));
         },
         "width"},
        {"clipboard text of another kind, as envelope and as bare message",
         [] { return refusalOf(ClipboardEnvelope::fromJSON(R"({"content":{"_0":{"text":7}},"text":7})")); },
         "content._0.text"},
        {"not an object", [] { return refusalOf(InkMessage::fromJSON("[1]")); }, ""},
        {"over the frame limit", [&] { return refusalOf(wire::parseObject(oversized)); }, "", Refusal::tooLarge},
        {"not JSON", [] { return refusalOf(wire::parseObject("{\"a\":")); }, "", Refusal::notJson},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto refusal = c.read();
        // Must stop the test here, since the lines below dereference the refusal.
        ASSERT_TRUE(refusal) << "decoded";
        EXPECT_EQ(refusal->path, c.path) << refusal->reason;
        EXPECT_EQ(refusal->limit, c.limit);
        EXPECT_FALSE(refusal->reason.empty());
    }
}
