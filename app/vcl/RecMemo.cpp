/*
 * Keeps the text as a list of wrapped lines, and paints, scrolls, selects and copies from that
 * list. AppendText takes off the last line and wraps it again with what arrived, while Rewrap
 * rebuilds the list when the width or the font changes. Wrapping, drawing and mouse hits measure
 * through one glyph cache, so they agree on where a character stands. Positions count the UTF-16
 * units of the shown lines plus one for each line's end; starts_, the selection and ArrivedText
 * share them. lines_ and starts_ grow and shrink together and hold at least one line between
 * calls.
 */
#include "RecMemo.h"

#include <algorithm>
#include <cmath>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include "BandedScrollBar.h"

namespace {
// Room between the frame and the text on every side, as an edit control
// leaves it.
constexpr int kMargin = 4;

// Ideographs and the syllables and kana written with them may break a line
// before or after any of them, as they have no blanks between words.
bool BreaksAnywhere(char32_t c)
{
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// The code point at i and how many UTF-16 units it takes.
char32_t CodePointAt(const QString& s, qsizetype i, int* units)
{
    // A surrogate without its partner comes back as it stands, one unit long, so a loop that steps
    // by units moves on over broken text too.
    const QChar c = s.at(i);
    if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(c, s.at(i + 1));
    }
    *units = 1;
    return c.unicode();
}
}  // namespace

TRecMemo::TRecMemo(QWidget* parent) : QAbstractScrollArea(parent)
{
    setVerticalScrollBar(new BandedScrollBar(Qt::Vertical, this));
    // A bar that came and went would change the viewport's width as the text outgrew the view, and
    // resizeEvent would then wrap everything again.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar and the text area paint all of themselves: what lies behind
    // them need not be painted again each time a stream moves them.
    verticalScrollBar()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    setFocusPolicy(Qt::StrongFocus);
    ResetFont();
}

// ---- the lines --------------------------------------------------------------

const TRecMemo::Glyph& TRecMemo::GlyphOf(char32_t c) const
{
    // An array answers for the first 256 characters and a hash for the others, so each is measured
    // once per font. A reference into the hash holds only until another character is inserted: use
    // it before asking for the next one.
    if (c < 256 && latin1Known_[c]) return latin1_[c];
    if (c >= 256) {
        auto it = others_.constFind(c);
        if (it != others_.constEnd()) return *it;
    }
    Glyph g;
    const QString s = QString::fromUcs4(&c, 1);
    if (raw_.isValid() && raw_.supportsCharacter(c)) {
        // Only a character that gives exactly one glyph can go into a glyph run. Glyph 0 is the
        // font's sign for a missing character, so it does not count as the font's own.
        const QList<quint32> index = raw_.glyphIndexesForString(s);
        if (index.size() == 1 && index[0] != 0) {
            g.index = index[0];
            g.advance = raw_.advancesForGlyphIndexes(index).value(0).x();
            g.own = true;
        }
    }
    if (!g.own) g.advance = QFontMetricsF(font()).horizontalAdvance(s);
    if (c < 256) {
        latin1_[c] = g;
        latin1Known_[c] = true;
        return latin1_[c];
    }
    return *others_.insert(c, g);
}

qreal TRecMemo::WrapWidth() const
{
    // A pixel or two to spare, as the lines the memo has always wrapped at.
    return viewport()->width() - 2 * kMargin - 2;
}

void TRecMemo::AddLine(QString text, Before before)
{
    // The extra 1 is the LF that toPlainText puts between lines, wrapped ones included: after
    // "hello " at 0 the next line starts at 7.
    starts_.push_back(lines_.empty() ? 0 : starts_.back() + static_cast<int>(lines_.back().text.size()) + 1);
    lines_.push_back({std::move(text), before});
}

