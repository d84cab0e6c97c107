// Every reader of outside input (peer frames, signalling, service answers, files read back)
// refuses with the member at fault, so the drop's log line can say which field was wrong.
#include "VornixCore/api/AccountRecords.h"
#include "VornixCore/collaboration/ClickMessage.h"
#include "VornixCore/collaboration/ClipboardMessage.h"
#include "VornixCore/collaboration/CursorPackets.h"
#include "VornixCore/collaboration/DataChannelMessage.h"
#include "VornixCore/collaboration/InkMessage.h"
#include "VornixCore/collaboration/InputEvent.h"
#include "VornixCore/collaboration/ViewerScreenInfo.h"
#include "VornixCore/collaboration/WireJson.h"
#include "VornixCore/events/SessionLogRecords.h"
#include "VornixCore/json/JsonCoding.h"
#include "VornixCore/onboarding/OnboardingProgress.h"
#include "VornixCore/signaling/SignalingMessage.h"
#include "VornixCore/signaling/SignalingMessageParser.h"
#include "VornixCore/stats/LatencyMeasurement.h"
#include "VornixCore/transfer/TossletMessage.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vornix::collaboration;
using vornix::api::LastUser;
using vornix::events::SessionLogMetadata;
using vornix::json::Refusal;
using vornix::json::Refused;
using vornix::onboarding::OnboardingProgress;
using vornix::signaling::SignalingMessage;
using vornix::signaling::SignalingMessageParser;
using vornix::stats::LatencyMeasurement;
using vornix::transfer::TossletMessage;

namespace {

// An empty result means the document was decoded, which the test treats as a failure. The refusal
// is copied out, so it outlives the temporary Decoded that each reader's call returns.
template <class T>
std::optional<Refused> refusalOf(const vornix::json::Decoded<T>& decoded)
{
    return decoded ? std::nullopt : std::optional<Refused>(decoded.refusal());
}

} // namespace

// Each row gives one reader one faulty document and states the path it must report: dots for
// nested members, an index in brackets for arrays, and an empty path when the document as a whole
// is refused.
TEST(FrameRefusal, NamesTheMemberAtFaultOrTheDocument)
{
    // The padding alone fills the limit, so the quotes, braces and other members take the frame
    // past it. The text is otherwise well-formed, which leaves its size as the reason to refuse
    // it.
    const QByteArray oversized =
        R"({"type":"ink_clear","ts":1,"pad":")" + QByteArray(wire::maxFrameBytes, 'a') + R"("})";
    const QByteArray oversizedSignal =
        R"({"type":"offer","sdp":")" + QByteArray(vornix::json::maxSignalingFrameBytes, 'v') + R"("})";
    // One level past the limit and with every bracket closed, so the refusal can't be put down to
    // broken syntax.
    const QByteArray deep = QByteArray(vornix::json::maxDepth + 1, '[') + QByteArray(vornix::json::maxDepth + 1, ']');
    struct Case {
        const char* what;
        // Held as a function so that the reading happens inside the loop, under the trace that
        // names the case.
        std::function<std::optional<Refused>()> read;
        std::string path;
        // Set only in rows that refuse a whole document. A refused member leaves it at none, and
        // so does a document of the wrong kind, such as an array where an object is expected.
        Refusal limit = Refusal::none;
    };
    const Case cases[] = {
        {"ink without its time", [] { return refusalOf(InkMessage::fromJSON(R"({"type":"ink_clear"})")); }, "ts"},
        {"ink point of another kind",
         [] {
             // x is a proper number and y is the text "1", so the path has to lead past x into the
             // first point.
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
        {"any document past the depth limit", [&] { return refusalOf(vornix::json::parse(deep)); }, "",
         Refusal::tooDeep},

        // Signalling: the relayed message and the socket's frame around it.
        {"candidate's line index as text",
         [] {
             return refusalOf(SignalingMessage::fromJSON(
                 R"({"type":"offer","sdp":"v=0","sdp_type":"offer","candidates":[{"sdp":"c","sdpMLineIndex":"0"}]})"));
         },
         "candidates[0].sdpMLineIndex"},
        {"signalling message of an unknown type",
         [] { return refusalOf(SignalingMessage::fromJSON(R"({"type":"teleport"})")); }, "type"},
        {"signalling frame over its limit", [&] { return refusalOf(SignalingMessage::fromJSON(oversizedSignal)); }, "",
         Refusal::tooLarge},
        {"channel frame whose message has no text type",
         [] { return refusalOf(SignalingMessageParser().parse(QByteArray(R"({"message":{"type":5}})"))); },
         "message.type"},
        {"channel frame past the depth limit", [&] { return refusalOf(SignalingMessageParser().parse(deep)); }, "",
         Refusal::tooDeep},

        // File transfer offers.
        {"offered file's size as text",
         [] {
             // The size is the digit 1 in quotes. It isn't converted, and the path leads through
             // the list of files to the member.
             return refusalOf(TossletMessage::fromJSON(
                 R"({"type":"tosslet:request","id":"x","senderName":"s","files":[{"name":"n","size":"1","mimeType":""}]})"));
         },
         "files[0].size"},

        // The service's answers and what is remembered of them.
        {"remembered user's picture that is not a URL",
         [] {
             // The value is text, as it should be, so the refusal comes from its content and not
             // from its JSON kind.
             return refusalOf(LastUser::fromJSON(R"({"id":"1","name":"Ada","email":"a@b","avatarURL":"not a url"})"));
         },
         "avatarURL"},
        {"answer that is not an object", [] { return refusalOf(vornix::api::parseObject("[1]")); }, ""},

        // Files read back.
        {"onboarding step nobody knows",
         [] {
             // The element itself is at fault here, so the path ends in its index instead of a
             // member name.
             return refusalOf(
                 OnboardingProgress::fromJSON(R"({"completed":["teleport"],"screen":{"done":{}},"finished":false})"));
         },
         "completed[0]"},
        {"session log index entry without its role",
         [] {
             // This reader reports by throwing, and decoding() turns that into the Decoded result
             // that refusalOf() takes. The "[3]" passed in is the entry's place in the index, and
             // the reader puts it in front of the missing member's name.
             return refusalOf(vornix::json::decoding([] {
                 return SessionLogMetadata::fromJsonOrThrow(
                     vornix::json::Json{{"filename", "a.json"}, {"startDate", "2026-01-01T00:00:00Z"}}, "[3]");
             }));
         },
         "[3].role"},

        // Latency packets.
        {"ping number below zero",
         [] {
             // -1 is a whole number of the right kind, so this is a refusal by range.
             return refusalOf(
                 LatencyMeasurement::parseControlPong(R"({"type":"control_pong","pingId":-1,"sentAt":1})"));
         },
         "pingId"},
        {"ping read as a tick",
         [] { return refusalOf(LatencyMeasurement::parseTick(R"({"type":"control_ping","pingId":1,"sentAt":1})")); },
         "type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto refusal = c.read();
        // An ASSERT, since the lines below dereference the refusal; a document that decodes ends
        // the whole test and the remaining cases don't run.
        ASSERT_TRUE(refusal) << "decoded";
        EXPECT_EQ(refusal->path, c.path) << refusal->reason;
        EXPECT_EQ(refusal->limit, c.limit);
        // An empty path is allowed, an empty reason isn't, even where limit already tells the
        // cause.
        EXPECT_FALSE(refusal->reason.empty());
    }
}
