// The data terminal on a pseudo-terminal: sending, the receive monitor, and
// the link error test's evaluation, driven through the handlers.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "app/Rv_srdo.h"
#include "gui_test_support.h"
#include "pty_fixture.h"
#include "pty_pair.h"
#include "app/serial/PortState.h"
#include "app/serial/SerialOpen.h"
#include "terminal/TerminalState.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the string's full length through its iterators, so a NUL inside a std::string is kept. A
// bare literal is different: its conversion to std::string ends at the first NUL, which is why the
// tests that need one build the string by hand or list the bytes.
Bytes B(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// The fixture works on the program's own global window, port form, port object and message list.
// These outlive a test, so whatever a test changes in them is seen by the next one unless SetUp
// puts it back.
class Terminal : public ::testing::Test {
protected:
    // Also called in the middle of tests, to get back to an open port, empty memos and zero counts
    // between the passes of a loop. An ASSERT that fails in such a direct call returns from SetUp
    // only; the calling test goes on.
    void SetUp() override
    {
        ASSERT_TRUE(line.ok());
        // A second call within one test finds the port of the first still open. It is closed
        // before Button1Click opens it again, which also lets a newer Pty of the same name take
        // its place.
        ClosePort();
        g_messages.clear();
        Serial_Form->Comb_ComNo->SetItemIndex(0);
        // Index 3 is the rate that the long send tests pair with 960 bytes a second, index 7 the
        // one they pair with 11520. Tests that need a faster line call Reopen.
        Serial_Form->ComboBaudRate->SetItemIndex(3);
        Serial_Form->ComboParity->SetItemIndex(0);
        Serial_Form->Button1Click();
        ASSERT_NE(Comm.handle(), INVALID_HANDLE_VALUE);
        Form1->Timer_RecData->SetEnabled(false);  // the test runs the monitor by hand
        for (QCheckBox* c : {Form1->Check_TrttHex, Form1->Check_RecHex, Form1->CheckTrtt, Form1->Check_AutoTrtt})
            c->setChecked(false);
        Form1->Check_AutoClr->setChecked(true);
        Form1->Check_AutoTrtt->setEnabled(true);
        Form1->Memo_Trtt->clear();
        // The member is a reference to the window's own object, so this assignment clears the
        // window's counts and flags themselves, the link test's flag among them, and not a copy.
        state = {};  // a test before this one in the same process may have counted
        Form1->Memo_Rec->clear();
        Form1->Edit_TrttPerio->setText("1000");
        // Brings the status bar back to "TX : 0" and "RX : 0", so the panels agree with the counts
        // just cleared.
        Form1->Button3Click();
        // The bevel tells whether the link test runs: Lowered while it does, Raised when it has
        // stopped. Clearing the state does not touch it, so it is set apart.
        Form1->PanelTrttTest->setBevelInner(Bevel::Raised);
        // A second time, because the steps above run real handlers. The tests compare the exact
        // number of messages, so the list has to start empty after the reset and not just before
        // it.
        g_messages.clear();
    }
    // The automatic send is switched off while the port is still there, then the port is closed.
    // The fixture's line is a member and goes only after this, so the port is closed before its
    // far end disappears.
    void TearDown() override
    {
        Form1->Check_AutoTrtt->setChecked(false);
        ClosePort();
    }
    // Bytes arrive from the radio; the monitor's next tick sees all of them.
    void Arrive(const Bytes& bytes)
    {
        line.Send(bytes);
        // Waits, for some 200 ms at the least, until the port's input queue holds as many bytes as
        // were sent. Bytes left over from before count too: with 5 still queued, a 5 byte text
        // would pass at once. The tests therefore empty the queue with a tick before they send
        // more.
        for (int i = 0; i < 200; ++i) {
            DWORD errors = 0;
            COMSTAT stat;
            // Called for the queue length it puts into stat; the error flags are ignored here.
            ClearCommError(Comm.handle(), &errors, &stat);
            if (stat.cbInQue >= bytes.size()) return;
            Sleep(1);
        }
        // FAIL returns from this helper only. The test is marked as failed but carries on, so
        // later failures in it may just follow from this one.
        FAIL() << "the bytes did not arrive";
    }
    QString Memo() const { return Form1->Memo_Rec->toPlainText(); }
    // The port again, at another rate of the baud table.
    void Reopen(int baudIdx)
    {
        // The form's button opens the port with the rate chosen in the list. The monitor's timer
        // is put off afterwards as in SetUp, so a test that wants the real timer has to switch it
        // on after this call.
        Serial_Form->ComboBaudRate->SetItemIndex(baudIdx);
        Serial_Form->Button1Click();
        ASSERT_NE(Comm.handle(), INVALID_HANDLE_VALUE);
        Form1->Timer_RecData->SetEnabled(false);
    }

    // Built before SetUp runs, so the name COM1 already leads to this line when the port is
    // opened. A test can declare another Pty or a PtyPair of that name and open the port again to
    // use that one instead.
    Pty line{"COM1"};
    // The window's counts and flags of its terminal, which the tests set and read.
    TerminalState& state = Form1->terminalState();
};

TEST_F(Terminal, ManualSendOfTextAndHex)
{
    struct Case {
        bool hex;
        QString memo;
        Bytes sent;
    };
    // As text, each line feed of the memo goes out as CR LF. As hex, blanks, commas and semicolons
    // are passed over and digits pair up across them: "5 5,A A;0 D" gives 55 AA 0D, the same bytes
    // as the neatly written line before it.
    const Case cases[] = {
        {false, "ABC", B("ABC")},
        {false, "AB\nCD", B("AB\r\nCD")},
        {false, "AB\n", B("AB\r\n")},
        {true, "55 aa 0D", {0x55, 0xAA, 0x0D}},
        {true, "5 5,A A;0 D", {0x55, 0xAA, 0x0D}},
        {true, "xyz", {}},  // not empty, so no message; nothing to send
    };
    int total = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.memo.toStdString());
        Form1->Check_TrttHex->setChecked(c.hex);
        Form1->Memo_Trtt->setPlainText(c.memo);
        Form1->Button_ManulTrttClick();
        EXPECT_EQ(line.Receive(50, c.sent.size()), c.sent);
        // The count is not reset between cases, so it must run on: 3, 9, 13, 16, 19, and still 19
        // after "xyz". "AB\nCD" adds 6 and not 5, because the added CR counts as sent.
        total += static_cast<int>(c.sent.size());
        EXPECT_EQ(state.TxTotal, total);
        EXPECT_EQ(Form1->StatusBar1->panelText(4), QString("TX : %1").arg(total));
    }
    EXPECT_TRUE(g_messages.empty());
}

// 1100 pairs are more than either send takes at once. The manual send stops at 1000 bytes and the
// automatic one at 1024, which makes 2024 in the count; the pairs beyond that are not sent later.
TEST_F(Terminal, HexSendFillsTheBufferOfEachKind)
{
    Form1->Check_TrttHex->setChecked(true);
    QString pairs;
    for (int i = 0; i < 1100; ++i) pairs += "3A ";
    Form1->Memo_Trtt->setPlainText(pairs);
    Form1->Button_ManulTrttClick();
    EXPECT_EQ(line.Receive(100, 1000).size(), 1000u);
    Form1->Check_AutoTrtt->setChecked(true);
    // A period below one tick still means one tick, so the single call of the timer handler below
    // is enough to send.
    Form1->Edit_TrttPerio->setText("0");
    Form1->Timer_TrttDataTimer();
    EXPECT_EQ(line.Receive(100, 1024).size(), 1024u);
    EXPECT_EQ(state.TxTotal, 2024);
}

// First the port is closed with text in the memo, then it is open with an empty memo. Either way
// the manual and the automatic send add one message each, and the automatic one takes its own
// check mark back and leaves its timer off.
TEST_F(Terminal, SendRefusals)
{
    Form1->Memo_Trtt->setPlainText("ABC");
    ClosePort();
    Form1->Button_ManulTrttClick();
    Form1->Check_AutoTrtt->setChecked(true);
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[0].text, Lang("Port not opened", "串口未打开"));
    EXPECT_EQ(g_messages[0].simple, LangEnglish == 1);
    EXPECT_EQ(g_messages[1].text, Lang("Port not opened", "串口未打开"));
    EXPECT_EQ(g_messages[1].caption, Lang("Write", "ERROR"));
    EXPECT_FALSE(Form1->Check_AutoTrtt->isChecked());
    EXPECT_FALSE(Form1->Timer_TrttData->Enabled());

    // Opens the port again, empties the memo and the message list, so the second half checks the
    // refusal for an empty text alone.
    SetUp();
    Form1->Button_ManulTrttClick();
    Form1->Check_AutoTrtt->setChecked(true);
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[0].text, Lang("String is empty", "发送字符串为空"));
    EXPECT_EQ(g_messages[1].text, Lang("String is empty", "发送字符串为空"));
    EXPECT_FALSE(Form1->Check_AutoTrtt->isChecked());
    EXPECT_TRUE(line.Receive(30).empty());
}

