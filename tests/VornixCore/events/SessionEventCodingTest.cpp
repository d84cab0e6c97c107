/*
 * Checks how session events, snapshot payloads and log metadata turn into JSON and back. A Filler
 * visits the members of a kind through the kind's static fields function, so the round trip runs
 * over the whole variant without a hand-written sample for each kind. The other tests pin the
 * exact text written, which absences are tolerated, and which error kind and path a bad document
 * gives. Paths are built from a prefix the caller passes in, such as "event" or "events[0]", which
 * the decoder extends as it goes down.
 */
#include "VornixCore/events/SessionEventCoding.h"
#include "VornixCore/events/SessionLogRecords.h"

#include "support/JsonTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace vornix::events;
using vornix::json::CodingError;
using vornix::json::Json;

namespace {

using vornix::test::catchCodingError;

// Fills every field of a record with a value unlike its default (optionals present).
struct Filler {
    // The fields functions call this with a label and a reference to the member; the member's type
    // then picks the overload of fill.
    template <class T>
    void operator()(const char* label, T& field) const
    {
        fill(label, field);
    }
    // This is -(2^53 + 1), which a double cannot hold, so a detour through floating point on the
    // way to JSON or back would change it.
    static void fill(const char*, int64_t& v) { v = -9007199254740993; }
    // Above 2147483647, so reading it through a signed 32-bit integer would be noticed.
    static void fill(const char*, uint32_t& v) { v = 4000000000u; }
    static void fill(const char*, double& v) { v = 12.375; }
    static void fill(const char*, bool& v) { v = true; }
    // The label makes each text different, so two swapped members show up, and the ü tests
    // characters outside ASCII: peerName becomes "ü-peerName".
    static void fill(const char* label, QString& v) { v = QStringLiteral("ü-%1").arg(QLatin1String(label)); }
    static void fill(const char*, QStringList& v) { v = {QStringLiteral("VP8"), QStringLiteral("H264")}; }
    static void fill(const char*, std::map<QString, double>& v) { v = {{QStringLiteral("cpu"), 1.5}}; }
    // The constraint limits this overload to types that have a name table. The last name's index
    // becomes the value, so the enumerators must count up from 0 in the order of the table, and
    // the default, usually the first, is avoided.
    template <class E>
    requires requires { EnumNames<E>::names; }
    static void fill(const char*, E& v) { v = static_cast<E>(EnumNames<E>::names.size() - 1); }
    static void fill(const char*, QualitySnapshotData& v) { QualitySnapshotData::fields(v, Filler{}); }
    static void fill(const char*, AudioSnapshotData& v) { AudioSnapshotData::fields(v, Filler{}); }
    template <class T>
    static void fill(const char* label, std::optional<T>& v)
    {
        // The optional needs a value before a reference to it can be passed on; the inner type
        // then picks its own overload, which may be another nested record.
        v.emplace();
        fill(label, *v);
    }
};

template <size_t I>
SessionEventKind filledKind()
{
    using K = std::variant_alternative_t<I, SessionEventKind::Variant>;
    K k{};
    K::fields(k, Filler{});
    return k;
}

// Expands to one filledKind call per index, so a kind's place in the vector equals its index in
// the variant. The spot checks below count on that.
template <size_t... I>
std::vector<SessionEventKind> allFilledKinds(std::index_sequence<I...>)
{
    return {filledKind<I>()...};
}

} // namespace

