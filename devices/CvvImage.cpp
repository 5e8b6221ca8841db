// Holder of one OpenCV IplImage: allocation, files, copies and painting into a device context.
#include "devices/CvvImage.h"
#include "platform/QueuedHandover.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMap>
#include <QPixmap>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// Converts src (its region of interest) into dst: depth to 8-bit unsigned, channels between
// grey, BGR and BGRA. What OpenCV 1's image conversion did with no flags.
bool ConvertImage(const IplImage* src, IplImage* dst)
{
    // cvarrToMat wraps the images without copying pixels and follows their region of interest, so
    // in and out must have the same size, and out must be 8-bit.
    try {
        cv::Mat in = cv::cvarrToMat(src);
        cv::Mat out = cv::cvarrToMat(dst);
        if (in.size() != out.size() || out.depth() != CV_8U) return false;
        cv::Mat bytes;
        if (in.depth() == CV_8U) {
            bytes = in;
        } else {
            double scale = 1.0;
            switch (in.depth()) {
            // 16-bit values are divided by 256 (65280 becomes 255), and floats are multiplied by
            // 255 (1.0 becomes 255). Other depths keep scale 1 and saturate into 0..255.
            case CV_16U: case CV_16S: scale = 1.0 / 256; break;
            case CV_32F: case CV_64F: scale = 255.0; break;
            default: break;
            }
            in.convertTo(bytes, CV_8U, scale);
        }
        const int from = bytes.channels(), to = out.channels();
        if (from == to) {
            bytes.copyTo(out);
            return true;
        }
        int code = -1;
        if (from == 1 && to == 3) code = cv::COLOR_GRAY2BGR;
        else if (from == 1 && to == 4) code = cv::COLOR_GRAY2BGRA;
        else if (from == 3 && to == 1) code = cv::COLOR_BGR2GRAY;
        else if (from == 4 && to == 1) code = cv::COLOR_BGRA2GRAY;
        else if (from == 3 && to == 4) code = cv::COLOR_BGR2BGRA;
        else if (from == 4 && to == 3) code = cv::COLOR_BGRA2BGR;
        // Channel pairs not listed, such as 2 channels, get no conversion and return false.
        if (code < 0) return false;
        cv::Mat converted;
        cv::cvtColor(bytes, converted, code);
        // out already has converted's size and type, so copyTo writes into dst's own pixels
        // instead of allocating new ones.
        converted.copyTo(out);
        return true;
    } catch (const cv::Exception&) {
        return false;
    }
}

// The top-level windows of ShowInWindow by title; UI thread only.
QMap<QString, QPointer<QLabel>>& ShowWindows()
{
    // Keyed by title. WA_DeleteOnClose deletes a closed window and its QPointer turns null, so the
    // next picture for that title makes a new window.
    static QMap<QString, QPointer<QLabel>> windows;
    return windows;
}

void ShowOnUiThread(const QString& title, const QImage& picture)
{
    // operator[] inserts a null entry for a title not seen before, and the check below then
    // creates its window.
    QPointer<QLabel>& window = ShowWindows()[title];
    if (!window) {
        window = new QLabel();
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setObjectName(title);
        window->setWindowTitle(title);
        window->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    window->setPixmap(QPixmap::fromImage(picture));
    // The window is resized on every call, so it follows a picture whose size changed.
    window->resize(picture.size());
    window->show();
}

}  // namespace

CvvImage::~CvvImage()
{
    if (heldImage) cvReleaseImage(&heldImage);
}

bool CvvImage::Allocate(int width, int height, int bitsPerPixel, int origin)
{
    // The unsigned casts reject negative sizes along with 10000 and more: -1 becomes a huge value.
    if ((bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32) ||
        unsigned(width) >= 10000 || unsigned(height) >= 10000 || (origin != 0 && origin != 1))
        return false;
    // With the same depth and size, the buffer and its pixels are kept and only the origin is
    // updated.
    if (!heldImage || BitsPerPixel() != bitsPerPixel || heldImage->width != width ||
        heldImage->height != height) {
        // ReleaseImage leaves heldImage null before the new image is created, so if cvCreateImage
        // throws the holder ends up empty.
        if (heldImage) ReleaseImage();
        try {
            // 8, 24 or 32 bits per pixel become 1, 3 or 4 channels of 8 bits.
            heldImage = cvCreateImage(cvSize(width, height), IPL_DEPTH_8U, bitsPerPixel / 8);
        } catch (const cv::Exception&) {
            heldImage = nullptr;
        }
    }
    if (heldImage) heldImage->origin = origin != 0 ? IPL_ORIGIN_BL : IPL_ORIGIN_TL;
    return heldImage != nullptr;
}

