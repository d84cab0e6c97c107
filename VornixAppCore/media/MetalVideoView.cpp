#include "VornixAppCore/media/MetalVideoView.h"
#include "Platform/Log.h"

#include "Platform/MainQueue.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/WebRTCTypes.h"
#include "VornixCore/media/stats/FrameTrace.h"

#include <QElapsedTimer>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace vornix::media {

namespace {

double monotonicSeconds()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

// The full-viewport quad: clip x, clip y, u, v; v grows downwards so the image's top row is on top.
constexpr float kQuad[24] = {-1, 1, 0, 0, -1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, -1, 1, 1, 1, 1, 1, 0};

// ---- Shaders. They mirror VideoMath's ycbcrToRGB and sharpenLuma. ----

const char* const kVertexShader = R"(
attribute vec2 position;
attribute vec2 texCoord;
varying vec2 vTex;
uniform float flipV;
void main() {
    vTex = vec2(texCoord.x, flipV > 0.5 ? 1.0 - texCoord.y : texCoord.y);
    gl_Position = vec4(position, 0.0, 1.0);
}
)";

const char* const kYCbCrCommon = R"(
#ifdef GL_ES
precision highp float;
#endif
varying vec2 vTex;
uniform sampler2D lumaTex;
uniform sampler2D chromaTex;
uniform sampler2D chromaTex2;
uniform int chromaLayout;     // 0: interleaved Cb/Cr (luminance + alpha), 1: separate planes
uniform vec2 lumaSize;
uniform int magnifying;
// ColorParams
uniform int isVideoRange;
uniform float sharpenStrength;
uniform float bilinearBlend;
uniform int matrix;

vec4 ycbcrToRGB(float y, float cb, float cr) {
    if (isVideoRange == 1) {
        y = (y - 16.0 / 255.0) * (255.0 / 219.0);
        cb = (cb - 16.0 / 255.0) * (255.0 / 224.0) - 0.5;
        cr = (cr - 16.0 / 255.0) * (255.0 / 224.0) - 0.5;
    } else {
        cb -= 0.5;
        cr -= 0.5;
    }
    vec3 rgb;
    if (matrix == 1) {
        rgb = vec3(y + 1.5748 * cr, y - 0.187324 * cb - 0.468124 * cr, y + 1.8556 * cb);
    } else {
        rgb = vec3(y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb);
    }
    return vec4(clamp(rgb, 0.0, 1.0), 1.0);
}

float lumaLinear(vec2 uv) { return texture2D(lumaTex, uv).r; }
// Nearest for magnification, linear for minification.
float lumaNearest(vec2 uv) {
    if (magnifying == 0) return lumaLinear(uv);
    return texture2D(lumaTex, (floor(uv * lumaSize) + 0.5) / lumaSize).r;
}
float lumaAt(vec2 uv, bool nearest) { return nearest ? lumaNearest(uv) : lumaLinear(uv); }

float sharpenLuma(vec2 uv, float strength, bool nearest) {
    vec2 t = 1.0 / lumaSize;
    float c = lumaAt(uv, nearest);
    float n = lumaAt(uv - vec2(0.0, t.y), nearest);
    float e = lumaAt(uv + vec2(t.x, 0.0), nearest);
    float s = lumaAt(uv + vec2(0.0, t.y), nearest);
    float w = lumaAt(uv - vec2(t.x, 0.0), nearest);
    float mn = min(min(min(n, e), min(s, w)), c);
    float mx = max(max(max(n, e), max(s, w)), c);
    float adapt = clamp(1.0 - (mx - mn) * 3.0, 0.0, 1.0);
    float avg = (n + e + s + w) * 0.25;
    return clamp(c + (c - avg) * strength * adapt, mn, mx);
}

vec2 chromaAt(vec2 uv) {
    if (chromaLayout == 0) {
        vec4 c = texture2D(chromaTex, uv);
        return vec2(c.r, c.a);
    }
    return vec2(texture2D(chromaTex, uv).r, texture2D(chromaTex2, uv).r);
}
)";

const char* const kFragmentNV12Sharp = R"(
void main() {
    float y = lumaNearest(vTex);
    if (bilinearBlend > 0.001) y = mix(y, lumaLinear(vTex), bilinearBlend);
    if (sharpenStrength > 0.001) {
        float s = sharpenLuma(vTex, sharpenStrength, true);
        if (bilinearBlend > 0.001) s = mix(s, sharpenLuma(vTex, sharpenStrength, false), bilinearBlend);
        y = s;
    }
    vec2 c = chromaAt(vTex);
    gl_FragColor = ycbcrToRGB(y, c.x, c.y);
}
)";

const char* const kFragmentNV12Smooth = R"(
void main() {
    float y = sharpenStrength > 0.001 ? sharpenLuma(vTex, sharpenStrength, false) : lumaLinear(vTex);
    vec2 c = chromaAt(vTex);
    gl_FragColor = ycbcrToRGB(y, c.x, c.y);
}
)";

