/*
 * Shows the sign-in step as one of five stacked screens: welcome back, email entry, check inbox,
 * two-factor code and error. The build functions create every screen once, and their buttons and
 * fields pass what the user does to the sign-in view model. The model's changed signal then runs
 * refresh(), which picks the screen for the current phase and fills in that screen's texts,
 * visibility and enabled states. The phase, the address and the codes live in the model; this
 * widget itself remembers only whether "Open Mail" was pressed and for which address. Error
 * wording comes from onboardingErrorCopy, whose action labels have to match what the error button
 * does.
 */
#include "VornixAppCore/onboarding/OnboardingSignInForms.h"

#include "VornixAppCore/onboarding/OnboardingModel.h"
#include "VornixAppCore/onboarding/OnboardingStyle.h"
#include "VornixAppCore/signin/CodeInputView.h"
#include "VornixAppCore/signin/SignInScreenRules.h"
#include "VornixAppCore/signin/SignInTypes.h"
#include "VornixAppCore/signin/SignInViewModel.h"
#include "VornixAppCore/ui/Labels.h"
#include "VornixAppCore/ui/Symbols.h"
#include "VornixCore/api/SignInHelpers.h"
#include "VornixCore/api/VornixAPI.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vornix::onboarding {

namespace {

using signin::Phase;
using signin::SignInError;

QColor amber600()
{
    return {217, 119, 6};
}
QColor red500()
{
    return {239, 68, 68};
}

// A leading-aligned column whose gaps are the spacings added between its items.
QVBoxLayout* column(QWidget* owner)
{
    // Given an owner, the layout installs itself on that widget, so a widget can go through here
    // only once and must not have a layout already.
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Keeps the content at its natural height at the top instead of spreading spare height between
    // the items.
    layout->setAlignment(Qt::AlignTop);
    return layout;
}

// Unlike column(), the result has no owner yet; the caller has to add it to another layout, which
// then takes it over.
QHBoxLayout* row(int spacing)
{
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The label has no parent until a layout takes it in. Word wrap makes its height depend on the
// width it is given, which matters to the boxes built around it.
QLabel* wrapped(const QString& text, const QFont& font, const QColor& colour, const char* id)
{
    QLabel* label = ui::plainLabel(text, font, colour);
    label->setWordWrap(true);
    label->setObjectName(QString::fromLatin1(id));
    return label;
}

// A symbol centred on a grey disc of 52.
QLabel* discMark(const QString& symbol, int size, const QColor& tint)
{
    auto* mark = new QLabel;
    mark->setFixedSize(52, 52);
    mark->setAlignment(Qt::AlignCenter);
    // A radius of 26 is half of the fixed 52, which turns the square label into a circle; the two
    // numbers must change together.
    mark->setStyleSheet(QStringLiteral("QLabel { background: rgb(244,244,245); border-radius: 26px; }"));
    mark->setPixmap(ui::symbolPixmap(symbol, size, tint));
    return mark;
}

// The notice box: a symbol and a wrapping text on the subtle fill, bordered.
QLabel* noticeBox(const QString& text, const char* id)
{
    // The box is drawn by the frame that holds the label (see below): a label drawing its own
    // border and margin is measured without them when it wraps, and its last line was cut.
    return wrapped(text, OnboardingStyle::font(12.5), OnboardingStyle::zinc600, id);
}

} // namespace

// Turns an error into the symbol, colour, title, message and button label of the error screen. The
// label is a promise that the click handler in buildError keeps by switching on the same kind, so
// a change to one needs a change to the other.
OnboardingErrorCopy onboardingErrorCopy(const SignInError& error)
{
    using K = SignInError::Kind;
    switch (error.kind) {
    case K::rateLimited: {
        // The wait is shown in whole minutes and the noun follows the number: 1 gives "Please wait
        // 1 minute and try again.", 5 gives "5 minutes".
        const qint64 minutes = signin::rateLimitMinutes(error.retryAfter);
        return {QStringLiteral("hourglass"), amber600(), QStringLiteral("Too many requests"),
                QStringLiteral("Please wait %1 %2 and try again.")
                    .arg(minutes)
                    .arg(minutes == 1 ? QStringLiteral("minute") : QStringLiteral("minutes")),
                QStringLiteral("Try again")};
    }
    // The one kind whose message comes with the error itself; the other kinds use fixed wording.
    case K::generic:
        return {QStringLiteral("warning"), red500(), QStringLiteral("Something went wrong"), error.text,
                QStringLiteral("Try again")};
    case K::expired:
        return {QStringLiteral("clock-warning"), amber600(), QStringLiteral("That link expired"),
                QStringLiteral("Links last ten minutes. We\u2019ll send you a fresh one."),
                QStringLiteral("Send a new link")};
    case K::deviceMismatch:
        return {QStringLiteral("laptop-warning"), OnboardingStyle::zinc600,
                QStringLiteral("Open the link on this computer"),
                QStringLiteral("The link has to be opened on the computer you\u2019re signing in on. You can type the "
                               "6-digit code from the email instead."),
                QStringLiteral("Enter the code")};
    case K::network:
        return {QStringLiteral("wifi-warning"), OnboardingStyle::zinc600, QStringLiteral("Can\u2019t reach Vornix"),
                QStringLiteral("Check your internet connection and try again."), QStringLiteral("Try again")};
    }
    // Reached only by a value outside the cases above. There is no default case, so a compiler
    // that checks enum switches can point out a newly added kind.
    return {};
}

// Builds the rich text for the terms label. The paths are appended with their own slash, so `base`
// should not end in one.
QString termsLineHtml(const QString& base)
{
    // Both places are filled by a single arg call, so a percent sequence inside the address is not
    // mistaken for the place of the link text. The address is escaped because it lands inside a
    // quoted attribute.
    const QString link = QStringLiteral("<a style=\"color: rgb(82,82,91);\" href=\"%1\">%2</a>");
    return QStringLiteral("By continuing you agree to the ")
           + link.arg((base + QStringLiteral("/terms")).toHtmlEscaped(), QStringLiteral("Terms"))
           + QStringLiteral(" and ")
           + link.arg((base + QStringLiteral("/privacy")).toHtmlEscaped(), QStringLiteral("Privacy Policy"))
           + QStringLiteral(".");
}

// Builds all the screens up front and then listens to the model. `openMail` may be empty; the
// button checks before calling it.
OnboardingSignInForms::OnboardingSignInForms(OnboardingModel& model, std::function<void()> openMail, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_openMail(std::move(openMail))
    , m_screens(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("onboardingSignInForms"));
    auto* layout = column(this);
    layout->addWidget(m_screens);
    m_welcome = buildWelcome();
    m_entry = buildEntry();
    m_inbox = buildInbox();
    m_twoFactor = buildTwoFactor();
    m_error = buildError();
    for (QWidget* screen : {m_welcome, m_entry, m_inbox, m_twoFactor, m_error})
        m_screens->addWidget(screen);
    // Connected only after the screens exist, because refresh() reaches into their widgets.
    connect(&m_model.signIn(), &signin::SignInViewModel::changed, this, &OnboardingSignInForms::refresh);
    // The signal reports later changes only, so the state the model is already in has to be read
    // once here.
    refresh();
}

// Builds the greeting for a returning user. The title and subtitle start empty and the button's
// label is provisional; refresh() fills them in from the last signed-in user and method.
QWidget* OnboardingSignInForms::buildWelcome()
{
    auto* screen = new QWidget;
    screen->setObjectName(QStringLiteral("welcomeBack"));
    auto* layout = column(screen);
    layout->addWidget(makeOnboardingHeader(QString(), QString(), screen, &m_welcomeTitle, &m_welcomeSubtitle));
    layout->addSpacing(24);
    auto* buttons = row(16);
    m_welcomeContinue = new OnboardingButton(QStringLiteral("Continue"), OnboardingButton::Kind::primary);
    m_welcomeContinue->setObjectName(QStringLiteral("onboardingWelcomeContinue"));
    m_welcomeContinue->setDefaultAction(true);
    connect(m_welcomeContinue, &QAbstractButton::clicked, this, [this] {
        auto& signIn = m_model.signIn();
        // The method is read at the click, by the same test refresh() uses for the label, so
        // "Continue with Google" leads to Google and plain "Continue" to the last user's sign-in.
        if (signin::SignInViewModel::lastMethod(m_model.defaults()) == signin::Method::google)
            signIn.signInWithGoogle();
        else
            signIn.signInAsLastUser();
    });
    auto* different = new OnboardingButton(QStringLiteral("Use a different account"), OnboardingButton::Kind::text);
    different->setObjectName(QStringLiteral("onboardingUseDifferentAccount"));
    connect(different, &QAbstractButton::clicked, this, [this] { m_model.signIn().setPhase(Phase::email()); });
    buttons->addWidget(m_welcomeContinue);
    buttons->addWidget(different);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return screen;
}

// Builds the entry screen: two optional notices, Google, then the email form. It is also where
// refresh() falls back when a welcome-back phase has no user to greet.
QWidget* OnboardingSignInForms::buildEntry()
{
    auto* screen = new QWidget;
    screen->setObjectName(QStringLiteral("emailEntry"));
    auto* layout = column(screen);
    layout->addWidget(makeOnboardingHeader(QStringLiteral("Sign in to get started"),
                                           QStringLiteral("New or returning, it\u2019s the same. No password needed."),
                                           screen));
    m_inviteNotice =
        noticeBox(QStringLiteral("You\u2019re joining from an invite. Sign in with the address it was sent "
                                 "to, and you\u2019ll be connected right away."),
                  "onboardingInviteNotice");
    m_credentialNotice = noticeBox(QStringLiteral("Linux blocked access to your saved sign-in. Your account is fine; "
                                                  "sign in once more and Vornix will stop asking."),
                                   "onboardingCredentialNotice");
    const std::pair<QLabel*, const char*> notices[] = {{m_inviteNotice, "envelope.open"},
                                                       {m_credentialNotice, "lock.trianglebadge.exclamationmark"}};
    // Each notice gets a holder that includes the gap above it and the frame around it, so hiding
    // the holder leaves neither an empty box nor a hole of 18.
    for (const auto& [notice, symbol] : notices) {
        auto* holder = new QWidget;
        auto* box = column(holder);
        box->addSpacing(18);
        // Painted rather than a style sheet's border: a framed box's inside was measured for the
        // text at another width than the one it got, and its lines were cut at the first show.
        auto* frame = new OnboardingCard(OnboardingStyle::subtleFill, OnboardingStyle::border, nullptr, 10);
        frame->setObjectName(notice->objectName() + QStringLiteral("Box"));
        auto* inside = new QHBoxLayout(frame);
        inside->setContentsMargins(12, 12, 12, 12);
        inside->setSpacing(10);
        auto* mark =
            new ui::SymbolView(ui::symbolForDesignName(QString::fromLatin1(symbol)), 14, OnboardingStyle::zinc600);
        inside->addWidget(mark, 0, Qt::AlignTop);
        inside->addWidget(notice, 1);
        box->addWidget(frame);
        // Leaves a way from the label back to its holder, which refresh() shows or hides. It is
        // stored as a QObject pointer and has to be read back as exactly that type.
        notice->setProperty("holder", QVariant::fromValue<QObject*>(holder));
        layout->addWidget(holder);
    }
    layout->addSpacing(24);
    m_google = new OnboardingButton(QStringLiteral("Continue with Google"), OnboardingButton::Kind::outline);
    m_google->setObjectName(QStringLiteral("onboardingContinueWithGoogle"));
    m_google->setFullWidth(true);
    connect(m_google, &QAbstractButton::clicked, this, [this] { m_model.signIn().signInWithGoogle(); });
    layout->addWidget(m_google);
    layout->addSpacing(16);
    auto* divider = row(12);
    // Two rules of equal stretch with the word between them: the first pass adds a rule and then
    // "or", the second only a rule, so the word stays centred.
    for (int i = 0; i < 2; ++i) {
        auto* rule = new QWidget;
        rule->setFixedHeight(1);
        // A plain widget does not paint its palette's window colour unless auto-fill is on;
        // without it the rule would be invisible.
        rule->setAutoFillBackground(true);
        QPalette p = rule->palette();
        p.setColor(QPalette::Window, OnboardingStyle::border);
        rule->setPalette(p);
        divider->addWidget(rule, 1);
        if (i == 0)
            divider->addWidget(
                ui::plainLabel(QStringLiteral("or"), OnboardingStyle::small(), OnboardingStyle::zinc400));
    }
    layout->addLayout(divider);
    layout->addSpacing(12);
    m_address = new OnboardingTextField(QStringLiteral("Email"), QStringLiteral("you@company.com"),
                                        QStringLiteral("onboardingEmailField"));
    // textEdited fires for the user's typing but not for setText, so when refresh() writes the
    // model's address into the field it does not come back here as an edit.
    connect(m_address->edit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model.signIn().setEmail(text); });
    // Return in the field asks as the button does; the model refuses a bad address and a second
    // request while one runs.
    connect(m_address, &OnboardingTextField::submitted, this, [this] { m_model.signIn().sendMagicLink(); });
    layout->addWidget(m_address);
    layout->addSpacing(10);
    m_continue = new OnboardingButton(QStringLiteral("Continue with email"), OnboardingButton::Kind::primary);
    m_continue->setObjectName(QStringLiteral("onboardingContinue"));
    m_continue->setFullWidth(true);
    m_continue->setDefaultAction(true);
    connect(m_continue, &QAbstractButton::clicked, this, [this] { m_model.signIn().sendMagicLink(); });
    layout->addWidget(m_continue);
    layout->addSpacing(16);
    m_terms = new QLabel;
    m_terms->setObjectName(QStringLiteral("onboardingTermsLine"));
    m_terms->setTextFormat(Qt::RichText);
    // Lets the label hand a clicked link to the desktop itself, so no handler is needed here.
    m_terms->setOpenExternalLinks(true);
    m_terms->setWordWrap(true);
    m_terms->setFont(OnboardingStyle::small());
    ui::setLabelColour(m_terms, OnboardingStyle::secondary);
    layout->addWidget(m_terms);
    return screen;
}

