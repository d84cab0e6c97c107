/*
 * Shows a timed full-screen layer whose picture depends only on the time since play().
 * FirstCallCelebration::show() sizes the view to a screen, calls play(), asks for the pops and
 * sets two timers: one requests repaints, the other ends the show through tearDown(). play() does
 * the costly work once, laying out the text, rendering the glowing headline to an image and
 * computing the confetti keys. paintAt() then only looks up fades, scales and confetti states for
 * its moment, so a late frame skips ahead instead of slowing the animation.
 */
#include "VornixAppCore/calls/FirstCallCelebration.h"

#include "Platform/OverlayWindows.h"
#include "VornixAppCore/overlays/HostOverlayWindows.h"
#include "VornixCore/events/VUru.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScreen>

#include <cmath>
#include <numbers>

namespace vornix::calls {

namespace {

const QColor pink = QColor::fromRgbF(1.0f, 0.13f, 0.34f);

// The text's typeface is not installed here: the heavy system face stands in.
QFont celebrationFont(double pixels, QFont::Weight weight, double kern = 0)
{
    QFont f;
    // QFont takes only pixel sizes above zero, so the rounding is floored at 1.
    f.setPixelSize(std::max(1, int(std::lround(pixels))));
    f.setWeight(weight);
    if (kern != 0) {
        f.setLetterSpacing(QFont::AbsoluteSpacing, kern);
    }
    return f;
}

// Tightens the letters in step with the size: at 100 pixels each gap shrinks by 3.5.
QFont headlineFont(double size)
{
    return celebrationFont(size, QFont::Black, size * -0.035);
}

// Three box passes each way: close to a Gaussian of about `radius`.
void blur(QImage& image, int radius)
{
    if (radius < 1) {
        return;
    }
    const int w = image.width();
    const int h = image.height();
    std::vector<int> line;
    // Blurs every row or every column with a running sum, so the cost per pixel does not grow with
    // the radius. Each line is copied out first, because the results overwrite the pixels that
    // later sums still have to read.
    auto pass = [&](bool horizontal) {
        const int count = horizontal ? w : h;
        const int lines = horizontal ? h : w;
        line.assign(std::size_t(count) * 4, 0);
        for (int l = 0; l < lines; ++l) {
            auto pixel = [&](int i) -> QRgb* {
                return horizontal ? reinterpret_cast<QRgb*>(image.scanLine(l)) + i
                                  : reinterpret_cast<QRgb*>(image.scanLine(i)) + l;
            };
            for (int i = 0; i < count; ++i) {
                const QRgb c = *pixel(i);
                line[std::size_t(i) * 4 + 0] = qAlpha(c);
                line[std::size_t(i) * 4 + 1] = qRed(c);
                line[std::size_t(i) * 4 + 2] = qGreen(c);
                line[std::size_t(i) * 4 + 3] = qBlue(c);
            }
            const int span = 2 * radius + 1;
            int sum[4] = {0, 0, 0, 0};
            // Starts before the first pixel so that the window is filled by the time pixel 0 is
            // written. With radius 2 and values 10, 20, 30 at the start, pixel 0 becomes 60 / 5 =
            // 12: places outside the image count as transparent, since the divisor stays the full
            // span.
            for (int i = -radius - 1; i < count; ++i) {
                const int in = i + radius;
                const int out = i - radius - 1;
                for (int ch = 0; ch < 4; ++ch) {
                    // Alpha is averaged like the colours. That is right only for premultiplied
                    // pixels, where transparent neighbours do not darken the edge.
                    if (in >= 0 && in < count) {
                        sum[ch] += line[std::size_t(in) * 4 + ch];
                    }
                    if (out >= 0) {
                        sum[ch] -= line[std::size_t(out) * 4 + ch];
                    }
                }
                if (i >= 0) {
                    *pixel(i) = qRgba(sum[1] / span, sum[2] / span, sum[3] / span, sum[0] / span);
                }
            }
        }
    };
    for (int n = 0; n < 3; ++n) {
        pass(true);
        pass(false);
    }
}

} // namespace

FirstCallCelebrationView::FirstCallCelebrationView(std::optional<QString> firstName, bool reduceMotion,
                                                   std::uint64_t seed, const QSize& size, platform::Clock& clock)
    : m_firstName(std::move(firstName))
    , m_reduceMotion(reduceMotion)
    , m_seed(seed)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("firstCallCelebration"));
    resize(size);
}

