/*
 * Keeps the window's size and the tiles' places in step: both `fit` and a snap first set the
 * window's limits and geometry, then place the tiles. Sizing the window can itself bring a resize
 * back to `windowResized`, so a flag makes that method ignore it meanwhile.
 */
#include "VornixAppCore/webcam/WebcamTileStrip.h"

#include "VornixAppCore/webcam/WebcamLayout.h"

#include <QPropertyAnimation>

#include <utility>

namespace vornix::webcam {

namespace {
constexpr int animationMs = 300;
} // namespace

void WebcamTileStrip::attach(QWidget* window, QWidget* container)
{
    m_window = window;
    m_container = container;
}

void WebcamTileStrip::clear()
{
    // Nothing is deleted here: the tiles are children of the container.
    m_tiles.clear();
    m_animations.clear();
    m_window = nullptr;
    m_container = nullptr;
}

TileView* WebcamTileStrip::addTile()
{
    auto* added = new TileView(m_avatars, m_container);
    m_tiles.push_back(added);
    added->show();
    return added;
}

void WebcamTileStrip::removeTile(TileView* removed)
{
    // Taken off the list first, so no dangling pointer stays in it. The tile's animations are its
    // children and go with it.
    std::erase(m_tiles, removed);
    delete removed;
}

void WebcamTileStrip::layoutTiles(bool animated)
{
    const auto frames = WebcamLayout::tileFrames(int(m_tiles.size()), m_isHorizontal);
    for (std::size_t i = 0; i < m_tiles.size() && i < frames.size(); ++i) {
        if (!animated) {
            m_tiles[i]->setGeometry(frames[i]);
            continue;
        }
        // No start value is set, so the tile moves from where it is now.
        auto* move = new QPropertyAnimation(m_tiles[i], "geometry", m_tiles[i]);
        move->setDuration(animationMs);
        move->setEasingCurve(QEasingCurve::InOutQuad);
        move->setEndValue(frames[i]);
        move->start(QAbstractAnimation::DeleteWhenStopped);
        m_animations.emplace_back(move);
    }
}

void WebcamTileStrip::finishAnimations()
{
    // The list is emptied first; entries whose animation has already ended and been deleted are
    // null and are skipped.
    for (const auto& animation : std::exchange(m_animations, {})) {
        if (auto* running = qobject_cast<QPropertyAnimation*>(animation.data())) {
            running->setCurrentTime(running->duration());
        }
    }
}

void WebcamTileStrip::applyPanelSize(const QSize& size)
{
    const int tiles = int(m_tiles.size());
    // The window manager may only change the width: the height is the layout's.
    const QSize maximum = WebcamLayout::maximumSize(tiles);
    const int height = size.height();
    // The limits go before the geometry, which Qt would otherwise clamp to the old ones. Two tiles
    // may range from 448 to 860 wide; fewer are held at 448.
    m_window->setMinimumSize(WebcamLayout::minimumSize().width(), height);
    m_window->setMaximumSize(tiles < 2 ? WebcamLayout::minimumSize().width() : maximum.width(), height);
    const QRect frame = WebcamLayout::keepingCentreAndTop(m_window->geometry(), size);
    m_window->setGeometry(frame);
}

void WebcamTileStrip::fit(int count)
{
    if (!m_window) {
        return;
    }
    m_isUpdatingLayout = true;
    m_isHorizontal = true;
    // The limits follow the tiles present, not `count`, so add or remove tiles first: `fit(3)`
    // with two tiles would stop at 860.
    applyPanelSize(WebcamLayout::sideBySideSize(count));
    layoutTiles(false);
    m_isUpdatingLayout = false;
}

void WebcamTileStrip::snapToLayout(bool horizontal)
{
    if (horizontal == m_isHorizontal) {
        return;
    }
    m_isHorizontal = horizontal;
    m_isUpdatingLayout = true;
    applyPanelSize(WebcamLayout::snapSize(int(m_tiles.size()), horizontal));
    layoutTiles(true);
    m_isUpdatingLayout = false;
}

void WebcamTileStrip::windowResized()
{
    if (m_isUpdatingLayout || m_tiles.size() < 2 || !m_window) {
        return;
    }
    // With two tiles, dragging from 860 to 653 stacks them at 448. Both snapped widths lie on
    // their own side of 654, so a snap does not trigger the opposite one.
    const bool wanted = WebcamLayout::wantsSideBySide(int(m_tiles.size()), m_window->width());
    if (wanted != m_isHorizontal) {
        snapToLayout(wanted);
    }
}

} // namespace vornix::webcam
