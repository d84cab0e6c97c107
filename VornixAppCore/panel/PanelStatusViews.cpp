/*
 * Builds the panel's small status pieces and moves the notices in and out. A notice is two nested
 * widgets: the outer one moves and casts the shadow, the inner one holds symbol and message and
 * fades. present() records the wanted state, lays the notice out through place() and starts one
 * 200 ms animation that drives position and opacity together; its end hides a notice that has
 * left. The state markers have no animation and are matched by object name against what
 * presentMarkers() returns.
 */
#include "VornixAppCore/panel/PanelStatusViews.h"

#include "VornixAppCore/panel/PanelPaint.h"
#include "VornixAppCore/panel/PanelPlans.h"

#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace vornix::panel {

namespace {

// update() compares these strings with the result of presentMarkers(), so a name returned there
// but absent here shows nothing.
const QString kMarkerNames[] = {
    QStringLiteral("friendsListView"),
    QStringLiteral("callingIndicator"),
    QStringLiteral("connectingIndicator"),
    QStringLiteral("connectedIndicator"),
    QStringLiteral("muteIndicator"),
    QStringLiteral("screenShareIndicator"),
    QStringLiteral("peerScreenShareIndicator"),
};

} // namespace

namespace {

// The notice's face: the rounded window-coloured box with its symbol and message; it fades while
// its parent (which casts the shadow) moves.
class NoticeBody final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Filling just the rounded shape leaves the corners transparent, so the parent's shadow
    // follows the curve.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(shape, colour::windowBackground());
    }
};

} // namespace

// The fade takes m_body as its parent, so m_body has to stay declared before m_fade in the class:
// members are initialised in declaration order.
NoticeView::NoticeView(Kind kind, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_body(new NoticeBody)
    , m_fade(new QGraphicsOpacityEffect(m_body))
    , m_transition(new QVariantAnimation(this))
    , m_symbol(new QLabel)
    , m_message(plainLabel({}, panelFont(11, QFont::Medium), colour::primary()))
{
    // Indexed by the value of Kind, so the order must follow the enum: callError is 2 and gives
    // callErrorToast, with callErrorToastMessage for its label.
    static const char* names[] = {"inviteToast", "inviteWarningToast", "callErrorToast", "inviteNotice"};
    setObjectName(QString::fromLatin1(names[static_cast<int>(kind)]));
    m_message->setObjectName(objectName() + QStringLiteral("Message"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_body);
    auto* layout = new QHBoxLayout(m_body);
    layout->setContentsMargins(14, 8, 14, 8);
    layout->setSpacing(6);
    layout->addWidget(m_symbol, 0, kind == Kind::inviteNotice ? Qt::AlignTop : Qt::AlignVCenter);
    layout->addWidget(m_message, 1);
    m_message->setWordWrap(kind == Kind::inviteNotice);
    m_fade->setOpacity(1.0);
    // A widget holds one graphics effect at a time, which is why the fade sits on the body and the
    // shadow on the notice itself.
    m_body->setGraphicsEffect(m_fade);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 26));
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 2);
    setGraphicsEffect(shadow);
    m_transition->setDuration(200);
    m_transition->setEasingCurve(QEasingCurve::InOutQuad);
    m_transition->setStartValue(0.0);
    m_transition->setEndValue(1.0);
    // Entry runs t from 0 to 1, exit runs it back. With a height of 36, y goes from -36, just
    // above the panel, through 7 at t = 0.5 to 50; x stays as place() set it.
    connect(m_transition, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double t = value.toDouble();
        m_fade->setOpacity(t);
        move(x(), static_cast<int>(std::lround(-height() + t * (50 + height()))));
    });
    // Reached at the end of either direction; m_presented tells a finished exit from a finished
    // entry.
    connect(m_transition, &QVariantAnimation::finished, this, [this] {
        if (!m_presented)
            hide();
    });
    setMessage({});
}

