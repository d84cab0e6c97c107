/*
 * Keeps the state of one media line and passes changes on to webrtcbin's transceiver, the send
 * branches and the tracks. A video branch gets pictures by being a renderer of the sender track,
 * so attaching a track, swapping the branch, marking the line unused and shutting down all change
 * the feeding flag and the renderer registration together. Only the receive payload types and the
 * decoder probe have a mutex here, as streaming threads touch them; the branches and sender track
 * are unguarded and belong to the main thread.
 */
#include "VornixCore/media/connection/RtpTransceiver.h"

#include "VornixCore/media/gst/GstSupport.h"

#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <utility>

namespace vornix::media {

RtpTransceiver::RtpTransceiver(Line line, GstWebRTCRTPTransceiver* gst, GstPad* sinkPad)
    : m_line(std::move(line))
    , m_payloadType(m_line.payloadType)
    , m_gst(gst ? static_cast<GstWebRTCRTPTransceiver*>(gst_object_ref(gst)) : nullptr)
    , m_sinkPad(sinkPad ? GST_PAD(gst_object_ref(sinkPad)) : nullptr)
    , m_receiverId(m_line.kind + "-receiver-" + std::to_string(m_line.mline))
{
    // Exactly one receive track is made, and any kind other than "audio" gets the video one.
    if (m_line.kind == "audio") {
        m_receiverAudioTrack = std::make_shared<RemoteAudioTrack>(QStringLiteral("audio-recv-%1").arg(m_line.mline));
    } else {
        m_receiverVideoTrack = std::make_shared<FrameVideoTrack>(QStringLiteral("video-recv-%1").arg(m_line.mline));
    }
}

RtpTransceiver::~RtpTransceiver()
{
    if (m_sinkPad) {
        gst_object_unref(m_sinkPad);
    }
    if (m_gst) {
        gst_object_unref(m_gst);
    }
}

// Takes over the caller's reference, whereas the constructor adds its own; the caller must not
// unref the pad afterwards.
void RtpTransceiver::setSinkPad(GstPad* pad)
{
    if (m_sinkPad) {
        gst_object_unref(m_sinkPad);
    }
    m_sinkPad = pad;
}

void RtpTransceiver::setCodec(std::string name, bool doNack)
{
    m_line.codecName = std::move(name);
    m_line.doNack = doNack;
}

std::optional<std::string> RtpTransceiver::mid() const
{
    if (!m_gst) {
        return std::nullopt;
    }
    gchar* mid = nullptr;
    g_object_get(m_gst, "mid", &mid, nullptr);
    if (!mid) {
        // Reached only with a transceiver: without one the result is empty even if the offer named
        // a mid.
        return m_line.offeredMid;
    }
    std::string out = mid;
    g_free(mid);
    return out;
}

// The lock covers only the pointer copy; the copy keeps the probe alive if a streaming thread
// replaces it while the figures are read.
std::optional<FrameFigures> RtpTransceiver::decoderFigures() const
{
    std::shared_ptr<FrameProbe> probe;
    {
        std::lock_guard lock(m_probeMutex);
        probe = m_decoderProbe;
    }
    if (!probe) {
        return std::nullopt;
    }
    return probe->figures();
}

void RtpTransceiver::setDecoderProbe(std::shared_ptr<FrameProbe> probe)
{
    std::lock_guard lock(m_probeMutex);
    m_decoderProbe = std::move(probe);
}

TransceiverDirection RtpTransceiver::direction() const
{
    if (!m_gst) {
        return TransceiverDirection::Inactive;
    }
    GstWebRTCRTPTransceiverDirection d = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_NONE;
    g_object_get(m_gst, "direction", &d, nullptr);
    switch (d) {
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV: return TransceiverDirection::SendRecv;
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY: return TransceiverDirection::SendOnly;
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY: return TransceiverDirection::RecvOnly;
    default: return TransceiverDirection::Inactive;
    }
}

bool RtpTransceiver::setDirection(TransceiverDirection direction)
{
    if (!m_gst) {
        return false;
    }
    // SendRecv is the starting value and what the default case keeps. Stopped is written as
    // inactive, so direction() reads it back as Inactive.
    GstWebRTCRTPTransceiverDirection d = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV;
    switch (direction) {
    case TransceiverDirection::SendOnly: d = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY; break;
    case TransceiverDirection::RecvOnly: d = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY; break;
    case TransceiverDirection::Inactive:
    case TransceiverDirection::Stopped: d = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE; break;
    default: break;
    }
    g_object_set(m_gst, "direction", d, nullptr);
    return true;
}

void RtpTransceiver::setSenderVideoTrack(const std::shared_ptr<FrameVideoTrack>& track)
{
    if (m_senderVideoTrack && m_videoBranch) {
        m_senderVideoTrack->removeRenderer(m_videoBranch);
    }
    // Kept even when there is no branch or the line is unused; replaceVideoBranch() attaches it to
    // a later branch.
    m_senderVideoTrack = track;
    if (m_videoBranch && !m_unused) {
        m_videoBranch->setFeeding(track != nullptr);
        if (track) {
            track->addRenderer(m_videoBranch);
        }
    }
}

void RtpTransceiver::replaceVideoBranch(std::shared_ptr<VideoSendBranch> branch)
{
    const auto old = std::exchange(m_videoBranch, std::move(branch));
    if (old) {
        old->setFeeding(false);
        if (m_senderVideoTrack) {
            m_senderVideoTrack->removeRenderer(old);
        }
    }
    if (!m_videoBranch) {
        return;
    }
    // Copied before feeding starts, so the new branch has the old encoding by its first picture.
    // Replacing with null returns above, and the old encoding is then not carried to a later
    // branch.
    if (old) {
        m_videoBranch->setParameters(old->parameters());
    }
    if (m_senderVideoTrack && !m_unused) {
        m_videoBranch->setFeeding(true);
        m_senderVideoTrack->addRenderer(m_videoBranch);
    }
}

void RtpTransceiver::setReceivePayloadTypes(std::vector<int> payloadTypes)
{
    std::lock_guard lock(m_receiveMutex);
    m_receivePayloadTypes = std::move(payloadTypes);
}

// False while the list is empty. TransceiverList::forPayload() asks this only after no line's main
// type matched: if one line has 96 and also receives 98, while another has 98 as its main type, 98
// goes to the second. It calls with its own lock held, so never call into the list while holding
// m_receiveMutex.
bool RtpTransceiver::receivesPayload(int payloadType) const
{
    std::lock_guard lock(m_receiveMutex);
    return std::find(m_receivePayloadTypes.begin(), m_receivePayloadTypes.end(), payloadType)
           != m_receivePayloadTypes.end();
}

void RtpTransceiver::setUnused()
{
    // Nothing resets this flag, so later tracks and branches are stored but not fed.
    m_unused = true;
    if (m_videoBranch) {
        m_videoBranch->setFeeding(false);
        if (m_senderVideoTrack) {
            m_senderVideoTrack->removeRenderer(m_videoBranch);
        }
    }
}

void RtpTransceiver::setAudioSending(bool sending)
{
    if (m_audioBranch) {
        m_audioBranch->setMuted(!sending);
    }
}

SendEncoding RtpTransceiver::encoding() const
{
    return m_videoBranch ? m_videoBranch->parameters() : SendEncoding{};
}

// Without a video branch the values are dropped, and encoding() returns a default SendEncoding.
void RtpTransceiver::setEncoding(const SendEncoding& encoding)
{
    if (m_videoBranch) {
        m_videoBranch->setParameters(encoding);
    }
}

void RtpTransceiver::shutDown()
{
    if (m_videoBranch) {
        m_videoBranch->setFeeding(false);
        if (m_senderVideoTrack) {
            m_senderVideoTrack->removeRenderer(m_videoBranch);
        }
    }
    if (m_receiverVideoTrack) {
        m_receiverVideoTrack->end();
    }
}

} // namespace vornix::media
