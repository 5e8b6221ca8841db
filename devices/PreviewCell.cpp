// One cell of the preview grid: canvas painting, window text, the "no signal" notice and the recording notices.
#include "devices/PreviewCell.h"

#include "devices/CellTextLayout.h"
#include "platform/QueuedHandover.h"
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QStringList>
#include <QThread>
#include <QToolTip>

namespace {
// kBackground fills the whole cell at the start of every paintEvent; kNoticeColour serves both the
// notices and the lost-signal text.
const QColor kBackground(24, 24, 24);
const QColor kTextColour(220, 220, 220);
const QColor kNoticeColour(255, 196, 64);
const QColor kCaptionColour(255, 255, 255);

// A notice in a band at the top of area; over a picture the band is darkened so it can be read.
void PaintNotice(QPainter& painter, const QRect& area, const QString& notice, bool overPicture)
{
    // Nothing is drawn for an empty notice or for an area with no height.
    if (notice.isEmpty() || area.height() <= 0) return;
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    // boundingRect gives the height the wrapped lines take, so the dark band covers only those
    // lines; the band reaches 4 px past area on each side, so with the 4 px inset paintEvent
    // passes, a 320 px wide cell gets a band from x 0 to 320.
    QRect used = painter.boundingRect(area, flags, notice);
    if (overPicture)
        painter.fillRect(QRect(area.left() - 4, area.top() - 4, area.width() + 8, used.height() + 8),
                         QColor(0, 0, 0, 170));
    painter.setPen(kNoticeColour);
    painter.drawText(area, flags, notice);
}
}  // namespace

// Qt is told not to clear the background, which holds because paintEvent fills the whole rect
// first; controlId carries the same id that GetDlgCtrlID returns.
CPreviewCell::CPreviewCell(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("cell"));
    setProperty("controlId", kPreviewCellId);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CPreviewCell::~CPreviewCell() = default;

QString CPreviewCell::SignalLostText()
{
    return tr("无视频信号");
}

// Workers share the text, so it changes under m_textMutex; an unchanged text returns before
// Invalidate, so a worker that sets the same text every frame causes no repaint.
void CPreviewCell::SetWindowText(const QString& text)
{
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        if (m_text == text) return;
        m_text = text;
    }
    Invalidate();
}

QString CPreviewCell::GetWindowText() const
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_text;
}

void CPreviewCell::SetNotice(Notice kind, const QString& text)
{
    // A kind outside 0..NoticeCount-1 is ignored rather than indexing past m_notices.
    if (kind < 0 || kind >= NoticeCount) return;
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        if (m_notices[kind] == text) return;
        m_notices[kind] = text;
    }
    Invalidate();
}

QString CPreviewCell::GetNotice(Notice kind) const
{
    if (kind < 0 || kind >= NoticeCount) return {};
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_notices[kind];
}

// Empty notices are left out: with only the recording notice set, the result is that single line
// with no leading newline; with both set, the folder notice comes first, then a newline, then the
// recording notice.
QString CPreviewCell::NoticeText() const
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    QStringList lines;
    for (const QString& n : m_notices)
        if (!n.isEmpty()) lines << n;
    return lines.join('\n');
}

void CPreviewCell::Invalidate()
{
    if (QThread::currentThread() == thread()) {
        update();
        return;
    }
    // One queued repaint at a time; posted calls die with the cell if it goes first.
    if (m_updatePending.exchange(true)) return;
    QueueCall(this, [this] {
        // The flag is cleared before update(), so a change a worker makes after this point queues
        // a new repaint; changes made before it are painted by this one, since paintEvent reads
        // the current state.
        m_updatePending.store(false);
        update();
    });
}

void CPreviewCell::SetSignalLost(bool lost)
{
    // exchange returns the old value, so only a real change repaints, and cameraLost fires only on
    // the step from not lost to lost, never on repeated calls or on recovery.
    if (m_signalLost.exchange(lost) == lost) return;
    Invalidate();
    if (lost) {
        int number = 0;
        QString name;
        {
            // Number and name are copied together under the lock so the signal carries a matching
            // pair; the signal is emitted after the lock is released.
            std::lock_guard<std::mutex> lock(m_textMutex);
            number = m_cameraNumber;
            name = m_cameraName;
        }
        emit cameraLost(number, name);
    }
}

