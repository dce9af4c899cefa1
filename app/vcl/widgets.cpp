/*
 * Builds the panels, status bars, combo boxes and timers the windows use, and the helpers that
 * create, caption, colour and fit widgets. Most New functions go through Place, which makes the
 * widget, captions it through SetCaption and sets its geometry. FitCaptions then works on a window
 * whose widgets are in place: it compares what CaptionWidthNeeded asks for with the present width,
 * widens into free room and shrinks the font for what is still short.
 */
#include "widgets.h"

#include <algorithm>
#include <climits>
#include <vector>

#include <QAbstractButton>
#include <QImage>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QPaintEvent>
#include <QStyle>
#include <QStyleOptionSlider>

// ---- TPanel -----------------------------------------------------------------

TPanel::TPanel(QWidget* parent) : QWidget(parent)
{
    // paintEvent draws just the frames and the caption; this fill puts the background under them.
    setAutoFillBackground(true);
}

void TPanel::setCaption(const QString& text)
{
    caption_ = text;
    setAccessibleName(text);
    update();
}

void TPanel::setBevelInner(Bevel b)
{
    inner_ = b;
    update();
}

void TPanel::setBevelOuter(Bevel b)
{
    outer_ = b;
    update();
}

void TPanel::setAlignment(Qt::Alignment a)
{
    alignment_ = a;
    update();
}

namespace {

// One pixel wide frame: raised is light at the top left and dark at the bottom
// right, lowered the other way round.
void DrawBevel(QPainter& p, QRect r, Bevel b, const QPalette& pal)
{
    if (b == Bevel::None) return;
    const QColor topLeft = b == Bevel::Raised ? pal.color(QPalette::Light) : pal.color(QPalette::Dark);
    const QColor bottomRight = b == Bevel::Raised ? pal.color(QPalette::Dark) : pal.color(QPalette::Light);
    p.setPen(topLeft);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    // Drawn last, this colour also takes the top right and bottom left corner pixels, which both
    // pairs of lines share.
    p.setPen(bottomRight);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

}  // namespace

void TPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QRect r = rect();
    DrawBevel(p, r, outer_, palette());
    // Each frame takes one pixel from every side: a panel of 100 by 30 with both leaves 96 by 26
    // for its caption.
    if (outer_ != Bevel::None) r.adjust(1, 1, -1, -1);
    DrawBevel(p, r, inner_, palette());
    if (inner_ != Bevel::None) r.adjust(1, 1, -1, -1);
    if (!caption_.isEmpty()) {
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(r, static_cast<int>(alignment_), caption_);
    }
}

void TPanel::mousePressEvent(QMouseEvent* e)
{
    // Pressing another button meanwhile calls the click off.
    pressed_ = e->button() == Qt::LeftButton;
}

void TPanel::mouseReleaseEvent(QMouseEvent* e)
{
    // A click counts only when the left button goes down on the panel and comes up inside it;
    // leaving before the release cancels it.
    const bool inside = rect().contains(e->position().toPoint());
    if (pressed_ && e->button() == Qt::LeftButton && inside) emit clicked();
    pressed_ = false;
}

// ---- TStatusBar -------------------------------------------------------------

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent) {}

// The bar needs its object name and height before this call, as both are read here once. Panels
// line up from left to right, and one of width 0 is hidden but keeps its index.
void TStatusBar::addPanel(int width, Qt::Alignment alignment, const QString& text)
{
    auto* label = new QLabel(this);
    label->setObjectName(objectName() + ".Panel" + QString::number(panels_.size()));
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Filled, so that a changing count repaints the panel alone, not the bar
    // and the form behind it.
    label->setAutoFillBackground(true);
    label->setAlignment(alignment | Qt::AlignVCenter);
    // A count changes at every tick of a stream: its glyphs as they are,
    // with no shaping where the script needs none.
    QFont font = label->font();
    font.setStyleStrategy(QFont::PreferNoShaping);
    label->setFont(font);
    label->setGeometry(nextLeft_, 2, width, height() - 2);
    label->setVisible(width > 0);
    nextLeft_ += width;
    // Added to the list first, because setPanelText finds the label by its index.
    panels_.push_back(label);
    setPanelText(panels_.size() - 1, text);
}

QString TStatusBar::panelText(int index) const
{
    const QLabel* l = panel(index);
    return l ? l->text() : QString();
}

void TStatusBar::setPanelText(int index, const QString& text)
{
    if (QLabel* l = panel(index)) {
        l->setText(text);
        l->setAccessibleName(text);
    }
}

