#pragma once
// The permissions step's model: whether this computer can record from a microphone and capture
// the screen, polled once a second while the onboarding window is open, and the one-time capture
// confirmation (a tiny throw-away capture that proves sharing works before the first call).
//
// There is no system prompt and no settings page for either on this desktop: asking again only
// looks again. Main thread only; changed() follows every change of a shown value.
#include "Platform/Clock.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vornix::platform {
class UserDefaults;
}

namespace vornix::onboarding {

enum class PermissionStatus { notDetermined, granted, denied };

// Hears, on the main thread, how a capture confirmation ended: its failure's description, or none.
class CaptureConfirmationAnswers {
public:
    virtual void captureConfirmationEnded(std::uint64_t confirmation, const std::optional<QString>& failure) = 0;

protected:
    ~CaptureConfirmationAnswers() = default;
};

// Runs the one-time capture confirmation (off the main thread where it captures).
class CaptureConfirmation {
public:
    // Answers `to` once under `confirmation`, on the main thread, unless `to` was dropped first.
    virtual void confirmCapture(std::uint64_t confirmation, CaptureConfirmationAnswers& to) = 0;
    // `to` goes: nothing reaches it after this.
    virtual void dropAnswers(CaptureConfirmationAnswers& to) = 0;

protected:
    ~CaptureConfirmation() = default;
};

// What the model reads of the system and the session.
struct PermissionSources {
    std::function<PermissionStatus()> microphone; // a recording source is there
    std::function<bool()> screenCapture;          // the display can be captured
    std::function<bool()> callInProgress;         // neither idle nor ended
    std::function<bool()> captureConfirmed;       // the one-time confirmation completed at some time
    CaptureConfirmation* confirmation = nullptr;  // none: a confirmation ends at once; outlives the model
};

class OnboardingPermissions : public QObject, private CaptureConfirmationAnswers {
    Q_OBJECT
public:
    static inline const QString kScreenRequestedKey = QStringLiteral("vornix.onboarding.screenRecordingRequested");
    static constexpr platform::Duration kPollInterval = std::chrono::seconds(1);
    static constexpr platform::Duration kConfirmationLimit = std::chrono::seconds(10);

    OnboardingPermissions(PermissionSources sources, platform::UserDefaults& defaults, platform::Clock& clock,
                          QObject* parent = nullptr);
    ~OnboardingPermissions() override;

    PermissionStatus microphone() const { return m_microphone; }
    bool screenRecording() const { return m_screenRecording; }
    bool isConfirmingCapture() const { return m_isConfirmingCapture; }
    bool callInProgress() const { return m_callInProgress; }
    bool captureConfirmed() const;
    bool allGranted() const;

    void refresh();
    // Refreshes now and then every second, replacing an earlier poll.
    void startMonitoring();
    void stopMonitoring();
    bool isMonitoring() const { return m_poll.isActive(); }
    void requestMicrophone();
    void requestScreenRecording();
    // Not during a call; ended by its own result or after ten seconds, whichever comes first.
    void confirmCapture();

signals:
    void changed();

private:
    void finishConfirmingCapture();
    void captureConfirmationEnded(std::uint64_t confirmation, const std::optional<QString>& failure) override;

    PermissionSources m_sources;
    platform::UserDefaults& m_defaults;
    platform::Clock& m_clock;
    PermissionStatus m_microphone = PermissionStatus::notDetermined;
    bool m_screenRecording = false;
    bool m_screenRequested = false;
    bool m_isConfirmingCapture = false;
    bool m_callInProgress = false;
    platform::Timer m_poll;
    platform::Timer m_confirmationGuard;
    std::uint64_t m_confirmation = 0; // which confirmation a late answer belongs to
};

} // namespace vornix::onboarding
