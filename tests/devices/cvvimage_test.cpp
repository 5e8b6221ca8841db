// Tests of the image holder: allocation, bitmap headers, copies, files and its own windows.
#include "CvvImageTestSupport.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <cstring>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

using namespace cvvtest;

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
