// The share's capture under a fake capture manager: which viewer sizes restart it (from a peer of
// the call, within bounds, smaller than the display on some side), the panels' filter requests and
// the privacy stop.
#include "SessionPieces.h"

#include "VornixCore/session/ShareCapture.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"

using namespace vornix::session;
using namespace vornix::session::test;
using vornix::collaboration::ViewerScreenInfo;
using vornix::platform::LogCapture;
using vornix::test::logged;

namespace {

class FakeCapture final : public CaptureControl {
public:
    explicit FakeCapture(QStringList& calls) : m_calls(calls) {}

    std::optional<vornix::capture::CapturedDisplayInfo> display = [] {
        vornix::capture::CapturedDisplayInfo d;
        d.pixelWidth = 1920;
        d.pixelHeight = 1080;
        return d;
    }();
    bool restartFails = false;
    bool keepsDelegate = false;

    std::optional<vornix::capture::CapturedDisplayInfo> capturedDisplay() const override { return display; }
    bool restartCapture(int w, int h, QString* error) override
    {
        m_calls << QStringLiteral("restart %1x%2").arg(w).arg(h);
        if (restartFails && error) {
            *error = QStringLiteral("display gone");
        }
        return !restartFails;
    }
    void detachDelegate() override { m_calls << QStringLiteral("detach"); }
    bool hasDelegate() const override { return keepsDelegate; }
    void stopCapture() override { m_calls << QStringLiteral("stop"); }
    // Installs at once, as a running capture's filter would.
    std::vector<std::set<uint32_t>> protectedAsked;
    void applyProtectedWindows(const std::set<uint32_t>& ids, std::uint64_t request, PanelProtection& outcomes) override
    {
        protectedAsked.push_back(ids);
        outcomes.protectionApplied(request, vornix::capture::CaptureFilterInstall::installed(9));
    }

private:
    QStringList& m_calls;
};

// Records what the privacy stop ends besides the capture, in order with the capture's own steps.
class ShareCaptureTest : public SessionPieces, public PrivacyStopSteps, public PanelProtection, public HostNotices {
protected:
    bool isSharing() const override { return sharing; }
    void stopScreenShare() override
    {
        calls << QStringLiteral("stopScreenShare");
        sharing = false;
    }
    void captureStopped() override {}
    void filterInstalled(const std::set<uint32_t>&) override {}
    void captureEnded() override { calls << QStringLiteral("captureEnded"); }
    void protectionApplied(std::uint64_t request, const vornix::capture::CaptureFilterInstall& outcome) override
    {
        outcomes.emplace_back(request, outcome);
    }
    void showNotice(const QString& text) override { toasts << text; }

    ShareCaptureTest()
    {
        auto capture = std::make_unique<FakeCapture>(calls);
        fake = capture.get();
        share.setCapture(std::move(capture));
    }

    ShareCapture share{*peerStore, *this, *this, *this};
    FakeCapture* fake = nullptr;
    QStringList calls, toasts;
    std::vector<std::pair<std::uint64_t, vornix::capture::CaptureFilterInstall>> outcomes;
    bool sharing = true;
};

TEST_F(ShareCaptureTest, OnlyABelievableScreenFromAPeerOfTheCallReachesTheCapture)
{
    LogCapture capture;
    share.handleViewerScreenInfo(QStringLiteral("2"), {1280, 720});
    EXPECT_TRUE(logged(capture, QStringLiteral("viewer screen info from 2 dropped — no session")));
    EXPECT_TRUE(calls.isEmpty());

    addPeer(QStringLiteral("2"));
    struct Case {
        int w, h;
        QString restart; // empty: no restart
    };
    const std::vector<Case> cases{
        {1280, 720, QStringLiteral("restart 1280x720")},
        {2560, 720, QStringLiteral("restart 2560x720")}, // larger one way, smaller the other
        // At or above the host: sent on too, so a reduced capture gets its full size back (the
        // capture leaves one at full size as it is).
        {1920, 1080, QStringLiteral("restart 1920x1080")},
        {2560, 1440, QStringLiteral("restart 2560x1440")},
        {0, 720, {}},
        {-5, -5, {}},
        {319, 720, {}},
        {1280, 199, {}},
        {16385, 900, {}},
        {320, 200, QStringLiteral("restart 320x200")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.w).arg(c.h).toStdString());
        calls.clear();
        share.handleViewerScreenInfo(QStringLiteral("2"), ViewerScreenInfo{c.w, c.h});
        EXPECT_EQ(calls, c.restart.isEmpty() ? QStringList{} : QStringList{c.restart});
    }
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] Viewer screen: 2560x1440px — restarting capture to match")));
    EXPECT_TRUE(logged(capture, QStringLiteral("viewer screen 0x720 from 2 ignored — out of range")));

    fake->restartFails = true;
    share.handleViewerScreenInfo(QStringLiteral("2"), {1280, 720});
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] Adaptive resolution restart failed: display gone")));
    EXPECT_TRUE(share.capture()); // the share goes on
}

TEST_F(ShareCaptureTest, APrivacyStopEndsTheShareDropsTheCaptureAndSaysWhyOnce)
{
    share.applyProtectedWindows({42}, 0); // a panel kept out of the picture
    LogCapture capture;
    share.stopScreenShareForPrivacy(QStringLiteral("consent panel"));
    EXPECT_TRUE(
        logged(capture, QStringLiteral("[Session] stopping the share so nothing private is captured (consent panel)")));
    EXPECT_EQ(calls, (QStringList{QStringLiteral("stopScreenShare"), QStringLiteral("detach"),
                                  QStringLiteral("captureEnded"), QStringLiteral("stop")}));
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Stopped sharing your screen to keep this request private")});
    EXPECT_FALSE(share.capture());

    // Nothing shared and nothing captured: no line, no toast.
    LogCapture quiet;
    share.stopScreenShareForPrivacy(QStringLiteral("again"));
    EXPECT_TRUE(quiet.lines().isEmpty());
    EXPECT_EQ(toasts.size(), 1);
}

TEST_F(ShareCaptureTest, APanelRequestIsAnsweredToThePanelsUnderTheAskersNumber)
{
    using vornix::capture::CaptureFilterInstall;
    share.applyProtectedWindows({42, 43}, 5);
    EXPECT_EQ(fake->protectedAsked, (std::vector<std::set<uint32_t>>{{42, 43}}));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0], std::make_pair(std::uint64_t{5}, CaptureFilterInstall::installed(9)));

    // Between shares the set is kept for the next one, and the answer is that nothing captures.
    share.end();
    share.applyProtectedWindows({44}, 6);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1], std::make_pair(std::uint64_t{6}, CaptureFilterInstall::noCapture()));
    EXPECT_EQ(share.protectedWindowIDs(), std::set<uint32_t>{44});
}

TEST_F(ShareCaptureTest, ACaptureThatKeepsItsDelegateLeavesTheWaitingPanelsToTheirDeadline)
{
    sharing = false;
    fake->keepsDelegate = true;
    LogCapture capture;
    share.stopScreenShareForPrivacy(QStringLiteral("filter failed"));
    EXPECT_EQ(calls, (QStringList{QStringLiteral("detach"), QStringLiteral("stop")}));
    EXPECT_TRUE(logged(capture, QStringLiteral("capture dropped with its delegate attached")));
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Stopped sharing your screen to keep it private")});
}

} // namespace
