#pragma once
// The painted buttons every window uses. `primary` is the affirmative button of cards and panels:
// the label at 13 px in white, 10 px either side, at least 22 px high, on a rounded rectangle
// (radius 6) of the accent colour whose brightness drops by 0.1 while pressed; the whole button
// at 0.4 opacity when disabled. The other kinds share the shape and change the colours. A busy
// button shows a small spinner in place of its label and keeps its size.
#include "Platform/Clock.h"
#include "VornixAppCore/ui/Spinner.h"

#include <QPushButton>

namespace vornix::ui {

enum class ButtonKind {
    primary,     // accent fill, white label
    secondary,   // white face, grey outline, dark label
    destructive, // red fill, white label
    success,     // green fill, white label
    plain,       // no face: accent label only (inline actions such as "Resend")
};

enum class ButtonSize {
    regular, // at least 22 px high
    large,   // at least 32 px high, 15 px label (sign-in and onboarding)
};

class PanelButton final : public QPushButton {
    Q_OBJECT
public:
    explicit PanelButton(const QString& text = {}, ButtonKind kind = ButtonKind::primary, QWidget* parent = nullptr,
                         platform::Clock& clock = platform::Clock::system());

    ButtonKind kind() const { return m_kind; }
    ButtonSize buttonSize() const { return m_size; }
    void setButtonSize(ButtonSize size);
    // A symbol drawn before the label, 6 px apart (empty for none).
    QString symbol() const { return m_symbol; }
    // Spinner in place of the label; the caller decides whether a busy button is also disabled.
    bool isBusy() const { return m_busy; }
    void setBusy(bool busy);

    // The colours of the current kind and state, as painted.
    QColor faceColor() const;
    QColor labelColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int minimumHeight() const;
    QFont labelFont() const;

    ButtonKind m_kind;
    ButtonSize m_size = ButtonSize::regular;
    QString m_symbol;
    bool m_busy = false;
    SpinnerAnimation m_spinner;
};

} // namespace vornix::ui
