// The pure parts of the session controller: connection status, the rate-limited log, the logged
// end reason, the ICE server list, private addresses, and the ringtone player's rules.
#include "SessionFakes.h"

#include "VornixCore/session/CallEndReason.h"
#include "VornixCore/session/IceServers.h"
#include "VornixCore/session/RateLimitedLog.h"
#include "VornixCore/session/RingtonePlayer.h"
#include "VornixCore/session/ServerConnectionStatus.h"
#include "VornixCore/session/SessionController.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

using namespace vornix::session;
using vornix::platform::LogCapture;
using vornix::session::test::FixedSoundFiles;
using vornix::session::test::RecordingSoundOutput;
using vornix::test::logged;

namespace {

// A fixed UTC base time: the cases below pass it, or an offset from it, as the current time, so no
// result depends on the machine's clock or zone.
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'767'225'600, Qt::UTC);

// Both inputs are plain values, so the rule is tested without a client or a server. Signed out
// wins over whatever the subscription says; once signed in, the subscription alone decides.
TEST(ServerConnectionStatus, DerivedFromSignInFirstThenTheSubscription)
{
    EXPECT_EQ(deriveServerConnectionStatus(false, true), ServerConnectionStatus::signedOut); // stale client
    // No subscription state yet counts the same as a subscription that is down.
    EXPECT_EQ(deriveServerConnectionStatus(true, std::nullopt), ServerConnectionStatus::notConnected);
    EXPECT_EQ(deriveServerConnectionStatus(true, false), ServerConnectionStatus::notConnected);
    EXPECT_EQ(deriveServerConnectionStatus(true, true), ServerConnectionStatus::connected);
    // The text forms are compared literally, so renaming an enumerator's string breaks this test
    // even when the derivation still holds.
    EXPECT_EQ(toString(ServerConnectionStatus::notConnected), QStringLiteral("notConnected"));
    EXPECT_EQ(toString(ServerConnectionStatus::signedOut), QStringLiteral("signedOut"));
}

// The caller hands in the time, so a 30 second window is tested without waiting. A call that
// returns true also stores its time for the key; a refused call leaves the stored time alone.
TEST(RateLimitedLog, OneLinePerKeyPerWindow)
{
    RateLimitedLog log;
    EXPECT_TRUE(log.shouldLog(QStringLiteral("a"), t0));
    // 29.9 s after the accepted line is still inside the window.
    EXPECT_FALSE(log.shouldLog(QStringLiteral("a"), t0.addMSecs(29'900)));
    EXPECT_TRUE(log.shouldLog(QStringLiteral("b"), t0.addMSecs(29'900))); // keys are independent
    EXPECT_TRUE(log.shouldLog(QStringLiteral("a"), t0.addSecs(30)));      // the refusal did not move it
    // The line accepted at 30 s opened a new window, so 59 s is only 29 s into it and is refused.
    EXPECT_FALSE(log.shouldLog(QStringLiteral("a"), t0.addSecs(59)));
    // A clock that went back stays refused until the window has passed after the stored time.
    EXPECT_FALSE(log.shouldLog(QStringLiteral("a"), t0.addSecs(10)));
    // 60 - 30 is exactly 30 s, and the window's end is open again: the limit refuses less than 30
    // s, not 30 s itself.
    EXPECT_TRUE(log.shouldLog(QStringLiteral("a"), t0.addSecs(60)));
}

// The rule has two inputs beyond the given reason: which peer left, if one did, and what is known
// of each peer's ICE state. A drop replaces the reason with "ice_disconnected", except when the
// departing peer's own drop came so shortly before the end that it was part of its hang-up.
TEST(CallEndReason, AnIceDropTurnsTheReasonUnlessTheDepartingPeerHungUpRightAfterIt)
{
    using CallEndReason::Peer;
    const QString a = QStringLiteral("A");
    const QString b = QStringLiteral("B");
    // One row of the table. An empty departing value stands for an end that no peer's leaving
    // caused; a peer is its id, whether its ICE connection dropped, and when, if that is known.
    struct Case {
        const char* what;
        QString reason;
        std::optional<QString> departing;
        std::vector<Peer> peers;
        QString expected;
    };
    // The two timed rows bracket the grace period: 1.5 s before the end keeps "remote_peer_ended",
    // 2.5 s turns it. The grace covers the departing peer alone, so b's drop at the very moment of
    // the end still turns the reason although a is the one leaving. With nobody departing there is
    // no grace either, and a drop without a time cannot claim it.
    const std::vector<Case> cases{
        {"no peers", QStringLiteral("user_button_hangup"), std::nullopt, {}, QStringLiteral("user_button_hangup")},
        {"drop 1.5 s before the end",
         QStringLiteral("remote_peer_ended"),
         a,
         {{a, true, t0.addMSecs(-1500)}},
         QStringLiteral("remote_peer_ended")},
        {"drop 2.5 s before the end",
         QStringLiteral("remote_peer_ended"),
         a,
         {{a, true, t0.addMSecs(-2500)}},
         QStringLiteral("ice_disconnected")},
        {"another peer dropped",
         QStringLiteral("remote_peer_ended"),
         a,
         {{a, false, {}}, {b, true, t0}},
         QStringLiteral("ice_disconnected")},
        {"hang-up with a drop",
         QStringLiteral("user_button_hangup"),
         std::nullopt,
         {{a, true, t0}},
         QStringLiteral("ice_disconnected")},
        {"drop without a time",
         QStringLiteral("remote_peer_ended"),
         a,
         {{a, true, std::nullopt}},
         QStringLiteral("ice_disconnected")},
        {"healthy peers",
         QStringLiteral("system_sleep"),
         std::nullopt,
         {{a, false, {}}, {b, false, {}}},
         QStringLiteral("system_sleep")},
    };
    // The last argument is the time of the end, so a drop at t0 minus 1500 ms is 1.5 s old. The
    // streamed text names the failing row.
    for (const auto& c : cases) {
        EXPECT_EQ(CallEndReason::endReasonToLog(c.reason, c.departing, c.peers, t0), c.expected) << c.what;
    }
    // The free text is lowercased, its space becomes an underscore, and "peer_ended_" goes in
    // front, giving one token for the log.
    EXPECT_EQ(CallEndReason::peerEnded(QStringLiteral("Disconnect timeout")),
              QStringLiteral("peer_ended_disconnect_timeout"));
}

// The list has at most one STUN entry followed by one entry holding the relays with their
// credentials. Order matters in the expectations: the relay URIs are compared as a list, not as a
// set.
TEST(IceServers, StunFirstThenEveryRelayUdpBeforeTcpBeforeTls)
{
    // The capture has to exist before the first build, since the log lines checked below are
    // written during that call.
    LogCapture capture;
    vornix::api::TurnCredentials creds;
    creds.username = QStringLiteral("1767225600:ada");
    creds.credential = QStringLiteral("s3cret-relay-password");
    // Handed over in the wrong order on purpose: TLS, TCP, then two UDP relays. The two UDP ones
    // must keep their given order, relay.test before second.test, so the sort has to be stable
    // within a transport.
    creds.uris = {
        QStringLiteral("turns:relay.test:5349?transport=tcp"), QStringLiteral("turn:relay.test:3478?transport=tcp"),
        QStringLiteral("turn:relay.test:3478?transport=udp"), QStringLiteral("turn:second.test:3478?transport=udp")};
    const auto servers = IceServers::build(creds);
    // An assertion that ends the test, because the lines below index both entries.
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].urls.size(), 4);
    // The public STUN entry carries no login; the credentials belong to the relay entry alone.
    EXPECT_FALSE(servers[0].username);
    EXPECT_EQ(servers[1].urls, (QStringList{QStringLiteral("turn:relay.test:3478?transport=udp"),
                                            QStringLiteral("turn:second.test:3478?transport=udp"),
                                            QStringLiteral("turn:relay.test:3478?transport=tcp"),
                                            QStringLiteral("turns:relay.test:5349?transport=tcp")}));
    EXPECT_EQ(servers[1].username, creds.username);
    EXPECT_EQ(servers[1].credential, creds.credential);
    // The count takes in "turn:" and "turns:" alike, hence four.
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] iceConfig turnUris=4")));
    EXPECT_FALSE(capture.dump().contains(creds.credential)); // the relay password never reaches a log
    EXPECT_FALSE(capture.dump().contains(QStringLiteral("1767225600:ada")));

    // Emptied so that the lines expected next must come from the next build and cannot be matched
    // by earlier ones.
    capture.clear();
    // Without credentials the STUN entry remains, and a warning says that there is no relay to
    // fall back on.
    const auto stunOnly = IceServers::build(std::nullopt);
    ASSERT_EQ(stunOnly.size(), 1u);
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] WARNING: No TURN servers")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] iceConfig turnUris=0")));

