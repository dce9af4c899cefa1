#include "Rv_srdo.h"

#include <algorithm>
#include <climits>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <QtMath>

#include "LinkChart.h"
#include "about.h"
#include "app/factory/Test.h"
#include "Language.h"
#include "app/vcl/vcl.h"
#include "app/protocol/ProgressDisp.h"
#include "protocol/RadioTables.h"
#include "app/serial/PortState.h"
#include "app/serial/SerialOpen.h"
#include "terminal/Terminal.h"

TForm1* Form1 = nullptr;

namespace {

const QColor kNavy(0, 0, 128);
const QColor kMoneyGreen(0xC0, 0xDC, 0xC0);
const QColor kGradientCaption(0xB9, 0xD1, 0xEA);

QToolButton* NewToolButton(QWidget* parent, const char* name, QStyle::StandardPixmap glyph, const char* hint,
                           QRect r)
{
    auto* b = Make<QToolButton>(parent, name);
    b->setIcon(parent->style()->standardIcon(glyph));
    b->setIconSize(QSize(18, 18));
    b->setAutoRaise(true);
    b->setGeometry(r);
    b->setToolTip(QString::fromUtf8(hint));
    b->setAccessibleName(QString::fromUtf8(hint));
    return b;
}

TPanel* NewLoweredPanel(QWidget* parent, const char* name, const char* text, QRect r)
{
    TPanel* p = NewPanel(parent, name, text, r);
    p->setBevelOuter(Bevel::Lowered);
    return p;
}

QAction* NewAction(QWidget* owner, const char* name, const char* text)
{
    auto* a = new QAction(QString::fromUtf8(text), owner);
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

QMenu* NewMenu(QMenuBar* bar, const char* name, const char* text)
{
    QMenu* m = bar->addMenu(QString::fromUtf8(text));
    m->setObjectName(QString::fromLatin1(name));
    m->menuAction()->setObjectName(QString::fromLatin1(name));
    return m;
}

}  // namespace

QPoint PlaceInside(const QRect& frame, const QRect& available)
{
    const int x = std::max(available.left(), std::min(frame.left(), available.right() + 1 - frame.width()));
    const int y = std::max(available.top(), std::min(frame.top(), available.bottom() + 1 - frame.height()));
    return {x, y};
}

TForm1::TForm1()
{
    setObjectName("Form1");
    SetCaption(this, QString::fromUtf8("Norvane数传电台演示软件"));
    move(270, 124);
    setFont(SansSerifFont(11));  // the window's design font; controls inherit it
    Client = new QWidget(this);
    Client->setObjectName("Client");
    setCentralWidget(Client);
    // The window's size follows its client area; the user does not resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    BuildToolBar();
    BuildModelGroup();
    BuildParameterGroup();
    BuildTerminalGroup();
    BuildStatusBar();
    BuildErrorTestStrip();
    BuildMenu();
    BuildTimers();
    SetAutoSize(true);
    FormCreate();
}

void TForm1::BuildToolBar()
{
    Panel1 = NewLoweredPanel(Client, "Panel1", "", {1, 0, 704, 33});
    Speed_R = NewToolButton(Panel1, "Speed_R", QStyle::SP_ArrowDown, "读参数", {2, 4, 26, 26});
    Speed_W = NewToolButton(Panel1, "Speed_W", QStyle::SP_ArrowUp, "写参数", {32, 4, 26, 26});
    Speed_W->setEnabled(false);
    Speed_O = NewToolButton(Panel1, "Speed_O", QStyle::SP_DialogOpenButton, "打开串口", {71, 5, 26, 25});
    Speed_C = NewToolButton(Panel1, "Speed_C", QStyle::SP_DialogCloseButton, "关闭串口", {101, 4, 26, 26});
    BitBtn1 = NewToolButton(Panel1, "BitBtn1", QStyle::SP_MessageBoxInformation, "About", {144, 4, 25, 26});
    Speed_E = NewToolButton(Panel1, "Speed_E", QStyle::SP_DialogCancelButton, "退出", {185, 4, 27, 26});
    connect(Speed_R, &QToolButton::clicked, this, &TForm1::Speed_RClick);
    connect(Speed_W, &QToolButton::clicked, this, &TForm1::Speed_WClick);
    connect(Speed_O, &QToolButton::clicked, this, &TForm1::Speed_OClick);
    connect(Speed_C, &QToolButton::clicked, this, &TForm1::Speed_CClick);
    connect(BitBtn1, &QToolButton::clicked, this, &TForm1::Help_A_MClick);
    connect(Speed_E, &QToolButton::clicked, this, &TForm1::Speed_EClick);
}

void TForm1::BuildModelGroup()
{
    GroupBox3 = NewGroupBox(Client, "GroupBox3", "电台型号", {0, 40, 137, 129});
    SetTextColor(GroupBox3, kNavy);
    ParaModel = NewPanel(GroupBox3, "ParaModel", "电台型号", {16, 29, 105, 22});
    EditModelVer = NewEdit(GroupBox3, "EditModelVer", "", {16, 68, 105, 21});
    SetTextColor(EditModelVer, Qt::blue);
    EditModelVer->setEnabled(false);
    EditModelVer->installEventFilter(this);
    ParaID = NewPanel(GroupBox3, "ParaID", "电台ID码", {16, 91, 105, 22});
    ParaID->setVisible(false);
    EditID = NewEdit(GroupBox3, "EditID", "      ", {16, 107, 105, 21});
    SetTextColor(EditID, Qt::blue);
    EditID->setVisible(false);
}

void TForm1::BuildParameterGroup()
{
    GroupBox1 = NewGroupBox(Client, "GroupBox1", "电台参数", {0, 184, 137, 273});
    SetTextColor(GroupBox1, kNavy);
    ParaChnn = NewPanel(GroupBox1, "ParaChnn", "信道号", {16, 29, 105, 22});
    ComboChnn = NewCombo(GroupBox1, "ComboChnn",
                         {"NO.1", "NO.2", "NO.3", "NO.4", "NO.5", "NO.6", "NO.7", "NO.8", "NO.9", "NO.10",
                          "NO.11", "NO.12"},
                         -1, {16, 61, 105, 21});
    ParaAriBaud = NewPanel(GroupBox1, "ParaAriBaud", "空中速率", {16, 91, 105, 22});
    ComboAirBaud = NewCombo(GroupBox1, "ComboAirBaud", {}, -1, {16, 123, 105, 21});
    for (const char* rate : AirRateNames) ComboAirBaud->addItem(QString::fromLatin1(rate));  // code = position + 1
    ComboAirBaud->SetItemIndex(-1);  // nothing chosen until a read (adding the first entry chose it)
    ComboAirBaud->setEnabled(false);
    ParaSerialBaud = NewPanel(GroupBox1, "ParaSerialBaud", "串口模式", {13, 157, 108, 22});
    ComboRadioSerBaud = NewCombo(GroupBox1, "ComboRadioSerBaud", {}, -1, {13, 189, 108, 21});
    AddBaudRates(ComboRadioSerBaud);  // index = the baud table's
    ComboRadioParity = NewCombo(GroupBox1, "ComboRadioParity", {"无检验", "奇检验", "偶检验"}, -1,
                                {13, 221, 108, 21});
    for (TComboBox* c : {ComboChnn, ComboAirBaud, ComboRadioSerBaud}) SetTextColor(c, Qt::blue);
    SetTextColor(ComboRadioParity, palette().color(QPalette::WindowText));
    // Lies below the group box's lower edge, so it is never seen.
    ParaSerialParity = NewPanel(GroupBox1, "ParaSerialParity", "串口检验", {21, 331, 73, 22});
}

void TForm1::BuildTerminalGroup()
{
    GroupBox2 = NewGroupBox(Client, "GroupBox2", "数据传输", {144, 40, 561, 417});
    SetBackground(GroupBox2, kMoneyGreen);
    Panel8 = NewLoweredPanel(GroupBox2, "Panel8", "接收区", {16, 24, 73, 25});
    Panel8->setBevelInner(Bevel::Lowered);
    Check_RecHex = NewCheck(GroupBox2, "Check_RecHex", "十六进制显示", {16, 64, 105, 17});
    Check_AutoClr = NewCheck(GroupBox2, "Check_AutoClr", "自动清空", {16, 88, 97, 25});
    Check_AutoClr->setChecked(true);
    Button1 = NewButton(GroupBox2, "Button1", "停止显示", {16, 120, 97, 25});
    Button_ClrRecMemo = NewButton(GroupBox2, "Button_ClrRecMemo", "清空接收区", {16, 152, 97, 25});
    Button3 = NewButton(GroupBox2, "Button3", "复位计数器", {16, 216, 97, 25});
    Memo_Rec = Make<TRecMemo>(GroupBox2, "Memo_Rec");
    Memo_Rec->setGeometry(128, 20, 425, 229);
    Panel9 = NewLoweredPanel(GroupBox2, "Panel9", "发送区", {16, 275, 81, 25});
    Panel9->setBevelInner(Bevel::Lowered);
    Button_ManulTrtt = NewButton(GroupBox2, "Button_ManulTrtt", "手动发送", {16, 319, 97, 25});
    Button_ClrTrttMemo = NewButton(GroupBox2, "Button_ClrTrttMemo", "清空发送区", {16, 351, 97, 25});
    Memo_Trtt = Make<TMemo>(GroupBox2, "Memo_Trtt");
    Memo_Trtt->setGeometry(128, 272, 425, 97);
    Check_AutoTrtt = NewCheck(GroupBox2, "Check_AutoTrtt", "自动发送", {23, 390, 82, 16});
    Label9 = NewLabel(GroupBox2, "Label9", "自动发送周期", {120, 391, 78, 13});
    Edit_TrttPerio = NewEdit(GroupBox2, "Edit_TrttPerio", "1000", {200, 388, 41, 21});
    Edit_TrttPerio->setToolTip(QString::fromUtf8("新的周期在按回车键或离开此栏后生效"));
    Label10 = NewLabel(GroupBox2, "Label10", "毫秒", {248, 391, 81, 13});
    Check_TrttHex = NewCheck(GroupBox2, "Check_TrttHex", "十六进制发送", {327, 389, 106, 16});

    for (QWidget* w : std::initializer_list<QWidget*>{Check_RecHex, Check_AutoClr, Button1, Button_ClrRecMemo,
                                                      Button3, Button_ManulTrtt, Button_ClrTrttMemo,
                                                      Check_AutoTrtt, Check_TrttHex})
        w->setFont(SongTiFont(13));
    connect(Button_ManulTrtt, &QPushButton::clicked, this, &TForm1::Button_ManulTrttClick);
    connect(Button_ClrTrttMemo, &QPushButton::clicked, this, &TForm1::Button_ClrTrttMemoClick);
    connect(Edit_TrttPerio, &QLineEdit::textEdited, this, [this] { periodTyped_ = true; });
    connect(Edit_TrttPerio, &QLineEdit::textChanged, this, &TForm1::Edit_TrttPerioChange);
    connect(Edit_TrttPerio, &QLineEdit::editingFinished, this, &TForm1::Edit_TrttPerioExit);
    // Fires on every change of the box, the program's own changes included.
    connect(Check_AutoTrtt, &QCheckBox::toggled, this, &TForm1::Check_AutoTrttClick);
    connect(Button_ClrRecMemo, &QPushButton::clicked, this, &TForm1::Button_ClrRecMemoClick);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    for (QWidget* m : std::initializer_list<QWidget*>{Memo_Rec, Memo_Trtt}) {
        m->setFont(SansSerifFont(13));
        m->setAccessibleName(m->objectName());
    }
}

void TForm1::BuildStatusBar()
{
    StatusBar1 = Make<TStatusBar>(Client, "StatusBar1");
    StatusBar1->setGeometry(0, 459, 617, 26);
    StatusBar1->addPanel(0, Qt::AlignLeft, "");
    StatusBar1->addPanel(100, Qt::AlignHCenter, "COMX");
    StatusBar1->addPanel(100, Qt::AlignHCenter, "XXXX-X-1");
    StatusBar1->addPanel(100, Qt::AlignHCenter, QString::fromUtf8("断开的"));
    StatusBar1->addPanel(150, Qt::AlignHCenter, "TX :0");
    StatusBar1->addPanel(150, Qt::AlignHCenter, "RX:0");
    // Two caption-less panels that pass for two more status panels.
    Panel10 = NewLoweredPanel(Client, "Panel10", "", {616, 461, 45, 24});
    Panel11 = NewLoweredPanel(Client, "Panel11", "", {664, 461, 40, 24});
    connect(Panel10, &TPanel::clicked, this, &TForm1::Panel10Click);
    connect(Panel11, &TPanel::clicked, this, &TForm1::Panel11Click);
}

void TForm1::BuildErrorTestStrip()
{
    Panel2 = NewPanel(Client, "Panel2", "", {0, 487, 705, 41});
    SetBackground(Panel2, kGradientCaption);
    Panel2->setVisible(false);
    PanelTrttTest = NewPanel(Panel2, "PanelTrttTest", "ERR TEST", {8, 8, 57, 25});
    PanelTrttTest->setBevelInner(Bevel::Raised);
    connect(PanelTrttTest, &TPanel::clicked, this, &TForm1::PanelTrttTestClick);
    CheckTrtt = NewCheck(Panel2, "CheckTrtt", "RECORD", {72, 8, 68, 25});
    Panel3 = NewPanel(Panel2, "Panel3", "TX CNT", {144, 8, 45, 25});
    Edit1 = NewEdit(Panel2, "Edit1", "", {192, 10, 44, 21});
    Panel4 = NewPanel(Panel2, "Panel4", "RX CNT", {240, 8, 45, 25});
    Edit2 = NewEdit(Panel2, "Edit2", "", {288, 10, 44, 21});
    Panel7 = NewPanel(Panel2, "Panel7", "REC ERR", {336, 8, 47, 25});
    Edit4 = NewEdit(Panel2, "Edit4", "", {385, 9, 36, 21});
    Label1 = NewLabel(Panel2, "Label1", "NoRec", {424, 8, 44, 25});
    Edit5 = NewEdit(Panel2, "Edit5", "Edit5", {472, 8, 37, 21});
    Edit6 = NewEdit(Panel2, "Edit6", "Edit6", {512, 8, 29, 21});
    Edit7 = NewEdit(Panel2, "Edit7", "Edit7", {544, 8, 29, 21});
    Panel5 = NewPanel(Panel2, "Panel5", "SUCESS", {576, 8, 45, 25});
    Edit3 = NewEdit(Panel2, "Edit3", "", {624, 10, 44, 21});
    Panel6 = NewPanel(Panel2, "Panel6", "%", {672, 10, 25, 21});
    SetTextColor(Panel6, Qt::red);
    Panel6->setVisible(false);
    SetUpErrorTestFields();
}

int ErrorTestFieldWidth(const QLineEdit* field, const QString& widest)
{
    const int frame = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
    constexpr int innerMargin = 2;  // the edit's own, each side
    return QFontMetrics(field->font()).horizontalAdvance(widest) + 2 * (frame + innerMargin);
}

void TForm1::FitErrorTestStrip()
{
    // The counts fit what they show, five digits at least as designed (a
    // soak test passes 99999 sends in about a day); a count that outgrows
    // its field widens all six, and the strip and the window with them, up
    // to the largest count there is. The percentage fits "100.0000". All show
    // from their start; the captions between them take what their texts
    // need.
    QLineEdit* const counts[] = {Edit1, Edit2, Edit4, Edit5, Edit6, Edit7};
    int count = ErrorTestFieldWidth(Edit1, "99999");
    for (QLineEdit* e : counts) count = std::max(count, ErrorTestFieldWidth(e, e->text()));
    const int percent = ErrorTestFieldWidth(Edit3, "100.0000");
    auto caption = [](QWidget* w, const char* text) { return QFontMetrics(w->font()).horizontalAdvance(text) + 2; };
    const std::pair<QWidget*, int> row[] = {
        {Panel3, caption(Panel3, "TX CNT")}, {Edit1, count}, {Panel4, caption(Panel4, "RX CNT")}, {Edit2, count},
        {Panel7, caption(Panel7, "REC ERR")}, {Edit4, count}, {Label1, caption(Label1, "NoRec")}, {Edit5, count},
        {Edit6, count}, {Edit7, count}, {Panel5, caption(Panel5, "SUCESS")}, {Edit3, percent},
    };
    int x = CheckTrtt->geometry().right() + 2;
    for (const auto& [w, width] : row) {
        w->setGeometry(x, w->y(), width, w->height());
        x += width + 2;
    }
    Panel6->move(x, Panel6->y());
    const int strip = Edit3->geometry().right() + 1 + PanelTrttTest->x();
    if (strip > Panel2->width()) {
        Panel2->resize(strip, Panel2->height());
        if (!Panel2->isHidden()) SetAutoSize(true);
    }
}

void TForm1::SetUpErrorTestFields()
{
    for (QLineEdit* e : {Edit1, Edit2, Edit3, Edit4, Edit5, Edit6, Edit7}) {
        e->setReadOnly(true);
        connect(e, &QLineEdit::textChanged, e, [this, e] {
            if (e != Edit3 && ErrorTestFieldWidth(e, e->text()) > e->width()) FitErrorTestStrip();
            e->setCursorPosition(0);
        });
    }
    FitErrorTestStrip();
}

void TForm1::BuildMenu()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu1");
    FIle_M = NewMenu(bar, "FIle_M", "文件(&F)");
    FileRead = NewAction(this, "FileRead", "读电台(&R)");
    FileWrite = NewAction(this, "FileWrite", "写电台(&W)");
    FileWrite->setEnabled(false);
    N2 = NewAction(this, "N2", "");  // a separator with a caption would show it
    N2->setSeparator(true);
    FileExit = NewAction(this, "FileExit", "退出(&X)");
    FIle_M->addActions({FileRead, FileWrite, N2, FileExit});
    Seri_M = NewMenu(bar, "Seri_M", "电台(&E)");
    Seri_O_M = NewAction(this, "Seri_O_M", "打开串口(&O)");
    Seri_C_M = NewAction(this, "Seri_C_M", "关闭串口(&C)");
    // What goes to and from the port's data beyond typing: after the port's
    // own items, in the menu that holds the port.
    N3 = NewAction(this, "N3", "");
    N3->setSeparator(true);
    Data_SaveRec = NewAction(this, "Data_SaveRec", "保存接收数据...");
    Data_SendFile = NewAction(this, "Data_SendFile", "发送文件...");
    Data_LinkChart = NewAction(this, "Data_LinkChart", "链路图...");
    Seri_M->addActions({Seri_O_M, Seri_C_M, N3, Data_SaveRec, Data_SendFile, Data_LinkChart});
    Help_M = NewMenu(bar, "Help_M", "帮助(&H)");
    Help_U_M = NewAction(this, "Help_U_M", "使用说明(&M)");
    Help_A_M = NewAction(this, "Help_A_M", "关于(&A)");
    Help_M->addActions({Help_U_M, Help_A_M});
    Test_M = NewAction(this, "Test_M", "测试");
    Test_M->setVisible(false);
    bar->addAction(Test_M);

