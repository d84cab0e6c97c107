#pragma once
// The first-call celebration as numbers: the seeded confetti (700 pieces from three bursts out of
// the screen's two bottom corners), each piece's keyframes over the 4.8 s, and the timelines of the
// scrim, the headline and its pill. Everything here is fixed by the screen size and a 64-bit seed,
// so one seed always plays the same celebration. Positions are in the screen's logical pixels, y
// down; times in seconds from the start.
#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vornix::calls {

inline constexpr double celebrationSeconds = 4.8;

// SplitMix64: the confetti's only source of chance.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next();
    // In [0, 1).
    double uniform() { return double(next() >> 11) * 0x1.0p-53; }
    // In [a, b), the difference taken first.
    double range(double a, double b) { return (b - a) * uniform() + a; }

private:
    std::uint64_t m_state;
};

class FirstCallConfetti {
public:
    struct Piece {
        QPointF origin;
        QPointF velocity; // points per second
        double drag = 0;
        double fallSpeed = 0;
        double delay = 0;
        double life = 0;
        QSizeF size;
        bool isDot = false;
        QColor color;
        double spin = 0;
        double flutter = 0;
        double phase = 0;
        double sway = 0;
    };

    // One key of a piece's animation: where it is, how opaque, its rotation and apparent height.
    struct Key {
        double time = 0; // fraction of the 4.8 s
        QPointF position;
        double opacity = 0;
        double angle = 0;       // radians
        double heightScale = 1; // the tumbling strip's apparent height
    };

    // What a piece looks like at one moment.
    struct State {
        QPointF position;
        double opacity = 0;
        double angle = 0;
        double heightScale = 1;
    };

    static const std::vector<QColor>& colors();

    FirstCallConfetti(const QSizeF& size, std::uint64_t seed);

    const std::vector<Piece>& pieces() const { return m_pieces; }
    double scale() const { return m_scale; }

    // The opening key, the samples, and the closing key.
    static std::vector<Key> keyframes(const Piece& piece);
    // Position and turn linear between keys, opacity stepping at each key.
    static State sample(const std::vector<Key>& keys, double seconds);

private:
    std::vector<Piece> m_pieces;
    double m_scale = 1;
};

// "Congrats, <name>! 🎉", or "Congrats! 🎉" without a name.
QString celebrationHeadline(const std::optional<QString>& firstName);
// The headline's font size on a screen `width` wide: 9.5 % of the width (at least 56), shrunk so
// the text stays within 80 % of the width. `measure` gives the text's width at a size.
double celebrationHeadlineSize(double width, const std::function<double(double size)>& measure);

// Opacity of a layer that fades in over [inStart, inEnd] and out over [outStart, outEnd].
double celebrationFade(double inStart, double inEnd, double outStart, double outEnd, double seconds);

// The headline's rise at `seconds`: its offset down from its place, in screen heights, and scale.
struct CelebrationRise {
    double offset = 0; // fraction of the screen height, down
    double scale = 1;
};
CelebrationRise celebrationRise(double seconds);
// The pill's pop scale at `seconds`.
double celebrationPillScale(double seconds);

} // namespace vornix::calls
