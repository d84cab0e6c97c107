// The dashboard's version row over the updater's delegate: what it shows for each status, what a
// click does (install a handed-over update at once, start the user's check, or nothing while busy
// or without an updater), the hover rule, the spinner on the manual clock and the caption's year.
#include "VornixAppCore/dashboard/SidebarVersionRow.h"

#include "Platform/NotificationCenter.h"
#include "VornixAppCore/shell/UpdateDelegate.h"
#include "support/ManualClock.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

#include <memory>

using namespace vornix;
using namespace vornix::dashboard;
using shell::UpdateStatus;
using Mark = VersionRowLook::Mark;

namespace {

// A transport that never answers, so a check stays in progress, and counts what was asked.
class SilentTransport final : public update::UpdateTransport {
public:
    // The completion callback is dropped unused, so no fetch ever finishes and the updater stays
    // in its check until it is destroyed.
    int fetches = 0;
    void fetch(const QUrl&, qint64, Done) override { ++fetches; }
};

// Stands in so that an Updater can be built. The tests count installs through the callback they
// hand to the delegate, not through this class.
class NoInstaller final : public update::UpdateInstaller {
public:
    bool canInstall() const override { return true; }
    std::optional<QString> install(const QByteArray&, const update::UpdateItem&) override { return std::nullopt; }
};

// Only the version matters to these tests, since it appears in the row's text. The other fields
// are filler.
update::UpdateItem item(const char* version)
{
    return update::UpdateItem{QString::fromLatin1(version), QUrl(QStringLiteral("https://h/a")), 1, {}};
}

class SidebarVersionRowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        updater = std::make_unique<update::Updater>(
            update::UpdaterSettings{QUrl(QStringLiteral("https://updates.invalid/feed.json")), QByteArray(32, 'k'),
                                    QStringLiteral("1.0")},
            transport, installer);
        // The link is made in both directions: the delegate needs the updater to start a check,
        // and the updater needs the delegate to report to.
        delegate.setUpdater(updater.get());
        updater->setDelegate(&delegate);
    }

    // Sends the event straight to the widget, so the handler has run on return and neither a real
    // pointer nor a shown window is needed.
    void hover(QWidget* widget)
    {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(widget, &enter);
    }

    void leave(QWidget* widget)
    {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(widget, &event);
    }

    platform::ManualClock clock;
    platform::NotificationCenter center;
    // The delegate reads this through the lambda below, so a test can begin or end a call after
    // the delegate has been built.
    bool callIdle = true;
    shell::UpdateDelegate delegate{[this] { return callIdle; }, clock, center};
    SilentTransport transport;
    NoInstaller installer;
    // Declared last and so destroyed first, while the transport and installer it refers to still
    // exist.
    std::unique_ptr<update::Updater> updater;
};

} // namespace

TEST_F(SidebarVersionRowTest, EachStatusHasItsTextsMarkWidthAndState)
{
    const QString v = shell::UpdateDelegate::currentVersion();
    struct Case {
        UpdateStatus status;
        QString primary;
        QString secondary;
        VersionRowLook look;
    };
    // In each look the first number is the width of the mark and the last flag is busy, which is
    // set only for checking and downloading.
    const Case cases[] = {
        {UpdateStatus::idle(), "Version " + v, "Check for updates", {14, Mark::refresh, {}, false, false}},
        {UpdateStatus::checking(), "Version " + v, "Checking for updates…", {12, Mark::spinner, {}, false, true}},
        {UpdateStatus::upToDate(), "Version " + v, "You're up to date", {14, Mark::check, {}, false, false}},
        {UpdateStatus::downloading(),
         "Downloading update…",
         "Installs on next restart",
         {12, Mark::spinner, {}, true, true}},
        {UpdateStatus::available("2.0"), "Update available", v + " → 2.0", {54, Mark::pill, "Update", true, false}},
        {UpdateStatus::readyToInstall("2.1"), "Update ready", v + " → 2.1", {54, Mark::pill, "Restart", true, false}},
        {UpdateStatus::failed(), "Version " + v, "Couldn't check — retry", {14, Mark::refresh, {}, false, false}},
    };
    // One row goes through all the cases, so anything left over from the previous status would
    // show up as a mismatch in the next.
    SidebarVersionRow row(delegate, nullptr, clock);
    VersionRowButton* button = row.button();
    EXPECT_EQ(button->objectName(), "sidebarVersionRow");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.primary.toStdString() + " / " + c.secondary.toStdString());
        delegate.setStatus(c.status);
        EXPECT_EQ(button->primaryText(), c.primary);
        EXPECT_EQ(button->secondaryText(), c.secondary);
        EXPECT_EQ(button->look(), c.look);
        EXPECT_EQ(button->isEnabled(), !c.look.busy) << "the row follows the status as it changes";
    }
    // The text gets what the mark leaves of a fixed total of 156: a pill of 54 leaves 102, and an
    // icon of 14 leaves 142.
    EXPECT_EQ(versionRowTextWidth(versionRowLook(UpdateStatus::available("2.0"))), 102);
    EXPECT_EQ(versionRowTextWidth(versionRowLook(UpdateStatus::idle())), 142);
}

