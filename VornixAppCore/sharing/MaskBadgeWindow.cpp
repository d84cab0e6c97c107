/*
 * Shows a small floating capsule that tells whether an app is hidden from the share and offers a
 * menu to change that. present() is the way in: it stores the app's details, builds the panel if
 * there is none, fills and places it, and passes the moving state on to the fade. A click builds a
 * menu from the stored details, and its choices leave through onToggle and onManage. hide() keeps
 * the panel for the next present(), while close() discards it.
 */
#include "VornixAppCore/sharing/MaskBadgeWindow.h"
#include "Platform/OverlayWindows.h"

#include "VornixAppCore/calls/FloatingWindow.h"
#include "VornixAppCore/ui/Symbols.h"
#include "VornixAppCore/ui/Theme.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

#include <cmath>

namespace vornix::sharing {

namespace {

// Used both for measuring in badgeWidth() and for the label, so the measured width fits the drawn
// word.
QFont stateFont()
{
    return ui::theme::font(12, QFont::DemiBold);
}

// The coloured capsule; a click anywhere on it opens the menu.
class Capsule final : public QWidget {
public:
    explicit Capsule(std::function<void()> clicked) : m_clicked(std::move(clicked))
    {
        // Without this the corners outside the rounded shape would be painted as part of a
        // rectangular window.
        setAttribute(Qt::WA_TranslucentBackground);
    }
    void setColor(const QColor& color)
    {
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        const double r = height() / 2.0;
        p.drawRoundedRect(QRectF(rect()), r, r);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Acting on release, and only inside the capsule, lets the user cancel by dragging off
        // before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_clicked) {
            m_clicked();
        }
    }

private:
    std::function<void()> m_clicked;
    QColor m_color = MaskBadgeWindow::hiddenColor;
};

} // namespace

int MaskBadgeWindow::badgeWidth()
{
    // Measured once, for the wider of the two words, so the badge keeps its width when the state
    // flips. A word of 45.3 gives 110.3, rounded up to 111 so that the text is not cut.
    static const int width = [] {
        const QFontMetricsF metrics(stateFont());
        const double word = std::max(metrics.horizontalAdvance(QStringLiteral("Hidden")),
                                     metrics.horizontalAdvance(QStringLiteral("Visible")));
        // 14 inset + 14 icon + 7 + word + 7 + 9 chevron + 14 inset
        return static_cast<int>(std::ceil(word + 65));
    }();
    return width;
}

MaskBadgeWindow::MaskBadgeWindow() = default;

MaskBadgeWindow::~MaskBadgeWindow()
{
    close();
}

void MaskBadgeWindow::createPanel()
{
    auto* panel = new Capsule([this] { pillClicked(); });
    panel->setObjectName(QStringLiteral("maskBadge"));
    calls::makeFloating(panel, calls::FloatingKind::notification, badgeHeight / 2.0);
    panel->resize(badgeWidth(), badgeHeight);
    auto* row = new QHBoxLayout(panel);
    // These margins, the spacing of 7 and the fixed icon and chevron sizes make up the 65 that
    // badgeWidth() adds to the word; change them together.
    row->setContentsMargins(14, 6, 14, 6);
    row->setSpacing(7);
    m_icon = new QLabel(panel);
    m_icon->setFixedSize(14, 14);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    m_state = new QLabel(panel);
    m_state->setObjectName(QStringLiteral("maskBadgeState"));
    m_state->setTextFormat(Qt::PlainText);
    m_state->setFont(stateFont());
    QPalette pal = m_state->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    m_state->setPalette(pal);
    // The stretch gives the label all spare width, which keeps the chevron at the right edge
    // beside the shorter word.
    row->addWidget(m_state, 1, Qt::AlignVCenter);
    auto* chevron = new QLabel(panel);
    chevron->setFixedSize(9, 9);
    chevron->setPixmap(ui::symbolPixmap(QStringLiteral("chevron-down"), 9, QColor::fromRgbF(1, 1, 1, 0.75f)));
    row->addWidget(chevron, 0, Qt::AlignVCenter);
    m_panel = panel;
}

void MaskBadgeWindow::updateContent(bool isHidden)
{
    if (m_icon) {
        m_icon->setPixmap(
            ui::symbolPixmap(isHidden ? QStringLiteral("eye-off") : QStringLiteral("eye"), 14, Qt::white));
    }
    if (m_state) {
        m_state->setText(isHidden ? QStringLiteral("Hidden") : QStringLiteral("Visible"));
    }
    // Capsule has no Q_OBJECT of its own, so qobject_cast could not be used here. With no panel
    // the cast gives null and the colour is skipped.
    if (auto* capsule = dynamic_cast<Capsule*>(m_panel.data())) {
        capsule->setColor(isHidden ? hiddenColor : visibleColor);
    }
}

void MaskBadgeWindow::updatePosition(QPoint origin)
{
    // Window-list coordinates and Qt's global ones both grow downward from the same corner.
    if (m_panel) {
        m_panel->move(origin);
    }
}