// ---- TComboBox --------------------------------------------------------------

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent)
{
    // Has to come first, as a combo box has no lineEdit() to connect to before it is editable.
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // Picking the current item again after typing something else changes no index, so only this
    // signal brings itemIndex_ back to it.
    connect(this, &QComboBox::activated, this, [this](int i) { itemIndex_ = i; });
    connect(this, &QComboBox::currentIndexChanged, this, [this](int i) { itemIndex_ = i; });
    connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        // Compares whole texts without regard to case: typing "com3" finds an item "COM3". Text
        // that matches no item gives -1.
        itemIndex_ = findText(text, Qt::MatchFixedString);
    });
}

void TComboBox::SetItemIndex(int index)
{
    if (index < 0 || index >= count()) index = -1;
    setCurrentIndex(index);
    if (index < 0) setEditText(QString());
    // Set here too, as an unchanged current index sends no signal although typing may have left
    // itemIndex_ at -1.
    itemIndex_ = index;
}

void TComboBox::SetText(const QString& text)
{
    // The index goes first, since changing it also changes the text in the field. The new text is
    // not looked up, so itemIndex_ is -1 even when an item reads the same.
    setCurrentIndex(-1);
    setEditText(text);
    itemIndex_ = -1;
}

// ---- TTimer -----------------------------------------------------------------

TTimer::TTimer(int intervalMs, bool enabled, QObject* parent) : QTimer(parent)
{
    setInterval(intervalMs);
    setTimerType(intervalMs < 50 ? Qt::PreciseTimer : Qt::CoarseTimer);
    if (enabled) start();
}

void TTimer::SetEnabled(bool on)
{
    // Starting a running timer would begin its interval anew, so enabling it again leaves it
    // alone.
    if (on && !isActive()) start();
    if (!on) stop();
}

// ---- fonts and captions -----------------------------------------------------

int CaptionWidthNeeded(const QWidget* w)
{
    // A result of 0 means there is no caption to fit. Push buttons are asked before buttons in
    // general, as they are those too.
    const QFontMetrics fm(w->font());
    // The '&' that marks a shortcut letter takes no room. A panel draws its caption as it stands,
    // so there the '&' is counted.
    auto advance = [&fm](QString text) { return fm.horizontalAdvance(text.remove(QLatin1Char('&'))); };
    if (auto* b = qobject_cast<const QPushButton*>(w)) {
        if (b->text().isEmpty()) return 0;
        // A push button's size hint has a least width of its own; the
        // caption needs only its text, the button's margins and its frame.
        const QStyle* st = b->style();
        return advance(b->text()) + 2 * st->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b) +
               2 * st->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b);
    }
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text().isEmpty() ? 0 : b->sizeHint().width();
    if (auto* l = qobject_cast<const QLabel*>(w))
        return l->text().isEmpty() || l->wordWrap() || !l->pixmap().isNull() ? 0 : l->sizeHint().width();
    if (auto* p = qobject_cast<const TPanel*>(w)) {
        if (p->caption().isEmpty()) return 0;
        const int bevels = (p->bevelOuter() != Bevel::None) + (p->bevelInner() != Bevel::None);
        // Each bevel is one pixel on either side: a caption 60 wide inside two bevels needs 64.
        return fm.horizontalAdvance(p->caption()) + 2 * bevels;
    }
    if (auto* g = qobject_cast<const QGroupBox*>(w))
        return g->title().isEmpty() ? 0 : advance(g->title()) + fm.height();  // the title sits indented
    return 0;
}

namespace {

// Free room to the right of w: up to the nearest sibling beside it, or the
// parent's edge.
int RoomToTheRight(const QWidget* w)
{
    // The widget must have a parent. With w covering 10 to 59 and a neighbour starting at 80, the
    // limit is 79 and the room 79 - 60 = 19, which leaves one pixel between them. A neighbour that
    // overlaps w gives 0.
    const QRect r = w->geometry();
    int limit = w->parentWidget()->width();
    for (const QObject* o : w->parentWidget()->children()) {
        auto* s = qobject_cast<const QWidget*>(o);
        if (!s || s == w || s->isWindow()) continue;
        const QRect g = s->geometry();
        const bool beside = g.top() <= r.bottom() && g.bottom() >= r.top();
        if (beside && g.left() > r.left()) limit = std::min(limit, g.left() - 1);
    }
    return std::max(0, limit - (r.right() + 1));
}

void FitCaption(QWidget* w)
{
    int need = CaptionWidthNeeded(w);
    if (need <= w->width()) return;
    // Needing 70 at a width of 50 with room for 19, the widget grows to 69 and the font has to
    // make up the rest.
    w->resize(w->width() + std::min(need - w->width(), RoomToTheRight(w)), w->height());
    QFont f = w->font();
    const bool pixels = f.pixelSize() > 0;
    const qreal size = pixels ? f.pixelSize() : f.pointSizeF();
    // A 12 pixel font is tried at 11, 10 and 9, three quarters of its size, and stops at the first
    // that fits. The width is measured anew each time, as it does not shrink evenly with the size.
    for (qreal s = size - 1; need > w->width() && s >= size * 3 / 4; s -= 1) {
        if (pixels)
            f.setPixelSize(static_cast<int>(s));
        else
            f.setPointSizeF(s);
        w->setFont(f);
        need = CaptionWidthNeeded(w);
    }
}

}  // namespace

