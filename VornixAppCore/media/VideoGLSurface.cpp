/*
 * Draws a view's newest frame and the remote cursor with OpenGL, and finds out once per process
 * whether an OpenGL context can be made. Each paint takes a snapshot from the view, uploads the
 * frame's planes if the frame is new, then draws it in one pass, or in two through a framebuffer
 * object of the frame's size, and puts the cursor on top. Filter settings and the cursor source
 * are read from the view at each paint. The probe's answer is written inside one call_once,
 * whichever thread gets there first, and two atomic flags let a caller learn its state without
 * waiting.
 */
#include "VornixAppCore/media/VideoGLSurface.h"

#include "VornixAppCore/media/MetalVideoView.h"

#include "Platform/Log.h"
#include "Platform/OpenGLRenderer.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace vornix::media {

namespace {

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

// Has no declarations of its own and must be appended to kYCbCrCommon. With a blend of 0 luma is
// pure nearest; a larger blend moves it towards linear. Sharpening starts again from the texture
// and replaces y, so the blend is applied a second time, between the two sharpened values.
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

// Samples luma linearly throughout, so bilinearBlend and magnifying have no effect on this
// program's picture. It also needs kYCbCrCommon in front.
const char* const kFragmentNV12Smooth = R"(
void main() {
    float y = sharpenStrength > 0.001 ? sharpenLuma(vTex, sharpenStrength, false) : lumaLinear(vTex);
    vec2 c = chromaAt(vTex);
    gl_FragColor = ycbcrToRGB(y, c.x, c.y);
}
)";

// Alpha is forced to 1, so whatever the fourth byte of a BGRA frame holds cannot make the widget
// translucent. The same program does the second pass of drawScaled.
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

// Unlike the picture shader this keeps the texture's alpha, which the blending in drawCursor
// needs.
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
// The OpenGL surface: the view's drawing when a context exists.

