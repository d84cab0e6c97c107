// The pure rules of the capture: what the filter leaves out, sizes, pacing, fingerprints, frames,
// and the display coordinator's debounce.
#include "VornixCore/capture/CaptureFilter.h"
#include "VornixCore/capture/CaptureGeometry.h"
#include "VornixCore/capture/CapturePacing.h"
#include "VornixCore/capture/DisplayCoordinator.h"
#include "VornixCore/capture/ScreenCaptureManager.h"
#include "VornixCore/capture/SyntheticSource.h"

#include "Platform/MainQueue.h"
#include "support/FramePixels.h"
#include "support/ManualClock.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

using namespace vornix::capture;

namespace {
// Serves as both the window class and the application id of our own windows. The refusal text
// expected further down spells it out, so a change here has to be made there too.
const QString kOwn = QStringLiteral("com.vornix.app");
}

// --- filter -----------------------------------------------------------------------------------

TEST(CaptureFilterPlanTest, ExcludesTheApplicationAndExceptsItsUnprotectedWindows)
{
    // Three windows of ours and one foreign. What the plan excepts is ours minus the protected
    // ones: with 12 and 14 protected, only 13 is left.
    const std::vector<CaptureFilterPlan::Window> windows = {
        {12, kOwn}, {13, kOwn}, {14, kOwn}, {20, QStringLiteral("org.example.Editor")}};
    const std::set<QString> hidden = {QStringLiteral("org.example.Chat")};

    // With no protected window there is no reason to exclude our own application, so the excluded
    // set is the hidden set unchanged and needs no exceptions.
    const auto none = CaptureFilterPlan::make(windows, hidden, {}, kOwn);
    EXPECT_EQ(none.excludedBundleIDs, hidden);
    EXPECT_TRUE(none.exceptedWindowIDs.empty());
    EXPECT_EQ(none.protectedCount, 0);
    // An empty set, not a missing value: nothing had to be protected, so it does not matter that
    // kOwn is absent from the exclusions.
    EXPECT_EQ(CaptureFilterPlan::keptOut({}, kOwn, hidden), std::set<uint32_t>{});

    // Protecting 12 and 14 adds kOwn to the excluded applications, which would take 13 out as
    // well; the exception for 13 brings it back.
    const auto plan = CaptureFilterPlan::make(windows, hidden, {12, 14}, kOwn);
    EXPECT_EQ(plan.excludedBundleIDs, (std::set<QString>{QStringLiteral("org.example.Chat"), kOwn}));
    EXPECT_EQ(plan.exceptedWindowIDs, std::set<uint32_t>{13});
    EXPECT_EQ(plan.protectedCount, 2);
    // The excluded set passed in is the plan's own, which now holds kOwn. That is what lets
    // keptOut confirm both ids.
    EXPECT_EQ(CaptureFilterPlan::keptOut({12, 14}, kOwn, plan.excludedBundleIDs), (std::set<uint32_t>{12, 14}));

    // Hiding this application as a whole leaves nothing of it in the picture.
    const auto all = CaptureFilterPlan::make(windows, {kOwn}, {12}, kOwn);
    // 13 and 14 are not protected, yet they get no exception: here the application is out because
    // it was hidden, not merely to cover its panels.
    EXPECT_TRUE(all.exceptedWindowIDs.empty());
}

