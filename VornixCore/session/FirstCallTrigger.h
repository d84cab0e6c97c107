#pragma once
// The user's very first connected call is celebrated once: when a call becomes connected the
// trigger asks the first-call claimer (which asks the account service at most once per user), and
// shows the celebration only if the claim succeeds while the call is still connected and this side
// is not sharing its screen. Automated runs read its "[E2E]" lines.
//
// Main thread only; the claim is awaited, so the call's state is read again afterwards.
#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/FirstCallClaimer.h"
#include "VornixCore/session/SessionRoles.h"
#include "VornixCore/session/SessionSeams.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace vornix::session {

// The full-screen celebration (the interface module draws it).
class FirstCallCelebration {
public:
    virtual ~FirstCallCelebration() = default;

    virtual void show(const std::optional<QString>& firstName, bool reduceMotion, std::uint64_t seed) = 0;
    virtual bool isShowing() const = 0;
    virtual void tearDown() = 0;
};

// How a celebration is drawn this time: the system's reduced-motion setting and a fresh random
// number (the application's).
class CelebrationStyle {
public:
    virtual ~CelebrationStyle() = default;

    virtual bool reduceMotion() const = 0;
    virtual std::uint64_t seed() = 0;
};

// The desktop's wish for less motion (the application reads its setting each time).
class MotionPreference {
public:
    virtual ~MotionPreference() = default;

    virtual bool reduceMotion() const = 0;
};

// The application's style: the desktop's motion setting, read each time, and a fresh random seed.
class DesktopCelebrationStyle final : public CelebrationStyle {
public:
    // `motion` outlives the style.
    explicit DesktopCelebrationStyle(const MotionPreference& motion) : m_motion(motion) {}

    bool reduceMotion() const override { return m_motion.reduceMotion(); }
    std::uint64_t seed() override;

private:
    const MotionPreference& m_motion;
};

class FirstCallTrigger {
public:
    // Without a celebration the claim is still made and logged; nothing is shown.
    FirstCallTrigger(AccountService& account, callflow::FirstCallClaim& claim, FirstCallCelebration* celebration,
                     const ShareState& share, const callflow::CallPhase& call, CelebrationStyle& style);

    // The call became connected; returns at once, the claim finishes later.
    void celebrateFirstCallIfNeeded();
    // The name the celebration greets: the profile's first name, else the first word of the name.
    std::optional<QString> firstCallFirstName() const;
    // The call ended or a share started: a celebration on screen goes.
    void tearDown(const QString& reason);

private:
    QCoro::Task<void> claim(QString userId, std::optional<bool> pending);

    AccountService& m_account;
    callflow::FirstCallClaimer m_claimer;
    FirstCallCelebration* m_celebration;
    const ShareState& m_share;
    const callflow::CallPhase& m_call;
    CelebrationStyle& m_style;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vornix::session