// The handler is called by hand, so the period is measured in ticks rather than in time and the
// result does not depend on how busy the machine is.
TEST_F(Terminal, AutomaticSendKeepsItsPeriod)
{
    Form1->Memo_Trtt->setPlainText("P");
    Form1->Check_AutoTrtt->setChecked(true);
    ASSERT_TRUE(Form1->Timer_TrttData->Enabled());
    Form1->Timer_TrttData->SetEnabled(false);  // ticked by hand below
    // A tick stands for 10 ms and the division rounds down: 1000 gives 100 ticks, 20 gives 2, 19
    // gives 1. Anything that would come to less than one tick, such as -5, is taken as one.
    const std::pair<const char*, int> cases[] = {{"1000", 100}, {"2000", 200}, {"20", 2}, {"19", 1}, {"-5", 1}};
    for (auto [period, ticks] : cases) {
        SCOPED_TRACE(period);
        Form1->Edit_TrttPerio->setText(period);
        state.TrttTick = 0;
        int n = 0;
        // TrttTick goes back to 0 on the tick that sends, so the number of calls until then is the
        // period. The limit of 1000 keeps a count that never comes back to 0 from hanging the
        // test.
        do {
            Form1->Timer_TrttDataTimer();
            ++n;
        } while (state.TrttTick != 0 && n < 1000);
        EXPECT_EQ(n, ticks);
        EXPECT_EQ(line.Receive(50, 1), B("P"));
    }
    // Switching off and on resumes from the ticks left over.
    Form1->Edit_TrttPerio->setText("1000");
    // 90 ticks before the switch and 10 after it make the 100 of a 1000 ms period. Were the count
    // reset by switching off, TrttTick would stand at 10 in the end and not at 0.
    for (int i = 0; i < 90; ++i) Form1->Timer_TrttDataTimer();
    Form1->Check_AutoTrtt->setChecked(false);
    Form1->Check_AutoTrtt->setChecked(true);
    for (int i = 0; i < 10; ++i) Form1->Timer_TrttDataTimer();
    EXPECT_EQ(state.TrttTick, 0);
    // A clear memo goes on sending nothing.
    Form1->Button_ClrTrttMemoClick();
    // TrttSendNow makes the very next tick a sending one, whatever the period. With the memo just
    // cleared that tick has nothing to send, and the check mark has to stay all the same.
    state.TrttTick = TrttSendNow;
    Form1->Timer_TrttDataTimer();
    EXPECT_TRUE(Form1->Check_AutoTrtt->isChecked());
}

// Runs on the real timers. Starting the link test puts 2000 into the period field, so that is the
// value being edited, and the period in force until Enter is pressed.
TEST_F(Terminal, APeriodBeingTypedKeepsTheLinkTestSendingAtTheLastOne)
{
    Form1->Memo_Trtt->setPlainText("P");
    Form1->CheckTrtt->setChecked(true);
    Form1->PanelTrttTestClick();
    ASSERT_TRUE(Form1->Timer_TrttData->Enabled());
    state.TrttTick = TrttSendNow;  // the first send at once
    ProcessEventsFor(50);
    ASSERT_EQ(line.Receive(50, 1), B("P"));
    // Taken after the first send has been seen, so it lies a little later than the send itself.
    // That is why the gap to the next one is checked against 2400 ms further down and not against
    // 2500.
    const auto firstSend = std::chrono::steady_clock::now();
    // "2000" deleted digit by digit, then "2500" typed: neither the empty
    // field nor 200, 20 or 2 on the way is a period to send at.
    QLineEdit* field = Form1->Edit_TrttPerio;
    field->setFocus();
    field->end(false);
    // Four deletions and four digits with 60 ms after each take about half a second. If a half
    // typed 2, 20 or 200 were taken as the period, a send would fall within that time and show up
    // in the check after the typing.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(field, Qt::Key_Backspace);
        ProcessEventsFor(60);
    }
    EXPECT_EQ(field->text(), "");
    for (const char* digit : {"2", "5", "0", "0"}) {
        QTest::keyClicks(field, digit);
        ProcessEventsFor(60);
    }
    EXPECT_TRUE(line.Receive(10).empty());
    QTest::keyClick(field, Qt::Key_Return);
    // The next send comes once 2500 ms have passed since the first.
    Bytes next;
    // The limit of 4 seconds leaves 1.5 seconds beyond the expected 2500 ms, so a send that never
    // comes ends the loop with next still empty and fails the comparison below.
    while (next.empty() && std::chrono::steady_clock::now() - firstSend < std::chrono::seconds(4)) {
        ProcessEventsFor(20);
        next = line.Receive(0);
    }
    EXPECT_EQ(next, B("P"));
    EXPECT_GE(std::chrono::steady_clock::now() - firstSend, std::chrono::milliseconds(2400));
    EXPECT_TRUE(g_messages.empty());
    EXPECT_TRUE(Form1->Check_AutoTrtt->isChecked());
    EXPECT_EQ(Form1->PanelTrttTest->bevelInner(), Bevel::Lowered);

    // What is no number is said once the typing is done, and undone.
    field->selectAll();
    // "1 s" stays in the field without a word while it is typed. Enter then brings one message and
    // the last accepted period, 2500, and the running test goes on with it.
    QTest::keyClicks(field, "1 s");
    ProcessEventsFor(60);
    EXPECT_TRUE(g_messages.empty());
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0].text, Lang("The send period must be a whole number of milliseconds", "自动发送周期必须是整数毫秒"));
    EXPECT_EQ(field->text(), "2500");
    EXPECT_TRUE(Form1->Check_AutoTrtt->isChecked());
    Form1->PanelTrttTestClick();
}

// With the far end closed, neither the automatic nor the manual send gets a byte out. Both are
// tried, since each could add the length of its text to the count without asking what the port
// took.
TEST_F(Terminal, CountsOnlyWhatThePortTook)
{
    Form1->Memo_Trtt->setPlainText("lost");
    Form1->Check_AutoTrtt->setChecked(true);
    line.CloseMaster();  // the adapter is gone
    state.TrttTick = TrttSendNow;
    Form1->Timer_TrttDataTimer();
    Form1->Button_ManulTrttClick();
    EXPECT_EQ(state.TxTotal, 0);
    EXPECT_EQ(Form1->StatusBar1->panelText(4), "TX : 0");
}

// Closing the port on purpose ends the automatic send without a message, unlike a port that
// vanishes while in use.
TEST_F(Terminal, ClosingThePortEndsTheAutomaticSend)
{
    Form1->Memo_Trtt->setPlainText("P");
    Form1->Check_AutoTrtt->setChecked(true);
    Form1->Speed_CClick();
    EXPECT_FALSE(Form1->Check_AutoTrtt->isChecked());
    EXPECT_FALSE(Form1->Timer_TrttData->Enabled());
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(Terminal, MonitorShowsAndCounts)
{
    struct Case {
        bool hex;
        Bytes bytes;
        QString shown;
    };
    const Case cases[] = {
        {false, {0x48, 0x69}, "Hi"},
        {true, {0x48, 0x69}, "48 69 "},
        {false, {0x41, 0x00, 0x42}, QString::fromUtf8("A\u2400B")},  // a NUL shows, and what follows it
        {true, {0x41, 0x00, 0x42}, "41 00 42 "},
        {false, B("ab\r\ncd"), "ab\ncd"},
    };
    // Counts bytes that came in, not characters shown: the cases add 2, 2, 3, 3 and 6, which makes
    // 16. The last one shows five characters for its six bytes, because CR LF becomes one line
    // break.
    int total = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        Form1->Memo_Rec->clear();
        Form1->Check_RecHex->setChecked(c.hex);
        Arrive(c.bytes);
        Form1->Timer_RecDataTimer();
        EXPECT_EQ(Memo(), c.shown);
        total += static_cast<int>(c.bytes.size());
        EXPECT_EQ(state.RxTotal, total);
        EXPECT_EQ(Form1->StatusBar1->panelText(5), QString("RX : %1").arg(total));
    }
    Form1->Button3Click();
    EXPECT_EQ(Form1->StatusBar1->panelText(5), "RX : 0");
    EXPECT_EQ(Form1->StatusBar1->panelText(4), "TX : 0");
}

// What a station types, in the bytes of the build's code: Latin-1 in
// English, GB18030 in Chinese.
struct Typed {
    const char* text;
    Bytes bytes;
};
// The Chinese text is 4 characters in 7 bytes, with the blank as the one single byte among them.
// Most cuts between two bytes therefore either split a character or fall right beside one, which
// the split test below relies on.
const Typed kTyped = LangEnglish == 1 ? Typed{"café ü", {0x63, 0x61, 0x66, 0xE9, 0x20, 0xFC}}
                                      : Typed{"中文 é", {0xD6, 0xD0, 0xCE, 0xC4, 0x20, 0xA8, 0xA6}};

