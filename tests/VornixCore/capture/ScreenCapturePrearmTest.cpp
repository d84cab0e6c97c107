// The one-time capture pre-arm: markers, the recorded date, and failures that record nothing.
#include "VornixCore/capture/ScreenCapturePrearm.h"
#include "Platform/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QUuid>

using namespace vornix::capture;
using vornix::platform::GrabResult;
using vornix::platform::MonitorInfo;

namespace {

// Stands in for a real display: it serves the monitors a test puts in monitorList, and grab()
// answers with a blank picture or, when grabFails is set, with a fixed failure text.
class StubGrabber final : public vornix::platform::ScreenGrabber {
public:
    std::vector<MonitorInfo> monitorList;
    bool grabFails = false;
    QString grabbed;
    bool isLost() const override { return false; }
    std::vector<MonitorInfo> monitors() override { return monitorList; }
    std::optional<std::vector<vornix::platform::TopLevelWindow>> windows() override
    {
        // An engaged optional with an empty list means the read worked and found no windows;
        // std::nullopt would carry no list at all.
        return std::vector<vornix::platform::TopLevelWindow>{};
    }
    void setExcludedWindows(const std::set<uint32_t>&) override {}
    void setExclusionRule(vornix::platform::ExclusionRule) override {}
    GrabResult grab(int x, int y, int w, int h) override
    {
        grabbed = QStringLiteral("%1,%2 %3x%4").arg(x).arg(y).arg(w).arg(h);
        if (grabFails) {
            return GrabResult::failed(QStringLiteral("the server gave no picture"));
        }
        vornix::platform::GrabbedImage image;
        // The cast comes first so that the whole product is computed in size_t rather than int. A
        // 1920 by 1080 grab gets 8,294,400 zeroed bytes.
        auto memory = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(w) * h * 4);
        image.data = memory->data();
        image.width = w;
        image.height = h;
        image.stride = w * 4;
        // image.data is a bare pointer, so the picture must share ownership of the buffer; without
        // this the pixels would be freed when grab() returns.
        image.owner = memory;
        return GrabResult::ok(image);
    }
    bool takeChanges(int, int, int, int) override { return true; }
    bool takeWindowsChanged() override { return false; }
    bool takeMonitorsChanged() override { return false; }
};

} // namespace

TEST(ScreenCapturePrearmTest, RunRecordsTheDateBetweenItsMarkers)
{
    // A fresh random name gives the test its own settings, so a date left by another run cannot
    // upset the first hasRun() check.
    vornix::platform::UserDefaults defaults(QStringLiteral("test.prearm.")
                                            + QUuid::createUuid().toString(QUuid::WithoutBraces));
    vornix::platform::ManualClock clock;
    vornix::platform::LogCapture logs;
    auto factory = [](QString*) {
        auto g = std::make_unique<StubGrabber>();
        g->monitorList = {MonitorInfo{7, "A", 100, 0, 1920, 1080, true}};
        return std::unique_ptr<vornix::platform::ScreenGrabber>(std::move(g));
    };
    EXPECT_FALSE(ScreenCapturePrearm::hasRun(defaults));
    EXPECT_EQ(ScreenCapturePrearm::run(factory, defaults, clock), std::nullopt);
    EXPECT_TRUE(ScreenCapturePrearm::hasRun(defaults));
    // The test never advances the clock, so the recorded date can be compared for equality.
    EXPECT_EQ(defaults.object(ScreenCapturePrearm::kPrearmedAtKey), QVariant(clock.wallNow()));
    const QStringList lines = logs.lines();
    // indexOf() with a regular expression must match the entire line, hence the leading ".*" for
    // whatever precedes the marker. It returns -1 when no line matches.
    const auto started = lines.indexOf(QRegularExpression(".*\\[E2E\\] capture_prearm_started$"));
    const auto finished = lines.indexOf(QRegularExpression(".*\\[E2E\\] capture_prearm_finished$"));
    EXPECT_GE(started, 0);
    // Being strictly greater also catches a missing finish marker, since -1 is never above a valid
    // start index.
    EXPECT_GT(finished, started);
    ScreenCapturePrearm::reset(defaults);
    EXPECT_FALSE(ScreenCapturePrearm::hasRun(defaults));
}

TEST(ScreenCapturePrearmTest, FailuresLeaveTheRecordedDateAsItWas)
{
    vornix::platform::UserDefaults defaults(QStringLiteral("test.prearm.")
                                            + QUuid::createUuid().toString(QUuid::WithoutBraces));
    vornix::platform::ManualClock clock;
    const QDateTime earlier = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    // Seeded so that a failing run that clears the key or writes another date shows up in the last
    // check.
    defaults.setDate(ScreenCapturePrearm::kPrearmedAtKey, earlier);
    vornix::platform::LogCapture logs;

    using Error = ScreenCapturePrearm::PrearmError;
    // The factory succeeds here, but the grabber has an empty monitor list.
    auto noDisplay = [](QString*) { return std::unique_ptr<vornix::platform::ScreenGrabber>(new StubGrabber); };
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(ScreenCapturePrearm::run(noDisplay, defaults, clock), (Error{Error::Code::noDisplay, {}}));
    EXPECT_TRUE(logs.lines().isEmpty()); // nothing is logged for a missing display

    // A factory reports failure by returning null and filling in the error text, which must come
    // back unchanged in the PrearmError.
    auto unreachable = [](QString* error) {
        *error = QStringLiteral("cannot open the X display");
        return std::unique_ptr<vornix::platform::ScreenGrabber>();
    };
    EXPECT_EQ(ScreenCapturePrearm::run(unreachable, defaults, clock),
              (Error{Error::Code::noDisplay, "cannot open the X display"}));

    auto failing = [](QString*) {
        auto g = std::make_unique<StubGrabber>();
        g->monitorList = {MonitorInfo{7, "A", 0, 0, 100, 50, true}};
        g->grabFails = true;
        return std::unique_ptr<vornix::platform::ScreenGrabber>(std::move(g));
    };
    EXPECT_EQ(ScreenCapturePrearm::run(failing, defaults, clock)->code, Error::Code::platform);
    EXPECT_TRUE(vornix::test::logged(logs, "[Capture] Pre-arm stream stopped: the server gave no picture"));
    // The capture spans all three runs, so none of them may have logged the finish marker.
    EXPECT_TRUE(vornix::test::notLogged(logs, "capture_prearm_finished"));
    EXPECT_EQ(defaults.object(ScreenCapturePrearm::kPrearmedAtKey), QVariant(earlier));
}
