// The interface kit offscreen: colour steps, the typeface, the symbols and their tint, the painted
// buttons, the spinner on a manual clock, and the notice bubble's size, lines and link.
#include "VornixAppCore/ui/Fonts.h"
#include "VornixAppCore/ui/NoticeBubble.h"
#include "VornixAppCore/ui/PanelButton.h"
#include "VornixAppCore/ui/Spinner.h"
#include "VornixAppCore/ui/Symbols.h"
#include "VornixAppCore/ui/Theme.h"

#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace vornix;
using namespace vornix::ui;

namespace {

// The colour of the widget's centre pixel as drawn.
QColor centreOf(QWidget& widget)
{
    // grab() renders the widget into a pixmap, so the widget needs a size but does not have to be
    // shown.
    const QImage image = widget.grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Stops at the first pixel with any alpha. An image without pixels also counts as transparent, so
// the widget must have a size before this says anything about its drawing.
bool fullyTransparent(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

} // namespace

TEST(UiTheme, DarkeningLowersBrightnessAndKeepsHueAndAlpha)
{
    struct Case {
        QColor in;
        double amount;
        double value;
    };
    const Case cases[] = {
        {theme::accent(), 0.1, theme::accent().valueF() - 0.1},
        {QColor(255, 255, 255), 0.1, 0.9},           // a grey has no hue and stays grey
        {QColor(0, 0, 0), 0.1, 0.0},                 // clamped at black
        {QColor::fromRgbF(1, 0, 0, 0.5f), 0.3, 0.7}, // alpha kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.name(QColor::HexArgb).toStdString());
        const QColor out = theme::darkened(c.in, c.amount);
        EXPECT_NEAR(out.valueF(), c.value, 0.01);
        EXPECT_NEAR(out.alphaF(), c.in.alphaF(), 0.01);
        // hsvHue() is -1 for a colour without hue, so comparing hues would prove nothing there;
        // equal channels show that no tint crept in.
        if (c.in.hsvHue() < 0) {
            EXPECT_EQ(out.red(), out.green());
            EXPECT_EQ(out.green(), out.blue());
        } else {
            EXPECT_NEAR(out.hsvHue(), c.in.hsvHue(), 2);
        }
    }
    // The opacity multiplies the alpha already present, 0.5 * 0.4 = 0.2, and does not replace it.
    EXPECT_NEAR(theme::withOpacity(QColor::fromRgbF(0, 0, 0, 0.5f), 0.4).alphaF(), 0.2, 0.01);
}

// Registration changes the family used by the whole process. The missing folder is tried first, so
// that the later registration leaves Inter in place when the test ends.
TEST(UiFonts, InterIsRegisteredAndAMissingFolderFallsBackToTheDesktopSans)
{
    {
        QTemporaryDir empty;
        platform::LogCapture capture;
        const FontRegistration missing = registerInterfaceFonts(empty.path());
        EXPECT_TRUE(missing.fellBack);
        EXPECT_TRUE(missing.registered.isEmpty());
        EXPECT_NE(missing.family, QStringLiteral("Inter"));
        // interfaceFamily() follows the latest registration, including one that fell back.
        EXPECT_EQ(interfaceFamily(), missing.family);
        EXPECT_TRUE(test::logged(capture, QStringLiteral("[App] Interface font not found, using ")));
    }

    platform::LogCapture capture;
    const FontRegistration found = registerInterfaceFonts();
    ASSERT_FALSE(found.fellBack) << "fonts-inter is installed by scripts/bootstrap";
    EXPECT_EQ(found.family, QStringLiteral("Inter"));
    EXPECT_EQ(found.registered.size(), 4);
    EXPECT_TRUE(test::logged(capture, QStringLiteral("[App] Interface font registered: Inter")));
    // The theme's fonts resolve to it, by pixel size, and so does the application's default.
    const QFont body = theme::font(13, QFont::Medium);
    // QFontInfo reports the font that was really matched, whereas QFont::family() would just
    // repeat the name asked for.
    EXPECT_EQ(QFontInfo(body).family(), QStringLiteral("Inter"));
    EXPECT_EQ(body.pixelSize(), 13);
    EXPECT_EQ(QFontInfo(QGuiApplication::font()).family(), QStringLiteral("Inter"));

    // A second registration of the same files adds nothing twice and keeps the family.
    EXPECT_EQ(registerInterfaceFonts().family, QStringLiteral("Inter"));
}

// Each symbol is drawn at 24 units and a scale of 2, hence 48 x 48 pixels that carry a device
// pixel ratio of 2.
TEST(UiSymbols, EverySymbolDrawsInItsTintWithItsDetailsCutOut)
{
    const QStringList names = symbolNames();
    ASSERT_GE(names.size(), 50);
    const QColor tint(10, 200, 90);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QImage image = symbolImage(name, 24, tint, 2.0);
        ASSERT_EQ(image.size(), QSize(48, 48));
        EXPECT_EQ(image.devicePixelRatio(), 2.0);
        int covered = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor px = QColor::fromRgba(image.pixel(x, y));
                // Only fully opaque pixels are held to the exact tint; on antialiased edges the
                // colour can be off by rounding.
                if (px.alpha() == 255) {
                    ++covered;
                    EXPECT_EQ(px.rgb(), tint.rgb()) << "at " << x << "," << y;
                }
            }
        }
        // Without this count a blank image would pass, as the colour check above would have had no
        // pixel to look at.
        EXPECT_GT(covered, 20) << "the drawing is empty";
    }
    // A white detail is a hole: the centre of the close-circle's cross shows what lies behind.
    const QImage cross = symbolImage(QStringLiteral("close-circle"), 24, tint);
    EXPECT_EQ(qAlpha(cross.pixel(12, 12)), 0);
    // A point near the top of the disc, clear of the cross, is solid, so the transparent centre is
    // a hole and not a missing drawing.
    EXPECT_EQ(qAlpha(cross.pixel(12, 4)), 255);
}

