/*
 * Draws a permission model as a small card and keeps that card's window at its place on the
 * primary screen. The panel makes one view per model, closing the one before it, and the view's
 * buttons call straight into the model. A step change comes back to the view as the model's
 * observer, which redraws on a later main-queue turn and passes its old frame to the panel through
 * stepDrawn. The panel then fixes the top-right corner and asks for the panels below to be placed
 * again.
 */
#include "VornixAppCore/collaboration/RemoteControlPermissionPanel.h"

#include "Platform/MainQueue.h"
#include "VornixAppCore/ui/PanelButton.h"
#include "VornixAppCore/ui/Theme.h"
#include "VornixAppCore/ui/WindowLook.h"
#include "VornixAppCore/ui/WindowShape.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace vornix::collaboration {

using Step = session::RemoteControlPermissionModel::Step;

// The model must not be null: the constructor registers with it and reads its step at once.
RemoteControlPermissionView::RemoteControlPermissionView(session::PermissionModelPtr model, QString appName,
                                                         bool waylandSession, QWidget* parent)
    : QWidget(parent)
    , m_model(std::move(model))
    , m_appName(std::move(appName))
    , m_waylandSession(waylandSession)
{
    setObjectName(QStringLiteral("remoteControlPermissionPrompt"));
    // Only the height varies between steps. With margins of 14 on both sides the message wraps
    // within 344 - 28 = 316, and adjustSize() in refresh() fits the height to the lines that
    // gives.
    setFixedWidth(344);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(3);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("remoteControlPermissionTitle"));
    m_title->setTextFormat(Qt::PlainText); // a peer's name is never markup
    m_title->setFont(ui::theme::font(13, QFont::DemiBold));
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("remoteControlPermissionMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_waiting = new QLabel(QStringLiteral("Waiting…"), this);
    column->addWidget(m_title);
    column->addWidget(m_message);
    column->addWidget(m_waiting);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_notNow = new ui::PanelButton(QStringLiteral("Not Now"), ui::ButtonKind::secondary, this);
    m_notNow->setObjectName(QStringLiteral("remoteControlNotNow"));
    m_openSettings = new ui::PanelButton(QStringLiteral("Open Settings"), ui::ButtonKind::primary, this);
    m_openSettings->setObjectName(QStringLiteral("remoteControlOpenSettings"));
    m_switchedOn = new ui::PanelButton(QStringLiteral("I Turned It On"), ui::ButtonKind::primary, this);
    m_switchedOn->setObjectName(QStringLiteral("remoteControlSwitchedOn"));
    buttons->addWidget(m_notNow);
    buttons->addWidget(m_openSettings);
    buttons->addWidget(m_switchedOn);
    column->addSpacing(12);
    column->addLayout(buttons);

    // The model may go first (the gate closes the prompt); every action holds it only weakly.
    const std::weak_ptr<session::RemoteControlPermissionModel> weak = m_model;
    connect(m_notNow, &QPushButton::clicked, this, [weak] {
        // The locked pointer keeps the model alive for the length of the call, even if its owner
        // lets go of it on dismissal.
        if (const auto m = weak.lock())
            m->dismiss();
    });
    connect(m_openSettings, &QPushButton::clicked, this, [weak] {
        if (const auto m = weak.lock())
            m->openSettings();
    });
    connect(m_switchedOn, &QPushButton::clicked, this, [weak] {
        if (const auto m = weak.lock())
            m->turnedItOn();
    });
    // Registered last, when the labels and buttons that a redraw touches all exist. The refresh()
    // after it draws the step the model is already in, without waiting for a change.
    m_model->setStepObserver(this);
    refresh();
}

RemoteControlPermissionView::~RemoteControlPermissionView()
{
    // The model would otherwise keep pointing at a dead observer when the view goes without the
    // panel having detached it.
    detach();
}

void RemoteControlPermissionView::detach()
{
    // Clears the slot only while this view holds it. When the panel replaces a prompt for the same
    // model, the new view registers before the old one's deferred deletion runs, and that late
    // destructor must not unhook it. A second call does nothing for the same reason.
    if (m_model->stepObserver() == this) {
        m_model->setStepObserver(nullptr);
    }
}

// The step passed in is not used: refresh() asks the model when the turn runs, so two quick
// changes both draw the latest step.
void RemoteControlPermissionView::stepChanged(Step)
{
    // On a later turn: the change may come from inside one of this view's own buttons.
    platform::MainQueue::async([self = QPointer<RemoteControlPermissionView>(this)] {
        if (!self)
            return;
        // Taken before refresh(), whose adjustSize() changes the frame; the panel needs the old
        // right edge to keep it in place.
        const QRect before = self->geometry();
        self->refresh();
        // tearDown() empties this callback, so a turn that was already queued can still redraw a
        // closing view but no longer moves the panel.
        if (self->stepDrawn)
            self->stepDrawn(before);
    });
}

