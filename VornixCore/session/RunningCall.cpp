#include "VornixCore/session/RunningCall.h"

#include "VornixCore/events/VUru.h"
#include "VornixCore/media/CallAccounting.h"

namespace vornix::session {

CallContext& RunningCall::begin(const CallContext::Parts& parts)
{
    if (m_call) {
        VUru::log(QStringLiteral("[Session] call context %1 still held as a call began — ending it")
                      .arg(m_call->generation()));
        end();
    }
    m_call = std::make_unique<CallContext>(++m_generation, parts);
    return *m_call;
}

void RunningCall::end()
{
    if (!m_call) {
        return;
    }
    const auto generation = m_call->generation();
    m_call.reset();
    // What the call's media freed goes back to the system once its teardowns are done (and is
    // accounted for under the switch).
    media::CallAccounting::callEnded(generation);
}

std::optional<FrameGate> RunningCall::shareGate()
{
    if (m_call) {
        return m_call->frameGate();
    }
    return std::nullopt;
}

CallActionsState* RunningCall::runningCallActions() const
{
    return m_call ? &m_call->actions() : nullptr;
}

transfer::CallTossletHosts* RunningCall::runningCallTosslets() const
{
    return m_call ? &m_call->tosslets() : nullptr;
}

} // namespace vornix::session