// Builds the screen shown while the emailed link is awaited. Several parts share one place and are
// swapped by refresh(): "Open Mail" and the waiting notice, the offer to type a code and the code
// field, the countdown and "Resend".
QWidget* OnboardingSignInForms::buildInbox()
{
    auto* screen = new QWidget;
    screen->setObjectName(QStringLiteral("checkInbox"));
    auto* layout = column(screen);
    layout->addWidget(discMark(QStringLiteral("envelope-open"), 22, OnboardingStyle::zinc600));
    layout->addSpacing(20);
    layout->addWidget(
        makeOnboardingHeader(QStringLiteral("Check your inbox"), QString(), screen, nullptr, &m_inboxSubtitle));
    layout->addSpacing(22);
    auto* mail = row(16);
    m_openMailButton = new OnboardingButton(QStringLiteral("Open Mail"), OnboardingButton::Kind::primary);
    m_openMailButton->setObjectName(QStringLiteral("onboardingOpenMail"));
    m_openMailButton->setDefaultAction(true);
    connect(m_openMailButton, &QAbstractButton::clicked, this, [this] {
        m_openedMail = true; // the notice replaces the button whatever the desktop does
        // An empty callback is allowed; the button then only switches to the waiting notice.
        if (m_openMail)
            m_openMail();
        // m_openedMail belongs to this widget and not to the model, so no changed signal follows
        // and the screen has to be updated by hand.
        refresh();
    });
    m_waiting = ui::plainLabel(QStringLiteral("Waiting for you to click the link"),
                               OnboardingStyle::font(14, QFont::Medium), OnboardingStyle::zinc600);
    m_waiting->setObjectName(QStringLiteral("onboardingWaitingForLink"));
    m_waiting->setFixedHeight(38);
    m_waiting->setContentsMargins(16, 0, 16, 0);
    m_waiting->setStyleSheet(QStringLiteral("QLabel { background: rgb(244,244,245); border-radius: 9px; }"));
    auto* change = new OnboardingButton(QStringLiteral("Change email"), OnboardingButton::Kind::text);
    change->setObjectName(QStringLiteral("onboardingChangeEmail"));
    connect(change, &QAbstractButton::clicked, this, [this] { changeEmail(); });
    mail->addWidget(m_openMailButton);
    mail->addWidget(m_waiting);
    mail->addWidget(change);
    mail->addStretch(1);
    layout->addLayout(mail);

    m_enterCode = new OnboardingButton(QStringLiteral("Or enter the 6-digit code"), OnboardingButton::Kind::text);
    m_enterCode->setObjectName(QStringLiteral("onboardingEnterCode"));
    m_enterCode->setTextColor(OnboardingStyle::zinc600);
    connect(m_enterCode, &QAbstractButton::clicked, this, [this] { m_model.signIn().enterCodeInstead(); });
    // The holder carries the gap above the button, so that both vanish together when the code
    // field takes over.
    auto* enterHolder = new QWidget;
    auto* enterColumn = column(enterHolder);
    enterColumn->addSpacing(18);
    enterColumn->addWidget(m_enterCode);
    layout->addWidget(enterHolder);
    m_enterCode->setProperty("holder", QVariant::fromValue<QObject*>(enterHolder));

    m_codeSection = new QWidget;
    auto* code = column(m_codeSection);
    code->addSpacing(20);
    code->addWidget(ui::plainLabel(QStringLiteral("6-digit code from the email"), OnboardingStyle::label(),
                                   OnboardingStyle::zinc600));
    code->addSpacing(10);
    // The code field is made over the sign-in model directly, so no edit handler is connected
    // here; refresh() calls its sync().
    m_code = signin::CodeInputView::forModel(m_model.signIn());
    code->addWidget(m_code, 0, Qt::AlignLeft);
    code->addSpacing(10);
    m_checking =
        ui::plainLabel(QStringLiteral("Checking the code\u2026"), OnboardingStyle::small(), OnboardingStyle::secondary);
    m_checking->setObjectName(QStringLiteral("onboardingCheckingCode"));
    code->addWidget(m_checking);
    layout->addWidget(m_codeSection);

    layout->addSpacing(16);
    auto* resend = row(4);
    resend->addWidget(
        ui::plainLabel(QStringLiteral("Didn\u2019t get it?"), OnboardingStyle::font(12.5), OnboardingStyle::secondary));
    m_countdown = ui::plainLabel(QString(), OnboardingStyle::font(12.5), OnboardingStyle::secondary);
    m_countdown->setObjectName(QStringLiteral("onboardingResendCountdown"));
    m_resend = new OnboardingButton(QStringLiteral("Resend"), OnboardingButton::Kind::text);
    m_resend->setObjectName(QStringLiteral("onboardingResend"));
    m_resend->setTextColor(OnboardingStyle::roseHover);
    connect(m_resend, &QAbstractButton::clicked, this, [this] { m_model.signIn().resendMagicLink(); });
    resend->addWidget(m_countdown);
    resend->addWidget(m_resend);
    resend->addStretch(1);
    layout->addLayout(resend);
    return screen;
}

