#include "VornixCore/session/CallContext.h"

#include "Platform/CursorSource.h"
#include "Platform/InputInjector.h"
#include "Platform/Log.h"
#include "VornixCore/capture/mask/ShareFrameMasker.h"
#include "VornixCore/collaboration/InputSimulator.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/session/ControlDesk.h"
#include "VornixCore/session/HostOverlays.h"
#include "VornixCore/session/RemotePointerDesk.h"
#include "VornixCore/session/ShareCapture.h"
#include "VornixCore/session/ShareMaskLink.h"

#include <atomic>

namespace vornix::session {

CallContext::CallContext(std::uint64_t generation, const Parts& parts)
    : m_generation(generation)
    , m_share(parts.share)
    , m_controlDesk(parts.control)
    , m_peerStore(parts.peerStore)
    , m_pointer(parts.pointer)
    , m_overlays(parts.overlays)
    , m_hostInk(parts.hostInk)
    , m_clock(parts.clock)
    , m_latencySlot(parts.latency)
    , m_latency(std::make_shared<stats::LatencyMeasurement>(parts.clock))
    , m_channels(parts.channels, parts.clock)
    , m_control(std::make_unique<CallControl>(parts.control))
    , m_actions(std::make_unique<CallActionsState>(parts.center))
{
    if (parts.mask) {
        m_maskLink = std::make_shared<ShareMaskLink>(*parts.mask, std::make_unique<capture::ShareFrameMasker>());
    }
    m_latencySlot.set(m_latency);
    VUru::log(QStringLiteral("[Session] call context %1 made").arg(m_generation));
}

CallContext::~CallContext()
{
    // Nothing may point into the call's injector once it goes.
    m_pointer.shareStopped();
    m_controlDesk.inputPath().setSimulator(nullptr);
    endShareCapture();
    if (inputSimulator) {
        inputSimulator->setCursorTracker(nullptr);
        inputSimulator->releaseAllHeldInput();
        inputSimulator.reset();
    }
    hostCursor.reset();
    endControl();
    if (m_latencySlot.current() == m_latency) {
        m_latencySlot.set(nullptr);
    }
    // The capture stopped above and its frame thread with it: nothing else holds the link now,
    // so it goes here, on the main thread.
    m_maskLink.reset();
    // The peers' transfers end with their connections gone; then the microphone is said unmuted.
    m_tosslets.reset();
    m_actions.reset();
    VUru::log(QStringLiteral("[Session] call context %1 ended").arg(m_generation));
}

void CallContext::endControl()
{
    m_control.reset();
}

FrameGate CallContext::frameGate() const
{
    if (!m_maskLink) {
        return {};
    }
    // The gate may outlive the call inside the share's frame path; it then drops every frame.
    return [link = std::weak_ptr<ShareMaskLink>(m_maskLink), generation = m_generation,
            told = std::make_shared<std::atomic<bool>>(false)](
               const capture::CapturedFrame& frame,
               const std::function<void(capture::CapturedFrame&)>& paint) -> std::optional<capture::CapturedFrame> {
        if (const auto alive = link.lock()) {
            return alive->frameToSend(frame, paint);
        }
        if (!told->exchange(true)) {
            platform::Log::print(
                QStringLiteral("[Session] a frame of ended call %1 arrived — dropped").arg(generation));
        }
        return std::nullopt;
    };
}

void CallContext::captureStarted(capture::ScreenCaptureManager* manager)
{
    if (m_maskLink) {
        m_maskLink->captureStarted(manager);
    }
}

void CallContext::captureStopped()
{
    if (m_maskLink) {
        m_maskLink->captureStopped();
    }
}

void CallContext::endShareCapture()
{
    // This call's masking lets go first: the share's own stop reaches the running call, which this
    // one may no longer be while it goes. Frames that still arrive until the capture is detached
    // are dropped.
    captureStopped();
    if (m_share.end()) {
        VUru::log(QStringLiteral("[Session] the capture of call %1 ended").arg(m_generation));
    }
}

void CallContext::startShareInput(const std::optional<capture::CapturedDisplayInfo>& display)
{
    if (display) {
        // The viewers' ink over the captured display, then the glow of a starting share.
        m_overlays.hideInkOverlay();
        m_overlays.showInkOverlay(*display, m_hostInk);
        m_overlays.showSharingOverlay(*display);
    }
    const QRect frame = display ? display->rootFrame : QRect(0, 0, 1920, 1080);
    platform::InjectionSupport support;
    std::shared_ptr<platform::InputInjector> injector = platform::systemInputInjector({}, &support);
    VUru::log(QStringLiteral("[E2E] accessibilityAtShareStart trusted=%1").arg(support.available ? "true" : "false"));
    if (injector) {
        inputSimulator = std::make_unique<collaboration::InputSimulator>(frame, std::move(injector), m_clock);
        inputSimulator->setIndependentCursorMode(true);
    }
    // The capture leaves this side's pointer out of the picture: it goes to the viewers apart.
    QString cursorError;
    if (auto source = platform::systemCursorSource()(&cursorError)) {
        hostCursor = std::make_unique<HostCursorShare>(m_peerStore, frame, std::move(source), m_share, m_clock);
        if (inputSimulator) {
            inputSimulator->setCursorTracker(&hostCursor->tracker());
        }
    } else {
        VUru::log(QStringLiteral("[Cursor] the host pointer is not shared: %1").arg(cursorError));
    }
    // The viewers' pointers are drawn even where this display takes no injected input.
    m_pointer.shareStarted(display, inputSimulator.get());
    // Only now, with its pointer report in place: from here the control channel's thread may use it.
    if (inputSimulator) {
        m_controlDesk.inputPath().setSimulator(inputSimulator.get());
    }
}

void CallContext::stopShareInput()
{
    m_overlays.hideInkOverlay();
    m_overlays.hideSharingOverlay();
    m_pointer.shareStopped();
    m_controlDesk.inputPath().setSimulator(nullptr);
    if (auto simulator = std::move(inputSimulator)) {
        simulator->setCursorTracker(nullptr);
        simulator->releaseAllHeldInput();
    }
    hostCursor.reset();
}

void CallContext::shareDisplayChanged(const capture::CapturedDisplayInfo& display)
{
    if (inputSimulator) {
        inputSimulator->updateDisplayFrame(display.rootFrame);
    }
    if (hostCursor) {
        hostCursor->displayChanged(display.rootFrame);
    }
}

void CallContext::releaseInput()
{
    m_pointer.shareStopped();
    m_controlDesk.inputPath().setSimulator(nullptr);
    if (auto simulator = std::move(inputSimulator)) {
        simulator->releaseAllHeldInput();
    }
}

} // namespace vornix::session
