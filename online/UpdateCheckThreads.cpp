#include "online/UpdateCheckThreads.h"

#include "online/HttpDownload.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <system_error>

UpdateCheckThreads::~UpdateCheckThreads()
{
    // Runs at the very end of the process, normally after FinishUpdateChecks has joined every
    // check. A check still here has had its downloads cancelled and ends within about a second;
    // one that waits for a UI thread that no longer runs its event loop would never end, so after
    // a grace period the rest are left to the process exit instead of hanging it.
    if (m_workers.empty())
        return;
    SetDownloadsCancelled(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (Worker& w : m_workers) {
        while (!w.finished->load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (w.finished->load())
            w.thread.join();
        else
            w.thread.detach();
    }
    m_workers.clear();
}

void UpdateCheckThreads::Start(std::function<void()> work)
{
    Reap();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread t([work = std::move(work), finished] {
            work();
            finished->store(true);
        });
        m_workers.push_back(Worker{std::move(t), finished});
    } catch (const std::system_error&) {
        // No thread could be started: this check does not run.
    }
}

int UpdateCheckThreads::Running()
{
    Reap();
    return static_cast<int>(m_workers.size());
}

void UpdateCheckThreads::Reap()
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->finished->load()) {
            if (it->thread.joinable())
                it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

void UpdateCheckThreads::CancelAndJoin(bool pumpEvents)
{
    if (m_workers.empty())
        return;
    SetDownloadsCancelled(true);
    const bool canPump = pumpEvents && QCoreApplication::instance() &&
                         QCoreApplication::instance()->thread() == QThread::currentThread();
    for (Worker& w : m_workers) {
        if (canPump) {
            while (!w.finished->load()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                QThread::msleep(5);
            }
        }
        if (w.thread.joinable())
            w.thread.join();
    }
    m_workers.clear();
}
