#pragma once
// The raster half of masking, for BGRA pictures: around each hidden window a soft drop shadow,
// over its visible pieces a flat light-grey fill with rounded corners, and centred on it a card
// with the application's icon, its name and "Hidden from sharing". The assets (corner table,
// shadow masks, cards) are made once per picture scale and reused for every frame.
//
// Used from one thread at a time (the queue that delivers frames).
#include "VornixCore/capture/mask/MaskRegions.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace vornix::capture {

class AppIconCache;

// One row of a shadow mask: its first and last column with alpha, and the longest run of zero
// alpha inside (first column, and the column after it); (0, -1, 0, 0) for an empty row, and
// gapStart = gapEnd = last + 1 without an inner gap.
struct RowSpan {
    int32_t first = 0;
    int32_t last = -1;
    int32_t gapStart = 0;
    int32_t gapEnd = 0;
    bool operator==(const RowSpan&) const = default;
};

struct ShadowMask {
    std::vector<uint8_t> alpha; // width × height, rows top to bottom
    int width = 0;
    int height = 0;
    int marginPx = 0; // how far the mask reaches beyond the card on each side
    std::vector<RowSpan> rowSpans;
};

// A BGRA card: premultiplied B, G, R, A per pixel, rows 4 × width bytes.
struct BGRAPatch {
    std::vector<uint8_t> data;
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
};

// Where the picture's pixels lie: the display's frame in root coordinates and the picture's size.
struct BufferParams {
    int width = 0;
    int height = 0;
    double scaleX = 1;
    double scaleY = 1;
    double scale = 1;   // the smaller of the two
    double originX = 0; // the display's top-left corner in root coordinates
    double originY = 0;
    int cornerRadiusPx = 0;
    // The part of the picture the pixels given hold, and so the only one painted.
    int clipLeft = 0;
    int clipTop = 0;
    int clipRight = 0;
    int clipBottom = 0;
};

class MaskPainter {
public:
    // The name shown on an application's card.
    using NameLookup = std::function<QString(const QString& applicationId)>;

    MaskPainter(AppIconCache& icons, NameLookup names);

    // Paints `regions` (as found, front to back) into a width x height picture, the one farthest
    // back first. `data` holds the pixels of `area` of the picture (empty: all of it), rows
    // `stride` apart; nothing outside `area` is touched.
    void paint(uint8_t* data, int stride, int width, int height, const QRectF& displayFrame,
               const std::vector<MaskedRegion>& regions, const QRect& area = {});
    // The part of a width x height picture that painting `region` may change: its window, its
    // shadow and its card.
    static QRect reach(int width, int height, const QRectF& displayFrame, const MaskedRegion& region);

    // --- the assets, for tests -------------------------------------------------------------
    static std::vector<int> cornerInsets(int radiusPx);
    static std::vector<RowSpan> rowSpans(const std::vector<uint8_t>& alpha, int width, int height);
    // The shadow mask of a card of that size at that scale (cached; valid until the next call);
    // nothing below 1 pixel either way.
    const ShadowMask* shadowMask(int cardWidthPx, int cardHeightPx, double scale);
    const BGRAPatch& card(const QString& applicationId, double scale);
    size_t shadowMaskCount() const { return m_shadowCache.size(); }

    static constexpr int kMaxShadowMasks = 13;
    static constexpr uint8_t kFillGrey = 226;

private:
    static BufferParams paramsFor(int width, int height, const QRectF& displayFrame);
    void prepare(const BufferParams& params);
    void paintShadow(uint8_t* data, int stride, const BufferParams& p, const MaskedRegion& region);
    void paintFill(uint8_t* data, int stride, const BufferParams& p, const MaskedRegion& region);
    void paintCard(uint8_t* data, int stride, const BufferParams& p, const MaskedRegion& region);
    BGRAPatch renderCard(const QString& applicationId, double scale);

    AppIconCache& m_icons;
    NameLookup m_names;
    std::vector<int> m_insets;
    int m_insetsRadius = -1;
    double m_cardScale = 0;
    std::map<QString, BGRAPatch> m_cardCache;
    double m_shadowScale = 0;
    std::map<QString, ShadowMask> m_shadowCache; // by "<w>x<h>" of the card in pixels
};

} // namespace vornix::capture
