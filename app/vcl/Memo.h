// The memo of the send and service windows: plain text with word wrap, whose
// lines are counted as the user sees them.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTextBlock>

// A memo: plain text with word wrap. Lines are what the user sees, wrapped
// lines counted one by one.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent = nullptr);

    // The lines as the memo shows them, wrapped lines one by one.
    QStringList DisplayedLines() const;
    // The same from the top, only as far as needed for the lines to hold at
    // least atLeast characters; *complete tells whether they are all of them.
    // The cost follows atLeast, not the size of the text.
    QStringList DisplayedLinesFromTop(qsizetype atLeast, bool* complete) const;
    // How many lines the memo shows, an empty last line not counted.
    int LineCount() const;
    // The text with CR LF between lines, as a Windows edit control holds it.
    QString TextCrLf() const;
    void ScrollToEnd();

protected:
    // A read-only memo takes no keys to move a cursor, but Ctrl+Home and
    // Ctrl+End still take it to its start and its end.
    void keyPressEvent(QKeyEvent* e) override;

private:
    // A paragraph's lines as the document wraps it.
    QStringList BlockLines(const QTextBlock& b) const;
    // The first lines of a paragraph as the document wraps it, laid out from
    // a prefix: those that the rest of the paragraph cannot change.
    QStringList LeadingLines(const QString& paragraph, qsizetype prefix, bool* all) const;
};
