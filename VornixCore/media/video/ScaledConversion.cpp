#include "VornixCore/media/video/ScaledConversion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace vornix::media {

namespace {

// Samples carry 8 fractional bits (a byte value v is v × 256), so nearest and bilinear share the
// conversion below.
constexpr int kSampleBits = 8;
constexpr int kCoefficientBits = 12;
constexpr int kShift = kSampleBits + kCoefficientBits;
constexpr int kRound = 1 << (kShift - 1);

// The conversion's constants for one frame: out = Ky·(y − y0) + Kc·(c − c0), in byte units. Every
// product stays below 2^30 (samples below 2^16, coefficients below 2^14).
struct Coefficients {
    int y0, c0;
    int ky;
    int rCr, gCb, gCr, bCb;
};

Coefficients coefficientsFor(bool videoRange, YCbCrMatrix matrix)
{
    // The same rules as ycbcrToRGB: video range stretches 16..235 and 16..240, full range centres
    // chroma at 127.5.
    const double yScale = videoRange ? 255.0 / 219.0 : 1.0;
    const double cScale = videoRange ? 255.0 / 224.0 : 1.0;
    const double yOffset = videoRange ? 16.0 : 0.0;
    const double cOffset = videoRange ? 128.0 : 127.5;
    const bool bt709 = matrix == YCbCrMatrix::bt709;
    const double r = bt709 ? 1.5748 : 1.402;
    const double gb = bt709 ? 0.187324 : 0.344136;
    const double gr = bt709 ? 0.468124 : 0.714136;
    const double b = bt709 ? 1.8556 : 1.772;
    const auto fixed = [](double k) { return static_cast<int>(std::lround(k * (1 << kCoefficientBits))); };
    return {static_cast<int>(yOffset * (1 << kSampleBits)),
            static_cast<int>(cOffset * (1 << kSampleBits)),
            fixed(yScale),
            fixed(r * cScale),
            fixed(gb * cScale),
            fixed(gr * cScale),
            fixed(b * cScale)};
}

inline std::uint8_t clampByte(int v)
{
    v = (v + kRound) >> kShift;
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline void writePixel(std::uint8_t* out, const Coefficients& k, int y, int cb, int cr)
{
    const int luma = k.ky * (y - k.y0);
    const int u = cb - k.c0, v = cr - k.c0;
    out[0] = clampByte(luma + k.bCb * u);
    out[1] = clampByte(luma - k.gCb * u - k.gCr * v);
    out[2] = clampByte(luma + k.rCr * v);
    out[3] = 255;
}

// Where each output column or row samples a source axis of `source` samples.
struct Tap {
    int i0, i1; // the two source samples (equal for nearest)
    int w1;     // weight of i1, 0..256
};

std::vector<Tap> taps(int source, int out, ScaleFilter filter)
{
    std::vector<Tap> result(static_cast<size_t>(out));
    const double step = static_cast<double>(source) / out;
    for (int i = 0; i < out; ++i) {
        const double centre = (i + 0.5) * step;
        if (filter == ScaleFilter::nearest) {
            const int s = std::clamp(static_cast<int>(centre), 0, source - 1);
            result[static_cast<size_t>(i)] = {s, s, 0};
            continue;
        }
        const double at = std::clamp(centre - 0.5, 0.0, static_cast<double>(source - 1));
        const int i0 = static_cast<int>(at);
        const int i1 = std::min(i0 + 1, source - 1);
        const int w1 = static_cast<int>(std::lround((at - i0) * 256.0));
        result[static_cast<size_t>(i)] = {i0, i1, i1 == i0 ? 0 : w1};
    }
    return result;
}

// A bilinear sample (8 fractional bits) from two rows at horizontal tap t and vertical weight wy.
inline int blend(const std::uint8_t* r0, const std::uint8_t* r1, int step, const Tap& t, int wy)
{
    const int top = r0[t.i0 * step] * (256 - t.w1) + r0[t.i1 * step] * t.w1;
    const int bottom = r1[t.i0 * step] * (256 - t.w1) + r1[t.i1 * step] * t.w1;
    return (top * (256 - wy) + bottom * wy + 128) >> 8;
}

// A span of source columns in luma pixels (BGRA: pixels); empty when last < first.
struct Span {
    int first = std::numeric_limits<int>::max();
    int last = -1;
    bool empty() const { return last < first; }
    void add(const Span& other)
    {
        first = std::min(first, other.first);
        last = std::max(last, other.last);
    }
};

// The bytes where two rows of n bytes differ; empty when they are equal.
Span changedBytes(const std::uint8_t* a, const std::uint8_t* b, int n)
{
    if (std::memcmp(a, b, static_cast<size_t>(n)) == 0) {
        return {};
    }
    int first = 0;
    while (first < n && a[first] == b[first]) {
        ++first;
    }
    int last = n - 1;
    while (last > first && a[last] == b[last]) {
        --last;
    }
    return {first, last};
}

// One frame's conversion to one output size, row by row.
class Converter {
public:
    Converter(const VideoFrame& frame, int dw, int dh, ScaleFilter filter)
        : m_frame(frame)
        , m_filter(filter)
        , m_bgra(frame.format() == VideoPixelFormat::bgra)
        , m_lumaX(taps(frame.width(), dw, filter))
        , m_lumaY(taps(frame.height(), dh, filter))
    {
        if (m_bgra) {
            return;
        }
        const bool nv12 = frame.format() == VideoPixelFormat::nv12;
        m_step = nv12 ? 2 : 1;
        m_cb = frame.plane(1);
        m_cr = nv12 ? frame.plane(1) + 1 : frame.plane(2);
        m_cbStride = frame.stride(1);
        m_crStride = nv12 ? frame.stride(1) : frame.stride(2);
        m_k = coefficientsFor(frame.isVideoRange(), frame.matrix());
        if (filter == ScaleFilter::bilinear) {
            m_chromaX = taps(frame.planeWidth(1), dw, filter);
            m_chromaY = taps(frame.planeHeight(1), dh, filter);
        } else {
            // Nearest samples are whole bytes: each term of the conversion is a table look-up.
            for (int v = 0; v < 256; ++v) {
                const int y = (v << kSampleBits) - m_k.y0, c = (v << kSampleBits) - m_k.c0;
                m_yTable[v] = m_k.ky * y;
                m_bCb[v] = m_k.bCb * c;
                m_gCb[v] = m_k.gCb * c;
                m_gCr[v] = m_k.gCr * c;
                m_rCr[v] = m_k.rCr * c;
            }
        }
    }

    // Output row y, columns first..last.
    void row(int y, int first, int last, std::uint8_t* out) const
    {
        out += 4 * first;
        if (m_bgra) {
            bgraRow(y, first, last, out);
            return;
        }
        if (m_filter == ScaleFilter::nearest) {
            const int sy = m_lumaY[size_t(y)].i0;
            const std::uint8_t* luma = m_frame.plane(0) + std::ptrdiff_t(sy) * m_frame.stride(0);
            const std::uint8_t* cb = m_cb + std::ptrdiff_t(sy / 2) * m_cbStride;
            const std::uint8_t* cr = m_cr + std::ptrdiff_t(sy / 2) * m_crStride;
            for (int x = first; x <= last; ++x) {
                const int sx = m_lumaX[size_t(x)].i0;
                const int ci = (sx / 2) * m_step;
                const int l = m_yTable[luma[sx]];
                const std::uint8_t u = cb[ci], v = cr[ci];
                out[0] = clampByte(l + m_bCb[u]);
                out[1] = clampByte(l - m_gCb[u] - m_gCr[v]);
                out[2] = clampByte(l + m_rCr[v]);
                out[3] = 255;
                out += 4;
            }
            return;
        }
        // Bilinear: luma and chroma each sampled linearly on their own grids, then converted.
        const Tap& ly = m_lumaY[size_t(y)];
        const Tap& cy = m_chromaY[size_t(y)];
        const std::uint8_t* l0 = m_frame.plane(0) + std::ptrdiff_t(ly.i0) * m_frame.stride(0);
        const std::uint8_t* l1 = m_frame.plane(0) + std::ptrdiff_t(ly.i1) * m_frame.stride(0);
        const std::uint8_t* cb0 = m_cb + std::ptrdiff_t(cy.i0) * m_cbStride;
        const std::uint8_t* cb1 = m_cb + std::ptrdiff_t(cy.i1) * m_cbStride;
        const std::uint8_t* cr0 = m_cr + std::ptrdiff_t(cy.i0) * m_crStride;
        const std::uint8_t* cr1 = m_cr + std::ptrdiff_t(cy.i1) * m_crStride;
        for (int x = first; x <= last; ++x) {
            const Tap& lx = m_lumaX[size_t(x)];
            const Tap& cx = m_chromaX[size_t(x)];
            writePixel(out, m_k, blend(l0, l1, 1, lx, ly.w1), blend(cb0, cb1, m_step, cx, cy.w1),
                       blend(cr0, cr1, m_step, cx, cy.w1));
            out += 4;
        }
    }

    // The source columns output column x reads, in luma pixels.
    Span reads(int x) const
    {
        const Tap& l = m_lumaX[size_t(x)];
        if (m_bgra || m_filter == ScaleFilter::nearest) {
            return {l.i0, l.i1}; // nearest: its chroma sample covers the same luma pixel
        }
        const Tap& c = m_chromaX[size_t(x)];
        return {std::min(l.i0, 2 * c.i0), std::max(l.i1, 2 * c.i1 + 1)};
    }

    // The source rows output row y reads: luma (BGRA: pixel) rows and chroma rows.
    std::pair<Tap, Tap> rowsRead(int y) const
    {
        const Tap& l = m_lumaY[size_t(y)];
        if (m_bgra) {
            return {l, {0, 0, 0}};
        }
        if (m_filter == ScaleFilter::nearest) {
            return {l, {l.i0 / 2, l.i0 / 2, 0}};
        }
        return {l, m_chromaY[size_t(y)]};
    }

    bool isBGRA() const { return m_bgra; }
    int chromaStep() const { return m_step; }

private:
    void bgraRow(int y, int first, int last, std::uint8_t* out) const
    {
        const Tap& ty = m_lumaY[size_t(y)];
        const std::uint8_t* r0 = m_frame.plane(0) + std::ptrdiff_t(ty.i0) * m_frame.stride(0);
        const std::uint8_t* r1 = m_frame.plane(0) + std::ptrdiff_t(ty.i1) * m_frame.stride(0);
        for (int x = first; x <= last; ++x) {
            const Tap& tx = m_lumaX[size_t(x)];
            if (m_filter == ScaleFilter::nearest) {
                const std::uint8_t* p = r0 + 4 * tx.i0;
                out[0] = p[0];
                out[1] = p[1];
                out[2] = p[2];
            } else {
                for (int c = 0; c < 3; ++c) {
                    out[c] = static_cast<std::uint8_t>((blend(r0 + c, r1 + c, 4, tx, ty.w1) + 128) >> 8);
                }
            }
            out[3] = 255;
            out += 4;
        }
    }

    const VideoFrame& m_frame;
    ScaleFilter m_filter;
    bool m_bgra;
    std::vector<Tap> m_lumaX, m_lumaY, m_chromaX, m_chromaY;
    int m_step = 1;
    const std::uint8_t* m_cb = nullptr;
    const std::uint8_t* m_cr = nullptr;
    int m_cbStride = 0, m_crStride = 0;
    Coefficients m_k{};
    std::array<int, 256> m_yTable{}, m_bCb{}, m_gCb{}, m_gCr{}, m_rCr{};
};

bool sameLayout(const VideoFrame& a, const VideoFrame& b)
{
    return a.format() == b.format() && a.width() == b.width() && a.height() == b.height()
           && a.isVideoRange() == b.isVideoRange() && a.matrix() == b.matrix();
}

} // namespace

void convertScaledToBGRA(const VideoFrame& frame, std::uint8_t* dst, int dstStride, int dstWidth, int dstHeight,
                         ScaleFilter filter)
{
    if (dstWidth <= 0 || dstHeight <= 0 || frame.width() <= 0 || frame.height() <= 0) {
        return;
    }
    const Converter converter(frame, dstWidth, dstHeight, filter);
    for (int y = 0; y < dstHeight; ++y) {
        converter.row(y, 0, dstWidth - 1, dst + std::ptrdiff_t(y) * dstStride);
    }
}

std::array<int, 4> convertChangedToBGRA(const VideoFrame& frame, const VideoFrame& before, const std::uint8_t* previous,
                                        int previousStride, std::uint8_t* dst, int dstStride, int dstWidth,
                                        int dstHeight, ScaleFilter filter)
{
    if (dstWidth <= 0 || dstHeight <= 0 || frame.width() <= 0 || frame.height() <= 0) {
        return {0, 0, 0, 0};
    }
    if (!sameLayout(frame, before) || previous == nullptr) {
        convertScaledToBGRA(frame, dst, dstStride, dstWidth, dstHeight, filter);
        return {0, 0, dstWidth, dstHeight};
    }
    const Converter converter(frame, dstWidth, dstHeight, filter);
    // What changed in each source row, in luma pixels.
    const int rows = frame.height();
    std::vector<Span> lumaRows(static_cast<size_t>(rows));
    const int pixelBytes = converter.isBGRA() ? 4 : 1;
    for (int r = 0; r < rows; ++r) {
        const Span bytes =
            changedBytes(frame.plane(0) + std::ptrdiff_t(r) * frame.stride(0),
                         before.plane(0) + std::ptrdiff_t(r) * before.stride(0), frame.width() * pixelBytes);
        if (!bytes.empty()) {
            lumaRows[size_t(r)] = {bytes.first / pixelBytes, bytes.last / pixelBytes};
        }
    }
    std::vector<Span> chromaRows;
    if (!converter.isBGRA()) {
        const int planes = converter.chromaStep() == 2 ? 1 : 2;
        const int step = converter.chromaStep();
        chromaRows.resize(size_t(frame.planeHeight(1)));
        for (int r = 0; r < frame.planeHeight(1); ++r) {
            for (int p = 1; p <= planes; ++p) {
                const Span bytes =
                    changedBytes(frame.plane(p) + std::ptrdiff_t(r) * frame.stride(p),
                                 before.plane(p) + std::ptrdiff_t(r) * before.stride(p), frame.planeWidth(1) * step);
                if (!bytes.empty()) {
                    // A chroma sample covers two luma pixels.
                    chromaRows[size_t(r)].add({2 * (bytes.first / step), 2 * (bytes.last / step) + 1});
                }
            }
        }
    }
    const size_t rowBytes = size_t(dstWidth) * 4;
    Span columns, rowsConverted; // of the output converted again
    for (int y = 0; y < dstHeight; ++y) {
        std::uint8_t* out = dst + std::ptrdiff_t(y) * dstStride;
        const std::uint8_t* old = previous + std::ptrdiff_t(y) * previousStride;
        const auto [luma, chroma] = converter.rowsRead(y);
        Span changed = lumaRows[size_t(luma.i0)];
        changed.add(lumaRows[size_t(luma.i1)]);
        if (!chromaRows.empty()) {
            changed.add(chromaRows[size_t(chroma.i0)]);
            changed.add(chromaRows[size_t(chroma.i1)]);
        }
        const auto touches = [&](int x) {
            const Span r = converter.reads(x);
            return r.first <= changed.last && r.last >= changed.first;
        };
        int first = 0;
        while (!changed.empty() && first < dstWidth && !touches(first)) {
            ++first;
        }
        if (changed.empty() || first == dstWidth) {
            std::memcpy(out, old, rowBytes);
            continue;
        }
        int last = dstWidth - 1;
        while (last > first && !touches(last)) {
            --last;
        }
        std::memcpy(out, old, size_t(first) * 4);
        converter.row(y, first, last, out);
        std::memcpy(out + 4 * (last + 1), old + 4 * (last + 1), size_t(dstWidth - 1 - last) * 4);
        columns.add({first, last});
        rowsConverted.add({y, y});
    }
    if (columns.empty()) {
        return {0, 0, 0, 0};
    }
    return {columns.first, rowsConverted.first, columns.last - columns.first + 1,
            rowsConverted.last - rowsConverted.first + 1};
}

} // namespace vornix::media
