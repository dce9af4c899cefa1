// Opening, setting and closing the port through the port dialog, on
// pseudo-terminals mapped to COM names.
#include <sys/file.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>

#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "app/Rv_srdo.h"
#include "app/serial/PortTexts.h"
#include "gui_test_support.h"
#include "pty_fixture.h"
#include "radio_harness.h"
#include "app/serial/PortState.h"
#include "serial/PortTables.h"
#include "app/serial/SerialOpen.h"

namespace {

// Each test gets COM1 on its own pseudo-terminal and starts with the dialog showing, no port open
// and no message noted. The forms, Comm and g_messages are shared by all the tests, so what SetUp
// does not reset (the stop bit, the send memo, other COM mappings) must be put back by the test
// that changes it.
class PortDialog : public ::testing::Test {
protected:
    // The order counts: the old port is closed before the messages are cleared, so nothing from an
    // earlier test is counted, and the dialog is opened last, once its boxes are set. SetText puts
    // 9600 in the rate box without choosing its entry, which is why a plain OK gives baud index
    // 255 and not 3. Panel 3 is emptied so that a text found there later comes from the test's own
    // steps.
    void SetUp() override
    {
        ASSERT_TRUE(com1.ok());
        ClosePort();
        g_messages.clear();
        Serial_Form->Comb_ComNo->SetItemIndex(0);
        Serial_Form->ComboBaudRate->SetText("9600");
        Serial_Form->ComboParity->SetItemIndex(0);
        Form1->StatusBar1->setPanelText(3, "");
        Form1->Speed_OClick();
    }
    // Runs before com1 is destroyed, so the port is closed while its pseudo-terminal still exists.
    void TearDown() override
    {
        ClosePort();
        Serial_Form->hide();
    }
    // A member, not a local of SetUp: it is made before SetUp and lasts until after TearDown, so
    // COM1 leads somewhere for the whole test.
    Pty com1{"COM1"};
};

// Index 255 stands for no chosen rate. The tables turn it into 9600 with wait factor 4, while
// choosing the 9600 entry gives index 3 and factor 5; the text in panel 2 is the same for both.
TEST_F(PortDialog, OkWithoutAChosenRateOpensAt9600)
{
    EXPECT_TRUE(Serial_Form->isVisible());
    QTest::mouseClick(Serial_Form->Button1, Qt::LeftButton);
    EXPECT_TRUE(g_messages.empty());
    EXPECT_NE(Comm.handle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Comm.number(), 1);
    EXPECT_EQ(Comm.baudIdx(), 255);
    EXPECT_EQ(Comm.parityIdx(), 0);
    EXPECT_EQ(Comm.waitFactor(), 4);
    // Read from the pseudo-terminal itself, so this checks what reached the line and not what Comm
    // remembers.
    const termios t = com1.Settings();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_iflag & INPCK, 0u);
    EXPECT_EQ(Form1->StatusBar1->panelText(1), "COM1");
    EXPECT_EQ(Form1->StatusBar1->panelText(2), "9600-N-1");
    EXPECT_EQ(Form1->StatusBar1->panelText(3), Lang("Connect...", "连接中..."));
    EXPECT_TRUE(Form1->Timer_RecData->Enabled());
    EXPECT_FALSE(Serial_Form->isVisible());
}

