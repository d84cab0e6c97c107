// What feedback notes and ratings carry: the call context of the feedback form (who, how long,
// which figures), the banner's texts, the rating's metadata keys and their conditions, the
// thank-you texts and the star under the pointer.
#include "VornixCore/feedback/FeedbackContext.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vornix::feedback;
using vornix::json::Json;
using vornix::stats::DetailedStats;

namespace {

// The build is left unset, which is why the metadata in these tests carries "unknown" under
// app_build.
const AppFacts kApp{QStringLiteral("6.1.0"), QStringLiteral("1.4.2"), QString()};
// The present moment is passed into currentSessionContext, so call lengths are measured against
// this fixed time and come out the same on each run.
const QDateTime kNow(QDate(2026, 6, 1), QTime(9, 0, 0), Qt::UTC);

// The calls as the form reads them, set field by field.
struct CallState final : FeedbackCallSource {
    // The defaults describe an idle application: no ids, no names, no figures, no connection time.
    // Each test sets only what its situation needs, and the context is read afresh from these
    // fields on each call.
    std::optional<QString> primary;
    std::optional<QString> pending;
    bool solo = false;
    std::map<QString, QString> contacts;
    std::map<QString, QString> sessionNames;
    std::shared_ptr<const DetailedStats> stats;
    std::optional<QDateTime> connectedAt;

    std::optional<QString> primaryPeerId() const override { return primary; }
    std::optional<QString> pendingPeerId() const override { return pending; }
    bool isSoloSharing() const override { return solo; }
    std::optional<QString> contactName(const QString& id) const override
    {
        auto it = contacts.find(id);
        // Wrapping the value in std::optional gives both branches a common type. An id that is not
        // in the map yields no value instead of an empty name, and that lets the caller move on to
        // the session's own name.
        return it == contacts.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<QString> sessionPeerName(const QString& id) const override
    {
        auto it = sessionNames.find(id);
        return it == sessionNames.end() ? std::nullopt : std::optional(it->second);
    }
    std::shared_ptr<const DetailedStats> firstSessionStats() const override { return stats; }
    std::optional<QDateTime> callConnectedAt() const override { return connectedAt; }
};

std::shared_ptr<DetailedStats> fullStats()
{
    auto s = std::make_shared<DetailedStats>();
    s->codec = QStringLiteral("VP9");
    s->frameWidth = 1920;
    s->frameHeight = 1080;
    s->fps = 29.97;
    s->transport = QStringLiteral("udp");
    s->rtt = 0.0429;
    s->packetLoss = 1.006;
    s->jitter = 0.0123;
    s->encoderImplementation = QStringLiteral("libvpx");
    s->freezeCount = 2;
    // 1.25 is exact in binary and thus a true tie at one decimal. Rounding half away from zero
    // gives the expected 1.3, where rounding to even would give 1.2.
    s->totalFreezesDuration = 1.25;
    s->framesDropped = 7;
    return s;
}

TEST(FeedbackContext, NoCallNoContext)
{
    CallState calls;
    EXPECT_FALSE(currentSessionContext(calls, kApp, kNow));
    calls.solo = true;
    calls.pending = QStringLiteral("u9"); // a leftover id while sharing alone does not count
    EXPECT_FALSE(currentSessionContext(calls, kApp, kNow));
}

TEST(FeedbackContext, RingingNamesTheOtherPartyWithoutFiguresOrDuration)
{
    CallState calls;
    calls.pending = QStringLiteral("u2");
    // No contact exists for this id, so the name comes from the session. The order is contact
    // name, then session name, then the word "them", which the end of the test reaches by clearing
    // the map.
    calls.sessionNames[QStringLiteral("u2")] = QStringLiteral("Ben B.");
    const auto context = currentSessionContext(calls, kApp, kNow);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->peerName, QStringLiteral("Ben B."));
    EXPECT_FALSE(context->durationSeconds);
    EXPECT_FALSE(context->callId);
    // The whole object is compared, so any call figure or duration key that crept in while the
    // call is still ringing would fail here.
    EXPECT_EQ(context->metadata, (Json{{"os_version", "6.1.0"}, {"app_version", "1.4.2"}, {"app_build", "unknown"}}));
    EXPECT_EQ(bannerHeadline(*context), QStringLiteral("Call with Ben B. attached"));
    EXPECT_EQ(bannerDetail(*context), QString()) << "versions alone are not the call's settings";

