// A viewer window's file transfers reached through the session's transfer router: the peer's
// channel messages and the channel's closing go to the window showing that peer, and to nothing
// once it is closed (then the host-side manager takes the peer's offers).
#include "QuietViewerCalls.h"

#include "VornixAppCore/transfer/TossletWindowViews.h"
#include "VornixAppCore/viewer/ViewerWindows.h"
#include "VornixCore/transfer/TossletRouter.h"

#include "support/FakeWebRTCClient.h"
#include "support/ManualClock.h"
#include "support/RunningCallTosslets.h"
#include "support/ScratchAvatars.h"
#include "support/TestUtil.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vornix;
using namespace vornix::viewer;

namespace {

TEST(ViewerTransfers, ThePeersChannelReachesItsWindowsTransfersOnlyWhileTheWindowIsOpen)
{
    platform::ManualClock clock;
    platform::NotificationCenter center;
    test::QuietViewerCalls calls;
    test::ScratchAvatars avatars;
    ViewerWindows windows(calls, avatars.cache, ViewerSettings{.automated = true, .clock = &clock, .center = &center});
    const peer::PeerID host(QStringLiteral("host"));
    auto client = std::make_shared<test::FakeWebRTCClient>(QStringLiteral("host"));
    windows.openViewer(QStringLiteral("host"), QStringLiteral("Ada"), client, nullptr);
    auto* viewer = windows.controller(QStringLiteral("host"));
    ASSERT_TRUE(viewer && viewer->transferViews());
    auto& manager = viewer->transferViews()->manager();
    EXPECT_EQ(windows.transfers(host), &manager);
    EXPECT_EQ(windows.transfers(peer::PeerID(QStringLiteral("someone"))), nullptr);

    // Counts the host-side managers asked for; makes none.
    struct CountedHosts final : transfer::HostTossletMaker {
        int made = 0;
        std::unique_ptr<transfer::HostTossletManager> makeHostManager(const media::WebRTCClientPtr&) override
        {
            ++made;
            return nullptr;
        }
    } hosts;
    int& hostManagersMade = hosts.made;
    test::RunningCallTosslets call;
    transfer::TossletRouter router(hosts, windows, call);

    // The viewer offers a file; the channel closes before the host answers: the offer fails.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("some notes");
    file.close();
    const auto id = manager.handleDrop({file.fileName()});
    ASSERT_TRUE(id);
    EXPECT_TRUE(client->calls.contains(QStringLiteral("sendTossletControlData")));
    router.channelClosed(client);
    const auto history = manager.engine().transferHistory();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().outcome.kind, transfer::TossletTransferRecord::Outcome::Kind::failed);
    EXPECT_EQ(hostManagersMade, 0);

    // A message for the window goes to it, not to a host-side manager.
    router.controlMessage(client, QByteArray("{}"));
    EXPECT_EQ(hostManagersMade, 0);

    windows.closeAllViewers();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(windows.transfers(host), nullptr);
    router.controlMessage(client, QByteArray("{}"));
    EXPECT_EQ(hostManagersMade, 1);
}

} // namespace
