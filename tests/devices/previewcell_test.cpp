// Tests of the preview cell: text, frames drawn from a worker thread, the no-signal notice, notices.
#include "devices/CvvImage.h"
#include "devices/PreviewCell.h"
#include "support/TestEnv.h"

#include <QImage>
#include <QEvent>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <opencv2/core.hpp>
#include <thread>
#include <vector>

namespace {

constexpr QRgb kFrameColour = 0xFF20C040;  // what the worker paints (R 0x20, G 0xC0, B 0x40)

QImage Shot(CPreviewCell& cell) { return cell.grab().toImage().convertToFormat(QImage::Format_RGB32); }

int CountColour(const QImage& img, QRgb colour)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += (img.pixel(x, y) | 0xFF000000) == colour;
    return n;
}

// Pixels brighter than the dark background: text or notice strokes.
int CountBright(const QImage& img)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += qGray(img.pixel(x, y)) > 120;
    return n;
}

// Draws one frame of the worker colour into the cell from the calling thread.
void DrawFrame(CPreviewCell* cell, int w, int h)
{
    cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(0x40, 0xC0, 0x20));
    CDC* dc = cell->GetDC();
    CvvImage img;
    IplImage header = cvIplImage(frame);
    img.heldImage = &header;
    RECT rect{0, 0, w, h};
    img.DrawToRect(dc, &rect);
    img.heldImage = nullptr;
    cell->ReleaseDC(dc);
    cell->Invalidate();
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    std::atomic<int> paints{0};
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

}  // namespace

TEST(PreviewCell, IdentityAndWindowText)
{
    CPreviewCell cell;
    EXPECT_EQ(cell.objectName(), QStringLiteral("cell"));
    EXPECT_EQ(cell.GetDlgCtrlID(), 0xFFFF);
    EXPECT_EQ(cell.property("controlId").toInt(), 0xFFFF);
    EXPECT_TRUE(cell.GetWindowText().isEmpty());
    const QString text = QStringLiteral("USB 摄像头\n【设备打开失败：0x8007001f】");
    cell.SetWindowText(text);
    EXPECT_EQ(cell.GetWindowText(), text);
    CDC* dc = cell.GetDC();
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(cell.GetDC(), dc);
    EXPECT_EQ(cell.ReleaseDC(dc), 1);
    CDC other;
    EXPECT_EQ(cell.ReleaseDC(&other), 0);
    EXPECT_FALSE(cell.IsSignalLost());
}

TEST(PreviewCell, CanvasFollowsTheCellSize)
{
    CPreviewCell cell;
    cell.SetCellRect(QRect(10, 20, 319, 239));
    EXPECT_EQ(cell.geometry(), QRect(10, 20, 319, 239));
    EXPECT_EQ(cell.GetDC()->Size(), QSize(319, 239));
    cell.show();
    cell.resize(200, 100);
    testenv::Pump(50);
    EXPECT_EQ(cell.GetDC()->Size(), QSize(200, 100));
}

TEST(PreviewCell, ShowsItsTextUntilAFrameArrives)
{
    CPreviewCell cell;
    cell.SetCellRect(QRect(0, 0, 160, 120));
    cell.show();
    const int blank = CountBright(Shot(cell));
    EXPECT_EQ(blank, 0);  // dark and empty
    cell.SetWindowText(QStringLiteral("前门摄像头 第二行的文字会在这里自动换行显示"));
    testenv::Pump(20);
    const QImage withText = Shot(cell);
    EXPECT_GT(CountBright(withText), 20);
    // Word wrapping keeps the long line inside the cell: text shows up on more than one band.
    int bands = 0;
    for (int band = 0; band < 4; ++band) {
        int bright = 0;
        for (int y = band * 15 + 4; y < band * 15 + 19; ++y)
            for (int x = 0; x < 160; ++x) bright += qGray(withText.pixel(x, y)) > 120;
        bands += bright > 0;
    }
    EXPECT_GE(bands, 2);
}

TEST(PreviewCell, FrameDrawnByAWorkerThreadIsShownAfterEvents)
{
    auto* cell = new CPreviewCell();
    cell->SetWindowText(QStringLiteral("camera"));
    cell->SetCellRect(QRect(0, 0, 96, 72));
    cell->show();
    PaintCounter counter;
    cell->installEventFilter(&counter);
    testenv::Pump(50);
    const int before = counter.paints;
    std::thread worker([cell] { DrawFrame(cell, 96, 72); });
    worker.join();
    // The worker's request reaches the UI thread as a real repaint of the cell.
    EXPECT_TRUE(testenv::WaitFor([&] { return counter.paints > before; }, 5000));
    EXPECT_EQ(CountColour(Shot(*cell), kFrameColour), 96 * 72);
    cell->removeEventFilter(&counter);
    EXPECT_TRUE(cell->GetDC()->HasPicture());
    delete cell;
}

