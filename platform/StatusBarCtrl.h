// Status bar of the main window with fixed-width panes; SetText may be called from any thread.
// Every change of a pane text is also written to stderr, one line with the time, when stderr is
// a terminal or the program runs offscreen (a run from a terminal or without a display).
#pragma once
#include <QLabel>
#include <QPixmap>
#include <QStatusBar>
#include <QString>
#include <functional>
#include <vector>

class CStatusBarCtrl : public QStatusBar {
    Q_OBJECT
public:
    explicit CStatusBarCtrl(QWidget* parent = nullptr);
    ~CStatusBarCtrl() override;

    // Right edges of the panes in pixels; -1 makes the pane take the rest (like SB_SETPARTS).
    void SetParts(const std::vector<int>& rightEdges);
    // Adds a pane of the given width at the right end, after the panes of SetParts, with room for
    // a small mark (SetPaneMark) before its text; returns its index. UI thread.
    int AddRightPane(int width);
    int PaneCount() const { return static_cast<int>(m_panes.size()); }
    // Any thread. A pane that does not exist is ignored.
    void SetText(int pane, const QString& text);
    // UI thread.
    QString GetText(int pane) const;
    QLabel* Pane(int pane) const;
    // The mark shown before the text of a pane made by AddRightPane; a null pixmap hides it. UI thread.
    void SetPaneMark(int pane, const QPixmap& mark);
    QLabel* PaneMark(int pane) const;

    // Where the mirrored lines go (the finished line, time and text, without a line break); an
    // empty function restores stderr. Tests catch the lines here.
    static void SetEchoSink(std::function<void(const QString& line)> sink);
    // Whether pane texts are mirrored at all: stderr is a terminal or the platform is offscreen.
    static bool EchoWanted();

private:
    void ApplyText(int pane, const QString& text);
    std::vector<QLabel*> m_panes;
    std::vector<QLabel*> m_marks;  // null for the panes of SetParts
};

// The main window's status bar, null while there is none. Read it on the UI thread; other threads
// go through SetPaneText.
extern CStatusBarCtrl* g_pStatusBar;
void SetMainStatusBar(CStatusBarCtrl* bar);

// Sets a pane text of g_pStatusBar if there is one; any thread.
void SetPaneText(int pane, const QString& text);
