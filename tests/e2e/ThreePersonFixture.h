#pragma once
// Calls of three: A and B as in every end-to-end run, and C (Cleo) on an X server of her own,
// signed in by code like the others.
#include "E2EFixture.h"

#include <cmath>

namespace vornix::test {

class ThreePersonFixture : public E2EFixture {
protected:
    void SetUp() override
    {
        E2EFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        cleoScreen = std::make_unique<XvfbServer>(cleoScreenOptions());
        ASSERT_TRUE(cleoScreen->isRunning()) << cleoScreen->error().toStdString();
    }
    std::vector<PanelApp*> extraApps() override { return {&c}; }
    // C's X server as a suite needs it.
    virtual XvfbServer::Options cleoScreenOptions() const { return {}; }

    // C's app on her screen, signed in.
    void startCleo()
    {
        ASSERT_NO_FATAL_FAILURE(launchApp(c, QStringLiteral("cleo"), cleoScreen->displayName()));
        ASSERT_NO_FATAL_FAILURE(signInByCode(c, QStringLiteral("cleo@vornix.test")));
    }

    // The viewer of `app` shows A's 3:2 test window of `colour`, in its shape.
    static bool seesAdasWindow(const PanelApp& app, uint32_t colour)
    {
        const QRect seen = boundingBox(grab(app, QStringLiteral("viewerVideo")), colour, 40);
        return seen.width() >= 32 && std::abs(double(seen.width()) / seen.height() - 1.5) < 0.1;
    }

    // `app` reports its connection to the peer with the service's user id `peer`.
    bool connectedTo(PanelApp& app, const QString& peer)
    {
        return hasLine(app, QStringLiteral("[E2E] peerConnected peerId=") + peer, 30000);
    }

    // `app` receives the voice of both other people.
    bool hearsBothOthers(PanelApp& app)
    {
        const QString voice = QStringLiteral("[WebRTC] Received remote audio track");
        return waitUntil([&] { return app.output().count(voice) >= 2; }, 30000);
    }

    std::unique_ptr<XvfbServer> cleoScreen;
    PanelApp c;
};

} // namespace vornix::test
