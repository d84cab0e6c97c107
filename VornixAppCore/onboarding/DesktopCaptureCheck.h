#pragma once
// The one-time capture check where the desktop asks its user before anything is captured (a
// Wayland desktop's screen-cast portal). The app's X display there shows its own windows on black,
// so a picture of it proves nothing: the check asks the desktop for a stream of a screen (its
// dialog is the check's permission request) and reads one picture of the stream it grants. A
// grant the desktop hands back to keep is stored where a share looks for it, so the first share
// asks nothing; a refused dialog drops the kept one, as a share's does.
//
// Main thread; the picture is read on the check's queue, and the stream closes there with it.
#include "Platform/ScreenCast.h"
#include "VornixCore/onboarding/OnboardingPermissions.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace vornix::platform {
class Clock;
class SerialQueue;
class UserDefaults;
} // namespace vornix::platform

namespace vornix::onboarding {

class DesktopCaptureCheck final : private platform::ScreenCastAnswers {
public:
    // How often the stream is asked for its first picture (ScreenCapturePrearm::kRetryGap apart).
    static constexpr int kPictureAttempts = 100;

    // `queue` outlives the check, or is shut down before it goes.
    DesktopCaptureCheck(platform::ScreenCast& screenCast, platform::UserDefaults& defaults,
                        platform::SerialQueue& queue, platform::Clock& clock);
    ~DesktopCaptureCheck() override;
    DesktopCaptureCheck(const DesktopCaptureCheck&) = delete;
    DesktopCaptureCheck& operator=(const DesktopCaptureCheck&) = delete;

    // Asks for a screen with `accountId`'s kept grant (none when empty) and reads one picture;
    // `to` hears the failure, or none, under `confirmation` on the main thread. A check asked while
    // another runs replaces it: the earlier one is answered no more.
    void run(const QString& accountId, std::uint64_t confirmation, CaptureConfirmationAnswers& to);
    // `to` goes: nothing reaches it after this.
    void drop(CaptureConfirmationAnswers& to);

private:
    void screenCastGranted(std::uint64_t request, platform::ScreenCastStream stream) override;
    void screenCastRefused(std::uint64_t request, const platform::ScreenCastRefusal& refusal) override;
    void answer(std::uint64_t request, const std::optional<QString>& failure);

    platform::ScreenCast& m_screenCast;
    platform::UserDefaults& m_defaults;
    platform::SerialQueue& m_queue;
    platform::Clock& m_clock;
    std::uint64_t m_request = 0; // the newest request
    QString m_accountId;
    std::uint64_t m_confirmation = 0;
    CaptureConfirmationAnswers* m_to = nullptr; // set while the newest request runs
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vornix::onboarding