void FitCaptions(QWidget* window)
{
    // The search also finds the widgets of child windows, which the test on window() leaves out.
    for (QWidget* w : window->findChildren<QWidget*>())
        if (w->window() == window) FitCaption(w);
}

QFont SongTiFont(int pixelSize)
{
    QFont f;
    f.setFamilies({"SimSun", "WenQuanYi Micro Hei", "Noto Sans CJK SC", "Noto Serif CJK SC"});
    // Sized in pixels like the widgets' geometry, so FitCaption steps it in whole pixels.
    f.setPixelSize(pixelSize);
    return f;
}

QFont SansSerifFont(int pixelSize)
{
    QFont f;
    f.setFamilies({"MS Sans Serif", "DejaVu Sans", "Noto Sans CJK SC"});
    f.setPixelSize(pixelSize);
    return f;
}

void SetCaption(QWidget* w, const QString& text)
{
    // The first matching kind takes the text. A widget of none of these kinds that is no window
    // gets only the accessible name.
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(text);
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(text);
    else if (auto* g = qobject_cast<QGroupBox*>(w))
        g->setTitle(text);
    else if (auto* p = qobject_cast<TPanel*>(w))
        p->setCaption(text);
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(text);
    else if (w->isWindow())
        w->setWindowTitle(text);
    w->setAccessibleName(text);
}

// ---- building windows -------------------------------------------------------

namespace {

template <typename W>
W* Place(QWidget* parent, const char* name, const char* text, QRect r)
{
    auto* w = Make<W>(parent, name);
    SetCaption(w, QString::fromUtf8(text));
    w->setGeometry(r);
    return w;
}

}  // namespace

QGroupBox* NewGroupBox(QWidget* parent, const char* name, const char* text, QRect r)
{
    return Place<QGroupBox>(parent, name, text, r);
}

QLabel* NewLabel(QWidget* parent, const char* name, const char* text, QRect r)
{
    return Place<QLabel>(parent, name, text, r);
}

QPushButton* NewButton(QWidget* parent, const char* name, const char* text, QRect r)
{
    auto* b = Place<QPushButton>(parent, name, text, r);
    // In a dialog, push buttons are auto-default otherwise, and Enter would press one.
    b->setAutoDefault(false);
    return b;
}

QCheckBox* NewCheck(QWidget* parent, const char* name, const char* text, QRect r)
{
    return Place<QCheckBox>(parent, name, text, r);
}

QLineEdit* NewEdit(QWidget* parent, const char* name, const char* text, QRect r)
{
    auto* e = Place<QLineEdit>(parent, name, text, r);
    // Must follow Place, where SetCaption has made the text the accessible name.
    e->setAccessibleName(QString::fromLatin1(name));  // its text is data, not a caption
    return e;
}

TPanel* NewPanel(QWidget* parent, const char* name, const char* text, QRect r)
{
    return Place<TPanel>(parent, name, text, r);
}

TComboBox* NewCombo(QWidget* parent, const char* name, std::initializer_list<const char*> items,
                    int selected, QRect r)
{
    auto* c = Make<TComboBox>(parent, name);
    for (const char* item : items) c->addItem(QString::fromUtf8(item));
    // Comes after the items, as SetItemIndex turns an index beyond the count into -1. Passing -1
    // empties the field, although Qt selects the first item added by itself.
    c->SetItemIndex(selected);
    c->setAccessibleName(QString::fromLatin1(name));
    c->setGeometry(r);
    return c;
}

void SetTextColor(QWidget* w, const QColor& c)
{
    // Widgets read their text colour from different roles: TPanel paints with WindowText and
    // TRecMemo with Text, so all three are set.
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}

void SetBackground(QWidget* w, const QColor& c)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

void CenterOverOwner(QWidget* w)
{
    // Uses the present size, so size the window first: 200 by 100 over a frame centred at (400,
    // 300) goes to (300, 250). Without a parent it stays where it is.
    if (QWidget* owner = w->parentWidget()) {
        const QRect frame = owner->frameGeometry();
        w->move(frame.center() - QPoint(w->width() / 2, w->height() / 2));
    }
}