    // All "stun:" URIs still make an entry, but count no relays.
    creds.uris = {QStringLiteral("stun:relay.test:3478")};
    capture.clear();
    // The second entry is made because there are URIs at all, while the logged number counts
    // relays among them, so the two can differ.
    EXPECT_EQ(IceServers::build(creds).size(), 2u);
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] iceConfig turnUris=0")));
}

// A development service on this machine hands out everything its loopback peers need: no public
// STUN host is looked up then, while a service elsewhere keeps the built-in list.
TEST(IceServers, PublicStunOnlyForAServiceElsewhere)
{
    using PublicStun = IceServers::PublicStun;
    const struct {
        const char* cable;
        PublicStun expected;
    } cases[] = {
        {"ws://127.0.0.1:8787/cable", PublicStun::leftOut},
        {"ws://localhost:8787/cable", PublicStun::leftOut},
        {"ws://[::1]:8787/cable", PublicStun::leftOut},
        {"wss://vornix.app/cable", PublicStun::builtIn},
        {"ws://192.168.1.20:8787/cable", PublicStun::builtIn},
        {"ws://127.0.0.1.example.test/cable", PublicStun::builtIn},
        {"", PublicStun::builtIn},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IceServers::publicStunFor(QString::fromLatin1(c.cable)), c.expected) << c.cable;

    LogCapture capture;
    vornix::api::TurnCredentials creds;
    creds.username = QStringLiteral("u");
    creds.credential = QStringLiteral("p");
    creds.uris = {QStringLiteral("turn:127.0.0.1:3478?transport=udp")};
    // With the public servers left out there is no STUN entry in front, so the relay entry moves
    // up to index 0.
    const auto servers = IceServers::build(creds, PublicStun::leftOut);
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].urls, creds.uris);
    for (const auto& url : servers[0].urls)
        EXPECT_FALSE(url.startsWith(QStringLiteral("stun:"))) << url.toStdString();
    EXPECT_TRUE(logged(capture, QStringLiteral("public STUN servers left out")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] iceConfig turnUris=1")));
    // Neither public servers nor credentials: the result is an empty list, not an entry without
    // URLs.
    EXPECT_TRUE(IceServers::build(std::nullopt, PublicStun::leftOut).empty());
}