class VideoGLSurface : public QOpenGLWidget, protected QOpenGLFunctions {
public:
    explicit VideoGLSurface(MetalVideoView* view) : QOpenGLWidget(view), m_view(view)
    {
        // Mouse events pass through to the view below, which this child would otherwise cover.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // GL objects can be deleted only while their context is current. The framebuffer object is
    // therefore reset here by hand: left to its member destructor, it would go after
    // doneCurrent().
    ~VideoGLSurface() override
    {
        makeCurrent();
        for (Texture* t : {&m_luma, &m_chroma, &m_chroma2, &m_bgra, &m_cursor}) {
            if (t->id != 0) {
                glDeleteTextures(1, &t->id);
            }
        }
        m_fbo.reset();
        doneCurrent();
    }

    // True when all four programs were built. Until then paintGL stops after clearing, which
    // leaves a black surface.
    bool pipelinesReady() const { return m_sharp && m_smooth && m_bgraProgram && m_cursorProgram; }

protected:
    void initializeGL() override
    {
        initializeOpenGLFunctions();
        // The builds form a chain: after the first failure the remaining programs stay null, so
        // one broken shader gives one log line and pipelinesReady() stays false.
        m_sharp = build(kVertexShader, QByteArray(kYCbCrCommon) + kFragmentNV12Sharp);
        m_smooth = m_sharp ? build(kVertexShader, QByteArray(kYCbCrCommon) + kFragmentNV12Smooth) : nullptr;
        m_bgraProgram = m_smooth ? build(kVertexShader, kFragmentBGRA) : nullptr;
        m_cursorProgram = m_bgraProgram ? build(kCursorVertexShader, kCursorFragmentShader) : nullptr;
    }

    void paintGL() override
    {
        const qreal dpr = devicePixelRatioF();
        // GL works in device pixels, so the logical size is multiplied by the pixel ratio and the
        // fraction dropped: 801 units at 1.25 give 1001 pixels.
        const QSize drawable(static_cast<int>(width() * dpr), static_cast<int>(height() * dpr));
        glViewport(0, 0, drawable.width(), drawable.height());
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        const auto snap = m_view->snapshot();
        // Comes after the clear, so a paint without a frame still gives a defined black picture.
        if (!snap.frame || !pipelinesReady()) {
            return;
        }
        const VideoFrame& frame = *snap.frame;
        upload(snap.frame);
        const QRectF fit = aspectFit(snap.videoSize, QRectF(0, 0, drawable.width(), drawable.height()));
        bool scaler = takesScalerRoute(frame.format(), m_view->useMetalFX, frame.width(), frame.height(),
                                       drawable.width(), drawable.height());
        // drawScaled fails when its framebuffer object cannot be made. Clearing the flag sends the
        // same frame down the one-pass route below, so this paint still shows a picture, and
        // noteDrawn is told the route that was really taken.
        if (scaler && !drawScaled(frame, fit, drawable)) {
            scaler = false;
        }
        if (!scaler) {
            // The quad fills whatever the viewport is, so the viewport alone fits the picture to
            // the view; the area around it keeps the black of the clear.
            setViewport(fit, drawable);
            if (frame.format() == VideoPixelFormat::bgra) {
                drawTexture(m_bgraProgram.get(), m_bgra.id, false);
            } else {
                drawYCbCr(frame, snap.videoSize, drawable, false);
            }
        }
        // Drawn last so that it lies over the picture, whichever route made it.
        drawCursor(fit, drawable);
        m_view->noteDrawn(scaler, frame, drawable);
    }

private:
    std::unique_ptr<QOpenGLShaderProgram> build(const char* vertex, const QByteArray& fragment)
    {
        auto program = std::make_unique<QOpenGLShaderProgram>();
        // Attribute locations take effect at link time, so they are bound before link(). drawQuad
        // relies on position being 0 and texCoord being 1. The comma expression yields the result
        // of link().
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

    // For example, in a drawable 1000 high, a rectangle at y 100 with height 600 starts at 1000 -
    // 100 - 600 = 300 from the bottom.
    void setViewport(const QRectF& rect, const QSize& drawable)
    {
        // GL's origin is bottom left; the rectangle's is top left.
        glViewport(qRound(rect.x()), qRound(drawable.height() - rect.y() - rect.height()), qRound(rect.width()),
                   qRound(rect.height()));
    }

    // Leaves the texture bound to the active unit, which uploadPlane depends on. The minifying
    // filter must be set because GL's default expects mipmaps, and without them the texture would
    // be incomplete. Clamping keeps the picture's edges from blending with the opposite side.
    static void configureTexture(QOpenGLFunctions* f, GLuint texture)
    {
        f->glBindTexture(GL_TEXTURE_2D, texture);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }

    // A texture and the storage it was given.
    struct Texture {
        // Zero means that no texture has been made yet; uploadPlane makes it on first use and the
        // surface's destructor deletes it.
        GLuint id = 0;
        // The pixel format of the last upload, not GL's internal format. Zero matches no real
        // format, so the first upload allocates storage.
        GLenum format = 0;
        QSize size;
    };

    // A texture of the same size and format keeps its storage: only the pixels are replaced.
    void uploadPlane(Texture& texture, GLenum format, int bytesPerTexel, const std::uint8_t* data, int stride, int w,
                     int h)
    {
        if (texture.id == 0) {
            glGenTextures(1, &texture.id);
        }
        configureTexture(this, texture.id);
        // With GL's default alignment of 4, rows of 1366 luma bytes would be read as if they were
        // 1368 apart, and the picture would slant.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // The row length is counted in texels, not bytes: an interleaved chroma plane with a
        // stride of 1984 bytes has rows of 992 texels. The stride must be a multiple of
        // bytesPerTexel, as the division drops a remainder.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, stride / bytesPerTexel);
        if (texture.format == format && texture.size == QSize(w, h)) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format, GL_UNSIGNED_BYTE, data);
        } else {
            // BGRA describes the order of the incoming bytes; the storage itself is asked for as
            // RGBA.
            glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format == 0x80E1 /* GL_BGRA */ ? GL_RGBA : format), w, h,
                         0, format, GL_UNSIGNED_BYTE, data);
            texture.format = format;
            texture.size = QSize(w, h);
        }
        // The row length is context state, so it is put back to 0 (rows as wide as the image) for
        // uploads made elsewhere in this context.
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
            // Luminance plus alpha puts the first byte of each pair in r and the second in a,
            // which is where chromaAt reads Cb and Cr for layout 0.
            uploadPlane(m_chroma, GL_LUMINANCE_ALPHA, 2, f.plane(1), f.stride(1), f.planeWidth(1), f.planeHeight(1));
            break;
        case VideoPixelFormat::i420:
            uploadPlane(m_luma, GL_LUMINANCE, 1, f.plane(0), f.stride(0), f.width(), f.height());
            uploadPlane(m_chroma, GL_LUMINANCE, 1, f.plane(1), f.stride(1), f.planeWidth(1), f.planeHeight(1));
            uploadPlane(m_chroma2, GL_LUMINANCE, 1, f.plane(2), f.stride(2), f.planeWidth(2), f.planeHeight(2));
            break;
        }
        // Recorded after the planes are in place, so a match in the check above means that the
        // textures already hold this frame.
        m_uploaded = framePtr;
    }

    // Expects 24 floats: two triangles of three vertices, each x, y, u, v. The pointers refer to
    // the caller's memory and are read during glDrawArrays, so the array must live until this
    // returns.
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

    // Draws into the current viewport from the textures upload() filled. `plain` is the first pass
    // of drawScaled: conversion at the frame's own size, with no sharpening or blending, which
    // would otherwise be baked in before the picture is resampled.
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
        glBindTexture(GL_TEXTURE_2D, m_luma.id);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, m_chroma.id);
        glActiveTexture(GL_TEXTURE2);
        // An NV12 frame has no third plane. The shader still declares the sampler, so the chroma
        // texture stands in for it and chromaLayout keeps it from being read.
        glBindTexture(GL_TEXTURE_2D, frame.format() == VideoPixelFormat::i420 ? m_chroma2.id : m_chroma.id);
        // Unit 0 is made active again because later binds and uploads act on whichever unit is
        // active.
        glActiveTexture(GL_TEXTURE0);
        program->setUniformValue("lumaTex", 0);
        program->setUniformValue("chromaTex", 1);
        program->setUniformValue("chromaTex2", 2);
        program->setUniformValue("chromaLayout", frame.format() == VideoPixelFormat::i420 ? 1 : 0);
        program->setUniformValue("lumaSize",
                                 QVector2D(static_cast<float>(frame.width()), static_cast<float>(frame.height())));
        const QRectF fit = aspectFit(videoSize, QRectF(0, 0, drawable.width(), drawable.height()));
        // Chooses snapped or linear luma in lumaNearest. A 1920 wide frame fitted to 2560 pixels
        // is magnified and keeps hard texels; fitted to 1280 it is sampled linearly, since nearest
        // would drop whole columns of text.
        program->setUniformValue("magnifying", plain || fit.width() >= frame.width() ? 1 : 0);
        program->setUniformValue("isVideoRange", static_cast<int>(params.isVideoRange));
        program->setUniformValue("sharpenStrength", params.sharpenStrength);
        program->setUniformValue("bilinearBlend", params.bilinearBlend);
        program->setUniformValue("matrix", static_cast<int>(params.matrix));
        program->setUniformValue("flipV", 0.0f);
        drawQuad(program, kQuad);
        program->release();
    }

    // `flip` is for a picture rendered by GL itself: its top row is at v = 1, while an uploaded
    // image has its top row at v = 0.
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
        // The buffer follows the frame's size, not the view's, so resizing the window keeps it.
        // The output size is remembered just for deciding on the log line.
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
                // Turns the route off in the view's own setting, so later paints do not try again
                // and fail each time, unless the owner sets it anew.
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
        // The buffer's texture needs linear filtering here, as this pass does the actual scaling.
        configureTexture(this, texture);
        drawTexture(m_bgraProgram.get(), texture, true);
        return true;
    }

    // Returns without drawing when there is no source, the look is hidden or unusable, or no
    // position is known for this moment. Texture upload comes before the position, so a new look
    // is ready even if the cursor cannot be placed yet.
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
        // The id is tested as well because m_cursorVersion starts at 0, and a first look that is
        // also version 0 would otherwise not be uploaded.
        if (look.version != m_cursorVersion || m_cursor.id == 0) {
            // GL would read past a buffer that is too short: a 32x32 look needs 4096 bytes. The
            // cast makes the product size_t, so large sides do not overflow int. The version is
            // not recorded, so the look is checked again at the next draw.
            if (look.bgra->size() < static_cast<size_t>(look.pixelWidth) * look.pixelHeight * 4) {
                return;
            }
            uploadPlane(m_cursor, 0x80E1 /* GL_BGRA */, 4, look.bgra->data(), look.pixelWidth * 4, look.pixelWidth,
                        look.pixelHeight);
            m_cursorVersion = look.version;
        }
        const auto p = source->interpolate(m_view->cursorTime());
        if (!p) {
            return;
        }
        const qreal scale = devicePixelRatioF() > 0 ? devicePixelRatioF() : 2.0;
        // The position is a fraction of the picture: 0.25 across a picture 1600 wide that starts
        // at x 100 gives 500.
        const QPointF anchor(fit.x() + fit.width() * p->x(), fit.y() + fit.height() * p->y());
        const auto vertices = cursorQuadVertices(anchor, look.size * scale, look.hotspot * scale, QSizeF(drawable));
        // drawQuad reads exactly 24 floats, so any other count is refused.
        if (vertices.size() != 24) {
            return;
        }
        // The vertices are relative to the whole drawable, while the viewport still covers the
        // picture alone.
        glViewport(0, 0, drawable.width(), drawable.height());
        glEnable(GL_BLEND);
        // This blending expects colours already multiplied by their alpha; it adds them to what
        // the cursor's transparency leaves of the picture.
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        m_cursorProgram->bind();
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, m_cursor.id);
        m_cursorProgram->setUniformValue("imageTex", 0);
        drawQuad(m_cursorProgram.get(), vertices.data());
        m_cursorProgram->release();
        glDisable(GL_BLEND);
    }

    // Not owned: the view is this widget's Qt parent and deletes it.
    MetalVideoView* m_view;
    std::unique_ptr<QOpenGLShaderProgram> m_sharp, m_smooth, m_bgraProgram, m_cursorProgram;
    Texture m_luma, m_chroma, m_chroma2, m_bgra, m_cursor;
    VideoFramePtr m_uploaded;
    std::uint64_t m_cursorVersion = 0;
    std::unique_ptr<QOpenGLFramebufferObject> m_fbo;
    QSize m_fboSize, m_fboOutputSize;
};