TEST_F(Terminal, TextGoesAndArrivesAsTyped)
{
    const QString typed = QString::fromUtf8(kTyped.text);
    Form1->Memo_Trtt->setPlainText(typed);
    Form1->Button_ManulTrttClick();
    EXPECT_EQ(line.Receive(50, kTyped.bytes.size()), kTyped.bytes);
    EXPECT_EQ(state.TxTotal, static_cast<int>(kTyped.bytes.size()));

    // Split anywhere between two ticks, a character shows once, whole.
    Form1->Check_AutoClr->setChecked(false);
    // The cut runs from 1 to one less than the length, so both ticks get at least one byte. In
    // Chinese, cut 1 leaves D6 for the first tick and D0 for the second: the first byte has to be
    // held back until the other has come, or the character is lost.
    for (std::size_t cut = 1; cut < kTyped.bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        Form1->Memo_Rec->clear();
        Arrive(Bytes(kTyped.bytes.begin(), kTyped.bytes.begin() + static_cast<long>(cut)));
        Form1->Timer_RecDataTimer();
        Arrive(Bytes(kTyped.bytes.begin() + static_cast<long>(cut), kTyped.bytes.end()));
        Form1->Timer_RecDataTimer();
        EXPECT_EQ(Memo(), typed);
        // The copy is checked as well as the display, because copying gives back what arrived and
        // not simply the text on the screen.
        Form1->Memo_Rec->selectAll();
        Form1->Memo_Rec->copy();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), typed);
    }
}

TEST_F(Terminal, ATextTheCodeCannotCarryIsRefusedAndNothingGoes)
{
    // € has no Latin-1 byte; GB18030 carries every character, but not half
    // of a surrogate pair.
    const QString refused = LangEnglish == 1 ? QString::fromUtf8("€") : QString(QChar(0xD83D));
    // Sendable text stands on both sides of the refused character, so a send that went out up to
    // it, or left it out, would put bytes on the line.
    const QString memo = "AB " + refused + "5";
    const QString said = Lang("€ (U+20AC) cannot be sent: the terminal sends text as Latin-1", "无法发送U+D83D：终端以GB18030发送文字");
    enum class Send { Manual, Automatic, LinkTest };
    for (Send how : {Send::Manual, Send::Automatic, Send::LinkTest}) {
        SCOPED_TRACE(static_cast<int>(how));
        // Each way of sending starts from a fresh state; otherwise the message, the check mark or
        // the link test of the pass before would be counted again.
        SetUp();
        Form1->Memo_Trtt->setPlainText(memo);
        switch (how) {
        case Send::Manual: Form1->Button_ManulTrttClick(); break;
        case Send::Automatic:
            Form1->Check_AutoTrtt->setChecked(true);
            state.TrttTick = TrttSendNow;
            Form1->Timer_TrttDataTimer();
            break;
        case Send::LinkTest:
            Form1->CheckTrtt->setChecked(true);
            Form1->PanelTrttTestClick();
            state.TrttTick = TrttSendNow;
            Form1->Timer_TrttDataTimer();
            break;
        }
        ASSERT_EQ(g_messages.size(), 1u);
        EXPECT_EQ(g_messages[0].text, said);
        EXPECT_TRUE(line.Receive(30).empty());
        EXPECT_EQ(state.TxTotal, 0);
        EXPECT_FALSE(Form1->Check_AutoTrtt->isChecked());
        EXPECT_FALSE(Form1->Timer_TrttData->Enabled());
        EXPECT_FALSE(state.ErrTestOn);
        // The refused text must not be booked as a send by the link test either, or its percentage
        // would start one behind.
        EXPECT_EQ(state.ErrCounts.sent, 0);
    }
}

// Each line is L, a digit, a NUL, two letters and a line feed: 6 bytes, and 60 for all ten. The
// display puts a visible mark in place of the NUL, and copying must turn the mark back into it.
TEST_F(Terminal, ANulShowsAsAMarkAndTheRestOfItsChunkFollows)
{
    // Ten lines with a NUL each, in one write.
    std::string bytes;
    QString shown;
    for (int i = 0; i < 10; ++i) {
        bytes += "L" + std::to_string(i) + '\0' + "ab\n";
        shown += QString("L%1").arg(i) + QChar(0x2400) + "ab\n";
    }
    // Has the monitor also gather the arriving text for the link test, which is what the check of
    // TestRxText below looks at.
    state.ErrTestOn = true;
    Arrive(B(bytes));
    Form1->Timer_RecDataTimer();
    EXPECT_EQ(Memo(), shown);
    EXPECT_EQ(state.RxTotal, 60);
    EXPECT_EQ(Form1->Memo_Rec->LineCount(), 10);
    Form1->Memo_Rec->selectAll();
    Form1->Memo_Rec->copy();
    // The length is passed explicitly because the text holds NULs, at which a conversion without a
    // length would stop.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromLatin1(bytes.data(), 60));
    EXPECT_EQ(state.TestRxText, "L0");  // the link test's text of a chunk ends at its NUL
    // A mark typed into the send memo is no NUL there.
    Form1->Memo_Trtt->setPlainText(QString(QChar(0x2400)));
    Form1->Memo_Trtt->selectAll();
    Form1->Memo_Trtt->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString(QChar(0x2400)));
    Form1->Memo_Trtt->clear();
}

// While paused, the tick still takes the bytes from the port but neither shows nor counts them.
// After going on, the 4 bytes of "gone" do not turn up late: the count is 5, for "later" alone.
TEST_F(Terminal, PauseTakesBytesWithoutShowingThem)
{
    Form1->Button1Click();
    EXPECT_EQ(Form1->Button1->text(), Lang("continue", "继续显示"));
    Arrive(B("gone"));
    Form1->Timer_RecDataTimer();
    EXPECT_EQ(Memo(), "");
    EXPECT_EQ(state.RxTotal, 0);
    Form1->Button1Click();
    EXPECT_EQ(Form1->Button1->text(), Lang("Stop Displsy", "停止显示"));
    Arrive(B("later"));
    Form1->Timer_RecDataTimer();
    EXPECT_EQ(Memo(), "later");
    EXPECT_EQ(state.RxTotal, 5);
}

TEST_F(Terminal, ATickTakesAtMost1024BytesAndLeavesTheRestQueued)
{
    Form1->Check_AutoClr->setChecked(false);
    Arrive(Bytes(1025, 'x'));
    Form1->Timer_RecDataTimer();
    // Line breaks are taken out before counting, so a run of x broken over several lines counts
    // just what arrived. One byte more than a tick takes is enough to show that the rest waits for
    // the next tick and is not dropped.
    EXPECT_EQ(Memo().remove(QChar('\n')).size(), 1024);
    EXPECT_EQ(state.RxTotal, 1024);
    Form1->Timer_RecDataTimer();
    EXPECT_EQ(Memo().remove(QChar('\n')).size(), 1025);
    EXPECT_EQ(state.RxTotal, 1025);
}

TEST_F(Terminal, AutoClearThresholds)
{
    struct Case {
        bool autoClear;
        int linesBefore;
        bool cleared;
    };
    // The limit is 100 lines with the check mark and 1000 without it. Each is tried from one line
    // below and right at it, and the lines counted are those there before the tick.
    const Case cases[] = {{true, 99, false}, {true, 100, true}, {false, 999, false}, {false, 1000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linesBefore);
        Form1->Check_AutoClr->setChecked(c.autoClear);
        QString text;
        for (int i = 0; i < c.linesBefore; ++i) text += "line\n";
        Form1->Memo_Rec->setPlainText(text);
        ASSERT_EQ(Form1->Memo_Rec->LineCount(), c.linesBefore);  // the empty last line does not count
        Arrive(B("one more"));
        Form1->Timer_RecDataTimer();
        // On a clearing tick the memo ends up empty, so the bytes that arrived with that tick are
        // not on display either.
        EXPECT_EQ(Memo().isEmpty(), c.cleared);
    }
}

// The count is kept while lines are appended, so each case is built to make wrapping awkward in
// another way: no blanks to break at, blanks everywhere, a word longer than a line, wide
// characters, and control characters.
TEST_F(Terminal, AppendedLinesAreTheLinesTheMemoShows)
{
    // The monitor appends line by line as the memo wraps; its count must be
    // the memo's own count of what it shows, whatever arrives.
    const std::pair<bool, QByteArray> cases[] = {
        {true, QByteArray(700, 'Z')},                      // hex: one long wrapped run
        {false, QByteArray("word ").repeated(150)},        // text wrapping at blanks
        {false, QByteArray(300, 'W') + "\r\n\r\nshort\r\n"},  // longer than a line, empty lines
        {false, QByteArray(reinterpret_cast<const char*>(kTyped.bytes.data()), static_cast<qsizetype>(kTyped.bytes.size())).repeated(60)},
        {false, [] {  // every byte but CR and LF
             QByteArray all;
             for (int b = 0; b < 256; ++b)
                 if (b != '\r' && b != '\n') all += static_cast<char>(b);
             return all;
         }()},
    };
    for (const auto& [hex, bytes] : cases) {
        SCOPED_TRACE(bytes.left(20).toStdString());
        Form1->Memo_Rec->clear();
        Form1->Check_AutoClr->setChecked(false);
        Form1->Check_RecHex->setChecked(hex);
        // Three ticks with the same bytes make the second and third continue a last line that may
        // be unfinished or already wrapped, where a count is easiest to get wrong. All cases stay
        // below 1024 bytes, so one tick takes each arrival whole.
        for (int i = 0; i < 3; ++i) {
            Arrive(Bytes(bytes.begin(), bytes.end()));
            Form1->Timer_RecDataTimer();
        }
        QStringList shown = Form1->Memo_Rec->DisplayedLines();
        // Text that ends in a line break leaves an empty line at the end, which LineCount does not
        // count.
        if (!shown.isEmpty() && shown.back().isEmpty()) shown.pop_back();
        EXPECT_EQ(Form1->Memo_Rec->LineCount(), shown.size());
        EXPECT_GT(shown.size(), 3);
        QString joined = Form1->Memo_Rec->ArrivedText();
        joined.remove(QChar('\r'));
        joined.remove(QChar('\n'));
        // Hex is turned into text once per arrival and repeated, since each byte stands for
        // itself. Text is decoded as one stream of all three arrivals, because a character may
        // begin at the end of one and finish in the next.
        QString expected = hex ? QString::fromLatin1(QByteArray(BytesToHexText(reinterpret_cast<const BYTE*>(bytes.constData()), int(bytes.size())).c_str()).repeated(3))
                               : LineTextReader().Read(bytes.repeated(3).constData(), 3 * bytes.size());
        expected.remove(QChar('\r'));
        expected.remove(QChar('\n'));
        EXPECT_EQ(joined, expected);  // nothing lost or doubled by the line breaks
    }
}

