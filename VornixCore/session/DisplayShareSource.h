#pragma once
// The session's own display as the source of a share; the synthetic source in automated runs and
// when the real capture fails, so a share always has a picture. A capture that cannot keep the
// application's panels out of the picture is refused, and so is every share where the session
// cannot be captured at all (a Wayland session without a screen-cast portal).
//
// Where the desktop asks its user first (a Wayland desktop's portal), a share asks before it
// starts and captures the stream the desktop granted; the grant the desktop hands back to keep is
// stored per account beside the other settings, so the next share of that account asks nothing.
// Main thread.
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/session/HostShare.h"

#include "Platform/ScreenCast.h"

#include <memory>
#include <optional>

namespace vornix::platform {
class UserDefaults;
}

namespace vornix::session {

class DisplayShareSource final : public ShareSource, private platform::ScreenCastAnswers {
public:
    // `panels` hears of every filter a capture installs; `screenCast` is asked for the screen
    // where the desktop asks first; kept grants live in `defaults`.
    DisplayShareSource(std::shared_ptr<events::SessionEventSink> eventSink, PanelProtection& panels,
                       platform::ScreenCast& screenCast, platform::UserDefaults& defaults);

    Started start(std::optional<uint32_t> displayID, ShareCaptureClient& client) override;
    // The real capture needs an X11 session or a screen-cast portal; the synthetic picture of
    // automated runs needs neither.
    bool captureAvailable() override;
    bool askFirst(std::uint64_t ask, const QString& accountId, ShareConsentAnswers& answers) override;
    void dropAsk() override;

    // Where an account's kept grant is stored.
    static QString restoreTokenKey(const QString& accountId);

private:
    void screenCastGranted(std::uint64_t request, platform::ScreenCastStream stream) override;
    void screenCastRefused(std::uint64_t request, const platform::ScreenCastRefusal& refusal) override;
    bool usesSyntheticPicture() const;

    std::shared_ptr<events::SessionEventSink> m_eventSink;
    PanelProtection& m_panels;
    platform::ScreenCast& m_screenCast;
    platform::UserDefaults& m_defaults;
    ShareConsentAnswers* m_answers = nullptr; // the asker of the ask under way
    QString m_askingAccount;
    std::optional<platform::ScreenCastStream> m_granted; // taken by the next start
};

} // namespace vornix::session