// The rule covers the three private IPv4 ranges, 10.x.x.x, 172.16.x.x to 172.31.x.x and
// 192.168.x.x.
TEST(SessionController, PrivateAddresses)
{
    struct Case {
        const char* address;
        bool isPrivate;
    };
    for (const auto& c : std::vector<Case>{{"10.1.2.3", true},
                                           {"172.15.0.1", false},
                                           {"172.16.0.1", true},
                                           {"172.31.255.255", true},
                                           {"172.32.0.1", false},
                                           {"192.168.1.1", true},
                                           {"192.169.0.1", false},
                                           {"10.0.0", false},
                                           {"fe80::1", false},
                                           {"8.8.8.8", false}}) {
        EXPECT_EQ(SessionController::isPrivateIP(QString::fromLatin1(c.address)), c.isPrivate) << c.address;
    }
}

// MARK: ringtone

FixedSoundFiles files(bool withRingtone, bool withTheme)
{
    // The ringtone and the theme are switched separately, which gives the player the app's own
    // sound, the fallback, or nothing to play.
    return FixedSoundFiles(withRingtone ? std::optional<QString>(QStringLiteral("/sounds/vornix-ring.wav"))
                                        : std::nullopt,
                           withTheme ? std::optional<QString>(QStringLiteral("/theme/")) : std::nullopt);
}

