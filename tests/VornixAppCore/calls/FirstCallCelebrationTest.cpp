// The first-call celebration: its seeded confetti and timelines as numbers, the picture it draws
// (offscreen, at chosen moments), and the layer's life on the manual clock: pops, log lines, the
// 4.8 s end, and an end that no longer counts once the celebration was torn down or replaced.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>

#include "VornixAppCore/calls/FirstCallCelebration.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"

namespace vornix::test {
namespace {

using calls::FirstCallCelebration;
using calls::FirstCallCelebrationView;
using calls::FirstCallConfetti;
using calls::SplitMix64;

// Checks the celebration from its numbers up to its window. The generator and the seeded confetti
// come first, then the timeline functions, the view painted into an image at a given second, and
// at last the layer that shows and ends it on a ManualClock. The picture tests rely on one seed
// and size giving the same pieces: they build the confetti a second time and look for it in the
// painted image. Show, tear-down and replacement are judged by isShowing and by the log lines.
TEST(FirstCallConfetti, TheGeneratorIsSplitMix64)
{
    // These are the published first outputs of SplitMix64 for seed 0, so a change to the constants
    // or the shifts shows up here.
    SplitMix64 rng(0);
    EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(rng.next(), 0x06C45D188009454Full);
    SplitMix64 a(42);
    for (int i = 0; i < 1000; ++i) {
        const double u = a.uniform();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}

TEST(FirstCallConfetti, OneSeedAndSizeAlwaysGiveTheSameSevenHundredPiecesInBurstsFromBothCorners)
{
    const QSizeF screen(1920, 1080);
    const FirstCallConfetti a(screen, 7);
    const FirstCallConfetti b(screen, 7);
    const FirstCallConfetti other(screen, 8);
    ASSERT_EQ(a.pieces().size(), 700u);
    // One mismatch in any piece clears "same", while a single different velocity is enough to set
    // "differs": two seeds need not disagree on every piece.
    bool same = true;
    bool differs = false;
    for (std::size_t i = 0; i < 700; ++i) {
        const auto& p = a.pieces()[i];
        const auto& q = b.pieces()[i];
        same = same && p.velocity == q.velocity && p.delay == q.delay && p.color == q.color && p.phase == q.phase;
        differs = differs || p.velocity != other.pieces()[i].velocity;
    }
    EXPECT_TRUE(same);
    EXPECT_TRUE(differs);

    // Bursts of 150, 100 and 100 per corner at 0, 0.33 and 0.66 s: left corner first, then right.
    struct Block {
        std::size_t first, count;
        double x, burst;
    };
    // Both corners lie 10 outside the 1920 x 1080 screen: x is -10 or 1920 + 10 = 1930, and y is
    // 1080 + 10 = 1090. The counts add up to 2 x (150 + 100 + 100) = 700, so the blocks cover
    // every piece, and other tests may rely on this order.
    const Block blocks[] = {{0, 150, -10, 0.0},     {150, 150, 1930, 0.0}, {300, 100, -10, 0.33},
                            {400, 100, 1930, 0.33}, {500, 100, -10, 0.66}, {600, 100, 1930, 0.66}};
    for (const auto& block : blocks) {
        for (std::size_t i = block.first; i < block.first + block.count; ++i) {
            const auto& p = a.pieces()[i];
            ASSERT_EQ(p.origin, QPointF(block.x, 1090)) << i;
            ASSERT_GE(p.delay, block.burst) << i;
            // Pieces of a burst start up to 0.06 s apart. The latest possible end is below 0.66 +
            // 0.06 + 2.85 = 3.57 s, well inside the 4.8 s of the celebration.
            ASSERT_LT(p.delay, block.burst + 0.06) << i;
            ASSERT_LT(p.velocity.y(), 0) << "thrown upwards, " << i;
            ASSERT_EQ(p.velocity.x() > 0, block.x < 0) << "towards the middle, " << i;
            ASSERT_GE(p.life, 2.3);
            ASSERT_LT(p.life, 2.85);
        }
    }
    const auto& palette = FirstCallConfetti::colors();
    for (const auto& p : a.pieces()) {
        ASSERT_NE(std::find(palette.begin(), palette.end(), p.color), palette.end());
    }

    // In these cases the scale is the width divided by 1300. For a width of 700 that would be
    // about 0.54, so the floor of 0.6 applies; 2600 gives 2.0.
    EXPECT_DOUBLE_EQ(FirstCallConfetti(QSizeF(1000, 800), 1).scale(), 1000.0 / 1300.0);
    EXPECT_DOUBLE_EQ(FirstCallConfetti(QSizeF(700, 500), 1).scale(), 0.6); // the floor
    EXPECT_DOUBLE_EQ(FirstCallConfetti(QSizeF(2600, 1600), 1).scale(), 2.0);
}

TEST(FirstCallConfetti, EachPieceHasTwentyOneKeysAndIsSeenOnlyDuringItsLife)
{
    const FirstCallConfetti confetti(QSizeF(1440, 900), 99);
    for (const auto& piece : confetti.pieces()) {
        const auto keys = FirstCallConfetti::keyframes(piece);
        ASSERT_EQ(keys.size(), 21u);
        EXPECT_EQ(keys.front().time, 0.0);
        EXPECT_EQ(keys.front().opacity, 0.0);
        EXPECT_EQ(keys.back().time, 1.0);
        EXPECT_EQ(keys.back().opacity, 0.0);
        EXPECT_EQ(keys.back().position, keys[19].position);
        // Opacity goes from 0 at key 0 to 1 at key 1, the launch. A plain blend would show the
        // piece half visible at half its delay, yet the sample taken there must be 0: the piece
        // stays hidden until it is launched.
        EXPECT_EQ(keys[1].opacity, 1.0);
        EXPECT_EQ(keys[1].position, piece.origin);
        // Key times are fractions of the whole celebration, not seconds, while delay, life and the
        // time given to sample are in seconds.
        EXPECT_DOUBLE_EQ(keys[1].time * calls::celebrationSeconds, piece.delay);
        for (std::size_t k = 1; k < keys.size(); ++k) {
            // Times may repeat but never go back, so the keys can be read in order as a timeline.
            ASSERT_GE(keys[k].time, keys[k - 1].time);
            // The height never falls below 8 % of its full value, so a turning piece does not
            // vanish when seen edge-on.
            ASSERT_GE(keys[k].heightScale, 0.08);
        }
        // Not yet launched, in the air, and gone.
        EXPECT_EQ(FirstCallConfetti::sample(keys, piece.delay * 0.5).opacity, 0.0);
        // At 30 % of its life, at least 0.69 s after launch, the piece must still be above the
        // point it was thrown from.
        const auto flying = FirstCallConfetti::sample(keys, piece.delay + piece.life * 0.3);
        EXPECT_GT(flying.opacity, 0.0);
        EXPECT_LT(flying.position.y(), piece.origin.y());
        EXPECT_EQ(FirstCallConfetti::sample(keys, 4.79).opacity, 0.0);
    }
}

TEST(FirstCallTimeline, HeadlineTextSizeAndTheMovesOfTextAndScrim)
{
    EXPECT_EQ(calls::celebrationHeadline(QStringLiteral("Ana")), QStringLiteral("Congrats, Ana! \U0001F389"));
    EXPECT_EQ(calls::celebrationHeadline(QString()), QStringLiteral("Congrats! \U0001F389"));
    EXPECT_EQ(calls::celebrationHeadline(std::nullopt), QStringLiteral("Congrats! \U0001F389"));

    // Stands in for font metrics: each character is 0.6 of the font size wide, so the expected
    // sizes can be worked out by hand and do not depend on installed fonts.
    const auto measure = [](int chars) { return [chars](double size) { return size * 0.6 * chars; }; };
    EXPECT_DOUBLE_EQ(calls::celebrationHeadlineSize(1920, measure(12)), 1920 * 0.095);
    // 9.5 % of 400 is 38, below the floor of 56.
    EXPECT_DOUBLE_EQ(calls::celebrationHeadlineSize(400, measure(5)), 56.0); // the floor
    // Too wide at 9.5 %: shrunk to 80 % of the width exactly.
    const double shrunk = calls::celebrationHeadlineSize(1920, measure(40));
    // At 9.5 % the size would be 182.4 and the text 182.4 x 0.6 x 40 = 4377.6 wide, over the limit
    // of 1536. Shrinking to fit gives 1536 / 24 = 64.
    EXPECT_NEAR(shrunk * 0.6 * 40, 1920 * 0.8, 1e-9);

    struct Fade {
        double t, expected;
    };
    // The samples take in both ramps, their midpoints and the time after: 0.125 is half of the
    // 0.25 s fade-in, 4.35 is halfway from 4.1 to 4.6, and 4.8 shows that it stays at 0.
    for (const auto& f :
         std::vector<Fade>{{0, 0}, {0.125, 0.5}, {0.25, 1}, {4.1, 1}, {4.35, 0.5}, {4.6, 0}, {4.8, 0}}) {
        EXPECT_NEAR(calls::celebrationFade(0, 0.25, 4.1, 4.6, f.t), f.expected, 1e-9) << f.t;
    }
    const auto start = calls::celebrationRise(0.0); // held at its first value before it begins
    EXPECT_NEAR(start.offset, 0.55, 1e-9);
    EXPECT_NEAR(start.scale, 0.6, 1e-9);
    // 0.66 s, where the text has gone slightly past its place: the offset has changed sign and the
    // scale is above 1, before both settle at 0 and 1.
    const auto overshoot = calls::celebrationRise(0.22 + 0.55 * 0.8);
    EXPECT_NEAR(overshoot.offset, -0.035, 1e-6);
    EXPECT_NEAR(overshoot.scale, 1.03, 1e-6);
    const auto settled = calls::celebrationRise(1.02);
    EXPECT_NEAR(settled.offset, 0.0, 1e-9);
    EXPECT_NEAR(settled.scale, 1.0, 1e-9);
    // The pill has its own later timeline: still at its first scale at 0.5 s, at its peak of 1.08
    // at 1.02 s, and back at 1.0 by 2 s.
    EXPECT_NEAR(calls::celebrationPillScale(0.5), 0.7, 1e-9);
    EXPECT_NEAR(calls::celebrationPillScale(0.75 + 0.27), 1.08, 1e-9);
    EXPECT_NEAR(calls::celebrationPillScale(2.0), 1.0, 1e-9);
}

// Painted pixels in a rectangle of a picture.
int paintedIn(const QImage& image, const QRect& area)
{
    int n = 0;
    // QRect's bottom() and right() are the last row and column inside it, hence <=: a rectangle at
    // y 570 with height 30 covers rows 570 to 599.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            n += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        }
    }
    return n;
}

class FirstCallPicture : public ::testing::Test {
protected:
    QImage picture(FirstCallCelebrationView& view, double seconds)
    {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels. Clearing it to transparent lets the tests read any
        // alpha above 0 as something the view painted.
        image.fill(Qt::transparent);
        QPainter p(&image);
        // The moment is passed in directly, so pictures of any second can be taken in any order
        // without advancing the clock.
        view.paintAt(p, seconds);
        return image;
    }
    platform::ManualClock clock;
};

TEST_F(FirstCallPicture, ConfettiFliesFromTheCornersAndTheHeadlineFitsTheScreen)
{
    FirstCallCelebrationView view(QStringLiteral("Ana"), false, 5, QSize(800, 600), clock);
    view.play();
    // The layer flies the confetti its seed makes.
    const auto confetti = FirstCallConfetti(QSizeF(800, 600), 5).pieces();
    EXPECT_EQ(confetti.size(), 700u);
    const calls::CelebrationTextLayout text = calls::celebrationTextLayout(view.headline(), QSizeF(800, 600));
    // The extra 1 leaves room for rounding in the measured text width.
    EXPECT_LE(text.headline.width(), 800 * 0.8 + 1);
    EXPECT_GT(text.pill.top(), text.headline.bottom());

    // A piece of each corner shows where the model puts it at 0.3 s, over the confetti-free picture.
    FirstCallCelebrationView still(QStringLiteral("Ana"), true, 5, QSize(800, 600), clock);
    still.play();
    const QImage early = picture(view, 0.3);
    const QImage plain = picture(still, 0.3);
    // Pieces 0 to 149 are the first burst from the left and 150 to 299 the first from the right.
    // Both start before 0.06 s, so they are in flight at 0.3 s, while the next burst begins only
    // at 0.33 s.
    for (const std::size_t first : {std::size_t(0), std::size_t(150)}) {
        bool seen = false;
        for (std::size_t i = first; i < first + 150 && !seen; ++i) {
            const auto& piece = confetti[i];
            const auto at = FirstCallConfetti::sample(FirstCallConfetti::keyframes(piece), 0.3);
            const QPoint point = at.position.toPoint();
            // Only a fully opaque, non-dot piece whose centre lies in the picture is compared;
            // reading a pixel outside the image would not be valid.
            if (piece.isDot || at.opacity < 1 || !early.rect().contains(point)) {
                continue;
            }
            EXPECT_NE(early.pixel(point), plain.pixel(point)) << "piece " << i;
            seen = true;
        }
        // Without this check the loop could skip every candidate and pass without having compared
        // a single pixel.
        EXPECT_TRUE(seen) << "no piece of the burst from " << (first == 0 ? "the left" : "the right") << " on screen";
    }
    const QImage settled = picture(view, 2.0);
    const QPoint centre = text.headline.center().toPoint();
    EXPECT_GT(qAlpha(settled.pixel(centre)), 0) << "scrim and headline in the middle";
    const QImage after = picture(view, 4.8);
    EXPECT_EQ(paintedIn(after, after.rect()), 0) << "everything faded out";

    // A very long name shrinks the headline into 80 % of the width.
    const calls::CelebrationTextLayout longer =
        calls::celebrationTextLayout(calls::celebrationHeadline(QString(60, QLatin1Char('W'))), QSizeF(800, 600));
    EXPECT_LE(longer.headline.width(), 800 * 0.8 + 1);
    // Sixty wide letters must take the shrinking path, which shows as a smaller font than the one
    // for "Ana".
    EXPECT_LT(longer.fontSize, text.fontSize);
}

TEST_F(FirstCallPicture, ReduceMotionShowsOnlyTheFadingText)
{
    FirstCallCelebrationView view(std::nullopt, true, 5, QSize(800, 600), clock);
    view.play();
    EXPECT_EQ(view.headline(), QStringLiteral("Congrats! \U0001F389"));
    const QImage image = picture(view, 0.5);
    // The bottom left corner, where confetti would enter. Zero alpha there means that nothing at
    // all was painted, not even a faint scrim.
    EXPECT_EQ(paintedIn(image, QRect(0, 570, 30, 30)), 0) << "nothing in a corner";
    const QRectF headline = calls::celebrationTextLayout(view.headline(), QSizeF(800, 600)).headline;
    EXPECT_GT(qAlpha(image.pixel(headline.center().toPoint())), 0);
}

// The fixture is itself the sound the celebration plays through, so the tests can read what was
// asked for and set the mute state without any audio.
class FirstCallLayer : public ::testing::Test, private calls::CelebrationSound {
protected:
    FirstCallLayer() : celebration(static_cast<calls::CelebrationSound&>(*this), clock) {}
    void playPops(const std::vector<double>& offsets) override { pops.push_back(offsets); }
    bool isMuted() const override { return muted; }

