// Device context of a preview cell: DIB drawing into a mutex-guarded RGB32 canvas.
#include "devices/DeviceContext.h"

#include <QPainter>
#include <algorithm>
#include <cstring>

struct CDC::Source {
    const uint8_t* bits = nullptr;  // memory row firstRow
    int firstRow = 0;               // rows [firstRow, firstRow + rowCount) are readable
    int rowCount = 0;
    std::ptrdiff_t stride = 0;
    int bytesPerPixel = 0;
    int width = 0;
    int height = 0;  // absolute
    bool bottomUp = true;
    uint32_t palette[256] = {};  // 0xFFRRGGBB per index, 8-bit bitmaps only

    const uint8_t* Row(int memRow) const { return bits + (memRow - firstRow) * stride; }
};

namespace {

inline uint32_t Pack(uint8_t b, uint8_t g, uint8_t r)
{
    return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

bool IsGreyRamp(const BITMAPINFO* bmi)
{
    if (!bmi || bmi->bmiHeader.biBitCount != 8) return false;
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD& q = bmi->bmiColors[i];
        if (q.rgbBlue != i || q.rgbGreen != i || q.rgbRed != i) return false;
    }
    return true;
}

}  // namespace

void CDC::Resize(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_canvas.width() == width && m_canvas.height() == height && !m_canvas.isNull()) return;
    if (width == 0 || height == 0) {
        m_canvas = QImage();
        return;
    }
    QImage next(width, height, QImage::Format_RGB32);
    next.fill(Qt::black);
    if (!m_canvas.isNull()) {
        const int w = std::min(width, m_canvas.width());
        const int h = std::min(height, m_canvas.height());
        for (int y = 0; y < h; ++y)
            std::memcpy(next.scanLine(y), m_canvas.constScanLine(y), size_t(w) * 4);
    }
    m_canvas = std::move(next);
}

QSize CDC::Size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_canvas.size();
}

int CDC::SetStretchBltMode(int mode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int previous = m_stretchMode;
    if (mode < BLACKONWHITE || mode > HALFTONE) previous = 0;
    else m_stretchMode = mode;
    if (m_recording) {
        DcCall c;
        c.kind = DcCall::SetStretchBltModeCall;
        c.stretchMode = mode;
        c.result = previous;
        Record(c);
    }
    return previous;
}

int CDC::GetStretchBltMode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stretchMode;
}

// Reads the bitmap header and palette; false for a bitmap this canvas does not draw.
bool CDC::Describe(const void* bits, const BITMAPINFO* bmi, unsigned usage,
                   std::ptrdiff_t rowStride, Source& src)
{
    if (!bits || !bmi) return false;
    const BITMAPINFOHEADER& h = bmi->bmiHeader;
    if (h.biSize != sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biCompression != BI_RGB)
        return false;
    if (h.biBitCount != 8 && h.biBitCount != 24 && h.biBitCount != 32) return false;
    if (usage != DIB_RGB_COLORS) return false;
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return false;
    src.width = h.biWidth;
    src.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    src.bottomUp = h.biHeight > 0;
    src.bytesPerPixel = h.biBitCount / 8;
    const std::ptrdiff_t packed = std::ptrdiff_t(src.width) * src.bytesPerPixel;
    const std::ptrdiff_t padded = ((std::ptrdiff_t(src.width) * h.biBitCount + 31) / 32) * 4;
    if (rowStride == 0) rowStride = padded;
    if (rowStride < packed) return false;
    src.stride = rowStride;
    if (h.biBitCount == 8) {
        const uint32_t used = h.biClrUsed == 0 ? 256 : std::min<uint32_t>(h.biClrUsed, 256);
        for (uint32_t i = 0; i < 256; ++i) {
            const RGBQUAD& q = bmi->bmiColors[i];
            src.palette[i] = i < used ? Pack(q.rgbBlue, q.rgbGreen, q.rgbRed) : 0xFF000000u;
        }
    }
    return true;
}

int CDC::StretchDIBits(int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                       int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* bmi,
                       unsigned usage, uint32_t rop, std::ptrdiff_t rowStride)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Source src;
    int result = 0;
    const bool ok = Describe(bits, bmi, usage, rowStride, src) && rop == SRCCOPY &&
                    destWidth > 0 && destHeight > 0 && srcWidth > 0 && srcHeight > 0 &&
                    xSrc >= 0 && ySrc >= 0 && int64_t(xSrc) + srcWidth <= src.width &&
                    int64_t(ySrc) + srcHeight <= src.height;
    if (ok) {
        src.bits = static_cast<const uint8_t*>(bits);
        src.firstRow = 0;
        src.rowCount = src.height;
        result = DrawLocked(src, xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth,
                            srcHeight, m_stretchMode == HALFTONE);
    }
    if (m_recording) {
        DcCall c;
        c.kind = DcCall::StretchDIBitsCall;
        c.stretchMode = m_stretchMode;
        c.xDest = xDest, c.yDest = yDest, c.wDest = destWidth, c.hDest = destHeight;
        c.xSrc = xSrc, c.ySrc = ySrc, c.wSrc = srcWidth, c.hSrc = srcHeight;
        if (bmi) {
            c.bmpWidth = bmi->bmiHeader.biWidth;
            c.bmpHeight = bmi->bmiHeader.biHeight;
            c.bitCount = bmi->bmiHeader.biBitCount;
            c.greyPalette = IsGreyRamp(bmi);
        }
        c.bits = bits;
        c.rowStride = ok ? src.stride : rowStride;
        c.usage = usage;
        c.rop = rop;
        c.result = result;
        Record(c);
    }
    return result;
}

