#pragma once
// The webcam panel's tiles and their layout: side by side or stacked, the window sized to the
// layout (the window manager may change only the width), and the snap between the two layouts
// when the width crosses the threshold, animated. Main thread only.
#include "VornixAppCore/webcam/WebcamViews.h"

#include <QObject>
#include <QPointer>
#include <QSize>

#include <cstddef>
#include <vector>

namespace vornix::webcam {

class WebcamTileStrip {
public:
    // The tiles draw people's pictures from `avatars`, which outlives the strip.
    explicit WebcamTileStrip(avatars::AvatarSource& avatars) : m_avatars(avatars) {}

    // The panel's window, sized by the strip, and the widget its tiles live in.
    void attach(QWidget* window, QWidget* container);
    // Forgets the tiles and the window (they go with the window).
    void clear();

    TileView* addTile();
    // Deletes the tile; the caller relayouts.
    void removeTile(TileView* tile);
    const std::vector<TileView*>& tiles() const { return m_tiles; }
    TileView* tile(std::size_t index) const { return index < m_tiles.size() ? m_tiles[index] : nullptr; }
    bool isHorizontal() const { return m_isHorizontal; }

    // Side by side at the size for `count` tiles, at once.
    void fit(int count);
    // The window manager resized the window: snaps to the layout the new width wants.
    void windowResized();
    // Runs the tile animations to their end at once.
    void finishAnimations();

private:
    void layoutTiles(bool animated);
    void snapToLayout(bool horizontal);
    void applyPanelSize(const QSize& size);

    avatars::AvatarSource& m_avatars;
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_container;
    std::vector<TileView*> m_tiles;
    bool m_isHorizontal = true;
    bool m_isUpdatingLayout = false;
    std::vector<QPointer<QObject>> m_animations;
};

} // namespace vornix::webcam