void TRecMemo::Wrap(const QString& paragraph, Before first)
{
    // With a width of 50 and characters 10 wide, "abc defg" overflows at the e: breakAt is 4, so
    // "abc " becomes a line, d is measured again as 10, and "defg" is left for the last line. No
    // character is dropped at a break, which is what lets Rewrap join the pieces again. An empty
    // paragraph still adds one empty line.
    const qreal width = WrapWidth();
    Before before = first;
    qsizetype start = 0;
    qsizetype breakAt = -1;  // where a new line may start: after a run of blanks
    qreal x = 0;
    int units = 1;
    for (qsizetype i = 0; i < paragraph.size(); i += units) {
        const char32_t c = CodePointAt(paragraph, i, &units);
        const qreal w = GlyphOf(c).advance;
        // Blanks add to the width but never start a new line themselves; those that do not fit
        // hang past the right edge of the line they follow.
        if (c == U' ') {
            x += w;
            breakAt = i + units;
            continue;
        }
        const bool anywhere = BreaksAnywhere(c);
        if (anywhere) breakAt = i;
        // The test i > start leaves at least one character on a line, so a view narrower than a
        // glyph still gets through the paragraph.
        if (x + w > width && i > start) {
            // A breakAt at or before start belongs to an earlier line; then the word is longer
            // than the line and is cut right before this character.
            const qsizetype cut = breakAt > start ? breakAt : i;
            AddLine(paragraph.mid(start, cut - start), before);
            before = Before::Wrapped;
            start = cut;
            // What stood between the cut and this character moves to the new line, so its width is
            // added up afresh.
            x = 0;
            for (qsizetype k = start; k < i;) {
                int u = 1;
                x += GlyphOf(CodePointAt(paragraph, k, &u)).advance;
                k += u;
            }
        }
        x += w;
        if (anywhere) breakAt = i + units;
    }
    AddLine(paragraph.mid(start), before);
}

void TRecMemo::AppendText(const QString& given, const std::vector<LineEnd>& ends)
{
    // The marks go in before wrapping, so that the width of the mark is what gets measured.
    // holdsNuls_ stays set until clear.
    QString text = given;
    if (text.contains(QChar(u'\0'))) {
        text.replace(QChar(u'\0'), QChar(NulMark));
        holdsNuls_ = true;
    }
    // The last line and the new text are wrapped again together; the lines
    // before it stay as they are.
    const Line last = std::move(lines_.back());
    lines_.pop_back();
    starts_.pop_back();
    const QStringList paragraphs = (last.text + text).split(QChar('\n'));
    // The first piece continues the last line and keeps what came before it; piece p follows the
    // LF number p - 1. With "x" as the last line, "ab\ncd" gives "xab" with the old line end
    // before it and "cd" with ends[0].
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        Before before = last.before;
        if (p > 0) {
            const std::size_t e = static_cast<std::size_t>(p - 1);
            const LineEnd end = e < ends.size() ? ends[e] : LineEnd::Lf;
            before = end == LineEnd::Cr ? Before::Cr : end == LineEnd::CrLf ? Before::CrLf : Before::Lf;
        }
        Wrap(paragraphs[p], before);
    }
    // Only the range grows here; the view stays at its line unless the caller also calls
    // ScrollToEnd.
    UpdateScrollBar();
    viewport()->update();
}

void TRecMemo::Rewrap()
{
    // Noted before the early return, so that an empty memo counts as wrapped at this width too.
    wrappedAt_ = viewport()->width();
    if (lines_.size() == 1 && lines_.front().text.isEmpty()) return;
    std::vector<Line> old;
    old.swap(lines_);
    starts_.clear();
    QString paragraph;
    Before before = old.front().before;
    // Joins each run of wrapped lines back into its paragraph and wraps it when the next real line
    // end comes up. The last paragraph has no such line after it and is wrapped behind the loop.
    for (std::size_t i = 0; i < old.size(); ++i) {
        if (i > 0 && old[i].before != Before::Wrapped) {
            Wrap(paragraph, before);
            paragraph.clear();
            before = old[i].before;
        }
        paragraph += old[i].text;
    }
    Wrap(paragraph, before);
    // New breaks shift the positions, so the old selection would cover other text.
    anchor_ = cursor_ = 0;
    UpdateScrollBar();
    viewport()->update();
}

void TRecMemo::SetLastLineEnd(LineEnd end)
{
    std::size_t i = lines_.size() - 1;
    while (i > 0 && lines_[i].before == Before::Wrapped) --i;
    if (i > 0) lines_[i].before = end == LineEnd::Cr ? Before::Cr : end == LineEnd::CrLf ? Before::CrLf : Before::Lf;
}

