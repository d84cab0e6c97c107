/*
 * Pins the session event vocabulary against tables written out by hand, so a change to the file
 * format must also be made here. Each kind's index, case key and category are compared with one
 * table, first by index and then through a value built for each alternative. The categories' own
 * keys, names and colours get a second table in their declaration order. The remaining tests cover
 * the exact spelling of nested enumeration values and an event giving back the fields it was built
 * from.
 */
#include "VornixCore/events/SessionEventCoding.h"

#include <gtest/gtest.h>

#include <QSet>

#include <map>

using namespace vornix::events;
using Cat = SessionEventCategory;

// The whole vocabulary in declaration order: case keys are file-format names, so a typo or a
// reordering must fail here.
TEST(SessionEventVocabulary, EveryKindHasItsCaseKeyAndCategoryInOrder)
{
    // A row's position is part of what is tested: row i must match alternative i of the variant,
    // so a new kind goes at the same place here as in its declaration. The category column is
    // checked further down through a value of that kind.
    const std::pair<const char*, Cat::Value> table[] = {
        {"signalingConnected", Cat::signaling},
        {"signalingDisconnected", Cat::signaling},
        {"signalingReconnect", Cat::signaling},
        {"signalingMessage", Cat::signaling},
        {"callStateChange", Cat::lifecycle},
        {"iceConnectionStateChange", Cat::connection},
        {"iceCandidate", Cat::connection},
        {"iceRestart", Cat::connection},
        {"connectionTypeChange", Cat::connection},
        {"trackAdded", Cat::tracks},
        {"trackRemoved", Cat::tracks},
        {"qualitySnapshot", Cat::quality},
        {"connectionQualityChange", Cat::quality},
        {"screenShareStarted", Cat::tracks},
        {"screenShareStopped", Cat::tracks},
        {"featureUsed", Cat::features},
        {"error", Cat::errors},
        {"warning", Cat::errors},
        {"sessionStarted", Cat::lifecycle},
        {"sessionEnded", Cat::lifecycle},
        {"qualityLimitationChange", Cat::quality},
        {"codecChange", Cat::quality},
        {"bitrateSnapshot", Cat::quality},
        {"encodeTimeSnapshot", Cat::quality},
        {"jitterSnapshot", Cat::quality},
        {"audioSnapshot", Cat::quality},
        {"displayConfigChanged", Cat::connection},
        {"captureError", Cat::connection},
        {"renegotiation", Cat::connection},
        {"audioMuteChange", Cat::tracks},
        {"webcamChange", Cat::tracks},
        {"audioDeviceChange", Cat::tracks},
        {"audioEngineActivated", Cat::tracks},
        {"dataChannelStateChange", Cat::connection},
        {"dataChannelThroughput", Cat::connection},
        {"inputSnapshot", Cat::features},
        {"clipboardSync", Cat::features},
        {"tossletTransfer", Cat::features},
        {"latencyMeasurement", Cat::quality},
        {"cursorHiddenChange", Cat::features},
        {"windowFocusChange", Cat::lifecycle},
        {"permissionChange", Cat::lifecycle},
        {"signalingTiming", Cat::signaling},
        {"adaptationAction", Cat::quality},
        {"iceRestartOutcome", Cat::quality},
        {"sessionSummary", Cat::lifecycle},
        {"viewerScreenInfo", Cat::lifecycle},
        {"filterModeChange", Cat::quality},
        {"viewerDisplayInfo", Cat::quality},
        {"chromaModeChange", Cat::quality},
        {"encodingProfileApplied", Cat::quality},
        {"captureConfig", Cat::quality},
        {"connectionTimeline", Cat::connection},
        {"iceFailureDiagnostic", Cat::connection},
        {"iceGatheringTimeout", Cat::connection},
        {"sdpCodecInfo", Cat::connection},
        {"bundleStatus", Cat::connection},
        {"selectedCandidatePair", Cat::connection},
        {"bufferedCandidatesFlushed", Cat::connection},
    };
    // Must stop the test on a mismatch. The loops below use row numbers as variant indexes, and a
    // row beyond caseCount would leave the optional in the walk empty when it is dereferenced.
    ASSERT_EQ(std::size(table), SessionEventKind::caseCount);
    std::map<Cat::Value, int> counts;
    for (size_t i = 0; i < std::size(table); ++i) {
        EXPECT_EQ(SessionEventKind::caseKey(i), table[i].first) << i;
        // The reverse lookup has to return the same position, which also shows that no two kinds
        // share a key.
        EXPECT_EQ(SessionEventKind::indexOfCaseKey(table[i].first), i);
        ++counts[table[i].second];
    }
    // The category comes from the kind alone, whatever its values.
    auto categoryOf = [](const SessionEventKind& k) { return static_cast<Cat::Value>(Cat::from(k)); };
    // Hand-picked kinds with real field values. captureError is filed under connection and not
    // errors, and signalingTiming under signaling although it carries a measurement.
    EXPECT_EQ(categoryOf(kinds::SignalingConnected{}), Cat::signaling);
    EXPECT_EQ(categoryOf(kinds::ScreenShareStopped{}), Cat::tracks);
    EXPECT_EQ(categoryOf(kinds::CaptureError{QStringLiteral("boom")}), Cat::connection);
    EXPECT_EQ(categoryOf(kinds::Warning{QStringLiteral("a"), QStringLiteral("b")}), Cat::errors);
    EXPECT_EQ(categoryOf(kinds::SignalingTiming{QStringLiteral("offer"), 12.5}), Cat::signaling);
    EXPECT_EQ(categoryOf(kinds::AdaptationAction{QStringLiteral("down")}), Cat::quality);
    for (size_t i = 0; i < std::size(table); ++i) {
        // Walk every alternative through a default-constructed value of it.
        SessionEventKind k = [&]<size_t... I>(std::index_sequence<I...>)
        {
            std::optional<SessionEventKind> out;
            ((I == i ? (void)out.emplace(std::variant_alternative_t<I, SessionEventKind::Variant>{}) : (void)0), ...);
            return *out;
        }
        (std::make_index_sequence<SessionEventKind::caseCount>());
        // Here the key comes from a live value, while the first loop asked for it by index. Both
        // routes must agree with the same row.
        EXPECT_EQ(k.caseKey(), table[i].first);
        EXPECT_EQ(categoryOf(k), table[i].second) << table[i].first;
    }
    // The totals add up to 59, one for each row. They are counted from the table itself, so they
    // catch a category mistyped in a row, and they must be raised when a kind is added.
    const std::map<Cat::Value, int> expected = {{Cat::signaling, 5}, {Cat::connection, 16}, {Cat::quality, 16},
                                                {Cat::tracks, 8},    {Cat::features, 5},    {Cat::errors, 2},
                                                {Cat::lifecycle, 7}};
    EXPECT_EQ(counts, expected);
    // Lookup is case-sensitive: "iceRestart" is a key, but the spelling of the C++ type is not.
    EXPECT_FALSE(SessionEventKind::indexOfCaseKey("IceRestart").has_value());
}

