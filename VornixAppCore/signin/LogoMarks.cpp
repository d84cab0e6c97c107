/*
 * Draws the two sign-in marks as vector shapes that scale to the requested size. The flame's
 * outlines are constant step tables; painting looks a table up by shape, maps its points into the
 * target rectangle and fills the path with the colour at the same index. The Google mark goes
 * through an SVG renderer shared by its widgets, unless a test has set another document, and
 * becomes a drawn letter when the document in use does not decode. Both widgets paint from their
 * own size and stored data, so nothing needs preparing before the first paint event.
 */
#include "VornixAppCore/signin/LogoMarks.h"

#include <QPainter>
#include <QSvgRenderer>

#include <memory>

#include "VornixAppCore/ui/Theme.h"

namespace vornix::signin {

namespace {

// Our own flame: two tongues of smooth closed outlines and four small sparks above the tip.
// clang-format off
const std::vector<FlameStep> kFlameMain{
    FlameStep::move({192.3, 100}),
    FlameStep::cubic({194.8, 100}, {196.6, 101.6}, {199.8, 104.8}),
    FlameStep::cubic({203, 107.9}, {207.4, 112.7}, {211.7, 118.8}),
    FlameStep::cubic({216.1, 124.9}, {220.9, 132.7}, {225.7, 141.4}),
    FlameStep::cubic({230.4, 150.1}, {235.3, 160.3}, {240.2, 171.1}),
    FlameStep::cubic({245, 181.9}, {249.9, 193.9}, {254.7, 206.2}),
    FlameStep::cubic({259.5, 218.4}, {264.4, 231.6}, {269, 244.7}),
    FlameStep::cubic({273.6, 257.7}, {278.3, 271.3}, {282.1, 284.3}),
    FlameStep::cubic({286, 297.4}, {289.9, 310.6}, {292.3, 322.8}),
    FlameStep::cubic({294.8, 335.1}, {296.8, 347.1}, {297, 357.9}),
    FlameStep::cubic({297.2, 368.7}, {296.3, 378.9}, {293.5, 387.6}),
    FlameStep::cubic({290.8, 396.3}, {286.4, 404.1}, {280.5, 410.2}),
    FlameStep::cubic({274.7, 416.3}, {267, 421.1}, {258.6, 424.2}),
    FlameStep::cubic({250.2, 427.4}, {240.1, 429}, {230.3, 429}),
    FlameStep::cubic({220.5, 429}, {209.6, 427.4}, {199.8, 424.2}),
    FlameStep::cubic({190, 421.1}, {180, 416.3}, {171.6, 410.2}),
    FlameStep::cubic({163.1, 404.1}, {155.4, 396.3}, {149.2, 387.6}),
    FlameStep::cubic({143, 378.9}, {138, 368.7}, {134.3, 357.9}),
    FlameStep::cubic({130.7, 347.1}, {128.5, 335.1}, {127.1, 322.8}),
    FlameStep::cubic({125.8, 310.6}, {125.8, 297.4}, {126.3, 284.3}),
    FlameStep::cubic({126.9, 271.3}, {128.4, 257.7}, {130.3, 244.7}),
    FlameStep::cubic({132.2, 231.6}, {134.9, 218.4}, {137.8, 206.2}),
    FlameStep::cubic({140.8, 193.9}, {144.3, 181.9}, {148, 171.1}),
    FlameStep::cubic({151.7, 160.3}, {156, 150.1}, {160.2, 141.4}),
    FlameStep::cubic({164.3, 132.7}, {169, 124.9}, {173.1, 118.8}),
    FlameStep::cubic({177.3, 112.7}, {181.7, 107.9}, {184.9, 104.8}),
    FlameStep::cubic({188.1, 101.6}, {189.8, 100}, {192.3, 100}),
};

// Painted after kFlameMain and partly over it: this outline reaches left to about x = 230 and the
// main one right to about x = 297, so where they overlap the later colour covers the earlier. As
// in the other tables, a step starts where the one before it ended. Moving an end point therefore
// bends two segments, and the control points on both sides of it must move along to keep the joint
// smooth.
const std::vector<FlameStep> kFlameRed{
    FlameStep::move({325.4, 165}),
    FlameStep::cubic({326.9, 165}, {327.9, 165.9}, {329.7, 167.7}),
    FlameStep::cubic({331.4, 169.5}, {333.6, 172.2}, {335.9, 175.7}),
    FlameStep::cubic({338.2, 179.2}, {340.9, 183.6}, {343.6, 188.7}),
    FlameStep::cubic({346.3, 193.7}, {349.2, 199.6}, {352.1, 206.1}),
    FlameStep::cubic({355, 212.5}, {357.9, 219.7}, {360.9, 227.2}),
    FlameStep::cubic({363.8, 234.7}, {366.7, 242.9}, {369.6, 251.2}),
    FlameStep::cubic({372.4, 259.5}, {375.2, 268.3}, {377.7, 277}),
    FlameStep::cubic({380.2, 285.8}, {382.7, 294.8}, {384.6, 303.7}),
    FlameStep::cubic({386.5, 312.5}, {388.2, 321.5}, {389, 330.1}),
    FlameStep::cubic({389.9, 338.7}, {390.3, 347.2}, {389.7, 355.1}),
    FlameStep::cubic({389.1, 363.1}, {387.7, 370.8}, {385.2, 377.8}),
    FlameStep::cubic({382.7, 384.8}, {379.2, 391.4}, {374.6, 397.2}),
    FlameStep::cubic({370.1, 402.9}, {364.3, 408.1}, {357.9, 412.4}),
    FlameStep::cubic({351.4, 416.7}, {343.8, 420.3}, {335.9, 423}),
    FlameStep::cubic({328.1, 425.6}, {319.3, 427.4}, {310.9, 428.3}),
    FlameStep::cubic({302.4, 429.2}, {293.5, 429.2}, {285.4, 428.3}),
    FlameStep::cubic({277.4, 427.4}, {269.3, 425.6}, {262.5, 423}),
    FlameStep::cubic({255.8, 420.3}, {249.6, 416.7}, {244.8, 412.4}),
    FlameStep::cubic({240, 408.1}, {236.3, 402.9}, {233.8, 397.2}),
    FlameStep::cubic({231.4, 391.4}, {230.2, 384.8}, {230, 377.8}),
    FlameStep::cubic({229.8, 370.8}, {231, 363.1}, {232.7, 355.1}),
    FlameStep::cubic({234.4, 347.2}, {237.3, 338.7}, {240.4, 330.1}),
    FlameStep::cubic({243.5, 321.5}, {247.3, 312.5}, {251.2, 303.7}),
    FlameStep::cubic({255, 294.8}, {259.2, 285.8}, {263.3, 277}),
    FlameStep::cubic({267.3, 268.3}, {271.5, 259.5}, {275.5, 251.2}),
    FlameStep::cubic({279.4, 242.9}, {283.3, 234.7}, {287, 227.2}),
    FlameStep::cubic({290.6, 219.7}, {294.2, 212.5}, {297.5, 206.1}),
    FlameStep::cubic({300.8, 199.6}, {303.9, 193.7}, {306.8, 188.7}),
    FlameStep::cubic({309.7, 183.6}, {312.5, 179.2}, {314.9, 175.7}),
    FlameStep::cubic({317.3, 172.2}, {319.4, 169.5}, {321.2, 167.7}),
    FlameStep::cubic({322.9, 165.9}, {324, 165}, {325.4, 165}),
};

// The four sparks share one pattern: a move, a quad, three cubics and a quad that returns to the
// starting point. This one holds the smallest y of the six tables, 31, so it sets the top edge of
// the whole drawing.
const std::vector<FlameStep> kSparkCenter{
    FlameStep::move({268.8, 31}),
    FlameStep::quad({275, 39.4}, {275.7, 47.8}),
    FlameStep::cubic({275.7, 54.1}, {276.9, 60.4}, {274.6, 64.6}),
    FlameStep::cubic({273.4, 70.9}, {272.3, 73}, {268.8, 73}),
    FlameStep::cubic({265.3, 73}, {264.2, 70.9}, {263, 64.6}),
    FlameStep::quad({262.6, 39.4}, {268.8, 31}),
};

const std::vector<FlameStep> kSparkRight{
    FlameStep::move({306, 61}),
    FlameStep::quad({304, 69}, {300.6, 77}),
    FlameStep::cubic({300.6, 82}, {291.8, 80}, {288.4, 83.3}),
    FlameStep::cubic({286.7, 88.4}, {283, 80.3}, {277.8, 80.3}),
    FlameStep::cubic({272.7, 80.3}, {280.2, 74.6}, {278.5, 69.6}),
    FlameStep::quad({293.3, 60.7}, {306, 61}),
};

const std::vector<FlameStep> kLeftSpark{
    FlameStep::move({241.3, 48}),
    FlameStep::quad({248.6, 52.2}, {250, 56.3}),
    FlameStep::cubic({250, 60.3}, {253.5, 64.3}, {251.3, 67}),
    FlameStep::cubic({250.2, 71.1}, {250.4, 74}, {247.1, 74}),
    FlameStep::cubic({243.8, 74}, {241.7, 74.5}, {240.6, 70.5}),
    FlameStep::quad({237.1, 54.2}, {241.3, 48}),
};

const std::vector<FlameStep> kSparkFarLeft{
    FlameStep::move({229, 72}),
    FlameStep::quad({235.7, 71.5}, {238.2, 71}),
    FlameStep::cubic({238.2, 73.5}, {246.1, 73.4}, {244.2, 75}),
    FlameStep::cubic({243.3, 77.5}, {247.9, 80.3}, {245.1, 80.3}),
    FlameStep::cubic({242.3, 80.3}, {240.5, 84.7}, {239.6, 82.2}),
    FlameStep::quad({230.7, 75.8}, {229, 72}),
};
// clang-format on

constexpr double kDesignSide = 512.0;

// A ring around (24, 24) with outer radius 20 and inner radius 12, cut into four coloured pieces;
// the blue one also carries the bar from y = 20 to y = 28. Neighbours share their corner points,
// for example (38.1, 38.1) and (32.5, 32.5) between blue and green, so a corner must be changed in
// both paths or a gap or overlap appears.
const QByteArray kGoogleSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48">)"
    R"(<path fill="#EA4335" d="M5.2 17.2A20 20 0 0 1 38.9 10.6L32.9 16A12 12 0 0 0 12.7 19.9Z"/>)"
    R"(<path fill="#4285F4" d="M24 20H44V24A20 20 0 0 1 38.1 38.1L32.5 32.5A12 12 0 0 0 35.3 28H24Z"/>)"
    R"(<path fill="#FBBC05" d="M7.6 35.5A20 20 0 0 1 5.2 17.2L12.7 19.9A12 12 0 0 0 14.2 30.9Z"/>)"
    R"(<path fill="#34A853" d="M38.1 38.1A20 20 0 0 1 7.6 35.5L14.2 30.9A12 12 0 0 0 32.5 32.5Z"/>)"
    R"(</svg>)");

// The built-in mark, decoded once per process on first use (main thread).
QSvgRenderer* sharedGoogleRenderer()
{
    // The static keeps ownership and callers borrow the pointer. A failed decode is kept as well:
    // later calls return null again without another attempt.
    static std::unique_ptr<QSvgRenderer> renderer = std::make_unique<QSvgRenderer>(kGoogleSvg);
    return renderer->isValid() ? renderer.get() : nullptr;
}

} // namespace