const char* const kFragmentBGRA = R"(
#ifdef GL_ES
precision highp float;
#endif
varying vec2 vTex;
uniform sampler2D imageTex;
void main() { gl_FragColor = vec4(texture2D(imageTex, vTex).rgb, 1.0); }
)";

const char* const kCursorVertexShader = R"(
attribute vec2 position;
attribute vec2 texCoord;
varying vec2 vTex;
void main() { vTex = texCoord; gl_Position = vec4(position, 0.0, 1.0); }
)";

const char* const kCursorFragmentShader = R"(
#ifdef GL_ES
precision highp float;
#endif
varying vec2 vTex;
uniform sampler2D imageTex;
void main() { gl_FragColor = texture2D(imageTex, vTex); }
)";

} // namespace

// ---------------------------------------------------------------------------------------------
// The renderer side: swaps in the newest frame under its lock, on the streaming thread.

class MetalVideoView::Store : public VideoFrameRenderer, public std::enable_shared_from_this<Store> {
public:
    // Main thread only.
    QPointer<MetalVideoView> view;

    void setSize(const QSizeF& size) override
    {
        bool changed = false;
        {
            std::lock_guard guard(bufferLock);
            changed = size != videoSize;
            videoSize = size;
        }
        platform::Log::print(
            QStringLiteral("[Metal] Video size: (%1, %2)").arg(size.width(), 0, 'f', 1).arg(size.height(), 0, 'f', 1));
        if (changed && size.width() > 0 && size.height() > 0) {
            platform::MainQueue::async([self = shared_from_this(), size] {
                if (self->view && self->view->onVideoSizeChanged) {
                    self->view->onVideoSizeChanged(size);
                }
            });
        }
    }

    void renderFrame(const VideoFramePtr& frame) override
    {
        if (!frame) {
            return;
        }
        const int w = frame->width(), h = frame->height();
        std::shared_ptr<events::SessionEventSink> sink;
        std::function<void(const VideoFramePtr&)> onFrame;
        {
            std::lock_guard guard(bufferLock);
            sink = eventSink;
            onFrame = onFrameReceived;
        }
        if (frameCount.load() == 0) {
            platform::Log::print(
                QStringLiteral("[Metal] FIRST FRAME received: %1x%2 rotation=%3").arg(w).arg(h).arg(frame->rotation()));
            if (sink) {
                sink->log(
                    events::kinds::Warning{QStringLiteral("metal"), QStringLiteral("First frame: %1x%2").arg(w).arg(h)},
                    std::nullopt);
            }
        }
        // The software path converts and scales here, on the streaming thread, for the place and
        // filter of the view's last draw, so the main thread only copies the picture.
        Picture picture;
        if (convertsToImage.load()) {
            picture = makePicture(frame);
        }
        quint64 n = 0;
        QSizeF size;
        {
            std::lock_guard guard(bufferLock);
            current = frame;
            // What the next draw has to repaint: every picture's change since the last draw, as
            // long as they follow each other in one layout.
            if (!picture.image || picture.layout != changeLayout) {
                changedAll = true;
            } else {
                changedSinceDraw |= picture.changed;
            }
            changeLayout = picture.layout;
            currentPicture = std::move(picture);
            n = frameCount.fetch_add(1) + 1;
            size = videoSize;
        }
        // One draw request in flight at a time: frames that come before it is served replace
        // each other unseen, and the draw shows the newest.
        if (!drawRequested.exchange(true)) {
            platform::MainQueue::async([self = shared_from_this()] {
                self->drawRequested.store(false);
                if (self->view) {
                    self->view->frameArrived();
                }
            });
        }
        if (n == 1) {
            VUru::log(QStringLiteral("[Render] firstFrame format=%1 %2x%3 matrix=%4 transfer=%5 primaries=%6")
                          .arg(frame->formatName())
                          .arg(w)
                          .arg(h)
                          .arg(frame->matrixName(), frame->transferName(), frame->primariesName()));
        }
        if (onFrame) {
            onFrame(frame);
        }
        if (n == 1 || n % 100 == 0) {
            platform::Log::print(QStringLiteral("[Metal] Received frame #%1 size=%2x%3").arg(n).arg(w).arg(h));
            if (n == 1) {
                return;
            }
        }
        const int oldW = static_cast<int>(size.width()), oldH = static_cast<int>(size.height());
        if (w != oldW || h != oldH) {
            VUru::log(QStringLiteral("[Webcam] resolution changed mid-stream: %1x%2 → %3x%4 at frame #%5")
                          .arg(oldW)
                          .arg(oldH)
                          .arg(w)
                          .arg(h)
                          .arg(n));
        }
    }

