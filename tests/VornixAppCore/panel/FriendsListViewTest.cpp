// The panel's widgets offscreen over a scripted source, recording actions and the manual clock:
// what shows in each phase, the identifiers end-to-end runs use, what each control calls, rows kept
// across refreshes, the duration, the link feedback and the notices' own removal.
#include <gtest/gtest.h>

#include "PanelFixtures.h"
#include "VornixAppCore/panel/ContactListView.h"
#include "VornixAppCore/panel/FriendRow.h"
#include "VornixAppCore/panel/FriendsListModel.h"
#include "VornixAppCore/panel/FriendsListView.h"
#include "VornixAppCore/panel/InCallSection.h"
#include "VornixAppCore/panel/PanelAccount.h"
#include "VornixAppCore/panel/PanelHeader.h"
#include "VornixAppCore/panel/PanelPlans.h"
#include "VornixAppCore/panel/PanelStatusViews.h"
#include "VornixAppCore/sharing/DisplayPickerView.h"
#include "VornixAppCore/ui/Fonts.h"
#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/callflow/PresenceManager.h"
#include "support/LookCheck.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"
#include "support/ScratchAvatars.h"
#include "support/TestUtil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QLabel>
#include <QMenu>
#include <QScopeGuard>

namespace vornix::test {
namespace {

using namespace panel;
using callflow::CallState;

// Plain fields answer the model's questions; a test changes them and then posts a notification to
// make the model look again. The quality has a field of its own, apart from the call reading,
// because the view's periodic tick asks for it separately.
class Source final : public PopoverSource {
public:
    std::vector<Friend> friends;
    bool fetched = true;
    std::optional<MissedCall> missed;
    bool authenticated = true;
    session::ServerConnectionStatus status = session::ServerConnectionStatus::connected;
    CallReading call;
    std::optional<ConnectionQuality> quality;

    // When set, the contacts are the presence manager's, as in the app.
    const callflow::PresenceManager* presence = nullptr;

    std::vector<Friend> allFriends() const override { return presence ? presence->allFriends() : friends; }
    bool hasFetchedFriends() const override { return fetched; }
    std::optional<MissedCall> missedCall() const override { return missed; }
    bool isAuthenticated() const override { return authenticated; }
    std::optional<QString> currentUserName() const override { return QStringLiteral("ada"); }
    session::ServerConnectionStatus connectionStatus() const override { return status; }
    CallReading readCall() const override { return call; }
    std::optional<ConnectionQuality> connectionQuality() const override { return quality; }
};

// The invitation link's answer, given when the test says so.
class LinkAnswer : public QObject {
    Q_OBJECT
public:
    // The awaiting request resumes on the event loop's next turn.
    void answer()
    {
        emit answered();
        QCoreApplication::processEvents();
    }
signals:
    void answered();
};

// Records every action; the two asynchronous ones answer when the test says so.
class Actions final : public PanelActions {
public:
    QStringList calls;
    // No value means there is nothing to choose, so no picker opens; a list is what the picker
    // shows.
    std::optional<std::vector<DisplayChoice>> displays;
    bool missedWasThere = true;
    int linkRequests = 0;

    void startCall(const QString& id) override { calls << QStringLiteral("startCall ") + id; }
    void endSession(const QString& reason) override { calls << QStringLiteral("endSession ") + reason; }
    void acceptIncomingCall() override { calls << QStringLiteral("accept"); }
    void rejectIncomingCall() override { calls << QStringLiteral("reject"); }
    void addPeerToRoom(const QString& id) override { calls << QStringLiteral("add ") + id; }
    bool clearMissedCall() override
    {
        calls << QStringLiteral("clearMissedCall");
        return missedWasThere;
    }
    void toggleMute() override { calls << QStringLiteral("toggleMute"); }
    void toggleWebcam() override { calls << QStringLiteral("toggleWebcam"); }
    QCoro::Task<std::optional<std::vector<DisplayChoice>>> startScreenShareOrPickDisplay() override
    {
        // Answers without suspending, so the displays field has to be set before the share button
        // is clicked.
        calls << QStringLiteral("shareOrPick");
        co_return displays;
    }
    void startScreenShare(std::optional<std::uint32_t> id) override
    {
        calls << QStringLiteral("share %1").arg(id ? QString::number(*id) : QStringLiteral("default"));
    }
    void stopScreenShare() override { calls << QStringLiteral("stopShare"); }
    QCoro::Task<bool> copyInviteLink() override
    {
        // Counted before the wait, so a second request is noticed even while the first is
        // unanswered.
        ++linkRequests;
        co_await qCoro(&linkAnswer, &LinkAnswer::answered);
        // Read after the wake-up: the value at the time of the answer counts, not the one at the
        // click.
        co_return linkOk;
    }
    void openSoloPreview() override { calls << QStringLiteral("preview"); }
    void stopControl(const QString& id) override { calls << QStringLiteral("stopControl ") + id; }

