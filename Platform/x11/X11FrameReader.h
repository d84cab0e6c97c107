#pragma once
// One picture of a rectangle of the root window: through shared memory when the server offers it
// (the picture then stays in its segment), else copied out of a plain XGetImage. Not made opaque.
// Used on the grabber's thread; the pictures may be released on any thread.
#include "Platform/ScreenGrabber.h"
#include "Platform/x11/X11Rect.h"

#include <QString>

#include <memory>
#include <optional>

namespace vornix::platform::x11 {

class GrabConnection;
class ShmPool;

class FrameReader {
public:
    FrameReader(GrabConnection& connection, std::shared_ptr<ShmPool> pool);

    // `area` lies on the screen. None with the reason in `failure` when the server gave none.
    std::optional<GrabbedImage> read(const Rect& area, QString* failure);

private:
    std::optional<GrabbedImage> readShared(const Rect& area, QString* failure);
    std::optional<GrabbedImage> readCopied(const Rect& area, QString* failure);

    GrabConnection& m_connection;
    std::shared_ptr<ShmPool> m_pool;
};

} // namespace vornix::platform::x11
