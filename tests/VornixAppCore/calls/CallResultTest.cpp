// The call-result card: its texts and the person it finds among the contacts, and the card itself
// (offscreen) with its slide, its 8 s auto-close on the manual clock, replacement and "OK".
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>

#include "VornixAppCore/calls/CallResultPanel.h"
#include "support/ManualClock.h"
#include "support/ScratchAvatars.h"

namespace vornix::test {
namespace {

using callflow::Friend;
using calls::CallResultContent;
using calls::CallResultKind;
using calls::CallResultPanel;
using calls::makeCallResult;

// Checks makeCallResult as plain data, then drives a CallResultPanel whose time moves only when a
// test advances the ManualClock. A card on its way out is no longer panel.card() but stays a live
// widget until its fade is over and its deferred delete is delivered. The card tests therefore
// hold it in a QPointer, advance past the fade, flush the deletes and only then expect it gone.
Friend contact(const QString& id, const QString& name, const QString& avatar = {})
{
    Friend f;
    f.id = id;
    f.name = name;
    if (!avatar.isEmpty()) {
        f.avatarURL = QUrl(avatar);
    }
    return f;
}

// Every row is run with no id and no contacts, so the texts can depend only on kind, name and
// message. The two rejection rows differ in the message alone: without one the subtitle is absent
// rather than empty, with one it is the message in quotes.
TEST(CallResultContent, TitlesAndSubtitlesOfEveryOutcome)
{
    struct Case {
        CallResultKind kind;
        QString name;
        std::optional<QString> message;
        QString title;
        std::optional<QString> subtitle;
    };
    const std::vector<Case> cases = {
        {CallResultKind::timeout, "Ben", {}, "No answer", QStringLiteral("Ben didn't pick up")},
        {CallResultKind::wentOffline, "Ben", {}, "Ben went offline", QStringLiteral("Try again when they're back")},
        {CallResultKind::rejection, "Ana", {}, "Ana declined", std::nullopt},
        {CallResultKind::rejection, "Ana", QStringLiteral("In a meeting"), "Ana declined",
         QStringLiteral("\"In a meeting\"")},
        {CallResultKind::connectionLost, "Ben", {}, "Connection lost", QStringLiteral("The call with Ben has ended")},
        {CallResultKind::peerLeft, "Ben", {}, "Ben left the call", QStringLiteral("The call continues")},
        {CallResultKind::peerUnreachable,
         "Ben",
         {},
         "Couldn't connect to Ben",
         QStringLiteral("The call continues with the others")},
        {CallResultKind::couldNotConnect,
         "Ben",
         {},
         "Couldn't connect to Ben",
         QStringLiteral("The call could not be set up")},
    };
    for (const auto& c : cases) {
        const auto r = makeCallResult(c.kind, c.name, std::nullopt, {}, c.message);
        EXPECT_EQ(r.title, c.title);
        EXPECT_EQ(r.subtitle, c.subtitle) << c.title.toStdString();
    }
}

TEST(CallResultContent, ThePersonIsFoundByIdElseByNameAndOtherwiseColouredByTheName)
{
    // Two contacts share the name Ben so that a lookup by name and a lookup by id can give
    // different answers. Cy has no avatar, which separates "found, but without a picture" from
    // "not found".
    const std::vector<Friend> friends = {contact("1", "Ben", "https://a.example/ben1.png"),
                                         contact("2", "Ben", "https://a.example/ben2.png"), contact("3", "Cy")};
    struct Case {
        std::vector<Friend> friends;
        QString name;
        std::optional<QString> id;
        std::optional<QUrl> avatar;
        QString colourId;
    };
    const std::vector<Case> cases = {
        // No id: the first contact with the name.
        {friends, "Ben", std::nullopt, QUrl("https://a.example/ben1.png"), "1"},
        // An id wins over the name.
        {friends, "Ben", QStringLiteral("2"), QUrl("https://a.example/ben2.png"), "2"},
        {friends, "Someone", QStringLiteral("3"), std::nullopt, "3"},
        // An id no contact has: a letter avatar coloured by the name, though a Ben exists.
        {friends, "Ben", QStringLiteral("9"), std::nullopt, "Ben"},
        {{}, "Ben", std::nullopt, std::nullopt, "Ben"},
    };
    for (const auto& c : cases) {
        const auto r = makeCallResult(CallResultKind::timeout, c.name, c.id, c.friends);
        EXPECT_EQ(r.avatarURL, c.avatar) << c.name.toStdString() << " " << c.id.value_or("-").toStdString();
        // The id is the contact's when one is found, else the name: id "9" matches nobody, so the
        // result carries "Ben" and not "9".
        EXPECT_EQ(r.id, c.colourId);
        // The name stays as it was passed, even when the id finds a contact with another one:
        // "Someone" with id "3" does not become "Cy".
        EXPECT_EQ(r.name, c.name);
    }
}

class CallResultCard : public ::testing::Test {
protected:
    // Fills the content directly instead of through makeCallResult, so the card tests do not
    // depend on the wording of the outcomes.
    static CallResultContent result(const QString& title, const std::optional<QString>& subtitle = std::nullopt)
    {
        return CallResultContent{title, subtitle, std::nullopt, QStringLiteral("Ben"), QStringLiteral("Ben")};
    }
    static QString text(const QWidget* card, const QString& name)
    {
        const auto* label = card ? card->findChild<QLabel*>(name) : nullptr;
        return label ? label->text() : QStringLiteral("<none>");
    }
    // No event loop runs in these tests, so deferred deletes wait until they are sent by hand; the
    // null receiver means those of every object.
    void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    QRect restingFrame() const { return CallResultPanel::cardFrame(QGuiApplication::primaryScreen()->geometry()); }

