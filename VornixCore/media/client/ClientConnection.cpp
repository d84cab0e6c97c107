/*
 * Builds a client's peer connection from settings stored beforehand, puts it and its transceivers
 * into the shared ClientLines, and takes them out again on drop(). configure() has to run before
 * build(), which reads the stored role, servers and peer id. A host's lines are taken during
 * build(); a viewer's come from readLines() after a remote description. setupAudioSource() may run
 * before a viewer has its audio line: it then leaves a note in m_wantsAudioOnLine, and readLines()
 * calls it again once the line is there.
 */
#include "VornixCore/media/client/ClientConnection.h"

#include "Platform/Log.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/MediaEngine.h"
#include "VornixCore/media/RemoteVideoPolicy.h"
#include "VornixCore/media/client/LineText.h"

#include <QStringList>

#include <utility>

namespace vornix::media {

namespace {

using linetext::boolText;
using linetext::print;
using linetext::q;

// The Opus sender as the audio manager sees it: its bitrate goes to the encoder.
class BranchAudioSender final : public AudioSender {
public:
    explicit BranchAudioSender(std::shared_ptr<AudioSendBranch> branch) : m_branch(std::move(branch)) {}
    std::vector<AudioEncodingParameters> encodings() const override { return {m_encoding}; }
    // Only the first entry is used. An empty list changes nothing, and an entry without
    // maxBitrateBps is remembered but leaves the encoder's bitrate as it was.
    void setEncodings(const std::vector<AudioEncodingParameters>& encodings) override
    {
        if (encodings.empty()) {
            return;
        }
        m_encoding = encodings.front();
        if (m_branch && m_encoding.maxBitrateBps) {
            m_branch->setBitrate(*m_encoding.maxBitrateBps);
        }
    }

private:
    std::shared_ptr<AudioSendBranch> m_branch;
    AudioEncodingParameters m_encoding;
};

} // namespace

ClientConnection::ClientConnection(const ConnectionOptions& options, ClientLines& lines, ClientChannels& channels,
                                   SendProfiles& profiles, AudioManager& audio, MakeEvents makeEvents)
    : m_options(options)
    , m_lines(lines)
    , m_channels(channels)
    , m_profiles(profiles)
    , m_audio(audio)
    , m_makeEvents(std::move(makeEvents))
{
}

// Stores the values without touching a connection that already exists: apart from isHost(), they
// take effect at the next build().
void ClientConnection::configure(bool isHost, std::vector<IceServer> iceServers, bool forceRelay, std::string peerId)
{
    m_isHost = isHost;
    m_iceServers = std::move(iceServers);
    m_forceRelay = forceRelay;
    m_peerId = std::move(peerId);
}

// Does not call drop() itself. An earlier connection's line pointers would stay in m_lines until
// something overwrites them, so a rebuild has to follow a drop().
bool ClientConnection::build()
{
    // The client's own ends first; the voice path's for an end it has none for.
    AudioEndpoints* own = m_options.audio.get();
    GstElement* audioSource = own ? own->makeSource(m_peerId) : nullptr;
    GstElement* audioSink = own ? own->makeSink(m_peerId) : nullptr;
    if (!audioSource) {
        audioSource = m_audio.makeSource(m_peerId);
    }
    if (!audioSink) {
        audioSink = m_audio.makeSink(m_peerId);
    }
    // The source has a third choice, silence, so that the audio line has something to send without
    // a microphone.
    if (!audioSource) {
        audioSource = MediaEngine::silentAudioSource();
    }

    PeerConnection::Config config;
    config.iceServers = m_iceServers;
    config.relayOnly = m_forceRelay;
    config.peerId = m_peerId;
    config.audioReceiveSink = audioSink;
    config.screenCodecOrder = VideoCodecPolicy::names(m_profiles.screenCodecs());
    config.webcamCodecOrder = VideoCodecPolicy::names(m_profiles.webcamCodecs());
    config.network = m_options.network;

    ++m_lines.generation; // events of this connection only: a replaced connection's are dropped
    // The generation has to be raised before this call, because m_makeEvents binds the events to
    // the number it finds. In the other order, the connection of generation 4 would carry events
    // marked 3, and they would be dropped as stale.
    m_lines.connection = PeerConnection::create(config, m_makeEvents ? m_makeEvents() : PeerConnection::Events{});
    if (!m_lines.connection) {
        // No connection has taken the source over at this point, so its reference is given back
        // here.
        if (audioSource) {
            gst_object_unref(audioSource);
        }
        return false;
    }
    if (m_isHost) {
        // A failure here is only logged: the build goes on and still returns true.
        if (!m_lines.connection->addHostTransceivers(audioSource, m_profiles.screenCodecs(),
                                                     m_profiles.webcamCodecs())) {
            print(QStringLiteral("[WebRTC] Could not add the pre-negotiated transceivers"));
        }
        const auto list = m_lines.connection->transceivers();
        // Positions 0, 1 and 2 are read as audio, screen and webcam, so this depends on the order
        // in which the transceivers were added. With any other count the lines are left unset
        // rather than given the wrong roles.
        if (list.size() == 3) {
            m_lines.audio = list[0];
            m_lines.screen = list[1];
            m_lines.webcam = list[2];
        }
        m_profiles.applyVideoCodecPolicies();
        m_channels.createAll(*m_lines.connection);
    } else {
        m_lines.connection->prepareViewerAudio(audioSource);
    }
    return true;
}

void ClientConnection::drop()
{
    // Detaching comes before the close, or the channels' closing would be taken for the peer's
    // doing.
    m_channels.detachAll();
    m_lines.audio.reset();
    m_lines.screen.reset();
    m_lines.webcam.reset();
    // The pointer is moved out first, so m_lines.connection is already null while close() runs,
    // and a withStats() answer still on its way is dropped. A second drop() finds null and closes
    // nothing.
    if (auto pc = std::move(m_lines.connection)) {
        pc->close(); // channels close and the pipeline stops on the engine's teardown thread
    }
}

void ClientConnection::setupAudioSource()
{
    if (m_lines.audio) {
        m_lines.audio->setAudioSending(!m_audio.muted());
        // The adapter lives only until the end of this block, so configureEncoding() must not keep
        // a reference to it.
        BranchAudioSender sender(m_lines.audio->audioBranch());
        m_audio.configureEncoding(sender);
        m_wantsAudioOnLine = false;
    } else if (m_lines.connection) {
        // Viewer: the audio line comes with the offer; the track goes on it when it is adopted.
        m_wantsAudioOnLine = true;
    }
}

void ClientConnection::readLines()
{
    if (!m_lines.connection) {
        return;
    }
    const auto list = m_lines.connection->transceivers();
    QStringList kindsList;
    // Each transceiver adds exactly one entry, "other" included, so an index into kindsList is
    // also an index into list.
    for (const auto& t : list) {
        kindsList << (t->mediaKind() == "audio" || t->mediaKind() == "video" ? q(t->mediaKind())
                                                                             : QStringLiteral("other"));
    }
    const auto lineSlots = RemoteVideoRoles::transceiverSlots(kindsList);
    // A role that was not found keeps the pointer it had.
    if (lineSlots.audio) {
        m_lines.audio = list[std::size_t(*lineSlots.audio)];
    }
    if (lineSlots.screen) {
        m_lines.screen = list[std::size_t(*lineSlots.screen)];
    }
    if (lineSlots.webcam) {
        m_lines.webcam = list[std::size_t(*lineSlots.webcam)];
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& t = list[i];
        const auto sender = t->senderVideoTrack();
        QString receiver = QStringLiteral("nil");
        if (auto v = t->receiverVideoTrack()) {
            receiver = v->trackId();
        } else if (auto a = t->receiverAudioTrack()) {
            receiver = a->trackId();
        }
        VUru::log(QStringLiteral("[WebRTC] storeRefs t[%1] type=%2 mid=%3 dir=%4 sender=%5 receiver=%6")
                      .arg(i)
                      .arg(t->mediaKind() == "audio" ? 0 : 1)
                      .arg(t->mid().has_value() ? q(*t->mid()) : QStringLiteral("nil"))
                      .arg(int(t->direction()))
                      .arg(sender ? sender->trackId() : QStringLiteral("nil"), receiver));
    }
    auto midOf = [](const std::shared_ptr<RtpTransceiver>& t) {
        return t && t->mid() ? q(*t->mid()) : QStringLiteral("nil");
    };
    VUru::log(QStringLiteral("[WebRTC] storeTransceiverRefs: audio=%1 screen=%2 webcam=%3")
                  .arg(boolText(m_lines.audio != nullptr), midOf(m_lines.screen), midOf(m_lines.webcam)));
    // This comes last because setupAudioSource() needs m_lines.audio to be set. It also clears the
    // flag, so a later readLines() does not repeat the set-up.
    if (m_wantsAudioOnLine && m_lines.audio) {
        setupAudioSource();
    }
}

// Needs readLines() first, since lines not yet adopted are null and skipped. A transceiver made
// from a remote offer starts as receive-only in WebRTC, so without this the answer would not offer
// to send.
void ClientConnection::setLinesToSendRecv()
{
    for (const auto& t : {m_lines.audio, m_lines.screen, m_lines.webcam}) {
        if (t) {
            t->setDirection(TransceiverDirection::SendRecv);
        }
    }
    VUru::log(QStringLiteral("[WebRTC] Set all transceivers to sendRecv (viewer/answerer)"));
}

// Without a connection the servers are dropped, not kept for the next build().
void ClientConnection::addIceServers(const std::vector<IceServer>& iceServers)
{
    if (m_lines.connection) {
        m_lines.connection->addIceServers(iceServers);
    }
}

} // namespace vornix::media
