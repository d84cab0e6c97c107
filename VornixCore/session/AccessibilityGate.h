#pragma once
// The gate in front of injected input while somebody controls this computer: whether a received
// input event may be injected now, the host's permission prompt when a peer is granted control on a
// display that cannot take injected input yet, a re-check every second while the prompt is up, and
// the waiting viewers told once injection works. Everything is forgotten when control ends.
//
// Here the trust the gate watches is whether injected input works on this display (an X server
// with the XTest extension, `SystemInjectionTrust`); tests give their own check.
//
// Main thread only.
#include "Platform/Clock.h"
#include "VornixCore/session/SessionRoles.h"

#include <QString>

#include <memory>
#include <optional>

namespace vornix::session {

class RemoteControlPermissionModel;
using PermissionModelPtr = std::shared_ptr<RemoteControlPermissionModel>;

// What the prompt's buttons ask of the gate that showed it (the gate implements it).
class PermissionPromptActions {
public:
    virtual ~PermissionPromptActions() = default;

    virtual void openSettings() = 0;
    // Asks afresh, bypassing any cache; true when injection works.
    virtual bool checkNow() = 0;
    virtual void dismiss() = 0;
};

// The permission prompt's state, which its panel draws and its buttons drive.
class RemoteControlPermissionModel {
public:
    enum class Step { ask, waiting, stillOff, granted };

    // Told after each change of step (the panel resizes).
    class StepObserver {
    public:
        virtual ~StepObserver() = default;
        virtual void stepChanged(Step step) = 0;
    };

    // `actions` is held weakly: once the gate that showed the prompt is gone, its buttons do nothing.
    explicit RemoteControlPermissionModel(std::optional<QString> peerName = std::nullopt,
                                          std::weak_ptr<PermissionPromptActions> actions = {})
        : peerName(std::move(peerName))
        , m_actions(std::move(actions))
    {
    }

    std::optional<QString> peerName;

    // The panel drawing the model; none to stop telling it.
    void setStepObserver(StepObserver* observer) { m_observer = observer; }
    StepObserver* stepObserver() const { return m_observer; }

    Step step() const { return m_step; }
    void setStep(Step step);

    // "Open Settings": ask moves on to waiting.
    void openSettings();
    // "I Turned It On": a failed check shows the still-off step; a passing one is moved to granted
    // by the gate itself.
    void turnedItOn();
    void dismiss();

    // The first word of the peer's name; "Your guest" without one.
    QString firstName() const;
    // The same inside a sentence: "your guest" without a name.
    QString guest() const;

private:
    std::weak_ptr<PermissionPromptActions> m_actions;
    StepObserver* m_observer = nullptr;
    Step m_step = Step::ask;
};

// Whether injected input works on this display, asked afresh each time (the platform's check).
class InjectionTrust {
public:
    virtual ~InjectionTrust() = default;

    virtual bool isTrusted() = 0;
};

// Here: an X server with the XTest extension.
class SystemInjectionTrust final : public InjectionTrust {
public:
    bool isTrusted() override;
};

// The host's permission prompt (the interface module's prompt window implements it).
class PermissionPrompts {
public:
    virtual ~PermissionPrompts() = default;

    virtual void presentPrompt(const PermissionModelPtr& model) = 0;
    virtual void dismissPrompt() = 0;
    // The place where injected input is switched on; nothing to open here by default.
    virtual void openSettings() {}
};

// What the gate tells its owner and asks of it (the session's wiring implements it).
class AccessibilityFollowUps {
public:
    virtual ~AccessibilityFollowUps() = default;

    // Injection works now and granted viewers wait.
    virtual void injectionArrived() = 0;
    // Input starts being held back with no prompt up.
    virtual void inputHeldWithoutPrompt() = 0;
    // Someone controls this computer now.
    virtual bool hasControllingPeer() = 0;
};

class RemoteControlAccessibility final : public InjectionGate, private PermissionPromptActions {
public:
    RemoteControlAccessibility(AccessibilityFollowUps& followUps, InjectionTrust& trust, PermissionPrompts& prompts,
                               platform::Clock& clock = platform::Clock::system(), double grantedCloseDelay = 1.8);
    ~RemoteControlAccessibility();
    RemoteControlAccessibility(const RemoteControlAccessibility&) = delete;
    RemoteControlAccessibility& operator=(const RemoteControlAccessibility&) = delete;

    AccessibilityFollowUps& events() const { return m_followUps; }

    // A peer's standing became granted. Answers whether injection works now; when not, the prompt
    // is shown (unless one is up) and the viewers wait to be told.
    bool controlGranted(const std::optional<QString>& peerName) override;
    // Whether a received input event may be injected now (the answer is cached for 1 s).
    bool canPostInput() override;
    // Nobody controls this computer any more: the prompt closes and every answer is forgotten.
    void controlEnded() override;
    // The prompt's 1 s re-check.
    void poll();

    // The prompt that is up; none when no prompt is up.
    const PermissionModelPtr& model() const { return m_model; }
    bool isPolling() const { return m_pollTimer.isActive(); }

private:
    bool checkTrust(bool force);
    bool refresh(bool reportArrival);
    void showPrompt(const std::optional<QString>& peerName);
    void closePrompt();
    void permissionArrived();
    void startPolling();
    // The prompt's buttons.
    void openSettings() override;
    bool checkNow() override;
    void dismiss() override;

    AccessibilityFollowUps& m_followUps;
    InjectionTrust& m_trust;
    PermissionPrompts& m_prompts;
    platform::Clock& m_clock;
    double m_grantedCloseDelay;
    PermissionModelPtr m_model;
    platform::Timer m_pollTimer;
    platform::Timer m_closeTimer;
    std::optional<bool> m_trusted;
    std::optional<double> m_lastCheck; // monotonic seconds
    bool m_viewersWaiting = false;
    bool m_ignoringInput = false;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vornix::session