bool CvvImage::LoadFile(const std::string& path, int colorMode)
{
    cv::Mat loaded;
    try {
        loaded = cv::imread(path, colorMode);
    } catch (const cv::Exception&) {
        return false;
    }
    if (loaded.empty()) return false;
    // The header points at loaded's pixels, and CopyFrom converts them into heldImage before
    // loaded goes out of scope.
    IplImage header = cvIplImage(loaded);
    CopyFrom(&header, colorMode);
    return true;
}

bool CvvImage::LoadFileRegion(const std::string& path, int colorMode, const RECT& region)
{
    return LoadFileRegion(path, colorMode,
                          cvRect(region.left, region.top, region.right - region.left,
                                 region.bottom - region.top));
}

bool CvvImage::LoadFileRegion(const std::string& path, int colorMode, CvRect r)
{
    // A negative size is turned down, while a zero width or height below stands for the whole
    // picture.
    if (r.width < 0 || r.height < 0) return false;
    cv::Mat loaded;
    try {
        loaded = cv::imread(path, colorMode);
    } catch (const cv::Exception&) {
        return false;
    }
    if (loaded.empty()) return false;
    if (r.width == 0 || r.height == 0) r = cvRect(0, 0, loaded.cols, loaded.rows);
    // The region is clipped to the picture: on a 100x80 picture, (-20, 10, 50, 200) becomes x 0,
    // width 30 and height 70. A region that starts past the picture or ends before its left or top
    // edge is turned down.
    if (r.x > loaded.cols || r.y > loaded.rows || int64_t(r.x) + r.width < 0 ||
        int64_t(r.y) + r.height < 0)
        return false;
    if (r.x < 0) {
        r.width += r.x;
        r.x = 0;
    }
    if (r.y < 0) {
        r.height += r.y;
        r.y = 0;
    }
    r.width = int(std::min<int64_t>(r.width, int64_t(loaded.cols) - r.x));
    r.height = int(std::min<int64_t>(r.height, int64_t(loaded.rows) - r.y));
    // A region that lies on the picture's edge keeps nothing to copy.
    if (r.width <= 0 || r.height <= 0) return false;
    IplImage header = cvIplImage(loaded);
    // With this region of interest, CopyFrom copies only the region, and the held image gets the
    // region's size.
    cvSetImageROI(&header, r);
    CopyFrom(&header, colorMode);
    cvResetImageROI(&header);
    return true;
}

bool CvvImage::SaveFile(const std::string& path)
{
    if (!heldImage) return false;
    try {
        cv::Mat picture = cv::cvarrToMat(heldImage);
        // A bottom-left origin means the rows are stored bottom-up, so they are flipped before
        // writing and the file comes out upright.
        if (heldImage->origin == IPL_ORIGIN_BL) {
            cv::Mat upright;
            cv::flip(picture, upright, 0);
            return cv::imwrite(path, upright);
        }
        return cv::imwrite(path, picture);
    } catch (const cv::Exception&) {
        return false;
    }
}

void CvvImage::CopyFrom(const IplImage* source, int colorMode)
{
    // The nSize check requires a full IplImage header, not some other OpenCV array, before its
    // fields are read.
    if (!source || source->nSize != int(sizeof(IplImage)) || !source->imageData) return;
    // Copying the held image into itself with another size would free the source first.
    cv::Mat keep;
    IplImage keptHeader;
    if (source == heldImage) {
        try {
            keep = cv::cvarrToMat(source).clone();
        } catch (const cv::Exception&) {
            return;
        }
        // The clone is independent of heldImage. The header cvIplImage makes does not carry the
        // source's origin, so it is copied over.
        keptHeader = cvIplImage(keep);
        keptHeader.origin = source->origin;
        source = &keptHeader;
    }
    // cvGetSize gives the size of the region of interest, so the held image takes the region's
    // size.
    const CvSize size = cvGetSize(source);
    // A colorMode of -1 with a 4-channel source keeps 4 channels, 1 with a grey source gives 3
    // channels, and 0 always gives 1 channel.
    const bool colour = colorMode < 0 ? source->nChannels > 1 : colorMode != 0;
    const int channels = !colour ? 1 : (source->nChannels > 1 ? source->nChannels : 3);
    if (Allocate(size.width, size.height, channels * 8, source->origin))
        ConvertImage(source, heldImage);
}

void CvvImage::CopyFrom(const CvvImage& source, int colorMode)
{
    if (source.heldImage) CopyFrom(source.heldImage, colorMode);
}

void CvvImage::ReleaseImage()
{
    if (heldImage) cvReleaseImage(&heldImage);
    heldImage = nullptr;
}