void TRecMemo::clear()
{
    // One empty line rather than none, as AppendText, LineCount and others read lines_.back().
    lines_ = {{QString(), Before::Lf}};
    starts_ = {0};
    holdsNuls_ = false;
    anchor_ = cursor_ = 0;
    UpdateScrollBar();
    viewport()->update();
}

void TRecMemo::setPlainText(const QString& text)
{
    clear();
    AppendText(text);
}

QStringList TRecMemo::DisplayedLines() const
{
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(lines_.size()));
    for (const Line& l : lines_) lines << l.text;
    return lines;
}

int TRecMemo::LineCount() const
{
    // An empty memo holds one empty line and so counts 0; "a" with a line end after it holds two
    // and counts 1.
    return static_cast<int>(lines_.size()) - (lines_.back().text.isEmpty() ? 1 : 0);
}

QString TRecMemo::toPlainText() const
{
    return DisplayedLines().join(QChar('\n'));
}

int TRecMemo::LineAt(int position) const
{
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), position);
    return std::max(0, static_cast<int>(it - starts_.begin()) - 1);
}

QString TRecMemo::ArrivedText(int from, int to) const
{
    if (to < 0) to = starts_.back() + static_cast<int>(lines_.back().text.size()) + 1;
    QString text;
    // The line end before a line stands at the position before it, so a
    // part that ends with a line end holds it, the memo's last one included.
    for (std::size_t i = static_cast<std::size_t>(LineAt(from)); i < lines_.size() && starts_[i] <= to; ++i) {
        const Line& l = lines_[i];
        if (starts_[i] > from && l.before != Before::Wrapped)
            text += l.before == Before::Cr ? QStringLiteral("\r") : l.before == Before::CrLf ? QStringLiteral("\r\n")
                                                                                          : QStringLiteral("\n");
        const int start = std::max(from - starts_[i], 0);
        const int end = std::min(to - starts_[i], static_cast<int>(l.text.size()));
        if (end > start) text += l.text.mid(start, end - start);
    }
    // Without an arrived NUL, a mark that was in the text itself stays a mark.
    if (holdsNuls_) text.replace(QChar(NulMark), QChar(u'\0'));
    return text;
}

// ---- the view ---------------------------------------------------------------

void TRecMemo::ResetFont()
{
    // Widths kept for the old font are void from here on, so this has to run before Rewrap
    // measures anything. The array's entries may stay, as their cleared flags hide them.
    raw_ = QRawFont::fromFont(font());
    std::fill(std::begin(latin1Known_), std::end(latin1Known_), false);
    others_.clear();
}

int TRecMemo::LineHeight() const
{
    // A line takes the font's height and leading rounded up to whole
    // pixels, as an edit control spaces its lines.
    return std::max(1, static_cast<int>(std::ceil(QFontMetricsF(font()).lineSpacing())));
}

int TRecMemo::VisibleLines() const
{
    // Counts whole lines only: a height of 204 with lines of 16 gives 200 / 16 = 12. At least one,
    // so that the page step never becomes 0.
    return std::max(1, (viewport()->height() - kMargin) / LineHeight());
}

void TRecMemo::UpdateScrollBar()
{
    QScrollBar* bar = verticalScrollBar();
    const int visible = VisibleLines();
    bar->setPageStep(visible);
    bar->setSingleStep(1);
    // The bar's value is the index of the top line: 100 lines with 12 visible give 0 to 88, which
    // puts the last line at the bottom.
    bar->setRange(0, std::max(0, static_cast<int>(lines_.size()) - visible));
}

void TRecMemo::ScrollToEnd()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TRecMemo::scrollContentsBy(int, int)
{
    viewport()->update();
}

void TRecMemo::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    // A change of height alone breaks no line differently, but it changes how many are visible, so
    // the bar is updated either way.
    if (viewport()->width() != wrappedAt_) Rewrap();
    UpdateScrollBar();
}

void TRecMemo::changeEvent(QEvent* e)
{
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        ResetFont();
        Rewrap();
    }
}

