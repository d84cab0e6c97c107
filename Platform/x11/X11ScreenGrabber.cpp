#include "Platform/x11/X11ScreenGrabber.h"

#include "Platform/Log.h"
#include "Platform/WindowIdentity.h"
#include "Platform/x11/X11DamageTracker.h"
#include "Platform/x11/X11Errors.h"
#include "Platform/x11/X11ExclusionComposer.h"
#include "Platform/x11/X11FrameReader.h"
#include "Platform/x11/X11GrabConnection.h"
#include "Platform/x11/X11GrabEvents.h"
#include "Platform/x11/X11Monitors.h"
#include "Platform/x11/X11ShmPool.h"
#include "Platform/x11/X11TopLevelWindows.h"
#include "Platform/x11/X11WindowExclusion.h"

#include <X11/Xlib.h>

namespace vornix::platform::x11 {
namespace {

// Holds other clients' requests while the picture and the window stack are read, so both show the
// same moment: a window left out of the picture that moved, shrank or closed between the two
// reads would otherwise show where the stack no longer says it is. Only for those two reads:
// every other client (our own main thread's paints among them) waits as long as it lasts.
class ServerHold {
public:
    ServerHold(Display* dpy, bool hold) : m_dpy(hold ? dpy : nullptr)
    {
        if (m_dpy) {
            m_gate = std::unique_lock<std::mutex>(serverHoldGate());
            XGrabServer(m_dpy);
        }
    }
    ~ServerHold() { release(); }
    void release()
    {
        if (m_dpy) {
            XUngrabServer(m_dpy);
            XFlush(m_dpy);
            m_dpy = nullptr;
        }
        if (m_gate.owns_lock()) {
            m_gate.unlock();
        }
    }
    ServerHold(const ServerHold&) = delete;
    ServerHold& operator=(const ServerHold&) = delete;

private:
    Display* m_dpy;
    std::unique_lock<std::mutex> m_gate; // released after the ungrab went out
};

} // namespace

// The grabber's pieces, made in the order they depend on each other.
struct X11ScreenGrabber::Impl {
    std::unique_ptr<GrabConnection> connection;
    std::shared_ptr<ShmPool> pool;
    std::unique_ptr<DamageTracker> damage;
    WindowExclusion exclusion;
    std::unique_ptr<TopLevelWindows> windows;
    std::unique_ptr<ExclusionComposer> composer;
    std::unique_ptr<FrameReader> reader;
    std::unique_ptr<GrabEvents> events;

    explicit Impl(std::unique_ptr<GrabConnection> c)
        : connection(std::move(c))
        , pool(std::make_shared<ShmPool>(connection->display()))
        , damage(std::make_unique<DamageTracker>(*connection))
        , windows(std::make_unique<TopLevelWindows>(connection->display(), connection->root(),
                                                    [this] { syncWindowDamage(); }))
        , composer(std::make_unique<ExclusionComposer>(*connection, pool, *windows, exclusion))
        , reader(std::make_unique<FrameReader>(*connection, pool))
        , events(std::make_unique<GrabEvents>(*connection, *damage, *windows))
    {
    }

    ~Impl()
    {
        events.reset();
        pool->shutDown();
        composer.reset();
        damage.reset();
    }

    bool lost() const { return connection->lost(); }

    // While windows are left out, each viewable top-level window has a damage record of its own.
    void syncWindowDamage()
    {
        std::set<Window> wanted;
        if (exclusion.leaving()) {
            for (const CachedWindow& cw : windows->windows()) {
                if (cw.info.viewable) {
                    wanted.insert(cw.info.frameId);
                }
            }
        }
        damage->trackWindows(wanted);
    }