TEST(PreviewCell, RepaintRequestsFromAWorkerAreQueuedAndCoalesced)
{
    auto* cell = new CPreviewCell();
    cell->SetCellRect(QRect(0, 0, 64, 48));
    cell->show();
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        for (int i = 0; i < 200 && !stop; ++i) DrawFrame(cell, 64, 48);
    });
    worker.join();
    testenv::Pump(50);
    EXPECT_EQ(CountColour(Shot(*cell), kFrameColour), 64 * 48);
    // A request still queued when the cell goes away is dropped with it.
    std::thread late([cell] { cell->Invalidate(); });
    late.join();
    delete cell;
    testenv::Pump(50);
}

TEST(PreviewCell, SignalLostShowsTheNoticeInsteadOfThePicture)
{
    auto* cell = new CPreviewCell();
    cell->SetWindowText(QStringLiteral("USB Camera"));
    cell->SetCellRect(QRect(0, 0, 160, 120));
    cell->show();
    DrawFrame(cell, 160, 120);
    testenv::Pump(20);
    ASSERT_EQ(CountColour(Shot(*cell), kFrameColour), 160 * 120);

    std::thread worker([cell] { cell->SetSignalLost(true); });
    worker.join();
    EXPECT_TRUE(cell->IsSignalLost());
    EXPECT_TRUE(testenv::WaitFor([&] { return CountColour(Shot(*cell), kFrameColour) == 0; }, 5000));
    const QImage lost = Shot(*cell);
    // The notice sits in the middle of the cell, in its own warm colour.
    int noticePixels = 0;
    for (int y = 30; y < 90; ++y)
        for (int x = 0; x < 160; ++x) {
            const QRgb p = lost.pixel(x, y);
            noticePixels += qRed(p) > 150 && qBlue(p) < 120;
        }
    EXPECT_GT(noticePixels, 20);
    EXPECT_EQ(CPreviewCell::SignalLostText(), QStringLiteral("无视频信号"));

    // Frames arriving again bring the picture back.
    std::thread back([cell] {
        cell->SetSignalLost(false);
        DrawFrame(cell, 160, 120);
    });
    back.join();
    EXPECT_TRUE(testenv::WaitFor([&] { return CountColour(Shot(*cell), kFrameColour) == 160 * 120; }, 5000));
    delete cell;
}

TEST(PreviewCell, WindowTextCanBeSetFromAnotherThread)
{
    CPreviewCell cell;
    cell.SetCellRect(QRect(0, 0, 200, 80));
    cell.show();
    std::thread launcher([&] {
        cell.SetWindowText(cell.GetWindowText() + QStringLiteral("\n【设备打开失败：0x8007001f】"));
    });
    launcher.join();
    EXPECT_EQ(cell.GetWindowText(), QStringLiteral("\n【设备打开失败：0x8007001f】"));
    EXPECT_TRUE(testenv::WaitFor([&] { return CountBright(Shot(cell)) > 20; }, 5000));
}

TEST(PreviewCell, NoticesShowOverThePictureFromAnyThread)
{
    auto* cell = new CPreviewCell();
    cell->SetCellRect(QRect(0, 0, 240, 120));
    cell->show();
    DrawFrame(cell, 240, 120);
    testenv::Pump(20);
    ASSERT_EQ(CountColour(Shot(*cell), kFrameColour), 240 * 120);

    std::thread worker([cell] {
        cell->SetNotice(CPreviewCell::NoticeRecording, QStringLiteral("磁盘空间不足，录像无法写入"));
        cell->SetNotice(CPreviewCell::NoticeFolder, QStringLiteral("录像文件夹不可用"));
    });
    worker.join();
    EXPECT_EQ(cell->NoticeText(), QStringLiteral("录像文件夹不可用\n磁盘空间不足，录像无法写入"));
    EXPECT_EQ(cell->GetNotice(CPreviewCell::NoticeRecording), QStringLiteral("磁盘空间不足，录像无法写入"));
    // The notice covers the top of the picture; the rest of the picture stays.
    auto warmTop = [&] {
        const QImage img = Shot(*cell);
        int n = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 240; ++x)
                n += qRed(img.pixel(x, y)) > 150 && qBlue(img.pixel(x, y)) < 120;
        return n;
    };
    EXPECT_TRUE(testenv::WaitFor([&] { return warmTop() > 20; }, 5000));
    EXPECT_GT(CountColour(Shot(*cell), kFrameColour), 240 * 60);

    cell->SetNotice(CPreviewCell::NoticeRecording, QString());
    cell->SetNotice(CPreviewCell::NoticeFolder, QString());
    EXPECT_TRUE(cell->NoticeText().isEmpty());
    EXPECT_TRUE(testenv::WaitFor([&] { return CountColour(Shot(*cell), kFrameColour) == 240 * 120; }, 5000));
    delete cell;
}

