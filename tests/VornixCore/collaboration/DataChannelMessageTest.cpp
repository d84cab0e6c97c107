// Session notices of the control and latency channels: exact text, both readers, every refusal.
#include "VornixCore/collaboration/DataChannelMessage.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vornix::collaboration;

namespace {

// Checks the session notices through three tables. The first writes a message, compares the bytes
// exactly and reads them back through both readers; the second gives text to the lenient reader,
// DataChannelMessage::decode, and expects a message or nothing; the third gives text to the strict
// reader, fromJSON, and looks for its reason. Both readers must agree on what toJSON writes, while
// the later tables show where they part: a "seq" of 12.9 is 12 to one and refused by the other.
QByteArray bytes(const char* text)
{
    return QByteArray(text);
}

// Each case goes from message to text and back. The comparison of bytes is what pins member names,
// their order and which members are left out; a round trip alone would not notice if writer and
// readers changed together.
TEST(DataChannelMessageWire, EveryCaseIsWrittenExactlyAndReadBackByBothReaders)
{
    const struct {
        DataChannelMessage message;
        const char* json;
    } cases[] = {
        {MuteStatus{true}, R"({"type":"mute-status","muted":true})"},
        {SharingStatus{true, QString("Ada L\u00f6w"), QString("u-17"), 1767225600123},
         "{\"type\":\"sharing-status\",\"sharing\":true,\"name\":\"Ada "
         "L\xC3\xB6w\",\"userId\":\"u-17\",\"seq\":1767225600123}"},
        {SharingStatus{false, std::nullopt, std::nullopt, std::nullopt},
         R"({"type":"sharing-status","sharing":false})"},
        {SharingStatus{true, std::nullopt, QString(""), -5},
         R"({"type":"sharing-status","sharing":true,"userId":"","seq":-5})"},
        // The host's overlays in the picture: said only when so, a false is left out.
        {SharingStatus{true, QString("Ada"), QString("u-17"), 5, true},
         R"({"type":"sharing-status","sharing":true,"name":"Ada","userId":"u-17","seq":5,"overlaysInPicture":true})"},
        {SharingStatus{true, QString("Ada"), QString("u-17"), 6, false},
         R"({"type":"sharing-status","sharing":true,"name":"Ada","userId":"u-17","seq":6})"},
        {RemoteControlPermission{false}, R"({"type":"remote-control-permission","allowed":false})"},
        {WebcamStopped{}, R"({"type":"webcam-stopped"})"},
        {WebcamPrompt{}, R"({"type":"webcam-prompt"})"},
        {RequestReshare{}, R"({"type":"request-reshare"})"},
        {RequestMediaState{}, R"({"type":"request-media-state"})"},
        {RemoteControlStateNotice{RemoteControlState::granted}, R"({"type":"remote-control-state","state":"granted"})"},
        {RemoteControlStateNotice{RemoteControlState::unsupported},
         R"({"type":"remote-control-state","state":"unsupported"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(c.message.toJSON(), bytes(c.json));
        const auto decoded = DataChannelMessage::fromJSON(c.message.toJSON());
        // refusal() is read only when nothing was decoded, so a message that decodes to the wrong
        // value still prints without asking for a reason.
        EXPECT_EQ(decoded, c.message) << (decoded ? std::string() : decoded.refusal().reason);
        EXPECT_EQ(DataChannelMessage::decode(c.message.toJSON()), c.message);
    }
    // The table above holds just granted and unsupported. This loop takes the rest of
    // kAllRemoteControlStates through the writer and the lenient reader, so a state whose text one
    // side does not know shows up under its rawValue.
    for (const auto state : kAllRemoteControlStates) {
        const DataChannelMessage m = RemoteControlStateNotice{state};
        EXPECT_EQ(DataChannelMessage::decode(m.toJSON()), m) << rawValue(state);
    }
}

TEST(DataChannelMessageWire, TheLenientReaderForgivesOptionalMembersButNotRequiredOnes)
{
    // A fractional "seq" is cut towards zero, so 12.9 gives 12 and -12.9 gives -12, where rounding
    // down would give -13. 1e300 fits no 64-bit integer and "12" is a string; both leave seq
    // absent but keep the message. The type and state texts must match exactly: a capital letter
    // or a trailing space is enough to lose the message.
    const struct {
        const char* json;
        // nullopt means the whole frame is refused, which is the price of a missing or ill-typed
        // required member such as "sharing", "muted" or "allowed".
        std::optional<DataChannelMessage> expected;
    } cases[] = {
        {R"({"type":"sharing-status","sharing":true,"name":7,"userId":["x"],"seq":12.9})",
         SharingStatus{true, std::nullopt, std::nullopt, 12}},
        {R"({"type":"sharing-status","sharing":false,"seq":-12.9})",
         SharingStatus{false, std::nullopt, std::nullopt, -12}},
        {R"({"type":"sharing-status","sharing":false,"seq":1e300})",
         SharingStatus{false, std::nullopt, std::nullopt, std::nullopt}},
        {R"({"type":"sharing-status","sharing":false,"seq":"12"})",
         SharingStatus{false, std::nullopt, std::nullopt, std::nullopt}},
        // Whether the host's overlays are in the picture: only a true boolean says so; an older
        // host says nothing, and anything else is read as no.
        {R"({"type":"sharing-status","sharing":true,"seq":3,"overlaysInPicture":true})",
         SharingStatus{true, std::nullopt, std::nullopt, 3, true}},
        {R"({"type":"sharing-status","sharing":true,"seq":3,"overlaysInPicture":false})",
         SharingStatus{true, std::nullopt, std::nullopt, 3, false}},
        {R"({"type":"sharing-status","sharing":true,"seq":3})",
         SharingStatus{true, std::nullopt, std::nullopt, 3, false}},
        {R"({"type":"sharing-status","sharing":true,"overlaysInPicture":"true"})",
         SharingStatus{true, std::nullopt, std::nullopt, std::nullopt, false}},
        {R"({"type":"sharing-status","sharing":true,"overlaysInPicture":1})",
         SharingStatus{true, std::nullopt, std::nullopt, std::nullopt, false}},
        {R"({"type":"sharing-status","sharing":true,"overlaysInPicture":null})",
         SharingStatus{true, std::nullopt, std::nullopt, std::nullopt, false}},
        {R"({"type":"sharing-status","overlaysInPicture":true})", std::nullopt},
        {R"({"type":"webcam-stopped","extra":{"a":1}})", WebcamStopped{}},
        {R"({"type":"sharing-status","name":"Ada"})", std::nullopt},
        {R"({"type":"mute-status","muted":"true"})", std::nullopt},
        {R"({"type":"remote-control-permission"})", std::nullopt},
        {R"({"type":"remote-control-state","state":"Granted"})", std::nullopt},
        {R"({"type":"remote-control-state","state":1})", std::nullopt},
        {R"({"type":"Mute-Status","muted":true})", std::nullopt},
        {R"({"type":"mute-status ","muted":true})", std::nullopt},
        {R"({"muted":true})", std::nullopt},
        {R"({"type":null})", std::nullopt},
        {R"(["mute-status"])", std::nullopt},
        {R"("mute-status")", std::nullopt},
        {"", std::nullopt},
        {"{\"type\":\"mute-status\",\"muted\":tru", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Only the absence of a message is compared for refused frames; why a frame was refused is
        // not looked at here.
        EXPECT_EQ(DataChannelMessage::decode(bytes(c.json)), c.expected);
    }
}

TEST(DataChannelMessageWire, TheStrictReaderNamesWhatIsWrong)
{
    // Several rows repeat faults the lenient reader forgives: a "name" of 7, a "seq" of 12.9 and
    // an "overlaysInPicture" of "true" each refuse the whole frame here.
    const struct {
        const char* json;
        // A fragment of the reason, so the reader may put more text around it without breaking the
        // test.
        const char* reason;
    } cases[] = {
        {R"({"type":"hello"})", "Unknown DataChannelMessage type: hello"},
        {R"({"type":"remote-control-state","state":"maybe"})", "Unknown remote-control-state: maybe"},
        {R"({"type":"sharing-status","sharing":true,"name":7})", "Expected a string"},
        {R"({"type":"sharing-status","sharing":true,"seq":12.9})", "does not fit"},
        {R"({"type":"sharing-status","sharing":true,"overlaysInPicture":"true"})", "Expected a boolean"},
        {R"({"type":"mute-status"})", "No value for key \"muted\""},
        {R"({"type":7})", "Expected a string"},
        {R"({"muted":true})", "No value for key \"type\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto decoded = DataChannelMessage::fromJSON(bytes(c.json));
        EXPECT_FALSE(decoded);
        // A frame that was wrongly accepted leaves this text blank, so the search below fails as
        // well and refusal() is never asked of a decoded message.
        const QString error = decoded ? QString() : QString::fromStdString(decoded.refusal().reason);
        EXPECT_TRUE(error.startsWith(QLatin1String(c.reason)) || error.contains(QLatin1String(c.reason)))
            << error.toStdString();
    }
    // A null optional member is absent to the strict reader too.
    EXPECT_EQ(DataChannelMessage::fromJSON(R"({"type":"sharing-status","sharing":true,"name":null,"seq":null})"),
              DataChannelMessage(SharingStatus{true, std::nullopt, std::nullopt, std::nullopt}));
}

} // namespace