// Protected panels are left out by excluding their application. If that cannot be done, the result
// is no value at all, so a caller cannot mistake it for a filter that keeps nothing out.
TEST(CaptureFilterPlanTest, ProtectedPanelsWithoutAnApplicationIdAreRefused)
{
    // Two ways to fail: there is no application id to exclude, or there is one but the exclusion
    // set does not contain it.
    EXPECT_FALSE(CaptureFilterPlan::keptOut({1, 2}, QString(), {}).has_value());
    EXPECT_FALSE(CaptureFilterPlan::keptOut({1, 2}, kOwn, {QStringLiteral("other")}).has_value());
    // An empty id is worded as "no bundle id"; otherwise the id itself is shown. The number is the
    // count of panels that would have been visible.
    EXPECT_EQ(CaptureFilterRefused(QString(), 2).reason,
              "this app (no bundle id) could not be excluded, so 2 panel(s) would be captured");
    EXPECT_EQ(CaptureFilterRefused(kOwn, 1).reason,
              "this app (com.vornix.app) could not be excluded, so 1 panel(s) would be captured");

    // Filled in only as the explanation of a refusal; the missing return value is what tells the
    // caller that there is no filter.
    std::optional<CaptureFilterRefused> refused;
    const std::vector<CaptureWindow> windows = {{5, 105, kOwn, kOwn, false}};
    EXPECT_FALSE(buildCaptureFilter(windows, {}, {5, 6}, QString(), &refused).has_value());
    ASSERT_TRUE(refused.has_value());
    // Only the start is compared, so the panel count is left open here: id 6 is protected but has
    // no window in the list.
    EXPECT_TRUE(refused->reason.startsWith("this app (no bundle id)"));
}

TEST(CaptureFilterTest, LeavesOutTheRightWindowsOfTheLiveList)
{
    // Each window has two ids, such as 1 and 101, and both are reported when it is left out. The
    // two strings are the class and the instance of WM_CLASS, and a match on either one makes a
    // window ours.
    const std::vector<CaptureWindow> windows = {
        {1, 101, kOwn, QStringLiteral("vornix"), false},           // protected panel
        {2, 102, QStringLiteral("Vornix"), kOwn, false},           // our window, WM_CLASS instance only
        {3, 103, QStringLiteral("org.example.Chat"), {}, false},   // hidden application
        {4, 104, QStringLiteral("org.example.Editor"), {}, false}, // ordinary window
        {5, 105, QStringLiteral("notify-osd"), {}, true},          // a notification banner
        {6, 106, QStringLiteral("org.example.Other"), {}, false},  // protected by id, foreign class
    };
    std::optional<CaptureFilterRefused> refused;
    // The notification id stands for windows with the notification flag set, whatever their class,
    // which is how window 5 goes out. Exceptions are a list of window ids fixed at this moment, so
    // a window of ours opened later, like 7 below, has none and stays out.
    const auto built = buildCaptureFilter(windows, {QStringLiteral("org.example.Chat"), kNotificationCenterBundleID},
                                          {1, 6}, kOwn, &refused);
    ASSERT_TRUE(built.has_value());
    // Every protected id is confirmed, also 6, whose class is foreign: being named by id is
    // enough.
    EXPECT_EQ(built->keptOut, (std::set<uint32_t>{1, 6}));
    EXPECT_EQ(built->exceptedWindows, 1); // window 2
    // Two ids for each of windows 1, 3, 5 and 6. Window 2 is missing because it is excepted,
    // window 4 because no rule touches it.
    EXPECT_EQ(built->filter.excludedWindows(windows), (std::set<uint32_t>{1, 101, 3, 103, 5, 105, 6, 106}));

    // Windows opened after the install follow the same rules.
    EXPECT_TRUE(built->filter.excludes({7, 107, kOwn, kOwn, false}));
    EXPECT_TRUE(built->filter.excludes({8, 108, QStringLiteral("org.example.Chat"), {}, false}));
    EXPECT_FALSE(built->filter.excludes({9, 109, QStringLiteral("org.example.Editor"), {}, false}));

    // Nothing to leave out: nothing is left out.
    const auto empty = buildCaptureFilter(windows, {}, {}, kOwn, &refused);
    // The same list without hidden applications or protected ids. Windows 1 and 6 were out only
    // because they were named, so now they show as well.
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->filter.isEmpty());
    EXPECT_TRUE(empty->filter.excludedWindows(windows).empty());

    // An application that has no window yet is left out from its first one.
    const auto later = buildCaptureFilter({}, {QStringLiteral("org.example.Late")}, {}, kOwn, &refused);
    ASSERT_TRUE(later.has_value());
    EXPECT_TRUE(later->filter.excludes({10, 110, QStringLiteral("org.example.Late"), {}, false}));
}

