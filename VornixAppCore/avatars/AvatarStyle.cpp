/*
 * Maps a person's id to one of four fixed colour sets by hashing its UTF-8 bytes and taking the
 * remainder by the palette's size.
 */
#include "VornixAppCore/avatars/AvatarStyle.h"

#include <QByteArray>

namespace vornix::avatars {

const std::array<AvatarStyle, 4>& AvatarStyle::palette()
{
    // Order and length are part of the mapping: moving or adding an entry changes the colours of
    // people already known.
    static const std::array<AvatarStyle, 4> styles{{
        // green
        {QColor::fromRgbF(0.78f, 0.98f, 0.82f), QColor::fromRgbF(0.58f, 0.88f, 0.64f),
         QColor::fromRgbF(0.56f, 0.86f, 0.62f), QColor::fromRgbF(0.18f, 0.48f, 0.24f)},
        // amber
        {QColor::fromRgbF(1.0f, 0.94f, 0.82f), QColor::fromRgbF(0.94f, 0.84f, 0.62f),
         QColor::fromRgbF(0.88f, 0.78f, 0.56f), QColor::fromRgbF(0.52f, 0.40f, 0.14f)},
        // violet
        {QColor::fromRgbF(0.95f, 0.82f, 1.0f), QColor::fromRgbF(0.84f, 0.62f, 0.94f),
         QColor::fromRgbF(0.81f, 0.64f, 0.91f), QColor::fromRgbF(0.40f, 0.18f, 0.56f)},
        // blue
        {QColor::fromRgbF(0.78f, 0.92f, 1.0f), QColor::fromRgbF(0.55f, 0.80f, 0.95f),
         QColor::fromRgbF(0.54f, 0.78f, 0.91f), QColor::fromRgbF(0.14f, 0.36f, 0.56f)},
    }};
    return styles;
}

std::size_t AvatarStyle::indexForId(const QString& id)
{
    quint64 h = 5381;
    for (const char byte : id.toUtf8()) {
        // The cast keeps bytes above 127 positive where char is signed, so platforms agree. For
        // "A" (65), 5381 * 33 + 65 = 177638, and mod 4 that is 2: violet.
        h = h * 33 + static_cast<unsigned char>(byte);
    }
    return static_cast<std::size_t>(h % palette().size());
}

const AvatarStyle& AvatarStyle::forId(const QString& id)
{
    return palette()[indexForId(id)];
}

} // namespace vornix::avatars
