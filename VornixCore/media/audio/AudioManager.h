#pragma once
// The microphone track of one peer connection: it joins the peer to the shared voice path,
// holds the mute state (applied to the track, announced process-wide) and sets the Opus
// sender's bitrate.
#include "VornixCore/media/audio/AudioEndpoints.h"
#include "VornixCore/media/audio/VoiceProcessingAudioDevice.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vornix::media {

// Posted on the default notification centre, without user info, after every mute change.
inline constexpr char kMuteStateChangedNotification[] = "vornixMuteStateChanged";

struct AudioConfig {
    static constexpr int opusBitrate = 128000; // bits per second, the audio sender's maximum
};

// One peer's microphone track ("voice0"). Disabled = the peer receives silence.
class LocalAudioTrack {
public:
    explicit LocalAudioTrack(std::shared_ptr<VoicePeerLink> link);

    static constexpr const char* trackId() { return "voice0"; }
    void setEnabled(bool enabled);
    bool isEnabled() const;
    const std::shared_ptr<VoicePeerLink>& link() const { return m_link; }

private:
    std::shared_ptr<VoicePeerLink> m_link;
};

// The encodings of the RTP sender that carries the track, as the peer client exposes them.
struct AudioEncodingParameters {
    std::optional<int> maxBitrateBps;
    bool active = true;
};

class AudioSender {
public:
    virtual ~AudioSender() = default;
    virtual std::vector<AudioEncodingParameters> encodings() const = 0;
    virtual void setEncodings(const std::vector<AudioEncodingParameters>& encodings) = 0;
};

// The client's ends of the voice path: its track's send source and receive sink, none before the
// track is made.
class AudioManager final : public AudioEndpoints {
public:
    AudioManager() = default;

    // Asked of the voice path for the track; echo cancellation and noise suppression run in the
    // shared path, so the track itself asks only for gain control.
    static const std::map<QString, QString>& defaultProcessingConstraints();
    static QString constraintsDescription();

    // Joins peerId to the device's voice path; a mute set earlier is honoured.
    std::shared_ptr<LocalAudioTrack> createAudioTrack(VoiceProcessingAudioDevice& device, const QString& peerId);
    void configureEncoding(AudioSender& sender);

    void setMuted(bool muted);
    bool muted() const { return m_isMuted; }
    const std::shared_ptr<LocalAudioTrack>& localAudioTrack() const { return m_localAudioTrack; }

    GstElement* makeSource(const std::string& peerId) override;
    GstElement* makeSink(const std::string& peerId) override;

private:
    std::shared_ptr<LocalAudioTrack> m_localAudioTrack;
    bool m_isMuted = false;
};

} // namespace vornix::media
