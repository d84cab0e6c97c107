// The invitation draft as the field drives it: each edit sets the text and then reports the change
// with the text before it, repeated (as the field does) until the draft's own rewrite settles.
#include <gtest/gtest.h>

#include "VornixCore/invitations/InviteDraft.h"
#include "VornixCore/onboarding/OnboardingProgress.h"
#include "support/QtPrinters.h"

namespace vornix::test {
namespace {

using invitations::InviteDraft;

InviteDraft::Taken noneTaken()
{
    return {};
}

// One edit of the field: the new text, then the change reports until nothing moves any more.
void edit(InviteDraft& draft, const QString& text, const InviteDraft::Taken& taken = noneTaken())
{
    QString old = draft.text();
    draft.setText(text);
    for (int pass = 0; pass < 4 && draft.text() != old; ++pass) {
        const QString before = draft.text();
        draft.textChanged(old, taken);
        old = before;
    }
}

// Typing one character at a time at the end.
void typeChars(InviteDraft& draft, const QString& chars, const InviteDraft::Taken& taken = noneTaken())
{
    for (QChar c : chars)
        edit(draft, draft.text() + c, taken);
}

struct PasteCase {
    const char* name;
    QString paste;
    QStringList chips;
    QString text;
    std::optional<QString> error;
};

TEST(InviteDraft, PastesBecomeChipsOrStayWithTheFirstReason)
{
    const QString nbsp = QString(QChar(0x00A0));
    const std::vector<PasteCase> cases{
        {"two addresses, one space, no trailing separator",
         QStringLiteral("ann@x.io bo@y.io"),
         {QStringLiteral("ann@x.io"), QStringLiteral("bo@y.io")},
         QString(),
         std::nullopt},
        {"the same address twice",
         QStringLiteral("ann@x.io ann@x.io "),
         {QStringLiteral("ann@x.io")},
         QStringLiteral("ann@x.io "),
         QStringLiteral("ann@x.io is already in the list")},
        {"two words then an address",
         QStringLiteral("foo bar ann@x.io"),
         {QStringLiteral("ann@x.io")},
         QStringLiteral("foo bar "),
         QStringLiteral("\u201Cfoo\u201D isn\u2019t an email address")},
        {"capitals are lowered, the refused token keeps its case",
         QStringLiteral("ANN@X.IO, Nope"),
         {QStringLiteral("ann@x.io")},
         QStringLiteral("Nope "),
         QStringLiteral("\u201CNope\u201D isn\u2019t an email address")},
        {"commas, semicolons, tabs and line breaks",
         QStringLiteral("a@x.io,b@x.io;\tc@x.io\r\nd@x.io\n"),
         {QStringLiteral("a@x.io"), QStringLiteral("b@x.io"), QStringLiteral("c@x.io"), QStringLiteral("d@x.io")},
         QString(),
         std::nullopt},
        {"non-breaking spaces separate",
         QStringLiteral("a@x.io") + nbsp + QStringLiteral("b@x.io"),
         {QStringLiteral("a@x.io"), QStringLiteral("b@x.io")},
         QString(),
         std::nullopt},
        {"a mail program's list with display names",
         QStringLiteral("Ann Lee <ann@x.io>, \"Lee, Bo\" <BO@y.io>; <cy@z.io>"),
         {QStringLiteral("ann@x.io"), QStringLiteral("bo@y.io"), QStringLiteral("cy@z.io")},
         QString(),
         std::nullopt},
        {"a display name after a non-breaking space",
         QStringLiteral("a@x.io,") + nbsp + QStringLiteral("Di <di@w.io>"),
         {QStringLiteral("a@x.io"), QStringLiteral("di@w.io")},
         QString(),
         std::nullopt},
        {"an address followed by itself in brackets, other case",
         QStringLiteral("ann@x.io <ANN@X.IO> "),
         {QStringLiteral("ann@x.io")},
         QString(),
         std::nullopt},
        {"emoji in a token are one refused token",
         QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467 ann@x.io"),
         {QStringLiteral("ann@x.io")},
         QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467 "),
         QStringLiteral("\u201C\U0001F468\u200D\U0001F469\u200D\U0001F467\u201D isn\u2019t an email address")},
        {"only separators", QStringLiteral(" ,; "), {}, QString(), std::nullopt},
    };
    for (const PasteCase& c : cases) {
        SCOPED_TRACE(c.name);
        InviteDraft draft;
        edit(draft, c.paste);
        EXPECT_EQ(draft.chips(), c.chips);
        EXPECT_EQ(draft.text(), c.text);
        EXPECT_EQ(draft.error(), c.error);
        if (!c.text.isEmpty()) {
            // The message stays while the whole refused text starts the field, and goes once it does not.
            draft.setText(c.text + QStringLiteral("q"));
            EXPECT_EQ(draft.error(), c.error);
            draft.setText(c.text.chopped(1));
            EXPECT_EQ(draft.error(), std::nullopt);
        }
    }
}

TEST(InviteDraft, TypingCommitsAtASeparatorAndKeepsTheTokenBeingTyped)
{
    InviteDraft draft;
    typeChars(draft, QStringLiteral("Ann@X.io"));
    EXPECT_TRUE(draft.chips().isEmpty()) << "no separator yet";
    EXPECT_EQ(draft.text(), QStringLiteral("Ann@X.io"));
    typeChars(draft, QStringLiteral(" "));
    EXPECT_EQ(draft.chips(), QStringList{QStringLiteral("ann@x.io")});
    EXPECT_EQ(draft.text(), QString());

    typeChars(draft, QStringLiteral("bo@y.io, cy"));
    EXPECT_EQ(draft.chips(), (QStringList{QStringLiteral("ann@x.io"), QStringLiteral("bo@y.io")}));
    EXPECT_EQ(draft.text(), QStringLiteral("cy"));

    // A typed emoji is one character (two UTF-16 units): typing, not a paste that would commit the
    // token being typed after a refused word.
    InviteDraft emoji;
    typeChars(emoji, QStringLiteral("nope cy"));
    ASSERT_EQ(emoji.text(), QStringLiteral("nope cy"));
    edit(emoji, emoji.text() + QStringLiteral("\U0001F600"));
    EXPECT_EQ(emoji.text(), QStringLiteral("nope cy\U0001F600"));

    // A lone separator in an empty text leaves it empty.
    InviteDraft empty;
    typeChars(empty, QStringLiteral(","));
    EXPECT_EQ(empty.text(), QString());
    EXPECT_EQ(empty.error(), std::nullopt);
}

TEST(InviteDraft, ARefusedWordKeepsItsMessageUntilItIsFixedOrJoined)
{
    InviteDraft draft;
    typeChars(draft, QStringLiteral("foo,"));
    EXPECT_EQ(draft.text(), QStringLiteral("foo ")) << "the comma becomes the one space";
    const auto fooReason = QStringLiteral("\u201Cfoo\u201D isn\u2019t an email address");
    EXPECT_EQ(draft.error(), fooReason);

    typeChars(draft, QStringLiteral("x"));
    EXPECT_EQ(draft.text(), QStringLiteral("foo x"));
    EXPECT_EQ(draft.error(), fooReason);

    // Inserting inside the refused word refuses the edited word again, naming it.
    edit(draft, QStringLiteral("fooo x"));
    EXPECT_EQ(draft.text(), QStringLiteral("fooo x"));
    EXPECT_EQ(draft.error(), QStringLiteral("\u201Cfooo\u201D isn\u2019t an email address"));

    // Deleting the space joins the word with the typed letter: text, no message.
    edit(draft, QStringLiteral("fooox"));
    EXPECT_EQ(draft.text(), QStringLiteral("fooox"));
    EXPECT_EQ(draft.error(), std::nullopt);

    // A refused word made valid becomes a chip on that edit.
    InviteDraft fix;
    typeChars(fix, QStringLiteral("ann@x "));
    EXPECT_EQ(fix.text(), QStringLiteral("ann@x "));
    edit(fix, QStringLiteral("ann@x.io "));
    EXPECT_EQ(fix.chips(), QStringList{QStringLiteral("ann@x.io")});
    EXPECT_EQ(fix.text(), QString());
    EXPECT_EQ(fix.error(), std::nullopt);
}

TEST(InviteDraft, TakenAddressesAreRefusedWithTheirReason)
{
    InviteDraft::Taken taken;
    taken.ownEmail = QStringLiteral("Me@Home.io");
    taken.invited = {QStringLiteral("old@x.io")};
    InviteDraft draft;
    edit(draft, QStringLiteral("ME@home.io "), taken);
    EXPECT_EQ(draft.error(), QStringLiteral("That\u2019s your own address"));
    InviteDraft again;
    edit(again, QStringLiteral("Old@X.io "), taken);
    EXPECT_EQ(again.error(), QStringLiteral("old@x.io is already invited"));
    EXPECT_TRUE(again.chips().isEmpty());
}

TEST(InviteDraft, CommitRemoveAndLabels)
{
    InviteDraft draft;
    EXPECT_EQ(draft.sendLabel(), QStringLiteral("Send invite"));
    draft.setText(QStringLiteral(", ;"));
    EXPECT_FALSE(draft.hasSomethingToSend());

    // Return commits the last token too.
    edit(draft, QStringLiteral("ann@x.io"));
    EXPECT_TRUE(draft.hasSomethingToSend());
    draft.commitText({});
    EXPECT_EQ(draft.chips(), QStringList{QStringLiteral("ann@x.io")});
    EXPECT_EQ(draft.sendLabel(), QStringLiteral("Send invite"));
    edit(draft, QStringLiteral("bo@y.io"));
    draft.commitText({});
    EXPECT_EQ(draft.sendLabel(), QStringLiteral("Send 2 invites"));

    // Commit of refused tokens sets the message anew; of an empty text clears it.
    edit(draft, QStringLiteral("nope"));
    draft.commitText({});
    EXPECT_EQ(draft.text(), QStringLiteral("nope "));
    ASSERT_TRUE(draft.error());
    draft.commitText({});
    EXPECT_EQ(draft.text(), QStringLiteral("nope "));
    EXPECT_TRUE(draft.error());
    edit(draft, QString());
    EXPECT_EQ(draft.error(), std::nullopt);
    draft.commitText({});
    EXPECT_EQ(draft.chips().size(), 2);
    EXPECT_EQ(draft.error(), std::nullopt);

    // Backspace removes the last chip only from an empty text.
    edit(draft, QStringLiteral("c"));
    draft.removeLastChip();
    EXPECT_EQ(draft.chips().size(), 2);
    edit(draft, QString());
    draft.removeLastChip();
    EXPECT_EQ(draft.chips(), QStringList{QStringLiteral("ann@x.io")});

    // Delivered chips go; the reason shows until the next edit.
    edit(draft, QStringLiteral("bo@y.io cy@z.io "));
    draft.remove(QStringLiteral("cy@z.io"));
    draft.removeDelivered({QStringLiteral("ann@x.io")}, QStringLiteral("bo@y.io: Not sent."));
    EXPECT_EQ(draft.chips(), QStringList{QStringLiteral("bo@y.io")});
    EXPECT_EQ(draft.error(), QStringLiteral("bo@y.io: Not sent."));
    edit(draft, QStringLiteral("d"));
    EXPECT_EQ(draft.error(), std::nullopt);
}

TEST(InviteDraft, GraphemesAndSeparatorsFollowUnicode)
{
    EXPECT_EQ(InviteDraft::graphemeCount(QStringLiteral("\r\n")), 1);
    EXPECT_EQ(InviteDraft::graphemeCount(QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467")), 1);
    EXPECT_EQ(InviteDraft::graphemeCount(QStringLiteral("e\u0301x")), 2);
    EXPECT_TRUE(InviteDraft::isSeparator(u"\u2028"));
    EXPECT_TRUE(InviteDraft::isSeparator(u"\u3000"));
    EXPECT_FALSE(InviteDraft::isSeparator(u"\u200B")) << "zero-width space is a format character";
    EXPECT_EQ(InviteDraft::trimmedOfSeparators(QStringLiteral(" ,a b;\n")), QStringLiteral("a b"));
}

TEST(InviteDraft, ALargePasteIsParsedWhole)
{
    // About 32 000 characters of named addresses, the most the field takes.
    QString paste;
    QStringList expected;
    for (int i = 0; paste.size() < 32000; ++i) {
        const QString address = QStringLiteral("person%1@example.org").arg(i);
        paste += QStringLiteral("Person Number %1 <%2>, ").arg(i).arg(address);
        expected.push_back(address);
    }
    InviteDraft draft;
    edit(draft, paste);
    EXPECT_EQ(draft.chips(), expected);
    EXPECT_EQ(draft.text(), QString());

    QString words;
    while (words.size() < 32000)
        words += QStringLiteral("word ");
    InviteDraft refused;
    edit(refused, words);
    EXPECT_TRUE(refused.chips().isEmpty());
    EXPECT_EQ(refused.text(), words);
}

} // namespace
} // namespace vornix::test
