// Holder of one OpenCV IplImage that paints it into a cell's device context; one thread per holder.
// ShowInWindow may be called from any thread while a QApplication exists.
#pragma once
#include "devices/DeviceContext.h"

#include <opencv2/core/core_c.h>
#include <string>

class CvvImage {
public:
    CvvImage() = default;
    virtual ~CvvImage();
    CvvImage(const CvvImage&) = delete;
    CvvImage& operator=(const CvvImage&) = delete;

    // An empty image of width x height (both below 10000), 8, 24 or 32 bits per pixel and
    // origin 0 (top-left) or 1 (bottom-left); an image of the same size and depth is reused.
    virtual bool Allocate(int width, int height, int bitsPerPixel, int origin);
    // Loads a picture file (colour mode as cv::imread: -1 unchanged, 0 grey, 1 colour).
    virtual bool LoadFile(const std::string& path, int colorMode);
    virtual bool LoadFileRegion(const std::string& path, int colorMode, const RECT& region);
    virtual bool LoadFileRegion(const std::string& path, int colorMode, CvRect region);
    // Writes the image (its region of interest) to a file whose type follows the extension.
    // False without an image or when the file could not be written.
    virtual bool SaveFile(const std::string& path);
    // Copies the source's region of interest; colour mode < 0 follows the source, 0 grey,
    // otherwise colour. Sources that are not complete IplImage headers with pixels are ignored.
    virtual void CopyFrom(const IplImage* source, int colorMode);
    virtual void CopyFrom(const CvvImage& source, int colorMode);
    virtual void ReleaseImage();
    // Sets every pixel (of the region of interest) to the colour's bytes, lowest byte first.
    virtual void FillColor(int color);
    // 1:1 copy of the image from (fromX, fromY) to (x, y), clamped to the image.
    virtual void Blit(CDC* dc, int x, int y, int width, int height, int fromX, int fromY);
    // Shows the image in a top-level window with that title (one window per title).
    virtual void ShowInWindow(const std::string& windowName);
    // Paints the image's region of interest into the rectangle: 1:1 when the sizes match,
    // stretched otherwise (smoothed when the picture is wider than the rectangle).
    virtual void DrawToRect(CDC* dc, const RECT* rect);
    // Paints the region of interest as large as it fits into the rectangle with its shape kept,
    // centred (DrawToRect of FitRect); the bars beside it are black.
    void DrawFitted(CDC* dc, const RECT* rect);
    // The largest rectangle of a width x height picture's shape inside `into`, centred in it.
    static RECT FitRect(int width, int height, const RECT& into);

    // (depth & 255) x channels; 0 without an image.
    int BitsPerPixel() const;
    static void FillBitmapInfo(BITMAPINFO* bmi, int width, int height, int bitsPerPixel,
                               int origin);
    static CvRect NormalizeRect(const RECT& r);

    IplImage* GetImage() const { return heldImage; }

    // The image held, null when empty. A caller may point it at an image header it owns (an
    // OpenCV matrix's cvIplImage) for drawing, and must set it back to null before the holder
    // releases or replaces anything.
    IplImage* heldImage = nullptr;

private:
    RECT m_lastFitted{0, 0, 0, 0};  // where DrawFitted last drew; the bars are cleared when it moves
    int m_lastCanvasW = 0, m_lastCanvasH = 0;
};
