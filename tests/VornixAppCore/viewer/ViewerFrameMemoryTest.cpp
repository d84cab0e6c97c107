// The viewer window's place kept between calls: the stored text, damaged values, and the place
// fitted to the screens there are now.
#include "VornixAppCore/viewer/ViewerFrameMemory.h"

#include "Platform/UserDefaults.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace vornix::test {
namespace {

using namespace vornix::viewer;

TEST(ViewerFrameMemory, StoredTextRoundTripsAndDamagedTextIsRefused)
{
    // A negative x is a valid place, as on a screen left of the primary. The 1x1 size shows that
    // decoding accepts any positive size; the minimum is applied later, when the window is placed.
    for (const QRect& r : {QRect(40, 50, 900, 600), QRect(-1880, 0, 1200, 800), QRect(0, 0, 1, 1)}) {
        EXPECT_EQ(decodeViewerFrame(encodeViewerFrame(r)), r);
    }
    // In order: nothing, too few numbers, too many, a letter, no width, a negative height, a width
    // beyond reason, and a fraction.
    for (const char* bad : {"", "40 50 900", "40 50 900 600 1", "a 50 900 600", "40 50 0 600", "40 50 900 -1",
                            "40 50 99999999 600", "40.5 50 900 600"}) {
        EXPECT_EQ(decodeViewerFrame(QString::fromLatin1(bad)), std::nullopt) << bad;
    }
}

TEST(ViewerFrameMemory, TheSavedPlaceIsKeptOnTodaysScreens)
{
    const QSize minimum(320, 240);
    // The usable area starts at y 32, under a top panel, which leaves 1048 of 1080 rows.
    const QList<QRect> one{QRect(0, 32, 1920, 1048)};
    const QList<QRect> two{QRect(0, 32, 1920, 1048), QRect(1920, 0, 1280, 1024)};
    // A place is moved onto the screen it overlaps most, then shrunk if it is too large. Half off
    // the right, x becomes 1920 - 900 = 1020. Mostly on the second, 220 columns lie on the first
    // screen and 680 on the second, so x moves to 1920. A place that touches no screen gives
    // nothing.
    const struct {
        const char* name;
        QRect saved;
        QList<QRect> areas;
        std::optional<QRect> placed;
    } cases[] = {
        {"inside", QRect(40, 50, 900, 600), one, QRect(40, 50, 900, 600)},
        {"under the top panel", QRect(40, 0, 900, 600), one, QRect(40, 32, 900, 600)},
        {"half off the right", QRect(1500, 100, 900, 600), one, QRect(1020, 100, 900, 600)},
        {"larger than the screen", QRect(0, 0, 2500, 1400), one, QRect(0, 32, 1920, 1048)},
        {"on the second screen", QRect(2000, 100, 900, 600), two, QRect(2000, 100, 900, 600)},
        {"second screen gone", QRect(2000, 100, 900, 600), one, std::nullopt},
        {"mostly on the second", QRect(1700, 100, 900, 600), two, QRect(1920, 100, 900, 600)},
        {"too small", QRect(40, 50, 100, 80), one, std::nullopt},
        {"no screens", QRect(40, 50, 900, 600), {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(placeViewerFrame(c.saved, c.areas, minimum), c.placed) << c.name;
    }
}

TEST(ViewerFrameMemory, RemembersThroughTheDefaults)
{
    auto& defaults = platform::UserDefaults::suite(QStringLiteral("viewer-frame-memory-test"));
    // The suite can hold values from an earlier run, and the first restore below expects none.
    defaults.removeAll();
    ViewerFrameMemory memory(defaults);
    const QList<QRect> areas{QRect(0, 0, 1920, 1080)};
    EXPECT_EQ(memory.restore(areas, QSize(320, 240)), std::nullopt);
    memory.remember(QRect(40, 50, 900, 600));
    // Pins the stored order of x, y, width and height; another order would misread places that are
    // already saved.
    EXPECT_EQ(defaults.stringValue(kViewerFrameKey), QStringLiteral("40 50 900 600"));
    // A second object reads the place back, so it must have come from the defaults and not from
    // the first object's own state.
    EXPECT_EQ(ViewerFrameMemory(defaults).restore(areas, QSize(320, 240)), QRect(40, 50, 900, 600));
    defaults.setString(kViewerFrameKey, QStringLiteral("garbage"));
    // The same object remembered a good place above, so this also shows that restore reads the
    // defaults anew each time.
    EXPECT_EQ(memory.restore(areas, QSize(320, 240)), std::nullopt);
    defaults.removeAll();
}

} // namespace
} // namespace vornix::test