    LinkAnswer linkAnswer;
    bool linkOk = true;
};

class StatsAsked : public overlays::StatsToggle {
public:
    void toggleStatsPopover(QWidget*) override { ++toggles; }
    int toggles = 0;
};

// Counts the sign-in screen's fresh starts; quitting is recorded with the panel's actions.
class AccountMenu : public PanelAccount {
public:
    // Holds a reference to the list owned by Actions, so quitting lands in the same sequence as
    // the panel's other actions. The list must outlive this object.
    explicit AccountMenu(QStringList& calls) : m_calls(calls) {}
    std::optional<api::VornixUser> currentUser() const override { return std::nullopt; }
    void showPreferences() override {}
    void sendFeedback() override {}
    void logOut() override {}
    void quit() override { m_calls << QStringLiteral("quit"); }
    void signedOut() override { ++signInResets; }
    int signInResets = 0;

private:
    QStringList& m_calls;
};

// Builds the real view over the real model, with the source, the actions and the clock under the
// test's control. Widgets are looked up by object name, so renaming one in the panel breaks the
// tests that use it. Time-based behaviour moves with clock.advance, while animations and resumed
// coroutines need the event loop, which is what waitUntil and processEvents are for.
class PanelView : public ::testing::Test {
protected:
    // Script the source first: the model reads it while being made, and the view draws from the
    // model. Calling this again gives a fresh model and view over the same source.
    FriendsListView& make()
    {
        model = std::make_unique<FriendsListModel>(source, center);
        view =
            std::make_unique<FriendsListView>(*model, source, actions, avatars.cache, stats, account, nullptr, clock);
        view->show();
        return *view;
    }

    template <typename T = QWidget>
    T* find(const QString& name) const
    {
        return view->findChild<T*>(name);
    }
    // Asks whether the widget would be visible inside the view, which also takes hidden parents in
    // between into account. A name that is not found counts as not shown, so a false result does
    // not tell hidden from missing.
    bool shows(const QString& name) const
    {
        const QWidget* w = find(name);
        return w && w->isVisibleTo(view.get());
    }
    // A failed assertion leaves this helper but not the calling test, which runs on with the
    // failure recorded. Where several rows hold a button of the same name, one of them is taken,
    // and the visibility check fails if it is a hidden one.
    void click(const QString& name)
    {
        auto* button = find<QAbstractButton>(name);
        ASSERT_TRUE(button) << name.toStdString();
        ASSERT_TRUE(button->isVisibleTo(view.get())) << name.toStdString();
        button->click();
    }
    void callStateChanged() { center.post(vornixCallStateChanged); }
    ContactListView* contacts() const { return view->findChild<ContactListView*>(); }
    // The missed-call line a contact's row shows; empty when it shows none.
    QString missedText(const QString& id) const
    {
        const QWidget* row = find(QStringLiteral("friendRow_") + id);
        const auto* line = row ? row->findChild<QLabel*>(QStringLiteral("missedCallText")) : nullptr;
        return line && line->isVisibleTo(view.get()) ? line->text() : QString();
    }

