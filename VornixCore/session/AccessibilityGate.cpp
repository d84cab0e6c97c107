/*
 * Answers for each input event whether it may be injected, and runs the permission prompt from
 * opening to closing. Every answer goes through refresh(), which stores it with its time; a stored
 * refusal that turns into trust leads to permissionArrived(), which marks the prompt granted and
 * tells the waiting viewers. The prompt's buttons act on the model, which calls back into the gate
 * through PermissionPromptActions. controlEnded() clears the stored answers and flags, so the next
 * control session starts without a known answer.
 */
#include "VornixCore/session/AccessibilityGate.h"

#include "Platform/InputInjector.h"
#include "VornixCore/events/VUru.h"

#include <QStringList>

namespace vornix::session {

namespace {

// Empty parts are skipped, so "  Big Desk" gives "Big", and a name made of spaces gives none,
// which makes the callers use their fallback.
std::optional<QString> firstWord(const std::optional<QString>& name)
{
    if (!name) {
        return std::nullopt;
    }
    const auto words = name->split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return words.isEmpty() ? std::nullopt : std::optional<QString>(words.first());
}

} // namespace

// MARK: the prompt's model

void RemoteControlPermissionModel::setStep(Step step)
{
    if (step == m_step) {
        return;
    }
    // The step is stored before the observer is told, so an observer that reads step() sees the
    // new one.
    m_step = step;
    if (m_observer) {
        m_observer->stepChanged(step);
    }
}

void RemoteControlPermissionModel::openSettings()
{
    if (const auto actions = m_actions.lock()) {
        actions->openSettings();
    }
    // Only the first press changes the step. From stillOff the settings open again but the step
    // stays.
    if (m_step == Step::ask) {
        setStep(Step::waiting);
    }
}

void RemoteControlPermissionModel::turnedItOn()
{
    const auto actions = m_actions.lock();
    // When the check passes, the gate may already have moved this model to granted before
    // checkNow() returns. A gate that is gone counts as not trusted.
    const bool trusted = actions && actions->checkNow();
    if (!trusted && m_step == Step::waiting) {
        setStep(Step::stillOff);
    }
}

void RemoteControlPermissionModel::dismiss()
{
    if (const auto actions = m_actions.lock()) {
        actions->dismiss();
    }
}

QString RemoteControlPermissionModel::firstName() const
{
    return firstWord(peerName).value_or(QStringLiteral("Your guest"));
}

QString RemoteControlPermissionModel::guest() const
{
    return firstWord(peerName).value_or(QStringLiteral("your guest"));
}

bool SystemInjectionTrust::isTrusted()
{
    return platform::systemInjectionSupport().available;
}

// MARK: the gate

RemoteControlAccessibility::RemoteControlAccessibility(AccessibilityFollowUps& followUps, InjectionTrust& trust,
                                                       PermissionPrompts& prompts, platform::Clock& clock,
                                                       double grantedCloseDelay)
    : m_followUps(followUps)
    , m_trust(trust)
    , m_prompts(prompts)
    , m_clock(clock)
    , m_grantedCloseDelay(grantedCloseDelay)
{
}

RemoteControlAccessibility::~RemoteControlAccessibility() = default;

bool RemoteControlAccessibility::refresh(bool reportArrival)
{
    const bool t = m_trust.isTrusted();
    // The earlier answer has to be read before it is overwritten, since the change between the two
    // is what counts.
    const auto old = m_trusted;
    m_trusted = t;
    m_lastCheck = m_clock.monotonicSeconds();
    // Only a stored refusal turning into trust counts as an arrival, not a first answer.
    if (reportArrival && t && old == false) {
        permissionArrived();
    }
    return t;
}

bool RemoteControlAccessibility::controlGranted(const std::optional<QString>& peerName)
{
    const auto old = m_trusted;
    const bool t = refresh(false);
    if (!t) {
        // The viewers are noted as waiting even when a prompt is already up, so a second grant
        // adds no second prompt but is still followed up.
        m_viewersWaiting = true;
        if (!m_model) {
            showPrompt(peerName);
        }
    } else if (old == false) {
        permissionArrived();
    }
    return t;
}

bool RemoteControlAccessibility::checkTrust(bool force)
{
    // Refusals are cached as well as trust. After a check at 10.0 s, an event at 10.6 s reuses the
    // answer and one at 11.0 s asks again.
    if (!force && m_trusted && m_lastCheck && m_clock.monotonicSeconds() - *m_lastCheck < 1.0) {
        return *m_trusted;
    }
    return refresh(true);
}

// The flag limits the log to changes: fifty events held in a row write one line, and the first one
// let through writes another. The check can itself discover that permission arrived and set off
// the follow-ups.
bool RemoteControlAccessibility::canPostInput()
{
    const bool t = checkTrust(false);
    if (!t && !m_ignoringInput) {
        m_ignoringInput = true;
        VUru::log(QStringLiteral("[E2E] inputIgnoredForAccessibility"));
        if (!m_model) {
            m_followUps.inputHeldWithoutPrompt();
        }
    } else if (t && m_ignoringInput) {
        m_ignoringInput = false;
        VUru::log(QStringLiteral("[E2E] inputResumed"));
    }
    return t;
}

// The handle shares the count of m_alive but points at the gate, so holding it does not keep the
// gate itself alive.
void RemoteControlAccessibility::showPrompt(const std::optional<QString>& peerName)
{
    // The buttons reach this gate through a handle that expires with it.
    const std::shared_ptr<PermissionPromptActions> actions(m_alive, static_cast<PermissionPromptActions*>(this));
    auto model = std::make_shared<RemoteControlPermissionModel>(peerName, actions);
    m_model = model;
    m_prompts.presentPrompt(model);
    VUru::log(QStringLiteral("[E2E] accessibilityPromptShown"));
    startPolling();
}

void RemoteControlAccessibility::openSettings()
{
    m_prompts.openSettings();
}

bool RemoteControlAccessibility::checkNow()
{
    return refresh(true);
}

void RemoteControlAccessibility::dismiss()
{
    closePrompt();
}

void RemoteControlAccessibility::startPolling()
{
    m_pollTimer = m_clock.repeating(platform::fromSeconds(1.0), [this] { poll(); });
}

void RemoteControlAccessibility::poll()
{
    if (!m_model) {
        m_pollTimer.cancel();
        return;
    }
    // The prompt has no purpose once nobody is in control, so this clears everything instead of
    // checking trust again.
    if (!m_followUps.hasControllingPeer()) {
        controlEnded();
        return;
    }
    refresh(true);
}

void RemoteControlAccessibility::permissionArrived()
{
    VUru::log(QStringLiteral("[E2E] accessibilityGranted"));
    // Polling has done its work here, while the prompt stays up for m_grantedCloseDelay seconds to
    // show the granted step.
    m_pollTimer.cancel();
    if (m_model) {
        m_model->setStep(RemoteControlPermissionModel::Step::granted);
        // A newer prompt opened meanwhile is left alone.
        std::weak_ptr<RemoteControlPermissionModel> shown = m_model;
        m_closeTimer = m_clock.singleShot(platform::fromSeconds(m_grantedCloseDelay), [this, shown] {
            const auto model = shown.lock();
            if (model && model == m_model) {
                closePrompt();
            }
        });
    }
    if (m_viewersWaiting) {
        // Cleared before the call, so the same wait is not reported twice if the owner calls back
        // into the gate.
        m_viewersWaiting = false;
        m_followUps.injectionArrived();
    }
}

// m_viewersWaiting is left as it is: after the host dismisses the prompt, a later input check that
// finds trust still tells the viewers.
void RemoteControlAccessibility::closePrompt()
{
    if (!m_model) {
        return;
    }
    // The model goes first, so a dismissPrompt() that leads back here returns at the check above.
    m_model.reset();
    m_pollTimer.cancel();
    m_prompts.dismissPrompt();
    VUru::log(QStringLiteral("[E2E] accessibilityPromptClosed"));
}

void RemoteControlAccessibility::controlEnded()
{
    closePrompt();
    m_viewersWaiting = false;
    m_ignoringInput = false;
    // Without a stored refusal, trust found in the next session is a first answer and not an
    // arrival.
    m_trusted.reset();
    m_lastCheck.reset();
}

} // namespace vornix::session
