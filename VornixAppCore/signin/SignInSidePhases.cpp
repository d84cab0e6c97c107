// The banner, the test-mode form, the welcome back and the error phase of the sign-in screen.
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "VornixAppCore/signin/SignInPhases.h"
#include "VornixAppCore/signin/SignInScreenRules.h"
#include "VornixAppCore/signin/SignInViewModel.h"
#include "VornixAppCore/ui/Controls.h"
#include "VornixAppCore/ui/PanelButton.h"
#include "VornixAppCore/ui/Symbols.h"
#include "VornixAppCore/ui/Theme.h"

namespace vornix::signin {

namespace theme = ui::theme;

// ---- Keyring-refusal banner ----

CredentialBanner::CredentialBanner(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("credentialAccessDeniedBanner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);
    // Aligned to the top so that the symbol stays beside the title when the body text makes the
    // row taller.
    row->addWidget(new ui::SymbolView(ui::symbolForDesignName(QStringLiteral("lock.trianglebadge.exclamationmark")),
                                      theme::size::symbol, theme::warning()),
                   0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* title = screenLabel(QStringLiteral("Linux blocked access to your saved sign-in"), type::caption,
                                theme::textPrimary(), QFont::Medium);
    QLabel* body = screenLabel(QStringLiteral("Your account is fine. Sign in once more and Vornix will stop asking."),
                               type::caption2, theme::textSecondary());
    for (QLabel* label : {title, body}) {
        label->setAlignment(Qt::AlignLeft);
        texts->addWidget(label);
    }
    // The stretch of 1 against the symbol's 0 hands all spare width to the texts.
    row->addLayout(texts, 1);
}

void CredentialBanner::paintEvent(QPaintEvent*)
{
    // Paints only the tinted backing, at 12 percent opacity. The symbol and the labels are child
    // widgets, which Qt draws afterwards, on top of it.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, theme::withOpacity(theme::warning(), 0.12));
}

// ---- Test-mode form ----

TestModeForm::TestModeForm(SignInViewModel& model, platform::Clock& clock)
    : m_model(model)
    , m_address(new ui::TextField)
    , m_password(new ui::TextField)
    , m_signIn(new ui::PanelButton(QStringLiteral("Sign in"), ui::ButtonKind::primary, nullptr, clock))
{
    // The fields and the button are created without a parent. Adding them to this layout makes the
    // form their parent, and so their owner. The stretches at both ends of the layout centre the
    // group vertically.
    setObjectName(QStringLiteral("testModeSignIn"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(theme::spacing::large);
    layout->addStretch();
    layout->addWidget(
        screenLabel(QStringLiteral("Sign in (Test Mode)"), type::headline, theme::textPrimary(), QFont::DemiBold));
    m_address->setObjectName(QStringLiteral("signInEmailField"));
    m_address->setPlaceholderText(QStringLiteral("Email address"));
    m_password->setObjectName(QStringLiteral("signInPasswordField"));
    m_password->setPlaceholderText(QStringLiteral("Password"));
    m_password->setEchoMode(QLineEdit::Password);
    for (QLineEdit* field : {m_address, m_password}) {
        // Equal maximum and minimum pin the field's width at 280 pixels, whatever room the layout
        // has.
        field->setMaximumWidth(kFieldMaxWidth);
        field->setMinimumWidth(kFieldMaxWidth);
        layout->addWidget(field, 0, Qt::AlignHCenter);
    }
    m_signIn->setObjectName(QStringLiteral("signInButton"));
    m_signIn->setButtonSize(ui::ButtonSize::large);
    layout->addWidget(m_signIn, 0, Qt::AlignHCenter);
    layout->addStretch();

    // textEdited reports the user's typing but not text set by code, so the writes in refresh() do
    // not come back to the model as edits.
    connect(m_address, &QLineEdit::textEdited, this, [this](const QString& text) { m_model.setEmail(text); });
    connect(m_password, &QLineEdit::textEdited, this, [this](const QString& text) { m_model.setPassword(text); });
    // Return in the password field makes the same call as a click on the button. The credentials
    // are not passed along, since the two connections above have already stored each edit in the
    // model.
    connect(m_password, &QLineEdit::returnPressed, this, [this] { m_model.signInWithPassword(); });
    connect(m_signIn, &QPushButton::clicked, this, [this] { m_model.signInWithPassword(); });
}

// Copies the model's state into the widgets and keeps none of its own, so it can be repeated after
// any change. While the model is loading, the button is both busy and disabled, even with both
// fields filled.
void TestModeForm::refresh()
{
    showText(m_address, m_model.email());
    showText(m_password, m_model.password());
    m_signIn->setBusy(m_model.isLoading());
    // The texts as typed: an address of spaces counts here; the model refuses it.
    m_signIn->setEnabled(!m_model.email().isEmpty() && !m_model.password().isEmpty() && !m_model.isLoading());
}

// ---- Welcome back ----

LetterAvatar::LetterAvatar(int size, QWidget* parent) : QWidget(parent), m_size(size)
{
    setObjectName(QStringLiteral("welcomeBackAvatar"));
    setFixedSize(size, size);
}

// The initial is worked out here, but the colours are looked up from the identifier at each paint.
// update() only schedules that paint, so several calls in a row can end in a single redraw.
void LetterAvatar::setUser(const QString& id, const QString& name)
{
    m_id = id;
    m_initial = welcomeInitial(name);
    update();
}

void LetterAvatar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AvatarStyle style = avatarStyle(m_id);
    const QRectF disc(0, 0, m_size, m_size);
    // The gradient runs along the diagonal of the square around the disc, so its exact end colours
    // lie at the square's corners, just outside the circle.
    QLinearGradient gradient(disc.topLeft(), disc.bottomRight());
    gradient.setColorAt(0, style.gradientStart);
    gradient.setColorAt(1, style.gradientEnd);
    // The disc is filled without an outline. The pen has to be set again before the text, because
    // drawText() draws with the pen and would show nothing with NoPen.
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(disc);
    painter.setPen(style.initial);
    // The font size is fixed and does not follow m_size, so an avatar of another size needs this
    // number adjusted too.
    painter.setFont(theme::font(22, QFont::DemiBold));
    painter.drawText(disc, Qt::AlignCenter, m_initial);
}

WelcomeBackPhase::WelcomeBackPhase(SignInViewModel& model, std::function<Method()> lastMethod, platform::Clock& clock)
    : m_model(model)
    , m_lastMethod(std::move(lastMethod))
    , m_content(new QWidget)
    , m_avatar(new LetterAvatar(56))
    , m_greeting(screenLabel(QString(), type::headline, theme::textPrimary(), QFont::DemiBold,
                             QStringLiteral("welcomeBackGreeting")))
    , m_address(screenLabel(QString(), type::subheadline, theme::textSecondary(), QFont::Normal,
                            QStringLiteral("welcomeBackEmail")))
    , m_google(new GoogleButton(QStringLiteral("welcomeBackGoogleButton"), clock))
    , m_continue(new ui::PanelButton(QStringLiteral("Continue"), ui::ButtonKind::primary, nullptr, clock))
{
    // Everything visible sits inside m_content, which lets refresh() hide the whole phase with one
    // call while this widget itself stays in place. The lastMethod callback is called without a
    // check, both in refresh() and on a Google click, so it must hold a function: calling an empty
    // std::function throws.
    setObjectName(QStringLiteral("welcomeBackPhase"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_content);
    auto* layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(theme::spacing::large);
    layout->addStretch();
    layout->addWidget(m_avatar, 0, Qt::AlignHCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    names->addWidget(m_greeting);
    names->addWidget(m_address);
    layout->addLayout(names);
    m_google->setFixedWidth(kFieldMaxWidth);
    layout->addWidget(m_google, 0, Qt::AlignHCenter);
    m_continue->setObjectName(QStringLiteral("welcomeBackContinueButton"));
    m_continue->setButtonSize(ui::ButtonSize::large);
    layout->addWidget(m_continue, 0, Qt::AlignHCenter);
    QPushButton* another =
        quietButton(QStringLiteral("Use a different account"), QStringLiteral("useDifferentAccountButton"),
                    theme::textSecondary(), type::caption);
    layout->addWidget(another, 0, Qt::AlignHCenter);
    layout->addStretch();

    // The method may have changed since refresh() chose which button to show. If it is no longer
    // Google, this click takes the same route as the Continue button.
    connect(m_google->button(), &QPushButton::clicked, this, [this] {
        // How the user signed in last is read again at the click.
        if (m_lastMethod() == Method::google)
            m_model.signInWithGoogle();
        else
            m_model.signInAsLastUser();
    });
    connect(m_continue, &QPushButton::clicked, this, [this] { m_model.signInAsLastUser(); });
    // Only the phase changes: nobody is signed out and the user stays remembered.
    connect(another, &QPushButton::clicked, this, [this] { m_model.setPhase(Phase::email()); });
}

// Fills the phase from the remembered user and the model. Without a user it hides the content and
// stops, leaving the earlier texts in the hidden widgets until the next user replaces them.
void WelcomeBackPhase::refresh(const std::optional<api::LastUser>& user)
{
    m_content->setVisible(user.has_value());
    if (!user)
        return;
    m_avatar->setUser(user->id, user->name);
    m_greeting->setText(QStringLiteral("Welcome back, ") + welcomeFirstName(user->name));
    m_address->setText(user->email);
    // Read once and used for both visibility calls, so exactly one of the two sign-in buttons is
    // shown even if the method changes in between.
    const bool google = m_lastMethod() == Method::google;
    m_google->setVisible(google);
    // The two buttons follow different flags: the Google button watches the web sign-in, while
    // Continue watches the model's general loading state. Both are updated even when hidden, so
    // neither shows an old state when it reappears.
    m_google->setSigningIn(m_model.isSigningInWithGoogle());
    m_google->button()->setEnabled(!m_model.isSigningInWithGoogle());
    m_continue->setVisible(!google);
    m_continue->setBusy(m_model.isLoading());
    m_continue->setEnabled(!m_model.isLoading());
}

// ---- Error phase ----

ErrorPhase::ErrorPhase(SignInViewModel& model, platform::Clock& clock)
    : m_model(model)
    , m_symbol(new ui::SymbolView(QString(), 36))
    , m_title(screenLabel(QString(), type::headline, theme::textPrimary(), QFont::DemiBold,
                          QStringLiteral("signInErrorTitle")))
    , m_subtitle(screenLabel(QString(), type::subheadline, theme::textSecondary(), QFont::Normal,
                             QStringLiteral("signInErrorSubtitle")))
    , m_primary(new ui::PanelButton(QString(), ui::ButtonKind::primary, nullptr, clock))
    , m_secondary(
          quietButton(QString(), QStringLiteral("signInErrorSecondaryButton"), theme::textSecondary(), type::caption))
{
    // The symbol, texts and button titles start out empty. refresh() has to supply an error before
    // this phase has anything to show or a meaningful action to perform.
    setObjectName(QStringLiteral("signInErrorPhase"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(theme::spacing::large);
    layout->addStretch();
    m_symbol->setObjectName(QStringLiteral("signInErrorSymbol"));
    layout->addWidget(m_symbol, 0, Qt::AlignHCenter);
    layout->addWidget(m_title);
    layout->addWidget(m_subtitle);
    m_primary->setObjectName(QStringLiteral("signInErrorPrimaryButton"));
    m_primary->setButtonSize(ui::ButtonSize::large);
    // Expanding lets the primary button take the full width of the column, unlike the secondary
    // one, which is centred at its own size.
    m_primary->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(m_primary);
    layout->addWidget(m_secondary, 0, Qt::AlignHCenter);
    layout->addStretch();

    // The action is read from m_copy at the click, not captured when connecting. One connection
    // therefore serves every error, and refresh() does not have to reconnect anything.
    connect(m_primary, &QPushButton::clicked, this, [this] { m_model.perform(m_copy.primary); });
    connect(m_secondary, &QPushButton::clicked, this, [this] { m_model.perform(m_copy.secondary); });
}

void ErrorPhase::refresh(const SignInError& error)
{
    // Stored before the widgets are updated, because the click handlers read the same copy. Titles
    // and actions thus come from one error and cannot drift apart.
    m_copy = errorCopy(error);
    m_symbol->setSymbol(m_copy.symbol);
    // The rules name only a colour role, and this switch turns it into a theme colour. An expired
    // link, for example, gives orange and so the warning colour. A new role needs a case here, or
    // the symbol keeps the tint of the previous error.
    switch (errorTint(error)) {
    case ErrorTint::orange: m_symbol->setTint(theme::warning()); break;
    case ErrorTint::red: m_symbol->setTint(theme::danger()); break;
    case ErrorTint::secondary: m_symbol->setTint(theme::textSecondary()); break;
    }
    m_title->setText(m_copy.title);
    m_subtitle->setText(m_copy.subtitle);
    m_primary->setText(m_copy.primaryTitle);
    m_primary->setBusy(m_model.isLoading());
    m_primary->setEnabled(!m_model.isLoading());
    m_secondary->setText(m_copy.secondaryTitle);
    // An empty title means that the error offers no second action. The button is hidden then, and
    // shown again as soon as a later error brings a title.
    m_secondary->setVisible(!m_copy.secondaryTitle.isEmpty());
}

} // namespace vornix::signin
