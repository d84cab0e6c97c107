#pragma once
// The host's share: starting it (the screen track on every peer connection, then the capture, then
// the announcement), stopping it, failing it, the sharing status sent to peers with its sequence
// clock, and the frame path from the capture into every peer connection.
//
// The frame path runs on the capture queue and never waits for the main thread: it reads the
// store's published client list (its own lock), lets the masking step make the frame to send (a
// masked copy while applications are hidden, nothing when the mask cannot be applied: such a
// frame is dropped, never sent unmasked), paints a pending latency mark, and hands the same
// pixels to every client. A frame is copied at most once on the way: the masked copy, or the copy
// of wrapped capture memory into the media pipeline's storage.
//
// A libvpx encoder takes a second or two to start (its buffers and threads, made at its first
// picture), so every peer's screen encoder is started before any share: when the peer's connection
// is up (its channels open), for the size the source expects a share to bring, and again while
// the desktop's dialog for a share is up. A share of that size finds it running. The capture says
// the size of its pictures as it starts, before the first one: an encoder readied for another size
// (another display, a window) starts anew for it then, while the capture's filter is still being
// built. A started encoder is kept for the call (about 200 MB at 1080p): started again at another
// size libvpx keeps its old buffers, and the line's branch cannot be rebuilt without the peer.
//
// Everything else runs on the main thread.
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/capture/CaptureTypes.h"
#include "VornixCore/capture/CapturedFrame.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/session/CallLatency.h"
#include "VornixCore/session/SessionRoles.h"
#include "VornixCore/session/SessionSeams.h"
#include "VornixCore/session/ShareCapture.h"
#include "VornixCore/session/ShareScope.h"
#include "VornixCore/session/SharingStatusClock.h"
#include "VornixCore/stats/LatencyMeasurement.h"

#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace vornix::media {
class PixelBuffer;
class WebRTCClientProtocol;
} // namespace vornix::media

namespace vornix::session {

// What a share's source made of its start. A real capture that fails falls back to the synthetic
// source; only a capture that cannot keep the application's own panels out of the picture is
// refused (`refusal` set, no control).
struct ShareStarted {
    std::unique_ptr<CaptureControl> control;
    std::optional<QString> refusal;
    bool synthetic = false;
    // What the share sends where the host chose it (a desktop whose stream of the screen
    // holds every window); none where hidden applications are kept out of the picture.
    std::optional<ShareScope> scope;
    // The real capture could not start (why): the synthetic source stands in, and the host is
    // told so; the share never passes for one of the screen.
    std::optional<QString> fallbackReason;
    // The capture starts on its own queue (`control` is the capture starting, for the share to
    // hold and stop meanwhile): the rest comes later through ShareCaptureClient::captureStartEnded.
    bool pending = false;
    // In a posted start's outcome: the capture could not start, and nothing stands in for it.
    bool failed = false;
};

// What a share's capture reports to besides its frames: the panels it must leave out of the
// picture, its motion signal, a filter that could not keep those panels out, and the outcome of
// a start posted to the capture's queue.
class ShareCaptureClient : public capture::ScreenCaptureDelegate {
public:
    virtual std::set<uint32_t> protectedWindowIDs() const = 0;
    // Main thread.
    virtual void motionStateChanged(bool inMotion) = 0;
    // Main thread; `manager` may be a capture the share has already let go of.
    virtual void captureFilterFailed(const capture::ScreenCaptureManager& manager, const QString& reason) = 0;
    // Main thread: the posted start of `manager` ended. `outcome` holds no control (the share holds
    // it since the start was posted); `failed` or `refusal` say it did not start. `manager` may be a
    // capture the share has already let go of.
    virtual void captureStartEnded(const capture::ScreenCaptureManager& manager, ShareStarted outcome) = 0;
};

// The desktop's answer to a share's request for the screen (main thread), under the asker's number.
class ShareConsentAnswers {
public:
    virtual ~ShareConsentAnswers() = default;
    virtual void shareConsentGiven(std::uint64_t ask) = 0;
    // `denied`: the user refused or closed the desktop's dialog; else the desktop could not ask.
    virtual void shareConsentRefused(std::uint64_t ask, bool denied) = 0;
    // The host cancelled the share before the desktop was asked: nothing happens, nothing is told.
    virtual void shareAskWithdrawn(std::uint64_t ask) = 0;
};

// The size of the pictures a share is expected to bring (main thread), under the asker's number;
// none when no display could be read.
class SharePictureSizeAnswers {
public:
    virtual ~SharePictureSizeAnswers() = default;
    virtual void sharePictureSizeExpected(std::uint64_t ask, std::optional<QSize> size) = 0;
};

// Starts the share's capture, delivering frames to `client`: at once, or posted to the capture's
// queue (`Started::pending`), whose outcome `client` hears later on the main thread.
class ShareSource {
public:
    virtual ~ShareSource() = default;