void CvvImage::FillColor(int color)
{
    if (!heldImage) return;
    // The colour's bytes go to channels 0 to 3, lowest byte first: 0x00FF0000 sets channel 2 to
    // 255 and the others to 0.
    const unsigned c = unsigned(color);
    try {
        cvSet(heldImage, cvScalar(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, (c >> 24) & 0xFF),
              nullptr);
    } catch (const cv::Exception&) {
    }
}

void CvvImage::Blit(CDC* dc, int x, int y, int width, int height, int fromX, int fromY)
{
    // Only 8-bit-per-channel images are painted, since FillBitmapInfo describes them as 8, 24 or
    // 32-bit bitmaps.
    if (!dc || !heldImage || heldImage->depth != IPL_DEPTH_8U || !heldImage->imageData) return;
    BITMAPINFO bmi;
    const int imageW = heldImage->width, imageH = heldImage->height;
    FillBitmapInfo(&bmi, imageW, imageH, BitsPerPixel(), heldImage->origin);
    // The start is clamped into the image: on a 640x480 image, fromX 700 becomes 639 and w becomes
    // at most 1.
    fromX = std::min(std::max(fromX, 0), imageW - 1);
    fromY = std::min(std::max(fromY, 0), imageH - 1);
    const int w = std::max(std::min(width, imageW - fromX), 0);
    const int h = std::max(std::min(height, imageH - fromY), 0);
    // bits points at row fromY and the scan range is [fromY, fromY + h), so the device context
    // reads only those rows. widthStep gives the image's own row stride.
    dc->SetDIBitsToDevice(x, y, unsigned(w), unsigned(h), fromX, fromY, unsigned(fromY),
                          unsigned(h), heldImage->imageData + std::ptrdiff_t(fromY) * heldImage->widthStep,
                          &bmi, DIB_RGB_COLORS, heldImage->widthStep);
}

