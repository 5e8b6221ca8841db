#include "platform/WindowMessages.h"

#include "platform/QueuedHandover.h"
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// A sent message as its sender waits for it: the handler's result, and whether the call is over.
struct SentCall {
    std::mutex mutex;
    std::condition_variable done;
    bool over = false;
    LRESULT result = 0;
};

// Owned by the queued call only: it ends the sender's wait when the call is destroyed, after the
// handler has run, or without running it when the window went away first (Qt drops the call).
struct SentCallRelease {
    explicit SentCallRelease(std::shared_ptr<SentCall> c) : call(std::move(c)) {}
    ~SentCallRelease()
    {
        std::lock_guard lock(call->mutex);
        call->over = true;
        call->done.notify_all();
    }
    SentCallRelease(const SentCallRelease&) = delete;
    SentCallRelease& operator=(const SentCallRelease&) = delete;
    std::shared_ptr<SentCall> call;
};
}  // namespace


LRESULT CMessageTarget::SendMessage(unsigned msg, WPARAM wParam, LPARAM lParam)
{
    QObject* ctx = m_context.data();
    if (!ctx)
        return 0;
    if (ctx->thread() == QThread::currentThread())
        return WindowProc(msg, wParam, lParam);
    // The caller waits on a mutex and condition of its own rather than on Qt's blocking
    // connection: the handover of the handler's result (and of whatever the handler changed) is
    // then ordered by primitives that a thread checker sees as well.
    auto call = std::make_shared<SentCall>();
    auto release = std::make_shared<SentCallRelease>(call);
    const bool queued = QueueCall(ctx, [this, msg, wParam, lParam, call, release = std::move(release)] {
        const LRESULT r = WindowProc(msg, wParam, lParam);
        std::lock_guard lock(call->mutex);
        call->result = r;
    });
    if (!queued)
        return 0;
    std::unique_lock lock(call->mutex);
    call->done.wait(lock, [&] { return call->over; });
    return call->result;
}

bool CMessageTarget::PostMessage(unsigned msg, WPARAM wParam, LPARAM lParam)
{
    QObject* ctx = m_context.data();
    if (!ctx)
        return false;
    QPointer<QObject> guard(ctx);
    return QueueCall(ctx, [this, guard, msg, wParam, lParam] { if (guard) WindowProc(msg, wParam, lParam); });
}
