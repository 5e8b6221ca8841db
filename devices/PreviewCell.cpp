// One cell of the preview grid: canvas painting, window text and the "no signal" notice.
#include "devices/PreviewCell.h"

#include <QFont>
#include <QPainter>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QThread>

namespace {
const QColor kBackground(24, 24, 24);
const QColor kTextColour(220, 220, 220);
const QColor kNoticeColour(255, 196, 64);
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
    if (pictured) return;

    const QRect inner = rect().adjusted(4, 4, -4, -4);
    const QString text = GetWindowText();
    if (!text.isEmpty()) {
        painter.setPen(kTextColour);
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    }
    if (lost) {
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(std::max(12, std::min(height() / 6, width() / 8)));
        painter.setFont(font);
        painter.setPen(kNoticeColour);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, SignalLostText());
    }
}