TEST(SessionEventCoding, EveryKindRoundTripsWithAllItsValues)
{
    const auto all = allFilledKinds(std::make_index_sequence<SessionEventKind::caseCount>());
    for (const SessionEventKind& kind : all) {
        const Json encoded = encodeKind(kind);
        ASSERT_EQ(encoded.size(), 1u);
        ASSERT_TRUE(encoded.contains(std::string(kind.caseKey())));
        const SessionEventKind back = decodeKindOrThrow(encoded);
        EXPECT_EQ(back.index(), kind.index());
        // Compares the JSON of both sides, so a value lost in decoding is found without an
        // equality operator on the kinds.
        EXPECT_EQ(encodeKind(back), encoded) << kind.caseKey();
        // Through text as well, as the files and the upload do.
        EXPECT_EQ(encodeKind(decodeKindOrThrow(Json::parse(vornix::json::pretty(encoded)))), encoded) << kind.caseKey();
    }
    // Spot checks of the written form.
    const Json started = encodeKind(all[18])["sessionStarted"];
    // A round trip cannot see a label that is wrong in both directions, so some are compared as
    // literal text. The numbers in all[...] are variant positions and shift when a kind is
    // inserted before them.
    EXPECT_EQ(started["peerName"], "ü-peerName");
    EXPECT_EQ(encodeKind(all[13])["screenShareStarted"]["displayId"], 4000000000u);
    EXPECT_EQ(encodeKind(all[3])["signalingMessage"]["direction"], "received");
    EXPECT_EQ(encodeKind(all[9])["trackAdded"]["source"], "microphone");
    EXPECT_EQ(encodeKind(all[55])["sdpCodecInfo"]["h264Profiles"], Json::array({"VP8", "H264"}));
}

TEST(SessionEventCoding, WrittenFormOfKindsWithoutValuesAndAbsentOptionals)
{
    EXPECT_EQ(vornix::json::compact(encodeKind(kinds::SignalingConnected{})), R"({"signalingConnected":{}})");
    EXPECT_EQ(vornix::json::compact(encodeKind(kinds::AdaptationAction{QStringLiteral("hold")})),
              R"({"adaptationAction":{"action":"hold"}})");
    // Members come out sorted by key, not in constructor order: role is given first and written
    // last. The peer members left unset do not appear.
    EXPECT_EQ(vornix::json::compact(encodeKind(
                  kinds::SessionStarted{QStringLiteral("host"), QStringLiteral("u1"), QStringLiteral("Ann")})),
              R"({"sessionStarted":{"localUserId":"u1","localUserName":"Ann","role":"host"}})");
    EXPECT_EQ(vornix::json::compact(encodeKind(kinds::FeatureUsed{QString()})), R"({"featureUsed":{"name":""}})");

    // Both ways of having no value are tried at once: level is an explicit null and reason is
    // missing altogether.
    const SessionEventKind k = decodeKindOrThrow(Json::parse(R"({"adaptationAction":{"action":"x","level":null}})"));
    ASSERT_TRUE(k.is<kinds::AdaptationAction>());
    EXPECT_FALSE(k.get<kinds::AdaptationAction>()->level.has_value());
    EXPECT_FALSE(k.get<kinds::AdaptationAction>()->reason.has_value());
}

TEST(SessionEventCoding, KindObjectsMustNameExactlyOneKnownCase)
{
    // Two known cases, no case, an unknown case and a known one with a wrong capital all fail
    // alike. The error path stays at the enclosing "event", since no single case was found whose
    // name could be added to it.
    for (const char* text : {R"({"iceRestart":{"reason":"a"},"renegotiation":{"reason":"b"}})", R"({})",
                             R"({"teleport":{"to":"mars"}})", R"({"IceRestart":{"reason":"a"}})"}) {
        auto err = catchCodingError([&] {
            (void)decodeEventOrThrow(
                Json::parse(std::string(R"({"timestamp":"2026-01-01T00:00:00Z","offset":1,"event":)") + text + "}"));
        });
        EXPECT_EQ(err.kind(), CodingError::Kind::typeMismatch) << text;
        EXPECT_EQ(err.description(), "Invalid number of keys found, expected one.");
        EXPECT_EQ(err.path(), "event");
    }
    // One case key plus unknown members reads as that kind; unknown labels are ignored too.
    const auto k = decodeKindOrThrow(Json::parse(R"({"later":{},"iceRestart":{"reason":"a","extra":1}})"));
    ASSERT_TRUE(k.is<kinds::IceRestart>());
    EXPECT_EQ(k.get<kinds::IceRestart>()->reason, QStringLiteral("a"));

    EXPECT_TRUE(
        decodeKindOrThrow(Json::parse(R"({"signalingDisconnected":{"x":1}})")).is<kinds::SignalingDisconnected>());
    // A kind without values still needs an object behind its key, though the object's members are
    // ignored. Null, a number and a text are refused, as is a document that is no object at all.
    for (const char* text : {R"({"signalingDisconnected":null})", R"({"signalingDisconnected":3})",
                             R"({"signalingDisconnected":"x"})", R"([])"}) {
        EXPECT_THROW((void)decodeKindOrThrow(Json::parse(text)), CodingError) << text;
    }
}

