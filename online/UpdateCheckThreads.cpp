#include "online/UpdateCheckThreads.h"

#include "online/HttpDownload.h"

#include <QCoreApplication>
#include <QThread>

UpdateCheckThreads::~UpdateCheckThreads() { CancelAndJoin(false); }

void UpdateCheckThreads::Start(std::function<void()> work)
{
    Reap();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread t([work = std::move(work), finished] {
        work();
        finished->store(true);
    });
    m_workers.push_back(Worker{std::move(t), finished});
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
