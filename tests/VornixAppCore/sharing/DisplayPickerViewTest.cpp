// The display picker: devices and captions per display, a click reports its id, hover lifts one
// device; thumbnails only while the menu-bar panel is open (a camera whose firings the test
// counts, pauses on the manual clock); and the thumbnail camera over a fake screen grabber.
#include <gtest/gtest.h>

#include "VornixAppCore/sharing/DisplayPickerView.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/TestImages.h"
#include "support/TestUtil.h"

#include <QAbstractButton>
#include <QLabel>

#include <atomic>

namespace vornix::test {
namespace {

using capture::DisplayInfo;
using sharing::DisplayDeviceView;
using sharing::DisplayPickerLabel;
using sharing::DisplayPickerView;
namespace Thumbs = sharing::DisplayThumbnails;

class DisplayPickerViewTest : public ::testing::Test {
protected:
    std::unique_ptr<DisplayPickerView> make(std::optional<bool> pictures = true)
    {
        DisplayPickerView::Options options;
        options.clock = &clock;
        options.pictures = pictures;
        options.hasBattery = true;
        options.screens = DisplayPickerLabel::Screens{{QRect(0, 0, 1512, 982), QStringLiteral("Panel"), true},
                                                      {QRect(1512, 0, 2560, 1440), QStringLiteral("Studio"), false}};
        options.camera = [this](const std::vector<uint32_t>& ids) {
            ++camerasMade;
            return Thumbs::Camera{[this, ids] {
                const int n = ++captures;
                Thumbs::Images images;
                for (uint32_t id : ids) {
                    QImage image(48, 27, QImage::Format_RGB32);
                    image.fill(QColor(n, 0, 0));
                    images[id] = image;
                }
                return images;
            }};
        };
        return std::make_unique<DisplayPickerView>(
            std::vector<DisplayInfo>{{7, QRect(1512, 0, 2560, 1440), 2560, 1440, false},
                                     {3, QRect(0, 0, 1512, 982), 1512, 982, true}},
            [this](uint32_t id) { selected.push_back(id); }, options);
    }

    static DisplayDeviceView* device(const DisplayPickerView& picker, uint32_t id)
    {
        const auto* button = picker.findChild<QAbstractButton*>(QStringLiteral("displayChoice_%1").arg(id));
        return button ? button->findChild<DisplayDeviceView*>() : nullptr;
    }

    // The number in the red of the picture a device's screen shows, read where no glare lies over
    // it; -1 while it shows none.
    static int pictureRed(const DisplayPickerView& picker, uint32_t id)
    {
        DisplayDeviceView* shown = device(picker, id);
        if (!shown) {
            return -1;
        }
        const QImage drawn = shown->grab().toImage();
        const QRectF screen = shown->shape().screen;
        const QPointF at(DisplayDeviceView::shadowRoom + screen.left() + 0.8 * screen.width(),
                         DisplayDeviceView::shadowRoom + DisplayDeviceView::lift + screen.top()
                             + 0.85 * screen.height());
        const QColor c = drawn.pixelColor(at.toPoint());
        return c.red() > 0 && c.green() == 0 && c.blue() == 0 ? c.red() : -1;
    }

    // A device of the same shape drawn with `text` on its empty screen, highlighted or not.
    static QImage drawnAs(const DisplayDeviceView& shown, const QString& text, bool highlighted)
    {
        DisplayDeviceView reference(shown.shape());
        reference.setPlaceholderText(text);
        reference.setHighlighted(highlighted);
        return reference.grab().toImage();
    }

