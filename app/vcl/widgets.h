// The few widgets the windows need that Qt does not have as they are: a
// caption panel with inner and outer bevels that can be clicked, a status bar
// of fixed panels, a combo box whose selection follows typed text, and a timer switched by an
// Enabled flag. The memos are in Memo.h (the send and service memos) and
// RecMemo.h (the receive view).
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <vector>

#include "terminal/LineEnd.h"

enum class Bevel { None, Lowered, Raised };

class TPanel : public QWidget {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent = nullptr);

    QString caption() const { return caption_; }
    void setCaption(const QString& text);
    void setBevelInner(Bevel b);
    void setBevelOuter(Bevel b);
    Bevel bevelInner() const { return inner_; }
    Bevel bevelOuter() const { return outer_; }
    void setAlignment(Qt::Alignment a);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QString caption_;
    Bevel inner_ = Bevel::None;
    Bevel outer_ = Bevel::Raised;
    Qt::Alignment alignment_ = Qt::AlignCenter;
    bool pressed_ = false;
};

// Fixed panels side by side from the left edge; a panel of width 0 is never
// seen. Each panel is a label named "<bar>.Panel<i>" whose text is also its
// accessible name.
class TStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit TStatusBar(QWidget* parent = nullptr);

    void addPanel(int width, Qt::Alignment alignment, const QString& text);
    QString panelText(int index) const;
    void setPanelText(int index, const QString& text);
    QLabel* panel(int index) const { return panels_.value(index); }

private:
    QVector<QLabel*> panels_;
    int nextLeft_ = 0;
};

// A drop-down combo box whose text the user may type over. Its ItemIndex is
// the chosen entry; typing a text selects the entry that reads the same
// (letter case aside) or no entry (-1), and a text set without choosing an
// entry leaves no entry selected.
class TComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TComboBox(QWidget* parent = nullptr);

    int ItemIndex() const { return itemIndex_; }
    void SetItemIndex(int index);
    // Shows a text with no entry selected.
    void SetText(const QString& text);

private:
    int itemIndex_ = -1;
};

// A periodic timer switched on and off through Enabled. Switching on a timer
// that runs already changes nothing, and short periods run precise.
class TTimer : public QTimer {
    Q_OBJECT
public:
    TTimer(int intervalMs, bool enabled, QObject* parent);

    bool Enabled() const { return isActive(); }
    void SetEnabled(bool on);
};

// The width a control's caption needs to show whole in its present font (0
// for a control without a caption).
int CaptionWidthNeeded(const QWidget* w);

// The window's controls are placed for the design fonts; a system that falls
// back to a wider font would cut their captions ("Auto Sen"). Each control
// whose caption does not fit grows to the right into free room beside it,
// and where that is not enough its font gets smaller, down to three quarters
// of its size. Called once the texts are in place.
void FitCaptions(QWidget* window);

// Design fonts, with the families of this system that stand in for them.
QFont SongTiFont(int pixelSize);      // 宋体
QFont SansSerifFont(int pixelSize);   // MS Sans Serif

// Names a new widget the way the window designer named it.
template <typename W>
W* Make(QWidget* parent, const char* name)
{
    auto* w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// Sets a control's caption (button, label, check box, group box, panel or
// window title) and the accessible name that lets it be found from outside.
void SetCaption(QWidget* w, const QString& text);

// Controls at their design place, named and captioned (texts in UTF-8).
QGroupBox* NewGroupBox(QWidget* parent, const char* name, const char* text, QRect r);
QLabel* NewLabel(QWidget* parent, const char* name, const char* text, QRect r);
QPushButton* NewButton(QWidget* parent, const char* name, const char* text, QRect r);
QCheckBox* NewCheck(QWidget* parent, const char* name, const char* text, QRect r);
QLineEdit* NewEdit(QWidget* parent, const char* name, const char* text, QRect r);
TPanel* NewPanel(QWidget* parent, const char* name, const char* text, QRect r);
TComboBox* NewCombo(QWidget* parent, const char* name, std::initializer_list<const char*> items,
                    int selected, QRect r);
void SetTextColor(QWidget* w, const QColor& c);
void SetBackground(QWidget* w, const QColor& c);

// A dialog's title bar: its title and a close box, no minimise or maximise
// buttons, which would also leave a window manager too little room for the
// title of a small dialog.
constexpr Qt::WindowFlags DialogWindowFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

// Puts a secondary window over the middle of its owner.
void CenterOverOwner(QWidget* w);
