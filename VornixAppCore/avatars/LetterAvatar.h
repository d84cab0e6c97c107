#pragma once
// Letter avatars: the person's initial on the gradient of their `AvatarStyle`, and the round
// picture form used when the avatar cache has the person's photo.
#include <QPixmap>
#include <QString>

#include <optional>

class QImage;

namespace vornix::avatars {

struct AvatarStyle;

// The first character of the name as the user sees it (one grapheme), upper-cased; empty for an
// empty name. Leading white space is skipped.
QString initialLetter(const QString& name);

struct AvatarShape {
    // Corner radius; none draws a circle.
    std::optional<double> radius;
    // The letter's pixel size as a fraction of the side.
    double letterScale = 0.38;
    // A 1 px line inside the letter avatar's edge in the style's border colour at half opacity.
    bool outlined = false;
};

// The gradient from the top-left to the bottom-right corner with `letter` centred on it (an empty
// letter draws the gradient alone), at the screen's density.
QPixmap letterAvatarPixmap(const QString& letter, const QString& id, int size, AvatarShape shape = {});
// The same in given colours.
QPixmap letterAvatarPixmap(const QString& letter, const AvatarStyle& style, int size, AvatarShape shape = {});

// The picture filling the shape with its aspect ratio kept (cropped), at the screen's density.
QPixmap pictureAvatarPixmap(const QImage& picture, int size, AvatarShape shape = {});

} // namespace vornix::avatars