    connect(FileRead, &QAction::triggered, this, &TForm1::Speed_RClick);
    connect(FileWrite, &QAction::triggered, this, &TForm1::Speed_WClick);
    connect(FileExit, &QAction::triggered, this, &TForm1::FileExitClick);
    connect(Data_SaveRec, &QAction::triggered, this, &TForm1::Data_SaveRecClick);
    connect(Data_SendFile, &QAction::triggered, this, &TForm1::Data_SendFileClick);
    connect(Data_LinkChart, &QAction::triggered, this, &TForm1::Data_LinkChartClick);
    connect(Seri_O_M, &QAction::triggered, this, &TForm1::Seri_O_MClick);
    connect(Seri_C_M, &QAction::triggered, this, &TForm1::Speed_CClick);
    connect(Help_A_M, &QAction::triggered, this, &TForm1::Help_A_MClick);
    connect(Test_M, &QAction::triggered, this, &TForm1::Test_MClick);
}

void TForm1::BuildTimers()
{
    Timer_SdCmd = new TTimer(10, false, this);
    Timer_RecCmd = new TTimer(10, false, this);
    Timer_TrttData = new TTimer(10, false, this);
    Timer_RecData = new TTimer(50, false, this);
    Timer1 = new TTimer(100, true, this);
    Timer_SendRest = new TTimer(TrttTickMs, false, this);
    Timer_SendRest->setObjectName("Timer_SendRest");
    Timer_SdCmd->setObjectName("Timer_SdCmd");
    Timer_RecCmd->setObjectName("Timer_RecCmd");
    Timer_TrttData->setObjectName("Timer_TrttData");
    Timer_RecData->setObjectName("Timer_RecData");
    Timer1->setObjectName("Timer1");
    connect(Timer_SdCmd, &QTimer::timeout, this, &TForm1::Timer_SdCmdTimer);
    connect(Timer_RecCmd, &QTimer::timeout, this, &TForm1::Timer_RecCmdTimer);
    connect(Timer_TrttData, &QTimer::timeout, this, &TForm1::Timer_TrttDataTimer);
    connect(Timer_SendRest, &QTimer::timeout, this, &TForm1::Timer_SendRestTimer);
    connect(Timer_RecData, &QTimer::timeout, this, &TForm1::Timer_RecDataTimer);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
}

