/*
 * Lists cameras and turns a chosen one into a GStreamer source element, either from the system's
 * video devices or from generated test pictures. A caller takes a CameraInfo from availableCameras
 * or defaultCamera and hands it back to makeSource, so the info must carry what the source needs:
 * the device path for a real camera, the uniqueID for a test one. Neither backend stores its list;
 * each call builds it afresh.
 */
#include "VornixCore/media/webcam/CameraBackend.h"

#include "Platform/VideoDevices.h"
#include "VornixCore/media/gst/GstSupport.h"

#include <QByteArray>

#include <cerrno>

namespace vornix::media {

CameraAuthorization authorizationForOpenError(int error)
{
    return (error == EACCES || error == EPERM) ? CameraAuthorization::denied : CameraAuthorization::authorized;
}

// Goes through the virtual availableCameras, so the order in which a backend lists its cameras
// decides the default.
std::optional<CameraInfo> CameraBackend::defaultCamera()
{
    auto cameras = availableCameras();
    if (cameras.empty()) {
        return std::nullopt;
    }
    return cameras.front();
}

// ---- V4L2 ----------------------------------------------------------------------------------

std::vector<CameraInfo> V4L2CameraBackend::availableCameras()
{
    std::vector<CameraInfo> cameras;
    // Without GStreamer the list is empty, the same answer as on a machine with no camera.
    if (!gst::initialize()) {
        return cameras;
    }
    for (const auto& device : platform::VideoDevices::list()) {
        CameraInfo info;
        info.devicePath = device.path;
        info.uniqueID = device.uniqueID;
        info.localizedName = device.name;
        cameras.push_back(info);
    }
    return cameras;
}

// Denied only when every listed camera refuses to open: with one refused and one usable camera the
// result is authorized.
CameraAuthorization V4L2CameraBackend::authorizationStatus()
{
    const auto cameras = availableCameras();
    if (cameras.empty()) {
        return CameraAuthorization::authorized; // nothing to refuse; set-up reports "No camera found"
    }
    CameraAuthorization result = CameraAuthorization::denied;
    for (const auto& camera : cameras) {
        if (authorizationForOpenError(platform::VideoDevices::openError(camera.devicePath))
            == CameraAuthorization::authorized) {
            result = CameraAuthorization::authorized;
        }
    }
    return result;
}

GstElement* V4L2CameraBackend::makeSource(const CameraInfo& camera)
{
    GstElement* src = gst::make(platform::VideoDevices::sourceElement);
    if (src != nullptr) {
        // Held in a variable so that the bytes outlive the g_object_set call that reads the
        // pointer.
        const QByteArray path = camera.devicePath.toLocal8Bit();
        g_object_set(src, platform::VideoDevices::sourceDeviceProperty, path.constData(), nullptr);
    }
    return src;
}

// ---- Test pattern --------------------------------------------------------------------------

TestPatternCameraBackend::TestPatternCameraBackend(int cameraCount, int width, int height)
    : m_count(cameraCount)
    , m_width(width)
    , m_height(height)
{
}

std::vector<CameraInfo> TestPatternCameraBackend::availableCameras()
{
    std::vector<CameraInfo> cameras;
    for (int i = 0; i < m_count; ++i) {
        CameraInfo info;
        // Ids count from 0 and names from 1, so "test:1" is "Test Camera 2", the one that faces
        // away from the user.
        info.uniqueID = QStringLiteral("test:%1").arg(i);
        info.localizedName = QStringLiteral("Test Camera %1").arg(i + 1);
        info.devicePath = QStringLiteral("videotestsrc");
        info.position = i == 1 ? CameraPosition::back : CameraPosition::front;
        cameras.push_back(info);
    }
    return cameras;
}

GstElement* TestPatternCameraBackend::makeSource(const CameraInfo& camera)
{
    if (!gst::initialize()) {
        return nullptr;
    }
    // A bin like a camera: live frames at its native size.
    GstElement* bin = gst_bin_new(nullptr);
    GstElement* src = gst::make("videotestsrc");
    GstElement* caps = gst::make("capsfilter");
    if (src == nullptr || caps == nullptr) {
        gst::discard({src, caps, bin});
        return nullptr;
    }
    // The id's last character picks the pattern: "test:0" gets 0 and "test:1" gets 1.
    g_object_set(src, "is-live", TRUE, "pattern", camera.uniqueID.endsWith(QLatin1Char('1')) ? 1 : 0, nullptr);
    GstCaps* c =
        gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "YUY2", "width", G_TYPE_INT, m_width, "height",
                            G_TYPE_INT, m_height, "framerate", gst_fraction_get_type(), 30, 1, nullptr);
    g_object_set(caps, "caps", c, nullptr);
    gst_caps_unref(c);
    gst::addChain(bin, {src, caps}, QStringLiteral("[Webcam] test camera"));
    // The bin needs a src pad of its own to be linked like a plain source. The ghost pad forwards
    // to the capsfilter's pad, and the reference taken to find that pad is given back afterwards.
    GstPad* target = gst_element_get_static_pad(caps, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("src", target));
    gst_object_unref(target);
    return bin;
}

} // namespace vornix::media
