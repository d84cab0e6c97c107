// The remote-control consent tables of both sides, row by row.
#include "VornixCore/collaboration/RemoteControlPolicy.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vornix::collaboration;
namespace hc = hostcontrol;
namespace vc = viewercontrol;
using S = IncomingControl;
using P = ViewerControlPhase;
using N = ViewerControlNotice;
using RCS = RemoteControlState;

namespace {

// A fixed instant handed to the policy as the current time. The rows can then test the exact edge
// of the waiting time without depending on the real clock.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'767'225'600, Qt::UTC);

// The decision for an event that does not apply: the standing and the refusal time stay as they
// were, no state is sent to the viewer and all three flags are off.
HostControlDecision unchanged(S current, std::optional<QDateTime> deniedAt = {})
{
    return {current, deniedAt, std::nullopt, false, false, false};
}

// The three flags at the end of each expected decision follow the standing. The first is set when
// a request newly becomes pending, the second when a pending request is settled or ends, the third
// when granted control ends.
TEST(HostControlPolicy, TheTableRowByRow)
{
    // An older refusal time, used to show that a new refusal replaces it with kNow while an event
    // that does not apply leaves it alone.
    const auto earlier = kNow.addSecs(-60);
    struct Row {
        const char* name;
        HostControlEvent event;
        S current;
        std::optional<QDateTime> deniedAt;
        bool sharing;
        bool contact;
        HostControlDecision expected;
    };
    // A request within 10 s of a refusal is answered with denied and never becomes pending: 9.9 s
    // is still too early, exactly 10 s is enough. A contact skips this wait and is granted at
    // once. Asking again while pending or granted only repeats the current state. When a
    // connection ends, revoked is sent only if the event says the channel is still open.
    const Row rows[] = {
        {"request while not sharing keeps granted",
         hc::Requested{},
         S::granted,
         {},
         false,
         true,
         {S::granted, {}, RCS::revoked, false, false, false}},
        {"repeated request while granted",
         hc::Requested{},
         S::granted,
         {},
         true,
         false,
         {S::granted, {}, RCS::granted, false, false, false}},
        {"repeated request while pending",
         hc::Requested{},
         S::pending,
         {},
         true,
         false,
         {S::pending, {}, RCS::pending, false, false, false}},
        {"contact granted at once whatever deniedAt",
         hc::Requested{},
         S::none,
         kNow.addMSecs(-100),
         true,
         true,
         {S::granted, kNow.addMSecs(-100), RCS::granted, false, false, false}},
        {"non-contact 9.9 s after a refusal",
         hc::Requested{},
         S::none,
         kNow.addMSecs(-9900),
         true,
         false,
         {S::none, kNow.addMSecs(-9900), RCS::denied, false, false, false}},
        {"non-contact exactly 10 s after a refusal",
         hc::Requested{},
         S::none,
         kNow.addMSecs(-10000),
         true,
         false,
         {S::pending, kNow.addMSecs(-10000), RCS::pending, true, false, false}},
        {"non-contact never refused",
         hc::Requested{},
         S::none,
         {},
         true,
         false,
         {S::pending, {}, RCS::pending, true, false, false}},
        {"viewer cancels its pending request",
         hc::ReleasedByViewer{},
         S::pending,
         {},
         true,
         false,
         {S::none, {}, std::nullopt, false, true, false}},
        {"viewer gives control back",
         hc::ReleasedByViewer{},
         S::granted,
         {},
         true,
         false,
         {S::none, {}, std::nullopt, false, false, true}},
        {"host allows", hc::Allowed{}, S::pending, {}, true, false, {S::granted, {}, RCS::granted, false, true, false}},
        {"host denies",
         hc::Denied{},
         S::pending,
         earlier,
         true,
         false,
         {S::none, kNow, RCS::denied, false, true, false}},
        {"card times out",
         hc::TimedOut{},
         S::pending,
         {},
         true,
         false,
         {S::none, kNow, RCS::denied, false, true, false}},
        {"denied without a card", hc::Denied{}, S::none, {}, true, false, unchanged(S::none)},
        {"host stops control",
         hc::StoppedByHost{},
         S::granted,
         {},
         true,
         false,
         {S::none, {}, RCS::revoked, false, false, true}},
        {"host stop while pending does nothing",
         hc::StoppedByHost{},
         S::pending,
         {},
         true,
         false,
         unchanged(S::pending)},
        {"allowed after granted does nothing", hc::Allowed{}, S::granted, {}, true, false, unchanged(S::granted)},
        {"connection gone while granted",
         hc::ConnectionEnded{false},
         S::granted,
         {},
         true,
         false,
         {S::none, {}, std::nullopt, false, false, true}},
        {"sharing ended while granted, channel open",
         hc::ConnectionEnded{true},
         S::granted,
         {},
         false,
         false,
         {S::none, {}, RCS::revoked, false, false, true}},
        {"connection ended while pending",
         hc::ConnectionEnded{true},
         S::pending,
         {},
         true,
         false,
         {S::none, {}, RCS::revoked, false, true, false}},
        {"connection ended with no standing", hc::ConnectionEnded{true}, S::none, earlier, true, false,
         unchanged(S::none, earlier)},
    };
    // EXPECT and not ASSERT, so one wrong row does not hide the others. The row's name is printed
    // to tell which one failed.
    for (const auto& row : rows) {
        EXPECT_EQ(HostControlPolicy::decide(row.event, row.current, row.deniedAt, row.sharing, row.contact, kNow),
                  row.expected)
            << row.name;
    }
}

// An expected decision holds the next phase, then what to send (true to ask for control, false to
// give it up, nothing to stay silent), then the notice to show, if any.
TEST(ViewerControlPolicy, TheTableRowByRow)
{
    struct Row {
        ViewerControlEvent event;
        P current;
        ViewerControlDecision expected;
    };
    // Messages from the host never move an idle viewer, so a late granted cannot start control
    // that the user has already stopped. Stop sends false from pending and assumed, but nothing
    // from idle. NoAnswer turns requested into assumed and leaves pending alone. A revoked shows
    // the notice only from assumed or controlling, because a viewer that is still asking has
    // nothing to be taken back.
    const Row rows[] = {
        {vc::TakeControl{}, P::idle, {P::requested, true, std::nullopt}},
        {vc::TakeControl{}, P::requested, {P::requested, std::nullopt, std::nullopt}},
        {vc::TakeControl{}, P::controlling, {P::controlling, std::nullopt, std::nullopt}},
        {vc::Stop{}, P::idle, {P::idle, std::nullopt, std::nullopt}},
        {vc::Stop{}, P::pending, {P::idle, false, std::nullopt}},
        {vc::Stop{}, P::assumed, {P::idle, false, std::nullopt}},
        {vc::NoAnswer{}, P::requested, {P::assumed, std::nullopt, std::nullopt}},
        {vc::NoAnswer{}, P::pending, {P::pending, std::nullopt, std::nullopt}},
        {vc::Permission{true}, P::idle, {P::idle, std::nullopt, N::accessibilityOn}},
        {vc::Permission{false}, P::controlling, {P::controlling, std::nullopt, N::waitingForAccessibility}},
        {vc::State{RCS::pending}, P::idle, {P::idle, std::nullopt, std::nullopt}},
        {vc::State{RCS::pending}, P::controlling, {P::pending, std::nullopt, N::waitingForPerson}},
        {vc::State{RCS::granted}, P::assumed, {P::controlling, std::nullopt, std::nullopt}},
        {vc::State{RCS::granted}, P::idle, {P::idle, std::nullopt, std::nullopt}},
        {vc::State{RCS::denied}, P::idle, {P::idle, std::nullopt, std::nullopt}},
        {vc::State{RCS::denied}, P::requested, {P::idle, std::nullopt, N::declined}},
        {vc::State{RCS::revoked}, P::requested, {P::idle, std::nullopt, std::nullopt}},
        {vc::State{RCS::revoked}, P::assumed, {P::idle, std::nullopt, N::tookBack}},
        {vc::State{RCS::revoked}, P::controlling, {P::idle, std::nullopt, N::tookBack}},
        {vc::State{RCS::unsupported}, P::idle, {P::idle, std::nullopt, std::nullopt}},
        {vc::State{RCS::unsupported}, P::pending, {P::idle, std::nullopt, N::cannotControlBrowser}},
    };
    // These rows have no names, so a failure reports the index, counted from 0. A row added in the
    // middle shifts the numbers after it.
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(ViewerControlPolicy::decide(rows[i].event, rows[i].current), rows[i].expected) << "row " << i;
    }
}

