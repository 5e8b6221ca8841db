// Calls queued from worker threads to objects of the UI thread, as a thread checker sees them. Qt
// runs a queued call after everything its poster did before queuing it, and keeps concurrent
// posters apart, but with locks inside its own library, which a ThreadSanitizer build of this
// program cannot see. A poster states that order with a CQueuedCallOrder around its post, and
// CHandoverApplication takes it up before each event reaches its receiver. Outside sanitizer
// builds both add nothing.
#pragma once
#include <QApplication>
#include <type_traits>
#include <utility>

// Lives across one post (QMetaObject::invokeMethod, QCoreApplication::postEvent) to receiver from
// another thread: everything before the post, the post itself included, comes before the call
// runs and before the next post to the same receiver. Any thread.
class CQueuedCallOrder {
public:
    explicit CQueuedCallOrder(const QObject* receiver);
    ~CQueuedCallOrder();
    CQueuedCallOrder(const CQueuedCallOrder&) = delete;
    CQueuedCallOrder& operator=(const CQueuedCallOrder&) = delete;

private:
    void* m_token;
};

// Every queued call's end and destruction: whichever thread drops the call's last reference (the
// poster, when the call has already run) destroys it, and Qt counts those references inside its
// library. The call releases after running and acquires when destroyed. Any thread.
void ReleaseQueuedCalls();
void AcquireQueuedCalls();

// The body of a call queued with QueueCall. Qt copies it into the call it allocates just before
// posting that call; the copy releases once it is made, so the call as posted comes before it runs.
template <class F>
struct CQueuedCallBody {
    explicit CQueuedCallBody(F fn) : f(std::move(fn)) {}
    CQueuedCallBody(const CQueuedCallBody& o) : f(o.f) { ReleaseQueuedCalls(); }
    CQueuedCallBody(CQueuedCallBody&& o) noexcept(std::is_nothrow_move_constructible_v<F>) : f(std::move(o.f))
    {
        ReleaseQueuedCalls();
    }
    CQueuedCallBody& operator=(const CQueuedCallBody&) = delete;
    ~CQueuedCallBody() { AcquireQueuedCalls(); }
    void operator()() const
    {
        AcquireQueuedCalls();
        f();
        ReleaseQueuedCalls();
    }
    F f;
};

// Queues f for receiver's thread (Qt::QueuedConnection) from another thread, with its order stated
// to the thread checker; returns what QMetaObject::invokeMethod returns.
template <class F>
bool QueueCall(QObject* receiver, F&& f)
{
    const CQueuedCallOrder order(receiver);
    const bool queued = QMetaObject::invokeMethod(receiver, CQueuedCallBody<std::decay_t<F>>(std::forward<F>(f)),
                                                  Qt::QueuedConnection);
    ReleaseQueuedCalls();
    return queued;
}

// The application object of the program and of its tests.
class CHandoverApplication : public QApplication {
public:
    CHandoverApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* e) override;
};
