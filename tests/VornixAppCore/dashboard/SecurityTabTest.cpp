// The Security page and its sheets over a scripted account service: sheets stay unshown until a
// running capture leaves them out, the set-up sheet draws a QR code and hands the codes to the
// backup-codes sheet, copied codes carry the secret mark, and the re-authentication sheet never
// sends on Return.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>

#include "VornixAppCore/dashboard/SecuritySheets.h"
#include "VornixAppCore/dashboard/SecurityTab.h"
#include "VornixAppCore/privacy/CaptureExclusion.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"
#include "support/ScriptedSecurityApi.h"
#include "support/TestUtil.h"

namespace vornix::test {
namespace {

using dashboard::BackupCodesSheet;
using dashboard::ChangePasswordSheet;
using dashboard::ReauthSheet;
using dashboard::SecurityTab;
using dashboard::TwoFactorSetupSheet;

// Searches all descendants and takes the last match. Returns null when there is none, which lets a
// test poll with it until a sheet has been created.
template <class T>
T* findSheet(QWidget& root)
{
    const auto all = root.findChildren<T*>();
    return all.isEmpty() ? nullptr : all.back();
}

// The default type suits the many lookups of buttons. Labels and line edits must name theirs,
// because both the object name and the type have to match or the result is null.
template <class T = QAbstractButton>
T* named(QWidget& root, const QString& name)
{
    return root.findChild<T*>(name);
}

// A capture that is running: every install is held until the test answers it.
class SecurityTabTest : public ::testing::Test, public roles::ShareProtection {
protected:
    // Only records the request, so the exclusion sees an install that is still under way. The list
    // of asked ids grows for the whole test, while the pending requests are emptied by
    // installAll().
    void applyProtectedWindows(const std::set<uint32_t>& ids, std::uint64_t request) override
    {
        asked.push_back(ids);
        pending.push_back(request);
    }
    void stopScreenShareForPrivacy(const QString& reason) override { stops.push_back(reason); }

    void SetUp() override
    {
        // The fixture itself plays the share, so requests from the exclusion land in the vectors
        // below. The manual clock means that its time limit passes only when a test advances it.
        exclusion = std::make_unique<privacy::CaptureExclusion>(*this, clock);
        api.user = api::VornixUser{};
        tab = std::make_unique<SecurityTab>(api, exclusion.get());
        tab->resize(700, 600);
        tab->show();
    }
    void TearDown() override
    {
        // The tab holds a plain pointer to the exclusion, so it and its sheets must go first.
        tab.reset();
        exclusion.reset();
    }
    void installAll()
    {
        // The requests are taken out of the member before any is answered. An answer may show or
        // close something and so make the exclusion ask again, which would append to the vector
        // during the loop. Such a new request stays pending for the next call.
        auto answers = std::move(pending);
        pending.clear();
        for (const auto request : answers) {
            exclusion->protectionApplied(request, capture::CaptureFilterInstall::installed(1));
        }
    }

    // The clock and the api are declared before the exclusion and the tab that are given
    // references to them, so they are also destroyed after them.
    platform::ManualClock clock;
    ScriptedSecurityApi api;
    std::vector<std::set<uint32_t>> asked;
    std::vector<std::uint64_t> pending; // the install requests, unanswered
    std::vector<QString> stops;
    std::unique_ptr<privacy::CaptureExclusion> exclusion;
    std::unique_ptr<SecurityTab> tab;
};

TEST_F(SecurityTabTest, ASheetShowsOnlyOnceTheCaptureLeavesItOut)
{
    tab->openChangePassword();
    auto* sheet = findSheet<ChangePasswordSheet>(*tab);
    ASSERT_TRUE(sheet);
    // Asking for winId() gives the sheet a native window even though it is still hidden. That is
    // how its id can be left out of the capture before anything reaches the screen.
    const auto id = static_cast<uint32_t>(sheet->winId());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].count(id));
    EXPECT_FALSE(sheet->isVisible());
    installAll();
    EXPECT_TRUE(sheet->isVisible());

    // Closing stops leaving it out.
    sheet->reject();
    // The request without the closed sheet is work queued on the clock, so it has to be run before
    // the second entry can be read.
    clock.runDue();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_FALSE(asked[1].count(id));
    EXPECT_TRUE(stops.empty());
}

TEST_F(SecurityTabTest, ACaptureThatNeverConfirmsIsStoppedBeforeTheSheetShows)
{
    tab->openSetup();
    auto* sheet = findSheet<TwoFactorSetupSheet>(*tab);
    ASSERT_TRUE(sheet);
    // The install is never answered here. The two steps bracket the time limit: at 4.9 seconds
    // nothing has happened, and at 5.1 the share has been stopped and the sheet is up.
    clock.advance(platform::fromSeconds(4.9));
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(stops.empty());
    clock.advance(platform::fromSeconds(0.2));
    ASSERT_EQ(stops.size(), 1u); // the share ends first
    EXPECT_TRUE(sheet->isVisible());
}