// The view must have its final size before this runs, because text and confetti are both laid out
// for size(). Calling it again restarts the animation with the same seed and so the same confetti.
void FirstCallCelebrationView::play()
{
    m_begin = m_clock.monotonicSeconds();
    layoutText();
    m_pieces.clear();
    m_keys.clear();
    if (!m_reduceMotion) {
        // m_keys[i] belongs to m_pieces[i]; paintAt() relies on the two lists having the same
        // order and length. With reduced motion both stay empty, and its confetti loop does
        // nothing.
        m_pieces = FirstCallConfetti(QSizeF(size()), m_seed).pieces();
        m_keys.reserve(m_pieces.size());
        for (const auto& piece : m_pieces) {
            m_keys.push_back(FirstCallConfetti::keyframes(piece));
        }
    }
    update();
}

double FirstCallCelebrationView::elapsed() const
{
    return m_clock.monotonicSeconds() - m_begin;
}

CelebrationTextLayout celebrationTextLayout(const QString& headline, const QSizeF& size)
{
    const double w = size.width();
    const double h = size.height();
    CelebrationTextLayout layout;
    layout.fontSize = celebrationHeadlineSize(
        w, [&headline](double pixels) { return QFontMetricsF(headlineFont(pixels)).horizontalAdvance(headline); });
    // Fonts come in whole pixels and do not scale exactly: step down until the 80 % holds.
    while (layout.fontSize > 1 && QFontMetricsF(headlineFont(layout.fontSize)).horizontalAdvance(headline) > w * 0.8) {
        // Drops to the next whole size below, for example 140.08 to 139 and then 138. The loop
        // stops at 1 even if the text is still too wide.
        layout.fontSize = std::floor(layout.fontSize) - 1;
    }
    const double f = layout.fontSize;
    const QFontMetricsF metrics(headlineFont(f));
    const double tw = metrics.horizontalAdvance(headline);
    const double th = metrics.height();
    // The centre of the headline lies a quarter of its height above the middle of the layer,
    // leaving room for the pill below.
    layout.headline = QRectF((w - tw) / 2, h / 2 - 0.75 * th, tw, th);

    // The pill's font, padding and gap all scale with the headline. At a headline size of 100 its
    // text is 20 pixels, its padding 17 by 7 and the gap above it 12.
    const QFontMetricsF pillMetrics(celebrationFont(f * 0.2, QFont::DemiBold));
    const double pw = pillMetrics.horizontalAdvance(QStringLiteral("Your first Vornix call"));
    const double ph = pillMetrics.height();
    const double px = f * 0.17;
    const double py = f * 0.07;
    layout.pill = QRectF((w - pw) / 2 - px, layout.headline.bottom() + f * 0.12, pw + 2 * px, ph + 2 * py);
    return layout;
}

void FirstCallCelebrationView::layoutText()
{
    m_headline = celebrationHeadline(m_firstName);
    const CelebrationTextLayout layout = celebrationTextLayout(m_headline, QSizeF(size()));
    m_fontSize = layout.fontSize;
    m_headlineFrame = layout.headline;
    m_pillFrame = layout.pill;
    const double f = m_fontSize;
    const QFont font = headlineFont(f);
    const QFontMetricsF metrics(font);
    const double tw = m_headlineFrame.width();
    const double th = m_headlineFrame.height();

    // The headline over its soft pink glow, once.
    const int glow = int(std::lround(f * 0.35));
    // The padding must hold the whole glow. At size 100, glow is 35 and pad 70; three box passes
    // of radius 17 reach 51 pixels, so nothing is cut off at the image's edge.
    const int pad = 2 * glow;
    QImage image(QSize(int(std::ceil(tw)) + 4 + 2 * pad, int(std::ceil(th)) + 2 * pad),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font);
        QColor shadow = pink;
        shadow.setAlphaF(0.65f);
        p.setPen(shadow);
        p.drawText(QPointF(pad, pad + metrics.ascent()), m_headline);
    }
    // Blurred before the white text is drawn, so that only the glow is soft. The second drawing
    // uses the same origin, which keeps the two aligned.
    blur(image, std::max(1, glow / 2));
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QPointF(pad, pad + metrics.ascent()), m_headline);
    }
    m_headlineImage = image;
}

