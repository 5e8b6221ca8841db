// Device context of a preview cell: a GDI-like DIB canvas; any thread draws, the UI thread paints it.
// It takes pictures stretched or 1:1, bottom-up or top-down, 8-bit with a palette, 24 or 32 bit.
#pragma once
#include <QImage>
#include <QPoint>
#include <QSize>
#include <opencv2/core.hpp>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class QPainter;

// A rectangle in window coordinates; right and bottom are exclusive.
struct RECT {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Header of a device-independent bitmap (40 bytes, the classic layout).
struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;  // > 0: bottom-up rows (first row in memory is the bottom); < 0: top-down
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "bitmap header must be 40 bytes");

struct RGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};

// Header plus room for a full 256-entry palette (1064 bytes), so it can live on the stack.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[256];
};
static_assert(sizeof(BITMAPINFO) == 1064, "bitmap info must hold a header and 256 colours");

constexpr uint32_t BI_RGB = 0;
constexpr unsigned DIB_RGB_COLORS = 0;
constexpr unsigned DIB_PAL_COLORS = 1;
constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;  // nearest pixel
constexpr int HALFTONE = 4;      // bilinear smoothing

// One GDI-like call as seen by a recording device context.
struct DcCall {
    enum Kind { SetStretchBltModeCall, StretchDIBitsCall, SetDIBitsToDeviceCall };
    Kind kind = SetStretchBltModeCall;
    int stretchMode = 0;  // the mode set, or the mode in effect for a drawing call
    int xDest = 0, yDest = 0, wDest = 0, hDest = 0;
    int xSrc = 0, ySrc = 0, wSrc = 0, hSrc = 0;
    unsigned startScan = 0, scanLines = 0;  // SetDIBitsToDevice only
    int bmpWidth = 0, bmpHeight = 0, bitCount = 0;  // from the bitmap header (height signed)
    bool greyPalette = false;  // 8-bit bitmap whose palette is the grey ramp
    const void* bits = nullptr;
    std::ptrdiff_t rowStride = 0;  // bytes per row used for the bits
    unsigned usage = 0;
    uint32_t rop = 0;
    int result = 0;
};

class CDC {
public:
    CDC() = default;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    // Canvas size; content that still fits is kept, new area is black. Any thread (normally the
    // UI thread when its cell is resized). Sizes below 0 count as 0.
    void Resize(int width, int height);
    QSize Size() const;

    // Sets the stretch mode used by StretchDIBits and returns the previous one (0 for a mode
    // that is not one of the four).
    int SetStretchBltMode(int mode);
    int GetStretchBltMode() const;

    // Stretches the source rectangle of a DIB onto the destination rectangle, clipped to the
    // canvas. The source rectangle is in the bitmap's own rows (counted from the bottom for a
    // bottom-up bitmap) and must lie inside it. rowStride 0 means the DIB rule (rows padded to
    // 4 bytes); any other value is the real distance between rows, as an OpenCV image has it.
    // Returns the number of source rows used, 0 when nothing could be drawn.
    int StretchDIBits(int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                      int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* bmi,
                      unsigned usage, uint32_t rop, std::ptrdiff_t rowStride = 0);

    // Copies width x height pixels 1:1 from (xSrc, ySrc) of the DIB to (xDest, yDest). bits holds
    // scanLines rows of the bitmap starting at row startScan (rows counted in memory order).
    // Returns the number of rows drawn, 0 when nothing could be drawn.
    int SetDIBitsToDevice(int xDest, int yDest, unsigned width, unsigned height, int xSrc,
                          int ySrc, unsigned startScan, unsigned scanLines, const void* bits,
                          const BITMAPINFO* bmi, unsigned usage, std::ptrdiff_t rowStride = 0);

    // Fills the whole canvas with black and forgets that a picture was drawn.
    void Clear();
    // True once a drawing call has painted at least one pixel since creation or Clear.
    bool HasPicture() const;
    // Paints the canvas at the given point. Returns HasPicture(). UI thread (any painter).
    bool PaintOnto(QPainter& painter, const QPoint& at) const;
    // A copy of the canvas (RGB32), for tests and screenshots.
    QImage CopyImage() const;

    // Recording: when on, every GDI-like call is kept (and still performed).
    void SetRecording(bool on);
    std::vector<DcCall> TakeCalls();
    size_t CallCount() const;

    struct Source;  // a bitmap being drawn (internal)

private:
    static bool Describe(const void* bits, const BITMAPINFO* bmi, unsigned usage,
                         std::ptrdiff_t rowStride, Source& src);
    int DrawLocked(const Source& src, int xDest, int yDest, int dw, int dh, int xSrc, int ySrc,
                   int sw, int sh, bool smooth);
    void DrawNearest(const Source& src, int xDest, int yDest, int dw, int dh, int xSrc, int ySrc,
                     int sw, int sh, int x0, int x1, int y0, int y1);
    void DrawBilinear(const Source& src, int xDest, int yDest, int dw, int dh, int xSrc, int ySrc,
                      int sw, int sh, int x0, int x1, int y0, int y1);
    bool DrawWholeScaled(const Source& src, int xDest, int yDest, int dw, int dh, int xSrc, int ySrc,
                         int sw, int sh, int x0, int x1, int y0, int y1, bool smooth);
    void Record(const DcCall& call);

    mutable std::mutex m_mutex;
    QImage m_canvas;  // Format_RGB32, never shared with another QImage
    int m_stretchMode = BLACKONWHITE;
    bool m_hasPicture = false;
    bool m_recording = false;
    std::vector<DcCall> m_calls;
    // Per-column tables, kept between frames so drawing allocates nothing once sizes are stable.
    std::vector<int32_t> m_colA;
    std::vector<int32_t> m_colB;
    std::vector<int32_t> m_colW;
    std::vector<uint8_t> m_mix;  // one vertically mixed source row
    cv::Mat m_scaled;            // a whole picture scaled, before it goes into the canvas
};
