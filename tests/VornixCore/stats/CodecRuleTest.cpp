// The codec a new peer client prefers, by power reading, and what is sent for it here.
#include "VornixCore/stats/CodecRule.h"

#include <gtest/gtest.h>

namespace vornix::stats {
namespace {

TEST(CodecRule, PowerSaverAndBatteryPreferH264AndTheMainsPrefersAV1SentAsVP9)
{
    struct Case {
        const char* name;
        // The first member is the power saver, the second whether the mains supplies power, with
        // no value when that cannot be read.
        PowerReading power;
        PreferredCodec resolved;
        PreferredCodec sent;
    };
    const Case cases[] = {
        {"mains", {false, true}, PreferredCodec::av1, PreferredCodec::vp9},
        {"battery", {false, false}, PreferredCodec::h264, PreferredCodec::h264},
        {"power saver on the mains", {true, true}, PreferredCodec::h264, PreferredCodec::h264},
        {"power saver on battery", {true, false}, PreferredCodec::h264, PreferredCodec::h264},
        {"supply unreadable", {false, std::nullopt}, PreferredCodec::h264, PreferredCodec::h264},
    };
    // AV1 is left out, so the mains row shows the difference between the codec preferred and the
    // one sent.
    const CodecAvailability vp9AndH264 = [](PreferredCodec c) { return c != PreferredCodec::av1; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolvedCodec(c.power), c.resolved);
        EXPECT_EQ(codecForNewClients(c.power, vp9AndH264), c.sent);
    }
}

// The preference is worked out from power alone; availability is applied afterwards, so an
// unavailable preference gives way to a codec that can be sent.
TEST(CodecRule, AnUnsendableChoiceFallsBackInTheScreensBaseOrder)
{
    const CodecAvailability vp9Only = [](PreferredCodec c) { return c == PreferredCodec::vp9; };
    EXPECT_EQ(codecForNewClients({false, false}, vp9Only), PreferredCodec::vp9);
    const CodecAvailability h264Only = [](PreferredCodec c) { return c == PreferredCodec::h264; };
    // With AV1 preferred, VP9 comes before H264, as the mains case above shows, so H264 is reached
    // only when both are unavailable.
    EXPECT_EQ(codecForNewClients({false, true}, h264Only), PreferredCodec::h264);
}

} // namespace
} // namespace vornix::stats