TEST_F(Terminal, EchoStationAnswersOnTheSeventhQuietTick)
{
    // The flag is set directly, without starting the test through the panel. With CheckTrtt off
    // from SetUp, this side is the station that sends back what it receives.
    state.ErrTestOn = true;
    Arrive(B("PING"));
    Form1->Timer_RecDataTimer();
    EXPECT_EQ(state.TestRxText, "PING");
    // The tick that took the bytes in is not a quiet one. Six ticks without new bytes must still
    // send nothing, and the seventh sends the echo and empties the gathered text.
    for (int i = 0; i < 6; ++i) Form1->Timer_RecDataTimer();
    EXPECT_TRUE(line.Receive(20).empty());
    Form1->Timer_RecDataTimer();
    EXPECT_EQ(line.Receive(50, 4), B("PING"));
    EXPECT_TRUE(state.TestRxText.empty());
    EXPECT_EQ(state.TxTotal, 0);  // the echo is not counted
}

// The same seven quiet ticks with CheckTrtt on: nothing is echoed. Instead TrttTick is set to
// TrttSendNow, so the next tick of the send timer sends again without waiting for the period to
// run out.
TEST_F(Terminal, RecordingStationSendsAgainOnceTheEchoIsIn)
{
    state.ErrTestOn = true;
    Form1->CheckTrtt->setChecked(true);
    Arrive(B("PING"));
    Form1->Timer_RecDataTimer();
    for (int i = 0; i < 6; ++i) Form1->Timer_RecDataTimer();
    EXPECT_EQ(state.TrttTick, 0);
    Form1->Timer_RecDataTimer();
    EXPECT_EQ(state.TrttTick, TrttSendNow);
    EXPECT_TRUE(line.Receive(20).empty());
}

TEST_F(Terminal, ErrorTestStartAndStop)
{
    // A value of its own in Edit4 shows how far a refused start goes: Edit1 is set back to 0,
    // while Edit4 keeps its 7.
    Form1->Edit4->setText("7");
    Form1->PanelTrttTestClick();  // empty memo: counts reset, no test
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0].text, Lang("Please input datas", "请输入发送字符"));
    EXPECT_TRUE(g_messages[0].simple);
    EXPECT_EQ(Form1->Edit1->text(), "0");
    EXPECT_EQ(Form1->Edit4->text(), "7");
    EXPECT_FALSE(state.ErrTestOn);
    EXPECT_EQ(Form1->PanelTrttTest->bevelInner(), Bevel::Raised);

    Form1->Memo_Trtt->setPlainText("ABC");
    Form1->CheckTrtt->setChecked(true);
    Form1->PanelTrttTestClick();
    EXPECT_TRUE(state.ErrTestOn);
    EXPECT_EQ(Form1->PanelTrttTest->bevelInner(), Bevel::Lowered);
    // Starting the test replaces the 1000 that SetUp put into the period with 2000. Stopping it
    // does not bring the old period back, as the last check of this test shows.
    EXPECT_EQ(Form1->Edit_TrttPerio->text(), "2000");
    EXPECT_FALSE(Form1->Check_AutoTrtt->isEnabled());
    EXPECT_TRUE(Form1->Check_AutoTrtt->isChecked());
    EXPECT_TRUE(Form1->Timer_TrttData->Enabled());

    // A real mouse click here, where the start above called the handler directly, so the
    // connection from the panel to its handler is covered too.
    QTest::mouseClick(Form1->PanelTrttTest, Qt::LeftButton);
    EXPECT_EQ(Form1->PanelTrttTest->bevelInner(), Bevel::Raised);
    EXPECT_TRUE(Form1->Check_AutoTrtt->isEnabled());
    EXPECT_FALSE(Form1->Check_AutoTrtt->isChecked());
    EXPECT_FALSE(Form1->Timer_TrttData->Enabled());
    EXPECT_FALSE(state.ErrTestOn);  // a stopped test no longer gathers or echoes
    EXPECT_EQ(Form1->Edit_TrttPerio->text(), "2000");
}

// Each send first judges the reply gathered since the send before and then empties it. The steps
// put the reply into the state by hand, so no far end or echo timing is needed.
TEST_F(Terminal, ErrorTestEvaluations)
{
    Form1->Memo_Trtt->setPlainText("ABC");
    Form1->CheckTrtt->setChecked(true);
    Form1->PanelTrttTestClick();
    Form1->Timer_TrttData->SetEnabled(false);  // ticked by hand below
    struct Step {
        std::string reply;  // what came back since the previous send
        int sent, matched, recErr, noReply, longer, shorter;
        const char* percent;
    };
    // The percentage is matched over judged sends: 2 of 3 gives 66.6667, 2 of 7 gives 28.5714. A
    // reply that does not match goes into just one column: other content of the same length, no
    // reply, longer, or shorter.
    const Step steps[] = {
        {"", 0, 0, 0, 0, 0, 0, "0"},           // the first send: nothing to judge
        {"", 1, 0, 0, 0, 0, 0, "0.0000"},      // a missing first echo counts nowhere
        {"ABC", 2, 1, 0, 0, 0, 0, "50.0000"},
        {"ABC", 3, 2, 0, 0, 0, 0, "66.6667"},
        {"abc", 4, 2, 1, 0, 0, 0, "50.0000"},  // case matters: same length, other content
        {"", 5, 2, 1, 1, 0, 0, "40.0000"},
        {"ABCD", 6, 2, 1, 1, 1, 0, "33.3333"},
        {"AB", 7, 2, 1, 1, 1, 1, "28.5714"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.sent);
        state.TestRxText = s.reply;
        state.TrttTick = TrttSendNow;
        Form1->Timer_TrttDataTimer();
        EXPECT_EQ(Form1->Edit1->text().toInt(), s.sent);  // lags one behind the sends
        EXPECT_EQ(Form1->Edit2->text().toInt(), s.matched);
        EXPECT_EQ(Form1->Edit4->text().toInt(), s.recErr);
        EXPECT_EQ(Form1->Edit5->text().toInt(), s.noReply);
        EXPECT_EQ(Form1->Edit6->text().toInt(), s.longer);
        EXPECT_EQ(Form1->Edit7->text().toInt(), s.shorter);
        EXPECT_EQ(Form1->Edit3->text(), s.percent);
        EXPECT_TRUE(state.TestRxText.empty());
    }
    // The internal count includes the send that has just gone out, the field does not: 8 here
    // against the 7 of the last step. Eight sends of three bytes make the 24 on the line.
    EXPECT_EQ(state.ErrCounts.sent, 8);
    EXPECT_EQ(line.Receive(50, 24).size(), 24u);  // eight sends of ABC
    Form1->PanelTrttTestClick();
}

TEST_F(Terminal, TheReceiveMemoHoldsWhatArrivedWhereverItWraps)
{
    Form1->Check_AutoClr->setChecked(false);
    // CR LF, a lone LF and a lone CR each end a line, a CR LF split between
    // two ticks included.
    Arrive(B("one\rtwo\nthree\r"));
    Form1->Timer_RecDataTimer();
    // Starts with the LF that belongs to the CR at the end of the tick before. The two must make
    // one line break: taken apart, they would leave an empty line between "three" and "four".
    Arrive(B("\nfour\r\nfive"));
    Form1->Timer_RecDataTimer();
    EXPECT_EQ(Memo(), "one\ntwo\nthree\nfour\nfive");

    // A long line wraps on screen, but copying it gives it as it came.
    Form1->Memo_Rec->clear();
    // 300 letters, a blank and 300 more, so the line has to break at the blank and also inside
    // words. None of these breaks may get into the text that is copied.
    const std::string longLine = std::string(300, 'w') + " " + std::string(300, 'v');
    Arrive(B(longLine + "\r\nend"));
    Form1->Timer_RecDataTimer();
    EXPECT_GT(Form1->Memo_Rec->LineCount(), 3);  // wrapped
    EXPECT_EQ(Form1->Memo_Rec->ArrivedText(), QString::fromStdString(longLine + "\r\nend"));
    Form1->Memo_Rec->selectAll();
    Form1->Memo_Rec->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(longLine + "\r\nend"));
}