void FirstCallCelebrationView::paintAt(QPainter& p, double t) const
{
    const double w = width();
    const double h = height();
    p.setRenderHint(QPainter::Antialiasing);

    // The scrim and the texts are all gone by 4.6 s, before the end timer removes the layer.
    if (const double scrim = celebrationFade(0, 0.25, 4.1, 4.6, t); scrim > 0) {
        p.save();
        p.setOpacity(scrim);
        p.translate(w / 2, h / 2);
        p.scale(0.55 * w, 0.6 * h); // the gradient's end point (1.05, 1.1) of the unit square
        QRadialGradient gradient(QPointF(0, 0), 1.0);
        gradient.setColorAt(0, QColor::fromRgbF(0.05f, 0.04f, 0.09f, 0.42f));
        gradient.setColorAt(1, QColor::fromRgbF(0.05f, 0.04f, 0.09f, 0.0f));
        // In the scaled space this rectangle is exactly the layer: half the width is 0.55 * w /
        // 1.1 = w / 2, half the height 0.6 * h / 1.2 = h / 2.
        p.fillRect(QRectF(-1 / 1.1, -1 / 1.2, 2 / 1.1, 2 / 1.2), gradient);
        p.restore();
    }

    // With reduced motion the headline and the pill share this one fade. Otherwise it is 1 and
    // each has its own start, the headline at 0.22 s and the pill at 0.75 s.
    const double group = m_reduceMotion ? celebrationFade(0, 0.3, 4.1, 4.6, t) : 1.0;
    const double headlineAlpha = group * (m_reduceMotion ? 1.0 : celebrationFade(0.22, 0.46, 4.1, 4.6, t));
    const double pillAlpha = group * (m_reduceMotion ? 1.0 : celebrationFade(0.75, 0.95, 4.1, 4.6, t));
    if (headlineAlpha > 0 && !m_headlineImage.isNull()) {
        const CelebrationRise rise = m_reduceMotion ? CelebrationRise{} : celebrationRise(t);
        const QPointF centre = m_headlineFrame.center();
        // Recovers the image's padding from its height. The width would not do, as the image is 4
        // pixels wider than text and padding need.
        const double pad = (m_headlineImage.height() - m_headlineFrame.height()) / 2;
        p.save();
        p.setOpacity(headlineAlpha);
        // The offset is a share of the layer's height, positive downwards: 0.55 on a 1080 pixel
        // layer starts the headline 594 pixels below its place.
        p.translate(centre.x(), centre.y() + rise.offset * h);
        p.scale(rise.scale, rise.scale);
        p.drawImage(QPointF(-m_headlineFrame.width() / 2 - pad, -m_headlineFrame.height() / 2 - pad), m_headlineImage);
        p.restore();
    }
    if (pillAlpha > 0) {
        const double scale = m_reduceMotion ? 1.0 : celebrationPillScale(t);
        const QPointF centre = m_pillFrame.center();
        const QRectF local(-m_pillFrame.width() / 2, -m_pillFrame.height() / 2, m_pillFrame.width(),
                           m_pillFrame.height());
        p.save();
        p.setOpacity(pillAlpha);
        p.translate(centre);
        p.scale(scale, scale);
        QColor fill = pink;
        fill.setAlphaF(0.92f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        const double radius = local.height() / 2;
        p.drawRoundedRect(local, radius, radius);
        p.setPen(Qt::white);
        p.setFont(celebrationFont(m_fontSize * 0.2, QFont::DemiBold));
        p.drawText(local, Qt::AlignCenter, QStringLiteral("Your first Vornix call"));
        p.restore();
    }

    p.setPen(Qt::NoPen);
    for (std::size_t i = 0; i < m_pieces.size(); ++i) {
        // Pieces not yet launched or already faded have opacity 0 and are skipped before any
        // painter work.
        const auto state = FirstCallConfetti::sample(m_keys[i], t);
        if (state.opacity <= 0) {
            continue;
        }
        const auto& piece = m_pieces[i];
        p.save();
        p.setOpacity(state.opacity);
        p.translate(state.position);
        p.rotate(state.angle * 180.0 / std::numbers::pi);
        // Applied after the rotation, so the flutter flattens the piece along its own height and
        // not along the screen's.
        p.scale(1.0, state.heightScale);
        p.setBrush(piece.color);
        if (piece.isDot) {
            const double d = 1.2 * piece.size.height();
            p.drawEllipse(QRectF(-d / 2, -d / 2, d, d));
        } else {
            p.drawRect(
                QRectF(-piece.size.width() / 2, -piece.size.height() / 2, piece.size.width(), piece.size.height()));
        }
        p.restore();
    }
}

void FirstCallCelebrationView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintAt(p, elapsed());
}

