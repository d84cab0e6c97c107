// Toasts on a manual clock: placement, fades, the three-toast limit, links, tear-down.
#include "VornixAppCore/ui/ToastManager.h"
#include "VornixAppCore/ui/NoticeBubble.h"

#include "support/ManualClock.h"
#include "support/QtPrinters.h"
#include "support/ToastsOnScreen.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace vornix;
using namespace vornix::ui;
using vornix::test::toastSaying;
using vornix::test::toastsOnScreen;

namespace {

// deleteLater() leaves an object alive until its DeferredDelete event is delivered, and the test
// bodies run no event loop. Passing a null receiver delivers those events for whatever object they
// wait on, after which a QPointer to a deleted panel reads null.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The clock and the window are fixture members, so they outlive the ToastManager that each test
// body creates as a local and that holds on to both.
class ToastFixture : public ::testing::Test {
protected:
    ToastFixture()
    {
        window.setGeometry(100, 100, 1000, 500);
        window.show();
    }
    platform::ManualClock clock;
    QWidget window;
};

} // namespace

// Index 0 is the oldest toast and sits lowest. With a 500 px high reference its bottom edge is at
// 300, and each frame is centred 20 px right of the middle, so a 120 px wide toast starts at 500 -
// 60 + 20 = 460.
TEST(ToastPlacement, StackUpwardsFromFortyPercentCentredRightOfTheMiddle)
{
    const QRect reference(0, 0, 1000, 500);
    const QList<QRect> frames = ToastManager::placements(reference, {QSize(100, 20), QSize(300, 40), QSize(500, 30)});
    ASSERT_EQ(frames.size(), 3);
    // Widths clamped to 120...400, heights at least 28; bottoms 200 px above the reference's bottom,
    // then each older toast's height and 8 px higher.
    EXPECT_EQ(frames[0], QRect(500 - 60 + 20, 300 - 28, 120, 28));
    // The 36 is the first toast's clamped height of 28 plus the 8 px gap, which puts this top edge
    // at 224.
    EXPECT_EQ(frames[1], QRect(500 - 150 + 20, 300 - 36 - 40, 300, 40));
    // The 48 is the second toast's 40 plus the gap, and the asked width of 500 is cut to 400,
    // giving x = 320 and y = 186.
    EXPECT_EQ(frames[2], QRect(500 - 200 + 20, 300 - 36 - 48 - 30, 400, 30));

    // A reference that does not start at the origin shows that its own left and top are added: x =
    // 520, y = 320.
    const QList<QRect> offset = ToastManager::placements(QRect(100, 50, 1000, 500), {QSize(200, 30)});
    EXPECT_EQ(offset[0], QRect(100 + 500 - 100 + 20, 50 + 300 - 30, 200, 30));
}

TEST_F(ToastFixture, FadesInStaysAndFadesOutOnTheClock)
{
    ToastManager toasts(&window, clock);
    toasts.show(QStringLiteral("Display disconnected"), std::nullopt, 3.0);
    ASSERT_EQ(toastsOnScreen().size(), 1);
    QPointer<ToastPanel> panel = toastsOnScreen().first();
    EXPECT_TRUE(panel->isVisible());
    // The panel is visible but fully transparent until the clock moves, because the fade is driven
    // by the manual clock.
    EXPECT_EQ(panel->windowOpacity(), 0.0);
    EXPECT_TRUE(panel->testAttribute(Qt::WA_TransparentForMouseEvents)) << "no action: clicks pass through";
    const QRect expected = ToastManager::placements(window.frameGeometry(), {panel->bubble()->sizeHint()}).first();
    EXPECT_EQ(panel->geometry(), expected);

    clock.advance(0.16);
    EXPECT_EQ(panel->windowOpacity(), 1.0);
    // The total is now 2.96 s, just inside the 3 s lifetime.
    clock.advance(2.8);
    EXPECT_EQ(toastsOnScreen().size(), 1);
    clock.advance(0.1); // past 3 s: fading out
    EXPECT_LT(panel->windowOpacity(), 1.0);
    EXPECT_EQ(toastsOnScreen().size(), 1);
    // At 3.31 s the fade is over, but the panel object goes away only once its deferred delete is
    // flushed.
    clock.advance(0.25);
    flushDeletes();
    EXPECT_TRUE(toastsOnScreen().isEmpty());
    EXPECT_TRUE(panel.isNull());
    clock.runDue();
    EXPECT_EQ(clock.pendingCount(), 0);
}

