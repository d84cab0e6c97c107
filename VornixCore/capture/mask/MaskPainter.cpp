/*
 * Paints masks over hidden windows in a BGRA buffer: a soft shadow around each window, a grey fill
 * over its visible fragments, and a centred card with icon and name where there is room. paint()
 * turns root coordinates into pixels through BufferParams, has prepare() bring the caches in line
 * with the scale, then draws the regions back to front. reach() tells beforehand which pixels that
 * can touch, so its rounding and margin must stay at least as wide as the painting's. The caches
 * have no lock, so calls on one painter must not overlap.
 */
#include "VornixCore/capture/mask/MaskPainter.h"

#include "VornixCore/capture/mask/AppIconCache.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vornix::capture {
namespace {

// Sizes down to the shadow offset are in display units and get multiplied by the scale; the last
// two constants are compared with pixel counts as they are.
constexpr double kCardWidth = 200;
constexpr double kCardHeight = 120;
constexpr double kCornerRadius = 12;
constexpr double kShadowMargin = 22;
constexpr double kShadowBlur = 16;
constexpr double kShadowOffset = 5;
constexpr double kShadowAlpha = 0.32;
constexpr int kMinShadowSide = 41;
constexpr int kCardClearance = 20;

int roundHalfAway(double v)
{
    return static_cast<int>(std::round(v));
}

struct IRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
};

// Truncation gives two fragments that share an edge the same pixel there, so they meet without a
// seam: at scale 1.5 an edge at 10.5 becomes 15 for both. Values below zero move towards zero, so
// -0.5 becomes 0.
IRect mapTruncated(const QRectF& r, const BufferParams& p)
{
    return {static_cast<int>(p.scaleX * (r.left() - p.originX)), static_cast<int>(p.scaleY * (r.top() - p.originY)),
            static_cast<int>(p.scaleX * (r.right() - p.originX)),
            static_cast<int>(p.scaleY * (r.bottom() - p.originY))};
}

// Rounds away from the rectangle's inside, so every pixel it touches is included: at scale 1.5,
// 10.5 to 20.5 becomes 15 to 31, where truncation ends at 30. Occluders and reach() need this
// wider form.
IRect mapOutward(const QRectF& r, const BufferParams& p)
{
    return {static_cast<int>(std::floor(p.scaleX * (r.left() - p.originX))),
            static_cast<int>(std::floor(p.scaleY * (r.top() - p.originY))),
            static_cast<int>(std::ceil(p.scaleX * (r.right() - p.originX))),
            static_cast<int>(std::ceil(p.scaleY * (r.bottom() - p.originY)))};
}

// A rectangle wholly outside the picture collapses to zero width or height, which empty() then
// reports.
IRect clamped(IRect r, const BufferParams& p)
{
    r.left = std::clamp(r.left, 0, p.width);
    r.right = std::clamp(r.right, 0, p.width);
    r.top = std::clamp(r.top, 0, p.height);
    r.bottom = std::clamp(r.bottom, 0, p.height);
    return r;
}

// The pixel (x, y) of the picture, which lies in the clip.
uint8_t* pixel(uint8_t* data, int stride, const BufferParams& p, int x, int y)
{
    // The buffer starts at the clip's corner, not at the picture's, so the clip origin is
    // subtracted. The caller must have clipped x and y already; nothing is checked here.
    return data + static_cast<size_t>(y - p.clipTop) * static_cast<size_t>(stride)
           + static_cast<size_t>(x - p.clipLeft) * 4;
}

// The inset of row y of a rectangle with rounded corners.
int rowInset(const std::vector<int>& insets, const IRect& r, int y)
{
    // Corners take at most half of the shorter side, so those of a small window do not overlap.
    // The distance to the nearer of the top and bottom edges picks the entry, which serves both
    // ends with one table; rows outside the rectangle get 0.
    const int cornerRows = std::min({(r.bottom - r.top) / 2, (r.right - r.left) / 2, static_cast<int>(insets.size())});
    const int d = std::min(y - r.top, r.bottom - 1 - y);
    return (d >= 0 && d < cornerRows) ? insets[static_cast<size_t>(d)] : 0;
}