// The port is not closed between the cases: from the second on, OK falls on an open port and must
// still bring the new settings to the line.
TEST_F(PortDialog, ChosenRateAndParityReachTheLine)
{
    // baud and parity are positions in the boxes. check is input parity checking (INPCK) and odd
    // is PARODD, so even parity is check without odd, and no parity has neither.
    struct Case {
        int baud, parity;
        speed_t speed;
        bool odd, check;
        const char* text;
        BYTE wait;
    };
    // The wait factor falls as the rate rises: 8 at 1200 (index 0), 5 at 9600 (index 3), then 4
    // from 19200 (index 4) up to 115200 (index 7).
    const Case cases[] = {
        {0, 2, B1200, false, true, "1200-E-1", 8},
        {3, 0, B9600, false, false, "9600-N-1", 5},
        {4, 1, B19200, true, true, "19200-O-1", 4},
        {7, 2, B115200, false, true, "115200-E-1", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A successful OK hides the dialog, so each case shows it again.
        Serial_Form->show();
        Serial_Form->ComboBaudRate->SetItemIndex(c.baud);
        Serial_Form->ComboParity->SetItemIndex(c.parity);
        Serial_Form->Comb_StopBit->SetItemIndex(1);  // shown only: the line keeps one stop bit
        Serial_Form->Button1Click();
        const termios t = com1.Settings();
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
        EXPECT_EQ((t.c_iflag & INPCK) != 0, c.check);
        EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
        EXPECT_EQ(Form1->StatusBar1->panelText(2), c.text);
        EXPECT_EQ(Comm.waitFactor(), c.wait);
        EXPECT_EQ(Comm.baudIdx(), c.baud);
        EXPECT_EQ(Comm.parityIdx(), c.parity);
    }
    EXPECT_TRUE(g_messages.empty());
    // SetUp leaves the stop bit box alone, so the choice would otherwise carry over into the next
    // test.
    Serial_Form->Comb_StopBit->SetItemIndex(0);
}

// The port is opened without sharing, so a second OK works only if the first handle is let go
// before the new open. The two handles are not compared, as their values say nothing about whether
// the port was reopened.
TEST_F(PortDialog, OkOnTheOpenPortOpensItAgain)
{
    Serial_Form->Button1Click();
    const HANDLE first = Comm.handle();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    Serial_Form->show();
    Serial_Form->Button1Click();
    EXPECT_TRUE(g_messages.empty());
    EXPECT_NE(Comm.handle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Comm.number(), 1);
}

// A failed open is no return to the port before it: COM1 is given up, the number goes to 0, and
// the dialog stays up, whereas a successful OK hides it.
TEST_F(PortDialog, PortThatCannotOpenLeavesNoPortOpen)
{
    Serial_Form->Button1Click();
    ASSERT_NE(Comm.handle(), INVALID_HANDLE_VALUE);
    // Automatic sending is set going on COM1 first; the checks at the end could not tell that it
    // was stopped if it had never run.
    Form1->Memo_Trtt->setPlainText("auto");
    Form1->Check_AutoTrtt->setChecked(true);
    ASSERT_TRUE(Form1->Timer_TrttData->Enabled());
    Serial_Form->show();
    Serial_Form->Comb_ComNo->SetItemIndex(1);  // COM2: nothing there
    // Without this variable COM2 leads to no device; a value left in the environment could let the
    // open succeed.
    unsetenv("RADIODEMO_COM2");
    Serial_Form->Button1Click();
    ASSERT_EQ(g_messages.size(), 1u);
    // Only the start is compared, since the device and the reason follow the port name;
    // PortOpenErrorSaysWhy checks the whole text.
    EXPECT_TRUE(g_messages[0].text.startsWith(Lang("Port open error!\nCOM2", "打开通讯端口错误!\nCOM2")));
    EXPECT_EQ(g_messages[0].caption, "CommError");
    EXPECT_EQ(g_messages[0].type, BoxOk);
    EXPECT_EQ(Comm.handle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Comm.number(), 0);
    EXPECT_TRUE(Serial_Form->isVisible());
    // COM1 was let go of: the closed state shows and nothing goes on sending.
    EXPECT_EQ(Form1->StatusBar1->panelText(3), Lang("Disconnect", "已断开"));
    EXPECT_FALSE(Form1->Check_AutoTrtt->isChecked());
    EXPECT_FALSE(Form1->Timer_TrttData->Enabled());
    // The memo belongs to the shared main form, so its text would still be there in the next test.
    Form1->Memo_Trtt->clear();
    // The port that was open is free again.
    const HANDLE again = CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // An open with share mode 0 succeeds only if the window has let go of COM1.
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

// COM2 is pointed in turn at a missing path, an ordinary file and a locked terminal, so that one
// way of opening fails for three reasons.
TEST_F(PortDialog, PortOpenErrorSaysWhy)
{
    Pty held("COM2");
    // flock locks belong to the open file and not to the process, so a lock taken here through a
    // separate descriptor stands in the way of the window's own open, just as another program's
    // would.
    const int holder = open(held.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    const std::string file = ::testing::TempDir() + "radiodemo-not-a-tty";
    // Creates an empty ordinary file: it can be opened, but it is no terminal.
    std::fclose(std::fopen(file.c_str(), "w"));
    struct Case {
        std::string device;
        QString reason;
    };
    const Case cases[] = {
        {"/nonexistent/ttyUSB7", Lang("no such device", "设备不存在")},
        {file, Lang("not a serial device", "不是串口设备")},
        {held.path(), Lang("held by another program", "已被其他程序占用")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        // Replaces the mapping made by held, so its own path has to be set again for the last
        // case.
        setenv("RADIODEMO_COM2", c.device.c_str(), 1);
        // Each case expects exactly one message, so the one from the case before must go.
        g_messages.clear();
        Serial_Form->Comb_ComNo->SetItemIndex(1);
        Serial_Form->Button1Click();
        ASSERT_EQ(g_messages.size(), 1u);
        EXPECT_EQ(g_messages[0].text, Lang("Port open error!", "打开通讯端口错误!") + "\nCOM2 (" +
                                          QString::fromStdString(c.device) + "): " + c.reason);
    }
    // Permission cannot be taken away from root here: its text, as shown.
    PortResult denied;
    denied.reason = PortFault::NoPermission;
    denied.osError = EACCES;
    denied.port = "COM4";
    denied.device = "/dev/ttyUSB0";
    // The group decides the advice: dialout brings the usermod hint, root in
    // EachReasonInTheWindowsLanguage only names the owner, and a result without a group says just
    // that permission is denied.
    denied.group = "dialout";
    EXPECT_EQ(PortResultText(denied),
              LangEnglish == 1 ? "COM4 (/dev/ttyUSB0): permission denied; join the dialout group (sudo usermod -aG "
                                 "dialout $USER) and log in again"
                               : "COM4 (/dev/ttyUSB0): 没有权限;请加入dialout组(sudo usermod -aG dialout $USER)后重新登录");
    // Closing the descriptor also ends the lock on the terminal.
    close(holder);
    std::remove(file.c_str());
}

// What the port layer answers, in the window's words: each reason with the
// facts it names (the device, the holder, the lock, the group, the system's
// words), and the scan's lines.
TEST(PortTexts, EachReasonInTheWindowsLanguage)
{
    // Gives the facts common to the cases; each one then adds what its reason can name. The port
    // is COM2 unless changed afterwards.
    auto result = [](PortFault reason, const char* device) {
        PortResult r;
        r.reason = reason;
        r.port = "COM2";
        r.device = device;
        return r;
    };
    // With the process and its program known, both stand in brackets after the reason.
    PortResult running = result(PortFault::Held, "/dev/ttyUSB0");
    running.holderPid = 1234;
    running.holderProgram = "minicom";
    // Here a lock file is known but no process, so the text names the file, calls the holder
    // unknown and adds what is wrong with the file.
    PortResult planted = result(PortFault::Held, "/dev/ttyUSB0");
    planted.lockFile = "/var/lock/LCK..ttyUSB0";
    planted.lockProblem = LockProblem::Fifo;
    PortResult closed = result(PortFault::NoPermission, "/dev/ttyS0");
    closed.group = "root";
    // The device equals the port name, so it is not repeated in brackets: the line is "COM2: " and
    // the system's words.
    PortResult other = result(PortFault::Other, "COM2");
    other.osError = EIO;
    other.osText = "Input/output error";
    // A scan has no port of its own; its text is one line for each scanned port, with a line break
    // between them and none at the end.
    PortResult scan;
    scan.reason = PortFault::NoFreePort;
    scan.scanned = {result(PortFault::NotSerial, "/tmp/file"), result(PortFault::NoPermission, "/dev/ttyS0")};
    scan.scanned[1].port = "COM3";
    // With nothing scanned there are no lines to join, and a sentence about COM1 to COM8 takes
    // their place.
    PortResult none;
    none.reason = PortFault::NoFreePort;
    struct Case {
        PortResult result;
        QString text;
    };
    const Case cases[] = {
        {running, Lang("COM2 (/dev/ttyUSB0): held by another program (PID 1234, minicom)",
                       "COM2 (/dev/ttyUSB0): 已被其他程序占用(PID 1234,minicom)")},
        {planted,
         Lang("COM2 (/dev/ttyUSB0): locked by /var/lock/LCK..ttyUSB0, holder unknown (a FIFO, not a lock file)",
              "COM2 (/dev/ttyUSB0): 被/var/lock/LCK..ttyUSB0锁定,占用者不明(是FIFO,不是锁文件)")},
        {closed, Lang("COM2 (/dev/ttyS0): permission denied (the device belongs to the group root)",
                      "COM2 (/dev/ttyS0): 没有权限(该设备属于root组)")},
        {other, "COM2: Input/output error"},
        {scan, Lang("COM2 (/tmp/file): not a serial device\nCOM3 (/dev/ttyS0): permission denied",
                    "COM2 (/tmp/file): 不是串口设备\nCOM3 (/dev/ttyS0): 没有权限")},
        {none, Lang("No serial device is present as COM1 to COM8", "COM1至COM8都没有串口设备")},
        {result(PortFault::None, "/dev/ttyUSB0"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(QString::fromStdString(PortResultText(c.result)), c.text);
    }
}

// Entry n of the box is COM n+1, so index 2 must show the tip of COM3 and index 0 that of COM1.
// The box's own tip has to change with each choice, not only the tips of its entries.
TEST_F(PortDialog, OkIsTheDefaultAndThePortTipFollowsTheChoice)
{
    EXPECT_TRUE(Serial_Form->Button1->isDefault());
    Serial_Form->show();
    Serial_Form->Comb_ComNo->SetItemIndex(2);
    EXPECT_EQ(Serial_Form->Comb_ComNo->toolTip(), Serial_Form->Comb_ComNo->itemData(2, Qt::ToolTipRole).toString());
    EXPECT_TRUE(Serial_Form->Comb_ComNo->toolTip().startsWith("COM3"));
    Serial_Form->Comb_ComNo->SetItemIndex(0);
    EXPECT_TRUE(Serial_Form->Comb_ComNo->toolTip().startsWith("COM1"));
    Serial_Form->hide();
}

TEST_F(PortDialog, TypedPortNameThatIsNoEntryIsThePortItNames)
{
    Serial_Form->Comb_ComNo->lineEdit()->selectAll();
    // Goes over the selected text key by key, as a user would, so the box's own matching of typed
    // text takes part.
    QTest::keyClicks(Serial_Form->Comb_ComNo->lineEdit(), "COM12");
    // No entry matches, so the index is -1 and OK has to go by the text.
    EXPECT_EQ(Serial_Form->Comb_ComNo->ItemIndex(), -1);
    Serial_Form->Button1Click();
    EXPECT_EQ(Comm.handle(), INVALID_HANDLE_VALUE);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_TRUE(g_messages[0].text.contains("COM12")) << g_messages[0].text.toStdString();
    {
        // The mapping lasts only for this block, so the port is closed before the block ends and
        // the pseudo-terminal goes.
        Pty com12("COM12");  // once it leads somewhere, the typed name opens it
        ASSERT_TRUE(com12.ok());
        Serial_Form->Comb_ComNo->lineEdit()->selectAll();
        QTest::keyClicks(Serial_Form->Comb_ComNo->lineEdit(), "com12");
        Serial_Form->Button1Click();
        EXPECT_EQ(Comm.number(), 12);
        ClosePort();
    }
    // Typing an entry's text chooses that entry.
    Serial_Form->Comb_ComNo->lineEdit()->selectAll();
    // Small letters match the entry COM1 too, so the index becomes 0 here, unlike for COM12.
    QTest::keyClicks(Serial_Form->Comb_ComNo->lineEdit(), "com1");
    EXPECT_EQ(Serial_Form->Comb_ComNo->ItemIndex(), 0);
    Serial_Form->Button1Click();
    EXPECT_EQ(Comm.number(), 1);
}

TEST_F(PortDialog, NinthEntryIsCom9AndIsLetGoLikeTheOthers)
{
    Pty com9("COM9");
    ASSERT_TRUE(com9.ok());
    // Index 8 is COM9, the first entry past the eight ports a scan names.
    Serial_Form->Comb_ComNo->SetItemIndex(8);
    Serial_Form->Button1Click();
    EXPECT_EQ(Comm.number(), 9);
    EXPECT_EQ(Form1->StatusBar1->panelText(1), "COM9");
    // OK on COM9 again reopens it, and choosing COM1 lets COM9 go.
    Serial_Form->show();
    Serial_Form->Button1Click();
    EXPECT_EQ(Comm.number(), 9);
    EXPECT_TRUE(g_messages.empty());
    Serial_Form->show();
    Serial_Form->Comb_ComNo->SetItemIndex(0);
    Serial_Form->Button1Click();
    EXPECT_EQ(Comm.number(), 1);
    // The window now holds COM1, so this exclusive open fails only if COM9 was not let go on the
    // change.
    const HANDLE nine = CreateFileA("COM9", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(nine, INVALID_HANDLE_VALUE) << "COM9 is still held";
    CloseHandle(nine);
}

// A port keeps its name through a Read and a second OK, wherever the name
// has no place in the list by its number.
TEST_F(PortDialog, APortKeepsItsNameThroughReadAndOk)
{
    radiosim::RadioState state;
    state.line = {3, 0};  // 9600 without parity: the first probe answers
    // The model and version only have to make up a radio that answers; the checks below look at
    // the port and its settings.
    state.model = 1;
    state.version = 0x12;
    struct Case {
        int com;           // the COM number the radio is mapped to, 0 for none
        const char* typed;  // what goes into the port box; null: the ninth entry
        QString shown;      // the name then shown; empty: the radio's device path
    };
    // The three ways to name a port: COM9 by its entry at index 8, COM12 typed in small letters
    // and shown in capitals, and a device path typed in full, which must be shown unchanged.
    const Case cases[] = {
        {9, nullptr, "COM9"},
        {12, "com12", "COM12"},
        {0, nullptr, ""},
    };
    for (const Case& c : cases) {
        // A path only the box names: the radio's number is let go of at once.
        LiveRadio sim(c.com ? c.com : 20, state);
        if (!c.com) unsetenv("RADIODEMO_COM20");
        // The path differs from run to run, so for the last case the expected name is asked of the
        // simulated radio.
        const QString name = c.shown.isEmpty() ? QString::fromStdString(sim.radio.slavePath()) : c.shown;
        SCOPED_TRACE(name.toStdString());
        g_messages.clear();
        Serial_Form->show();
        // Index 3 is the 9600 the radio is set to, so the Read finds it at the rate already open.
        Serial_Form->ComboBaudRate->SetItemIndex(3);
        if (c.com == 9) {
            Serial_Form->Comb_ComNo->SetItemIndex(8);
        } else {
            Serial_Form->Comb_ComNo->lineEdit()->selectAll();
            QTest::keyClicks(Serial_Form->Comb_ComNo->lineEdit(), c.typed ? QString(c.typed) : name);
        }
        Serial_Form->Button1Click();
        ASSERT_TRUE(Comm.IsOpen()) << (g_messages.empty() ? "" : g_messages[0].text.toStdString());
        QTest::mouseClick(Form1->Speed_R, Qt::LeftButton);
        // The Read ends with a message, so the test waits up to 5 s for it before looking at the
        // name.
        ASSERT_TRUE(WaitForMessage(5000));
        EXPECT_EQ(g_messages[0].text, Lang("Read correct!", "参数读取成功"));
        EXPECT_EQ(Form1->StatusBar1->panelText(1), name);
        EXPECT_EQ(Serial_Form->Comb_ComNo->currentText(), name);
        // OK on what the box shows opens that port again, at the rate found.
        g_messages.clear();
        // Opening the dialog again fills the port box from the open port, and the name must
        // survive that as well, since OK goes by it.
        Form1->Speed_OClick();
        EXPECT_EQ(Serial_Form->Comb_ComNo->currentText(), name);
        Serial_Form->Button1Click();
        EXPECT_TRUE(g_messages.empty()) << g_messages[0].text.toStdString();
        EXPECT_TRUE(Comm.IsOpen());
        EXPECT_EQ(QString::fromStdString(Comm.name()), name);
        EXPECT_EQ(Form1->StatusBar1->panelText(1), name);
        EXPECT_EQ(Form1->StatusBar1->panelText(2), "9600-N-1");
        // Done before sim goes out of scope at the end of the pass, so the port is closed while
        // the radio's terminal still exists.
        ClosePort();
    }
}

TEST_F(PortDialog, CancelAndTheCloseButtonChangeNothing)
{
    Serial_Form->Button1Click();
    const HANDLE open = Comm.handle();
    // The first pass leaves by Button2, the second by closing the window.
    for (int way = 0; way < 2; ++way) {
        Serial_Form->show();
        // A choice that differs from the open port: if it were taken over, baudIdx would be 7 and
        // the panel would read 115200-N-1.
        Serial_Form->ComboBaudRate->SetItemIndex(7);
        if (way == 0)
            QTest::mouseClick(Serial_Form->Button2, Qt::LeftButton);
        else
            Serial_Form->close();
        EXPECT_FALSE(Serial_Form->isVisible());
        EXPECT_EQ(Comm.handle(), open);
        EXPECT_EQ(Comm.baudIdx(), 255);
        EXPECT_EQ(Form1->StatusBar1->panelText(2), "9600-N-1");
    }
}

// The path belongs in the tip only; the entry's text stays the bare name.
TEST_F(PortDialog, PortEntriesTellTheDeviceTheyReach)
{
    Serial_Form->RefreshPortTips();
    EXPECT_TRUE(Serial_Form->Comb_ComNo->itemData(0, Qt::ToolTipRole).toString().contains(
        QString::fromStdString(com1.path())));
    EXPECT_EQ(Serial_Form->Comb_ComNo->itemText(0), "COM1");
}

// Closing stops the receive timer and sets the number to 0, but the name, the settings text and
// the wait factor stay as they were.
TEST_F(PortDialog, ClosingThePort)
{
    Serial_Form->Button1Click();
    ASSERT_NE(Comm.handle(), INVALID_HANDLE_VALUE);
    Form1->Speed_CClick();
    EXPECT_EQ(Comm.handle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Comm.number(), 0);
    EXPECT_EQ(Form1->StatusBar1->panelText(3), Lang("Disconnect", "已断开"));
    EXPECT_EQ(Form1->StatusBar1->panelText(1), "COM1");
    EXPECT_EQ(Form1->StatusBar1->panelText(2), "9600-N-1");
    EXPECT_FALSE(Form1->Timer_RecData->Enabled());
    EXPECT_EQ(Comm.waitFactor(), 4);
    // Again: nothing happens.
    Form1->Timer_RecData->SetEnabled(true);
    Form1->StatusBar1->setPanelText(3, "x");
    Form1->Seri_C_M->trigger();
    EXPECT_EQ(Form1->StatusBar1->panelText(3), "x");
    EXPECT_TRUE(Form1->Timer_RecData->Enabled());
}

TEST_F(PortDialog, SettingsRefusedByThePortCloseIt)
{
    Serial_Form->Button1Click();
    ASSERT_NE(Comm.handle(), INVALID_HANDLE_VALUE);
    com1.CloseMaster();  // the device is gone: it takes no settings
    // Index 4 with parity 1 is 19200 odd. SetSettings only notes the values; ApplyPortSettings
    // takes them to the port, where they are refused.
    Comm.SetSettings(4, 1);
    ApplyPortSettings();
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0].text, Lang("Port open error!", "通讯端口设置错误!"));
    EXPECT_EQ(g_messages[0].caption, Lang("CommError", "Set_Error"));
    EXPECT_EQ(Comm.handle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Comm.number(), 0);
    // The panel shows the settings that were asked for, even though the port refused them and is
    // closed.
    EXPECT_EQ(Form1->StatusBar1->panelText(2), "19200-O-1");
}

TEST_F(PortDialog, ExitClosesTheOpenPortFirst)
{
    Serial_Form->Button1Click();
    ASSERT_NE(Comm.handle(), INVALID_HANDLE_VALUE);
    // The child shares this pseudo-terminal, so it must be forked, not run anew.
    GTEST_FLAG_SET(death_test_style, "fast");
    // Runs in a forked child, which must end with code 1; the empty pattern accepts whatever it
    // prints.
    EXPECT_EXIT(Form1->Speed_EClick(), ::testing::ExitedWithCode(1), "");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exclusive use belongs to the device, which this process shares with
    // the child: the child's closing ended it (an exit without closing would
    // leave it on for as long as the device lives).
    const int fd = open(com1.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // Starts at a value that is neither answer, so the 0 below must come from the ioctl.
    int exclusive = -1;
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    close(fd);
    // The child closed only its own copy of the handle; this process still has the port open.
    ClosePort();
}

}  // namespace
