#pragma once
// Names of the core module's notifications, posted on the default notification centre with no
// object. Each name's text is the name itself.
#include <QString>

namespace vornix {

inline const QString vornixPresenceUpdated = QStringLiteral("vornixPresenceUpdated");
inline const QString vornixIncomingCall = QStringLiteral("vornixIncomingCall");
inline const QString vornixCallStateChanged = QStringLiteral("vornixCallStateChanged");
inline const QString vornixCaptureModeFallback = QStringLiteral("vornixCaptureModeFallback");
inline const QString vornixMissedCall = QStringLiteral("vornixMissedCall");
inline const QString vornixCallError = QStringLiteral("vornixCallError");
inline const QString vornixViewerWindowOpened = QStringLiteral("vornixViewerWindowOpened");
inline const QString vornixSystemWillSleep = QStringLiteral("vornixSystemWillSleep");
inline const QString vornixSystemDidWake = QStringLiteral("vornixSystemDidWake");
inline const QString vornixServerConnectionChanged = QStringLiteral("vornixServerConnectionChanged");

} // namespace vornix