// Sets the texts, the visibility of the waiting label and buttons, and the size from the model
// alone, so it can run at any time and any number of times.
void RemoteControlPermissionView::refresh()
{
    const Step step = m_model->step();
    const QString guest = m_model->guest();
    // A granted step falls through to the ordinary texts even in a Wayland session.
    if (m_waylandSession && step != Step::granted) {
        // Shown only where the desktop's remote-desktop portal is missing (or offers no mouse or
        // keyboard): nothing can be turned on here, so the prompt says what is needed and offers
        // only to close.
        m_title->setText(QStringLiteral("Remote control isn't available"));
        m_message->setText(QStringLiteral("This Wayland desktop offers no remote control portal, so ") + m_appName
                           + QStringLiteral(" can't use the mouse and keyboard for ") + guest
                           + QStringLiteral(". Install xdg-desktop-portal with your desktop's portal, or sign in to "
                                            "an X11 session."));
        m_waiting->setVisible(false);
        m_notNow->setVisible(true);
        m_openSettings->setVisible(false);
        m_switchedOn->setVisible(false);
        adjustSize();
        return;
    }
    switch (step) {
    case Step::ask:
        m_title->setText(QStringLiteral("Let ") + guest + QStringLiteral(" control this computer"));
        m_message->setText(QStringLiteral("This display does not take input from ") + m_appName
                           + QStringLiteral(" yet: turn on its input control (the XTest extension). You only do "
                                            "this once."));
        break;
    case Step::waiting:
        m_title->setText(QStringLiteral("Let ") + guest + QStringLiteral(" control this computer"));
        m_message->setText(QStringLiteral("Turn on input control for ") + m_appName
                           + QStringLiteral(". This closes by itself."));
        break;
    case Step::stillOff:
        m_title->setText(QStringLiteral("Input control is still off"));
        m_message->setText(QStringLiteral("Turn on the display's input control (XTest), then try again."));
        break;
    case Step::granted:
        m_title->setText(m_model->firstName() + QStringLiteral(" can control this computer"));
        m_message->setText(QStringLiteral("They can use your mouse and keyboard now."));
        break;
    }
    // Asking and still off show Not Now with Open Settings, waiting shows Not Now with I Turned It
    // On, and granted shows no button at all.
    m_waiting->setVisible(step == Step::waiting);
    m_notNow->setVisible(step != Step::granted);
    m_openSettings->setVisible(step == Step::ask || step == Step::stillOff);
    m_switchedOn->setVisible(step == Step::waiting);
    // Hidden widgets take no room in the layout, so the size is fitted after the visibility is
    // set.
    adjustSize();
}

void RemoteControlPermissionView::paintEvent(QPaintEvent*)
{
    // The card: rounded (16), a hairline of the text colour at 10 % inside its edge.
    const bool dark = ui::drawsDark(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor edge = ui::theme::scheme::textPrimary(dark);
    edge.setAlphaF(0.1f);
    p.setPen(QPen(edge, 1));
    p.setBrush(ui::theme::scheme::windowBackground(dark));
    // A pen of width 1 is centred on its path. Moving the path in by 0.5 makes the left stroke
    // cover exactly 0 to 1, where an edge at 0 would lose half of it outside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
}

RemoteControlPermissionPanel::~RemoteControlPermissionPanel()
{
    // The view has no parent to delete it. If a prompt is still up, the place-below callback runs
    // from here too, so whatever it captures has to outlive the panel.
    tearDown();
}

void RemoteControlPermissionPanel::show(const session::PermissionModelPtr& model)
{
    tearDown();
    auto* view = new RemoteControlPermissionView(model, m_appName, m_waylandSession);
    view->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    view->setAttribute(Qt::WA_ShowWithoutActivating);
    // Closing is what frees the window. m_view is a QPointer, so it turns null by itself if the
    // view is closed by other means than tearDown().
    view->setAttribute(Qt::WA_DeleteOnClose);
    ui::roundWindowCorners(view, RemoteControlPermissionView::cornerRadius);
    // The size has to be settled before place(), which works out the left edge from the width.
    view->adjustSize();
    view->stepDrawn = [this](const QRect& before) { stepDrawn(before); };
    m_view = view;
    place();
    view->show();
    // Comes after show(), because frame() reports nothing for a view that is not visible yet.
    placeBelow();
}

void RemoteControlPermissionPanel::tearDown()
{
    // Remembered here because m_view is cleared before the panels below are placed; by then
    // frame() must report nothing, so that they move up.
    const bool shown = m_view != nullptr;
    if (m_view) {
        // Deletion on close is deferred, so the view is first cut off from the model and from this
        // panel.
        m_view->detach();
        m_view->stepDrawn = {};
        m_view->close();
    }
    m_view = nullptr;
    if (shown) {
        placeBelow();
    }
}

// For a 344 x 150 panel in an area of 1920 x 1040 at (0, 0), the right edge is 1920 - 16 = 1904,
// the left edge 1560 and the top 12. With a panel above at y 12 and 100 high, the top becomes 12 +
// 100 + 8 = 120. The right edge follows the screen in both cases.
QRect RemoteControlPermissionPanel::frameFor(QSize size, const QRect& visible, const std::optional<QRect>& above)
{
    const int right = visible.x() + visible.width() - rightMargin;
    const int top = above ? above->y() + above->height() + belowConsent : visible.y() + topMargin;
    return {right - size.width(), top, size.width(), size.height()};
}

// Moves this panel only; the panels below are left to the caller.
void RemoteControlPermissionPanel::place()
{
    if (!m_view) {
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    const std::optional<QRect> above = m_frameAbove ? m_frameAbove() : std::nullopt;
    m_view->setGeometry(frameFor(m_view->size(), screen->availableGeometry(), above));
}

void RemoteControlPermissionPanel::stepDrawn(const QRect& before)
{
    if (!m_view) {
        return;
    }
    // The new size keeps the top-right corner where it was.
    const QSize size = m_view->size();
    // Starts from the old frame instead of calling frameFor(), so a redraw changes the height
    // downwards and leaves the top where it is.
    m_view->setGeometry(before.x() + before.width() - size.width(), before.y(), size.width(), size.height());
    placeBelow();
}

std::optional<QRect> RemoteControlPermissionPanel::frame() const
{
    if (!m_view || !m_view->isVisible()) {
        return std::nullopt;
    }
    return m_view->geometry();
}

void RemoteControlPermissionPanel::placeBelow()
{
    if (m_placeBelow) {
        m_placeBelow();
    }
}

} // namespace vornix::collaboration
