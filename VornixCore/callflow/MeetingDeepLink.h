#pragma once
// The meeting code in a link opened through the application's URL scheme: host exactly "meeting",
// query item "slug" (the first of that name), exactly 8 characters of [0-9a-z].
#include <QString>

#include <optional>

namespace vornix::callflow::MeetingDeepLink {

// Takes the link's text: a parsed QUrl has already lower-cased its host, and "Meeting" is no
// meeting link.
std::optional<QString> slug(const QString& link);

} // namespace vornix::callflow::MeetingDeepLink
