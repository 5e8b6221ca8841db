// Tests of drawing a held image into the cell device context: the paths chosen, origins,
// stretching, palettes, clipping.
#include "CvvImageTestSupport.h"

#include <QImage>
#include <algorithm>
#include <tuple>
#include <cstdlib>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

using namespace cvvtest;

TEST(CvvImage, DrawToRectChoosesTheGdiPath)
{
    struct Case {
        int imgW, imgH;
        RECT rect;
        DcCall::Kind kind;
        int mode;  // 0: no stretch mode call
        int x, y, w, h;
    };
    const Case cases[] = {
        {320, 240, {0, 0, 320, 240}, DcCall::SetDIBitsToDeviceCall, 0, 0, 0, 320, 240},
        {320, 240, {0, 0, 640, 480}, DcCall::StretchDIBitsCall, COLORONCOLOR, 0, 0, 640, 480},
        {640, 480, {0, 0, 320, 240}, DcCall::StretchDIBitsCall, HALFTONE, 0, 0, 320, 240},
        {320, 240, {0, 0, 320, 200}, DcCall::StretchDIBitsCall, COLORONCOLOR, 0, 0, 320, 200},
        {320, 240, {0, 0, 319, 480}, DcCall::StretchDIBitsCall, HALFTONE, 0, 0, 319, 480},
        {320, 240, {320, 240, 0, 0}, DcCall::SetDIBitsToDeviceCall, 0, 0, 0, 320, 240},
        {320, 240, {400, 300, 80, 60}, DcCall::SetDIBitsToDeviceCall, 0, 80, 60, 320, 240},
        {640, 480, {319, 0, 0, 239}, DcCall::StretchDIBitsCall, HALFTONE, 0, 0, 319, 239},
    };
    for (const Case& c : cases) {
        CDC dc;
        dc.Resize(700, 500);
        dc.SetRecording(true);
        cv::Mat frame = Coded(c.imgW, c.imgH);
        DrawMat(frame, dc, c.rect);
        std::vector<DcCall> calls = dc.TakeCalls();
        ASSERT_EQ(calls.size(), c.mode ? 2u : 1u) << c.imgW << " into " << c.rect.right;
        if (c.mode) {
            EXPECT_EQ(calls[0].kind, DcCall::SetStretchBltModeCall);
            EXPECT_EQ(calls[0].stretchMode, c.mode);
        }
        const DcCall& d = calls.back();
        EXPECT_EQ(d.kind, c.kind);
        if (c.mode) {
            EXPECT_EQ(d.stretchMode, c.mode);
        }
        EXPECT_EQ(d.xDest, c.x);
        EXPECT_EQ(d.yDest, c.y);
        EXPECT_EQ(d.wDest, c.w);
        EXPECT_EQ(d.hDest, c.h);
        EXPECT_EQ(d.xSrc, 0);
        EXPECT_EQ(d.ySrc, 0);
        EXPECT_EQ(d.wSrc, c.kind == DcCall::StretchDIBitsCall ? c.imgW : c.w);
        EXPECT_EQ(d.hSrc, c.kind == DcCall::StretchDIBitsCall ? c.imgH : c.h);
        EXPECT_EQ(d.bmpWidth, c.imgW);
        EXPECT_EQ(d.bmpHeight, -c.imgH);  // top-left origin: top-down bitmap
        EXPECT_EQ(d.bitCount, 24);
        EXPECT_EQ(d.usage, DIB_RGB_COLORS);
        EXPECT_EQ(d.rop, SRCCOPY);
        EXPECT_EQ(d.bits, frame.data);  // painted in place, no copy
        EXPECT_GT(d.result, 0);
        if (c.kind == DcCall::SetDIBitsToDeviceCall) {
            EXPECT_EQ(d.startScan, 0u);
            EXPECT_EQ(d.scanLines, unsigned(c.h));
        }
    }
}

