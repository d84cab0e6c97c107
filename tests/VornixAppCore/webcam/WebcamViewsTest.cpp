// The webcam panel's tile and buttons: tags, the muted sign, the placeholder, and presses; the panel's
// window sized by its tile strip.
#include "VornixAppCore/webcam/WebcamViews.h"
#include "VornixAppCore/webcam/WebcamTileStrip.h"
#include "support/QtPrinters.h"
#include "support/ScratchAvatars.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

using namespace vornix::webcam;

namespace {

// What a tile shows in its corners and over its video, read from its views.
QString shownText(const QWidget& tile, const char* name)
{
    const auto* label = tile.findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QString();
}
bool showsMutedSign(const QWidget& tile)
{
    return tile.findChild<QWidget*>(QStringLiteral("webcamMutedSign")) != nullptr;
}

} // namespace

TEST(WebcamTileTest, NameTagMutedSignAndPlaceholder)
{
    vornix::test::ScratchAvatars avatars;
    TileView tile(avatars.cache);
    EXPECT_EQ(tile.size(), QSize(400, 225));
    tile.setNameLabel(QStringLiteral("<b>Ana</b>"));
    EXPECT_EQ(shownText(tile, "webcamTileName"), QStringLiteral("<b>Ana</b>")) << "a peer's name is plain text";
    for (const QString& none : {QString(), QStringLiteral("")}) {
        tile.setNameLabel(none);
        EXPECT_TRUE(shownText(tile, "webcamTileName").isEmpty());
    }
    tile.setMuted(false); // without a sign: nothing
    EXPECT_FALSE(showsMutedSign(tile));
    tile.setMuted(true);
    EXPECT_TRUE(showsMutedSign(tile));
    tile.setMuted(true);
    EXPECT_EQ(tile.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 2u)
        << "the video and one muted sign";
    tile.setMuted(false);
    EXPECT_FALSE(showsMutedSign(tile));

    tile.showPlaceholder(QStringLiteral("Ana"), QStringLiteral("7"));
    tile.showPlaceholder(QStringLiteral("Ben"), QStringLiteral("8"));
    EXPECT_EQ(shownText(tile, "webcamPlaceholderName"), QStringLiteral("Ana")) << "the first placeholder stays";
    tile.removePlaceholder();
    EXPECT_EQ(tile.placeholder(), nullptr);
}

// The panel's window takes only the sizes its layout allows (the height is the layout's, the width
// between one tile's and the row's), and a width past the threshold folds the tiles.
TEST(WebcamTileStripTest, TheWindowTakesOnlyTheSizesItsLayoutAllows)
{
    vornix::test::ScratchAvatars avatars;
    QWidget window;
    QWidget container(&window);
    WebcamTileStrip strip(avatars.cache);
    strip.attach(&window, &container);
    strip.addTile();
    strip.fit(1);
    window.resize(700, 500);
    EXPECT_EQ(window.size(), QSize(448, 339)) << "one tile: its own size";

    strip.addTile();
    strip.fit(2);
    EXPECT_EQ(window.size(), QSize(860, 339));
    window.resize(1000, 500);
    EXPECT_EQ(window.size(), QSize(860, 339));
    window.resize(300, 100);
    EXPECT_EQ(window.size(), QSize(448, 339));
    strip.windowResized();
    strip.finishAnimations();
    EXPECT_FALSE(strip.isHorizontal());
    EXPECT_EQ(window.size(), QSize(448, 576)) << "stacked";
    window.resize(300, 100);
    EXPECT_EQ(window.size(), QSize(448, 576));

    strip.addTile();
    strip.fit(3);
    window.resize(2000, 10);
    EXPECT_EQ(window.size(), QSize(1272, 339));
}

TEST(WebcamButtonTest, APressDimsAndOnlyAReleaseInsideClicks)
{
    CircleButton button(QStringLiteral("video"), style::buttonBg(), style::controlGlyph());
    button.show();
    int clicks = 0;
    button.onClick = [&] { ++clicks; };
    EXPECT_EQ(button.glyphOffset(), 1);
    // The face at the top of the circle, clear of the glyph.
    const auto face = [&] { return button.grab().toImage().pixelColor(19, 4); };
    const QColor idle = face();
    EXPECT_EQ(idle, style::buttonBg());
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(19, 19));
    EXPECT_NE(face(), idle) << "a press dims the button";
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(60, 19)); // left the button
    EXPECT_EQ(face(), idle);
    EXPECT_EQ(clicks, 0);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(19, 19));
    EXPECT_EQ(clicks, 1);
    button.setSymbol(QStringLiteral("video.slash"));
    EXPECT_EQ(button.glyphOffset(), 0);
    button.setEngaged(true);
    EXPECT_EQ(face(), style::controlGlyph()) << "engaged, the face turns dark";

    ActivatePillButton pill;
    pill.show();
    bool activated = false;
    pill.onClick = [&] { activated = true; };
    const QImage idlePill = pill.grab().toImage();
    QTest::mousePress(&pill, Qt::LeftButton, {}, pill.rect().center());
    EXPECT_NE(pill.grab().toImage(), idlePill) << "a press dims the pill";
    QTest::mouseRelease(&pill, Qt::LeftButton, {}, pill.rect().center());
    EXPECT_TRUE(activated);
    EXPECT_EQ(pill.grab().toImage(), idlePill);
}