TEST(SessionEventCoding, ValueErrorsNameTheirKindAndPath)
{
    struct Case {
        const char* text;
        CodingError::Kind kind;
        const char* path;
    };
    // The rows tell four failures apart: a missing key is keyNotFound, a null is valueNotFound,
    // and a wrong JSON type is typeMismatch, which includes 1 for a bool. The right type with a
    // value the member cannot take is dataCorrupted, such as 1.5 for an integer, -1 for an
    // unsigned one, or "Sent" for an enum name.
    const Case cases[] = {
        {R"({"iceRestart":{}})", CodingError::Kind::keyNotFound, "iceRestart.reason"},
        {R"({"iceRestart":{"reason":null}})", CodingError::Kind::valueNotFound, "iceRestart.reason"},
        {R"({"iceRestart":{"reason":4}})", CodingError::Kind::typeMismatch, "iceRestart.reason"},
        {R"({"signalingMessage":{"type":"offer","direction":"Sent"}})", CodingError::Kind::dataCorrupted,
         "signalingMessage.direction"},
        {R"({"signalingReconnect":{"attempt":1.5}})", CodingError::Kind::dataCorrupted, "signalingReconnect.attempt"},
        {R"({"screenShareStarted":{"displayId":-1,"resolution":"1x1"}})", CodingError::Kind::dataCorrupted,
         "screenShareStarted.displayId"},
        {R"({"webcamChange":{"enabled":1,"blurEnabled":false}})", CodingError::Kind::typeMismatch,
         "webcamChange.enabled"},
        {R"({"sdpCodecInfo":{"availableCodecs":["a",2],"h264Profiles":[]}})", CodingError::Kind::typeMismatch,
         "sdpCodecInfo.availableCodecs[1]"},
        {R"({"qualitySnapshot":{"data":{"scaleLevel":1.5}}})", CodingError::Kind::dataCorrupted,
         "qualitySnapshot.data.scaleLevel"},
    };
    for (const Case& c : cases) {
        // The prefix is joined to the path with a dot and list positions go in brackets, giving
        // "event.sdpCodecInfo.availableCodecs[1]" for the second codec.
        auto err = catchCodingError([&] { (void)decodeKindOrThrow(Json::parse(c.text), "event"); });
        EXPECT_EQ(err.kind(), c.kind) << c.text;
        EXPECT_EQ(err.path(), std::string("event.") + c.path) << c.text;
    }
}