    // Declared before the celebration, which is built from the clock and calls back into this
    // fixture: clock, pops and muted are ready before it exists and outlive it.
    platform::ManualClock clock;
    // One entry for each playPops call, holding its offsets, so a test sees both how often sound
    // was asked for and when each pop is due.
    std::vector<std::vector<double>> pops;
    bool muted = false;
    FirstCallCelebration celebration;
};

TEST_F(FirstCallLayer, ShowsWithThreePopsAndEndsAfterFourPointEightSeconds)
{
    platform::LogCapture log;
    celebration.show(QStringLiteral("Ana"), false, 1);
    ASSERT_TRUE(celebration.isShowing());
    ASSERT_NE(celebration.panel(), nullptr);
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    EXPECT_EQ(celebration.panel()->size(), screen);
    // The attribute lets mouse events pass within Qt and the window flag does so at the window
    // system; both are needed for clicks to reach what lies under a full-screen layer.
    EXPECT_TRUE(celebration.panel()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(celebration.panel()->windowFlags().testFlag(Qt::WindowTransparentForInput));
    // A single call schedules all three pops, at the same times as the three confetti bursts.
    EXPECT_EQ(pops, (std::vector<std::vector<double>>{{0.0, 0.33, 0.66}}));
    EXPECT_TRUE(logged(log, QStringLiteral("[FirstCall] shown on screen %1x%2 reduceMotion=false sound=pops")
                                .arg(screen.width())
                                .arg(screen.height())));
    // The clock stops 0.1 s before the end, and neither the layer nor the log may show an end yet;
    // the next step reaches exactly 4.8 s.
    clock.advance(4.7);
    EXPECT_TRUE(celebration.isShowing());
    EXPECT_TRUE(notLogged(log, QStringLiteral("[E2E] firstCallEnded")));
    clock.advance(0.1);
    EXPECT_FALSE(celebration.isShowing());
    EXPECT_TRUE(logged(log, QStringLiteral("[E2E] firstCallEnded")));
}

TEST_F(FirstCallLayer, ATornDownOrReplacedCelebrationsEndNoLongerCounts)
{
    platform::LogCapture log;
    muted = true;
    celebration.show(std::nullopt, true, 1);
    EXPECT_TRUE(logged(log, QStringLiteral("reduceMotion=true sound=muted")));
    clock.advance(1.0);
    celebration.tearDown(); // a share started
    EXPECT_FALSE(celebration.isShowing());
    // 1.0 + 4.0 = 5.0 s after the show, past the time its end was due. Tearing down must have
    // cancelled that end, or the log line would appear here.
    clock.advance(4.0);
    EXPECT_TRUE(notLogged(log, QStringLiteral("[E2E] firstCallEnded")));

    celebration.show(QStringLiteral("Ana"), false, 2);
    clock.advance(2.0);
    celebration.show(QStringLiteral("Ana"), false, 3); // replaces the first; its end goes with it
    // The first would now be 5.0 s old and the second is 3.0 s old, so an end that survived the
    // replacement would hide the wrong celebration.
    clock.advance(3.0);                                // past the first's 4.8 s
    EXPECT_TRUE(celebration.isShowing());
    EXPECT_TRUE(notLogged(log, QStringLiteral("[E2E] firstCallEnded")));
    // 3.0 + 1.8 = 4.8 s for the replacement. The log is captured over the whole test, so this is
    // the first end line in it.
    clock.advance(1.8);
    EXPECT_FALSE(celebration.isShowing());
    EXPECT_TRUE(logged(log, QStringLiteral("[E2E] firstCallEnded")));
    celebration.tearDown(); // nothing shows: nothing happens
}

} // namespace
} // namespace vornix::test
