#pragma once
// What the signalling client takes from the account client: its user agent and the socket URL.
#include <QString>

namespace vornix::signaling {

struct SignalingAccount {
    // "Vornix/<version> (build <n>; Linux <os version>)", the account client's user agent.
    static QString userAgent();
    // The account service's base URL as the socket endpoint: "wss://" for an https base, else
    // "ws://", then the base without its scheme, then "/cable".
    static QString cableURL(const QString& baseURL);
};

} // namespace vornix::signaling
