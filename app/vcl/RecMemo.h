// The receive monitor's memo: a read-only view of text that only grows at its
// end and clears. It keeps the lines it shows, wrapped once when text is
// added, and draws the glyphs of the visible ones itself: a stream of 115200
// bit/s adds more lines each tick than the view shows, so what a line costs
// to add and to draw is what the monitor costs.
#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QRawFont>
#include <QString>
#include <QStringList>

#include <vector>

#include "terminal/LineEnd.h"

class TRecMemo : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TRecMemo(QWidget* parent = nullptr);

    // Adds text at the end. Each LF in it ends a line that arrived ending as
    // ends tells, in order (LF beyond them); ArrivedText and copying give
    // the line ends back so. A NUL in it shows as NulMark, and ArrivedText
    // and copying give the NUL back.
    void AppendText(const QString& text, const std::vector<LineEnd>& ends = {});
    // The control picture for NUL: a visible mark where the character itself
    // would show as nothing, and one that no Latin-1 byte shows as.
    static constexpr char16_t NulMark = u'\u2400';
    // The last line end in the memo arrived as this after all: the LF of a
    // CR LF came after its CR.
    void SetLastLineEnd(LineEnd end);
    void ScrollToEnd();
    // The lines as the memo shows them, wrapped lines one by one.
    QStringList DisplayedLines() const;
    // How many lines the memo shows, an empty last line not counted.
    int LineCount() const;
    // The shown lines, one LF after each but the last.
    QString toPlainText() const;
    // The text as it arrived, without the breaks that only wrap it and with
    // the line ends as they came; of the part between two positions in
    // toPlainText when they are given.
    QString ArrivedText(int from = 0, int to = -1) const;
    void setPlainText(const QString& text);
    bool hasSelection() const { return anchor_ != cursor_; }

public slots:
    void clear();
    void copy();
    void selectAll();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // How the line before a line ended: it did not (the line only wraps it),
    // LF, a lone CR or CR LF.
    enum class Before : unsigned char { Wrapped, Lf, Cr, CrLf };
    struct Line {
        QString text;
        Before before;
    };
    // A character as the view draws it: its glyph in the font's own face,
    // or none there (another face stands in for it, drawn as text).
    struct Glyph {
        quint32 index = 0;
        qreal advance = 0;
        bool own = false;
    };
    const Glyph& GlyphOf(char32_t c) const;
    qreal WrapWidth() const;
    // Breaks a paragraph into the lines the view shows: after the blanks
    // before the word that does not fit, inside a word longer than a line.
    void Wrap(const QString& paragraph, Before first);
    void AddLine(QString text, Before before);
    // The paragraphs again, wrapped at the present width and font.
    void Rewrap();
    void UpdateScrollBar();
    int LineHeight() const;
    int VisibleLines() const;
    int LineAt(int position) const;
    int PositionAt(const QPoint& viewportPoint) const;
    void ResetFont();

    std::vector<Line> lines_{{QString(), Before::Lf}};
    std::vector<int> starts_{0};  // of each line, in toPlainText
    bool holdsNuls_ = false;  // a NulMark stands for an arrived NUL
    int anchor_ = 0, cursor_ = 0;  // the selection, in toPlainText
    bool selecting_ = false;
    int wrappedAt_ = -1;  // the width the lines were wrapped at

    QRawFont raw_;
    mutable Glyph latin1_[256];
    mutable bool latin1Known_[256] = {};
    mutable QHash<char32_t, Glyph> others_;
};