    // The picture of `frame` for the view's last draw target; null before the view has drawn.
    Picture makePicture(const VideoFramePtr& frame)
    {
        DrawTarget drawTarget;
        QSizeF size;
        {
            std::lock_guard guard(bufferLock);
            drawTarget = target;
            size = videoSize;
        }
        if (drawTarget.drawable.isEmpty()) {
            return {};
        }
        Picture picture;
        picture.layout = MetalVideoView::pictureLayout(*frame, size, drawTarget);
        if (picture.layout.rect.isEmpty()) {
            return picture;
        }
        std::lock_guard guard(makeLock);
        picture.image = takeBuffer(picture.layout.rect.size());
        if (!picture.image) {
            return picture;
        }
        if (lastFrame && lastPicture.image && lastPicture.layout == picture.layout) {
            // Only what changed since the last frame is converted again.
            const QImage& last = *lastPicture.image;
            QImage& image = *picture.image;
            const auto [x, y, w, h] = convertChangedToBGRA(
                *frame, *lastFrame, last.constBits(), static_cast<int>(last.bytesPerLine()), image.bits(),
                static_cast<int>(image.bytesPerLine()), image.width(), image.height(), picture.layout.filter);
            picture.changed = QRect(x, y, w, h).translated(picture.layout.rect.topLeft());
        } else {
            MetalVideoView::drawPicture(*frame, picture.layout, *picture.image);
            picture.changed = picture.layout.rect;
        }
        lastFrame = frame;
        lastPicture = picture;
        return picture;
    }

    // A picture buffer of that size, taken from the pool when one is free. Whoever drops the last
    // hold on it (the store or the main thread) gives it back under the pool's lock, so the next
    // writer never meets a reader.
    std::shared_ptr<QImage> takeBuffer(const QSize& size)
    {
        QImage image;
        {
            std::lock_guard guard(pool->lock);
            auto& free = pool->free;
            const auto it =
                std::find_if(free.begin(), free.end(), [&](const QImage& buffer) { return buffer.size() == size; });
            if (it != free.end()) {
                image = std::move(*it);
                free.erase(it);
            }
        }
        if (image.isNull()) {
            image = QImage(size, QImage::Format_RGB32);
            if (image.isNull()) {
                return {};
            }
        }
        return std::shared_ptr<QImage>(new QImage(std::move(image)), [weak = std::weak_ptr(pool)](QImage* buffer) {
            if (const auto owner = weak.lock()) {
                std::lock_guard guard(owner->lock);
                if (owner->free.size() < PicturePool::kKept) {
                    owner->free.push_back(std::move(*buffer));
                }
            }
            delete buffer;
        });
    }

    mutable std::mutex bufferLock; // guards the fields below
    VideoFramePtr current;
    Picture currentPicture; // `current` drawn for `target`, when convertsToImage is set
    QRect changedSinceDraw; // drawable pixels changed since the main thread's last draw request
    bool changedAll = true; // or everything
    PictureLayout changeLayout;
    DrawTarget target; // the software path's last draw
    QSizeF videoSize;
    std::atomic<quint64> frameCount{0};
    std::function<void(const VideoFramePtr&)> onFrameReceived;
    std::shared_ptr<events::SessionEventSink> eventSink;
    std::atomic<bool> convertsToImage{false};
    std::atomic<bool> drawRequested{false};

    // Free picture buffers: the newest picture, the one on screen and one being made are in use.
    struct PicturePool {
        static constexpr size_t kKept = 2;
        std::mutex lock; // guards free
        std::vector<QImage> free;
    };
    const std::shared_ptr<PicturePool> pool = std::make_shared<PicturePool>();
    std::mutex makeLock;     // guards the fields below (pictures are made on the streaming thread)
    VideoFramePtr lastFrame; // the frame `lastPicture` was made from
    Picture lastPicture;
};

// ---------------------------------------------------------------------------------------------
// The OpenGL surface: the view's drawing when a context exists.

class VideoGLSurface : public QOpenGLWidget, protected QOpenGLFunctions {
public:
    explicit VideoGLSurface(MetalVideoView* view) : QOpenGLWidget(view), m_view(view)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    ~VideoGLSurface() override
    {
        makeCurrent();
        for (GLuint* t : {&m_luma, &m_chroma, &m_chroma2, &m_bgra, &m_cursor}) {
            if (*t != 0) {
                glDeleteTextures(1, t);
            }
        }
        m_fbo.reset();
        doneCurrent();
    }

    bool pipelinesReady() const { return m_sharp && m_smooth && m_bgraProgram && m_cursorProgram; }

protected:
    void initializeGL() override
    {
        initializeOpenGLFunctions();
        m_sharp = build(kVertexShader, QByteArray(kYCbCrCommon) + kFragmentNV12Sharp);
        m_smooth = m_sharp ? build(kVertexShader, QByteArray(kYCbCrCommon) + kFragmentNV12Smooth) : nullptr;
        m_bgraProgram = m_smooth ? build(kVertexShader, kFragmentBGRA) : nullptr;
        m_cursorProgram = m_bgraProgram ? build(kCursorVertexShader, kCursorFragmentShader) : nullptr;
    }

