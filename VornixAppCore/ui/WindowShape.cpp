#include "VornixAppCore/ui/WindowShape.h"

#include "Platform/OverlayWindows.h"

#include <QBitmap>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QWidget>

namespace vornix::ui {

namespace {

class CornerShaper final : public QObject {
public:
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
        if (m_compositing()) {
            if (!m_window->mask().isEmpty()) {
                m_window->clearMask();
            }
            return;
        }
        const QRegion shape = roundedRegion(m_window->size(), m_radius);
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

QRegion roundedRegion(const QSize& size, double radius)
{
    if (size.isEmpty()) {
        return {};
    }
    QBitmap bits(size);
    bits.fill(Qt::color0);
    QPainter painter(&bits);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, size.width(), size.height()), radius, radius);
    painter.drawPath(path);
    painter.end();
    return QRegion(bits);
}

} // namespace vornix::ui
