// The local preview of a share without a call: opened only while sharing alone and only from a
// connection that carries this side's screen, brought forward rather than opened twice, and the
// display's wake hold taken while it shows and let go (with its line) when the user closes it.
#include "VornixCore/session/SoloPreview.h"
#include "support/FakeWebRTCClient.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"

#include <gtest/gtest.h>

using namespace vornix;
using namespace vornix::session;
using platform::LogCapture;
using test::logged;

namespace {

class Track final : public media::VideoTrack {
public:
    explicit Track(QString id) : m_id(std::move(id)) {}
    QString trackId() const override { return m_id; }
    bool isEnabled() const override { return true; }

private:
    QString m_id;
};

class SharingClient final : public test::FakeWebRTCClient {
public:
    using FakeWebRTCClient::FakeWebRTCClient;
    media::VideoTrackPtr track;
    media::VideoTrackPtr sharedVideoTrack() const override { return track; }
};

class Window final : public PreviewWindow {
public:
    explicit Window(QStringList& log) : m_log(log) {}
    void bringToFront() override { m_log << QStringLiteral("front"); }
    PreviewCloseWatch* watch = nullptr; // told when the user closes it

private:
    QStringList& m_log;
};

// Counts the holds taken since the last release.
class CountedHold final : public DisplaySleepControl {
public:
    int count = 0;
    void preventDisplaySleep() override { ++count; }
    bool allowDisplaySleep() override { return std::exchange(count, 0) > 0; }
};

// Opens a recording window for every preview asked for; shares alone while `solo` is set.
class SoloPreviewTest : public ::testing::Test, public PreviewWindows, public ShareState {
protected:
    std::shared_ptr<PreviewWindow> openPreview(const media::VideoTrackPtr& track, const media::WebRTCClientPtr& client,
                                               PreviewCloseWatch& watch) override
    {
        log << QStringLiteral("open %1 %2").arg(track->trackId(), client->peerId().rawValue);
        last = std::make_shared<Window>(log);
        last->watch = &watch;
        return last;
    }
    bool isSharing() const override { return solo; }
    bool isSoloSharing() const override { return solo; }
    void sendSharingStatus(bool, media::ChannelsRole&) override {}

    std::shared_ptr<SharingClient> peer(const QString& id, const char* trackId = nullptr)
    {
        auto client = std::make_shared<SharingClient>(id);
        if (trackId)
            client->track = std::make_shared<Track>(QString::fromLatin1(trackId));
        store.add(std::make_shared<callflow::PeerSession>(callflow::PeerID(id), client, id, false,
                                                          callflow::PeerSession::State::connected,
                                                          callflow::PeerIdentity::unknown()));
        return client;
    }

    callflow::PeerSessionStore store;
    bool solo = true;
    CountedHold hold;
    QStringList log;
    std::shared_ptr<Window> last;
    SoloPreview preview{store, *this, hold, *this};
};

TEST_F(SoloPreviewTest, NothingOpensUnlessSharingAloneWithAScreenTrack)
{
    struct Case {
        const char* name;
        bool solo;
        bool withTrack;
    };
    for (const Case& c : {Case{"in a call", false, true}, Case{"solo without a track", true, false}}) {
        store.removeAll();
        log.clear();
        solo = c.solo;
        peer(QStringLiteral("p1"), c.withTrack ? "screen0" : nullptr);
        preview.open();
        EXPECT_TRUE(log.isEmpty()) << c.name;
        EXPECT_EQ(preview.window(), nullptr) << c.name;
        EXPECT_EQ(hold.count, 0) << c.name;
    }
}

TEST_F(SoloPreviewTest, OpensTheFirstSharedTrackOnceThenBringsItForward)
{
    peer(QStringLiteral("a"));
    peer(QStringLiteral("b"), "screen-b");
    peer(QStringLiteral("c"), "screen-c");
    preview.open();
    EXPECT_EQ(log, QStringList{QStringLiteral("open screen-b b")});
    EXPECT_EQ(preview.window(), last.get());
    EXPECT_EQ(hold.count, 1);

    preview.open();
    EXPECT_EQ(log, (QStringList{QStringLiteral("open screen-b b"), QStringLiteral("front")}));
    EXPECT_EQ(hold.count, 1) << "one hold for one window";
}

TEST_F(SoloPreviewTest, TheUserClosingItLetsGoOfTheWindowAndTheWakeHold)
{
    peer(QStringLiteral("a"), "screen0");
    preview.open();
    ASSERT_TRUE(last);
    LogCapture capture;
    last->watch->previewClosedByUser();
    EXPECT_EQ(preview.window(), nullptr);
    EXPECT_EQ(hold.count, 0);
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] Display sleep prevention disabled")));

    // Without a hold to let go, the line does not claim one.
    LogCapture second;
    preview.open();
    hold.count = 0;
    last->watch->previewClosedByUser();
    EXPECT_FALSE(logged(second, QStringLiteral("[Session] Display sleep prevention disabled")));

    // Asked again, a new window opens.
    log.clear();
    preview.open();
    EXPECT_EQ(log, QStringList{QStringLiteral("open screen0 a")});
}

} // namespace
