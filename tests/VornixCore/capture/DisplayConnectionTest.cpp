// The capture's connection to the display server on its own: what a read gives for each way the
// server can answer, and when the connection is opened again.
#include "VornixCore/capture/DisplayConnection.h"

#include <gtest/gtest.h>

using namespace vornix::capture;
using vornix::platform::GrabResult;
using vornix::platform::MonitorInfo;
using vornix::platform::TopLevelWindow;

namespace {

// The script for one fake server. A test fills it in, the factory given to DisplayConnection
// copies it into a new ScriptedGrabber, and read() turns that grabber's answers into a
// DisplayContent or an error. Since the grabber holds its own copy, changing the script later does
// not reach a connection already open.
struct ServerState {
    std::vector<MonitorInfo> monitors;
    // An empty list is a successful read that found no windows; nullopt means the list could not
    // be read at all.
    std::optional<std::vector<TopLevelWindow>> windows = std::vector<TopLevelWindow>{};
    bool lostDuringRead = false; // the server goes away while the windows are read
};

// Only isLost(), monitors() and windows() follow the script; the other overrides are stubs that
// satisfy the interface.
class ScriptedGrabber final : public vornix::platform::ScreenGrabber {
public:
    explicit ScriptedGrabber(ServerState state) : m_state(std::move(state)) {}
    // Public so that a test can cut the connection between two reads.
    bool lost = false;

    bool isLost() const override { return lost; }
    std::vector<MonitorInfo> monitors() override { return m_state.monitors; }
    std::optional<std::vector<TopLevelWindow>> windows() override
    {
        // Once lost, it stays lost. The windows are still returned, so isLost() is the only sign
        // of the loss.
        lost = lost || m_state.lostDuringRead;
        return m_state.windows;
    }
    void setExcludedWindows(const std::set<uint32_t>&) override {}
    void setExclusionRule(vornix::platform::ExclusionRule) override {}
    GrabResult grab(int, int, int, int) override { return GrabResult::failed(QStringLiteral("unused")); }
    bool takeChanges(int, int, int, int) override { return false; }
    bool takeWindowsChanged() override { return false; }
    bool takeMonitorsChanged() override { return false; }

private:
    ServerState m_state;
};

// The y position is left at its default. Monitors at x 0 and x 1920 stand side by side, as each is
// 1920 wide.
MonitorInfo monitor(uint32_t id, int x, bool primary)
{
    MonitorInfo m;
    m.id = id;
    m.x = x;
    m.width = 1920;
    m.height = 1080;
    m.primary = primary;
    return m;
}

TopLevelWindow window(uint32_t id, const char* app)
{
    TopLevelWindow w;
    w.id = id;
    // Differs from the id, so that swapping the two would show: window 100 gets frame 101.
    w.frameId = id + 1;
    w.wmClass = QString::fromLatin1(app);
    w.applicationId = QString::fromLatin1(app);
    return w;
}

} // namespace

