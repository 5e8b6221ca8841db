#include "platform/StatusBarCtrl.h"

#include <QPointer>
#include <QThread>
#include <mutex>

CStatusBarCtrl* g_pStatusBar = nullptr;

namespace {
std::mutex g_statusMutex;  // guards g_pStatusBar against the bar's destruction
}

CStatusBarCtrl::CStatusBarCtrl(QWidget* parent) : QStatusBar(parent)
{
    setObjectName("3");
    setSizeGripEnabled(true);
}

CStatusBarCtrl::~CStatusBarCtrl()
{
    std::lock_guard lock(g_statusMutex);
    if (g_pStatusBar == this)
        g_pStatusBar = nullptr;
}

void CStatusBarCtrl::SetParts(const std::vector<int>& rightEdges)
{
    for (QLabel* l : m_panes) {
        removeWidget(l);
        delete l;
    }
    m_panes.clear();
    int left = 0;
    for (size_t i = 0; i < rightEdges.size(); ++i) {
        auto* label = new QLabel(this);
        label->setObjectName(QString("pane%1").arg(i));
        label->setTextFormat(Qt::PlainText);
        if (rightEdges[i] >= 0) {
            label->setFixedWidth(std::max(0, rightEdges[i] - left));
            left = rightEdges[i];
            addWidget(label, 0);
        } else {
            label->setMinimumWidth(1);
            addWidget(label, 1);
        }
        m_panes.push_back(label);
    }
}

QLabel* CStatusBarCtrl::Pane(int pane) const
{
    return pane >= 0 && pane < PaneCount() ? m_panes[static_cast<size_t>(pane)] : nullptr;
}

void CStatusBarCtrl::ApplyText(int pane, const QString& text)
{
    if (QLabel* l = Pane(pane)) {
        // A pane shows one line; the full text stays readable in the tool tip.
        QString line = text;
        line.replace('\n', ' ');
        l->setProperty("fullText", text);
        l->setText(line);
        l->setToolTip(text);
    }
}

void CStatusBarCtrl::SetText(int pane, const QString& text)
{
    if (QThread::currentThread() == thread()) {
        ApplyText(pane, text);
        return;
    }
    QPointer<CStatusBarCtrl> self(this);
    QMetaObject::invokeMethod(this, [self, pane, text] { if (self) self->ApplyText(pane, text); },
                              Qt::QueuedConnection);
}

QString CStatusBarCtrl::GetText(int pane) const
{
    QLabel* l = Pane(pane);
    return l ? l->property("fullText").toString() : QString();
}

void SetMainStatusBar(CStatusBarCtrl* bar)
{
    std::lock_guard lock(g_statusMutex);
    g_pStatusBar = bar;
}

void SetPaneText(int pane, const QString& text)
{
    std::lock_guard lock(g_statusMutex);
    if (CStatusBarCtrl* bar = g_pStatusBar)
        bar->SetText(pane, text);
}