// How much of the pixel column [x, x + 1) a blurred box [a, b) covers.
double blurredBox(double centre, double a, double b, double sigma)
{
    // The difference of two error functions is near 1 deep inside a wide box, about 0.5 at its
    // edge and near 0 far outside. Sigma must be above zero, which shadowMask() ensures with a
    // minimum of 0.5.
    const double k = 1.0 / (sigma * std::sqrt(2.0));
    return 0.5 * (std::erf((centre - a) * k) - std::erf((centre - b) * k));
}

} // namespace

MaskPainter::MaskPainter(AppIconCache& icons, NameLookup names) : m_icons(icons), m_names(std::move(names)) {}

// Entry i is how far the arc lies from the side in the i-th row from the edge, measured at the
// row's middle. For radius 12 the first row has dy 11.5, giving 12 - 3.43, rounded to 9; the next
// two are 6 and 5, and the last is 0. A radius of zero or less gives an empty table.
std::vector<int> MaskPainter::cornerInsets(int radiusPx)
{
    std::vector<int> out;
    const double r = radiusPx;
    for (int i = 0; i < radiusPx; ++i) {
        const double dy = r - i - 0.5;
        out.push_back(roundHalfAway(r - std::sqrt(std::max(0.0, r * r - dy * dy))));
    }
    return out;
}

// Records for each row the first and last non-zero column and the longest run of zeros between
// them, so that the shadow loop can jump over the card's hole. The row 0 5 5 0 0 0 5 0 gives first
// 1, last 6 and a gap from 3 up to, not including, 6.
std::vector<RowSpan> MaskPainter::rowSpans(const std::vector<uint8_t>& alpha, int width, int height)
{
    std::vector<RowSpan> spans;
    spans.reserve(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = alpha.data() + static_cast<size_t>(y) * width;
        int first = -1, last = -1;
        for (int x = 0; x < width; ++x) {
            if (row[x] != 0) {
                if (first < 0) {
                    first = x;
                }
                last = x;
            }
        }
        if (first < 0) {
            // Last below first marks a row without any shadow; paintShadow() tests for exactly
            // this.
            spans.push_back(RowSpan{0, -1, 0, 0});
            continue;
        }
        // Until a gap is found it starts past the last column, where the painting loop never
        // arrives, so no jump happens.
        RowSpan span{first, last, last + 1, last + 1};
        int bestLength = 0;
        for (int x = first; x <= last;) {
            if (row[x] != 0) {
                ++x;
                continue;
            }
            const int start = x;
            while (x <= last && row[x] == 0) {
                ++x;
            }
            if (x - start > bestLength) {
                bestLength = x - start;
                span.gapStart = start;
                span.gapEnd = x;
            }
        }
        spans.push_back(span);
    }
    return spans;
}

