// What the monitoring engine and the update check tell the main window: status texts go to the
// status bar, a stopped channel and a check's result become window messages handled on the UI
// thread, a lost camera a notice from the notification icon.
#include "app/WardexDlg.h"

#include "engine/CameraChannel.h"

#include "platform/QueuedHandover.h"

#include <QLabel>
#include <QPointer>

void CWardexDlg::StatusText(const QString& text)
{
    if (m_wndStatusBar)
        m_wndStatusBar->SetText(1, text);
}

void CWardexDlg::RunStateText(const QString& text)
{
    SetFirstPane(text, QString());
}

void CWardexDlg::SetFirstPane(const QString& text, const QString& tip)
{
    if (!m_wndStatusBar)
        return;
    m_wndStatusBar->SetText(0, text);
    QPointer<CWardexDlg> self(this);
    QueueCall(this, [self, tip] {
        if (self && self->m_wndStatusBar && self->m_wndStatusBar->Pane(0))
            self->m_wndStatusBar->Pane(0)->setToolTip(tip);
    });
}

void CWardexDlg::ChannelStopped(CameraChannel* channel)
{
    SendMessage(WM_CHANNEL_STOPPED, reinterpret_cast<WPARAM>(channel), 0);
}

void CWardexDlg::CameraSignal(int number, const QString& name, bool lost)
{
    if (!lost)
        return;
    QPointer<CWardexDlg> self(this);
    QueueCall(this, [self, number, name] {
        if (self)
            self->OnCameraLost(number, name);
    });
}

void CWardexDlg::RecordingChanged()
{
    QPointer<CWardexDlg> self(this);
    QueueCall(this, [self] {
        if (self)
            self->RefreshRecordingState();
    });
}

void CWardexDlg::UpdateStatus(const QString& text)
{
    // A long explanation does not fit the pane: it says the short form, the whole in its tip.
    const QString shown = ShortUpdateStatus(text);
    SetFirstPane(shown, shown == text ? QString() : text);
}

void CWardexDlg::UpdateChecked(uintptr_t result) { SendMessage(WM_UPDATE_CHECKED, result, 0); }