TEST(CvvImage, DrawToRectPaintsNothingWithoutAnEightBitImage)
{
    CDC dc;
    dc.Resize(64, 64);
    dc.SetRecording(true);
    RECT rect{0, 0, 32, 32};
    CvvImage img;
    img.DrawToRect(&dc, &rect);  // no image
    cv::Mat wide(16, 16, CV_16UC3, cv::Scalar(1000, 1000, 1000));
    IplImage header = cvIplImage(wide);
    img.heldImage = &header;
    img.DrawToRect(&dc, &rect);  // 16-bit
    img.Blit(&dc, 0, 0, 16, 16, 0, 0);
    cv::Mat frame = Coded(16, 16);
    IplImage good = cvIplImage(frame);
    img.heldImage = &good;
    img.DrawToRect(&dc, nullptr);  // no rectangle
    img.DrawToRect(nullptr, &rect);
    IplImage noPixels = good;
    noPixels.imageData = nullptr;
    img.heldImage = &noPixels;
    img.DrawToRect(&dc, &rect);
    cv::Mat empty;  // a camera that delivered nothing
    IplImage emptyHeader = cvIplImage(empty);
    img.heldImage = &emptyHeader;
    img.DrawToRect(&dc, &rect);
    img.heldImage = nullptr;
    EXPECT_EQ(dc.CallCount(), 0u);
    EXPECT_FALSE(dc.HasPicture());
}

TEST(CvvImage, OneToOneKeepsPixelsAndHonoursTheOrigin)
{
    cv::Mat frame = Coded(12, 9);
    for (int origin : {0, 1}) {
        CDC dc;
        dc.Resize(12, 9);
        dc.SetRecording(true);
        DrawMat(frame, dc, RECT{0, 0, 12, 9}, origin);
        std::vector<DcCall> calls = dc.TakeCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].bmpHeight, origin ? 9 : -9);
        const QImage canvas = dc.CopyImage();
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 12; ++x) {
                // A bottom-left image keeps its first row at the bottom of the picture.
                const int row = origin ? 8 - y : y;
                ASSERT_EQ(canvas.pixel(x, y), Rgb(frame.at<cv::Vec3b>(row, x)))
                    << "origin " << origin << " at " << x << "," << y;
            }
    }
}

TEST(CvvImage, StretchedPixelsForBothModesAndOrigins)
{
    // Nearest: doubling repeats every pixel.
    cv::Mat frame = Coded(6, 4);
    for (int origin : {0, 1}) {
        CDC dc;
        dc.Resize(12, 8);
        DrawMat(frame, dc, RECT{0, 0, 12, 8}, origin);
        const QImage canvas = dc.CopyImage();
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x) {
                const int row = origin ? 3 - y / 2 : y / 2;
                ASSERT_EQ(canvas.pixel(x, y), Rgb(frame.at<cv::Vec3b>(row, x / 2)))
                    << "origin " << origin << " at " << x << "," << y;
            }
    }
    // Smoothing: halving averages each pair of columns and rows.
    cv::Mat ramp(8, 8, CV_8UC3);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ramp.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 20), uchar(y * 30), 200);
    for (int origin : {0, 1}) {
        CDC dc;
        dc.Resize(4, 4);
        dc.SetRecording(true);
        DrawMat(ramp, dc, RECT{0, 0, 4, 4}, origin);
        ASSERT_EQ(dc.TakeCalls().back().stretchMode, HALFTONE);
        const QImage canvas = dc.CopyImage();
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const QRgb p = canvas.pixel(x, y);
                EXPECT_EQ(qBlue(p), (x * 2 * 20 + (x * 2 + 1) * 20) / 2) << x << "," << y;
                const int rowPair = origin ? 3 - y : y;
                EXPECT_EQ(qGreen(p), (rowPair * 2 * 30 + (rowPair * 2 + 1) * 30) / 2) << x << "," << y;
                EXPECT_EQ(qRed(p), 200);
            }
    }
}

