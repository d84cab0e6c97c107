// The launch-at-login model over a scripted registrar (the seam to the desktop): published values
// and texts for each answer, the intent key, the launch-time migration and reconcile; and the same
// model over the real autostart entry.
#include "VornixAppCore/shell/LoginItemController.h"

#include "Platform/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace vornix;
using namespace vornix::shell;

namespace {

// Answers with a set status; register and unregister either fail with a text or move the status.
class ScriptedRegistrar final : public LoginItemRegistering {
public:
    LoginItemStatus current = LoginItemStatus::notRegistered;
    std::optional<LoginItemStatus> afterRegister = LoginItemStatus::enabled;
    std::optional<LoginItemStatus> afterUnregister = LoginItemStatus::notRegistered;
    std::optional<QString> registerError;
    std::optional<QString> unregisterError;
    bool settingsPage = true;
    QStringList calls;

    LoginItemStatus status() const override { return current; }
    std::optional<QString> registerItem() override
    {
        calls << QStringLiteral("register");
        if (registerError)
            return registerError;
        if (afterRegister)
            current = *afterRegister;
        return std::nullopt;
    }
    std::optional<QString> unregisterItem() override
    {
        calls << QStringLiteral("unregister");
        if (unregisterError)
            return unregisterError;
        if (afterUnregister)
            current = *afterUnregister;
        return std::nullopt;
    }
    bool hasSettingsPage() const override { return settingsPage; }
    bool openSettingsPage() override
    {
        calls << QStringLiteral("open settings");
        return settingsPage;
    }
};

// A suite of the test's own: ctest runs each test in its own process, side by side, and a shared
// suite's file would let one test see another's writes.
platform::UserDefaults& freshDefaults()
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    auto& defaults =
        platform::UserDefaults::suite(QStringLiteral("login-item-test-") + QString::fromLatin1(test->name()));
    defaults.removeAll();
    return defaults;
}

const QString kPlace = QStringLiteral("your desktop's Startup Applications settings");

} // namespace