void TRecMemo::paintEvent(QPaintEvent* e)
{
    QPainter p(viewport());
    const QPalette& pal = palette();
    // The viewport is marked as painting all of itself, so nothing else clears the old picture.
    p.fillRect(e->rect(), pal.color(QPalette::Base));
    const int height = LineHeight();
    const int ascent = QFontMetrics(font()).ascent();
    const int top = verticalScrollBar()->value();
    const int selFrom = std::min(anchor_, cursor_), selTo = std::max(anchor_, cursor_);
    // The glyphs of the font's own face go out in one run for each colour;
    // characters another face stands in for are drawn as text.
    QList<quint32> plain, chosen;
    QList<QPointF> plainAt, chosenAt;
    struct Other {
        QPointF at;
        QString text;
        bool selected;
    };
    std::vector<Other> others;
    p.setFont(font());
    for (int i = top; i < static_cast<int>(lines_.size()); ++i) {
        const int y = kMargin + (i - top) * height;
        // Lines wholly above or below the part to repaint are skipped. QRect's bottom is its last
        // row, so bottom + 1 is the first row outside.
        if (y >= e->rect().bottom() + 1) break;
        if (y + height <= e->rect().top()) continue;
        const QString& text = lines_[static_cast<std::size_t>(i)].text;
        const int start = starts_[static_cast<std::size_t>(i)];
        const qreal baseline = y + ascent;
        qreal x = kMargin;
        int units = 1;
        for (qsizetype k = 0; k < text.size(); k += units) {
            const char32_t c = CodePointAt(text, k, &units);
            const Glyph& g = GlyphOf(c);
            const int at = start + static_cast<int>(k);
            // The selection holds its lower position but not its upper one, so an empty selection
            // marks nothing.
            const bool selected = at >= selFrom && at < selTo;
            if (selected) p.fillRect(QRectF(x, y, g.advance, height), pal.color(QPalette::Highlight));
            if (g.own) {
                if (c != U' ') {
                    (selected ? chosen : plain) << g.index;
                    (selected ? chosenAt : plainAt) << QPointF(x, baseline);
                }
            } else {
                others.push_back({QPointF(x, baseline), text.mid(k, units), selected});
            }
            x += g.advance;
        }
        // A selected line end shows as a blank's width.
        const int end = start + static_cast<int>(text.size());
        if (end >= selFrom && end < selTo && i + 1 < static_cast<int>(lines_.size()) &&
            lines_[static_cast<std::size_t>(i) + 1].before != Before::Wrapped)
            p.fillRect(QRectF(x, y, GlyphOf(U' ').advance, height), pal.color(QPalette::Highlight));
    }
    auto draw = [&](const QList<quint32>& glyphs, const QList<QPointF>& at, const QColor& colour) {
        if (glyphs.isEmpty()) return;
        QGlyphRun run;
        run.setRawFont(raw_);
        run.setGlyphIndexes(glyphs);
        run.setPositions(at);
        p.setPen(colour);
        p.drawGlyphRun(QPointF(0, 0), run);
    };
    // Drawn after all the highlights, so that no filled rectangle covers part of a neighbouring
    // glyph.
    draw(plain, plainAt, pal.color(QPalette::Text));
    draw(chosen, chosenAt, pal.color(QPalette::HighlightedText));
    for (const Other& o : others) {
        p.setPen(pal.color(o.selected ? QPalette::HighlightedText : QPalette::Text));
        p.drawText(o.at, o.text);
    }
}

// ---- selection and copying --------------------------------------------------

int TRecMemo::PositionAt(const QPoint& at) const
{
    const int n = static_cast<int>(lines_.size());
    int line = verticalScrollBar()->value() + (at.y() - kMargin) / LineHeight();
    // Integer division rounds towards zero, so a point just above the text would count as the top
    // line. It is taken as the line before instead, which lets a drag upwards extend the
    // selection.
    if (at.y() < kMargin) line = verticalScrollBar()->value() - 1;
    if (line < 0) return 0;
    if (line >= n) return starts_.back() + static_cast<int>(lines_.back().text.size());
    const QString& text = lines_[static_cast<std::size_t>(line)].text;
    qreal x = kMargin;
    int units = 1;
    for (qsizetype k = 0; k < text.size(); k += units) {
        const qreal w = GlyphOf(CodePointAt(text, k, &units)).advance;
        // The nearer side of a character wins: one 10 wide at x = 4 gives the position before it
        // up to x = 8 and the one after it from 9.
        if (at.x() < x + w / 2) return starts_[static_cast<std::size_t>(line)] + static_cast<int>(k);
        x += w;
    }
    return starts_[static_cast<std::size_t>(line)] + static_cast<int>(text.size());
}