// The caption names the camera in the lower left corner over the picture; it is painted by the
// cell only, so the canvas the worker draws into (and the frame that is recorded) never holds it.
TEST(PreviewCell, CaptionNamesTheCameraOverThePictureButNotInTheCanvas)
{
    struct Case { int number; const char* name; const char* caption; };
    const Case cases[] = {
        {2, "USB Camera", "#2 USB Camera"},
        {3, "cam %1 %2 %L1", "#3 cam %1 %2 %L1"},  // taken as it is, not as a format
        {0, "", ""},
    };
    for (const Case& c : cases) {
        CPreviewCell cell;
        cell.SetCellRect(QRect(0, 0, 320, 240));
        cell.SetCamera(c.number, QString::fromUtf8(c.name));
        EXPECT_EQ(cell.CaptionText(), QString::fromUtf8(c.caption)) << c.name;
        EXPECT_EQ(cell.CameraNumber(), c.number);
        DrawFrame(&cell, 320, 240);
        testenv::Pump(50);
        const QImage shot = Shot(cell);
        const QImage canvas = cell.GetDC()->CopyImage().convertToFormat(QImage::Format_RGB32);
        // The worker's canvas is the frame alone, everywhere.
        EXPECT_EQ(CountColour(canvas, kFrameColour), canvas.width() * canvas.height()) << c.name;
        if (*c.caption == 0) {
            EXPECT_TRUE(cell.CaptionRect().isEmpty());
            EXPECT_EQ(CountColour(shot, kFrameColour), shot.width() * shot.height());
            continue;
        }
        const QRect r = cell.CaptionRect();
        ASSERT_FALSE(r.isEmpty()) << c.name;
        EXPECT_LT(r.left(), 20);
        EXPECT_GT(r.bottom(), 240 - 40);  // lower left corner
        const QImage band = shot.copy(r);
        EXPECT_LT(CountColour(band, kFrameColour), band.width() * band.height() / 4) << c.name;
        EXPECT_GT(CountBright(band), 10) << "caption text strokes: " << c.name;
        // Outside the band the picture is untouched.
        EXPECT_EQ(CountColour(shot, kFrameColour) + band.width() * band.height() -
                      CountColour(band, kFrameColour),
                  shot.width() * shot.height()) << c.name;
    }
}

// The caption's layout is kept between pictures; a new name or a new cell size lays it out again.
TEST(PreviewCell, CaptionFollowsNameAndSize)
{
    CPreviewCell cell;
    cell.SetCellRect(QRect(0, 0, 640, 480));
    cell.SetCamera(1, QStringLiteral("Door"));
    DrawFrame(&cell, 640, 480);
    Shot(cell);
    const QRect shortName = cell.CaptionRect();
    ASSERT_FALSE(shortName.isEmpty());
    Shot(cell);
    EXPECT_EQ(cell.CaptionRect(), shortName);  // painted again, laid out alike

    cell.SetCamera(1, QStringLiteral("Door <b>back yard</b> and garage"));
    Shot(cell);
    const QRect longName = cell.CaptionRect();
    EXPECT_GT(longName.width(), shortName.width() * 3);  // the markup is text too
    EXPECT_EQ(longName.bottom(), shortName.bottom());

    cell.SetCellRect(QRect(0, 0, 200, 120));
    DrawFrame(&cell, 200, 120);
    Shot(cell);
    const QRect small = cell.CaptionRect();
    EXPECT_GT(small.bottom(), 120 - 30);
    EXPECT_LT(small.bottom(), 120);
    EXPECT_LE(small.right(), 200);  // elided to the narrower cell
}

// The cell reports a lost camera once per loss, from the thread that notices it.
TEST(PreviewCell, CameraLostIsSignalledOncePerLoss)
{
    CPreviewCell cell;
    cell.SetCamera(4, QStringLiteral("Front door"));
    std::vector<std::pair<int, QString>> got;
    QObject::connect(&cell, &CPreviewCell::cameraLost, [&](int n, const QString& name) { got.emplace_back(n, name); });
    std::thread worker([&] {
        cell.SetSignalLost(true);
        cell.SetSignalLost(true);  // still lost: no second report
        cell.SetSignalLost(false);
        cell.SetSignalLost(true);
    });
    worker.join();
    testenv::Pump(50);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, 4);
    EXPECT_EQ(got[0].second, "Front door");
}

// The time label stands in the picture's lower right corner: a long caption keeps to the left
// half, also in a narrow cell.
TEST(PreviewCell, CaptionLeavesTheTimeLabelsCornerFree)
{
    for (QSize size : {QSize(640, 480), QSize(213, 160), QSize(120, 90)}) {
        CPreviewCell cell;
        cell.SetCellRect(QRect(QPoint(0, 0), size));
        cell.SetCamera(1, QStringLiteral("RTSP ball camera at the back door of the garage"));
        DrawFrame(&cell, size.width(), size.height());
        Shot(cell);
        const QRect r = cell.CaptionRect();
        ASSERT_FALSE(r.isEmpty());
        EXPECT_LE(r.right(), std::max(size.width() / 2, 49)) << size.width();
    }
}
