/*
 * Holds two plain records of call statistics, one for picture quality and one for sound, and lets
 * the JSON coder walk through them. Each record's fields() hands over a key together with a
 * reference to the member, and the same list serves a const object being written and a mutable one
 * being filled. A member left out of that list would be neither stored nor read, so declarations
 * and lists must change together. The records compute nothing and check no ranges; keeping to the
 * stated units is up to whoever fills them.
 */
#pragma once
// Payloads of the qualitySnapshot and audioSnapshot session events. Every field is optional and
// starts absent; the JSON form leaves absent fields out. JSON keys equal the field names.
#include "VornixCore/json/JsonCoding.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>

namespace vornix::events {

// Has no constructor of its own, so a writer sets just the members it has figures for. An absent
// member means that nothing was recorded, which is different from a recorded 0 or false.
struct QualitySnapshotData {
    std::optional<double> rttMs;      // round trip of the media connection, ms
    std::optional<double> packetLoss; // percent, 0 to 100
    std::optional<double> fps;
    std::optional<QString> resolution; // "1920x1080"
    std::optional<int64_t> bitrateBps;
    // Plain text, so the type does not hold it to the two values named here; a reader must allow
    // for others. The same goes for qualityMode below.
    std::optional<QString> connectionType; // "relay" or "p2p"
    std::optional<bool> bandwidthLimited;
    std::optional<bool> cpuLimited;
    std::optional<int64_t> scaleLevel;
    std::optional<QString> encodedResolution;
    std::optional<int64_t> framesEncoded;
    std::optional<int64_t> framesDecoded;
    std::optional<double> bitsPerPixel;
    std::optional<QString> codec;
    std::optional<double> jitterMs;
    std::optional<QString> transport;
    std::optional<QString> encoderImpl;
    std::optional<QString> encoderLimit;
    std::optional<double> encodeMs;
    std::optional<double> decodeMs;
    std::optional<double> jitterBufMs;
    std::optional<double> networkMs;
    std::optional<double> e2eMs;
    std::optional<int64_t> instantBitrateBps;
    std::optional<double> avgQp;
    std::optional<int64_t> keyFramesEncoded;
    std::optional<int64_t> keyFramesDecoded;
    std::optional<int64_t> nackCount;
    std::optional<int64_t> pliCount;
    std::optional<int64_t> firCount;
    std::optional<QString> sourceResolution;
    std::optional<QString> qualityMode; // "sharp" or "fluid"
    std::optional<int64_t> framesDropped;
    std::optional<int64_t> freezeCount;
    std::optional<double> totalFreezeDurationS;
    std::optional<QString> contentType;
    // An empty map is still a present value and differs from an absent one. std::map keeps its
    // keys sorted, so the states are visited in the same order each time.
    std::optional<std::map<QString, double>> qualityLimitationDurations; // seconds per state

    // Visits every field in declaration order as f(jsonKey, field).
    template <class Self, class F>
    static void fields(Self& s, F&& f)
    {
        // The keys are part of the stored format. After a rename, logs written earlier would still
        // be read, but without this value, because a missing key gives an absent field and no
        // error.
        f("rttMs", s.rttMs);
        f("packetLoss", s.packetLoss);
        f("fps", s.fps);
        f("resolution", s.resolution);
        f("bitrateBps", s.bitrateBps);
        f("connectionType", s.connectionType);
        f("bandwidthLimited", s.bandwidthLimited);
        f("cpuLimited", s.cpuLimited);
        f("scaleLevel", s.scaleLevel);
        f("encodedResolution", s.encodedResolution);
        f("framesEncoded", s.framesEncoded);
        f("framesDecoded", s.framesDecoded);
        f("bitsPerPixel", s.bitsPerPixel);
        f("codec", s.codec);
        f("jitterMs", s.jitterMs);
        f("transport", s.transport);
        f("encoderImpl", s.encoderImpl);
        f("encoderLimit", s.encoderLimit);
        f("encodeMs", s.encodeMs);
        f("decodeMs", s.decodeMs);
        f("jitterBufMs", s.jitterBufMs);
        f("networkMs", s.networkMs);
        f("e2eMs", s.e2eMs);
        f("instantBitrateBps", s.instantBitrateBps);
        f("avgQp", s.avgQp);
        f("keyFramesEncoded", s.keyFramesEncoded);
        f("keyFramesDecoded", s.keyFramesDecoded);
        f("nackCount", s.nackCount);
        f("pliCount", s.pliCount);
        f("firCount", s.firCount);
        f("sourceResolution", s.sourceResolution);
        f("qualityMode", s.qualityMode);
        f("framesDropped", s.framesDropped);
        f("freezeCount", s.freezeCount);
        f("totalFreezeDurationS", s.totalFreezeDurationS);
        f("contentType", s.contentType);
        f("qualityLimitationDurations", s.qualityLimitationDurations);
    }

