// The dashboard window and its controller against the development service: one window for the
// process, tab switches that rebuild the page, the updater asked on every opening after the tab is
// set, a closed window coming back with its frame, a saved frame fitted to the screen, the sidebar's
// rows and the Contacts badge following the request store.
#include "DashboardFixture.h"

#include "VornixAppCore/ui/Appearance.h"
#include "VornixAppCore/ui/Theme.h"
#include "VornixAppCore/ui/WindowLook.h"
#include "support/LookCheck.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include <gtest/gtest.h>

using namespace vornix;
using namespace vornix::dashboard;
using vornix::test::waitUntil;

namespace {

class DashboardWindowTest : public test::DashboardFixture {
protected:
    QAbstractButton* row(DashboardWindow* window, const char* title)
    {
        return window->findChild<QAbstractButton*>(QStringLiteral("dashboardTab_") + QLatin1String(title));
    }
};

} // namespace

TEST_F(DashboardWindowTest, ShowingSwitchesTheOneWindowAndAsksTheUpdaterAfterTheTabIsSet)
{
    DashboardServices s = services();
    std::vector<QString> seenAtOpen; // the page the window shows when the updater is asked
    DashboardController* controllerPtr = nullptr;
    s.onOpen = [&] {
        DashboardWindow* w = controllerPtr->window();
        seenAtOpen.push_back(w && w->page() ? w->page()->objectName() : QString());
    };
    DashboardController controller(std::move(s));
    controllerPtr = &controller;
    EXPECT_EQ(controller.window(), nullptr);

    controller.showDashboard(DashboardTab::account);
    DashboardWindow* window = controller.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->page()->objectName(), "dashboardContent_Account");

    controller.showDashboard(DashboardTab::contacts);
    EXPECT_EQ(controller.window(), window) << "no second window";
    EXPECT_EQ(window->page()->objectName(), "dashboardContent_Contacts");
    ASSERT_EQ(seenAtOpen.size(), 2u) << "the updater is asked on every opening";
    EXPECT_EQ(seenAtOpen[1], "dashboardContent_Contacts") << "asked after the open window switched its page";

    int windows = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        windows += w->objectName() == QLatin1String("dashboardWindow") ? 1 : 0;
    EXPECT_EQ(windows, 1);
}

TEST_F(DashboardWindowTest, AClosedWindowComesBackWithItsFrameAndASavedFrameIsFittedAndCentred)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    // A frame from a larger screen, far off this one.
    defaults().setString(QStringLiteral("VornixDashboard"), QStringLiteral("5000,4000,3000,2000"));
    {
        DashboardController controller(services());
        controller.showDashboard(DashboardTab::account);
        DashboardWindow* window = controller.window();
        const QRect frame = window->geometry();
        EXPECT_LE(frame.width(), available.width());
        EXPECT_LE(frame.height(), available.height());
        // Centred; the platform may add its frame margins around the requested rectangle.
        const QPoint margins = window->geometry().topLeft() - window->frameGeometry().topLeft();
        EXPECT_LE((frame.center() - available.center()).manhattanLength(), 2 * margins.manhattanLength() + 2)
            << "centred: " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();

        // Moved by the user, closed, shown again: the same window where it was left.
        const QRect moved(available.topLeft() + QPoint(10, 20), QSize(730, 490));
        window->setGeometry(moved);
        // The frame the user left is what the next launch starts from.
        const QString saved = QStringLiteral("%1,%2,730,490").arg(moved.x()).arg(moved.y());
        EXPECT_TRUE(waitUntil([&] { return defaults().stringValue(QStringLiteral("VornixDashboard")) == saved; }));
        EXPECT_TRUE(window->close());
        EXPECT_FALSE(window->isVisible());
        ASSERT_EQ(controller.window(), window) << "closing only hides";
        controller.showDashboard(DashboardTab::preferences);
        EXPECT_EQ(controller.window(), window);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->geometry(), moved);
        EXPECT_EQ(window->page()->objectName(), "dashboardContent_Preferences");
    }
}