// The design names go through a lookup whose result must itself be a known symbol; a name without
// an entry gives an empty string, not a guess.
TEST(UiSymbols, DesignNamesMapOntoDrawingsThatExistAndUnknownNamesAreLoggedOnce)
{
    for (const char* design : {"mic.slash.fill", "phone.down.fill", "checkmark.circle.fill", "xmark.circle.fill",
                               "exclamationmark.triangle.fill", "chevron.right", "person.2.fill", "video.slash",
                               "arrow.clockwise", "bubble.left", "doc.on.doc", "wifi.exclamationmark"}) {
        const QString ours = symbolForDesignName(QString::fromLatin1(design));
        EXPECT_TRUE(hasSymbol(ours)) << design << " -> " << ours.toStdString();
    }
    EXPECT_TRUE(symbolForDesignName(QStringLiteral("no.such.symbol")).isEmpty());

    platform::LogCapture capture;
    EXPECT_TRUE(symbolImage(QStringLiteral("no-such-symbol"), 16, Qt::black).isNull());
    EXPECT_TRUE(symbolImage(QStringLiteral("no-such-symbol"), 16, Qt::black).isNull());
    // A name written as a path gives a null image too, even though its last part looks like a
    // symbol's name.
    EXPECT_TRUE(symbolImage(QStringLiteral("../symbols/mic"), 16, Qt::black).isNull());
    // Two requests for the same unknown name leave one log line, so a widget that repaints with a
    // bad name does not flood the log.
    EXPECT_EQ(capture.count(QStringLiteral("[UI] No symbol named \"no-such-symbol\"")), 1)
        << capture.dump().toStdString();
}

// Each call's windows make their icons anew; a size they were not drawn at (a 20-pixel button) is
// scaled once for the process, not once a window: Qt's pixmap cache keeps every scaled picture under
// the drawn one's key, and a drawing of its own for each window made the cache grow with every call.
TEST(UiSymbols, ASymbolScaledForOneWindowIsTheSamePictureForTheNext)
{
    const QColor tint(200, 40, 90);
    // 20 lies between the 16, 24 and 32 pixel sizes that an icon offers, so this pixmap has to be
    // scaled.
    const QSize odd(20, 20);
    const QPixmap first = symbolIcon(QStringLiteral("close-circle"), tint).pixmap(odd, 1.0);
    const QPixmap next = symbolIcon(QStringLiteral("close-circle"), tint).pixmap(odd, 1.0);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.size(), odd);
    // Equal cache keys mean that both icons hand out the same pixmap data, which is stronger than
    // two pictures that merely look alike.
    EXPECT_EQ(next.cacheKey(), first.cacheKey());
    // Another tint is another drawing.
    const QPixmap other = symbolIcon(QStringLiteral("close-circle"), Qt::black).pixmap(odd, 1.0);
    EXPECT_NE(other.cacheKey(), first.cacheKey());
    EXPECT_NE(other.toImage(), first.toImage());
}