void NoticeView::setMessage(const QString& message, bool isError)
{
    // isError matters just for the invitation notice; for the other kinds the kind alone decides
    // the symbol.
    const bool warning =
        m_kind == Kind::warning || m_kind == Kind::callError || (m_kind == Kind::inviteNotice && isError);
    m_symbol->setPixmap(designSymbol(warning ? QStringLiteral("exclamationmark.triangle.fill")
                                             : QStringLiteral("checkmark.circle.fill"),
                                     12, warning ? colour::orange() : colour::green()));
    m_message->setText(message);
}

void NoticeView::place(int panelWidth)
{
    const int side = m_kind == Kind::inviteNotice ? 16 : 0;
    const int maxWidth = panelWidth - 2 * side;
    if (m_kind == Kind::inviteNotice) {
        // Wrapping text takes the whole width it may and as many lines as it needs.
        setFixedWidth(maxWidth);
        // heightForWidth() gives -1 when the layout has no width-dependent height; the size hint
        // serves then.
        setFixedHeight(heightForWidth(maxWidth) > 0 ? heightForWidth(maxWidth) : sizeHint().height());
    } else {
        const QSize hint = sizeHint();
        resize(std::min(hint.width(), maxWidth), hint.height());
    }
    // A running animation owns y, so a new layout must not make the notice jump to its resting
    // place.
    const int y = m_transition->state() == QAbstractAnimation::Running ? this->y() : 50;
    move((panelWidth - width()) / 2, y);
}

void NoticeView::present(bool shown, int panelWidth)
{
    // Repeating the current state restarts nothing; a presented notice is laid out again for the
    // given width.
    if (shown == m_presented) {
        if (shown)
            place(panelWidth);
        return;
    }
    m_presented = shown;
    if (shown) {
        // Stopped before place(), which would otherwise keep the y of an exit still under way.
        m_transition->stop();
        place(panelWidth);
        show();
        raise();
    }
    animate(shown);
}

void NoticeView::animate(bool in)
{
    m_transition->stop();
    // Starting from the stopped state sets the clock to the beginning of the chosen direction, so
    // a reversal halfway begins at t = 0 or 1 and takes the full 200 ms.
    m_transition->setDirection(in ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
    m_transition->start();
}

// The parent owns the markers; this object keeps plain pointers, so update() must not be called
// once the parent is destroyed.
StateMarkers::StateMarkers(QWidget* parent)
{
    for (const QString& name : kMarkerNames) {
        auto* marker = new QWidget(parent);
        marker->setObjectName(name);
        marker->setFixedSize(0, 0);
        marker->setAttribute(Qt::WA_TransparentForMouseEvents);
        marker->hide();
        m_markers.push_back(marker);
    }
}

void StateMarkers::update(const PopoverState& state)
{
    const std::vector<QString> present = presentMarkers(state);
    for (QWidget* marker : m_markers)
        marker->setVisible(std::find(present.begin(), present.end(), marker->objectName()) != present.end());
}

NotConnectedRow::NotConnectedRow(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("notConnectedRow"));
    row->setAccessibleName(QStringLiteral("Not connected, Reconnecting automatically"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 8, 14, 8);
    layout->setSpacing(10);
    auto* symbol = new QLabel;
    symbol->setPixmap(designSymbol(QStringLiteral("wifi.slash"), 13, colour::secondary()));
    layout->addWidget(symbol);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(plainLabel(QStringLiteral("Not connected"), panelFont(12.5, QFont::Medium), colour::primary()));
    texts->addWidget(plainLabel(QStringLiteral("Reconnecting automatically"), panelFont(11), colour::secondary()));
    layout->addLayout(texts);
    layout->addStretch();
    column->addWidget(row);
    column->addWidget(panelDivider());
}

QWidget* panelDivider(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // A plain child widget does not paint its palette's window colour unless asked to; the line
    // would not show without this.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, colour::primary(0.1));
    line->setPalette(palette);
    return line;
}

} // namespace vornix::panel
