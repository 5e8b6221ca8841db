// Status bar of the main window with fixed-width panes; SetText may be called from any thread.
#pragma once
#include <QLabel>
#include <QStatusBar>
#include <QString>
#include <vector>

class CStatusBarCtrl : public QStatusBar {
    Q_OBJECT
public:
    explicit CStatusBarCtrl(QWidget* parent = nullptr);
    ~CStatusBarCtrl() override;

    // Right edges of the panes in pixels; -1 makes the pane take the rest (like SB_SETPARTS).
    void SetParts(const std::vector<int>& rightEdges);
    int PaneCount() const { return static_cast<int>(m_panes.size()); }
    // Any thread. A pane that does not exist is ignored.
    void SetText(int pane, const QString& text);
    // UI thread.
    QString GetText(int pane) const;
    QLabel* Pane(int pane) const;

private:
    void ApplyText(int pane, const QString& text);
    std::vector<QLabel*> m_panes;
};

// The main window's status bar, null while there is none. Read it on the UI thread; other threads
// go through SetPaneText.
extern CStatusBarCtrl* g_pStatusBar;
void SetMainStatusBar(CStatusBarCtrl* bar);

// Sets a pane text of g_pStatusBar if there is one; any thread.
void SetPaneText(int pane, const QString& text);