    Source source;
    // Must come before account, which is given actions.calls when it is constructed.
    Actions actions;
    AccountMenu account{actions.calls};
    StatsAsked stats;
    platform::NotificationCenter center;
    // Time stands still until a test advances it; missed-call ages, the call duration and the
    // notices' removal are measured against it.
    platform::ManualClock clock;
    ScratchAvatars avatars;
    std::unique_ptr<FriendsListModel> model;
    // Declared after the model and the other objects it refers to, so it is destroyed before them.
    std::unique_ptr<FriendsListView> view;
    const int& signInResets = account.signInResets;
};

TEST_F(PanelView, SignedOutShowsNoMarkerAndSigningOutResetsTheSignIn)
{
    source.authenticated = false;
    make();
    EXPECT_FALSE(shows(QStringLiteral("friendsListView")));
    EXPECT_TRUE(shows(QStringLiteral("signInView")));

    source.authenticated = true;
    center.post(QStringLiteral("vornixAuthStateChanged"));
    EXPECT_TRUE(shows(QStringLiteral("friendsListView")));
    // Zero here also covers the start: being signed out from the beginning is no sign-out. The one
    // reset below comes from the change from signed in to signed out.
    EXPECT_EQ(signInResets, 0) << "signing in does not reset";
    source.authenticated = false;
    center.post(QStringLiteral("vornixAuthStateChanged"));
    EXPECT_FALSE(shows(QStringLiteral("friendsListView")));
    EXPECT_EQ(signInResets, 1);
}

TEST_F(PanelView, ContactsBodyLoadingEmptyAndList)
{
    // Neither the list nor the invitation may show yet: with nothing fetched, an empty list does
    // not mean there are no contacts.
    source.fetched = false;
    make();
    EXPECT_FALSE(shows(QStringLiteral("friendsScrollView")));
    EXPECT_FALSE(shows(QStringLiteral("emptyInviteMenu")));
    source.fetched = true;
    center.post(vornixPresenceUpdated);
    EXPECT_TRUE(shows(QStringLiteral("emptyInviteMenu")));
    source.friends = {contact("b", "Bo")};
    center.post(vornixPresenceUpdated);
    EXPECT_TRUE(shows(QStringLiteral("friendsScrollView")));
    EXPECT_TRUE(shows(QStringLiteral("friendRow_b")));
}

// The service lists 6,000 users: the presence manager announces once, the model changes once, and
// the panel ends with the bounded rows, the contact's among them.
TEST_F(PanelView, AServiceListOfThousandsIsOneChangeOfBoundedRows)
{
    callflow::PresenceManager presence(QStringLiteral("me"), center);
    // Makes ben a contact before the crowd arrives; the crowd lists his id again without a name,
    // and he must still hold one of the bounded rows.
    presence.mergeFetchedFriends({{QStringLiteral("ben"), QStringLiteral("Ben"), std::nullopt}});
    source.presence = &presence;
    // The model and view belong to the fixture and outlive the local presence manager. Declared
    // after it, this guard runs first and stops the source from pointing at an object about to go,
    // even when an assertion returns early.
    const auto unhook = qScopeGuard([this] { source.presence = nullptr; });
    make();
    int posts = 0;
    // Starts counting after make, so neither the merge above nor the model's first read is
    // included.
    const platform::ScopedObserver counting(
        vornixPresenceUpdated, [&](const platform::Notification&) { ++posts; }, center);
    int changes = 0;
    QObject::connect(model.get(), &FriendsListModel::changed, [&] { ++changes; });

    QList<callflow::PresenceEntry> crowd{{{QStringLiteral("id"), QStringLiteral("ben")}}};
    for (int i = 0; i < 6000; ++i) {
        crowd << callflow::PresenceEntry{{QStringLiteral("id"), QStringLiteral("u%1").arg(i)},
                                         {QStringLiteral("name"), QStringLiteral("User %1").arg(i)}};
    }
    presence.applyPresence(crowd);
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(model->state().friends.size(), callflow::PresenceManager::kMaxListed);
    EXPECT_EQ(view->findChildren<FriendRow*>().size(), qsizetype(callflow::PresenceManager::kMaxListed));
    ASSERT_TRUE(contacts()->row(QStringLiteral("ben")));
    EXPECT_TRUE(shows(QStringLiteral("friendRow_ben")));
    EXPECT_TRUE(shows(QStringLiteral("friendRow_u0")));
}

TEST_F(PanelView, RowClicksFollowTheTapRuleAndRowsSurviveRefreshes)
{
    // One contact for each outcome of a click: Bo can be called, Di is already in a call and Cy is
    // offline. Bo's name doubles as the markup case.
    source.friends = {contact("b", "<b>Bo</b>"), contact("d", "Di", inCall), contact("c", "Cy", offline)};
    make();
    FriendRow* bo = contacts()->row(QStringLiteral("b"));
    ASSERT_TRUE(bo);
    EXPECT_EQ(bo->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(contacts()->row(QStringLiteral("d"))->cursor().shape(), Qt::ArrowCursor);
    // Names show as typed, never as markup.
    for (QLabel* label : bo->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("<b>Bo</b>")) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }

    click(QStringLiteral("friendRow_b"));
    click(QStringLiteral("friendRow_d"));
    click(QStringLiteral("friendRow_c"));
    // Three clicks, one call: the rows of the busy and the offline contact ignore theirs.
    EXPECT_EQ(actions.calls, QStringList{QStringLiteral("startCall b")});

    // Calling Bo: same row, now with the calling pill and its cancel button; a click does nothing.
    source.call.state = CallState::inviting(QStringLiteral("b"));
    callStateChanged();
    // The same pointer: a refresh updates the row in place instead of replacing it, so bo stays
    // valid for the rest of the test.
    EXPECT_EQ(contacts()->row(QStringLiteral("b")), bo);
    EXPECT_TRUE(shows(QStringLiteral("callingIndicator")));
    EXPECT_EQ(bo->look().trailing, TrailingCase::calling);
    click(QStringLiteral("friendRow_b"));
    click(QStringLiteral("cancelCallButton"));
    EXPECT_EQ(actions.calls.last(), QStringLiteral("endSession user_cancel_invite"));
    // One startCall and one endSession. A third entry would mean the click on the row being called
    // did something.
    EXPECT_EQ(actions.calls.size(), 2);
    EXPECT_EQ(bo->cursor().shape(), Qt::ArrowCursor);
}

// Starting a call changes the call state at once, which re-plans the list and gives the row new
// actions while the old one still runs: the contact it was given must outlive that.
TEST_F(PanelView, AnActionThatRefreshesTheListKeepsItsContact)
{
    source.friends = {contact("b", "Bo")};
    make();
    QString calledId;
    FriendRow* row = contacts()->row(QStringLiteral("b"));
    FriendRow::Actions actions;
    // bo is a copy kept inside the closure. Updating the list hands the row a new set of actions,
    // and if that destroyed the running closure, reading bo afterwards would read freed memory.
    actions.onTap = [&, bo = source.friends[0]]() {
        contacts()->update(QString()); // a refresh in the middle of the action
        calledId = bo.id;
    };
    // The inputs the list gives the row, with actions of the test's own.
    const RowInputs inputs = planContactList(model->state(), QString(), false, false).online.at(0);
    ASSERT_EQ(inputs.contact.id, QStringLiteral("b"));
    row->setInputs(inputs, actions);
    click(QStringLiteral("friendRow_b"));
    EXPECT_EQ(calledId, QStringLiteral("b"));
}

TEST_F(PanelView, RingingRowAnswersAndDeclines)
{
    source.friends = {contact("b", "Bo"), contact("c", "Cy")};
    source.call.state = CallState::ringing(QStringLiteral("b"), QStringLiteral("Bo"));
    make();
    EXPECT_TRUE(shows(QStringLiteral("incomingCallAccept")));
    // Hidden copies exist in the rows that are not ringing, so finding the button proves little;
    // Cy's is checked for visibility separately.
    EXPECT_EQ(view->findChildren<QWidget*>(QStringLiteral("incomingCallAccept")).size(), 2) << "every row has the line";
    EXPECT_FALSE(contacts()
                     ->row(QStringLiteral("c"))
                     ->findChild<QWidget*>(QStringLiteral("incomingCallAccept"))
                     ->isVisibleTo(view.get()));
    click(QStringLiteral("incomingCallAccept"));
    click(QStringLiteral("incomingCallDecline"));
    EXPECT_EQ(actions.calls, (QStringList{QStringLiteral("accept"), QStringLiteral("reject")}));
}

TEST_F(PanelView, MissedCallTimeTicksAndDismissClearsIt)
{
    source.friends = {contact("d", "Di", offline)};
    make();
    // Stamped with the manual clock, so the age starts at nothing; 120 seconds later it reads 2
    // min, with no notification in between. The text follows from the view's own tick.
    source.missed = MissedCall{QStringLiteral("d"), QStringLiteral("Di"), clock.wallNow()};
    center.post(vornixMissedCall);
    EXPECT_EQ(missedText(QStringLiteral("d")), QStringLiteral("Missed \u00B7 just now"));
    clock.advance(120.0);
    EXPECT_EQ(missedText(QStringLiteral("d")), QStringLiteral("Missed \u00B7 2 min ago"));
    FriendRow* di = contacts()->row(QStringLiteral("d"));
    EXPECT_EQ(di->look().trailing, TrailingCase::missed);
    EXPECT_FALSE(di->look().showsCallBack) << "offline: dismiss only";

    // Called directly because an offline caller's row offers no call-back button. The missed call
    // is cleared before the new call starts, and the recorded order pins that.
    contacts()->callBackMissedCaller();
    EXPECT_EQ(actions.calls, (QStringList{QStringLiteral("clearMissedCall"), QStringLiteral("startCall d")}));
    EXPECT_FALSE(model->state().missedCall);
    EXPECT_EQ(missedText(QStringLiteral("d")), QString());
}

TEST_F(PanelView, InCallCardNamesDurationAndControls)
{
    source.friends = {contact("b", "Bo"), contact("c", "Cy")};
    source.call.state = CallState::connected();
    source.call.primaryPeerId = QStringLiteral("b");
    source.call.currentCallPeerIds = {QStringLiteral("b")};
    source.call.callConnectedAt = clock.wallNow();
    source.call.controllingPeerIds = {QStringLiteral("b")};
    source.call.peers = {{QStringLiteral("b"), {}, std::nullopt}};
    make();
    EXPECT_TRUE(shows(QStringLiteral("connectedIndicator")));
    EXPECT_TRUE(shows(QStringLiteral("inCallSection")));
    EXPECT_FALSE(contacts()->row(QStringLiteral("b"))) << "the call's peer leaves the list";
    auto* duration = find<QLabel>(QStringLiteral("callDurationLabel"));
    EXPECT_EQ(duration->text(), QStringLiteral("0:00"));
    // Taken at 0:00 and compared at 1:11, where the narrower ones would shrink the label if digits
    // were not given equal places. 65 seconds read 1:05, and 6 more make 71, read as 1:11.
    const int startWidth = duration->sizeHint().width();
    clock.advance(65.0);
    EXPECT_EQ(duration->text(), QStringLiteral("1:05"));
    clock.advance(6.0);
    EXPECT_EQ(duration->text(), QStringLiteral("1:11"));
    EXPECT_EQ(duration->sizeHint().width(), startWidth) << "the digits keep their places";
    EXPECT_EQ(duration->font().family(), ui::theme::font(11).family()) << "the panel's font";
    // Drawn green, not in the text colour of the statistics button it sits in.
    view->show();
    QCoreApplication::processEvents();
    const QImage drawn = duration->grab().toImage();
    int green = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor c = drawn.pixelColor(x, y);
            // A pixel counts when its green exceeds both other channels by more than 40. For
            // example (40, 180, 90) gives 180 - 90 = 90 and counts, while a grey of equal channels
            // gives 0. Antialiased edges may miss the mark, so a little over 10 such pixels is
            // enough.
            green += c.green() - std::max(c.red(), c.blue()) > 40 ? 1 : 0;
        }
    }
    EXPECT_GT(green, 10);
    // browserJoinEnabled was not set in the reading, and a connected call by itself does not bring
    // the link button.
    EXPECT_FALSE(shows(QStringLiteral("copyInviteLinkButton")));

