#pragma once
// Shows one received video track (the shared screen or a webcam). Frames arrive on a streaming
// thread and only replace the newest frame under the view's lock; each asks the main thread for
// one draw (requests coalesce, so the draw shows the newest frame). Nothing is drawn again while
// nothing changed: a 60 Hz tick, started by the first frame, only draws when the remote cursor
// moved or changed its look; the cursor is placed for the moment of the draw on the view's clock,
// the one its source's samples were stamped with. Drawing is done with OpenGL shaders (YCbCr to
// RGB, crisp or natural filtering, optional two-pass scaling, the remote cursor); where no OpenGL
// exists the streaming thread converts and scales each frame in one pass to the size it takes on
// screen, and the main thread paints it at once, copied 1:1, with the cursor over it.
#include "Platform/Clock.h"
#include "VornixCore/media/video/CursorSource.h"
#include "VornixCore/media/video/ScaledConversion.h"
#include "VornixCore/media/video/VideoFrame.h"
#include "VornixCore/media/video/VideoFrameRenderer.h"
#include "VornixCore/media/video/VideoMath.h"

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QOpenGLWidget;

namespace vornix::events {
class SessionEventSink;
}

namespace vornix::media {

class VideoGLSurface;
class VideoRenderer; // a peer client's renderer interface

class MetalVideoView : public QWidget {
    Q_OBJECT
public:
    enum class Backend { automatic, openGL, software };

    // `clock` is the one the cursor source's interpolate() takes its time from.
    explicit MetalVideoView(QWidget* parent = nullptr, Backend backend = Backend::automatic,
                            platform::Clock& clock = platform::Clock::system());
    ~MetalVideoView() override;

    // The renderer side (streaming thread), to attach to a track. It outlives the view safely:
    // frames for a destroyed view are dropped.
    std::shared_ptr<VideoFrameRenderer> renderer() const;
    // The same, as a peer client's renderer (WebRTCClientProtocol::addRenderer).
    std::shared_ptr<VideoRenderer> peerRenderer() const;
    void setSize(const QSizeF& size);
    void renderFrame(const VideoFramePtr& frame);

    // Owner settings (main thread); they apply from the next draw.
    VideoFilterMode filterMode = VideoFilterMode::crispText;
    bool useMetalFX = true; // the two-pass scaling route for YCbCr frames of another size
    std::optional<float> sharpenOverride;
    std::shared_ptr<CursorSource> cursorInterpolator;
    // Main thread, when the video's size changes to a new positive size.
    std::function<void(const QSizeF&)> onVideoSizeChanged;

    // Called on the streaming thread for every received frame (set from the main thread). Setting
    // or clearing it waits until a frame inside the former callback has left it; the view's
    // destruction clears it.
    void setOnFrameReceived(std::function<void(const VideoFramePtr&)> callback);
    // Where the first-frame warning is recorded (none: not recorded).
    void setEventSink(std::shared_ptr<events::SessionEventSink> sink);

    VideoFilterMode toggleFilterMode();

    QSizeF videoSize() const;
    quint64 frameCount() const;

    // The rectangle (view coordinates) the video occupies.
    QRectF videoDisplayRect() const;
    bool isNearIntegerScale() const;

    // Draws the newest frame now (what a new frame or a cursor move asks for).
    void drawNow();

    class Store;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class VideoGLSurface;
    // Where a frame's picture goes in the drawable (device pixels) and how it is sampled.
    struct PictureLayout {
        QRect rect;
        ScaleFilter filter = ScaleFilter::nearest;
        bool operator==(const PictureLayout&) const = default;
    };
    // The software path's picture of one frame: converted and scaled for `layout`. Shared, never
    // copied: its buffer goes back to the store's pool when the last holder lets go.
    struct Picture {
        std::shared_ptr<QImage> image;
        PictureLayout layout;
        QRect changed; // drawable pixels that differ from the picture made before it
    };
    // What the software path's draw needs to know on the streaming thread, from its last draw.
    struct DrawTarget {
        QSize drawable;
        VideoFilterMode mode = VideoFilterMode::crispText;
        std::optional<float> sharpen;
        bool operator==(const DrawTarget&) const = default;
    };
    struct Snapshot {
        VideoFramePtr frame;
        Picture picture; // made on the streaming thread (software path), else null
        QSizeF videoSize;
    };
    static PictureLayout pictureLayout(const VideoFrame& frame, const QSizeF& videoSize, const DrawTarget& target);
    static void drawPicture(const VideoFrame& frame, const PictureLayout& layout, QImage& image);
    // What the cursor looks like on screen: a draw is due when it changes.
    struct CursorKey {
        std::uint64_t version = 0;
        bool hidden = true;
        QPoint at;
        bool operator==(const CursorKey&) const = default;
    };
    class DrawTiming {
    public:
        explicit DrawTiming(std::int64_t& cpuAfterLast);
        ~DrawTiming();
        DrawTiming(const DrawTiming&) = delete;
        DrawTiming& operator=(const DrawTiming&) = delete;

    private:
        std::int64_t* m_cpuAfterLast;
        std::int64_t m_start = 0;
        std::int64_t m_cpuStart = 0;
        std::int64_t m_queuedStart = -1;
    };
    Snapshot snapshot() const;
    // The moment a draw places the cursor for.
    double cursorTime() const { return m_clock.monotonicSeconds(); }
    QSize drawableSize() const;
    void frameArrived();
    void cursorTick();
    CursorKey cursorKey() const;
    void noteDrawn(bool scalerRoute, const VideoFrame& frame, const QSize& drawable);
    void paintSoftware(QPainter& painter, const Snapshot& snap);
    DrawTarget drawTarget() const;
    void paintCursorSoftware(QPainter& painter, const QRectF& videoRect);

    std::shared_ptr<Store> m_store;
    platform::Clock& m_clock;
    QOpenGLWidget* m_surface = nullptr; // the OpenGL drawing, when a context exists
    platform::Timer m_cursorTick;
    CursorKey m_drawnCursor;
    bool m_paused = true;
    quint64 m_renderedFrameCount = 0;

    // Software path caches: the picture of the newest frame, and the cursor image.
    VideoFramePtr m_softwareFrame;
    Picture m_softwarePicture;
    // The picture's rectangle at the last draw (view coordinates), and what placed it.
    QRect m_paintedRect;
    PictureLayout m_paintedLayout;
    QSizeF m_paintedVideoSize;
    QSize m_paintedDrawable;
    std::uint64_t m_softwareCursorVersion = 0;
    QImage m_softwareCursor;
    std::int64_t m_cpuAfterDraw = 0; // the main thread's processor time after the last draw (trace)
};

} // namespace vornix::media
