#pragma once
// What a join-request card says about the person knocking.
#include "VornixCore/session/KnockDesk.h"

#include <QStringList>

namespace vornix::calls {

// Longest name a prompt shows; longer names are cut with an ellipsis.
inline constexpr qsizetype maxPromptNameLength = 80;

// A name chosen by someone else, fit for a security prompt: control, format (bidi overrides
// included) and line-separator characters removed, then cut to maxPromptNameLength.
QString promptSafeName(const QString& name);

// The name trimmed; empty when nothing is left.
QString knockTrimmedName(const session::Knock& knock);
// "<name> wants to join", or "Someone wants to join" for an empty name.
QString knockTitle(const session::Knock& knock);
// "Vornix user" for an account holder, then "Guest" for a guest and "in a browser" for a web client.
QStringList knockBadges(const session::Knock& knock);

} // namespace vornix::calls