    click(QStringLiteral("muteButton"));
    click(QStringLiteral("stopControlButton"));
    click(QStringLiteral("endCallButton"));
    EXPECT_EQ(actions.calls, (QStringList{QStringLiteral("toggleMute"), QStringLiteral("stopControl b"),
                                          QStringLiteral("endSession user_button_hangup")}));

    source.call.isMuted = true;
    // Only the mute notification follows, yet the sharing control changes too, because mute is
    // handled as a full refresh of the call state.
    source.call.isSharing = true;
    center.post(QStringLiteral("vornixMuteStateChanged"));
    EXPECT_TRUE(shows(QStringLiteral("unmuteButton")));
    EXPECT_FALSE(shows(QStringLiteral("muteButton")));
    EXPECT_TRUE(shows(QStringLiteral("muteIndicator")));
    EXPECT_TRUE(shows(QStringLiteral("stopScreenShareButton")));
    click(QStringLiteral("stopScreenShareButton"));
    EXPECT_EQ(actions.calls.last(), QStringLiteral("stopShare"));
}

TEST_F(PanelView, EveryTextFitsThePanelInBothLooks)
{
    ui::registerInterfaceFonts();
    for (const bool dark : {false, true}) {
        // The appearance is shared by the whole process, which is why the test puts it back to
        // light at its end.
        ui::Appearance::shared().setDark(dark);
        const char* look = dark ? "dark" : "light";
        // No contacts: the invitation's explanation, whole.
        source.friends = {};
        // Resets what the dark pass would otherwise inherit from the call staged in the light
        // pass.
        source.call = {};
        make();
        view->resize(340, 480);
        QCoreApplication::processEvents();
        ASSERT_TRUE(shows(QStringLiteral("emptyInviteMenu")));
        // cutTexts returns the offending texts, so a failure prints them; the view was sized and
        // laid out just before, as the measure depends on it.
        EXPECT_EQ(cutTexts(view.get()), std::vector<std::string>{}) << look;
        EXPECT_EQ(lowContrastTexts(view.get(), 3.0), std::vector<std::string>{}) << look;
        saveLook(view.get(), QStringLiteral("panel-empty"));

        // A three-person call with long names, one of them controlling.
        source.friends = {contact("b", "Benedikt Okaforonwuka"), contact("c", "Chen Wulfsberg-Lindqvist"),
                          contact("d", "Dana Ivanova")};
        source.call.state = CallState::connected();
        source.call.primaryPeerId = QStringLiteral("b");
        source.call.currentCallPeerIds = {QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
        source.call.callConnectedAt = clock.wallNow();
        source.call.controllingPeerIds = {QStringLiteral("b")};
        source.call.peers = {{QStringLiteral("b"), {}, std::nullopt}};
        make();
        view->resize(340, 480);
        QCoreApplication::processEvents();
        EXPECT_EQ(cutTexts(view.get()), std::vector<std::string>{}) << look;
        EXPECT_EQ(lowContrastTexts(view.get(), 3.0), std::vector<std::string>{}) << look;
        auto* title = find<ui::ElidingLabel>(QStringLiteral("inCallTitle"));
        ASSERT_TRUE(title);
        EXPECT_TRUE(title->fullText().startsWith(QStringLiteral("Benedikt Okaforonwuka, ")));
        // These names are meant not to fit at a width of 340: the label must differ from its full
        // text and end in an ellipsis, which cutTexts accepts as deliberate shortening.
        EXPECT_NE(title->text(), title->fullText());
        EXPECT_TRUE(title->text().endsWith(QChar(0x2026))) << title->text().toStdString();
        // Elided only where the row ends: the title reaches the hang-up button.
        auto* endCall = find<QWidget>(QStringLiteral("endCallButton"));
        ASSERT_TRUE(endCall);
        // The title's right edge may stop at most 16 short of the button's left edge. Both are
        // mapped to the view, as the two widgets need not share a parent.
        EXPECT_GE(title->mapTo(view.get(), QPoint(title->width(), 0)).x(),
                  endCall->mapTo(view.get(), QPoint(0, 0)).x() - 16)
            << look;
        const QString controller = find<QLabel>(QStringLiteral("controllingPeerName"))->text();
        EXPECT_TRUE(controller.endsWith(QStringLiteral(" is controlling this computer"))) << controller.toStdString();
        saveLook(view.get(), QStringLiteral("panel-call"));
    }
    ui::Appearance::shared().setDark(false);
}

TEST_F(PanelView, ShareWithSeveralDisplaysOpensThePicker)
{
    // A call with a contact list under it (its own height to give), and three displays: a full row.
    source.friends = {contact("b", "Bo"), contact("c", "Cy"), contact("d", "Di")};
    source.call.state = CallState::connected();
    source.call.primaryPeerId = QStringLiteral("b");
    source.call.currentCallPeerIds = {QStringLiteral("b")};
    actions.displays = std::vector<DisplayChoice>{{1, QStringLiteral("Left"), QRect(0, 0, 1920, 1080), true},
                                                  {7, QStringLiteral("Right"), QRect(1920, 0, 1920, 1080), false},
                                                  {9, QStringLiteral("Side"), QRect(3840, 0, 1280, 1024), false}};
    make();
    view->show();
    click(QStringLiteral("screenShareButton"));
    EXPECT_TRUE(shows(QStringLiteral("displayPicker")));
    EXPECT_FALSE(shows(QStringLiteral("screenShareButton"))) << "the picker stands in for the control";
    QCoreApplication::processEvents();
    // Every device drawn whole at the width the row's rule gives it, inside the card (10 from the
    // panel's edges), and every caption whole.
    const auto devices = view->findChildren<sharing::DisplayDeviceView*>();
    ASSERT_EQ(devices.size(), 3);
    for (const auto* device : devices) {
        EXPECT_TRUE(device->parentWidget()->rect().contains(device->geometry()))
            << device->parentWidget()->objectName().toStdString() << " holds its device";
        // QRect::right is left + width - 1, so a device at 10 with width 100 ends at 109; the
        // bounds below are checked in the view's coordinates.
        const QRect at(device->mapTo(view.get(), QPoint(0, 0)), device->size());
        EXPECT_GE(at.left(), 10) << device->parentWidget()->objectName().toStdString();
        EXPECT_LE(at.right(), FriendsListView::width - 10) << device->parentWidget()->objectName().toStdString();
    }
    EXPECT_EQ(cutTexts(view.get()), std::vector<std::string>{});
    saveLook(view.get(), QStringLiteral("panel-display-picker"));
    click(QStringLiteral("displayChoice_7"));
    // shareOrPick came from the button and share 7 from the choice, so the wait is for two
    // entries.
    ASSERT_TRUE(waitUntil([&] { return actions.calls.size() == 2; }));
    EXPECT_EQ(actions.calls, (QStringList{QStringLiteral("shareOrPick"), QStringLiteral("share 7")}));
    EXPECT_TRUE(shows(QStringLiteral("screenShareButton")));

    actions.displays.reset();
    click(QStringLiteral("screenShareButton"));
    EXPECT_FALSE(shows(QStringLiteral("displayPicker")));
}

TEST_F(PanelView, CopyInviteLinkMakesOneRequestAndClearsItsOwnResult)
{
    source.call.state = CallState::connected();
    source.call.browserJoinEnabled = true;
    make();
    auto* link = find<QAbstractButton>(QStringLiteral("copyInviteLinkButton"));
    ASSERT_TRUE(link->isVisibleTo(view.get()));
    link->click();
    // The first request is still suspended, so this click has to be swallowed instead of asking
    // again.
    link->click();
    EXPECT_EQ(actions.linkRequests, 1);
    actions.linkAnswer.answer();
    EXPECT_EQ(link->text(), QStringLiteral("Copied!"));
    // Just short of the limit: 1.9 and the 0.1 that follows make the 2 seconds the success text
    // stays. The failure text further down gets 3.
    clock.advance(1.9);
    EXPECT_EQ(link->text(), QStringLiteral("Copied!"));
    clock.advance(0.1);
    EXPECT_EQ(link->text(), QStringLiteral("Copy invite link"));

    actions.linkOk = false;
    link->click();
    actions.linkAnswer.answer();
    EXPECT_EQ(link->text(), QStringLiteral("Couldn't copy the link. Try again."));
    clock.advance(3.0);
    EXPECT_EQ(link->text(), QStringLiteral("Copy invite link"));
}

TEST_F(PanelView, CallErrorToastLeavesWithItsFirstTimer)
{
    make();
    center.post(vornixCallError, {{QStringLiteral("message"), QStringLiteral("Busy")}});
    ASSERT_TRUE(shows(QStringLiteral("callErrorToast")));
    // It moves in from the panel's top edge to 50 below it.
    EXPECT_TRUE(waitUntil([&] { return find(QStringLiteral("callErrorToast"))->y() == 50; }));
    clock.advance(3.0);
    // Comes 3 seconds into the first message. One second later the first timer, set for 4, takes
    // this text away after only 1 second on screen; the replacement sets no timer of its own.
    center.post(vornixCallError, {{QStringLiteral("message"), QStringLiteral("Declined")}});
    EXPECT_TRUE(shows(QStringLiteral("callErrorToast")));
    clock.advance(1.0);
    EXPECT_FALSE(model->state().callErrorMessage) << "the newer text leaves with the first timer";
    // isPresented turns false as soon as the notice starts to leave, while the widget stays
    // visible until its way out is finished, hence the wait that follows.
    EXPECT_FALSE(find<NoticeView>(QStringLiteral("callErrorToast"))->isPresented());
    EXPECT_TRUE(waitUntil([&] { return !shows(QStringLiteral("callErrorToast")); }));
    // A timer started by the second message would be a third entry here.
    EXPECT_EQ(clock.pendingCount(), 2) << "only the two ticks remain";
}

TEST_F(PanelView, InviteNoticeStaysSixSeconds)
{
    make();
    model->setInviteNotice(InviteNotice{QStringLiteral("You're now connected with Bo"), false});
    EXPECT_TRUE(shows(QStringLiteral("inviteNotice")));
    // 5.9 plus 0.1 makes the 6 seconds; leaving then takes event-loop time that the manual clock
    // does not move.
    clock.advance(5.9);
    EXPECT_TRUE(find<NoticeView>(QStringLiteral("inviteNotice"))->isPresented());
    clock.advance(0.1);
    EXPECT_FALSE(find<NoticeView>(QStringLiteral("inviteNotice"))->isPresented()) << "leaving";
    EXPECT_TRUE(waitUntil([&] { return !shows(QStringLiteral("inviteNotice")); }));
}

TEST_F(PanelView, NotConnectedRowAndQualityTick)
{
    make();
    EXPECT_FALSE(shows(QStringLiteral("notConnectedRow")));
    source.status = session::ServerConnectionStatus::notConnected;
    center.post(vornixServerConnectionChanged);
    EXPECT_TRUE(shows(QStringLiteral("notConnectedRow")));

    // Kept apart from the quality inside the call reading, so poor can arrive only through the
    // tick that asks connectionQuality().
    source.quality = ConnectionQuality::poor;
    clock.advance(5.0);
    EXPECT_EQ(model->state().connectionQuality, ConnectionQuality::good) << "no call: the tick does nothing";
    source.call.state = CallState::connected();
    callStateChanged();
    clock.advance(5.0);
    EXPECT_EQ(model->state().connectionQuality, ConnectionQuality::poor);
}

TEST_F(PanelView, AccountMenuEntries)
{
    make();
    auto* header = view->findChild<PanelHeader*>();
    ASSERT_TRUE(header);
    QStringList texts;
    QMenu* menu = header->findChild<QMenu*>();
    ASSERT_TRUE(menu);
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator())
            texts << action->text();
    }
    // The first entry has no text of its own, which is also why the height check below passes over
    // entries without text.
    EXPECT_EQ(texts, (QStringList{QString(), QStringLiteral("Settings"), QStringLiteral("Send Feedback"),
                                  QStringLiteral("Log Out"), QStringLiteral("Quit ") + appDisplayName()}));
    // The kit's menu: rounded (translucent, shaped without a compositor) with rows of room.
    EXPECT_TRUE(menu->testAttribute(Qt::WA_TranslucentBackground));
    // Polish and size the menu first: it was not opened, so its rows would not have their styled
    // geometry yet.
    menu->ensurePolished();
    menu->adjustSize();
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator() && !action->text().isEmpty()) {
            EXPECT_GE(menu->actionGeometry(action).height(), 26) << action->text().toStdString();
        }
    }
    // Quit is recorded through AccountMenu in the same list the panel's actions use; a single
    // entry shows that nothing else was triggered.
    menu->actions().last()->trigger();
    EXPECT_EQ(actions.calls, QStringList{QStringLiteral("quit")});
}

} // namespace
} // namespace vornix::test

#include "FriendsListViewTest.moc"
