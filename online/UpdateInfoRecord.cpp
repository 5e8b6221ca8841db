/*
 * Defines the shared record g_updateInfo; Copy, Modify and Reset each hold the one mutex for their
 * whole step.
 */
#include "online/UpdateInfoRecord.h"

UpdateInfoRecord g_updateInfo;

UpdateInfo UpdateInfoRecord::Copy() const
{
    std::lock_guard lock(m_mutex);
    return m_info;
}

void UpdateInfoRecord::Modify(const std::function<void(UpdateInfo&)>& change)
{
    std::lock_guard lock(m_mutex);
    change(m_info);
}

void UpdateInfoRecord::Reset(const UpdateInfo& info)
{
    std::lock_guard lock(m_mutex);
    m_info = info;
}
