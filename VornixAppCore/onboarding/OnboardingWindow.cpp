/*
 * Drives the welcome flow from the model's changed signal: a different screen gets a newly built
 * page, while the same screen only has its page refreshed. The controller creates the model before
 * the window and lets the window go first, because the window keeps a plain reference to the
 * model. Finishing arrives through the model's onFinish and closing through the window's onClose.
 * Both paths clear the controller's pointers and leave deletion to the event loop, after which
 * show() builds a new pair.
 */
#include "VornixAppCore/onboarding/OnboardingWindow.h"

#include "VornixAppCore/onboarding/OnboardingDoneStep.h"
#include "VornixAppCore/onboarding/OnboardingInviteStep.h"
#include "VornixAppCore/onboarding/OnboardingModel.h"
#include "VornixAppCore/onboarding/OnboardingPermissionsStep.h"
#include "VornixAppCore/onboarding/OnboardingProfileStep.h"
#include "VornixAppCore/onboarding/OnboardingSidebar.h"
#include "VornixAppCore/onboarding/OnboardingSignInStep.h"
#include "VornixAppCore/ui/Appearance.h"
#include "VornixCore/events/VUru.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>

namespace vornix::onboarding {

namespace {
constexpr int kFadeMs = 200;
} // namespace

// A screen without a step is the final one and reads as "done"; otherwise the step's raw value
// stands in the brackets.
QString screenDescription(const OnboardingScreen& screen)
{
    return screen.step ? QStringLiteral("step(") + rawValue(*screen.step) + u')' : QStringLiteral("done");
}

OnboardingWindow::OnboardingWindow(OnboardingModel& model, std::function<QWidget*()> makeSignInView,
                                   std::function<void()> openMail)
    : QWidget(nullptr, Qt::Window)
    , m_model(model)
    , m_makeSignInView(std::move(makeSignInView))
    , m_openMail(std::move(openMail))
{
    setObjectName(QStringLiteral("onboardingWindow"));
    setWindowTitle(QStringLiteral("Welcome to ") + model.appName());
    setFixedSize(880, 600);
    // Always the light look, whatever the desktop's theme.
    ui::Appearance::keepLight(this);
    QPalette light = ui::Appearance::palette(false);
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::Base, Qt::white);
    light.setColor(QPalette::WindowText, QColor(24, 24, 27));
    light.setColor(QPalette::Text, QColor(24, 24, 27));
    light.setColor(QPalette::PlaceholderText, QColor(161, 161, 170));
    setPalette(light);
    setAutoFillBackground(true);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_sidebar = new OnboardingSidebar(model, this);
    row->addWidget(m_sidebar);
    auto* hairline = new QWidget(this);
    hairline->setFixedWidth(1);
    // A plain child QWidget paints no background of its own, so the one-pixel line shows only
    // because this fills it with the palette's Window colour.
    hairline->setAutoFillBackground(true);
    QPalette line = hairline->palette();
    line.setColor(QPalette::Window, QColor(228, 228, 231, 178));
    hairline->setPalette(line);
    row->addWidget(hairline);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("onboardingPageArea"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The holder is stretched to the viewport's width, which gives the stretches in showScreen()
    // room to centre the page.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    row->addWidget(m_scroll, 1);

    connect(&model, &OnboardingModel::changed, this, &OnboardingWindow::modelChanged);
    showScreen(model.progress().screen);
}

OnboardingWindow::~OnboardingWindow() = default;

// The new page is passed no parent; showScreen() hands it to the holder's layout, and the scroll
// area then owns both.
OnboardingPage* OnboardingWindow::makePage(const OnboardingScreen& screen)
{
    if (!screen.step)
        return new OnboardingDoneStep(m_model);
    switch (*screen.step) {
    case OnboardingStep::signIn: return new OnboardingSignInStep(m_model, m_openMail);
    case OnboardingStep::profile: return new OnboardingProfileStep(m_model);
    case OnboardingStep::permissions: return new OnboardingPermissionsStep(m_model);
    case OnboardingStep::invite: return new OnboardingInviteStep(m_model);
    }
    return new OnboardingDoneStep(m_model);
}

void OnboardingWindow::showScreen(const OnboardingScreen& screen)
{
    // The old page stays as a picture over the new one and fades out.
    QPixmap before;
    // The picture must be taken before setWidget() destroys the old page. The first page, built in
    // the constructor while the window is hidden, gets no picture and so no fade.
    if (m_page && isVisible())
        before = m_scroll->viewport()->grab();
    if (m_page)
        m_page->leave();
    m_shown = screen;
    m_page = makePage(screen);
    auto* holder = new QWidget;
    holder->setAutoFillBackground(false);
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(0, 20, 0, 20);
    centre->addStretch(1);
    m_page->setFixedWidth(400);
    // With the 20 above and below, a page at its minimum fills 520 + 40 = 560 of the window's 600,
    // so it needs no scrolling; a taller page scrolls.
    m_page->setMinimumHeight(560 - 40);
    centre->addWidget(m_page);
    centre->addStretch(1);
    m_scroll->setWidget(holder); // deletes the old page with its holder
    m_scroll->verticalScrollBar()->setValue(0);
    if (before.isNull())
        return;
    // A second change within the 200 ms finds the earlier picture still up. Deleting it also
    // deletes its effect, and with that the old animation's connection to the effect.
    delete m_fadeOverlay;
    // Parented to the scroll area rather than the holder, so it neither scrolls with the new page
    // nor is deleted with it.
    m_fadeOverlay = new QLabel(m_scroll);
    m_fadeOverlay->setObjectName(QStringLiteral("onboardingPageFade"));
    m_fadeOverlay->setPixmap(before);
    m_fadeOverlay->setGeometry(m_scroll->viewport()->geometry());
    auto* effect = new QGraphicsOpacityEffect(m_fadeOverlay);
    m_fadeOverlay->setGraphicsEffect(effect);
    m_fadeOverlay->show();
    m_fadeOverlay->raise();
    // start() keeps an animation after it ends, so the previous one, finished or still running, is
    // removed here.
    delete m_fade;
    m_fade = new QVariantAnimation(this);
    m_fade->setStartValue(1.0);
    m_fade->setEndValue(0.0);
    m_fade->setDuration(kFadeMs);
    m_fade->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_fade, &QVariantAnimation::valueChanged, effect,
            [effect](const QVariant& v) { effect->setOpacity(v.toDouble()); });
    QPointer<QLabel> overlay(m_fadeOverlay);
    connect(m_fade, &QVariantAnimation::finished, this, [this, overlay] {
        if (overlay && overlay == m_fadeOverlay) {
            delete m_fadeOverlay;
            m_fadeOverlay = nullptr;
        }
    });
    m_fade->start();
}

