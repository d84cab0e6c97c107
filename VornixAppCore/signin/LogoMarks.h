#pragma once
// The two small marks of the sign-in screens: the application's flame, drawn from six shapes on a
// 512-unit design square in colours the caller chooses, and the four-colour "G" of the Google
// button, drawn from an SVG document kept in the program. Neither reads any state.
#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <array>
#include <vector>

namespace vornix::signin {

// One drawing step in the 512 by 512 design square (origin top left, y down).
struct FlameStep {
    enum class Kind { move, cubic, quad };
    Kind kind = Kind::move;
    QPointF c1; // cubic: first control point; quad: the control point
    QPointF c2; // cubic: second control point
    QPointF to; // end point (move: the point)

    static FlameStep move(QPointF to) { return {Kind::move, {}, {}, to}; }
    static FlameStep cubic(QPointF c1, QPointF c2, QPointF to) { return {Kind::cubic, c1, c2, to}; }
    static FlameStep quad(QPointF c, QPointF to) { return {Kind::quad, c, {}, to}; }
};

// The steps mapped into `rect` (scaled per axis) as one closed path; no steps give an empty path.
QPainterPath flamePath(const std::vector<FlameStep>& steps, const QRectF& rect);

// The six shapes, bottom to top: the large left tongue, the inner right tongue, then the sparks
// (centre, right, left, far left). Colour i of the icon fills shape i.
enum class FlameShape { main, red, sparkCenter, sparkRight, leftSpark, sparkFarLeft };
const std::vector<FlameStep>& flameSteps(FlameShape shape);
inline constexpr std::array<FlameShape, 6> kFlameShapes{FlameShape::main,        FlameShape::red,
                                                        FlameShape::sparkCenter, FlameShape::sparkRight,
                                                        FlameShape::leftSpark,   FlameShape::sparkFarLeft};

// Paints the flame into `square`. Fewer than six colours leave the shapes without one out.
void paintFlame(QPainter& painter, const QRectF& square, const std::vector<QColor>& colors);

class VornixFlameIcon final : public QWidget {
    Q_OBJECT
public:
    VornixFlameIcon(int size, std::vector<QColor> colors, QWidget* parent = nullptr);
    int iconSize() const { return m_size; }
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_size;
    std::vector<QColor> m_colors;
};

// The Google "G" mark; hidden from accessibility. Without a decodable picture it draws a bold "G"
// at 0.9 of its size.
class GoogleLogo final : public QWidget {
    Q_OBJECT
public:
    explicit GoogleLogo(int size, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {m_size, m_size}; }

    // Test seam: the document to draw instead of the built-in one.
    void setSvgForTesting(const QByteArray& svg);
    // True when no decodable document is at hand, so the letter is drawn.
    bool drawsFallbackLetter() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_size;
    QByteArray m_svgOverride;
};

} // namespace vornix::signin