// The fake output writes down each play and stop in order and counts what is still playing, so the
// test can see overlaps as well as calls.
TEST(RingtonePlayer, OneLoopAtATimeAndMutingOnlyStopsNewSounds)
{
    RecordingSoundOutput out;
    const auto installed = files(true, true);
    RingtonePlayer player(out, installed);
    // Ringback and ringing loop the same file and differ in volume, 0.3 against 0.6, which is how
    // the event list tells them apart. The stop comes before the second play, so two loops do not
    // overlap.
    player.startRingback();
    player.startRinging(); // replaces the ringback
    EXPECT_EQ(out.events,
              (QStringList{QStringLiteral("play vornix-ring.wav 0.3 loop"), QStringLiteral("stop vornix-ring.wav"),
                           QStringLiteral("play vornix-ring.wav 0.6 loop")}));
    EXPECT_EQ(out.playing, 1);

    player.setMuted(true);
    player.startRingback(); // suppressed, the loop goes on
    // Also suppressed: the counts below still show just the ringing loop.
    player.playOneShot(QStringLiteral("Glass"), 0.3);
    EXPECT_EQ(out.playing, 1);
    EXPECT_EQ(out.looping, 1);
    // Stopping works while muted; otherwise a loop that was running when the user muted could not
    // be ended.
    player.stopRinging();
    EXPECT_EQ(out.playing, 0);
    EXPECT_EQ(out.looping, 0);
}

// One-shots replace one another, while the pops of a celebration are a group that plays together.
TEST(RingtonePlayer, OneShotsCutEachOtherOffAndPopsPlayAllOrNone)
{
    RecordingSoundOutput out;
    const auto installed = files(true, true);
    RingtonePlayer player(out, installed);
    player.playOneShot(QStringLiteral("Glass"), 0.3);
    // Here the new sound starts first and the old one is stopped after it, the reverse of the
    // order used for loops.
    player.playOneShot(QStringLiteral("end_record.caf"), 0.4);
    EXPECT_EQ(out.events, (QStringList{QStringLiteral("play Glass 0.3 once"),
                                       QStringLiteral("play end_record.caf 0.4 once"), QStringLiteral("stop Glass")}));
    out.events.clear();
    // Each offset in seconds becomes a delay with 30 ms added: 0.33 gives 360 ms and 1.0 gives
    // 1030 ms. The volume falls from 0.35 to 0.28 to 0.22 and stays there for the fourth pop. No
    // stop event is expected, so the running one-shot is left alone.
    player.playFirstCallPops({0.0, 0.33, 0.66, 1.0});
    EXPECT_EQ(out.events,
              (QStringList{QStringLiteral("play Pop 0.35 once +30ms"), QStringLiteral("play Pop 0.28 once +360ms"),
                           QStringLiteral("play Pop 0.22 once +690ms"), QStringLiteral("play Pop 0.22 once +1030ms")}));
    out.events.clear();
    player.playFirstCallPops({}); // nothing plays, the last celebration's pops stay
    EXPECT_TRUE(out.events.isEmpty());
    // From here on the fake refuses to open a sound. The player must log the failure and return
    // normally, as a call goes on without its ringtone.
    out.failOpen = true;
    LogCapture capture;
    player.startRinging();
    EXPECT_TRUE(logged(capture, QStringLiteral("[RingtonePlayer] Failed to play: cannot open")));
}