    void paintGL() override
    {
        const qreal dpr = devicePixelRatioF();
        const QSize drawable(static_cast<int>(width() * dpr), static_cast<int>(height() * dpr));
        glViewport(0, 0, drawable.width(), drawable.height());
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        const auto snap = m_view->snapshot();
        if (!snap.frame || !pipelinesReady()) {
            return;
        }
        const VideoFrame& frame = *snap.frame;
        upload(snap.frame);
        const QRectF fit = aspectFit(snap.videoSize, QRectF(0, 0, drawable.width(), drawable.height()));
        bool scaler = takesScalerRoute(frame.format(), m_view->useMetalFX, frame.width(), frame.height(),
                                       drawable.width(), drawable.height());
        if (scaler && !drawScaled(frame, fit, drawable)) {
            scaler = false;
        }
        if (!scaler) {
            setViewport(fit, drawable);
            if (frame.format() == VideoPixelFormat::bgra) {
                drawTexture(m_bgraProgram.get(), m_bgra, false);
            } else {
                drawYCbCr(frame, snap.videoSize, drawable, false);
            }
        }
        drawCursor(fit, drawable);
        m_view->noteDrawn(scaler, frame, drawable);
    }

private:
    std::unique_ptr<QOpenGLShaderProgram> build(const char* vertex, const QByteArray& fragment)
    {
        auto program = std::make_unique<QOpenGLShaderProgram>();
        const bool ok = program->addShaderFromSourceCode(QOpenGLShader::Vertex, vertex)
                        && program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragment)
                        && (program->bindAttributeLocation("position", 0),
                            program->bindAttributeLocation("texCoord", 1), program->link());
        if (!ok) {
            platform::Log::print(QStringLiteral("[Metal] Failed to create pipeline: ") + program->log().trimmed());
            return nullptr;
        }
        return program;
    }

    void setViewport(const QRectF& rect, const QSize& drawable)
    {
        // GL's origin is bottom left; the rectangle's is top left.
        glViewport(qRound(rect.x()), qRound(drawable.height() - rect.y() - rect.height()), qRound(rect.width()),
                   qRound(rect.height()));
    }

    static void configureTexture(QOpenGLFunctions* f, GLuint texture)
    {
        f->glBindTexture(GL_TEXTURE_2D, texture);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }

    void uploadPlane(GLuint& texture, GLenum format, int bytesPerTexel, const std::uint8_t* data, int stride, int w,
                     int h)
    {
        if (texture == 0) {
            glGenTextures(1, &texture);
        }
        configureTexture(this, texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, stride / bytesPerTexel);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format == 0x80E1 /* GL_BGRA */ ? GL_RGBA : format), w, h, 0,
                     format, GL_UNSIGNED_BYTE, data);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }

    // Only a new frame is uploaded; a tick without one draws the same textures again.
    void upload(const VideoFramePtr& framePtr)
    {
        if (framePtr == m_uploaded) {
            return;
        }
        const VideoFrame& f = *framePtr;
        switch (f.format()) {
        case VideoPixelFormat::bgra:
            uploadPlane(m_bgra, 0x80E1 /* GL_BGRA */, 4, f.plane(0), f.stride(0), f.width(), f.height());
            break;
        case VideoPixelFormat::nv12:
            uploadPlane(m_luma, GL_LUMINANCE, 1, f.plane(0), f.stride(0), f.width(), f.height());
            uploadPlane(m_chroma, GL_LUMINANCE_ALPHA, 2, f.plane(1), f.stride(1), f.planeWidth(1), f.planeHeight(1));
            break;
        case VideoPixelFormat::i420:
            uploadPlane(m_luma, GL_LUMINANCE, 1, f.plane(0), f.stride(0), f.width(), f.height());
            uploadPlane(m_chroma, GL_LUMINANCE, 1, f.plane(1), f.stride(1), f.planeWidth(1), f.planeHeight(1));
            uploadPlane(m_chroma2, GL_LUMINANCE, 1, f.plane(2), f.stride(2), f.planeWidth(2), f.planeHeight(2));
            break;
        }
        m_uploaded = framePtr;
    }

    void drawQuad(QOpenGLShaderProgram* program, const float* vertices)
    {
        program->enableAttributeArray(0);
        program->enableAttributeArray(1);
        program->setAttributeArray(0, GL_FLOAT, vertices, 2, 4 * sizeof(float));
        program->setAttributeArray(1, GL_FLOAT, vertices + 2, 2, 4 * sizeof(float));
        glDrawArrays(GL_TRIANGLES, 0, 6);
        program->disableAttributeArray(0);
        program->disableAttributeArray(1);
    }

    void drawYCbCr(const VideoFrame& frame, const QSizeF& videoSize, const QSize& drawable, bool plain)
    {
        ColorParams params =
            computeColorParams(frame, m_view->filterMode, videoSize, QSizeF(drawable), m_view->sharpenOverride);
        if (plain) {
            params.sharpenStrength = 0;
            params.bilinearBlend = 0;
        }
        QOpenGLShaderProgram* program = m_view->filterMode == VideoFilterMode::natural ? m_smooth.get() : m_sharp.get();
        program->bind();
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, m_luma);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, m_chroma);
        glActiveTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_2D, frame.format() == VideoPixelFormat::i420 ? m_chroma2 : m_chroma);
        glActiveTexture(GL_TEXTURE0);
        program->setUniformValue("lumaTex", 0);
        program->setUniformValue("chromaTex", 1);
        program->setUniformValue("chromaTex2", 2);
        program->setUniformValue("chromaLayout", frame.format() == VideoPixelFormat::i420 ? 1 : 0);
        program->setUniformValue("lumaSize",
                                 QVector2D(static_cast<float>(frame.width()), static_cast<float>(frame.height())));
        const QRectF fit = aspectFit(videoSize, QRectF(0, 0, drawable.width(), drawable.height()));
        program->setUniformValue("magnifying", plain || fit.width() >= frame.width() ? 1 : 0);
        program->setUniformValue("isVideoRange", static_cast<int>(params.isVideoRange));
        program->setUniformValue("sharpenStrength", params.sharpenStrength);
        program->setUniformValue("bilinearBlend", params.bilinearBlend);
        program->setUniformValue("matrix", static_cast<int>(params.matrix));
        program->setUniformValue("flipV", 0.0f);
        drawQuad(program, kQuad);
        program->release();
    }

    void drawTexture(QOpenGLShaderProgram* program, GLuint texture, bool flip)
    {
        program->bind();
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        program->setUniformValue("imageTex", 0);
        program->setUniformValue("flipV", flip ? 1.0f : 0.0f);
        drawQuad(program, kQuad);
        program->release();
    }

    // Two passes: convert at the frame's own size, then resample the RGB picture into the view.
    bool drawScaled(const VideoFrame& frame, const QRectF& fit, const QSize& drawable)
    {
        const QSize frameSize(frame.width(), frame.height());
        if (!m_fbo || m_fbo->size() != frameSize) {
            if (m_fboSize != frameSize || m_fboOutputSize != drawable) {
                platform::Log::print(QStringLiteral("[MetalFX] Spatial scaler: %1x%2 -> %3x%4")
                                         .arg(frameSize.width())
                                         .arg(frameSize.height())
                                         .arg(drawable.width())
                                         .arg(drawable.height()));
            }
            m_fbo = std::make_unique<QOpenGLFramebufferObject>(frameSize);
            m_fboSize = frameSize;
            m_fboOutputSize = drawable;
            if (!m_fbo->isValid()) {
                platform::Log::print(QStringLiteral("[MetalFX] Failed to create spatial scaler"));
                m_fbo.reset();
                m_view->useMetalFX = false;
                return false;
            }
        }
        m_fbo->bind();
        glViewport(0, 0, frameSize.width(), frameSize.height());
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        drawYCbCr(frame, QSizeF(frameSize), frameSize, true);
        m_fbo->release();
        // QOpenGLWidget draws into its own framebuffer object: go back to it.
        glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
        setViewport(fit, drawable);
        const GLuint texture = m_fbo->texture();
        configureTexture(this, texture);
        drawTexture(m_bgraProgram.get(), texture, true);
        return true;
    }

    void drawCursor(const QRectF& fit, const QSize& drawable)
    {
        const auto source = m_view->cursorInterpolator;
        if (!source) {
            return;
        }
        const CursorAppearance look = source->appearance();
        if (look.hidden || !look.bgra || look.pixelWidth < 1 || look.pixelHeight < 1) {
            return;
        }
        if (look.version != m_cursorVersion || m_cursor == 0) {
            if (look.bgra->size() < static_cast<size_t>(look.pixelWidth) * look.pixelHeight * 4) {
                return;
            }
            uploadPlane(m_cursor, 0x80E1 /* GL_BGRA */, 4, look.bgra->data(), look.pixelWidth * 4, look.pixelWidth,
                        look.pixelHeight);
            m_cursorVersion = look.version;
        }
        const auto p = source->interpolate(monotonicSeconds());
        if (!p) {
            return;
        }
        const qreal scale = devicePixelRatioF() > 0 ? devicePixelRatioF() : 2.0;
        const QPointF anchor(fit.x() + fit.width() * p->x(), fit.y() + fit.height() * p->y());
        const auto vertices = cursorQuadVertices(anchor, look.size * scale, look.hotspot * scale, QSizeF(drawable));
        if (vertices.size() != 24) {
            return;
        }
        glViewport(0, 0, drawable.width(), drawable.height());
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        m_cursorProgram->bind();
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, m_cursor);
        m_cursorProgram->setUniformValue("imageTex", 0);
        drawQuad(m_cursorProgram.get(), vertices.data());
        m_cursorProgram->release();
        glDisable(GL_BLEND);
    }

    MetalVideoView* m_view;
    std::unique_ptr<QOpenGLShaderProgram> m_sharp, m_smooth, m_bgraProgram, m_cursorProgram;
    GLuint m_luma = 0, m_chroma = 0, m_chroma2 = 0, m_bgra = 0, m_cursor = 0;
    VideoFramePtr m_uploaded;
    std::uint64_t m_cursorVersion = 0;
    std::unique_ptr<QOpenGLFramebufferObject> m_fbo;
    QSize m_fboSize, m_fboOutputSize;
};

