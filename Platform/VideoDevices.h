#pragma once
// Video capture devices: V4L2 device nodes as GStreamer's device monitor lists them, and whether
// this user may open one. GStreamer must be initialised by the caller.
#include <QString>

#include <vector>

namespace vornix::platform {

struct VideoCaptureDevice {
    QString path;     // the device node, e.g. /dev/video0
    QString uniqueID; // stable across runs: "v4l2:" + the bus address where known, else the node
    QString name;     // for people
};

namespace VideoDevices {

// The GStreamer source element for a device, and its property taking the node path.
inline constexpr char sourceElement[] = "v4l2src";
inline constexpr char sourceDeviceProperty[] = "device";

// Every capture node the monitor knows, in its order; empty when GStreamer is not initialised.
std::vector<VideoCaptureDevice> list();
// The errno of opening the node for capture (0 when it opened; it is closed again at once).
int openError(const QString& path);

} // namespace VideoDevices
} // namespace vornix::platform
