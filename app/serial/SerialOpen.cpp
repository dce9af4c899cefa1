#include "SerialOpen.h"

#include "app/vcl/texts.h"
#include "app/vcl/vcl.h"
#include "PortState.h"
#include "PortTexts.h"
#include "serial/PortTables.h"

TSerial_Form* Serial_Form = nullptr;

namespace {
constexpr int kListedPorts = 9;  // COM1 to COM9, the list's own entries
}  // namespace

namespace {

QLabel* DialogLabel(QWidget* parent, const char* name, const char* text, QRect r)
{
    QLabel* l = NewLabel(parent, name, text, r);
    l->setFont(SongTiFont(12));
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

TComboBox* DialogCombo(QWidget* parent, const char* name, std::initializer_list<const char*> items,
                       int selected, QRect r)
{
    TComboBox* c = NewCombo(parent, name, items, selected, r);
    c->setFont(SansSerifFont(12));
    return c;
}

QPushButton* DialogButton(QWidget* parent, const char* name, const char* text, QRect r)
{
    QPushButton* b = NewButton(parent, name, text, r);
    b->setFont(SongTiFont(12));
    return b;
}

}  // namespace

TSerial_Form::TSerial_Form(QWidget* owner) : QDialog(owner, DialogWindowFlags)
{
    constexpr int kWidth = 211;
    setObjectName("Serial_Form");
    SetCaption(this, QString::fromUtf8("串口配置"));
    // Window frame included, the design measures 189 x 245 at (513, 263). It
    // is 30 pixels wider, so that a window manager that shows all its title
    // buttons, whatever the dialog asks for, still has room for the title
    // (openbox cut "Port Property" to "Port... perty"); the group box keeps
    // its size, in the middle.
    setFixedSize(kWidth, 211);
    move(513, 263);

    GroupBox1 = NewGroupBox(this, "GroupBox1", "端口属性", {(kWidth - 169) / 2, 8, 169, 201});

    Label2 = DialogLabel(GroupBox1, "Label2", "端口号", {18, 25, 49, 25});
    // Each entry is the name of its port, the ninth too: the box, and the
    // status bar that shows its choice, then always say which port it is.
    Comb_ComNo = DialogCombo(GroupBox1, "Comb_ComNo",
                           {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9"}, 0,
                           {81, 25, 68, 21});
    Label1 = DialogLabel(GroupBox1, "Label1", "波特率", {18, 53, 49, 24});
    ComboBaudRate = DialogCombo(GroupBox1, "ComboBaudRate", {}, -1, {81, 53, 68, 21});
    AddBaudRates(ComboBaudRate);  // index = the baud table's
    ComboBaudRate->SetText("9600");
    Label3 = DialogLabel(GroupBox1, "Label3", "检验位", {18, 80, 57, 25});
    ComboParity = DialogCombo(GroupBox1, "ComboParity", {"无", "奇", "偶"}, 0, {81, 80, 68, 21});
    Label4 = DialogLabel(GroupBox1, "Label4", "数据位", {18, 107, 57, 25});
    Comb_DataBit = DialogCombo(GroupBox1, "Comb_DataBit", {"8"}, 0, {81, 107, 68, 21});
    Label5 = DialogLabel(GroupBox1, "Label5", "停止位", {18, 135, 57, 24});
    Comb_StopBit = DialogCombo(GroupBox1, "Comb_StopBit", {"1", "2"}, 0, {81, 135, 68, 21});

    Button1 = DialogButton(GroupBox1, "Button1", "确定", {24, 168, 46, 20});
    Button1->setDefault(true);  // Enter is OK
    connect(Button1, &QPushButton::clicked, this, &TSerial_Form::Button1Click);

    Button2 = DialogButton(GroupBox1, "Button2", "取消", {91, 167, 45, 21});
    Button2->setAutoDefault(false);
    connect(Button2, &QPushButton::clicked, this, &TSerial_Form::Button2Click);
    // The port box's tooltip tells the device the chosen port reaches.
    connect(Comb_ComNo, &QComboBox::currentIndexChanged, this, [this](int index) {
        Comb_ComNo->setToolTip(index >= 0 ? Comb_ComNo->itemData(index, Qt::ToolTipRole).toString() : QString());
    });
}

void TSerial_Form::showEvent(QShowEvent* e)
{
    RefreshPortTips();  // adapters come and go while the program runs
    QDialog::showEvent(e);
}

void TSerial_Form::RefreshPortTips()
{
    const std::vector<std::string> present = SerialDevices();
    // COM10 and above (Windows numbers a new adapter so) follow the nine
    // entries of the list, as far as they are present; the port chosen stays
    // chosen, and a text typed over the box stays as it was typed.
    const int picked = Comb_ComNo->ItemIndex();
    const QString chosen = picked >= 0 ? Comb_ComNo->itemText(picked) : Comb_ComNo->currentText();
    while (Comb_ComNo->count() > kListedPorts) Comb_ComNo->removeItem(Comb_ComNo->count() - 1);
    for (const std::string& name : HighComNames(present)) Comb_ComNo->addItem(QString::fromStdString(name));
    if (picked >= 0) ShowPort(chosen.toStdString());
    else if (Comb_ComNo->ItemIndex() < 0 && !chosen.isEmpty()) Comb_ComNo->SetText(chosen);
    for (int i = 0; i < Comb_ComNo->count(); ++i) {
        const std::string name = Comb_ComNo->itemText(i).toStdString();
        // A device path is the device it names.
        const std::string device = ComPortNumber(name) ? ResolveComName(name, present) : name;
        // Which adapter it is, where the system knows: two adapters of the
        // same kind differ by their serial numbers and stable names.
        const std::string adapter = device.empty() ? std::string() : AdapterText(DescribePort(device));
        QString tip = device.empty() ? QStringLiteral("%1: no device").arg(name.c_str())
                                     : QStringLiteral("%1 = %2").arg(name.c_str(), device.c_str());
        if (!adapter.empty()) tip += "\n" + QString::fromStdString(adapter);
        Comb_ComNo->setItemData(i, tip, Qt::ToolTipRole);
    }
    const int current = Comb_ComNo->ItemIndex();
    Comb_ComNo->setToolTip(current >= 0 ? Comb_ComNo->itemData(current, Qt::ToolTipRole).toString()
                                        : QString());
}

void TSerial_Form::ShowPort(const std::string& name)
{
    const QString text = QString::fromStdString(name);
    int index = Comb_ComNo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        Comb_ComNo->addItem(text);
        index = Comb_ComNo->count() - 1;
    }
    Comb_ComNo->SetItemIndex(index);
}

void TSerial_Form::Button1Click()
{
    // The box's text is the port: an entry's name, or a name or device path
    // typed over it ("com12", "/dev/ttyUSB0").
    const std::string name = PortNameOf(Comb_ComNo->currentText().toStdString());

    // Whatever port is open is let go first, so that the same port, or any
    // other, can be opened again.
    if (Comm.IsOpen()) {
        Comm.Purge(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
        Comm.Close();
    }

    if (const PortResult opened = Comm.Open(name); !opened.ok()) {
        const std::string why = PortResultText(opened);
        emit PortReleased();  // whatever was open is let go of, as Close Port does
        const std::string text = std::string(LangText("Port open error!", "打开通讯端口错误!")) + "\n" + why;
        SystemMessageBox(nullptr, text.c_str(), "CommError", BoxOk);
        return;
    }
    ShowPort(Comm.name());  // as the status bar shows it: "COM12" for "com12"
    Comm.SetSettings(static_cast<BYTE>(ComboBaudRate->ItemIndex()), static_cast<BYTE>(ComboParity->ItemIndex()));
    emit PortOpened();
    close();
}

void TSerial_Form::Button2Click()
{
    close();
}
