/*
 * Lays out the toolbar row and turns clicks into calls of the owner's callbacks, which may be left
 * unset. The scribble and control states are public fields: whoever writes one calls the matching
 * update method afterwards to redraw the button. The scribble button has two uses, told apart by
 * an event filter that times the press and a flag that tells the click handler whether the timer
 * has fired. Picking a colour closes the popover, reports the colour and turns scribbling on if it
 * was off.
 */
#include "VornixAppCore/viewer/CallControlsView.h"

#include "VornixAppCore/overlays/InkColorPicker.h"

#include "VornixAppCore/ui/Symbols.h"
#include "VornixAppCore/ui/Theme.h"
#include "VornixAppCore/ui/WindowLook.h"
#include "VornixAppCore/ui/WindowShape.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vornix::viewer {

using collaboration::InkColor;
using collaboration::ViewerControlButton;

namespace {
constexpr int buttonWidth = 36;
constexpr int symbolSize = 14;

QIcon icon(const QString& designName, const QColor& tint)
{
    return ui::symbolIcon(ui::symbolForDesignName(designName), tint);
}
// The colour picker's popover: 168 x 168, a rounded face (radius 10) in the window's look with a
// hairline edge, the grid centred on it.
class PickerPopover final : public QWidget {
public:
    static constexpr int side = 168;
    static constexpr double radius = 10;

    // Qt::Popup makes Qt close the window on a press outside it, without any code here.
    PickerPopover() : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint)
    {
        setFixedSize(side, side);
        ui::roundWindowCorners(this, radius);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const bool dark = ui::drawsDark(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in on each side puts the 1 px edge line on whole pixels: centred on 0.5, it
        // covers 0 to 1 and stays sharp.
        const QRectF face = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(ui::theme::scheme::windowBackground(dark));
        p.setPen(QPen(dark ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 30), 1));
        p.drawRoundedRect(face, radius, radius);
    }
};

} // namespace

QString controlModeText(ViewerControlButton mode)
{
    switch (mode) {
    case ViewerControlButton::takeControl: return QStringLiteral("Take Control");
    case ViewerControlButton::cancelRequest: return QStringLiteral("Cancel Request");
    case ViewerControlButton::stopControlling: return QStringLiteral("Stop Controlling");
    }
    // A value outside the three modes gets an empty text.
    return {};
}

CallControlsView::CallControlsView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("viewerToolbar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);

    // Peer info: name and the peer's muted sign.
    m_peerName = new QLabel(this);
    m_peerName->setObjectName(QStringLiteral("viewerPeerName"));
    m_peerName->setTextFormat(Qt::PlainText); // a peer's name is never markup
    m_peerName->setFont(ui::theme::font(13, QFont::Medium));
    auto* muteSign =
        new ui::SymbolView(ui::symbolForDesignName(QStringLiteral("mic.slash.fill")), 12, ui::theme::danger(), this);
    muteSign->setObjectName(QStringLiteral("viewerPeerMuted"));
    muteSign->setToolTip(QStringLiteral("Peer is muted"));
    muteSign->hide();
    m_remoteMuteIcon = muteSign;
    row->addWidget(m_peerName);
    row->addWidget(muteSign);
    // This stretch and the one after the tools share the spare width, so the tools sit between the
    // peer's name and the End button.
    row->addStretch(1);

    m_mute = makeButton(QStringLiteral("viewerMuteButton"), QStringLiteral("mic.fill"), QStringLiteral("Mute"));
    m_control = makeButton(QStringLiteral("viewerControlButton"), QStringLiteral("cursorarrow.square"),
                           controlModeText(controlButtonMode));
    m_draw = makeButton(QStringLiteral("viewerDrawButton"), QStringLiteral("scribble.variable"),
                        QStringLiteral("Scribble (or hold Alt)"));
    m_sendFile =
        makeButton(QStringLiteral("viewerSendFileButton"), QStringLiteral("doc.fill"), QStringLiteral("Send File"));
    m_fit = makeButton(QStringLiteral("viewerFitButton"), QStringLiteral("display"), QStringLiteral("Fit to Window"));
    for (auto* b : {m_mute, m_control, m_draw, m_sendFile, m_fit}) {
        row->addWidget(b);
    }
    row->addStretch(1);

    m_end = new QPushButton(QStringLiteral(" End"), this);
    m_end->setObjectName(QStringLiteral("viewerEndButton"));
    m_end->setIcon(icon(QStringLiteral("phone.down.fill"), Qt::white));
    m_end->setFont(ui::theme::font(13, QFont::DemiBold));
    m_end->setCursor(Qt::PointingHandCursor);
    // Goes with the 16 px border radius in applyEndLook: half of 32, so both ends are full half
    // circles. Change the two together.
    m_end->setFixedHeight(32);
    applyEndLook();
    row->addWidget(m_end);
    row->addSpacing(6); // the gap after the end control

    connect(m_mute, &QToolButton::clicked, this, [this] {
        if (onMuteToggle)
            onMuteToggle();
    });
    connect(m_control, &QToolButton::clicked, this, [this] {
        if (onControlToggle)
            onControlToggle();
    });
    connect(m_sendFile, &QToolButton::clicked, this, [this] {
        if (onSendFile)
            onSendFile();
    });
    connect(m_fit, &QToolButton::clicked, this, [this] {
        if (onFitToWindow)
            onFitToWindow();
    });
    connect(m_end, &QPushButton::clicked, this, [this] {
        if (onEndCall)
            onEndCall();
    });
    connect(m_draw, &QToolButton::clicked, this, [this] {
        // If a held press still ends in a click, the flag swallows that one click and is cleared,
        // so the next one toggles scribbling again.
        if (m_longPressFired) {
            m_longPressFired = false; // the long press opened the picker; it is not a click
            return;
        }
        drawTapped();
    });
    m_longPress = new QTimer(this);
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(longPressMs);
    connect(m_longPress, &QTimer::timeout, this, [this] {
        m_longPressFired = true;
        showColorPicker();
    });
    m_draw->installEventFilter(this);
    updateControlButtonImage();
    updateDrawButtonImage();
}

