// One cell of the preview grid: canvas painting, window text, the "no signal" notice and the recording notices.
#include "devices/PreviewCell.h"

#include <QFont>
#include <QPainter>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QStringList>
#include <QThread>

namespace {
const QColor kBackground(24, 24, 24);
const QColor kTextColour(220, 220, 220);
const QColor kNoticeColour(255, 196, 64);

// A notice in a band at the top of area; over a picture the band is darkened so it can be read.
void PaintNotice(QPainter& painter, const QRect& area, const QString& notice, bool overPicture)
{
    if (notice.isEmpty() || area.height() <= 0) return;
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    QRect used = painter.boundingRect(area, flags, notice);
    if (overPicture)
        painter.fillRect(QRect(area.left() - 4, area.top() - 4, area.width() + 8, used.height() + 8),
                         QColor(0, 0, 0, 170));
    painter.setPen(kNoticeColour);
    painter.drawText(area, flags, notice);
}
}  // namespace

CPreviewCell::CPreviewCell(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("cell"));
    setProperty("controlId", kPreviewCellId);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CPreviewCell::~CPreviewCell() = default;

const QString& CPreviewCell::SignalLostText()
{
    static const QString text = QStringLiteral("无视频信号");
    return text;
}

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
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_updatePending.store(false);
            update();
        },
        Qt::QueuedConnection);
}

void CPreviewCell::SetSignalLost(bool lost)
{
    if (m_signalLost.exchange(lost) != lost) Invalidate();
}

void CPreviewCell::SetSignalLostTime(const QString& text)
{
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        if (m_lostTime == text) return;
        m_lostTime = text;
    }
    if (m_signalLost.load()) Invalidate();
}

QString CPreviewCell::SignalLostTime() const
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_lostTime;
}

void CPreviewCell::SetCellRect(const QRect& rect)
{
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
    const bool pictured = !lost && m_dc.PaintOnto(painter, QPoint(0, 0));
    const QRect inner = rect().adjusted(4, 4, -4, -4);
    const QString notice = NoticeText();
    if (pictured) {
        PaintNotice(painter, inner, notice, true);
        return;
    }

    const QString text = GetWindowText();
    QRect below = inner;
    if (!text.isEmpty()) {
        painter.setPen(kTextColour);
        QRect used;
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text, &used);
        below.setTop(used.bottom() + 4);
    }
    PaintNotice(painter, below, notice, false);
    if (lost) {
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(std::max(12, std::min(height() / 6, width() / 8)));
        painter.setFont(font);
        painter.setPen(kNoticeColour);
        const QString time = SignalLostTime();
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap,
                         time.isEmpty() ? SignalLostText() : SignalLostText() + '\n' + time);
    }
}
