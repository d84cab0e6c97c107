// The statistics popover and panel from the menu-bar panel: one refresh a second while either is
// open (the manual clock), the details button swapping the popover for the panel, the bars raising
// an open panel, administrators alone getting details, and the call's end closing everything.
#include "VornixAppCore/shell/StatsPopoverController.h"

#include "Platform/NotificationCenter.h"
#include "VornixCore/callflow/CoreNotifications.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

using namespace vornix;
using namespace vornix::shell;

namespace {

struct Fixture {
    platform::ManualClock clock;
    platform::NotificationCenter center;
    bool admin = true;
    bool callOver = false;
    int fetches = 0;
    // Answers are held until answer() so a late one can be tested.
    std::vector<std::function<void(const stats::LiveStats&)>> pending;
    std::unique_ptr<StatsPopoverController> controller;
    QWidget anchor;

    Fixture()
    {
        StatsPopoverController::Dependencies deps;
        deps.isAdmin = [this] { return admin; };
        deps.fetchLiveStats = [this](std::function<void(const stats::LiveStats&)> completion) {
            ++fetches;
            pending.push_back(std::move(completion));
        };
        deps.isCallOver = [this] { return callOver; };
        controller = std::make_unique<StatsPopoverController>(std::move(deps), clock, center);
        anchor.resize(30, 12);
    }

    void answer(const QString& rtt)
    {
        stats::LiveStats figures;
        figures.rtt = rtt;
        for (auto& completion : std::exchange(pending, {}))
            completion(figures);
    }
    // The statistics panel on screen, found as a person finds it: by its window.
    static QWidget* statsPanel()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("statsPanel") && w->isVisible())
                return w;
        }
        return nullptr;
    }
    static overlays::ConnectionStatsPopover* contentOf(QWidget* window)
    {
        return window ? window->findChild<overlays::ConnectionStatsPopover*>() : nullptr;
    }
    overlays::ConnectionStatsPopover* popoverContent() const { return contentOf(controller->statsPopover()); }

    static QString rttOf(overlays::ConnectionStatsPopover* view)
    {
        const auto* label = view ? view->findChild<QLabel*>(QStringLiteral("rtt")) : nullptr;
        return label ? label->text() : QString();
    }
};

// The view's Show Details button while it shows.
QPushButton* detailsButton(const QWidget* view)
{
    auto* button = view->findChild<QPushButton*>(QStringLiteral("statsDetailsButton"));
    return button && !button->isHidden() ? button : nullptr;
}

} // namespace

TEST(StatsPopoverControllerTest, ThePopoverRefreshesEverySecondUntilItCloses)
{
    Fixture f;
    f.controller->toggleStatsPopover(&f.anchor);
    ASSERT_TRUE(f.controller->statsPopover());
    EXPECT_TRUE(f.controller->statsPopover()->isVisible());
    EXPECT_EQ(f.controller->statsPopover()->size(), StatsPopoverController::popoverSize);
    EXPECT_EQ(f.fetches, 1) << "figures at once";
    f.answer(QStringLiteral("12ms"));
    EXPECT_EQ(Fixture::rttOf(f.popoverContent()), QStringLiteral("12ms"));

    f.clock.advance(0.9);
    EXPECT_EQ(f.fetches, 1);
    f.clock.advance(0.1);
    EXPECT_EQ(f.fetches, 2);
    f.clock.advance(1.0);
    EXPECT_EQ(f.fetches, 3);

    // The bars again: closed, the refresh stops, and a late answer updates nothing.
    f.controller->toggleStatsPopover(&f.anchor);
    QApplication::processEvents();
    EXPECT_FALSE(f.controller->statsPopover());
    EXPECT_FALSE(f.controller->isPolling());
    f.answer(QStringLiteral("99ms"));
    f.clock.advance(5.0);
    EXPECT_EQ(f.fetches, 3);
}

// Over the bars where the screen has room, leaving the call's controls under them in sight; under
// them at the screen's top. A rounded face of its own, as a popover has.
TEST(StatsPopoverControllerTest, ThePopoverOpensOverTheBarsWhereThereIsRoom)
{
    for (const int anchorY : {400, 10}) {
        Fixture f;
        f.anchor.move(300, anchorY);
        f.anchor.show();
        f.controller->toggleStatsPopover(&f.anchor);
        ASSERT_TRUE(f.controller->statsPopover());
        const QRect popover = f.controller->statsPopover()->geometry();
        const QRect bars(f.anchor.mapToGlobal(QPoint(0, 0)), f.anchor.size());
        if (anchorY == 400)
            EXPECT_LE(popover.bottom(), bars.top()) << "over the bars";
        else
            EXPECT_GE(popover.top(), bars.bottom()) << "no room above: under the bars";
        EXPECT_EQ(popover.center().x(), bars.center().x());
        EXPECT_TRUE(f.controller->statsPopover()->testAttribute(Qt::WA_TranslucentBackground)) << "rounded corners";
    }
}

