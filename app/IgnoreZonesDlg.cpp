/*
 * The canvas paints the camera's picture letterboxed to its own aspect ratio and lays the zones
 * over it, each zone held as a 0..1 fraction of the picture. Mouse press, move and release turn
 * pointer positions into fractions through PictureRect, so a zone keeps its place on the picture
 * at any widget size. The dialog stacks a hint, the canvas and the OK, Cancel and clear buttons in
 * one column. It hands the starting zones to the canvas, and Zones() reads the edited list back
 * from the canvas after the dialog closes.
 */
#include "app/IgnoreZonesDlg.h"

#include "platform/DialogFrame.h"
#include "settings/IgnoreZones.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {
const QColor kZoneFill(230, 40, 40, 90);
const QColor kZoneLine(230, 40, 40);
}  // namespace

CZoneCanvas::CZoneCanvas(const QImage& picture, QSize pictureSize, QWidget* parent)
    : QWidget(parent), m_picture(picture), m_pictureSize(pictureSize.isEmpty() ? QSize(4, 3) : pictureSize)
{
    setObjectName("zoneCanvas");
    setMinimumSize(320, 240);
    setCursor(Qt::CrossCursor);
}

// A 1920x1080 camera scales to 640x360; the shape of the camera's picture, not the loaded image,
// sets the hint.
QSize CZoneCanvas::sizeHint() const { return m_pictureSize.scaled(640, 480, Qt::KeepAspectRatio); }

void CZoneCanvas::SetZones(std::vector<QRectF> zones)
{
    m_zones = std::move(zones);
    update();
    // zonesChanged is emitted on every call, even when the new list equals the old one.
    emit zonesChanged();
}

QRect CZoneCanvas::PictureRect() const
{
    // Example: an 800x480 canvas and a 1920x1080 picture give an 800x450 picture rectangle at
    // (0,15), with 15-pixel bars above and below.
    const QSize s = m_pictureSize.scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
}

QPointF CZoneCanvas::Fraction(const QPoint& p) const
{
    const QRect r = PictureRect();
    // std::max(1, ...) avoids a division by zero when the rectangle is empty. The clamp puts a
    // press in the bars on the nearest picture edge, so a zone never reaches outside 0..1.
    return {std::clamp(double(p.x() - r.left()) / std::max(1, r.width()), 0.0, 1.0),
            std::clamp(double(p.y() - r.top()) / std::max(1, r.height()), 0.0, 1.0)};
}

QRectF CZoneCanvas::OnScreen(const QRectF& zone) const
{
    const QRect r = PictureRect();
    return QRectF(r.left() + zone.x() * r.width(), r.top() + zone.y() * r.height(), zone.width() * r.width(),
                  zone.height() * r.height());
}

void CZoneCanvas::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(32, 32, 36));
    const QRect r = PictureRect();
    if (m_picture.isNull()) {
        p.fillRect(r, QColor(60, 60, 66));
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignCenter, tr("还没有画面"));
    } else {
        p.drawImage(r, m_picture);
    }
    p.setPen(QPen(kZoneLine, 2));
    for (const QRectF& z : m_zones) {
        // The same fraction-to-pixel mapping is used for filling and outlining, so the two always
        // line up.
        p.fillRect(OnScreen(z), kZoneFill);
        p.drawRect(OnScreen(z));
    }
    if (m_dragging) {
        p.setPen(QPen(kZoneLine, 1, Qt::DashLine));
        // normalized() makes a drag up or to the left give a positive width and height.
        p.drawRect(OnScreen(QRectF(m_from, m_to).normalized()));
    }
}

void CZoneCanvas::mousePressEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
        m_dragging = true;
        m_from = m_to = Fraction(pos);
    } else if (e->button() == Qt::RightButton) {
        // The zone drawn last lies on top.
        const QPointF at = Fraction(pos);
        // The search runs from the back so the zone drawn last wins. std::next(it).base() is the
        // forward iterator to the same element, and only one zone goes per click.
        for (auto it = m_zones.rbegin(); it != m_zones.rend(); ++it) {
            if (it->contains(at)) {
                m_zones.erase(std::next(it).base());
                update();
                emit zonesChanged();
                break;
            }
        }
    }
}

void CZoneCanvas::mouseMoveEvent(QMouseEvent* e)
{
    if (!m_dragging)
        return;
    m_to = Fraction(e->position().toPoint());
    update();
}

void CZoneCanvas::mouseReleaseEvent(QMouseEvent* e)
{
    // Releasing a button other than the left one leaves the drag running.
    if (!m_dragging || e->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    m_to = Fraction(e->position().toPoint());
    const QRectF z = QRectF(m_from, m_to).normalized();
    // A plain click, or a zone thinner than kMinSide on either axis, is dropped. The update below
    // still runs so the dashed rectangle disappears.
    if (z.width() >= IgnoreZones::kMinSide && z.height() >= IgnoreZones::kMinSide) {
        m_zones.push_back(z);
        emit zonesChanged();
    }
    update();
}

CIgnoreZonesDlg::CIgnoreZonesDlg(const QString& camera, const QImage& picture, QSize pictureSize,
                                 std::vector<QRectF> zones, QWidget* parent)
    : QDialog(parent, kDialogFrameFlags)
{
    setWindowTitle(tr("忽略区域") + " - " + camera);
    auto* hint = new QLabel(tr("在画面上拖动鼠标画出矩形，这些区域里的移动不会被当作事件。右键单击一个区域可以删除它。"), this);
    hint->setWordWrap(true);
    m_canvas = new CZoneCanvas(picture, pictureSize, this);
    m_canvas->SetZones(std::move(zones));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("取消"));
    QPushButton* clear = buttons->addButton(tr("全部清除"), QDialogButtonBox::ResetRole);
    clear->setObjectName("clearZonesButton");
    auto* v = new QVBoxLayout(this);
    v->addWidget(hint);
    v->addWidget(m_canvas, 1);
    v->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Clearing goes through SetZones, so the canvas repaints and emits zonesChanged.
    connect(clear, &QPushButton::clicked, this, [this] { m_canvas->SetZones({}); });
}

// Returns a reference into the canvas, so it is valid only while the dialog exists.
const std::vector<QRectF>& CIgnoreZonesDlg::Zones() const { return m_canvas->Zones(); }