// The returned pointer leads into the cache and must not be kept once the cache may have been
// emptied.
const ShadowMask* MaskPainter::shadowMask(int cardWidthPx, int cardHeightPx, double scale)
{
    if (cardWidthPx < 1 || cardHeightPx < 1) {
        return nullptr;
    }
    // The key leaves out the scale, though margin, blur and offset depend on it; this holds
    // because prepare() empties the cache when the scale changes.
    const QString key = QString::number(cardWidthPx) + u'x' + QString::number(cardHeightPx);
    if (auto it = m_shadowCache.find(key); it != m_shadowCache.end()) {
        return &it->second;
    }
    const int m = std::max(1, roundHalfAway(scale * kShadowMargin));
    ShadowMask mask;
    mask.width = cardWidthPx + 2 * m;
    mask.height = cardHeightPx + 2 * m;
    mask.marginPx = m;
    // A blurred rectangle is the product of two blurred edges, so the mask is an outer product of
    // two profiles; the card's rounded corners are too small beside the blur to show in it.
    const double sigma = std::max(0.5, scale * kShadowBlur / 2.0);
    // The offset moves only the vertical profile, inside a mask whose margin is equal on all
    // sides. At scale 1 a 200 by 120 card gives a 244 by 164 mask, with sigma 8 and the shadow 5
    // pixels lower.
    const double offset = scale * kShadowOffset;
    std::vector<double> across(static_cast<size_t>(mask.width)), down(static_cast<size_t>(mask.height));
    for (int x = 0; x < mask.width; ++x) {
        across[static_cast<size_t>(x)] = blurredBox(x + 0.5, m, m + cardWidthPx, sigma);
    }
    for (int y = 0; y < mask.height; ++y) {
        down[static_cast<size_t>(y)] = blurredBox(y + 0.5, m + offset, m + offset + cardHeightPx, sigma);
    }
    mask.alpha.resize(static_cast<size_t>(mask.width) * mask.height);
    for (int y = 0; y < mask.height; ++y) {
        // Where both profiles are near 1 the alpha is 0.32 * 255 = 81.6, stored as 82.
        const double dy = down[static_cast<size_t>(y)] * kShadowAlpha * 255.0;
        uint8_t* row = mask.alpha.data() + static_cast<size_t>(y) * mask.width;
        for (int x = 0; x < mask.width; ++x) {
            row[x] = static_cast<uint8_t>(std::clamp(roundHalfAway(dy * across[static_cast<size_t>(x)]), 0, 255));
        }
    }
    // The card's own area (with its rounded corners) casts no shadow on itself.
    const std::vector<int> insets = cornerInsets(roundHalfAway(scale * kCornerRadius));
    // The hole lies at the card's place without the offset, so the shadow shows more strongly
    // below the window than above it.
    const IRect card{m, m, m + cardWidthPx, m + cardHeightPx};
    for (int y = card.top; y < card.bottom; ++y) {
        const int inset = rowInset(insets, card, y);
        uint8_t* row = mask.alpha.data() + static_cast<size_t>(y) * mask.width;
        std::memset(row + card.left + inset, 0, static_cast<size_t>(std::max(0, cardWidthPx - 2 * inset)));
    }
    mask.rowSpans = rowSpans(mask.alpha, mask.width, mask.height);
    // Emptying everything at the limit keeps the cache bounded while a window is being resized and
    // each new size asks for its own mask.
    if (m_shadowCache.size() >= static_cast<size_t>(kMaxShadowMasks)) {
        m_shadowCache.clear();
    }
    return &m_shadowCache.emplace(key, std::move(mask)).first->second;
}

// Draws in display units through a scaled painter, so the layout numbers hold at any scale. The
// background has the same grey as the fill, which leaves only icon and text standing out from the
// masked window.
BGRAPatch MaskPainter::renderCard(const QString& applicationId, double scale)
{
    BGRAPatch patch;
    patch.width = static_cast<int>(scale * kCardWidth);
    patch.height = static_cast<int>(scale * kCardHeight);
    patch.bytesPerRow = patch.width * 4;
    // Zero-filled first, so that the early returns below hand back a fully transparent patch.
    patch.data.assign(static_cast<size_t>(patch.bytesPerRow) * std::max(0, patch.height), 0);
    if (patch.width < 1 || patch.height < 1) {
        return patch;
    }
    // ARGB32 premultiplied is B, G, R, A in memory on this little-endian machine.
    QImage image(patch.width, patch.height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        return patch;
    }
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image's pixels are read below.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.scale(scale, scale);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(0, 0, kCardWidth, kCardHeight), kCornerRadius, kCornerRadius);
        p.fillPath(shape, QColor(kFillGrey, kFillGrey, kFillGrey));
        // The icon is centred: (200 - 40) / 2 = 80 from the left.
        p.drawImage(QRectF(80, 16, 40, 40), m_icons.icon(applicationId));
        // Text needs the font system of a GUI application; without one the card shows the icon only.
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
            const QString name = m_names ? m_names(applicationId) : applicationId;
            QFont nameFont(QStringLiteral("Inter"));
            nameFont.setPixelSize(15);
            nameFont.setWeight(QFont::DemiBold);
            QFont noteFont(QStringLiteral("Inter"));
            noteFont.setPixelSize(12);
            const QString note = QStringLiteral("Hidden from sharing");
            const QFontMetricsF nameMetrics(nameFont), noteMetrics(noteFont);
            const double nameWidth = nameMetrics.horizontalAdvance(name);
            p.setFont(nameFont);
            p.setPen(QColor::fromRgbF(0.13f, 0.13f, 0.13f, 1.0f));
            p.drawText(QPointF((kCardWidth - nameWidth) / 2, 64 + nameMetrics.ascent()), name);
            p.setFont(noteFont);
            p.setPen(QColor::fromRgbF(0.13f, 0.13f, 0.13f, 0.55f));
            const double noteTop = 64 + nameMetrics.height() + 2;
            p.drawText(QPointF((kCardWidth - noteMetrics.horizontalAdvance(note)) / 2, noteTop + noteMetrics.ascent()),
                       note);
        }
    }
    for (int y = 0; y < patch.height; ++y) {
        std::memcpy(patch.data.data() + static_cast<size_t>(y) * patch.bytesPerRow, image.constScanLine(y),
                    static_cast<size_t>(patch.bytesPerRow));
    }
    return patch;
}