// The caller gets a plain pointer, but ownership lies with `view` as the parent.
QOpenGLWidget* makeVideoGLSurface(MetalVideoView* view)
{
    return new VideoGLSurface(view);
}

namespace {
std::once_flag g_probeOnce;
OpenGLProbe g_probe;                     // written once, inside the call_once
std::atomic<bool> g_probeSettled{false}; // set after g_probe is written
// Tells a probe still under way from one nobody has asked for; settledOpenGLProbe waits for
// neither, but asks itself in the second case.
std::atomic<bool> g_probeRunStarted{false};

// The first caller's `ask` decides the answer for the whole process. Later callers block until it
// has returned and their own function is not run. Storing the flag after the write means that a
// thread which sees it set also sees the complete g_probe.
void settle(OpenGLProbe (*ask)())
{
    std::call_once(g_probeOnce, [ask] {
        g_probe = ask();
        g_probeSettled.store(true);
    });
}

// On X11 the display is asked through a connection of the probe's own: Qt's check whether its
// contexts may be made off the GUI thread makes a context on the GUI thread, the very wait the
// run is there to avoid.
OpenGLProbe askDisplay()
{
    OpenGLProbe p;
    if (const auto renderer = platform::offscreenOpenGLRenderer()) {
        p.available = true;
        p.renderer = *renderer;
    }
    return p;
}

OpenGLProbe askOpenGL()
{
    OpenGLProbe p;
    QOpenGLContext context;
    if (!context.create()) {
        return p;
    }
    QOffscreenSurface surface;
    // The surface takes the format the context really got, as the two must be compatible for
    // makeCurrent to succeed.
    surface.setFormat(context.format());
    surface.create();
    p.available = surface.isValid() && context.makeCurrent(&surface);
    if (p.available) {
        // The string can be asked for only while the context is current, hence before
        // doneCurrent(); a null answer leaves the name empty.
        const auto* name = context.functions()->glGetString(GL_RENDERER);
        p.renderer = name ? QString::fromLatin1(reinterpret_cast<const char*>(name)) : QString();
        context.doneCurrent();
    }
    return p;
}
} // namespace

