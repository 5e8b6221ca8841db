// The process-wide update record g_updateInfo behind a lock. Any thread: writers change it in one
// locked step, readers take a copy.
#pragma once
#include "online/UpdateInfo.h"

#include <functional>
#include <mutex>

class UpdateInfoRecord {
public:
    UpdateInfoRecord() = default;
    UpdateInfoRecord(const UpdateInfoRecord&) = delete;
    UpdateInfoRecord& operator=(const UpdateInfoRecord&) = delete;

    // A consistent copy of the whole record.
    UpdateInfo Copy() const;
    // Runs change on the record while holding the lock; change must not block.
    void Modify(const std::function<void(UpdateInfo&)>& change);
    // Replaces the whole record (tests and start-up).
    void Reset(const UpdateInfo& info = UpdateInfo());

private:
    mutable std::mutex m_mutex;
    UpdateInfo m_info;
};

// Created empty at program start; the start-up sets its help address (InitUpdateInfo).
extern UpdateInfoRecord g_updateInfo;