TEST(SessionEventVocabulary, CategoriesHaveDisplayNamesAndColours)
{
    // Rows follow the order of allCases, which differs from the order in which categories first
    // appear among the kinds: lifecycle turns up second there but is last here.
    const struct {
        Cat::Value cat;
        const char* key;
        const char* name;
        const char* colour;
    } table[] = {
        {Cat::signaling, "signaling", "Signaling", "#007AFF"}, {Cat::connection, "connection", "Connection", "#34C759"},
        {Cat::quality, "quality", "Quality", "#FF9500"},       {Cat::tracks, "tracks", "Tracks", "#AF52DE"},
        {Cat::features, "features", "Features", "#30B0C7"},    {Cat::errors, "errors", "Errors", "#FF3B30"},
        {Cat::lifecycle, "lifecycle", "Lifecycle", "#8E8E93"},
    };
    ASSERT_EQ(Cat::allCases.size(), std::size(table));
    for (size_t i = 0; i < std::size(table); ++i) {
        const Cat c = table[i].cat;
        EXPECT_EQ(Cat::allCases[i], table[i].cat);
        // A category has two texts: key() is the lowercase identifier, while rawValue() is the
        // capitalised display name. Swapping them would fail on every row.
        EXPECT_EQ(c.key(), QLatin1String(table[i].key));
        EXPECT_EQ(c.rawValue(), QLatin1String(table[i].name));
        EXPECT_EQ(c.hexColor(), QLatin1String(table[i].colour));
    }
    // Needs both hashing and equality for the category type. The repeated errors entry must
    // collapse, leaving errors and quality.
    QSet<Cat> active{Cat::errors, Cat::errors, Cat::quality};
    EXPECT_EQ(active.size(), 2);
}

TEST(SessionEventVocabulary, NestedEnumerationsReadOnlyTheirExactRawValues)
{
    EXPECT_EQ(fromRawValue<TrackSource>("screenShare"), TrackSource::screenShare);
    // Near misses differ from "screenShare" by a separator or by letter case alone, and the empty
    // string is refused as well. Reading has no lenient fallback, so an unknown value gives no
    // result instead of a default.
    for (const char* bad : {"screen_share", "ScreenShare", "screenshare", ""}) {
        EXPECT_FALSE(fromRawValue<TrackSource>(bad).has_value()) << bad;
    }
    EXPECT_EQ(rawValue(Direction::received), "received");
    EXPECT_EQ(rawValue(TrackKind::audio), "audio");
    EXPECT_EQ(rawValue(TrackSource::microphone), "microphone");
    EXPECT_EQ(rawValue(Actor::remote), "remote");
    EXPECT_FALSE(fromRawValue<Direction>("Sent").has_value());
}

TEST(SessionEventVocabulary, EventKeepsWhatItWasMadeWith)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Fields are given in order: timestamp, offset in seconds, kind, peer id. An absent peer id is
    // a state of its own, not an empty string.
    const SessionEvent e{now, 0, kinds::IceRestart{QStringLiteral("path changed")}, std::nullopt};
    EXPECT_FALSE(e.peerId.has_value());
    EXPECT_EQ(e.offset, 0);
    // Checked with an assertion that stops the test, because the next line dereferences the
    // pointer from get().
    ASSERT_TRUE(e.event.is<kinds::IceRestart>());
    EXPECT_EQ(e.event.get<kinds::IceRestart>()->reason, QStringLiteral("path changed"));
    // Asking for a kind that the event does not hold gives a null pointer, so callers can test the
    // result instead of catching an exception.
    EXPECT_EQ(e.event.get<kinds::Error>(), nullptr);
}
