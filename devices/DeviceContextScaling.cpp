// Device context scaling kernels: nearest-neighbour and bilinear rows of a bitmap into the canvas.
#include "devices/DeviceContext.h"
#include "devices/DeviceContextSource.h"

#include <QImage>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cstring>

namespace {

// One pixel of a 24- or 32-bit row as 0xFFRRGGBB. fast: four bytes may be read (the pixel is not
// the last one of its row, so the fourth byte still belongs to the bitmap).
template <int Bpp>
inline uint32_t Pixel(const uint8_t* p, const uint32_t* palette, bool fast)
{
    if constexpr (Bpp == 1) {
        return palette[p[0]];
    } else if constexpr (Bpp == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v | 0xFF000000u;
    } else {
        if (fast) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v | 0xFF000000u;
        }
        return Pack(p[0], p[1], p[2]);
    }
}

// Source row of destination row y (nearest), or null when that row is not readable.
inline const uint8_t* NearestRow(const CDC::Source& src, int y, int yDest, int dh, int ySrc, int sh)
{
    const int64_t dy = y - yDest;
    const int p = int(((2 * dy + 1) * sh) / (2 * int64_t(dh)));  // picture row in the rectangle
    const int memRow = src.bottomUp ? ySrc + sh - 1 - p : ySrc + p;
    if (memRow < src.firstRow || memRow >= src.firstRow + src.rowCount) return nullptr;
    return src.Row(memRow);
}

template <int Bpp>
void NearestRows(const CDC::Source& src, QImage& canvas, const int32_t* colOffsets, bool identity,
                 int x0, int x1, int y0, int y1, int yDest, int dh, int ySrc, int sh)
{
    const int32_t rowBytes = src.width * Bpp;
    const int n = x1 - x0;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* row = NearestRow(src, y, yDest, dh, ySrc, sh);
        if (!row) continue;
        uint32_t* out = reinterpret_cast<uint32_t*>(canvas.scanLine(y)) + x0;
        if (identity) {
            // Consecutive source pixels from colOffsets[0]: a straight conversion of the row.
            const uint8_t* p = row + colOffsets[0];
            const int last = (colOffsets[0] + n * Bpp + 1 > rowBytes) ? n - 1 : n;
            for (int i = 0; i < last; ++i) out[i] = Pixel<Bpp>(p + i * Bpp, src.palette, true);
            for (int i = last; i < n; ++i) out[i] = Pixel<Bpp>(p + i * Bpp, src.palette, false);
        } else {
            for (int i = 0; i < n; ++i)
                out[i] = Pixel<Bpp>(row + colOffsets[i], src.palette, colOffsets[i] + 4 <= rowBytes);
        }
    }
}

// Fixed-point (8 fraction bits) position of destination pixel d's centre in a source of n pixels
// mapped onto m destination pixels, split into a first index, the next index and a weight.
inline void Tap(int64_t d, int n, int m, int& i0, int& i1, int& w)
{
    int64_t f = ((2 * d + 1) * n * 256) / (2 * int64_t(m)) - 128;
    if (f < 0) f = 0;
    i0 = int(f >> 8);
    w = int(f & 255);
    if (i0 >= n - 1) {
        i0 = n - 1;
        w = 0;
    }
    i1 = w ? i0 + 1 : i0;
}

// The two bitmap rows (in memory order) that destination row dy of dh mixes, and the weight of
// the second; false when either lies outside the rows the bitmap holds.
bool SourceRowPair(const CDC::Source& src, int dy, int dh, int ySrc, int sh, int& m0, int& m1, int& wy)
{
    int p0, p1;
    Tap(dy, sh, dh, p0, p1, wy);
    m0 = src.bottomUp ? ySrc + sh - 1 - p0 : ySrc + p0;
    m1 = src.bottomUp ? ySrc + sh - 1 - p1 : ySrc + p1;
    return m0 >= src.firstRow && m0 < src.firstRow + src.rowCount && m1 >= src.firstRow &&
           m1 < src.firstRow + src.rowCount;
}

