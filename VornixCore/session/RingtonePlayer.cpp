/*
 * Plays call sounds through the sound output and keeps each running playback in a member, since
 * letting go of the handle stops the sound. The loop, the one-shot and the pops have separate
 * holders, so a new sound replaces only its own kind and stopRinging ends just the loop. Muting is
 * checked before a sound is requested, and a missing file means silence.
 */
#include "VornixCore/session/RingtonePlayer.h"

#include "Platform/Log.h"

namespace vornix::session {

namespace {

class InstalledFiles final : public RingtonePlayer::Files {
public:
    std::optional<QString> ringtone() const override { return platform::SoundFiles::ringtone(); }
    std::optional<QString> systemSound(const QString& name) const override
    {
        return platform::SoundFiles::systemSound(name);
    }
};

} // namespace

const RingtonePlayer::Files& RingtonePlayer::Files::installed()
{
    // One instance lasts for the rest of the run, so players can go on using the reference.
    static const InstalledFiles files;
    return files;
}

RingtonePlayer::RingtonePlayer(platform::SoundOutput& output, const Files& files) : m_output(output), m_files(files) {}

RingtonePlayer& RingtonePlayer::shared()
{
    static RingtonePlayer player;
    return player;
}

// The app's own ringtone wins; otherwise the first installed name in this order is used. With no
// ringtone and no Tink, for example, the result is Glass.
std::optional<QString> RingtonePlayer::loopFile() const
{
    if (auto own = m_files.ringtone()) {
        return own;
    }
    for (const auto* name : {"Tink", "Glass", "Ping"}) {
        if (auto path = m_files.systemSound(QString::fromLatin1(name))) {
            return path;
        }
    }
    return std::nullopt;
}

void RingtonePlayer::startLoop(double volume, const QString& failureText)
{
    if (m_isMuted) {
        return;
    }
    // The old loop ends before the new file is looked up, so a missing file or a failed start
    // leaves silence and an empty holder, on which stopRinging does nothing.
    stopRinging();
    const auto path = loopFile();
    if (!path) {
        return; // no sound installed: silence, and nothing to say
    }
    QString error;
    const platform::SoundRequest request{*path, volume, true, platform::Duration::zero()};
    m_player = m_output.play(request, &error);
    if (!m_player) {
        platform::Log::print(failureText + error);
    }
}

void RingtonePlayer::startRinging()
{
    startLoop(ringingVolume, QStringLiteral("[RingtonePlayer] Failed to play: "));
}

void RingtonePlayer::startRingback()
{
    startLoop(ringbackVolume, QStringLiteral("[RingtonePlayer] Failed to play ringback: "));
}

void RingtonePlayer::stopRinging()
{
    if (m_player) {
        m_player->stop();
        m_player.reset();
    }
}

void RingtonePlayer::playOnce(const std::optional<QString>& path, const QString& name, double volume)
{
    // Checked before muting, so the muted log line names only sounds that have a file.
    if (!path) {
        return;
    }
    if (m_isMuted) {
        // Said all the same: which sounds a run would have made shows in its log.
        platform::Log::print(QStringLiteral("[RingtonePlayer] Muted: %1").arg(name));
        return;
    }
    QString error;
    const platform::SoundRequest request{*path, volume, false, platform::Duration::zero()};
    auto player = m_output.play(request, &error);
    // On failure the earlier one-shot is left playing, because its holder is replaced only after
    // the new sound has started.
    if (!player) {
        platform::Log::print(QStringLiteral("[RingtonePlayer] Failed to play %1: %2").arg(name, error));
        return;
    }
    m_oneShotPlayer = std::move(player); // the previous one stops here
    platform::Log::print(QStringLiteral("[RingtonePlayer] Playing %1").arg(name));
}

void RingtonePlayer::playOneShot(const QString& soundName, double volume)
{
    playOnce(m_files.systemSound(soundName), soundName, volume);
}

void RingtonePlayer::playFirstCallPops(const std::vector<double>& offsets)
{
    if (m_isMuted || offsets.empty()) {
        return;
    }
    const auto path = m_files.systemSound(QStringLiteral("Pop"));
    if (!path) {
        return;
    }
    std::vector<std::unique_ptr<platform::SoundPlayback>> players;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const double volume = i == 0 ? 0.35 : (i == 1 ? 0.28 : 0.22);
        QString error;
        const platform::SoundRequest request{*path, volume, false, platform::fromSeconds(0.03 + offsets[i])};
        auto player = m_output.play(request, &error);
        if (!player) {
            return; // all pops or none; the ones already made stop as they go
        }
        players.push_back(std::move(player));
    }
    // Held in a member so the delayed pops outlive this call; a set still held from an earlier
    // call is let go here.
    m_celebrationPlayers = std::move(players);
}

} // namespace vornix::session