// Builds the second-factor screen. The field has no length limit of its own; the edit handler does
// the filtering and the model holds the result.
QWidget* OnboardingSignInForms::buildTwoFactor()
{
    auto* screen = new QWidget;
    screen->setObjectName(QStringLiteral("twoFactor"));
    auto* layout = column(screen);
    layout->addWidget(makeOnboardingHeader(
        QStringLiteral("Two-factor code"),
        QStringLiteral("Enter the 6-digit code from your authenticator app. A backup code works too."), screen));
    layout->addSpacing(24);
    m_otp = new OnboardingTextField(QStringLiteral("Code"), QStringLiteral("000000"), QString());
    m_otp->setFixedWidth(200);
    // Keeps decimal digits only and stops adding at 10, so a pasted "123 456" becomes "123456".
    // The model gets the filtered text, while the field still shows what was typed until refresh()
    // finds the two different and overwrites it.
    connect(m_otp->edit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        QString digits;
        // Walks whole code points, since a digit outside the basic plane takes two QChars and
        // would be lost if each half were tested alone.
        for (const char32_t cp : text.toUcs4()) {
            if (digits.size() < 10 && QChar::isDigit(cp))
                digits += QString::fromUcs4(&cp, 1);
        }
        m_model.signIn().setOtpCode(digits);
    });
    connect(m_otp, &OnboardingTextField::submitted, this, [this] { m_model.signIn().submitOTP(); });
    layout->addWidget(m_otp);
    // Built with its final text; refresh() only shows or hides it, following the wrongCode flag of
    // the two-factor phase.
    m_wrongCode = wrapped(QStringLiteral("That code didn\u2019t work. Your sign-in link is still valid, so try again."),
                          OnboardingStyle::small(), OnboardingStyle::red700, "onboardingWrongCode");
    layout->addSpacing(8);
    layout->addWidget(m_wrongCode);
    layout->addSpacing(20);
    auto* buttons = row(16);
    m_verify = new OnboardingButton(QStringLiteral("Verify"), OnboardingButton::Kind::primary);
    m_verify->setObjectName(QStringLiteral("onboardingVerify"));
    m_verify->setDefaultAction(true);
    connect(m_verify, &QAbstractButton::clicked, this, [this] { m_model.signIn().submitOTP(); });
    auto* over = new OnboardingButton(QStringLiteral("Start over"), OnboardingButton::Kind::text);
    over->setObjectName(QStringLiteral("onboardingStartOver"));
    connect(over, &QAbstractButton::clicked, this, [this] { m_model.signIn().reset(); });
    buttons->addWidget(m_verify);
    buttons->addWidget(over);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return screen;
}