// ---------------------------------------------------------------------------------------------

namespace {
struct GLProbe {
    bool available = false;
    QString renderer;
};

const GLProbe& probeGL()
{
    static const GLProbe probe = [] {
        GLProbe p;
        QOpenGLContext context;
        if (!context.create()) {
            return p;
        }
        QOffscreenSurface surface;
        surface.setFormat(context.format());
        surface.create();
        p.available = surface.isValid() && context.makeCurrent(&surface);
        if (p.available) {
            const auto* name = context.functions()->glGetString(GL_RENDERER);
            p.renderer = name ? QString::fromLatin1(reinterpret_cast<const char*>(name)) : QString();
            context.doneCurrent();
        }
        return p;
    }();
    return probe;
}
} // namespace

bool MetalVideoView::openGLAvailable()
{
    return probeGL().available;
}

bool MetalVideoView::openGLRendersInSoftware()
{
    const QString& renderer = probeGL().renderer;
    return renderer.contains(QLatin1String("llvmpipe"), Qt::CaseInsensitive)
           || renderer.contains(QLatin1String("softpipe"), Qt::CaseInsensitive)
           || renderer.contains(QLatin1String("swrast"), Qt::CaseInsensitive);
}

MetalVideoView::MetalVideoView(QWidget* parent, Backend backend) : QWidget(parent), m_store(std::make_shared<Store>())
{
    m_store->view = this;
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A rasteriser that runs on the processor costs far more for the same picture than the
    // software path (the whole window is composed through it on every draw): it counts as none.
    const bool gl = backend == Backend::openGL
                    || (backend == Backend::automatic && openGLAvailable() && !openGLRendersInSoftware());
    if (gl) {
        m_surface = new VideoGLSurface(this);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_surface);
    } else {
        platform::Log::print(openGLAvailable() && backend == Backend::automatic
                                 ? QStringLiteral("[MetalVideoView] OpenGL renders on the processor here (%1); "
                                                  "drawing in software")
                                       .arg(probeGL().renderer)
                                 : QStringLiteral("[MetalVideoView] OpenGL is not available; drawing in software"));
        m_store->convertsToImage.store(true);
    }
    // A new frame asks for its own draw; this 60 Hz tick only looks whether the remote cursor
    // moved, and draws when it did. Rounded up: 16 ms would tick 62.5 times a second.
    m_cursorTimer = new QTimer(this);
    m_cursorTimer->setTimerType(Qt::PreciseTimer);
    m_cursorTimer->setInterval((1000 + 59) / 60);
    connect(m_cursorTimer, &QTimer::timeout, this, &MetalVideoView::cursorTick);
}

