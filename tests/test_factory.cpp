// The production-test window: test commands and register access against the
// virtual radio, and replies of chosen sizes from a scripted line.
#include <poll.h>

#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "app/factory/Test.h"
#include "pty_fixture.h"
#include "radio_harness.h"
#include "app/serial/SerialOpen.h"

namespace {

// A line that answers every command with the bytes it is given.
class ScriptedLine {
public:
    // Until Answer is first called the reply is empty, so a command is read and nothing goes back.
    // The constructor of pty maps COM1, so the line has to exist before OpenCom1 is called.
    ScriptedLine() : thread_([this] { Run(); }) {}
    ~ScriptedLine()
    {
        // Run looks at the flag at least once per 5 ms poll, so the join is short. The pty is a
        // member and closes only after the thread has ended.
        stop_ = true;
        thread_.join();
    }
    void Answer(const Bytes& reply)
    {
        // The reply stays in force for every later command until the next call replaces it.
        std::lock_guard<std::mutex> lock(mutex_);
        reply_ = reply;
    }
    Pty pty{"COM1"};

private:
    void Run()
    {
        while (!stop_) {
            pollfd p{pty.master(), POLLIN, 0};
            // The timeout bounds how long the destructor waits when no command comes.
            if (poll(&p, 1, 5) <= 0) continue;
            unsigned char buf[64];
            // Each successful read counts as one command and gets one whole reply. The frames sent
            // here are 7 or 8 bytes, well within the buffer.
            const ssize_t n = read(pty.master(), buf, sizeof buf);
            if (n <= 0) continue;
            Bytes reply;
            {
                // Copied so that the lock is not held through the sleeps below, which would block
                // Answer in the test's thread.
                std::lock_guard<std::mutex> lock(mutex_);
                reply = reply_;
            }
            // As a radio on a line: the command's time on the wire at
            // 115200 bit/s, then a turnaround, and only then the answer, so
            // that it never comes before the host's purge behind its write.
            std::this_thread::sleep_for(std::chrono::microseconds(87 * n) + std::chrono::milliseconds(kTurnaroundMs));
            // Ten bits a byte at 115200 bit/s make about 87 microseconds. A 7-byte command has
            // therefore waited 609 microseconds plus the 10 ms turnaround before this loop sends
            // anything.
            for (unsigned char b : reply) {  // paced, a byte's time each
                pty.Send({b});
                std::this_thread::sleep_for(std::chrono::microseconds(87));
            }
        }
    }
    std::mutex mutex_;
    Bytes reply_;
    std::atomic<bool> stop_{false};
    // Declared last, so that the pty, the mutex, the reply and the flag are all constructed before
    // the thread starts to use them.
    std::thread thread_;
};

// The virtual radio at the rate the tests open the port at.
radiosim::RadioState Radio115200()
{
    radiosim::RadioState s;
    // Baud index 7 and parity index 0, the same as OpenCom1 selects; the two must change together.
    s.line = {7, 0};
    return s;
}

// Opens the port through the serial form's own controls. The radio or scripted line must be
// constructed first, since SetUp maps every COM name to a path that does not exist.
void OpenCom1()
{
    Serial_Form->Comb_ComNo->SetItemIndex(0);
    Serial_Form->ComboBaudRate->SetItemIndex(7);
    Serial_Form->ComboParity->SetItemIndex(0);
    Serial_Form->Button1Click();
}

// The windows outlive each test, so SetUp puts back the port, the messages and the fields that an
// earlier test may have changed.
class Factory : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClosePort();
        MapNoPorts();
        g_messages.clear();
        FormTest->ComboBox1->SetItemIndex(0);
        // A text no reply produces, so a test can tell an untouched field from one written to.
        FormTest->Edit1->setText("Edit1");
        FormTest->Edit6->setText("Edit6");
    }
    void TearDown() override { ClosePort(); }
};

