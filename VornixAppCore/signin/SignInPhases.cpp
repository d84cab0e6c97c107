/*
 * Builds the sign-in screens for entering an address, confirming the mail and giving a second
 * factor, plus the small label, button and divider helpers they share. User actions go from the
 * widgets to the view model through connections made in the constructors. State comes back through
 * refresh(), which copies the model's values into the widgets and decides what is enabled or
 * visible. The constructors do not call refresh() themselves, so the owner has to do so before
 * showing a phase and again after model changes.
 */
#include "VornixAppCore/signin/SignInPhases.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "VornixAppCore/signin/CodeInputView.h"
#include "VornixAppCore/signin/LogoMarks.h"
#include "VornixAppCore/signin/SignInScreenRules.h"
#include "VornixAppCore/signin/SignInViewModel.h"
#include "VornixAppCore/ui/Controls.h"
#include "VornixAppCore/ui/PanelButton.h"
#include "VornixAppCore/ui/Spinner.h"
#include "VornixAppCore/ui/Symbols.h"
#include "VornixAppCore/ui/Theme.h"

namespace vornix::signin {

namespace theme = ui::theme;

// Returns a label without a parent; the layout it is added to hands it to a widget. Plain text
// format keeps characters such as < from being read as markup. Wrapping and centring are defaults
// that several callers override afterwards.
QLabel* screenLabel(const QString& text, int pixels, const QColor& color, QFont::Weight weight, const QString& id)
{
    auto* label = new QLabel(text);
    label->setObjectName(id);
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme::font(pixels, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

QPushButton* quietButton(const QString& text, const QString& id, const QColor& color, int pixels)
{
    auto* button = new QPushButton(text);
    button->setObjectName(id);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(theme::font(pixels));
    // The colour is written as #AARRGGBB so that its opacity survives in the style sheet: red at
    // alpha 128 becomes #80ff0000.
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; color: %1; }")
            .arg(color.name(QColor::HexArgb)));
    return button;
}

QWidget* hairlineDivider(const QString& text)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const auto rule = [] {
        auto* line = new QWidget;
        line->setFixedHeight(1);
        // A plain child widget does not fill its background by default; without this the palette
        // colour set below would not show.
        line->setAutoFillBackground(true);
        QPalette palette = line->palette();
        palette.setColor(QPalette::Window, theme::withOpacity(theme::textSecondary(), 0.2));
        line->setPalette(palette);
        return line;
    };
    // Both rules have stretch 1 and the caption 0, so they share what is left. With a width of
    // 300, a caption of 20 and two gaps of 8, each rule gets (300 - 20 - 16) / 2 = 132.
    layout->addWidget(rule(), 1, Qt::AlignVCenter);
    QLabel* caption = screenLabel(text, type::caption2, theme::textSecondary());
    caption->setWordWrap(false);
    layout->addWidget(caption, 0); // the rules give way to the text
    layout->addWidget(rule(), 1, Qt::AlignVCenter);
    return row;
}

// Writes just on a difference, because setText() moves the cursor to the end and drops the
// selection and undo history. Without the test, a refresh while the user types in the middle of
// the text would throw the cursor to the end.
void showText(QLineEdit* edit, const QString& text)
{
    if (edit->text() != text)
        edit->setText(text);
}

// ---- Google button ----