// The last field of these windows is the mark. It works without hidden applications, without
// protected panels and without a known application.
TEST(CaptureFilterTest, WindowsMarkedNeverCapturedStayOutUnderEveryFilter)
{
    const CaptureWindow viewer{1, 101, kOwn, kOwn, false, kOwn, true};
    const CaptureWindow foreign{2, 102, QStringLiteral("other"), {}, false, {}, true};
    std::optional<CaptureFilterRefused> refused;
    // Nothing is asked to be left out, yet the filter still reports both ids of each marked
    // window.
    const auto none = buildCaptureFilter({viewer, foreign}, {}, {}, kOwn, &refused);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->filter.excludedWindows({viewer, foreign}), (std::set<uint32_t>{1, 101, 2, 102}));
    // With a protected panel our other windows are excepted back in: a marked one is not.
    const auto panel = buildCaptureFilter({viewer, foreign, {3, 103, kOwn, kOwn, false}}, {}, {3}, kOwn, &refused);
    ASSERT_TRUE(panel.has_value());
    // The marked viewer really is on the exception list, as an unprotected window of ours. So
    // excludes must let the mark win over the exception; with the order reversed the viewer would
    // be captured.
    EXPECT_TRUE(panel->filter.exceptedWindowIDs.count(1));
    EXPECT_TRUE(panel->filter.excludes(viewer));
    EXPECT_TRUE(panel->filter.excludes(foreign));
}

