/*
 * Judges a cursor by its pixels' alpha byte alone; one without pixels is not blank.
 */
#include "Platform/CursorSource.h"

#include <algorithm>

namespace vornix::platform {

bool CursorPicture::isBlank() const
{
    return !argb.empty() && std::all_of(argb.begin(), argb.end(), [](uint32_t p) { return (p >> 24) == 0; });
}

} // namespace vornix::platform