// A design point is scaled by rect size / 512 and then shifted by the rectangle's corner. In a 56
// by 56 rectangle at (0, 0) the factor is 0.109375, so the main tongue's start (192.3, 100) lands
// at about (21.0, 10.9). A rectangle that is not square stretches the shape.
QPainterPath flamePath(const std::vector<FlameStep>& steps, const QRectF& rect)
{
    QPainterPath path;
    const double sx = rect.width() / kDesignSide;
    const double sy = rect.height() / kDesignSide;
    const auto map = [&](const QPointF& p) { return QPointF(rect.left() + p.x() * sx, rect.top() + p.y() * sy); };
    for (const FlameStep& step : steps) {
        switch (step.kind) {
        case FlameStep::Kind::move: path.moveTo(map(step.to)); break;
        case FlameStep::Kind::cubic: path.cubicTo(map(step.c1), map(step.c2), map(step.to)); break;
        case FlameStep::Kind::quad: path.quadTo(map(step.c1), map(step.to)); break;
        }
    }
    path.closeSubpath();
    return path;
}

// Returns a reference to a table that lives as long as the program, so callers may keep it. A new
// shape needs a case here as well as an entry in kFlameShapes, which sets the paint order and the
// colour index.
const std::vector<FlameStep>& flameSteps(FlameShape shape)
{
    switch (shape) {
    case FlameShape::main: return kFlameMain;
    case FlameShape::red: return kFlameRed;
    case FlameShape::sparkCenter: return kSparkCenter;
    case FlameShape::sparkRight: return kSparkRight;
    case FlameShape::leftSpark: return kLeftSpark;
    case FlameShape::sparkFarLeft: return kSparkFarLeft;
    }
    return kFlameMain;
}