// A top-down camera picture drawn whole into a rectangle on the canvas takes a vectorised path; a
// bottom-up one (the same picture stored upside down) goes through the row kernels. Both must
// give the same picture: nearest pixel for pixel, smooth within one step of rounding.
TEST(CvvImage, CameraPicturesScaleAsTheRowKernelsDo)
{
    cv::Mat frame(37, 53, CV_8UC3);
    cv::randu(frame, 0, 256);
    cv::GaussianBlur(frame, frame, cv::Size(5, 5), 0);  // neighbours alike, as in a camera picture
    cv::Mat upsideDown;
    cv::flip(frame, upsideDown, 0);
    struct Case { RECT rect; int tolerance; };
    const Case cases[] = {
        {{0, 0, 53, 37}, 0},   // 1:1
        {{3, 2, 56, 39}, 0},   // 1:1, not at the corner
        {{0, 0, 106, 74}, 0},  // doubled: nearest
        {{5, 4, 85, 61}, 0},   // enlarged by an odd ratio: nearest
        {{0, 0, 26, 18}, 1},   // halved: smooth
        {{2, 1, 19, 30}, 1},   // shrunk unevenly: smooth
        {{0, 0, 53, 20}, 0},   // shrunk in height only: nearest (the width chooses the mode)
    };
    for (const Case& c : cases) {
        CDC fast, rows;
        fast.Resize(110, 80);
        rows.Resize(110, 80);
        DrawMat(frame, fast, c.rect, 0);
        DrawMat(upsideDown, rows, c.rect, 1);
        const QImage a = fast.CopyImage(), b = rows.CopyImage();
        int worst = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                  std::abs(qBlue(p) - qBlue(q))});
            }
        EXPECT_LE(worst, c.tolerance) << "into " << c.rect.left << "," << c.rect.top << "-" << c.rect.right << ","
                                      << c.rect.bottom;
        EXPECT_EQ(a.pixel(c.rect.left, c.rect.top) >> 24, 0xFFu);
    }
}

TEST(CvvImage, GreyImagesGoThroughTheGreyPalette)
{
    cv::Mat grey(8, 10, CV_8UC1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) grey.at<uchar>(y, x) = uchar(x * 25 + y);
    for (RECT rect : {RECT{0, 0, 10, 8}, RECT{0, 0, 20, 16}, RECT{0, 0, 5, 4}}) {
        CDC dc;
        dc.Resize(rect.right, rect.bottom);
        dc.SetRecording(true);
        DrawMat(grey, dc, rect);
        const DcCall call = dc.TakeCalls().back();
        EXPECT_EQ(call.bitCount, 8);
        EXPECT_TRUE(call.greyPalette);
        const QImage canvas = dc.CopyImage();
        for (int y = 0; y < rect.bottom; ++y)
            for (int x = 0; x < rect.right; ++x) {
                const QRgb p = canvas.pixel(x, y);
                ASSERT_EQ(qRed(p), qBlue(p));
                ASSERT_EQ(qGreen(p), qBlue(p));
                if (rect.right >= 10) {
                    const int sx = x * 10 / rect.right, sy = y * 8 / rect.bottom;
                    ASSERT_EQ(qBlue(p), grey.at<uchar>(sy, sx));
                }
            }
    }
}

TEST(CvvImage, FourChannelAndUnalignedRowsDrawCorrectly)
{
    // Rows of 5 BGR pixels are 15 bytes long, not a multiple of 4.
    cv::Mat odd = Coded(5, 3);
    ASSERT_EQ(odd.step, 15u);
    CDC dc;
    dc.Resize(10, 6);
    DrawMat(odd, dc, RECT{0, 0, 5, 3});
    DrawMat(odd, dc, RECT{5, 0, 10, 6});
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(At(dc, x, y), Rgb(odd.at<cv::Vec3b>(y, x)));
            EXPECT_EQ(At(dc, 5 + x, y * 2 + 1), Rgb(odd.at<cv::Vec3b>(y, x)));
        }
    cv::Mat bgra(3, 3, CV_8UC4, cv::Scalar(10, 20, 30, 0));
    CDC dc4;
    dc4.Resize(3, 3);
    DrawMat(bgra, dc4, RECT{0, 0, 3, 3});
    EXPECT_EQ(At(dc4, 2, 2), qRgb(30, 20, 10));
}