// The display makes the same line break of CR, LF and CR LF, so it alone cannot say which of them
// came. Copying has to, including a CR and LF that arrived in different ticks and line ends at the
// very end.
TEST_F(Terminal, CopyingTheReceiveMemoGivesBackWhatArrived)
{
    Form1->Check_AutoClr->setChecked(false);
    Bytes allBytes;
    for (int b = 0; b < 256; ++b) allBytes.push_back(static_cast<unsigned char>(b));
    // Latin-1 gives every byte a character of its own; GB18030 its texts.
    const Bytes everyText = LangEnglish == 1 ? allBytes : kTyped.bytes;
    const QString everyTextShown = LangEnglish == 1 ? QString::fromLatin1(reinterpret_cast<const char*>(allBytes.data()), 256)
                                                    : QString::fromUtf8(kTyped.text);
    struct Case {
        bool hex;
        std::vector<Bytes> ticks;  // what each monitor tick finds
        QString copied;
    };
    const Case cases[] = {
        {false, {B("AB\n")}, "AB\n"},
        {false, {B("AB\nCD\n\n")}, "AB\nCD\n\n"},
        {false, {B("one\rtwo\r\nthree\n\rfour")}, "one\rtwo\r\nthree\n\rfour"},
        {false, {B("split\r"), B("\nhalf\r"), B("lone")}, "split\r\nhalf\rlone"},
        {false, {everyText}, everyTextShown},
        {true, {allBytes}, QString::fromStdString(BytesToHexText(allBytes.data(), 256))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copied.left(12).toStdString());
        Form1->Memo_Rec->clear();
        Form1->Check_RecHex->setChecked(c.hex);
        for (const Bytes& tick : c.ticks) {
            Arrive(tick);
            Form1->Timer_RecDataTimer();
        }
        Form1->Memo_Rec->selectAll();
        Form1->Memo_Rec->copy();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.copied);
    }
}

// Works out positions from the font and the viewport's width instead of fixed numbers, so it holds
// for whatever font and window size the machine gives.
TEST_F(Terminal, TheReceiveMemoWrapsAtItsWidthAndADraggedSelectionCopiesWhatArrivedThere)
{
    Form1->Check_AutoClr->setChecked(false);
    const std::string wide = std::string(120, 'w') + " " + std::string(40, 'm');
    Arrive(B("first\r\n" + wide + "\rlast"));
    Form1->Timer_RecDataTimer();
    TRecMemo* memo = Form1->Memo_Rec;
    QWidget* view = memo->viewport();
    const QStringList shown = memo->DisplayedLines();
    ASSERT_GE(shown.size(), 4);
    EXPECT_EQ(shown.front(), "first");
    EXPECT_EQ(shown.back(), "last");
    // Each line of the wrapped one fits the text area, and one broken
    // inside a word leaves no room there for the word's next character.
    const QFontMetricsF fm(memo->font());
    // The 8 pixels are what the viewport keeps free of text. The lines are measured without the
    // blank at their end, which may stand beyond the edge.
    const qreal room = view->width() - 8;
    for (qsizetype i = 1; i + 1 < shown.size(); ++i) {
        SCOPED_TRACE(shown[i].toStdString());
        EXPECT_LE(fm.horizontalAdvance(shown[i].trimmed()), room);
        // Checks lines broken inside a word. One that ends in a blank broke early on purpose, and
        // the last piece of the long line ends where the text does, so neither has to be full. The
        // 4 pixels are a tolerance.
        if (i + 2 < shown.size() && !shown[i].endsWith(' ')) {
            EXPECT_GT(fm.horizontalAdvance(shown[i] + shown[i + 1].front()), room - 4);
        }
    }

    // Dragged from the start of one line to the start of another, the
    // selection copies the bytes between them as they came.
    const int lineHeight = QFontMetrics(memo->font()).lineSpacing();
    auto lineStart = [&](qsizetype line) { return QPoint(1, 4 + static_cast<int>(line) * lineHeight + lineHeight / 2); };
    struct Drag {
        qsizetype from, to;
        QString copied;
    };
    // The first drag crosses a real line end, which is copied as CR LF. The second crosses all the
    // wraps of the long line, which add nothing, and ends after its lone CR.
    const Drag drags[] = {
        {0, 2, "first\r\n" + shown[1]},
        {1, shown.size() - 1, QString::fromStdString(wide) + "\r"},
    };
    for (const Drag& d : drags) {
        SCOPED_TRACE(d.copied.toStdString());
        QTest::mousePress(view, Qt::LeftButton, {}, lineStart(d.from));
        QTest::mouseMove(view, lineStart(d.to));
        QTest::mouseRelease(view, Qt::LeftButton, {}, lineStart(d.to));
        QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), d.copied);
    }
    memo->clear();
}

TEST_F(Terminal, CtrlHomeAndCtrlEndMoveInTheReceiveMemo)
{
    Form1->Check_AutoClr->setChecked(false);
    for (int i = 0; i < 40; ++i) Form1->Memo_Rec->AppendText(QString("line %1\n").arg(i));
    QScrollBar* bar = Form1->Memo_Rec->verticalScrollBar();
    // Starts in the middle so that both keys have to move the bar. The check below makes sure that
    // it has a range at all; without one its minimum and maximum are equal and every comparison
    // would pass.
    bar->setValue(bar->maximum() / 2);
    ASSERT_GT(bar->maximum(), 0);
    QTest::keyClick(Form1->Memo_Rec, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), bar->minimum());
    QTest::keyClick(Form1->Memo_Rec, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), bar->maximum());
    Form1->Memo_Rec->clear();
}

TEST_F(Terminal, TheReceiveMemosScrollBarLooksAndAnswersAsAPlainOne)
{
    // The memo paints its bar in bands; a plain bar of the same size and
    // values must look the same, idle and pressed, and scroll the same.
    Form1->Check_AutoClr->setChecked(false);
    Form1->Memo_Rec->clear();
    for (int i = 0; i < 40; ++i) Form1->Memo_Rec->AppendText(QString("line %1\n").arg(i));
    QScrollBar* banded = Form1->Memo_Rec->verticalScrollBar();
    banded->setValue(banded->maximum() / 3);
    // Shares the parent of the memo's bar, so both inherit the same look from their surroundings.
    // It lives on the stack, and its destructor takes it out of the parent when the test ends.
    QScrollBar plain(Qt::Vertical, banded->parentWidget());
    plain.setGeometry(banded->geometry());
    plain.setRange(banded->minimum(), banded->maximum());
    plain.setPageStep(banded->pageStep());
    plain.setSingleStep(banded->singleStep());
    plain.setValue(banded->value());
    plain.show();
    ASSERT_GT(banded->height(), 180);  // more rows than one band

    // Filled in by hand so that the style can tell where it draws the slider and the lower arrow.
    // The positions then fit the style in use instead of being guessed in pixels.
    QStyleOptionSlider opt;
    opt.initFrom(&plain);
    opt.orientation = Qt::Vertical;
    opt.minimum = plain.minimum();
    opt.maximum = plain.maximum();
    opt.sliderPosition = opt.sliderValue = plain.value();
    opt.pageStep = plain.pageStep();
    opt.singleStep = plain.singleStep();
    const QPoint slider =
        plain.style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, &plain).center();
    const QPoint downArrow =
        plain.style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarAddLine, &plain).center();

    // Converted to a format without transparency, so the comparison is about the colours seen and
    // not about differing alpha values.
    auto look = [](QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    EXPECT_EQ(look(banded), look(&plain)) << "idle";
    // Both bars get the same presses and releases at the same points, so their values must stay
    // equal from one step to the next; a difference in scrolling would also show in the pictures
    // that follow.
    for (const QPoint at : {slider, downArrow}) {
        QTest::mousePress(banded, Qt::LeftButton, {}, at);
        QTest::mousePress(&plain, Qt::LeftButton, {}, at);
        EXPECT_EQ(look(banded), look(&plain)) << "pressed at " << at.y();
        QTest::mouseRelease(banded, Qt::LeftButton, {}, at);
        QTest::mouseRelease(&plain, Qt::LeftButton, {}, at);
        EXPECT_EQ(banded->value(), plain.value());
        EXPECT_EQ(look(banded), look(&plain)) << "released at " << at.y();
    }
    Form1->Memo_Rec->clear();
}

TEST_F(Terminal, TheErrorTestFieldsShowTheirWidestValuesWhole)
{
    // 2147483647 is the largest value of a 32 bit int, the widest a count can get. The percentage
    // is widest at 100 with its four decimals.
    const std::pair<QLineEdit*, QString> widest[] = {
        {Form1->Edit1, "2147483647"}, {Form1->Edit2, "2147483647"}, {Form1->Edit4, "2147483647"},
        {Form1->Edit5, "2147483647"}, {Form1->Edit6, "2147483647"}, {Form1->Edit7, "2147483647"},
        {Form1->Edit3, "100.0000"},
    };
    for (const auto& [field, text] : widest) {
        SCOPED_TRACE(field->objectName().toStdString());
        field->setText(text);
        EXPECT_GE(field->width(), ErrorTestFieldWidth(field, text));
        EXPECT_EQ(field->cursorPosition(), 0);  // shown from its start
        EXPECT_TRUE(field->isReadOnly());
        EXPECT_LE(field->geometry().right(), Form1->Panel2->width());
    }
    // In the order of the design, none over another.
    const QWidget* row[] = {Form1->CheckTrtt, Form1->Panel3, Form1->Edit1, Form1->Panel4, Form1->Edit2,
                            Form1->Panel7, Form1->Edit4, Form1->Label1, Form1->Edit5, Form1->Edit6,
                            Form1->Edit7, Form1->Panel5, Form1->Edit3};
    // Each control must begin to the right of where the one before it ends, which checks the order
    // and the absence of overlaps in one go.
    for (std::size_t i = 1; i < std::size(row); ++i) EXPECT_GT(row[i]->x(), row[i - 1]->geometry().right());
}