void TForm1::SetHint(QAbstractButton* button, const QString& hint)
{
    button->setToolTip(hint);
    button->setAccessibleName(hint);
}

void TForm1::SetAutoSize(bool on)
{
    if (!on) return;
    QRect extent;
    for (QWidget* child : Client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isHidden()) extent = extent.united(child->geometry());
    StretchRowsTo(extent.right() + 1);
    Client->setFixedSize(extent.right() + 1, extent.bottom() + 1);
}

void TForm1::StretchRowsTo(int width)
{
    // The rows that span the window as designed (the tool bar, the data
    // terminal's group box, the status bar and the error-test strip) keep
    // spanning it when something makes it wider: no band of bare window at
    // their right. The memos take the width the group box gains, and the two
    // panels that end the status bar stay at its end.
    const int grow = width - (GroupBox2->geometry().right() + 1);
    if (grow <= 0) return;
    for (QWidget* w : std::initializer_list<QWidget*>{Panel1, GroupBox2, Memo_Rec, Memo_Trtt, StatusBar1})
        w->resize(w->width() + grow, w->height());
    for (QWidget* w : {Panel10, Panel11}) w->move(w->x() + grow, w->y());
    Panel2->resize(std::max(Panel2->width(), width - Panel2->x()), Panel2->height());
}