// An icon's pixmaps must match symbolImage() pixel for pixel, in the normal and the disabled
// state, and a copied icon must paint the same picture.
TEST(UiSymbols, AnIconDrawnOnFirstUseGivesTheSymbolsPixmapsEnabledAndDisabledAndAnUnknownNameIsNullAtOnce)
{
    const QColor tint(20, 120, 220);
    const QIcon icon = symbolIcon(QStringLiteral("close-circle"), tint);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{16, 16}, {24, 24}, {32, 32}}));
    // The disabled picture is the same drawing with the tint's alpha multiplied by the theme's
    // disabled opacity, not the greyed version Qt would otherwise derive.
    const QColor disabled = theme::withOpacity(tint, theme::disabledOpacity);
    for (int size : {16, 24, 32}) {
        EXPECT_EQ(icon.pixmap(QSize(size, size), 1.0).toImage(),
                  symbolImage(QStringLiteral("close-circle"), size, tint))
            << size;
        EXPECT_EQ(icon.pixmap(QSize(size, size), 1.0, QIcon::Disabled).toImage(),
                  symbolImage(QStringLiteral("close-circle"), size, disabled))
            << size;
    }
    // A copy draws the same; painting it into a rectangle leaves the symbol's tint there.
    const QIcon copy = icon;
    // QImage's comparison also takes in size and format, so the canvas has to match what
    // symbolImage() returns. It starts transparent so that nothing mixes with the icon.
    QImage canvas(24, 24, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the canvas is read.
        QPainter p(&canvas);
        copy.paint(&p, canvas.rect());
    }
    EXPECT_EQ(canvas, symbolImage(QStringLiteral("close-circle"), 24, tint));

    // The unknown name is noticed and logged when the icon is made, with no pixmap requested from
    // it.
    platform::LogCapture capture;
    EXPECT_TRUE(symbolIcon(QStringLiteral("no-such-icon"), tint).isNull());
    EXPECT_EQ(capture.count(QStringLiteral("[UI] No symbol named \"no-such-icon\"")), 1)
        << capture.dump().toStdString();
}

// Checks the colours the button reports and then the pixels it paints, since the disabled opacity
// shows in the painted face.
TEST(UiPanelButton, PrimaryLookPressedDisabledAndSize)
{
    PanelButton button(QStringLiteral("Allow"));
    button.resize(button.sizeHint());

    // At least 22 high, 10 px either side of the label.
    const QFontMetricsF metrics(theme::font(13));
    // The 6 is the room added to the label's height: metrics of 14 give 20 and are raised to 22,
    // while metrics of 17 give 23.
    EXPECT_EQ(button.sizeHint().height(), std::max(22, int(std::ceil(metrics.height())) + 6));
    EXPECT_EQ(button.sizeHint().width(), int(std::ceil(metrics.horizontalAdvance(QStringLiteral("Allow")))) + 20);

    EXPECT_EQ(button.faceColor(), theme::accent());
    EXPECT_EQ(button.labelColor(), QColor(Qt::white));
    // setDown() puts the button in its pressed look without a mouse event, so no click is sent.
    button.setDown(true);
    EXPECT_EQ(button.faceColor(), theme::darkened(theme::accent(), 0.1));
    button.setDown(false);

    // The face as painted: full accent when enabled, at 0.4 opacity when disabled.
    QWidget host;
    // As a child of a translucent host the button has no opaque window background behind it, so
    // the alpha read from the grab is that of its own face.
    host.setAttribute(Qt::WA_TranslucentBackground);
    PanelButton wide(QStringLiteral(""), ButtonKind::primary, &host);
    wide.resize(80, 30);
    const QColor enabled = centreOf(wide);
    EXPECT_EQ(enabled.rgb(), theme::accent().rgb());
    EXPECT_EQ(enabled.alpha(), 255);
    wide.setEnabled(false);
    // 0.4 * 255 is 102; the margin of 2 absorbs rounding.
    EXPECT_NEAR(centreOf(wide).alpha(), 0.4 * 255, 2);

    PanelButton plain(QStringLiteral("Resend"), ButtonKind::plain);
    // A plain button has a fully transparent face and shows the accent in its label instead.
    EXPECT_EQ(plain.faceColor().alpha(), 0);
    EXPECT_EQ(plain.labelColor(), theme::accent());
    PanelButton secondary(QStringLiteral("Deny"), ButtonKind::secondary);
    EXPECT_EQ(secondary.labelColor(), theme::textPrimary());
}