    using Started = ShareStarted;
    virtual Started start(std::optional<uint32_t> displayID, ShareCaptureClient& client) = 0;
    // False where this session cannot capture the screen at all (a Wayland session): the share
    // is then refused before anything of it starts, rather than sending a picture that is not the
    // screen. Asked at each share's start.
    virtual bool captureAvailable() { return true; }
    // Where the desktop asks its user before its screen may be captured (a Wayland desktop's
    // dialog), asks it and answers later through `answers` under `ask`; the share starts only on a
    // yes. `accountId` names whose kept grant to use. False: nothing to ask, start at once.
    virtual bool askFirst(std::uint64_t ask, const QString& accountId, ShareConsentAnswers& answers)
    {
        (void)ask;
        (void)accountId;
        (void)answers;
        return false;
    }
    // Drops an ask under way or a grant not yet used (the call ended meanwhile).
    virtual void dropAsk() {}
    // The size of the pictures a share started now without a display named would bring, answered
    // later through `answers` under `ask` (reading the displays waits on the display server, which
    // the main thread must not). False: this source cannot tell, and nothing answers.
    virtual bool expectPictureSize(std::uint64_t ask, SharePictureSizeAnswers& answers)
    {
        (void)ask;
        (void)answers;
        return false;
    }
    // The asker goes: a size read under way answers nothing.
    virtual void dropPictureSizeAsk() {}
};

// The masking step of the frame path (capture queue): the frame to send, or nothing to drop it.
// `paint` runs on the frame about to be masked, for marks that must not show over hidden windows; it
// paints only on patches it gives the frame.
using FrameGate = std::function<std::optional<capture::CapturedFrame>(
    const capture::CapturedFrame& frame, const std::function<void(capture::CapturedFrame&)>& paint)>;

// The masking step of the share about to start, from the call it belongs to (main thread). It is
// in place before the capture starts, so the capture's first frame already passes through it; it
// lets nothing through until the share's exclusion and masking are in place. An empty gate: frames
// go out as captured. Nothing at all: no call runs to mask the share, which then does not start.
class ShareGateSource {
public:
    virtual ~ShareGateSource() = default;
    virtual std::optional<FrameGate> shareGate() = 0;
};

// The host's input during a share: the injector, the overlays and the viewers' pointers.
class ShareInput {
public:
    virtual ~ShareInput() = default;

    // Input can be injected from now on. Comes on the main thread's next turn after the viewers are
    // told, and only while that share still runs.
    virtual void shareInputStarted(const std::optional<capture::CapturedDisplayInfo>& display) = 0;
    // No more input; may come without a start.
    virtual void shareInputStopped() = 0;
    // Every peer that controls this computer loses control.
    virtual void endIncomingControl() = 0;
};

// The share's capture as the running call keeps it.
class ShareCallCapture {
public:
    virtual ~ShareCallCapture() = default;

