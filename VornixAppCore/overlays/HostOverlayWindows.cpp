#include "VornixAppCore/overlays/HostOverlayWindows.h"

#include "Platform/DesktopSession.h"
#include "Platform/OverlayWindows.h"

#include "VornixAppCore/ui/Theme.h"
#include "VornixCore/collaboration/InkManager.h"
#include "VornixCore/collaboration/RemotePointerMarker.h"
#include "VornixCore/events/VUru.h"

#include <QBackingStore>
#include <QBitmap>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <cmath>

namespace vornix::overlays {

void makeClickThroughOverlay(QWidget& window)
{
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint
                          | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus
                          | Qt::NoDropShadowWindowHint);
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.setAttribute(Qt::WA_X11DoNotAcceptFocus);
    window.setAttribute(Qt::WA_TransparentForMouseEvents);
    platform::markNeverCaptured(window.winId()); // the native window exists from now on, unmapped
}

// MARK: ink

HostInkWindow::HostInkWindow(const QRect& displayFrame, collaboration::InkManager& ink, bool shapeToInk,
                             platform::Clock& clock)
    : m_view(new InkOverlayView(this, clock))
    , m_shapeToInk(shapeToInk)
{
    setObjectName(QStringLiteral("hostInkOverlay"));
    makeClickThroughOverlay(*this);
    m_view->showOnlyRemoteStrokes = true;
    m_view->waitsForInk = false;         // its tick draws what a peer's burst brings on the next frame
    m_view->setKeepsRenderedLayer(true); // peers draw here: each refresh adds only their new segments
    m_view->setInkManager(&ink);
    setDisplayFrame(displayFrame);
    m_refresh = clock.repeating(
        platform::fromSeconds(refreshSeconds), [this] { refresh(); }, this);
}

HostInkWindow::~HostInkWindow()
{
    m_refresh.cancel();
    m_view->setInkManager(nullptr);
}

namespace {

// Where a parked ink window waits: wholly left of and above the root window, so no screen shows it
// and no captured rectangle meets it. Same size as over the display: its pixels stay allocated.
QRect parkedFrame(const QRect& display)
{
    return QRect(QPoint(-display.width() - 64, -display.height() - 64), display.size());
}

} // namespace

void HostInkWindow::setDisplayFrame(const QRect& frame)
{
    m_display = frame;
    m_paintAll = true;
    setGeometry(m_parked ? parkedFrame(frame) : frame);
    m_view->setGeometry(0, 0, frame.width(), frame.height());
    m_view->setVideoRect(QRectF(0, 0, frame.width(), frame.height()));
    if (m_revealed) {
        m_view->prepareLayer(); // a display of another size: the layer's new pixels, here too
    }
    refresh();
}

void HostInkWindow::park()
{
    m_parked = true;
    m_shape = QRegion();
    setGeometry(parkedFrame(m_display));
}

void HostInkWindow::unpark()
{
    // Moving a mapped window is one request with no answer to wait for.
    m_parked = false;
    setGeometry(m_display);
}

void HostInkWindow::refresh()
{
    const InkFramePlan plan = m_view->currentPlan();
    if (const InkLayer* layer = m_view->layer()) {
        m_layerChanges += layer->lastChange();
    }
    if (plan.isEmpty()) {
        if (!m_parked) {
            park();
        }
        return;
    }
    if (!m_revealed) {
        return;
    }
    if (m_shapeToInk) {
        const QRegion region = plan.coverage().intersected(rect());
        if (region != m_shape) {
            m_shape = region;
            setMask(region);
        }
    }
    if (m_parked) {
        unpark();
        m_paintAll = true;
    }
    // Ink that neither moved nor grew since the last paint is on screen already: a full-screen
    // repaint each tick would cost the main thread for nothing.
    const InkLayer* layer = m_view->layer();
    const bool moving =
        !layer || !plan.segments.empty() || !plan.dots.empty() || plan.paths.size() > layer->liveEnds().size();
    const std::uint64_t revision = m_view->strokesRevision();
    if (!moving && layer->lastPainted() == 0 && m_paintedRevision == revision && m_layerChanges.isEmpty()
        && !m_paintAll) {
        return;
    }
    m_paintedRevision = revision;
    const QRect transient = plan.transientBounds();
    const QRegion changed = m_paintAll ? QRegion(rect()) : m_layerChanges + m_lastTransient + transient;
    m_layerChanges = QRegion();
    m_lastTransient = transient;
    m_paintAll = false;
    m_view->paintPlan(plan, changed.isEmpty() ? QRegion(rect()) : changed);
}