TEST_F(DashboardWindowTest, SidebarRowsSelectTheirTabsAndTheOtherPagesComeFromTheirMaker)
{
    DashboardServices s = services();
    s.makeOtherPage = [](DashboardTab tab, QWidget* parent) -> QWidget* {
        if (tab != DashboardTab::security)
            return nullptr;
        auto* page = new QLabel(QStringLiteral("security page"), parent);
        return page;
    };
    bool versionRowMade = false;
    s.makeVersionRow = [&](QWidget* parent) {
        versionRowMade = true;
        auto* w = new QWidget(parent);
        w->setObjectName(QStringLiteral("versionRowStandIn"));
        return w;
    };
    DashboardWindow window(std::move(s));
    EXPECT_TRUE(versionRowMade);
    EXPECT_NE(window.findChild<QWidget*>(QStringLiteral("versionRowStandIn")), nullptr);

    for (const char* title : {"Contacts", "Security", "Preferences", "Account"}) {
        SCOPED_TRACE(title);
        QAbstractButton* r = row(&window, title);
        ASSERT_NE(r, nullptr);
        r->click();
        EXPECT_TRUE(r->isChecked());
        EXPECT_EQ(window.page()->objectName(), QStringLiteral("dashboardContent_") + title);
    }
    window.setSelectedTab(DashboardTab::security);
    auto* label = qobject_cast<QLabel*>(window.page());
    ASSERT_NE(label, nullptr) << "the maker's page";
    EXPECT_EQ(label->text(), "security page");

    // A page made afresh on each selection: what the user left on it is gone.
    window.setSelectedTab(DashboardTab::contacts);
    QPointer<QWidget> contacts = window.page();
    window.setSelectedTab(DashboardTab::account);
    window.setSelectedTab(DashboardTab::contacts);
    EXPECT_NE(window.page(), contacts.data());
}

TEST_F(DashboardWindowTest, TheContactsBadgeFollowsTheIncomingRequests)
{
    DashboardWindow window(services());
    QCoro::waitFor(requests->refresh());
    for (DashboardTab tab : allTabs())
        EXPECT_EQ(window.badge(tab), std::nullopt);

    // Cy and Dee ask Ada.
    server->store().newContactRequest(cyId, QStringLiteral("ada@vornix.test"), QString());
    auto& dee = server->store().createAccount(QStringLiteral("dee@vornix.test"));
    server->store().newContactRequest(dee.id, QStringLiteral("ada@vornix.test"), QString());
    center.post(panel::vornixContactRequestsChanged);
    ASSERT_TRUE(waitUntil([&] { return window.badge(DashboardTab::contacts) == 2; }));
    for (DashboardTab tab : {DashboardTab::account, DashboardTab::security, DashboardTab::preferences})
        EXPECT_EQ(window.badge(tab), std::nullopt);

    // Answered one by one: the badge counts down and goes.
    QCoro::waitFor(requests->accept(requests->incoming().front()));
    ASSERT_TRUE(waitUntil([&] { return window.badge(DashboardTab::contacts) == 1; }));
    QCoro::waitFor(requests->decline(requests->incoming().front()));
    ASSERT_TRUE(waitUntil([&] { return !window.badge(DashboardTab::contacts).has_value(); }));
}

// The dashboard keeps the light look on a dark desktop, through a switch of look too, and draws
// its controls light; every text of each page fits. Its pictures go to the screenshots' folder.
TEST_F(DashboardWindowTest, TheWindowStaysLightOnADarkDesktopAndEveryTextFits)
{
    const bool was = ui::Appearance::shared().isDark();
    ui::Appearance::shared().setDark(true);
    {
        DashboardWindow window(services());
        window.resize(900, 640);
        window.show();
        ui::Appearance::shared().setDark(false);
        ui::Appearance::shared().setDark(true);
        const QColor background = window.palette().color(QPalette::Window);
        EXPECT_GT(background.lightness(), 200) << background.name().toStdString();
        for (DashboardTab tab : {DashboardTab::account, DashboardTab::contacts, DashboardTab::preferences}) {
            window.setSelectedTab(tab);
            QApplication::processEvents();
            const QImage picture = window.grab().toImage();
            // The page's corner, away from its texts: light.
            const QPoint page = window.page()->mapTo(&window, QPoint(window.page()->width() - 4, 4));
            EXPECT_GT(picture.pixelColor(page).lightness(), 200)
                << window.page()->objectName().toStdString() << " " << picture.pixelColor(page).name().toStdString();
            for (QWidget* control : window.page()->findChildren<QWidget*>()) {
                if (control->inherits("vornix::ui::CheckBox") || control->inherits("vornix::ui::TextField")) {
                    EXPECT_FALSE(ui::drawsDark(control)) << control->objectName().toStdString();
                }
            }
            EXPECT_EQ(test::cutTexts(&window), std::vector<std::string>{}) << window.page()->objectName().toStdString();
            test::saveLook(&window, QStringLiteral("dashboard-") + window.page()->objectName());
        }
    }
    ui::Appearance::shared().setDark(was);
}