    // The user starts a share (before anything of it is set up): what must not stand over the
    // shared screen goes, as the first-call celebration does.
    virtual void shareStarting() = 0;
    // The share's capture started (before its first announcement): it belongs to the running call.
    virtual void shareCaptureStarted(CaptureControl& capture, bool synthetic) = 0;
    // The capture stopped by itself: true when that is because its display went away and the call
    // ends for it (its teardown ends the share); false leaves the share to stop alone.
    virtual bool captureLost() = 0;
};

class HostShare final : public ShareCaptureClient,
                        public ShareState,
                        public ShareConsentAnswers,
                        public SharePictureSizeAnswers {
public:
    static inline const QString noConnectionText = QStringLiteral("Screen share failed — no connection");
    static inline const QString tryAgainText = QStringLiteral("Screen share failed — try again");
    // The user's choice of the sharp mode (crisp text, fewer frames) over the fluid one.
    static inline const QString sharpTextKey = QStringLiteral("vornix.screenShare.sharpText");

    // `account` names the sharing user in every status (none signed in: "Unknown", an empty id).
    // `center` hears of every change of the call's state the share makes, and of its failures.
    HostShare(callflow::CallFlowMachine& callFlow, callflow::PeerSessionStore& peerStore, ShareCapture& capture,
              ShareSource& source, ShareGateSource& gates, const AccountService& account, CallLatency& latency,
              std::shared_ptr<events::SessionEventSink> eventSink, ShareProtection& protection, ShareInput& input,
              ShareCallCapture& call, CallSounds& sounds, platform::NotificationCenter& center,
              platform::Clock& clock = platform::Clock::system());
    ~HostShare() override;

    // The masking step; none: frames go out as captured (nothing is hidden). A share sets its own
    // from its `ShareGateSource` before its capture starts.
    void setFrameGate(FrameGate gate);

    // False when refused (the call is not connected or a share runs); otherwise the share started,
    // failed with its message, or was refused because this session cannot capture the screen
    // (`vornixCaptureModeFallback` with "refused" true tells the panel).
    // Where the desktop asks its user first, the share starts when the desktop answers yes; a "no"
    // posts `vornixCaptureModeFallback` with "refused" and "denied" true, and nothing is sent.
    bool startScreenShare(std::optional<uint32_t> displayID);
    // The call ends: a dialog still up goes, and its answer starts nothing.
    void dropAskForScreen();
    void shareConsentGiven(std::uint64_t ask) override;
    void shareConsentRefused(std::uint64_t ask, bool denied) override;
    void shareAskWithdrawn(std::uint64_t ask) override;
    void stopScreenShare();
    // Whether this side shares its screen in the call; the share alone owns it, others ask.
    bool isSharing() const override { return m_sharing; }
    // Never: a share starts only in a connected call (startScreenShare refuses one otherwise).
    bool isSoloSharing() const override { return false; }
    // What the running share sends where the host chose it; none otherwise (not sharing, or the
    // capture keeps the hidden applications out).
    std::optional<ShareScope> shareScope() const { return m_sharing ? m_scope : std::nullopt; }
    // Set without a capture: a call's teardown clears it.
    void setSharing(bool sharing)
    {
        m_sharing = sharing;
        m_startPending = m_startPending && sharing;
    }
    void failScreenShare(const QString& message);
    // Both copies of a sharing status to every peer: control channel, then latency channel.
    void sendSharingStatus(bool started);
    // A peer's data channels opened: a status sent before then was dropped, so while the share
    // runs that peer gets it again (with a new number; the viewer drops older copies).
    void peerChannelsOpened(media::WebRTCClientProtocol& client);
    // The same to one peer (a peer that became reachable during the share).
    void sendSharingStatus(bool started, media::ChannelsRole& client) override;
    // The next number of the sequence: the current time in ms, or one more than the last.
    std::int64_t nextSharingSeq();

    // The frame path (capture queue).
    void screenCaptureDidCaptureFrame(capture::ScreenCaptureManager& manager, const capture::CapturedFrame& frame,
                                      int64_t timestampNs) override;
    void screenCaptureDidStop(capture::ScreenCaptureManager& manager) override;
    // Main thread, before the capture's first picture: every peer's screen encoder gets ready.
    void screenCaptureWillDeliver(capture::ScreenCaptureManager& manager, int width, int height) override;
    // The size a share is expected to bring came in: while nothing is shared, every peer's screen
    // encoder gets ready for it (main thread).
    void sharePictureSizeExpected(std::uint64_t ask, std::optional<QSize> size) override;
    // The same without a manager (tests, benchmarks).
    void deliverFrame(const capture::CapturedFrame& frame, int64_t timestampNs);

    // The capture's motion signal (main thread): every client encodes at the motion size while the
    // picture moves and back at the full size, with its settings re-applied, once it is still.
    void motionStateChanged(bool inMotion) override;
    std::set<uint32_t> protectedWindowIDs() const override;
    // Only the share's current capture speaks for it: a stopped one has nothing to stop.
    void captureFilterFailed(const capture::ScreenCaptureManager& manager, const QString& reason) override;
    // The rest of the share's start, once its capture runs (or could not start); nothing when the
    // share stopped meanwhile.
    void captureStartEnded(const capture::ScreenCaptureManager& manager, ShareStarted outcome) override;
    // Two thirds of each side, rounded down to an even number (2560x1440 -> 1706x960).
    static QSize motionSize(const QSize& full);

    // Media-pipeline pixels for a frame, never copied: its own storage when it has one, else the
    // capture's memory, borrowed while the buffer lives; its patches go with it.
    static std::shared_ptr<media::PixelBuffer> pixelBufferFor(const capture::CapturedFrame& frame);

private:
    // The share's start once the screen may be captured.
    void startGrantedShare(std::optional<uint32_t> displayID);
    // Its end once the capture started (or could not): the viewers are told, or the host why not.
    void finishShareStart(ShareStarted started);
    void removeVideoTracks();
    // Asks the source what size a share would bring, so that every peer's screen encoder is
    // started before the share is (`when` says what made it ask, for the log).
    void readyEncodersBeforeShare(const QString& when);
    QByteArray sharingStatusMessage(bool started);

    callflow::CallFlowMachine& m_callFlow;
    callflow::PeerSessionStore& m_peerStore;
    ShareCapture& m_capture;
    ShareSource& m_source;
    ShareGateSource& m_gates;
    const AccountService& m_account;
    CallLatency& m_latency; // the running call's measurement
    std::shared_ptr<events::SessionEventSink> m_eventSink;
    platform::Clock& m_clock;
    ShareProtection& m_protection;
    ShareInput& m_input;
    ShareCallCapture& m_call;
    CallSounds& m_sounds;
    platform::NotificationCenter& m_center;
    bool m_sharing = false;
    std::optional<ShareScope> m_scope; // the running share's, while m_sharing
    std::uint64_t m_asking = 0;        // the number of the ask whose dialog is up (0: none)
    std::uint64_t m_asks = 0;
    std::optional<uint32_t> m_askedDisplay;
    std::uint64_t m_sizeAsk = 0; // the size ask whose answer readies the encoders (0: none)
    std::uint64_t m_sizeAsks = 0;
    QString m_sizeAskWhen;
    std::uint64_t m_shareRun = 0; // each start and stop moves it on: a later turn's input start knows its share
    bool m_startPending = false;  // the share's capture starts on its queue; nothing is announced yet
    std::optional<ShareScope> m_pendingScope; // the starting share's, until its outcome
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::shared_ptr<const FrameGate> m_gate; // swapped whole; the capture queue takes a copy per frame
    mutable std::mutex m_gateLock;           // guards m_gate only
    SharingStatusClock m_sharingClock;
    std::optional<QSize> m_fullSize; // the captured display's pixels while a share runs
};

} // namespace vornix::session
