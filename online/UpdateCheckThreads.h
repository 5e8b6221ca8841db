// Owner of the update-check threads: starts each check on its own thread, forgets those that have
// ended, and at exit cancels and joins the rest. UI thread (the destructor: wherever it runs).
#pragma once
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <thread>

class UpdateCheckThreads {
public:
    UpdateCheckThreads() = default;
    ~UpdateCheckThreads();  // cancels; joins what ends within a grace period, without pumping
    UpdateCheckThreads(const UpdateCheckThreads&) = delete;
    UpdateCheckThreads& operator=(const UpdateCheckThreads&) = delete;

    // Runs work on a new thread; when no thread can be started the work is dropped.
    void Start(std::function<void()> work);
    // Threads that have not finished yet.
    int Running();
    // Sets the download cancel switch and waits for every thread. With pumpEvents the caller's
    // event loop keeps running meanwhile, so a thread waiting for the UI thread can finish.
    void CancelAndJoin(bool pumpEvents);

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void Reap();
    std::list<Worker> m_workers;
};