TEST_F(Factory, TestCommandsOnTheLine)
{
    LiveRadio sim(1, Radio115200());
    OpenCom1();
    struct Case {
        std::function<void()> click;
        Bytes sent;
    };
    // The last two bytes are the sum from the third byte on, high byte first: 03 + 12 + 08 = 00
    // 1D. Button8 sends the selected index plus one, so index 7 gives 08 and no selection (-1)
    // gives 00.
    const Case cases[] = {
        {[] { FormTest->Button1Click(); }, {0x55, 0xAA, 0x03, 0x0D, 0x00, 0x00, 0x10}},
        {[] { FormTest->Button6Click(); }, {0x55, 0xAA, 0x03, 0x0C, 0x00, 0x00, 0x0F}},
        {[] { FormTest->Button5Click(); }, {0x55, 0xAA, 0x03, 0x0E, 0x00, 0x00, 0x11}},
        {[] { FormTest->Button7Click(); }, {0x55, 0xAA, 0x03, 0x11, 0x00, 0x00, 0x14}},
        {[] { FormTest->ComboBox1->SetItemIndex(7); FormTest->Button8Click(); },
         {0x55, 0xAA, 0x03, 0x12, 0x08, 0x00, 0x1D}},
        {[] { FormTest->ComboBox1->SetItemIndex(-1); FormTest->Button8Click(); },
         {0x55, 0xAA, 0x03, 0x12, 0x00, 0x00, 0x15}},
        {[] { FormTest->Button9Click(); }, {0x55, 0xAA, 0x03, 0x13, 0x00, 0x00, 0x16}},
    };
    for (const Case& c : cases) c.click();
    sim.Stop();
    std::vector<Bytes> sent;
    for (const Case& c : cases) sent.push_back(c.sent);
    // Comparing whole lists also checks the order, and that no frame was repeated or added.
    EXPECT_EQ(sim.Heard(), sent);
    EXPECT_TRUE(g_messages.empty());
    EXPECT_EQ(FormTest->Edit1->text(), "-090");  // the virtual radio's field strength, 0x5A
}

// Index 5 is sent as level 6; the radio keeps it and the read brings it back. Real mouse clicks
// are used, so the buttons' connections are covered too.
TEST_F(Factory, PowerSetIsPowerRead)
{
    LiveRadio sim(1, Radio115200());
    OpenCom1();
    FormTest->ComboBox1->SetItemIndex(5);
    QTest::mouseClick(FormTest->Button8, Qt::LeftButton);
    QTest::mouseClick(FormTest->Button9, Qt::LeftButton);
    EXPECT_EQ(FormTest->Edit6->text(), "6");
    EXPECT_EQ(FormTest->EditDis->text(), "55 AA 03 13 06 00 1C ");
}