void HostInkWindow::reveal()
{
    if (m_revealed) {
        return;
    }
    m_revealed = true;
    // Mapped, with its pixels made, now at the share's start rather than on a peer's first stroke.
    // Parked off the screen the window gets no expose, so nothing would paint it before the first
    // ink: its backing store is made here (which waits for the X server) and cleared once.
    park();
    show();
    if (QBackingStore* store = backingStore()) {
        store->resize(size());
        store->beginPaint(QRegion(rect()));
        store->endPaint();
    }
    // So is the image the peers' settled strokes are kept in.
    m_view->prepareLayer();
    VUru::log(QStringLiteral("[Ink] the host's ink overlay is mapped, parked until ink comes"));
    refresh();
}

// MARK: remote pointer

namespace {

constexpr double penCanvas = 30;

QColor participantColour(double alpha)
{
    using M = collaboration::RemotePointerMarker;
    return QColor::fromRgbF(static_cast<float>(M::red), static_cast<float>(M::green), static_cast<float>(M::blue),
                            static_cast<float>(alpha));
}

void drawArrow(QPainter& painter, const QPointF& tipAt)
{
    QPainterPath path;
    path.addPolygon(collaboration::RemotePointerMarker::arrowOutline().translated(tipAt));
    path.closeSubpath();
    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(participantColour(0.9));
    painter.drawPath(path);
}

// A pencil laid from the top right to its tip at the bottom left of a 30 x 30 canvas.
void drawPen(QPainter& painter, const QPointF& canvasTopLeft)
{
    QPainterPath pen;
    pen.moveTo(6, 24);
    pen.lineTo(9, 17);
    pen.lineTo(21, 5);
    pen.lineTo(25, 9);
    pen.lineTo(13, 21);
    pen.closeSubpath();
    pen.translate(canvasTopLeft);
    painter.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::white);
    painter.drawPath(pen);
    painter.setPen(Qt::NoPen);
    painter.setBrush(participantColour(0.9));
    painter.drawPath(pen);
}

} // namespace

RemoteCursorWindow::RemoteCursorWindow(const QRect& displayFrame,
                                       std::shared_ptr<collaboration::RemotePointerMarker> marker, bool shapeToPointer,
                                       platform::Clock& clock)
    : m_display(displayFrame)
    , m_shapeToPointer(shapeToPointer)
    , m_clearOfTip(platform::isWaylandSession())
    , m_marker(std::move(marker))
    , m_clock(clock)
{
    setObjectName(QStringLiteral("remoteCursorOverlay"));
    makeClickThroughOverlay(*this);
    m_label = m_marker->label();
}

RemoteCursorWindow::~RemoteCursorWindow()
{
    m_tick.cancel();
}

QSizeF RemoteCursorWindow::tagSize() const
{
    const QFontMetricsF metrics(ui::theme::font(tagFontPixels, QFont::DemiBold));
    return collaboration::RemotePointerMarker::tagSize(QSizeF(metrics.horizontalAdvance(m_label), metrics.height()));
}

void RemoteCursorWindow::start()
{
    m_marker->start();
    if (!m_tick.isActive()) {
        m_tick = m_clock.repeating(
            platform::Duration::zero(), platform::fromSeconds(tickSeconds), [this] { follow(); }, this);
    }
}

void RemoteCursorWindow::stop()
{
    m_tick.cancel();
    m_marker->stop();
    hide();
}

