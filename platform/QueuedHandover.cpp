#include "platform/QueuedHandover.h"

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace {
void Acquire(void* token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(token);
#else
    (void)token;
#endif
}

void Release(void* token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(token);
#else
    (void)token;
#endif
}
}  // namespace

char g_queuedCalls;  // its address stands for the end of every queued call

void ReleaseQueuedCalls() { Release(&g_queuedCalls); }
void AcquireQueuedCalls() { Acquire(&g_queuedCalls); }

// The receiver's address stands for its queue of posted events.
CQueuedCallOrder::CQueuedCallOrder(const QObject* receiver) : m_token(const_cast<QObject*>(receiver))
{
    Acquire(m_token);
}

CQueuedCallOrder::~CQueuedCallOrder() { Release(m_token); }

bool CHandoverApplication::notify(QObject* receiver, QEvent* e)
{
    Acquire(receiver);
    AcquireQueuedCalls();
    return QApplication::notify(receiver, e);
}
