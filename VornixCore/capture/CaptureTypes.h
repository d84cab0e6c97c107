#pragma once
// Value types and seams of the screen capture: displays, the captured display's geometry,
// capture errors, the delegate that receives frames, and the recorder of capture events.
#include "VornixCore/capture/CapturedFrame.h"

#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>

namespace vornix::capture {

class ScreenCaptureManager;

// One shareable display (an X11 RandR monitor). Sizes are logical pixels; on X11 one logical
// pixel is one screen pixel.
struct DisplayInfo {
    uint32_t id = 0; // the monitor's name atom
    QRect frame;     // bounds in root-window coordinates (origin top-left)
    int width = 0;
    int height = 0;
    bool isMain = false;
    bool operator==(const DisplayInfo&) const = default;
};

// The output of a running capture.
struct StreamConfig {
    int width = 0;
    int height = 0;
    int fps = 0;
    bool operator==(const StreamConfig&) const = default;
};

// The display being captured, for mapping input and cursor positions.
struct CapturedDisplayInfo {
    uint32_t displayID = 0;
    QRect rootFrame;   // root-window coordinates
    QRect screenFrame; // the screen's logical geometry; equal to rootFrame on X11 (one coordinate space)
    int pixelWidth = 0;
    int pixelHeight = 0;
    bool operator==(const CapturedDisplayInfo&) const = default;
};

struct CaptureError {
    enum class Code {
        noDisplay, // none to capture, or no display server to reach (`detail` says why)
        requestedDisplayGone,
        filterRefused, // `detail` holds the refusal's reason
        platform,      // `detail` holds the platform's description
    };
    Code code = Code::platform;
    QString detail;

    QString errorDescription() const;
    static CaptureError noDisplay() { return {Code::noDisplay, {}}; }
    static CaptureError requestedDisplayGone() { return {Code::requestedDisplayGone, {}}; }
    static CaptureError filterRefused(const QString& reason) { return {Code::filterRefused, reason}; }
    static CaptureError platform(const QString& what) { return {Code::platform, what}; }
    bool operator==(const CaptureError&) const = default;
};

// The outcome of a start or restart.
struct CaptureResult {
    enum class Kind {
        done,       // running (or nothing to do)
        superseded, // a stop came in between; nothing of this start is left running
        failed,     // `error` says why
    };
    Kind kind = Kind::done;
    CaptureError error;

    static CaptureResult done() { return {}; }
    static CaptureResult superseded() { return {Kind::superseded, {}}; }
    static CaptureResult failed(CaptureError e) { return {Kind::failed, std::move(e)}; }
    bool ok() const { return kind == Kind::done; }
    bool operator==(const CaptureResult&) const = default;
};

// Receives frames and the end of a capture. Held as a plain pointer: the owner calls
// detachDelegate() before the delegate goes away.
class ScreenCaptureDelegate {
public:
    virtual ~ScreenCaptureDelegate() = default;
    // On the queue that produced the frame ("com.vornix.capture" for real and repeated frames,
    // "com.vornix.synthetic" for synthetic ones); never on the main thread. `timestampNs` is
    // monotonic-clock nanoseconds, strictly increasing per source. No lock of the manager is held
    // meanwhile, so the delegate may call back into the manager (even detach itself); it must not
    // wait for the main thread, which may be waiting in detachDelegate() for this call to end.
    virtual void screenCaptureDidCaptureFrame(ScreenCaptureManager& manager, const CapturedFrame& frame,
                                              int64_t timestampNs)
    {
        (void)manager;
        (void)frame;
        (void)timestampNs;
    }
    // The capture ended without being asked to. On the main thread.
    virtual void screenCaptureDidStop(ScreenCaptureManager& manager) { (void)manager; }
    // The capture's pictures will be `width` x `height` pixels. On the main thread, while the capture
    // starts and before its first picture, so that what the pictures go to can get ready for them.
    virtual void screenCaptureWillDeliver(ScreenCaptureManager& manager, int width, int height)
    {
        (void)manager;
        (void)width;
        (void)height;
    }
};

} // namespace vornix::capture
