#pragma once
// A running capture as the app's share protection: the protected panels go into its filter, and a
// privacy stop is recorded with its reason instead of stopping anything.
#include "VornixAppCore/session/SessionRoles.h"
#include "VornixCore/capture/ScreenCaptureManager.h"

#include <QStringList>

#include <cstdint>
#include <memory>

namespace vornix::test {

class CaptureShare final : public roles::ShareProtection {
public:
    explicit CaptureShare(capture::ScreenCaptureManager& capture) : m_capture(capture) {}

    QStringList stops;

    // Where the installs' outcomes go (the exclusion made over this share); none: nowhere.
    void answerTo(session::PanelProtection& panels) { m_panels = &panels; }

    void applyProtectedWindows(const std::set<uint32_t>& ids, std::uint64_t request) override
    {
        m_capture.setProtectedWindowIDs(ids);
        // An answer that arrives once the test has let go of this share goes nowhere.
        m_capture.applyFilter(
            [this, alive = std::weak_ptr<int>(m_alive), request](const capture::CaptureFilterInstall& r) {
                if (!alive.expired() && m_panels) {
                    m_panels->protectionApplied(request, r);
                }
            });
    }
    void stopScreenShareForPrivacy(const QString& reason) override { stops << reason; }

private:
    capture::ScreenCaptureManager& m_capture;
    session::PanelProtection* m_panels = nullptr;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vornix::test
