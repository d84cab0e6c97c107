#pragma once
// The capture's connection to the display server: opened on first use, opened again after it was
// lost, and read for what can be captured (the monitors and the top-level windows). Capture queue
// only, apart from systemDisplays().
#include "VornixCore/capture/CaptureFilter.h"
#include "VornixCore/capture/CaptureTypes.h"

#include "Platform/ScreenGrabber.h"

#include <memory>
#include <optional>
#include <vector>

namespace vornix::capture {

// What the display shows now.
struct DisplayContent {
    std::vector<DisplayInfo> displays;
    std::vector<CaptureWindow> windows;
};

class DisplayConnection {
public:
    explicit DisplayConnection(platform::ScreenGrabberFactory grabberFactory);

    // Reads the display's monitors and windows into `out`, opening the connection first when
    // there is none or it was lost; the error when it cannot be opened or read.
    std::optional<CaptureError> read(DisplayContent& out);
    // The open connection the grab loops capture through (null before the first read).
    const std::shared_ptr<platform::ScreenGrabber>& grabber() const { return m_grabber; }
    void close() { m_grabber.reset(); }

    // The shareable displays of `displayName`, read on the caller's thread; empty with `error`
    // set when the display cannot be reached.
    static std::vector<DisplayInfo> systemDisplays(const QString& displayName, std::optional<CaptureError>* error);

private:
    const platform::ScreenGrabberFactory m_grabberFactory;
    std::shared_ptr<platform::ScreenGrabber> m_grabber;
};

} // namespace vornix::capture