// ---- life cycle -------------------------------------------------------------

void TForm1::FormCreate()
{
    Comm.SetListener(this);
    EditID->clear();
    // Not shown yet, so this has no lasting effect: the window first shows
    // when the event loop starts.
    hide();
    setVisible(false);
}

bool TForm1::event(QEvent* e)
{
    if (e->type() == QEvent::WindowActivate) FormActivate();
    return QMainWindow::event(e);
}

// Some platforms (offscreen, some window managers) never activate a window by
// themselves; the first showing counts as the first activation there.
void TForm1::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    // The design position is in the screen's units, which a scaled screen
    // (150 % on 1280 x 900) makes too small to hold the window there. Only
    // the first showing moves it: after that the user places it. Sent before
    // the window appears, with its native window and frame already made.
    if (!placed_) {
        placed_ = true;
        PlaceOnScreen();
    }
    if (!activated_) QMetaObject::invokeMethod(this, &TForm1::FormActivate, Qt::QueuedConnection);
}

void TForm1::PlaceOnScreen()
{
    if (!screen()) return;
    QRect frame = frameGeometry();
#if defined(_WIN32)
    // Qt takes a fixed-size window's frame under Wine to have no borders at
    // the sides and the bottom, where Wine draws some: the system's own
    // rectangle of the window, in the screen's pixels, is the frame's true
    // size.
    RECT r{};
    if (GetWindowRect(reinterpret_cast<HWND>(winId()), &r)) {
        const qreal dpr = devicePixelRatioF();
        frame.setSize(QSize(qCeil((r.right - r.left) / dpr), qCeil((r.bottom - r.top) / dpr)));
    }
#endif
    const QPoint to = PlaceInside(frame, screen()->availableGeometry());
    if (to != frame.topLeft()) move(pos() + (to - frame.topLeft()));
}