TEST(StatsPopoverControllerTest, DetailsSwapThePopoverForThePanelAndTheRefreshGoesOn)
{
    Fixture f;
    f.controller->toggleStatsPopover(&f.anchor);
    auto* details = detailsButton(f.popoverContent());
    ASSERT_TRUE(details) << "an administrator gets the details button";
    details->click();
    QApplication::processEvents();

    EXPECT_FALSE(f.controller->statsPopover());
    ASSERT_TRUE(Fixture::statsPanel());
    EXPECT_TRUE(Fixture::statsPanel()->isVisible());
    EXPECT_EQ(Fixture::statsPanel()->windowTitle(), QStringLiteral("Connection Stats"));
    EXPECT_TRUE(Fixture::contentOf(Fixture::statsPanel())->isExpanded());
    EXPECT_FALSE(detailsButton(Fixture::contentOf(Fixture::statsPanel())));
    EXPECT_TRUE(f.controller->isPolling());
    const int before = f.fetches;
    f.clock.advance(1.0);
    EXPECT_EQ(f.fetches, before + 1);
    f.answer(QStringLiteral("30ms"));
    EXPECT_EQ(Fixture::rttOf(Fixture::contentOf(Fixture::statsPanel())), QStringLiteral("30ms"));

    // The bars while the panel is open bring it forward and open no popover.
    f.controller->toggleStatsPopover(&f.anchor);
    EXPECT_FALSE(f.controller->statsPopover());
    EXPECT_TRUE(Fixture::statsPanel()->isVisible());

    Fixture::statsPanel()->close();
    QApplication::processEvents();
    EXPECT_FALSE(Fixture::statsPanel());
    EXPECT_FALSE(f.controller->isPolling());
}

TEST(StatsPopoverControllerTest, ClosingThePopoverLeavesTheOpenPanelsRefresh)
{
    Fixture f;
    f.controller->openStatsPanel();
    f.admin = false;
    // A popover can only exist beside the panel when it was open first; make one that way.
    Fixture::statsPanel()->hide();
    QApplication::processEvents();
    EXPECT_FALSE(f.controller->isPolling()) << "hiding the panel is closing it";

    f.controller->toggleStatsPopover(&f.anchor);
    EXPECT_FALSE(detailsButton(f.popoverContent())) << "no details for other users";
    f.controller->openStatsPanel();
    f.controller->statsPopover()->close();
    QApplication::processEvents();
    EXPECT_FALSE(f.controller->statsPopover());
    EXPECT_TRUE(f.controller->isPolling()) << "the panel is still open";
}

TEST(StatsPopoverControllerTest, TheCallsEndClosesBothAndStopsTheRefresh)
{
    Fixture f;
    f.controller->openStatsPanel();
    f.controller->toggleStatsPopover(&f.anchor); // raises the panel only
    f.center.post(vornixCallStateChanged);
    EXPECT_TRUE(Fixture::statsPanel()) << "a change that is not the end keeps them";

    f.callOver = true;
    f.center.post(vornixCallStateChanged);
    QApplication::processEvents();
    EXPECT_FALSE(Fixture::statsPanel());
    EXPECT_FALSE(f.controller->isPolling());
    const int before = f.fetches;
    f.clock.advance(3.0);
    EXPECT_EQ(f.fetches, before);
}

TEST(StatsPopoverControllerTest, AClickOutsideClosesThePopoverButNotAClickOnItsBars)
{
    Fixture f;
    QWidget elsewhere;
    elsewhere.show();
    f.anchor.show();
    f.controller->toggleStatsPopover(&f.anchor);
    const auto press = [](QWidget* target) {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(2, 2), target->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    };
    press(&f.anchor);
    EXPECT_TRUE(f.controller->statsPopover() && f.controller->statsPopover()->isVisible())
        << "the bars toggle it themselves";
    press(f.popoverContent());
    EXPECT_TRUE(f.controller->statsPopover() && f.controller->statsPopover()->isVisible());
    press(&elsewhere);
    QApplication::processEvents();
    EXPECT_FALSE(f.controller->statsPopover());
}