// Bilinear rows of a 24- or 32-bit bitmap: the two source rows are mixed first (contiguous, cheap),
// then each destination pixel mixes two neighbours of that row.
template <int Bpp>
void BilinearRowsRgb(const CDC::Source& src, QImage& canvas, const int32_t* a, const int32_t* b,
                     const int32_t* wts, std::vector<uint8_t>& mixBuffer, int x0, int x1, int y0,
                     int y1, int yDest, int dh, int ySrc, int sh)
{
    const int n = x1 - x0;
    const int32_t from = a[0];
    const int32_t to = b[n - 1] + Bpp;  // bytes [from, to) of a row are read
    mixBuffer.resize(size_t(to - from));
    for (int y = y0; y < y1; ++y) {
        int m0, m1, wy;
        if (!SourceRowPair(src, y - yDest, dh, ySrc, sh, m0, m1, wy))
            continue;
        const uint8_t* mixed;
        if (wy == 0) {
            mixed = src.Row(m0);
        } else {
            const uint8_t* r0 = src.Row(m0) + from;
            const uint8_t* r1 = src.Row(m1) + from;
            uint8_t* m = mixBuffer.data();
            const int iy = 256 - wy;
            for (int32_t k = 0; k < to - from; ++k)
                m[k] = uint8_t((r0[k] * iy + r1[k] * wy + 128) >> 8);
            mixed = m - from;
        }
        uint32_t* out = reinterpret_cast<uint32_t*>(canvas.scanLine(y)) + x0;
        for (int i = 0; i < n; ++i) {
            const uint8_t* l = mixed + a[i];
            const uint8_t* r = mixed + b[i];
            const int wx = wts[i], ix = 256 - wx;
            out[i] = Pack(uint8_t((l[0] * ix + r[0] * wx + 128) >> 8),
                          uint8_t((l[1] * ix + r[1] * wx + 128) >> 8),
                          uint8_t((l[2] * ix + r[2] * wx + 128) >> 8));
        }
    }
}

// Bilinear rows of an 8-bit bitmap: colours are looked up before mixing, so any palette works.
void BilinearRowsIndexed(const CDC::Source& src, QImage& canvas, const int32_t* a,
                         const int32_t* b, const int32_t* wts, int x0, int x1, int y0, int y1,
                         int yDest, int dh, int ySrc, int sh)
{
    const int n = x1 - x0;
    for (int y = y0; y < y1; ++y) {
        int m0, m1, wy;
        if (!SourceRowPair(src, y - yDest, dh, ySrc, sh, m0, m1, wy))
            continue;
        const uint8_t* r0 = src.Row(m0);
        const uint8_t* r1 = src.Row(m1);
        const int iy = 256 - wy;
        uint32_t* out = reinterpret_cast<uint32_t*>(canvas.scanLine(y)) + x0;
        for (int i = 0; i < n; ++i) {
            const uint32_t tl = src.palette[r0[a[i]]], tr = src.palette[r0[b[i]]];
            const uint32_t bl = src.palette[r1[a[i]]], br = src.palette[r1[b[i]]];
            const int wx = wts[i], ix = 256 - wx;
            uint8_t v[3];
            for (int c = 0; c < 3; ++c) {
                const int s = 8 * c;
                const int top = int((tl >> s) & 0xFF) * ix + int((tr >> s) & 0xFF) * wx;
                const int bottom = int((bl >> s) & 0xFF) * ix + int((br >> s) & 0xFF) * wx;
                v[c] = uint8_t((top * iy + bottom * wy + 32768) >> 16);
            }
            out[i] = Pack(v[0], v[1], v[2]);
        }
    }
}

}  // namespace

