#include "Memo.h"

#include <algorithm>

#include <QKeyEvent>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QTextLayout>

#include "BandedScrollBar.h"

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBar(new BandedScrollBar(Qt::Vertical, this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The scroll bar paints all of itself: what lies behind it (the memo's
    // frame, the group box, the form) need not be painted again each time a
    // stream moves it.
    verticalScrollBar()->setAttribute(Qt::WA_OpaquePaintEvent);
}

QStringList TMemo::BlockLines(const QTextBlock& b) const
{
    if (auto* layout = qobject_cast<QPlainTextDocumentLayout*>(document()->documentLayout()))
        layout->ensureBlockLayout(b);
    const QTextLayout* l = b.layout();
    if (!l || l->lineCount() == 0) return {b.text()};
    QStringList lines;
    for (int i = 0; i < l->lineCount(); ++i) lines << b.text().mid(l->lineAt(i).textStart(), l->lineAt(i).textLength());
    return lines;
}

QStringList TMemo::DisplayedLines() const
{
    QStringList lines;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) lines << BlockLines(b);
    return lines;
}

QStringList TMemo::LeadingLines(const QString& paragraph, qsizetype prefix, bool* all) const
{
    // Lines break from the start on, so the lines of a prefix are those of
    // the paragraph but for the prefix's last one. The width is the one the
    // document lays its blocks out at.
    *all = prefix >= paragraph.size();
    const QString text = paragraph.left(prefix);
    auto* docLayout = qobject_cast<QPlainTextDocumentLayout*>(document()->documentLayout());
    QTextLayout layout(text, document()->defaultFont(), docLayout ? docLayout->paintDevice() : nullptr);
    layout.setTextOption(document()->defaultTextOption());
    // Word wrap at the widget's width: the viewport's, less the margins.
    qreal width = viewport()->width();
    if (width <= 0) width = qreal(INT_MAX);
    width -= 2 * document()->documentMargin();
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) line.setLineWidth(width);
    layout.endLayout();
    QStringList lines;
    const int usable = *all ? layout.lineCount() : layout.lineCount() - 1;
    for (int i = 0; i < usable; ++i) lines << text.mid(layout.lineAt(i).textStart(), layout.lineAt(i).textLength());
    return lines;
}

QStringList TMemo::DisplayedLinesFromTop(qsizetype atLeast, bool* complete) const
{
    constexpr qsizetype kWholeBlock = 4096;  // shorter paragraphs are laid out as the memo does
    auto* layout = qobject_cast<QPlainTextDocumentLayout*>(document()->documentLayout());
    QStringList lines;
    qsizetype have = 0;
    *complete = true;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        if (have >= atLeast) {
            *complete = false;
            break;
        }
        const QString text = b.text();
        if (text.size() <= kWholeBlock || !layout) {
            lines << BlockLines(b);
            have += text.size() + 1;
            continue;
        }
        // A long paragraph: only as much of it as is wanted.
        bool all = false;
        QStringList leading;
        qsizetype got = 0;
        for (qsizetype prefix = atLeast - have + kWholeBlock;; prefix *= 2) {
            leading = LeadingLines(text, prefix, &all);
            got = 0;
            for (const QString& l : leading) got += l.size();
            if (all || have + got >= atLeast) break;
        }
        lines << leading;
        have += got + 1;
        if (!all) {
            *complete = false;
            break;
        }
    }
    return lines;
}

int TMemo::LineCount() const
{
    if (document()->isEmpty()) return 0;
    auto* layout = qobject_cast<QPlainTextDocumentLayout*>(document()->documentLayout());
    int lines = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        if (layout) layout->ensureBlockLayout(b);
        lines += b.layout() && b.layout()->lineCount() > 0 ? b.layout()->lineCount() : 1;
    }
    if (document()->lastBlock().text().isEmpty()) --lines;
    return lines;
}

QString TMemo::TextCrLf() const
{
    return toPlainText().replace('\n', QStringLiteral("\r\n"));
}

void TMemo::keyPressEvent(QKeyEvent* e)
{
    const bool ctrl = e->modifiers() == Qt::ControlModifier;
    if (isReadOnly() && ctrl && (e->key() == Qt::Key_Home || e->key() == Qt::Key_End)) {
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(e->key() == Qt::Key_Home ? bar->minimum() : bar->maximum());
        e->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

void TMemo::ScrollToEnd()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