TEST_F(Factory, RepliesAsTheyCame)
{
    ScriptedLine line;
    OpenCom1();
    struct Case {
        Bytes reply;
        QString shown;   // in the reply line
        QString field;   // Edit1 after a field-strength read
        bool noRespond;
    };
    // The two sides of the size limit: 20 bytes are shown, 21 are dropped.
    Bytes twenty(20, 0x11), twentyOne(21, 0x11);
    twenty[4] = 0x09;
    // The order matters, since the field carries over from case to case. The 21-byte reply has
    // 0x11 at index 4 and would show -017 if it were used; the field keeps -009 from the case
    // before. A dropped reply still counts as a response, so only the empty one brings the
    // message.
    const Case cases[] = {
        {{0x55, 0xAA, 0x03, 0x11, 0x00, 0x00, 0x14}, "55 AA 03 11 00 00 14 ", "-000", false},
        {{0x55, 0xAA, 0x03, 0x11, 0x09, 0x00, 0x1D}, "55 AA 03 11 09 00 1D ", "-009", false},
        {{0x55, 0xAA, 0x03, 0x11, 0x55, 0x00, 0x69}, "55 AA 03 11 55 00 69 ", "-085", false},
        {{0x55, 0xAA, 0x03, 0x11, 0xFF, 0x01, 0x13}, "55 AA 03 11 FF 01 13 ", "-255", false},
        {twenty, QString("11 11 11 11 09 ") + QString("11 ").repeated(15), "-009", false},  // 60 characters
        {twentyOne, " ", "-009", false},                      // too much: dropped, not shown
        {{0x55, 0xAA, 0x03}, "55 AA 03 ", "-009", false},      // no byte at index 4: the field stays
        {{}, " ", "-009", true},
    };
    QColor last = FormTest->ReplyColor();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        g_messages.clear();
        // Set before the click, because the handler returns only when its exchange is over.
        line.Answer(c.reply);
        FormTest->Button7Click();
        EXPECT_EQ(FormTest->EditDis->text(), c.shown);
        EXPECT_EQ(FormTest->EditDis->cursorPosition(), 0);  // shown from its first byte
        EXPECT_EQ(FormTest->Edit1->text(), c.field);
        ASSERT_EQ(g_messages.size(), c.noRespond ? 1u : 0u);
        if (c.noRespond) {
            EXPECT_EQ(g_messages[0].text, Lang("No respond", "无响应"));
            EXPECT_TRUE(g_messages[0].simple);
        }
        // A reply shown changes the colour, red and hot-light by turns.
        if (c.shown != " ") {
            EXPECT_NE(FormTest->ReplyColor(), last);
            // With the check above, exactly one of the two colours is red.
            EXPECT_TRUE(FormTest->ReplyColor() == QColor(Qt::red) || last == QColor(Qt::red));
        }
        last = FormTest->ReplyColor();
    }
    // The level is shown as one character counted from "0", so 10 gives ":" (0x30 + 10 = 0x3A).
    const std::pair<BYTE, QString> power[] = {{3, "3"}, {10, ":"}, {0, "0"}};
    for (auto [level, shown] : power) {
        line.Answer({0x55, 0xAA, 0x03, 0x13, level, 0x00, static_cast<unsigned char>(0x16 + level)});
        FormTest->Button9Click();
        EXPECT_EQ(FormTest->Edit6->text(), shown);
    }
}

// The virtual radio's registers start out as 0x40 plus their address, so 0x1F reads as 5F.
// Register 0x10 would read as 50, and 55 at the end proves that the write took effect.
TEST_F(Factory, RegisterFrames)
{
    LiveRadio sim(1, Radio115200());
    OpenCom1();
    FormTest->Edit2->setText("1F");
    FormTest->Button3Click();
    EXPECT_EQ(FormTest->EditDis->text(), "55 AA 03 99 5F 00 FB ");
    FormTest->Edit2->setText("00");
    FormTest->Button3Click();
    FormTest->Edit3->setText("10");
    FormTest->Edit4->setText("55");
    FormTest->Button4Click();
    FormTest->Edit3->setText("FF");
    FormTest->Edit4->setText("ff");
    FormTest->Button4Click();
    FormTest->Edit2->setText("10");
    FormTest->Button3Click();
    EXPECT_EQ(FormTest->EditDis->text(), "55 AA 03 99 55 00 F1 ");  // the value written
    sim.Stop();
    const std::vector<Bytes> expected = {
        {0x55, 0xAA, 0x03, 0x99, 0x1F, 0x00, 0xBB},
        {0x55, 0xAA, 0x03, 0x99, 0x00, 0x00, 0x9C},
        {0x55, 0xAA, 0x04, 0x88, 0x10, 0x55, 0x00, 0xF1},
        {0x55, 0xAA, 0x04, 0x88, 0xFF, 0xFF, 0x02, 0x8A},  // the checksum carries
        {0x55, 0xAA, 0x03, 0x99, 0x10, 0x00, 0xAC},
    };
    EXPECT_EQ(sim.Heard(), expected);
}

