#include "VornixCore/collaboration/HostInputPath.h"

#include "VornixCore/collaboration/InputSimulator.h"

#include "Platform/Log.h"

namespace vornix::collaboration {

HostInputVerdict HostInputGate::check(const HostInputConditions& c)
{
    if (!c.isSharing) {
        return HostInputVerdict::notSharing;
    }
    if (c.standing != callflow::IncomingControl::granted) {
        return HostInputVerdict::notGranted;
    }
    if (!c.injectionAvailable) {
        return HostInputVerdict::unavailable;
    }
    return HostInputVerdict::inject;
}

const char* HostInputGate::describe(HostInputVerdict verdict)
{
    switch (verdict) {
    case HostInputVerdict::inject: return "injected";
    case HostInputVerdict::notSharing: return "not sharing";
    case HostInputVerdict::notGranted: return "control not granted";
    case HostInputVerdict::unavailable: return "input injection unavailable";
    }
    return "";
}

bool HostInputPath::receive(const InputEvent& event, const QString& peerId)
{
    HostInputVerdict verdict = HostInputGate::check(m_conditionsOf(peerId));
    if (verdict == HostInputVerdict::inject && m_simulator == nullptr) {
        verdict = HostInputVerdict::notSharing;
    }
    if (verdict == HostInputVerdict::inject) {
        m_simulator->handleEvent(event, peerId);
        return true;
    }
    ++m_dropped;
    const uint64_t n = ++m_droppedByPeer[peerId];
    if (n <= 3 || n % 100 == 0) {
        QString what = QLatin1String(event.caseName());
        if (const auto* text = std::get_if<InputEvent::InsertText>(&event.value)) {
            what += QStringLiteral(", %1 chars").arg(text->text.size());
        }
        platform::Log::text(QStringLiteral("[Input] remote input #%1 from %2 dropped (%3): %4")
                                .arg(n)
                                .arg(peerId, QLatin1String(HostInputGate::describe(verdict)), what));
    }
    return false;
}

void HostInputPath::releaseHeldInput(const QString& peerId)
{
    if (m_simulator) {
        m_simulator->releaseHeldInput(peerId);
    }
}

} // namespace vornix::collaboration
