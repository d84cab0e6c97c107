#pragma once
// Whether the shared picture leaves a window out: over such a window the host's pointer is shared
// as a plain arrow, so its look (a text cursor, a resize arrow, a picture of the application's own)
// never tells what the picture hides.
#include <cstdint>

namespace vornix::collaboration {

class PointerPrivacy {
public:
    virtual ~PointerPrivacy() = default;

    // `topLevel`: the root's child the pointer is over (0: the bare desktop).
    virtual bool hidesWindow(uint32_t topLevel) const = 0;

    // Nothing hidden (a share that leaves nothing out).
    static const PointerPrivacy& nothingHidden();
};

} // namespace vornix::collaboration
