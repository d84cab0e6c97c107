#pragma once
#include <QString>

namespace vornix::platform {

struct SystemInfo {
    // Operating-system version as "major.minor.patch" (the kernel release cut to three numbers).
    static QString osVersion();
    // The computer's name for people; empty when unknown.
    static QString hostName();
};

} // namespace vornix::platform
