#include "VornixCore/session/HostShare.h"

#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "Platform/UserDefaults.h"
#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/collaboration/DataChannelMessage.h"
#include "VornixCore/events/SessionEventKind.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/WebRTCTypes.h"
#include "VornixCore/media/stats/FrameTrace.h"
#include "VornixCore/stats/LatencyBarcode.h"
#include "VornixCore/stats/VideoQuality.h"

#include <utility>

namespace vornix::session {

namespace kinds = events::kinds;

HostShare::HostShare(callflow::CallFlowMachine& callFlow, callflow::PeerSessionStore& peerStore, ShareCapture& capture,
                     ShareSource& source, ShareGateSource& gates, const AccountService& account, CallLatency& latency,
                     std::shared_ptr<events::SessionEventSink> eventSink, ShareProtection& protection,
                     ShareInput& input, ShareCallCapture& call, CallSounds& sounds,
                     platform::NotificationCenter& center, platform::Clock& clock)
    : m_callFlow(callFlow)
    , m_peerStore(peerStore)
    , m_capture(capture)
    , m_source(source)
    , m_gates(gates)
    , m_account(account)
    , m_latency(latency)
    , m_eventSink(std::move(eventSink))
    , m_clock(clock)
    , m_protection(protection)
    , m_input(input)
    , m_call(call)
    , m_sounds(sounds)
    , m_center(center)
{
}

HostShare::~HostShare()
{
    // No frame may reach this object once it goes, nor a size it asked for.
    if (auto* control = m_capture.capture()) {
        control->detachDelegate();
    }
    m_source.dropPictureSizeAsk();
}

void HostShare::setFrameGate(FrameGate gate)
{
    auto shared = gate ? std::make_shared<const FrameGate>(std::move(gate)) : nullptr;
    std::lock_guard guard(m_gateLock);
    m_gate = std::move(shared);
}

// MARK: start, stop, failure

bool HostShare::startScreenShare(std::optional<uint32_t> displayID)
{
    const auto& state = m_callFlow.callState();
    if (state.kind() != callflow::CallState::Kind::connected || isSharing()) {
        platform::Log::print(
            QStringLiteral("[Session] Cannot start screen share — state: %1, isSharing: %2")
                .arg(state.description(), isSharing() ? QStringLiteral("true") : QStringLiteral("false")));
        return false;
    }
    if (!m_source.captureAvailable()) {
        // Nothing of the share starts: no track, no capture, no status to the viewers.
        VUru::log(QStringLiteral("[Session] screen share refused: screen capture isn't available in this desktop "
                                 "session"));
        m_eventSink->log(kinds::Warning{QStringLiteral("capture"),
                                        QStringLiteral("Screen capture isn't available — share refused")});
        m_center.post(vornixCaptureModeFallback, {{QStringLiteral("refused"), true}});
        return true;
    }
    if (m_asking != 0) {
        platform::Log::print(QStringLiteral("[Session] Cannot start screen share — the desktop's dialog is up"));
        return false;
    }
    const std::uint64_t ask = ++m_asks;
    if (m_source.askFirst(ask, m_account.currentUserId().value_or(QString()), *this)) {
        // Nothing of the share starts (no track, no status) until the user answers the dialog;
        // the encoders start meanwhile, where the call's connection has not started them yet.
        m_asking = ask;
        m_askedDisplay = displayID;
        VUru::log(QStringLiteral("[Session] startScreenShare: asking the desktop for the screen"));
        readyEncodersBeforeShare(QStringLiteral("the desktop's dialog is up"));
        return true;
    }
    startGrantedShare(displayID);
    return true;
}

void HostShare::shareConsentGiven(std::uint64_t ask)
{
    if (ask != m_asking) {
        return;
    }
    m_asking = 0;
    const auto& state = m_callFlow.callState();
    if (state.kind() != callflow::CallState::Kind::connected || isSharing()) {
        VUru::log(QStringLiteral("[Session] screen granted after the call moved on: share not started"));
        m_source.dropAsk();
        return;
    }
    VUru::log(QStringLiteral("[Session] startScreenShare: the desktop granted the screen"));
    startGrantedShare(m_askedDisplay);
}

void HostShare::shareConsentRefused(std::uint64_t ask, bool denied)
{
    if (ask != m_asking) {
        return;
    }
    m_asking = 0;
    // Nothing was sent: no track was added and no viewer heard of a share.
    VUru::log(QStringLiteral("[Session] screen share refused: ")
              + (denied ? QStringLiteral("the user did not allow the screen in the desktop's dialog")
                        : QStringLiteral("screen capture isn't available in this desktop session (its portal "
                                         "could not be asked)")));
    VUru::log(QStringLiteral("[E2E] screenShareRefused denied=") + (denied ? "true" : "false"));
    m_eventSink->log(kinds::PermissionChange{QStringLiteral("screen_recording"), false});
    m_center.post(vornixCaptureModeFallback, {{QStringLiteral("refused"), true}, {QStringLiteral("denied"), denied}});
}

void HostShare::shareAskWithdrawn(std::uint64_t ask)
{
    if (ask != m_asking) {
        return;
    }
    m_asking = 0;
    VUru::log(QStringLiteral("[Session] screen share cancelled by the user before anything was asked or sent"));
    VUru::log(QStringLiteral("[E2E] screenShareCancelled"));
}

void HostShare::dropAskForScreen()
{
    if (m_asking == 0) {
        return;
    }
    m_asking = 0;
    m_source.dropAsk();
    VUru::log(QStringLiteral("[Session] the call ended while the desktop asked for the screen: the ask is dropped"));
}

void HostShare::startGrantedShare(std::optional<uint32_t> displayID)
{
    m_sharing = true;
    m_startPending = false;
    m_scope.reset();
    m_call.shareStarting();
    media::frametrace::mark("shareAsked");
    const auto sessions = m_peerStore.all();
    if (sessions.empty()) {
        platform::Log::print(QStringLiteral("[Session] Cannot add video track: no peers connected"));
        m_eventSink->log(kinds::Error{QStringLiteral("session"), QStringLiteral("Screen share: no peers")});
        failScreenShare(noConnectionText);
        return;
    }
    auto gate = m_gates.shareGate();
    if (!gate) {
        platform::Log::print(QStringLiteral("[Session] Cannot start screen share — no call to mask it"));
        failScreenShare(tryAgainText);
        return;
    }
    const bool sharp = platform::UserDefaults::standard().boolValue(sharpTextKey);
    VUru::log(QStringLiteral("[Session] startScreenShare: quality mode ") + (sharp ? "sharp" : "fluid"));
    // Each connection keeps the codec it was made with (chosen by the power state at its start): a
    // change of codec mid-call would renegotiate the connection and hold the share's first picture
    // for seconds; a new power state applies to the next call's connections.
    VUru::log(QStringLiteral("[Session] startScreenShare: adding video track (codec=%1, peers=%2)")
                  .arg(stats::rawValue(sessions.front()->client()->preferredCodec()))
                  .arg(sessions.size()));
    for (const auto& session : sessions) {
        auto& client = *session->client();
        client.setQualityMode(sharp ? stats::VideoQualityMode::sharp : stats::VideoQualityMode::fluid);
        if (!client.addVideoTrack()) {
            VUru::log(QStringLiteral("[Session] startScreenShare: addVideoTrack FAILED on peer ")
                      + session->peerId().rawValue);
            m_eventSink->log(
                kinds::Error{QStringLiteral("session"), QStringLiteral("Screen share: addVideoTrack failed")});
            // Clients that took the track would refuse every later share while they hold it.
            removeVideoTracks();
            failScreenShare(tryAgainText);
            return;
        }
    }
    VUru::log(QStringLiteral("[Session] startScreenShare: video tracks added, starting capture"));
    media::frametrace::mark("tracksAdded");
    m_eventSink->log(kinds::FeatureUsed{QStringLiteral("screen_share")});
    // The capture may hand over its first frame before start() returns: the gate comes first.
    setFrameGate(std::move(*gate));
    auto started = m_source.start(displayID, *this);
    if (started.pending) {
        // The capture reads the display and launches its grab loop on its own queue, which the main
        // thread does not wait for; the share holds it meanwhile, so that a stop or the call's end
        // stops it too. The viewers hear of the share once its outcome is back.
        m_startPending = true;
        m_pendingScope = started.scope;
        m_capture.setCapture(std::move(started.control));
        VUru::log(QStringLiteral("[Session] startScreenShare: capture start posted"));
        media::frametrace::mark("capturePosted");
        return;
    }
    finishShareStart(std::move(started));
}

void HostShare::captureStartEnded(const capture::ScreenCaptureManager& manager, ShareStarted outcome)
{
    auto* current = dynamic_cast<ManagerCaptureControl*>(m_capture.capture());
    if (!m_startPending || !current || &current->manager() != &manager) {
        return; // the share stopped meanwhile, and its capture with it
    }
    m_startPending = false;
    outcome.scope = std::exchange(m_pendingScope, std::nullopt); // what the host chose before the start
    if (outcome.failed || outcome.refusal) {
        // What ends the share ends the capture that could not start as well.
        VUru::log(QStringLiteral("[Session] the posted capture start did not start the capture"));
    } else {
        outcome.control = m_capture.takeCapture();
    }
    finishShareStart(std::move(outcome));
}

void HostShare::finishShareStart(ShareStarted started)
{
    media::frametrace::mark("captureStarted");
    if (started.refusal) {
        VUru::log(QStringLiteral("[Session] capture start refused: ") + *started.refusal);
        m_protection.stopScreenShareForPrivacy(*started.refusal);
        return;
    }
    if (!started.control) {
        failScreenShare(tryAgainText);
        return;
    }
    if (started.synthetic) {
        platform::Log::print(QStringLiteral("[Session] Screen capture started (synthetic)"));
        if (started.fallbackReason) {
            VUru::log(QStringLiteral("[Session] screen capture fell back to the test pattern: ")
                      + *started.fallbackReason);
            m_center.post(vornixCaptureModeFallback, {{QStringLiteral("reason"), *started.fallbackReason}});
        }
    } else {
        m_sounds.playOneShot(QStringLiteral("screen_sharing_started.caf"), 0.4);
    }
    const auto display = started.control->capturedDisplay();
    m_scope = started.scope;
    if (m_scope) {
        VUru::log(QStringLiteral("[E2E] shareScope=")
                  + (*m_scope == ShareScope::oneWindow ? QStringLiteral("oneWindow") : QStringLiteral("wholeScreen")));
    }
    m_call.shareCaptureStarted(*started.control, started.synthetic);
    m_capture.setCapture(std::move(started.control));
    m_fullSize.reset();
    if (display) {
        m_fullSize = QSize(display->pixelWidth, display->pixelHeight);
        m_eventSink->log(kinds::ScreenShareStarted{
            display->displayID, QStringLiteral("%1x%2").arg(display->pixelWidth).arg(display->pixelHeight)});
    }
    VUru::log(QStringLiteral("[Session] startScreenShare: capture started, sending sharing-status"));
    VUru::log(QStringLiteral("[E2E] screenShareStarted"));
    sendSharingStatus(true);
    media::frametrace::mark("viewerTold");
    m_center.post(vornixCallStateChanged);
    // The overlays, the injector and the viewers' pointers take a while to make and nothing of the
    // first picture needs them: they come on the next turn, so the viewer hears of the share and
    // the masking's first refresh runs without waiting for them.
    const std::uint64_t run = ++m_shareRun;
    platform::MainQueue::postWhileAlive(std::weak_ptr<int>(m_alive), [this, run, display] {
        if (!m_sharing || run != m_shareRun) {
            return; // stopped (or stopped and started again) before its turn
        }
        m_input.shareInputStarted(display);
        media::frametrace::mark("inputReady");
    });
}

void HostShare::removeVideoTracks()
{
    for (const auto& session : m_peerStore.all()) {
        session->client()->removeVideoTrack();
    }
}

void HostShare::stopScreenShare()
{
    if (!isSharing()) {
        return;
    }
    platform::Log::print(QStringLiteral("[Session] Stopping screen share"));
    m_eventSink->log(kinds::ScreenShareStopped{});
    m_sharing = false;
    m_startPending = false;
    ++m_shareRun;
    m_capture.end();
    m_fullSize.reset();
    m_input.shareInputStopped();
    m_input.endIncomingControl();
    m_sounds.playOneShot(QStringLiteral("end_record"), 0.4);
    sendSharingStatus(false);
    m_center.post(vornixCallStateChanged);
    // The capture has stopped: the tracks can go.
    removeVideoTracks();
}

void HostShare::failScreenShare(const QString& message)
{
    m_startPending = false;
    m_capture.end();
    m_sharing = false;
    ++m_shareRun;
    m_input.endIncomingControl();
    sendSharingStatus(false);
    m_center.post(vornixCallStateChanged);
    m_center.post(vornixCallError, {{QStringLiteral("message"), message}});
}

// MARK: motion

QSize HostShare::motionSize(const QSize& full)
{
    return QSize((full.width() * 2 / 3) & ~1, (full.height() * 2 / 3) & ~1);
}

std::set<uint32_t> HostShare::protectedWindowIDs() const
{
    return m_capture.protectedWindowIDs();
}

void HostShare::captureFilterFailed(const capture::ScreenCaptureManager& manager, const QString& reason)
{
    auto* current = dynamic_cast<ManagerCaptureControl*>(m_capture.capture());
    if (!current || &current->manager() != &manager) {
        return;
    }
    VUru::log(QStringLiteral("[E2E] captureProtectionFailed reason=") + reason);
    m_protection.stopScreenShareForPrivacy(reason);
}

void HostShare::motionStateChanged(bool inMotion)
{
    if (!m_fullSize || !isSharing()) {
        return;
    }
    const QSize size = inMotion ? motionSize(*m_fullSize) : *m_fullSize;
    for (const auto& session : m_peerStore.all()) {
        auto& client = *session->client();
        client.setInMotionMode(inMotion);
        client.setAdaptiveResolution(size.width(), size.height());
        if (!inMotion) {
            client.reapplyEncoderParams();
            client.resetAutoCodecCounters();
        }
    }
}

// MARK: sharing status

std::int64_t HostShare::nextSharingSeq()
{
    return m_sharingClock.next(m_clock.wallNow().toMSecsSinceEpoch());
}

QByteArray HostShare::sharingStatusMessage(bool started)
{
    collaboration::SharingStatus status;
    status.sharing = started;
    // Every field is filled: signed out, the name is "Unknown" and the id empty.
    status.name = m_account.currentUserName().value_or(QStringLiteral("Unknown"));
    status.userId = m_account.currentUserId().value_or(QString());
    status.seq = nextSharingSeq();
    // A stream of the whole screen that cannot leave windows out holds this side's overlays too
    // (the viewers' ink and pointers drawn here): the viewers then need not draw their own again.
    // A window share holds the picked window alone, never an overlay.
    status.overlaysInPicture = started && isSharing() && m_scope == ShareScope::wholeScreen;
    VUru::log(QStringLiteral("[Session] sendSharingStatus: started=%1 name=%2 seq=%3%4")
                  .arg(started ? QStringLiteral("true") : QStringLiteral("false"), *status.name)
                  .arg(*status.seq)
                  .arg(status.overlaysInPicture ? QStringLiteral(" overlaysInPicture") : QString()));
    return collaboration::DataChannelMessage(status).toJSON();
}

void HostShare::sendSharingStatus(bool started, media::ChannelsRole& client)
{
    const QByteArray message = sharingStatusMessage(started);
    client.sendData(message);
    client.sendLatencyData(message);
}

void HostShare::sendSharingStatus(bool started)
{
    const QByteArray message = sharingStatusMessage(started);
    for (const auto& session : m_peerStore.all()) {
        session->client()->sendData(message);
    }
    for (const auto& session : m_peerStore.all()) {
        session->client()->sendLatencyData(message);
    }
}

void HostShare::peerChannelsOpened(media::WebRTCClientProtocol& client)
{
    if (!isSharing()) {
        // Nothing runs, so nothing was missed: a stop needs no repeat to a peer that never saw a
        // start. The connection is up: its screen encoder starts now rather than at the first share.
        readyEncodersBeforeShare(QStringLiteral("connected"));
        return;
    }
    if (!m_capture.capture() || m_startPending) {
        return; // nothing announced yet: the start's own status reaches this peer
    }
    VUru::log(QStringLiteral("[Session] data channels of %1 open while sharing — sending sharing-status again")
                  .arg(client.peerId().rawValue));
    const QByteArray message = sharingStatusMessage(true);
    client.sendData(message);
    client.sendLatencyData(message);
}

// MARK: frame path (capture queue)

std::shared_ptr<media::PixelBuffer> HostShare::pixelBufferFor(const capture::CapturedFrame& frame)
{
    auto buffer = std::make_shared<media::PixelBuffer>();
    buffer->format = media::PixelFormat::BGRA; // the send branches read only the colours
    buffer->width = frame.width();
    buffer->height = frame.height();
    buffer->timestampNs = frame.timestampNs();
    buffer->strides[0] = frame.stride();
    if (auto storage = frame.packedStorage()) {
        buffer->data = std::move(storage);
    } else {
        // The capture's memory, read where it lies by each send branch's conversion as it takes
        // the picture. The owner keeps it from the capture's next pictures while the buffer lives.
        buffer->borrowed = frame.constData();
        buffer->borrowedSize = frame.byteSize();
        buffer->borrowedOwner = frame.owner();
    }
    for (const capture::FramePatch& patch : frame.patches()) {
        buffer->patches.push_back(media::PixelPatch{patch.area.x(), patch.area.y(), patch.area.width(),
                                                    patch.area.height(), patch.stride(), patch.pixels});
    }
    return buffer;
}

void HostShare::screenCaptureDidCaptureFrame(capture::ScreenCaptureManager&, const capture::CapturedFrame& frame,
                                             int64_t timestampNs)
{
    deliverFrame(frame, timestampNs);
}

void HostShare::deliverFrame(const capture::CapturedFrame& frame, int64_t timestampNs)
{
    const auto clients = m_peerStore.activeClients();
    if (clients.empty() || frame.isNull()) {
        return;
    }
    std::shared_ptr<const FrameGate> gate;
    {
        std::lock_guard guard(m_gateLock);
        gate = m_gate;
    }
    const auto latency = m_latency.current();
    bool painted = false;
    const auto paintMark = [&latency, &painted](capture::CapturedFrame& f) {
        if (latency) {
            painted = latency->paintWatermark(
                          stats::FrameView{stats::PixelLayout::bgra, f.data(), f.stride(), f.width(), f.height()})
                      || painted;
        }
    };
    // A frame about to be masked shares its pixels with the capture: the mark goes on a patch of
    // its own in the top-left corner, which a mask there covers.
    const auto paintMarkOnPatch = [&latency, &painted](capture::CapturedFrame& f) {
        if (!latency || !latency->hasPendingWatermark()) {
            return;
        }
        f.detachAreas({QRect(0, 0, stats::LatencyBarcode::width, stats::LatencyBarcode::height)});
        if (const capture::FramePatch* patch = f.patchAt(0, 0)) {
            painted = latency->paintWatermark(stats::FrameView{stats::PixelLayout::bgra, patch->data(), patch->stride(),
                                                               patch->area.width(), patch->area.height()})
                      || painted;
        }
    };
    capture::CapturedFrame toSend = frame;
    if (gate) {
        auto gated = (*gate)(frame, paintMarkOnPatch);
        if (!gated) {
            return; // the mask could not cover it: never sent as captured
        }
        toSend = std::move(*gated);
    }
    std::shared_ptr<const media::PixelBuffer> pixels;
    if (toSend.data() == frame.data() && latency && latency->hasPendingWatermark()) {
        // The captured pixels are shared with the capture: the mark goes on a copy of our own.
        toSend = frame.copy();
        paintMark(toSend);
    }
    auto marked = pixelBufferFor(toSend);
    if (painted) {
        // Read back: a mark the masking covered is not painted again at the sent size.
        const capture::FramePatch* corner = toSend.patchAt(0, 0);
        marked->latencyMark = stats::LatencyBarcode::read(
            corner ? stats::FrameView{stats::PixelLayout::bgra, corner->data(), corner->stride(), corner->area.width(),
                                      corner->area.height()}
                   : stats::FrameView{stats::PixelLayout::bgra, toSend.data(), toSend.stride(), toSend.width(),
                                      toSend.height()});
    }
    pixels = std::move(marked);
    for (const auto& client : clients) {
        client->pushFrame(pixels, timestampNs);
    }
}

void HostShare::screenCaptureWillDeliver(capture::ScreenCaptureManager&, int width, int height)
{
    if (!m_sharing) {
        return;
    }
    VUru::log(
        QStringLiteral("[Session] startScreenShare: readying the screen encoders for %1x%2").arg(width).arg(height));
    for (const auto& session : m_peerStore.all()) {
        session->client()->prepareScreenEncoder(width, height);
    }
}

void HostShare::readyEncodersBeforeShare(const QString& when)
{
    const std::uint64_t ask = ++m_sizeAsks;
    if (m_source.expectPictureSize(ask, *this)) {
        m_sizeAsk = ask;
        m_sizeAskWhen = when;
    }
}

void HostShare::sharePictureSizeExpected(std::uint64_t ask, std::optional<QSize> size)
{
    if (ask != m_sizeAsk) {
        return; // a later ask answers for it
    }
    m_sizeAsk = 0;
    // A share's encoders run at its own size: readied for another they would start anew mid-share.
    if (!size || size->isEmpty() || m_sharing || !m_callFlow.callState().isActive()) {
        return;
    }
    const auto sessions = m_peerStore.all();
    if (sessions.empty()) {
        return;
    }
    VUru::log(QStringLiteral("[Session] readying the screen encoders for %1x%2 before a share (%3, peers=%4)")
                  .arg(size->width())
                  .arg(size->height())
                  .arg(m_sizeAskWhen)
                  .arg(sessions.size()));
    for (const auto& session : sessions) {
        session->client()->prepareScreenEncoder(size->width(), size->height());
    }
}

void HostShare::screenCaptureDidStop(capture::ScreenCaptureManager&)
{
    // The system ended the capture (the display went away or the stream broke). A display that
    // went away ends the call, whichever of this and the display watch comes first.
    if (m_call.captureLost() || !isSharing()) {
        return;
    }
    platform::Log::print(QStringLiteral("[Session] System stopped screen capture — stopping screen share"));
    stopScreenShare();
}

} // namespace vornix::session
