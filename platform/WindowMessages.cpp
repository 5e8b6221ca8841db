#include "platform/WindowMessages.h"

#include <QThread>
#include <atomic>

namespace {
std::atomic<CMessageTarget*> g_mainTarget{nullptr};
}

CMessageTarget* MainMessageTarget() { return g_mainTarget.load(); }
void SetMainMessageTarget(CMessageTarget* target) { g_mainTarget.store(target); }

LRESULT CMessageTarget::SendMessage(unsigned msg, WPARAM wParam, LPARAM lParam)
{
    QObject* ctx = m_context.data();
    if (!ctx)
        return 0;
    if (ctx->thread() == QThread::currentThread())
        return WindowProc(msg, wParam, lParam);
    LRESULT result = 0;
    // If the window goes away before the call runs, Qt drops the call and releases the caller.
    QMetaObject::invokeMethod(ctx, [&] { result = WindowProc(msg, wParam, lParam); },
                              Qt::BlockingQueuedConnection);
    return result;
}

bool CMessageTarget::PostMessage(unsigned msg, WPARAM wParam, LPARAM lParam)
{
    QObject* ctx = m_context.data();
    if (!ctx)
        return false;
    QPointer<QObject> guard(ctx);
    return QMetaObject::invokeMethod(
        ctx, [this, guard, msg, wParam, lParam] { if (guard) WindowProc(msg, wParam, lParam); },
        Qt::QueuedConnection);
}