TEST(CvvImage, BlitClampsTheSourceToTheImage)
{
    cv::Mat frame = Coded(10, 8);
    IplImage header = cvIplImage(frame);
    CvvImage img;
    img.heldImage = &header;
    CDC dc;
    dc.Resize(20, 20);
    dc.SetRecording(true);
    img.Blit(&dc, 0, 0, 5, 5, 50, 50);  // beyond the image: last column and row
    img.Blit(&dc, 1, 2, 100, 100, 4, 3);  // larger than the rest: only the rest
    img.Blit(&dc, 0, 0, 5, 5, -3, -3);
    img.heldImage = nullptr;
    std::vector<DcCall> calls = dc.TakeCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].xSrc, 9);
    EXPECT_EQ(calls[0].ySrc, 7);
    EXPECT_EQ(calls[0].wDest, 1);
    EXPECT_EQ(calls[0].hDest, 1);
    EXPECT_EQ(calls[0].startScan, 7u);
    EXPECT_EQ(calls[0].scanLines, 1u);
    EXPECT_EQ(calls[0].bits, frame.ptr(7));
    EXPECT_EQ(calls[1].xSrc, 4);
    EXPECT_EQ(calls[1].ySrc, 3);
    EXPECT_EQ(calls[1].wDest, 6);
    EXPECT_EQ(calls[1].hDest, 5);
    EXPECT_EQ(calls[2].xSrc, 0);
    EXPECT_EQ(calls[2].ySrc, 0);
    // The last call painted the top-left 5x5; the second one the rest from (4, 3) at (1, 2).
    EXPECT_EQ(At(dc, 0, 0), Rgb(frame.at<cv::Vec3b>(0, 0)));
    EXPECT_EQ(At(dc, 6, 6), Rgb(frame.at<cv::Vec3b>(7, 9)));
    EXPECT_EQ(At(dc, 1, 2), Rgb(frame.at<cv::Vec3b>(2, 1)));   // overwritten by the last call
    EXPECT_EQ(At(dc, 5, 2), Rgb(frame.at<cv::Vec3b>(3, 8)));
    EXPECT_EQ(At(dc, 7, 2), qRgb(0, 0, 0));  // nothing beyond the rest of the image
}

TEST(CvvImage, BlitFromARowOfABottomUpImage)
{
    cv::Mat frame = Coded(4, 6);
    IplImage header = cvIplImage(frame);
    header.origin = IPL_ORIGIN_BL;
    CvvImage img;
    img.heldImage = &header;
    CDC dc;
    dc.Resize(4, 3);
    img.Blit(&dc, 0, 0, 4, 3, 0, 2);  // memory rows 2..4, the highest one on top
    img.heldImage = nullptr;
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(At(dc, 1, y), Rgb(frame.at<cv::Vec3b>(4 - y, 1))) << y;
}

TEST(CvvImage, RegionOfInterestIsWhatIsPainted)
{
    cv::Mat frame = Coded(64, 48);
    IplImage header = cvIplImage(frame);
    cvSetImageROI(&header, cvRect(10, 20, 32, 24));
    CvvImage img;
    img.heldImage = &header;
    CDC dc;
    dc.Resize(64, 48);
    dc.SetRecording(true);
    RECT same{0, 0, 32, 24};
    img.DrawToRect(&dc, &same);
    RECT twice{0, 0, 64, 48};
    img.DrawToRect(&dc, &twice);
    img.heldImage = nullptr;
    cvResetImageROI(&header);
    std::vector<DcCall> calls = dc.TakeCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, DcCall::SetDIBitsToDeviceCall);
    EXPECT_EQ(calls[0].xSrc, 10);
    EXPECT_EQ(calls[0].ySrc, 20);
    EXPECT_EQ(calls[2].kind, DcCall::StretchDIBitsCall);
    EXPECT_EQ(calls[2].xSrc, 10);
    EXPECT_EQ(calls[2].ySrc, 20);
    EXPECT_EQ(calls[2].wSrc, 32);
    EXPECT_EQ(calls[2].hSrc, 24);
    EXPECT_EQ(calls[2].bmpWidth, 64);
    EXPECT_EQ(At(dc, 0, 0), Rgb(frame.at<cv::Vec3b>(20, 10)));
    EXPECT_EQ(At(dc, 63, 47), Rgb(frame.at<cv::Vec3b>(43, 41)));
}

