// Links and answers of the sign-in flow: links of the app's scheme as the link handler receives
// them, the web sign-in's callback, the authorize answer, and typed codes and addresses. What a
// reader accepts has the shape the rest of the app relies on.
#include "FuzzSupport.h"

#include "VornixAppCore/shell/DeepLink.h"
#include "VornixCore/api/SignInHelpers.h"
#include "VornixCore/callflow/MeetingDeepLink.h"

#include <QRegularExpression>

using namespace vornix;

namespace {

bool isToken(const QString& token)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,256}$"));
    return pattern.match(token).hasMatch();
}

bool isMeetingCode(const QString& code)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-z]{8}$"));
    return pattern.match(code).hasMatch();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = vornix::fuzz::bytesOf(data, size);
    const QString text = QString::fromUtf8(bytes);

    if (const auto link = shell::parseDeepLink(text)) {
        vornix::fuzz::check(text.size() <= shell::maxDeepLinkLength, "a link over the limit is refused");
        if (link->kind == shell::DeepLink::Kind::meeting) {
            vornix::fuzz::check(isMeetingCode(link->value), "a meeting code is 8 of [0-9a-z]");
        } else {
            // The token goes into a request path.
            vornix::fuzz::check(isToken(link->value), "a token is 1-256 of [A-Za-z0-9_-]");
        }
    }
    // The log form names scheme and host only: never a query item such as the token.
    const QString logForm = shell::deepLinkLogForm(text);
    vornix::fuzz::check(!logForm.contains(u'&') && !logForm.contains(u'='), "the log form of a link carries no query");
    vornix::fuzz::check(logForm.size() <= 32 + 3 + 64 || logForm == QLatin1String("(not a link)"),
                        "the log form of a link is short");

    if (const auto slug = callflow::MeetingDeepLink::slug(text)) {
        vornix::fuzz::check(isMeetingCode(*slug), "a meeting slug is 8 of [0-9a-z]");
    }

    const auto callback = api::GoogleSignInResult::fromCallbackURL(text);
    vornix::fuzz::check((callback.kind == api::GoogleSignInResult::Kind::token) == !callback.token.isEmpty(),
                        "a web sign-in result carries a token exactly when it is one");

    if (const auto url = api::googleAuthorizeURL(bytes)) {
        vornix::fuzz::check(url->scheme() == QLatin1String("https"), "the authorize URL is https");
        vornix::fuzz::check(url->host() == QLatin1String(api::kGoogleAccountsHost),
                            "the authorize URL is on the accounts host");
    }

    const QString code = api::filterSignInCode(text);
    vornix::fuzz::check(code.toUcs4().size() <= 6, "a sign-in code has at most six characters");
    if (api::isValidEmailForSignIn(text)) {
        vornix::fuzz::check(text.contains(u'@'), "an address holds @");
    }
    (void)api::isPersonalGoogleAddress(text);
    return 0;
}