void TForm1::FormActivate()
{
    if (activated_ || !Serial_Form || !Form_Progress || !AboutBox || !FormTest) return;
    activated_ = true;
    Timer_RecData->SetEnabled(true);
    ApplyLanguageTexts();
    // The texts may widen the window a little (captions that did not fit
    // grow): it is kept inside the screen at the size they give it, before
    // the user has had a chance to place it.
    layout()->activate();
    PlaceOnScreen();
}

void TForm1::closeEvent(QCloseEvent* e)
{
    e->accept();
    FormClose();
}

void TForm1::ExitProgram()
{
    Speed_CClick();
    EndProcess(1);
}

void TForm1::FormClose()
{
    ExitProgram();
}

void TForm1::Speed_EClick()
{
    ExitProgram();
}

void TForm1::FileExitClick()
{
    ExitProgram();
}

void TForm1::Speed_CClick()
{
    if (!Comm.IsOpen()) return;
    Comm.Close();
    PortReleased();
}

void TForm1::PortReleased()
{
    StatusBar1->setPanelText(3, QString::fromUtf8(LangText("Disconnect", "已断开")));
    Timer_RecData->SetEnabled(false);
    // With no port there is nothing to send to: the automatic send ends.
    StopSend(true);
    StopAutoSend();
}