    platform::LogCapture logs;
    platform::ManualClock clock;
    std::atomic<int> camerasMade{0};
    std::atomic<int> captures{0};
    std::vector<uint32_t> selected;
};

TEST_F(DisplayPickerViewTest, DevicesLeftToRightWithCaptionsAndAClickReportsTheDisplay)
{
    auto picker = make();
    const auto buttons = picker->findChildren<QAbstractButton*>();
    ASSERT_EQ(buttons.size(), 2);
    auto* left = picker->findChild<QAbstractButton*>(QStringLiteral("displayChoice_3"));
    auto* right = picker->findChild<QAbstractButton*>(QStringLiteral("displayChoice_7"));
    ASSERT_TRUE(left && right);
    EXPECT_EQ(left->findChild<QLabel*>(QStringLiteral("displayCaption"))->text(), QStringLiteral("Laptop"));
    EXPECT_EQ(right->findChild<QLabel*>(QStringLiteral("displayCaption"))->text(), QStringLiteral("Studio"));
    EXPECT_EQ(left->accessibleName(), QStringLiteral("Laptop, primary display"));
    EXPECT_TRUE(left->findChild<DisplayDeviceView*>()->shape().notch.has_value());
    EXPECT_FALSE(right->findChild<DisplayDeviceView*>()->shape().notch.has_value());

    picker->setHovered(7);
    // The pointed-at device is lifted and highlighted with its "Share" pill; the other is not.
    EXPECT_EQ(differingPixels(device(*picker, 7)->grab().toImage(), drawnAs(*device(*picker, 7), {}, true)), 0);
    EXPECT_EQ(differingPixels(device(*picker, 3)->grab().toImage(), drawnAs(*device(*picker, 3), {}, false)), 0);
    EXPECT_GT(differingPixels(drawnAs(*device(*picker, 3), {}, true), drawnAs(*device(*picker, 3), {}, false)), 0);
    right->click();
    EXPECT_EQ(selected, std::vector<uint32_t>{7});
}

TEST_F(DisplayPickerViewTest, PicturesOnlyWhileTheMenuPanelIsOpen)
{
    // Every picture the fake camera takes is numbered in its red; they are taken one after another
    // on the picker's queue, so a picture numbered n shows that no other was taken before it.
    auto picker = make();
    // Closed: no camera, however long it stays so (the first picture is number 1).
    clock.advance(5.0);
    EXPECT_EQ(camerasMade, 0);
    EXPECT_EQ(captures, 0);

    picker->setMenuOpen(true);
    ASSERT_TRUE(waitUntil([&] { return pictureRed(*picker, 3) == 1 && pictureRed(*picker, 7) == 1; }, 30000));
    EXPECT_TRUE(logged(logs, QStringLiteral("[DisplayPicker] previews on")));
    EXPECT_EQ(camerasMade, 1);
    // The next picture only after the pause (number 2 follows it, not one before).
    EXPECT_EQ(captures, 1);
    clock.advance(1.0);
    ASSERT_TRUE(waitUntil([&] { return pictureRed(*picker, 3) == 2; }, 30000));

    picker->setMenuOpen(false);
    EXPECT_TRUE(logged(logs, QStringLiteral("[DisplayPicker] previews off: 2 pictures, ")));
    clock.advance(10.0);
    EXPECT_EQ(pictureRed(*picker, 3), 2); // the last pictures stay

    // Opening again prepares a new camera once; its first picture is number 3, so none was taken
    // while the panel was closed.
    picker->setMenuOpen(true);
    ASSERT_TRUE(waitUntil([&] { return pictureRed(*picker, 3) == 3; }, 30000));
    EXPECT_EQ(captures, 3);
    EXPECT_EQ(camerasMade, 2);
}

// On a Wayland desktop the app's X display shows its own windows on black: no picture is taken
// that would pass for the screen, and each device shows its display's size instead.
TEST_F(DisplayPickerViewTest, WhereTheScreenCannotBeReadNoPictureIsTakenAndEachDeviceShowsItsSize)
{
    const struct {
        const char* what;
        std::optional<bool> pictures;
        const char* waylandDisplay; // the session's environment when the picker decides
        bool taken;
    } cases[] = {
        {"told there are none", false, nullptr, false},
        {"a Wayland session", std::nullopt, "wayland-0", false},
        {"an X11 session", std::nullopt, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray kept = qgetenv("WAYLAND_DISPLAY");
        const QByteArray keptType = qgetenv("XDG_SESSION_TYPE");
        qunsetenv("XDG_SESSION_TYPE");
        if (c.waylandDisplay)
            qputenv("WAYLAND_DISPLAY", c.waylandDisplay);
        else
            qunsetenv("WAYLAND_DISPLAY");
        auto picker = make(c.pictures);
        qputenv("WAYLAND_DISPLAY", kept);
        if (kept.isEmpty())
            qunsetenv("WAYLAND_DISPLAY");
        if (!keptType.isEmpty())
            qputenv("XDG_SESSION_TYPE", keptType);
        const int made = camerasMade;
        auto* right = device(*picker, 7);
        ASSERT_TRUE(right);
        // Until a picture comes, the screen is empty: with its display's size where none will.
        EXPECT_EQ(differingPixels(right->grab().toImage(),
                                  drawnAs(*right, c.taken ? QString() : QStringLiteral("2560 \u00D7 1440"), false)),
                  0);
        picker->setMenuOpen(true);
        if (c.taken) {
            ASSERT_TRUE(waitUntil([&] { return pictureRed(*picker, 7) > 0; }, 30000));
        } else {
            clock.advance(5.0);
            ASSERT_TRUE(mainQueueBarrier());
            EXPECT_EQ(camerasMade, made);
            EXPECT_EQ(pictureRed(*picker, 3), -1);
            EXPECT_EQ(pictureRed(*picker, 7), -1);
            EXPECT_EQ(
                differingPixels(right->grab().toImage(), drawnAs(*right, QStringLiteral("2560 \u00D7 1440"), false)),
                0);
            EXPECT_TRUE(logged(logs, QStringLiteral("[DisplayPicker] no previews: a Wayland desktop")));
        }
        picker->setMenuOpen(false);
    }
}

// A screen of two monitors and three windows, one of them ours.
class FakeGrabber final : public platform::ScreenGrabber {
public:
    bool isLost() const override { return false; }
    std::vector<platform::MonitorInfo> monitors() override
    {
        return {{1, QStringLiteral("A"), 0, 0, 1512, 982, true}, {2, QStringLiteral("B"), 1512, 0, 2560, 1440, false}};
    }
    std::optional<std::vector<platform::TopLevelWindow>> windows() override
    {
        platform::TopLevelWindow editor;
        editor.id = editor.frameId = 10;
        editor.applicationId = QStringLiteral("org.example.Editor");
        platform::TopLevelWindow ours;
        ours.id = 11;
        ours.frameId = 12;
        ours.wmClass = QStringLiteral("com.vornix.app");
        return std::vector<platform::TopLevelWindow>{editor, ours};
    }
    void setExcludedWindows(const std::set<uint32_t>& ids) override { *excluded = ids; }
    void setExclusionRule(platform::ExclusionRule) override {}
    platform::GrabResult grab(int x, int, int width, int height) override
    {
        if (x == 0 && failLeft) {
            return platform::GrabResult::failed(QStringLiteral("busy"));
        }
        auto image = std::make_shared<QImage>(width, height, QImage::Format_RGB32);
        image->fill(Qt::green);
        return platform::GrabResult::ok({image->bits(), width, height, int(image->bytesPerLine()), image});
    }
    bool takeChanges(int, int, int, int) override { return false; }
    bool takeWindowsChanged() override { return false; }
    bool takeMonitorsChanged() override { return false; }

    std::shared_ptr<std::set<uint32_t>> excluded = std::make_shared<std::set<uint32_t>>();
    bool failLeft = false;
};

TEST(DisplayThumbnailsTest, ShotsLeaveOurWindowsOutAndSkipWhatFails)
{
    EXPECT_EQ(Thumbs::shotSize(480, 1512, 982), QSize(480, 311));
    EXPECT_EQ(Thumbs::shotSize(480, 2560, 1440), QSize(480, 270));
    EXPECT_EQ(Thumbs::shotSize(480, 10000, 1), QSize(480, 1));

    auto excluded = std::make_shared<std::set<uint32_t>>();
    bool failLeft = false;
    const platform::ScreenGrabberFactory factory = [&](QString*) {
        auto grabber = std::make_unique<FakeGrabber>();
        grabber->excluded = excluded;
        grabber->failLeft = failLeft;
        return grabber;
    };
    // Requested in any order, keyed by id; an unknown id is dropped.
    auto camera = Thumbs::camera({2, 99, 1}, 480, factory, QStringLiteral("com.vornix.app"));
    EXPECT_EQ(*excluded, (std::set<uint32_t>{11, 12}));
    auto images = camera.capture();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[1].size(), QSize(480, 311));
    EXPECT_EQ(images[2].size(), QSize(480, 270));

    failLeft = true;
    images = Thumbs::camera({1, 2}, 480, factory, QStringLiteral("com.vornix.app")).capture();
    EXPECT_EQ(images.size(), 1u);
    EXPECT_TRUE(images.count(2));

    EXPECT_TRUE(Thumbs::camera({}, 480, factory, QStringLiteral("com.vornix.app")).capture().empty());
    const platform::ScreenGrabberFactory unreachable = [](QString* error) {
        *error = QStringLiteral("no display");
        return std::unique_ptr<platform::ScreenGrabber>();
    };
    EXPECT_TRUE(Thumbs::camera({1}, 480, unreachable, QStringLiteral("com.vornix.app")).capture().empty());
}

} // namespace
} // namespace vornix::test
