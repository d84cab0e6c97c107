#pragma once
// The value behind the e-mail invitation field: committed addresses (chips), the text still being
// typed, and why a token was refused. Every edit of the text goes through textChanged(): finished
// addresses become chips when a separator is typed or a block is pasted; refused tokens stay at the
// start of the text with the first reason. A plain value for the main thread.
#include <QString>
#include <QStringList>

#include <optional>
#include <set>

namespace vornix::invitations {

// The e-mail check of the invitation fields: something@something.something with no "@" or white
// space in the parts, after trimming white space at both ends.
bool isValidInviteEmail(const QString& text);

class InviteDraft {
public:
    // What may not be invited from this draft.
    struct Taken {
        std::optional<QString> ownEmail; // any case
        std::set<QString> invited;       // lowercased by whoever builds it
        bool operator==(const Taken&) const = default;
    };

    const QStringList& chips() const { return m_chips; }
    const QString& text() const { return m_text; }
    const std::optional<QString>& error() const { return m_error; }

    // Sets the uncommitted text; the message goes once the text no longer starts with the refused tokens.
    void setText(const QString& text);

    QString sendLabel() const;
    bool hasSomethingToSend() const;

    // After each change of the text, with the text before it.
    void textChanged(const QString& oldText, const Taken& taken);
    // Commits the whole text, the last token included.
    void commitText(const Taken& taken);
    void remove(const QString& address);
    // Only while the text is empty.
    void removeLastChip();
    // Drops the delivered chips and shows `reason` (none clears the message).
    void removeDelivered(const QStringList& delivered, const std::optional<QString>& reason);

    // A grapheme cluster that is all separators: ',', ';' or Unicode white space and line breaks.
    static bool isSeparator(QStringView grapheme);
    static qsizetype graphemeCount(const QString& text);
    // The text with separators trimmed from both ends.
    static QString trimmedOfSeparators(const QString& text);
    // "Name <a@b.c>", "\"Last, First\" <a@b.c>" and "a@b.c <a@b.c>" become the bare address.
    static QString unwrapNamedAddresses(const QString& text);

    bool operator==(const InviteDraft&) const = default;

private:
    void close(const QString& text, const QString& tail, const Taken& taken);
    std::optional<QString> refusal(const QString& lowered, const QString& typed, const Taken& taken) const;

    QStringList m_chips;
    QString m_text;
    std::optional<QString> m_error;
    std::optional<QString> m_refusedText;
};

} // namespace vornix::invitations