void TForm1::PortGone(const std::string& name)
{
    // A running detection, read or write ends here: there is nothing left
    // to ask, and the message below says why, and for a write what it left
    // on the radio.
    std::string left;
    if (Timer_RecCmd->Enabled() || Timer_SdCmd->Enabled()) {
        if (CmdSeq.running() && CmdSeq.writing()) left = "\n" + WriteLeftText();
        Timer_SdCmd->SetEnabled(false);
        Timer_RecCmd->SetEnabled(false);
        CmdSeq.Stop();
        Form_Progress->close();
    }
    if (EndIfSignalled()) return;  // the write a signal waited for has ended
    if (terminal_.ErrTestOn) StopErrorTest();
    PortReleased();  // the port has closed itself, as Close Port closes it
    const std::string english = "The port " + name + " is gone (device removed)" + left;
    const std::string chinese = "串口" + name + "已断开(设备已移除)" + left;
    ShowInLanguage(english.c_str(), chinese.c_str(), "ERROR");
}

void TForm1::PortOpened()
{
    ForgetReceived();  // what a save saves begins with the port
    // A detection, read or write that runs has the line to itself: the
    // monitor would take its replies. It listens again at the sequence's end.
    const bool monitor = !Timer_RecCmd->Enabled() && !Timer_SdCmd->Enabled();
    Timer_RecData->SetEnabled(monitor);
    StatusBar1->setPanelText(3, QString::fromUtf8(LangText("Connect...", "连接中...")));
    ApplyPortSettings();
    // Once more: a port that refused its settings switched the monitor off.
    Timer_RecData->SetEnabled(monitor);
}

