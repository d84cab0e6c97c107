/*
 * Gives a top-level window a translucent background and a mask cut to its rounded rectangle, and
 * keeps the mask in step with its size. roundWindowCorners hangs an event filter on the window;
 * each show or resize it sees takes a new pixel shape from roundedRegion. The compositing question
 * is asked again each time, so the edge rule can change between two shows.
 */
#include "VornixAppCore/ui/WindowShape.h"

#include "Platform/OverlayWindows.h"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QWidget>

namespace vornix::ui {

namespace {

class CornerShaper final : public QObject {
public:
    // A child of the window, so Qt deletes it along with the window and no caller has to hold it.
    CornerShaper(QWidget* window, double radius, std::function<bool()> compositing)
        : QObject(window)
        , m_window(window)
        , m_radius(radius)
        , m_compositing(std::move(compositing))
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && (event->type() == QEvent::Show || event->type() == QEvent::Resize)) {
            apply();
        }
        return false;
    }

private:
    void apply()
    {
        const QRegion shape = roundedRegion(m_window->size(), m_radius,
                                            m_compositing() ? EdgePixels::anyCoverage : EdgePixels::wholeCover);
        // An equal mask is left alone, so a repeated show does not reshape the window.
        if (m_window->mask() != shape) {
            m_window->setMask(shape);
        }
    }

    QWidget* m_window;
    double m_radius;
    std::function<bool()> m_compositing;
};

} // namespace

void roundWindowCorners(QWidget* window, double radius, std::function<bool()> compositing)
{
    if (!compositing) {
        compositing = [] { return platform::compositingManagerRunning(); };
    }
    window->setAttribute(Qt::WA_TranslucentBackground);
    new CornerShaper(window, radius, std::move(compositing));
}

QRegion roundedRegion(const QSize& size, double radius, EdgePixels edge)
{
    if (size.isEmpty()) {
        return {};
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, size.width(), size.height()), radius, radius);
    // Drawn smooth: each row's kept pixels run from its first to its last (the shape is convex).
    const int least = edge == EdgePixels::anyCoverage ? 1 : 255;
    QImage coverage(size, QImage::Format_Alpha8);
    coverage.fill(0);
    QPainter painter(&coverage);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, Qt::black);
    painter.end();
    QRegion region;
    for (int y = 0; y < size.height(); ++y) {
        const uchar* row = coverage.constScanLine(y);
        int first = 0;
        // A row with nothing kept runs first up to the width and adds no rectangle. Coverage 0,
        // 90, 255, 90, 0 keeps x 1 to 3 with anyCoverage, but only x 2 with wholeCover.
        while (first < size.width() && row[first] < least) {
            ++first;
        }
        int last = size.width() - 1;
        while (last > first && row[last] < least) {
            --last;
        }
        if (first < size.width()) {
            region += QRect(first, y, last - first + 1, 1);
        }
    }
    return region;
}

} // namespace vornix::ui
