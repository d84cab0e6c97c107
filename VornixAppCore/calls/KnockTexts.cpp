/*
 * Turns a knock into the title and badges of its card. The name and badges both come from one
 * stamped identity, and the title passes the name through promptSafeName() before it is shown.
 */
#include "VornixAppCore/calls/KnockTexts.h"

namespace vornix::calls {

namespace {
callflow::PeerIdentity stampedIdentity(const session::Knock& knock)
{
    const QString client =
        knock.client == callflow::PeerClientKind::web ? QStringLiteral("web") : QStringLiteral("mac");
    // All three fields are given, so there always is an identity.
    return callflow::PeerIdentity::stamped(knock.name, knock.isGuest, client).value_or(callflow::PeerIdentity{});
}
} // namespace

QString promptSafeName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        // Characters are dropped before the length is measured, so invisible ones don't use up the
        // limit.
        switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph: continue;
        default: out.append(c);
        }
    }
    if (out.size() > maxPromptNameLength) {
        // A name of 100 units keeps 79 plus the ellipsis, 80 in all; if unit 79 is a high
        // surrogate, it keeps 78.
        qsizetype cut = maxPromptNameLength - 1;
        if (out.at(cut - 1).isHighSurrogate()) {
            --cut; // never split a surrogate pair
        }
        out = out.left(cut) + QChar(0x2026);
    }
    return out;
}

QString knockTrimmedName(const session::Knock& knock)
{
    return stampedIdentity(knock).name.value_or(QString());
}

QString knockTitle(const session::Knock& knock)
{
    // Trimmed again because dropping characters can expose spaces at the ends or leave nothing.
    const QString name = promptSafeName(knockTrimmedName(knock)).trimmed();
    return (name.isEmpty() ? QStringLiteral("Someone") : name) + QStringLiteral(" wants to join");
}

QStringList knockBadges(const session::Knock& knock)
{
    QStringList out;
    if (!knock.isGuest) {
        out << QStringLiteral("Vornix user");
    }
    out << stampedIdentity(knock).badges();
    return out;
}

} // namespace vornix::calls
