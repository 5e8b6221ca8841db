// Tests of the image holder and of the cell device context it paints into.
#include "devices/CvvImage.h"
#include "devices/DeviceContext.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <algorithm>
#include <cstdlib>
#include <QLabel>
#include <QPixmap>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// A BGR picture whose every pixel tells where it is: blue = x, green = y, red = 7.
cv::Mat Coded(int w, int h)
{
    cv::Mat m(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x), uchar(y), 7);
    return m;
}

QRgb Rgb(const cv::Vec3b& bgr) { return qRgb(bgr[2], bgr[1], bgr[0]); }

QRgb At(const CDC& dc, int x, int y) { return dc.CopyImage().pixel(x, y); }

// Points a holder at a matrix for one draw, the way a capture worker does.
void DrawMat(const cv::Mat& m, CDC& dc, RECT rect, int origin = 0)
{
    IplImage header = cvIplImage(m);
    header.origin = origin;
    CvvImage img;
    img.heldImage = &header;
    img.DrawToRect(&dc, &rect);
    img.heldImage = nullptr;
}

}  // namespace

TEST(CvvImage, AllocateAcceptsAndRefuses)
{
    struct Case { int w, h, bpp, origin; bool ok; };
    const Case cases[] = {
        {9999, 1, 8, 0, true},   {1, 9999, 24, 1, true},  {16, 16, 32, 0, true},
        {10000, 1, 8, 0, false}, {1, 10000, 8, 0, false}, {-1, 5, 8, 0, false},
        {5, -1, 24, 0, false},   {16, 16, 16, 0, false},  {16, 16, 24, 2, false},
        {16, 16, 24, -1, false}, {16, 16, 0, 0, false},
    };
    for (const Case& c : cases) {
        CvvImage img;
        EXPECT_EQ(img.Allocate(c.w, c.h, c.bpp, c.origin), c.ok)
            << c.w << "x" << c.h << " bpp " << c.bpp << " origin " << c.origin;
        if (c.ok) {
            ASSERT_NE(img.heldImage, nullptr);
            EXPECT_EQ(img.heldImage->width, c.w);
            EXPECT_EQ(img.heldImage->height, c.h);
            EXPECT_EQ(img.BitsPerPixel(), c.bpp);
            EXPECT_EQ(img.heldImage->origin, c.origin);
            EXPECT_EQ(img.heldImage->depth, IPL_DEPTH_8U);
        } else {
            EXPECT_EQ(img.heldImage, nullptr);
        }
    }
}

TEST(CvvImage, AllocateReusesAnImageOfTheSameShape)
{
    CvvImage img;
    ASSERT_TRUE(img.Allocate(64, 48, 24, 0));
    IplImage* first = img.heldImage;
    ASSERT_TRUE(img.Allocate(64, 48, 24, 1));
    EXPECT_EQ(img.heldImage, first);
    EXPECT_EQ(img.heldImage->origin, IPL_ORIGIN_BL);
    ASSERT_TRUE(img.Allocate(64, 48, 8, 1));
    EXPECT_EQ(img.BitsPerPixel(), 8);
    // A refused request leaves the current image alone.
    EXPECT_FALSE(img.Allocate(64, 48, 16, 0));
    ASSERT_NE(img.heldImage, nullptr);
    EXPECT_EQ(img.BitsPerPixel(), 8);
    img.ReleaseImage();
    EXPECT_EQ(img.heldImage, nullptr);
    EXPECT_EQ(img.BitsPerPixel(), 0);
    img.ReleaseImage();  // twice is harmless
}

TEST(CvvImage, FillBitmapInfoHeaderAndGreyPalette)
{
    struct Case { int w, h, bpp, origin, expectHeight; };
    const Case cases[] = {
        {320, 240, 24, 0, -240}, {320, 240, 24, 1, 240}, {320, -240, 24, 1, 240},
        {320, -240, 8, 0, -240}, {7, 5, 32, 1, 5},
    };
    for (const Case& c : cases) {
        BITMAPINFO bmi;
        std::memset(&bmi, 0xAB, sizeof(bmi));
        CvvImage::FillBitmapInfo(&bmi, c.w, c.h, c.bpp, c.origin);
        const BITMAPINFOHEADER& h = bmi.bmiHeader;
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, c.w);
        EXPECT_EQ(h.biHeight, c.expectHeight);
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, c.bpp);
        EXPECT_EQ(h.biCompression, BI_RGB);
        EXPECT_EQ(h.biSizeImage, 0u);
        EXPECT_EQ(h.biClrUsed, 0u);
        if (c.bpp == 8) {
            for (int i = 0; i < 256; ++i) {
                EXPECT_EQ(bmi.bmiColors[i].rgbBlue, i);
                EXPECT_EQ(bmi.bmiColors[i].rgbGreen, i);
                EXPECT_EQ(bmi.bmiColors[i].rgbRed, i);
                EXPECT_EQ(bmi.bmiColors[i].rgbReserved, 0);
            }
        } else {
            EXPECT_EQ(bmi.bmiColors[0].rgbBlue, 0xAB);  // palette left as it was
            EXPECT_EQ(bmi.bmiColors[255].rgbRed, 0xAB);
        }
    }
}

