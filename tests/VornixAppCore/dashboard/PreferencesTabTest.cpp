// The Preferences page over stand-in services: sub-tabs offered and requested, a pane made afresh
// on each selection with its poll ending with it, the statistics panes' figures on the manual
// clock, and the privacy choices reaching the running share only while hosting.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>

#include "Platform/UserDefaults.h"
#include "VornixAppCore/dashboard/PreferencesTab.h"
#include "VornixAppCore/shell/LoginItemController.h"
#include "VornixAppCore/ui/Fonts.h"
#include "VornixAppCore/ui/PanelButton.h"
#include "support/LookCheck.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"
#include "support/TestUtil.h"

namespace vornix::test {
namespace {

using account::PreferencesSubTab;
using dashboard::PreferencesServices;
using dashboard::PreferencesTab;
using namespace std::chrono_literals;

// The desktop's autostart as the test sets it; adding may be refused.
class StandInRegistrar final : public shell::LoginItemRegistering {
public:
    // What the desktop reports now; a test may set it directly to imitate a change made outside
    // the application.
    shell::LoginItemStatus current = shell::LoginItemStatus::notRegistered;
    // While this holds a reason, registering returns it and leaves the status as it was.
    std::optional<QString> refusal;
    shell::LoginItemStatus status() const override { return current; }
    std::optional<QString> registerItem() override
    {
        if (refusal) {
            return refusal;
        }
        current = shell::LoginItemStatus::enabled;
        return std::nullopt;
    }
    std::optional<QString> unregisterItem() override
    {
        current = shell::LoginItemStatus::notRegistered;
        return std::nullopt;
    }
    bool hasSettingsPage() const override { return false; }
    bool openSettingsPage() override { return false; }
};

class PreferencesTabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The suite is named after the running test, so tests do not see each other's settings.
        // Clearing it first also drops values left by an earlier run that ended before its
        // TearDown.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        defaults =
            &platform::UserDefaults::suite(QStringLiteral("prefs-%1-%2").arg(info->test_suite_name(), info->name()));
        defaults->removeAll();
    }
    void TearDown() override
    {
        // The tab goes before the settings are cleared, since it works on them and on the other
        // members of this fixture.
        tab.reset();
        defaults->removeAll();
    }

    // The application as the fixture scripts it.
    struct StandIn final : PreferencesServices {
        // Keeps a reference to the fixture and reads its fields at the moment of each call, so a
        // test can change a field and the next poll or showing sees it.
        explicit StandIn(PreferencesTabTest& test) : t(test) {}
        std::unique_ptr<shell::LoginItemController> makeLoginItem() override
        {
            return std::make_unique<shell::LoginItemController>(t.registrar, QStringLiteral("Vornix"), true,
                                                                *t.defaults);
        }
        void applyDiagnosticsConsent() override { ++t.consentApplied; }
        void showFeedback() override {}
        std::optional<api::VornixUser> currentUser() const override
        {
            // Signed out means no user at all, so the administrator flag has no effect then.
            if (!t.signedIn) {
                return std::nullopt;
            }
            api::VornixUser u;
            u.isAdmin = t.admin;
            return u;
        }
        bool callConnected() const override { return t.connected; }
        bool hasPeer() const override { return t.hasPeer; }
        std::optional<events::AudioSnapshotData> firstPeerAudio() const override
        {
            // Counted even when there is no audio to return, so a test can tell a poll that asked
            // from one that stopped at the call or peer check.
            ++t.audioAsks;
            return t.audio;
        }
        std::optional<account::ProcessFigures> pollProcess() override
        {
            ++t.processPolls;
            return t.figures;
        }
        bool canUploadLogs() const override { return t.canUpload; }
        void showSessionLogs() override {}
        QString baseURL() const override { return t.baseURL; }
        bool isHosting() const override { return t.hosting; }
        std::vector<capture::MaskableApp> loadHiddenApps() override { return t.stored; }
        std::optional<QString> chooseDesktopFile(QWidget*) override { return t.picked; }
        std::optional<capture::MaskableApp> resolveApp(const QString& path) override
        {
            if (path.endsWith(QLatin1String("broken.desktop"))) {
                return std::nullopt;
            }
            // Takes the file name and cuts the eight characters of ".desktop":
            // "/usr/share/applications/arc.desktop" gives "arc". The path must therefore end in
            // that suffix. The id serves as the name too.
            const QString id = path.section(QLatin1Char('/'), -1).chopped(8);
            return capture::MaskableApp{id, id, false};
        }
        // Stored as the mask stores them: the next showing lists them.
        void saveHiddenIDs(const std::set<QString>& ids) override
        {
            // Every call is recorded as the full set, then the stored list is rebuilt from it in
            // the set's sorted order. Here "zoom" gets a display name, and other ids stand for
            // themselves.
            t.saves.push_back(ids);
            t.stored.clear();
            for (const QString& id : ids) {
                t.stored.push_back({id, id == QLatin1String("zoom") ? QStringLiteral("Zoom") : id, true});
            }
        }
        void reloadMask() override { ++t.reloads; }
        void setDesktopIconsHidden(bool hide) override { t.iconCalls.push_back(hide); }
        void setNotificationsHidden(bool hide) override { t.notificationCalls.push_back(hide); }
        QStringList installedApplicationIds() override { return t.installed; }
        QImage appIcon(const QString&) override { return {}; }
        PreferencesTabTest& t;
    };