void ShowPortSettings()
{
    // The open port's own name: it is the one that the detection probes.
    Form1->StatusBar1->setPanelText(1, Comm.IsOpen() ? QString::fromStdString(Comm.name())
                                                     : Serial_Form->Comb_ComNo->currentText());
    Form1->StatusBar1->setPanelText(2, QString::fromStdString(Comm.SettingsText()));
}

void ApplyPortSettings()
{
    // The panels show what was asked for, also when the port refuses it.
    Form1->StatusBar1->setPanelText(1, Serial_Form->Comb_ComNo->currentText());
    Form1->StatusBar1->setPanelText(2, QString::fromStdString(PortSettingsText(Comm.baudIdx(), Comm.parityIdx())));
    Comm.ApplySettings();
}

void TForm1::PortRefused(const std::string&)
{
    SystemMessageBox(nullptr, LangText("Port open error!", "通讯端口设置错误!"), LangText("CommError", "Set_Error"),
                     BoxOk);
    PortReleased();
}

void ClosePort()
{
    Form1->Speed_CClick();
}

// ---- secondary windows ------------------------------------------------------

namespace {

void ShowWithoutBlocking(QWidget* w)
{
    // A window the user minimised comes back as it was.
    if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
    w->activateWindow();
}

}  // namespace

