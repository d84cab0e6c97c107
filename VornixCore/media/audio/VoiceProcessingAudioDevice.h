#pragma once
// The process's one voice path. Microphone -> echo cancellation, noise suppression and gain
// control (webrtcdsp) -> every peer's audio send branch; every peer's received audio -> mixer ->
// echo probe (the mix the canceller subtracts) -> speaker. One running pipeline is a
// "generation"; playout and recording share it. When the audio hardware changes the generation
// is replaced and every attached peer is re-linked, while the peers' own pipelines (and so the
// negotiated call) stay untouched.
#include "VornixCore/media/audio/AudioDeviceProvider.h"

#include <gst/gst.h>

#include <QString>

#include <functional>
#include <memory>

namespace vornix::media {

class VoicePeerLink;

class VoiceProcessingAudioDevice {
public:
    // The process-wide device, over the system provider (sound server or test signal).
    static VoiceProcessingAudioDevice& shared();

    // Waits until the shared device (when one was made) has disposed of the generations it
    // stopped. Not from the main thread: a disposal may take a moment.
    static void waitForDisposals();

    explicit VoiceProcessingAudioDevice(std::shared_ptr<AudioDeviceProvider> provider);
    // Terminates the device once the last holder lets go (its own queues may hold it while they
    // handle a device change); it always ends on the main thread.
    ~VoiceProcessingAudioDevice();
    VoiceProcessingAudioDevice(const VoiceProcessingAudioDevice&) = delete;
    VoiceProcessingAudioDevice& operator=(const VoiceProcessingAudioDevice&) = delete;

    double sampleRate() const { return kVoiceSampleRate; }
    // Number of generations built so far (0 before the first call).
    quint64 generationCount() const;
    bool hasRunningGeneration() const;

    // Joins a peer to the shared path: the first one initialises and starts playout and
    // recording, and the last one to leave stops them. The link's elements go into the peer's own pipeline.
    std::shared_ptr<VoicePeerLink> attachPeer(const QString& peerId);

    // Called after a rebuilt generation has started (the parameter-change report).
    void setOnRebuilt(std::function<void()> callback);

    class Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

// One peer's share of the voice path. Destroying it (or detach()) removes the peer's branches.
class VoicePeerLink {
public:
    ~VoicePeerLink();
    VoicePeerLink(const VoicePeerLink&) = delete;
    VoicePeerLink& operator=(const VoicePeerLink&) = delete;

    // A live appsrc (floating reference) that delivers this peer's copy of the processed
    // microphone (S16LE, 48 kHz, mono, 10 ms buffers). The newest call replaces an earlier source.
    GstElement* createSendSource();
    // A sink bin (floating reference) for the peer's decoded audio; it converts to the voice
    // format and feeds the shared mixer. The newest call replaces an earlier sink.
    GstElement* createReceiveSink();

    // Mute for this peer: while set, silence of the same length goes out instead of the microphone.
    void setSendMuted(bool muted);
    bool isSendMuted() const;

    void detach();

    struct State;

private:
    friend class VoiceProcessingAudioDevice;
    VoicePeerLink(std::shared_ptr<State> state, std::weak_ptr<VoiceProcessingAudioDevice::Impl> device);

    std::shared_ptr<State> m_state;
    std::weak_ptr<VoiceProcessingAudioDevice::Impl> m_device;
};

} // namespace vornix::media
