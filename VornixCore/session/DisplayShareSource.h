#pragma once
// The session's own display as the source of a share; the synthetic source in automated runs and
// when the real capture fails, so a share always has a picture. A capture that cannot keep the
// application's panels out of the picture is refused, and so is every share where the session
// cannot be captured at all (a Wayland session without a screen-cast portal).
//
// Where the desktop asks its user first (a Wayland desktop's portal), a share asks before it
// starts and captures the stream the desktop granted; the grant the desktop hands back to keep is
// stored per account beside the other settings, so the next share of that account asks nothing.
// A grant is kept per kind of source (a screen, a window): a kept screen never starts a window
// share, nor the reverse.
//
// Where the desktop's stream of a screen cannot leave windows out, the host is asked first, before
// the desktop is, whether to share the whole screen (told which hidden applications run) or one
// window; a cancel there ends the share's start with nothing asked or sent.
// Main thread.
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/session/HostShare.h"
#include "VornixCore/session/ShareScope.h"

#include "Platform/ScreenCast.h"

#include <memory>
#include <optional>

namespace vornix::platform {
class UserDefaults;
}
namespace vornix::capture {
class HiddenAppsRunning;
}

namespace vornix::session {

class DisplayShareSource final : public ShareSource, private platform::ScreenCastAnswers, private ShareScopeAnswers {
public:
    // `panels` hears of every filter a capture installs; `screenCast` is asked for the screen
    // where the desktop asks first; kept grants live in `defaults`. `chooser` asks the host what
    // to share where a screen's stream holds every window, naming what `hiddenApps` finds running.
    DisplayShareSource(std::shared_ptr<events::SessionEventSink> eventSink, PanelProtection& panels,
                       platform::ScreenCast& screenCast, platform::UserDefaults& defaults, ShareScopeChooser& chooser,
                       capture::HiddenAppsRunning& hiddenApps);

    // The synthetic picture starts at once; a real capture is posted to its queue, and `client`
    // hears its outcome on the main thread (a failed one falls back as the share's source says).
    Started start(std::optional<uint32_t> displayID, ShareCaptureClient& client) override;
    // The real capture needs an X11 session or a screen-cast portal; the synthetic picture of
    // automated runs needs neither.
    bool captureAvailable() override;
    bool askFirst(std::uint64_t ask, const QString& accountId, ShareConsentAnswers& answers) override;
    void dropAsk() override;
    // The first display's size (read on a pool thread), or the synthetic picture's.
    bool expectPictureSize(std::uint64_t ask, SharePictureSizeAnswers& answers) override;
    void dropPictureSizeAsk() override { m_sizeAnswers = nullptr; }

    // Where an account's kept grant of a source's kind is stored.
    static QString restoreTokenKey(const QString& accountId,
                                   platform::ScreenCastSource source = platform::ScreenCastSource::monitor);

private:
    void screenCastGranted(std::uint64_t request, platform::ScreenCastStream stream) override;
    void screenCastRefused(std::uint64_t request, const platform::ScreenCastRefusal& refusal) override;
    void shareScopeChosen(std::uint64_t ask, std::optional<ShareScope> scope) override;
    void askDesktop(std::uint64_t ask, platform::ScreenCastSource source);
    // What a posted start's result makes of the share (main thread).
    Started startOutcome(capture::ScreenCaptureManager& manager, const capture::CaptureResult& result,
                         bool fromDesktop);
    bool usesSyntheticPicture() const;

    std::shared_ptr<events::SessionEventSink> m_eventSink;
    PanelProtection& m_panels;
    platform::ScreenCast& m_screenCast;
    platform::UserDefaults& m_defaults;
    ShareScopeChooser& m_chooser;
    capture::HiddenAppsRunning& m_hiddenApps;
    ShareConsentAnswers* m_answers = nullptr; // the asker of the ask under way
    QString m_askingAccount;
    std::uint64_t m_choosing = 0;            // the ask whose question the host sees (0: none)
    std::optional<ShareScope> m_chosenScope; // what the host chose for the ask under way
    platform::ScreenCastSource m_askedSource = platform::ScreenCastSource::monitor;
    std::optional<platform::ScreenCastStream> m_granted;     // taken by the next start
    std::optional<ShareScope> m_grantedScope;                // with it
    SharePictureSizeAnswers* m_sizeAnswers = nullptr;        // the asker of the size reads under way
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // a size read after this source went answers nothing
};

} // namespace vornix::session