TEST(ViewerControlPolicy, TakingControlTwiceSendsTheRequestOnce)
{
    auto first = ViewerControlPolicy::decide(vc::TakeControl{}, P::idle);
    // Feeds the phase from the first decision into the second, as a caller must: the policy keeps
    // no state of its own between these calls. An impatient second click then finds requested and
    // sends nothing.
    auto second = ViewerControlPolicy::decide(vc::TakeControl{}, first.next);
    EXPECT_EQ(first.send, true);
    EXPECT_EQ(second.send, std::nullopt);
}

TEST(ViewerControlNotice, TextsAndDurations)
{
    const QString name = QStringLiteral("Ada");
    // The texts are compared character by character, so the single ellipsis character and the
    // curly apostrophe further down count. The browser notice has a straight apostrophe and does
    // not use the name.
    EXPECT_EQ(noticeText(N::waitingForPerson, name), QStringLiteral("Waiting for Ada to allow control\u2026"));
    EXPECT_EQ(noticeText(N::declined, name), QStringLiteral("Ada declined"));
    EXPECT_EQ(noticeText(N::cannotControlBrowser, name), QStringLiteral("You can't control a browser"));
    EXPECT_EQ(noticeText(N::tookBack, name), QStringLiteral("Ada took back control"));
    EXPECT_EQ(noticeText(N::waitingForAccessibility, name),
              QStringLiteral("Waiting for Ada to turn on Accessibility\u2026"));
    EXPECT_EQ(noticeText(N::accessibilityOn, name), QStringLiteral("You can control Ada\u2019s screen now"));
    // The two notices that wait for the other person stay longer, 8.0 against 3.0 for news that
    // needs no action.
    EXPECT_EQ(noticeDuration(N::waitingForPerson), 8.0);
    EXPECT_EQ(noticeDuration(N::waitingForAccessibility), 8.0);
    EXPECT_EQ(noticeDuration(N::tookBack), 3.0);
}

TEST(ViewerControlPhase, ForwardingByPhase)
{
    // Input is forwarded from the moment control is requested, before any answer, and also when no
    // answer came. It stops in pending, where the host has said that a person still has to decide.
    // Forwarding is not permission: the host's own gate still drops input from a peer that is not
    // granted.
    const struct {
        P phase;
        bool forwards;
    } rows[] = {
        {P::idle, false}, {P::requested, true}, {P::pending, false}, {P::assumed, true}, {P::controlling, true},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(forwardsInput(r.phase), r.forwards);
    }
}

} // namespace