void TForm1::Speed_OClick()
{
    ShowWithoutBlocking(Serial_Form);
}

void TForm1::Seri_O_MClick()
{
    ShowWithoutBlocking(Serial_Form);
}

void TForm1::Help_A_MClick()
{
    ShowWithoutBlocking(AboutBox);
}

void TForm1::Data_LinkChartClick()
{
    if (!linkChart_) {
        // The strip's texts themselves, so that the chart's totals read as
        // the strip's whatever the strip shows.
        linkChart_ = new LinkChart(
            &ErrSeries,
            [this] {
                return LinkTotalsText{Edit1->text(), Edit2->text(), Edit4->text(), Edit5->text(),
                                      Edit6->text(), Edit7->text(), Edit3->text()};
            },
            this);
        linkChart_->setWindowIcon(windowIcon());
        // Beside the main window, to be watched beside it, where the screen
        // has room.
        const QRect beside(frameGeometry().topRight() + QPoint(1, 0), linkChart_->frameGeometry().size());
        if (const QScreen* s = screen()) linkChart_->move(PlaceInside(beside, s->availableGeometry()));
    }
    ShowWithoutBlocking(linkChart_);
}

void TForm1::Test_MClick()
{
    ShowWithoutBlocking(FormTest);
    FormTest->setFocus();
    Timer_RecData->SetEnabled(false);
    StopSend(true);  // the test's exchanges have the line to themselves
}

// ---- service-mode unlock ----------------------------------------------------

void TForm1::Timer1Timer()
{
    if (!unlock_.Timer1Tick()) Timer1->SetEnabled(false);
}

void TForm1::Panel11Click()
{
    unlock_.Panel11Click();
}

void TForm1::Panel10Click()
{
    if (!unlock_.Panel10Click()) return;
    ComboAirBaud->setEnabled(true);
    Test_M->setVisible(true);
    Panel2->setVisible(true);
    SetAutoSize(false);
    SetAutoSize(true);
}

// ---- the model field takes no keys ------------------------------------------

void TForm1::EditModelVerKeyPress(char& key)
{
    key = 0;
}

bool TForm1::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == EditModelVer && e->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent*>(e)->text();
        char key = text.isEmpty() ? 0 : static_cast<char>(text.at(0).unicode());
        EditModelVerKeyPress(key);
        if (key == 0) return true;
    }
    return QMainWindow::eventFilter(watched, e);
}
