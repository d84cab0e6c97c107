#include "VornixAppCore/onboarding/OnboardingSetup.h"

#include "Platform/MailLauncher.h"
#include "Platform/MainQueue.h"
#include "Platform/ScreenCast.h"
#include "Platform/ScreenGrabber.h"
#include "Platform/SerialQueue.h"
#include "Platform/SettingsPages.h"
#include "Platform/SoundServer.h"
#include "Platform/UserDefaults.h"
#include "VornixAppCore/onboarding/DesktopCaptureCheck.h"
#include "VornixAppCore/onboarding/OnboardingModel.h"
#include "VornixAppCore/onboarding/OnboardingWindow.h"
#include "VornixAppCore/shell/BuildVariant.h"
#include "VornixAppCore/signin/AppSignIn.h"
#include "VornixAppCore/signin/SignInView.h"
#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/capture/ScreenCapturePrearm.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace vornix::onboarding {

namespace {

// The worker of the capture check; made on first use, stopped at quit.
std::unique_ptr<platform::SerialQueue>& captureCheckQueue()
{
    static std::unique_ptr<platform::SerialQueue> queue;
    return queue;
}

platform::SerialQueue& captureCheckWorker()
{
    auto& queue = captureCheckQueue();
    if (!queue)
        queue = std::make_unique<platform::SerialQueue>(QStringLiteral("com.vornix.onboarding.capture-check"));
    return *queue;
}

// The one-time capture confirmation: through the desktop's own check where it asks its user first
// (a Wayland desktop), else one picture of the X display on the check's queue.
class SystemCaptureConfirmation final : public CaptureConfirmation {
public:
    explicit SystemCaptureConfirmation(api::VornixAPI& api) : m_api(api) {}

    void confirmCapture(std::uint64_t confirmation, CaptureConfirmationAnswers& to) override
    {
        if (platform::ScreenCast& desktop = platform::systemScreenCast(); desktop.asksFirst()) {
            if (!m_desktopCheck)
                m_desktopCheck = std::make_unique<DesktopCaptureCheck>(desktop, platform::UserDefaults::standard(),
                                                                       captureCheckWorker(), platform::Clock::system());
            m_desktopCheck->run(m_api.currentUserId().value_or(QString()), confirmation, to);
            return;
        }
        m_to = &to;
        const std::uint64_t run = ++m_runs;
        captureCheckWorker().async([this, alive = std::weak_ptr<int>(m_alive), run, confirmation] {
            const auto failure = capture::ScreenCapturePrearm::run(
                platform::systemScreenGrabber(), platform::UserDefaults::standard(), platform::Clock::system());
            const std::optional<QString> text =
                failure ? std::optional<QString>(failure->errorDescription()) : std::nullopt;
            platform::MainQueue::postWhileAlive(alive, [this, run, confirmation, text] {
                if (run == m_runs && m_to)
                    std::exchange(m_to, nullptr)->captureConfirmationEnded(confirmation, text);
            });
        });
    }

    void dropAnswers(CaptureConfirmationAnswers& to) override
    {
        if (m_to == &to)
            m_to = nullptr;
        if (m_desktopCheck)
            m_desktopCheck->drop(to);
    }

private:
    api::VornixAPI& m_api;
    std::unique_ptr<DesktopCaptureCheck> m_desktopCheck;
    CaptureConfirmationAnswers* m_to = nullptr; // the X display's check's asker, while it runs
    std::uint64_t m_runs = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// Made on first use; gone at quit before its queue.
std::unique_ptr<SystemCaptureConfirmation>& systemCaptureConfirmation()
{
    static std::unique_ptr<SystemCaptureConfirmation> confirmation;
    return confirmation;
}

PermissionSources systemPermissionSources(roles::CallStatus& calls, api::VornixAPI& api, bool automated)
{
    PermissionSources sources;
    // Asking the sound server can wait for seconds, so the poll reads the latest answer and asks
    // again from the sound worker; a server that answered once is not asked again for this window.
    auto soundServer = std::make_shared<platform::SoundServer::Status>();
    sources.microphone = [automated, soundServer] {
        // Automated runs record from the voice path's test source.
        if (automated)
            return PermissionStatus::granted;
        soundServer->refresh();
        const auto answer = soundServer->current();
        if (!answer)
            return PermissionStatus::notDetermined;
        return *answer ? PermissionStatus::granted : PermissionStatus::denied;
    };
    // The app's windows are X11 clients on a Wayland desktop too: there the screen is the
    // compositor's, captured through its portal when one answers.
    sources.screenCapture = [] {
        return QGuiApplication::platformName() == QLatin1String("xcb") && platform::screenCaptureAllowed();
    };
    sources.callInProgress = [&calls] {
        const auto kind = calls.callState().kind();
        return kind != callflow::CallState::Kind::idle && kind != callflow::CallState::Kind::ended;
    };
    sources.captureConfirmed = [] { return capture::ScreenCapturePrearm::hasRun(platform::UserDefaults::standard()); };
    auto& confirmation = systemCaptureConfirmation();
    if (!confirmation)
        confirmation = std::make_unique<SystemCaptureConfirmation>(api);
    sources.confirmation = confirmation.get();
    return sources;
}

} // namespace

bool showsOnboardingAtLaunch(const OnboardingProgress& progress, bool isAutomated, bool automatedAsksForIt)
{
    return !progress.finished && (!isAutomated || automatedAsksForIt);
}

std::unique_ptr<OnboardingWindowController> makeOnboarding(OnboardingParts parts, std::function<void()> openPanel)
{
    static shell::SystemLoginItemRegistrar registrar;
    OnboardingWindowController::Environment environment;
    environment.makeModel = [parts] {
        OnboardingModel::Dependencies deps;
        deps.api = &parts.api;
        deps.signIn = &parts.signIn.model();
        deps.defaults = &platform::UserDefaults::standard();
        deps.center = &platform::NotificationCenter::defaultCenter();
        deps.clock = &platform::Clock::system();
        deps.avatars = &parts.avatars;
        deps.loginItems = &registrar;
        deps.permissionSources = systemPermissionSources(parts.calls, parts.api, parts.automated);
        deps.automated = parts.automated;
        // Automated runs never open a real camera: a test picture stands in.
        if (parts.automated)
            deps.cameraBackend = std::make_shared<media::TestPatternCameraBackend>(1, 640, 480);
        else
            deps.cameraBackend = std::make_shared<media::V4L2CameraBackend>();
        deps.appName = shell::DevBuild::appDisplayName();
        deps.isInApplicationsFolder =
            shell::LoginItemController::isInsideApplicationsFolder(QCoreApplication::applicationDirPath());
        return std::make_unique<OnboardingModel>(std::move(deps), OnboardingProgressStore(), true);
    };
    environment.makeSignInView = [&signIn = parts.signIn]() -> QWidget* { return signIn.makeView(); };
    environment.openMail = [] { platform::MailLauncher::openDefaultMailApplication(); };
    auto controller = std::make_unique<OnboardingWindowController>(std::move(environment));
    controller->onFinished = openPanel;
    controller->onClosed = openPanel;
    return controller;
}

bool showSignInInOnboarding(OnboardingWindowController& controller)
{
    if (OnboardingProgressStore().load().finished && !controller.isWindowVisible())
        return false;
    controller.show();
    return true;
}

void stopOnboardingWorker()
{
    systemCaptureConfirmation().reset();
    if (auto& queue = captureCheckQueue()) {
        queue->shutdown();
        queue.reset();
    }
}

} // namespace vornix::onboarding
