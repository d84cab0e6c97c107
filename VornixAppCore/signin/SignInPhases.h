#pragma once
// The pieces of the sign-in screen, one class per phase, each updated in place from the model so
// that a field being typed in keeps its focus. Used by SignInView only.
#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "Platform/Clock.h"
#include "VornixAppCore/signin/SignInTypes.h"
#include "VornixCore/api/AccountRecords.h"

class QLineEdit;
class QVBoxLayout;

namespace vornix::ui {
class PanelButton;
class Spinner;
class SymbolView;
} // namespace vornix::ui

namespace vornix::signin {

class SignInViewModel;
class CodeInputView;
class GoogleLogo;

// Type sizes of the screen, in pixels.
namespace type {
inline constexpr int headline = 15;
inline constexpr int subheadline = 12;
inline constexpr int callout = 13;
inline constexpr int caption = 11;
inline constexpr int caption2 = 10;
} // namespace type

inline constexpr int kFieldMaxWidth = 280;

QLabel* screenLabel(const QString& text, int pixels, const QColor& color, QFont::Weight weight = QFont::Normal,
                    const QString& id = {});
// A plain button without a face: its title in `color` at `pixels`.
QPushButton* quietButton(const QString& text, const QString& id, const QColor& color, int pixels);
// A row of two hairlines around a short caption ("or").
QWidget* hairlineDivider(const QString& text);
// Writes `text` into `edit` only when it differs, so the caret stays where it is.
void showText(QLineEdit* edit, const QString& text);

// "Continue with Google": the mark, or a spinner while a web sign-in runs, then the title.
class GoogleButton final : public QWidget {
    Q_OBJECT
public:
    GoogleButton(const QString& id, platform::Clock& clock, QWidget* parent = nullptr);
    void setSigningIn(bool signingIn);
    ui::PanelButton* button() const { return m_button; }

private:
    ui::PanelButton* m_button;
    GoogleLogo* m_logo;
    ui::Spinner* m_spinner;
};

class CredentialBanner final : public QWidget {
    Q_OBJECT
public:
    explicit CredentialBanner(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class EmailPhase final : public QWidget {
    Q_OBJECT
public:
    EmailPhase(SignInViewModel& model, std::vector<QColor> flameColors, platform::Clock& clock);
    void refresh();

private:
    SignInViewModel& m_model;
    GoogleButton* m_google;
    QPushButton* m_cancelGoogle;
    QLineEdit* m_address;
    ui::PanelButton* m_send;
};

class CheckEmailPhase final : public QWidget {
    Q_OBJECT
public:
    CheckEmailPhase(SignInViewModel& model, platform::Clock& clock);
    void refresh(const QString& address);

private:
    SignInViewModel& m_model;
    QLabel* m_addressLine;
    CodeInputView* m_code;
    ui::PanelButton* m_verify;
    QLabel* m_countdown;
    QPushButton* m_resend;
};

class TwoFactorPhase final : public QWidget {
    Q_OBJECT
public:
    TwoFactorPhase(SignInViewModel& model, platform::Clock& clock);
    void refresh(bool wrongCode);

private:
    SignInViewModel& m_model;
    QLineEdit* m_otp;
    QLabel* m_wrongCode;
    ui::PanelButton* m_verify;
};

class ErrorPhase final : public QWidget {
    Q_OBJECT
public:
    ErrorPhase(SignInViewModel& model, platform::Clock& clock);
    void refresh(const SignInError& error);

private:
    SignInViewModel& m_model;
    ui::SymbolView* m_symbol;
    QLabel* m_title;
    QLabel* m_subtitle;
    ui::PanelButton* m_primary;
    QPushButton* m_secondary;
    ErrorCopy m_copy;
};

// The round initial of a remembered user: a diagonal gradient disc and a dark initial.
class LetterAvatar final : public QWidget {
    Q_OBJECT
public:
    LetterAvatar(int size, QWidget* parent = nullptr);
    void setUser(const QString& id, const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_size;
    QString m_id;
    QString m_initial;
};

class WelcomeBackPhase final : public QWidget {
    Q_OBJECT
public:
    WelcomeBackPhase(SignInViewModel& model, std::function<Method()> lastMethod, platform::Clock& clock);
    void refresh(const std::optional<api::LastUser>& user);

private:
    SignInViewModel& m_model;
    std::function<Method()> m_lastMethod;
    QWidget* m_content;
    LetterAvatar* m_avatar;
    QLabel* m_greeting;
    QLabel* m_address;
    GoogleButton* m_google;
    ui::PanelButton* m_continue;
};

class TestModeForm final : public QWidget {
    Q_OBJECT
public:
    TestModeForm(SignInViewModel& model, platform::Clock& clock);
    void refresh();

private:
    SignInViewModel& m_model;
    QLineEdit* m_address;
    QLineEdit* m_password;
    ui::PanelButton* m_signIn;
};

} // namespace vornix::signin