TEST_F(SecurityTabTest, SetUpDrawsTheQrCodeAndHandsTheCodesToTheBackupSheet)
{
    // The replies are scripted before openSetup(), because opening the sheet already sends the
    // set-up request.
    api.setupAnswers = {api::TwoFactorSetup{
        QStringLiteral("JBFHX9CSUMMI2IFV"), QStringLiteral("otpauth://totp/Vornix:ada?secret=JBFHX9CSUMMI2IFV"), {}}};
    api.doneAnswers = {api::Done{}};
    api.codeAnswers = {QStringList{QStringLiteral("11112222"), QStringLiteral("33334444"), QStringLiteral("55556666")}};
    api.meAnswers = {[] {
        api::VornixUser u;
        u.otpEnabled = true;
        u.backupCodesRemaining = 3;
        return u;
    }()};
    tab->openSetup();
    auto* sheet = findSheet<TwoFactorSetupSheet>(*tab);
    ASSERT_TRUE(sheet);
    installAll();
    // The reply arrives through the event loop, so the picture and the secret can be checked only
    // after the model holds the set-up.
    ASSERT_TRUE(waitUntil([&] { return sheet->model().setup().has_value(); }));
    ASSERT_TRUE(named<QLabel>(*sheet, QStringLiteral("twoFactorQrCode"))->pixmap().size() == QSize(200, 200));
    auto* secret = named<QLabel>(*sheet, QStringLiteral("twoFactorSecret"));
    EXPECT_FALSE(secret->isVisible());
    named(*sheet, QStringLiteral("showSecretButton"))->click();
    EXPECT_TRUE(secret->isVisible());
    EXPECT_EQ(secret->text(), QStringLiteral("JBFHX9CSUMMI2IFV"));

    auto* code = named<QLineEdit>(*sheet, QStringLiteral("twoFactorCodeField"));
    EXPECT_TRUE(code->inputMethodHints() & Qt::ImhSensitiveData);
    auto* enable = named(*sheet, QStringLiteral("enableTwoFactorButton"));
    // Five digits are one too few: the button stays disabled and Return sends nothing, so the
    // set-up request is still the only one sent. The sixth digit enables the button, and the same
    // key then submits.
    QTest::keyClicks(code, QStringLiteral("12345"));
    EXPECT_FALSE(enable->isEnabled());
    QTest::keyClick(code, Qt::Key_Return);
    EXPECT_EQ(api.sent.size(), 1u); // only the set-up so far
    QTest::keyClicks(code, QStringLiteral("6"));
    EXPECT_TRUE(enable->isEnabled());
    QTest::keyClick(code, Qt::Key_Return);

    // The backup-codes sheet is created only after the replies that follow the submitted code, so
    // the lookup is repeated until it stops returning null.
    ASSERT_TRUE(waitUntil([&] { return findSheet<BackupCodesSheet>(*tab) != nullptr; }));
    EXPECT_TRUE(tab->model().otpEnabled());
    auto* codes = findSheet<BackupCodesSheet>(*tab);
    EXPECT_FALSE(codes->isVisible()); // it too waits for the capture
    installAll();
    EXPECT_TRUE(codes->isVisible());
    auto* copy = named<QAbstractButton>(*codes, QStringLiteral("copyBackupCodesButton"));
    copy->click();
    EXPECT_EQ(copy->text(), QStringLiteral("\u2713 Copied"));
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied);
    // One code per line, with no line break after the last.
    EXPECT_EQ(copied->text(), QStringLiteral("11112222\n33334444\n55556666"));
    // Clipboard managers such as KDE's Klipper read this hint and keep the entry out of their
    // history.
    EXPECT_EQ(copied->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));

    // A QPointer turns null when its object is deleted, which lets the test tell a sheet that is
    // merely hidden from one that is gone.
    QPointer<BackupCodesSheet> shown(codes);
    named(*codes, QStringLiteral("backupCodesDoneButton"))->click();
    EXPECT_FALSE(tab->model().backupCodesToShow());
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->isVisible());
    // deleteLater() takes effect only when its event is delivered. No event loop runs at this
    // point, so the deferred deletions are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shown.isNull());
    clock.runDue();
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(asked.back().empty()) << "no closed sheet is left out any more";
}

TEST_F(SecurityTabTest, ReauthSheetSendsOnContinueOnlyAndKeepsTheTypedTextOnRefusal)
{
    api.doneAnswers = {api::VornixAPIError::of(api::VornixAPIError::Kind::reauthenticationRequired)};
    // Started on the model rather than through a button. The tab reacts to the model within this
    // call, so the sheet can be looked up on the next line.
    tab->model().beginReauth(account::SecurityTabModel::ReauthAction::disable);
    auto* sheet = findSheet<ReauthSheet>(*tab);
    ASSERT_TRUE(sheet);
    installAll();
    ASSERT_TRUE(sheet->isVisible());
    auto* field = named<QLineEdit>(*sheet, QStringLiteral("reauthField"));
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    auto* go = named(*sheet, QStringLiteral("reauthContinue"));
    EXPECT_FALSE(go->isEnabled());
    QTest::keyClicks(field, QStringLiteral("pw"));
    // There is text in the field by now, so an empty field is not what stops the request. The
    // sheet must also stay open, as Return in a dialog can otherwise press a default button.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(api.sent.empty());
    EXPECT_TRUE(sheet->isVisible());
    go->click();
    ASSERT_TRUE(waitUntil([&] { return tab->model().reauthError().has_value(); }));
    EXPECT_EQ(named<QLabel>(*sheet, QStringLiteral("reauthError"))->text(),
              QStringLiteral("That password didn’t work. Try again."));
    EXPECT_EQ(field->text(), QStringLiteral("pw"));
    // The switch goes from a password to a code, which is shown in clear. The field has to be
    // emptied along with it, or the typed password would become readable.
    named(*sheet, QStringLiteral("reauthModeSwitch"))->click();
    EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Authentication or backup code"));

    // Closing the sheet must also drop the action waiting in the model, or it would still count as
    // asked for.
    sheet->reject(); // Escape or the window's close
    EXPECT_FALSE(tab->model().reauthAction());
}

} // namespace
} // namespace vornix::test
