#pragma once
// What a window that uploads the user's own photo asks of people's avatar pictures: everything a
// window that draws them asks, and keeping the uploaded photo as the picture of the address the
// service gave it, so that it shows at once instead of after a download. The process's avatar
// cache implements it; the application hands it to the dashboard and the onboarding. Main thread
// only.
#include "VornixCore/avatars/AvatarSource.h"

namespace vornix::avatars {

class AvatarUploads : public AvatarSource {
    Q_OBJECT
public:
    using AvatarSource::AvatarSource;

    // Keeps `image` (scaled) as the picture of `url`, in memory and on disk, and raises the revision.
    virtual void store(const QImage& image, const QUrl& url) = 0;
};

} // namespace vornix::avatars
