/*
 * Lets generic code handle every event payload alike. One macro line in each kind struct publishes
 * a JSON key, a category and a fields() walk that hands each label and member to a callback.
 * SessionEventKind stores one of these structs in a variant, and the variant's index links it to
 * the lookup tables of the JSON codec. SessionEvent adds the time, the offset and the peer. Much
 * here depends on position: enumerators match their name arrays, and variant order sets the index.
 */
#pragma once
// The typed vocabulary of a call's event log: 59 event kinds (each a small struct in
// vornix::events::kinds), the tagged union SessionEventKind over them, their seven categories, and
// SessionEvent, one entry of a log. The kind and label names are JSON keys of stored and uploaded
// logs: they are exact and case-sensitive.
//
// Recording an event:
//   sink.log(kinds::IceRestart{.reason = QStringLiteral("network change")});
//   sink.log(kinds::SignalingConnected{});
#include "VornixCore/events/SnapshotData.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

namespace vornix::events {

// ---- Nested enumerations (raw values equal the case names) ----

enum class Direction { sent, received };
// The enumerators keep their default values 0, 1, 2 and so on, because these serve as positions in
// the EnumNames arrays below.
enum class TrackKind { video, audio };
enum class TrackSource { screenShare, webcam, microphone };
enum class Actor { local, remote };

// Declared without a body, so using rawValue or fromRawValue on an enum that has no specialization
// fails to compile.
template <class E>
struct EnumNames;
template <>
struct EnumNames<Direction> {
    // Must list the names in enumerator order; a swapped pair would compile and exchange the two
    // texts in both directions.
    static constexpr std::array<std::string_view, 2> names{"sent", "received"};
};
template <>
struct EnumNames<TrackKind> {
    static constexpr std::array<std::string_view, 2> names{"video", "audio"};
};
template <>
struct EnumNames<TrackSource> {
    // Positions follow TrackSource: screenShare is 0, webcam is 1, microphone is 2.
    static constexpr std::array<std::string_view, 3> names{"screenShare", "webcam", "microphone"};
};
template <>
struct EnumNames<Actor> {
    static constexpr std::array<std::string_view, 2> names{"local", "remote"};
};

template <class E>
constexpr std::string_view rawValue(E value)
{
    // The enumerator's number is the array position, with no range check: TrackSource::webcam is 1
    // and gives "webcam". The value must therefore be a declared enumerator.
    return EnumNames<E>::names[static_cast<size_t>(value)];
}

// Exact, case-sensitive; any other text gives nullopt.
template <class E>
constexpr std::optional<E> fromRawValue(std::string_view text)
{
    // The inverse of rawValue: for TrackKind, "audio" matches at position 1, which is cast back to
    // TrackKind::audio. "Audio" matches nothing.
    for (size_t i = 0; i < EnumNames<E>::names.size(); ++i) {
        if (EnumNames<E>::names[i] == text) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}

// ---- Categories ----

class SessionEventKind;

// A thin value class over the enum, so that a category can be passed around like an enumerator and
// still have member functions.
class SessionEventCategory {
public:
    // The numbers are row positions in the table that holds names and colours, so a new or moved
    // category needs the same change there and in allCases.
    enum Value { signaling, connection, quality, tracks, features, errors, lifecycle };

    // Left implicit on purpose of use: from() returns a bare Value out of its table and relies on
    // this conversion.
    constexpr SessionEventCategory(Value v) : m_value(v) {}
    // The way back to the enum, which lets categories be compared and used in a switch without an
    // accessor.
    constexpr operator Value() const { return m_value; }

    // The category of a kind; total over all kinds.
    static SessionEventCategory from(const SessionEventKind& kind);
    // The seven categories in display order.
    static constexpr std::array<Value, 7> allCases{signaling, connection, quality, tracks, features, errors, lifecycle};

    // The display name ("Signaling" ... "Lifecycle"); also the category's JSON form.
    QString rawValue() const;
    // The case name ("signaling" ... "lifecycle"), as the uploaded log writes categories.
    QString key() const;
    // "#RRGGBB", upper-case hexadecimal.
    QString hexColor() const;

private:
    Value m_value;
};

// Lets a category be a key in QHash or QSet, which find this overload through the argument's
// namespace.
inline size_t qHash(SessionEventCategory c, size_t seed = 0) noexcept
{
    // The inner cast unwraps the class and the outer one selects Qt's overload for int. The
    // leading :: is needed because the function declared here hides the global qHash overloads
    // inside this namespace.
    return ::qHash(static_cast<int>(static_cast<SessionEventCategory::Value>(c)), seed);
}

// ---- The 59 kinds ----

// Each kind declares its case key, its category and its labelled values in order; the JSON codec
// and the category lookup are written once over these declarations.
#define VORNIX_EK_F(m) f(#m, s.m);
// FE1 to FE6 unroll a label list by peeling off the first one: FE3(a, b, c) becomes the call for
// a, then FE2(b, c). The callback therefore sees the labels in the order they are written.
#define VORNIX_EK_FE1(a) VORNIX_EK_F(a)
#define VORNIX_EK_FE2(a, ...) VORNIX_EK_F(a) VORNIX_EK_FE1(__VA_ARGS__)
#define VORNIX_EK_FE3(a, ...) VORNIX_EK_F(a) VORNIX_EK_FE2(__VA_ARGS__)
#define VORNIX_EK_FE4(a, ...) VORNIX_EK_F(a) VORNIX_EK_FE3(__VA_ARGS__)
#define VORNIX_EK_FE5(a, ...) VORNIX_EK_F(a) VORNIX_EK_FE4(__VA_ARGS__)
#define VORNIX_EK_FE6(a, ...) VORNIX_EK_F(a) VORNIX_EK_FE5(__VA_ARGS__)
// Yields its seventh argument. The labels come first and push the FE names to the right, so the
// number of labels decides which name lands in seventh place.
#define VORNIX_EK_PICK(_1, _2, _3, _4, _5, _6, N, ...) N
// With two labels the list is a, b, FE6, FE5, FE4, FE3, FE2, and the seventh entry is FE2. The
// empty argument after FE1 leaves something for the "..." of PICK when there is just one label.
// __VA_OPT__ makes the whole expansion vanish for none. Six labels is the limit; a longer kind
// needs an FE7 and a wider PICK.
#define VORNIX_EK_FOR_EACH(...)                                                                                        \
    __VA_OPT__(VORNIX_EK_PICK(__VA_ARGS__, VORNIX_EK_FE6, VORNIX_EK_FE5, VORNIX_EK_FE4, VORNIX_EK_FE3, VORNIX_EK_FE2,  \
                              VORNIX_EK_FE1, )(__VA_ARGS__))
// For iceRestart this gives key "iceRestart", category connection and a fields() that calls
// f("reason", s.reason). Self is a template parameter so that one walk serves a const struct being
// written and a mutable one being filled. Each label is both the member name and the JSON name, so
// renaming a member changes the stored format, and a member left out of the list is not visited by
// fields().
#define VORNIX_EVENT_KIND(caseKey, cat, ...)                                                                           \
    static constexpr std::string_view key = #caseKey;                                                                  \
    static constexpr SessionEventCategory::Value category = SessionEventCategory::cat;                                 \
    template <class Self, class F>                                                                                     \
    static void fields([[maybe_unused]] Self& s, [[maybe_unused]] F&& f)                                               \
    {                                                                                                                  \
        VORNIX_EK_FOR_EACH(__VA_ARGS__)                                                                                \
    }

namespace kinds {

// No labels, so fields() has an empty body and its parameters go unused, which is why the macro
// marks them maybe_unused.
struct SignalingConnected {
    VORNIX_EVENT_KIND(signalingConnected, signaling)
};
struct SignalingDisconnected {
    VORNIX_EVENT_KIND(signalingDisconnected, signaling)
};
// Kinds with labels stay plain aggregates with default values, so callers can use designated
// initializers and a decoder can start from an empty struct.
struct SignalingReconnect {
    int64_t attempt = 0;
    VORNIX_EVENT_KIND(signalingReconnect, signaling, attempt)
};
struct SignalingMessage {
    QString type;
    Direction direction = Direction::sent;
    VORNIX_EVENT_KIND(signalingMessage, signaling, type, direction)
};
// Filed under lifecycle, while the similarly shaped IceConnectionStateChange belongs to
// connection.
struct CallStateChange {
    QString from;
    QString to;
    VORNIX_EVENT_KIND(callStateChange, lifecycle, from, to)
};
struct IceConnectionStateChange {
    QString from;
    QString to;
    VORNIX_EVENT_KIND(iceConnectionStateChange, connection, from, to)
};
struct IceCandidate {
    QString type;
    QString proto;
    bool isRemote = false;
    VORNIX_EVENT_KIND(iceCandidate, connection, type, proto, isRemote)
};
struct IceRestart {
    QString reason;
    VORNIX_EVENT_KIND(iceRestart, connection, reason)
};
struct ConnectionTypeChange {
    bool isRelayed = false;
    QString localType;
    QString remoteType;
    QString proto;
    VORNIX_EVENT_KIND(connectionTypeChange, connection, isRelayed, localType, remoteType, proto)
};
// The label "kind" here is the track's kind, a value inside the payload; the event's own kind is
// the case key around it.
struct TrackAdded {
    TrackKind kind = TrackKind::video;
    TrackSource source = TrackSource::screenShare;
    VORNIX_EVENT_KIND(trackAdded, tracks, kind, source)
};
struct TrackRemoved {
    TrackKind kind = TrackKind::video;
    TrackSource source = TrackSource::screenShare;
    VORNIX_EVENT_KIND(trackRemoved, tracks, kind, source)
};
// The snapshot sits under its single label, one level deeper than the values of other kinds:
// "qualitySnapshot", then "data", then the figures.
struct QualitySnapshot {
    QualitySnapshotData data;
    VORNIX_EVENT_KIND(qualitySnapshot, quality, data)
};
struct ConnectionQualityChange {
    QString from;
    QString to;
    VORNIX_EVENT_KIND(connectionQualityChange, quality, from, to)
};
struct ScreenShareStarted {
    uint32_t displayId = 0;
    QString resolution;
    VORNIX_EVENT_KIND(screenShareStarted, tracks, displayId, resolution)
};
struct ScreenShareStopped {
    VORNIX_EVENT_KIND(screenShareStopped, tracks)
};
struct FeatureUsed {
    QString name;
    VORNIX_EVENT_KIND(featureUsed, features, name)
};
// The key is "error" but the category is "errors". This is the one kind that makes the logger set
// hasErrors in a log's metadata.
struct Error {
    QString component;
    QString message;
    VORNIX_EVENT_KIND(error, errors, component, message)
};
// Shares the errors category but does not set hasErrors. The logger also creates one itself, with
// component "sessionLog", to report what its event budget held back.
struct Warning {
    QString component;
    QString message;
    VORNIX_EVENT_KIND(warning, errors, component, message)
};
// The logger appends this first in each session and admits it regardless of the budget. The peer
// is part of the payload here; the entry's own peerId is left empty.
struct SessionStarted {
    QString role;
    QString localUserId;
    QString localUserName;
    std::optional<QString> peerId;
    std::optional<QString> peerName;
    VORNIX_EVENT_KIND(sessionStarted, lifecycle, role, localUserId, localUserName, peerId, peerName)
};
// The logger computes durationSeconds from the same end time that stamps the entry, so it equals
// the entry's offset: 90500 ms after the start, both are 90.5. Like SessionStarted, it bypasses
// the budget's refusal.
struct SessionEnded {
    QString reason;
    double durationSeconds = 0;
    VORNIX_EVENT_KIND(sessionEnded, lifecycle, reason, durationSeconds)
};
struct QualityLimitationChange {
    QString reason;
    VORNIX_EVENT_KIND(qualityLimitationChange, quality, reason)
};
struct CodecChange {
    QString codec;
    QString implementation;
    bool isHardware = false;
    VORNIX_EVENT_KIND(codecChange, quality, codec, implementation, isHardware)
};
struct BitrateSnapshot {
    int64_t sendBps = 0;
    int64_t receiveBps = 0;
    VORNIX_EVENT_KIND(bitrateSnapshot, quality, sendBps, receiveBps)
};
// All three figures must be finite. A NaN or infinity makes encoding throw, and the logger then
// drops this event and keeps the rest of the session.
struct EncodeTimeSnapshot {
    double avgMs = 0;
    double fps = 0;
    double targetFps = 0;
    VORNIX_EVENT_KIND(encodeTimeSnapshot, quality, avgMs, fps, targetFps)
};
struct JitterSnapshot {
    double jitterMs = 0;
    double jitterBufferMs = 0;
    VORNIX_EVENT_KIND(jitterSnapshot, quality, jitterMs, jitterBufferMs)
};
// Nested under "data" in the same way as QualitySnapshot.
struct AudioSnapshot {
    AudioSnapshotData data;
    VORNIX_EVENT_KIND(audioSnapshot, quality, data)
};
struct DisplayConfigChanged {
    int64_t displays = 0;
    uint32_t capturedId = 0;
    QString resolution;
    VORNIX_EVENT_KIND(displayConfigChanged, connection, displays, capturedId, resolution)
};
// Belongs to connection, not errors, and does not set hasErrors.
struct CaptureError {
    QString message;
    VORNIX_EVENT_KIND(captureError, connection, message)
};
struct Renegotiation {
    QString reason;
    VORNIX_EVENT_KIND(renegotiation, connection, reason)
};
struct AudioMuteChange {
    bool isMuted = false;
    Actor actor = Actor::local;
    VORNIX_EVENT_KIND(audioMuteChange, tracks, isMuted, actor)
};
struct WebcamChange {
    bool enabled = false;
    bool blurEnabled = false;
    VORNIX_EVENT_KIND(webcamChange, tracks, enabled, blurEnabled)
};
struct AudioDeviceChange {
    QString device;
    VORNIX_EVENT_KIND(audioDeviceChange, tracks, device)
};
struct AudioEngineActivated {
    QString mode;
    bool fallback = false;
    VORNIX_EVENT_KIND(audioEngineActivated, tracks, mode, fallback)
};
struct DataChannelStateChange {
    QString channel;
    QString state;
    VORNIX_EVENT_KIND(dataChannelStateChange, connection, channel, state)
};
struct DataChannelThroughput {
    QString channel;
    int64_t bytesSent = 0;
    int64_t bytesReceived = 0;
    VORNIX_EVENT_KIND(dataChannelThroughput, connection, channel, bytesSent, bytesReceived)
};
struct InputSnapshot {
    int64_t mouseEvents = 0;
    int64_t keyEvents = 0;
    int64_t scrollEvents = 0;
    int64_t dragEvents = 0;
    VORNIX_EVENT_KIND(inputSnapshot, features, mouseEvents, keyEvents, scrollEvents, dragEvents)
};
// The labels start with direction, which is stored as the text "sent" or "received" rather than as
// a number.
struct ClipboardSync {
    Direction direction = Direction::sent;
    QString contentType;
    int64_t bytes = 0;
    VORNIX_EVENT_KIND(clipboardSync, features, direction, contentType, bytes)
};
struct TossletTransfer {
    QString filename;
    int64_t bytes = 0;
    QString status;
    VORNIX_EVENT_KIND(tossletTransfer, features, filename, bytes, status)
};
struct LatencyMeasurement {
    double rttMs = 0;
    VORNIX_EVENT_KIND(latencyMeasurement, quality, rttMs)
};
struct CursorHiddenChange {
    bool isHidden = false;
    VORNIX_EVENT_KIND(cursorHiddenChange, features, isHidden)
};
struct WindowFocusChange {
    bool isFocused = false;
    VORNIX_EVENT_KIND(windowFocusChange, lifecycle, isFocused)
};
struct PermissionChange {
    QString type;
    bool granted = false;
    VORNIX_EVENT_KIND(permissionChange, lifecycle, type, granted)
};
// The label "event" lies inside the payload, two levels below the "event" member of the log entry,
// so the two do not clash.
struct SignalingTiming {
    QString event;
    double durationMs = 0;
    VORNIX_EVENT_KIND(signalingTiming, signaling, event, durationMs)
};
// The optionals separate "not given" from a real value: level 0 is written as 0, while an empty
// level leaves the member out.
struct AdaptationAction {
    QString action;
    std::optional<int64_t> level;
    std::optional<QString> reason;
    VORNIX_EVENT_KIND(adaptationAction, quality, action, level, reason)
};
// Counted under quality, although IceRestart itself is under connection.
struct IceRestartOutcome {
    QString classification;
    std::optional<QString> pathChange;
    VORNIX_EVENT_KIND(iceRestartOutcome, quality, classification, pathChange)
};
struct SessionSummary {
    int64_t featureFlags = 0;
    VORNIX_EVENT_KIND(sessionSummary, lifecycle, featureFlags)
};
struct ViewerScreenInfo {
    int64_t width = 0;
    int64_t height = 0;
    VORNIX_EVENT_KIND(viewerScreenInfo, lifecycle, width, height)
};
struct FilterModeChange {
    QString mode;
    VORNIX_EVENT_KIND(filterModeChange, quality, mode)
};
// With its three optionals empty, the payload shrinks to backingScaleFactor and filterMode.
struct ViewerDisplayInfo {
    double backingScaleFactor = 0;
    std::optional<double> videoScale;
    QString filterMode;
    std::optional<double> sharpenStrength;
    std::optional<double> bilinearBlend;
    VORNIX_EVENT_KIND(viewerDisplayInfo, quality, backingScaleFactor, videoScale, filterMode, sharpenStrength,
                      bilinearBlend)
};
struct ChromaModeChange {
    QString mode;
    VORNIX_EVENT_KIND(chromaModeChange, quality, mode)
};
// The two limits differ in type: maxBitrateMbps can hold a fraction such as 2.5, minBitrateKbps
// only whole numbers.
struct EncodingProfileApplied {
    QString mode;
    bool relay = false;
    double maxBitrateMbps = 0;
    int64_t minBitrateKbps = 0;
    int64_t maxFps = 0;
    VORNIX_EVENT_KIND(encodingProfileApplied, quality, mode, relay, maxBitrateMbps, minBitrateKbps, maxFps)
};
struct CaptureConfig {
    QString nativeResolution;
    QString captureResolution;
    QString pixelFormat;
    QString colorSpace;
    int64_t fps = 0;
    VORNIX_EVENT_KIND(captureConfig, quality, nativeResolution, captureResolution, pixelFormat, colorSpace, fps)
};
// Uses all six labels that the macros can expand. An empty phase time means that no value was
// given, which differs from a phase that took 0.
struct ConnectionTimeline {
    int64_t totalMs = 0;
    std::optional<int64_t> sdpMs;
    std::optional<int64_t> firstCandidateMs;
    std::optional<int64_t> iceCheckMs;
    int64_t candidateCount = 0;
    QString candidateTypes;
    VORNIX_EVENT_KIND(connectionTimeline, connection, totalMs, sdpMs, firstCandidateMs, iceCheckMs, candidateCount,
                      candidateTypes)
};
struct IceFailureDiagnostic {
    QString reason;
    int64_t candidateCount = 0;
    QString candidateTypes;
    int64_t elapsedMs = 0;
    VORNIX_EVENT_KIND(iceFailureDiagnostic, connection, reason, candidateCount, candidateTypes, elapsedMs)
};
struct IceGatheringTimeout {
    double timeoutSeconds = 0;
    int64_t candidateCount = 0;
    VORNIX_EVENT_KIND(iceGatheringTimeout, connection, timeoutSeconds, candidateCount)
};
// Lists, not optionals, so having no codecs is expressed by an empty list.
struct SdpCodecInfo {
    QStringList availableCodecs;
    QStringList h264Profiles;
    VORNIX_EVENT_KIND(sdpCodecInfo, connection, availableCodecs, h264Profiles)
};
struct BundleStatus {
    bool bundled = false;
    int64_t transportCount = 0;
    QString diagnosis;
    VORNIX_EVENT_KIND(bundleStatus, connection, bundled, transportCount, diagnosis)
};
// Repeats localType, remoteType and proto from ConnectionTypeChange and adds remoteAddress, which
// enters the log as plain text like any other label.
struct SelectedCandidatePair {
    QString localType;
    QString remoteType;
    QString proto;
    QString remoteAddress;
    VORNIX_EVENT_KIND(selectedCandidatePair, connection, localType, remoteType, proto, remoteAddress)
};
// The last alternative, at index 58. A new kind needs a struct in this namespace, an entry in the
// Variant list and a new count in the assertion there.
struct BufferedCandidatesFlushed {
    int64_t count = 0;
    VORNIX_EVENT_KIND(bufferedCandidatesFlushed, connection, count)
};

} // namespace kinds

#undef VORNIX_EVENT_KIND
#undef VORNIX_EK_FOR_EACH
#undef VORNIX_EK_PICK
#undef VORNIX_EK_FE6
#undef VORNIX_EK_FE5
#undef VORNIX_EK_FE4
#undef VORNIX_EK_FE3
#undef VORNIX_EK_FE2
#undef VORNIX_EK_FE1
#undef VORNIX_EK_F

// ---- The tagged union ----

class SessionEventKind {
public:
    // Alternatives in declaration order: index() + 1 is the kind's number in the vocabulary.
    using Variant = std::variant<
        kinds::SignalingConnected, kinds::SignalingDisconnected, kinds::SignalingReconnect, kinds::SignalingMessage,
        kinds::CallStateChange, kinds::IceConnectionStateChange, kinds::IceCandidate, kinds::IceRestart,
        kinds::ConnectionTypeChange, kinds::TrackAdded, kinds::TrackRemoved, kinds::QualitySnapshot,
        kinds::ConnectionQualityChange, kinds::ScreenShareStarted, kinds::ScreenShareStopped, kinds::FeatureUsed,
        kinds::Error, kinds::Warning, kinds::SessionStarted, kinds::SessionEnded, kinds::QualityLimitationChange,
        kinds::CodecChange, kinds::BitrateSnapshot, kinds::EncodeTimeSnapshot, kinds::JitterSnapshot,
        kinds::AudioSnapshot, kinds::DisplayConfigChanged, kinds::CaptureError, kinds::Renegotiation,
        kinds::AudioMuteChange, kinds::WebcamChange, kinds::AudioDeviceChange, kinds::AudioEngineActivated,
        kinds::DataChannelStateChange, kinds::DataChannelThroughput, kinds::InputSnapshot, kinds::ClipboardSync,
        kinds::TossletTransfer, kinds::LatencyMeasurement, kinds::CursorHiddenChange, kinds::WindowFocusChange,
        kinds::PermissionChange, kinds::SignalingTiming, kinds::AdaptationAction, kinds::IceRestartOutcome,
        kinds::SessionSummary, kinds::ViewerScreenInfo, kinds::FilterModeChange, kinds::ViewerDisplayInfo,
        kinds::ChromaModeChange, kinds::EncodingProfileApplied, kinds::CaptureConfig, kinds::ConnectionTimeline,
        kinds::IceFailureDiagnostic, kinds::IceGatheringTimeout, kinds::SdpCodecInfo, kinds::BundleStatus,
        kinds::SelectedCandidatePair, kinds::BufferedCandidatesFlushed>;
    // Sets the length of the codec's tables, so they grow with the variant.
    static constexpr size_t caseCount = std::variant_size_v<Variant>;
    // Stops the build when a kind is added or removed without updating the count. It does not
    // notice a changed order, which would shift index() but not the JSON, since that stores keys.
    static_assert(caseCount == 59);

    // Implicit from any kind struct, so callers write log(kinds::IceRestart{...}).
    template <class K, class = std::enable_if_t<std::is_constructible_v<Variant, K&&>>>
    SessionEventKind(K&& kind) : m_value(std::forward<K>(kind))
    {
    }

    // Counts from 0, as the lookup tables do.
    size_t index() const { return m_value.index(); }
    const Variant& value() const { return m_value; }
    template <class K>
    bool is() const
    {
        // K must be one of the listed structs, or the call does not compile.
        return std::holds_alternative<K>(m_value);
    }
    template <class K>
    const K* get() const
    {
        // Null when another kind is held. The pointer refers into this object, so it must not
        // outlive it or be kept across an assignment to it.
        return std::get_if<K>(&m_value);
    }
    template <class F>
    decltype(auto) visit(F&& f) const
    {
        // The callable must accept every alternative and return the same type for each; a generic
        // lambda, as in encodeKind, does both.
        return std::visit(std::forward<F>(f), m_value);
    }

    // The case key ("iceRestart", ...).
    std::string_view caseKey() const;
    static std::string_view caseKey(size_t index);
    // The index of a case key (exact, case-sensitive), or nullopt.
    static std::optional<size_t> indexOfCaseKey(std::string_view key);

private:
    // The constructor template removes the implicit default constructor, so a kind has to be built
    // from a kind struct or from another SessionEventKind.
    Variant m_value;
};

// ---- One log entry ----

struct SessionEvent {
    // Both the decoder and the logger fill this struct by position, so the member order must not
    // change without them.
    QDateTime timestamp; // when recorded (wall clock)
    // The logger takes the difference in milliseconds and divides by 1000, so 1500 ms becomes 1.5.
    // It keeps the fractions that the whole-second timestamp loses in JSON.
    double offset = 0;   // seconds since the running session's start; 0 outside a session
    SessionEventKind event;
    std::optional<QString> peerId; // the remote participant it concerns, when tied to one
};

} // namespace vornix::events
