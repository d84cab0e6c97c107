/*
 * Turns typed or pasted text into lowercased invitation addresses. The text is set with setText()
 * first; textChanged() or commitText() then unwraps named addresses and hands the text to close(),
 * which splits it at separators and asks refusal() about each token. Accepted tokens are appended
 * to m_chips, while refused ones go back to the front of m_text, with the first reason in m_error.
 * Separators are found by grapheme cluster, so a CR LF pair counts as one.
 */
#include "VornixCore/invitations/InviteDraft.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <vector>

namespace vornix::invitations {

bool isValidInviteEmail(const QString& text)
{
    // White space in the Unicode sense, as the platform's own check reads it.
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+\\z"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(text.trimmed()).hasMatch();
}

namespace {

// Grapheme clusters of the text, as views into it.
std::vector<QStringView> graphemes(const QString& text)
{
    // The views point into `text`, which must stay alive and unchanged while they are used.
    std::vector<QStringView> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start)
            out.push_back(QStringView(text).mid(start, end - start));
        start = end;
    }
    return out;
}

} // namespace

bool InviteDraft::isSeparator(QStringView grapheme)
{
    if (grapheme.isEmpty())
        return false;
    // Every code point has to be a separator: CR LF passes, but a comma carrying a combining mark
    // does not and stays part of the token.
    for (char32_t c : grapheme.toUcs4()) {
        if (c != U',' && c != U';' && !QChar::isSpace(c))
            return false;
    }
    return true;
}

qsizetype InviteDraft::graphemeCount(const QString& text)
{
    return qsizetype(graphemes(text).size());
}

QString InviteDraft::trimmedOfSeparators(const QString& text)
{
    const auto parts = graphemes(text);
    size_t first = 0;
    size_t last = parts.size();
    while (first < last && isSeparator(parts[first]))
        ++first;
    while (last > first && isSeparator(parts[last - 1]))
        --last;
    if (first == last)
        return {};
    const qsizetype begin = parts[first].data() - text.constData();
    const qsizetype end = parts[last - 1].data() + parts[last - 1].size() - text.constData();
    return text.mid(begin, end - begin);
}

QString InviteDraft::unwrapNamedAddresses(const QString& text)
{
    // Both forms need an angle bracket; long pastes without one skip the patterns.
    if (!text.contains(u'<'))
        return text;
    static const QRegularExpression sameAddress(
        QStringLiteral("(?<![^\\s,;])(?i)([^\\s,;<>\"]+@[^\\s,;<>\"]+)\\s*<\\1>"),
        QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression namedAddress(
        QStringLiteral("(?<![^\\s,;])(?:\"[^\"]*\"\\s*|(?:[^\\s,;<>@\"]+(?:\\s+|(?=<)))*)<([^<>\\s]+@[^<>\\s]+)>"),
        QRegularExpression::UseUnicodePropertiesOption);
    QString out = text;
    out.replace(sameAddress, QStringLiteral("\\1"));
    out.replace(namedAddress, QStringLiteral("\\1"));
    return out;
}

void InviteDraft::setText(const QString& text)
{
    m_text = text;
    // With "bad " refused, "bad x" keeps the message and "ba" clears it.
    if (!m_refusedText || !m_text.startsWith(*m_refusedText)) {
        m_error.reset();
        m_refusedText.reset();
    }
}

QString InviteDraft::sendLabel() const
{
    if (m_chips.size() < 2)
        return QStringLiteral("Send invite");
    return QStringLiteral("Send %1 invites").arg(m_chips.size());
}

bool InviteDraft::hasSomethingToSend() const
{
    return !m_chips.isEmpty() || !trimmedOfSeparators(m_text).isEmpty();
}

void InviteDraft::textChanged(const QString& oldText, const Taken& taken)
{
    const QString current = m_text;
    const auto parts = graphemes(current);
    qsizetype lastSeparator = -1;
    for (const QStringView& g : parts) {
        if (isSeparator(g))
            lastSeparator = g.data() - current.constData();
    }
    if (lastSeparator < 0)
        return;
    const qsizetype delta = qsizetype(parts.size()) - graphemeCount(oldText);
    if (delta >= 2) {
        close(unwrapNamedAddresses(current), QString(), taken);
        return;
    }
    // The separator grapheme may be several code units (CR LF).
    qsizetype separatorEnd = lastSeparator;
    for (const QStringView& g : parts) {
        if (g.data() - current.constData() == lastSeparator)
            separatorEnd = lastSeparator + g.size();
    }
    close(unwrapNamedAddresses(current.left(lastSeparator)), current.mid(separatorEnd), taken);
}

void InviteDraft::commitText(const Taken& taken)
{
    close(unwrapNamedAddresses(m_text), QString(), taken);
}

void InviteDraft::remove(const QString& address)
{
    m_chips.removeAll(address);
}

void InviteDraft::removeLastChip()
{
    if (m_text.isEmpty() && !m_chips.isEmpty())
        m_chips.removeLast();
}

void InviteDraft::removeDelivered(const QStringList& delivered, const std::optional<QString>& reason)
{
    // Chips that were refused, or added while the send ran, stay in their order.
    QStringList kept;
    for (const QString& chip : m_chips) {
        if (!delivered.contains(chip))
            kept.push_back(chip);
    }
    m_chips = kept;
    m_error = reason;
}

void InviteDraft::close(const QString& text, const QString& tail, const Taken& taken)
{
    QStringList tokens;
    QString token;
    for (const QStringView& g : graphemes(text)) {
        if (isSeparator(g)) {
            if (!token.isEmpty())
                tokens.push_back(token);
            token.clear();
        } else {
            token += g;
        }
    }
    if (!token.isEmpty())
        tokens.push_back(token);

    QString refused;
    std::optional<QString> firstReason;
    for (const QString& typed : tokens) {
        const QString lowered = typed.toLower();
        if (auto reason = refusal(lowered, typed, taken)) {
            refused += typed + u' ';
            if (!firstReason)
                firstReason = std::move(reason);
        } else {
            m_chips.push_back(lowered);
        }
    }
    m_refusedText = refused.isEmpty() ? std::nullopt : std::optional<QString>(refused);
    setText(refused + tail);
    m_error = firstReason;
}

std::optional<QString> InviteDraft::refusal(const QString& lowered, const QString& typed, const Taken& taken) const
{
    // The first failed check supplies the reason. `taken.invited` is compared as it stands, so its
    // entries must already be lowercase.
    if (!isValidInviteEmail(lowered))
        return QStringLiteral("\u201C%1\u201D isn\u2019t an email address").arg(typed);
    if (taken.ownEmail && lowered == taken.ownEmail->toLower())
        return QStringLiteral("That\u2019s your own address");
    if (m_chips.contains(lowered))
        return lowered + QStringLiteral(" is already in the list");
    if (taken.invited.count(lowered))
        return lowered + QStringLiteral(" is already invited");
    return std::nullopt;
}

} // namespace vornix::invitations
