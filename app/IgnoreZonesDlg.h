// The dialog in which a user draws the zones of a camera's picture where motion is ignored: the
// camera's current picture with its zones over it. Dragging draws a new zone, a right click
// removes the zone under the pointer, "全部清除" removes them all. Zones are kept as fractions of
// the picture (0..1 on both axes). UI thread only.
#pragma once
#include <QDialog>
#include <QImage>
#include <QRectF>
#include <QWidget>
#include <vector>

class CZoneCanvas : public QWidget {
    Q_OBJECT
public:
    // picture may be null (no picture yet); pictureSize gives the shape of the camera's pictures.
    CZoneCanvas(const QImage& picture, QSize pictureSize, QWidget* parent = nullptr);
    void SetZones(std::vector<QRectF> zones);
    const std::vector<QRectF>& Zones() const { return m_zones; }
    const QImage& Picture() const { return m_picture; }
    // Where the picture is painted, in the canvas's coordinates.
    QRect PictureRect() const;
    QSize sizeHint() const override;

signals:
    void zonesChanged();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QPointF Fraction(const QPoint& p) const;
    QRectF OnScreen(const QRectF& zone) const;

    QImage m_picture;
    QSize m_pictureSize;
    std::vector<QRectF> m_zones;
    bool m_dragging = false;
    QPointF m_from, m_to;  // the zone being drawn, in fractions
};

class CIgnoreZonesDlg : public QDialog {
    Q_OBJECT
public:
    CIgnoreZonesDlg(const QString& camera, const QImage& picture, QSize pictureSize, std::vector<QRectF> zones,
                    QWidget* parent = nullptr);
    const std::vector<QRectF>& Zones() const;
    CZoneCanvas* Canvas() const { return m_canvas; }

private:
    CZoneCanvas* m_canvas = nullptr;
};