CallControlsView::~CallControlsView()
{
    // The popover has no parent widget, so it does not go with the toolbar by itself. The QPointer
    // is null if it is gone already, and deleting null does nothing.
    delete m_colorPanel;
}

QToolButton* CallControlsView::makeButton(const QString& objectName, const QString& designSymbol, const QString& tip)
{
    auto* b = new QToolButton(this);
    b->setObjectName(objectName);
    b->setAutoRaise(true);
    b->setFixedWidth(buttonWidth);
    b->setIconSize({symbolSize, symbolSize});
    b->setIcon(icon(designSymbol, ui::theme::textPrimary()));
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    return b;
}

bool CallControlsView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_draw) {
        if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // Each left press starts with a clear flag: a held press let go elsewhere emits no
            // click, and a flag left over from it would swallow the next real one.
            m_longPressFired = false;
            m_longPress->start();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            // Stopping a timer that has fired or never ran does nothing. A press let go after 300
            // ms stops it short of longPressMs, so the flag stays clear and the click toggles
            // scribbling.
            m_longPress->stop();
        }
    }
    // The filter only watches: the events still reach the button, which needs them for its pressed
    // look and its clicked signal.
    return QWidget::eventFilter(watched, event);
}

void CallControlsView::drawTapped()
{
    // The state flips before the callback runs, so the owner reads the new isDrawing there.
    isDrawing = !isDrawing;
    updateDrawButtonImage();
    if (onDrawToggle)
        onDrawToggle();
}

void CallControlsView::setPeerName(const QString& name)
{
    m_peerName->setText(name);
}

QString CallControlsView::peerName() const
{
    return m_peerName->text();
}

void CallControlsView::setMuted(bool muted)
{
    m_muted = muted;
    // The tip names what a click would do, while the icon shows the present state: muted gives the
    // slashed microphone with "Unmute".
    const QString tip = muted ? QStringLiteral("Unmute") : QStringLiteral("Mute");
    m_mute->setIcon(icon(muted ? QStringLiteral("mic.slash.fill") : QStringLiteral("mic.fill"),
                         muted ? ui::theme::danger() : ui::theme::textPrimary()));
    m_mute->setToolTip(tip);
    m_mute->setAccessibleName(tip);
}

void CallControlsView::setRemoteMuted(bool muted)
{
    m_remoteMuteIcon->setVisible(muted);
}