    // The clock and the avatars come before the panel because it is built from them; members are
    // destroyed in reverse order, so both also outlive it.
    platform::ManualClock clock;
    ScratchAvatars avatars;
    CallResultPanel panel{avatars.cache, clock};
};

TEST_F(CallResultCard, SlidesDownIntoPlaceAtTheTopRightAndClosesItselfAfterEightSeconds)
{
    // A screen left of and above the origin: its right edge is at x = 0, so the card starts at 0 -
    // 20 - 365 = -385, and its top is 60 below the screen's, at -200 + 60 = -140.
    EXPECT_EQ(CallResultPanel::cardFrame(QRect(-1280, -200, 1280, 1024)), QRect(-365 - 20, -140, 365, 68));

    panel.show(result(QStringLiteral("No answer"), QStringLiteral("Ben didn't pick up")));
    QPointer<QWidget> card = panel.card();
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(text(card, "callResultTitle"), QStringLiteral("No answer"));
    EXPECT_EQ(text(card, "callResultSubtitle"), QStringLiteral("Ben didn't pick up"));
    const QRect rest = restingFrame();
    EXPECT_EQ(card->geometry(), rest.translated(0, -16)); // starts 16 above its place
    // Partway through the slide the card must be strictly between its start and its resting place,
    // so a jump straight to the end would fail.
    clock.advance(0.2);
    EXPECT_LT(card->geometry().y(), rest.y());
    EXPECT_GT(card->geometry().y(), rest.y() - 16);
    clock.advance(0.21);
    EXPECT_EQ(card->geometry(), rest);

    // 0.2 + 0.21 + 7.5 = 7.91 s since the card appeared, just short of the auto-close; the next
    // step takes it past 8 s.
    clock.advance(7.5);
    EXPECT_EQ(panel.card(), card.data());
    clock.advance(0.1); // 8.0 s after it appeared
    // The panel lets go of the card when the fade begins, not when it ends.
    EXPECT_EQ(panel.card(), nullptr);
    clock.advance(0.21); // the fade's last step
    flushDeletes();
    EXPECT_FALSE(card);
    EXPECT_EQ(clock.pendingCount(), 0) << "no dismissal or fade left to run";
}

TEST_F(CallResultCard, ANewResultReplacesTheCardWhichFadesOutAndTheOldTimerNoLongerCounts)
{
    panel.show(result(QStringLiteral("Ana declined")));
    QPointer<QWidget> first = panel.card();
    EXPECT_EQ(text(first, "callResultSubtitle"), QStringLiteral("<none>"));
    clock.advance(2.0);
    panel.show(result(QStringLiteral("No answer"), QStringLiteral("Ben didn't pick up")));
    QPointer<QWidget> second = panel.card();
    ASSERT_TRUE(first && second && first != second);
    EXPECT_TRUE(first->isVisible()); // fading out
    clock.advance(0.21);             // the fade's last step
    flushDeletes();
    EXPECT_FALSE(first); // faded out in 0.2 s

    // 2.0 + 0.21 + 6.3 = 8.51 s for the first card but only 6.51 s for the second, so a leftover
    // first timer would close the wrong card here.
    clock.advance(6.3); // 8.5 s after the first appeared: its timer was cancelled
    EXPECT_EQ(panel.card(), second.data());
    clock.advance(1.5); // 8.0 s after the second appeared
    EXPECT_EQ(panel.card(), nullptr);
}

TEST_F(CallResultCard, OkClosesAtOnceAndPeerTextsStayPlainOnOneLine)
{
    // The title mixes markup, a line break and a right-to-left override character, as a text sent
    // by the other person could.
    panel.show(result(QStringLiteral("<b>Eve</b>\ndeclined\u202E"), QStringLiteral("\"line one\nline two\"")));
    QPointer<QWidget> card = panel.card();
    ASSERT_TRUE(card);
    const auto* title = card->findChild<QLabel*>(QStringLiteral("callResultTitle"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    // The tags stay as visible characters, the line break becomes a space and the direction
    // override is dropped.
    EXPECT_EQ(title->text(), QStringLiteral("<b>Eve</b> declined"));
    EXPECT_FALSE(text(card, "callResultSubtitle").contains(QLatin1Char('\n')));

    auto* ok = card->findChild<QAbstractButton*>(QStringLiteral("callResultOK"));
    ASSERT_TRUE(ok);
    ok->click();
    EXPECT_EQ(panel.card(), nullptr);
    clock.advance(0.21); // the fade's last step
    flushDeletes();
    EXPECT_FALSE(card);
    panel.close(); // nothing shows: nothing happens
    // Only 0.21 s have passed, so a zero count also proves that OK cancelled the 8 s dismissal.
    EXPECT_EQ(clock.pendingCount(), 0) << "no dismissal or fade left to run";
}

} // namespace
} // namespace vornix::test