    void exclusionChanged()
    {
        if (exclusion.leaving()) {
            composer->redirect();
        }
        windows->markDirty();
        syncWindowDamage();
    }
};

X11ScreenGrabber::X11ScreenGrabber(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
X11ScreenGrabber::~X11ScreenGrabber() = default;

std::unique_ptr<X11ScreenGrabber> X11ScreenGrabber::open(const QString& displayName, QString* error)
{
    auto connection = GrabConnection::open(displayName, error);
    if (!connection) {
        return nullptr;
    }
    if (!connection->hasComposite()) {
        Log::print(QStringLiteral("[X11] No Composite extension: windows left out of the picture are painted over"));
    }
    auto impl = std::make_unique<Impl>(std::move(connection));
    impl->connection->selectEvents();
    // The installed applications are read now rather than in the first walk, which may run while
    // other clients are held.
    (void)resolveApplicationId({});
    return std::unique_ptr<X11ScreenGrabber>(new X11ScreenGrabber(std::move(impl)));
}

bool X11ScreenGrabber::isLost() const
{
    return d->lost();
}
int X11ScreenGrabber::screenWidth() const
{
    return d->connection->screenWidth();
}
int X11ScreenGrabber::screenHeight() const
{
    return d->connection->screenHeight();
}

std::vector<MonitorInfo> X11ScreenGrabber::monitors()
{
    if (d->lost()) {
        return {};
    }
    const GrabEvents::Recheck recheck(*d->events);
    return readMonitors(d->connection->display(), d->connection->root(), d->connection->hasRandr());
}

bool X11ScreenGrabber::windowManagerRunning()
{
    return !d->lost() && d->windows->windowManagerRunning();
}

std::optional<std::vector<TopLevelWindow>> X11ScreenGrabber::windows()
{
    const GrabEvents::Recheck recheck(*d->events);
    d->windows->markDirty();
    if (!d->windows->refresh()) {
        return std::nullopt;
    }
    std::vector<TopLevelWindow> out;
    out.reserve(d->windows->windows().size());
    for (const CachedWindow& cw : d->windows->windows()) {
        out.push_back(cw.info);
    }
    return out;
}

void X11ScreenGrabber::setExcludedWindows(const std::set<uint32_t>& ids)
{
    const GrabEvents::Recheck recheck(*d->events);
    d->exclusion.setNamed(ids);
    d->exclusionChanged();
}

void X11ScreenGrabber::setExclusionRule(ExclusionRule rule)
{
    const GrabEvents::Recheck recheck(*d->events);
    d->exclusion.setRule(std::move(rule));
    d->exclusionChanged();
}

GrabResult X11ScreenGrabber::grab(int x, int y, int width, int height)
{
    if (d->lost()) {
        return GrabResult::failed(QStringLiteral("the connection to the X server was lost"));
    }
    const GrabEvents::Recheck recheck(*d->events);
    if (width <= 0 || height <= 0) {
        return GrabResult::failed(QStringLiteral("empty rectangle"));
    }
    const Rect screenRect{0, 0, screenWidth(), screenHeight()};
    const Rect area = Rect{x, y, width, height};
    if (area.intersected(screenRect).w != width || area.intersected(screenRect).h != height) {
        return GrabResult::failed(QStringLiteral("the rectangle is not on the screen"));
    }
    Display* dpy = d->connection->display();
    ServerHold hold(dpy, d->exclusion.leaving());
    if (d->exclusion.leaving()) {
        // With other clients held, the events they caused so far are all on their way to us once
        // a round trip returns: a window moved, raised, mapped or marked meanwhile is read again,
        // so what is left out is judged on the same moment the picture shows.
        XSync(dpy, False);
        d->events->read();
        if (!d->windows->refresh()) {
            d->exclusion.judgeNamedOnly();
            return GrabResult::exclusionFailed(QStringLiteral("the window stack could not be read"));
        }
        d->exclusion.judge(d->windows->windows());
    } else {
        d->exclusion.clear();
    }
    QString failure;
    auto image = d->reader->read(area, &failure);
    if (!image) {
        return GrabResult::failed(failure);
    }
    // The left-out windows' places are fixed by the stack read with the picture. What fills them
    // comes from the other windows' own pictures, placed where that stack has them: a window that
    // moves, closes or maps meanwhile is at worst a frame out of date, and shows no left-out
    // window's pixels that a hold would have kept out. With a full-screen overlay left out this
    // takes longest, and every other client (our own main thread among them) would wait for it.
    hold.release();
    if (auto why = d->composer->leaveOutExcluded(image->data, image->stride, area, d->exclusion.leaving())) {
        return GrabResult::exclusionFailed(*why);
    }
    // What was left out, by client and by top-level id: a window the owner named by its client id
    // is found again by the frame a window manager put around it.
    std::set<uint32_t> leftOut = d->exclusion.current();
    if (d->exclusion.leavesOutAny()) {
        for (const x11::CachedWindow& cw : d->windows->windows()) {
            if (d->exclusion.isExcluded(cw.info)) {
                leftOut.insert(cw.info.id);
                leftOut.insert(cw.info.frameId);
            }
        }
    }
    return GrabResult::ok(std::move(*image), std::move(leftOut));
}

ScreenGrabberFactory X11ScreenGrabber::factory(const QString& displayName)
{
    return [displayName](QString* error) -> std::unique_ptr<ScreenGrabber> { return open(displayName, error); };
}

bool X11ScreenGrabber::takeChanges(int x, int y, int width, int height)
{
    if (d->lost()) {
        return false;
    }
    const GrabEvents::Recheck recheck(*d->events);
    d->events->read();
    return d->damage->takeChanges(Rect{x, y, width, height});
}

bool X11ScreenGrabber::readNews()
{
    if (d->lost()) {
        return false;
    }
    const GrabEvents::Recheck recheck(*d->events);
    return d->events->read();
}

std::shared_ptr<void> X11ScreenGrabber::watchChanges(std::function<void()> onNews)
{
    return d->events->watch(std::move(onNews));
}

bool X11ScreenGrabber::takeWindowsChanged()
{
    return d->events->takeWindowsChanged();
}
bool X11ScreenGrabber::takeMonitorsChanged()
{
    return d->events->takeMonitorsChanged();
}

} // namespace vornix::platform::x11

namespace vornix::platform {

ScreenGrabberFactory systemScreenGrabber(const QString& displayName)
{
    return x11::X11ScreenGrabber::factory(displayName);
}

} // namespace vornix::platform