TEST(DisplayConnection, EachWayTheServerAnswersGivesItsContentOrItsError)
{
    struct Case {
        const char* name;
        bool opens;
        QString openError; // the factory's reason when it does not open
        ServerState server;
        // nullopt means the read must succeed. The two counts below are checked either way.
        std::optional<QString> error;
        std::size_t displays;
        std::size_t windows;
    };
    const ServerState twoMonitors{{monitor(7, 0, true), monitor(9, 1920, false)},
                                  std::vector<TopLevelWindow>{window(100, "editor"), window(200, "mail")},
                                  false};
    const Case cases[] = {
        {"the server answers", true, {}, twoMonitors, std::nullopt, 2, 2},
        {"it cannot be opened, with a reason",
         false,
         QStringLiteral("no such display :9"),
         {},
         QStringLiteral("no such display :9"),
         0,
         0},
        {"it cannot be opened, without a reason", false, {}, {}, QStringLiteral("cannot open the display"), 0, 0},
        {"the window list cannot be read",
         true,
         {},
         ServerState{{monitor(7, 0, true)}, std::nullopt, false},
         QStringLiteral("the window list could not be read"),
         1,
         0},
        {"the server goes away during the read",
         true,
         {},
         ServerState{twoMonitors.monitors, twoMonitors.windows, true},
         QStringLiteral("the connection to the display server was lost"),
         2,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayConnection connection([&c](QString* error) -> std::unique_ptr<vornix::platform::ScreenGrabber> {
            // A refused opening is a null grabber; an empty reason makes the connection supply its
            // own text.
            if (!c.opens) {
                *error = c.openError;
                return nullptr;
            }
            return std::make_unique<ScriptedGrabber>(c.server);
        });
        DisplayContent content;
        const auto error = connection.read(content);
        if (c.error) {
            // An assertion rather than an expectation, because the error is dereferenced below.
            ASSERT_TRUE(error);
            // A server that cannot be reached means no display; one that fails while read, the platform.
            const auto code = c.opens ? CaptureError::Code::platform : CaptureError::Code::noDisplay;
            EXPECT_EQ(*error, (CaptureError{code, *c.error}));
        } else {
            EXPECT_FALSE(error);
        }
        // What was read before a failure stays in the content: with an unreadable window list, the
        // one monitor is still there.
        EXPECT_EQ(content.displays.size(), c.displays);
        EXPECT_EQ(content.windows.size(), c.windows);
        // A read that fails after opening keeps its grabber, even a lost one; replacing it is left
        // to the next read.
        EXPECT_EQ(connection.grabber() != nullptr, c.opens);
    }
}

TEST(DisplayConnection, MonitorsAndWindowsBecomeTheCapturesOwnValues)
{
    ServerState server;
    server.monitors = {monitor(7, 0, true), monitor(9, 1920, false)};
    server.windows = std::vector<TopLevelWindow>{window(100, "editor")};
    DisplayConnection connection([&server](QString*) { return std::make_unique<ScriptedGrabber>(server); });
    DisplayContent content;
    ASSERT_FALSE(connection.read(content));
    EXPECT_EQ(content.displays, (std::vector<DisplayInfo>{{7, QRect(0, 0, 1920, 1080), 1920, 1080, true},
                                                          {9, QRect(1920, 0, 1920, 1080), 1920, 1080, false}}));
    ASSERT_EQ(content.windows.size(), 1u);
    EXPECT_EQ(content.windows[0].id, 100u);
    EXPECT_EQ(content.windows[0].frameId, 101u);
    EXPECT_EQ(content.windows[0].wmClass, QStringLiteral("editor"));
}

TEST(DisplayConnection, ALostConnectionIsOpenedAgainAtTheNextReadAndALiveOneIsKept)
{
    int opened = 0;
    // Not owning: the connection holds the grabber, so this is valid only until that grabber is
    // replaced or closed.
    ScriptedGrabber* last = nullptr;
    DisplayConnection connection([&](QString*) {
        ++opened;
        auto made =
            std::make_unique<ScriptedGrabber>(ServerState{{monitor(7, 0, true)}, std::vector<TopLevelWindow>{}, false});
        last = made.get();
        return made;
    });
    DisplayContent first;
    ASSERT_FALSE(connection.read(first));
    DisplayContent second;
    ASSERT_FALSE(connection.read(second));
    EXPECT_EQ(opened, 1);

    // Lost before the read starts, unlike lostDuringRead, so the read opens a second grabber first
    // and reports no error.
    last->lost = true;
    DisplayContent afterLoss;
    EXPECT_FALSE(connection.read(afterLoss));
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(afterLoss.displays.size(), 1u);

    // Closing drops the grabber at once, and the next read makes the third opening.
    connection.close();
    EXPECT_EQ(connection.grabber(), nullptr);
    DisplayContent afterClose;
    EXPECT_FALSE(connection.read(afterClose));
    EXPECT_EQ(opened, 3);
}
