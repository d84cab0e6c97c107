#include "VornixAppCore/privacy/CaptureExclusion.h"

#include "Platform/OverlayWindows.h"
#include "VornixCore/events/VUru.h"

#include <algorithm>
#include <vector>

namespace vornix::privacy {

using capture::CaptureFilterInstall;

CaptureExclusion::CaptureExclusion(roles::ShareProtection& share, platform::Clock& clock)
    : m_share(share)
    , m_clock(clock)
    , m_context(std::make_unique<QObject>())
{
}

CaptureExclusion::~CaptureExclusion() = default;

void CaptureExclusion::fail(const QString& reason)
{
    VUru::log(QStringLiteral("[E2E] captureProtectionFailed reason=") + reason);
    m_share.stopScreenShareForPrivacy(reason);
}

void CaptureExclusion::protect(uint32_t windowID, std::function<void()> reveal)
{
    if (windowID == 0) {
        fail(QStringLiteral("the panel has no window number"));
        if (reveal) {
            reveal();
        }
        return;
    }
    m_windowIDs.insert(windowID);
    const std::uint64_t ticket = m_nextTicket++;
    Waiting waiting;
    waiting.ticket = ticket;
    waiting.reveal = std::move(reveal);
    // The limit runs from registration, so a request that never answers still ends.
    waiting.timer = m_clock.singleShot(
        platform::fromSeconds(timeLimitSeconds),
        [this, windowID, ticket] { giveUp(windowID, ticket, QStringLiteral("install did not arrive")); },
        m_context.get());
    m_waiting[windowID] = std::move(waiting);

    m_share.applyProtectedWindows(m_windowIDs, ticket);
}

void CaptureExclusion::protectionApplied(std::uint64_t request, const CaptureFilterInstall& result)
{
    const auto it = std::find_if(m_waiting.begin(), m_waiting.end(),
                                 [request](const auto& entry) { return entry.second.ticket == request; });
    if (request == 0 || it == m_waiting.end()) {
        return; // nobody waited, or settled by another path while the request was out
    }
    switch (result.kind) {
    case CaptureFilterInstall::Kind::startInProgress:
        return; // the starting capture's first filter, its end or the time limit settles it
    case CaptureFilterInstall::Kind::installed:
    case CaptureFilterInstall::Kind::noCapture: {
        Waiting entry = std::move(it->second);
        m_waiting.erase(it);
        entry.timer.cancel();
        if (entry.reveal) {
            entry.reveal();
        }
        return;
    }
    case CaptureFilterInstall::Kind::failed: {
        Waiting entry = std::move(it->second);
        m_waiting.erase(it);
        entry.timer.cancel();
        fail(result.reason);
        if (entry.reveal) {
            entry.reveal();
        }
        return;
    }
    }
}

void CaptureExclusion::giveUp(uint32_t windowID, std::uint64_t ticket, const QString& reason)
{
    const auto it = m_waiting.find(windowID);
    if (it == m_waiting.end() || it->second.ticket != ticket) {
        return;
    }
    auto reveal = std::move(it->second.reveal);
    m_waiting.erase(it); // its timer is the one running now
    fail(reason);
    if (reveal) {
        reveal();
    }
}

void CaptureExclusion::filterInstalled(const std::set<uint32_t>& ids)
{
    std::vector<std::function<void()>> reveals;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (ids.count(it->first)) {
            it->second.timer.cancel();
            reveals.push_back(std::move(it->second.reveal));
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& reveal : reveals) {
        if (reveal) {
            reveal();
        }
    }
    const bool shownLeftIn = std::any_of(m_windowIDs.begin(), m_windowIDs.end(),
                                         [&](uint32_t id) { return !m_waiting.count(id) && !ids.count(id); });
    if (shownLeftIn) {
        fail(QStringLiteral("a filter left a shown panel in the capture"));
    }
}

void CaptureExclusion::captureEnded()
{
    if (m_waiting.empty()) {
        return;
    }
    auto waiting = std::move(m_waiting);
    m_waiting.clear();
    VUru::log(QStringLiteral("[Capture] no capture any more — %1 waiting panel(s) shown").arg(waiting.size()));
    for (auto& [id, entry] : waiting) {
        entry.timer.cancel();
        if (entry.reveal) {
            entry.reveal();
        }
    }
}

void CaptureExclusion::unprotect(uint32_t windowID)
{
    if (const auto it = m_waiting.find(windowID); it != m_waiting.end()) {
        it->second.timer.cancel();
        m_waiting.erase(it);
    }
    if (m_windowIDs.erase(windowID) == 0) {
        return;
    }
    // On a later turn, so a panel closing from inside a reveal does not re-enter the capture. The
    // window was hidden by then, but its unmap may still wait in our connection: once the filter
    // lets it through, a frame grabbed before the server took it off the screen would show it.
    std::weak_ptr<int> alive = m_alive;
    m_clock.post(
        platform::Duration::zero(),
        [this, alive] {
            if (!alive.expired()) {
                platform::syncWindowSystem();
                m_share.applyProtectedWindows(m_windowIDs, 0);
            }
        },
        m_context.get());
}

} // namespace vornix::privacy