void RemoteCursorWindow::follow()
{
    const QString label = m_marker->label();
    const bool drawing = m_marker->isDrawing();
    const bool lookChanged = label != m_label || drawing != m_drawing;
    m_label = label;
    m_drawing = drawing;
    const QSizeF tag = tagSize();
    const auto placement = m_marker->placement(QSizeF(m_display.size()), tag);
    if (!placement) {
        hide();
        return;
    }
    using M = collaboration::RemotePointerMarker;
    // The pointer's canvas, placed so that its tip lands on the placement's tip.
    const QSizeF canvas = m_drawing ? M::penSize : M::arrowSize;
    const QPointF tipInCanvas =
        m_drawing ? QPointF(M::penTip.x() * canvas.width(), M::penTip.y() * canvas.height()) : QPointF(0, 0);
    const QRectF pointer(placement->tip - tipInCanvas, canvas);
    const QRectF tagRect(placement->tagCentre - QPointF(tag.width() / 2, tag.height() / 2), tag);
    QRectF area = pointer.united(tagRect).adjusted(-3, -3, 3, 3);
    if (m_clearOfTip && !m_drawing) {
        // The tag is right of the arrow: only the arrow's point is cut.
        area.setLeft(std::floor(placement->tip.x() + tipClearance));
    }
    const QRect window = area.toAlignedRect().translated(m_display.topLeft());
    const QPointF tip = placement->tip - QPointF(area.toAlignedRect().topLeft());
    const QPointF tagCentre = placement->tagCentre - QPointF(area.toAlignedRect().topLeft());
    // A pointer at rest is not painted again: every paint damages the host's screen, and the
    // share's capture grabs, encodes and sends the whole picture for each damage.
    const bool changed =
        lookChanged || tip != m_tipInWindow || tagCentre != m_tagCentreInWindow || geometry() != window || !isVisible();
    m_tipInWindow = tip;
    m_tagCentreInWindow = tagCentre;
    if (geometry() != window) {
        setGeometry(window);
    }
    if (changed && m_shapeToPointer) {
        // The arrow's and the tag's own pixels, so no opaque box shows around them.
        QImage drawn(window.size(), QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        paintPointer(painter);
        painter.end();
        setMask(QRegion(QBitmap::fromImage(drawn.createAlphaMask())));
    }
    if (!isVisible() && m_revealed) {
        show();
    }
    if (changed) {
        update();
    }
}

void RemoteCursorWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintPointer(painter);
}

void RemoteCursorWindow::paintPointer(QPainter& painter) const
{
    using M = collaboration::RemotePointerMarker;
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (m_drawing) {
        const QPointF tipInCanvas(M::penTip.x() * penCanvas, M::penTip.y() * penCanvas);
        drawPen(painter, m_tipInWindow - tipInCanvas);
    } else {
        drawArrow(painter, m_tipInWindow);
    }
    const QSizeF tag = tagSize();
    const QRectF tagRect(m_tagCentreInWindow - QPointF(tag.width() / 2, tag.height() / 2), tag);
    painter.setPen(Qt::NoPen);
    painter.setBrush(participantColour(0.85));
    painter.drawRoundedRect(tagRect, 4, 4);
    painter.setPen(Qt::white);
    painter.setFont(ui::theme::font(tagFontPixels, QFont::DemiBold));
    painter.drawText(tagRect, Qt::AlignCenter, m_label);
}

// MARK: accessibility warning

QString AccessibilityWarningPanel::text(const QString& appName, bool waylandSession)
{
    if (waylandSession)
        return QStringLiteral("Remote control isn't available: this Wayland desktop offers no remote control "
                              "portal, so ")
               + appName + QStringLiteral(" can't control the mouse and keyboard.");
    return QStringLiteral("Remote control is waiting: this desktop session doesn't let ") + appName
           + QStringLiteral(" control the mouse and keyboard (an X11 session with XTEST is needed).");
}

AccessibilityWarningPanel::AccessibilityWarningPanel(const QString& appName)
{
    setObjectName(QStringLiteral("accessibilityWarning"));
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ui::theme::withOpacity(ui::theme::danger(), 0.8));
    setPalette(palette);
    setFixedSize(420, 50);
    auto* label = new QLabel(text(appName, platform::isWaylandSession()), this);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(ui::theme::font(12, QFont::DemiBold));
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->addWidget(label);
    if (auto* screen = QGuiApplication::primaryScreen()) {
        const QRect frame = screen->geometry();
        move(frame.center().x() - 210, frame.top() + 120 - 50);
    }
    winId();
}

} // namespace vornix::overlays
