/*
 * Builds a fixed-size dialog of blue labels on a bevelled panel, around a picture painted at run
 * time. The constructor creates the widgets and places them by hand in pixels, so no layout makes
 * room for a longer text. MakeBlueLabel makes the text labels, with coordinates relative to the
 * panel, and RadioPicture paints the pixmap once. The OK button only hides the dialog, which stays
 * alive with its contents and can be shown again.
 */
#include "about.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

TAboutBox* AboutBox = nullptr;

namespace {

// The about box's picture: a mast sending waves, drawn rather than stored.
QPixmap RadioPicture(QSize size)
{
    QPixmap pm(size);
    pm.fill(QColor(0xF4, 0xF7, 0xFB));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF top(size.width() / 2.0, size.height() * 0.3);
    p.setPen(QPen(QColor(0x1F, 0x3A, 0x93), 3));
    p.drawLine(top, QPointF(top.x() - 22, size.height() - 8.0));
    p.drawLine(top, QPointF(top.x() + 22, size.height() - 8.0));
    // The legs spread 22 pixels to each side, so about half-way down they stand 11 from the
    // middle, where this bar joins them.
    p.drawLine(QPointF(top.x() - 11, size.height() * 0.64), QPointF(top.x() + 11, size.height() * 0.64));
    p.setBrush(QColor(0xD3, 0x2F, 0x2F));
    p.drawEllipse(top, 5, 5);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x1F, 0x3A, 0x93), 2));
    for (int r = 16; r <= 64; r += 16) {
        const QRectF box(top.x() - r, top.y() - r, 2.0 * r, 2.0 * r);
        // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock: this arc
        // runs from -40 to 40 degrees on the right, the next from 140 to 220 on the left.
        p.drawArc(box, -40 * 16, 80 * 16);
        p.drawArc(box, 140 * 16, 80 * 16);
    }
    return pm;
}

QLabel* MakeBlueLabel(QWidget* parent, const char* name, const QString& text, QRect r, int pixelSize)
{
    auto* l = Make<QLabel>(parent, name);
    SetCaption(l, text);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, Qt::blue);
    l->setPalette(pal);
    QFont f = l->font();
    f.setPixelSize(pixelSize);
    l->setFont(f);
    l->setGeometry(r);
    return l;
}

}  // namespace

QString TAboutBox::DesignNotice()
{
    return QStringLiteral("(C) Norvane. All rights reserved.");
}

QString TAboutBox::EnglishNotice()
{
    return QStringLiteral("(C) Telmora. All rights reserved.");
}

TAboutBox::TAboutBox(QWidget* owner) : QDialog(owner, DialogWindowFlags)
{
    setObjectName("AboutBox");
    SetCaption(this, "About Norvane");
    setFixedSize(326, 303);
    // Half of 326 x 303, rounded down, brings the dialog's middle to the screen's.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(163, 151));

    Panel1 = Make<TPanel>(this, "Panel1");
    Panel1->setGeometry(0, 6, 326, 249);
    Panel1->setBevelInner(Bevel::Raised);
    Panel1->setBevelOuter(Bevel::Lowered);

    Label1 = MakeBlueLabel(Panel1, "Label1", "Norvane", {128, 8, 120, 30}, 20);
    ProductName = MakeBlueLabel(Panel1, "ProductName", "TRANSCEIVER  DEMO  SOFTWARE", {72, 40, 193, 25}, 11);
    Version = MakeBlueLabel(Panel1, "Version", "Version 1.02", {128, 56, 120, 24}, 14);
    ProgramIcon = Make<QLabel>(Panel1, "ProgramIcon");
    ProgramIcon->setGeometry(9, 88, 303, 129);
    ProgramIcon->setScaledContents(true);
    // The picture is painted at the label's current size, so the geometry has to be set before
    // this.
    ProgramIcon->setPixmap(RadioPicture(ProgramIcon->size()));
    Copyright = MakeBlueLabel(Panel1, "Copyright", DesignNotice(), {72, 224, 193, 16}, 11);

    OKButton = Make<QPushButton>(this, "OKButton");
    SetCaption(OKButton, "OK");
    OKButton->setGeometry(239, 268, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &TAboutBox::OKButtonClick);
}

void TAboutBox::OKButtonClick()
{
    hide();
}