void CallControlsView::updateControlButtonImage()
{
    // takeControl keeps the normal text colour; the other two modes replace it below.
    QColor tint = ui::theme::textPrimary();
    if (controlButtonMode == ViewerControlButton::cancelRequest)
        tint = ui::theme::textSecondary();
    else if (controlButtonMode == ViewerControlButton::stopControlling)
        tint = ui::theme::accent();
    const QString text = controlModeText(controlButtonMode);
    m_control->setIcon(icon(QStringLiteral("cursorarrow.square"), tint));
    m_control->setToolTip(text);
    m_control->setAccessibleName(text);
}

void CallControlsView::updateDrawButtonImage()
{
    // Lasting and momentary drawing light the button alike. This class only reads
    // isMomentaryDrawing; its own clicks and colour picks change isDrawing alone.
    const bool active = isDrawing || isMomentaryDrawing;
    m_draw->setIcon(icon(QStringLiteral("scribble.variable"), active ? ui::theme::accent() : ui::theme::textPrimary()));
    // A checkable button flips its own check on a click, so the check is set from the fields again
    // here.
    m_draw->setCheckable(true);
    m_draw->setChecked(active);
}

void CallControlsView::disableAll()
{
    // A disabled button emits no clicked signal. The End button fades through the disabled rule in
    // applyEndLook's style sheet.
    for (QWidget* w : std::initializer_list<QWidget*>{m_mute, m_control, m_draw, m_sendFile, m_fit, m_end}) {
        w->setEnabled(false);
    }
}

void CallControlsView::applyEndLook()
{
    // A red capsule in a 2 px ring: black in the dark look, white in the light one.
    const QColor ring = ui::theme::isDark() ? QColor(Qt::black) : QColor(Qt::white);
    // The arguments are the normal, hover and disabled fill, then the ring. The disabled one is
    // written with its alpha (HexArgb), since a plain name() would drop the 40 % opacity.
    m_end->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: 2px solid %4;"
                                        " border-radius: 16px; padding: 0 12px; }"
                                        "QPushButton:hover { background: %2; }"
                                        "QPushButton:disabled { background: %3; }")
                             .arg(ui::theme::danger().name(), ui::theme::danger().lighter(115).name(),
                                  ui::theme::withOpacity(ui::theme::danger(), 0.4).name(QColor::HexArgb), ring.name()));
}

void CallControlsView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // m_end stays null until the constructor reaches it, and a palette change may arrive before
    // that.
    if (event->type() == QEvent::PaletteChange && m_end)
        applyEndLook();
}

void CallControlsView::showColorPicker()
{
    if (m_colorPanel && m_colorPanel->isVisible()) {
        // Hidden at once, deleted on a later turn of the event loop. With the pointer cleared, the
        // next call builds a new popover.
        m_colorPanel->hide();
        m_colorPanel->deleteLater();
        m_colorPanel = nullptr;
        return;
    }
    if (!m_draw->window() || !m_draw->isVisible()) {
        return; // nowhere to show it
    }
    auto* panel = new PickerPopover;
    panel->setObjectName(QStringLiteral("inkColorPicker"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    // Blue stands in when the owner gave no currentInkColor.
    auto* picker = new overlays::InkColorPicker(currentInkColor ? currentInkColor() : InkColor::blue(), panel);
    picker->setObjectName(QStringLiteral("inkColorGrid"));
    picker->onSelect = [this](const InkColor& color) { pick(color); };
    column->addStretch(1);
    column->addWidget(picker, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // Global coordinates, because the popover is a window of its own. A 36 px wide button at x 100
    // has its centre at 117 (rounded down), so the 168 px panel starts at 117 - 84 = 33.
    const QRect button(m_draw->mapToGlobal(QPoint(0, 0)), m_draw->size());
    // Centred under the button, 4 px below it.
    panel->move(button.center().x() - panel->width() / 2, button.bottom() + 4);
    panel->show();
    m_colorPanel = panel;
}

void CallControlsView::pick(const InkColor& color)
{
    if (m_colorPanel) {
        // This runs inside the picker's own onSelect, so the popover must not be deleted on the
        // spot: deleteLater waits until that call has returned.
        m_colorPanel->hide();
        m_colorPanel->deleteLater();
        m_colorPanel = nullptr;
    }
    // The colour is reported before scribbling turns on, so the owner has it by the time
    // onDrawToggle runs.
    if (onColorSelected)
        onColorSelected(color);
    // A pick while scribbling is already on changes only the colour; toggling here would turn it
    // off.
    if (!isDrawing) {
        isDrawing = true;
        updateDrawButtonImage();
        if (onDrawToggle)
            onDrawToggle();
    }
}

} // namespace vornix::viewer
