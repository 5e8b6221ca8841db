#include "app/AnchorLayout.h"

#include <QWidget>
#include <gtest/gtest.h>

TEST(AnchorLayout, PlacesChildrenByTheirAnchors)
{
    // A child at 10,20 of size 100x50 in a 400x300 client area, then the area becomes 600x500.
    const QRect client0(0, 0, 400, 300), client1(0, 0, 600, 500), child(10, 20, 100, 50);
    struct Case { int flags; QRect want; };
    const Case cases[] = {
        {ANCHOR_LEFT | ANCHOR_TOP, QRect(10, 20, 100, 50)},
        {ANCHOR_LEFT | ANCHOR_TOP | ANCHOR_RIGHT, QRect(10, 20, 300, 50)},
        {ANCHOR_LEFT | ANCHOR_RIGHT | ANCHOR_BOTTOM, QRect(10, 220, 300, 50)},
        {ANCHOR_LEFT | ANCHOR_TOP | ANCHOR_RIGHT | ANCHOR_BOTTOM, QRect(10, 20, 300, 250)},
        {ANCHOR_RIGHT | ANCHOR_BOTTOM, QRect(210, 220, 100, 50)},
        {ANCHOR_RIGHT | ANCHOR_TOP, QRect(210, 20, 100, 50)},
        {0, QRect(10, 20, 100, 50)},
    };
    for (const Case& c : cases) {
        AnchorEntry e = AnchorLayout::Measure(client0, child, c.flags);
        EXPECT_EQ(AnchorLayout::Place(e, client1), c.want) << "flags " << c.flags;
        EXPECT_EQ(AnchorLayout::Place(e, client0), child) << "unchanged client, flags " << c.flags;
    }
    AnchorEntry e = AnchorLayout::Measure(client0, child, ANCHOR_LEFT | ANCHOR_TOP | ANCHOR_RIGHT);
    EXPECT_EQ(e.rightOffset, -290);
    EXPECT_EQ(e.bottomOffset, -230);
    // Shrinking below the offsets never gives a negative size.
    EXPECT_EQ(AnchorLayout::Place(e, QRect(0, 0, 100, 100)).width(), 0);
}

TEST(AnchorLayout, AddAndResizeMoveRealWidgets)
{
    QWidget parent;
    parent.resize(400, 300);
    auto* a = new QWidget(&parent);
    a->setGeometry(0, 0, 400, 60);
    AnchorLayout layout;
    layout.Add(a, ANCHOR_LEFT | ANCHOR_TOP | ANCHOR_RIGHT);  // no parent yet: ignored
    EXPECT_TRUE(layout.Entries().empty());
    layout.SetParent(&parent);
    layout.Add(nullptr, 15);
    layout.Add(a, ANCHOR_LEFT | ANCHOR_TOP);
    layout.Add(a, ANCHOR_LEFT | ANCHOR_TOP | ANCHOR_RIGHT);  // replaces the first entry
    ASSERT_EQ(layout.Entries().size(), 1u);
    parent.resize(700, 300);
    layout.Resize();
    EXPECT_EQ(a->geometry(), QRect(0, 0, 700, 60));
    delete a;
    layout.Resize();  // a child that is gone is skipped
}