// The verdict on a window's links has an order: a link that names a hidden application gives
// linked, otherwise a broken link while something is hidden gives inDoubt, otherwise shown. Both
// linked and inDoubt keep the window out.
TEST(CaptureFilterTest, AWindowIsKeptOutByAnyLinkToAKeptOutApplication)
{
    using vornix::platform::WindowLink;
    using Kind = WindowLink::Kind;
    const QString chat = QStringLiteral("org.example.Chat");
    const QString editor = QStringLiteral("org.example.Editor");
    const QString panel = QStringLiteral("org.example.Panel");
    const std::set<QString> hidden{chat};
    // The third field says that the link could not be followed, so the application it leads to is
    // unknown. That is different from a link that was read and names no application, which leaves
    // the window visible.
    const WindowLink brokenOwner{Kind::transientFor, {}, true};
    // verdict is the judgement on the links alone, out is what the whole filter decides. They
    // differ when a window's own class is hidden: its links say shown, and it is out all the same.
    struct Row {
        const char* name;
        QString ownClass;
        std::vector<WindowLink> links;
        std::set<QString> excluded;
        LinkVerdict::Kind verdict;
        bool out;
    };
    const std::vector<Row> rows{
        {"no links", editor, {}, hidden, LinkVerdict::Kind::shown, false},
        {"its own class is hidden", chat, {}, hidden, LinkVerdict::Kind::shown, true},
        {"a dialog with a class of its own, transient for a hidden window",
         QStringLiteral("ChatDialog"),
         {{Kind::transientFor, chat}},
         hidden,
         LinkVerdict::Kind::linked,
         true},
        {"two steps up the transient-for chain",
         QStringLiteral("Picker"),
         {{Kind::transientFor, QStringLiteral("ChatDialog")}, {Kind::transientFor, chat}},
         hidden,
         LinkVerdict::Kind::linked,
         true},
        {"its client leader is the hidden application's",
         editor,
         {{Kind::clientLeader, chat}},
         hidden,
         LinkVerdict::Kind::linked,
         true},
        {"its process shows a hidden window", editor, {{Kind::process, chat}}, hidden, LinkVerdict::Kind::linked, true},
        {"a hidden window embedded into it", panel, {{Kind::embedded, chat}}, hidden, LinkVerdict::Kind::linked, true},
        {"links that disagree: one names the hidden application",
         editor,
         {{Kind::transientFor, panel}, {Kind::clientLeader, chat}},
         hidden,
         LinkVerdict::Kind::linked,
         true},
        {"links to visible applications only",
         editor,
         {{Kind::transientFor, panel}, {Kind::process, panel}},
         hidden,
         LinkVerdict::Kind::shown,
         false},
        {"a link to a window that is gone, something hidden",
         editor,
         {brokenOwner},
         hidden,
         LinkVerdict::Kind::inDoubt,
         true},
        {"a window that could not be read whole, something hidden",
         editor,
         {{Kind::embedded, {}, true}},
         hidden,
         LinkVerdict::Kind::inDoubt,
         true},
        {"a link to a window that is gone, nothing hidden", editor, {brokenOwner}, {}, LinkVerdict::Kind::shown, false},
        {"a broken link beside a hidden one names it",
         editor,
         {brokenOwner, {Kind::embedded, chat}},
         hidden,
         LinkVerdict::Kind::linked,
         true},
        {"a link that names no application",
         editor,
         {{Kind::clientLeader, {}}},
         hidden,
         LinkVerdict::Kind::shown,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(judgeWindowLinks(row.links, row.excluded).kind, row.verdict);
        // The class is given as the application id too, as for a window whose application is known
        // from its own class.
        CaptureWindow window{7, 107, row.ownClass, {}, false, row.ownClass};
        window.links = row.links;
        // Only the excluded applications are set, with no exceptions and no protected ids, so the
        // result depends on nothing but the window's class and links.
        CaptureFilter filter;
        filter.excludedApplications = row.excluded;
        EXPECT_EQ(filter.excludes(window), row.out);
    }
    // The verdict also names the application that caused it.
    EXPECT_EQ(judgeWindowLinks({{Kind::process, chat}}, hidden).applicationId, chat);

    // Our own windows back in the picture beside protected panels stay out when a hidden window
    // is embedded into one; a link to our own application changes nothing for them.
    CaptureWindow own{3, 103, kOwn, kOwn, false, kOwn};
    // The variants keep id 3, so the exception made for window 3 covers all of them and only their
    // links tell them apart.
    CaptureWindow ownWithTray = own;
    ownWithTray.links = {{Kind::embedded, chat}};
    CaptureWindow ownWithProcess = own;
    // kOwn is itself excluded here because of panel 5, and the broken link would put a foreign
    // window in doubt while the chat is hidden. Neither may take back the exception of a window of
    // ours.
    ownWithProcess.links = {{Kind::process, kOwn}, brokenOwner};
    CaptureWindow trayHost{4, 104, panel, {}, false, panel, false, {{Kind::embedded, chat}}};
    std::optional<CaptureFilterRefused> refused;
    const std::vector<CaptureWindow> windows{own, {5, 105, kOwn, kOwn, false, kOwn}, trayHost};
    // Window 5 is the protected panel, so our application is excluded and window 3 is excepted.
    const auto built = buildCaptureFilter(windows, hidden, {5}, kOwn, &refused);
    ASSERT_TRUE(built.has_value());
    EXPECT_FALSE(built->filter.excludes(own));
    EXPECT_TRUE(built->filter.excludes(ownWithTray));
    EXPECT_FALSE(built->filter.excludes(ownWithProcess));
    // An application seen only through an embedded window runs, so it counts as left out.
    EXPECT_EQ(built->excludedApps, 2);
    // The panel and the tray host, each with both ids. The host's own class is not hidden; it is
    // out for the chat window embedded in it.
    EXPECT_EQ(built->filter.excludedWindows(windows), (std::set<uint32_t>{5, 105, 4, 104}));
}

// --- sizes --------------------------------------------------------------------------------------

TEST(CaptureGeometryTest, StartSizes)
{
    // capped reports the viewer's width limit only. A picture reduced just because the display is
    // larger than 3840 leaves it false.
    struct Case {
        QSize native;
        int maxWidth;
        QSize output;
        bool capped;
    };
    // Two steps: the width limit, then 3840 on the longer side. 5120x2880 with a limit of 6000 is
    // not capped, then shrinks by 3840/5120 = 0.75 to 3840x2160. Upright, 2880x5120 shrinks by the
    // same factor to 2160x3840. A limit of zero or less means no limit.
    const Case cases[] = {
        {{1920, 1080}, 0, {1920, 1080}, false},   {{5120, 2880}, 0, {3840, 2160}, false},
        {{5120, 2880}, 2560, {2560, 1440}, true}, {{5120, 2880}, 6000, {3840, 2160}, false},
        {{2880, 5120}, 0, {2160, 3840}, false},   {{1920, 1080}, 1920, {1920, 1080}, false},
        {{1920, 1080}, -5, {1920, 1080}, false},
    };
    for (const Case& c : cases) {
        bool capped = false;
        const QSize wanted = cappedOutputSize(c.native, c.maxWidth, &capped);
        EXPECT_EQ(clampedDimensions(wanted.width(), wanted.height()), c.output)
            << c.native.width() << " " << c.maxWidth;
        EXPECT_EQ(capped, c.capped);
    }
}

TEST(CaptureGeometryTest, RestartSizesFitTheViewerAndIgnoreBoxesThatAreNoScreen)
{
    // w and h are the box the viewer offers. No output means that the request is ignored, not that
    // it is brought into range.
    struct Case {
        QSize native;
        int w, h;
        std::optional<QSize> output;
    };
    // The tighter side decides: 5120x2880 in 1920x1200 scales by 0.375 to 1920x1080 and leaves
    // height unused. Odd results go down to even: 2000x1000 in a width of 1001 ends as 1000x500.
    // Boxes too small, negative or absurdly large give no size.
    const Case cases[] = {
        {{3024, 1964}, 1280, 1280, QSize(1280, 830)},  // fitted 1280x831, then even
        {{3024, 1964}, 4000, 4000, QSize(3024, 1964)}, // a box above the display: its full size
        {{1920, 1080}, 1920, 1080, QSize(1920, 1080)},
        {{5120, 2880}, 6000, 4000, QSize(3840, 2160)}, // never past the size a start takes
        {{5120, 2880}, 1920, 1200, QSize(1920, 1080)},
        {{2000, 1000}, 1001, 10000, QSize(1000, 500)},
        {{1920, 1080}, 0, 600, std::nullopt},
        {{1920, 1080}, 1, 600, std::nullopt},
        {{1920, 1080}, 600, -3, std::nullopt},
        {{2000, 1000}, 2, 10000, std::nullopt}, // 2x1 would round to a zero height
        {{1920, 1080}, 100000, 1080, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(restartOutputSize(c.native, c.w, c.h), c.output) << c.w << "x" << c.h;
    }
    // The step before rounding to even: 1964 * 1280 / 3024 is about 831.3, so 831 here and 830 in
    // the table above.
    EXPECT_EQ(fittedRestartSize({3024, 1964}, 1280, 1280), QSize(1280, 831));
    EXPECT_EQ(formatIdList({1, 3}), "[1, 3]");
    EXPECT_EQ(formatIdList({}), "[]");
}

// --- pacing -------------------------------------------------------------------------------------

TEST(MotionTrackerTest, ThirteenChangedFramesInASecondMeanMotion)
{
    MotionTracker m;
    m.begin(0.0);
    // A burst within the first second after the start does not count yet.
    for (int i = 0; i < 20; ++i) {
        // Twenty frames from 0.00 to 0.95 s, well over the thirteen that mean motion, but all of
        // them within the first second.
        EXPECT_FALSE(m.noteChangedFrame(0.05 * i).has_value());
    }
    EXPECT_FALSE(m.isInMotion());

    // A new tracker, so that the burst above cannot count towards this one. Starting at 10 s puts
    // it well past the quiet first second.
    MotionTracker fresh;
    fresh.begin(0.0);
    const double t0 = 10.0;
    // Twelve frames, from 10.00 to 10.77 s, are one short.
    for (int i = 0; i < 12; ++i) {
        EXPECT_FALSE(fresh.noteChangedFrame(t0 + 0.07 * i).has_value());
    }
    // The thirteenth comes at 10.84 s, with all the others less than a second old. The value
    // returned is that count, and it comes only with the switch into motion, so a caller can treat
    // it as the event.
    const auto n = fresh.noteChangedFrame(t0 + 0.07 * 12);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 13);
    EXPECT_TRUE(fresh.isInMotion());
    EXPECT_FALSE(fresh.noteChangedFrame(t0 + 0.9).has_value()); // already in motion
}

TEST(MotionTrackerTest, CalmCheckSwitchesBackBelowThreeFramesInHalfASecond)
{
    MotionTracker m;
    m.begin(0.0);
    // Frames from 2.0 to 2.6 s; the thirteenth, at 2.6, turns motion on.
    for (int i = 0; i < 13; ++i) {
        m.noteChangedFrame(2.0 + 0.05 * i);
    }
    ASSERT_TRUE(m.isInMotion());        // changed at 2.6
    // Only 0.4 s after the switch, so the check does not run. This keeps the state from flipping
    // back and forth.
    EXPECT_FALSE(m.checkCalm(3.0).ran); // within a second of the change

    // Three changed frames within the last half second keep the motion.
    m.noteChangedFrame(3.7);
    m.noteChangedFrame(3.8);
    m.noteChangedFrame(3.9);
    // The half second looked at is 3.5 to 4.0 s and holds all three frames.
    const auto busy = m.checkCalm(4.0);
    EXPECT_TRUE(busy.ran);
    EXPECT_EQ(busy.frames, 3);
    EXPECT_FALSE(busy.toCalm);
    EXPECT_TRUE(m.isInMotion());

    // Two switch back at once.
    const auto calm = m.checkCalm(4.25);
    EXPECT_EQ(calm.frames, 2);
    // The counter is at zero: a single low check is enough, without a run of them.
    EXPECT_EQ(calm.counter, 0);
    EXPECT_TRUE(calm.toCalm);
    EXPECT_FALSE(m.isInMotion());
    // Motion is already off, so the reset has nothing to end and says so.
    EXPECT_FALSE(m.reset());
}

// Times are in nanoseconds, and the limit itself is still too early: exactly 600 ms gives no
// repeat, one nanosecond more does.
TEST(PacingTest, RepeatOnlyAfterSixHundredMilliseconds)
{
    EXPECT_FALSE(shouldRepeatFrame(0, 600'000'000));
    EXPECT_TRUE(shouldRepeatFrame(0, 600'000'001));
    // Only the 100 ms between the two times count, although the second time alone is far above the
    // limit.
    EXPECT_FALSE(shouldRepeatFrame(1'000'000'000, 1'100'000'000));
}

TEST(PacingTest, FingerprintsFollowTheSampledPixels)
{
    CapturedFrame a = CapturedFrame::allocate(64, 48);
    const uint64_t blank = quickFingerprint(a);
    // The copy lives at another address, so the fingerprint depends on the pixels and not on where
    // they are.
    EXPECT_EQ(quickFingerprint(a.copy()), blank);
    // The first word read sits at row h/2, word w/4, which is pixel column w/2.
    uint8_t* p = a.data() + static_cast<size_t>(24) * a.stride() + 32 * 4;
    // Row 24, column 32 of a 64x48 frame. A word is 8 bytes, two pixels, so word 16 begins at that
    // column.
    p[0] = 0x7F;
    EXPECT_NE(quickFingerprint(a), blank);
    // A change where no word is read is not seen (the fingerprint is cheap, not exact).
    a.data()[0] = 0x55;
    EXPECT_EQ(quickFingerprint(a), quickFingerprint(a.copy()));
    // Tiny frames stay inside their memory.
    EXPECT_NO_FATAL_FAILURE(quickFingerprint(CapturedFrame::allocate(1, 1)));
    // A blank frame and a frame without pixels give different texts, so they can be told apart.
    EXPECT_EQ(pixelFingerprint(CapturedFrame::allocate(64, 48)), "0000000000000000");
    EXPECT_EQ(pixelFingerprint(CapturedFrame()), "?");
}

// --- frames -------------------------------------------------------------------------------------

TEST(CapturedFrameTest, CopiesAndScalesKeepColourAndOpacity)
{
    CapturedFrame f = CapturedFrame::allocate(40, 20);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x) {
            // Rows are found through the stride, not the width, since a row may be longer than its
            // pixels.
            uint8_t* p = f.data() + static_cast<size_t>(y) * f.stride() + static_cast<size_t>(x) * 4;
            p[0] = 0x30, p[1] = 0x60, p[2] = 0x90, p[3] = 0xFF;
        }
    }
    f.setTimestampNs(42);
    // The picture is one flat colour, so whatever pixels the scaling mixes, the result must match
    // exactly.
    const CapturedFrame small = f.scaled(10, 5);
    EXPECT_EQ(small.width(), 10);
    EXPECT_EQ(small.height(), 5);
    // Bytes lie in memory as blue, green, red, opacity, while pixelAt returns opacity first: 30 60
    // 90 FF reads as FF906030.
    EXPECT_EQ(vornix::test::pixelAt(small, 3, 2), 0xFF906030u);
    EXPECT_EQ(small.timestampNs(), 42);

    CapturedFrame copy = f.copy();
    // Writing to the copy must not reach the original, which is checked next.
    copy.data()[0] = 0;
    EXPECT_EQ(vornix::test::pixelAt(f, 0, 0), 0xFF906030u);
    EXPECT_TRUE(CapturedFrame::allocate(0, 10).isNull());
    // Column 40 is one past the last. pixelAt answers 0, which no opaque pixel can be.
    EXPECT_EQ(vornix::test::pixelAt(f, 40, 0), 0u);
}

