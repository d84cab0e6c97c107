#pragma once
// A real avatar cache over a folder of the test's own, gone with it: what the windows that draw
// people's pictures are handed in place of the process's cache.
#include "VornixCore/avatars/AvatarCache.h"

#include <QString>
#include <QTemporaryDir>

namespace vornix::test {

struct ScratchAvatars {
    QTemporaryDir dir;
    avatars::AvatarCache cache{dir.path() + QStringLiteral("/avatars"), 128};
};

} // namespace vornix::test
