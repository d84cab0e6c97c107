#pragma once
// A call around a viewer window where nothing runs: no session for any host, unmuted, not
// connected, the camera off. A test overrides what its window asks.
#include "VornixAppCore/session/SessionRoles.h"

namespace vornix::test {

class QuietViewerCalls : public roles::ViewerCalls {
public:
    std::optional<callflow::ViewerControlPhase> controlPhase(const QString&) const override { return std::nullopt; }
    void applyViewerControl(const collaboration::ViewerControlEvent&, const QString&) override {}
    media::WebRTCClientPtr sessionClient(const QString&) const override { return nullptr; }
    bool isMuted() const override { return false; }
    void toggleMute() override {}
    void endSession(const QString&) override {}
    void sendClick(const collaboration::ClickMessage&, const QString&) override {}
    void sendViewerClipboardToHost(const QString&) override {}
    void requestHostClipboard(const QString&) override {}
    std::optional<QString> contactName(const QString&) const override { return std::nullopt; }
    void markFeature(int) override {}
    bool isCallConnected() const override { return false; }
    std::optional<QString> currentUserName() const override { return std::nullopt; }
    void toggleWebcam() override {}
    std::optional<bool> toggleBlur() override { return std::nullopt; }
    std::shared_ptr<stats::LatencyMeasurement> latencyMeasurement() const override { return nullptr; }
};

} // namespace vornix::test
