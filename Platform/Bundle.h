#pragma once
// Build-time values of the application bundle: identifier, versions, configured server URL.
#include <QString>

namespace vornix::platform {

struct Bundle {
    // "com.vornix.app" (or a build variant). Also the application id: .desktop name and WM_CLASS.
    static QString identifier();
    static QString shortVersion();
    static QString buildNumber();
    // The configured account-service base URL (default the production origin).
    static QString serverURL();
    // Identity that marks credential items; empty for unsigned builds.
    static QString signingIdentity();
    // Whether this build reads automated-run switches from its own arguments and environment.
    static bool automationEnabled();
    // The update feed (https) and the Ed25519 public key its signatures are checked with (base64);
    // both empty unless the build sets them, and then the app never updates itself.
    static QString updateFeedURL();
    static QString updatePublicKey();
    // Where consented crash reports are sent (https); empty unless the build sets it, and then
    // reports never leave this computer.
    static QString crashReportURL();
    // The production origin, a public constant.
    static QString productionOrigin() { return QStringLiteral("https://vornix.app"); }
};

} // namespace vornix::platform
