// Preview cell: shows the last frame drawn into its canvas, or its text; UI thread, except "any thread".
// Created, moved and destroyed on the UI thread; methods marked "any thread" are for workers.
#pragma once
#include "devices/DeviceContext.h"

#include <QFont>
#include <QRect>
#include <QStaticText>
#include <QString>
#include <QWidget>
#include <atomic>
#include <mutex>

class QPainter;
struct FittedText;

constexpr int kPreviewCellId = 0xFFFF;

class CPreviewCell : public QWidget {
    Q_OBJECT
public:
    explicit CPreviewCell(QWidget* parent = nullptr);
    ~CPreviewCell() override;

    // Window text (device name, failure notices); shown while there is no picture. Any thread.
    void SetWindowText(const QString& text);
    QString GetWindowText() const;

    // The cell's device context, valid for the cell's life. Any thread may draw into it.
    CDC* GetDC() { return &m_dc; }
    // Hands the device context back: 1 when it was this cell's, else 0. Any thread.
    int ReleaseDC(CDC* dc) { return dc == &m_dc ? 1 : 0; }
    // Asks the UI thread to repaint the cell (queued, coalesced). Any thread.
    void Invalidate();

    // Marks that the camera delivers no picture; the cell then shows "无视频信号" instead of the
    // last frame. Any thread.
    void SetSignalLost(bool lost);
    bool IsSignalLost() const { return m_signalLost.load(); }
    // The time shown under "无视频信号" while the signal is lost (empty: none). Any thread.
    void SetSignalLostTime(const QString& text);
    QString SignalLostTime() const;

    // Notices shown over the picture (and under the text while there is none), one per kind, in
    // the order of the kinds; an empty text removes that notice. Any thread.
    enum Notice { NoticeFolder = 0, NoticeRecording = 1, NoticeCount = 2 };
    void SetNotice(Notice kind, const QString& text);
    QString GetNotice(Notice kind) const;
    // Every notice, one per line; empty when there is none. Any thread.
    QString NoticeText() const;

    // Places the cell and sizes its canvas at once (also while the cell is hidden). UI thread.
    void SetCellRect(const QRect& rect);
    int GetDlgCtrlID() const { return kPreviewCellId; }

    static QString SignalLostText();

    // The cell's tool tip (empty: none). Any thread; set on the UI thread.
    void SetHint(const QString& text);
    // What the tool tip shows: the hint, and the cell's texts whole when the last painting had
    // to cut them to fit the cell. UI thread.
    QString ToolTipText() const;

    // The camera sees motion now: the cell paints a small mark in its upper right corner, over
    // the picture. Any thread.
    void SetMotion(bool on);
    bool HasMotion() const { return m_motion.load(); }

    // The camera the cell shows: its number (1 and up, 0 for none) and name. The cell paints them
    // as a caption in its lower left corner, over the picture; the caption is never part of the
    // frames drawn into the canvas (nor of a recording). Any thread.
    void SetCamera(int number, const QString& name);
    int CameraNumber() const;
    // "#2 name"; empty when no camera is set.
    QString CaptionText() const;
    // Where the caption was last painted, in cell coordinates (empty before that). UI thread.
    QRect CaptionRect() const { return m_captionRect; }

signals:
    // The camera stopped delivering pictures (SetSignalLost(true) after pictures or at the start);
    // emitted on the thread that calls SetSignalLost, so receivers in the UI thread get it queued.
    void cameraLost(int number, const QString& name);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PaintCaption(QPainter& painter);
    static QFont CaptionFont(const QFont& base, int cellHeight);
    // Where the caption band begins (the cell's height when there is no caption). UI thread.
    int CaptionTop() const;
    static void PaintFitted(QPainter& painter, const FittedText& fitted, const QFont& font, const QColor& colour,
                            bool centred);
    QString m_cutText;  // the texts whole when the last painting cut them; UI thread
    void PaintMotionMark(QPainter& painter) const;
    std::atomic<bool> m_motion{false};
    CDC m_dc;
    mutable std::mutex m_textMutex;
    QString m_text;
    QString m_notices[NoticeCount];
    QString m_cameraName;
    int m_cameraNumber = 0;
    QRect m_captionRect;
    // The caption's layout, made again only when its text, the cell's size or the font changes:
    // the cell is painted with every new picture. UI thread.
    struct CaptionLayout {
        QString source;
        QSize size;
        QFont baseFont;
        QFont font;
        QRect text;
        QStaticText shown;
    } m_caption;
    QString m_lostTime;
    std::atomic<bool> m_signalLost{false};
    std::atomic<bool> m_updatePending{false};
};
