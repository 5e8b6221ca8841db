// The storage rules of the recording folder as the main window runs them: a pass at start and
// once a minute on a thread of its own (which holds the folder's lock for its length, or does
// nothing while another Wardex holds it), its outcome in the status bar.
#include "app/WardexDlg.h"

#include "engine/CameraChannel.h"
#include "engine/EngineState.h"
#include "options/StorageGroup.h"
#include "settings/SettingsStore.h"

#include <QLabel>
#include <cstdio>

bool CWardexDlg::ApplyStorageRules(bool announce)
{
    if (m_exitBegun)
        return false;
    const std::string folder = m_strSaveFolder.empty() ? theSettings.savepath : m_strSaveFolder;
    if (folder.empty())
        return false;
    StorageLimits limits;
    limits.maxDays = CStorageGroup::StoredDays();
    limits.maxGiB = CStorageGroup::StoredGiB();
    std::vector<std::string> inUse;
    for (CameraChannel* ch : g_channels)
        inUse.push_back(ch->CurrentFileName());
    QPointer<CWardexDlg> self(this);
    return m_storage.Start(folder, std::move(inUse), limits, [self, announce](const StoragePassResult& r) {
        // The keeper is stopped before the window goes; the call is dropped if it went first.
        QMetaObject::invokeMethod(self.data(), [self, r, announce] {
            if (self)
                self->OnStoragePassDone(r, announce);
        }, Qt::QueuedConnection);
    });
}

void CWardexDlg::OnStoragePassDone(const StoragePassResult& r, bool announce)
{
    const QString text = QString::fromStdString(r.statusText);
    // A pass in a folder another Wardex holds looked at nothing: the space used stays as it was.
    if (!r.folderHeldElsewhere)
        m_usageTip = QString::fromStdString(UsageText(r.usage));
    ApplyFreeSpaceTip();
    const bool acted = !r.deletedByAge.empty() || !r.deletedByTotal.empty() || r.failedDeletions > 0;
    if (acted && m_wndStatusBar)
        m_wndStatusBar->SetText(1, text);
    else if (announce && CStatusBarCtrl::EchoWanted())
        // Pane 1 keeps the start-up notices; the space used goes to the terminal.
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    if (acted)
        RefreshFreeSpace();
}
