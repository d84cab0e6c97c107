#pragma once
// The onboarding window's small design kit: its fixed light colours and fonts, the painted
// buttons (primary, outline, text), the labelled text field with its focus ring, the page header
// and the round success mark. Buttons react to press and enabled state only; nothing animates.
#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLineEdit>
#include <QWidget>

#include <optional>

class QLabel;

namespace vornix::onboarding {

namespace OnboardingStyle {
// The two accent colours are the nearest sRGB values of the wide-gamut originals.
inline const QColor rose{246, 0, 67};
inline const QColor roseHover{208, 0, 56};
inline const QColor ink{24, 24, 27};
inline const QColor secondary{113, 113, 122};
inline const QColor border{228, 228, 231};
inline const QColor fieldBorder{212, 212, 216};
inline const QColor focus{45, 212, 191};
inline const QColor sidebar{250, 250, 249};
inline const QColor subtleFill{250, 250, 249};
inline const QColor success{16, 185, 129};
inline const QColor successText{4, 120, 87};
inline const QColor successFill{236, 253, 245};
// Dashboard greys and the error red the pages use.
inline const QColor zinc100{244, 244, 245};
inline const QColor zinc400{161, 161, 170};
inline const QColor zinc600{82, 82, 91};
inline const QColor zinc900{24, 24, 27};
inline const QColor red700{185, 28, 28};
inline const QColor emerald800{6, 95, 70};

// Fonts by pixel size (fractions kept).
QFont font(double pixels, QFont::Weight weight = QFont::Normal);
QFont serif(double pixels, QFont::Weight weight = QFont::Normal);
QFont body();  // 14.5
QFont label(); // 12.5 medium
QFont small(); // 12
} // namespace OnboardingStyle

class OnboardingButton final : public QAbstractButton {
    Q_OBJECT
public:
    // small: the 28 px button of the permission rows and the camera; rose when prominent.
    enum class Kind { primary, outline, small, text };

    OnboardingButton(const QString& text, Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }
    void setFullWidth(bool fullWidth);
    // A small button in the accent colour (white text) instead of white with a hairline.
    void setProminent(bool prominent);
    // The text colour of a text button at rest.
    void setTextColor(const QColor& color);
    // The one button a Return anywhere in the page presses.
    void setDefaultAction(bool isDefault) { m_default = isDefault; }
    bool isDefaultAction() const { return m_default; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind m_kind;
    bool m_loading = false;
    bool m_fullWidth = false;
    bool m_prominent = false;
    bool m_default = false;
    QColor m_textColor = OnboardingStyle::secondary;
    int m_spinnerFrame = 0;
};

// A single-line field in a painted 38 px frame; the border turns teal while focused. Return calls
// the submit action.
class OnboardingTextField final : public QWidget {
    Q_OBJECT
public:
    OnboardingTextField(const QString& label, const QString& placeholder, const QString& identifier,
                        QWidget* parent = nullptr);
    QLineEdit* edit() const { return m_edit; }

signals:
    void submitted();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_frame;
    QLineEdit* m_edit;
};

// Serif title over a grey subtitle, both wrapping.
QWidget* makeOnboardingHeader(const QString& title, const QString& subtitle, QWidget* parent = nullptr,
                              QLabel** titleLabel = nullptr, QLabel** subtitleLabel = nullptr);

// A green disc with a white check mark.
// A quiet panel of the pages: a rounded face (12 px corners unless told) in `fill`, with a 1 px
// `border` when one is given.
class OnboardingCard : public QWidget {
public:
    explicit OnboardingCard(QColor fill, std::optional<QColor> border = std::nullopt, QWidget* parent = nullptr,
                            int radius = 12);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
    std::optional<QColor> m_border;
    int m_radius;
};

class OnboardingCheckmark final : public QWidget {
public:
    explicit OnboardingCheckmark(int size, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_size;
};

} // namespace vornix::onboarding
