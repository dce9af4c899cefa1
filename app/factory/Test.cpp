/*
 * Sends single command frames to the radio over the shared port Comm and shows what comes back as
 * hex. A button's slot picks a stored frame, Exchange prepares a copy of it, and TestExchange
 * sends that, waits, judges the number of bytes received and passes the reply to ShowReply. Slots
 * that need a value use the returned byte, and a negative result means there is none. Button2Click
 * runs its own loop over the registers instead. The waits are plain sleeps on the calling thread,
 * so the window does not react until an exchange is over.
 */
#include "Test.h"

#include <QCloseEvent>

#include "app/vcl/texts.h"
#include "app/vcl/vcl.h"
#include "protocol/RadioTexts.h"
#include "protocol/Replies.h"
#include "app/serial/PortState.h"
#include "terminal/HexText.h"

// The constructor does not set this pointer, and TestExchange uses it without a check, so it must
// be set before the first exchange.
TFormTest* FormTest = nullptr;

int TestExchange(BYTE* frame)
{
    // Blanked first, so that an exchange that fails does not leave the previous reply standing as
    // if it were the new one.
    FormTest->EditDis->setText(" ");
    // Without a port there is nothing to ask: said as the data terminal says it.
    if (!Comm.IsOpen()) {
        SayPortNotOpened();
        return -1;
    }
    // Bytes left from an earlier exchange would be counted as part of this reply, so they go
    // before the frame is sent.
    Comm.Purge(PURGE_RXCLEAR);
    AppendChecksum(frame);
    // The byte at index 2 gives the length: a value of 3 makes 7 bytes to send. The caller's
    // buffer must hold them all.
    Comm.SendFrame(frame, frame[2] + 4u);
    Sleep(static_cast<DWORD>(TestReplyWaitMs(Comm.waitFactor())));

    const DWORD queued = Comm.Queued();
    if (!Comm.IsOpen()) return -1;  // the device has gone, and the user was told
    switch (JudgeTestReply(queued)) {
    // Too many bytes are dropped without a message, and the reply line stays blank. The read below
    // relies on this case to keep queued within TestReplyMax.
    case TestReply::Flood: Comm.Purge(PURGE_RXCLEAR); return -1;
    case TestReply::None: ShowMessage(QString::fromUtf8(LangText("No respond", "无响应"))); return -1;
    case TestReply::Reply: break;
    }
    BYTE reply[TestReplyMax] = {};
    const DWORD got = Comm.Read(reply, queued);
    FormTest->ShowReply(QString::fromStdString(BytesToHexText(reply, static_cast<int>(got))));
    // Index 4 exists only from five bytes on. A shorter reply is still shown but answers -1, which
    // no byte from 0 to 255 can be mistaken for.
    return got > 4 ? reply[4] : -1;
}

namespace {

// The system's hot-light colour, for hot-tracked items.
const QColor kHotLight(0x00, 0x66, 0xCC);

// Works on a copy because TestExchange writes the checksum into the frame it gets, while the
// stored frames are constant. The default -1 lies outside the range of a byte and so marks a data
// byte that is not given.
int Exchange(const BYTE (&stored)[10], int dataByte = -1, int secondByte = -1)
{
    BYTE frame[10];
    PrepareTestFrame(stored, dataByte, secondByte, frame);
    return TestExchange(frame);
}

}  // namespace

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
    // A reply wider than the field (20 bytes are 60 characters) shows from
    // its first byte.
    connect(EditDis, &QLineEdit::textChanged, EditDis, [this] { EditDis->setCursorPosition(0); });
    Button7 = NewButton(this, "Button7", "读场强", {40, 120, 89, 25});
    Edit1 = NewEdit(this, "Edit1", "Edit1", {136, 120, 65, 21});
    Button8 = NewButton(this, "Button8", "功率设置", {224, 120, 65, 25});
    // The order matters: Button8Click takes the level from the position, so the first entry is
    // level 1 and the eighth is level 8.
    ComboBox1 = NewCombo(this, "ComboBox1", {"1级", "2级", "3级", "4级", "5级", "6级", "7级", "8级"}, 0,
                         {296, 120, 57, 21});
    Edit5 = NewEdit(this, "Edit5", "Edit5", {152, 152, 57, 21});
    Button9 = NewButton(this, "Button9", "功率读取", {224, 152, 65, 25});
    Edit6 = NewEdit(this, "Edit6", "Edit6", {296, 152, 57, 21});

    GroupBox1 = NewGroupBox(this, "GroupBox1", "寄存器操作", {32, 192, 337, 65});
    // Besides being hidden, this box ends at y 257 and GroupBox2 only starts at 264, while the
    // window is 248 high: showing them takes a taller window too.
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

    connect(Button1, &QPushButton::clicked, this, &TFormTest::Button1Click);
    connect(Button6, &QPushButton::clicked, this, &TFormTest::Button6Click);
    connect(Button5, &QPushButton::clicked, this, &TFormTest::Button5Click);
    connect(Button7, &QPushButton::clicked, this, &TFormTest::Button7Click);
    connect(Button8, &QPushButton::clicked, this, &TFormTest::Button8Click);
    connect(Button9, &QPushButton::clicked, this, &TFormTest::Button9Click);
    connect(Button3, &QPushButton::clicked, this, &TFormTest::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TFormTest::Button4Click);
    connect(Button2, &QPushButton::clicked, this, &TFormTest::Button2Click);
}

