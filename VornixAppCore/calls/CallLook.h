#pragma once
// The look the call cards share until the UI kit carries it: fonts by pixel size, light or dark,
// the letter avatar, the card background, and the small symbols of the reply list.
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <QUrl>
#include <QWidget>

class QPainter;

#include <optional>

namespace vornix::avatars {
class AvatarSource;
}

namespace vornix::calls::look {

QFont font(double pixels, QFont::Weight weight = QFont::Normal);
bool isDark(const QWidget* widget);
QColor label(bool dark);
QColor secondaryLabel(bool dark);
inline QColor red(bool dark)
{
    return dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
}

// A person's round avatar: the picture `avatars` holds for `url`, else the name's first letter on
// the person's colours (picked by `id`). A picture not yet cached is downloaded when `fetchMissing`;
// callers redraw, without fetching, when the avatars' revision rises.
QPixmap personAvatar(avatars::AvatarSource& avatars, const std::optional<QUrl>& url, const QString& name,
                     const QString& id, int size, bool fetchMissing = true);

// The card's rounded, bordered background.
void paintCard(QPainter& p, const QRectF& rect, double radius, bool dark);

// A widget painted as a card (paintCard) under its children.
class CardSurface : public QWidget {
public:
    explicit CardSurface(double radius = 16, QWidget* parent = nullptr) : QWidget(parent), m_radius(radius) {}

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_radius;
};

// Drawn at `size` logical pixels in `color`; an unknown name draws nothing.
QPixmap replySymbol(const QString& name, int size, const QColor& color);

} // namespace vornix::calls::look
