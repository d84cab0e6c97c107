/*
 * Finds a screen sharing dialog in a screenshot by its colours and reports where its controls are.
 * findPortalDialog() first looks for the header bar's grey, then follows the dialog's left margin
 * down to get the header's and the body's height. From there it sorts the header's middle row into
 * buttons and scans the body for boxes, rows and the remember tick box. Sizes and colours are
 * fixed pixel values, so a different theme or scale needs new numbers.
 */
#include "support/PortalDialog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vornix::test {

namespace {

// Matched within 1, so 234 to 236. That range stays clear of the buttons' greys, which end at 228,
// and of the body's, which start at 246.
constexpr int kHeaderGrey = 235;
constexpr int kMinDialogWidth = 300;
// Where the boxes' left edges are looked for: inside them, left of their texts and icons.
constexpr int kBoxColumn = 36;

bool grey(QRgb c, int level, int tolerance)
{
    return std::abs(qRed(c) - level) <= tolerance && std::abs(qGreen(c) - level) <= tolerance
           && std::abs(qBlue(c) - level) <= tolerance;
}

bool near(QRgb c, int r, int g, int b, int tolerance = 12)
{
    return std::abs(qRed(c) - r) <= tolerance && std::abs(qGreen(c) - g) <= tolerance
           && std::abs(qBlue(c) - b) <= tolerance;
}

bool headerGrey(QRgb c)
{
    return grey(c, kHeaderGrey, 1);
}
// The body's grey 250, and the soft shadows around its boxes.
bool body(QRgb c)
{
    // Accepts 246 to 252; pure white at 255 is content, not body.
    return grey(c, 249, 3) && qRed(c) <= 252;
}
bool suggestedBlue(QRgb c)
{
    // The default tolerance of 12 keeps this blue and the insensitive one apart: red spans 41 to
    // 65 here and 132 to 156 there.
    return near(c, 53, 132, 228);
}
bool suggestedBlueInsensitive(QRgb c)
{
    return near(c, 144, 183, 231);
}
// A button's own grey (217), darker when selected (170-179) or hovered.
bool buttonGrey(QRgb c)
{
    return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c) && qRed(c) >= 150 && qRed(c) <= 228;
}

struct Span {
    int from = 0;
    int to = 0; // inclusive
    int width() const { return to - from + 1; }
};

// The parts of a header row: spans with no run of 4 header-grey pixels inside.
std::vector<Span> headerSpans(const QImage& screen, int y, int left, int right)
{
    std::vector<Span> spans;
    int start = -1;
    int greyRun = 0;
    for (int x = left; x <= right; ++x) {
        if (headerGrey(screen.pixel(x, y))) {
            // At the fourth grey pixel the span ended four pixels back: content from 100 to 140
            // and grey from 141 on closes it at x = 144 with the end 140. Gaps of up to three grey
            // pixels, as between letters, stay inside a span.
            if (++greyRun == 4 && start >= 0) {
                spans.push_back({start, x - 4});
                start = -1;
            }
            continue;
        }
        greyRun = 0;
        if (start < 0)
            start = x;
    }
    // A span still open at the right end is closed there.
    if (start >= 0)
        spans.push_back({start, right});
    return spans;
}

enum class Kind { Text, Button, Share, ShareInsensitive };

Kind classify(const QImage& screen, int y, const Span& span)
{
    int blue = 0, insensitive = 0, button = 0;
    for (int x = span.from; x <= span.to; ++x) {
        const QRgb c = screen.pixel(x, y);
        blue += suggestedBlue(c) ? 1 : 0;
        insensitive += suggestedBlueInsensitive(c) ? 1 : 0;
        button += buttonGrey(c) ? 1 : 0;
    }
    // Two fifths leave room for the label drawn over the button: of 80 pixels, 32 must have the
    // colour.
    const int enough = span.width() * 2 / 5;
    if (span.width() < 20)
        return Kind::Text;
    if (blue >= enough)
        return Kind::Share;
    if (insensitive >= enough)
        return Kind::ShareInsensitive;
    if (button >= enough)
        return Kind::Button;
    return Kind::Text;
}

int meanGrey(const QImage& screen, int y, int from, int to)
{
    long sum = 0;
    int n = 0;
    for (int x = from; x <= to; ++x) {
        const QRgb c = screen.pixel(x, y);
        // Counts the button's own grey alone, so that label pixels do not shift the mean.
        if (buttonGrey(c)) {
            sum += qRed(c);
            ++n;
        }
    }
    // With nothing to measure the answer is the lightest value, which never passes for the darker,
    // selected tab.
    return n == 0 ? 255 : static_cast<int>(sum / n);
}

