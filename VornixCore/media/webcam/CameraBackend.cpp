#include "VornixCore/media/webcam/CameraBackend.h"

#include "VornixCore/media/gst/GstSupport.h"

#include <QByteArray>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vornix::media {

CameraAuthorization authorizationForOpenError(int error)
{
    return (error == EACCES || error == EPERM) ? CameraAuthorization::denied : CameraAuthorization::authorized;
}

std::optional<CameraInfo> CameraBackend::defaultCamera()
{
    auto cameras = availableCameras();
    if (cameras.empty()) {
        return std::nullopt;
    }
    return cameras.front();
}

// ---- V4L2 ----------------------------------------------------------------------------------

namespace {
QString structString(const GstStructure* s, const char* field)
{
    const gchar* value = s != nullptr ? gst_structure_get_string(s, field) : nullptr;
    return value != nullptr ? QString::fromUtf8(value) : QString();
}
} // namespace

std::vector<CameraInfo> V4L2CameraBackend::availableCameras()
{
    std::vector<CameraInfo> cameras;
    if (!gst::initialize()) {
        return cameras;
    }
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    GList* devices = gst_device_monitor_get_devices(monitor);
    for (GList* it = devices; it != nullptr; it = it->next) {
        GstDevice* device = GST_DEVICE(it->data);
        GstStructure* props = gst_device_get_properties(device);
        const QString path = structString(props, "device.path").isEmpty() ? structString(props, "api.v4l2.path")
                                                                            : structString(props, "device.path");
        QString bus = structString(props, "v4l2.device.bus_info");
        if (bus.isEmpty()) {
            bus = structString(props, "api.v4l2.cap.bus_info");
        }
        gchar* name = gst_device_get_display_name(device);
        if (!path.isEmpty()) {
            CameraInfo info;
            info.devicePath = path;
            info.uniqueID = bus.isEmpty() ? path : QStringLiteral("v4l2:") + bus;
            info.localizedName = QString::fromUtf8(name);
            cameras.push_back(info);
        }
        g_free(name);
        if (props != nullptr) {
            gst_structure_free(props);
        }
    }
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    return cameras;
}

CameraAuthorization V4L2CameraBackend::authorizationStatus()
{
    const auto cameras = availableCameras();
    if (cameras.empty()) {
        return CameraAuthorization::authorized; // nothing to refuse; set-up reports "No camera found"
    }
    CameraAuthorization result = CameraAuthorization::denied;
    for (const auto& camera : cameras) {
        const QByteArray path = camera.devicePath.toLocal8Bit();
        const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        const int error = fd < 0 ? errno : 0;
        if (fd >= 0) {
            ::close(fd);
        }
        if (authorizationForOpenError(error) == CameraAuthorization::authorized) {
            result = CameraAuthorization::authorized;
        }
    }
    return result;
}

GstElement* V4L2CameraBackend::makeSource(const CameraInfo& camera)
{
    GstElement* src = gst::make("v4l2src");
    if (src != nullptr) {
        const QByteArray path = camera.devicePath.toLocal8Bit();
        g_object_set(src, "device", path.constData(), nullptr);
    }
    return src;
}

// ---- Test pattern --------------------------------------------------------------------------

struct TestSourceCounter {
    std::atomic<int> live{0};
    std::atomic<int> maxLive{0};
};

TestPatternCameraBackend::TestPatternCameraBackend(int cameraCount, int width, int height)
    : m_count(cameraCount)
    , m_width(width)
    , m_height(height)
    , m_counter(std::make_shared<TestSourceCounter>())
{
}

std::vector<CameraInfo> TestPatternCameraBackend::availableCameras()
{
    std::vector<CameraInfo> cameras;
    for (int i = 0; i < m_count; ++i) {
        CameraInfo info;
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
    g_object_set(src, "is-live", TRUE, "pattern", camera.uniqueID.endsWith(QLatin1Char('1')) ? 1 : 0, nullptr);
    GstCaps* c = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "YUY2", "width", G_TYPE_INT, m_width, "height",
                                     G_TYPE_INT, m_height, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
    g_object_set(caps, "caps", c, nullptr);
    gst_caps_unref(c);
    gst::addChain(bin, {src, caps}, QStringLiteral("[Webcam] test camera"));
    GstPad* target = gst_element_get_static_pad(caps, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("src", target));
    gst_object_unref(target);

    auto* counter = new std::shared_ptr<TestSourceCounter>(m_counter);
    const int now = ++(*counter)->live;
    int seen = (*counter)->maxLive.load();
    while (now > seen && !(*counter)->maxLive.compare_exchange_weak(seen, now)) {
    }
    g_object_weak_ref(
        G_OBJECT(bin),
        [](gpointer data, GObject*) {
            auto* held = static_cast<std::shared_ptr<TestSourceCounter>*>(data);
            --(*held)->live;
            delete held;
        },
        counter);
    return bin;
}

int TestPatternCameraBackend::liveSources() const { return m_counter->live.load(); }
int TestPatternCameraBackend::maxLiveSources() const { return m_counter->maxLive.load(); }

} // namespace vornix::media
