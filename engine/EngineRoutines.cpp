// The engine's small routines: its threads, time formatting, the preview grid
// and the names of recordings and photos.
#include "engine/MonitorEngine.h"
#include "media/RecordingNames.h"

#include "platform/ThreadStart.h"

#include <QByteArray>
#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>

// Returns null when the thread cannot be started; m_finished is set only after body returns.
std::unique_ptr<CEngineThread> CEngineThread::Start(std::function<void()> body)
{
    std::unique_ptr<CEngineThread> t(new CEngineThread());
    CEngineThread* self = t.get();
    if (!TryStartThread(t->m_thread, [self, body = std::move(body)] {
            body();
            self->m_finished = true;
        }))
        return nullptr;
    return t;
}

// Destruction waits for the thread unless Detach was called.
CEngineThread::~CEngineThread() { Join(); }

void CEngineThread::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void CEngineThread::Detach()
{
    if (m_thread.joinable())
        m_thread.detach();
}

std::string FormatTime(const char* format, time_t t)
{
    if (!format)
        return {};
    struct tm tmv;
    if (!localtime_r(&t, &tmv))
        return {};
    char buf[128];
    // strftime gives 0 when the text would not fit in 128 bytes, so an empty string comes back.
    size_t n = strftime(buf, sizeof buf, format, &tmv);
    return std::string(buf, n);
}

void ChooseLayout(int n, int& rows, int& cols)
{
    if (n <= 1) { rows = 1; cols = 1; }
    else if (n == 2) { rows = 1; cols = 2; }
    else if (n <= 4) { rows = 2; cols = 2; }
    else if (n <= 6) { rows = 2; cols = 3; }
    else if (n <= 9) { rows = 3; cols = 3; }
    else if (n <= 12) { rows = 3; cols = 4; }
    else {
        // Beyond twelve the grid is square: 13 cameras give ceil(sqrt 13) = 4, a 4 by 4 grid.
        rows = cols = static_cast<int>(std::ceil(std::sqrt(static_cast<float>(n))));
    }
}

bool StoredLayoutFits(int rows, int cols, int n)
{
    // The product is taken in 64 bits so that large stored values cannot overflow.
    return rows > 0 && cols > 0 && static_cast<int64_t>(rows) * cols >= n;
}

int CellExtent(int areaExtent, int count)
{
    if (count <= 0)
        count = 1;
    // This leaves 2 pixels between cells: 1000 across 3 gives 1002 / 3 - 2 = 332, and 3 × 332 + 2
    // × 2 = 1000. The result is never below 1.
    return std::max(1, (areaExtent + 2) / count - 2);
}

std::string RecordingFileName(const std::string& dayFolder, time_t t0, int number)
{
    // dayFolder is joined as given, so it must already end with its separator.
    return dayFolder + FormatTime("%H：%M：%S", t0) + " #" + std::to_string(number) + ".avi";
}

std::string NextCopyRecordingFileName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    RecordingName name;
    // The result is empty when the name is not a recording's or its copy count has reached 999.
    if (!ParseRecordingName(path.substr(folder.size()), name) || name.copy >= 999)
        return {};
    ++name.copy;
    return folder + MakeRecordingName(name);
}

std::string PhotoFileName(const std::string& saveFolder, time_t t, int number)
{
    return saveFolder + "[" + FormatTime("%Y%m%d%H%M%S", t) + "]#" + std::to_string(number) + ".jpg";
}