MetalVideoView::~MetalVideoView()
{
    m_store->view = nullptr;
}

std::shared_ptr<VideoFrameRenderer> MetalVideoView::renderer() const
{
    return m_store;
}

namespace {
// A peer client's pictures into the view's store, without copying their bytes.
class PeerRendererAdapter : public VideoRenderer {
public:
    explicit PeerRendererAdapter(std::shared_ptr<VideoFrameRenderer> store) : m_store(std::move(store)) {}
    void setSize(int width, int height) override { m_store->setSize(QSizeF(width, height)); }
    void renderFrame(const PixelBuffer& frame) override
    {
        if (auto wrapped = VideoFrame::fromPixelBuffer(frame)) {
            m_store->renderFrame(wrapped);
        }
    }

private:
    std::shared_ptr<VideoFrameRenderer> m_store;
};
} // namespace

std::shared_ptr<VideoRenderer> MetalVideoView::peerRenderer() const
{
    return std::make_shared<PeerRendererAdapter>(m_store);
}
void MetalVideoView::setSize(const QSizeF& size)
{
    m_store->setSize(size);
}
void MetalVideoView::renderFrame(const VideoFramePtr& frame)
{
    m_store->renderFrame(frame);
}

void MetalVideoView::setOnFrameReceived(std::function<void(const VideoFramePtr&)> callback)
{
    std::lock_guard guard(m_store->bufferLock);
    m_store->onFrameReceived = std::move(callback);
}

void MetalVideoView::setEventSink(std::shared_ptr<events::SessionEventSink> sink)
{
    std::lock_guard guard(m_store->bufferLock);
    m_store->eventSink = std::move(sink);
}

VideoFilterMode MetalVideoView::toggleFilterMode()
{
    filterMode = filterMode == VideoFilterMode::natural ? VideoFilterMode::crispText : VideoFilterMode::natural;
    return filterMode;
}

QSizeF MetalVideoView::videoSize() const
{
    std::lock_guard guard(m_store->bufferLock);
    return m_store->videoSize;
}

quint64 MetalVideoView::frameCount() const
{
    return m_store->frameCount.load();
}

MetalVideoView::Snapshot MetalVideoView::snapshot() const
{
    std::lock_guard guard(m_store->bufferLock);
    return {m_store->current, m_store->currentPicture, m_store->videoSize};
}

QSize MetalVideoView::drawableSize() const
{
    const qreal dpr = devicePixelRatioF();
    return {static_cast<int>(width() * dpr), static_cast<int>(height() * dpr)};
}

QRectF MetalVideoView::videoDisplayRect() const
{
    return aspectFit(videoSize(), QRectF(rect()));
}

