#include "VornixCore/session/DisplayShareSource.h"

#include "Platform/SettingsPages.h"
#include "Platform/UserDefaults.h"
#include "VornixCore/account/SharePrivacy.h"
#include "VornixCore/capture/ScreenCaptureManager.h"
#include "VornixCore/capture/mask/RunningHiddenApps.h"
#include "VornixCore/events/TestModeConfig.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/stats/FrameTrace.h"

#include "Platform/MainQueue.h"

#include <QThreadPool>

namespace vornix::session {

namespace {

// The picture automated runs share in place of the screen.
constexpr int kSyntheticWidth = 1280;
constexpr int kSyntheticHeight = 720;

// Marks a capture's start stages on the share's trace: reading the display's windows and launching
// the grab loop wait for the display server, and a slow start shows which of them took its time.
// Holds nothing, so it serves every capture from the thread its start runs on.
class CaptureStartTrace final : public capture::CaptureStartObserver {
public:
    void startStageReached(capture::CaptureStartStage stage) override
    {
        media::frametrace::mark(stage == capture::CaptureStartStage::contentRead ? "captureContentRead"
                                                                                 : "captureLoopLaunched");
    }
};

capture::CaptureStartObserver& captureStartTrace()
{
    static CaptureStartTrace trace;
    return trace;
}

} // namespace

DisplayShareSource::DisplayShareSource(std::shared_ptr<events::SessionEventSink> eventSink, PanelProtection& panels,
                                       platform::ScreenCast& screenCast, platform::UserDefaults& defaults,
                                       ShareScopeChooser& chooser, capture::HiddenAppsRunning& hiddenApps)
    : m_eventSink(std::move(eventSink))
    , m_panels(panels)
    , m_screenCast(screenCast)
    , m_defaults(defaults)
    , m_chooser(chooser)
    , m_hiddenApps(hiddenApps)
{
}

QString DisplayShareSource::restoreTokenKey(const QString& accountId, platform::ScreenCastSource source)
{
    return (source == platform::ScreenCastSource::window ? QStringLiteral("vornix.screenCast.windowRestoreToken.")
                                                         : QStringLiteral("vornix.screenCast.restoreToken."))
           + accountId;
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
    m_grantedScope.reset();
    m_chosenScope.reset();
    m_answers = &answers;
    m_askingAccount = accountId;
    if (m_screenCast.canLeaveWindowsOut()) {
        askDesktop(ask, platform::ScreenCastSource::monitor);
        return true;
    }
    // The desktop's stream of the screen would hold every window, the hidden applications'
    // included: the host chooses before the desktop is asked and before anything is sent.
    ShareScopeQuestion question;
    question.runningHiddenApps = m_hiddenApps.runningHiddenAppNames();
    VUru::log(QStringLiteral("[Session] asking the host what to share: a whole screen here shows every window (%1 "
                             "hidden app(s) running)")
                  .arg(question.runningHiddenApps.size()));
    m_choosing = ask;
    m_chooser.chooseShareScope(ask, question, *this);
    return true;
}

void DisplayShareSource::shareScopeChosen(std::uint64_t ask, std::optional<ShareScope> scope)
{
    if (ask != m_choosing || m_answers == nullptr)
        return;
    m_choosing = 0;
    if (!scope) {
        VUru::log(QStringLiteral("[Session] the host cancelled the share; the desktop is not asked"));
        std::exchange(m_answers, nullptr)->shareAskWithdrawn(ask);
        return;
    }
    m_chosenScope = scope;
    VUru::log(QStringLiteral("[Session] the host chose to share ")
              + (*scope == ShareScope::oneWindow ? QStringLiteral("one window") : QStringLiteral("the whole screen")));
    askDesktop(ask, *scope == ShareScope::oneWindow ? platform::ScreenCastSource::window
                                                    : platform::ScreenCastSource::monitor);
}

void DisplayShareSource::askDesktop(std::uint64_t ask, platform::ScreenCastSource source)
{
    m_askedSource = source;
    platform::ScreenCastAsk request;
    request.source = source;
    if (!m_askingAccount.isEmpty())
        request.restoreToken = m_defaults.stringValue(restoreTokenKey(m_askingAccount, source)).value_or(QString());
    m_screenCast.request(ask, request, *this);
}

void DisplayShareSource::dropAsk()
{
    if (std::exchange(m_choosing, 0) != 0)
        m_chooser.dropShareScopeQuestion();
    m_screenCast.cancel();
    m_answers = nullptr;
    m_granted.reset();
    m_grantedScope.reset();
}

bool DisplayShareSource::expectPictureSize(std::uint64_t ask, SharePictureSizeAnswers& answers)
{
    m_sizeAnswers = &answers;
    const auto answer = [this, ask](std::optional<QSize> size) {
        if (m_sizeAnswers != nullptr) {
            m_sizeAnswers->sharePictureSizeExpected(ask, size);
        }
    };
    const std::weak_ptr<int> alive = m_alive;
    if (usesSyntheticPicture()) {
        platform::MainQueue::postWhileAlive(alive, [answer] { answer(QSize(kSyntheticWidth, kSyntheticHeight)); });
        return true;
    }
    // The display server may be slow to answer (a grab holds it, the machine is busy): the main
    // thread does not wait for it. A desktop that asks first grants a stream of the monitor the
    // user picks; the first display is the likeliest, and another size only starts the encoder
    // anew as the share starts.
    QThreadPool::globalInstance()->start([alive, answer] {
        const auto size = capture::ScreenCaptureManager::firstDisplayOutputSize(0);
        platform::MainQueue::postWhileAlive(alive, [answer, size] { answer(size); });
    });
    return true;
}

void DisplayShareSource::screenCastGranted(std::uint64_t request, platform::ScreenCastStream stream)
{
    if (m_answers == nullptr)
        return;
    const QString key = restoreTokenKey(m_askingAccount, m_askedSource);
    if (stream.source != m_askedSource) {
        // A kept grant of the other kind: it must not start a share the host did not choose. It
        // goes, and the desktop is asked again with its dialog.
        const bool hadGrant = !m_askingAccount.isEmpty() && m_defaults.stringValue(key).has_value();
        VUru::log(QStringLiteral("[Session] the desktop granted another kind of source than asked: ")
                  + (hadGrant ? QStringLiteral("its kept grant is dropped and the desktop asked again")
                              : QStringLiteral("refused")));
        if (hadGrant) {
            m_defaults.remove(key);
            askDesktop(request, m_askedSource);
            return;
        }
        std::exchange(m_answers, nullptr)->shareConsentRefused(request, false);
        return;
    }
    auto* answers = std::exchange(m_answers, nullptr);
    if (!m_askingAccount.isEmpty()) {
        // A new grant replaces the kept one; none (the user did not ask to be remembered) drops it.
        if (stream.restoreToken.isEmpty())
            m_defaults.remove(key);
        else
            m_defaults.setString(key, stream.restoreToken);
    }
    stream.restoreToken.clear();
    m_eventSink->log(events::kinds::PermissionChange{QStringLiteral("screen_recording"), true});
    m_granted = std::move(stream);
    m_grantedScope = m_chosenScope;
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
        m_defaults.remove(restoreTokenKey(m_askingAccount, m_askedSource));
    }
    answers->shareConsentRefused(request, denied);
}

