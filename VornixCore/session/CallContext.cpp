#include "VornixCore/session/CallContext.h"

#include "Platform/Log.h"
#include "VornixCore/capture/mask/ShareFrameMasker.h"
#include "VornixCore/collaboration/InputSimulator.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/session/ControlDesk.h"
#include "VornixCore/session/ShareCapture.h"
#include "VornixCore/session/ShareMaskLink.h"

#include <atomic>

namespace vornix::session {

CallContext::CallContext(std::uint64_t generation, ShareCapture& share, capture::AppMask* mask, CallLatency& latency,
                         RunningCallChannels& channels, ControlDesk& control, platform::NotificationCenter& center,
                         platform::Clock& clock)
    : m_generation(generation)
    , m_share(share)
    , m_latencySlot(latency)
    , m_latency(std::make_shared<stats::LatencyMeasurement>(clock))
    , m_channels(channels, clock)
    , m_control(std::make_unique<CallControl>(control))
    , m_actions(std::make_unique<CallActionsState>(center))
{
    if (mask) {
        m_maskLink = std::make_shared<ShareMaskLink>(*mask, std::make_unique<capture::ShareFrameMasker>());
    }
    m_latencySlot.set(m_latency);
    VUru::log(QStringLiteral("[Session] call context %1 made").arg(m_generation));
}

CallContext::~CallContext()
{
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

} // namespace vornix::session
