#pragma once
// What one client sends and how: the encoding choices (quality mode, preferred codec, the peer's
// kind, motion mode, automatic codec switching), the codec policy of the two video lines, the
// screen line's direct and relayed encoding profiles, the webcam's encoding, the adaptive output
// size, and the screen sender the network adaptation drives. Main thread only.
#include "VornixCore/media/VideoCodecPolicy.h"
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/media/client/ClientContext.h"
#include "VornixCore/media/client/ClientLines.h"
#include "VornixCore/media/client/ScreenFeed.h"
#include "VornixCore/media/stats/PeerStatsHost.h"
#include "VornixCore/media/stats/SendBranchControl.h"
#include "VornixCore/peer/PeerIdentity.h"
#include "VornixCore/stats/AdaptiveQualityEngine.h"
#include "VornixCore/stats/VideoQuality.h"

#include <functional>
#include <memory>
#include <vector>

namespace vornix::media {

class SendProfiles final : public EncodingChoices, public ScreenLine {
public:
    // The received screen track, for the screen line's track ids.
    using ReceivedScreen = std::function<VideoTrackPtr()>;

    SendProfiles(ClientContext& context, ClientLines& lines, const ScreenFeed& feed, ReceivedScreen receivedScreen);
    ~SendProfiles() override;
    SendProfiles(const SendProfiles&) = delete;
    SendProfiles& operator=(const SendProfiles&) = delete;

    // --- Choices as plain values (before set-up) ---
    void setQualityModeValue(stats::VideoQualityMode mode) { m_qualityMode = mode; }
    void setPreferredCodecValue(stats::PreferredCodec codec) { m_preferredCodec = codec; }
    peer::PeerClientKind remoteClient() const { return m_remoteClient; }
    void setRemoteClient(peer::PeerClientKind kind) { m_remoteClient = kind; }
    void setInMotionMode(bool inMotion) { m_isInMotionMode = inMotion; }
    void setAutoCodecSwitching(bool switching) { m_autoCodecSwitching = switching; }

    // --- Codec policy ---
    std::vector<VideoCodecCapability> screenCodecs() const;
    std::vector<VideoCodecCapability> webcamCodecs() const;
    // Puts the policy's codecs on the screen line, the webcam line, or both (with their log lines).
    void applyScreenCodecPolicy();
    void applyWebcamCodecPolicy();
    void applyVideoCodecPolicies();

    // --- Encodings ---
    // A changed mode is applied to the screen line at once.
    void setQualityMode(stats::VideoQualityMode mode);
    // The screen line's profile for a direct or a relayed path (nothing without a screen sender).
    void applyEncodingProfile(bool relay);
    // The webcam line's fixed encoding.
    void applyWebcamEncoding();
    // Scales the screen line down to the given width (from the pushed frames' width).
    void setAdaptiveResolution(std::int32_t width, std::int32_t height);

    // --- EncodingChoices ---
    bool isInMotionMode() const override { return m_isInMotionMode; }
    stats::VideoQualityMode qualityMode() const override { return m_qualityMode; }
    stats::PreferredCodec preferredCodec() const override { return m_preferredCodec; }
    bool autoCodecSwitching() const override { return m_autoCodecSwitching; }
    // A changed codec goes on the screen line and asks the delegate for a renegotiation.
    void setPreferredCodec(stats::PreferredCodec codec) override;
    stats::AdaptiveQualityEngine& qualityEngine() override;

    // --- ScreenLine ---
    std::optional<QString> screenMid() const override;
    QSet<QString> screenTrackIds() const override;
    int sourceWidth() const override { return m_feed.sourceWidth(); }
    int sourceHeight() const override { return m_feed.sourceHeight(); }
    SendBranchControl* screenSender() override;

private:
    void applyCodecs(const std::vector<VideoCodecCapability>& codecs, const std::shared_ptr<RtpTransceiver>& t,
                     const QString& label);

    class ScreenSender;

    ClientContext& m_context;
    ClientLines& m_lines;
    const ScreenFeed& m_feed;
    ReceivedScreen m_receivedScreen;

    stats::VideoQualityMode m_qualityMode = stats::VideoQualityMode::sharp;
    stats::PreferredCodec m_preferredCodec = stats::PreferredCodec::av1;
    peer::PeerClientKind m_remoteClient = peer::PeerClientKind::mac;
    bool m_isInMotionMode = false;
    bool m_autoCodecSwitching = false;
    std::unique_ptr<stats::AdaptiveQualityEngine> m_qualityEngine; // made on first use
    std::unique_ptr<ScreenSender> m_screenSender;                  // over the current screen line
};

} // namespace vornix::media
