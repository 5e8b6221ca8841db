/*
 * Records each child widget's size and its distances to the four edges of the parent's client
 * rectangle, then rebuilds the child's geometry from that record whenever Resize is called. Add
 * takes the measures from the geometries at the moment of the call, so SetParent and the child's
 * intended geometry must come first. Add also replaces any earlier entry for the same child.
 * Resize places the entries in the order they were added and skips children that QPointer has
 * since cleared.
 */
#include "app/AnchorLayout.h"

// Rectangles are handled as left, top, right, bottom with right and bottom exclusive, so
// right = left + width as on the platform this layout comes from.
namespace {
int Right(const QRect& r) { return r.x() + r.width(); }
int Bottom(const QRect& r) { return r.y() + r.height(); }
}

AnchorEntry AnchorLayout::Measure(const QRect& c, const QRect& r, int flags)
{
    AnchorEntry e;
    e.leftOffset = r.x() - c.x();
    e.topOffset = r.y() - c.y();
    // Inside the parent these offsets are zero or negative: parent width 400 at x 0 and child at x
    // 350 with width 40 give Right(r) 390, Right(c) 400, so rightOffset is -10.
    e.rightOffset = Right(r) - Right(c);
    e.bottomOffset = Bottom(r) - Bottom(c);
    e.width = r.width();
    e.height = r.height();
    e.flags = flags;
    return e;
}

QRect AnchorLayout::Place(const AnchorEntry& e, const QRect& c)
{
    int left, right, top, bottom;
    if (e.flags & ANCHOR_LEFT) {
        left = c.x() + e.leftOffset;
        // Anchored left and right, the child stretches with the parent; if the parent shrinks past
        // the offsets, the width is clamped to zero below.
        right = (e.flags & ANCHOR_RIGHT) ? Right(c) + e.rightOffset : left + e.width;
    } else if (e.flags & ANCHOR_RIGHT) {
        right = Right(c) + e.rightOffset;
        left = right - e.width;
    } else {  // neither: the child keeps its place and size
        left = c.x() + e.leftOffset;
        right = left + e.width;
    }
    if (e.flags & ANCHOR_TOP) {
        top = c.y() + e.topOffset;
        bottom = (e.flags & ANCHOR_BOTTOM) ? Bottom(c) + e.bottomOffset : top + e.height;
    } else if (e.flags & ANCHOR_BOTTOM) {
        bottom = Bottom(c) + e.bottomOffset;
        top = bottom - e.height;
    } else {
        top = c.y() + e.topOffset;
        bottom = top + e.height;
    }
    return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

void AnchorLayout::Add(QWidget* child, int flags)
{
    if (!child || !m_parent)
        return;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->child == child) {
            m_entries.erase(it);
            break;
        }
    }
    AnchorEntry e = Measure(m_parent->rect(), child->geometry(), flags);
    e.child = child;
    m_entries.push_back(e);
}

void AnchorLayout::Resize()
{
    if (!m_parent)
        return;
    QRect c = m_parent->rect();
    for (const AnchorEntry& e : m_entries)
        if (e.child)
            e.child->setGeometry(Place(e, c));
}