    PreferencesTab& make()
    {
        // The new tab is built before the assignment destroys the previous one, so widget pointers
        // taken from an earlier make() are dead afterwards. The address of the pending request is
        // passed so that the tab can clear it.
        tab = std::make_unique<PreferencesTab>(
            standIn, dashboard::PreferencesSettings{*defaults, clock, QStringLiteral("https://vornix.app")}, &pending);
        tab->resize(800, 700);
        tab->show();
        return *tab;
    }

    // Filled in SetUp, because the suite's name depends on the running test; the fixture does not
    // own it.
    platform::UserDefaults* defaults = nullptr;
    // Time stands still until a test advances it, which makes the number of polls exact.
    platform::ManualClock clock;
    StandInRegistrar registrar;
    int consentApplied = 0;
    bool signedIn = true;
    bool admin = false;
    bool connected = false;
    bool hasPeer = false;
    bool canUpload = false;
    bool hosting = false;
    int audioAsks = 0;
    int processPolls = 0;
    int reloads = 0;
    std::optional<events::AudioSnapshotData> audio;
    std::optional<account::ProcessFigures> figures;
    QString baseURL = QStringLiteral("http://127.0.0.1:4000");
    std::vector<capture::MaskableApp> stored;
    std::optional<QString> picked;
    std::vector<std::set<QString>> saves;
    std::vector<bool> iconCalls;
    std::vector<bool> notificationCalls;
    QStringList installed;
    // The name of a sub-tab somebody asked for; it stays set until a tab that offers it takes it.
    std::optional<QString> pending;
    StandIn standIn{*this};
    // Declared after everything it refers to: members are destroyed in reverse order, so the tab
    // would go first even without TearDown.
    std::unique_ptr<PreferencesTab> tab;
    // The one pane the tab shows (a pane lives only while selected), and its name.
    QWidget* shownPane() const
    {
        // Matches on the end of the object name and returns the first hit, so a new pane must keep
        // the "SettingsPane" ending to be found, and other widgets in the tab must not use it.
        for (QWidget* w : tab->findChildren<QWidget*>()) {
            if (w->objectName().endsWith(QLatin1String("SettingsPane")))
                return w;
        }
        return nullptr;
    }
    QString paneName() const
    {
        const QWidget* shown = shownPane();
        return shown ? shown->objectName() : QString();
    }
};

QStringList segments(PreferencesTab& tab)
{
    QStringList names;
    for (auto* b : tab.findChildren<QAbstractButton*>()) {
        // isHidden() tells whether the button itself was hidden, whereas isVisible() would also
        // depend on its parents being on screen.
        if (b->objectName().startsWith(QLatin1String("preferencesSegment_")) && !b->isHidden()) {
            names << b->text();
        }
    }
    return names;
}

TEST_F(PreferencesTabTest, AdministratorsGetFourSegmentsOthersThree)
{
    admin = true;
    EXPECT_EQ(segments(make()), (QStringList{"General", "Audio", "Privacy", "Advanced"}));
    admin = false;
    EXPECT_EQ(segments(make()), (QStringList{"General", "Audio", "Privacy"}));
    signedIn = false;
    EXPECT_EQ(segments(make()), (QStringList{"General", "Audio", "Privacy"}));
}