// The spinner runs on the clock given to the button, so its frames change only when the test
// advances that clock.
TEST(UiPanelButton, BusyShowsTheSpinnerInsteadOfTheLabelAndKeepsItsSize)
{
    platform::ManualClock clock;
    PanelButton button(QStringLiteral("Send magic link"), ButtonKind::primary, nullptr, clock);
    button.resize(button.sizeHint());
    const QSize before = button.sizeHint();
    const QImage idle = button.grab().toImage();

    button.setBusy(true);
    // The size hint must stay put while busy, or a layout around the button would shift each time
    // work starts and ends.
    EXPECT_EQ(button.sizeHint(), before);
    const QImage firstFrame = button.grab().toImage();
    EXPECT_NE(firstFrame, idle);
    // A twelfth of a second is one spinner step, the smallest advance that has to change the
    // picture.
    clock.advance(1.0 / 12.0);
    EXPECT_NE(button.grab().toImage(), firstFrame) << "the spinner turns";

    // A click still reaches the caller, which decides whether a busy button is disabled.
    QSignalSpy clicked(&button, &QPushButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);

    button.setBusy(false);
    // Leaving the busy state cancels the spinner's timer, and the button then paints exactly as it
    // did before.
    EXPECT_EQ(clock.pendingCount(), 0);
    EXPECT_EQ(button.grab().toImage(), idle);
}

TEST(UiSpinner, StepsOnceATwelfthOfATurnAndStopsWithoutLeftovers)
{
    // The clock is declared before the spinner and so outlives it, which matters because the
    // spinner still has a timer to cancel when it is destroyed.
    platform::ManualClock clock;
    auto spinner = std::make_unique<Spinner>(16, nullptr, clock);
    spinner->resize(16, 16);
    EXPECT_TRUE(fullyTransparent(spinner->grab().toImage())) << "a stopped spinner draws nothing";

    spinner->startAnimation();
    spinner->startAnimation(); // a second start adds no second timer
    EXPECT_EQ(clock.pendingCount(), 1);
    EXPECT_FALSE(fullyTransparent(spinner->grab().toImage()));
    // Twelve frames make a turn, so 5/12 s gives frame 5, and 7/12 s more reaches step 12, which
    // wraps round to frame 0.
    clock.advance(5.0 / 12.0);
    EXPECT_EQ(spinner->frame(), 5);
    clock.advance(7.0 / 12.0);
    EXPECT_EQ(spinner->frame(), 0) << "one turn a second";

    spinner->stopAnimation();
    EXPECT_EQ(clock.pendingCount(), 0);
    // A full second after the stop would show twelve steps if a timer were left, though they would
    // end on frame 0 again; the pending count above is what rules that out.
    clock.advance(1.0);
    EXPECT_EQ(spinner->frame(), 0);

    spinner->startAnimation();
    spinner.reset();
    EXPECT_EQ(clock.pendingCount(), 0) << "a destroyed spinner leaves no timer behind";
    // Moving the clock after the destruction would run any callback that still pointed at the
    // spinner.
    clock.advance(1.0);
}