TEST_F(Terminal, AHexSendLaysOutOnlyWhatItSends)
{
    Form1->Check_TrttHex->setChecked(true);
    // The slow but plain way, used as the reference: it lays out the whole memo, converts its
    // lines and cuts the result at the capacity. TrttHexToBytes must give the same bytes although
    // it lays out only a part.
    auto wholeMemo = [](int capacity) {
        std::vector<std::string> lines;
        for (const QString& l : Form1->Memo_Trtt->DisplayedLines()) lines.push_back(l.toStdString());
        std::vector<BYTE> bytes(static_cast<std::size_t>(capacity));
        bytes.resize(static_cast<std::size_t>(HexLinesToBytes(lines, bytes.data(), capacity)));
        return bytes;
    };
    QString digits;  // 20,000 characters: a paragraph laid out in parts
    for (int i = 0; i < 10000; ++i) digits += QString::asprintf("%02X", i & 0xFF);
    QString words;
    // Words with a letter that is no hex digit among them: i = 3 gives "35 x3 ". Which digits form
    // a pair depends on how the text is split into lines, so the result shows whether both ways
    // wrap alike.
    for (int i = 0; i < 3000; ++i) words += QString::asprintf("%X5 x%X ", i & 0xF, i & 0xF);
    const QString memos[] = {
        digits,                                    // one paragraph, wrapped anywhere
        words + "\n" + digits,                     // wrapped at blanks, then a long one
        QString("1\n23\n4") + QString(5000, 'A'),  // digits left over at line ends
        QString::fromUtf8("中文 12 34\n") + digits.left(3001),
    };
    for (const QString& memo : memos) {
        Form1->Memo_Trtt->setPlainText(memo);
        for (int capacity : {ManualSendBufferSize, AutoSendBufferSize}) {
            std::vector<BYTE> bytes(static_cast<std::size_t>(capacity));
            bytes.resize(static_cast<std::size_t>(Form1->TrttHexToBytes(bytes.data(), capacity)));
            EXPECT_EQ(bytes, wholeMemo(capacity)) << memo.left(20).toStdString();
        }
    }
    // With 800,000 characters in the memo a send takes a moment, not seconds.
    Form1->Memo_Trtt->setPlainText((digits.left(1999) + "\n").repeated(400));
    const auto start = std::chrono::steady_clock::now();
    Form1->Button_ManulTrttClick();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(line.Receive(100, 1000).size(), 1000u);
    Form1->Memo_Trtt->clear();
}

// ---- on the real timers, through a line that misbehaves ---------------------