void TRecMemo::selectAll()
{
    anchor_ = 0;
    cursor_ = starts_.back() + static_cast<int>(lines_.back().text.size());
    viewport()->update();
}

void TRecMemo::copy()
{
    // An empty selection leaves the clipboard as it is.
    if (!hasSelection()) return;
    QGuiApplication::clipboard()->setText(ArrivedText(std::min(anchor_, cursor_), std::max(anchor_, cursor_)));
}

void TRecMemo::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(e);
    cursor_ = PositionAt(e->position().toPoint());
    // With Shift the anchor stays and the selection stretches to the click.
    if (!(e->modifiers() & Qt::ShiftModifier)) anchor_ = cursor_;
    selecting_ = true;
    viewport()->update();
}

void TRecMemo::mouseMoveEvent(QMouseEvent* e)
{
    if (!selecting_) return QAbstractScrollArea::mouseMoveEvent(e);
    const QPoint at = e->position().toPoint();
    // Dragging past the top or the bottom scrolls on.
    QScrollBar* bar = verticalScrollBar();
    if (at.y() < 0) bar->setValue(bar->value() - 1);
    if (at.y() > viewport()->height()) bar->setValue(bar->value() + 1);
    // Looked up after the bar has moved, so that the line now under the pointer is taken.
    cursor_ = PositionAt(at);
    viewport()->update();
}

void TRecMemo::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !selecting_) return QAbstractScrollArea::mouseReleaseEvent(e);
    selecting_ = false;
    cursor_ = PositionAt(e->position().toPoint());
    viewport()->update();
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(ArrivedText(std::min(anchor_, cursor_), std::max(anchor_, cursor_)), QClipboard::Selection);
}

void TRecMemo::keyPressEvent(QKeyEvent* e)
{
    QScrollBar* bar = verticalScrollBar();
    if (e == QKeySequence::Copy) {
        copy();
    } else if (e == QKeySequence::SelectAll) {
        selectAll();
    } else if (e->modifiers() == Qt::ControlModifier && e->key() == Qt::Key_Home) {
        bar->setValue(bar->minimum());
    } else if (e->modifiers() == Qt::ControlModifier && e->key() == Qt::Key_End) {
        bar->setValue(bar->maximum());
    } else if (e->key() == Qt::Key_PageUp || e->key() == Qt::Key_PageDown || e->key() == Qt::Key_Up ||
               e->key() == Qt::Key_Down) {
        // The bar's steps are those UpdateScrollBar sets: one line, or as many as are visible.
        bar->triggerAction(e->key() == Qt::Key_PageUp     ? QAbstractSlider::SliderPageStepSub
                           : e->key() == Qt::Key_PageDown ? QAbstractSlider::SliderPageStepAdd
                           : e->key() == Qt::Key_Up       ? QAbstractSlider::SliderSingleStepSub
                                                          : QAbstractSlider::SliderSingleStepAdd);
    } else {
        return QAbstractScrollArea::keyPressEvent(e);
    }
    e->accept();
}

void TRecMemo::contextMenuEvent(QContextMenuEvent* e)
{
    // Qt's own words for them, in the language its translations are loaded in.
    QMenu menu(this);
    // Context and source text together are the key into Qt's translations; where none is found,
    // the English words show.
    QAction* copyAction = menu.addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy"), this, &TRecMemo::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    QAction* all = menu.addAction(QCoreApplication::translate("QWidgetTextControl", "Select All"), this, &TRecMemo::selectAll);
    all->setShortcut(QKeySequence::SelectAll);
    menu.exec(e->globalPos());
}
