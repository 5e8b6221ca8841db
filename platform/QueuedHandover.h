// Calls queued from worker threads to objects of the UI thread, as a thread checker sees them. Qt
// runs a queued call after everything its poster did before queuing it, and keeps concurrent
// posters apart, but with locks inside its own library, which a ThreadSanitizer build of this
// program cannot see. A poster states that order with a CQueuedCallOrder around its post, and
// CHandoverApplication takes it up before each event reaches its receiver. Outside sanitizer
// builds both add nothing.
#pragma once
#include <QApplication>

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

// A queued call that may be destroyed without running (its receiver went away, Qt drops it) calls
// this first in its destructor, with the token its poster released after the post. Any thread.
void ReleaseQueuedCall(const void* token);
void AcquireQueuedCall(const void* token);

// The application object of the program and of its tests.
class CHandoverApplication : public QApplication {
public:
    CHandoverApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* e) override;
};
