// The main window's menu on a camera's preview cell, one camera shown alone over the preview
// area, and the drawing of the camera's ignore zones over its live picture.
#include "app/WardexDlg.h"

#include "app/IgnoreZonesDlg.h"
#include "devices/CvvImage.h"
#include "devices/PreviewCell.h"
#include "engine/CameraChannel.h"
#include "settings/IgnoreZones.h"

#include <QKeySequence>
#include <QMenu>
#include <QPointer>

namespace {

// The channel of the run shown in cell, or null.
CameraChannel* ChannelOfCell(const CPreviewCell* cell)
{
    for (CameraChannel* ch : g_channels)
        if (ch && cell && ch->cell == cell)
            return ch;
    return nullptr;
}

}  // namespace

QMenu* CWardexDlg::CellMenu(CPreviewCell* cell)
{
    // Only a cell that belongs to a channel of the run gets a menu; for a null or unassigned cell
    // this returns null and no menu pops up.
    CameraChannel* ch = ChannelOfCell(cell);
    if (!ch)
        return nullptr;
    auto* menu = new QMenu(this);
    // The menu deletes itself once closed, so callers that pop it up never free it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* zones = menu->addAction(tr("设置忽略区域…"));
    zones->setObjectName("ignoreZonesAction");
    const int number = ch->number;
    // The action keeps the camera number, not the channel; EditIgnoreZones looks the channel up
    // again when it fires.
    connect(zones, &QAction::triggered, this, [this, number] { EditIgnoreZones(number); });
    const bool alone = CellShownAlone() == cell;
    QAction* size = menu->addAction(alone ? tr("返回全部画面") : tr("单独显示"));
    size->setObjectName(alone ? "showAllCellsAction" : "showCellAloneAction");
    size->setShortcut(alone ? QKeySequence(Qt::Key_F11) : QKeySequence());
    // If the cell is deleted before the action fires, target reads null, and ToggleCellAlone can
    // then only return to all cells.
    QPointer<CPreviewCell> target(cell);
    connect(size, &QAction::triggered, this, [this, target] { ToggleCellAlone(target); });
    return menu;
}

void CWardexDlg::ToggleCellAlone(CPreviewCell* cell)
{
    // While any cell is shown alone, the toggle returns to all cells, whichever cell was passed.
    if (CellShownAlone())
        ShowCellAlone(nullptr);
    else if (cell && ChannelOfCell(cell))
        ShowCellAlone(cell);
}

void CWardexDlg::OnPreviewContextMenu(const QPoint& pos)
{
    QWidget* w = m_wndPreview->childAt(pos);
    // Walk up from the widget under the pointer to the preview cell holding it; null when the
    // point lies outside every cell.
    while (w && !qobject_cast<CPreviewCell*>(w))
        w = w->parentWidget();
    if (QMenu* menu = CellMenu(qobject_cast<CPreviewCell*>(w)))
        menu->popup(m_wndPreview->mapToGlobal(pos));
}

bool CWardexDlg::EditIgnoreZones(int number)
{
    CameraChannel* ch = nullptr;
    // There is no break, so with duplicate numbers the last matching channel is used.
    for (CameraChannel* c : g_channels)
        if (c && c->number == number)
            ch = c;
    if (!ch || !ch->cell)
        return false;
    // The live picture as the cell shows it, without the bars beside it.
    QImage picture;
    CDC* dc = ch->cell->GetDC();
    if (dc->HasPicture()) {
        const QImage canvas = dc->CopyImage();
        const RECT fit = CvvImage::FitRect(ch->width, ch->height, RECT{0, 0, canvas.width(), canvas.height()});
        // QRect from two points includes both corners, so the exclusive right and bottom of the
        // RECT are reduced by one.
        picture = canvas.copy(QRect(QPoint(fit.left, fit.top), QPoint(fit.right - 1, fit.bottom - 1)));
    }
    CIgnoreZonesDlg dlg(ch->cell->CaptionText(), picture, QSize(ch->width, ch->height), IgnoreZones::Of(number), this);
    dlg.setObjectName("ignoreZonesDialog");
    if (dlg.exec() != QDialog::Accepted)
        return false;
    // A failed store returns false before the change is announced.
    if (!IgnoreZones::Store(number, dlg.Zones()))
        return false;
    IgnoreZonesChanged();
    return true;
}
