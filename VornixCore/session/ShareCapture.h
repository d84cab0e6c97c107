#pragma once
// The host's capture during a share, as the session controller steers it: the viewer's screen size
// (from a peer of the call, within sane bounds) may restart the capture at that size, and a privacy
// stop ends the share when one of the application's own panels would otherwise be captured.
//
// Main thread only.
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/capture/CaptureFilter.h"
#include "VornixCore/capture/CaptureTypes.h"
#include "VornixCore/collaboration/PointerPrivacy.h"
#include "VornixCore/collaboration/ViewerScreenInfo.h"
#include "VornixCore/session/ChannelNotices.h"
#include "VornixCore/session/SessionSeams.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>

namespace vornix::capture {
class ScreenCaptureManager;
}

namespace vornix::session {

// What the share's steering uses of its capture manager.
class CaptureControl {
public:
    virtual ~CaptureControl() = default;

    virtual std::optional<capture::CapturedDisplayInfo> capturedDisplay() const = 0;
    // The captured display looked up again after a change of the arrangement; none when it is gone.
    virtual std::optional<capture::CapturedDisplayInfo> refreshDisplayInfo() { return capturedDisplay(); }
    // False with `error` set when the restart failed.
    virtual bool restartCapture(int width, int height, QString* error) = 0;
    virtual void detachDelegate() = 0;
    virtual bool hasDelegate() const = 0;
    virtual void stopCapture() = 0;
    // The frame rate the encoders asked for.
    virtual void updateCaptureFps(int /*fps*/) {}
    // Leaves the application's own panels `ids` out of the picture from the next filter on;
    // `outcomes` hears the install's outcome under `request` on the main thread, even once this
    // capture has gone (the panels outlive every share).
    virtual void applyProtectedWindows(const std::set<uint32_t>& /*ids*/, std::uint64_t request,
                                       PanelProtection& outcomes)
    {
        outcomes.protectionApplied(request, capture::CaptureFilterInstall::noCapture());
    }
    // Whether the latest picture left the window out. Any thread.
    virtual bool leavesOutWindow(uint32_t /*windowId*/) const { return false; }
};

// The capture manager of a share behind that role.
class ManagerCaptureControl final : public CaptureControl {
public:
    explicit ManagerCaptureControl(std::unique_ptr<capture::ScreenCaptureManager> manager);
    ~ManagerCaptureControl() override;

    capture::ScreenCaptureManager& manager() { return *m_manager; }

    std::optional<capture::CapturedDisplayInfo> capturedDisplay() const override;
    std::optional<capture::CapturedDisplayInfo> refreshDisplayInfo() override;
    bool restartCapture(int width, int height, QString* error) override;
    void detachDelegate() override;
    bool hasDelegate() const override;
    void stopCapture() override;
    void updateCaptureFps(int fps) override;
    void applyProtectedWindows(const std::set<uint32_t>& ids, std::uint64_t request,
                               PanelProtection& outcomes) override;
    bool leavesOutWindow(uint32_t windowId) const override;

private:
    std::unique_ptr<capture::ScreenCaptureManager> m_manager;
};

// What a privacy stop ends besides the capture: the share itself and the call's hold on the
// capture's frames.
class PrivacyStopSteps {
public:
    virtual ~PrivacyStopSteps() = default;

    virtual bool isSharing() const = 0;
    virtual void stopScreenShare() = 0;
    // No frame of the dropped capture arrives any more (before it is stopped).
    virtual void captureStopped() = 0;
};

// The share's capture while one runs, for those that steer it (ShareCapture owns it).
class ShareCaptureSource {
public:
    virtual ~ShareCaptureSource() = default;

    // None between shares.
    virtual CaptureControl* capture() const = 0;
};

class ShareCapture final : public ShareProtection,
                           public collaboration::PointerPrivacy,
                           public ViewerScreenNotices,
                           public ShareCaptureSource {
public:
    // A peer-supplied screen size is believed only within these bounds.
    static constexpr int minViewerWidth = 320;
    static constexpr int minViewerHeight = 200;
    static constexpr int maxViewerDimension = 16384;

    // `panels` hears when the panels that waited for a filter may show; `notices` tells the host why
    // a share stopped.
    ShareCapture(callflow::PeerSessionStore& peerStore, PrivacyStopSteps& steps, PanelProtection& panels,
                 HostNotices& notices);

    // The share's capture; none between shares.
    void setCapture(std::unique_ptr<CaptureControl> capture) { m_capture = std::move(capture); }
    CaptureControl* capture() const override { return m_capture.get(); }
    // Takes the capture away without stopping it.
    std::unique_ptr<CaptureControl> takeCapture() { return std::move(m_capture); }
    // Ends the share's capture, if one runs, in the one safe order: no frame arrives any more, the
    // call's masking lets go of it, the panels that waited for a filter may show, then the capture
    // stops and goes. False when none ran.
    bool end();

    // A viewer's screen size from peer `peerId`.
    void handleViewerScreenInfo(const QString& peerId, const collaboration::ViewerScreenInfo& info) override;
    static bool isBelievableViewerScreen(const collaboration::ViewerScreenInfo& info);

    // Ends the share so that nothing private is captured.
    void stopScreenShareForPrivacy(const QString& reason) override;

    // The application's own panels kept out of every capture (X window ids): remembered for the
    // next share and installed on the running one; the panels hear the outcome under `request`
    // (noCapture at once without a capture).
    void applyProtectedWindows(const std::set<uint32_t>& ids, std::uint64_t request) override;
    const std::set<uint32_t>& protectedWindowIDs() const { return m_protectedWindowIDs; }

    // collaboration::PointerPrivacy: what the running share's picture leaves out. Main thread.
    bool hidesWindow(uint32_t topLevel) const override { return m_capture && m_capture->leavesOutWindow(topLevel); }

private:
    callflow::PeerSessionStore& m_peerStore;
    PrivacyStopSteps& m_steps;
    PanelProtection& m_panels;
    HostNotices& m_notices;
    std::unique_ptr<CaptureControl> m_capture;
    std::set<uint32_t> m_protectedWindowIDs;
};

} // namespace vornix::session