TEST(UiNoticeBubble, WrapsToThreeLinesWithAnEllipsis)
{
    const QFont font = NoticeBubble::textFont();
    const QFontMetricsF metrics(font);
    // The width is measured from ten digits in the bubble's own font, so the cases do not depend
    // on which font is installed. It holds two four-letter words but not three.
    const qreal width = metrics.horizontalAdvance(QStringLiteral("0123456789")) + 1;
    struct Case {
        const char* text;
        QStringList lines;
    };
    // A newline forces a break while lines remain. At the limit of three, what is left is joined
    // with spaces on the last line, so "l3" and "l4" share it.
    const Case cases[] = {
        {"short", {QStringLiteral("short")}},
        {"aaaa bbbb cccc", {QStringLiteral("aaaa bbbb"), QStringLiteral("cccc")}},
        {"one\ntwo", {QStringLiteral("one"), QStringLiteral("two")}},
        {"l1\nl2\nl3", {QStringLiteral("l1"), QStringLiteral("l2"), QStringLiteral("l3")}},
        {"l1\nl2\nl3\nl4", {QStringLiteral("l1"), QStringLiteral("l2"), QStringLiteral("l3 l4")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wrapLines(QString::fromLatin1(c.text), font, width, 3), c.lines);
    }
    // Two words fit on a line, so the first two lines take four of the nine words and the other
    // five cannot fit on the third, which has to be cut.
    const QStringList cut = wrapLines(QStringLiteral("aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii"), font, width, 3);
    ASSERT_EQ(cut.size(), 3);
    EXPECT_EQ(cut[0], QStringLiteral("aaaa bbbb"));
    EXPECT_TRUE(cut[2].endsWith(QChar(0x2026))) << cut[2].toStdString();
    // The ellipsis counts towards the width, so text is dropped to make room for it.
    EXPECT_LE(metrics.horizontalAdvance(cut[2]), width);
}

TEST(UiNoticeBubble, SizesAndTheLinkTakesClicksOnlyWhereItIs)
{
    // A very short text still gets at least 120 x 28 (one line of a taller fallback font may need
    // more); a long one is held at 400 wide and three lines.
    const qreal lineSpacing = QFontMetricsF(NoticeBubble::textFont()).lineSpacing();
    NoticeBubble tiny(QStringLiteral("Hi"));
    // The 12 is the vertical padding, 6 above and 6 below. A line spacing of 15.5 gives 12 + 16 =
    // 28, while 18 gives 30 and passes the minimum.
    EXPECT_EQ(tiny.sizeHint(), QSize(120, std::max(28, 12 + int(std::ceil(lineSpacing)))));
    EXPECT_TRUE(tiny.testAttribute(Qt::WA_TransparentForMouseEvents)) << "no link: clicks pass through";

    // 600 letters without a space offer no word break, so filling three lines requires breaking
    // inside the word.
    NoticeBubble longOne(QString(600, u'x'));
    const QSize hint = longOne.sizeHint();
    EXPECT_EQ(hint.width(), 400);
    longOne.resize(hint);
    EXPECT_EQ(longOne.shownLines().size(), 3);
    // The rounding up is done once on the three lines together: a spacing of 15.5 gives 46.5 and
    // so 47, not three times 16.
    EXPECT_EQ(hint.height(), 12 + int(std::ceil(lineSpacing * 3)));

    NoticeBubble withLink(QStringLiteral("Using a relay"), QStringLiteral("Learn more"));
    EXPECT_FALSE(withLink.testAttribute(Qt::WA_TransparentForMouseEvents));
    withLink.resize(withLink.sizeHint());
    const QRect link = withLink.linkRect();
    // The clicks below aim at the link's centre, which means nothing if the rectangle is empty, so
    // the test stops here.
    ASSERT_FALSE(link.isEmpty());
    EXPECT_EQ(link.left(), 10);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1 to reach its lower edge,
    // 6 px above the bubble's.
    EXPECT_EQ(withLink.height() - 6, link.bottom() + 1);

    QSignalSpy activated(&withLink, &NoticeBubble::linkActivated);
    // The click has the link's own x and differs only in height, so it shows that the text above
    // the link does not activate it.
    QTest::mouseClick(&withLink, Qt::LeftButton, {}, QPoint(link.center().x(), 8)); // on the text
    EXPECT_EQ(activated.count(), 0);
    QTest::mouseClick(&withLink, Qt::LeftButton, {}, link.center());
    EXPECT_EQ(activated.count(), 1);
}
