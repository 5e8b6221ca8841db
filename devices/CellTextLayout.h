// Texts of a preview cell fitted inside it: lines wrapped to the cell's width, and cut with "…"
// where the cell has no more room, so nothing runs over its edge or over another text. Pure
// layout on fonts: UI thread (any thread that may use QFontMetrics).
#pragma once
#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>

// A text fitted into a box: its lines, the box they take (inside the given one) and whether any
// of the text was left out.
struct FittedText {
    QStringList lines;
    QRect rect;
    bool cut = false;
};

// Wraps text (its '\n' kept) to box's width, at word boundaries where there are any (Chinese
// breaks between characters), and keeps the lines that fit box's height; the last kept line
// ends in "…" when text goes on. A line wider than the box (a long word) is cut with "…" too.
// The lines are placed at the top of the box or, with centred, in its middle; each line's width
// is at most the box's. An empty text or an empty box gives no lines.
FittedText FitText(const QString& text, const QFont& font, const QRect& box, bool centred = false);

// What a cell without a picture shows: its window text (camera name, failure) at the top, the
// notices under it, and, while the signal is lost, "无视频信号" and the time in the middle,
// above the caption band at the bottom. Every part lies inside the cell and they do not overlap.
struct CellTexts {
    QFont windowFont, noticeFont, lostFont;
    FittedText window, notice, lost;
    bool Cut() const { return window.cut || notice.cut || lost.cut; }
};
// cell: the cell's size; base: its font; lost: the no-signal text (empty when the signal is
// there); captionTop: where the caption band begins (the cell's height when there is none).
CellTexts LayoutCellTexts(const QSize& cell, const QFont& base, const QString& window, const QString& notice,
                          const QString& lost, int captionTop);
