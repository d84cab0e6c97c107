#pragma once
// One call's own objects: made when the call starts, owned by one pointer, destroyed on the main
// thread when the call's teardown ends. It holds the share's mask link (the masking of the running
// capture), the call's latency measurement, its injector of granted input, its channels' state
// (the pace of what peers send, the numbering of input events), its consent cards, its microphone
// and feature flags and its peers' host-side file-transfer managers, and it ends the share's
// capture (ShareCapture::end keeps the order) with its masking. It sets up a share's input (the
// injector, this side's pointer toward the viewers, the viewers' pointers and ink over the shared
// display) as the share starts and takes it down as the share stops. Nothing of a call outlives it, so a
// later call never meets an earlier call's capture, held message, card, mute or transfer.
//
// Main thread only, except CallLatency, the input event count and the frame gate, which the
// capture queue and the data channels' threads read.
#include "Platform/Clock.h"
#include "VornixCore/session/CallChannels.h"
#include "VornixCore/session/CallConnections.h"
#include "VornixCore/session/CallLatency.h"
#include "VornixCore/session/HostCursorShare.h"
#include "VornixCore/session/HostShare.h"
#include "VornixCore/session/InCallActions.h"
#include "VornixCore/transfer/TossletRouter.h"

#include <cstdint>
#include <memory>

namespace vornix::capture {
class AppMask;
}

namespace vornix::collaboration {
class InkManager;
class InputSimulator;
} // namespace vornix::collaboration

namespace vornix::session {

class CallControl;
class ControlDesk;
class HostOverlays;
class RemotePointerDesk;
class ShareCapture;
class ShareMaskLink;

class CallContext {
public:
    // What a call works with besides its own objects.
    struct Parts {
        ShareCapture& share;
        capture::AppMask* mask = nullptr; // none: frames go out as captured (nothing is hidden)
        CallLatency& latency;             // holds the call's measurement for its life
        RunningCallChannels& channels;    // holds the call's channels' state for its life
        ControlDesk& control;             // puts up its consent cards and takes granted input
        callflow::PeerSessionStore& peerStore;
        RemotePointerDesk& pointer;           // the viewers' pointers over a share
        HostOverlays& overlays;               // the viewers' ink and the sharing glow
        collaboration::InkManager& hostInk;   // the ink the viewers draw over the share
        platform::NotificationCenter& center; // hears the microphone unmuted when the call goes muted
        platform::Clock& clock;
    };
    CallContext(std::uint64_t generation, const Parts& parts);
    ~CallContext();
    CallContext(const CallContext&) = delete;
    CallContext& operator=(const CallContext&) = delete;

    std::uint64_t generation() const { return m_generation; }
    const std::shared_ptr<stats::LatencyMeasurement>& latency() const { return m_latency; }

    // The masking step of this call's frame path; once the call is gone it drops every frame
    // (saying so once). None without a mask.
    FrameGate frameGate() const;
    // A capture of this call's share started (`manager` none: the synthetic source), and no frame
    // of it arrives any more.
    void captureStarted(capture::ScreenCaptureManager* manager);
    void captureStopped();

    // Ends the share's capture, if one runs (ShareCapture::end), with this call's masking ended.
    void endShareCapture();

    // The call's part of its connections' events; its pending work goes with the call.
    CallConnections& connections() { return m_connections; }
    CallChannels& channels() { return m_channels; }
    CallActionsState& actions() { return *m_actions; }
    transfer::CallTossletHosts& tosslets() { return *m_tosslets; }

    // The call's remote control ends ahead of the rest of the call (the teardown's input step):
    // its consent cards go. Else they go when the call does.
    void endControl();

    // A share of this call starts taking input over `display` (the assumed 1920x1080 frame when
    // unknown): the viewers' ink and the sharing glow over it, the injector of granted input where
    // this display takes injected input, this side's pointer toward the viewers, and the viewers'
    // pointers. The control channel's thread gets the injector last, with its pointer report in place.
    void startShareInput(const std::optional<capture::CapturedDisplayInfo>& display);
    // The share stopped: its overlays, pointers and injector go, held keys and buttons released.
    void stopShareInput();
    // The shared display moved or changed size: the injector and the host's pointer follow it.
    void shareDisplayChanged(const capture::CapturedDisplayInfo& display);
    // The call's end: granted input stops reaching the injector, which lets go of what it holds.
    void releaseInput();

    // The host's own pointer toward the viewers; none while nothing is shared. Declared before
    // the simulator, which silences it, so that the simulator goes first.
    std::unique_ptr<HostCursorShare> hostCursor;
    // The share's injector of granted input; none while nothing is shared.
    std::unique_ptr<collaboration::InputSimulator> inputSimulator;
    // The host's warning that input is held back shows once per call.
    bool didShowAccessibilityWarning = false;
    // A share of this call ran on the synthetic source (the end-of-call report says so).
    bool syntheticCapture = false;

private:
    const std::uint64_t m_generation;
    ShareCapture& m_share;
    ControlDesk& m_controlDesk;
    callflow::PeerSessionStore& m_peerStore;
    RemotePointerDesk& m_pointer;
    HostOverlays& m_overlays;
    collaboration::InkManager& m_hostInk;
    platform::Clock& m_clock;
    CallLatency& m_latencySlot;
    std::shared_ptr<stats::LatencyMeasurement> m_latency;
    std::shared_ptr<ShareMaskLink> m_maskLink;
    CallConnections m_connections;
    CallChannels m_channels;
    std::unique_ptr<CallControl> m_control; // none once the call's control ended
    // Both go in the destructor's body, in the order of the call's end.
    std::unique_ptr<transfer::CallTossletHosts> m_tosslets = std::make_unique<transfer::CallTossletHosts>();
    std::unique_ptr<CallActionsState> m_actions;
};

} // namespace vornix::session
