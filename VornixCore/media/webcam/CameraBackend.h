#pragma once
// Where cameras come from: V4L2 devices found by the device monitor, or a test pattern standing
// in for a camera (machines without one, automated runs, tests). Both give a GStreamer source
// element, so capture runs the same path either way.
#include <gst/gst.h>

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace vornix::media {

enum class CameraPosition { unspecified, front, back };

// Numbered as the platform's camera permission states are.
enum class CameraAuthorization { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

struct CameraInfo {
    QString uniqueID; // stable across runs: the bus address where known, else the device node
    QString localizedName;
    QString devicePath;
    CameraPosition position = CameraPosition::unspecified;

    bool operator==(const CameraInfo&) const = default;
};

// There is no camera prompt here: a camera is usable when its device node opens. errno from that
// open: 0 -> authorised; EACCES or EPERM -> denied; anything else (busy, gone) still counts as
// authorised, and the capture itself reports the failure.
CameraAuthorization authorizationForOpenError(int error);

class CameraBackend {
public:
    virtual ~CameraBackend() = default;
    virtual std::vector<CameraInfo> availableCameras() = 0;
    // The camera to use when none was chosen: the first one.
    virtual std::optional<CameraInfo> defaultCamera();
    virtual CameraAuthorization authorizationStatus() = 0;
    // A new source element (floating reference) for the camera, or null.
    virtual GstElement* makeSource(const CameraInfo& camera) = 0;
};

class V4L2CameraBackend : public CameraBackend {
public:
    std::vector<CameraInfo> availableCameras() override;
    CameraAuthorization authorizationStatus() override;
    GstElement* makeSource(const CameraInfo& camera) override;
};

// Cameras made of videotestsrc: "test:0", "test:1", ... each with its own pattern.
class TestPatternCameraBackend : public CameraBackend {
public:
    explicit TestPatternCameraBackend(int cameraCount = 1, int width = 1280, int height = 720);
    std::vector<CameraInfo> availableCameras() override;
    CameraAuthorization authorizationStatus() override { return status; }
    GstElement* makeSource(const CameraInfo& camera) override;

    CameraAuthorization status = CameraAuthorization::authorized;

private:
    int m_count;
    int m_width;
    int m_height;
};

} // namespace vornix::media