TEST(SessionEventCoding, EventsRoundTripWithWholeSecondTimestamps)
{
    // The 987 ms show that writing cuts the fraction off: rounding would give 03:02:02, while
    // 03:02:01 is expected. The offset keeps its fraction.
    const QDateTime t(QDate(2026, 5, 4), QTime(3, 2, 1, 987), Qt::UTC);
    const SessionEvent withPeer{t, 2.75, kinds::LatencyMeasurement{31.5}, QStringLiteral("peer-7")};
    const Json j = encodeEvent(withPeer);
    EXPECT_EQ(
        vornix::json::compact(j),
        R"({"event":{"latencyMeasurement":{"rttMs":31.5}},"offset":2.75,"peerId":"peer-7","timestamp":"2026-05-04T03:02:01Z"})");
    const SessionEvent back = decodeEventOrThrow(j);
    EXPECT_EQ(back.timestamp, QDateTime(QDate(2026, 5, 4), QTime(3, 2, 1), Qt::UTC));
    EXPECT_EQ(back.offset, 2.75);
    EXPECT_EQ(back.peerId, QStringLiteral("peer-7"));
    EXPECT_EQ(back.event.get<kinds::LatencyMeasurement>()->rttMs, 31.5);

    const SessionEvent noPeer{t, 0, kinds::ScreenShareStopped{}, std::nullopt};
    EXPECT_FALSE(encodeEvent(noPeer).contains("peerId"));
    Json nullPeer = encodeEvent(noPeer);
    nullPeer["peerId"] = nullptr;
    nullPeer["unknown"] = 1;
    EXPECT_FALSE(decodeEventOrThrow(nullPeer).peerId.has_value());

    for (const char* member : {"timestamp", "offset", "event"}) {
        Json missing = encodeEvent(withPeer);
        missing.erase(member);
        EXPECT_EQ(catchCodingError([&] { (void)decodeEventOrThrow(missing, "events[0]"); }).path(),
                  std::string("events[0].") + member);
    }
    Json badDate = encodeEvent(withPeer);
    // Reading is stricter than writing: a timestamp that carries a fraction is refused, not cut to
    // the second.
    badDate["timestamp"] = "2026-05-04T03:02:01.500Z";
    EXPECT_EQ(catchCodingError([&] { (void)decodeEventOrThrow(badDate); }).kind(), CodingError::Kind::dataCorrupted);
}

TEST(SessionEventCoding, NonFiniteFiguresFailTheEncodingWithTheirPath)
{
    const double nan = std::nan("");
    QualitySnapshotData q;
    q.fps = std::numeric_limits<double>::infinity();
    AudioSnapshotData a;
    a.concealmentRatio = nan;
    QualitySnapshotData qmap;
    // A bad figure inside a map adds its map key to the path, which therefore ends in ".cpu".
    qmap.qualityLimitationDurations = std::map<QString, double>{{QStringLiteral("cpu"), nan}};
    const std::pair<SessionEventKind, const char*> cases[] = {
        {kinds::QualitySnapshot{q}, "event.qualitySnapshot.data.fps"},
        {kinds::AudioSnapshot{a}, "event.audioSnapshot.data.concealmentRatio"},
        {kinds::QualitySnapshot{qmap}, "event.qualitySnapshot.data.qualityLimitationDurations.cpu"},
        {kinds::SessionEnded{QStringLiteral("x"), nan}, "event.sessionEnded.durationSeconds"},
        {kinds::ViewerDisplayInfo{1.0, nan}, "event.viewerDisplayInfo.videoScale"},
    };
    for (const auto& [kind, path] : cases) {
        const SessionEvent e{QDateTime::currentDateTimeUtc(), 0, kind, std::nullopt};
        auto err = catchCodingError([&] { (void)encodeEvent(e); });
        EXPECT_EQ(err.kind(), CodingError::Kind::invalidValue);
        EXPECT_EQ(err.path(), path);
    }
}