void CPreviewCell::SetCamera(int number, const QString& name)
{
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        m_cameraNumber = number;
        m_cameraName = name;
    }
    Invalidate();
}

int CPreviewCell::CameraNumber() const
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_cameraNumber;
}

QString CPreviewCell::CaptionText() const
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    // Examples: number 2 and name Door give "#2 Door"; number 0 and Door give "Door"; number 3
    // with no name gives "#3". A number of 0 or below counts as none.
    if (m_cameraNumber <= 0 && m_cameraName.isEmpty()) return {};
    // Joined, not formatted: a name may hold "%1" and the like.
    QString caption;
    if (m_cameraNumber > 0) caption = QStringLiteral("#") + QString::number(m_cameraNumber);
    if (!m_cameraName.isEmpty()) caption += (caption.isEmpty() ? QString() : QStringLiteral(" ")) + m_cameraName;
    return caption;
}

void CPreviewCell::PaintCaption(QPainter& painter)
{
    // This is cleared first, so CaptionRect is empty whenever this painting leaves the caption
    // out.
    m_captionRect = QRect();
    QString caption = CaptionText();
    // A cell narrower than 24 px or lower than 16 px gets no caption; CaptionTop uses the same
    // limits, so both agree on whether the band exists.
    if (caption.isEmpty() || width() < 24 || height() < 16) return;
    CaptionLayout& c = m_caption;
    if (caption != c.source || size() != c.size || painter.font() != c.baseFont) {
        c.source = caption;
        c.size = size();
        c.baseFont = painter.font();
        caption.replace('\n', ' ');
        c.font = CaptionFont(c.baseFont, height());
        const QFontMetrics fm(c.font);
        // The left half at most: the time label stands in the picture's lower right corner.
        const QString shown = fm.elidedText(caption, Qt::ElideRight, std::max(40, width() / 2 - 8));
        c.text = QRect(6, height() - fm.height() - 5, fm.horizontalAdvance(shown), fm.height());
        c.shown.setText(shown);
        c.shown.setTextFormat(Qt::PlainText);  // a camera's name is never markup
        c.shown.prepare(QTransform(), c.font);
    }
    // The dark band is 3 px wider than the text on each side and 1 px taller above and below.
    m_captionRect = c.text.adjusted(-3, -1, 3, 1);
    painter.fillRect(m_captionRect, QColor(0, 0, 0, 160));
    painter.setFont(c.font);
    painter.setPen(kCaptionColour);
    painter.drawStaticText(c.text.topLeft(), c.shown);
}

void CPreviewCell::SetSignalLostTime(const QString& text)
{
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        if (m_lostTime == text) return;
        m_lostTime = text;
    }
    // The time is painted only under the lost-signal text, so while the signal is present a new
    // time is stored without a repaint.
    if (m_signalLost.load()) Invalidate();
}

QString CPreviewCell::SignalLostTime() const
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_lostTime;
}

void CPreviewCell::SetCellRect(const QRect& rect)
{
    // The canvas is resized here as well as in resizeEvent, so it has the new size as soon as the
    // cell is placed.
    setGeometry(rect);
    m_dc.Resize(rect.width(), rect.height());
}

void CPreviewCell::resizeEvent(QResizeEvent* event)
{
    m_dc.Resize(event->size().width(), event->size().height());
    QWidget::resizeEvent(event);
}

void CPreviewCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    const bool lost = m_signalLost.load();
    // With the signal lost, the canvas is not painted even if a frame is still in it; PaintOnto's
    // result chooses between the picture path and the text path.
    const bool pictured = !lost && m_dc.PaintOnto(painter, QPoint(0, 0));
    const QRect inner = rect().adjusted(4, 4, -4, -4);
    const QString notice = NoticeText();
    if (pictured) {
        // Nothing is cut over a picture, so the tool tip falls back to the hint alone.
        m_cutText.clear();
        PaintNotice(painter, inner, notice, true);
        PaintCaption(painter);
        PaintMotionMark(painter);
        return;
    }

    // Without a picture: the texts, each inside the cell, cut with "…" where there is no room;
    // the tool tip then says them whole.
    const QString text = GetWindowText();
    QString lostText;
    if (lost) {
        const QString time = SignalLostTime();
        lostText = time.isEmpty() ? SignalLostText() : SignalLostText() + '\n' + time;
    }
    // CaptionTop is passed so the layout keeps the texts above the caption band.
    const CellTexts texts = LayoutCellTexts(size(), painter.font(), text, notice, lostText, CaptionTop());
    PaintFitted(painter, texts.window, texts.windowFont, kTextColour, false);
    PaintFitted(painter, texts.notice, texts.noticeFont, kNoticeColour, false);
    PaintFitted(painter, texts.lost, texts.lostFont, kNoticeColour, true);
    QStringList whole;
    // The whole texts are kept only when the layout had to cut at least one of them; otherwise
    // m_cutText becomes empty.
    if (texts.Cut()) {
        for (const QString& part : {text, notice, lostText})
            if (!part.isEmpty()) whole << part;
    }
    m_cutText = whole.join('\n');
    PaintCaption(painter);
}

int CPreviewCell::CaptionTop() const
{
    if (CaptionText().isEmpty() || width() < 24 || height() < 16) return height();
    // Example: a 240 px cell gets a 14 px caption font (240/12 = 20, capped at 14), so the band
    // starts one line height of that font plus 6 px above the bottom.
    return height() - QFontMetrics(CaptionFont(font(), height())).height() - 6;
}

QFont CPreviewCell::CaptionFont(const QFont& base, int cellHeight)
{
    QFont f = base;
    f.setBold(false);
    // The pixel size is a twelfth of the cell's height, kept within 10..14: a 150 px cell gets 12,
    // a 90 px cell gets 10 and a 400 px cell gets 14.
    f.setPixelSize(std::max(10, std::min(14, cellHeight / 12)));
    return f;
}

void CPreviewCell::PaintFitted(QPainter& painter, const FittedText& fitted, const QFont& font, const QColor& colour,
                               bool centred)
{
    if (fitted.lines.isEmpty()) return;
    painter.setFont(font);
    painter.setPen(colour);
    const int lineHeight = QFontMetrics(font).height();
    const int flags = (centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter;
    // Lines are stacked from the rectangle's top, each one font line high and vertically centred
    // within that line.
    int y = fitted.rect.top();
    for (const QString& line : fitted.lines) {
        painter.drawText(QRect(fitted.rect.left(), y, fitted.rect.width(), lineHeight), flags, line);
        y += lineHeight;
    }
}

QString CPreviewCell::ToolTipText() const
{
    const QString hint = toolTip();
    if (m_cutText.isEmpty()) return hint;
    // The hint comes first and the cut texts follow on the next lines; either one stands alone
    // when the other is empty.
    return hint.isEmpty() ? m_cutText : hint + '\n' + m_cutText;
}

bool CPreviewCell::event(QEvent* event)
{
    // Tool-tip events are handled here so the tip is built from the current texts each time; an
    // empty tip hides any tip on show, and returning true keeps QWidget from showing its own.
    if (event->type() == QEvent::ToolTip) {
        const QString tip = ToolTipText();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, this);
        return true;
    }
    return QWidget::event(event);
}

void CPreviewCell::SetMotion(bool on)
{
    if (m_motion.exchange(on) != on)
        Invalidate();
}

void CPreviewCell::PaintMotionMark(QPainter& painter) const
{
    if (!m_motion.load())
        return;
    // The mark's diameter is a twentieth of the cell's shorter side, at least 8 px: 320x240 gives
    // 12 and 100x80 gives 8.
    const int d = std::max(8, std::min(width(), height()) / 20);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(QColor(255, 150, 0));
    painter.drawEllipse(QRectF(width() - d - 6.5, 6.5, d, d));
    painter.restore();
}

void CPreviewCell::SetHint(const QString& text)
{
    // setToolTip runs through a queued call on the cell's thread, whatever thread calls; the text
    // is captured by value.
    QMetaObject::invokeMethod(this, [this, text] { setToolTip(text); }, Qt::QueuedConnection);
}