// A grab is not made opaque: its fourth bytes are whatever the server left there, and every reader
// takes them as 255. An odd width with padded rows, as a picture of 853 pixels comes.
TEST(CapturedFrameTest, AGrabsFourthBytesReadAsOpaque)
{
    // The stride is 853 * 4 + 12 = 3424 bytes, so code that takes a row to be width * 4 = 3412
    // bytes would drift further with every row.
    constexpr int w = 853, h = 48, stride = w * 4 + 12;
    const auto grabbed = [](uint8_t fourth) {
        // Filled with 0xAB first, so the padding holds a value that would show up if it were read
        // as pixels.
        auto memory = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(stride) * h, 0xAB);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint8_t* p = memory->data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
                p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x + y), p[3] = uint8_t(fourth + x);
            }
        }
        // The memory is handed over as the frame's owner too: the local pointer ends with this
        // function, but the pixels are read long after.
        return CapturedFrame::wrap(memory->data(), w, h, stride, memory);
    };
    // The two frames differ in nothing but the fourth bytes.
    const CapturedFrame a = grabbed(0), b = grabbed(0x37);
    // At column 852, row 47: red is 899 mod 256 = 0x83, green 0x2F, blue 852 mod 256 = 0x54. The
    // fourth byte in memory is 0x54 too, yet it must read as 0xFF.
    EXPECT_EQ(vornix::test::pixelAt(a, 852, 47),
              0xFF000000u | uint32_t(uint8_t(852 + 47)) << 16 | 47u << 8 | uint8_t(852));
    EXPECT_EQ(quickFingerprint(a), quickFingerprint(b));

    // A copy is packed and opaque, to its last column, with the same colours.
    const CapturedFrame copy = b.copy();
    EXPECT_EQ(copy.stride(), w * 4);
    // Each pixel is checked, 40,944 in all, with ASSERT so that a fault stops at the first one
    // instead of flooding the output.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = copy.constData() + static_cast<size_t>(y) * copy.stride() + static_cast<size_t>(x) * 4;
            // The raw byte is looked at because pixelAt reports full opacity whatever is stored
            // there.
            ASSERT_EQ(p[3], 0xFF) << x << "," << y;
            ASSERT_EQ(vornix::test::pixelAt(copy, x, y), vornix::test::pixelAt(b, x, y)) << x << "," << y;
        }
    }
}

