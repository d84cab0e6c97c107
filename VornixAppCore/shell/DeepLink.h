#pragma once
// Links of the application's URL scheme: sign-in completion, invitations and meeting codes. The
// parser takes the link's text as it arrived (a parsed QUrl would already have lower-cased the
// scheme and host, and neither may differ in letter case).
#include <QString>

#include <optional>

namespace vornix::shell {

struct DeepLink {
    enum class Kind { auth, invite, meeting };
    Kind kind;
    QString value; // the token ("auth", "invite") or the meeting code ("meeting")
};

// The scheme the .desktop file registers.
QString registeredURLScheme();

// A link is at most this long: more is no link of ours, and it is refused before parsing.
inline constexpr qsizetype maxDeepLinkLength = 2048;

// The link's action, or none for anything that is not one: another scheme (letter case
// included), no host or another host, a missing "token" item or one without a value (the first
// item of that name decides), a token outside [A-Za-z0-9_-]{1,256} (it goes into a request
// path), a meeting code that is not exactly 8 of [0-9a-z].
std::optional<DeepLink> parseDeepLink(const QString& link, const QString& scheme = registeredURLScheme());

// A link of the "auth" host of `scheme`, token or not, within the length limit.
bool isSignInLink(const QString& link, const QString& scheme = registeredURLScheme());

// What a log line may say about a link: its scheme and host, never its query.
QString deepLinkLogForm(const QString& link);

} // namespace vornix::shell