TEST_F(PreferencesTabTest, RequestedSubTabIsAppliedWhenOfferedAndClearedOnlyThen)
{
    // Set before the tab is made: building and showing it is enough to apply the request, without
    // a call to applyRequestedSubTab().
    pending = QStringLiteral("Privacy");
    make();
    EXPECT_EQ(paneName(), QStringLiteral("privacySettingsPane"));
    EXPECT_FALSE(pending);

    // The name is matched with its case, so "privacy" is no sub-tab and the request stays. General
    // is selected first because Privacy is already open and a wrong match would go unnoticed.
    pending = QStringLiteral("privacy");
    tab->setSelectedSubTab(PreferencesSubTab::general);
    tab->applyRequestedSubTab();
    EXPECT_EQ(paneName(), QStringLiteral("generalSettingsPane"));
    EXPECT_EQ(pending, QStringLiteral("privacy"));

    pending = QStringLiteral("Advanced"); // not offered to this user
    tab->applyRequestedSubTab();
    EXPECT_EQ(paneName(), QStringLiteral("generalSettingsPane"));
    EXPECT_EQ(pending, QStringLiteral("Advanced"));
    // The request left over from the previous tab is still pending, and the new tab takes it now
    // that the user is offered Advanced.
    admin = true;
    make();
    EXPECT_EQ(paneName(), QStringLiteral("advancedSettingsPane"));
    EXPECT_FALSE(pending);
}

TEST_F(PreferencesTabTest, GeneralPaneShowsTheDesktopsAnswerAndAppliesConsentAtOnce)
{
    registrar.refusal = QStringLiteral("read-only folder");
    make();
    QWidget* pane = shownPane();
    auto* launch = pane->findChild<QCheckBox*>(QStringLiteral("launchAtLoginToggle"));
    auto* error = pane->findChild<QLabel*>(QStringLiteral("loginItemError"));
    EXPECT_FALSE(launch->isChecked());
    EXPECT_FALSE(error->isVisible());
    // The click alone would tick the box; it has to fall back because the registrar refused and
    // its status is still notRegistered.
    launch->click();
    EXPECT_FALSE(launch->isChecked()); // refused: the switch shows what the desktop says
    EXPECT_TRUE(error->isVisible());
    EXPECT_FALSE(error->text().isEmpty());
    registrar.refusal.reset();
    launch->click();
    EXPECT_TRUE(launch->isChecked());
    EXPECT_FALSE(error->isVisible());
    // Switched off outside the application: shown when the pane comes back on screen.
    registrar.current = shell::LoginItemStatus::notRegistered;
    // Nothing announces the outside change, so the pane has to read the status again when it is
    // shown.
    pane->hide();
    pane->show();
    EXPECT_FALSE(launch->isChecked());

    auto* diagnostics = pane->findChild<QCheckBox*>(QStringLiteral("shareDiagnosticsToggle"));
    EXPECT_TRUE(diagnostics->isChecked()); // nothing stored: on
    diagnostics->click();
    // The fallback passed here is true, so false can only come from a stored value and not from a
    // missing key.
    EXPECT_FALSE(defaults->boolValue(QStringLiteral("vornix.general.shareDiagnostics"), true));
    EXPECT_EQ(consentApplied, 1);
}

