/*
 * Turns the server URLs of the signalling form into the URIs webrtcbin accepts. planIceServers
 * tries each URL as STUN first and then as TURN, and drops what neither accepts. Schemes are
 * matched on a lowercase copy, but the host part is cut from the original text and keeps its
 * letter case.
 */
#include "VornixCore/media/connection/IceServerUris.h"

#include <QByteArray>
#include <QString>

namespace vornix::media {

namespace {

std::string lower(const std::string& s)
{
    return QString::fromStdString(s).toLower().toStdString();
}

// Everything but the unreserved characters is escaped.
std::string escape(const std::string& s)
{
    return QByteArray::fromStdString(s).toPercentEncoding().toStdString();
}

// The part after "<scheme>:" without a leading "//".
std::string afterScheme(const std::string& url, std::size_t schemeLength)
{
    std::string rest = url.substr(schemeLength);
    if (rest.rfind("//", 0) == 0) {
        rest = rest.substr(2);
    }
    return rest;
}

} // namespace

std::optional<std::string> stunURI(const std::string& url)
{
    if (lower(url).rfind("stun:", 0) != 0) {
        return std::nullopt;
    }
    std::string rest = afterScheme(url, 5);
    // Without a '?' find gives npos, and substr then keeps the whole text.
    rest = rest.substr(0, rest.find('?'));
    if (rest.empty()) {
        return std::nullopt;
    }
    return "stun://" + rest;
}

std::optional<std::string> turnURI(const std::string& url, const std::string& username, const std::string& credential)
{
    const std::string l = lower(url);
    std::string scheme;
    std::string rest;
    if (l.rfind("turns:", 0) == 0) {
        scheme = "turns";
        rest = afterScheme(url, 6);
    } else if (l.rfind("turn:", 0) == 0) {
        scheme = "turn";
        rest = afterScheme(url, 5);
    } else {
        return std::nullopt;
    }
    // A query alone is no host: "turn:?transport=udp" leaves "?transport=udp" and is refused.
    if (rest.empty() || rest[0] == '?') {
        return std::nullopt;
    }
    return scheme + "://" + escape(username) + ":" + escape(credential) + "@" + rest;
}

IceServerPlan planIceServers(const std::vector<IceServer>& servers)
{
    IceServerPlan plan;
    for (const auto& server : servers) {
        const std::string user = server.username.value_or(QString()).toStdString();
        const std::string pass = server.credential.value_or(QString()).toStdString();
        for (const auto& url : server.urls) {
            const std::string text = url.toStdString();
            if (auto stun = stunURI(text)) {
                // Later STUN URLs end here unused; they must not fall through to the TURN test.
                if (!plan.stun) {
                    plan.stun = std::move(stun);
                }
            } else if (auto turn = turnURI(text, user, pass)) {
                plan.turns.push_back(std::move(*turn));
            }
        }
    }
    return plan;
}

} // namespace vornix::media
