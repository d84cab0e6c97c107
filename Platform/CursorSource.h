#pragma once
// The pointer and the cursor picture the display server shows, for sharing the host's cursor.
// The X11 source is the real one; the tracker takes any source, so it can run without a server.
// A source is used from one thread at a time.
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vornix::platform {

// Root-window pixels, origin at the top-left of the whole screen.
struct PointerLocation {
    int x = 0;
    int y = 0;
    // The top-level window (the root's child) the pointer is over, as the server judges it for
    // input (click-through overlays do not count); 0 over the bare desktop or where unknown.
    uint32_t topLevel = 0;
    bool operator==(const PointerLocation&) const = default;
};

// The cursor as shown: premultiplied 0xAARRGGBB pixels, row-major. `serial` changes whenever the
// server shows another cursor, so an unchanged serial means an unchanged picture.
struct CursorPicture {
    uint64_t serial = 0;
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    std::vector<uint32_t> argb;

    // Pixels are there and none shows anything: how a hidden cursor looks on X11 (an invisible
    // cursor).
    bool isBlank() const;
};

class CursorSource {
public:
    virtual ~CursorSource() = default;

    // The connection broke; every call after this answers nothing.
    virtual bool isLost() const = 0;
    // False when the server cannot hand out cursor pictures at all (no XFixes): then "no picture"
    // says nothing about whether a cursor is shown.
    virtual bool readsPictures() const = 0;
    // Nothing when the pointer is on another screen or the server cannot be asked.
    virtual std::optional<PointerLocation> pointer() = 0;
    // Nothing when the server shows no cursor. Pictures larger than `maxSide` on either side are
    // answered without pixels.
    virtual std::optional<CursorPicture> cursor(int maxSide) = 0;
};

// Opens a source; nothing, with the reason, when the display cannot be reached.
using CursorSourceFactory = std::function<std::unique_ptr<CursorSource>(QString* error)>;

// The system's cursor source on the display `displayName` (empty: the session's own).
CursorSourceFactory systemCursorSource(const QString& displayName = {});

} // namespace vornix::platform