    calls.sessionNames.clear();
    EXPECT_EQ(currentSessionContext(calls, kApp, kNow)->peerName, QStringLiteral("them"));
}

TEST(FeedbackContext, ConnectedCallCarriesFiguresAndMinutes)
{
    CallState calls;
    calls.primary = QStringLiteral("u2");
    // A second, pending peer and a second name for u2 compete with the right answers. The primary
    // id must win over the pending one, and the contact name over the session's name; u3 has no
    // name, so choosing it would show "them".
    calls.pending = QStringLiteral("u3");
    calls.contacts[QStringLiteral("u2")] = QStringLiteral("Ben");
    calls.sessionNames[QStringLiteral("u2")] = QStringLiteral("ignored");
    calls.stats = fullStats();
    // One millisecond short of a minute: 59.999 s is cut to 59 s, and the banner divides again and
    // shows 0 min. Rounding at either step would turn this into a full minute.
    calls.connectedAt = kNow.addMSecs(-59'999);
    const auto context = currentSessionContext(calls, kApp, kNow);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->peerName, QStringLiteral("Ben"));
    EXPECT_EQ(context->durationSeconds, 59);
    const Json& m = context->metadata;
    EXPECT_EQ(m["codec"], "VP9");
    EXPECT_EQ(m["resolution"], "1920x1080");
    EXPECT_EQ(m["fps"], 29);
    EXPECT_EQ(m["transport"], "udp");
    EXPECT_EQ(m["rtt_ms"], 42);
    EXPECT_EQ(m["encoder"], "libvpx");
    EXPECT_EQ(m["duration_seconds"], 59);
    EXPECT_FALSE(m.contains("jitter_ms")) << "the form leaves the rating's extra figures out";
    EXPECT_FALSE(m.contains("freeze_count"));
    EXPECT_EQ(bannerDetail(*context), QStringLiteral("0 min \u00B7 codec, resolution, and settings included"));
}

TEST(RatingMetadata, KeysAndTheirConditions)
{
    const auto stats = fullStats();
    // The rating receives a plain pointer, so the shared pointer above has to stay alive during
    // the call. Unlike the form, the rating also carries jitter, freezes, dropped frames and
    // packet loss.
    const Json full = ratingMetadata(kApp, 125.9, stats.get());
    EXPECT_EQ(full["duration_seconds"], 125);
    EXPECT_EQ(full["jitter_ms"], 12);
    EXPECT_EQ(full["freeze_count"], 2);
    EXPECT_DOUBLE_EQ(full["total_freeze_duration_s"].get<double>(), 1.3);
    EXPECT_EQ(full["frames_dropped"], 7);
    EXPECT_DOUBLE_EQ(full["packet_loss_pct"].get<double>(), 1.01);
    EXPECT_EQ(full["resolution"], "1920x1080");
    EXPECT_EQ(full["app_build"], "unknown");

    DetailedStats quiet; // nothing measured yet
    // Default figures add no keys, so the result equals the one for a null stats pointer.
    // Unmeasured values are left out and not sent as zeros.
    const Json bare = ratingMetadata(kApp, std::nullopt, &quiet);
    EXPECT_EQ(bare, (Json{{"os_version", "6.1.0"}, {"app_version", "1.4.2"}, {"app_build", "unknown"}}));
    EXPECT_EQ(ratingMetadata(kApp, std::nullopt, nullptr), bare);

    // Figures that are not finite never make the request unwritable.
    DetailedStats odd;
    odd.fps = std::numeric_limits<double>::quiet_NaN();
    odd.packetLoss = std::numeric_limits<double>::infinity();
    odd.totalFreezesDuration = std::numeric_limits<double>::infinity();
    const Json checked = ratingMetadata(kApp, std::numeric_limits<double>::infinity(), &odd);
    // The fps key stays, with 0 in place of the NaN, while the infinite loss and freeze figures
    // lose their keys altogether.
    EXPECT_EQ(checked["fps"], 0);
    EXPECT_FALSE(checked.contains("packet_loss_pct"));
    EXPECT_FALSE(checked.contains("total_freeze_duration_s"));
    EXPECT_NO_THROW(checked.dump());
}

TEST(RatingMetadata, RoundingHalfAwayFromZero)
{
    EXPECT_DOUBLE_EQ(roundedTo(2.345, 2), 2.35);
    // The negative tie tells the rule apart from rounding up: half away from zero gives -3, while
    // always adding a half and taking the floor would give -2.
    EXPECT_DOUBLE_EQ(roundedTo(-2.5, 0), -3.0);
    EXPECT_DOUBLE_EQ(roundedTo(0.05, 1), 0.1);
    EXPECT_DOUBLE_EQ(roundedTo(1.24, 1), 1.2);
}

TEST(RatingPanelRules, ConfirmationTexts)
{
    // Ratings 1 and 2 share a text, while 4 and 5 share only the title. The values 0 and 6 lie on
    // either side of the scale and must fall back to the general text.
    const std::vector<std::tuple<int, QString, QString>> cases = {
        {1, "Thanks for being honest", "We'll work on the things that didn't land."},
        {2, "Thanks for being honest", "We'll work on the things that didn't land."},
        {3, "Thanks for the rating", "We'll keep working to make it better."},
        {4, "Thank you", "We're glad you enjoyed it."},
        {5, "Thank you", "We're so glad Vornix worked well for you."},
        {0, "Thank you", "Your feedback helps us make Vornix better."},
        {6, "Thank you", "Your feedback helps us make Vornix better."},
    };
    for (const auto& [rating, title, subtitle] : cases) {
        EXPECT_EQ(confirmationCopy(rating), std::make_pair(title, subtitle)) << rating;
    }
}

TEST(RatingPanelRules, StarUnderThePointerAndLitStars)
{
    // Five stars over a width of 180 are 36 wide each, so the star is x / 36 cut down, plus one:
    // 35.9 gives 1, 36 gives 2, 107.9 gives 3. Results are held between 1 and 5, which covers -4
    // on the left and 180, which would otherwise give 6.
    const std::vector<std::pair<double, int>> cases = {
        {0, 1}, {-4, 1}, {35.9, 1}, {36, 2}, {107.9, 3}, {179.9, 5}, {180, 5}, {400, 5},
    };
    for (const auto& [x, star] : cases)
        EXPECT_EQ(starAt(x, 180), star) << x;
    // Zero means no star. A width of 0 offers nothing to divide by, and a NaN position has no
    // defined conversion to a whole number, so both need their own answer.
    EXPECT_EQ(starAt(10, 0), 0);
    EXPECT_EQ(starAt(std::nan(""), 180), 0);

    // The first argument is the hovered star and the second the chosen rating. Any hovered star
    // wins, and 0 stands for no hover or no rating.
    EXPECT_EQ(litStars(4, 2), 4) << "hovering previews";
    EXPECT_EQ(litStars(0, 2), 2) << "leaving shows the chosen rating again";
    EXPECT_EQ(litStars(0, 0), 0);
}

} // namespace
