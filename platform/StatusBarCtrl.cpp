/*
 * Panes are QLabels in a QStatusBar: SetParts builds the left panes with fixed or stretching
 * widths, and AddRightPane appends permanent panes whose box also holds a hidden mark label. Texts
 * are shown by ApplyText on the bar's own thread; SetText from another thread queues the call, and
 * a QPointer drops it when the bar is gone by then. g_pStatusBar is set by SetMainStatusBar and
 * cleared by the bar's destructor, both under g_statusMutex, which SetPaneText also holds while it
 * forwards. A changed non-empty text is mirrored with its time to the echo sink or to stderr when
 * EchoWanted.
 */
#include "platform/StatusBarCtrl.h"

#include "platform/QueuedHandover.h"
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QThread>
#include <mutex>
#include <unistd.h>

CStatusBarCtrl* g_pStatusBar = nullptr;

namespace {
std::mutex g_statusMutex;  // guards g_pStatusBar against the bar's destruction
std::function<void(const QString&)> g_echoSink;  // UI thread; empty: stderr

void WriteToStderr(const QString& line)
{
    const QByteArray bytes = (line + '\n').toUtf8();
    // One write per line, so lines of other writers do not cut into it.
    size_t done = 0;
    while (done < static_cast<size_t>(bytes.size())) {
        // Repeats after a partial write; an error or a zero-byte write drops the rest of the line.
        ssize_t n = ::write(STDERR_FILENO, bytes.constData() + done, static_cast<size_t>(bytes.size()) - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
}
}

void CStatusBarCtrl::SetEchoSink(std::function<void(const QString& line)> sink) { g_echoSink = std::move(sink); }

bool CStatusBarCtrl::EchoWanted()
{
    // Decided at the first call and kept for the process's life.
    static const bool wanted = isatty(STDERR_FILENO) == 1 ||
                               QGuiApplication::platformName() == QLatin1String("offscreen");
    return wanted;
}

CStatusBarCtrl::CStatusBarCtrl(QWidget* parent) : QStatusBar(parent)
{
    setObjectName("3");
    setSizeGripEnabled(true);
}

CStatusBarCtrl::~CStatusBarCtrl()
{
    std::lock_guard lock(g_statusMutex);
    // Clears the global only when it names this bar, so destroying a bar that was never registered
    // leaves the main one in place.
    if (g_pStatusBar == this)
        g_pStatusBar = nullptr;
}

void CStatusBarCtrl::SetParts(const std::vector<int>& rightEdges)
{
    // Replaces every pane, those of AddRightPane included.
    for (size_t i = 0; i < m_panes.size(); ++i) {
        // A pane from AddRightPane lives inside its box, and the box is the status bar's widget;
        // deleting the box takes the label and mark with it.
        QWidget* w = m_marks[i] ? m_panes[i]->parentWidget() : m_panes[i];
        removeWidget(w);
        delete w;
    }
    m_panes.clear();
    m_marks.clear();
    // Each fixed width is this edge minus the previous one: edges {100, 250, -1} give 100, 150 and
    // a pane taking the rest; an edge below the previous one gives width 0.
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
        m_marks.push_back(nullptr);
    }
}

int CStatusBarCtrl::AddRightPane(int width)
{
    // addPermanentWidget: nothing shown with showMessage covers it either.
    auto* box = new QWidget(this);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(4);
    auto* mark = new QLabel(box);
    // Named with the index the pane is about to get.
    mark->setObjectName(QString("mark%1").arg(m_panes.size()));
    mark->hide();
    auto* label = new QLabel(box);
    label->setObjectName(QString("pane%1").arg(m_panes.size()));
    label->setTextFormat(Qt::PlainText);
    row->addWidget(mark, 0);
    row->addWidget(label, 1);
    box->setFixedWidth(std::max(0, width));
    addPermanentWidget(box, 0);
    m_panes.push_back(label);
    m_marks.push_back(mark);
    return PaneCount() - 1;
}

QLabel* CStatusBarCtrl::PaneMark(int pane) const
{
    return pane >= 0 && pane < PaneCount() ? m_marks[static_cast<size_t>(pane)] : nullptr;
}

void CStatusBarCtrl::SetPaneMark(int pane, const QPixmap& mark)
{
    if (QLabel* m = PaneMark(pane)) {
        m->setPixmap(mark);
        m->setVisible(!mark.isNull());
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
        // Compared with the stored full text, so setting the same text again is not mirrored a
        // second time; an empty text is never mirrored.
        const bool changed = l->property("fullText").toString() != text;
        if (changed && !text.isEmpty() && EchoWanted()) {
            const QString echo = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss ") + line;
            if (g_echoSink)
                g_echoSink(echo);
            else
                WriteToStderr(echo);
        }
        l->setProperty("fullText", text);
        // A fixed pane too narrow for its text ends it with "…": the tool tip has the whole.
        const bool fixed = l->minimumWidth() == l->maximumWidth() && l->maximumWidth() < QWIDGETSIZE_MAX;
        // Elided to 4 pixels less than the label's current width.
        l->setText(fixed ? l->fontMetrics().elidedText(line, Qt::ElideRight, std::max(0, l->width() - 4)) : line);
        l->setToolTip(text);
    }
}

void CStatusBarCtrl::SetText(int pane, const QString& text)
{
    // On the bar's own thread the text is applied at once.
    if (QThread::currentThread() == thread()) {
        ApplyText(pane, text);
        return;
    }
    QPointer<CStatusBarCtrl> self(this);
    QueueCall(this, [self, pane, text] { if (self) self->ApplyText(pane, text); });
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
    // Holding the mutex while forwarding keeps the destructor from clearing the pointer between
    // reading it and calling SetText.
    std::lock_guard lock(g_statusMutex);
    if (CStatusBarCtrl* bar = g_pStatusBar)
        bar->SetText(pane, text);
}
