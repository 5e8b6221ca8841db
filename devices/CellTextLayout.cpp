/*
 * Wraps and cuts texts so they fit boxes inside a preview cell, using QTextLayout to break lines
 * and QFontMetrics to measure widths. WrapParagraph breaks one paragraph. FitText joins the
 * paragraphs of a text, keeps what fits the box's height and elides the rest. LayoutCellTexts
 * calls FitText for the window text, the notices and the no-signal text. It sizes the no-signal
 * font first, so the upper texts get only the height that font leaves, and it places the no-signal
 * text last, beneath whatever the others took.
 */
#include "devices/CellTextLayout.h"

#include <QFontMetrics>
#include <QTextLayout>

#include <algorithm>

namespace {

const QString kEllipsis = QStringLiteral("…");

// The lines of one paragraph wrapped to width.
QStringList WrapParagraph(const QString& paragraph, const QFont& font, int width)
{
    // An empty paragraph, from two '\n' in a row, still counts as one blank line, so the gap
    // between paragraphs is kept.
    if (paragraph.isEmpty())
        return {QString()};
    QStringList lines;
    QTextLayout layout(paragraph, font);
    QTextOption option;
    // This mode breaks at word boundaries where it can and inside a word only when one word is
    // wider than width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // trimmed drops the blank a line broke at, so later width checks measure only the visible
        // text.
        lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

}  // namespace

FittedText FitText(const QString& text, const QFont& font, const QRect& box, bool centred)
{
    FittedText out;
    if (text.isEmpty() || box.width() <= 0 || box.height() <= 0)
        return out;
    const QFontMetrics fm(font);
    const int lineHeight = fm.height();
    // Integer division: a 50-pixel box with 16-pixel lines holds 3 lines. A box lower than one
    // line gives 0, and the text is marked cut with no lines.
    const int maxLines = box.height() / lineHeight;
    if (maxLines <= 0) {
        out.cut = true;
        return out;
    }
    QStringList all;
    for (const QString& paragraph : text.split('\n'))
        all << WrapParagraph(paragraph, font, box.width());
    // Blank lines left by a text ending in '\n' are dropped, so they take no height and cause no
    // cut.
    while (!all.isEmpty() && all.back().isEmpty())
        all.removeLast();
    if (all.size() > maxLines) {
        out.cut = true;
        QString last = all.mid(maxLines - 1).join(' ');
        all = all.mid(0, maxLines - 1);
        QString shown = fm.elidedText(last, Qt::ElideRight, box.width());
        // elidedText returns the joined rest unchanged when it fits the width. The text still goes
        // on, so characters are chopped until the text plus "…" fits, and then "…" is appended.
        if (!shown.endsWith(kEllipsis)) {
            while (!shown.isEmpty() && fm.horizontalAdvance(shown + kEllipsis) > box.width())
                shown.chop(1);
            shown += kEllipsis;
        }
        all << shown;
    }
    int widest = 0;
    for (QString& line : all) {
        // A line still wider than the box is elided here, and widest is measured on what will
        // actually be drawn.
        if (fm.horizontalAdvance(line) > box.width()) {
            line = fm.elidedText(line, Qt::ElideRight, box.width());
            out.cut = true;
        }
        widest = std::max(widest, fm.horizontalAdvance(line));
    }
    out.lines = all;
    const int height = static_cast<int>(all.size()) * lineHeight;
    // The rect is as wide as the widest line, not the box, so centring moves the text block itself
    // into the middle.
    QRect r(box.left(), box.top(), widest, height);
    if (centred)
        r.moveCenter(box.center());
    // The block never starts above the box, even when centring rounds it upward.
    r.moveTop(std::max(box.top(), r.top()));
    out.rect = r;
    return out;
}

CellTexts LayoutCellTexts(const QSize& cell, const QFont& base, const QString& window, const QString& notice,
                          const QString& lost, int captionTop)
{
    CellTexts t;
    t.windowFont = base;
    t.noticeFont = base;
    t.noticeFont.setBold(true);
    // Leaves a 4-pixel margin on each side: a 200x150 cell gives inner from (4,4) to (195,145) in
    // QRect's inclusive corners. The bottom then stops 3 pixels above the caption band.
    QRect inner = QRect(QPoint(0, 0), cell).adjusted(4, 4, -4, -4);
    inner.setBottom(std::min(inner.bottom(), captionTop - 3));
    // Each non-empty text is marked cut with no lines, so Cut() tells the caller something was
    // hidden.
    if (inner.width() <= 0 || inner.height() <= 0) {
        t.window.cut = !window.isEmpty();
        t.notice.cut = !notice.isEmpty();
        t.lost.cut = !lost.isEmpty();
        return t;
    }

    // The no-signal text is the largest: as large as the cell allows, yet small enough that each
    // of its lines fits the width and the whole takes at most half the height.
    int lostHeight = 0;
    if (!lost.isEmpty()) {
        t.lostFont = base;
        t.lostFont.setBold(true);
        const QStringList lostLines = lost.split('\n');
        // The starting size is a sixth of the height or an eighth of the width, whichever is
        // smaller; a 320x240 cell gives 40 px. The loop then shrinks the size one pixel at a time.
        int px = std::max(8, std::min(cell.height() / 6, cell.width() / 8));
        for (;; --px) {
            t.lostFont.setPixelSize(px);
            const QFontMetrics fm(t.lostFont);
            int widest = 0;
            for (const QString& l : lostLines)
                widest = std::max(widest, fm.horizontalAdvance(l));
            lostHeight = fm.height() * static_cast<int>(lostLines.size());
            // At 8 px the loop stops whether or not the text fits; FitText cuts whatever is still
            // too large.
            if (px <= 8 || (widest <= inner.width() && lostHeight <= inner.height() / 2))
                break;
        }
        // Capped so the height kept for the no-signal text never exceeds inner.
        lostHeight = std::min(lostHeight, inner.height());
    }

    // Window text and notices above, in what the no-signal text leaves.
    QRect top = inner;
    // Keeps a 4-pixel gap between the upper texts and the height kept for the no-signal text.
    top.setBottom(inner.bottom() - (lostHeight > 0 ? lostHeight + 4 : 0));
    t.window = FitText(window, t.windowFont, top);
    QRect below = top;
    // Notices start 5 pixels below the window text, or at the top of `top` when there is no window
    // text.
    if (!t.window.lines.isEmpty())
        below.setTop(t.window.rect.bottom() + 5);
    t.notice = FitText(notice, t.noticeFont, below);
    // With neither text shown, room's top becomes inner.top() + 1, so almost all of inner is open
    // to the no-signal text.
    int usedBottom = inner.top() - 4;
    if (!t.window.lines.isEmpty())
        usedBottom = t.window.rect.bottom();
    if (!t.notice.lines.isEmpty())
        usedBottom = t.notice.rect.bottom();

    if (!lost.isEmpty()) {
        // In the middle of the cell when that leaves the texts above alone, else in the middle of
        // the room under them.
        QRect room = inner;
        room.setTop(usedBottom + 5);
        FittedText centredInCell = FitText(lost, t.lostFont, inner, true);
        // The no-signal text is centred in the whole cell when it fits uncut and starts below the
        // upper texts. Otherwise it is centred in the room under them, where it may be cut.
        if (!centredInCell.cut && centredInCell.rect.top() >= room.top())
            t.lost = centredInCell;
        else
            t.lost = FitText(lost, t.lostFont, room, true);
    }
    return t;
}