void MaskBadgeWindow::present(const capture::MaskedWindowInfo& info, QPoint origin)
{
    m_currentBundleID = info.bundleID;
    m_currentAppName = info.appName;
    m_currentIsHidden = info.isHidden;
    if (!m_panel) {
        createPanel();
    }
    updateContent(info.isHidden);
    updatePosition(origin);
    // hide() clears the moving flag but leaves the opacity alone, so a panel hidden while faded
    // out would come back invisible without this.
    if (!m_isCurrentlyMoving) {
        m_panel->setWindowOpacity(1.0);
    }
    // winId() creates the native window if it does not exist yet, so the mark is set before show()
    // puts the badge on screen.
    platform::markNeverCaptured(m_panel->winId());
    m_panel->show();
    m_panel->raise();
    // Comes last because the fade needs the panel. A badge first presented during a move is shown
    // and then fades out.
    setMoving(info.isMoving);
}

void MaskBadgeWindow::fadeTo(double opacity, double seconds)
{
    if (!m_panel) {
        return;
    }
    // Two animations on the same property would fight over the opacity, so the running one goes
    // first.
    if (m_fade) {
        m_fade->stop();
        delete m_fade;
    }
    // No start value is set, so the fade begins at the current opacity: one interrupted at 0.4
    // goes back to 1 from 0.4 without a jump.
    auto* fade = new QPropertyAnimation(m_panel, "windowOpacity", m_panel);
    fade->setDuration(static_cast<int>(seconds * 1000));
    fade->setEndValue(opacity);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    m_fade = fade;
}

void MaskBadgeWindow::setMoving(bool moving)
{
    // Repeated reports of the same state must not restart the fade. The badge goes out in 150 ms
    // when a move begins and returns in 250 ms after it ends.
    if (moving == m_isCurrentlyMoving) {
        return;
    }
    m_isCurrentlyMoving = moving;
    fadeTo(moving ? 0.0 : 1.0, moving ? 0.15 : 0.25);
}

void MaskBadgeWindow::hide()
{
    if (m_panel) {
        m_panel->hide();
    }
    m_currentBundleID.reset();
    m_isCurrentlyMoving = false;
}

void MaskBadgeWindow::close()
{
    if (QWidget* panel = m_panel) {
        // The labels are children of the panel and die with it, so all three pointers are cleared
        // together. deleteLater() puts the deletion off until control is back in the event loop,
        // in case one of the panel's own handlers is still running.
        m_panel = nullptr;
        m_icon = nullptr;
        m_state = nullptr;
        panel->hide();
        panel->deleteLater();
    }
    m_currentBundleID.reset();
}

// The menu has no parent, so the caller has to see to its deletion.
QMenu* MaskBadgeWindow::makeMenu()
{
    auto* menu = new QMenu;
    menu->setObjectName(QStringLiteral("maskBadgeMenu"));
    QString header = m_currentAppName;
    // A single & in a menu text marks a shortcut letter and is not drawn; doubled, "A&B" becomes
    // "A&&B" and reads as intended.
    QAction* title = menu->addAction(header.replace(QLatin1Char('&'), QStringLiteral("&&")));
    title->setEnabled(false);
    menu->addSeparator();
    // Copied now because the badge may move on to another app while the menu is open; the toggle
    // then still acts on the app named in the header.
    const std::optional<QString> represented = m_currentBundleID;
    QAction* toggle =
        menu->addAction(m_currentIsHidden ? QStringLiteral("Reveal this app") : QStringLiteral("Hide this app"));
    toggle->setObjectName(QStringLiteral("maskBadgeToggle"));
    QObject::connect(toggle, &QAction::triggered, menu, [this, represented] { menuToggleTapped(represented); });
    menu->addSeparator();
    QAction* manage = menu->addAction(QStringLiteral("Manage hidden apps\u2026"));
    manage->setObjectName(QStringLiteral("maskBadgeManage"));
    QObject::connect(manage, &QAction::triggered, menu, [this] { menuManageTapped(); });
    return menu;
}

void MaskBadgeWindow::pillClicked()
{
    if (!m_panel) {
        return;
    }
    QMenu* menu = makeMenu();
    // popup() returns at once, so the menu must outlive this call and is deleted when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_panel->mapToGlobal(QPoint(0, m_panel->height() + 4)));
}

void MaskBadgeWindow::menuToggleTapped(const std::optional<QString>& represented)
{
    // The id captured with the menu wins. The current one is a fallback, and with neither, as
    // after hide(), nothing is reported.
    const std::optional<QString> bundleID = represented ? represented : m_currentBundleID;
    if (!bundleID || !onToggle) {
        return;
    }
    onToggle(*bundleID);
}

void MaskBadgeWindow::menuManageTapped()
{
    if (onManage) {
        onManage();
    }
}

} // namespace vornix::sharing
