#pragma once
// A running capture as the app's share protection: the protected panels go into its filter, and a
// privacy stop is recorded with its reason instead of stopping anything.
#include "VornixAppCore/session/SessionRoles.h"
#include "VornixCore/capture/ScreenCaptureManager.h"

#include <QStringList>

namespace vornix::test {

class CaptureShare final : public roles::ShareProtection {
public:
    explicit CaptureShare(capture::ScreenCaptureManager& capture) : m_capture(capture) {}

    QStringList stops;

    void applyProtectedWindows(const std::set<uint32_t>& ids,
                               std::function<void(const capture::CaptureFilterInstall&)> done) override
    {
        m_capture.setProtectedWindowIDs(ids);
        m_capture.applyFilter(std::move(done));
    }
    void stopScreenShareForPrivacy(const QString& reason) override { stops << reason; }

private:
    capture::ScreenCaptureManager& m_capture;
};

} // namespace vornix::test
