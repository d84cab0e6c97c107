#pragma once
// The role of a received video track, the order of the pre-negotiated transceivers, and what to do
// with a remote webcam track that arrives.
#include <QString>
#include <QStringList>

#include <optional>

namespace vornix::media {

enum class RemoteVideoRole { webcam, screen, unclassified };

struct TransceiverSlots {
    std::optional<int> audio;
    std::optional<int> screen;
    std::optional<int> webcam;
    bool operator==(const TransceiverSlots&) const = default;
};

namespace RemoteVideoRoles {
// Stream ids first ("webcam-stream" wins over "screen-stream"), then the receiver ids of the
// pre-negotiated transceivers as the client noted them.
RemoteVideoRole classify(const QStringList& streamIds, const QString& receiverId,
                         const std::optional<QString>& webcamReceiverId,
                         const std::optional<QString>& screenReceiverId);
// From the transceivers' media kinds in order: the first "audio", the first and second "video".
TransceiverSlots transceiverSlots(const QStringList& mediaKinds);
} // namespace RemoteVideoRoles

enum class RemoteWebcamArrival { routeToExistingWindow, openWindowThenRoute, bufferUntilAnnounced };

constexpr RemoteWebcamArrival decideRemoteWebcamArrival(bool hasWindow, bool preNegotiated)
{
    if (hasWindow) {
        return RemoteWebcamArrival::routeToExistingWindow;
    }
    // Hold a pre-negotiated track until the peer says its camera is on.
    return preNegotiated ? RemoteWebcamArrival::bufferUntilAnnounced : RemoteWebcamArrival::openWindowThenRoute;
}

} // namespace vornix::media
