#include "VornixAppCore/dashboard/SidebarVersionRow.h"

#include "VornixAppCore/dashboard/DashboardColors.h"
#include "VornixAppCore/dashboard/DashboardControls.h"
#include "VornixAppCore/shell/UpdateDelegate.h"
#include "VornixAppCore/ui/Symbols.h"

#include <QEnterEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vornix::dashboard {

namespace {

using Kind = shell::UpdateStatus::Kind;

constexpr int kOuterPadding = 8;
constexpr int kInnerHorizontal = 8;
constexpr int kInnerVertical = 6;
constexpr int kMarkSpacing = 8;
constexpr int kPrimaryPixels = 12;
constexpr int kSecondaryPixels = 11;

QFont primaryFont(bool emphasised)
{
    return dashboardFont(kPrimaryPixels, emphasised ? QFont::DemiBold : QFont::Medium);
}

QFont secondaryFont()
{
    return dashboardFont(kSecondaryPixels);
}

QFont pillFont()
{
    return dashboardFont(10, QFont::Bold);
}

} // namespace

// The values are the mark's width, the mark, the pill's title, whether the text is emphasised and
// whether the row is busy. Downloading is both emphasised and busy, checking only busy. A failed
// check looks the same as idle, so the row offers another try.
VersionRowLook versionRowLook(const shell::UpdateStatus& status)
{
    switch (status.kind()) {
    case Kind::available: return {54, VersionRowLook::Mark::pill, QStringLiteral("Update"), true, false};
    case Kind::readyToInstall: return {54, VersionRowLook::Mark::pill, QStringLiteral("Restart"), true, false};
    case Kind::checking: return {12, VersionRowLook::Mark::spinner, {}, false, true};
    case Kind::downloading: return {12, VersionRowLook::Mark::spinner, {}, true, true};
    case Kind::upToDate: return {14, VersionRowLook::Mark::check, {}, false, false};
    case Kind::idle:
    case Kind::failed: return {14, VersionRowLook::Mark::refresh, {}, false, false};
    }
    return {};
}

VersionRowButton::VersionRowButton(shell::UpdateDelegate& updates, platform::Clock& clock, QWidget* parent)
    : QAbstractButton(parent)
    , m_updates(updates)
    , m_spinner(clock)
{
    setObjectName(QStringLiteral("sidebarVersionRow"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    // Connected before the first followStatus() below, which takes over whatever status the
    // delegate already has.
    connect(&m_updates, &shell::UpdateDelegate::statusChanged, this, &VersionRowButton::followStatus);
    connect(this, &QAbstractButton::clicked, this, &VersionRowButton::activate);
    followStatus();
}

VersionRowLook VersionRowButton::look() const
{
    return versionRowLook(m_updates.status());
}

QString VersionRowButton::primaryText() const
{
    return shell::SidebarVersionRowCopy::primary(m_updates.status(), shell::UpdateDelegate::currentVersion());
}

QString VersionRowButton::secondaryText() const
{
    return shell::SidebarVersionRowCopy::secondary(m_updates.status(), shell::UpdateDelegate::currentVersion());
}

// What a click does depends on the status at that moment. An update ready to install is installed,
// a check or download under way is left alone, and the other states start a check, an already
// found update included.
void VersionRowButton::activate()
{
    switch (m_updates.status().kind()) {
    case Kind::readyToInstall: m_updates.installPendingUpdate(); return;
    case Kind::checking:
    case Kind::downloading: return;
    case Kind::idle:
    case Kind::upToDate:
    case Kind::available:
    case Kind::failed: break;
    }
    // The updater shows its own windows, the offer to install a found update among them.
    if (update::Updater* updater = m_updates.updater()) {
        // Set before the check starts, so a result reported from within checkForUpdates() is not
        // overwritten by it. It also disables the row against a second click.
        m_updates.setStatus(shell::UpdateStatus::checking());
        updater->checkForUpdates();
    }
}

void VersionRowButton::followStatus()
{
    const VersionRowLook current = look();
    setEnabled(!current.busy);
    setAccessibleName(primaryText());
    setAccessibleDescription(secondaryText());
    if (current.mark == VersionRowLook::Mark::spinner) {
        // Going from checking to downloading keeps the running spinner, so the animation does not
        // jump back to its start.
        if (!m_spinner.isRunning())
            m_spinner.start(this, [this] { update(); });
    } else {
        m_spinner.stop();
    }
    // Asks where the pointer is instead of waiting for an enter event. After a click the pointer
    // rests on the row: checking drops the hover, and once the check ends this brings it back
    // without the mouse moving.
    setHovering(underMouse());
    setToolTip(primaryText() + QLatin1Char('\n') + secondaryText());
    update();
}

// A busy row counts as not hovered wherever the pointer is. The early return spares a repaint when
// nothing changes.
void VersionRowButton::setHovering(bool pointerInside)
{
    const bool hovering = pointerInside && !look().busy;
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    update();
}

void VersionRowButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    setHovering(true);
}

void VersionRowButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    setHovering(false);
}

QSize VersionRowButton::sizeHint() const
{
    // Measured with the heavier of the two primary fonts, so the hint does not depend on the
    // status. The 1 is the gap between the lines, which paintEvent() uses as well.
    const int lines = QFontMetrics(primaryFont(true)).height() + 1 + QFontMetrics(secondaryFont()).height();
    // The width comes to 16 + 16 + 156 + 8 = 196. Taking off both paddings again leaves 164 for
    // the content: 156 plus the gap before the mark.
    return {2 * kOuterPadding + 2 * kInnerHorizontal + 156 + kMarkSpacing, lines + 2 * kInnerVertical};
}

void VersionRowButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const VersionRowLook current = look();
    // The hover face is narrower than the widget, and the content narrower still: in a row 196
    // wide the face runs from 8 to 188 and the content from 16 to 180.
    const QRectF face = QRectF(rect()).adjusted(kOuterPadding, 0, -kOuterPadding, 0);
    if (m_hovering) {
        QPainterPath shape;
        shape.addRoundedRect(face, 8, 8);
        p.fillPath(shape, colors::zinc100());
    }
    const QRectF content = face.adjusted(kInnerHorizontal, kInnerVertical, -kInnerHorizontal, -kInnerVertical);

    // The text column, each line cut at its tail.
    const int textWidth = versionRowTextWidth(current);
    const QFont first = primaryFont(current.emphasised);
    const QFont second = secondaryFont();
    const QFontMetrics firstMetrics(first);
    const QFontMetrics secondMetrics(second);
    // Centres the two lines as one block. With line heights of 15 and 14 the block is 30 high; in
    // a row 42 high the centre is 21, so the text starts at 6, just at the inner padding.
    const qreal textTop = content.center().y() - (firstMetrics.height() + 1 + secondMetrics.height()) / 2.0;
    p.setFont(first);
    p.setPen(current.emphasised ? colors::rosePrimary() : colors::zinc600());
    p.drawText(QRectF(content.left(), textTop, textWidth, firstMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               firstMetrics.elidedText(primaryText(), Qt::ElideRight, textWidth));
    p.setFont(second);
    p.setPen(colors::zinc400());
    p.drawText(QRectF(content.left(), textTop + firstMetrics.height() + 1, textWidth, secondMetrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter, secondMetrics.elidedText(secondaryText(), Qt::ElideRight, textWidth));

    // The mark, right-aligned in its own width.
    const QRectF markArea(content.left() + textWidth + kMarkSpacing, content.top(), current.trailingWidth,
                          content.height());
    switch (current.mark) {
    case VersionRowLook::Mark::pill: {
        const QFont font = pillFont();
        const QFontMetrics metrics(font);
        // Seven pixels on each side of the title. The pill hangs from the right edge, so a longer
        // title makes it grow to the left, towards the text.
        const qreal w = metrics.horizontalAdvance(current.pillTitle) + 14;
        const qreal h = metrics.height() + 4;
        const QRectF pill(markArea.right() - w, markArea.center().y() - h / 2, w, h);
        QPainterPath capsule;
        // A radius of half the height rounds the ends into full half circles.
        capsule.addRoundedRect(pill, h / 2, h / 2);
        p.fillPath(capsule, colors::rosePrimary());
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(pill, Qt::AlignCenter, current.pillTitle);
        break;
    }
    case VersionRowLook::Mark::spinner: {
        // The small spinner at 0.7 of its size, in a 12 x 12 frame.
        const QRectF frame(markArea.right() - 12, markArea.center().y() - 6, 12, 12);
        // 8.4 pixels, which leaves 1.8 free on each side of the frame.
        const qreal side = 12 * 0.7;
        ui::paintSpinner(p, QRectF(frame.center().x() - side / 2, frame.center().y() - side / 2, side, side),
                         m_spinner.frame(), colors::zinc400());
        break;
    }
    case VersionRowLook::Mark::check:
    case VersionRowLook::Mark::refresh: {
        const bool check = current.mark == VersionRowLook::Mark::check;
        // The refresh arrow shows only under the pointer.
        if (!check && !m_hovering)
            break;
        const QString symbol =
            ui::symbolForDesignName(check ? QStringLiteral("checkmark") : QStringLiteral("arrow.clockwise"));
        const QColor tint = check ? colors::emerald600() : colors::zinc300();
        // The symbol is 11 pixels square: a full 11 back from the right edge, half of that up from
        // the middle. The device pixel ratio keeps it sharp on scaled screens.
        p.drawPixmap(QPointF(markArea.right() - 11, markArea.center().y() - 5.5),
                     ui::symbolPixmap(symbol, 11, tint, devicePixelRatioF()));
        break;
    }
    }
}

SidebarVersionRow::SidebarVersionRow(shell::UpdateDelegate& updates, QWidget* parent, platform::Clock& clock)
    : QWidget(parent)
    , m_clock(clock)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(2);
    m_button = new VersionRowButton(updates, clock, this);
    layout->addWidget(m_button);
    m_caption = plainLabel(captionText(), dashboardFont(10), colors::zinc400(), this);
    m_caption->setObjectName(QStringLiteral("sidebarVersionCaption"));
    // 8 + 8 = 16, the same left edge at which the button draws its text, so the caption lines up
    // with it.
    m_caption->setContentsMargins(kOuterPadding + kInnerHorizontal, 0, 0, 0);
    layout->addWidget(m_caption);
}

QString SidebarVersionRow::captionText() const
{
    // The year follows local time: at 23:30 UTC on 31 December, a machine one hour ahead already
    // shows the new year.
    return QStringLiteral("\u00A9 %1 The Vornix Authors.").arg(m_clock.wallNow().toLocalTime().date().year());
}

void SidebarVersionRow::paintEvent(QPaintEvent* event)
{
    // The year as it is when drawn: a window left open over New Year follows.
    const QString caption = captionText();
    // The comparison matters: setting the text asks for another repaint, and doing so on every
    // paint could keep the row repainting without end.
    if (m_caption->text() != caption)
        m_caption->setText(caption);
    QWidget::paintEvent(event);
}

} // namespace vornix::dashboard
