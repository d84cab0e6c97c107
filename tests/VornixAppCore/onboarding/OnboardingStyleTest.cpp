// The onboarding kit's small button as drawn: its size from the label, the accent fill of a
// prominent one and its pressed shade, the white face with a hairline otherwise, and no disabled
// or pressed look where the kit has none.
#include "VornixAppCore/onboarding/OnboardingStyle.h"

#include <QFontMetrics>
#include <QImage>

#include <gtest/gtest.h>

namespace vornix::test {
namespace {

using onboarding::OnboardingButton;
namespace style = onboarding::OnboardingStyle;

QColor faceOf(OnboardingButton& button)
{
    button.resize(button.sizeHint());
    const QImage image = button.grab().toImage();
    return image.pixelColor(4 * image.width() / button.width(), image.height() / 2);
}

TEST(OnboardingSmallButton, TakesItsLookFromProminenceOnly)
{
    OnboardingButton button(QStringLiteral("Allow"), OnboardingButton::Kind::small);
    const QSize size = button.sizeHint();
    EXPECT_EQ(size.height(), 28);
    EXPECT_EQ(size.width(),
              QFontMetrics(style::font(12.5, QFont::Medium)).horizontalAdvance(QStringLiteral("Allow")) + 24);

    struct Case {
        bool prominent;
        bool pressed;
        bool enabled;
        QColor face;
    };
    for (const Case& c : {
             Case{true, false, true, style::rose}, Case{true, true, true, style::roseHover},
             Case{true, false, false, style::rose}, // no disabled look
             Case{false, false, true, Qt::white},
             Case{false, true, true, Qt::white}, // no pressed look unless prominent
         }) {
        SCOPED_TRACE(testing::Message() << "prominent " << c.prominent << " pressed " << c.pressed << " enabled "
                                        << c.enabled);
        button.setProminent(c.prominent);
        button.setEnabled(c.enabled);
        button.setDown(c.pressed);
        EXPECT_EQ(faceOf(button), c.face);
    }
    // Not prominent: the hairline in the kit's border colour on the edge.
    button.setProminent(false);
    button.setDown(false);
    button.setEnabled(true);
    button.resize(button.sizeHint());
    const QImage image = button.grab().toImage();
    const QColor edge = image.pixelColor(image.width() / 2, 0);
    EXPECT_LT(edge.lightness(), 245) << "a visible outline";
}

} // namespace
} // namespace vornix::test
