/*
 * Paints the kit's picker, check box and text field by hand and styles menus to match. The
 * controls ask drawsDark() each time they paint, so the faces need no stored look; the text field
 * alone also keeps text colours in its palette, which applyLook() renews when the field is shown
 * or moved to another parent. In the picker the track is painted by the parent and the segments
 * lie on it as child buttons, while a button group keeps one checked and passes clicks on to
 * onChoose.
 */
#include "VornixAppCore/ui/Controls.h"

#include "VornixAppCore/ui/Theme.h"
#include "VornixAppCore/ui/WindowLook.h"

#include "VornixAppCore/ui/WindowShape.h"
#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFrame>

namespace vornix::ui {

namespace {

// One segment of a picker: its label, on the raised face when selected.
class Segment final : public QAbstractButton {
public:
    explicit Segment(const QString& text, QWidget* parent) : QAbstractButton(parent)
    {
        setText(text);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFont(theme::font(theme::size::body, QFont::Medium));
        // Makes Qt repaint when the pointer enters or leaves, which the hover face below depends
        // on.
        setAttribute(Qt::WA_Hover);
    }

    QSize sizeHint() const override
    {
        // A label 40 px wide gives 40 + 2 * 14 = 68 px, and the height is 28 - 2 * 2 = 24 px,
        // which fills the track inside its inset.
        const int text = fontMetrics().horizontalAdvance(this->text());
        return {text + 2 * 14, SegmentedPicker::trackHeight - 2 * SegmentedPicker::inset};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const bool dark = ui::drawsDark(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in on each side, so the 1 px outline covers whole pixels and stays inside
        // the widget.
        const QRectF face = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (isChecked()) {
            p.setPen(QPen(dark ? QColor(255, 255, 255, 30) : QColor(0, 0, 0, 20), 1));
            p.setBrush(dark ? QColor(0x63, 0x63, 0x66) : QColor(Qt::white));
            p.drawRoundedRect(face, theme::radius::button - 1, theme::radius::button - 1);
        } else if (underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(dark ? QColor(255, 255, 255, 18) : QColor(0, 0, 0, 12));
            p.drawRoundedRect(face, theme::radius::button - 1, theme::radius::button - 1);
        }
        QColor label = isChecked() ? theme::scheme::textPrimary(dark) : theme::scheme::textSecondary(dark);
        if (!isEnabled())
            label = theme::withOpacity(label, theme::disabledOpacity);
        p.setPen(label);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

QColor fieldBorder(bool dark, bool focused)
{
    return focused ? theme::scheme::accent(dark) : theme::scheme::controlBorder(dark);
}

} // namespace

// ---- SegmentedPicker ----

SegmentedPicker::SegmentedPicker(QWidget* parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this))
    , m_row(new QHBoxLayout(this))
{
    m_group->setExclusive(true);
    m_row->setContentsMargins(inset, inset, inset, inset);
    m_row->setSpacing(inset);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // idClicked follows clicks and not setChecked(), so setSelected() does not call onChoose. A
    // click on the segment already selected is still reported.
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) {
        if (onChoose)
            onChoose(id);
    });
}

// Use ids from 0 up: QButtonGroup takes -1 as a request to assign an id of its own, and
// setSelected() could then not find the segment by the id given here.
QAbstractButton* SegmentedPicker::addSegment(const QString& text, int id, const QString& identifier)
{
    auto* segment = new Segment(text, this);
    segment->setObjectName(identifier);
    m_group->addButton(segment, id);
    m_row->addWidget(segment);
    // A child created under a visible parent starts hidden.
    segment->show();
    return segment;
}

void SegmentedPicker::clear()
{
    // buttons() returns a list of its own, so taking buttons out of the group does not disturb the
    // loop. Deleting a segment also takes it out of the row.
    for (QAbstractButton* b : m_group->buttons()) {
        m_group->removeButton(b);
        delete b;
    }
}

// An unknown id leaves the selection as it is; a known one unchecks the previous segment through
// the exclusive group.
void SegmentedPicker::setSelected(int id)
{
    if (QAbstractButton* b = m_group->button(id))
        b->setChecked(true);
}

int SegmentedPicker::count() const
{
    return static_cast<int>(m_group->buttons().size());
}

void SegmentedPicker::paintEvent(QPaintEvent*)
{
    const bool dark = ui::drawsDark(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(dark ? QColor(255, 255, 255, 26) : QColor(0, 0, 0, 15));
    // The radius is 2 px larger than a segment's, the same as the inset, which keeps the gap even
    // around the corners.
    p.drawRoundedRect(QRectF(rect()), theme::radius::button + 1, theme::radius::button + 1);
}

// ---- CheckBox ----

CheckBox::CheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent)
{
    setCursor(Qt::PointingHandCursor);
    setFont(theme::font(theme::size::body));
}

// With a label 50 px wide the width is 16 + 8 + 50 + 2 = 76. The height is at least 18, and a font
// 17 px high makes it 19. Without text the gap is left out too.
QSize CheckBox::sizeHint() const
{
    const int label = text().isEmpty() ? 0 : gap + fontMetrics().horizontalAdvance(text()) + 2;
    return {box + label, std::max(box + 2, fontMetrics().height() + 2)};
}

// The whole widget takes clicks, label included, instead of the area the style would work out for
// its own indicator.
bool CheckBox::hitButton(const QPoint& pos) const
{
    return rect().contains(pos);
}

void CheckBox::paintEvent(QPaintEvent*)
{
    const bool dark = ui::drawsDark(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(theme::disabledOpacity);
    // Centred vertically: in a widget 20 px high the top is (20 - 16) / 2 + 0.5 = 2.5. The side is
    // 15, and the 1 px outline brings it to 16.
    const QRectF square(0.5, (height() - box) / 2.0 + 0.5, box - 1, box - 1);
    // Partially checked counts as on here, so it gets the accent fill, with a dash in place of the
    // tick.
    const bool on = checkState() != Qt::Unchecked;
    QColor fill = on ? theme::scheme::accent(dark) : theme::scheme::controlFill(dark);
    if (isDown())
        fill = theme::darkened(fill, theme::pressedDarkening);
    p.setBrush(fill);
    // Unchecked, the box needs an outline that holds on either background.
    p.setPen(on ? QPen(Qt::NoPen) : QPen(dark ? QColor(255, 255, 255, 110) : QColor(0, 0, 0, 90), 1));
    p.drawRoundedRect(square, 4, 4);
    if (checkState() == Qt::Checked) {
        QPainterPath tick;
        // In a widget 16 px high the tick runs from (4, 8.5) down to (7, 11.5) and up to (12,
        // 4.5).
        tick.moveTo(square.left() + 3.5, square.center().y() + 0.5);
        tick.lineTo(square.left() + 6.5, square.bottom() - 4);
        tick.lineTo(square.right() - 3.5, square.top() + 4);
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    } else if (checkState() == Qt::PartiallyChecked) {
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(square.left() + 4, square.center().y()), QPointF(square.right() - 4, square.center().y()));
    }
    if (!text().isEmpty()) {
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        p.drawText(QRect(box + gap, 0, width() - box - gap, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
    if (hasFocus()) {
        p.setPen(QPen(theme::withOpacity(theme::scheme::accent(dark), 0.5), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(square.adjusted(-1.5, -1.5, 1.5, 1.5), 5, 5);
    }
}

// ---- TextField ----

TextField::TextField(QWidget* parent) : QLineEdit(parent)
{
    setFrame(false);
    setFont(theme::font(theme::size::body));
    setTextMargins(padding, 0, padding, 0);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    applyLook();
}

QSize TextField::sizeHint() const
{
    // Only the height is raised: 22 becomes 28, while 31 stays.
    QSize s = QLineEdit::sizeHint();
    s.setHeight(std::max(s.height(), minimumHeight));
    return s;
}

QSize TextField::minimumSizeHint() const
{
    QSize s = QLineEdit::minimumSizeHint();
    s.setHeight(std::max(s.height(), minimumHeight));
    return s;
}

void TextField::applyLook()
{
    // Text and placeholder in the field's own look; the face is painted below.
    const bool dark = ui::drawsDark(this);
    QPalette pal = palette();
    pal.setColor(QPalette::Text, theme::scheme::textPrimary(dark));
    pal.setColor(QPalette::PlaceholderText, theme::scheme::textTertiary(dark));
    // QLineEdit fills its panel with Base after our face is painted, so any opaque colour here
    // would cover the face.
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);
}

void TextField::showEvent(QShowEvent* event)
{
    applyLook(); // its window is known by now
    QLineEdit::showEvent(event);
}

void TextField::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    // A new parent can mean a window with another look. Reacting to PaletteChange as well would
    // loop, because applyLook() itself sets the palette.
    if (event->type() == QEvent::ParentChange)
        applyLook();
}

void TextField::paintEvent(QPaintEvent* event)
{
    {
        // This painter lives in a block of its own so that it has ended before QLineEdit opens
        // another on the same widget; Qt allows one at a time.
        const bool dark = ui::drawsDark(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            p.setOpacity(theme::disabledOpacity);
        // The 1 px margin is half of the focus ring's 2 px pen, so the ring reaches the widget's
        // edge without being cut.
        const QRectF face = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setBrush(dark ? QColor(255, 255, 255, 15) : QColor(Qt::white));
        p.setPen(QPen(fieldBorder(dark, hasFocus()), hasFocus() ? 2 : 1));
        p.drawRoundedRect(face, radius, radius);
    }
    QLineEdit::paintEvent(event); // the text, the selection and the cursor, on no frame
}

void styleMenu(QMenu& menu)
{
    constexpr double radius = 8;
    // The window's shape and the style sheet's border use the same radius; with different values
    // the drawn edge would not follow the corners.
    roundWindowCorners(&menu, radius); // clear corners: shaped where no compositor blends them
    // Changing a window flag hides a widget that is showing, so this has to come before the menu
    // opens.
    menu.setWindowFlag(Qt::NoDropShadowWindowHint);
    menu.setFont(theme::font(13));
    menu.setStyleSheet(QStringLiteral("QMenu { background: palette(window); border: 1px solid palette(mid);"
                                      " border-radius: %1px; padding: 5px; }"
                                      "QMenu::item { padding: 6px 18px 6px 8px; border-radius: 5px;"
                                      " color: palette(window-text); }"
                                      "QMenu::item:selected { background: palette(highlight);"
                                      " color: palette(highlighted-text); }"
                                      "QMenu::item:disabled { color: palette(window-text); }"
                                      "QMenu::icon { padding-left: 8px; }"
                                      "QMenu::separator { height: 1px; background: palette(mid); margin: 4px 8px; }")
                           .arg(int(radius)));
}

} // namespace vornix::ui