TEST_F(SidebarVersionRowTest, AClickInstallsAHandedOverUpdateAtOnceWithoutANewCheck)
{
    SidebarVersionRow row(delegate, nullptr, clock);
    int installs = 0;
    // Offered during a call: held, the row reads "Restart".
    callIdle = false;
    // The callback is what performs the install. With a call in progress the delegate keeps it
    // instead of running it, which is what makes the status ready to install.
    delegate.updaterWillInstallUpdateOnQuit(item("2.0"), [&] { ++installs; });
    ASSERT_EQ(delegate.status(), UpdateStatus::readyToInstall("2.0"));
    EXPECT_EQ(row.button()->look().pillTitle, "Restart");

    row.button()->click();
    EXPECT_EQ(installs, 1);
    // No fetch shows that the click used the update already in hand and did not start a check.
    EXPECT_EQ(transport.fetches, 0);
    callIdle = true;
    // Ending the call and letting five seconds pass gives the delegate its chance to run a held
    // install. The click must have used it up, so the count stays at 1.
    center.post(QStringLiteral("vornixCallStateChanged"));
    clock.advance(5.0);
    EXPECT_EQ(installs, 1) << "the held install ran once, not again after the call";
}

TEST_F(SidebarVersionRowTest, AClickStartsTheUsersCheckExceptWhileBusyOrWithoutAnUpdater)
{
    SidebarVersionRow row(delegate, nullptr, clock);
    VersionRowButton* button = row.button();
    int expectedFetches = 0;
    // An available update belongs in this list because only its status is set here. No install was
    // handed over, so a click has nothing to run and starts a check.
    for (const UpdateStatus& status :
         {UpdateStatus::idle(), UpdateStatus::upToDate(), UpdateStatus::available("2.0"), UpdateStatus::failed()}) {
        // A fresh updater each round: a check in progress would refuse the next one.
        updater = std::make_unique<update::Updater>(
            update::UpdaterSettings{QUrl(QStringLiteral("https://updates.invalid/feed.json")), QByteArray(32, 'k'),
                                    QStringLiteral("1.0")},
            transport, installer);
        // The assignment above destroyed the previous updater, so the delegate has to be pointed
        // at the new one before the click.
        delegate.setUpdater(updater.get());
        delegate.setStatus(status);
        button->click();
        // The transport is shared by all rounds and its count is never reset, so the expected
        // number grows by one each time and reaches 4 after the loop.
        ++expectedFetches;
        EXPECT_EQ(delegate.status(), UpdateStatus::checking()) << "the row shows the check at once";
        EXPECT_EQ(transport.fetches, expectedFetches);
        EXPECT_FALSE(button->isEnabled());
    }

    // Busy: the button is disabled and even a direct activation does nothing.
    for (const UpdateStatus& status : {UpdateStatus::checking(), UpdateStatus::downloading()}) {
        delegate.setStatus(status);
        button->click();
        button->activate();
        EXPECT_EQ(delegate.status(), status);
        EXPECT_EQ(transport.fetches, expectedFetches);
    }

    // The updater gone: nothing changes.
    updater.reset();
    // A failed status starts a check in the loop above, so here only the missing updater can be
    // what stops it.
    delegate.setStatus(UpdateStatus::failed());
    button->click();
    EXPECT_EQ(delegate.status(), UpdateStatus::failed());
    EXPECT_EQ(transport.fetches, expectedFetches);
}

