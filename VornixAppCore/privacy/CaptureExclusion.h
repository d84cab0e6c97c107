#pragma once
// Keeps the application's own prompt panels out of the shared picture from the moment they exist.
// A panel's native window is made but left unmapped; its X window id joins the set of windows the
// capture leaves out, and the panel is mapped (revealed) only once the capture confirms a filter
// leaving it out, or there is no capture at all. A confirmation that does not come within 5 s, or
// a filter that fails, stops the share first and shows the panel afterwards; a later filter that
// no longer leaves out a panel already shown stops the share.
//
// Main thread only. The capture is reached only through its parts; the application's assembly owns
// the one instance, hands it to every panel it protects, and makes it reach the share through the
// role it hands it; it is the share's PanelProtection, which hears each install's outcome under the
// registration's ticket.
#include "Platform/Clock.h"
#include "VornixAppCore/session/SessionRoles.h"
#include "VornixCore/capture/CaptureFilter.h"
#include "VornixCore/session/SessionSeams.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace vornix::privacy {

class CaptureExclusion final : public session::PanelProtection {
public:
    static constexpr double timeLimitSeconds = 5.0;

    // `share` installs the filters and stops the share when a panel cannot be kept out.
    explicit CaptureExclusion(roles::ShareProtection& share, platform::Clock& clock = platform::Clock::system());
    ~CaptureExclusion() override;
    CaptureExclusion(const CaptureExclusion&) = delete;
    CaptureExclusion& operator=(const CaptureExclusion&) = delete;

    // Registers the unmapped window `windowID` (0: the panel has no native window) and calls
    // `reveal` once it may be seen. Each panel window is protected once.
    void protect(uint32_t windowID, std::function<void()> reveal);
    // The capture installed a filter leaving `ids` out.
    void filterInstalled(const std::set<uint32_t>& ids) override;
    // The capture ended: every waiting panel shows; the set stays for the next share.
    void captureEnded() override;
    // The answer to the install a registration asked for (its ticket): installed or no capture
    // reveals the panel, a failure stops the share first; an answer to an older registration of
    // the window, or to one settled meanwhile, is dropped.
    void protectionApplied(std::uint64_t request, const capture::CaptureFilterInstall& outcome) override;
    // The panel closed: a waiting one is never revealed, and the capture stops leaving it out.
    void unprotect(uint32_t windowID);

    bool isWaiting(uint32_t windowID) const { return m_waiting.count(windowID) != 0; }

private:
    struct Waiting {
        std::uint64_t ticket = 0; // its install request; tells a re-protected window from its earlier one
        platform::Timer timer;
        std::function<void()> reveal;
    };

    void giveUp(uint32_t windowID, std::uint64_t ticket, const QString& reason);
    void fail(const QString& reason);

    roles::ShareProtection& m_share;
    platform::Clock& m_clock;
    std::unique_ptr<QObject> m_context; // the time limits fire through it
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::set<uint32_t> m_windowIDs;
    std::map<uint32_t, Waiting> m_waiting;
    std::uint64_t m_nextTicket = 1;
};

} // namespace vornix::privacy