// The key is the id alone and the scale is left to prepare(). A name or icon that changes later is
// not seen while the entry stays cached.
const BGRAPatch& MaskPainter::card(const QString& applicationId, double scale)
{
    if (auto it = m_cardCache.find(applicationId); it != m_cardCache.end()) {
        return it->second;
    }
    return m_cardCache.emplace(applicationId, renderCard(applicationId, scale)).first->second;
}

// Must run before the paint steps: paintFill() reads m_insets directly, and both caches hold
// pictures made for one scale only. Painting displays of different scales in turn would redraw
// cards and shadows each time.
void MaskPainter::prepare(const BufferParams& params)
{
    if (params.cornerRadiusPx != m_insetsRadius) {
        m_insets = cornerInsets(params.cornerRadiusPx);
        m_insetsRadius = params.cornerRadiusPx;
    }
    if (params.scale != m_cardScale) {
        m_cardCache.clear();
        m_cardScale = params.scale;
    }
    if (params.scale != m_shadowScale) {
        m_shadowCache.clear();
        m_shadowScale = params.scale;
    }
}

// Divides by the frame's size, so callers rule out an empty frame first. A 2880 by 1620 picture of
// a 1920 by 1080 frame at x 1920 has scale 1.5: root x 2020 becomes pixel 150, and the corner
// radius is 18. The smaller of the two scales sizes cards, corners and shadows, so they keep their
// shape.
BufferParams MaskPainter::paramsFor(int width, int height, const QRectF& displayFrame)
{
    BufferParams p;
    p.width = width;
    p.height = height;
    p.scaleX = width / displayFrame.width();
    p.scaleY = height / displayFrame.height();
    p.scale = std::min(p.scaleX, p.scaleY);
    p.originX = displayFrame.left();
    p.originY = displayFrame.top();
    p.cornerRadiusPx = roundHalfAway(p.scale * kCornerRadius);
    p.clipRight = width;
    p.clipBottom = height;
    return p;
}

