#include "VornixCore/session/DisplayShareSource.h"

#include "Platform/SettingsPages.h"
#include "Platform/UserDefaults.h"
#include "VornixCore/account/SharePrivacy.h"
#include "VornixCore/capture/ScreenCaptureManager.h"
#include "VornixCore/events/TestModeConfig.h"

namespace vornix::session {

DisplayShareSource::DisplayShareSource(std::shared_ptr<events::SessionEventSink> eventSink, PanelProtection& panels)
    : m_eventSink(std::move(eventSink))
    , m_panels(panels)
{
}

bool DisplayShareSource::captureAvailable()
{
    const auto& config = events::TestModeConfig::shared();
    if (config.isAutomated() && !config.isRealCapture())
        return true;
    return platform::screenCaptureAllowed();
}

ShareSource::Started DisplayShareSource::start(std::optional<uint32_t> displayID, ShareCaptureClient& client)
{
    auto manager = std::make_unique<capture::ScreenCaptureManager>();
    manager->setEventSink(m_eventSink);
    manager->setOnMotionStateChanged([&client](bool inMotion) { client.motionStateChanged(inMotion); });
    // The first filter already leaves the panels out that exist now, and what the privacy
    // settings keep out.
    manager->setProtectedWindowIDs(client.protectedWindowIDs());
    manager->setExcludedBundleIDs(account::shareExcludedBundleIDs(platform::UserDefaults::standard()));
    manager->setOnFilterInstalled(
        [&panels = m_panels](const std::set<uint32_t>& keptOut) { panels.filterInstalled(keptOut); });
    manager->setOnFilterFailed(
        [&client, raw = manager.get()](const QString& reason) { client.captureFilterFailed(*raw, reason); });
    manager->setDelegate(&client);
    Started started;
    const auto& config = events::TestModeConfig::shared();
    if (config.isAutomated() && !config.isRealCapture()) {
        manager->startSyntheticCapture(1280, 720, 30);
        started.synthetic = true;
    } else {
        const auto result = manager->startCapture(displayID, 30, 0);
        if (result.kind == capture::CaptureResult::Kind::failed) {
            if (result.error.code == capture::CaptureError::Code::filterRefused) {
                manager->detachDelegate();
                started.refusal = result.error.detail;
                return started;
            }
            m_eventSink->log(events::kinds::Error{QStringLiteral("capture"), result.error.errorDescription()});
            manager->startSyntheticCapture(1280, 720, 30);
            m_eventSink->log(
                events::kinds::Warning{QStringLiteral("capture"), QStringLiteral("Fell back to synthetic capture")});
            started.synthetic = true;
            started.fallbackReason = result.error.errorDescription();
            // No filter will ever be installed for this capture: panels waiting for one show.
            m_panels.captureEnded();
        }
    }
    started.control = std::make_unique<ManagerCaptureControl>(std::move(manager));
    return started;
}

} // namespace vornix::session