TEST_F(Terminal, AVanishedPortIsLetGoOfAndSaidOnce)
{
    const QString gone = Lang("The port COM1 is gone (device removed)", "串口COM1已断开(设备已移除)");
    enum class Running { Monitor, AutoSend, ErrorTest };
    for (Running what : {Running::Monitor, Running::AutoSend, Running::ErrorTest}) {
        SCOPED_TRACE(static_cast<int>(what));
        // A line of its own for each pass, since it is closed for good below. SetUp after it opens
        // the port on this one, and the fixture's line is left alone.
        Pty adapter("COM1");
        SetUp();
        Form1->Timer_RecData->SetEnabled(true);
        Form1->Memo_Trtt->setPlainText("PING");
        // For the automatic send this means several attempts while the port is gone. The link test
        // sets its own 2000 ms, so there the loss is noticed between two sends.
        Form1->Edit_TrttPerio->setText("100");
        if (what == Running::AutoSend) Form1->Check_AutoTrtt->setChecked(true);
        if (what == Running::ErrorTest) {
            Form1->CheckTrtt->setChecked(true);
            Form1->PanelTrttTestClick();
            ASSERT_TRUE(state.ErrTestOn);
        }
        ProcessEventsFor(150);
        adapter.CloseMaster();  // the adapter is pulled out
        ProcessEventsFor(400);
        // Exactly one message, although the monitor ticks many times in those 400 ms and the send
        // timer may run beside it. The first to notice has to close the port and stop both.
        ASSERT_EQ(g_messages.size(), 1u);
        EXPECT_EQ(g_messages[0].text, gone);
        EXPECT_EQ(Comm.handle(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(Comm.number(), 0);
        EXPECT_EQ(Form1->StatusBar1->panelText(3), Lang("Disconnect", "已断开"));
        EXPECT_FALSE(Form1->Timer_RecData->Enabled());
        EXPECT_FALSE(Form1->Check_AutoTrtt->isChecked());
        EXPECT_FALSE(Form1->Timer_TrttData->Enabled());
        EXPECT_FALSE(state.ErrTestOn);
        EXPECT_EQ(Form1->PanelTrttTest->bevelInner(), Bevel::Raised);
        EXPECT_EQ(state.ErrCounts.noReply, 0);  // no send was booked against the dead port
        Form1->CheckTrtt->setChecked(false);
    }
}

TEST_F(Terminal, AStalledDesktopLosesNothingThePortKept)
{
    Form1->Check_AutoClr->setChecked(false);
    Form1->Timer_RecData->SetEnabled(true);
    // 115200 bit/s for a second: 115 bytes every 10 ms, while the desktop
    // stalls three times for a quarter of a second.
    std::atomic<bool> done{false};
    // Sends from a thread of its own, so bytes keep coming while the main thread sleeps. A stall
    // of 250 ms lets about 2875 bytes pile up, nearly three ticks' worth at 1024 bytes each.
    std::thread stream([&] {
        const Bytes chunk(115, 'z');
        for (int i = 0; i < 100; ++i) {
            line.Send(chunk);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        done = true;
    });
    for (int stall = 0; stall < 3; ++stall) {
        ProcessEventsFor(80);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    while (!done) ProcessEventsFor(20);
    // The sender is joined first and the window then runs on for a while, so the last bytes can be
    // taken before the count is compared: 100 chunks of 115 make 11500.
    stream.join();
    ProcessEventsFor(400);
    EXPECT_EQ(state.RxTotal, 11500);
    EXPECT_EQ(Form1->StatusBar1->panelText(5), "RX : 11500");
}

// The far end of the line: reads what arrives at the rate given, into got,
// until it is told to stop.
class FarEnd {
public:
    // Reads by the clock: what is due is the time passed times the rate, less what was read
    // already. At 960 bytes a second, 2 seconds after the start allow 1920 bytes in total, so a
    // late wake-up is made good in the next pass. The line is held by reference and must outlive
    // this object.
    FarEnd(const Pty& line, int bytesPerSecond) : thread_([this, &line, bytesPerSecond] {
        const auto start = std::chrono::steady_clock::now();
        while (!stop_) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const long due = static_cast<long>(seconds * bytesPerSecond) - count_;
            if (due > 0) {
                unsigned char buf[4096];
                const ssize_t n = read(line.master(), buf, std::min<std::size_t>(sizeof buf, static_cast<std::size_t>(due)));
                if (n > 0) {
                    // The bytes are appended before the count goes up, so whoever sees a count of
                    // n finds at least n bytes in got().
                    const std::lock_guard<std::mutex> lock(mutex_);
                    got_.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
                    count_ += n;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    })
    {
    }
    // Ends the loop and waits for the thread, which uses this object's members and the line.
    // Destroy the reader before closing the line it reads.
    ~FarEnd()
    {
        stop_ = true;
        thread_.join();
    }
    long count() const { return count_; }
    std::string got() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return got_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> count_{0};
    mutable std::mutex mutex_;
    std::string got_;
    // Declared last on purpose: members are built in this order, and the thread starts at once and
    // uses all those above it.
    std::thread thread_;
};

// Runs the window until the far end has the bytes or a message was shown.
void RunUntilArrivedOrSaid(const FarEnd& far, long bytes, int seconds)
{
    // Running out of time is not reported here. The callers compare the bytes and the messages
    // afterwards, and a send that hung shows up as missing bytes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (far.count() < bytes && g_messages.empty() && std::chrono::steady_clock::now() < deadline)
        ProcessEventsFor(20);
}

TEST_F(Terminal, ALongSendGoesOnWhileTheFarEndReadsAtTheLineRate)
{
    // A pty hands back room only once the far end has read some 4 KB: at
    // 960 bytes a second that is seconds without a byte taken.
    struct Case {
        int baudIdx, bytesPerSecond, size;
    };
    // 62537 bytes at 11520 a second take about 5.4 seconds, 20000 at 960 about 21. The loop below
    // allows 15 seconds beyond the whole seconds of that.
    const Case cases[] = {{7, 11520, 62537}, {3, 960, 20000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytesPerSecond);
        SetUp();
        Reopen(c.baudIdx);
        std::string block;
        for (int i = 0; i < c.size; ++i) block += static_cast<char>('a' + i % 26);
        Form1->Memo_Trtt->setPlainText(QString::fromStdString(block));
        FarEnd far(line, c.bytesPerSecond);
        QTest::mouseClick(Form1->Button_ManulTrtt, Qt::LeftButton);
        RunUntilArrivedOrSaid(far, c.size, c.size / c.bytesPerSecond + 15);
        EXPECT_TRUE(g_messages.empty()) << (g_messages.empty() ? "" : g_messages[0].text.toStdString());
        EXPECT_EQ(far.got(), block);
        EXPECT_EQ(state.TxTotal, c.size);
    }
}

// Counts the paint events of a window and its controls.
class PaintCounter : public QObject {
public:
    // Installed on the application, so the filter sees the events of all widgets and picks those
    // of one window by itself. The destructor removes it again, before the counter is gone.
    explicit PaintCounter(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        auto* w = qobject_cast<QWidget*>(o);
        if (e->type() == QEvent::Paint && w && w->window() == window_) ++paints;
        // Returning false passes the event on; true would keep the widgets from being painted at
        // all.
        return false;
    }

private:
    QWidget* window_;
};

TEST_F(Terminal, ALongSendLeavesTheWindowAliveAndAClickStopsIt)
{
    enum class Stop { ManualSend, AutoSend, ClearMemo };
    for (Stop stop : {Stop::ManualSend, Stop::AutoSend, Stop::ClearMemo}) {
        SCOPED_TRACE(static_cast<int>(stop));
        SetUp();
        Reopen(7);
        Form1->Timer_RecData->SetEnabled(true);
        Form1->show();
        QString memo;  // 1 MB in lines of 64 characters
        // 62 letters and a line feed, which goes out as CR LF: 64 bytes a line, 1,048,576 in all.
        // At the far end's 50000 bytes a second that is some 21 seconds, so the send is still
        // under way when it is stopped.
        for (int i = 0; i < 16384; ++i) memo += QString(62, QChar('a' + i % 26)) + "\n";
        Form1->Memo_Trtt->setPlainText(memo);
        const int size = static_cast<int>(Form1->Memo_Trtt->TextCrLf().size());
        FarEnd far(line, 50000);
        PaintCounter painted(Form1);
        const auto start = std::chrono::steady_clock::now();
        if (stop == Stop::AutoSend) {
            // A period of 100 seconds keeps a second automatic send out of the test. The first
            // does not wait for it, because TrttTick is set to TrttSendNow before the box is
            // checked.
            Form1->Edit_TrttPerio->setText("100000");
            state.TrttTick = TrttSendNow;
            Form1->Check_AutoTrtt->setChecked(true);
            ProcessEventsFor(30);
        } else {
            QTest::mouseClick(Form1->Button_ManulTrtt, Qt::LeftButton);
        }
        // Starting the send has to return at once and leave the rest to the event loop. A start
        // that waited for the megabyte to go out would take far longer than this.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        // While it goes out: the counts grow, what arrives shows.
        const int first = state.TxTotal;
        line.Send(B("meanwhile"));
        for (int i = 0; i < 100 && (Memo() != "meanwhile" || state.TxTotal <= first); ++i) ProcessEventsFor(20);
        EXPECT_EQ(Memo(), "meanwhile");
        EXPECT_GT(state.TxTotal, first);
        EXPECT_LT(state.TxTotal, size);
        EXPECT_EQ(Form1->StatusBar1->panelText(4), QString("TX : %1").arg(state.TxTotal));
        EXPECT_GT(painted.paints, 0);
        switch (stop) {
        case Stop::ManualSend: QTest::mouseClick(Form1->Button_ManulTrtt, Qt::LeftButton); break;
        case Stop::AutoSend: QTest::mouseClick(Form1->Check_AutoTrtt, Qt::LeftButton); break;
        case Stop::ClearMemo: QTest::mouseClick(Form1->Button_ClrTrttMemo, Qt::LeftButton); break;
        }
        // Read straight after the click, with no events run in between. The click itself must have
        // stopped the send, so not one byte more may be counted in the 100 ms that follow.
        const int stopped = state.TxTotal;
        ProcessEventsFor(100);
        EXPECT_EQ(state.TxTotal, stopped);
        // The far end gets what was taken, and no more.
        for (int i = 0; i < 200 && far.count() < stopped; ++i) ProcessEventsFor(20);
        ProcessEventsFor(100);
        EXPECT_EQ(far.count(), stopped);
        EXPECT_FALSE(Form1->Check_AutoTrtt->isChecked());
        EXPECT_TRUE(g_messages.empty());
        Form1->Check_AutoTrtt->setChecked(false);
    }
}

TEST_F(Terminal, TheEchoStationEchoesALongTextWhole)
{
    Reopen(7);  // 115200 bit/s
    Form1->Check_AutoClr->setChecked(false);
    Form1->Timer_RecData->SetEnabled(true);
    state.ErrTestOn = true;
    std::string text;
    for (int i = 0; i < 40960; ++i) text += static_cast<char>('A' + i % 26);
    // The text comes in at the line rate, and the echo goes back at it.
    for (std::size_t at = 0; at < text.size(); at += 1152) {
        const std::string part = text.substr(at, 1152);
        line.Send(Bytes(part.begin(), part.end()));
        ProcessEventsFor(100);
    }
    // Reading begins once the whole text has been sent in. The echo may have to wait for room
    // until then, and still has to come back complete.
    FarEnd far(line, 11520);
    RunUntilArrivedOrSaid(far, 40960, 20);
    EXPECT_TRUE(g_messages.empty()) << (g_messages.empty() ? "" : g_messages[0].text.toStdString());
    EXPECT_EQ(far.got(), text);
    EXPECT_TRUE(state.TestRxText.empty());
}

TEST_F(Terminal, ASendToADeviceThatStopsReadingGivesUpAndSaysHowFarItGot)
{
    // Nobody reads the line: it takes what it can hold, then nothing. Said
    // once the line had the time what it took needs at 115200 bit/s, and a
    // second.
    Reopen(7);
    const QString block(102999, QChar('a'));
    Form1->Memo_Trtt->setPlainText(block);
    const auto start = std::chrono::steady_clock::now();
    QTest::mouseClick(Form1->Button_ManulTrtt, Qt::LeftButton);
    while (g_messages.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(12)) ProcessEventsFor(10);
    // The time allowed depends on how much the line took before it stalled, which differs between
    // systems. WireTime gives the time for those bytes, and of the two seconds on top one is the
    // wait before giving up and the other is slack.
    EXPECT_LT(std::chrono::steady_clock::now() - start, WireTime(state.TxTotal, 7, 0) + std::chrono::seconds(2));
    ASSERT_EQ(g_messages.size(), 1u);
    ASSERT_GT(state.TxTotal, 0);
    ASSERT_LT(state.TxTotal, 102999);
    EXPECT_EQ(g_messages[0].text,
              Lang("Only %1 of 102999 bytes were sent", "只发送了102999字节中的%1字节").arg(state.TxTotal));
    EXPECT_EQ(Form1->StatusBar1->panelText(4), QString("TX : %1").arg(state.TxTotal));
    EXPECT_NE(Comm.handle(), INVALID_HANDLE_VALUE);  // stalled is not gone
}

TEST_F(Terminal, TheAutomaticSendKeepsItsPeriodInMilliseconds)
{
    Form1->Memo_Trtt->setPlainText("P");
    Form1->Edit_TrttPerio->setText("300");
    Form1->Check_AutoTrtt->setChecked(true);
    // Runs on the real timer and stops 50 ms after the fifth send is due. Timers may come late but
    // not early, so four sends are accepted as well as five, but not six.
    ProcessEventsFor(1550);  // sends at 300, 600, ... 1500 ms
    Form1->Check_AutoTrtt->setChecked(false);
    const std::size_t sends = line.Receive(50).size();
    EXPECT_GE(sends, 4u);
    EXPECT_LE(sends, 5u);
}

// ---- a send under way, and the Edit menu's files ----------------------------

// Every byte value, over and over.
std::string LongBlock(std::size_t size)
{
    std::string block;
    // 7 has no factor in common with 256, so any 256 bytes in a row hold each value once: 0, 7, 14
    // and so on up to 252, then 3. NUL, CR and LF all occur, which a file must carry unchanged.
    for (std::size_t i = 0; i < size; ++i) block += static_cast<char>(i * 7 % 256);
    return block;
}

// The process number in the name keeps two runs at the same time from using each other's files.
// Only the path is made, not the file.
std::string TempPath(const char* name)
{
    return (QDir::tempPath() + "/radiodemo-" + QString::number(QCoreApplication::applicationPid()) + "-" + name)
        .toStdString();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    // The size is passed along, so NULs are written too. A failed ASSERT leaves just this helper,
    // and the test then goes on with a file that may be missing.
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes.data(), static_cast<qint64>(bytes.size())), static_cast<qint64>(bytes.size()));
}

TEST_F(Terminal, ManualSendReadsStopWhileABlockGoesOut)
{
    const QString manual = Lang("Manual Send", "手动发送"), stop = Lang("Stop", "停止");
    EXPECT_EQ(Form1->Edit_TrttPerio->toolTip(), Lang("A new period takes effect on Enter, or when the field is left",
                                                     "新的周期在按回车键或离开此栏后生效"));
    enum class End { Done, Stopped, GaveUp, PortLost };
    for (End end : {End::Done, End::Stopped, End::GaveUp, End::PortLost}) {
        SCOPED_TRACE(static_cast<int>(end));
        Pty adapter("COM1");  // pulled out in one case, so the fixture's own line stays
        SetUp();
        Reopen(7);
        std::string block;
        for (int i = 0; i < 102400; ++i) block += static_cast<char>('a' + i % 26);
        Form1->Memo_Trtt->setPlainText(QString::fromStdString(block));
        std::unique_ptr<FarEnd> far;
        // 102400 bytes at 50000 a second are through in about 2 seconds. At 5000 they would need
        // 20, so the send is surely still running when it is stopped or the port is lost. With no
        // reader the line fills up and the send gives up.
        if (end != End::GaveUp) far = std::make_unique<FarEnd>(adapter, end == End::Done ? 50000 : 5000);
        QTest::mouseClick(Form1->Button_ManulTrtt, Qt::LeftButton);
        EXPECT_EQ(Form1->Button_ManulTrtt->text(), stop);
        // TX counts what the port took, as it takes it.
        for (int i = 0; i < 100 && state.TxTotal == 0; ++i) ProcessEventsFor(20);
        EXPECT_GT(state.TxTotal, 0);
        EXPECT_LT(state.TxTotal, static_cast<int>(block.size()));
        EXPECT_EQ(Form1->StatusBar1->panelText(4), QString("TX : %1").arg(state.TxTotal));
        EXPECT_EQ(Form1->Button_ManulTrtt->text(), stop);
        switch (end) {
        case End::Done:
        case End::GaveUp: break;
        case End::Stopped: QTest::mouseClick(Form1->Button_ManulTrtt, Qt::LeftButton); break;
        case End::PortLost:
            // The reader's thread reads from the adapter's line, so it is ended before that line
            // is closed.
            far.reset();
            adapter.CloseMaster();
            break;
        }
        // Waits up to 10 seconds for the button to read as before, which is the sign that the send
        // has ended in whichever way this pass is about.
        for (int i = 0; i < 500 && Form1->Button_ManulTrtt->text() == stop; ++i) ProcessEventsFor(20);
        EXPECT_EQ(Form1->Button_ManulTrtt->text(), manual);
        // Compares two truth values: the full count is expected when the send was done, and less
        // than that in the three other cases. The messages follow the same pattern: none when done
        // or stopped by the user, some when it gave up or lost the port.
        EXPECT_EQ(state.TxTotal == static_cast<int>(block.size()), end == End::Done);
        EXPECT_EQ(g_messages.empty(), end == End::Done || end == End::Stopped) << g_messages.size();
        far.reset();
    }
}

TEST_F(Terminal, AFileGoesOutAsALongSendAndWhatArrivedIsSavedAsItCame)
{
    Reopen(7);
    const std::string content = LongBlock(40000), path = TempPath("send.bin");
    WriteFile(path, content);
    {
        FarEnd far(line, 50000);
        ASSERT_TRUE(Form1->SendFile(QString::fromStdString(path)));
        EXPECT_EQ(Form1->Button_ManulTrtt->text(), Lang("Stop", "停止"));
        RunUntilArrivedOrSaid(far, static_cast<long>(content.size()), 20);
        // A moment for the window to notice the end, since the far end may have the last byte
        // before the button has changed back.
        ProcessEventsFor(50);
        EXPECT_TRUE(g_messages.empty());
        EXPECT_EQ(far.got(), content);
        EXPECT_EQ(state.TxTotal, static_cast<int>(content.size()));
        EXPECT_EQ(Form1->Button_ManulTrtt->text(), Lang("Manual Send", "手动发送"));
    }

    // What cannot be sent is said, and nothing goes out.
    const std::string empty = TempPath("empty.bin"), large = TempPath("large.bin");
    WriteFile(empty, "");
    WriteFile(large, "");
    // Makes the file one byte larger than the limit without writing its contents.
    ASSERT_TRUE(QFile::resize(QString::fromStdString(large), static_cast<qint64>(TForm1::SendFileMax) + 1));
    struct Refused {
        std::string path;
        QString said;
    };
    // The folder itself is tried as well as a file that does not exist: neither can be read, and
    // both get the same kind of message.
    const Refused refused[] = {
        {TempPath("missing.bin"), Lang("Could not read ", "无法读取")},
        {QDir::tempPath().toStdString(), Lang("Could not read ", "无法读取")},
        {empty, Lang(" is empty", "是空文件")},
        {large, Lang(" is larger than 64 MB", "大于64 MB")},
    };
    state.TxTotal = 0;
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.path);
        g_messages.clear();
        EXPECT_FALSE(Form1->SendFile(QString::fromStdString(r.path)));
        ASSERT_EQ(g_messages.size(), 1u);
        EXPECT_TRUE(g_messages[0].text.contains(r.said)) << g_messages[0].text.toStdString();
    }
    ClosePort();
    g_messages.clear();
    EXPECT_FALSE(Form1->SendFile(QString::fromStdString(path)));
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0].text, Lang("Port not opened", "串口未打开"));
    EXPECT_EQ(state.TxTotal, 0);

    // Saving: the bytes as they came, also those the display leaves out
    // (a NUL, a paused display, a memo cleared by itself), from the port's
    // opening or the last clearing of the receive area on.
    Reopen(7);
    g_messages.clear();
    Arrive(B("before the clear"));
    Form1->Timer_RecDataTimer();
    // What came before this must not be in the saved file. It went through a tick first, so it had
    // really been recorded and has to be dropped again.
    Form1->Button_ClrRecMemoClick();
    std::string sent;
    // All 256 values, then CR LF and a lone CR. A save that went through the display's text or
    // changed line ends would not give these bytes back.
    for (int i = 0; i < 256; ++i) sent += static_cast<char>(i);
    sent += "\r\n\r";
    Arrive(B(sent));
    Form1->Timer_RecDataTimer();
    // Set directly instead of through the button. The paused bytes are neither shown nor counted,
    // but they do belong in the saved file.
    state.RecPaused = true;
    Arrive(B("unseen"));
    Form1->Timer_RecDataTimer();
    state.RecPaused = false;
    sent += "unseen";
    const std::string saved = TempPath("saved.bin");
    WriteFile(saved, "an older file, longer than what replaces it, all of it gone afterwards");
    EXPECT_TRUE(Form1->SaveReceivedData(QString::fromStdString(saved)));
    EXPECT_TRUE(g_messages.empty());
    QFile f(QString::fromStdString(saved));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), sent);
    // A file that cannot be written is said, and nothing is left behind.
    const std::string nowhere = TempPath("no-such-folder") + "/saved.bin";
    EXPECT_FALSE(Form1->SaveReceivedData(QString::fromStdString(nowhere)));
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_TRUE(g_messages[0].text.startsWith(Lang("Could not save the received data to ", "无法把接收数据保存到")));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(nowhere)));
    for (const std::string& p : {path, empty, large, saved}) QFile::remove(QString::fromStdString(p));
}

