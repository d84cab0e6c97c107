#pragma once
// The gate in front of injected input while somebody controls this computer: whether a received
// input event may be injected now, the host's permission prompt when a peer is granted control on a
// display that cannot take injected input yet, a re-check every second while the prompt is up, and
// the waiting viewers told once injection works. Everything is forgotten when control ends.
//
// Here the trust the gate watches is whether injected input works on this display (an X server
// with the XTest extension); tests and other platforms inject their own check.
//
// Main thread only.
#include "Platform/Clock.h"
#include "VornixCore/session/SessionRoles.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vornix::session {

// The permission prompt's state, which its panel draws and its buttons drive.
class RemoteControlPermissionModel {
public:
    enum class Step { ask, waiting, stillOff, granted };

    std::optional<QString> peerName;
    std::function<void()> openSettingsAction;
    std::function<bool()> checkNow; // asks afresh, bypassing any cache; true when injection works
    std::function<void()> dismissAction;
    // Told after each change of step (the panel resizes).
    std::function<void(Step)> onStepChanged;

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
    Step m_step = Step::ask;
};

using PermissionModelPtr = std::shared_ptr<RemoteControlPermissionModel>;

class RemoteControlAccessibility final : public InjectionGate {
public:
    struct Platform {
        std::function<bool()> isTrusted;
        std::function<void(const PermissionModelPtr&)> presentPrompt;
        std::function<void()> dismissPrompt;
        std::function<void()> openSettings;
    };

    // What the gate tells its owner; each is required.
    struct Events {
        std::function<void()> granted;                // injection works now and granted viewers wait
        std::function<void()> inputHeldWithoutPrompt; // input starts being held back with no prompt up
        std::function<bool()> hasControllingPeer;     // someone controls this computer now
    };

    // Empty members of `platform` take the defaults: injection support of this display as the
    // trust check, no prompt shown (the app's assembly requires one), nothing to open.
    explicit RemoteControlAccessibility(Events events, Platform platform = {},
                                        platform::Clock& clock = platform::Clock::system(),
                                        double grantedCloseDelay = 1.8);
    ~RemoteControlAccessibility();
    RemoteControlAccessibility(const RemoteControlAccessibility&) = delete;
    RemoteControlAccessibility& operator=(const RemoteControlAccessibility&) = delete;

    const Events& events() const { return m_events; }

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
    bool viewersWaiting() const { return m_viewersWaiting; }
    bool isPolling() const { return m_pollTimer.isActive(); }

private:
    bool checkTrust(bool force);
    bool refresh(bool reportArrival);
    void showPrompt(const std::optional<QString>& peerName);
    void closePrompt();
    void permissionArrived();
    void startPolling();

    Events m_events;
    Platform m_platform;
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
