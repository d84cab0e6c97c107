// The logo marks and the small rules of the sign-in screens.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "VornixAppCore/signin/LogoMarks.h"
#include "VornixAppCore/signin/SignInScreenRules.h"
#include "support/QtPrinters.h"

namespace vornix::test {
namespace {

using namespace vornix::signin;

// Steps are given in a 512 by 512 design square, and x and y are scaled separately to the target
// rectangle.
TEST(FlameMarks, StepsMapPerAxisIntoTheRectangleAndAnEmptyListIsAnEmptyPath)
{
    const std::vector<FlameStep> steps{FlameStep::move({256, 256}), FlameStep::cubic({0, 0}, {512, 0}, {512, 512}),
                                       FlameStep::quad({0, 512}, {256, 256})};
    // The scale is 56/512, so 256 becomes 28 and the offset (10, 20) gives (38, 48). These values
    // are exact in binary, which allows comparing without a tolerance.
    const QPainterPath square = flamePath(steps, QRectF(10, 20, 56, 56));
    EXPECT_EQ(square.elementAt(0), QPointF(38, 48)); // the design centre lands at the centre
    // The last step ends on the design centre again, so the path closes where it began.
    EXPECT_EQ(square.currentPosition(), QPointF(38, 48));
    // Here x is doubled and y is kept: the centre goes to (512, 256), and the curve's end at x =
    // 512 becomes the right edge at 1024.
    const QPainterPath wide = flamePath(steps, QRectF(0, 0, 1024, 512));
    EXPECT_EQ(wide.elementAt(0), QPointF(512, 256));
    EXPECT_EQ(wide.boundingRect().right(), 1024);

    const QPainterPath empty = flamePath({}, QRectF(0, 0, 56, 56));
    EXPECT_TRUE(empty.isEmpty());
}

// Guards the drawing data against slips in editing: the sequence of step kinds catches a lost or
// changed step, and the extent catches a wrong coordinate at the outline's edge.
TEST(FlameMarks, EachShapeKeepsItsStepKindsAndStaysInItsPlace)
{
    using K = FlameStep::Kind;
    const struct {
        FlameShape shape;
        std::vector<K> kinds; // empty: one move then `cubics` cubic curves
        int cubics;
        QRectF extent; // in the design square
    } rows[] = {
        {FlameShape::main, {}, 26, QRectF(QPointF(126, 100), QPointF(297, 429))},
        {FlameShape::red, {}, 31, QRectF(QPointF(230, 165), QPointF(390, 429))},
        {FlameShape::sparkCenter,
         {K::move, K::quad, K::cubic, K::cubic, K::cubic, K::quad},
         0,
         QRectF(QPointF(263, 31), QPointF(276, 73))},
        {FlameShape::sparkRight,
         {K::move, K::quad, K::cubic, K::cubic, K::cubic, K::quad},
         0,
         QRectF(QPointF(276, 61), QPointF(306, 85))},
        {FlameShape::leftSpark,
         {K::move, K::quad, K::cubic, K::cubic, K::cubic, K::quad},
         0,
         QRectF(QPointF(239, 48), QPointF(252, 74))},
        {FlameShape::sparkFarLeft,
         {K::move, K::quad, K::cubic, K::cubic, K::cubic, K::quad},
         0,
         QRectF(QPointF(229, 71), QPointF(246, 83))},
    };
    for (const auto& row : rows) {
        const auto& steps = flameSteps(row.shape);
        std::vector<K> kinds = row.kinds;
        // Expands the short form used for the two large shapes. For red, one move and 31 cubic
        // curves make 32 expected steps.
        if (kinds.empty()) {
            kinds.push_back(K::move);
            kinds.insert(kinds.end(), row.cubics, K::cubic);
        }
        std::vector<K> actual;
        for (const auto& step : steps)
            actual.push_back(step.kind);
        EXPECT_EQ(actual, kinds) << int(row.shape);
        // The drawn outline (not its control points) fills the stated extent.
        const QRectF drawn = flamePath(steps, QRectF(0, 0, 512, 512)).simplified().boundingRect();
        // Drawing into a 512 square keeps the scale at 1, so the bounds compare directly with
        // design coordinates. One unit of tolerance allows for the rounded numbers in the table.
        EXPECT_NEAR(drawn.left(), row.extent.left(), 1.0) << int(row.shape);
        EXPECT_NEAR(drawn.right(), row.extent.right(), 1.0) << int(row.shape);
        EXPECT_NEAR(drawn.top(), row.extent.top(), 1.0) << int(row.shape);
        EXPECT_NEAR(drawn.bottom(), row.extent.bottom(), 1.0) << int(row.shape);
    }
}

TEST(FlameMarks, TheIconPaintsItsColoursInTheLowerMiddleOfItsSquare)
{
    // The first two colours differ so that the two tongues can be told apart; the four sparks
    // share green because no sample looks at them.
    VornixFlameIcon icon(56, {Qt::red, Qt::blue, Qt::green, Qt::green, Qt::green, Qt::green});
    EXPECT_EQ(icon.size(), QSize(56, 56));
    QImage image(56, 56, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the alpha check on the margin means something only
    // after this fill.
    image.fill(Qt::transparent);
    icon.render(&image);
    EXPECT_EQ(image.pixelColor(2, 2).alpha(), 0);          // the margins stay clear
    // Scaled up to the design square, (20, 40) is near (183, 366), inside the extent of main. The
    // next sample, (37, 44), is near (338, 402), right of main's edge at 297 and inside red's
    // extent.
    EXPECT_EQ(image.pixelColor(20, 40), QColor(Qt::red));  // the left tongue
    EXPECT_EQ(image.pixelColor(37, 44), QColor(Qt::blue)); // the right tongue above it
}

TEST(GoogleMark, DrawsTheFourColours)
{
    GoogleLogo logo(48);
    QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    logo.render(&image);
    // The samples compare exact colours, so each must lie well inside its coloured area; on a
    // blended edge the value would differ. Move them along if the size of 48 changes.
    EXPECT_EQ(image.pixelColor(24, 8), QColor(0xEA, 0x43, 0x35));  // red across the top
    EXPECT_EQ(image.pixelColor(40, 22), QColor(0x42, 0x85, 0xF4)); // the blue bar
    EXPECT_EQ(image.pixelColor(8, 26), QColor(0xFB, 0xBC, 0x05));  // yellow on the left
    EXPECT_EQ(image.pixelColor(24, 40), QColor(0x34, 0xA8, 0x53)); // green at the bottom
}

// The first name is the text before the first space and keeps its case, while the initial is put
// in upper case. Nothing is trimmed: a leading space gives an empty first name and a space as the
// initial.
TEST(SignInRules, FirstNameAndInitialOfTheRememberedUser)
{
    const struct {
        QString name, first, initial;
    } rows[] = {
        {QStringLiteral("Ann Lee"), QStringLiteral("Ann"), QStringLiteral("A")},
        {QStringLiteral("madonna"), QStringLiteral("madonna"), QStringLiteral("M")},
        {QStringLiteral(" Lee"), QString(), QStringLiteral(" ")},
        {QString(), QString(), QString()},
        {QStringLiteral("élodie Roux"), QStringLiteral("élodie"), QStringLiteral("É")},
        {QStringLiteral("e\u0301mile"), QStringLiteral("e\u0301mile"), QStringLiteral("E\u0301")}, // one character
    };
    for (const auto& row : rows) {
        EXPECT_EQ(welcomeFirstName(row.name), row.first) << row.name.toStdString();
        EXPECT_EQ(welcomeInitial(row.name), row.initial) << row.name.toStdString();
    }
}

// Equal ids must give the same index, or a user's avatar would change colour from one drawing to
// the next.
TEST(SignInRules, AvatarColoursAreStablePerUserAndSpreadOverThePalette)
{
    EXPECT_EQ(avatarStyleIndex(QStringLiteral("user-1")), avatarStyleIndex(QStringLiteral("user-1")));
    std::set<int> seen;
    for (int i = 0; i < 40; ++i)
        seen.insert(avatarStyleIndex(QStringLiteral("user-%1").arg(i)));
    // Forty ids reach four different indexes and no fifth, so the whole palette is in use and no
    // index falls outside it.
    EXPECT_EQ(seen.size(), 4u);
    // Two entries are pinned by their colours, so a reordered palette shows up here.
    EXPECT_EQ(avatarPalette(0).initial, QColor::fromRgbF(0.18f, 0.48f, 0.24f));
    EXPECT_EQ(avatarPalette(3).gradientEnd, QColor::fromRgbF(0.55f, 0.80f, 0.95f));
}

// Everything that is not a number is dropped first and the limit of ten applies to what remains,
// so separators do not use up places.
TEST(SignInRules, SecondFactorKeepsTheFirstTenNumbersCountingWholeCharacters)
{
    EXPECT_EQ(cleanOtpCode(QStringLiteral("12 34-56")), QStringLiteral("123456"));
    EXPECT_EQ(cleanOtpCode(QStringLiteral("1234567890123")), QStringLiteral("1234567890"));
    // A number outside the basic plane is one character (two UTF-16 units).
    const QString wide = QString::fromUcs4(U"\U0001D7CE\U0001D7CF123456789");
    // Eleven characters go in, and both wide ones plus eight plain digits stay, which is 12 UTF-16
    // units. Counting units would keep only six of the plain digits.
    EXPECT_EQ(cleanOtpCode(wide), QString::fromUcs4(U"\U0001D7CE\U0001D7CF12345678"));
    EXPECT_EQ(resendCountdownText(9), QStringLiteral("Resend in 9s"));
}

} // namespace
} // namespace vornix::test
