/*
 * Sorts a received video track into webcam, screen or unclassified, and finds which transceiver
 * positions carry audio, screen and webcam. Both functions work from their arguments alone, and
 * where the ids leave a role open the answer is unclassified.
 */
#include "VornixCore/media/RemoteVideoPolicy.h"

namespace vornix::media::RemoteVideoRoles {

RemoteVideoRole classify(const QStringList& streamIds, const QString& receiverId,
                         const std::optional<QString>& webcamReceiverId, const std::optional<QString>& screenReceiverId)
{
    if (streamIds.contains(QStringLiteral("webcam-stream"))) {
        return RemoteVideoRole::webcam;
    }
    if (streamIds.contains(QStringLiteral("screen-stream"))) {
        return RemoteVideoRole::screen;
    }
    // Without this exit an empty id would match a noted slot id that is empty too.
    if (receiverId.isEmpty()) {
        return RemoteVideoRole::unclassified;
    }
    if (webcamReceiverId) {
        if (screenReceiverId && *screenReceiverId == *webcamReceiverId) {
            return RemoteVideoRole::unclassified; // the two slots cannot be told apart
        }
        if (*webcamReceiverId == receiverId) {
            return RemoteVideoRole::webcam;
        }
    }
    if (!screenReceiverId) {
        return RemoteVideoRole::unclassified;
    }
    return *screenReceiverId == receiverId ? RemoteVideoRole::screen : RemoteVideoRole::unclassified;
}

TransceiverSlots transceiverSlots(const QStringList& mediaKinds)
{
    TransceiverSlots result;
    for (int i = 0; i < mediaKinds.size(); ++i) {
        const QString& kind = mediaKinds[i];
        if (kind == QLatin1String("audio") && !result.audio) {
            result.audio = i;
        } else if (kind == QLatin1String("video")) {
            // The first video is the screen and the second the webcam, so audio, video, video
            // gives 0, 1 and 2; a third video is ignored.
            if (!result.screen) {
                result.screen = i;
            } else if (!result.webcam) {
                result.webcam = i;
            }
        }
    }
    return result;
}

} // namespace vornix::media::RemoteVideoRoles
