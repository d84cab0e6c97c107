#pragma once
// The one place that makes call sounds: the looping ringtone of an incoming call and the ringback
// while this side invites (at most one loop at a time), one-shot sounds, and the first-call pops.
// Automated runs mute it so that nothing new starts. Main thread only.
#include "Platform/Sounds.h"
#include "VornixCore/session/SessionRoles.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace vornix::session {

class RingtonePlayer final : public CallSounds {
public:
    // Where the sound files are.
    class Files {
    public:
        virtual ~Files() = default;

        // The app's own ringtone.
        virtual std::optional<QString> ringtone() const = 0;
        // A sound of the system's sound set by name, or one of its files.
        virtual std::optional<QString> systemSound(const QString& name) const = 0;
        // The installed ones: the app's and the theme's folders.
        static const Files& installed();
    };

    static constexpr double ringingVolume = 0.6;
    static constexpr double ringbackVolume = 0.3;

    explicit RingtonePlayer(platform::SoundOutput& output = platform::SoundOutput::system(),
                            const Files& files = Files::installed());
    // The files are kept by reference.
    RingtonePlayer(platform::SoundOutput& output, const Files&& files) = delete;
    // The process's player, made on first use.
    static RingtonePlayer& shared();

    bool isMuted() const { return m_isMuted; }
    // Suppresses starting; a loop already playing goes on until stopped.
    void setMuted(bool muted) { m_isMuted = muted; }

    void startRinging();
    void startRingback();
    void stopRinging() override;

    // A sound of the system's sound set ("Glass", "Tink", ...) or one of its system sound files;
    // a new one cuts off the previous.
    void playOneShot(const QString& soundName, double volume) override;
    // One pop per offset (seconds after a common start, 30 ms from now); all or none.
    void playFirstCallPops(const std::vector<double>& offsets);

private:
    void startLoop(double volume, const QString& failureText);
    std::optional<QString> loopFile() const;
    void playOnce(const std::optional<QString>& path, const QString& name, double volume);

    platform::SoundOutput& m_output;
    const Files& m_files;
    bool m_isMuted = false;
    std::unique_ptr<platform::SoundPlayback> m_player;
    std::unique_ptr<platform::SoundPlayback> m_oneShotPlayer;
    std::vector<std::unique_ptr<platform::SoundPlayback>> m_celebrationPlayers;
};

} // namespace vornix::session
