#pragma once
// A person's letter-avatar colours, picked from a fixed palette by a stable hash of the person's
// id, so one person has one colour in every window, process and launch.
#include <QColor>
#include <QString>

#include <array>

namespace vornix::avatars {

struct AvatarStyle {
    QColor gradientLight;
    QColor gradientDark;
    QColor border;
    QColor initial;

    static const std::array<AvatarStyle, 4>& palette();
    // h = 5381, then h * 33 + b for each UTF-8 byte b (wrapping); the entry at h mod 4.
    static const AvatarStyle& forId(const QString& id);
    static std::size_t indexForId(const QString& id);
};

} // namespace vornix::avatars
