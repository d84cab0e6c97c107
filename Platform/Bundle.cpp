/*
 * Hands out values fixed at compile time by the VORNIX_ macros, with no state and no lookup at run
 * time. QStringLiteral needs each text macro to expand to a string literal.
 */
#include "Platform/Bundle.h"

namespace vornix::platform {

QString Bundle::identifier()
{
    return QStringLiteral(VORNIX_BUNDLE_IDENTIFIER);
}
QString Bundle::shortVersion()
{
    return QStringLiteral(VORNIX_SHORT_VERSION);
}
QString Bundle::buildNumber()
{
    return QStringLiteral(VORNIX_BUILD_NUMBER);
}
QString Bundle::serverURL()
{
    return QStringLiteral(VORNIX_SERVER_URL);
}
QString Bundle::signingIdentity()
{
    return QStringLiteral(VORNIX_SIGNING_ID);
}
QString Bundle::updateFeedURL()
{
    return QStringLiteral(VORNIX_UPDATE_FEED_URL);
}
QString Bundle::updatePublicKey()
{
    return QStringLiteral(VORNIX_UPDATE_PUBLIC_KEY);
}
QString Bundle::crashReportURL()
{
    return QStringLiteral(VORNIX_CRASH_REPORT_URL);
}
bool Bundle::automationEnabled()
{
    // This macro must be a number instead: 0 gives false, 1 gives true.
    return VORNIX_AUTOMATION_ENABLED != 0;
}

} // namespace vornix::platform
