/*
 * Builds and paints the dashboard's shared widgets. The buttons draw themselves from a few flags:
 * setters and hover events change a flag and ask for a repaint, and the paint and size methods
 * read the flags back. The text field wraps either an editor or a label behind one text interface.
 * The toast view holds no message of its own; it reads the DashboardToast again at each change
 * signal and shows, places or hides itself. The palette functions at the end give a window the
 * greys that these widgets are drawn against.
 */
#include "VornixAppCore/dashboard/DashboardControls.h"

#include "VornixAppCore/dashboard/DashboardColors.h"
#include "VornixAppCore/dashboard/DashboardToast.h"
#include "VornixAppCore/ui/Appearance.h"
#include "VornixAppCore/ui/Controls.h"
#include "VornixAppCore/ui/Symbols.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vornix::dashboard {

// Sizes are in pixels, not points. Qt refuses a pixel size of zero or less, so the rounded value
// is held at 1 or more: 0.4 rounds to 0 and becomes 1.
QFont dashboardFont(double pixels, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(std::max(1, qRound(pixels)));
    font.setWeight(weight);
    return font;
}

QFrame* rowDivider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    // A plain frame leaves its background to its parent; without this flag the Window colour set
    // below would not be drawn.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, QColor(0, 0, 0, 26));
    line->setPalette(palette);
    return line;
}

PageHeader::PageHeader(const QString& title, const std::optional<QString>& subtitle, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QFont titleFont = dashboardFont(24, QFont::DemiBold);
    // The hint steers Qt's font substitution towards a serif face when no installed family answers
    // to the name below.
    titleFont.setStyleHint(QFont::Serif);
    titleFont.setFamilies({QStringLiteral("serif")});
    auto* titleLabel = plainLabel(title, titleFont, colors::label(), this);
    titleLabel->setObjectName(QStringLiteral("pageTitle"));
    layout->addWidget(titleLabel);
    if (subtitle) {
        layout->addWidget(plainLabel(*subtitle, dashboardFont(13), colors::secondaryLabel(), this));
    }
    auto* bar = new QWidget(this);
    bar->setFixedSize(40, 2);
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, colors::roseAccent());
    bar->setPalette(palette);
    layout->addWidget(bar);
}

