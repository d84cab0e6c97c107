#pragma once
// The floating webcam panel as the session drives it: the local tile, the primary peer's tile and
// one more for a further peer, the preview look with its activate pill. The interface module makes
// the real one; the session holds at most one at a time. Main thread only.
#include "VornixCore/media/WebRTCClientProtocol.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace vornix::session {

class WebcamPanel {
public:
    virtual ~WebcamPanel() = default;

    // The user closed the panel (never called by close()); the preview's "Activate Video".
    virtual void setOnClose(std::function<void()> handler) = 0;
    virtual void setOnActivate(std::function<void()> handler) = 0;

    // Whether the window is up, and whether the primary peer's tile shows something.
    virtual bool hasPanel() const = 0;
    virtual bool hasRemote() const = 0;

    virtual void showLocalOnly() = 0;
    // Closes the window without calling the close handler; forgets tiles, tracks and the monitor.
    virtual void close() = 0;

    virtual void setLocalTrack(const media::VideoTrackPtr& track) = 0;
    virtual void showLocalCamera() = 0;
    virtual void hideLocalCamera() = 0;
    virtual void showLocalPlaceholder() = 0;
    virtual void updateCameraState(bool enabled) = 0;
    virtual void enterPreviewMode() = 0;
    virtual void exitPreviewMode() = 0;

    // The primary peer's tile.
    virtual void showRemotePlaceholder(const std::optional<QString>& name, const std::optional<QUrl>& avatarURL,
                                       const std::optional<QString>& userId) = 0;
    virtual void setRemoteTrack(const media::VideoTrackPtr& track, bool cameraOn) = 0;
    virtual void removeRemote() = 0;
    // The muted sign on the primary peer's tile.
    virtual void setRemoteMuted(bool muted) = 0;

    // Further peers: none when the panel has no room left.
    virtual std::optional<int> addPeerTile(const QString& peerId, const QString& name,
                                           const std::optional<QUrl>& avatarURL) = 0;
    virtual void setRemoteTrackForPeer(const QString& peerId, const media::VideoTrackPtr& track, const QString& name,
                                       const std::optional<QUrl>& avatarURL, bool cameraOn) = 0;
    virtual void removePeerTile(const QString& peerId) = 0;
};

// Makes a new, empty panel (no window yet); the application's makes a webcam window.
class WebcamPanelFactory {
public:
    virtual ~WebcamPanelFactory() = default;

    virtual std::unique_ptr<WebcamPanel> makePanel() = 0;
};

} // namespace vornix::session