// The reference stays valid and its content fixed, because g_probe is not written again after
// settle() returns.
const OpenGLProbe& probeOpenGL()
{
    settle(askOpenGL);
    return g_probe;
}

std::optional<OpenGLProbe> settledOpenGLProbe()
{
    // The answer is looked for first, so a finished run is reported even though its started flag
    // stays set. If the run finishes between the two checks, the caller gets nullopt once and the
    // answer when it asks again.
    if (g_probeSettled.load()) {
        return g_probe;
    }
    if (g_probeRunStarted.load()) {
        return std::nullopt;
    }
    return probeOpenGL();
}

OpenGLProbeRun::OpenGLProbeRun()
{
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // Set before the thread exists, so that a settledOpenGLProbe() call right after
        // construction reports a run in progress instead of probing on its own thread.
        g_probeRunStarted.store(true);
        m_thread = std::thread([] { settle(askDisplay); });
        return;
    }
    // Elsewhere Qt's own surface is made: off the GUI thread that needs a platform without a window
    // behind it.
    if (!QOpenGLContext::supportsThreadedOpenGL()) {
        // The started flag stays false here, which is what makes settledOpenGLProbe() ask on the
        // caller's thread.
        return;
    }
    g_probeRunStarted.store(true);
    m_thread = std::thread([] { probeOpenGL(); });
}

// Waits for a probe still running, as destroying a joinable std::thread ends the process. When the
// constructor started none, there is nothing to join.
OpenGLProbeRun::~OpenGLProbeRun()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

} // namespace vornix::media
