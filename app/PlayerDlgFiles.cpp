// The player's file commands: open the folder, delete a recording or a photo.
#include "app/PlayerDlg.h"
#include "media/OwnFileDeleter.h"
#include "settings/RecordFolderLock.h"

#include "app/FolderOpener.h"
#include "app/PlayerView.h"
#include "options/OptionsMessageBox.h"

#include <QListWidget>
#include <QTreeWidget>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {
QString U8(const std::string& s) { return QString::fromStdString(s); }
QString TimeText(int h, int m, int s) { return QString::asprintf("%02d:%02d:%02d", h, m, s); }

// Deletes one of the program's files of folder (file below it) through the one deleter, holding
// the folder meanwhile; an empty text when it is gone, else why it stays.
QString DeleteOwnFile(const std::string& folder, const std::string& file)
{
    RecordFolderLock hold;
    if (hold.Take(folder) != RecordFolderLock::Result::Taken)
        return CPlayerDlg::tr("另一个 Wardex 正在使用这个录像文件夹，不能删除其中的文件：");
    OwnFileDeleter deleter(folder);
    switch (deleter.Delete({file})) {
    case OwnFileDeleter::Outcome::Deleted:
    case OwnFileDeleter::Outcome::Gone: return {};
    case OwnFileDeleter::Outcome::NotOwn: return CPlayerDlg::tr("这个文件不是 Wardex 录制的，不删除：");
    case OwnFileDeleter::Outcome::Open: return CPlayerDlg::tr("这个文件正被其他程序打开，不能删除：");
    default: return CPlayerDlg::tr("无法删除文件：");
    }
}
}  // namespace

void CPlayerDlg::OpenSelectedFolder()
{
    std::string folder = m_recordFolder;
    if (!m_openRecording.path.empty())
        folder = m_openRecording.path.substr(0, m_openRecording.path.rfind('/') + 1);
    else if (m_photoList->currentRow() < 0 && !m_day.path.empty())
        folder = m_day.path;
    if (!OpenFolderOrShowPath(folder, this))
        SetStatus(tr("无法打开文件夹：") + U8(folder));
}

void CPlayerDlg::DeleteSelected()
{
    QTreeWidgetItem* item = m_fileList->currentItem();
    const int index = item ? item->data(0, Qt::UserRole).toInt() : -1;
    if (index < 0 || index >= static_cast<int>(m_listing.recordings.size())) {
        SetStatus(tr("请先在列表中选择要删除的录像"));
        return;
    }
    const RecordingFile r = m_listing.recordings[static_cast<size_t>(index)];
    const QString shown = U8(m_day.name) + " " + TimeText(r.hour, r.minute, r.second) + " " + CameraText(r.camera);
    const QString refused = tr("这个录像正在录制中，不能删除：\n") + shown;
    if (InUse(r.path)) {
        COptionsMessageBox::Show(this, QMessageBox::Warning, refused);
        return;
    }
    if (COptionsMessageBox::Show(this, QMessageBox::Question, tr("确定要删除这个录像吗？删除后无法恢复。\n") + shown,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // A run may have started while the question was open.
    if (InUse(r.path)) {
        COptionsMessageBox::Show(this, QMessageBox::Warning, refused);
        return;
    }
    // Nothing of this window may hold the file while it is deleted: the measuring of lengths
    // stops (it starts again with the new listing) and the player lets go of it.
    m_measurer->Stop();
    if (r.path == m_openPath) {
        m_decoder->CloseAndWait();
        m_openPath.clear();
        m_openRecording = RecordingFile();
        m_shown = DecoderState();
    }
    // The recording goes with its events, so the timeline shows no mark of it any more.
    if (const QString why = DeleteOwnFile(m_recordFolder, m_day.name + "/" + r.name); !why.isEmpty()) {
        COptionsMessageBox::Show(this, QMessageBox::Warning, why + "\n" + U8(r.path));
        FillDay();
        return;
    }
    FillDay();
    ShowState();
    SetStatus(tr("已删除录像：") + shown);
}


void CPlayerDlg::DeleteSelectedPhoto()
{
    const int row = m_photoList->currentRow();
    if (row < 0 || row >= static_cast<int>(m_listing.photos.size())) {
        SetStatus(tr("请先在列表中选择要删除的照片"));
        return;
    }
    const PhotoFile p = m_listing.photos[static_cast<size_t>(row)];
    const QString shown = U8(m_day.name) + " " + TimeText(p.hour, p.minute, p.second) + " " + CameraText(p.camera);
    if (COptionsMessageBox::Show(this, QMessageBox::Question, tr("确定要删除这张照片吗？删除后无法恢复。\n") + shown,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    if (const QString why = DeleteOwnFile(m_recordFolder, p.name); !why.isEmpty()) {
        COptionsMessageBox::Show(this, QMessageBox::Warning, why + "\n" + U8(p.path));
        return;
    }
    m_photo = QImage();
    m_view->SetImage(m_photo);
    FillDays();
    SetStatus(tr("已删除照片：") + shown);
}
