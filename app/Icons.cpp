/*
 * Paints the program's icons in code instead of loading image files. Draw works on a 32-unit grid
 * scaled to each pixmap size, and MakeIcon bundles 16 to 64 px renderings into one QIcon.
 * ProgramIcon takes a theme icon named wardex when the theme search finds one and otherwise the
 * drawn camera. AddInstalledIconPath adds a share/icons folder beside an accepted program folder
 * to the theme search paths, so it has to run before ProgramIcon for that icon to be found there.
 */
#include "app/Icons.h"

#include "settings/SettingsStore.h"
#include "settings/ResourceFolder.h"

#include <QDir>

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

QPixmap Draw(IconId id, int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // All coordinates are written for 32 px; at 16 px shapes and pen widths are halved.
    p.scale(size / 32.0, size / 32.0);
    QPen outline(QColor(40, 40, 40), 1.5);
    switch (id) {
    case IconId::Program: {
        // A dome camera with its lens.
        p.setPen(outline);
        p.setBrush(QColor(60, 90, 140));
        p.drawRoundedRect(QRectF(3, 6, 26, 9), 3, 3);
        p.setBrush(QColor(220, 225, 235));
        // Angles are in sixteenths of a degree: starting at 9 o'clock and sweeping 180 degrees
        // counterclockwise draws the lower half, the dome hanging under the body.
        p.drawChord(QRectF(6, 8, 20, 20), 180 * 16, 180 * 16);
        p.setBrush(QColor(20, 20, 30));
        p.drawEllipse(QPointF(16, 20), 4.5, 4.5);
        p.setBrush(QColor(200, 30, 30));
        p.drawEllipse(QPointF(16, 20), 1.8, 1.8);
        break;
    }
    case IconId::Start:
        p.setPen(outline);
        p.setBrush(QColor(210, 30, 30));
        p.drawEllipse(QPointF(16, 16), 12, 12);
        p.setBrush(QColor(255, 120, 120));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(12.5, 12.5), 3.5, 3.5);
        break;
    case IconId::Stop:
        p.setPen(outline);
        p.setBrush(QColor(70, 70, 80));
        p.drawRoundedRect(QRectF(6, 6, 20, 20), 3, 3);
        break;
    case IconId::Photo: {
        p.setPen(outline);
        p.setBrush(QColor(90, 90, 100));
        p.drawRoundedRect(QRectF(3, 9, 26, 18), 3, 3);
        p.drawRect(QRectF(11, 5, 10, 5));
        p.setBrush(QColor(230, 230, 240));
        p.drawEllipse(QPointF(16, 18), 6.5, 6.5);
        p.setBrush(QColor(40, 80, 160));
        p.drawEllipse(QPointF(16, 18), 3.5, 3.5);
        p.setBrush(QColor(255, 210, 60));
        p.drawRect(QRectF(23, 12, 3, 2));
        break;
    }
    case IconId::Help:
        p.setPen(outline);
        p.setBrush(QColor(40, 120, 200));
        p.drawEllipse(QPointF(16, 16), 13, 13);
        p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // A negative span runs clockwise from 9 o'clock over the top and down the right, forming
        // the hook of the question mark.
        p.drawArc(QRectF(11, 7, 10, 10), 180 * 16, -250 * 16);
        p.drawLine(QPointF(16, 17), QPointF(16, 19));
        p.drawPoint(QPointF(16, 24));
        break;
    case IconId::Options: {
        p.setPen(outline);
        p.setBrush(QColor(120, 130, 145));
        QPainterPath gear;
        // Eight teeth 45 degrees apart, each reaching from 14 to 8 units above the centre. They
        // are drawn before the 9.5 disc so the disc covers their inner ends.
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(16, 16);
            p.rotate(i * 45);
            p.drawRect(QRectF(-2.5, -14, 5, 6));
            p.restore();
        }
        p.drawEllipse(QPointF(16, 16), 9.5, 9.5);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(16, 16), 4, 4);
        break;
    }
    case IconId::Update: {
        p.setPen(QPen(QColor(30, 150, 60), 4, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // The arc leaves a gap at the upper right, where the arrowhead is drawn.
        p.drawArc(QRectF(6, 6, 20, 20), 60 * 16, 270 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 150, 60));
        QPolygonF arrow{QPointF(18, 2), QPointF(27, 8), QPointF(18, 13)};
        p.drawPolygon(arrow);
        break;
    }
    }
    return pm;
}

}  // namespace

QIcon MakeIcon(IconId id)
{
    QIcon icon;
    // Several sizes let QIcon pick a sharp pixmap rather than scaling one.
    for (int s : {16, 24, 32, 48, 64})
        icon.addPixmap(Draw(id, s));
    return icon;
}

QIcon ProgramIcon()
{
    // fromTheme returns the drawn fallback when no theme holds the name.
    return QIcon::fromTheme(QStringLiteral("wardex"), MakeIcon(IconId::Program));
}

void AddInstalledIconPath()
{
    const std::string exeFolder = SettingsStore::GetProgramFolder();
    if (!IsInstalledLayout(exeFolder))
        return;
    // cleanPath folds the .. so the comparison with the existing entries below matches.
    const QString icons = QDir::cleanPath(QString::fromStdString(exeFolder + "../share/icons"));
    QStringList paths = QIcon::themeSearchPaths();
    // Calling again does not add the folder twice.
    if (!paths.contains(icons)) {
        paths.append(icons);
        QIcon::setThemeSearchPaths(paths);
    }
}
