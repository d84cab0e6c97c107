#include "VornixCore/session/DisplayShareSource.h"

#include "Platform/SettingsPages.h"
#include "Platform/UserDefaults.h"
#include "VornixCore/account/SharePrivacy.h"
#include "VornixCore/capture/ScreenCaptureManager.h"
#include "VornixCore/events/TestModeConfig.h"
#include "VornixCore/events/VUru.h"

namespace vornix::session {

DisplayShareSource::DisplayShareSource(std::shared_ptr<events::SessionEventSink> eventSink, PanelProtection& panels,
                                       platform::ScreenCast& screenCast, platform::UserDefaults& defaults)
    : m_eventSink(std::move(eventSink))
    , m_panels(panels)
    , m_screenCast(screenCast)
    , m_defaults(defaults)
{
}

QString DisplayShareSource::restoreTokenKey(const QString& accountId)
{
    return QStringLiteral("vornix.screenCast.restoreToken.") + accountId;
}

bool DisplayShareSource::usesSyntheticPicture() const
{
    const auto& config = events::TestModeConfig::shared();
    return config.isAutomated() && !config.isRealCapture();
}

bool DisplayShareSource::captureAvailable()
{
    if (usesSyntheticPicture())
        return true;
    return platform::screenCaptureAllowed();
}

bool DisplayShareSource::askFirst(std::uint64_t ask, const QString& accountId, ShareConsentAnswers& answers)
{
    if (usesSyntheticPicture() || !m_screenCast.asksFirst())
        return false;
    m_granted.reset();
    m_answers = &answers;
    m_askingAccount = accountId;
    platform::ScreenCastAsk request;
    if (!accountId.isEmpty())
        request.restoreToken = m_defaults.stringValue(restoreTokenKey(accountId)).value_or(QString());
    m_screenCast.request(ask, request, *this);
    return true;
}

void DisplayShareSource::dropAsk()
{
    m_screenCast.cancel();
    m_answers = nullptr;
    m_granted.reset();
}

void DisplayShareSource::screenCastGranted(std::uint64_t request, platform::ScreenCastStream stream)
{
    auto* answers = std::exchange(m_answers, nullptr);
    if (answers == nullptr)
        return;
    if (!m_askingAccount.isEmpty()) {
        // A new grant replaces the kept one; none (the user did not ask to be remembered) drops it.
        if (stream.restoreToken.isEmpty())
            m_defaults.remove(restoreTokenKey(m_askingAccount));
        else
            m_defaults.setString(restoreTokenKey(m_askingAccount), stream.restoreToken);
    }
    stream.restoreToken.clear();
    m_eventSink->log(events::kinds::PermissionChange{QStringLiteral("screen_recording"), true});
    m_granted = std::move(stream);
    answers->shareConsentGiven(request);
}

void DisplayShareSource::screenCastRefused(std::uint64_t request, const platform::ScreenCastRefusal& refusal)
{
    auto* answers = std::exchange(m_answers, nullptr);
    if (answers == nullptr)
        return;
    const bool denied = refusal.kind == platform::ScreenCastRefusal::Kind::denied;
    if (denied && !m_askingAccount.isEmpty()) {
        // A refused dialog revokes what was kept: the next share asks again.
        m_defaults.remove(restoreTokenKey(m_askingAccount));
    }
    answers->shareConsentRefused(request, denied);
}

ShareSource::Started DisplayShareSource::start(std::optional<uint32_t> displayID, ShareCaptureClient& client)
{
    // The desktop's granted stream where it asked first; its dialog picked the screen or the
    // window, so no display is named.
    auto granted = std::exchange(m_granted, std::nullopt);
    auto manager = granted ? std::make_unique<capture::ScreenCaptureManager>(granted->grabbers)
                           : std::make_unique<capture::ScreenCaptureManager>();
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
    if (granted) {
        const auto result = manager->startCapture(std::nullopt, 30, 0);
        if (result.kind == capture::CaptureResult::Kind::failed) {
            // A stream that cannot be read sends nothing: no test pattern passes for the screen.
            manager->detachDelegate();
            VUru::log(QStringLiteral("[Session] the desktop's screen cast cannot be read: ")
                      + result.error.errorDescription());
            m_eventSink->log(events::kinds::Error{QStringLiteral("capture"), result.error.errorDescription()});
            return started;
        }
    } else if (usesSyntheticPicture()) {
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