void CDC::DrawNearest(const Source& src, int xDest, int yDest, int dw, int dh, int xSrc, int ySrc,
                      int sw, int sh, int x0, int x1, int y0, int y1)
{
    if (DrawWholeScaled(src, xDest, yDest, dw, dh, xSrc, ySrc, sw, sh, x0, x1, y0, y1, false))
        return;
    m_colA.resize(size_t(x1 - x0));
    for (int x = x0; x < x1; ++x) {
        const int64_t dx = x - xDest;
        const int sx = xSrc + int(((2 * dx + 1) * sw) / (2 * int64_t(dw)));
        m_colA[size_t(x - x0)] = sx * src.bytesPerPixel;
    }
    const bool identity = sw == dw;
    const int32_t* cols = m_colA.data();
    switch (src.bytesPerPixel) {
    case 1: NearestRows<1>(src, m_canvas, cols, identity, x0, x1, y0, y1, yDest, dh, ySrc, sh); break;
    case 3: NearestRows<3>(src, m_canvas, cols, identity, x0, x1, y0, y1, yDest, dh, ySrc, sh); break;
    case 4: NearestRows<4>(src, m_canvas, cols, identity, x0, x1, y0, y1, yDest, dh, ySrc, sh); break;
    }
}

// A camera's picture (24-bit, top-down, every row at hand) into a rectangle that lies wholly on
// the canvas, the preview's usual case: OpenCV's vectorised conversion and resize sample as the
// rows below do (pixel centres; smooth: two taps a direction), at a fraction of the cost. False:
// not that case.
bool CDC::DrawWholeScaled(const Source& src, int xDest, int yDest, int dw, int dh, int xSrc, int ySrc,
                          int sw, int sh, int x0, int x1, int y0, int y1, bool smooth)
{
    if (src.bytesPerPixel != 3 || src.bottomUp || src.stride <= 0 || x0 != xDest || y0 != yDest ||
        x1 != xDest + dw || y1 != yDest + dh || xSrc < 0 || xSrc + sw > src.width ||
        ySrc < src.firstRow || ySrc + sh > src.firstRow + src.rowCount)
        return false;
    const cv::Mat in(sh, sw, CV_8UC3, const_cast<uint8_t*>(src.Row(ySrc)) + xSrc * 3, size_t(src.stride));
    // Format_RGB32 is B, G, R, 0xFF in memory.
    cv::Mat out(dh, dw, CV_8UC4, m_canvas.scanLine(y0) + size_t(x0) * 4, size_t(m_canvas.bytesPerLine()));
    if (sw == dw && sh == dh) {
        cv::cvtColor(in, out, cv::COLOR_BGR2BGRA);
        return true;
    }
    // The exact nearest neighbour is the pixel whose centre is nearest, as in NearestRow.
    cv::resize(in, m_scaled, cv::Size(dw, dh), 0, 0, smooth ? cv::INTER_LINEAR : cv::INTER_NEAREST_EXACT);
    cv::cvtColor(m_scaled, out, cv::COLOR_BGR2BGRA);
    return true;
}

void CDC::DrawBilinear(const Source& src, int xDest, int yDest, int dw, int dh, int xSrc, int ySrc,
                       int sw, int sh, int x0, int x1, int y0, int y1)
{
    if (DrawWholeScaled(src, xDest, yDest, dw, dh, xSrc, ySrc, sw, sh, x0, x1, y0, y1, true))
        return;
    const size_t n = size_t(x1 - x0);
    m_colA.resize(n);
    m_colB.resize(n);
    m_colW.resize(n);
    for (int x = x0; x < x1; ++x) {
        int i0, i1, w;
        Tap(x - xDest, sw, dw, i0, i1, w);
        m_colA[size_t(x - x0)] = (xSrc + i0) * src.bytesPerPixel;
        m_colB[size_t(x - x0)] = (xSrc + i1) * src.bytesPerPixel;
        m_colW[size_t(x - x0)] = w;
    }
    const int32_t* a = m_colA.data();
    const int32_t* b = m_colB.data();
    const int32_t* w = m_colW.data();
    switch (src.bytesPerPixel) {
    case 1: BilinearRowsIndexed(src, m_canvas, a, b, w, x0, x1, y0, y1, yDest, dh, ySrc, sh); break;
    case 3: BilinearRowsRgb<3>(src, m_canvas, a, b, w, m_mix, x0, x1, y0, y1, yDest, dh, ySrc, sh); break;
    case 4: BilinearRowsRgb<4>(src, m_canvas, a, b, w, m_mix, x0, x1, y0, y1, yDest, dh, ySrc, sh); break;
    }
}