FirstCallCelebration::FirstCallCelebration(CelebrationSound& sound, platform::Clock& clock)
    : m_sound(sound)
    , m_clock(clock)
{
}

// Deletes the layer directly, without going through tearDown(), so nothing is left to a later
// event loop turn.
FirstCallCelebration::~FirstCallCelebration()
{
    delete m_panel.data();
}

void FirstCallCelebration::show(const std::optional<QString>& firstName, bool reduceMotion, std::uint64_t seed)
{
    tearDown(); // one still on screen ends without its end line
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty()) {
        screen = QGuiApplication::screens().first();
    }
    if (!screen) {
        VUru::log(QStringLiteral("[FirstCall] no screen to show on"));
        return;
    }
    const QRect frame = screen->geometry();
    auto* view = new FirstCallCelebrationView(firstName, reduceMotion, seed, frame.size(), m_clock);
    overlays::makeClickThroughOverlay(*view);
    view->setGeometry(frame);
    // After setGeometry(), since play() lays everything out for the view's current size.
    view->play();
    if (platform::compositingManagerRunning()) {
        view->show();
        view->raise();
        // The callback holds a plain pointer to the view, so tearDown() cancels this timer before
        // it lets the view go.
        m_frames = m_clock.repeating(
            platform::fromSeconds(frameSeconds), [view] { view->update(); }, view);
    }
    // The offsets match the start times of the three confetti bursts. The request is made even
    // when muted; isMuted() only decides what the log line says.
    m_sound.playPops({0.0, 0.33, 0.66});
    m_panel = view;
    const bool muted = m_sound.isMuted();
    VUru::log(QStringLiteral("[FirstCall] shown on screen %1x%2 reduceMotion=%3 sound=%4")
                  .arg(frame.width())
                  .arg(frame.height())
                  .arg(reduceMotion ? QStringLiteral("true") : QStringLiteral("false"),
                       muted ? QStringLiteral("muted") : QStringLiteral("pops")));
    const QPointer<FirstCallCelebrationView> shown(view);
    // Only a celebration that runs its full time writes the end line. The guard compares against
    // the view of this very show(), so a late call cannot end a newer one.
    m_endWork = m_clock.singleShot(platform::fromSeconds(celebrationSeconds), [this, shown] {
        if (!shown || m_panel != shown) {
            return; // torn down or replaced already
        }
        tearDown();
        VUru::log(QStringLiteral("[E2E] firstCallEnded"));
    });
}

void FirstCallCelebration::tearDown()
{
    // Does nothing harmful when no layer is up. It also runs from within the end callback. m_panel
    // is cleared first, so isShowing() is false at once although the widget is deleted later.
    m_endWork.cancel();
    m_frames.cancel();
    if (FirstCallCelebrationView* view = m_panel) {
        m_panel = nullptr;
        view->hide();
        view->deleteLater();
    }
}

} // namespace vornix::calls