ShareSource::Started DisplayShareSource::start(std::optional<uint32_t> displayID, ShareCaptureClient& client)
{
    // The desktop's granted stream where it asked first; its dialog picked the screen or the
    // window, so no display is named.
    auto granted = std::exchange(m_granted, std::nullopt);
    auto manager = granted ? std::make_unique<capture::ScreenCaptureManager>(
                       granted->grabbers, platform::Clock::system(), captureStartTrace())
                           : std::make_unique<capture::ScreenCaptureManager>(QString(), captureStartTrace());
    manager->setEventSink(m_eventSink);
    manager->setOnMotionStateChanged([&client](bool inMotion) { client.motionStateChanged(inMotion); });
    // The first filter already leaves the panels out that exist now, and what the privacy
    // settings keep out.
    manager->setProtectedWindowIDs(client.protectedWindowIDs());
    manager->setExcludedBundleIDs(account::shareExcludedBundleIDs(platform::UserDefaults::standard()));
    // And the hidden applications: the masking, which starts with the capture, then finds its
    // filter in place and holds no picture back to install it.
    manager->setStartMaskedBundleIDs(m_hiddenApps.hiddenApplicationIds());
    manager->setOnFilterInstalled(
        [&panels = m_panels](const std::set<uint32_t>& keptOut) { panels.filterInstalled(keptOut); });
    manager->setOnFilterFailed(
        [&client, raw = manager.get()](const QString& reason) { client.captureFilterFailed(*raw, reason); });
    manager->setDelegate(&client);
    Started started;
    started.scope = std::exchange(m_grantedScope, std::nullopt);
    if (!granted && usesSyntheticPicture()) {
        manager->startSyntheticCapture(kSyntheticWidth, kSyntheticHeight, 30);
        started.synthetic = true;
        started.control = std::make_unique<ManagerCaptureControl>(std::move(manager));
        return started;
    }
    // Reading the display and its windows and launching the grab loop wait for the display server
    // (a tenth of a second and more on a busy machine): that runs on the capture's queue, and the
    // outcome comes back here on the main thread.
    const bool fromDesktop = granted.has_value();
    const std::weak_ptr<int> alive = m_alive;
    auto* raw = manager.get();
    raw->startCaptureInBackground(fromDesktop ? std::nullopt : displayID, 30, 0,
                                  [this, alive, raw, &client, fromDesktop](const capture::CaptureResult& result) {
                                      // The manager is still there (its outcome comes only while it lives); a share
                                      // that let go of it detached itself first and hears nothing.
                                      if (alive.expired()
                                          || raw->delegate() != static_cast<capture::ScreenCaptureDelegate*>(&client)) {
                                          return;
                                      }
                                      client.captureStartEnded(*raw, startOutcome(*raw, result, fromDesktop));
                                  });
    started.control = std::make_unique<ManagerCaptureControl>(std::move(manager));
    started.pending = true;
    return started;
}

