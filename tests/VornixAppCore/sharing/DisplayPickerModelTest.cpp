// The display picker's pure model: order and drawn widths, captions with numbering, the drawn
// device's geometry, and the battery test over a fake power-supply folder.
#include <gtest/gtest.h>

#include "Platform/PowerSupply.h"
#include "VornixAppCore/sharing/DisplayPickerModel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

namespace vornix::test {
namespace {

using capture::DisplayInfo;
using sharing::DisplayDeviceShape;
using sharing::DisplayPickerLabel;
namespace Icons = sharing::DisplayPickerIcons;

// Checks the display picker's calculations on plain values, with no widget or real screen.
// Displays built here from an id and a frame go to Icons::items for order and widths, or to
// DisplayPickerLabel::labels, which pairs them with screens by frame; DisplayDeviceShape turns a
// kind, a width and an aspect into rectangles. The first two tests run tables of cases, named in a
// SCOPED_TRACE so a failure tells which one broke. The battery test stands apart: it fills a
// temporary folder step by step and asks again as it grows.
DisplayInfo display(uint32_t id, QRect frame)
{
    return DisplayInfo{id, frame, frame.width(), frame.height(), false};
}

TEST(DisplayPickerIcons, OrderAndWidths)
{
    struct Case {
        const char* name;
        std::vector<DisplayInfo> displays;
        std::vector<uint32_t> order;
        std::vector<double> widths;
    };
    // The widest display gets 110 and the others a width in proportion, but at least 0.6 of it:
    // 1512 / 2560 is 0.59, so 66 rather than 64.97. Three displays would take 110 + 110 + 73.33 =
    // 293.33, so all are shrunk by the same factor to a row of 254, giving 95.25, 95.25 and 63.5.
    // A display without any width yields no item.
    const Case cases[] = {
        {"one display", {display(1, {0, 0, 800, 600})}, {1}, {110}},
        {"three scaled to the row",
         {display(1, {0, 0, 1920, 1080}), display(2, {1920, 0, 1920, 1080}), display(3, {3840, 0, 1280, 1024})},
         {1, 2, 3},
         {95.25, 95.25, 63.5}},
        {"a narrow one is raised to 0.6",
         {display(1, {2560, 0, 1512, 982}), display(2, {0, 0, 2560, 1440})},
         {2, 1},
         {110, 66}},
        {"same left edge: the upper first",
         {display(1, {0, 1080, 1920, 1080}), display(2, {0, 0, 1920, 1080})},
         {2, 1},
         {110, 110}},
        {"left of the main display comes first",
         {display(1, {0, 0, 1920, 1080}), display(2, {-1280, 0, 1280, 1024})},
         {2, 1},
         {110 * 1280.0 / 1920.0, 110}},
        {"no width at all", {display(1, {0, 0, 0, 100})}, {}, {}},
        {"no displays", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto items = Icons::items(c.displays);
        ASSERT_EQ(items.size(), c.order.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].id, c.order[i]);
            EXPECT_NEAR(items[i].width, c.widths[i], 0.01);
        }
    }
}

TEST(DisplayPickerLabels, CaptionsByKindNameAndNumbering)
{
    using Screen = DisplayPickerLabel::Screen;
    const DisplayInfo left = display(1, {0, 0, 1920, 1080});
    const DisplayInfo middle = display(2, {1920, 0, 1920, 1080});
    const DisplayInfo right = display(3, {3840, 0, 1920, 1080});
    struct Case {
        const char* name;
        std::vector<Screen> screens;
        bool battery;
        std::map<uint32_t, DisplayPickerLabel> expected;
    };
    const QString laptop = DisplayPickerLabel::laptopSymbol;
    const QString desktop = DisplayPickerLabel::desktopSymbol;
    const QString monitor = DisplayPickerLabel::displaySymbol;
    // Numbers follow the displays from left to right, not the order of the screens list: the
    // right-hand monitor is listed first yet gets (2). Names are trimmed, a blank or unmatched one
    // becomes Display, and only captions that occur more than once are numbered. A built-in panel
    // is Laptop when there is a battery; without one it keeps its own name or, if that is empty,
    // becomes Built-in display.
    const Case cases[] = {
        {"two monitors of one model numbered left to right, a third keeps its name",
         {{right.frame, QStringLiteral("DELL U2720Q"), false},
          {left.frame, QStringLiteral("DELL U2720Q"), false},
          {middle.frame, QStringLiteral("LG HDR 4K"), false}},
         false,
         {{1, {QStringLiteral("DELL U2720Q (1)"), monitor}},
          {2, {QStringLiteral("LG HDR 4K"), monitor}},
          {3, {QStringLiteral("DELL U2720Q (2)"), monitor}}}},
        {"unnamed and unknown screens",
         {{left.frame, QStringLiteral("  \t "), false}},
         false,
         {{1, {QStringLiteral("Display (1)"), monitor}},
          {2, {QStringLiteral("Display (2)"), monitor}},
          {3, {QStringLiteral("Display (3)"), monitor}}}},
        {"a laptop's panel whatever its name",
         {{left.frame, QStringLiteral("Panel 14"), true}, {middle.frame, QStringLiteral(" Studio "), false}},
         true,
         {{1, {QStringLiteral("Laptop"), laptop}},
          {2, {QStringLiteral("Studio"), monitor}},
          {3, {QStringLiteral("Display"), monitor}}}},
        {"a built-in panel without a battery",
         {{left.frame, QString(), true}, {middle.frame, QStringLiteral("Wall"), true}},
         false,
         {{1, {QStringLiteral("Built-in display"), desktop}},
          {2, {QStringLiteral("Wall"), desktop}},
          {3, {QStringLiteral("Display"), monitor}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole map is compared, so a missing or extra display fails as well as a wrong
        // caption or symbol.
        EXPECT_EQ(DisplayPickerLabel::labels({left, middle, right}, c.screens, c.battery), c.expected);
    }
    EXPECT_TRUE(DisplayPickerLabel::isBuiltInConnector(QStringLiteral("eDP-1")));
    EXPECT_TRUE(DisplayPickerLabel::isBuiltInConnector(QStringLiteral("LVDS1")));
    EXPECT_FALSE(DisplayPickerLabel::isBuiltInConnector(QStringLiteral("HDMI-1")));
}

void expectRect(const QRectF& actual, double x, double y, double w, double h)
{
    EXPECT_NEAR(actual.x(), x, 0.01);
    EXPECT_NEAR(actual.y(), y, 0.01);
    EXPECT_NEAR(actual.width(), w, 0.01);
    EXPECT_NEAR(actual.height(), h, 0.01);
}

TEST(DisplayDeviceShape, MonitorAndLaptopGeometry)
{
    const DisplayDeviceShape monitor(DisplayDeviceShape::Kind::monitor, 110, 16.0 / 9.0);
    // The border is 2.75 on each side, leaving a screen 104.5 wide; 104.5 * 9 / 16 = 58.78, and
    // two borders more make the bezel 64.28 high.
    expectRect(monitor.bezel, 0, 0, 110, 64.28);
    expectRect(monitor.screen, 2.75, 2.75, 104.5, 58.78);
    ASSERT_EQ(monitor.stand.size(), 2u);
    expectRect(monitor.stand[0], 46.75, 64.28, 16.5, 11);
    expectRect(monitor.stand[1], 33, 75.28, 44, 3.08);
    EXPECT_NEAR(monitor.height, 78.36, 0.01);
    EXPECT_FALSE(monitor.notch);

    const DisplayDeviceShape laptop(DisplayDeviceShape::Kind::laptop, 110, 1.54);
    // The lid is narrower than the 110 base and centred on it: (110 - 92.4) / 2 = 8.8.
    EXPECT_NEAR(laptop.bezel.x(), 8.8, 0.01);
    EXPECT_NEAR(laptop.bezel.width(), 92.4, 0.01);
    ASSERT_TRUE(laptop.notch);
    EXPECT_NEAR(laptop.notch->width(), 11.29, 0.01);
    EXPECT_NEAR(laptop.notch->height(), 2.49, 0.01);
    EXPECT_NEAR(laptop.notch->center().x(), laptop.screen.center().x(), 1e-9);
    ASSERT_EQ(laptop.stand.size(), 1u);
    // QRectF::bottom() is y plus height, so the base starts exactly where the lid ends.
    expectRect(laptop.stand[0], 0, laptop.bezel.bottom(), 110, 4.95);

    // Aspects that are no aspect draw a 1.6 screen.
    for (double aspect : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN()}) {
        // NaN compares false with every number, so a check for aspect <= 0 alone would let it
        // through.
        const DisplayDeviceShape shape(DisplayDeviceShape::Kind::monitor, 110, aspect);
        EXPECT_NEAR(shape.screen.width() / shape.screen.height(), 1.6, 1e-9);
    }
}

TEST(PowerSupply, OnlyTheComputersOwnBatteryCounts)
{
    QTemporaryDir root;
    // The files are closed, and so flushed, when the lambda returns, before the folder is read.
    const auto supply = [&](const QString& name, const QByteArray& type, const QByteArray& scope = {}) {
        QDir(root.path()).mkpath(name);
        QFile t(root.filePath(name + QStringLiteral("/type")));
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        t.write(type + "\n");
        // Without a scope argument no scope file is written, as for BAT0 below, which still
        // counts.
        if (!scope.isEmpty()) {
            QFile s(root.filePath(name + QStringLiteral("/scope")));
            ASSERT_TRUE(s.open(QIODevice::WriteOnly));
            s.write(scope + "\n");
        }
    };
    EXPECT_FALSE(platform::hasInternalBattery(root.path()));
    supply(QStringLiteral("AC"), "Mains");
    supply(QStringLiteral("hidpp_battery_0"), "Battery", "Device"); // a wireless mouse
    EXPECT_FALSE(platform::hasInternalBattery(root.path()));
    supply(QStringLiteral("BAT0"), "Battery");
    // BAT0 counts although the mains and the mouse's battery are still listed.
    EXPECT_TRUE(platform::hasInternalBattery(root.path()));
    // A missing folder means no battery, not an error.
    EXPECT_FALSE(platform::hasInternalBattery(root.filePath(QStringLiteral("missing"))));
}

} // namespace
} // namespace vornix::test
