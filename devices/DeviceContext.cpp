// Device context of a preview cell: DIB drawing into a mutex-guarded RGB32 canvas.
#include "devices/DeviceContext.h"
#include "devices/DeviceContextSource.h"

#include <QPainter>
#include <algorithm>
#include <cstring>

namespace {

// True only for an 8-bit bitmap whose palette maps every index i to the grey (i,i,i). Recorded
// calls carry the result as greyPalette.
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
    // The same size with an existing canvas returns at once and keeps the pixels.
    if (m_canvas.width() == width && m_canvas.height() == height && !m_canvas.isNull()) return;
    if (width == 0 || height == 0) {
        m_canvas = QImage();
        return;
    }
    // The new canvas starts black and receives the overlapping top-left part of the old one, 4
    // bytes per RGB32 pixel, so growing keeps the picture and shrinking crops it.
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
    // A mode outside BLACKONWHITE..HALFTONE returns 0 and leaves the mode unchanged. The call is
    // still recorded with the requested mode.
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
    // INT32_MIN is turned down because negating it overflows.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return false;
    src.width = h.biWidth;
    src.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    src.bottomUp = h.biHeight > 0;
    src.bytesPerPixel = h.biBitCount / 8;
    const std::ptrdiff_t packed = std::ptrdiff_t(src.width) * src.bytesPerPixel;
    // DIB rows are padded to 4 bytes: width 3 at 24 bits gives packed 9 and padded 12. A stride of
    // 0 means padded, a stride below packed is turned down, and any larger stride is accepted.
    const std::ptrdiff_t padded = ((std::ptrdiff_t(src.width) * h.biBitCount + 31) / 32) * 4;
    if (rowStride == 0) rowStride = padded;
    if (rowStride < packed) return false;
    src.stride = rowStride;
    if (h.biBitCount == 8) {
        // biClrUsed 0 stands for all 256 entries. Entries from used on are set to 0xFF000000.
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
    // The source rectangle must lie wholly inside the bitmap and the raster operation must be
    // SRCCOPY. Otherwise nothing is drawn and the result is 0.
    const bool ok = Describe(bits, bmi, usage, rowStride, src) && rop == SRCCOPY &&
                    destWidth > 0 && destHeight > 0 && srcWidth > 0 && srcHeight > 0 &&
                    xSrc >= 0 && ySrc >= 0 && int64_t(xSrc) + srcWidth <= src.width &&
                    int64_t(ySrc) + srcHeight <= src.height;
    if (ok) {
        src.bits = static_cast<const uint8_t*>(bits);
        // All of the bitmap's rows are readable here, from row 0 to its height.
        src.firstRow = 0;
        src.rowCount = src.height;
        result = DrawLocked(src, xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth,
                            srcHeight, m_stretchMode == HALFTONE);
    }
    // The call is recorded whether or not it drew, with the arguments, the grey-palette flag and
    // the result.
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
        // With a bitmap 480 rows high, startScan 100 and scanLines 50, rows 100 to 150 are
        // readable. ySrc 90 with height 100 is then clipped to r0 100 and r1 150, which is 50
        // rows.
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
            // Bottom-up row numbers count from the bottom, so the offset is taken from the clipped
            // upper end. In the example above, a bottom-up bitmap gives dy = yDest + 40 and a
            // top-down one gives yDest + 10.
            const int64_t dy = src.bottomUp ? int64_t(yDest) + (int64_t(ySrc) + height - r1)
                                            : int64_t(yDest) + (r0 - ySrc);
            // Destination offsets outside the int range draw nothing, and the result stays 0.
            if (dx >= INT32_MIN && dx <= INT32_MAX && dy >= INT32_MIN && dy <= INT32_MAX) {
                DrawLocked(src, int(dx), int(dy), int(c1 - c0), int(r1 - r0), int(c0), int(r0),
                           int(c1 - c0), int(r1 - r0), false);
                // The result is the number of rows drawn.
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
        // The stride Describe worked out is recorded when there is one, else the stride that was
        // passed.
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
        // Bilinear drawing is used only when smoothing is asked for and the size changes; a 1:1
        // copy uses nearest, which gives the same pixels.
        if (smooth && (sw != dw || sh != dh))
            DrawBilinear(src, xDest, yDest, dw, dh, xSrc, ySrc, sw, sh, int(cx0), int(cx1),
                         int(cy0), int(cy1));
        else
            DrawNearest(src, xDest, yDest, dw, dh, xSrc, ySrc, sw, sh, int(cx0), int(cx1),
                        int(cy0), int(cy1));
        // m_hasPicture is set only when something landed on the canvas, and PaintOnto paints
        // nothing before that.
        m_hasPicture = true;
    }
    // The source height is returned even when clipping kept all of it off the canvas.
    return sh;
}

void CDC::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The canvas is filled black and HasPicture stays false until the next draw that lands on it.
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
    // Returning false tells the caller nothing was painted.
    if (!m_hasPicture || m_canvas.isNull()) return false;
    painter.drawImage(at, m_canvas);
    return true;
}

QImage CDC::CopyImage() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // copy() detaches the result, so later draws do not change it once the lock is released.
    return m_canvas.copy();
}

void CDC::SetRecording(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recording = on;
    // Turning recording off discards the calls recorded so far.
    if (!on) m_calls.clear();
}

std::vector<DcCall> CDC::TakeCalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<DcCall> out;
    // The swap hands over the recorded calls and leaves the list empty for the next ones.
    out.swap(m_calls);
    return out;
}

size_t CDC::CallCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls.size();
}

// Every caller already holds m_mutex, so Record takes no lock of its own.
void CDC::Record(const DcCall& call) { m_calls.push_back(call); }