TEST_F(SidebarVersionRowTest, HoverIsOnlyForARowThatCanBeUsedAndEndsWhenItGetsBusy)
{
    SidebarVersionRow row(delegate, nullptr, clock);
    VersionRowButton* button = row.button();
    // The highlight is what the row draws.
    const auto drawn = [&] { return button->grab().toImage(); };
    const QImage idle = drawn();
    hover(button);
    EXPECT_NE(drawn(), idle) << "highlighted";
    leave(button);
    EXPECT_EQ(drawn(), idle);

    hover(button);
    // The row turns busy while it is hovered. The pointer then leaves so that the reference image
    // is surely without a highlight, and hovering again must not change a pixel. The clock stands
    // still throughout, so the spinner cannot cause a difference.
    delegate.setStatus(UpdateStatus::checking());
    leave(button);
    const QImage checking = drawn();
    hover(button);
    EXPECT_EQ(drawn(), checking) << "no highlight while checking";
    delegate.setStatus(UpdateStatus::downloading());
    leave(button);
    // A new reference is needed because the texts differ from those shown while checking.
    const QImage downloading = drawn();
    hover(button);
    EXPECT_EQ(drawn(), downloading) << "nor while downloading";
}

TEST_F(SidebarVersionRowTest, TheSpinnerStepsOnTheClockOnlyWhileChecking)
{
    SidebarVersionRow row(delegate, nullptr, clock);
    VersionRowButton* button = row.button();
    // Counted first because other users of the clock may already have timers waiting. The test
    // looks only at the difference.
    const int timersBefore = clock.pendingCount();
    delegate.setStatus(UpdateStatus::checking());
    EXPECT_EQ(clock.pendingCount(), timersBefore + 1) << "the spinner steps";
    const QImage frame = button->grab().toImage();
    clock.advance(0.5);
    EXPECT_NE(button->grab().toImage(), frame) << "a later frame";
    // Downloading shows the spinner too, so going there from checking must keep a single timer: a
    // second one would make this the baseline plus 2.
    delegate.setStatus(UpdateStatus::downloading());
    EXPECT_EQ(clock.pendingCount(), timersBefore + 1) << "one spinner";
    delegate.setStatus(UpdateStatus::upToDate());
    // Leaving the busy states has to cancel the timer, or the row would keep stepping a spinner
    // that it no longer draws.
    EXPECT_EQ(clock.pendingCount(), timersBefore) << "no timer left running";
}

TEST_F(SidebarVersionRowTest, TheCaptionShowsTheYearWhenDrawn)
{
    // Set before the row is built, because the caption is checked before anything has been drawn.
    // Noon in June is far from the turn of the year, so no time zone can shift the date into
    // another one.
    clock.setWallTime(QDateTime(QDate(2027, 6, 1), QTime(12, 0), Qt::UTC));
    SidebarVersionRow row(delegate, nullptr, clock);
    EXPECT_EQ(row.captionText(), "\u00A9 2027 The Vornix Authors.");
    auto* caption = row.findChild<QLabel*>(QStringLiteral("sidebarVersionCaption"));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), row.captionText());

    clock.setWallTime(QDateTime(QDate(2028, 6, 1), QTime(12, 0), Qt::UTC));
    // Moving the clock alone announces nothing to the row. Resizing and painting the same row is
    // what brings its caption to the new year, so a dashboard left open over New Year does not
    // need to be rebuilt.
    row.resize(220, 80);
    row.grab();
    EXPECT_EQ(caption->text(), "\u00A9 2028 The Vornix Authors.");
}
