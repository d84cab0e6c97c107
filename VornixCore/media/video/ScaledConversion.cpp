#include "VornixCore/media/video/ScaledConversion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

// The row loops are built for AVX2 as well, chosen when the program loads; sanitizer builds keep
// one plain version, since a load-time resolver runs before their runtime is ready.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)                  \
    && !defined(__SANITIZE_THREAD__)
#define VORNIX_ROW_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VORNIX_ROW_CLONES
#endif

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

// Samples of one output row (8 fractional bits) to BGRA pixels. A plain loop over arrays, so the
// compiler turns it into vector code; built for AVX2 as well where the processor has it.
VORNIX_ROW_CLONES
void convertSamples(const int* __restrict y, const int* __restrict cb, const int* __restrict cr, int n,
                    const Coefficients& k, std::uint32_t* __restrict out)
{
    const int ky = k.ky, y0 = k.y0, c0 = k.c0, bCb = k.bCb, gCb = k.gCb, gCr = k.gCr, rCr = k.rCr;
    for (int i = 0; i < n; ++i) {
        const int luma = ky * (y[i] - y0);
        const int u = cb[i] - c0, v = cr[i] - c0;
        const int b = std::clamp((luma + bCb * u + kRound) >> kShift, 0, 255);
        const int g = std::clamp((luma - gCb * u - gCr * v + kRound) >> kShift, 0, 255);
        const int r = std::clamp((luma + rCr * v + kRound) >> kShift, 0, 255);
        out[i] = 0xff000000u | static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8
                 | static_cast<std::uint32_t>(b);
    }
}

// Two source rows blended byte by byte with vertical weight wy (8 fractional bits).
VORNIX_ROW_CLONES
void blendRows(const std::uint8_t* __restrict r0, const std::uint8_t* __restrict r1, int wy, int count,
               int* __restrict out)
{
    const int w0 = 256 - wy;
    for (int i = 0; i < count; ++i) {
        out[i] = r0[i] * w0 + r1[i] * wy;
    }
}