    // Throws json::CodingError (invalidValue on a non-finite number, with its path).
    json::Json toJson(std::string_view path = {}) const;
    // Throws json::CodingError on a value of the wrong type; missing and null give absent.
    static QualitySnapshotData fromJsonOrThrow(const json::Json& value, std::string_view path = {});
};

// The constructor takes six optional doubles in a row, from jitterMs_ to compressedRatio_, so two
// swapped arguments still compile. Check the order at each call when a parameter is added or
// moved.
struct AudioSnapshotData {
    std::optional<QString> streamID;       // statistics entry the figures belong to
    std::optional<double> intervalSeconds; // length of the sampling interval
    std::optional<QString> codec;
    std::optional<int64_t> sampleRate; // Hz
    std::optional<int64_t> channels;
    std::optional<double> jitterMs;
    std::optional<double> jitterBufferMs;
    // A percentage, while the ratios below are fractions: 5 packets lost of 250 expected is 2.0
    // here, but a share of the same size is 0.02 there.
    std::optional<double> packetLoss;       // percent of packets expected in the interval
    std::optional<double> concealmentRatio; // fractions 0..1
    std::optional<double> stretchedRatio;
    std::optional<double> compressedRatio;
    // At 48000 samples a second, a signed 32-bit count would overflow after about 12.4 hours,
    // hence the 64-bit type.
    std::optional<int64_t> totalSamplesReceived;
    std::optional<int64_t> concealedSamples;
    std::optional<int64_t> bitrateBps;

    // Declaring the constructor below removes the implicit default one, so this line is needed
    // wherever a record starts empty and is filled through its fields.
    AudioSnapshotData() = default;
    // The writer's initialiser: streamID and intervalSeconds are set through the fields.
    AudioSnapshotData(std::optional<QString> codec_, std::optional<int64_t> sampleRate_,
                      std::optional<int64_t> channels_, std::optional<double> jitterMs_,
                      std::optional<double> jitterBufferMs_, std::optional<double> packetLoss_,
                      std::optional<double> concealmentRatio_, std::optional<double> stretchedRatio_,
                      std::optional<double> compressedRatio_, std::optional<int64_t> totalSamplesReceived_,
                      std::optional<int64_t> concealedSamples_, std::optional<int64_t> bitrateBps_)
        : codec(std::move(codec_))
        , sampleRate(sampleRate_)
        , channels(channels_)
        , jitterMs(jitterMs_)
        , jitterBufferMs(jitterBufferMs_)
        , packetLoss(packetLoss_)
        , concealmentRatio(concealmentRatio_)
        , stretchedRatio(stretchedRatio_)
        , compressedRatio(compressedRatio_)
        , totalSamplesReceived(totalSamplesReceived_)
        , concealedSamples(concealedSamples_)
        , bitrateBps(bitrateBps_)
    {
    }

    // Lists streamID and intervalSeconds too, though the constructor leaves them out; if they are
    // not set afterwards, they stay absent and do not appear in the JSON.
    template <class Self, class F>
    static void fields(Self& s, F&& f)
    {
        f("streamID", s.streamID);
        f("intervalSeconds", s.intervalSeconds);
        f("codec", s.codec);
        f("sampleRate", s.sampleRate);
        f("channels", s.channels);
        f("jitterMs", s.jitterMs);
        f("jitterBufferMs", s.jitterBufferMs);
        f("packetLoss", s.packetLoss);
        f("concealmentRatio", s.concealmentRatio);
        f("stretchedRatio", s.stretchedRatio);
        f("compressedRatio", s.compressedRatio);
        f("totalSamplesReceived", s.totalSamplesReceived);
        f("concealedSamples", s.concealedSamples);
        f("bitrateBps", s.bitrateBps);
    }

    // Goes through the same record coder as QualitySnapshotData, so non-finite numbers, wrong
    // types, and missing or null values are treated as described there.
    json::Json toJson(std::string_view path = {}) const;
    static AudioSnapshotData fromJsonOrThrow(const json::Json& value, std::string_view path = {});
};

} // namespace vornix::events
