#pragma once
// Shows a file selected in the desktop's file manager (org.freedesktop.FileManager1), or opens
// its folder when no file manager answers. Never opens the file itself.
#include <QString>

namespace vornix::platform {

// False when neither way was available.
bool revealInFileManager(const QString& path);

} // namespace vornix::platform