// Builds one screen for all error kinds. Icon, title, message and button label start empty and are
// filled from onboardingErrorCopy at each refresh.
QWidget* OnboardingSignInForms::buildError()
{
    auto* screen = new QWidget;
    screen->setObjectName(QStringLiteral("error"));
    auto* layout = column(screen);
    m_errorIcon = discMark(QString(), 26, OnboardingStyle::zinc600);
    layout->addWidget(m_errorIcon);
    layout->addSpacing(20);
    layout->addWidget(makeOnboardingHeader(QString(), QString(), screen, &m_errorTitle, &m_errorMessage));
    layout->addSpacing(22);
    auto* buttons = row(16);
    m_errorAction = new OnboardingButton(QString(), OnboardingButton::Kind::primary);
    m_errorAction->setObjectName(QStringLiteral("onboardingErrorAction"));
    m_errorAction->setDefaultAction(true);
    connect(m_errorAction, &QAbstractButton::clicked, this, [this] {
        auto& signIn = m_model.signIn();
        // The phase is looked up at the click and not captured when the screen is built, since the
        // same button serves whatever error is current. It is copied so that the model calls below
        // cannot change it underneath.
        const Phase phase = signIn.phase();
        // A click that comes after the model has left the error phase does nothing.
        if (phase.kind != Phase::Kind::error)
            return;
        // Has to agree with the labels in onboardingErrorCopy: "Send a new link" resends, "Enter
        // the code" opens the code entry, and the kinds labelled "Try again" return to the inbox
        // screen.
        switch (phase.error.kind) {
        case SignInError::Kind::expired: signIn.resendFromError(); break;
        case SignInError::Kind::deviceMismatch: signIn.enterCodeInstead(); break;
        default: signIn.returnToCheckEmail(); break;
        }
    });
    auto* different = new OnboardingButton(QStringLiteral("Use a different email"), OnboardingButton::Kind::text);
    different->setObjectName(QStringLiteral("onboardingUseDifferentEmail"));
    connect(different, &QAbstractButton::clicked, this, [this] { changeEmail(); });
    buttons->addWidget(m_errorAction);
    buttons->addWidget(different);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return screen;
}