TEST_F(PreferencesTabTest, TheGeneralPaneFitsItsPageAtTheWindowsDefaultSize)
{
    // Text widths depend on the font, so the interface's fonts must be registered before anything
    // is measured.
    ui::registerInterfaceFonts();
    for (const bool dark : {false, true}) {
        // Set before make(), so the whole tab is built in the look under test.
        ui::Appearance::shared().setDark(dark);
        make();
        // The dashboard opens at 940 x 640; the sidebar takes 220 of it.
        tab->resize(720, 640);
        // Lets the pending layout work from the resize finish before texts and heights are
        // measured.
        QCoreApplication::processEvents();
        EXPECT_EQ(cutTexts(tab.get()), std::vector<std::string>{}) << (dark ? "dark" : "light");
        // A setting's name keeps to one line where its row has the room.
        for (const QLabel* label : tab->findChildren<QLabel*>()) {
            if (label->text() == QLatin1String("Share crash reports and diagnostics")) {
                // A label wrapped onto a second line is at least two line spacings high, so
                // anything below that is one line.
                EXPECT_LT(label->height(), 2 * label->fontMetrics().lineSpacing()) << label->width();
            }
        }
        // The pane's buttons are the kit's painted ones, not the toolkit's stock push button.
        EXPECT_NE(tab->findChild<ui::PanelButton*>(QStringLiteral("sendFeedbackButton")), nullptr);
        saveLook(tab.get(), QStringLiteral("preferences-general"));
    }
    // The appearance is shared by the whole process; without this the tests that follow would run
    // dark.
    ui::Appearance::shared().setDark(false);
}

