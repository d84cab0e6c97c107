#pragma once
// The local preview: a plain window showing this side's own shared screen (the track a peer
// connection sends), half the screen's size and centred, with no toolbar, overlays or input. It
// is kept out of the shared picture, so the share never shows itself; it maps once the capture
// leaves it out. Closing it by hand tells its owner once; close() does not.
//
// Main thread only.
#include "VornixAppCore/viewer/ViewerWindowController.h"
#include "VornixCore/session/SoloPreview.h"

#include <QPointer>

#include <memory>

namespace vornix::media {
class MetalVideoView;
}
namespace vornix::privacy {
class CaptureExclusion;
}

namespace vornix::viewer {

class PreviewWindowController final : public session::PreviewWindow {
public:
    static constexpr int minimumWidth = 320;
    static constexpr int minimumHeight = 240;
    static inline const QString title = QStringLiteral("Vornix Preview");

    // `exclusion` keeps the window out of the capture; none: it shows at once.
    PreviewWindowController(bool automated, privacy::CaptureExclusion* exclusion);
    ~PreviewWindowController() override;
    PreviewWindowController(const PreviewWindowController&) = delete;
    PreviewWindowController& operator=(const PreviewWindowController&) = delete;

    // Builds the window and renders `track` in it through `client`; `watch` hears of the user
    // closing it (once).
    void show(const media::VideoTrackPtr& track, const std::shared_ptr<media::TracksRole>& client,
              session::PreviewCloseWatch& watch);
    void bringToFront() override;
    // Stops rendering and closes the window at once, without telling the owner.
    void close();

    ViewerWindow* window() const { return m_window; }
    media::MetalVideoView* video() const { return m_video; }

private:
    void reveal();
    void release();

    bool m_automated;
    privacy::CaptureExclusion* m_exclusion;
    QPointer<ViewerWindow> m_window;
    media::MetalVideoView* m_video = nullptr;
    media::VideoTrackPtr m_track;
    std::shared_ptr<media::VideoRenderer> m_renderer;
    session::PreviewCloseWatch* m_watch = nullptr; // until the window closes
    uint32_t m_windowID = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vornix::viewer