TEST(SnapshotPayloads, AbsentFieldsAreLeftOutAndNullsReadAsAbsent)
{
    EXPECT_EQ(QualitySnapshotData{}.toJson(), Json::object());
    EXPECT_EQ(AudioSnapshotData{}.toJson(), Json::object());
    QualitySnapshotData onlyRtt;
    onlyRtt.rttMs = 42.5;
    EXPECT_EQ(vornix::json::compact(onlyRtt.toJson()), R"({"rttMs":42.5})");

    // Three tolerances in one text: null reads as absent, the integer 30 is taken for a double,
    // and an unknown member is skipped.
    const auto q = QualitySnapshotData::fromJsonOrThrow(Json::parse(R"({"rttMs":null,"fps":30,"future":"x"})"));
    EXPECT_FALSE(q.rttMs.has_value());
    EXPECT_EQ(q.fps, 30.0);
    for (const char* bad : {R"({"scaleLevel":2.5})", R"({"cpuLimited":1})", R"({"codec":5})",
                            R"({"qualityLimitationDurations":{"cpu":"x"}})", R"([])"}) {
        EXPECT_THROW((void)QualitySnapshotData::fromJsonOrThrow(Json::parse(bad)), CodingError) << bad;
    }

    // An empty map is a value, not an absence: it is written as {} and must read back as present
    // but empty.
    QualitySnapshotData emptyMap;
    emptyMap.qualityLimitationDurations = std::map<QString, double>{};
    EXPECT_EQ(vornix::json::compact(emptyMap.toJson()), R"({"qualityLimitationDurations":{}})");
    const auto back = QualitySnapshotData::fromJsonOrThrow(emptyMap.toJson());
    ASSERT_TRUE(back.qualityLimitationDurations.has_value());
    EXPECT_TRUE(back.qualityLimitationDurations->empty());

    // This constructor takes twelve values and leaves streamID and intervalSeconds unset, so they
    // stay out of the JSON until assigned.
    AudioSnapshotData audio(QStringLiteral("opus"), 48000, 2, 3.5, 40.0, 0.5, 0.01, 0.0, 0.02, 96000, 12, 32000);
    EXPECT_FALSE(audio.streamID.has_value());
    EXPECT_FALSE(audio.intervalSeconds.has_value());
    EXPECT_FALSE(audio.toJson().contains("streamID"));
    audio.streamID = QStringLiteral("IT01A");
    EXPECT_EQ(audio.toJson()["streamID"], "IT01A");
    EXPECT_EQ(audio.toJson()["sampleRate"], 48000);
    // Keys are case-sensitive, so "streamId" counts as an unknown member and streamID stays
    // absent.
    EXPECT_FALSE(AudioSnapshotData::fromJsonOrThrow(Json::parse(R"({"streamId":"x"})")).streamID.has_value());
}

TEST(SessionLogRecordsCoding, MetadataRoundTripsAndRequiresItsKeys)
{
    SessionLogMetadata m;
    m.filename = QStringLiteral("session-20260101-120000-Bob.json");
    m.startDate = QDateTime(QDate(2026, 1, 1), QTime(12, 0, 0), Qt::UTC);
    m.role = QStringLiteral("viewer");
    m.localUserId = QStringLiteral("7");
    m.localUserName = QStringLiteral("Ann");
    m.eventCount = 3;
    const Json minimal = m.toJson();
    EXPECT_EQ(
        vornix::json::compact(minimal),
        R"({"eventCount":3,"filename":"session-20260101-120000-Bob.json","hasErrors":false,"localUserId":"7","localUserName":"Ann","role":"viewer","startDate":"2026-01-01T12:00:00Z"})");
    // The minimal form above already holds hasErrors as false, because it is mandatory even at its
    // default. Now the optional members are set too; the duration keeps its quarter second beside
    // an end date in whole seconds.
    m.endDate = m.startDate.addSecs(61);
    m.peerId = QStringLiteral("9");
    m.peerName = QStringLiteral("Bob");
    m.sessionId = QStringLiteral("s-1");
    m.appVersion = QStringLiteral("0.1.0 (1)");
    m.hasErrors = true;
    m.durationSeconds = 61.25;
    const Json full = m.toJson();
    EXPECT_EQ(SessionLogMetadata::fromJsonOrThrow(full).toJson(), full);

    for (const char* key :
         {"filename", "startDate", "role", "localUserId", "localUserName", "eventCount", "hasErrors"}) {
        Json missing = full;
        missing.erase(key);
        EXPECT_EQ(catchCodingError([&] { (void)SessionLogMetadata::fromJsonOrThrow(missing, "metadata"); }).path(),
                  std::string("metadata.") + key);
    }
    Json nulls = full;
    for (const char* key : {"endDate", "peerId", "peerName", "sessionId", "appVersion", "durationSeconds"}) {
        nulls[key] = nullptr;
    }
    const SessionLogMetadata fromNulls = SessionLogMetadata::fromJsonOrThrow(nulls);
    EXPECT_FALSE(fromNulls.endDate || fromNulls.peerId || fromNulls.peerName || fromNulls.sessionId
                 || fromNulls.appVersion || fromNulls.durationSeconds);
    EXPECT_TRUE(fromNulls.hasErrors);
}