int CDC::SetDIBitsToDevice(int xDest, int yDest, unsigned width, unsigned height, int xSrc,
                           int ySrc, unsigned startScan, unsigned scanLines, const void* bits,
                           const BITMAPINFO* bmi, unsigned usage, std::ptrdiff_t rowStride)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Source src;
    int result = 0;
    if (Describe(bits, bmi, usage, rowStride, src) && width > 0 && height > 0 && scanLines > 0) {
        // bits holds the rows [startScan, startScan + scanLines) that exist in the bitmap.
        src.bits = static_cast<const uint8_t*>(bits);
        const int64_t availFrom = std::min<int64_t>(startScan, src.height);
        const int64_t availTo = std::min<int64_t>(int64_t(startScan) + scanLines, src.height);
        src.firstRow = int(availFrom);
        src.rowCount = int(availTo - availFrom);
        // Clip the source rectangle to readable rows and columns.
        const int64_t r0 = std::max<int64_t>(ySrc, availFrom);
        const int64_t r1 = std::min<int64_t>(int64_t(ySrc) + height, availTo);
        const int64_t c0 = std::max<int64_t>(xSrc, 0);
        const int64_t c1 = std::min<int64_t>(int64_t(xSrc) + width, src.width);
        if (r0 < r1 && c0 < c1 && src.rowCount > 0) {
            const int64_t dx = int64_t(xDest) + (c0 - xSrc);
            const int64_t dy = src.bottomUp ? int64_t(yDest) + (int64_t(ySrc) + height - r1)
                                            : int64_t(yDest) + (r0 - ySrc);
            if (dx >= INT32_MIN && dx <= INT32_MAX && dy >= INT32_MIN && dy <= INT32_MAX) {
                DrawLocked(src, int(dx), int(dy), int(c1 - c0), int(r1 - r0), int(c0), int(r0),
                           int(c1 - c0), int(r1 - r0), false);
                result = int(r1 - r0);
            }
        }
    }
    if (m_recording) {
        DcCall c;
        c.kind = DcCall::SetDIBitsToDeviceCall;
        c.stretchMode = m_stretchMode;
        c.xDest = xDest, c.yDest = yDest, c.wDest = int(width), c.hDest = int(height);
        c.xSrc = xSrc, c.ySrc = ySrc, c.wSrc = int(width), c.hSrc = int(height);
        c.startScan = startScan;
        c.scanLines = scanLines;
        if (bmi) {
            c.bmpWidth = bmi->bmiHeader.biWidth;
            c.bmpHeight = bmi->bmiHeader.biHeight;
            c.bitCount = bmi->bmiHeader.biBitCount;
            c.greyPalette = IsGreyRamp(bmi);
        }
        c.bits = bits;
        c.rowStride = src.stride ? src.stride : rowStride;
        c.usage = usage;
        c.rop = SRCCOPY;
        c.result = result;
        Record(c);
    }
    return result;
}

// Draws source rectangle (xSrc, ySrc, sw, sh) (memory rows) into the destination rectangle,
// clipped to the canvas. Returns sh.
int CDC::DrawLocked(const Source& src, int xDest, int yDest, int dw, int dh, int xSrc, int ySrc,
                    int sw, int sh, bool smooth)
{
    const int64_t cx0 = std::max<int64_t>(xDest, 0);
    const int64_t cy0 = std::max<int64_t>(yDest, 0);
    const int64_t cx1 = std::min<int64_t>(int64_t(xDest) + dw, m_canvas.width());
    const int64_t cy1 = std::min<int64_t>(int64_t(yDest) + dh, m_canvas.height());
    if (cx0 < cx1 && cy0 < cy1) {
        if (smooth && (sw != dw || sh != dh))
            DrawBilinear(src, xDest, yDest, dw, dh, xSrc, ySrc, sw, sh, int(cx0), int(cx1),
                         int(cy0), int(cy1));
        else
            DrawNearest(src, xDest, yDest, dw, dh, xSrc, ySrc, sw, sh, int(cx0), int(cx1),
                        int(cy0), int(cy1));
        m_hasPicture = true;
    }
    return sh;
}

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

void CDC::DrawBilinear(const Source& src, int xDest, int yDest, int dw, int dh, int xSrc, int ySrc,
                       int sw, int sh, int x0, int x1, int y0, int y1)
{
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

void CDC::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_canvas.isNull()) m_canvas.fill(Qt::black);
    m_hasPicture = false;
}

bool CDC::HasPicture() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hasPicture;
}

bool CDC::PaintOnto(QPainter& painter, const QPoint& at) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_hasPicture || m_canvas.isNull()) return false;
    painter.drawImage(at, m_canvas);
    return true;
}

QImage CDC::CopyImage() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_canvas.copy();
}

void CDC::SetRecording(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recording = on;
    if (!on) m_calls.clear();
}

std::vector<DcCall> CDC::TakeCalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<DcCall> out;
    out.swap(m_calls);
    return out;
}

size_t CDC::CallCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls.size();
}

void CDC::Record(const DcCall& call) { m_calls.push_back(call); }