// Shared by the inbox and error screens. Clearing the field in code does not emit textEdited, so
// this line sends no edit to the model.
void OnboardingSignInForms::changeEmail()
{
    m_model.signIn().changeEmail();
    m_address->edit()->clear();
}

// Derives the visible screen and its contents from the model on every call, so it can run at any
// time and as often as needed. Only the chosen screen is updated; the others may hold old values
// until they are shown again.
void OnboardingSignInForms::refresh()
{
    auto& signIn = m_model.signIn();
    api::VornixAPI& client = m_model.api();
    const Phase& phase = signIn.phase();
    const bool loading = signIn.isLoading();
    const bool google = signIn.isSigningInWithGoogle();
    QWidget* screen = m_entry;
    switch (phase.kind) {
    case Phase::Kind::checkEmail: screen = m_inbox; break;
    case Phase::Kind::twoFactor: screen = m_twoFactor; break;
    case Phase::Kind::error: screen = m_error; break;
    // A welcome needs someone to greet. Without a last signed-in user the entry screen takes its
    // place, though the phase stays welcomeBack.
    case Phase::Kind::welcomeBack: screen = client.lastSignedInUser() ? m_welcome : m_entry; break;
    case Phase::Kind::email: screen = m_entry; break;
    }
    // A new check-inbox screen (another request) offers "Open Mail" again.
    if (screen != m_inbox || m_screens->currentWidget() != m_inbox || phase.address != m_inboxAddress)
        m_openedMail = screen == m_inbox && m_screens->currentWidget() == m_inbox && phase.address == m_inboxAddress
                           ? m_openedMail
                           : false;
    // Forgotten on every other screen. A return to the inbox therefore counts as new and offers
    // "Open Mail" again, while repeated refreshes for the same address, such as countdown ticks,
    // keep the waiting notice.
    m_inboxAddress = screen == m_inbox ? phase.address : QString();
    // Must come after the test above, which compares against the screen shown so far; switching
    // first would make every arrival at the inbox look like a repeat.
    m_screens->setCurrentWidget(screen);

    if (screen == m_welcome) {
        // Holds a value here, because the welcome screen is chosen above only when the client has
        // a last user. Changing that choice would put the dereferences below at risk.
        const auto user = client.lastSignedInUser();
        const bool byGoogle = signin::SignInViewModel::lastMethod(m_model.defaults()) == signin::Method::google;
        m_welcomeTitle->setText(QStringLiteral("Welcome back, ") + signin::welcomeFirstName(user->name));
        m_welcomeSubtitle->setText((byGoogle ? QStringLiteral("Sign in again with your Google account, ")
                                             : QStringLiteral("We\u2019ll send a sign-in link to "))
                                   + user->email + u'.');
        m_welcomeContinue->setText(byGoogle ? QStringLiteral("Continue with Google") : QStringLiteral("Continue"));
        // Google sign-in and the other requests have separate busy flags, and the button follows
        // the one for the method it would start.
        m_welcomeContinue->setLoading(byGoogle ? google : loading);
        m_welcomeContinue->setEnabled(!(byGoogle ? google : loading));
    } else if (screen == m_entry) {
        // Toggles the holder and not the label, so the notice's frame and gap go with it. The
        // property is set in buildEntry; without it the cast would give null.
        qobject_cast<QWidget*>(m_inviteNotice->property("holder").value<QObject*>())
            ->setVisible(signIn.pendingInviteToken().has_value());
        qobject_cast<QWidget*>(m_credentialNotice->property("holder").value<QObject*>())
            ->setVisible(client.credentialAccessDenied());
        m_google->setText(google ? QStringLiteral("Signing you in\u2026") : QStringLiteral("Continue with Google"));
        m_google->setEnabled(!google && !loading);
        // Written only when it differs, because setText moves the cursor to the end and would
        // disturb someone typing in the middle of the address.
        if (m_address->edit()->text() != signIn.email())
            m_address->edit()->setText(signIn.email());
        m_continue->setLoading(loading);
        // Needs a well-formed address and neither kind of sign-in running. The Google button waits
        // for both flags too, so the two ways cannot be started side by side from here.
        m_continue->setEnabled(api::isValidEmailForSignIn(signIn.email()) && !loading && !google);
        m_terms->setText(termsLineHtml(client.baseURL()));
    } else if (screen == m_inbox) {
        m_inboxSubtitle->setText(QStringLiteral("We sent a link to ") + phase.address
                                 + QStringLiteral(". Click it and ") + m_model.appName()
                                 + QStringLiteral(" signs you in."));
        m_openMailButton->setVisible(!m_openedMail);
        m_waiting->setVisible(m_openedMail);
        // The offer and the code field are opposites: one of them is visible, depending on whether
        // the model shows code entry.
        qobject_cast<QWidget*>(m_enterCode->property("holder").value<QObject*>())->setVisible(!signIn.showCodeEntry());
        m_codeSection->setVisible(signIn.showCodeEntry());
        m_code->sync();
        // Locked while a request runs, so the digits cannot change during the check that the line
        // below announces.
        m_code->setEnabled(!loading);
        m_checking->setVisible(loading);
        const int cooldown = signIn.resendCooldown();
        // From 1 upwards the countdown shows, for example "Resend in 30s"; at 0 "Resend" takes its
        // place. Both tests use the same bound, so exactly one is visible.
        m_countdown->setVisible(cooldown >= 1);
        m_countdown->setText(QStringLiteral("Resend in %1s").arg(cooldown));
        m_resend->setVisible(cooldown < 1);
    } else if (screen == m_twoFactor) {
        // This is where stripped characters vanish from the field: it is rewritten when its text
        // differs from the model's filtered code, and left alone otherwise to keep the cursor in
        // place.
        if (m_otp->edit()->text() != signIn.otpCode())
            m_otp->edit()->setText(signIn.otpCode());
        m_wrongCode->setVisible(phase.wrongCode);
        m_verify->setLoading(loading);
        // Any non-empty code may be submitted; the length is not checked here.
        m_verify->setEnabled(!signIn.otpCode().isEmpty() && !loading);
    } else {
        // The last branch stands for the error screen, the only one left, so phase.error describes
        // the current error.
        const OnboardingErrorCopy copy = onboardingErrorCopy(phase.error);
        m_errorIcon->setPixmap(ui::symbolPixmap(copy.symbol, 26, copy.colour));
        m_errorTitle->setText(copy.title);
        m_errorMessage->setText(copy.message);
        m_errorAction->setText(copy.action);
        m_errorAction->setLoading(loading);
        m_errorAction->setEnabled(!loading);
        // The label's length varies between kinds, from "Try again" to "Send a new link", so the
        // layout is told to ask for the button's size again.
        m_errorAction->updateGeometry();
    }
}

} // namespace vornix::onboarding