TEST(CvvImage, NormalizeRect)
{
    struct Case { RECT in; CvRect out; };
    const Case cases[] = {
        {{0, 0, 320, 240}, cvRect(0, 0, 320, 240)},
        {{320, 240, 0, 0}, cvRect(0, 0, 320, 240)},
        {{10, 200, 50, 20}, cvRect(10, 20, 40, 180)},
        {{-5, -5, -10, 5}, cvRect(-10, -5, 5, 10)},
        {{3, 3, 3, 3}, cvRect(3, 3, 0, 0)},
    };
    for (const Case& c : cases) {
        const CvRect r = CvvImage::NormalizeRect(c.in);
        EXPECT_EQ(r.x, c.out.x);
        EXPECT_EQ(r.y, c.out.y);
        EXPECT_EQ(r.width, c.out.width);
        EXPECT_EQ(r.height, c.out.height);
    }
}

TEST(CvvImage, CopyFromFollowsColourModeAndRegion)
{
    cv::Mat bgr = Coded(40, 30);
    cv::Mat grey(30, 40, CV_8UC1, cv::Scalar(90));
    cv::Mat bgra(30, 40, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    struct Case { const cv::Mat* src; int mode; int channels; };
    const Case cases[] = {
        {&bgr, -1, 3}, {&bgr, 1, 3}, {&bgr, 0, 1}, {&grey, -1, 1}, {&grey, 1, 3},
        {&grey, 0, 1}, {&bgra, -1, 4}, {&bgra, 0, 1},
    };
    for (const Case& c : cases) {
        IplImage header = cvIplImage(*c.src);
        header.origin = IPL_ORIGIN_BL;
        CvvImage img;
        img.CopyFrom(&header, c.mode);
        ASSERT_NE(img.heldImage, nullptr);
        EXPECT_EQ(img.heldImage->nChannels, c.channels);
        EXPECT_EQ(img.heldImage->origin, IPL_ORIGIN_BL);
        EXPECT_NE(img.heldImage->imageData, header.imageData);  // a copy, not a view
        cv::Mat got = cv::cvarrToMat(img.heldImage);
        cv::Mat want;
        const int from = c.src->channels();
        if (from == c.channels) want = *c.src;
        else if (c.channels == 1) cv::cvtColor(*c.src, want, from == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
        else cv::cvtColor(*c.src, want, cv::COLOR_GRAY2BGR);
        EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << "mode " << c.mode;
    }

    // Only the region of interest is copied.
    IplImage header = cvIplImage(bgr);
    cvSetImageROI(&header, cvRect(5, 6, 10, 8));
    CvvImage part;
    part.CopyFrom(&header, -1);
    cvResetImageROI(&header);
    ASSERT_NE(part.heldImage, nullptr);
    EXPECT_EQ(part.heldImage->width, 10);
    EXPECT_EQ(part.heldImage->height, 8);
    EXPECT_EQ(cv::cvarrToMat(part.heldImage).at<cv::Vec3b>(0, 0), cv::Vec3b(5, 6, 7));

    // Holder to holder; an empty holder copies nothing.
    CvvImage second, empty;
    second.CopyFrom(part, 0);
    EXPECT_EQ(second.BitsPerPixel(), 8);
    second.CopyFrom(empty, 1);
    EXPECT_EQ(second.BitsPerPixel(), 8);
}

TEST(CvvImage, CopyFromIgnoresIncompleteSources)
{
    cv::Mat bgr = Coded(8, 8);
    IplImage header = cvIplImage(bgr);
    CvvImage img;
    img.CopyFrom(nullptr, 1);
    EXPECT_EQ(img.heldImage, nullptr);
    IplImage wrongSize = header;
    wrongSize.nSize = 100;
    img.CopyFrom(&wrongSize, 1);
    EXPECT_EQ(img.heldImage, nullptr);
    IplImage noPixels = header;
    noPixels.imageData = nullptr;
    img.CopyFrom(&noPixels, 1);
    EXPECT_EQ(img.heldImage, nullptr);
    // Two-channel pictures have no matching bitmap depth.
    cv::Mat two(4, 4, CV_8UC2, cv::Scalar(1, 2));
    IplImage twoHeader = cvIplImage(two);
    img.CopyFrom(&twoHeader, -1);
    EXPECT_EQ(img.heldImage, nullptr);
}

TEST(CvvImage, CopyFromItsOwnRegion)
{
    CvvImage img;
    cv::Mat bgr = Coded(20, 10);
    IplImage header = cvIplImage(bgr);
    img.CopyFrom(&header, 1);
    cvSetImageROI(img.heldImage, cvRect(4, 2, 6, 5));
    img.CopyFrom(img.heldImage, 1);
    ASSERT_NE(img.heldImage, nullptr);
    EXPECT_EQ(img.heldImage->width, 6);
    EXPECT_EQ(img.heldImage->height, 5);
    EXPECT_EQ(cv::cvarrToMat(img.heldImage).at<cv::Vec3b>(1, 1), cv::Vec3b(5, 3, 7));
}

TEST(CvvImage, FillColorTakesTheLowestByteFirst)
{
    CvvImage img;
    img.FillColor(0x112233);  // no image: nothing happens
    ASSERT_TRUE(img.Allocate(4, 3, 32, 0));
    img.FillColor(0x44332211);
    cv::Mat m = cv::cvarrToMat(img.heldImage);
    EXPECT_EQ(m.at<cv::Vec4b>(2, 3), cv::Vec4b(0x11, 0x22, 0x33, 0x44));
    ASSERT_TRUE(img.Allocate(4, 3, 24, 0));
    img.FillColor(int(0xFF0000FFu));
    EXPECT_EQ(cv::cvarrToMat(img.heldImage).at<cv::Vec3b>(0, 0), cv::Vec3b(0xFF, 0, 0));
    ASSERT_TRUE(img.Allocate(4, 3, 8, 0));
    img.FillColor(0x7F);
    EXPECT_EQ(cv::countNonZero(cv::cvarrToMat(img.heldImage) != 0x7F), 0);
}

TEST(CvvImage, LoadAndSaveFiles)
{
    const std::string dir = testenv::MakeTempDir("cvv");
    const std::string png = dir + "/coded.png";
    cv::Mat bgr = Coded(30, 20);
    ASSERT_TRUE(cv::imwrite(png, bgr));

    CvvImage img;
    EXPECT_FALSE(img.SaveFile(dir + "/empty.png"));
    EXPECT_FALSE(img.LoadFile(dir + "/missing.png", 1));
    EXPECT_EQ(img.heldImage, nullptr);
    ASSERT_TRUE(img.LoadFile(png, 1));
    EXPECT_EQ(img.BitsPerPixel(), 24);
    EXPECT_EQ(cv::norm(cv::cvarrToMat(img.heldImage), bgr, cv::NORM_INF), 0);
    ASSERT_TRUE(img.LoadFile(png, 0));
    EXPECT_EQ(img.BitsPerPixel(), 8);

    // Round trip, and a failed write is reported as such.
    ASSERT_TRUE(img.LoadFile(png, -1));
    ASSERT_TRUE(img.SaveFile(dir + "/again.png"));
    EXPECT_EQ(cv::norm(cv::imread(dir + "/again.png"), bgr, cv::NORM_INF), 0);
    EXPECT_FALSE(img.SaveFile(dir + "/no-such-folder/x.png"));
    EXPECT_FALSE(img.SaveFile(dir + "/unknown.type-of-file"));

    // A bottom-left image is written upright.
    img.heldImage->origin = IPL_ORIGIN_BL;
    ASSERT_TRUE(img.SaveFile(dir + "/flipped.png"));
    cv::Mat flipped;
    cv::flip(bgr, flipped, 0);
    EXPECT_EQ(cv::norm(cv::imread(dir + "/flipped.png"), flipped, cv::NORM_INF), 0);
}

TEST(CvvImage, LoadFileRegionClipsOrRefuses)
{
    const std::string dir = testenv::MakeTempDir("cvvregion");
    const std::string png = dir + "/coded.png";
    ASSERT_TRUE(cv::imwrite(png, Coded(30, 20)));
    struct Case { CvRect region; bool ok; int x, y, w, h; };
    const Case cases[] = {
        {cvRect(2, 3, 10, 5), true, 2, 3, 10, 5},
        {cvRect(0, 0, 0, 0), true, 0, 0, 30, 20},    // empty region = whole picture
        {cvRect(5, 5, 0, 7), true, 0, 0, 30, 20},
        {cvRect(-4, -2, 10, 6), true, 0, 0, 6, 4},   // clipped at the top-left
        {cvRect(25, 15, 10, 10), true, 25, 15, 5, 5}, // clipped at the bottom-right
        {cvRect(2, 3, -1, 5), false, 0, 0, 0, 0},
        {cvRect(31, 0, 5, 5), false, 0, 0, 0, 0},    // starts right of the picture
        {cvRect(0, 21, 5, 5), false, 0, 0, 0, 0},
        {cvRect(-10, 0, 5, 5), false, 0, 0, 0, 0},   // ends left of it
        {cvRect(30, 0, 5, 5), false, 0, 0, 0, 0},    // on the edge: nothing to copy
    };
    for (const Case& c : cases) {
        CvvImage img;
        EXPECT_EQ(img.LoadFileRegion(png, 1, c.region), c.ok)
            << c.region.x << "," << c.region.y << " " << c.region.width << "x" << c.region.height;
        if (!c.ok) {
            EXPECT_EQ(img.heldImage, nullptr);
            continue;
        }
        ASSERT_NE(img.heldImage, nullptr);
        EXPECT_EQ(img.heldImage->width, c.w);
        EXPECT_EQ(img.heldImage->height, c.h);
        EXPECT_EQ(cv::cvarrToMat(img.heldImage).at<cv::Vec3b>(0, 0),
                  cv::Vec3b(uchar(c.x), uchar(c.y), 7));
    }
    CvvImage img;
    RECT r{4, 6, 14, 9};
    ASSERT_TRUE(img.LoadFileRegion(png, 0, r));
    EXPECT_EQ(img.heldImage->width, 10);
    EXPECT_EQ(img.heldImage->height, 3);
    EXPECT_EQ(img.BitsPerPixel(), 8);
    RECT backwards{14, 6, 4, 9};
    EXPECT_FALSE(img.LoadFileRegion(png, 0, backwards));
    EXPECT_FALSE(img.LoadFileRegion(dir + "/missing.png", 1, cvRect(0, 0, 1, 1)));
}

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

TEST(CvvImage, ShowInWindowOpensOneTopLevelWindowPerTitle)
{
    CvvImage img;
    img.ShowInWindow("nothing held");
    ASSERT_TRUE(img.Allocate(30, 20, 24, 0));
    img.FillColor(0x0000FF);  // lowest byte first: the blue channel
    img.ShowInWindow("预览 1");
    img.ShowInWindow("预览 1");
    ASSERT_TRUE(img.Allocate(40, 10, 8, 0));
    img.FillColor(0x80);
    img.ShowInWindow("grey");
    int found = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_NE(w->windowTitle(), QStringLiteral("nothing held"));
        auto* label = qobject_cast<QLabel*>(w);
        if (!label) continue;
        if (w->windowTitle() == QStringLiteral("预览 1")) {
            ++found;
            const QImage shown = label->pixmap().toImage();
            EXPECT_EQ(shown.size(), QSize(30, 20));
            EXPECT_EQ(shown.pixel(5, 5) & 0xFFFFFF, qRgb(0, 0, 255) & 0xFFFFFF);
            EXPECT_TRUE(w->isVisible());
        } else if (w->windowTitle() == QStringLiteral("grey")) {
            ++found;
            const QImage shown = label->pixmap().toImage();
            EXPECT_EQ(shown.size(), QSize(40, 10));
            EXPECT_EQ(qGreen(shown.pixel(1, 1)), 0x80);
        }
    }
    EXPECT_EQ(found, 2);
    // From another thread the window appears once events are processed.
    std::thread worker([&] { img.ShowInWindow("from worker"); });
    worker.join();
    EXPECT_TRUE(testenv::WaitFor([] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle() == QStringLiteral("from worker")) return true;
        return false;
    }, 5000));
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
}
