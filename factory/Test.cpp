/*
 * Builds a fixed-size window of test controls, placing each widget by pixel coordinates. The
 * constructor creates the widgets once and keeps them in the public members; two groups are built
 * but hidden. Each show event then places the window relative to its owner.
 */
#include "Test.h"

// The constructor does not set this pointer; it stays null until assigned elsewhere.
TFormTest* FormTest = nullptr;

// Qt::Window makes this a separate window although it has a parent, which still deletes it.
TFormTest::TFormTest(QWidget* owner) : QWidget(owner, Qt::Window)
{
    setObjectName("FormTest");
    SetCaption(this, QString::fromUtf8("测试"));
    setFixedSize(383, 248);  // 391 x 282 with its frame
    setFont(SansSerifFont(11));

    GroupBox3 = NewGroupBox(this, "GroupBox3", "生产测试", {24, 8, 337, 65});
    Button1 = NewButton(GroupBox3, "Button1", "发射测试", {16, 24, 81, 25});
    Button6 = NewButton(GroupBox3, "Button6", "灵敏度频率", {136, 24, 81, 25});
    Button5 = NewButton(GroupBox3, "Button5", "结束测试", {248, 24, 73, 25});
    for (QPushButton* b : {Button1, Button6, Button5}) b->setFont(SongTiFont(11));

    EditDis = NewEdit(this, "EditDis", "", {24, 92, 337, 21});
    Button7 = NewButton(this, "Button7", "读场强", {40, 120, 89, 25});
    Edit1 = NewEdit(this, "Edit1", "Edit1", {136, 120, 65, 21});
    Button8 = NewButton(this, "Button8", "功率设置", {224, 120, 65, 25});
    ComboBox1 = NewCombo(this, "ComboBox1", {"1级", "2级", "3级", "4级", "5级", "6级", "7级", "8级"}, 0,
                         {296, 120, 57, 21});
    Edit5 = NewEdit(this, "Edit5", "Edit5", {152, 152, 57, 21});
    Button9 = NewButton(this, "Button9", "功率读取", {224, 152, 65, 25});
    Edit6 = NewEdit(this, "Edit6", "Edit6", {296, 152, 57, 21});

    // Ends at 192 + 65 = 257, past the window height of 248, so showing it also needs a taller
    // window.
    GroupBox1 = NewGroupBox(this, "GroupBox1", "寄存器操作", {32, 192, 337, 65});
    GroupBox1->setVisible(false);
    Button3 = NewButton(GroupBox1, "Button3", "ReadOne", {16, 20, 57, 25});
    Edit2 = NewEdit(GroupBox1, "Edit2", "00", {80, 24, 49, 21});
    Button4 = NewButton(GroupBox1, "Button4", "WriteOne", {176, 20, 57, 25});
    Edit3 = NewEdit(GroupBox1, "Edit3", "00", {240, 24, 41, 21});
    Edit4 = NewEdit(GroupBox1, "Edit4", "00", {280, 24, 41, 21});

    GroupBox2 = NewGroupBox(this, "GroupBox2", "读所有寄存器", {32, 264, 337, 81});
    GroupBox2->setVisible(false);
    Button2 = NewButton(GroupBox2, "Button2", "ReadAll", {16, 17, 89, 25});
    Memo1 = Make<TMemo>(GroupBox2, "Memo1");
    Memo1->setPlainText("Memo1");
    Memo1->setGeometry(128, 16, 177, 57);
}

// Centring comes before the base handler and is repeated at every show, so an earlier position is
// not kept.
void TFormTest::showEvent(QShowEvent* e)
{
    CenterOverOwner(this);
    QWidget::showEvent(e);
}
