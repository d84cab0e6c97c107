/*
 * Reads the monitors and windows of a display server into the capture's own value types. A grabber
 * is opened on the first read, kept for later ones, and replaced once it reports its connection
 * lost. systemDisplays lists monitors without using that grabber.
 */
#include "VornixCore/capture/DisplayConnection.h"

namespace vornix::capture {

namespace {

DisplayInfo toDisplayInfo(const platform::MonitorInfo& m)
{
    return DisplayInfo{m.id, QRect(m.x, m.y, m.width, m.height), m.width, m.height, m.primary};
}

} // namespace

DisplayConnection::DisplayConnection(platform::ScreenGrabberFactory grabberFactory)
    : m_grabberFactory(std::move(grabberFactory))
{
}

std::optional<CaptureError> DisplayConnection::read(DisplayContent& out)
{
    QString error;
    // Captures `error` by reference, so it reports whatever text was assigned just before the
    // call.
    const auto failed = [&error] { return CaptureError::platform(error); };
    if (m_grabber && m_grabber->isLost()) {
        m_grabber.reset();
    }
    if (!m_grabber) {
        m_grabber = m_grabberFactory ? std::shared_ptr<platform::ScreenGrabber>(m_grabberFactory(&error)) : nullptr;
        if (!m_grabber) {
            // No display server to reach (no X display set, or it refused us): no display at all.
            return CaptureError{CaptureError::Code::noDisplay,
                                error.isEmpty() ? QStringLiteral("cannot open the display") : error};
        }
    }
    for (const platform::MonitorInfo& m : m_grabber->monitors()) {
        // Entries are appended, so `out` should arrive empty, and after a failure further down it
        // may be partly filled.
        out.displays.push_back(toDisplayInfo(m));
    }
    const auto windows = m_grabber->windows();
    if (!windows) {
        error = QStringLiteral("the window list could not be read");
        return failed();
    }
    for (const platform::TopLevelWindow& w : *windows) {
        out.windows.push_back(captureWindowOf(w));
    }
    // Checked after both reads, because a connection lost midway could otherwise pass off an
    // incomplete list as a success.
    if (m_grabber->isLost()) {
        error = QStringLiteral("the connection to the display server was lost");
        return failed();
    }
    return std::nullopt;
}

std::vector<DisplayInfo> DisplayConnection::systemDisplays(const QString& displayName,
                                                           std::optional<CaptureError>* error)
{
    QString why;
    const auto monitors = platform::systemMonitors(displayName, &why);
    if (!monitors) {
        // The returned list is empty on failure, so only `error` tells that apart from a system
        // without monitors.
        if (error != nullptr) {
            *error = CaptureError::platform(why);
        }
        return {};
    }
    std::vector<DisplayInfo> out;
    for (const platform::MonitorInfo& m : *monitors) {
        out.push_back(toDisplayInfo(m));
    }
    return out;
}

} // namespace vornix::capture