void OnboardingWindow::modelChanged()
{
    if (m_shown != m_model.progress().screen)
        showScreen(m_model.progress().screen);
    else if (m_page)
        m_page->refresh();
    m_sidebar->refresh();
}

void OnboardingWindow::closeEvent(QCloseEvent* event)
{
    if (onClose)
        onClose();
    event->accept();
}

void OnboardingWindow::keyPressEvent(QKeyEvent* event)
{
    // Return presses the page's one default button; fields with their own submit keep theirs.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_page
        && !qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
        if (auto* button = m_page->defaultButton(); button && button->isEnabled()) {
            // The click may change the screen and delete this page with its button, so nothing
            // touches either afterwards.
            button->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

OnboardingWindowController::OnboardingWindowController(Environment environment, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
}

OnboardingWindowController::~OnboardingWindowController()
{
    // The window goes before the m_model member is destroyed, since it refers to the model, and
    // its callback is cleared so that it cannot reach a controller being torn down.
    if (m_window) {
        m_window->onClose = nullptr;
        delete m_window.data();
    }
}

bool OnboardingWindowController::isWindowVisible() const
{
    return m_window && m_window->isVisible();
}

void OnboardingWindowController::show()
{
    // This also catches a window closed in the current turn: it is shown again, and the deferred
    // cleanup in windowWillClose() then finds it visible and leaves it.
    if (m_window) {
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
        return;
    }
    m_model = m_environment.makeModel();
    QPointer<OnboardingWindowController> self(this);
    m_model->onFinish = [self] {
        if (self)
            self->finish();
    };
    auto* window = new OnboardingWindow(*m_model, m_environment.makeSignInView, m_environment.openMail);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->onClose = [self] {
        if (self)
            self->windowWillClose();
    };
    m_window = window;
    window->show();
    window->raise();
    window->activateWindow();
    m_model->permissions().startMonitoring();
    m_model->syncWithAccount();
    VUru::log(QStringLiteral("[Onboarding] window shown on ") + screenDescription(m_model->progress().screen));
}

void OnboardingWindowController::finish()
{
    if (!m_window)
        return;
    if (m_model)
        m_model->windowWillClose();
    OnboardingWindow* window = m_window.data();
    window->onClose = nullptr;
    window->hide();
    // Cleared before onFinished runs, so a show() called from there builds a new window. Deferred
    // deletions run in the order posted, so the window goes before the model it refers to.
    m_window.clear();
    window->deleteLater();
    // The model goes after the current turn: its finish() is still on the stack.
    if (m_model)
        m_model.release()->deleteLater();
    VUru::log(QStringLiteral("[Onboarding] finished"));
    if (onFinished)
        onFinished();
}

void OnboardingWindowController::windowWillClose()
{
    if (m_model)
        m_model->windowWillClose();
    if (onClosed)
        onClosed();
    QPointer<OnboardingWindowController> self(this);
    // Waits a turn because the window is still inside its closeEvent() here; by the time this runs
    // it is hidden, unless show() brought it back.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->m_window || self->m_window->isVisible())
            return;
        OnboardingWindow* window = self->m_window.data();
        window->onClose = nullptr;
        self->m_window.clear();
        window->deleteLater();
        if (self->m_model)
            self->m_model.release()->deleteLater();
    });
}

} // namespace vornix::onboarding