bool MetalVideoView::isNearIntegerScale() const
{
    const QSizeF video = videoSize();
    const QSize drawable = drawableSize();
    const QRectF fit = aspectFit(video, QRectF(0, 0, drawable.width(), drawable.height()));
    return media::isNearIntegerScale(video, fit.size());
}

QImage MetalVideoView::imageFromFrame(const VideoFrame& frame)
{
    QImage image(frame.width(), frame.height(), QImage::Format_RGB32);
    if (image.isNull()) {
        return {};
    }
    convertScaledToBGRA(frame, image.bits(), static_cast<int>(image.bytesPerLine()), image.width(), image.height(),
                        ScaleFilter::nearest);
    return image;
}

MetalVideoView::PictureLayout MetalVideoView::pictureLayout(const VideoFrame& frame, const QSizeF& videoSize,
                                                            const DrawTarget& target)
{
    const QSizeF drawable(target.drawable);
    const QRectF fit = aspectFit(videoSize, QRectF(QPointF(0, 0), drawable));
    const QPoint topLeft(qRound(fit.left()), qRound(fit.top()));
    const QPoint bottomRight(qRound(fit.right()), qRound(fit.bottom()));
    PictureLayout layout;
    layout.rect = QRect(topLeft, QSize(bottomRight.x() - topLeft.x(), bottomRight.y() - topLeft.y()));
    // Crisp text keeps pixels sharp unless the scale is clearly fractional.
    const ColorParams params = computeColorParams(frame, target.mode, videoSize, drawable, target.sharpen);
    const bool smooth = target.mode == VideoFilterMode::natural || params.bilinearBlend > 0.001f;
    layout.filter = smooth ? ScaleFilter::bilinear : ScaleFilter::nearest;
    return layout;
}

void MetalVideoView::drawPicture(const VideoFrame& frame, const PictureLayout& layout, QImage& image)
{
    if (layout.rect.isEmpty()) {
        image = QImage();
        return;
    }
    if (image.size() != layout.rect.size() || image.format() != QImage::Format_RGB32) {
        image = QImage(layout.rect.size(), QImage::Format_RGB32);
    }
    if (image.isNull()) {
        return;
    }
    convertScaledToBGRA(frame, image.bits(), static_cast<int>(image.bytesPerLine()), image.width(), image.height(),
                        layout.filter);
}

MetalVideoView::DrawTarget MetalVideoView::drawTarget() const
{
    return {drawableSize(), filterMode, sharpenOverride};
}

QImage MetalVideoView::captureFrame() const
{
    const auto snap = snapshot();
    return snap.frame ? imageFromFrame(*snap.frame) : QImage();
}

void MetalVideoView::frameArrived()
{
    if (m_paused) {
        m_paused = false;
        m_cursorTimer->start();
    }
    drawNow();
}

void MetalVideoView::cursorTick()
{
    const auto key = cursorKey();
    if (key != m_drawnCursor) {
        drawNow();
    }
}

MetalVideoView::CursorKey MetalVideoView::cursorKey() const
{
    if (!cursorInterpolator) {
        return {};
    }
    const CursorAppearance look = cursorInterpolator->appearance();
    if (look.hidden || !look.bgra) {
        return {look.version, true, {}};
    }
    const auto p = cursorInterpolator->interpolate(monotonicSeconds());
    if (!p) {
        return {look.version, true, {}};
    }
    // Where it lands, to the drawable pixel: a move smaller than that shows nothing new.
    const QSize drawable = drawableSize();
    return {look.version, false, QPoint(qRound(p->x() * drawable.width()), qRound(p->y() * drawable.height()))};
}

void MetalVideoView::drawNow()
{
    const CursorKey cursor = cursorKey();
    const bool cursorChanged = cursor != m_drawnCursor;
    m_drawnCursor = cursor;
    if (m_surface != nullptr) {
        m_surface->update();
        return;
    }
    // Painted and shown now: update() would wait for a low-priority request behind every other
    // event. A new frame in the same place repaints only the picture (the bars beside it do not
    // change); a cursor that moved may also cross them.
    QRect changed;
    bool changedAll = false;
    PictureLayout changeLayout;
    {
        std::lock_guard guard(m_store->bufferLock);
        changed = std::exchange(m_store->changedSinceDraw, QRect());
        changedAll = std::exchange(m_store->changedAll, false);
        changeLayout = m_store->changeLayout;
    }
    const QRect picture = m_paintedRect.intersected(rect());
    const bool samePlace = m_paintedVideoSize == videoSize() && m_paintedDrawable == drawableSize();
    if (cursorChanged || !samePlace || picture.isEmpty()) {
        repaint(rect());
    } else if (changedAll || changeLayout != m_paintedLayout) {
        repaint(picture);
    } else if (changed.isEmpty()) {
        // The same picture again: one pixel is drawn, so the frame counts as shown.
        repaint(QRect(picture.topLeft(), QSize(1, 1)));
    } else {
        // Only what changed: the copy to the window and on to the screen stays small.
        const qreal dpr = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
        const QRectF area(changed.x() / dpr, changed.y() / dpr, changed.width() / dpr, changed.height() / dpr);
        repaint(area.toAlignedRect().intersected(picture));
    }
}

