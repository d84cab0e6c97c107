/*
 * Computes the celebration's confetti and its text timing as plain functions of size, seed and
 * time, without drawing. The constructor rolls every piece from a seeded generator, keyframes()
 * turns a piece's flight into a short list of keys, and sample() reads the state between two keys
 * for a given moment. The free functions at the end give the headline's wording and size, the
 * fades, and the movement of headline and pill. Nothing here reads a clock, so the same input
 * gives the same picture.
 */
#include "VornixAppCore/calls/FirstCallConfetti.h"

#include <QEasingCurve>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vornix::calls {

namespace {

constexpr double pi = std::numbers::pi;

double bezier(const QEasingCurve& curve, double t)
{
    return curve.valueForProgress(std::clamp(t, 0.0, 1.0));
}

QEasingCurve cubic(double x1, double y1, double x2, double y2)
{
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return c;
}

double lerp(double a, double b, double k)
{
    return a + (b - a) * k;
}

} // namespace

// The state only steps by a constant; the mixing works on a copy. Unsigned arithmetic wraps by
// definition, so the sequence for a seed is the same on every platform.
std::uint64_t SplitMix64::next()
{
    m_state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = m_state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

const std::vector<QColor>& FirstCallConfetti::colors()
{
    static const std::vector<QColor> palette = {
        QColor::fromRgbF(1.0f, 0.13f, 0.34f),  QColor::fromRgbF(1.0f, 0.39f, 0.49f),
        QColor::fromRgbF(1.0f, 0.69f, 0.13f),  QColor::fromRgbF(1.0f, 0.84f, 0.42f),
        QColor::fromRgbF(1.0f, 1.0f, 1.0f),    QColor::fromRgbF(0.37f, 0.92f, 0.83f),
        QColor::fromRgbF(0.58f, 0.77f, 0.99f), QColor::fromRgbF(0.77f, 0.71f, 0.99f),
    };
    return palette;
}

FirstCallConfetti::FirstCallConfetti(const QSizeF& size, std::uint64_t seed)
{
    const double w = size.width();
    const double h = size.height();
    // Sizes, fall speed and sway follow the width: 1 at 1300 pixels, about 1.48 at 1920, and never
    // below 0.6, which is reached at 780.
    m_scale = std::max(w / 1300.0, 0.6);
    const double s = m_scale;
    struct Launcher {
        QPointF at;
        double angle;
    };
    // y grows downwards: the left corner throws up and to the right, the right one up and left.
    const Launcher launchers[] = {{QPointF(-10, h + 10), -0.3 * pi}, {QPointF(w + 10, h + 10), -0.7 * pi}};
    struct Burst {
        double at;
        int perLauncher;
    };
    const Burst bursts[] = {{0.0, 150}, {0.33, 100}, {0.66, 100}};
    SplitMix64 rng(seed);
    const auto& palette = colors();
    // Both corners fire each burst: 2 * (150 + 100 + 100) = 700 pieces.
    m_pieces.reserve(700);
    for (const auto& burst : bursts) {
        for (const auto& launcher : launchers) {
            for (int i = 0; i < burst.perLauncher; ++i) {
                Piece p;
                p.origin = launcher.at;
                // The order of the draws from here down is part of the result. Adding, removing or
                // swapping one changes every later piece for a given seed.
                const double theta = launcher.angle + rng.range(-0.34, 0.34);
                const double speed = w * (1.2 * std::pow(rng.uniform(), 0.9) + 1.0);
                p.velocity = QPointF(speed * std::cos(theta), speed * std::sin(theta));
                p.drag = rng.range(1.9, 2.8);
                p.fallSpeed = s * rng.range(110, 230);
                p.delay = burst.at + rng.range(0, 0.06);
                p.life = rng.range(2.3, 2.85);
                const double width = s * rng.range(7, 12);
                const double height = s * rng.range(4, 7);
                p.size = QSizeF(width, height);
                p.isDot = rng.uniform() < 0.12;
                // Scaled by the last index, so the rounded result stays inside the palette: with
                // eight colours a roll of 0.5 gives 3.5 and picks index 4.
                p.color = palette.at(std::size_t(std::lround(rng.uniform() * double(palette.size() - 1))));
                p.spin = rng.range(-9, 9);
                p.flutter = rng.range(4, 11);
                p.phase = rng.range(0, 2 * pi);
                p.sway = s * rng.range(6, 22);
                m_pieces.push_back(p);
            }
        }
    }
}

std::vector<FirstCallConfetti::Key> FirstCallConfetti::keyframes(const Piece& p)
{
    std::vector<Key> keys;
    keys.reserve(21);
    // Keeps the piece invisible at its corner until the sample at its delay, which is the first
    // with opacity 1.
    keys.push_back(Key{0.0, p.origin, 0.0, 0.0, 1.0});
    // The power packs the samples into the fast start. For a life of 2.5 s the first step lasts
    // about 0.02 s and the last about 0.22 s.
    for (int k = 0; k <= 18; ++k) {
        // The time since launch is kept as computed, not recovered from the sum: the last sample
        // then sits exactly at the end of the piece's life.
        double tau = p.life * std::pow(k / 18.0, 1.6);
        double t = p.delay + tau;
        if (t >= celebrationSeconds) {
            const double left = celebrationSeconds - p.delay;
            if (left < 0 || left > p.life) {
                continue;
            }
            t = celebrationSeconds;
            tau = left;
        }
        // Closed form of a flight with drag: the launch speed decays by this factor while the
        // vertical speed settles at fallSpeed. No step depends on the one before, so the spacing
        // of the samples adds no error.
        const double e = std::exp(-p.drag * tau);
        const double x = p.origin.x() + (p.velocity.x() / p.drag) * (1 - e)
                         + std::min(tau, 1.0) * std::sin(3 * tau + p.phase) * p.sway;
        const double y = p.origin.y() + tau * p.fallSpeed + (1 - e) * (p.velocity.y() - p.fallSpeed) / p.drag;
        double opacity = 1.0;
        if (k > 0) {
            // Fades over the last 0.45 s of the life and reaches exactly 0 at its end. With 0.225
            // s left the opacity is 0.5.
            opacity = (tau < 0 || tau > p.life) ? 0.0 : std::min((p.life - tau) / 0.45, 1.0);
        }
        const double tc = std::max(tau, 0.0);
        const double angle = p.phase + tc * p.spin;
        // The floor of 0.08 keeps a piece seen edge-on as a thin line instead of letting it
        // vanish.
        const double heightScale = std::max(std::abs(std::cos(p.phase + tc * p.flutter)), 0.08);
        keys.push_back(Key{t / celebrationSeconds, QPointF(x, y), opacity, angle, heightScale});
    }
    // Repeats the last sample at the end of the timeline with opacity 0, so the piece stays hidden
    // for the rest of the show.
    Key closing = keys.back();
    closing.time = 1.0;
    closing.opacity = 0.0;
    keys.push_back(closing);
    return keys;
}

FirstCallConfetti::State FirstCallConfetti::sample(const std::vector<Key>& keys, double seconds)
{
    State s;
    if (keys.empty()) {
        return s;
    }
    const double f = std::clamp(seconds / celebrationSeconds, 0.0, 1.0);
    std::size_t i = 0;
    // Of several keys with the same time the last one wins. A piece without delay has two keys at
    // time 0, and this picks the visible one.
    while (i + 1 < keys.size() && keys[i + 1].time <= f) {
        ++i;
    }
    const Key& a = keys[i];
    s.opacity = a.opacity; // discrete: held until the next key
    // Past the last key, or with no time between the two, there is nothing to interpolate; this
    // also keeps the division below from dividing by zero.
    if (i + 1 >= keys.size() || keys[i + 1].time <= a.time) {
        s.position = a.position;
        s.angle = a.angle;
        s.heightScale = a.heightScale;
        return s;
    }
    const Key& b = keys[i + 1];
    const double k = (f - a.time) / (b.time - a.time);
    s.position = QPointF(lerp(a.position.x(), b.position.x(), k), lerp(a.position.y(), b.position.y(), k));
    s.angle = lerp(a.angle, b.angle, k);
    s.heightScale = lerp(a.heightScale, b.heightScale, k);
    return s;
}

QString celebrationHeadline(const std::optional<QString>& firstName)
{
    // A missing name and an empty one get the same wording, without the comma.
    if (firstName && !firstName->isEmpty()) {
        return QStringLiteral("Congrats, ") + *firstName + QStringLiteral("! \U0001F389");
    }
    return QStringLiteral("Congrats! \U0001F389");
}

// Starts at 9.5 % of the width, at least 56, and shrinks in proportion if the text is wider than
// 80 %. For a width of 1920 that is 182.4; a measured 2000 against the allowed 1536 brings it to
// about 140. The shrinking may go below 56. Without a measure function the first size stands.
double celebrationHeadlineSize(double width, const std::function<double(double size)>& measure)
{
    double f = std::max(width * 0.095, 56.0);
    const double measured = measure ? measure(f) : 0.0;
    if (measured > width * 0.8) {
        f = width * 0.8 * f / measured;
    }
    return f;
}

double celebrationFade(double inStart, double inEnd, double outStart, double outEnd, double seconds)
{
    const double t = std::clamp(seconds, 0.0, celebrationSeconds);
    if (t <= inStart || t >= outEnd) {
        return 0.0;
    }
    if (t < inEnd) {
        return (t - inStart) / (inEnd - inStart);
    }
    if (t <= outStart) {
        return 1.0;
    }
    return 1.0 - (t - outStart) / (outEnd - outStart);
}

CelebrationRise celebrationRise(double seconds)
{
    static const QEasingCurve easeOut = cubic(0, 0, 0.58, 1);
    static const QEasingCurve easeInOut = cubic(0.42, 0, 0.58, 1);
    struct K {
        double at, offset, scale;
    };
    static const K keys[] = {{0, 0.55, 0.6}, {0.55, -0.035, 1.03}, {0.8, 0.01, 1.0}, {1, 0, 1}};
    // The movement runs from 0.22 s to 1.02 s. The headline comes up from below, overshoots by 3.5
    // % of the height at 0.66 s, dips slightly under its place at 0.86 s and then settles.
    const double f = std::clamp((seconds - 0.22) / 0.8, 0.0, 1.0);
    std::size_t i = 0;
    // Stops at the last segment, so keys[i + 1] exists even when f is 1.
    while (i + 2 < std::size(keys) && keys[i + 1].at <= f) {
        ++i;
    }
    const K& a = keys[i];
    const K& b = keys[i + 1];
    const double local = (f - a.at) / (b.at - a.at);
    const double k = bezier(i == 0 ? easeOut : easeInOut, local);
    return CelebrationRise{lerp(a.offset, b.offset, k), lerp(a.scale, b.scale, k)};
}

double celebrationPillScale(double seconds)
{
    // Grows from 0.7 at 0.75 s to 1.08 at 1.02 s, then eases back to 1 by 1.2 s. Both branches
    // give 1.08 where they meet, so there is no jump.
    const double f = std::clamp((seconds - 0.75) / 0.45, 0.0, 1.0);
    if (f < 0.6) {
        return lerp(0.7, 1.08, f / 0.6);
    }
    return lerp(1.08, 1.0, (f - 0.6) / 0.4);
}

} // namespace vornix::calls