// The upper-casing changes the stored text, so reading the label back gives capitals, whatever the
// caller passed.
QLabel* sectionLabel(const QString& text, QWidget* parent)
{
    QFont font = dashboardFont(11, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    return plainLabel(text.toUpper(), font, colors::rosePrimary(), parent);
}

// ---- PrimaryButton ----

PrimaryButton::PrimaryButton(const QString& title, QWidget* parent, platform::Clock& clock)
    : QAbstractButton(parent)
    , m_spinner(clock)
{
    setText(title);
    setFont(dashboardFont(13, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    // With a fixed policy, layouts keep the button at its sizeHint, so a change of width has to
    // come through that hint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Calling this twice with the same value does nothing, so a running spinner is not started again.
// The loading flag also changes sizeHint, which is why the layout is told at the end.
void PrimaryButton::setLoading(bool loading)
{
    if (loading == m_loading) {
        return;
    }
    m_loading = loading;
    if (loading) {
        // The callback only asks for a repaint; paintEvent then takes the current frame from the
        // spinner.
        m_spinner.start(this, [this] { update(); });
    } else {
        m_spinner.stop();
    }
    applyEnabled();
    updateGeometry();
}

// Kept apart from the loading flag so that neither overrides the other: when a load ends, a button
// that is not allowed stays disabled, and allowing it during a load does not enable it yet.
void PrimaryButton::setAllowed(bool allowed)
{
    m_allowed = allowed;
    applyEnabled();
}

void PrimaryButton::applyEnabled()
{
    setEnabled(m_allowed && !m_loading);
    // Asked for explicitly because the flags can change while the enabled state stays the same,
    // and Qt repaints by itself only when that state changes.
    update();
}

QColor PrimaryButton::fillColor() const
{
    // Tested before the hover, so a button that cannot be used shows no hover colour even with the
    // pointer over it.
    if (!m_allowed || m_loading) {
        return colors::zinc400();
    }
    if (m_hovering) {
        return QColor::fromRgbF(0.15f, 0.15f, 0.17f);
    }
    return colors::zinc900();
}

// The label counts for at least 80 px, with 16 px of padding on each side. A 50 px text gives 112
// px, and still 112 while loading (68 is below 80); a 100 px text gives 132, and 150 while
// loading.
QSize PrimaryButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    int label = metrics.horizontalAdvance(text());
    if (m_loading) {
        // The spinner's 12 px and the 6 px gap after it; paintEvent uses the same 18, and the two
        // must change together.
        label += 12 + 6;
    }
    return {std::max(80, label) + 32, metrics.height() + 16};
}

void PrimaryButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(shape, fillColor());
    p.setPen(Qt::white);
    p.setFont(font());
    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(text());
    const int total = textWidth + (m_loading ? 18 : 0);
    // Spinner and text are centred as one group. In a 120 px button with a 70 px text that is
    // loading, the group is 88 px wide, so the spinner starts at 16 and the text at 34.
    int x = (width() - total) / 2;
    if (m_loading) {
        ui::paintSpinner(p, QRectF(x, (height() - 12) / 2.0, 12, 12), m_spinner.frame(), Qt::white);
        x += 18;
    }
    p.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

void PrimaryButton::enterEvent(QEnterEvent*)
{
    m_hovering = true;
    update();
}

void PrimaryButton::leaveEvent(QEvent*)
{
    m_hovering = false;
    update();
}

// ---- SecondaryButton ----

SecondaryButton::SecondaryButton(const QString& title, bool compact, QWidget* parent)
    : QAbstractButton(parent)
    , m_compact(compact)
{
    setText(title);
    setFont(dashboardFont(compact ? 12 : 13, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Only the regular form has the 80 px minimum: a 40 px text gives 64 px when compact and 112 px
// otherwise.
QSize SecondaryButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int label = std::max(m_compact ? 0 : 80, metrics.horizontalAdvance(text()));
    return {label + (m_compact ? 24 : 32), metrics.height() + (m_compact ? 10 : 16)};
}

void SecondaryButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_hovering) {
        p.fillRect(rect(), QColor(0, 0, 0, 10));
    }
    const double radius = m_compact ? 6 : 8;
    p.setPen(QPen(colors::zinc300(), 1));
    // The half-pixel inset centres the 1 px pen on whole pixels; on the bare rectangle half of the
    // stroke would fall outside the widget and be cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.setPen(isEnabled() ? colors::label() : colors::secondaryLabel());
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

void SecondaryButton::enterEvent(QEnterEvent*)
{
    m_hovering = true;
    update();
}

void SecondaryButton::leaveEvent(QEvent*)
{
    m_hovering = false;
    update();
}

// ---- DashboardTextField ----

DashboardTextField::DashboardTextField(const QString& label, const std::optional<QString>& helperText, bool readOnly,
                                       const QString& identifier, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(plainLabel(label, dashboardFont(12), colors::secondaryLabel(), this));
    // Exactly one of m_edit and m_value is created here and the other stays null; text and setText
    // rely on that.
    if (readOnly) {
        m_value = plainLabel(QString(), dashboardFont(13), colors::label(), this);
        m_value->setContentsMargins(0, 4, 0, 4);
        m_value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_value->setObjectName(identifier);
        m_value->setAccessibleName(identifier);
        layout->addWidget(m_value);
    } else {
        m_edit = new ui::TextField(this);
        m_edit->setObjectName(identifier);
        m_edit->setAccessibleName(identifier);
        m_edit->setFont(dashboardFont(13));
        // QLineEdit emits textEdited for the user's typing but not for setText, so filling the
        // field from code is not reported as an edit.
        connect(m_edit, &QLineEdit::textEdited, this, &DashboardTextField::textEdited);
        connect(m_edit, &QLineEdit::returnPressed, this, &DashboardTextField::submitted);
        layout->addWidget(m_edit);
    }
    if (helperText) {
        auto* note = plainLabel(*helperText, dashboardFont(11), colors::zinc400(), this);
        note->setWordWrap(true);
        layout->addWidget(note);
    }
}

QString DashboardTextField::text() const
{
    return m_edit ? m_edit->text() : m_value->text();
}

void DashboardTextField::setText(const QString& text)
{
    if (m_edit) {
        m_edit->setText(text);
    } else {
        m_value->setText(text);
    }
}

// ---- ToastView ----

ToastView::ToastView(DashboardToast& toast, QWidget* parent)
    : QWidget(parent)
    , m_toast(toast)
    , m_text(plainLabel(QString(), dashboardFont(12, QFont::Medium), colors::label(), this))
    , m_icon(new QLabel(this))
{
    setObjectName(QStringLiteral("dashboardToast"));
    // Clicks pass through the capsule to the page below it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 9, 14, 9);
    row->setSpacing(8);
    row->addWidget(m_icon);
    row->addWidget(m_text);
    connect(&m_toast, &DashboardToast::changed, this, &ToastView::refresh);
    // Picks up a message that was already showing before this view was connected.
    refresh();
}

// Brings the view in line with the toast's state. Without a message it just hides; otherwise text
// and symbol are set first, as they decide the size and the size decides the position.
void ToastView::refresh()
{
    const auto& message = m_toast.message();
    if (!message) {
        hide();
        return;
    }
    m_text->setText(*message);
    // One green whatever the symbol, as the design has it.
    QString symbol = ui::symbolForDesignName(m_toast.icon().value_or(QStringLiteral("checkmark.circle.fill")));
    // The default above covers a toast without an icon; this covers a design name for which there
    // is no symbol.
    if (symbol.isEmpty()) {
        symbol = QStringLiteral("check-circle");
    }
    m_icon->setPixmap(ui::symbolPixmap(symbol, 14, colors::emerald500(), devicePixelRatioF()));
    // Must come before the move, which counts back from the right edge: a 180 px toast in a 700 px
    // parent goes to x = 496.
    adjustSize();
    if (parentWidget()) {
        move(parentWidget()->width() - width() - 24, 16);
    }
    show();
    // Pages are siblings of the toast and may have been added after it, so it has to be brought to
    // the front.
    raise();
}

void ToastView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(QColor(0, 0, 0, 15), 1));
    p.setBrush(Qt::white);
    // A radius of half the height turns the short sides into half circles.
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

// ---- page frame ----

PageFrame makePageFrame(QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    // The content follows the viewport's width, which is what lets a page do without a horizontal
    // scroll bar.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(48, 24, 48, 36);
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignTop);
    // The scroll area takes ownership of the content here, which was created without a parent.
    scroll->setWidget(content);
    return {scroll, content, layout};
}

// The light palette with the dashboard's own greys.
QPalette dashboardPalette()
{

    // Roles not set below keep the values of the general light palette.
    QPalette palette = ui::Appearance::palette(false);
    palette.setColor(QPalette::Window, QColor(246, 246, 246));
    palette.setColor(QPalette::WindowText, colors::label());
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, colors::zinc100());
    palette.setColor(QPalette::Text, colors::label());
    palette.setColor(QPalette::Button, Qt::white);
    palette.setColor(QPalette::ButtonText, colors::label());
    palette.setColor(QPalette::Mid, colors::zinc200());
    palette.setColor(QPalette::PlaceholderText, colors::zinc400());
    palette.setColor(QPalette::Highlight, QColor(0, 122, 255));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

void keepDashboardLook(QWidget* window)
{
    ui::Appearance::keepLight(window);
    // Set after keepLight so that the dashboard's own greys are the ones applied last.
    window->setPalette(dashboardPalette());
}

} // namespace vornix::dashboard
