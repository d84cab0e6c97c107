// The kit's form controls offscreen in both looks: the picker shows which segment is chosen, the
// check box stands out from its window whether on or off, the field is a rounded box of its own,
// a disabled large bar is grey with a readable label, and a window kept light draws them all light
// on a dark desktop.
#include "VornixAppCore/ui/Appearance.h"
#include "VornixAppCore/ui/Controls.h"
#include "VornixAppCore/ui/PanelButton.h"
#include "VornixAppCore/ui/Theme.h"
#include "VornixAppCore/ui/WindowLook.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace vornix;
using namespace vornix::ui;

namespace {

// Each test runs in both looks and restores the one it found.
class UiControls : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        m_was = Appearance::shared().isDark();
        Appearance::shared().setDark(GetParam());
    }
    void TearDown() override { Appearance::shared().setDark(m_was); }
    bool dark() const { return GetParam(); }

    // A window in the current look with `child` on it, grabbed as the screen would show it.
    static QImage onWindow(QWidget& window, QWidget& child)
    {
        window.setAutoFillBackground(true);
        window.resize(child.geometry().right() + 20, child.geometry().bottom() + 20);
        return window.grab().toImage();
    }
    static QColor at(const QImage& image, QPoint p) { return image.pixelColor(p); }

private:
    bool m_was = false;
};

TEST_P(UiControls, ThePickerRaisesTheChosenSegmentAndReportsTheUsersChoice)
{
    QWidget window;
    SegmentedPicker picker(&window);
    picker.move(10, 10);
    std::vector<QAbstractButton*> segments;
    for (int i = 0; i < 3; ++i)
        segments.push_back(picker.addSegment(QStringLiteral("Pane %1").arg(i), i, QStringLiteral("segment_%1").arg(i)));
    picker.setSelected(1);
    picker.adjustSize();
    EXPECT_EQ(picker.height(), SegmentedPicker::trackHeight);
    EXPECT_TRUE(segments[1]->isChecked());
    std::vector<int> chosen;
    picker.onChoose = [&](int id) { chosen.push_back(id); };

    const QImage image = onWindow(window, picker);
    // Sample a face away from the label: near a segment's left end, halfway down.
    const auto faceOf = [&](int id) {
        const QWidget* s = segments[std::size_t(id)];
        return at(image, s->mapTo(&window, QPoint(4, s->height() / 2)));
    };
    EXPECT_NE(faceOf(1), faceOf(0)) << "the chosen segment stands out";
    EXPECT_EQ(faceOf(0), faceOf(2)) << "the others look alike";

    QTest::mouseClick(segments[2], Qt::LeftButton);
    EXPECT_EQ(chosen, std::vector<int>{2});
    EXPECT_TRUE(segments[2]->isChecked());
    EXPECT_FALSE(segments[1]->isChecked());
    EXPECT_EQ(window.findChild<QAbstractButton*>(QStringLiteral("segment_2")), segments[2]);
}

TEST_P(UiControls, TheCheckBoxStandsOutFromItsWindowOnAndOff)
{
    QWidget window;
    CheckBox box(QStringLiteral("Launch at login"), &window);
    box.move(10, 10);
    box.resize(box.sizeHint());
    const QPoint edge = box.mapTo(&window, QPoint(0, box.height() / 2)); // on the box's outline
    const QPoint inside = box.mapTo(&window, QPoint(CheckBox::box / 2, box.height() / 2));
    const QColor background = window.palette().color(QPalette::Window);

    const QImage off = onWindow(window, box);
    EXPECT_GE(theme::contrastRatio(at(off, edge), background), 1.6)
        << "an unchecked box is nearly invisible: " << at(off, edge).name().toStdString() << " on "
        << background.name().toStdString();
    box.setChecked(true);
    const QImage on = onWindow(window, box);
    const QColor fill = at(on, inside + QPoint(-4, -4));
    EXPECT_LE(std::abs(fill.blue() - theme::scheme::accent(dark()).blue()), 8) << fill.name().toStdString();
    QSignalSpy toggled(&box, &QCheckBox::toggled);
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(box.width() - 4, box.height() / 2)); // on its label
    EXPECT_EQ(toggled.count(), 1);
}

TEST_P(UiControls, TheFieldIsARoundedBoxAtLeast28High)
{
    QWidget window;
    TextField field(&window);
    field.move(10, 10);
    field.resize(200, field.sizeHint().height());
    EXPECT_GE(field.height(), TextField::minimumHeight);
    const QImage image = onWindow(window, field);
    const QPoint corner = field.mapTo(&window, QPoint(0, 0));
    const QPoint edge = field.mapTo(&window, QPoint(field.width() / 2, 1));
    const QColor background = window.palette().color(QPalette::Window);
    EXPECT_EQ(at(image, corner).rgb(), background.rgb()) << "its corner is rounded off";
    EXPECT_NE(at(image, edge).rgb(), background.rgb()) << "its edge is drawn";
}

TEST_P(UiControls, ADisabledLargeBarIsGreyWithAReadableLabel)
{
    PanelButton bar(QStringLiteral("Send magic link"));
    bar.setButtonSize(ButtonSize::large);
    bar.setEnabled(false);
    const QColor face = bar.faceColor();
    EXPECT_LT(std::abs(face.red() - face.blue()), 2) << "grey, not a pale accent";
    const QColor behind = theme::windowBackground();
    EXPECT_GE(theme::contrastRatio(bar.labelColor(), behind), 3.0);
    bar.setEnabled(true);
    EXPECT_EQ(bar.faceColor(), theme::scheme::accent(dark()));
}

INSTANTIATE_TEST_SUITE_P(BothLooks, UiControls, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& look) { return look.param ? "Dark" : "Light"; });

TEST(UiControlsKeptLight, AWindowKeptLightDrawsItsControlsLightOnADarkDesktop)
{
    const bool was = Appearance::shared().isDark();
    Appearance::shared().setDark(true);
    QWidget window;
    Appearance::keepLight(&window);
    CheckBox box(QString(), &window);
    TextField field(&window);
    QWidget free;
    CheckBox other(QString(), &free);
    EXPECT_FALSE(ui::drawsDark(&box));
    EXPECT_FALSE(ui::drawsDark(&field));
    EXPECT_TRUE(ui::drawsDark(&other));
    EXPECT_EQ(field.palette().color(QPalette::Text), theme::scheme::textPrimary(false));
    // A switch of look leaves the kept window light.
    Appearance::shared().setDark(false);
    Appearance::shared().setDark(true);
    EXPECT_EQ(window.palette().color(QPalette::Window), Appearance::palette(false).color(QPalette::Window));
    Appearance::shared().setDark(was);
}

} // namespace