// Joins the window with its fragments, then adds the shadow margin. At scale 1 that is 22 + 1, so
// a window from 100 to 500 reaches from 77 to 523, cut at the picture's edges. The result is empty
// when nothing falls in the picture.
QRect MaskPainter::reach(int width, int height, const QRectF& displayFrame, const MaskedRegion& region)
{
    if (width <= 0 || height <= 0 || displayFrame.width() <= 0 || displayFrame.height() <= 0) {
        return {};
    }
    const BufferParams p = paramsFor(width, height, displayFrame);
    IRect r = mapOutward(region.windowRect, p);
    for (const QRectF& fragment : region.fragments) {
        const IRect f = mapOutward(fragment, p);
        r = {std::min(r.left, f.left), std::min(r.top, f.top), std::max(r.right, f.right),
             std::max(r.bottom, f.bottom)};
    }
    // The shadow reaches its margin beyond the window on each side; a pixel more for the rounding.
    const int m = std::max(1, roundHalfAway(p.scale * kShadowMargin)) + 1;
    r = clamped({r.left - m, r.top - m, r.right + m, r.bottom + m}, p);
    return r.empty() ? QRect() : QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void MaskPainter::paint(uint8_t* data, int stride, int width, int height, const QRectF& displayFrame,
                        const std::vector<MaskedRegion>& regions, const QRect& area)
{
    if (data == nullptr || regions.empty() || width <= 0 || height <= 0 || displayFrame.width() <= 0
        || displayFrame.height() <= 0) {
        return;
    }
    BufferParams p = paramsFor(width, height, displayFrame);
    // An empty area means the buffer holds the whole picture. Otherwise only the clip changes:
    // scale and origin still come from the full picture, so patches line up with each other.
    if (!area.isEmpty()) {
        const QRect clip = area.intersected(QRect(0, 0, width, height));
        if (clip.isEmpty()) {
            return;
        }
        p.clipLeft = clip.x();
        p.clipTop = clip.y();
        p.clipRight = clip.x() + clip.width();
        p.clipBottom = clip.y() + clip.height();
    }
    prepare(p);
    // The window farthest back first, so the frontmost hidden window is painted last.
    for (auto it = regions.rbegin(); it != regions.rend(); ++it) {
        paintShadow(data, stride, p, *it);
        paintFill(data, stride, p, *it);
        paintCard(data, stride, p, *it);
    }
}

// Darkens whatever lies around the window, except where an occluder covers it. The mask is made
// for the unclamped window, so the shadow of a window half off the display keeps its shape and is
// merely cut by the clip.
void MaskPainter::paintShadow(uint8_t* data, int stride, const BufferParams& p, const MaskedRegion& region)
{
    const IRect card = mapTruncated(region.windowRect, p);
    const int cw = card.right - card.left;
    const int ch = card.bottom - card.top;
    if (cw < kMinShadowSide || ch < kMinShadowSide) {
        return;
    }
    const ShadowMask* mask = shadowMask(cw, ch, p.scale);
    if (mask == nullptr) {
        return;
    }
    // Rounded outward, so the shadow does not darken edge pixels that a window in front only
    // partly fills.
    std::vector<IRect> occluders;
    occluders.reserve(region.occluders.size());
    for (const QRectF& o : region.occluders) {
        occluders.push_back(mapOutward(o, p));
    }
    const int m = mask->marginPx;
    std::vector<std::pair<int, int>> blocked; // columns covered by occluders in the current row
    for (int r = 0; r < mask->height; ++r) {
        const int py = card.top - m + r;
        if (py < p.clipTop || py >= p.clipBottom) {
            continue;
        }
        const RowSpan& span = mask->rowSpans[static_cast<size_t>(r)];
        if (span.last < span.first) {
            continue;
        }
        blocked.clear();
        for (const IRect& o : occluders) {
            if (o.top <= py && py < o.bottom) {
                blocked.emplace_back(o.left, o.right);
            }
        }
        const uint8_t* alphaRow = mask->alpha.data() + static_cast<size_t>(r) * mask->width;
        for (int mx = span.first; mx <= span.last; ++mx) {
            // Jumps from the gap's start to the first column after it. For the 200-pixel card at
            // scale 1, a middle row goes from column 22 straight to 222.
            if (mx == span.gapStart) {
                mx = span.gapEnd;
                if (mx > span.last) {
                    break;
                }
            }
            const int a = alphaRow[mx];
            if (a == 0) {
                continue;
            }
            const int px = card.left - m + mx;
            if (px < p.clipLeft || px >= p.clipRight) {
                continue;
            }
            bool covered = false;
            for (const auto& [l, rt] : blocked) {
                if (l <= px && px < rt) {
                    covered = true;
                    break;
                }
            }
            if (covered) {
                continue;
            }
            uint8_t* px4 = pixel(data, stride, p, px, py);
            // Blends towards black: a value of 200 under alpha 82 becomes 200 * 173 / 255 = 135.
            // The pixel's own alpha byte is left as it is.
            px4[0] = static_cast<uint8_t>(px4[0] * (255 - a) / 255);
            px4[1] = static_cast<uint8_t>(px4[1] * (255 - a) / 255);
            px4[2] = static_cast<uint8_t>(px4[2] * (255 - a) / 255);
        }
    }
}

// Writes opaque grey over each fragment. Corner insets are taken from the window and not from the
// fragment, so a fragment is rounded only where it contains a corner of the window; edges cut by a
// window in front stay straight.
void MaskPainter::paintFill(uint8_t* data, int stride, const BufferParams& p, const MaskedRegion& region)
{
    // Clamped before the insets are applied, so a window that runs off the picture gets its
    // rounded corners at the picture's edge.
    const IRect window = clamped(mapTruncated(region.windowRect, p), p);
    if (window.empty()) {
        return;
    }
    constexpr uint32_t grey = 0xFF000000u | (uint32_t{kFillGrey} << 16) | (uint32_t{kFillGrey} << 8) | kFillGrey;
    for (const QRectF& fragment : region.fragments) {
        const IRect f = clamped(mapTruncated(fragment, p), p);
        if (f.empty()) {
            continue;
        }
        for (int y = std::max(f.top, p.clipTop); y < std::min(f.bottom, p.clipBottom); ++y) {
            const int inset = rowInset(m_insets, window, y);
            // The tightest of three limits wins on each side: the rounded window, the fragment and
            // the clip. The span may come out empty, which the test below catches.
            const int xa = std::max({window.left + inset, f.left, p.clipLeft});
            const int xb = std::min({window.right - inset, f.right, p.clipRight});
            if (xa < xb) {
                auto* row = reinterpret_cast<uint32_t*>(pixel(data, stride, p, xa, y));
                std::fill(row, row + (xb - xa), grey);
            }
        }
    }
}

// Centres the card in the part of the window that lies in the picture: a window from -100 to 700
// is clamped to 0 to 700, and at scale 1 its card starts at 250.
void MaskPainter::paintCard(uint8_t* data, int stride, const BufferParams& p, const MaskedRegion& region)
{
    const IRect window = clamped(mapTruncated(region.windowRect, p), p);
    if (window.empty()) {
        return;
    }
    const int pw = static_cast<int>(p.scale * kCardWidth);
    const int ph = static_cast<int>(p.scale * kCardHeight);
    // At scale 1 a window smaller than 220 by 140 pixels keeps the plain fill. The test comes
    // before card(), so no card is rendered for a window that cannot show one.
    if (window.right - window.left < pw + kCardClearance || window.bottom - window.top < ph + kCardClearance) {
        return;
    }
    const BGRAPatch& patch = card(region.applicationId, p.scale);
    if (patch.width < 1 || patch.height < 1) {
        return;
    }
    const int px = window.left + ((window.right - window.left) - patch.width) / 2;
    const int py = window.top + ((window.bottom - window.top) - patch.height) / 2;
    if (px < 0 || py < 0 || px + patch.width > p.width || py + patch.height > p.height) {
        return;
    }
    // A card cut by a window above would straddle pieces: it is drawn only inside one fragment.
    bool inside = false;
    for (const QRectF& fragment : region.fragments) {
        const IRect f = mapTruncated(fragment, p);
        if (f.left <= px && f.top <= py && px + patch.width <= f.right && py + patch.height <= f.bottom) {
            inside = true;
            break;
        }
    }
    if (!inside) {
        return;
    }
    // Columns and rows are counted within the card, and the clip is moved into the same count. A
    // patch that holds just part of the card therefore starts copying in its middle.
    const int x0 = std::max(0, p.clipLeft - px);
    const int x1 = std::min(patch.width, p.clipRight - px);
    for (int y = std::max(0, p.clipTop - py); y < std::min(patch.height, p.clipBottom - py) && x0 < x1; ++y) {
        const uint8_t* src =
            patch.data.data() + static_cast<size_t>(y) * patch.bytesPerRow + static_cast<size_t>(x0) * 4;
        uint8_t* dst = pixel(data, stride, p, px + x0, py + y);
        for (int x = x0; x < x1; ++x, src += 4, dst += 4) {
            const int a = src[3];
            if (a == 0) {
                continue;
            }
            if (a == 255) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
            } else {
                // The card's colours are already multiplied by their alpha, so they are added
                // whole: 100 under a card value of 64 with alpha 128 gives (100 * 127 + 64 * 255)
                // / 255 = 113. Multiplying by alpha again would darken the edges of the text.
                for (int c = 0; c < 3; ++c) {
                    dst[c] = static_cast<uint8_t>(std::min(255, (dst[c] * (255 - a) + src[c] * 255) / 255));
                }
            }
            dst[3] = 255;
        }
    }
}

} // namespace vornix::capture
