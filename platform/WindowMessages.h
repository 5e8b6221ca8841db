// Private messages to the main window: sent (caller waits until handled) or posted. Any thread.
#pragma once
#include <QObject>
#include <QPointer>
#include <cstdint>

constexpr unsigned WM_USER = 0x0400;
constexpr unsigned WM_START_MONITORING = WM_USER + 10;  // posted
constexpr unsigned WM_CHANNEL_STOPPED = WM_USER + 11;   // sent: wParam = CameraChannel*, 0 from the launcher
constexpr unsigned WM_UPDATE_CHECKED = WM_USER + 12;    // sent: wParam = result code of the update check
constexpr unsigned WM_NOTIFY_ICON = WM_USER + 13;       // posted by the notification icon: lParam = mouse message

constexpr unsigned WM_LBUTTONDOWN = 0x0201;
constexpr unsigned WM_LBUTTONUP = 0x0202;
constexpr unsigned WM_LBUTTONDBLCLK = 0x0203;
constexpr unsigned WM_RBUTTONUP = 0x0205;
constexpr unsigned WM_MBUTTONUP = 0x0208;

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// A receiver of window messages whose handlers run on the thread of its context object.
class CMessageTarget {
public:
    explicit CMessageTarget(QObject* context) : m_context(context) {}
    virtual ~CMessageTarget() = default;
    CMessageTarget(const CMessageTarget&) = delete;
    CMessageTarget& operator=(const CMessageTarget&) = delete;

    virtual LRESULT WindowProc(unsigned msg, WPARAM wParam, LPARAM lParam) = 0;

    // Runs the handler and returns its result; from another thread the caller blocks until the
    // handler has run. Returns 0 when the window is gone.
    LRESULT SendMessage(unsigned msg, WPARAM wParam = 0, LPARAM lParam = 0);
    // Queues the message and returns at once; false when the window is gone.
    bool PostMessage(unsigned msg, WPARAM wParam = 0, LPARAM lParam = 0);

protected:
    QObject* MessageContext() const { return m_context; }

private:
    QPointer<QObject> m_context;
};

