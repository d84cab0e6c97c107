#pragma once
// Small live pictures of chosen displays for the display picker: single grabs of each monitor
// without the pointer and without any window of this application, scaled to a fixed pixel width.
// A camera is prepared once (the monitors and the windows to leave out are read then) and can be
// fired as often as the picker wants; each firing takes one picture per display, one after the
// other. Nothing here fails: what cannot be had is simply missing from the result.
//
// camera() and Camera::capture block; call them off the main thread, one at a time.
#include "Platform/ScreenGrabber.h"

#include <QImage>
#include <QSize>

#include <functional>
#include <map>
#include <vector>

namespace vornix::sharing::DisplayThumbnails {

using Images = std::map<uint32_t, QImage>;

struct Camera {
    std::function<Images()> capture;
};

// A display w × h shot `pixelWidth` wide: its height follows the display's shape, at least 1.
QSize shotSize(int pixelWidth, int width, int height);

// `ownApplicationId`: windows announcing it (as application id or WM_CLASS) stay out of the pictures.
Camera camera(const std::vector<uint32_t>& displayIDs, int pixelWidth, const platform::ScreenGrabberFactory& grabbers,
              const QString& ownApplicationId);

} // namespace vornix::sharing::DisplayThumbnails
