// Keeps child widgets at fixed distances from chosen edges of their parent. UI thread only.
#pragma once
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <vector>

enum AnchorFlags { ANCHOR_LEFT = 1, ANCHOR_TOP = 2, ANCHOR_RIGHT = 4, ANCHOR_BOTTOM = 8 };

struct AnchorEntry {
    int leftOffset = 0;    // child's left minus the client area's left
    int topOffset = 0;     // child's top minus the client area's top
    int rightOffset = 0;   // child's right minus the client area's right
    int bottomOffset = 0;  // child's bottom minus the client area's bottom
    int width = 0;
    int height = 0;
    QPointer<QWidget> child;
    int flags = 0;
};

class AnchorLayout {
public:
    void SetParent(QWidget* parent) { m_parent = parent; }
    QWidget* Parent() const { return m_parent; }
    void Add(QWidget* child, int flags);
    void Resize();
    const std::vector<AnchorEntry>& Entries() const { return m_entries; }

    // Measures of child rectangle r inside client rectangle c (right/bottom exclusive).
    static AnchorEntry Measure(const QRect& c, const QRect& r, int flags);
    // Where an entry's child goes inside client rectangle c.
    static QRect Place(const AnchorEntry& e, const QRect& c);

private:
    QPointer<QWidget> m_parent;
    std::vector<AnchorEntry> m_entries;
};