// The dialog's frame from the top rows of its header bar: the first row holding a long run of the
// header's grey.
std::optional<QRect> findHeaderTop(const QImage& screen)
{
    for (int y = 0; y < screen.height(); ++y) {
        int run = 0;
        for (int x = 0; x < screen.width(); ++x) {
            if (headerGrey(screen.pixel(x, y))) {
                if (++run >= kMinDialogWidth) {
                    // The rounded corners make the first rows shorter: the widest of the next few
                    // rows is the dialog's width.
                    const int middle = x - run / 2;
                    // Starts in the middle of the run, away from the corners. For a run beginning
                    // at x = 100 the limit of 300 is reached at x = 399, and the middle is 249.
                    int left = middle, right = middle;
                    for (int row = y; row < std::min(y + 6, screen.height()); ++row) {
                        int l = middle, r = middle;
                        while (l > 0 && headerGrey(screen.pixel(l - 1, row)))
                            --l;
                        while (r + 1 < screen.width() && headerGrey(screen.pixel(r + 1, row)))
                            ++r;
                        left = std::min(left, l);
                        right = std::max(right, r);
                    }
                    // One row high: it carries the dialog's left and right edges and its top, and
                    // the caller measures the height.
                    return QRect(QPoint(left, y), QPoint(right, y));
                }
            } else {
                run = 0;
            }
        }
    }
    return std::nullopt;
}

} // namespace

QRect PortalDialogLayout::switchIn(const QRect& box)
{
    // The place is derived from the box, not searched for: 48 by 24 pixels, ending 15 short of the
    // right edge. With the right edge at 500 it covers x from 438 to 485.
    return {box.right() - 62, box.center().y() - 12, 48, 24};
}

bool PortalDialogLayout::switchOn(const QImage& screen, const QRect& box)
{
    // Clipped to the screen, so a box near the border causes no reads outside the picture.
    const QRect s = switchIn(box).intersected(screen.rect());
    int blue = 0;
    for (int x = s.left(); x <= s.right(); ++x)
        blue += suggestedBlue(screen.pixel(x, s.center().y())) ? 1 : 0;
    return blue >= 8;
}