TEST_F(Factory, RegisterDump)
{
    struct Case {
        const char* name;
        int badRegister;
        const char* fault;
        bool readEnd;
        std::size_t steps;
    };
    // A dump covers registers 0x00 to 0x20, 33 steps. Silence at the first step ends it there; an
    // invalid register in the middle does not stop it or spoil the result, while an invalid last
    // one gives the error after all 33.
    const Case cases[] = {
        {"all valid", -1, nullptr, true, 33},
        {"first step finds nothing", -1, "silent:0x99@1", false, 1},
        {"only 0x20 invalid", 0x20, nullptr, false, 33},
        {"0x05 invalid, the rest read", 0x05, nullptr, true, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Run again for each case, and before the radio is made, because it overwrites the mapping
        // of COM1.
        SetUp();
        radiosim::RadioState state = Radio115200();
        state.badRegister = c.badRegister;
        std::vector<radiosim::Fault> faults;
        if (c.fault) {
            faults.emplace_back();
            ASSERT_TRUE(radiosim::ParseFault(c.fault, &faults.back()));
        }
        LiveRadio sim(1, state, faults);
        OpenCom1();
        // The dump waits WaitFactor ms a register (4 at 115200 bit/s): room
        // for a loaded test machine.
        Comm.SetWaitFactor(30);
        FormTest->Button2Click();
        ASSERT_EQ(g_messages.size(), 1u);
        EXPECT_EQ(g_messages[0].text, c.readEnd ? "Read End" : "Read Error");
        sim.Stop();
        EXPECT_EQ(sim.Heard().size(), c.steps);
        if (c.readEnd) {
            QString dump;
            // The invalid register appears as 00 in its place: register 5 shows 00 instead of 45.
            for (int i = 0; i < 33; ++i) dump += QString::asprintf("%02X ", i == c.badRegister ? 0 : 0x40 + i);
            EXPECT_EQ(FormTest->Memo1->toPlainText(), dump);
        } else {
            // After an error nothing of the registers already read is shown.
            EXPECT_EQ(FormTest->Memo1->toPlainText(), " ");
        }
        ClosePort();
    }
}

TEST_F(Factory, NoPortNoExchange)
{
    BYTE frame[10] = {0x55, 0xAA, 0x03, 0x0D, 0x00, 0x00, 0x10};
    EXPECT_EQ(TestExchange(frame), -1);
    FormTest->Button7Click();
    FormTest->Button2Click();
    // One message from each of the three calls: the dump gives up at its first refused exchange
    // instead of complaining for every register.
    ASSERT_EQ(g_messages.size(), 3u);
    for (const MessageRecord& m : g_messages) EXPECT_EQ(m.text, Lang("Port not opened", "串口未打开"));
    EXPECT_EQ(FormTest->EditDis->text(), " ");
    EXPECT_EQ(FormTest->Edit1->text(), "Edit1");
}

TEST_F(Factory, WindowPausesTheMonitorWhileOpen)
{
    // Switched on by hand, as no port is open here to start it.
    Form1->Timer_RecData->SetEnabled(true);
    Form1->Test_MClick();
    EXPECT_TRUE(FormTest->isVisible());
    EXPECT_FALSE(Form1->Timer_RecData->Enabled());
    FormTest->close();
    EXPECT_FALSE(FormTest->isVisible());
    EXPECT_TRUE(Form1->Timer_RecData->Enabled());
    EXPECT_EQ(FormTest->windowTitle(), QString::fromUtf8("测试"));  // in both builds

    // Chosen again while minimised, it comes back with the focus.
    Form1->Test_MClick();
    FormTest->showMinimized();
    ProcessEventsFor(20);
    ASSERT_TRUE(FormTest->isMinimized());
    Form1->Test_MClick();
    EXPECT_FALSE(FormTest->isMinimized());
    EXPECT_TRUE(FormTest->isVisible());
    // Activation arrives through the event loop, so it has to be waited for.
    EXPECT_TRUE(QTest::qWaitForWindowActive(FormTest));
    FormTest->close();
}

}  // namespace