TEST(CapturedFrameTest, SyntheticWallpaperIsTheLightColour)
{
    const CapturedFrame w = SyntheticSource::renderWallpaper(32, 18);
    EXPECT_EQ(w.width(), 32);
    // 0.93 * 255 rounds to 237 (ED), 0.91 to 232 (E8) and 0.89 to 227 (E3).
    EXPECT_EQ(vornix::test::pixelAt(w, 0, 0), 0xFFEDE8E3u); // sRGB 0.93, 0.91, 0.89
    EXPECT_EQ(vornix::test::pixelAt(w, 31, 17), 0xFFEDE8E3u);
    EXPECT_TRUE(SyntheticSource::renderWallpaper(0, 18).isNull());
}

// --- operations without a capture -------------------------------------------------------------

TEST(ScreenCaptureManagerIdleTest, OperationsWithoutACaptureDoNothing)
{
    ScreenCaptureManager manager(QStringLiteral(":32765")); // no server there
    EXPECT_FALSE(manager.refreshDisplayInfo().has_value());
    // With no capture to resize, the restart counts as done rather than failed.
    EXPECT_EQ(manager.restartCapture(1280, 720), CaptureResult::done());
    manager.updateCaptureFps(15);

    bool failed = false;
    manager.setOnFilterFailed([&](const QString&) { failed = true; });
    std::optional<CaptureFilterInstall> install;
    manager.applyFilter([&](const CaptureFilterInstall& r) { install = r; });
    ASSERT_TRUE(vornix::test::waitUntil([&] { return install.has_value(); }));
    // Having no capture is an outcome of its own, not a failure, so the failure callback must stay
    // silent.
    EXPECT_EQ(*install, CaptureFilterInstall::noCapture());
    bool barrier = false; // whatever the install posted to the main thread has run before this
    vornix::platform::MainQueue::async([&] { barrier = true; });
    // Without this wait, the check below could pass just because a failure report had not been
    // delivered yet.
    ASSERT_TRUE(vornix::test::waitUntil([&] { return barrier; }));
    EXPECT_FALSE(failed);

    // No X server: the start fails as "no display", with the reason, and nothing is left half started.
    const CaptureResult result = manager.startCapture(std::nullopt, 30, 0);
    EXPECT_EQ(result.kind, CaptureResult::Kind::failed);
    EXPECT_EQ(result.error.code, CaptureError::Code::noDisplay);
    EXPECT_FALSE(result.error.detail.isEmpty());
    // A start after a failed one, now with a rate of 0, must also come back as a plain failure.
    EXPECT_EQ(manager.startCapture(std::nullopt, 0, 0).kind, CaptureResult::Kind::failed);
}