TEST_F(PreferencesTabTest, AudioPanePollsEveryTwoSecondsOnlyWhileSelected)
{
    make().setSelectedSubTab(PreferencesSubTab::audio);
    // A QPointer turns null when the pane is deleted, which is how the end of this test sees it
    // go.
    QPointer<QWidget> pane = shownPane();
    auto notInCall = [&] { return pane->findChild<QLabel*>(QStringLiteral("audioNotInCall"))->isVisible(); };
    EXPECT_TRUE(notInCall());

    connected = true;
    hasPeer = true;
    events::AudioSnapshotData s;
    s.codec = QStringLiteral("opus");
    // 32999 bits per second must read 32 kbps: the figure is cut to whole thousands, where
    // rounding would give 33.
    s.bitrateBps = 32999;
    audio = s;
    // One period passes. The count of one also shows that no audio was asked for while there was
    // no call.
    clock.advance(2s);
    EXPECT_EQ(audioAsks, 1);
    ASSERT_TRUE(waitUntil([&] { return pane->findChild<QWidget*>(QStringLiteral("audioStatsGrid")) != nullptr; }));
    EXPECT_FALSE(notInCall());
    EXPECT_EQ(pane->findChild<QLabel*>(QStringLiteral("stat_Bitrate"))->text(), QStringLiteral("32 kbps"));
    // A connected call whose peer list is momentarily empty keeps the figures.
    hasPeer = false;
    // Connected but without a peer, the poll skips the audio question, so the count stays at one
    // and the old figures remain.
    clock.advance(2s);
    EXPECT_EQ(audioAsks, 1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(notInCall());
    connected = false;
    clock.advance(2s);
    EXPECT_TRUE(notInCall());

    tab->setSelectedSubTab(PreferencesSubTab::general);
    ASSERT_TRUE(waitUntil([&] { return pane.isNull(); }));
    connected = true;
    hasPeer = true;
    // Ten seconds would be five more polls, with call and peer both present; a surviving timer
    // would bring the count to six.
    clock.advance(10s);
    EXPECT_EQ(audioAsks, 1); // the poll went with its pane
}

TEST_F(PreferencesTabTest, AdvancedPaneShowsFiguresEnvironmentAndLogsRow)
{
    admin = true;
    figures = account::ProcessFigures{12.345, 157'286'400, 42};
    make().setSelectedSubTab(PreferencesSubTab::advanced);
    QWidget* pane = shownPane();
    // The first poll happens on selection, before the clock has moved.
    EXPECT_EQ(processPolls, 1); // at once
    EXPECT_EQ(pane->findChild<QLabel*>(QStringLiteral("stat_CPU"))->text(), QStringLiteral("12.3%"));
    // A loopback address reads as development and keeps its port; the public address further down
    // reads as production with the host alone.
    EXPECT_EQ(pane->findChild<QLabel*>(QStringLiteral("environmentLabel"))->text(),
              QStringLiteral("Development (127.0.0.1:4000)"));
    EXPECT_FALSE(pane->findChild<QWidget*>(QStringLiteral("sessionLogsRow"))->isVisible());

    figures.reset();
    canUpload = true;
    baseURL = QStringLiteral("https://vornix.app");
    // One tick has to refresh the figures, the logs row and the environment text together, as
    // nothing else tells the pane that they changed.
    clock.advance(2s);
    EXPECT_EQ(processPolls, 2);
    EXPECT_TRUE(pane->findChild<QLabel*>(QStringLiteral("processStatsUnavailable"))->isVisible());
    EXPECT_TRUE(pane->findChild<QWidget*>(QStringLiteral("sessionLogsRow"))->isVisible());
    EXPECT_EQ(pane->findChild<QLabel*>(QStringLiteral("environmentLabel"))->text(),
              QStringLiteral("Production (vornix.app)"));
}

TEST_F(PreferencesTabTest, PrivacyChoicesReachTheShareOnlyWhileHosting)
{
    // Installed application ids decide the examples in the description: these two appear there as
    // Slack and Telegram.
    installed = {QStringLiteral("slack"), QStringLiteral("org.telegram.desktop")};
    stored = {{"zoom", "Zoom", true}};
    pending = QStringLiteral("Privacy");
    make();
    QWidget* pane = shownPane();
    EXPECT_EQ(pane->findChild<QLabel*>(QStringLiteral("hideNotificationsDescription"))->text(),
              QStringLiteral("Slack, Telegram, and other notifications will be hidden from your shared screen, but "
                             "still visible to you."));
    EXPECT_FALSE(pane->findChild<QWidget*>(QStringLiteral("liveSessionNote"))->isVisible());
    auto* icons = pane->findChild<QCheckBox*>(QStringLiteral("hideDesktopIconsToggle"));
    auto* notifications = pane->findChild<QCheckBox*>(QStringLiteral("hideNotificationsToggle"));
    // With nothing stored, hiding icons starts off and hiding notifications starts on; the clicks
    // below depend on these starting values.
    EXPECT_FALSE(icons->isChecked());
    EXPECT_TRUE(notifications->isChecked());

    // Not hosting: only stored.
    icons->click();
    EXPECT_TRUE(defaults->boolValue(dashboard::kHideDesktopIconsKey, false));
    EXPECT_TRUE(iconCalls.empty());
    picked = QStringLiteral("/usr/share/applications/arc.desktop");
    auto* list = pane->findChild<QListWidget*>(QStringLiteral("hiddenAppsList"));
    auto* add = pane->findChild<QAbstractButton*>(QStringLiteral("addHiddenAppButton"));
    add->click();
    // The new entry "arc" joins the stored "zoom" and is listed before it. The save carries the
    // whole set, not just the addition.
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("arc"));
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0], (std::set<QString>{"arc", "zoom"}));
    EXPECT_EQ(reloads, 0);
    // Three adds that must change nothing: a duplicate, a file that cannot be resolved, and a
    // cancelled choice. The save count therefore stays at one.
    add->click(); // listed already: nothing saved
    picked = QStringLiteral("/tmp/broken.desktop");
    add->click();
    picked.reset(); // cancelled
    add->click();
    EXPECT_EQ(saves.size(), 1u);

    // Hosting: applied to the running share at once.
    hosting = true;
    // The pane picks up the change in hosting when it is shown again.
    pane->hide();
    pane->show();
    EXPECT_TRUE(pane->findChild<QWidget*>(QStringLiteral("liveSessionNote"))->isVisible());
    // Icons were switched on earlier and notifications start on, so both clicks switch off and
    // send false. The single icon entry shows that the click made before hosting was not passed on
    // later.
    icons->click();
    notifications->click();
    EXPECT_EQ(iconCalls, std::vector<bool>{false});
    EXPECT_EQ(notificationCalls, std::vector<bool>{false});
    auto* remove = pane->findChild<QAbstractButton*>(QStringLiteral("removeHiddenAppButton"));
    EXPECT_FALSE(remove->isEnabled());
    list = pane->findChild<QListWidget*>(QStringLiteral("hiddenAppsList"));
    // Row 0 is "arc", so the set saved after the removal is "zoom" alone.
    list->item(0)->setSelected(true);
    EXPECT_TRUE(remove->isEnabled());
    remove->click();
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_EQ(saves[1], std::set<QString>{"zoom"});
    // Removing while hosting reloads the mask once, whereas the earlier add was saved without a
    // reload.
    EXPECT_EQ(reloads, 1);
    // The selected row is gone, so there is nothing left to remove until another one is selected.
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_GE(list->height(), 200);
}

} // namespace
} // namespace vornix::test
