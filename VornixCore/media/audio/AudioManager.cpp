/*
 * Connects one client's microphone track with its link into the shared voice path.
 * createAudioTrack attaches the peer and remembers the track; makeSource and makeSink later get
 * their elements from that track's link, so they give null until a track exists. The mute flag
 * lives in the manager as well as in the link, which lets it be set before there is a track.
 */
#include "VornixCore/media/audio/AudioManager.h"
#include "Platform/Log.h"

#include "Platform/NotificationCenter.h"
#include "VornixCore/events/VUru.h"

#include <QStringList>

namespace vornix::media {

LocalAudioTrack::LocalAudioTrack(std::shared_ptr<VoicePeerLink> link) : m_link(std::move(link)) {}

void LocalAudioTrack::setEnabled(bool enabled)
{
    // A track without a link ignores the change, and isEnabled then reports false whatever was
    // set.
    if (m_link) {
        m_link->setSendMuted(!enabled);
    }
}

bool LocalAudioTrack::isEnabled() const
{
    return m_link && !m_link->isSendMuted();
}

const std::map<QString, QString>& AudioManager::defaultProcessingConstraints()
{
    static const std::map<QString, QString> constraints{
        {QStringLiteral("googEchoCancellation"), QStringLiteral("false")},
        {QStringLiteral("googAutoGainControl"), QStringLiteral("true")},
        {QStringLiteral("googNoiseSuppression"), QStringLiteral("false")},
        {QStringLiteral("googHighpassFilter"), QStringLiteral("false")},
    };
    return constraints;
}

QString AudioManager::constraintsDescription()
{
    QStringList parts;
    for (const auto& [key, value] : defaultProcessingConstraints()) {
        parts << QStringLiteral("\"%1\": \"%2\"").arg(key, value);
    }
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

std::shared_ptr<LocalAudioTrack> AudioManager::createAudioTrack(VoiceProcessingAudioDevice& device,
                                                                const QString& peerId)
{
    // A second call replaces the remembered track; the earlier peer is detached once the last
    // holder of its link lets go.
    auto track = std::make_shared<LocalAudioTrack>(device.attachPeer(peerId));
    // Applied before a send source can be asked for, so an earlier mute already covers the first
    // sample.
    track->setEnabled(!m_isMuted);
    m_localAudioTrack = track;
    VUru::log(QStringLiteral("[Audio] Created audio track; WebRTC constraints requested=") + constraintsDescription());
    return track;
}

void AudioManager::configureEncoding(AudioSender& sender)
{
    // This is a copy: the changes reach the sender only through setEncodings below.
    auto encodings = sender.encodings();
    for (auto& encoding : encodings) {
        encoding.maxBitrateBps = AudioConfig::opusBitrate;
        encoding.active = true;
    }
    sender.setEncodings(encodings);
    VUru::log(QStringLiteral("[Audio] Configured encoding: %1kbps Opus").arg(AudioConfig::opusBitrate / 1000));
}

void AudioManager::setMuted(bool muted)
{
    m_isMuted = muted;
    if (m_localAudioTrack) {
        m_localAudioTrack->setEnabled(!muted);
    }
    platform::Log::print(muted ? QStringLiteral("[Audio] Mute: true") : QStringLiteral("[Audio] Mute: false"));
    // Posted after the flag and the track have changed, so an observer that reads muted() gets the
    // new value. Setting the same value again posts too.
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(kMuteStateChangedNotification));
}

GstElement* AudioManager::makeSource(const std::string&)
{
    // The peer id is not needed, because a manager remembers one track at a time.
    return m_localAudioTrack && m_localAudioTrack->link() ? m_localAudioTrack->link()->createSendSource() : nullptr;
}

GstElement* AudioManager::makeSink(const std::string&)
{
    return m_localAudioTrack && m_localAudioTrack->link() ? m_localAudioTrack->link()->createReceiveSink() : nullptr;
}

} // namespace vornix::media