// The clock never moves here, so no toast can expire and the limit alone removes the first one.
TEST_F(ToastFixture, AFourthToastClosesTheOldestAtOnceAndTheRestRestack)
{
    ToastManager toasts(&window, clock);
    toasts.show(QStringLiteral("one"));
    QPointer<ToastPanel> first = toastsOnScreen().first();
    toasts.show(QStringLiteral("two"));
    toasts.show(QStringLiteral("three"));
    QPointer<ToastPanel> second = toastsOnScreen()[1];
    const QRect firstSlot = first->geometry();

    toasts.show(QStringLiteral("four"));
    flushDeletes();
    EXPECT_TRUE(first.isNull()) << "closed at once, without a fade";
    ASSERT_EQ(toastsOnScreen().size(), 3);
    EXPECT_EQ(toastsOnScreen().first(), second.data());
    // Only the bottom edges are compared, since a toast's width depends on its text.
    EXPECT_EQ(second->geometry().bottom(), firstSlot.bottom()) << "the remaining toasts move down a slot";
}

TEST_F(ToastFixture, ALinkRunsItsActionOnceAndFadesTheToastEarly)
{
    ToastManager toasts(&window, clock);
    int runs = 0;
    toasts.show(QStringLiteral("Using a relay"), QStringLiteral("Details"), 10.0, [&] { ++runs; });
    QPointer<ToastPanel> panel = toastsOnScreen().first();
    EXPECT_FALSE(panel->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Lets the fade-in finish before the click; 0.16 s is enough for it.
    clock.advance(0.2);

    NoticeBubble* bubble = panel->bubble();
    QTest::mouseClick(bubble, Qt::LeftButton, {}, bubble->linkRect().center());
    EXPECT_EQ(runs, 1);
    clock.advance(0.25);
    flushDeletes();
    EXPECT_TRUE(panel.isNull()) << "gone long before its 10 s";

    // A link text without an action, or an action without a text, gives no link.
    toasts.show(QStringLiteral("no action"), QStringLiteral("Details"), 3.0, {});
    EXPECT_FALSE(toastsOnScreen().last()->bubble()->hasLink());
    toasts.show(QStringLiteral("no text"), std::nullopt, 3.0, [&] { ++runs; });
    EXPECT_FALSE(toastsOnScreen().last()->bubble()->hasLink());
}

TEST_F(ToastFixture, TearDownDuringAFadeLeavesNothingAndNoWindowMeansTheScreen)
{
    {
        ToastManager toasts(&window, clock);
        toasts.show(QStringLiteral("a"), std::nullopt, 1.0);
        toasts.show(QStringLiteral("b"), std::nullopt, 5.0);
        clock.advance(1.1); // "a" is fading out
        // Weak pointers are taken before the tear-down, so the test can tell destroyed panels from
        // merely hidden ones.
        QList<QPointer<ToastPanel>> shown;
        for (ToastPanel* p : toastsOnScreen())
            shown.append(p);
        toasts.tearDown();
        flushDeletes();
        EXPECT_TRUE(toastsOnScreen().isEmpty());
        for (const auto& p : shown)
            EXPECT_TRUE(p.isNull());
        // Runs well past the 5 s of "b", whose expiry must not still be waiting on the clock.
        clock.advance(10.0);
        EXPECT_EQ(clock.pendingCount(), 0);
    }

    // A closed window gives no frame to sit in, so the manager places its toast against the
    // primary screen's available area.
    window.close();
    ToastManager screenToasts(&window, clock);
    screenToasts.show(QStringLiteral("over the screen"));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ToastPanel* panel = toastSaying(QStringLiteral("over the screen"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->geometry(), ToastManager::placements(screen, {panel->bubble()->sizeHint()}).first());

    ToastManager noWindow(nullptr, clock);
    noWindow.show(QStringLiteral("no window at all"));
    // The previous manager's toast may still be on screen, so this one is found by its text and
    // not by its position in the list.
    ToastPanel* alone = toastSaying(QStringLiteral("no window at all"));
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->geometry().center().x(), screen.center().x() + 20);
}
