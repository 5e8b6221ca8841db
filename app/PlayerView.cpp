/*
 * Shows either an image or a text, never both, since each setter clears the other and schedules a
 * repaint. paintEvent fills the whole widget, then draws the image scaled and centred, or else the
 * text wrapped and centred.
 */
#include "app/PlayerView.h"

#include <QPainter>
#include <QPixmap>

CPlayerView::CPlayerView(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(320, 240);
    // paintEvent fills every pixel first, so Qt need not clear the background beforehand.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CPlayerView::SetImage(const QImage& image)
{
    m_image = image;
    m_text.clear();
    update();
}

void CPlayerView::SetText(const QString& text)
{
    m_image = QImage();
    m_text = text;
    update();
}

void CPlayerView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(20, 20, 24));
    if (!m_image.isNull()) {
        QSize size = m_image.size().scaled(this->size(), Qt::KeepAspectRatio);
        // E.g. a 1280x720 image in a 640x480 widget scales to 640x360 and is placed at (0, 60).
        QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, m_image);
        return;
    }
    p.setPen(QColor(200, 200, 205));
    p.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, m_text);
}

QIcon PlaybackIcon()
{
    QIcon icon;
    // Each size is drawn on a 32-unit grid scaled to it (16 px is half scale); QIcon picks the
    // closest size.
    for (int size : {16, 24, 32, 48, 64}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 32.0, size / 32.0);
        p.setPen(QPen(QColor(40, 40, 40), 1.5));
        p.setBrush(QColor(70, 75, 90));
        p.drawRoundedRect(QRectF(3, 6, 26, 20), 2, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(230, 230, 235));
        // Five square holes along the top and bottom edges of the frame.
        for (int i = 0; i < 5; ++i) {
            p.drawRect(QRectF(5 + i * 5, 7.5, 2.5, 2.5));
            p.drawRect(QRectF(5 + i * 5, 22, 2.5, 2.5));
        }
        p.setBrush(QColor(40, 170, 70));
        p.drawPolygon(QPolygonF{QPointF(13, 11.5), QPointF(21, 16), QPointF(13, 20.5)});
        icon.addPixmap(pm);
    }
    return icon;
}