QImage MetalVideoView::renderToImage()
{
    if (m_surface != nullptr) {
        return m_surface->grabFramebuffer();
    }
    QImage image(drawableSize(), QImage::Format_RGB32);
    image.setDevicePixelRatio(devicePixelRatioF());
    QPainter painter(&image);
    paintSoftware(painter, snapshot());
    return image;
}

void MetalVideoView::noteDrawn(bool scalerRoute, const VideoFrame& frame, const QSize& drawable)
{
    if (frametrace::enabled()) {
        frametrace::note(frametrace::Stage::drawn, frame.timestampNs());
    }
    if (m_renderedFrameCount == 1) {
        VUru::log(
            QStringLiteral("[Render] path=%1 video=%2x%3 drawable=%4x%5 filter=%6")
                .arg(scalerRoute ? QStringLiteral("MetalFX") : QStringLiteral("direct"))
                .arg(frame.width())
                .arg(frame.height())
                .arg(drawable.width())
                .arg(drawable.height())
                .arg(filterMode == VideoFilterMode::natural ? QStringLiteral("natural") : QStringLiteral("crisp")));
    }
    ++m_renderedFrameCount;
    if (m_renderedFrameCount == 1 || m_renderedFrameCount % 100 == 0) {
        platform::Log::print(QStringLiteral("[Metal] Rendered frame #%1").arg(m_renderedFrameCount));
    }
}

void MetalVideoView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_surface == nullptr) {
        // The next frame is made for the new size already.
        std::lock_guard guard(m_store->bufferLock);
        m_store->target = drawTarget();
    }
}

void MetalVideoView::paintEvent(QPaintEvent*)
{
    if (m_surface != nullptr) {
        return;
    }
    QPainter painter(this);
    paintSoftware(painter, snapshot());
}

void MetalVideoView::paintSoftware(QPainter& painter, const Snapshot& snap)
{
    const DrawTarget target = drawTarget();
    {
        // The streaming thread makes the next pictures for this draw's place and filter.
        std::lock_guard guard(m_store->bufferLock);
        m_store->target = target;
    }
    const qreal dpr = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    const QRect whole(QPoint(0, 0), target.drawable);
    // Device pixels from here: the picture is copied 1:1.
    painter.save();
    painter.scale(1.0 / dpr, 1.0 / dpr);
    if (!snap.frame) {
        painter.fillRect(whole, Qt::black);
        painter.restore();
        m_paintedRect = {};
        return;
    }
    const PictureLayout layout = pictureLayout(*snap.frame, snap.videoSize, target);
    if (snap.picture.image && snap.picture.layout == layout) {
        m_softwarePicture = snap.picture;
    } else if (snap.frame != m_softwareFrame || m_softwarePicture.layout != layout || !m_softwarePicture.image) {
        // Made on the streaming thread for another size or filter (or not at all): made here once.
        auto image = std::make_shared<QImage>();
        drawPicture(*snap.frame, layout, *image);
        m_softwarePicture = {std::move(image), layout};
    }
    m_softwareFrame = snap.frame;
    for (const QRect& bar : QRegion(whole).subtracted(QRegion(layout.rect))) {
        painter.fillRect(bar, Qt::black);
    }
    if (m_softwarePicture.image && !m_softwarePicture.image->isNull()) {
        painter.drawImage(layout.rect.topLeft(), *m_softwarePicture.image);
    }
    painter.restore();
    const QRectF fit(QPointF(layout.rect.x() / dpr, layout.rect.y() / dpr),
                     QSizeF(layout.rect.width() / dpr, layout.rect.height() / dpr));
    m_paintedRect = fit.toAlignedRect();
    m_paintedLayout = layout;
    m_paintedVideoSize = snap.videoSize;
    m_paintedDrawable = target.drawable;
    paintCursorSoftware(painter, fit);
    noteDrawn(false, *snap.frame, target.drawable);
}

void MetalVideoView::paintCursorSoftware(QPainter& painter, const QRectF& videoRect)
{
    if (!cursorInterpolator) {
        return;
    }
    const CursorAppearance look = cursorInterpolator->appearance();
    if (look.hidden || !look.bgra || look.pixelWidth < 1 || look.pixelHeight < 1
        || look.bgra->size() < static_cast<size_t>(look.pixelWidth) * look.pixelHeight * 4) {
        return;
    }
    if (look.version != m_softwareCursorVersion || m_softwareCursor.isNull()) {
        m_softwareCursor = QImage(look.bgra->data(), look.pixelWidth, look.pixelHeight, look.pixelWidth * 4,
                                  QImage::Format_ARGB32_Premultiplied)
                               .copy();
        m_softwareCursorVersion = look.version;
    }
    const auto p = cursorInterpolator->interpolate(monotonicSeconds());
    if (!p) {
        return;
    }
    const QPointF anchor(videoRect.x() + videoRect.width() * p->x(), videoRect.y() + videoRect.height() * p->y());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRectF(anchor - look.hotspot, look.size), m_softwareCursor);
}

} // namespace vornix::media