// Nearest samples of a row shown column for column, from column `first`: luma as it is, each
// chroma sample for two columns.
VORNIX_ROW_CLONES
void sampleRow(const std::uint8_t* __restrict luma, const std::uint8_t* __restrict cb,
               const std::uint8_t* __restrict cr, int step, int first, int n, int* __restrict ys, int* __restrict us,
               int* __restrict vs)
{
    for (int i = 0; i < n; ++i) {
        ys[i] = luma[i] << kSampleBits;
    }
    for (int i = 0; i < n; ++i) {
        const int ci = ((first + i) / 2) * step;
        us[i] = cb[ci] << kSampleBits;
        vs[i] = cr[ci] << kSampleBits;
    }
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

inline std::uint64_t load64(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    std::memcpy(&v, p, 8);
    return v;
}

// The bytes where two rows of n bytes differ; empty when they are equal. An equal row is read once
// (memcmp stops at the first difference); the ends of a changed row are found eight bytes at a
// time, over bytes the comparison has just read.
Span changedBytes(const std::uint8_t* a, const std::uint8_t* b, int n)
{
    if (std::memcmp(a, b, static_cast<size_t>(n)) == 0) {
        return {};
    }
    int first = 0;
    while (first + 8 <= n && load64(a + first) == load64(b + first)) {
        first += 8;
    }
    while (first < n && a[first] == b[first]) {
        ++first;
    }
    int end = n; // one past the last byte that differs
    while (end - 8 > first && load64(a + end - 8) == load64(b + end - 8)) {
        end -= 8;
    }
    while (end - 1 > first && a[end - 1] == b[end - 1]) {
        --end;
    }
    return {first, end - 1};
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
        m_sameWidth = filter == ScaleFilter::nearest && dw == frame.width();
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
        const int n = last - first + 1;
        if (n <= 0) {
            return;
        }
        if (m_y.size() < size_t(n)) {
            m_y.resize(size_t(n));
            m_u.resize(size_t(n));
            m_v.resize(size_t(n));
            m_out.resize(size_t(n));
        }
        int* ys = m_y.data();
        int* us = m_u.data();
        int* vs = m_v.data();
        if (m_filter == ScaleFilter::nearest) {
            const int sy = m_lumaY[size_t(y)].i0;
            const std::uint8_t* luma = m_frame.plane(0) + std::ptrdiff_t(sy) * m_frame.stride(0);
            const std::uint8_t* cb = m_cb + std::ptrdiff_t(sy / 2) * m_cbStride;
            const std::uint8_t* cr = m_cr + std::ptrdiff_t(sy / 2) * m_crStride;
            if (m_sameWidth) {
                // Column for column (the common 1:1 picture): no look-up of where to sample.
                sampleRow(luma + first, cb, cr, m_step, first, n, ys, us, vs);
            } else {
                const Tap* tx = m_lumaX.data() + first;
                for (int i = 0; i < n; ++i) {
                    const int sx = tx[i].i0;
                    const int ci = (sx / 2) * m_step;
                    ys[i] = luma[sx] << kSampleBits;
                    us[i] = cb[ci] << kSampleBits;
                    vs[i] = cr[ci] << kSampleBits;
                }
            }
        } else {
            // Bilinear: luma and chroma each sampled linearly on their own grids, then converted.
            // The two rows are blended first along the whole span they are read over, then each
            // output pixel blends two neighbours of that row.
            const Tap& ly = m_lumaY[size_t(y)];
            const Tap& cy = m_chromaY[size_t(y)];
            const int* lumaRow = blendedRow(m_frame.plane(0), m_frame.stride(0), 1, ly, m_lumaX[size_t(first)].i0,
                                            m_lumaX[size_t(last)].i1, m_lumaRow);
            horizontal(lumaRow, m_lumaX[size_t(first)].i0, 1, m_lumaX.data() + first, n, ys);
            const int c0 = m_chromaX[size_t(first)].i0, c1 = m_chromaX[size_t(last)].i1;
            if (m_step == 2) {
                // Interleaved Cb and Cr: one blend of the row serves both.
                const int* both = blendedRow(m_cb, m_cbStride, 2, cy, c0, c1, m_chromaRow);
                horizontal(both, c0, 2, m_chromaX.data() + first, n, us);
                horizontal(both + 1, c0, 2, m_chromaX.data() + first, n, vs);
            } else {
                horizontal(blendedRow(m_cb, m_cbStride, 1, cy, c0, c1, m_chromaRow), c0, 1, m_chromaX.data() + first, n,
                           us);
                horizontal(blendedRow(m_cr, m_crStride, 1, cy, c0, c1, m_chromaRow), c0, 1, m_chromaX.data() + first, n,
                           vs);
            }
        }
        convertSamples(ys, us, vs, n, m_k, m_out.data());
        std::memcpy(out, m_out.data(), size_t(n) * 4);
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
    // Rows r0 and r1 of `plane` (tap `t`) blended over samples first..last, `step` bytes apart;
    // sample s is at [(s - first) × step] of the result.
    const int* blendedRow(const std::uint8_t* plane, int stride, int step, const Tap& t, int firstSample,
                          int lastSample, std::vector<int>& into) const
    {
        const int count = (lastSample - firstSample + 1) * step;
        if (into.size() < size_t(count)) {
            into.resize(size_t(count));
        }
        const std::uint8_t* r0 = plane + std::ptrdiff_t(t.i0) * stride + std::ptrdiff_t(firstSample) * step;
        const std::uint8_t* r1 = plane + std::ptrdiff_t(t.i1) * stride + std::ptrdiff_t(firstSample) * step;
        blendRows(r0, r1, t.w1, count, into.data());
        return into.data();
    }

    // Each output pixel from the two neighbours of a blended row (see blendedRow), back to 8
    // fractional bits.
    static void horizontal(const int* row, int base, int step, const Tap* taps, int n, int* out)
    {
        for (int i = 0; i < n; ++i) {
            const Tap& t = taps[i];
            out[i] = (row[(t.i0 - base) * step] * (256 - t.w1) + row[(t.i1 - base) * step] * t.w1 + 128) >> 8;
        }
    }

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
    bool m_sameWidth = false; // nearest, output columns = source columns
    const std::uint8_t* m_cb = nullptr;
    const std::uint8_t* m_cr = nullptr;
    int m_cbStride = 0, m_crStride = 0;
    Coefficients m_k{};
    // Scratch rows, reused from row to row (a converter serves one thread).
    mutable std::vector<int> m_y, m_u, m_v, m_lumaRow, m_chromaRow;
    mutable std::vector<std::uint32_t> m_out;
};

// What changed in each source row since `before`, in luma pixels, compared when a row is first
// asked for: the output rows ask in order, so each source row is compared right before the
// conversion reads it, while it is still in the cache, and no row is compared twice.
class RowChanges {
public:
    RowChanges(const VideoFrame& frame, const VideoFrame& before, bool bgra, int chromaStep)
        : m_frame(frame)
        , m_before(before)
        , m_pixelBytes(bgra ? 4 : 1)
        , m_chromaStep(chromaStep)
        , m_chromaPlanes(chromaStep == 2 ? 1 : 2)
        , m_luma(size_t(frame.height()))
        , m_lumaKnown(size_t(frame.height()), false)
    {
        if (!bgra) {
            m_chroma.resize(size_t(frame.planeHeight(1)));
            m_chromaKnown.resize(size_t(frame.planeHeight(1)), false);
        }
    }

    Span luma(int r)
    {
        if (!m_lumaKnown[size_t(r)]) {
            m_lumaKnown[size_t(r)] = true;
            const Span bytes = changedBytes(m_frame.plane(0) + std::ptrdiff_t(r) * m_frame.stride(0),
                                            m_before.plane(0) + std::ptrdiff_t(r) * m_before.stride(0),
                                            m_frame.width() * m_pixelBytes);
            if (!bytes.empty()) {
                m_luma[size_t(r)] = {bytes.first / m_pixelBytes, bytes.last / m_pixelBytes};
            }
        }
        return m_luma[size_t(r)];
    }

    Span chroma(int r)
    {
        if (!m_chromaKnown[size_t(r)]) {
            m_chromaKnown[size_t(r)] = true;
            for (int p = 1; p <= m_chromaPlanes; ++p) {
                const Span bytes = changedBytes(m_frame.plane(p) + std::ptrdiff_t(r) * m_frame.stride(p),
                                                m_before.plane(p) + std::ptrdiff_t(r) * m_before.stride(p),
                                                m_frame.planeWidth(1) * m_chromaStep);
                if (!bytes.empty()) {
                    // A chroma sample covers two luma pixels.
                    m_chroma[size_t(r)].add({2 * (bytes.first / m_chromaStep), 2 * (bytes.last / m_chromaStep) + 1});
                }
            }
        }
        return m_chroma[size_t(r)];
    }

private:
    const VideoFrame& m_frame;
    const VideoFrame& m_before;
    const int m_pixelBytes;
    const int m_chromaStep;
    const int m_chromaPlanes;
    std::vector<Span> m_luma, m_chroma;
    std::vector<bool> m_lumaKnown, m_chromaKnown;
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
    RowChanges changes(frame, before, converter.isBGRA(), converter.chromaStep());
    const size_t rowBytes = size_t(dstWidth) * 4;
    const bool inPlace = previous == dst && previousStride == dstStride;
    Span columns, rowsConverted; // of the output converted again
    for (int y = 0; y < dstHeight; ++y) {
        std::uint8_t* out = dst + std::ptrdiff_t(y) * dstStride;
        const std::uint8_t* old = previous + std::ptrdiff_t(y) * previousStride;
        const auto [luma, chroma] = converter.rowsRead(y);
        Span changed = changes.luma(luma.i0);
        changed.add(changes.luma(luma.i1));
        if (!converter.isBGRA()) {
            changed.add(changes.chroma(chroma.i0));
            changed.add(changes.chroma(chroma.i1));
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
            if (!inPlace) {
                std::memcpy(out, old, rowBytes);
            }
            continue;
        }
        int last = dstWidth - 1;
        while (last > first && !touches(last)) {
            --last;
        }
        if (!inPlace) {
            std::memcpy(out, old, size_t(first) * 4);
            std::memcpy(out + 4 * (last + 1), old + 4 * (last + 1), size_t(dstWidth - 1 - last) * 4);
        }
        converter.row(y, first, last, out);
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
