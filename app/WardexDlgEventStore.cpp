// The state of the event database as the main window shows it: a line in the free-space pane's
// tool tip, and each change worth a word in status pane 1 and a notification.
#include "app/WardexDlg.h"

#include "platform/QueuedHandover.h"

#include <QLabel>
#include <QPointer>

void CWardexDlg::EventStoreChanged(const QString& state, const QString& notice)
{
    QPointer<CWardexDlg> self(this);
    QueueCall(this, [self, state, notice] {
        if (self)
            self->OnEventStoreChanged(state, notice);
    });
}

void CWardexDlg::OnEventStoreChanged(const QString& state, const QString& notice)
{
    m_eventStoreState = state;
    ApplyFreeSpaceTip();
    if (notice.isEmpty() || m_exitBegun)
        return;
    // The engine said it in pane 1 already; the notification reaches a hidden window too.
    if (m_tray)
        ShowTrayMessage(notice);
}

void CWardexDlg::ApplyFreeSpaceTip()
{
    QLabel* pane = m_wndStatusBar ? m_wndStatusBar->Pane(kFreeSpacePane) : nullptr;
    if (!pane)
        return;
    if (m_usageTip.isEmpty() && m_eventStoreState.isEmpty())
        return;  // the pane's own text stands as its tip
    QString tip = m_usageTip.isEmpty() ? m_wndStatusBar->GetText(kFreeSpacePane) : m_usageTip;
    if (!m_eventStoreState.isEmpty())
        tip += (tip.isEmpty() ? "" : "\n") + m_eventStoreState;
    pane->setToolTip(tip);
}