ShareSource::Started DisplayShareSource::startOutcome(capture::ScreenCaptureManager& manager,
                                                      const capture::CaptureResult& result, bool fromDesktop)
{
    Started outcome;
    if (result.kind == capture::CaptureResult::Kind::done) {
        return outcome;
    }
    if (result.kind == capture::CaptureResult::Kind::superseded) {
        outcome.failed = true; // stopped meanwhile: the share that stopped it has gone on without it
        return outcome;
    }
    if (fromDesktop) {
        // A stream that cannot be read sends nothing: no test pattern passes for the screen.
        manager.detachDelegate();
        VUru::log(QStringLiteral("[Session] the desktop's screen cast cannot be read: ")
                  + result.error.errorDescription());
        m_eventSink->log(events::kinds::Error{QStringLiteral("capture"), result.error.errorDescription()});
        outcome.failed = true;
        return outcome;
    }
    if (result.error.code == capture::CaptureError::Code::filterRefused) {
        manager.detachDelegate();
        outcome.refusal = result.error.detail;
        return outcome;
    }
    m_eventSink->log(events::kinds::Error{QStringLiteral("capture"), result.error.errorDescription()});
    manager.startSyntheticCapture(kSyntheticWidth, kSyntheticHeight, 30);
    m_eventSink->log(
        events::kinds::Warning{QStringLiteral("capture"), QStringLiteral("Fell back to synthetic capture")});
    outcome.synthetic = true;
    outcome.fallbackReason = result.error.errorDescription();
    // No filter will ever be installed for this capture: panels waiting for one show.
    m_panels.captureEnded();
    return outcome;
}

} // namespace vornix::session