void TFormTest::showEvent(QShowEvent* e)
{
    CenterOverOwner(this);
    QWidget::showEvent(e);
}

void TFormTest::closeEvent(QCloseEvent* e)
{
    FormClose();
    QWidget::closeEvent(e);  // hidden, not destroyed
}

void TFormTest::FormClose()
{
    emit Closed();  // the main window's monitor listens again
}

QColor TFormTest::ReplyColor() const
{
    return EditDis->palette().color(QPalette::Text);
}

void TFormTest::ShowReply(const QString& hex)
{
    EditDis->setText(hex);
    // Decides by the colour now in the field, so no separate state is kept: the first reply turns
    // red unless the field already was, the next one hot-light, then red again.
    SetTextColor(EditDis, ReplyColor() == QColor(Qt::red) ? kHotLight : QColor(Qt::red));
}

void TFormTest::Button1Click()
{
    Exchange(TransmitterTestFrame);
}

void TFormTest::Button6Click()
{
    Exchange(SensitivityFrame);
}

void TFormTest::Button5Click()
{
    Exchange(EndTestFrame);
}

void TFormTest::Button7Click()
{
    const int v = Exchange(FieldStrengthFrame);
    if (v < 0) return;  // the radio sent no value: the field keeps its last one
    Edit1->setText(QString::fromStdString(FieldStrengthText(static_cast<BYTE>(v))));
}

void TFormTest::Button8Click()
{
    const auto level = static_cast<signed char>(ComboBox1->ItemIndex() + 1);
    // Checked before the exchange, so a level that is refused sends nothing to the radio.
    if (level > MaxPowerLevel) {
        ShowMessage(QString::fromUtf8("功率不能大于10mW"));
        return;
    }
    Exchange(SetPowerFrame, static_cast<BYTE>(level));
}

void TFormTest::Button9Click()
{
    const int v = Exchange(ReadPowerFrame);
    if (v < 0) return;
    // Adding 0x30 turns a value from 0 to 9 into its digit: 5 becomes 0x35, the character 5.
    Edit6->setText(QString(QChar(static_cast<char16_t>((0x30 + v) & 0xFF))));
}

void TFormTest::Button3Click()
{
    Exchange(ReadRegisterFrame, HexTextToByte(Edit2->text().toStdString()));
}

void TFormTest::Button4Click()
{
    // Edit3 supplies the first data byte and Edit4 the second; the reply is only shown, not
    // compared with what was written.
    Exchange(WriteRegisterFrame, HexTextToByte(Edit3->text().toStdString()), HexTextToByte(Edit4->text().toStdString()));
}

// Asks for the registers one by one and shows the image only after the last one has answered with
// a valid frame. A refused reply on the way leaves RegisterNotRead in its place and the loop goes
// on, whereas silence or too many bytes end it at once with the error message.
void TFormTest::Button2Click()
{
    BYTE frame[10];
    std::copy(ReadRegisterFrame, ReadRegisterFrame + 10, frame);
    bool success = false;
    Memo1->setPlainText(" ");
    if (!Comm.IsOpen()) {
        SayPortNotOpened();
        return;
    }
    BYTE image[RegisterCount];
    std::fill(image, image + RegisterCount, RegisterNotRead);
    BYTE reply[RecBufferSize] = {};
    for (int i = 0; i < RegisterCount; ++i) {
        Comm.Purge(PURGE_RXCLEAR);
        frame[4] = static_cast<BYTE>(i);
        // The register number has just changed, so the checksum must be worked out anew in each
        // round.
        AppendChecksum(frame);
        Comm.SendFrame(frame, 7);
        // Waits waitFactor milliseconds for each register, not the longer time TestExchange takes
        // from TestReplyWaitMs.
        Sleep(Comm.waitFactor());
        const DWORD queued = Comm.Queued();
        if (!Comm.IsOpen()) return;  // the device has gone, and the user was told
        // Keeps the read below within the reply buffer.
        if (queued > RecBufferSize) {
            Comm.Purge(PURGE_RXCLEAR);
            break;
        }
        if (queued == 0) break;
        const DWORD got = Comm.Read(reply, queued);
        // The buffer still holds bytes of earlier rounds, so the check is given the count just
        // read, and index 4 is used only once the frame has passed.
        if (FrameIsValid(reply, got, FrameSync1, FrameSync2)) {
            image[i] = reply[4];
            if (i == RegisterCount - 1) success = true;
        } else {
            success = false;
        }
    }
    if (!success) {
        ShowMessage("Read Error");
        return;
    }
    ShowMessage("Read End");
    Memo1->setPlainText(QString::fromStdString(BytesToHexText(image, RegisterCount)));
}
