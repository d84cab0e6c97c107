#pragma once
// Call sounds: which file each sound the app names is, and a player for them. The system sound
// names map onto the freedesktop sound theme through the one table in Sounds.cpp; the ringtone is
// the app's own file. Playback goes to the desktop's sound server from the sound worker thread, so
// playing never waits for the server; where none answers, playing is a logged no-op.
#include "Platform/Clock.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vornix::platform {

namespace SoundFiles {
// The theme file of a system sound name ("Glass", "Tink", "Pop", "Blow", "Ping",
// "screen_sharing_started.caf", "end_record.caf"); none for another name or a missing file.
std::optional<QString> systemSound(const QString& name);
// The app's own ringtone; none when it is not installed.
std::optional<QString> ringtone();
} // namespace SoundFiles

// One sound that plays; stop() or destroying it silences it.
class SoundPlayback {
public:
    virtual ~SoundPlayback() = default;
    virtual void stop() = 0;
};

struct SoundRequest {
    QString path;
    double volume = 1.0;
    bool loop = false;
    Duration delay{0}; // from now until it starts
};

class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    // Null, with `error` set, when there is no such file. Later failures (no server, a file
    // GStreamer cannot read) are logged and the sound stays silent.
    virtual std::unique_ptr<SoundPlayback> play(const SoundRequest& request, QString* error) = 0;

    // GStreamer playback to the sound server (GStreamer is initialised on first use).
    static SoundOutput& system();
};

// Playback through GStreamer to the sound server from the sound worker. Whether the server
// answers is asked once, on the worker, before the first sound; where it does not, every sound
// stays silent. Returns at once: a server that does not answer never holds up the caller.
class ServerSoundOutput final : public SoundOutput {
public:
    explicit ServerSoundOutput(std::function<bool()> serverAnswers);
    std::unique_ptr<SoundPlayback> play(const SoundRequest& request, QString* error) override;

private:
    struct ServerCheck;
    std::shared_ptr<ServerCheck> m_check;
};

} // namespace vornix::platform