TEST(RingtonePlayer, FallsBackToTheThemeAndIsSilentWithoutAnySound)
{
    RecordingSoundOutput out;
    // With no ringtone of its own the player loops the theme's "Tink" at the ringing volume, 0.6.
    const auto themeOnly = files(false, true);
    RingtonePlayer themed(out, themeOnly);
    themed.startRinging();
    EXPECT_EQ(out.events, QStringList{QStringLiteral("play Tink 0.6 loop")});

    // A second output, so that the silent player's events are not mixed with those of the themed
    // one.
    RecordingSoundOutput none;
    LogCapture capture;
    const auto nothing = files(false, false);
    RingtonePlayer silent(none, nothing);
    silent.startRinging();
    silent.playOneShot(QStringLiteral("Glass"), 0.3);
    EXPECT_TRUE(none.events.isEmpty());
    // Having no sound installed is a normal state and logs nothing, unlike a sound that exists and
    // fails to open.
    EXPECT_TRUE(capture.lines().isEmpty());
}

TEST(SoundFiles, TheSystemSoundNamesMapOntoTheInstalledThemeAndTheRingtoneIsTheAppsOwn)
{
    // Bare sound names and names with a ".caf" ending both go through the same lookup and end at
    // an ".oga" file.
    for (const auto* name : {"Glass", "Tink", "Pop", "Blow", "screen_sharing_started.caf", "end_record.caf"}) {
        const auto file = vornix::platform::SoundFiles::systemSound(QString::fromLatin1(name));
        ASSERT_TRUE(file) << name;
        EXPECT_TRUE(file->endsWith(QStringLiteral(".oga"))) << file->toStdString();
    }
    // A string that is not a known sound name gives no file, rather than a path built from it.
    EXPECT_FALSE(vornix::platform::SoundFiles::systemSound(QStringLiteral("../../etc/passwd")));
    const auto ring = vornix::platform::SoundFiles::ringtone();
    ASSERT_TRUE(ring);
    EXPECT_TRUE(ring->endsWith(QStringLiteral("/vornix-ring.wav")));
}

// The real output: a missing file is refused; the ringtone plays (or, with no sound server, is a
// silent stand-in) and stops on request.
TEST(SoundOutput, TheSystemOutputPlaysTheRingtoneOrStaysSilentWithoutASoundServer)
{
    auto& output = vornix::platform::SoundOutput::system();
    QString error;
    // The request holds the file, the volume, whether to loop, and a start delay, left empty here.
    const vornix::platform::SoundRequest missing{QStringLiteral("/nonexistent/vornix-ring.wav"), 0.5, false, {}};
    // A refusal is an empty result with the reason written to the error text.
    EXPECT_FALSE(output.play(missing, &error));
    EXPECT_FALSE(error.isEmpty());

    const auto ring = vornix::platform::SoundFiles::ringtone();
    ASSERT_TRUE(ring);
    const vornix::platform::SoundRequest looping{*ring, 0.1, true, {}};
    auto playback = output.play(looping, &error);
    ASSERT_TRUE(playback) << error.toStdString();
    vornix::test::spin(50);
    playback->stop();
    playback->stop(); // again: harmless
    const vornix::platform::SoundRequest later{*ring, 0.1, false, vornix::platform::fromSeconds(0.03)};
    auto delayed = output.play(later, &error);
    ASSERT_TRUE(delayed);
    // Letting go of the playback cancels a start that is still waiting, here 30 ms away. The 60 ms
    // that follow run past that moment, so a start that was not cancelled would happen within the
    // test.
    delayed.reset(); // dropped before it starts
    vornix::test::spin(60);
}

} // namespace
