/*
 * Keeps a snapshot of the permission sources and reports its changes through one signal. refresh()
 * does the reading, whether called by the poll timer, a request or the end of a capture
 * confirmation. A confirmation runs from confirmCapture() to finishConfirmingCapture(), reached by
 * an answer, the time limit or a missing confirmation source, whichever is first.
 */
#include "VornixCore/onboarding/OnboardingPermissions.h"

#include "Platform/UserDefaults.h"
#include "VornixCore/events/VUru.h"

namespace vornix::onboarding {

OnboardingPermissions::OnboardingPermissions(PermissionSources sources, platform::UserDefaults& defaults,
                                             platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_sources(std::move(sources))
    , m_defaults(defaults)
    , m_clock(clock)
    , m_screenRequested(defaults.boolValue(kScreenRequestedKey))
{
    refresh();
}

OnboardingPermissions::~OnboardingPermissions()
{
    // The source outlives this object and may still owe an answer, which must not arrive at a
    // destroyed receiver.
    if (m_sources.confirmation)
        m_sources.confirmation->dropAnswers(*this);
}

bool OnboardingPermissions::captureConfirmed() const
{
    return m_sources.captureConfirmed && m_sources.captureConfirmed();
}

bool OnboardingPermissions::allGranted() const
{
    // captureConfirmed() is asked afresh here rather than kept in a field, so refresh() does not
    // notice when it changes.
    return m_microphone == PermissionStatus::granted && m_screenRecording && captureConfirmed();
}

void OnboardingPermissions::refresh()
{
    bool differs = false;
    const auto assign = [&differs](auto& field, auto value) {
        if (field != value) {
            field = value;
            differs = true;
        }
    };
    // A source without a callback reads as not determined or false. The differences are gathered
    // so that several changes cause one signal.
    assign(m_microphone, m_sources.microphone ? m_sources.microphone() : PermissionStatus::notDetermined);
    assign(m_screenRecording, m_sources.screenCapture && m_sources.screenCapture());
    assign(m_callInProgress, m_sources.callInProgress && m_sources.callInProgress());
    if (differs)
        emit changed();
}

void OnboardingPermissions::startMonitoring()
{
    refresh();
    m_poll = m_clock.repeating(
        kPollInterval, [this] { refresh(); }, this);
}

void OnboardingPermissions::stopMonitoring()
{
    m_poll.cancel();
}

void OnboardingPermissions::requestMicrophone()
{
    refresh();
}

void OnboardingPermissions::requestScreenRecording()
{
    if (!m_screenRequested) {
        m_screenRequested = true;
        m_defaults.setBool(kScreenRequestedKey, true);
        emit changed();
    }
    refresh();
}

void OnboardingPermissions::confirmCapture()
{
    if (m_isConfirmingCapture)
        return;
    // Asked directly because the polled value can be out of date; the field is brought up to date
    // along the way.
    if (m_sources.callInProgress && m_sources.callInProgress()) {
        if (!m_callInProgress) {
            m_callInProgress = true;
            emit changed();
        }
        VUru::log(QStringLiteral("[Onboarding] capture confirmation skipped: a call is in progress"));
        return;
    }
    m_isConfirmingCapture = true;
    // The new number makes answers to earlier runs stale: if run 1 times out and run 2 has begun,
    // a late answer for 1 no longer matches.
    const std::uint64_t confirmation = ++m_confirmation;
    emit changed();
    // Armed before the source is started, so that even an immediate answer finds a guard to
    // cancel.
    m_confirmationGuard = m_clock.singleShot(
        kConfirmationLimit, [this] { finishConfirmingCapture(); }, this);
    if (!m_sources.confirmation) {
        finishConfirmingCapture();
        return;
    }
    m_sources.confirmation->confirmCapture(confirmation, *this);
}

void OnboardingPermissions::captureConfirmationEnded(std::uint64_t confirmation, const std::optional<QString>& failure)
{
    if (confirmation != m_confirmation)
        return;
    if (failure)
        VUru::log(QStringLiteral("[Onboarding] capture confirmation failed: ") + *failure);
    finishConfirmingCapture();
}

void OnboardingPermissions::finishConfirmingCapture()
{
    // The answer and the time limit can both get here; the second one finds the run already ended
    // and does nothing.
    if (!m_isConfirmingCapture)
        return;
    m_isConfirmingCapture = false;
    m_confirmationGuard.cancel();
    refresh();
    // The confirmation's record lives in the defaults, so announce even when nothing else moved.
    emit changed();
}

} // namespace vornix::onboarding