std::optional<PortalDialogLayout> findPortalDialog(const QImage& screen)
{
    if (screen.isNull())
        return std::nullopt;
    const auto top = findHeaderTop(screen);
    if (!top)
        return std::nullopt;
    PortalDialogLayout d;
    const int left = top->left();
    const int right = top->right();
    const int edge = left + 2; // the header's and the body's margin, left of every button and box

    int headerBottom = top->top() + 6; // below the rounded corner
    if (headerBottom >= screen.height() || !headerGrey(screen.pixel(edge, headerBottom)))
        return std::nullopt;
    while (headerBottom + 1 < screen.height() && headerGrey(screen.pixel(edge, headerBottom + 1)))
        ++headerBottom;
    // The rows directly under the header are passed over unchecked, so a dividing line there does
    // not end the walk.
    int bottom = headerBottom + 2;
    while (bottom + 1 < screen.height() && body(screen.pixel(edge, bottom + 1)))
        ++bottom;
    // Turns down grey strips that are too flat to be a dialog.
    if (headerBottom - top->top() < 30 || bottom - headerBottom < 60)
        return std::nullopt;
    d.header = QRect(QPoint(left, top->top()), QPoint(right, headerBottom));
    d.frame = QRect(QPoint(left, top->top()), QPoint(right, bottom));

    // The header's buttons, on its middle row.
    const int middle = d.header.center().y();
    std::vector<std::pair<Span, Kind>> parts;
    for (const Span& span : headerSpans(screen, middle, left, right))
        parts.emplace_back(span, classify(screen, middle, span));
    auto rectOf = [&](const Span& span) {
        // Leaves five rows free above and below: a header from 100 to 146 gives a button from 105
        // to 141.
        return QRect(span.from, top->top() + 5, span.width(), headerBottom - top->top() - 9);
    };
    std::vector<Span> buttons;
    for (const auto& [span, kind] : parts) {
        if (kind == Kind::Share || kind == Kind::ShareInsensitive) {
            d.share = rectOf(span);
            d.shareEnabled = kind == Kind::Share;
        } else if (kind == Kind::Button) {
            buttons.push_back(span);
        }
    }
    // Both a cancel and a share button are required; a missing pair of tabs is accepted further
    // down.
    if (buttons.empty() || d.share.isEmpty())
        return std::nullopt;
    // Spans come from left to right, so the first plain button is cancel and the rest are tabs.
    d.cancel = rectOf(buttons.front());
    std::vector<Span> tabs(buttons.begin() + 1, buttons.end());
    // Two tabs that touch show up as one wide span and are split in half: 200 to 399 becomes 200
    // to 299 and 300 to 399.
    if (tabs.size() == 1 && tabs.front().width() > 150) {
        const int half = tabs.front().from + tabs.front().width() / 2;
        tabs = {{tabs.front().from, half - 1}, {half, tabs.front().to}};
    }
    if (tabs.size() == 2) {
        d.windowTab = rectOf(tabs[0]);
        d.screenTab = rectOf(tabs[1]);
        // The selected tab is drawn darker, so it has the lower mean.
        d.windowTabSelected =
            meanGrey(screen, middle, tabs[0].from, tabs[0].to) < meanGrey(screen, middle, tabs[1].from, tabs[1].to);
    }

    // The body's boxes, down a column inside their left edges.
    const int column = left + kBoxColumn;
    int start = -1;
    // Runs one row past the bottom, where inBox is false without reading a pixel, so that a box
    // reaching the end is closed too.
    for (int y = headerBottom + 1; y <= bottom + 1; ++y) {
        const bool inBox = y <= bottom && !body(screen.pixel(column, y));
        if (inBox && start < 0) {
            start = y;
        } else if (!inBox && start >= 0) {
            // Lower runs than 30 rows are not taken for boxes.
            if (y - start >= 30) {
                int boxLeft = column;
                while (boxLeft > left && !body(screen.pixel(boxLeft - 1, start + (y - start) / 2)))
                    --boxLeft;
                // The right edge mirrors the left: in a dialog from 100 to 499, a box starting at
                // 118 ends at 481.
                d.boxes.emplace_back(QPoint(boxLeft, start), QPoint(left + right - boxLeft, y - 1));
            }
            start = -1;
        }
    }
    // The rows of the first box: runs of one colour (a separator line or a hover edge between them).
    if (!d.boxes.empty()) {
        const QRect& box = d.boxes.front();
        int rowStart = box.top();
        for (int y = box.top() + 1; y <= box.bottom() + 1; ++y) {
            // Neighbouring rows are compared in both directions, so both pixels must be near grey
            // as well as alike; a coloured pixel ends the run.
            const bool same = y <= box.bottom() && grey(screen.pixel(column, y), qRed(screen.pixel(column, y - 1)), 3)
                              && grey(screen.pixel(column, y - 1), qRed(screen.pixel(column, y)), 3);
            if (!same) {
                // Drops thin runs such as separators; the extra pass below the box closes its last
                // row.
                if (y - rowStart >= 20)
                    d.rows.emplace_back(QPoint(box.left(), rowStart), QPoint(box.right(), y - 1));
                rowStart = y;
            }
        }
    }

    // "Remember this selection": the last band of content below the heading and above the boxes.
    const int contentEnd = d.boxes.empty() ? bottom : d.boxes.front().top() - 4;
    std::vector<Span> bands;
    int bandStart = -1;
    for (int y = headerBottom + 2; y <= contentEnd + 1; ++y) {
        bool any = false;
        for (int x = left + 20; y <= contentEnd && x <= right - 20 && !any; ++x)
            any = !body(screen.pixel(x, y));
        if (any && bandStart < 0) {
            bandStart = y;
        } else if (!any && bandStart >= 0) {
            // Here a Span counts rows, and its width() is the band's height.
            if (y - bandStart >= 8)
                bands.push_back({bandStart, y - 1});
            bandStart = -1;
        }
    }
    // A single band is taken for the heading, and the dialog then has no tick box to report.
    if (bands.size() >= 2) {
        const Span band = bands.back();
        // Narrows to the leftmost content of any row in the band, which is the tick box's left
        // edge.
        int boxLeft = right;
        for (int y = band.from; y <= band.to; ++y) {
            for (int x = left + 20; x < boxLeft; ++x) {
                if (!body(screen.pixel(x, y))) {
                    boxLeft = x;
                    break;
                }
            }
        }
        // The tick box is taken as a square as high as the band.
        d.remember = QRect(boxLeft, band.from, band.width(), band.width());
        int blue = 0;
        for (int y = d.remember.top(); y <= d.remember.bottom(); ++y)
            for (int x = d.remember.left(); x <= d.remember.right(); ++x)
                blue += suggestedBlue(screen.pixel(x, y)) ? 1 : 0;
        // A quarter of the square in blue is enough: 64 of 256 pixels for a band of 16 rows.
        d.rememberTicked = blue >= band.width() * band.width() / 4;
    }
    return d;
}

} // namespace vornix::test