void paintFlame(QPainter& painter, const QRectF& square, const std::vector<QColor>& colors)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Stops at the shorter of the two lists: with two colours just the tongues are painted, and
    // colours past the sixth are ignored. The order matters because later shapes are painted over
    // earlier ones.
    for (std::size_t i = 0; i < kFlameShapes.size() && i < colors.size(); ++i) {
        QPainterPath path = flamePath(flameSteps(kFlameShapes[i]), square);
        // Winding fill keeps an area filled where an outline crosses itself in the same direction;
        // the path's default odd-even rule would leave a hole there.
        path.setFillRule(Qt::WindingFill);
        painter.fillPath(path, colors[i]);
    }
    painter.restore();
}

VornixFlameIcon::VornixFlameIcon(int size, std::vector<QColor> colors, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
    , m_colors(std::move(colors))
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void VornixFlameIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Centres the drawing. At the fixed size both offsets are 0; in a widget 4 pixels wider than
    // m_size the left offset would be 2.
    const QRectF square((width() - m_size) / 2.0, (height() - m_size) / 2.0, m_size, m_size);
    paintFlame(painter, square, m_colors);
}

GoogleLogo::GoogleLogo(int size, QWidget* parent) : QWidget(parent), m_size(size)
{
    setFixedSize(size, size);
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
    // Clicks pass through to the widget below, which lets the logo sit inside a button without
    // taking its clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Stores the bytes without checking them; they are decoded when painted or asked about. An empty
// array brings the built-in mark back.
void GoogleLogo::setSvgForTesting(const QByteArray& svg)
{
    m_svgOverride = svg;
    update();
}

// Makes the same choice as paintEvent() and must change together with it. An override that does
// not decode counts as a fallback even though the built-in mark would be valid.
bool GoogleLogo::drawsFallbackLetter() const
{
    if (!m_svgOverride.isEmpty())
        return !QSvgRenderer(m_svgOverride).isValid();
    return sharedGoogleRenderer() == nullptr;
}

void GoogleLogo::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square((width() - m_size) / 2.0, (height() - m_size) / 2.0, m_size, m_size);
    // Declared outside the branch so that an override's renderer is still alive when render() uses
    // the raw pointer below.
    std::unique_ptr<QSvgRenderer> own;
    QSvgRenderer* renderer = sharedGoogleRenderer();
    if (!m_svgOverride.isEmpty()) {
        own = std::make_unique<QSvgRenderer>(m_svgOverride);
        renderer = own->isValid() ? own.get() : nullptr;
    }
    if (renderer) {
        renderer->render(&painter, square);
        return;
    }
    painter.setPen(ui::theme::textPrimary());
    // The letter follows the logo's size: at 14, 0.9 * 14 = 12.6 is rounded to 13.
    painter.setFont(ui::theme::font(qRound(0.9 * m_size), QFont::Bold));
    painter.drawText(square, Qt::AlignCenter, QStringLiteral("G"));
}

} // namespace vornix::signin