TEST(LoginItemControllerTest, EachAnswerOfTheDesktopBecomesValuesTextAndIntent)
{
    struct Case {
        const char* label;
        LoginItemStatus initial;
        bool request;
        std::optional<LoginItemStatus> afterCall; // nullopt: the call changes nothing
        std::optional<QString> error;
        bool inApplications;
        bool enabled;
        bool canOpenSettings;
        QString lastError;               // empty: none
        std::optional<bool> intentAfter; // the key's value afterwards (intent true before the call)
    };
    const QString app = QStringLiteral("Vornix");
    const std::vector<Case> cases{
        {"switch on", LoginItemStatus::notRegistered, true, LoginItemStatus::enabled, {}, true, true, false, {}, true},
        {"switch off",
         LoginItemStatus::enabled,
         false,
         LoginItemStatus::notRegistered,
         {},
         true,
         false,
         false,
         {},
         std::nullopt},
        {"switched off by the user",
         LoginItemStatus::notRegistered,
         true,
         LoginItemStatus::requiresApproval,
         {},
         true,
         false,
         true,
         app + QStringLiteral(" is switched off in ") + kPlace + QLatin1Char('.'),
         true},
        {"copy not installed",
         LoginItemStatus::notRegistered,
         true,
         LoginItemStatus::notFound,
         {},
         false,
         false,
         false,
         QStringLiteral("Linux could not register this copy of Vornix for launch at login. Installing it may help — "
                        "otherwise you can add it yourself in ")
             + kPlace + QLatin1Char('.'),
         true},
        {"installed copy not found",
         LoginItemStatus::notRegistered,
         true,
         LoginItemStatus::notFound,
         {},
         true,
         false,
         false,
         QStringLiteral("Linux could not register Vornix for launch at login. You can add it yourself in ") + kPlace
             + QLatin1Char('.'),
         true},
        {"register refused", LoginItemStatus::notRegistered, true, std::nullopt, QStringLiteral("disk full"), true,
         false, false,
         QStringLiteral("Linux refused to add Vornix to your login items. This usually means the autostart folder "
                        "can't be written. (disk full)"),
         true},
        {"register refused outside an install", LoginItemStatus::notRegistered, true, std::nullopt,
         QStringLiteral("denied"), false, false, false,
         QStringLiteral("Linux refused to add Vornix to your login items. This usually means the autostart folder "
                        "can't be written; running it from outside an installed location can also be the cause. "
                        "(denied)"),
         true},
        {"unregister refused", LoginItemStatus::enabled, false, std::nullopt, QStringLiteral("read-only"), true, true,
         false,
         QStringLiteral("Linux refused to remove Vornix from your login items. You can remove it in ") + kPlace
             + QStringLiteral(". (read-only)"),
         true},
        {"register without effect",
         LoginItemStatus::notRegistered,
         true,
         std::nullopt,
         {},
         true,
         false,
         false,
         QStringLiteral("Linux did not register Vornix for launch at login. Try again, or add Vornix in ") + kPlace
             + QLatin1Char('.'),
         true},
        {"unregister without effect",
         LoginItemStatus::enabled,
         false,
         std::nullopt,
         {},
         true,
         true,
         false,
         QStringLiteral("Linux did not remove Vornix from your login items. You can remove it in ") + kPlace
             + QLatin1Char('.'),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto& defaults = freshDefaults();
        defaults.setBool(LoginItemController::desiredKey, true);
        ScriptedRegistrar registrar;
        registrar.current = c.initial;
        registrar.afterRegister = c.afterCall;
        registrar.afterUnregister = c.afterCall;
        registrar.registerError = c.error;
        registrar.unregisterError = c.error;
        platform::LogCapture capture;

        LoginItemController controller(registrar, app, c.inApplications, defaults);
        int changes = 0;
        QObject::connect(&controller, &LoginItemController::changed, [&] { ++changes; });
        controller.setEnabled(c.request);

        EXPECT_EQ(changes, 1);
        EXPECT_EQ(controller.isEnabled(), c.enabled);
        EXPECT_EQ(controller.canOpenSystemSettings(), c.canOpenSettings);
        EXPECT_EQ(controller.lastError().value_or(QString()), c.lastError);
        EXPECT_EQ(defaults.contains(LoginItemController::desiredKey), c.intentAfter.has_value());
        if (c.error) {
            EXPECT_TRUE(
                test::logged(capture, QStringLiteral("[LoginItem] ")
                                          + (c.request ? QStringLiteral("register") : QStringLiteral("unregister"))
                                          + QStringLiteral(" failed: ") + *c.error));
        }
        const bool noEffect = !c.error && !c.afterCall;
        EXPECT_EQ(capture.contains(QStringLiteral(") had no effect — status unchanged")), noEffect);
    }
}

TEST(LoginItemControllerTest, ANewModelShowsABrokenStateWithoutBeingAsked)
{
    auto& defaults = freshDefaults();
    ScriptedRegistrar registrar;
    registrar.current = LoginItemStatus::requiresApproval;
    LoginItemController controller(registrar, QStringLiteral("Vornix Dev"), true, defaults);
    EXPECT_FALSE(controller.isEnabled());
    EXPECT_TRUE(controller.canOpenSystemSettings());
    EXPECT_EQ(controller.lastError(), QStringLiteral("Vornix Dev is switched off in ") + kPlace + QLatin1Char('.'));
    EXPECT_TRUE(registrar.calls.isEmpty());
    EXPECT_FALSE(defaults.contains(LoginItemController::desiredKey)) << "reading never records an intent";
}

TEST(LoginItemControllerTest, TheSettingsButtonNeedsASwitchedOffEntryAndADesktopTool)
{
    auto& defaults = freshDefaults();
    ScriptedRegistrar registrar;
    registrar.current = LoginItemStatus::requiresApproval;
    registrar.settingsPage = false;
    LoginItemController without(registrar, QStringLiteral("Vornix"), true, defaults);
    EXPECT_FALSE(without.canOpenSystemSettings()) << "no tool on this desktop: the text alone";
    EXPECT_TRUE(without.lastError().has_value());

    registrar.settingsPage = true;
    LoginItemController with(registrar, QStringLiteral("Vornix"), true, defaults);
    ASSERT_TRUE(with.canOpenSystemSettings());
    // The user switches the entry on in the tool; coming back, the pane reads it.
    platform::LogCapture capture;
    registrar.current = LoginItemStatus::enabled;
    int changes = 0;
    QObject::connect(&with, &LoginItemController::changed, [&] { ++changes; });
    with.openSystemSettings();
    EXPECT_EQ(registrar.calls, QStringList{QStringLiteral("open settings")});
    EXPECT_TRUE(
        test::logged(capture, QStringLiteral("[LoginItem] opened the desktop's startup applications settings")));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(with.isEnabled());
    EXPECT_FALSE(with.canOpenSystemSettings());
    EXPECT_FALSE(with.lastError().has_value());
    EXPECT_FALSE(defaults.contains(LoginItemController::desiredKey)) << "opening the tool records no intent";
}

TEST(LoginItemControllerTest, LegacyPreferenceIsMigratedOnceAndRemoved)
{
    struct Case {
        const char* label;
        std::optional<bool> legacy;
        LoginItemStatus status;
        QStringList calls;
        QString line;
    };
    const std::vector<Case> cases{
        {"on, not registered",
         true,
         LoginItemStatus::notRegistered,
         {QStringLiteral("register")},
         QStringLiteral("[LoginItem] migrated legacy launch-at-login preference — enabled=true error=none")},
        {"on, already enabled",
         true,
         LoginItemStatus::enabled,
         {},
         QStringLiteral("[LoginItem] legacy preference was on; status is already enabled — leaving it alone")},
        {"on, switched off",
         true,
         LoginItemStatus::requiresApproval,
         {},
         QStringLiteral("[LoginItem] legacy preference was on; status is already requiresApproval — leaving it alone")},
        {"off", false, LoginItemStatus::notRegistered, {}, {}},
        {"absent", std::nullopt, LoginItemStatus::notRegistered, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto& defaults = freshDefaults();
        if (c.legacy)
            defaults.setBool(LoginItemController::legacyKey, *c.legacy);
        ScriptedRegistrar registrar;
        registrar.current = c.status;
        platform::LogCapture capture;
        LoginItemController::migrateLegacyPreference(defaults, registrar, QStringLiteral("Vornix"), true);
        EXPECT_EQ(registrar.calls, c.calls);
        EXPECT_FALSE(defaults.contains(LoginItemController::legacyKey));
        if (!c.line.isEmpty()) {
            EXPECT_TRUE(test::logged(capture, c.line));
        } else {
            EXPECT_EQ(capture.count(QStringLiteral("[LoginItem]")), 0) << capture.dump().toStdString();
        }
        EXPECT_EQ(defaults.boolValue(LoginItemController::desiredKey), c.calls.size() == 1)
            << "a migration that enabled the item records the intent";
    }
}

TEST(LoginItemControllerTest, ReconcilePutsBackALostEntryOnlyWhileWanted)
{
    struct Case {
        const char* label;
        bool wanted;
        LoginItemStatus status;
        std::optional<QString> unregisterError;
        std::optional<QString> registerError;
        std::optional<LoginItemStatus> afterRegister;
        QStringList calls;
        QStringList lines;
    };
    const QString lost =
        QStringLiteral("[LoginItem] reconcile: launch at login is wanted but status is .notFound — re-registering");
    const std::vector<Case> cases{
        {"lost and put back",
         true,
         LoginItemStatus::notFound,
         {},
         {},
         LoginItemStatus::enabled,
         {QStringLiteral("unregister"), QStringLiteral("register")},
         {lost, QStringLiteral("[LoginItem] reconcile succeeded — launch at login re-registered")}},
        {"unregister fails, register still tried",
         true,
         LoginItemStatus::notFound,
         QStringLiteral("busy"),
         {},
         LoginItemStatus::enabled,
         {QStringLiteral("unregister"), QStringLiteral("register")},
         {QStringLiteral("[LoginItem] reconcile: unregister threw busy — trying register anyway")}},
        {"register fails",
         true,
         LoginItemStatus::notFound,
         {},
         QStringLiteral("denied"),
         {},
         {QStringLiteral("unregister"), QStringLiteral("register")},
         {QStringLiteral("[LoginItem] reconcile failed: register threw denied")}},
        {"register does not take",
         true,
         LoginItemStatus::notFound,
         {},
         {},
         LoginItemStatus::notFound,
         {QStringLiteral("unregister"), QStringLiteral("register")},
         {QStringLiteral("[LoginItem] reconcile did not take — status is now notFound")}},
        {"switched off by the user",
         true,
         LoginItemStatus::requiresApproval,
         {},
         {},
         {},
         {},
         {QStringLiteral("[LoginItem] reconcile skipped — launch at login is wanted but switched off in the "
                         "desktop's settings")}},
        {"not registered", true, LoginItemStatus::notRegistered, {}, {}, {}, {}, {}},
        {"not wanted", false, LoginItemStatus::notFound, {}, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto& defaults = freshDefaults();
        if (c.wanted)
            defaults.setBool(LoginItemController::desiredKey, true);
        ScriptedRegistrar registrar;
        registrar.current = c.status;
        registrar.unregisterError = c.unregisterError;
        registrar.afterUnregister = c.status; // removing a lost entry leaves it lost
        registrar.registerError = c.registerError;
        registrar.afterRegister = c.afterRegister;
        platform::LogCapture capture;
        LoginItemController::reconcile(defaults, registrar);
        EXPECT_EQ(registrar.calls, c.calls);
        for (const QString& line : c.lines)
            EXPECT_TRUE(test::logged(capture, line));
        if (c.lines.isEmpty()) {
            EXPECT_EQ(capture.count(QStringLiteral("[LoginItem]")), 0) << capture.dump().toStdString();
        }
        EXPECT_EQ(defaults.contains(LoginItemController::desiredKey), c.wanted) << "the reconcile never writes intent";
    }
}

TEST(LoginItemControllerTest, InstalledLocationsAreWholeFolders)
{
    QTemporaryDir dir;
    const QString apps = dir.filePath(QStringLiteral("opt"));
    QDir().mkpath(apps + QStringLiteral("/vornix/bin"));
    QDir().mkpath(dir.filePath(QStringLiteral("optional/vornix")));
    QFile::link(apps + QStringLiteral("/vornix"), dir.filePath(QStringLiteral("link")));
    const QStringList folders{apps};
    EXPECT_TRUE(LoginItemController::isInsideApplicationsFolder(apps + QStringLiteral("/vornix/bin"), folders));
    EXPECT_TRUE(LoginItemController::isInsideApplicationsFolder(apps, folders));
    EXPECT_TRUE(LoginItemController::isInsideApplicationsFolder(dir.filePath(QStringLiteral("link/bin")), folders))
        << "a link into the folder counts as inside";
    EXPECT_FALSE(
        LoginItemController::isInsideApplicationsFolder(dir.filePath(QStringLiteral("optional/vornix")), folders))
        << "a sibling whose name starts with the same letters";
    EXPECT_FALSE(
        LoginItemController::isInsideApplicationsFolder(dir.filePath(QStringLiteral("Downloads/vornix")), folders));
    EXPECT_FALSE(LoginItemController::isInsideApplicationsFolder(apps, {}));
}

TEST(LoginItemControllerTest, TheSwitchOverTheRealAutostartEntry)
{
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("vornix"));
    QFile f(program);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString folder = dir.filePath(QStringLiteral("autostart"));
    SystemLoginItemRegistrar registrar(QStringLiteral("com.vornix.app"), QStringLiteral("Vornix"), program, folder);
    auto& defaults = freshDefaults();

    LoginItemController controller(registrar, QStringLiteral("Vornix"), false, defaults);
    EXPECT_FALSE(controller.isEnabled());
    controller.setEnabled(true);
    EXPECT_TRUE(controller.isEnabled());
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/com.vornix.app.desktop")));
    EXPECT_TRUE(defaults.boolValue(LoginItemController::desiredKey));

    // The program moves away: the entry is lost, and the launch's reconcile writes it afresh from
    // the running copy.
    ASSERT_TRUE(QFile::rename(program, program + QStringLiteral("-moved")));
    EXPECT_EQ(registrar.status(), LoginItemStatus::notFound);
    SystemLoginItemRegistrar moved(QStringLiteral("com.vornix.app"), QStringLiteral("Vornix"),
                                   program + QStringLiteral("-moved"), folder);
    platform::LogCapture capture;
    LoginItemController::reconcile(defaults, moved);
    EXPECT_TRUE(test::logged(capture, QStringLiteral("[LoginItem] reconcile succeeded")));
    EXPECT_EQ(moved.status(), LoginItemStatus::enabled);

    LoginItemController again(moved, QStringLiteral("Vornix"), false, defaults);
    again.setEnabled(false);
    EXPECT_FALSE(again.isEnabled());
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/com.vornix.app.desktop")));
    EXPECT_FALSE(defaults.contains(LoginItemController::desiredKey));
}
