#pragma once
// The panel's drawing pieces: its named colours over the shared theme, symbols by the design's
// names, letter avatars, plain-text labels, and PaintedButton, the one flat button every row and
// card of the panel draws its controls with (a label on a tint, colours changing on hover only).
#include "VornixAppCore/ui/Labels.h"
#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPixmap>

#include <QUrl>

#include <optional>

namespace vornix::avatars {
class AvatarSource;
}

namespace vornix::panel {

namespace colour {
QColor green();
QColor orange();
QColor blue();
QColor red();
QColor gray();
QColor yellow();
QColor darkGreen(); // hovered Call text
QColor greenText(); // green for text, readable on the panel's card in the current look
QColor darkBlue();  // hovered Add text
// The label colours at the panel's own strengths.
QColor primary(double alpha = 0.85);
QColor secondary();
QColor tertiary();
QColor windowBackground();
QColor controlBackground();
QColor withAlpha(QColor c, double alpha);
} // namespace colour

// The panel's fonts by pixel size (12.5 included: sizes below a pixel go through point sizes).
QFont panelFont(double pixels, QFont::Weight weight = QFont::Normal);

// A symbol by the design's name in `tint`; a null pixmap when we have no drawing for it.
QPixmap designSymbol(const QString& designName, int size, const QColor& tint);

// A person's avatar: the picture `avatars` holds for `url` (filling the shape, cropped), else the
// letter avatar (`letterAvatar`). The panel never downloads: the session prefetches.
QPixmap personAvatar(avatars::AvatarSource& avatars, const std::optional<QUrl>& url, const QString& letter,
                     const QString& id, int size, std::optional<double> radius, double letterScale = 0.47);
// The letter avatar in the person's colours (`AvatarStyle` of `id`), the letter centred. A circle
// when `radius` is none, else a rounded square.
QPixmap letterAvatar(const QString& letter, const QString& id, int size, std::optional<double> radius,
                     double letterScale = 0.47);

// A label that shows outside text as text, never as markup.
using ui::plainLabel;
using ui::setLabelColour;

class PaintedButton final : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        QString symbol; // the design's symbol name; empty for none
        int symbolSize = 14;
        QFont font;
        QColor foreground;
        std::optional<QColor> foregroundHover;
        QColor background = Qt::transparent;
        std::optional<QColor> backgroundHover;
        double radius = 6;
        bool circle = false;
        int padX = 12;
        int padY = 4;
        int spacing = 6;
        QSize fixedSize;           // invalid: from the content
        bool expands = false;      // takes the width its row gives it
        double hoverOpacity = 1.0; // the whole label's opacity while hovered
    };

    explicit PaintedButton(QWidget* parent = nullptr);
    void setLook(const Look& look);
    const Look& look() const { return m_look; }
    bool isHovered() const { return m_hovered; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Look m_look;
    bool m_hovered = false;
};

} // namespace vornix::panel