// ---- long sends into a null-modem pair of ptys ----------------------------

// The pair (socat PTY PTY, as users link two programs without hardware)
// swallows some 34 KB at once, then hands back room in bursts of about 12 KB
// with gaps as long as the far side takes to read one: seconds without a
// byte taken, on a line that moves at its rate all the while.
TEST_F(Terminal, ALongSendIntoAPtyPairGoesToItsLastByteWhileTheFarSideReadsAtTheLineRate)
{
    struct Case {
        int baudIdx, bytesPerSecond, size;
    };
    // 48000 bytes at 3840 a second take 12.5 seconds and 200000 at 11520 about 17. Both are well
    // beyond what the pair swallows at once, so most of the block has to wait for room.
    const Case cases[] = {{5, 3840, 48000}, {7, 11520, 200000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytesPerSecond);
        SetUp();
        // Made after SetUp has opened the fixture's line under the same name; Reopen below then
        // opens the port on the pair.
        PtyPair pair("COM1");
        ASSERT_TRUE(pair.ok()) << "socat makes the pair";
        Reopen(c.baudIdx);
        std::string block;
        for (int i = 0; i < c.size; ++i) block += static_cast<char>('a' + i % 26);
        Form1->Memo_Trtt->setPlainText(QString::fromStdString(block));
        pair.StartReading(c.bytesPerSecond);
        QTest::mouseClick(Form1->Button_ManulTrtt, Qt::LeftButton);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(c.size / c.bytesPerSecond + 20);
        while (pair.receivedSize() < block.size() && g_messages.empty() && std::chrono::steady_clock::now() < deadline)
            ProcessEventsFor(20);
        pair.StopReading();
        EXPECT_TRUE(g_messages.empty()) << (g_messages.empty() ? "" : g_messages[0].text.toStdString());
        // A plain comparison with the sizes as message, because EXPECT_EQ would print both blocks
        // in full when they differ.
        EXPECT_TRUE(pair.received() == block) << pair.receivedSize() << " of " << block.size() << " arrived";
        EXPECT_EQ(state.TxTotal, c.size);
        // The pair goes at the end of each pass, so the port is closed while its other side still
        // exists.
        ClosePort();
    }
}

}  // namespace
