// The one theme source in both looks (text against its backgrounds, a switch recolouring what was
// given the theme's colours), text that fits or marks its cut, the wrapping chip row, and the
// window shape used where no compositing manager runs.
#include "VornixAppCore/ui/Appearance.h"
#include "VornixAppCore/ui/FlowLayout.h"
#include "VornixAppCore/ui/Labels.h"
#include "VornixAppCore/ui/TextFit.h"
#include "VornixAppCore/ui/Theme.h"
#include "VornixAppCore/ui/WindowShape.h"
#include "support/QtPrinters.h"

#include <QLabel>
#include <QPushButton>
#include <QRegion>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

namespace vornix::test {
namespace {

namespace scheme = ui::theme::scheme;
using ui::Appearance;

class Look : public ::testing::Test {
protected:
    // The appearance is shared by the whole process. Putting light back here also covers a test
    // that stopped early at a fatal check.
    void TearDown() override { Appearance::shared().setDark(false); }
};

TEST_F(Look, TextsReadOnTheirBackgroundsInBothLooks)
{
    for (const bool dark : {false, true}) {
        // The minimum falls with the text's role: primary needs the most contrast, tertiary and
        // accent the least. Each text is held against both backgrounds, so a colour that reads on
        // the window but not on a card fails.
        const struct {
            const char* name;
            QColor text;
            double minimum;
        } texts[] = {
            {"primary", scheme::textPrimary(dark), 7.0},
            {"secondary", scheme::textSecondary(dark), 4.5},
            {"tertiary", scheme::textTertiary(dark), 3.0},
            {"accent", scheme::accent(dark), 3.0},
        };
        for (const QColor& background : {scheme::windowBackground(dark), scheme::cardBackground(dark)}) {
            for (const auto& t : texts) {
                EXPECT_GE(ui::theme::contrastRatio(t.text, background), t.minimum)
                    << t.name << (dark ? " dark on " : " light on ") << background.name().toStdString();
            }
        }
        // The palette every widget inherits says the same.
        const QPalette p = Appearance::palette(dark);
        EXPECT_GE(ui::theme::contrastRatio(p.color(QPalette::WindowText), p.color(QPalette::Window)), 7.0);
        EXPECT_GE(ui::theme::contrastRatio(p.color(QPalette::Text), p.color(QPalette::Base)), 7.0);
        EXPECT_GE(ui::theme::contrastRatio(p.color(QPalette::ButtonText), p.color(QPalette::Button)), 7.0);
    }
    // Black on white is the top of the usual contrast scale: luminances of 1 and 0, each raised by
    // 0.05, give 1.05 / 0.05 = 21.
    EXPECT_NEAR(ui::theme::contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(ui::theme::contrastRatio(QColor(0, 0, 0, 0), Qt::white), 1.0, 0.01); // clear shows the background
}

TEST_F(Look, ASwitchFollowsTheThemeIntoEveryWidgetThatTookItsColours)
{
    // Set before the spy is attached, so that a change made here isn't counted with the one under
    // test.
    Appearance::shared().setDark(false);
    QSignalSpy changed(&Appearance::shared(), &Appearance::changed);
    QWidget window;
    // The four labels stand for four cases: a theme colour, a see-through black, an opaque white
    // and no colour at all. The first two must follow the switch, the white must stay, and the
    // last inherits.
    QLabel* primary = ui::plainLabel(QStringLiteral("Ada"), ui::theme::font(13), ui::theme::textPrimary(), &window);
    QLabel* cardText =
        ui::plainLabel(QStringLiteral("Ben"), ui::theme::font(13), QColor(0, 0, 0, 217), &window); // a card's label
    QLabel* onAccent = ui::plainLabel(QStringLiteral("Join"), ui::theme::font(13), Qt::white, &window);
    QLabel* plain = new QLabel(QStringLiteral("inherits"), &window);

    Appearance::shared().setDark(true);
    // One switch gives one signal. The labels are checked right after it without running the event
    // loop, so the recolouring has to be done within setDark().
    ASSERT_EQ(changed.size(), 1);
    EXPECT_TRUE(ui::theme::isDark());
    EXPECT_EQ(primary->palette().color(QPalette::WindowText), scheme::textPrimary(true));
    // The black turns to white while its opacity of 217 is kept, so the text stays as faint
    // against its card as before.
    EXPECT_EQ(cardText->palette().color(QPalette::WindowText), QColor(255, 255, 255, 217));
    EXPECT_EQ(onAccent->palette().color(QPalette::WindowText), QColor(Qt::white)); // opaque white stays
    EXPECT_EQ(plain->palette().color(QPalette::WindowText), scheme::textPrimary(true));
    EXPECT_EQ(window.palette().color(QPalette::Window), scheme::windowBackground(true));
    EXPECT_EQ(ui::theme::textSecondary(), scheme::textSecondary(true));

    // The way back must give the first colours again. A mapping that worked in one direction only
    // would pass the checks above and fail here.
    Appearance::shared().setDark(false);
    EXPECT_EQ(primary->palette().color(QPalette::WindowText), scheme::textPrimary(false));
    EXPECT_EQ(cardText->palette().color(QPalette::WindowText), QColor(0, 0, 0, 217));
    EXPECT_EQ(onAccent->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(window.palette().color(QPalette::Window), scheme::windowBackground(false));
}

TEST_F(Look, LongTextsAreMarkedWhereTheyAreShortened)
{
    QWidget window;
    window.resize(400, 200);
    auto* eliding = new ui::ElidingLabel(&window);
    eliding->setFont(ui::theme::font(13));
    eliding->setFullText(QStringLiteral("Ben Okafor, Chen Wu, Dana Ivanova"));
    eliding->setGeometry(0, 0, 90, 20);
    auto* clipped = new QLabel(QStringLiteral("Share crash reports and diagnostics"), &window);
    clipped->setFont(ui::theme::font(12));
    clipped->setGeometry(0, 30, 120, 20);
    auto* wrappedShort = new QLabel(QStringLiteral("Add the people you work with. They get an email."), &window);
    wrappedShort->setWordWrap(true);
    wrappedShort->setGeometry(0, 60, 120, 16); // one line's height for two lines of text
    auto* fits = new QLabel(QStringLiteral("Fits"), &window);
    fits->setGeometry(0, 90, 100, 20);
    // Qt holds back a hidden widget's resize event until it is shown, so the window is shown
    // before the texts are examined.
    window.show();

    EXPECT_NE(eliding->text(), eliding->fullText());
    EXPECT_TRUE(eliding->text().endsWith(QChar(0x2026)));
    EXPECT_TRUE(eliding->text().startsWith(QStringLiteral("Ben")));
    EXPECT_EQ(eliding->fullText(), QStringLiteral("Ben Okafor, Chen Wu, Dana Ivanova"));
    // textIsCut() looks for cuts that the reader isn't told about. The eliding label ends in an
    // ellipsis and passes, while the plain label loses its end without a mark.
    EXPECT_FALSE(ui::textIsCut(eliding));
    EXPECT_TRUE(ui::textIsCut(clipped));
    EXPECT_TRUE(ui::textIsCut(wrappedShort));
    EXPECT_FALSE(ui::textIsCut(fits));

    eliding->setGeometry(0, 0, 380, 20); // room again: the whole text
    // Widening the label restores the text because the full version is kept apart from the
    // shortened one on show.
    EXPECT_EQ(eliding->text(), eliding->fullText());

    auto* button = new QPushButton(QStringLiteral("Copy for LLM"), &window);
    button->setGeometry(0, 120, 30, 24);
    button->show();
    EXPECT_TRUE(ui::buttonTextIsCut(button));
    button->resize(button->sizeHint());
    EXPECT_FALSE(ui::buttonTextIsCut(button));
}

TEST_F(Look, ChipsWrapOntoAnotherLineWhereTheWidthRunsOut)
{
    QWidget box;
    auto* flow = new ui::FlowLayout(&box, 6);
    std::vector<QPushButton*> chips;
    for (const char* name : {"Signaling", "Connection", "Quality", "Tracks", "Features", "Errors", "Lifecycle"}) {
        chips.push_back(new QPushButton(QString::fromLatin1(name)));
        flow->addWidget(chips.back());
    }
    const int oneLine = chips.front()->sizeHint().height();
    // At this width the seven chips fit on one line, so the height is that of a single chip with
    // no margin added.
    EXPECT_EQ(flow->heightForWidth(10000), oneLine);
    const int narrow = flow->heightForWidth(200);
    // Two lines already exceed two chip heights, because the gap between them counts as well. So
    // this asks for at least one wrap and doesn't fix the number of lines, which depends on the
    // font.
    EXPECT_GT(narrow, 2 * oneLine);
    // The box gets exactly the height the layout asked for. If the placing wrapped differently
    // from the calculation, the last chips would fall outside it.
    box.resize(200, narrow);
    box.show();
    for (QPushButton* chip : chips) {
        EXPECT_TRUE(box.rect().contains(chip->geometry())) << chip->text().toStdString();
        EXPECT_FALSE(ui::buttonTextIsCut(chip)) << chip->text().toStdString();
    }
}

TEST_F(Look, TheWindowIsShapedToItsRoundedCornersWithAndWithoutACompositor)
{
    const QRegion shape = ui::roundedRegion(QSize(100, 60), 10);
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));
    EXPECT_FALSE(shape.contains(QPoint(99, 59)));
    EXPECT_TRUE(shape.contains(QPoint(50, 30)));
    // With a radius of 10 the straight part of the top edge begins at x = 10, so this pixel
    // belongs to the shape while the corner at (0, 0) does not.
    EXPECT_TRUE(shape.contains(QPoint(10, 0)));
    EXPECT_TRUE(shape.contains(QPoint(0, 30)));
    // Blended by a compositor, the shape keeps the soft edge's every pixel and still none of the
    // corners' clear ones, so a compositor's shadow follows the rounded corners.
    const QRegion soft = ui::roundedRegion(QSize(100, 60), 10, ui::EdgePixels::anyCoverage);
    // Their common part being the hard shape means that the soft one only adds pixels and loses
    // none.
    EXPECT_EQ(soft.intersected(shape), shape);
    EXPECT_GT(soft.subtracted(shape).rectCount(), 0) << "the half-covered edge pixels";
    EXPECT_FALSE(soft.contains(QPoint(0, 0)));
    // The arc's centre is (10, 10). The pixel's nearest point to it, (2, 2), is about 11.3 away,
    // beyond the radius of 10, so it stays clear. Pixel (3, 3) has its middle about 9.2 away and
    // is covered.
    EXPECT_FALSE(soft.contains(QPoint(1, 1)));
    EXPECT_FALSE(soft.contains(QPoint(99, 59)));
    EXPECT_TRUE(soft.contains(QPoint(3, 3)));

    bool compositing = false;
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    // The flag is captured by reference, so the test can change the answer later. With no
    // compositor the mask must equal the hard shape, and it has to be made anew for each new size,
    // or the wider window would keep the old corners.
    ui::roundWindowCorners(&window, 10, [&] { return compositing; });
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    window.resize(100, 60);
    window.show();
    EXPECT_EQ(window.mask(), shape);
    window.resize(120, 60);
    EXPECT_EQ(window.mask(), ui::roundedRegion(QSize(120, 60), 10));

    // The compositor's state is asked again when the window is shown, so hiding and showing it is
    // enough to switch to the soft edge at the same size.
    window.hide();
    compositing = true;
    window.show();
    EXPECT_EQ(window.mask(), ui::roundedRegion(QSize(120, 60), 10, ui::EdgePixels::anyCoverage));
}

} // namespace
} // namespace vornix::test