GoogleButton::GoogleButton(const QString& id, platform::Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_button(new ui::PanelButton(QString(), ui::ButtonKind::secondary, nullptr, clock))
    , m_logo(new GoogleLogo(14))
    , m_spinner(new ui::Spinner(theme::size::smallSpinner, nullptr, clock))
{
    m_button->setObjectName(id);
    m_button->setButtonSize(ui::ButtonSize::large);
    m_button->setMinimumHeight(theme::size::largeButtonMinHeight);
    // The button's own text is empty and the visible title is a separate label inside it, so the
    // name for assistive tools has to be given here.
    m_button->setAccessibleName(QStringLiteral("Continue with Google"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_button);
    auto* label = new QHBoxLayout(m_button);
    label->setContentsMargins(theme::size::buttonPaddingX, 0, theme::size::buttonPaddingX, 0);
    label->setSpacing(8);
    label->addStretch();
    label->addWidget(m_logo);
    label->addWidget(m_spinner);
    QLabel* title = screenLabel(QStringLiteral("Continue with Google"), 15, theme::textPrimary(), QFont::Normal,
                                QStringLiteral("continueWithGoogleLabel"));
    title->setWordWrap(false);
    title->setAlignment(Qt::AlignCenter);
    // The title and the spinner let the mouse through, as the logo does by itself; otherwise a
    // click on them would not reach the button.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->addWidget(title);
    label->addStretch();
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Comes after the widgets have joined the layouts: showing the logo while it had no parent
    // would open it as a window of its own.
    setSigningIn(false);
}

// The logo and the spinner take turns in the same place, since a hidden widget takes no room in
// the layout. The animation runs just while the spinner is shown. Enabling the button is left to
// EmailPhase::refresh().
void GoogleButton::setSigningIn(bool signingIn)
{
    m_logo->setVisible(!signingIn);
    m_spinner->setVisible(signingIn);
    if (signingIn)
        m_spinner->startAnimation();
    else
        m_spinner->stopAnimation();
}

// ---- E-mail phase ----

EmailPhase::EmailPhase(SignInViewModel& model, std::vector<QColor> flameColors, platform::Clock& clock)
    : m_model(model)
    , m_google(new GoogleButton(QStringLiteral("googleSignInButton"), clock))
    , m_cancelGoogle(quietButton(QStringLiteral("Cancel"), QStringLiteral("cancelGoogleSignInButton"),
                                 theme::textSecondary(), type::caption))
    , m_address(new ui::TextField)
    , m_send(new ui::PanelButton(QStringLiteral("Send magic link"), ui::ButtonKind::primary, nullptr, clock))
{
    setObjectName(QStringLiteral("signInEmailPhase"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(theme::spacing::medium);
    layout->addStretch();
    layout->addWidget(new VornixFlameIcon(56, std::move(flameColors)), 0, Qt::AlignHCenter);
    layout->addWidget(
        screenLabel(QStringLiteral("Sign in to Vornix"), type::headline, theme::textPrimary(), QFont::DemiBold));
    layout->addWidget(screenLabel(QStringLiteral("Use your Google account, or we’ll email you a link."),
                                  type::subheadline, theme::textSecondary()));
    m_google->setFixedWidth(kFieldMaxWidth);
    layout->addWidget(m_google, 0, Qt::AlignHCenter);
    // The browser has no way to tell us its page was closed: a waiting web sign-in can be ended here.
    layout->addWidget(m_cancelGoogle, 0, Qt::AlignHCenter);
    QWidget* divider = hairlineDivider(QStringLiteral("or"));
    divider->setFixedWidth(kFieldMaxWidth);
    layout->addWidget(divider, 0, Qt::AlignHCenter);

    m_address->setObjectName(QStringLiteral("signInAddressField"));
    m_address->setPlaceholderText(QStringLiteral("Email address"));
    m_address->setFont(theme::font(14));
    // The maximum and minimum widths are equal, which fixes the width, while the height may be at
    // most 32.
    m_address->setMaximumSize(kFieldMaxWidth, 32);
    m_address->setMinimumWidth(kFieldMaxWidth);
    layout->addWidget(m_address, 0, Qt::AlignHCenter);
    m_send->setObjectName(QStringLiteral("sendMagicLinkButton"));
    m_send->setButtonSize(ui::ButtonSize::large);
    layout->addWidget(m_send, 0, Qt::AlignHCenter);
    layout->addStretch();

    // The phase is the context object, so the connections end with it. The model is held by
    // reference and must outlive the phase.
    connect(m_google->button(), &QPushButton::clicked, this, [this] { m_model.signInWithGoogle(); });
    connect(m_cancelGoogle, &QPushButton::clicked, this, [this] { m_model.webSignIn().cancel(); });
    // textEdited is emitted for the user's edits and not for setText(), so the text that refresh()
    // writes does not come back to the model as input.
    connect(m_address, &QLineEdit::textEdited, this, [this](const QString& text) { m_model.setEmail(text); });
    // Return asks whatever the button's state; the model refuses what it cannot send.
    connect(m_address, &QLineEdit::returnPressed, this, [this] { m_model.sendMagicLink(); });
    connect(m_send, &QPushButton::clicked, this, [this] { m_model.sendMagicLink(); });
}

// Mail sending and the Google sign-in exclude each other: while either is under way both start
// buttons are disabled. Cancel is shown for the Google sign-in alone. The address is trimmed just
// for the test, so three spaces leave the send button disabled while the field keeps them.
void EmailPhase::refresh()
{
    const bool busy = m_model.isLoading();
    const bool google = m_model.isSigningInWithGoogle();
    m_google->setSigningIn(google);
    m_google->button()->setEnabled(!google && !busy);
    m_cancelGoogle->setVisible(google);
    showText(m_address, m_model.email());
    m_send->setBusy(busy);
    m_send->setEnabled(!m_model.email().trimmed().isEmpty() && !busy && !google);
}

// ---- Check-e-mail phase ----

CheckEmailPhase::CheckEmailPhase(SignInViewModel& model, platform::Clock& clock)
    : m_model(model)
    , m_addressLine(screenLabel(QString(), type::subheadline, theme::textSecondary(), QFont::Normal,
                                QStringLiteral("checkEmailAddressLine")))
    , m_code(CodeInputView::forModel(model, clock))
    , m_verify(new ui::PanelButton(QStringLiteral("Verify code"), ui::ButtonKind::primary, nullptr, clock))
    , m_countdown(screenLabel(QString(), type::caption, theme::withOpacity(theme::textSecondary(), 0.5), QFont::Normal,
                              QStringLiteral("resendCountdown")))
    , m_resend(quietButton(QStringLiteral("Resend link"), QStringLiteral("resendLinkButton"), theme::textSecondary(),
                           type::caption))
{
    setObjectName(QStringLiteral("checkEmailPhase"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(theme::spacing::medium);
    layout->addStretch();
    layout->addWidget(
        new ui::SymbolView(ui::symbolForDesignName(QStringLiteral("envelope.open.fill")), 32, theme::accent()), 0,
        Qt::AlignHCenter);
    layout->addWidget(
        screenLabel(QStringLiteral("Check your email"), type::headline, theme::textPrimary(), QFont::DemiBold));
    // The address is the user's text: escaped, and only the bold marks are markup.
    m_addressLine->setTextFormat(Qt::RichText);
    // Room for two lines and 2 spare pixels: with a line spacing of 16 that is 34. A longer
    // address is cut off instead of pushing the column down.
    m_addressLine->setMaximumHeight(2 * QFontMetrics(m_addressLine->font()).lineSpacing() + 2);
    layout->addWidget(m_addressLine);
    layout->addWidget(
        screenLabel(QStringLiteral("Open the link on this computer to sign in."), type::callout, theme::textPrimary()));
    // The code entry, straight into this column.
    layout->addWidget(hairlineDivider(QStringLiteral("or enter code")));
    // The code view gets the model when it is created; refresh() below does not write to it and
    // just reads the code's length from the model.
    layout->addWidget(m_code, 0, Qt::AlignHCenter);
    m_verify->setObjectName(QStringLiteral("verifyCodeButton"));
    m_verify->setButtonSize(ui::ButtonSize::large);
    m_verify->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(m_verify);
    layout->addStretch();

    auto* bottom = new QHBoxLayout;
    // A local variable is enough, as the button's state does not change after this. It gets its
    // parent when the bottom row joins the outer layout.
    QPushButton* change = quietButton(QStringLiteral("Change email"), QStringLiteral("changeEmailButton"),
                                      theme::textSecondary(), type::caption);
    bottom->addWidget(change);
    bottom->addStretch();
    // The interface font; the label is as wide as its widest count, so the line does not shift.
    m_countdown->setFont(theme::font(type::caption));
    // Measured with two eights as a wide two-digit count. It is a minimum, so a longer text can
    // still widen the label.
    m_countdown->setMinimumWidth(QFontMetrics(m_countdown->font()).horizontalAdvance(QStringLiteral("Resend in 88s"))
                                 + 2);
    // Replaces the centring and wrapping that screenLabel() sets, so the count stays on one line
    // at the right edge.
    m_countdown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_countdown->setWordWrap(false);
    bottom->addWidget(m_countdown);
    bottom->addWidget(m_resend);
    layout->addLayout(bottom);

    connect(m_verify, &QPushButton::clicked, this, [this] { m_model.submitCode(); });
    connect(change, &QPushButton::clicked, this, [this] { m_model.changeEmail(); });
    connect(m_resend, &QPushButton::clicked, this, [this] { m_model.resendMagicLink(); });
}

// The address comes from the caller, while the other values are read from the model. The line is
// rich text, so the address must go through addressLineHtml() and not be set directly.
void CheckEmailPhase::refresh(const QString& address)
{
    m_addressLine->setText(addressLineHtml(address));
    m_verify->setBusy(m_model.isLoading());
    // Needs the exact length: a code one character short keeps the button disabled, as does a
    // request under way.
    m_verify->setEnabled(m_model.code().size() == CodeInputView::kLength && !m_model.isLoading());
    const int cooldown = m_model.resendCooldown();
    // The countdown and the resend button share the right end of the row and are not shown
    // together: at 12 the count is visible and the button hidden, at 0 the other way round.
    m_countdown->setVisible(cooldown > 0);
    m_countdown->setText(resendCountdownText(cooldown));
    m_resend->setVisible(cooldown <= 0);
}

// ---- Two-factor phase ----

TwoFactorPhase::TwoFactorPhase(SignInViewModel& model, platform::Clock& clock)
    : m_model(model)
    , m_otp(new ui::TextField)
    , m_wrongCode(screenLabel(QStringLiteral("That code didn’t work — your sign-in link is still valid, so you can try "
                                             "again."),
                              type::caption, theme::danger(), QFont::Normal, QStringLiteral("wrongCodeLine")))
    , m_verify(new ui::PanelButton(QStringLiteral("Verify"), ui::ButtonKind::primary, nullptr, clock))
{
    setObjectName(QStringLiteral("twoFactorPhase"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(theme::spacing::medium);
    layout->addStretch();
    layout->addWidget(
        new ui::SymbolView(ui::symbolForDesignName(QStringLiteral("lock.shield.fill")), 32, theme::accent()), 0,
        Qt::AlignHCenter);
    layout->addWidget(screenLabel(QStringLiteral("Two-factor authentication"), type::headline, theme::textPrimary(),
                                  QFont::DemiBold));
    layout->addWidget(screenLabel(QStringLiteral("Enter the 6-digit code from your authenticator app."),
                                  type::subheadline, theme::textSecondary()));
    m_otp->setObjectName(QStringLiteral("otpCodeField"));
    m_otp->setPlaceholderText(QStringLiteral("000000"));
    m_otp->setFont(theme::monospaced(20, QFont::Medium));
    m_otp->setAlignment(Qt::AlignHCenter);
    m_otp->setFixedWidth(160);
    layout->addWidget(m_otp, 0, Qt::AlignHCenter);
    // The text is fixed, so refresh() just switches its visibility.
    layout->addWidget(m_wrongCode);
    m_verify->setObjectName(QStringLiteral("verifyOtpButton"));
    layout->addWidget(m_verify, 0, Qt::AlignHCenter);
    layout->addStretch();

    auto* bottom = new QHBoxLayout;
    QPushButton* startOver = quietButton(QStringLiteral("Start over"), QStringLiteral("startOverButton"),
                                         theme::textSecondary(), type::caption);
    bottom->addWidget(startOver);
    bottom->addStretch();
    QLabel* backup = screenLabel(QStringLiteral("A backup code works too"), type::caption,
                                 theme::withOpacity(theme::textSecondary(), 0.7));
    backup->setWordWrap(false);
    bottom->addWidget(backup);
    layout->addLayout(bottom);

    connect(m_otp, &QLineEdit::textEdited, this, [this](const QString& text) {
        // The typed text is stored first, so the model matches the field. If cleaning changes it,
        // the model then holds a different text, and the next refresh() puts that into the field
        // through showText(). Text that is already clean is stored once and the cursor stays where
        // it is.
        m_model.setOtpCode(text);
        // Only numbers, at most ten; the cleaned text is written back once.
        const QString cleaned = cleanOtpCode(text);
        if (cleaned != text)
            m_model.setOtpCode(cleaned);
    });
    // Return does not depend on the button's state. While a request runs the field is disabled by
    // refresh(), so no second submit comes from here.
    connect(m_otp, &QLineEdit::returnPressed, this, [this] { m_model.submitOTP(); });
    connect(m_verify, &QPushButton::clicked, this, [this] { m_model.submitOTP(); });
    connect(startOver, &QPushButton::clicked, this, [this] { m_model.reset(); });
}

// The caller decides whether the last code was wrong; the rest comes from the model.
void TwoFactorPhase::refresh(bool wrongCode)
{
    showText(m_otp, m_model.otpCode());
    // Locked during a request, so the user cannot change the code being checked.
    m_otp->setEnabled(!m_model.isLoading());
    m_wrongCode->setVisible(wrongCode);
    m_verify->setBusy(m_model.isLoading());
    // A non-empty code is enough; unlike the mailed code there is no length test, so a backup code
    // need not have six digits.
    m_verify->setEnabled(!m_model.otpCode().isEmpty() && !m_model.isLoading());
}

} // namespace vornix::signin
