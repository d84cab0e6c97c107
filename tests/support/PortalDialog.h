#pragma once
// Where the parts of the desktop portal's dialog are on a picture of the monitor, read from the
// pixels of its light (Adwaita) look as xdg-desktop-portal-gnome 43 draws it: a header bar of grey
// 235 with "Cancel" at the left, the blue suggested "Share" at the right and, when both sources are
// offered, the linked "Single Window" / "Entire Screen" tabs between; a body of grey 250 with a
// heading, the "Remember this selection" check box, and white boxed lists (the sources, then the
// "Allow remote interaction" switch of a remote desktop dialog).
#include <QImage>
#include <QRect>

#include <optional>
#include <vector>

namespace vornix::test {

struct PortalDialogLayout {
    QRect frame;
    QRect header;
    QRect cancel;
    QRect share;
    bool shareEnabled = false; // the suggested blue; a lighter blue while nothing is picked
    QRect windowTab;           // "Single Window"; empty when the dialog offers one kind of source
    QRect screenTab;           // "Entire Screen"
    bool windowTabSelected = false;
    QRect remember; // the check box; empty when the dialog has none
    bool rememberTicked = false;
    std::vector<QRect> boxes; // the boxed lists of the body, top first
    std::vector<QRect> rows;  // the rows of the first box (the sources)

    // The switch at the right of a box ("Allow remote interaction"), and whether it is on (blue).
    static QRect switchIn(const QRect& box);
    static bool switchOn(const QImage& screen, const QRect& box);
};

// The dialog on `screen`; none when it does not show.
std::optional<PortalDialogLayout> findPortalDialog(const QImage& screen);

} // namespace vornix::test