TEST(CvvImage, DrawingIsClippedToTheCanvas)
{
    cv::Mat frame = Coded(40, 30);
    CDC dc;
    dc.Resize(20, 10);
    DrawMat(frame, dc, RECT{-10, -5, 30, 25});  // 1:1, hanging over every edge
    EXPECT_EQ(At(dc, 0, 0), Rgb(frame.at<cv::Vec3b>(5, 10)));
    EXPECT_EQ(At(dc, 19, 9), Rgb(frame.at<cv::Vec3b>(14, 29)));
    DrawMat(frame, dc, RECT{15, 5, 95, 65});  // stretched, mostly outside
    EXPECT_EQ(At(dc, 15, 5), Rgb(frame.at<cv::Vec3b>(0, 0)));
    CDC none;  // a canvas of no size takes the calls and paints nothing
    none.SetRecording(true);
    DrawMat(frame, none, RECT{0, 0, 40, 30});
    EXPECT_EQ(none.CallCount(), 1u);
    EXPECT_FALSE(none.HasPicture());
}

TEST(CvvImage, WorkerPatternLeavesTheFrameAlone)
{
    cv::Mat frame = Coded(16, 12);
    CDC dc;
    dc.Resize(8, 6);
    {
        CvvImage img;  // a capture worker's holder
        for (int i = 0; i < 3; ++i) {
            IplImage header = cvIplImage(frame);
            img.heldImage = &header;
            RECT rect{0, 0, 8, 6};
            img.DrawToRect(&dc, &rect);
            img.heldImage = nullptr;
        }
    }  // destroyed with nothing held: the frame is still the matrix's
    EXPECT_TRUE(dc.HasPicture());
    EXPECT_EQ(frame.at<cv::Vec3b>(11, 15), cv::Vec3b(15, 11, 7));
}

TEST(CvvImage, FitRectKeepsThePicturesShape)
{
    struct Case { const char* what; int w, h; RECT into; RECT fitted; };
    const Case cases[] = {
        {"same shape fills", 640, 480, {0, 0, 320, 240}, {0, 0, 320, 240}},
        {"16:9 in a 4:3 cell: bars above and below", 640, 360, {0, 0, 320, 240}, {0, 30, 320, 210}},
        {"4:3 in a tall narrow cell", 640, 480, {0, 0, 200, 400}, {0, 125, 200, 275}},
        {"4:3 in a wide flat cell: bars beside", 640, 480, {0, 0, 600, 150}, {200, 0, 400, 150}},
        {"an offset cell", 100, 100, {10, 20, 110, 70}, {35, 20, 85, 70}},
        {"no picture: the cell as it is", 0, 0, {0, 0, 50, 40}, {0, 0, 50, 40}},
    };
    for (const Case& c : cases) {
        const RECT r = CvvImage::FitRect(c.w, c.h, c.into);
        EXPECT_EQ(std::tie(r.left, r.top, r.right, r.bottom),
                  std::tie(c.fitted.left, c.fitted.top, c.fitted.right, c.fitted.bottom)) << c.what;
    }
}

TEST(CvvImage, DrawFittedLeavesBlackBarsAndNoOldPicture)
{
    CDC dc;
    dc.Resize(320, 240);
    CvvImage img;
    // First a picture of the cell's shape fills it; then a wide one leaves bars that must not
    // show the first.
    cv::Mat full(240, 320, CV_8UC3, cv::Scalar(0, 255, 0));
    IplImage h1 = cvIplImage(full);
    img.heldImage = &h1;
    RECT cell{0, 0, 320, 240};
    img.DrawFitted(&dc, &cell);
    cv::Mat wide(180, 640, CV_8UC3, cv::Scalar(255, 0, 0));
    IplImage h2 = cvIplImage(wide);
    img.heldImage = &h2;
    img.DrawFitted(&dc, &cell);
    img.heldImage = nullptr;
    const QImage shot = dc.CopyImage();
    EXPECT_EQ(shot.pixelColor(160, 10), QColor(0, 0, 0));    // bar above
    EXPECT_EQ(shot.pixelColor(160, 230), QColor(0, 0, 0));   // bar below
    EXPECT_EQ(shot.pixelColor(160, 120), QColor(0, 0, 255)); // the picture, blue (BGR)
    EXPECT_EQ(shot.pixelColor(0, 75), QColor(0, 0, 255));
}
