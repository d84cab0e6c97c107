// The remote pointer's marker on the host's display: which source it follows, when it asks to be
// shown, its pen mode and name label, and where the view draws it. Time runs on a manual clock.
#include "VornixCore/collaboration/RemotePointerMarker.h"

#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vornix::collaboration;
using vornix::test::logged;
using vornix::test::notLogged;

namespace {

class RemotePointerMarkerTest : public ::testing::Test {
protected:
    RemotePointerMarkerTest()
    {
        marker.onShowRequested = [this] { ++showRequests; };
        marker.onModeChanged = [this](bool drawing) { modes.push_back(drawing); };
        marker.onLabelChanged = [this](const QString& text) { labels << text; };
    }

    QPointF tipNow() { return marker.placement(display, tag).value_or(RemotePointerMarker::Placement{}).tip; }

    vornix::platform::ManualClock clock;
    QMap<QString, QString> contacts{{QStringLiteral("v1"), QStringLiteral("Ben")}};
    RemotePointerMarker marker{QStringLiteral("Ada"),
                               [this](const QString& id) {
                                   return std::pair<std::optional<QString>, QString>(
                                       contacts.contains(id) ? std::optional(contacts.value(id)) : std::nullopt,
                                       QStringLiteral("Guest"));
                               },
                               clock};
    const QSizeF display{1000, 800};
    const QSizeF tag{40, 17};
    int showRequests = 0;
    std::vector<bool> modes;
    QStringList labels;
};

TEST_F(RemotePointerMarkerTest, TheHostPathPlacesTheMarkerAndAsksToBeShownUntilItIs)
{
    vornix::platform::LogCapture log;
    EXPECT_FALSE(marker.placement(display, tag));

    marker.updatePosition(0.5, 0.25);
    EXPECT_EQ(showRequests, 1);
    EXPECT_TRUE(logged(log, QStringLiteral("[Cursor] remote overlay now follows hostClock")));
    clock.advance(0.1);
    const auto placed = marker.placement(display, tag);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->tip, QPointF(500, 200));
    EXPECT_EQ(placed->tagCentre, QPointF(500 + 20 + 14, 200 + 26));

    marker.start();
    marker.updatePosition(1.0, 1.0);
    clock.advance(0.1);
    EXPECT_EQ(showRequests, 1);
    EXPECT_EQ(tipNow(), QPointF(1000, 800));
    marker.stop();
    marker.updatePosition(0.0, 0.0);
    EXPECT_EQ(showRequests, 2); // a stopped marker asks again
}

TEST_F(RemotePointerMarkerTest, AViewerTakesOverAtOnceAndTheHostPathOnlyAfterAQuietSecond)
{
    marker.start();
    marker.updatePosition(0.1, 0.1);
    clock.advance(0.1);
    vornix::platform::LogCapture log;

    marker.updatePosition(0.8, 0.5, 100.0, false, QStringLiteral("v1"));
    EXPECT_TRUE(logged(log, QStringLiteral("[Cursor] remote overlay now follows viewer(\"v1\")")));
    EXPECT_TRUE(logged(log, QStringLiteral("[Cursor] remote overlay labelled for v1")));
    EXPECT_EQ(labels, QStringList{QStringLiteral("Ben")});
    EXPECT_EQ(marker.label(), QStringLiteral("Ben"));
    clock.advance(0.1);
    EXPECT_EQ(tipNow(), QPointF(800, 400));

    // While the viewer is active: the host path, another viewer and the viewer's stale stamps are
    // dropped; its next stamp is taken without another label line.
    clock.advance(0.5);
    marker.updatePosition(0.1, 0.1);
    marker.updatePosition(0.2, 0.2, 5.0, false, QStringLiteral("v2"));
    marker.updatePosition(0.3, 0.3, 99.0, false, QStringLiteral("v1"));
    clock.advance(0.1);
    EXPECT_EQ(tipNow(), QPointF(800, 400));
    EXPECT_TRUE(notLogged(log, QStringLiteral("viewer(\"v2\")")));
    marker.updatePosition(0.4, 0.4, 100.7, false, QStringLiteral("v1"));
    clock.advance(0.2);
    EXPECT_EQ(tipNow(), QPointF(400, 320));
    EXPECT_EQ(labels.size(), 1);

    // After a quiet second the host path is followed again.
    clock.advance(1.1);
    marker.updatePosition(0.25, 0.5);
    EXPECT_TRUE(logged(log, QStringLiteral("[Cursor] remote overlay now follows hostClock")));
    clock.advance(0.1);
    EXPECT_EQ(tipNow(), QPointF(250, 400));
}

TEST_F(RemotePointerMarkerTest, ThePenModeAndTheLabelChangeOnlyWhenTheyDiffer)
{
    marker.updatePosition(0.5, 0.5, 1.0, true, QStringLiteral("guest"));
    marker.updatePosition(0.5, 0.5, 1.1, true, QStringLiteral("guest"));
    marker.updatePosition(0.5, 0.5, 1.2, false, QStringLiteral("guest"));
    EXPECT_EQ(modes, (std::vector<bool>{true, false}));
    EXPECT_FALSE(marker.isDrawing());
    EXPECT_EQ(labels, QStringList{QStringLiteral("Guest")});

    // An unknown name is asked again; once the contact is known the label takes it.
    contacts.insert(QStringLiteral("guest"), QStringLiteral("Cyd"));
    marker.updatePosition(0.5, 0.5, 1.3, false, QStringLiteral("guest"));
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Guest"), QStringLiteral("Cyd")}));
}

TEST_F(RemotePointerMarkerTest, SamplesWithNonFiniteValuesAreIgnored)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    marker.updatePosition(nan, 0.5, 1.0, false, QStringLiteral("v1"));
    marker.updatePosition(0.5, inf, 1.0, false, QStringLiteral("v1"));
    marker.updatePosition(0.5, 0.5, nan, false, QStringLiteral("v1"));
    EXPECT_EQ(showRequests, 0);
    EXPECT_TRUE(labels.isEmpty());
    marker.updatePosition(0.5, 0.5, 1.0, false, QStringLiteral("v1")); // the barrier: a finite one is taken
    EXPECT_EQ(showRequests, 1);
}

TEST(RemotePointerMarkerShapes, TheArrowAndTheTagHaveTheirSizes)
{
    const QPolygonF arrow = RemotePointerMarker::arrowOutline();
    ASSERT_EQ(arrow.size(), 7);
    EXPECT_EQ(arrow.first(), QPointF(1, 1)); // the tip, at the canvas's corner
    EXPECT_TRUE(QRectF(QPointF(0, 0), RemotePointerMarker::arrowSize).contains(arrow.boundingRect()));
    EXPECT_EQ(RemotePointerMarker::tagSize(QSizeF(27.2, 13.0)), QSizeF(40, 19));
}

} // namespace