// --- display coordinator ------------------------------------------------------------------------

TEST(DisplayCoordinatorTest, ABurstOfChangesGivesOneCallAfterTheLastOne)
{
    using namespace std::chrono_literals;
    vornix::platform::ManualClock clock;
    DisplayCoordinator c(clock);
    int calls = 0;
    c.onDisplayConfigChanged = [&] { ++calls; };
    // Changes at 0, 200, 400, 600 and 800 ms, with the clock at 1000 ms after the loop. The wait
    // is 300 ms from the last change, so the call is due at 1100 ms.
    for (int i = 0; i < 5; ++i) {
        c.scheduleRefresh();
        clock.advance(200ms); // each change restarts the wait
    }
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(c.isWaiting());
    clock.advance(99ms);
    EXPECT_EQ(calls, 0);
    clock.advance(1ms);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(c.isWaiting());
    // The wait is used up by its one call and does not start again by itself.
    clock.advance(10s);
    EXPECT_EQ(calls, 1);
}

TEST(DisplayCoordinatorTest, CancelledOrDestroyedWaitsCallNothing)
{
    using namespace std::chrono_literals;
    vornix::platform::ManualClock clock;
    int calls = 0;
    DisplayCoordinator c(clock);
    c.onDisplayConfigChanged = [&] { ++calls; };
    c.scheduleRefresh();
    c.cancel();
    EXPECT_FALSE(c.isWaiting());
    // This one is destroyed while still waiting, without a cancel before it.
    auto gone = std::make_unique<DisplayCoordinator>(clock);
    gone->onDisplayConfigChanged = [&] { ++calls; };
    gone->scheduleRefresh();
    gone.reset();
    // Both timers must be gone from the clock, not just silenced: one left behind would fire into
    // a destroyed coordinator.
    EXPECT_EQ(clock.pendingCount(), 0);
    clock.advance(10s);
    EXPECT_EQ(calls, 0);

    // With no callback set, the timer still has to run out cleanly and end the waiting state.
    DisplayCoordinator noCallback(clock); // fires and clears itself
    noCallback.scheduleRefresh();
    clock.advance(300ms);
    EXPECT_FALSE(noCallback.isWaiting());
}