void CvvImage::ShowInWindow(const std::string& windowName)
{
    // Top-level windows need a QApplication, so without one nothing is shown.
    if (!heldImage || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    QImage picture;
    try {
        cv::Mat in = cv::cvarrToMat(heldImage);
        cv::Mat bytes;
        if (in.depth() == CV_8U) bytes = in;
        else in.convertTo(bytes, CV_8U, in.depth() == CV_32F || in.depth() == CV_64F ? 255.0
                                        : in.depth() == CV_16U || in.depth() == CV_16S ? 1.0 / 256
                                                                                       : 1.0);
        cv::Mat bgr;
        switch (bytes.channels()) {
        case 1: cv::cvtColor(bytes, bgr, cv::COLOR_GRAY2BGRA); break;
        case 3: cv::cvtColor(bytes, bgr, cv::COLOR_BGR2BGRA); break;
        // The clone keeps the in-place flip below from changing heldImage's pixels, which bytes
        // may share.
        case 4: bgr = bytes.clone(); break;
        default: return;
        }
        if (heldImage->origin == IPL_ORIGIN_BL) cv::flip(bgr, bgr, 0);
        // Format_RGB32 reads the BGRA bytes as one pixel each on a little-endian machine. copy()
        // detaches the picture from bgr, which is freed when the try block ends.
        picture = QImage(bgr.data, bgr.cols, bgr.rows, int(bgr.step), QImage::Format_RGB32).copy();
    } catch (const cv::Exception&) {
        return;
    }
    const QString title = QString::fromStdString(windowName);
    QCoreApplication* app = QCoreApplication::instance();
    // Widgets belong to the application's thread. From any other thread, the title and picture are
    // captured by value and handed to QueueCall with the application object.
    if (QThread::currentThread() == app->thread()) ShowOnUiThread(title, picture);
    else
        QueueCall(app, [title, picture] { ShowOnUiThread(title, picture); });
}

void CvvImage::DrawToRect(CDC* dc, const RECT* rect)
{
    if (!dc || !rect || !heldImage || heldImage->depth != IPL_DEPTH_8U || !heldImage->imageData)
        return;
    const CvRect roi = cvGetImageROI(heldImage);
    const CvRect dst = NormalizeRect(*rect);
    // Equal sizes go to Blit for a 1:1 copy with no stretching.
    if (dst.width == roi.width && dst.height == roi.height) {
        Blit(dc, dst.x, dst.y, dst.width, dst.height, roi.x, roi.y);
        return;
    }
    // HALFTONE when the picture is shrunk in width, which the device context draws smoothed;
    // COLORONCOLOR otherwise.
    dc->SetStretchBltMode(roi.width > dst.width ? HALFTONE : COLORONCOLOR);
    BITMAPINFO bmi;
    FillBitmapInfo(&bmi, heldImage->width, heldImage->height, BitsPerPixel(), heldImage->origin);
    // The bitmap is described at its full size, and the region of interest is chosen through the
    // source rectangle, so the bits start at row 0.
    dc->StretchDIBits(dst.x, dst.y, dst.width, dst.height, roi.x, roi.y, roi.width, roi.height,
                      heldImage->imageData, &bmi, DIB_RGB_COLORS, SRCCOPY, heldImage->widthStep);
}

int CvvImage::BitsPerPixel() const
{
    // & 255 drops the sign flag of signed depths: IPL_DEPTH_8U with 3 channels gives 8 x 3 = 24.
    return heldImage ? (heldImage->depth & 255) * heldImage->nChannels : 0;
}

void CvvImage::FillBitmapInfo(BITMAPINFO* bmi, int width, int height, int bitsPerPixel,
                              int origin)
{
    if (!bmi) return;
    BITMAPINFOHEADER& h = bmi->bmiHeader;
    std::memset(&h, 0, sizeof(h));
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width;
    const int magnitude = height < 0 ? -height : height;
    // Under the DIB convention a negative height means top-down rows, so origin 1 (bottom-left)
    // gives a positive height.
    h.biHeight = origin != 0 ? magnitude : -magnitude;
    h.biPlanes = 1;
    h.biBitCount = uint16_t(bitsPerPixel);
    h.biCompression = BI_RGB;
    // 8-bit images get a grey ramp palette, each index i mapping to grey (i,i,i), so they paint as
    // greyscale.
    if (bitsPerPixel == 8) {
        for (int i = 0; i < 256; ++i) {
            bmi->bmiColors[i].rgbBlue = uint8_t(i);
            bmi->bmiColors[i].rgbGreen = uint8_t(i);
            bmi->bmiColors[i].rgbRed = uint8_t(i);
            bmi->bmiColors[i].rgbReserved = 0;
        }
    }
}

CvRect CvvImage::NormalizeRect(const RECT& r)
{
    // Swapped corners are accepted: left 100 and right 20 give x 20 and width 80.
    return cvRect(std::min(r.left, r.right), std::min(r.top, r.bottom), std::abs(r.right - r.left),
                  std::abs(r.bottom - r.top));
}

RECT CvvImage::FitRect(int width, int height, const RECT& into)
{
    const CvRect box = NormalizeRect(into);
    if (width <= 0 || height <= 0 || box.width <= 0 || box.height <= 0)
        return into;
    // Scaled to the box's width, unless that makes it too tall.
    int64_t w = box.width;
    // A 640x480 picture in a 400x400 box gives h = 480*400/640 = 300, drawn as 400x300 with
    // 50-pixel bars above and below. A 480x640 picture gives h 533, which is too tall, so h
    // becomes 400 and w 300. The products are computed in 64 bits.
    int64_t h = int64_t{height} * box.width / width;
    if (h > box.height) {
        h = box.height;
        w = int64_t{width} * box.height / height;
    }
    // At least one pixel each way, so a very thin picture still draws something.
    w = std::max<int64_t>(1, w);
    h = std::max<int64_t>(1, h);
    const int x = box.x + static_cast<int>((box.width - w) / 2);
    const int y = box.y + static_cast<int>((box.height - h) / 2);
    return RECT{x, y, x + static_cast<int>(w), y + static_cast<int>(h)};
}

void CvvImage::DrawFitted(CDC* dc, const RECT* rect)
{
    if (!dc || !rect || !heldImage)
        return;
    const CvRect roi = cvGetImageROI(heldImage);
    const RECT fitted = FitRect(roi.width, roi.height, *rect);
    const QSize canvas = dc->Size();
    // The bars need clearing when the fitted rectangle or the canvas size changed since the last
    // call.
    const bool moved = fitted.left != m_lastFitted.left || fitted.top != m_lastFitted.top ||
                       fitted.right != m_lastFitted.right || fitted.bottom != m_lastFitted.bottom ||
                       canvas.width() != m_lastCanvasW || canvas.height() != m_lastCanvasH;
    const CvRect box = NormalizeRect(*rect);
    // Bars exist only when the fitted rectangle does not fill the whole box.
    const bool bars = fitted.right - fitted.left != box.width || fitted.bottom - fitted.top != box.height;
    // The old picture may stand where the bars are now.
    if (moved && bars)
        dc->Clear();
    m_lastFitted = fitted;
    m_lastCanvasW = canvas.width();
    m_lastCanvasH = canvas.height();
    DrawToRect(dc, &fitted);
}
