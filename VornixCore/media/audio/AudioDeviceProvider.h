#pragma once
// Where the voice path's microphone and speaker come from. The system provider uses the sound
// server when one answers and otherwise stands in a test tone and a null speaker, so calls still
// run (and can be tested) on machines without audio.
#include <gst/gst.h>

#include <QString>
#include <QStringList>

#include <memory>

namespace vornix::media {

// The voice path's sample format: what webrtcdsp processes and Opus takes.
inline constexpr int kVoiceSampleRate = 48000;
inline constexpr int kVoiceFramesPer10ms = kVoiceSampleRate / 100;
inline constexpr char kVoiceCapsText[] = "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1";

class AudioDeviceProvider {
public:
    virtual ~AudioDeviceProvider() = default;
    // A new capture source element (floating reference), or null.
    virtual GstElement* makeCaptureSource() = 0;
    // A new playout sink element (floating reference), or null.
    virtual GstElement* makePlayoutSink() = 0;
    // Human-readable name of the devices in use, for log lines.
    virtual QString describe() const = 0;
    // A description of the current audio hardware; when it changes the path is re-linked.
    virtual QStringList hardwareSignature() = 0;
    // Whether device add/remove/change events should be watched at all.
    virtual bool watchesDevices() const { return false; }
};

class SystemAudioDeviceProvider : public AudioDeviceProvider {
public:
    enum class Backend { SoundServer, TestSignal };

    // Probes the sound server once; logs the fallback when none answers.
    SystemAudioDeviceProvider();

    GstElement* makeCaptureSource() override;
    GstElement* makePlayoutSink() override;
    QString describe() const override;
    QStringList hardwareSignature() override;
    bool watchesDevices() const override { return m_backend == Backend::SoundServer; }

    // True when a sound server accepts a connection now.
    static bool soundServerAvailable();

private:
    Backend m_backend;
};

} // namespace vornix::media
