/*
 * Shows the microphone and screen permissions as two rows, with one hint below them and a footer
 * that either continues or skips. The rows hold no state: refresh() reads the permissions object
 * and tells each row whether it is granted, what its detail says and which action it offers.
 * Clicks go to the same permissions object, whose changes come back through the model. The footer
 * follows the recorded progress instead, so it can change a moment after the rows do.
 */
#include "VornixAppCore/onboarding/OnboardingPermissionsStep.h"

#include "VornixAppCore/onboarding/OnboardingModel.h"
#include "VornixAppCore/ui/Labels.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vornix::onboarding {

// One permission: its badge, title and detail, then "Allowed" or the row's action.
class PermissionRow final : public OnboardingCard {
public:
    // The identifier names the action button itself, and suffixes name the parts around it:
    // onboardingAllowMicrophone also gives onboardingAllowMicrophoneRow and
    // onboardingAllowMicrophoneAllowed.
    PermissionRow(const QString& title, const QString& identifier, QWidget* parent)
        : OnboardingCard(OnboardingStyle::subtleFill, std::nullopt, parent)
    {
        setObjectName(identifier + QStringLiteral("Row"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(12);
        m_badge = new OnboardingCheckmark(32, this);
        row->addWidget(m_badge);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(ui::plainLabel(title, OnboardingStyle::font(14, QFont::Medium), OnboardingStyle::ink));
        m_detail = ui::plainLabel(QString(), OnboardingStyle::small(), OnboardingStyle::secondary);
        texts->addWidget(m_detail);
        row->addLayout(texts, 1);
        m_allowed = ui::plainLabel(QStringLiteral("\u2713 Allowed"), OnboardingStyle::font(12.5, QFont::Medium),
                                   OnboardingStyle::successText);
        m_allowed->setObjectName(identifier + QStringLiteral("Allowed"));
        row->addWidget(m_allowed);
        m_action = new OnboardingButton(QString(), OnboardingButton::Kind::small, this);
        m_action->setObjectName(identifier);
        row->addWidget(m_action);
    }

    // The row doesn't connect its button; the page does, as the two rows act differently on a
    // click.
    OnboardingButton* action() const { return m_action; }

    // This hides QWidget's show() without arguments for callers that hold a PermissionRow. It
    // fills the row's contents and leaves the row's own visibility alone.
    void show(bool granted, const QString& detail, const QString& actionTitle)
    {
        m_badge->setVisible(granted);
        m_detail->setText(detail);
        m_allowed->setVisible(granted);
        // Being granted wins over the title, so callers can pass an action title in either state.
        // An empty title also hides the button.
        m_action->setVisible(!granted && !actionTitle.isEmpty());
        m_action->setText(actionTitle);
        m_action->updateGeometry();
    }

private:
    OnboardingCheckmark* m_badge;
    QLabel* m_detail;
    QLabel* m_allowed;
    OnboardingButton* m_action;
};

// Gives the first hint that applies, so one problem is shown at a time. With screen access
// present, the capture unconfirmed and no microphone, the result is the "One more check" text; the
// microphone's hint follows only after the capture is confirmed.
std::optional<QString> permissionsHint(const OnboardingPermissions& permissions, const QString& appName)
{
    if (permissions.screenRecording() && !permissions.captureConfirmed()) {
        // refresh() disables the confirm button during a call, and this text tells the user why.
        if (permissions.callInProgress())
            return QStringLiteral("Finish this after your call. It briefly starts a screen capture, and that "
                                  "can\u2019t happen while you\u2019re in a call.");
        return QStringLiteral("One more check. ") + appName
               + QStringLiteral(" briefly starts a screen capture to make sure sharing works on this computer. ")
               + appName + QStringLiteral(" only captures while you\u2019re in a call and have pressed Share.");
    }
    if (!permissions.screenRecording())
        return QStringLiteral("Screen sharing needs an X11 desktop session, or a Wayland desktop with its "
                              "screen-sharing portal. Sign in to one to share your screen.");
    // Screen access and its confirmation are both settled by this point, so only the microphone
    // can still be missing.
    if (permissions.microphone() != PermissionStatus::granted)
        return QStringLiteral("No microphone was found. Plug one in or check your sound settings, then check "
                              "again.");
    return std::nullopt;
}

OnboardingPermissionsStep::OnboardingPermissionsStep(OnboardingModel& model, QWidget* parent)
    : OnboardingPage(model, parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeOnboardingHeader(QStringLiteral("Microphone and screen"),
                                           QStringLiteral("So people can hear you and see what you share. ")
                                               + model.appName() + QStringLiteral(" only uses them during calls."),
                                           this));
    column->addSpacing(22);
    m_microphone = new PermissionRow(QStringLiteral("Microphone"), QStringLiteral("onboardingAllowMicrophone"), this);
    connect(m_microphone->action(), &QAbstractButton::clicked, this,
            [this] { m_model.permissions().requestMicrophone(); });
    m_screen = new PermissionRow(QStringLiteral("Screen recording"), QStringLiteral("onboardingConfirmCapture"), this);
    // The button serves two tasks, and the state at the moment of the click decides which. The
    // test is the one refresh() uses to choose between "Confirm" and "Check again", so label and
    // effect belong together.
    connect(m_screen->action(), &QAbstractButton::clicked, this, [this] {
        OnboardingPermissions& permissions = m_model.permissions();
        if (permissions.screenRecording())
            permissions.confirmCapture();
        else
            permissions.requestScreenRecording();
    });
    column->addWidget(m_microphone);
    column->addSpacing(8);
    column->addWidget(m_screen);
    column->addSpacing(8);
    m_hint = ui::plainLabel(QString(), OnboardingStyle::font(12.5), OnboardingStyle::zinc600, this);
    m_hint->setObjectName(QStringLiteral("onboardingPermissionsHint"));
    m_hint->setWordWrap(true);
    column->addWidget(m_hint);
    column->addSpacing(12);
    column->addWidget(
        ui::plainLabel(QStringLiteral("Camera and remote control are asked for the first time you use them."),
                       OnboardingStyle::small(), OnboardingStyle::secondary, this));
    column->addSpacing(20);
    auto* footer = new QHBoxLayout;
    // Continue and skip share the footer and refresh() shows one of them. Only Continue is marked
    // here as the default action, so a Return isn't tied to skipping.
    m_continue = new OnboardingButton(QStringLiteral("Continue"), OnboardingButton::Kind::primary, this);
    m_continue->setObjectName(QStringLiteral("onboardingPermissionsContinue"));
    m_continue->setDefaultAction(true);
    connect(m_continue, &QAbstractButton::clicked, this, [this] { m_model.complete(OnboardingStep::permissions); });
    m_skip = new OnboardingButton(QStringLiteral("Skip for now"), OnboardingButton::Kind::text, this);
    m_skip->setObjectName(QStringLiteral("onboardingPermissionsSkip"));
    connect(m_skip, &QAbstractButton::clicked, this, [this] { m_model.skip(OnboardingStep::permissions); });
    footer->addWidget(m_continue);
    footer->addWidget(m_skip);
    footer->addStretch(1);
    column->addLayout(footer);
    column->addStretch(1);
    refresh();
}

void OnboardingPermissionsStep::refresh()
{
    const OnboardingPermissions& permissions = m_model.permissions();
    const bool microphone = permissions.microphone() == PermissionStatus::granted;
    m_microphone->show(microphone,
                       microphone ? QStringLiteral("So people can hear you") : QStringLiteral("No microphone found"),
                       QStringLiteral("Check again"));
    // This button is prominent whenever it shows, while the screen row's depends on the state.
    // With neither a microphone nor screen access, only this one stands out; once the microphone
    // is found, the screen row's button does too.
    m_microphone->action()->setProminent(true);
    // Screen access alone isn't enough for "Allowed": until a capture has been confirmed, the row
    // keeps offering "Confirm".
    const bool screen = permissions.screenRecording() && permissions.captureConfirmed();
    QString screenAction;
    if (permissions.screenRecording())
        screenAction = permissions.isConfirmingCapture() ? QStringLiteral("Checking\u2026") : QStringLiteral("Confirm");
    else
        screenAction = QStringLiteral("Check again");
    m_screen->show(screen, QStringLiteral("Only while you share"), screenAction);
    // The confirmation is the next thing to do; settings only once the microphone is done.
    m_screen->action()->setProminent(permissions.screenRecording() || microphone);
    // Both a running check and a call block the button, whichever of its two tasks it has at the
    // time.
    m_screen->action()->setEnabled(!permissions.isConfirmingCapture() && !permissions.callInProgress());
    const auto hint = permissionsHint(permissions, m_model.appName());
    m_hint->setVisible(hint.has_value());
    m_hint->setText(hint.value_or(QString()));
    // The footer goes by the recorded step, not by the rows. The model announces a permission
    // change before it commits the progress, so both rows can read "Allowed" for one redraw while
    // skip still shows; the commit's own changed() then brings Continue.
    const bool done = m_model.progress().completed.count(OnboardingStep::permissions) > 0;
    m_continue->setVisible(done);
    m_skip->setVisible(!done);
}

} // namespace vornix::onboarding
