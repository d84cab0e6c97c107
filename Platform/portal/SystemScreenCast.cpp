#include "Platform/DesktopSession.h"
#include "Platform/ScreenCast.h"
#include "Platform/portal/PortalScreenCast.h"

#include <QDBusConnection>

namespace vornix::platform {

namespace {

// An X11 session: every program of the user may read the display, so nothing is asked.
class DirectScreenCast final : public ScreenCast {
public:
    bool asksFirst() const override { return false; }
    bool available() const override { return desktopSessionKind(sessionEnvironment()) == DesktopSessionKind::x11; }
    void request(std::uint64_t request, const ScreenCastAsk&, ScreenCastAnswers& answers) override
    {
        answers.screenCastRefused(
            request, {ScreenCastRefusal::Kind::unavailable, QStringLiteral("this session's display is read directly")});
    }
    void cancel() override {}
};

} // namespace

ScreenCast& systemScreenCast()
{
    // Chosen once by the session: its windows stay on XWayland, but the screen is the compositor's.
    static ScreenCast* chosen = []() -> ScreenCast* {
        if (isWaylandSession())
            return new portal::PortalScreenCast(QDBusConnection::sessionBus());
        return new DirectScreenCast;
    }();
    return *chosen;
}

} // namespace vornix::platform
