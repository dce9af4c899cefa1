// Finding the radio, reading and writing its parameters, against the virtual
// radio on a pseudo-terminal.
#include <csignal>
#include <functional>
#include <memory>

#include <sys/file.h>

#include <QApplication>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "app/AppWindows.h"
#include "app/factory/Test.h"
#include "app/protocol/ProgressDisp.h"
#include "pty_fixture.h"
#include "radio_harness.h"
#include "serial/PortTables.h"
#include "app/serial/SerialOpen.h"

namespace {

// A frame is 55 AA, a length byte, the command, its data and a checksum, which is the sum of the
// bytes after 55 AA. Here, in hex, 03 + 10 + 00 + 00 = 13. The length 3 counts the command and two
// data bytes, so the whole frame is 3 + 4 = 7 bytes. A probe and step 0 of a read both send this
// same frame, so a count of it alone does not tell them apart.
const Bytes kModelQuery = {0x55, 0xAA, 0x03, 0x10, 0x00, 0x00, 0x13};

// The defaults are 9600 baud without parity, the settings a scan from a closed port probes first,
// so a test that passes none finds the radio at once. The tests expect these values back in the
// window: version 0x12 as 1.2, air code 4 as 9600, channel 5 as NO.5, and the ID bytes 12 34 as
// 123400.
radiosim::RadioState ExampleRadio(int baudIdx = 3, int parityIdx = 0)
{
    radiosim::RadioState s;
    s.line = {baudIdx, parityIdx};
    s.model = 1;
    s.version = 0x12;
    s.airCode = 4;
    s.channel = 5;
    s.id[0] = 0x12;
    s.id[1] = 0x34;
    return s;
}

// The main window, the port dialog, Comm, CmdSeq and g_messages are globals that outlive a test,
// so the fixture resets them rather than building new ones. Tests that loop over cases call SetUp,
// and some TearDown, by hand to give each case the same start; both must therefore stay safe to
// run repeatedly within one test.
class Radio : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClosePort();
        // With no port mapped, the scan can find only the pseudo-terminals the test itself puts in
        // as COM1, COM2 and so on; NoPortAtAll relies on the empty table.
        MapNoPorts();
        g_messages.clear();
        g_nextAnswer = AnswerOk;
        // Neither these settings nor the wait factor of 3 are what the tests expect after a
        // detection or after the port dialog (9600 baud, say, or a factor of 4 or 5), so a later
        // match shows that the code under test set them.
        Comm.SetSettings(0, 0);
        Comm.SetWaitFactor(3);
        CmdSeq = Sequencer();
        Form1->Timer_SdCmd->SetEnabled(false);
        Form1->Timer_RecCmd->SetEnabled(false);
        Form1->Timer_TrttData->SetEnabled(false);
        Form1->Check_AutoTrtt->setChecked(false);
        // Write, its menu entry and the air rate box start disabled, so a test that finds them
        // enabled knows that a successful read did it.
        Form1->Speed_W->setEnabled(false);
        Form1->FileWrite->setEnabled(false);
        Form1->ComboAirBaud->setEnabled(false);
        // Index -1 means no selection. Starting from empty boxes proves that the values seen after
        // a read came from the radio and not from the test before.
        for (TComboBox* c : {Form1->ComboChnn, Form1->ComboAirBaud, Form1->ComboRadioSerBaud, Form1->ComboRadioParity})
            c->SetItemIndex(-1);
        Form1->EditID->clear();
        Form1->EditModelVer->clear();
    }
    // The timers are stopped as well because a case may end while a detection is still running.
    // The port is closed while the radio of a looped case still exists; a radio that goes away
    // under an open port is reported as a removed device.
    void TearDown() override
    {
        Form1->Timer_SdCmd->SetEnabled(false);
        Form1->Timer_RecCmd->SetEnabled(false);
        Form_Progress->hide();
        ClosePort();
    }
    // A box that never came up reads as "(none)", so the comparison fails with a readable text
    // instead of indexing past the end of the list.
    static QString Message(int i = 0) { return g_messages.size() > size_t(i) ? g_messages[i].text : "(none)"; }
    // The command is the fourth byte, after 55 AA and the length. A frame too short to have one
    // gives -1, which no byte value from 0 to 255 can equal.
    static int CmdOf(const Bytes& f) { return f.size() > 3 ? f[3] : -1; }
};

// One Read is driven tick by tick, without the event loop, so the order of frames and the bar can
// be checked exactly. The radio stands at the first settings probed, so one probe is enough and
// five frames go out: the probe, then model, air rate, channel and ID queries.
TEST_F(Radio, CompleteReadFrameByFrame)
{
    SteppedRadio sim(1, ExampleRadio());
    Form1->Speed_RClick();
    EXPECT_TRUE(Form_Progress->isVisible());
    EXPECT_EQ(Form_Progress->windowTitle(), Lang("Connect", "连接电台"));
    // The terminal's receive timer must be off while a sequence runs, or it would compete for the
    // replies; it is expected back on once the read has ended.
    EXPECT_FALSE(Form1->Timer_RecData->Enabled());
    // Probe, then the four read steps.
    std::vector<int> progress;
    // The 500 ticks are only a bound that keeps a sequence that never ends from hanging the test.
    while (Form1->Timer_RecCmd->Enabled() && progress.size() < 500) {
        CommandTick(&sim);
        if (!CmdSeq.detecting() && progress.empty()) {
            EXPECT_EQ(Form_Progress->windowTitle(), Lang("Read", "读参数"));
            EXPECT_EQ(Form_Progress->ProgressBar1->maximum(), 4);
        }
        progress.push_back(Form_Progress->ProgressBar1->value());
    }
    const std::vector<Bytes> expected = {
        kModelQuery,
        kModelQuery,
        {0x55, 0xAA, 0x03, 0x04, 0x00, 0x00, 0x07},
        {0x55, 0xAA, 0x03, 0x08, 0x00, 0x00, 0x0B},
        {0x55, 0xAA, 0x03, 0x0A, 0x00, 0x00, 0x0D},
    };
    EXPECT_EQ(sim.heard, expected);
    EXPECT_EQ(Message(), Lang("Read correct!", "参数读取成功"));
    // Exactly one box: the detection that goes before the read must not report its own success.
    EXPECT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(Comm.number(), 1);
    EXPECT_EQ(Form1->StatusBar1->panelText(1), "COM1");
    EXPECT_EQ(Form1->StatusBar1->panelText(2), "9600-N-1");
    EXPECT_EQ(Form1->StatusBar1->panelText(3), Lang("Connect...", "连接中..."));
    EXPECT_EQ(Form1->StatusBar1->panelText(0), "ZTV-930 1.2");
    EXPECT_EQ(Form1->EditModelVer->text(), "ZTV-930 1.2");
    EXPECT_EQ(Form1->ComboChnn->currentText(), "NO.5");
    EXPECT_EQ(Form1->ComboAirBaud->currentText(), "9600");
    EXPECT_TRUE(Form1->ComboAirBaud->isEnabled());
    EXPECT_EQ(Form1->ComboRadioSerBaud->currentText(), "9600");
    EXPECT_EQ(Form1->ComboRadioParity->ItemIndex(), 0);
    EXPECT_EQ(Form1->EditID->text(), "123400");
    EXPECT_TRUE(Form1->Speed_W->isEnabled());
    EXPECT_TRUE(Form1->FileWrite->isEnabled());
    EXPECT_FALSE(Form_Progress->isVisible());
    EXPECT_FALSE(Form1->Timer_SdCmd->Enabled());
    EXPECT_TRUE(Form1->Timer_RecData->Enabled());
    EXPECT_FALSE(Form1->Timer_TrttData->Enabled());
    // The bar went 0, 1, 2, 3 of 4 and never reached its end.
    std::vector<int> seen;
    // Successive equal values are folded into one, since the bar keeps its value over many ticks.
    for (int v : progress)
        if (seen.empty() || seen.back() != v) seen.push_back(v);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
}

// A write first looks for the radio with one probe, then sends air rate (03), ID (09), channel
// (07) and serial settings (0F), in that order. Other tests here depend on the order when they say
// which values were written before a write stopped. Nothing was edited after the read, so the
// values sent are the ones the radio reported.
TEST_F(Radio, WriteSendsTheFieldsBack)
{
    SteppedRadio sim(1, ExampleRadio());
    Form1->Speed_RClick();
    RunSequence(&sim);
    ASSERT_EQ(Message(), Lang("Read correct!", "参数读取成功"));
    g_messages.clear();
    // Forgets the frames of the read, so that the list compared below begins with the write's own
    // probe.
    sim.heard.clear();
    Form1->Memo_Trtt->setPlainText("auto");
    Form1->Check_AutoTrtt->setChecked(true);
    Form1->Speed_WClick();
    RunSequence(&sim);
    const std::vector<Bytes> expected = {
        kModelQuery,
        {0x55, 0xAA, 0x03, 0x03, 0x04, 0x00, 0x0A},
        {0x55, 0xAA, 0x04, 0x09, 0x12, 0x34, 0x00, 0x53},
        {0x55, 0xAA, 0x03, 0x07, 0x05, 0x00, 0x0F},
        {0x55, 0xAA, 0x03, 0x0F, 0x05, 0x00, 0x17},
    };
    EXPECT_EQ(sim.heard, expected);
    EXPECT_EQ(Message(), Lang("Write correct!", "参数设置成功"));
    EXPECT_TRUE(Form1->Timer_TrttData->Enabled());  // auto send ticked
    EXPECT_EQ(Comm.baudIdx(), 3);
    Form1->Check_AutoTrtt->setChecked(false);
    // SetUp unticks the auto send box but does not empty this memo, so the text would otherwise
    // stay for the tests that follow.
    Form1->Memo_Trtt->clear();
}

TEST_F(Radio, WriteOfNewSerialSettingsIsFollowedByThePort)
{
    SteppedRadio sim(1, ExampleRadio());
    Form1->Speed_RClick();
    RunSequence(&sim);
    Form1->ComboRadioSerBaud->SetItemIndex(4);  // 19200
    Form1->ComboRadioParity->SetItemIndex(2);   // even
    // The list starts at channel 1, so index 8 is channel 9.
    Form1->ComboChnn->SetItemIndex(8);
    g_messages.clear();
    Form1->Speed_WClick();
    RunSequence(&sim);
    EXPECT_EQ(Message(), Lang("Write correct!", "参数设置成功"));
    // One data byte carries both serial settings: 0x16 for 19200 even, where the unchanged 9600
    // without parity went out as 0x05. This is the last step, because once the radio has switched,
    // a port still on the old settings could no longer talk to it.
    EXPECT_EQ(sim.heard.back(), (Bytes{0x55, 0xAA, 0x03, 0x0F, 0x16, 0x00, 0x28}));
    sim.radio.Service(0);
    EXPECT_EQ(sim.radio.model().state().line, (radiosim::LineSettings{4, 2}));
    EXPECT_EQ(sim.radio.model().state().channel, 9);
    // The port, the dialog's boxes and the status bar must all move to the new settings together;
    // otherwise the window would show one setting and use another.
    EXPECT_EQ(Comm.baudIdx(), 4);
    EXPECT_EQ(Comm.parityIdx(), 2);
    EXPECT_EQ(Serial_Form->ComboBaudRate->ItemIndex(), 4);
    EXPECT_EQ(Serial_Form->ComboParity->ItemIndex(), 2);
    EXPECT_EQ(Form1->StatusBar1->panelText(2), "19200-E-1");
    EXPECT_TRUE(sim.radio.HostMatches());
    // The next read finds the radio at the first probe.
    g_messages.clear();
    Form1->Speed_RClick();
    RunSequence(&sim);
    EXPECT_EQ(Message(), Lang("Read correct!", "参数读取成功"));
    // probeTries counts down from 25 as probes time out, so 25 means that the first probe was
    // answered.
    EXPECT_EQ(CmdSeq.probeTries(), 25);
    EXPECT_EQ(Form1->ComboChnn->currentText(), "NO.9");
}

// Probes start at 9600 without parity and step through none, odd and even before moving to the
// next rate, wrapping from index 7 to 0. From rate 3 to rate 2 is seven rates on, and even is the
// third parity: 7 * 3 + 3 = 24, the last setting not yet tried.
TEST_F(Radio, RadioAt4800EvenAnswersTheTwentyFourthProbe)
{
    SteppedRadio sim(1, ExampleRadio(2, 2));
    Form1->Speed_RClick();
    while (CmdSeq.detecting() && Form1->Timer_RecCmd->Enabled()) CommandTick(&sim);
    EXPECT_EQ(Sequencer::Probes - CmdSeq.probeTries(), 23);  // 23 timed out, the 24th answered
    EXPECT_EQ(Comm.baudIdx(), 2);
    EXPECT_EQ(Comm.parityIdx(), 2);
    EXPECT_EQ(Comm.waitFactor(), 5);
    RunSequence(&sim);
    EXPECT_EQ(Message(), Lang("Read correct!", "参数读取成功"));
    EXPECT_EQ(Form1->StatusBar1->panelText(2), "4800-E-1");
    EXPECT_EQ(Form1->ComboRadioSerBaud->currentText(), "4800");
    EXPECT_EQ(Form1->ComboRadioParity->ItemIndex(), 2);
}

// Eight rates with three parities give 24 settings; the 25th probe repeats the first, for a radio
// that missed it. The probes are counted twice, from the bytes that reach the line and from the
// sequencer's frames due, and both counts must be 25.
TEST_F(Radio, NoRadioMeansExactly25ProbesThenConnectError)
{
    Pty line("COM1");
    ASSERT_TRUE(line.ok());
    Form1->Speed_RClick();
    int probes = 0;
    int maxProgress = 0;
    std::vector<std::pair<int, int>> settings;  // (BaudIdx, ParityIdx) of each probe
    while (Form1->Timer_RecCmd->Enabled()) {
        // Read before the tick, because the tick sends the frame that is due. The settings are
        // taken after it, when the port stands where the probe went out.
        const bool sends = CmdSeq.FrameDue();
        CommandTick(nullptr);
        if (sends) settings.emplace_back(Comm.baudIdx(), Comm.parityIdx());
        const auto bytes = line.Receive(0);
        // Only probes go out during a detection, so the bytes received can be cut into pieces of 7
        // from the start. An incomplete tail is dropped and would show up as a count below 25.
        for (std::size_t i = 0; i + 7 <= bytes.size(); i += 7)
            if (Bytes(bytes.begin() + i, bytes.begin() + i + 7) == kModelQuery) ++probes;
        maxProgress = std::max(maxProgress, Form_Progress->ProgressBar1->value());
    }
    EXPECT_EQ(probes, 25);
    // Each probe that times out moves the bar by one, so here, unlike in a successful read, it
    // does reach its end.
    EXPECT_EQ(maxProgress, 25);
    EXPECT_EQ(Form_Progress->ProgressBar1->maximum(), 25);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(Message(), Lang("Connect error!", "检测电台失败"));
    EXPECT_EQ(g_messages[0].caption, LangEnglish == 1 ? ApplicationTitle() : QString::fromUtf8("参数"));
    EXPECT_TRUE(Form1->Timer_RecData->Enabled());
    EXPECT_NE(Comm.handle(), INVALID_HANDLE_VALUE);  // the port stays open
    // 9600 N, O, E; 19200 ...; back round to 9600 N.
    ASSERT_EQ(settings.size(), 25u);
    EXPECT_EQ(settings[0], std::make_pair(3, 0));
    EXPECT_EQ(settings[2], std::make_pair(3, 2));
    EXPECT_EQ(settings[3], std::make_pair(4, 0));
    EXPECT_EQ(settings[12], std::make_pair(7, 0));
    EXPECT_EQ(settings[15], std::make_pair(0, 0));
    EXPECT_EQ(settings[24], std::make_pair(3, 0));
}

// The port is chosen inside the click itself: COM2 is already set before the first tick, and the
// radio is then looked for on that port only.
TEST_F(Radio, ScanSkipsAPortHeldByAnotherProgram)
{
    Pty held("COM1");
    const int other = open(held.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    // flock belongs to the open file and not to the process, so a lock taken through this second
    // open counts as a stranger's even within the test program. LOCK_NB makes the call fail rather
    // than wait if the lock is already held.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    SteppedRadio sim(2, ExampleRadio());
    Form1->Speed_RClick();
    EXPECT_EQ(Comm.number(), 2);
    RunSequence(&sim);
    EXPECT_EQ(Message(), Lang("Read correct!", "参数读取成功"));
    EXPECT_EQ(Form1->StatusBar1->panelText(1), "COM2");
    close(other);
}

// A Read that finds no port must leave the window as it was. The receive timer and the status text
// are therefore set beforehand to values that can be recognised, and checked after both failed
// clicks.
TEST_F(Radio, NoPortAtAll)
{
    Form1->Timer_RecData->SetEnabled(true);
    Form1->StatusBar1->setPanelText(2, "before");
    Form1->Speed_RClick();
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(Message(), Lang("No idle Port!\nNo serial device is present as COM1 to COM8",
                              "无空闲端口!\nCOM1至COM8都没有串口设备"));
    EXPECT_EQ(g_messages[0].caption, "CommError");
    // A port that is there but does not open is named, with the reason.
    Pty held("COM3");
    const int other = open(held.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    g_messages.clear();
    Form1->Speed_RClick();
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(Message(), Lang("No idle Port!\nCOM3 (%1): held by another program", "无空闲端口!\nCOM3 (%1): 已被其他程序占用")
                             .arg(QString::fromStdString(held.path())));
    close(other);
    EXPECT_FALSE(Form1->Timer_SdCmd->Enabled());
    EXPECT_TRUE(Form1->Timer_RecData->Enabled());
    EXPECT_EQ(Form1->StatusBar1->panelText(2), "before");
    EXPECT_FALSE(Form_Progress->isVisible());
}

// Each fault spoils one reply of the read, and the read must end with its error either at once or
// after the step's full waiting time. The number behind @ picks which reply to that command is
// spoiled: the first 0x10 answers the probe, so @2 is step 0.
TEST_F(Radio, BadRepliesEndTheRead)
{
    struct Case {
        const char* fault;
        bool timesOut;
    };
    const Case cases[] = {
        {"bad-checksum:0x04", false},  // judged at once
        {"short:0x10@2", true},        // 7 bytes for step 0: never taken
        {"silent:0x08", true},
        {"slow:0x0A", true},
        {"flood:0x04", true},          // purged by the input guard
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // The framework runs SetUp once per test and not per case, so the loop does it itself.
        SetUp();
        radiosim::Fault f;
        ASSERT_TRUE(radiosim::ParseFault(c.fault, &f));
        SteppedRadio sim(1, ExampleRadio(), {f});
        Form1->Speed_RClick();
        while (CmdSeq.detecting() && Form1->Timer_RecCmd->Enabled()) CommandTick(&sim);
        // The tick that sends a frame counts as 1 and each later one adds 1, so at the end this
        // holds the length of the last step's wait. A step that times out ends at the wait factor
        // + 21, so a factor of 5 gives 26 ticks. A bad checksum ends it within a few ticks of the
        // reply.
        int ticksAfterLastSend = 0;
        while (Form1->Timer_RecCmd->Enabled() && ticksAfterLastSend < 200) {
            const bool sends = CmdSeq.FrameDue();
            CommandTick(&sim);
            ticksAfterLastSend = sends ? 1 : ticksAfterLastSend + 1;
        }
        EXPECT_EQ(Message(), Lang("Read error!", "参数读取失败"));
        if (c.timesOut)
            EXPECT_EQ(ticksAfterLastSend, Comm.waitFactor() + 21);
        else
            EXPECT_LT(ticksAfterLastSend, 5);
        EXPECT_TRUE(Form1->Timer_RecData->Enabled());
        EXPECT_FALSE(Form1->Speed_W->isEnabled());
        // The steps before the failed one were answered correctly, yet nothing of a partial read
        // may appear as the radio's ID.
        EXPECT_TRUE(Form1->EditID->text().isEmpty());
    }
}

// A refused step ends the write, and the message's second line names what the
// radio took before it, the step it may have taken (the window reads nothing
// back), and what was never sent.
TEST_F(Radio, WrongAcknowledgementEndsTheWriteAndSaysWhatItLeft)
{
    struct Case {
        const char* fault;
        const char* english;
        const char* chinese;
    };
    // The refused step splits the values into three groups. With 0x07, the third step, air rate
    // and ID were acknowledged and count as written, the channel may have been, and the serial
    // settings were not sent. A group without members has no line, as the first and last cases
    // show.
    const Case cases[] = {
        {"wrong-ack:0x03", "air rate 9600 may have been written;\nID 1234 and channel 5 and serial 9600-N were not sent",
         "可能已写入空中速率 9600；\n未发送ID 1234、信道 5、串口 9600-N"},
        {"wrong-ack:0x09", "air rate 9600 was written;\nID 1234 may have been;\nchannel 5 and serial 9600-N were not sent",
         "已写入空中速率 9600；\n可能已写入ID 1234；\n未发送信道 5、串口 9600-N"},
        {"wrong-ack:0x07", "air rate 9600 and ID 1234 were written;\nchannel 5 may have been;\nserial 9600-N was not sent",
         "已写入空中速率 9600、ID 1234；\n可能已写入信道 5；\n未发送串口 9600-N"},
        {"wrong-ack:0x0F", "air rate 9600 and ID 1234 and channel 5 were written;\nserial 9600-N may have been",
         "已写入空中速率 9600、ID 1234、信道 5；\n可能已写入串口 9600-N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        SetUp();
        radiosim::Fault f;
        ASSERT_TRUE(radiosim::ParseFault(c.fault, &f));
        SteppedRadio sim(1, ExampleRadio(), {f});
        Form1->Speed_RClick();
        RunSequence(&sim);
        g_messages.clear();
        // Cancel declines a new attempt where the box offers one; a Retry would start the sequence
        // again and the refused step would no longer be the last frame heard.
        g_nextAnswer = AnswerCancel;
        Form1->Speed_WClick();
        RunSequence(&sim);
        EXPECT_EQ(Message(), Lang("Write error!", "参数设置失败") + "\n" + Lang(c.english, c.chinese));
        EXPECT_EQ(CmdOf(sim.heard.back()), f.cmd);  // nothing after the refused step
        TearDown();
    }
}

// Bytes left over from one reply must not be taken for the start of the next one. Both sequences
// are run, since each has its own steps and replies.
TEST_F(Radio, ExtraBytesBehindAReplyAreIgnored)
{
    radiosim::Fault f;
    ASSERT_TRUE(radiosim::ParseFault("extra", &f));
    SteppedRadio sim(1, ExampleRadio(), {f});
    Form1->Speed_RClick();
    RunSequence(&sim);
    EXPECT_EQ(Message(), Lang("Read correct!", "参数读取成功"));
    g_messages.clear();
    Form1->Speed_WClick();
    RunSequence(&sim);
    EXPECT_EQ(Message(), Lang("Write correct!", "参数设置成功"));
}

// The radio answers, but a model number above 16 does not count as found, so all 25 probes are
// spent. The radio hears only those sent at its own settings, which are the first and the last.
TEST_F(Radio, ModelAboveSixteenIsNoRadio)
{
    radiosim::RadioState s = ExampleRadio();
    s.model = 17;
    SteppedRadio sim(1, s);
    Form1->Speed_RClick();
    RunSequence(&sim, 5000);
    EXPECT_EQ(Message(), Lang("Connect error!", "检测电台失败"));
    EXPECT_EQ(sim.heard.size(), 2u);  // 9600 N now, and once more at the end of the round
}

// For model 10 the air rate is shown but cannot be chosen: the box is filled by the read and stays
// disabled, as SetUp left it.
TEST_F(Radio, ModelTenKeepsTheAirRateBoxAsItWas)
{
    radiosim::RadioState s = ExampleRadio();
    s.model = 10;
    SteppedRadio sim(1, s);
    Form1->Speed_RClick();
    RunSequence(&sim);
    EXPECT_EQ(Message(), Lang("Read correct!", "参数读取成功"));
    EXPECT_FALSE(Form1->ComboAirBaud->isEnabled());
    EXPECT_EQ(Form1->ComboAirBaud->currentText(), "9600");
}

// Code 10 selects nothing in the box, so the write has to take the air rate from the values read
// and not from the selection. For this model an empty air rate box must not stop the write either.
TEST_F(Radio, ModelTenIsWrittenWithTheAirRateItKeeps)
{
    radiosim::RadioState s = ExampleRadio();
    s.model = 10;
    s.airCode = 10;  // no entry of the list
    SteppedRadio sim(1, s);
    Form1->Speed_RClick();
    RunSequence(&sim);
    ASSERT_EQ(Message(), Lang("Read correct!", "参数读取成功"));
    EXPECT_EQ(Form1->ComboAirBaud->ItemIndex(), -1);
    g_messages.clear();
    sim.heard.clear();
    Form1->ComboChnn->SetItemIndex(8);
    Form1->Speed_WClick();
    RunSequence(&sim);
    EXPECT_EQ(Message(), Lang("Write correct!", "参数设置成功"));
    ASSERT_EQ(sim.heard.size(), 1u + WriteStepCount);
    // The first frame heard is the probe, so index 1 is the air rate step.
    EXPECT_EQ(sim.heard[1], (Bytes{0x55, 0xAA, 0x03, 0x03, 0x0A, 0x00, 0x10}));
    EXPECT_EQ(sim.radio.model().state().airCode, 10);
    EXPECT_EQ(sim.radio.model().state().channel, 9);
}

// A second click while a sequence runs must drop the write and begin with a detection, not carry
// on from the step the write had reached.
TEST_F(Radio, ReadClickDuringAWriteStartsAfresh)
{
    SteppedRadio sim(1, ExampleRadio());
    Form1->Speed_RClick();
    RunSequence(&sim);
    g_messages.clear();
    Form1->Speed_WClick();
    // Three ticks take the write past its detection and into its steps; the assertion below fails
    // if that ever changes.
    for (int i = 0; i < 3; ++i) CommandTick(&sim);
    ASSERT_TRUE(CmdSeq.writing());
    Form1->Speed_RClick();
    EXPECT_TRUE(CmdSeq.detecting());
    EXPECT_FALSE(CmdSeq.writing());
    RunSequence(&sim);
    EXPECT_EQ(Message(), Lang("Read correct!", "参数读取成功"));
}

// Only the first channel query stays unanswered, so the repeated read can succeed. The loop stops
// as soon as the box is recorded, and the answer Retry has by then already restarted the sequence.
TEST_F(Radio, ChineseRetryRestartsTheReadWithoutProbing)
{
    if (LangEnglish == 1) GTEST_SKIP() << "the English build offers no retry";
    radiosim::Fault f;
    ASSERT_TRUE(radiosim::ParseFault("silent:0x08@1", &f));
    SteppedRadio sim(1, ExampleRadio(), {f});
    g_nextAnswer = AnswerRetry;
    Form1->Speed_RClick();
    while (g_messages.empty() && Form1->Timer_RecCmd->Enabled()) CommandTick(&sim);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0].type, BoxRetryCancel);
    EXPECT_TRUE(Form1->Timer_RecCmd->Enabled());  // restarted
    EXPECT_FALSE(CmdSeq.detecting());
    EXPECT_EQ(CmdSeq.step(), 0);
    EXPECT_FALSE(Form1->Timer_RecData->Enabled());
    // From here on boxes are answered with OK, so the closing message is not met with another
    // Retry.
    g_nextAnswer = AnswerOk;
    sim.heard.clear();
    RunSequence(&sim);
    EXPECT_EQ(CmdOf(sim.heard.front()), 0x10);  // step 0, not a probe round
    // Four frames instead of the usual five, because the radio is already known and the probe is
    // left out.
    EXPECT_EQ(sim.heard.size(), 4u);
    EXPECT_EQ(g_messages.back().text, QString::fromUtf8("参数读取成功"));
}

// ---- on real timers, with a paced line --------------------------------------

TEST_F(Radio, ReadAndWriteOnRealTimersAt115200Odd)
{
    LiveRadio sim(1, ExampleRadio(7, 1));
    // Opened through the dialog at the radio's settings: the first probe answers.
    Serial_Form->Comb_ComNo->SetItemIndex(0);
    Serial_Form->ComboBaudRate->SetItemIndex(7);
    Serial_Form->ComboParity->SetItemIndex(1);
    Serial_Form->Button1Click();
    ASSERT_NE(Comm.handle(), INVALID_HANDLE_VALUE);
    QTest::mouseClick(Form1->Speed_R, Qt::LeftButton);
    ASSERT_TRUE(WaitForMessage(5000));
    EXPECT_EQ(Message(), Lang("Read correct!", "参数读取成功"));
    EXPECT_EQ(CmdSeq.probeTries(), 25);
    g_messages.clear();
    // Write is started from the menu entry here, so that this way in is covered as well as the
    // button.
    Form1->FileWrite->trigger();
    ASSERT_TRUE(WaitForMessage(5000));
    EXPECT_EQ(Message(), Lang("Write correct!", "参数设置成功"));
    sim.Stop();
    // One probe and four steps for the read, and the same again for the write.
    EXPECT_EQ(sim.Heard().size(), 10u);
}

// ---- a line that behaves like hardware ---------------------------------------

// Opens COM1 through the port dialog at the settings given.
void OpenCom1(int baudIdx, int parityIdx)
{
    Serial_Form->Comb_ComNo->SetItemIndex(0);
    Serial_Form->ComboBaudRate->SetItemIndex(baudIdx);
    Serial_Form->ComboParity->SetItemIndex(parityIdx);
    Serial_Form->Button1Click();
}

// A Read or a Write clicked as the user clicks it; the message it ends with.
QString ClickAndWait(QToolButton* button, int maxMs = 8000)
{
    // Cleared before the click and not after, since a refused write puts up its box while the
    // click is still being handled.
    g_messages.clear();
    QTest::mouseClick(button, Qt::LeftButton);
    // A click that brings no box within the time gives a text no test expects, so the comparison
    // fails instead of reading an empty list.
    return WaitForMessage(maxMs) ? g_messages.front().text : QString("(no message)");
}

// A write is checked as a whole before anything goes out: one value the radio cannot take stops it
// before its probe. The fault lets the first ID query pass and silences the second, so the same
// radio first gives a good read and later a failed one.
TEST_F(Radio, WriteSendsNothingUnlessTheRadioCanTakeEveryValue)
{
    radiosim::Fault failSecondIdRead;
    ASSERT_TRUE(radiosim::ParseFault("silent:0x0A@2", &failSecondIdRead));
    LiveRadio sim(1, ExampleRadio(7, 0), {failSecondIdRead});
    OpenCom1(7, 0);
    ASSERT_EQ(ClickAndWait(Form1->Speed_R), Lang("Read correct!", "参数读取成功"));

    struct Case {
        const char* what;
        std::function<void()> spoil;
        QString says;
    };
    const Case cases[] = {
        {"channel typed", [] { Form1->ComboChnn->SetText("NO.13"); },
         Lang("Choose a channel from the list", "请从列表中选择信道")},
        {"air rate typed", [] { Form1->ComboAirBaud->SetText("fast"); },
         Lang("Choose an air rate from the list", "请从列表中选择空中速率")},
        {"serial rate typed", [] { Form1->ComboRadioSerBaud->SetText("14400"); },
         Lang("Choose a serial baud rate from the list", "请从列表中选择串口波特率")},
        {"no parity chosen", [] { Form1->ComboRadioParity->SetItemIndex(-1); },
         Lang("Choose a parity from the list", "请从列表中选择校验位")},
    };
    const std::size_t heard = sim.Heard().size();
    const HANDLE port = Comm.handle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Refilled for each case, so that just one box is wrong and just one sentence is expected.
        ShowRadioParams();  // the boxes as the read filled them
        c.spoil();
        // Kept to show that a refusal leaves the user's entries as they were, the wrong one
        // included.
        const QStringList boxes = {Form1->ComboChnn->currentText(), Form1->ComboAirBaud->currentText(),
                                   Form1->ComboRadioSerBaud->currentText(), Form1->ComboRadioParity->currentText()};
        g_messages.clear();
        QTest::mouseClick(Form1->Speed_W, Qt::LeftButton);
        ASSERT_EQ(g_messages.size(), 1u);
        EXPECT_EQ(Message(), c.says);
        EXPECT_FALSE(Form1->Timer_SdCmd->Enabled());
        EXPECT_FALSE(Form_Progress->isVisible());
        // Gives a frame sent by mistake time to reach the radio before the count is compared.
        ProcessEventsFor(60);
        EXPECT_EQ(sim.Heard().size(), heard);  // not even a probe
        EXPECT_EQ(Comm.handle(), port);
        EXPECT_EQ(Comm.baudIdx(), 7);
        EXPECT_EQ(Comm.parityIdx(), 0);
        EXPECT_EQ(boxes, (QStringList{Form1->ComboChnn->currentText(), Form1->ComboAirBaud->currentText(),
                                      Form1->ComboRadioSerBaud->currentText(),
                                      Form1->ComboRadioParity->currentText()}));
    }

    // A failed read empties the boxes and leaves Write enabled: every empty
    // box is named, the unknown ID too, and nothing goes out.
    ASSERT_EQ(ClickAndWait(Form1->Speed_R), Lang("Read error!", "参数读取失败"));
    const std::size_t afterRead = sim.Heard().size();
    g_messages.clear();
    QTest::mouseClick(Form1->Speed_W, Qt::LeftButton);
    ASSERT_EQ(g_messages.size(), 1u);
    // All missing values are named in one box, one line each, rather than one box after another.
    // The channel has no line here.
    EXPECT_EQ(Message(), Lang("Choose an air rate from the list\nChoose a serial baud rate from the list\n"
                              "Choose a parity from the list\nThe radio ID is not known: read the radio first",
                              "请从列表中选择空中速率\n请从列表中选择串口波特率\n请从列表中选择校验位\n"
                              "电台ID未知,请先读参数"));
    ProcessEventsFor(60);
    EXPECT_EQ(sim.Heard().size(), afterRead);
}

// The text shown cannot be turned back into such an ID: 1A 34 appears with seven digits instead of
// six, and AB CD as zeros. The write therefore has to send the bytes it read and not the text in
// the box.
TEST_F(Radio, AnIdThatIsNoBcdIsWrittenBackAsItWasRead)
{
    struct Case {
        std::uint8_t id0, id1;
        const char* shown;
    };
    for (const Case& c : {Case{0x1A, 0x34, "1103400"}, Case{0xAB, 0xCD, "000000"}}) {
        SCOPED_TRACE(c.shown);
        SetUp();
        radiosim::RadioState s = ExampleRadio(7, 0);
        s.id[0] = c.id0;
        s.id[1] = c.id1;
        LiveRadio sim(1, s);
        OpenCom1(7, 0);
        ASSERT_EQ(ClickAndWait(Form1->Speed_R), Lang("Read correct!", "参数读取成功"));
        EXPECT_EQ(Form1->EditID->text(), c.shown);
        ASSERT_EQ(ClickAndWait(Form1->Speed_W), Lang("Write correct!", "参数设置成功"));
        sim.Stop();
        // Five frames for the read (0 to 4), then the write's probe (5), air rate (6) and ID (7).
        const Bytes idFrame = sim.Heard()[7];
        ASSERT_EQ(CmdOf(idFrame), 0x09);
        EXPECT_EQ(idFrame[4], c.id0);
        EXPECT_EQ(idFrame[5], c.id1);
        EXPECT_EQ(sim.radio.model().state().id[0], c.id0);
        EXPECT_EQ(sim.radio.model().state().id[1], c.id1);
        ClosePort();
    }
}

// Two kinds of leftovers are tried at all eight rates. 55 AA 00 looks like the start of another
// frame, and a repeated reply is a valid frame for a step that is already over. Neither may be
// taken as the answer to the next step, at slow rates or fast ones.
TEST_F(Radio, BytesBehindEveryReplyNeverSpoilTheNextStep)
{
    for (const bool secondFrame : {false, true}) {
        for (int baudIdx = 0; baudIdx < 8; ++baudIdx) {
            SCOPED_TRACE(std::string(secondFrame ? "the reply twice" : "55 AA 00 behind") + " at " +
                         BaudTextForIdx(static_cast<BYTE>(baudIdx)));
            SetUp();
            radiosim::RadioState s = ExampleRadio(baudIdx, 2);
            if (secondFrame)
                s.replyTwice = true;
            else
                s.afterReply = {0x55, 0xAA, 0x00};
            LiveRadio sim(1, s);
            OpenCom1(baudIdx, 2);
            EXPECT_EQ(ClickAndWait(Form1->Speed_R), Lang("Read correct!", "参数读取成功"));
            EXPECT_EQ(Form1->ComboChnn->currentText(), "NO.5");
            EXPECT_EQ(Form1->EditID->text(), "123400");
            EXPECT_EQ(ClickAndWait(Form1->Speed_W), Lang("Write correct!", "参数设置成功"));
            sim.Stop();
            EXPECT_EQ(sim.Heard().size(), 10u);  // two probes, four reads, four writes
            ClosePort();
        }
    }
}

// Bytes that never stop must not keep a probe waiting for ever. The bar at 25 shows that each
// probe still ran out and that the detection ended by its own count.
TEST_F(Radio, AFloodedLineEndsTheDetectionAfterItsTime)
{
    LiveRadio sim(1, ExampleRadio(7, 0));
    sim.radio.StartChatter(radiosim::PtyRadio::Chatter::AtLineRate);  // 11,520 bytes a second
    OpenCom1(3, 0);
    ASSERT_EQ(ClickAndWait(Form1->Speed_R, 15000), Lang("Connect error!", "检测电台失败"));
    EXPECT_EQ(Form_Progress->ProgressBar1->value(), 25);
    EXPECT_TRUE(Form1->Timer_RecData->Enabled());
}

// The flood begins at the command named in the fault. 0x09 is sent only by a write, so in the
// second case the read before it passes undisturbed.
TEST_F(Radio, AFloodEndsAReadOrAWriteWithItsError)
{
    struct Case {
        const char* fault;
        bool write;
    };
    for (const Case& c : {Case{"chatter:0x08", false}, Case{"chatter:0x09", true}}) {
        SCOPED_TRACE(c.fault);
        SetUp();
        radiosim::Fault f;
        ASSERT_TRUE(radiosim::ParseFault(c.fault, &f));
        LiveRadio sim(1, ExampleRadio(7, 0), {f});
        OpenCom1(7, 0);
        const QString read = ClickAndWait(Form1->Speed_R, 3000);
        if (!c.write) {
            EXPECT_EQ(read, Lang("Read error!", "参数读取失败"));
        } else {
            ASSERT_EQ(read, Lang("Read correct!", "参数读取成功"));
            // Only the first line is compared; the lines after it say what the write left in the
            // radio.
            EXPECT_EQ(ClickAndWait(Form1->Speed_W, 3000).section('\n', 0, 0), Lang("Write error!", "参数设置失败"));
        }
        EXPECT_FALSE(Form1->Timer_RecCmd->Enabled());
        EXPECT_TRUE(Form1->Timer_RecData->Enabled());
        ClosePort();
    }
}

// The read has already opened the port, so OK here asks for a port this program holds itself. It
// must be opened again without an error box and with the same settings.
TEST_F(Radio, PortDialogOkOnTheSettingsThePortAlreadyHas)
{
    LiveRadio sim(1, ExampleRadio(4, 2));  // the demo's radio: 19200, even
    ASSERT_EQ(ClickAndWait(Form1->Speed_R), Lang("Read correct!", "参数读取成功"));
    EXPECT_EQ(Serial_Form->ComboBaudRate->currentText(), "19200");
    EXPECT_EQ(Serial_Form->ComboParity->ItemIndex(), 2);
    g_messages.clear();
    QTest::mouseClick(Serial_Form->Button1, Qt::LeftButton);
    EXPECT_TRUE(g_messages.empty()) << Message().toStdString();
    ASSERT_NE(Comm.handle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Form1->StatusBar1->panelText(2), "19200-E-1");
    EXPECT_EQ(ClickAndWait(Form1->Speed_R), Lang("Read correct!", "参数读取成功"));
    EXPECT_EQ(CmdSeq.probeTries(), 25);  // found at the first probe
}

// Settings chosen in the port dialog while the radio is looked for or read
// are the ones the sequence goes on from.
TEST_F(Radio, PortDialogSettingsChosenDuringADetectionLeadItsNextProbe)
{
    LiveRadio sim(1, ExampleRadio(3, 0));  // 9600 without parity
    OpenCom1(7, 0);                        // from 115200: odd, even, 1200 ... next
    QTest::mouseClick(Form1->Speed_R, Qt::LeftButton);
    // Waits until the first probe has gone out, so that the dialog is used while its reply is
    // awaited.
    for (int waited = 0; CmdSeq.FrameDue() && waited < 2000; waited += 5) ProcessEventsFor(5);
    ASSERT_TRUE(CmdSeq.detecting());
    ASSERT_EQ(CmdSeq.probeTries(), 25);
    // The setting after 4800 even is 9600 without parity, so the second probe should find the
    // radio. Going on from 115200 instead, it would take the 13th: three parities there, nine
    // settings from 1200 to 4800, then this one.
    OpenCom1(2, 2);  // 4800 even
    EXPECT_EQ(Form1->StatusBar1->panelText(2), "4800-E-1");
    EXPECT_FALSE(Form1->Timer_RecData->Enabled());  // the replies are the detection's
    for (int waited = 0; Comm.baudIdx() == 2 && waited < 2000; waited += 5) ProcessEventsFor(5);
    // The next probe: 9600 without parity, where the radio answers it.
    EXPECT_EQ(Comm.baudIdx(), 3);
    EXPECT_EQ(Comm.parityIdx(), 0);
    EXPECT_EQ(Form1->StatusBar1->panelText(2), "9600-N-1");
    ASSERT_TRUE(WaitForMessage(3000));
    EXPECT_EQ(Message(), Lang("Read correct!", "参数读取成功"));
    EXPECT_EQ(CmdSeq.probeTries(), 24);
    sim.Stop();
    // The first probe went out at 115200, which a radio at 9600 does not hear.
    EXPECT_EQ(sim.Heard().size(), 1u + ReadStepCount);  // the one probe it heard, and the read
}

TEST_F(Radio, PortDialogWaitFactorRulesTheStepRunning)
{
    radiosim::Fault f;
    ASSERT_TRUE(radiosim::ParseFault("silent:0x08", &f));  // the read waits on the channel query
    LiveRadio sim(1, ExampleRadio(7, 0), {f});
    OpenCom1(7, 0);
    ASSERT_EQ(Comm.waitFactor(), 4);
    QTest::mouseClick(Form1->Speed_R, Qt::LeftButton);
    // Probe, model, air rate and channel query make four frames, so after the fourth the read is
    // waiting on the silent step.
    for (int waited = 0; sim.Heard().size() < 4 && waited < 3000; waited += 5) ProcessEventsFor(5);
    ASSERT_EQ(sim.Heard().size(), 4u);
    OpenCom1(3, 0);  // 9600: a factor of 5
    ASSERT_EQ(Comm.waitFactor(), 5);
    ASSERT_TRUE(WaitForMessage(3000));
    EXPECT_EQ(Message(), Lang("Read error!", "参数读取失败"));
    EXPECT_EQ(CmdSeq.ticks(), 5 + 21);  // the step's window was the new factor's
}

// A parity error on its own means that the settings are nearly right but the parity is not, so the
// search goes on. Together with a framing error the same reply is accepted. The test for it must
// therefore compare the whole error value and not just the parity bit.
TEST_F(Radio, AProbeReplyWithOnlyAParityErrorIsRefused)
{
    struct Case {
        DWORD errors;
        bool found;
    };
    for (const Case& c : {Case{0, true}, Case{CE_RXPARITY, false}, Case{CE_RXPARITY | CE_FRAME, true}}) {
        SCOPED_TRACE(c.errors);
        SetUp();
        LiveRadio sim(1, ExampleRadio(7, 0));
        OpenCom1(7, 0);
        ASSERT_TRUE(InjectCommErrors(Comm.handle(), c.errors, 8));  // raised with the reply's bytes
        g_messages.clear();
        QTest::mouseClick(Form1->Speed_R, Qt::LeftButton);
        if (c.found) {
            ASSERT_TRUE(WaitForMessage(3000));
            EXPECT_EQ(Message(), Lang("Read correct!", "参数读取成功"));
            EXPECT_EQ(CmdSeq.probeTries(), 25);
        } else {
            // Waits for the first probe to time out, which takes probeTries from 25 to 24.
            for (int waited = 0; CmdSeq.probeTries() == 25 && waited < 1000; waited += 10) ProcessEventsFor(10);
            EXPECT_TRUE(CmdSeq.detecting());  // the reply was not taken: the next probe, at odd parity
            EXPECT_EQ(CmdSeq.probeTries(), 24);
            EXPECT_EQ(Comm.parityIdx(), 1);
            EXPECT_TRUE(g_messages.empty());
        }
        TearDown();
    }
}

// The write below: air rate 9600 -> 4800, channel 5 -> 9, ID and serial
// settings as they were. Each case stops it at one step, whose frame the
// radio takes without answering; what the window says of it, and what the
// radio then holds.
struct StoppedWrite {
    const char* silentAt;  // the step's command
    // Position in the write's order, from 0 for the air rate to 3 for the serial settings.
    int step;
    const char* english;
    const char* chinese;
};
// The row number equals the step, and other tests pick rows by it, such as row 2 for the channel,
// so the order has to stay.
const StoppedWrite kStoppedWrites[] = {
    {"silent:0x03", 0, "air rate 4800 may have been written;\nID 1234 and channel 9 and serial 9600-N were not sent",
     "可能已写入空中速率 4800；\n未发送ID 1234、信道 9、串口 9600-N"},
    {"silent:0x09", 1, "air rate 4800 was written;\nID 1234 may have been;\nchannel 9 and serial 9600-N were not sent",
     "已写入空中速率 4800；\n可能已写入ID 1234；\n未发送信道 9、串口 9600-N"},
    {"silent:0x07", 2, "air rate 4800 and ID 1234 were written;\nchannel 9 may have been;\nserial 9600-N was not sent",
     "已写入空中速率 4800、ID 1234；\n可能已写入信道 9；\n未发送串口 9600-N"},
    {"silent:0x0F", 3, "air rate 4800 and ID 1234 and channel 9 were written;\nserial 9600-N may have been",
     "已写入空中速率 4800、ID 1234、信道 9；\n可能已写入串口 9600-N"},
};

// What the radio holds after a write stopped at step: the values of the
// steps it heard (a silent radio still takes them), the old ones after.
void ExpectRadioHolds(const radiosim::RadioState& held, int step)
{
    EXPECT_EQ(held.airCode, 3 /* 4800 */);  // every case heard the air rate
    // The channel is the third step, so the radio has the new one from step 2 on. A write stopped
    // at step 1 leaves channel 5 in place.
    EXPECT_EQ(held.channel, step >= 2 ? 9 : 5);
    EXPECT_EQ(held.id[0], 0x12);
    EXPECT_EQ(held.id[1], 0x34);
}

void ChangeAirRateAndChannel()
{
    // Index 2 is 4800, which the radio holds as code 3; index 8 is channel 9.
    Form1->ComboAirBaud->SetItemIndex(2);
    Form1->ComboChnn->SetItemIndex(8);
}

TEST_F(Radio, ARadioUnpluggedDuringAWriteSaysWhatTheWriteLeft)
{
    for (const StoppedWrite& c : kStoppedWrites) {
        SCOPED_TRACE(c.silentAt);
        SetUp();
        radiosim::Fault f;
        ASSERT_TRUE(radiosim::ParseFault(c.silentAt, &f));
        // Held by pointer so that the test can destroy the radio, and with it the device, while
        // the window still has the port open.
        auto sim = std::make_unique<LiveRadio>(1, ExampleRadio(), std::vector<radiosim::Fault>{f});
        ASSERT_EQ(ClickAndWait(Form1->Speed_R), Lang("Read correct!", "参数读取成功"));
        ChangeAirRateAndChannel();
        g_messages.clear();
        QTest::mouseClick(Form1->Speed_W, Qt::LeftButton);
        // True once the last frame heard is that of the silent step. Unplugging any earlier would
        // stop the write at another step, and the message would name other values.
        auto stepHeard = [&] {
            const std::vector<Bytes> heard = sim->Heard();
            return !heard.empty() && CmdOf(heard.back()) == f.cmd;
        };
        for (int waited = 0; !stepHeard() && waited < 3000; waited += 5) ProcessEventsFor(5);
        ASSERT_TRUE(stepHeard());
        // The radio runs in a thread of its own, so it is stopped before its state is read.
        sim->Stop();
        ExpectRadioHolds(sim->radio.model().state(), c.step);
        sim.reset();  // unplugged
        ASSERT_TRUE(WaitForMessage(500));
        EXPECT_EQ(Message(), Lang("The port COM1 is gone (device removed)", "串口COM1已断开(设备已移除)") + "\n" +
                                 Lang(c.english, c.chinese));
        EXPECT_EQ(g_messages.size(), 1u);
        EXPECT_FALSE(Form1->Timer_RecCmd->Enabled());
        TearDown();
    }
}

// A signal while the write's steps run waits for their end; then the window
// closes the port, says on its error output what the write left (no one is
// there to answer a box), and ends with the shell's status for the signal.
TEST_F(Radio, ASignalDuringAWriteWaitsForItsStepsThenEnds)
{
    struct Case {
        int sig;
        int status;
        int stopped;  // the kStoppedWrites case, or -1 for a write that runs through
    };
    // The status is 128 plus the signal's number: 15 gives 143, 2 gives 130 and 1 gives 129.
    const Case cases[] = {{SIGTERM, 143, -1}, {SIGINT, 130, 2}, {SIGHUP, 129, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sig);
        SetUp();
        std::vector<radiosim::Fault> faults(c.stopped >= 0 ? 1 : 0);
        if (c.stopped >= 0) {
            ASSERT_TRUE(radiosim::ParseFault(kStoppedWrites[c.stopped].silentAt, &faults[0]));
        }
        LiveRadio sim(1, ExampleRadio(), faults);
        ASSERT_EQ(ClickAndWait(Form1->Speed_R), Lang("Read correct!", "参数读取成功"));
        ChangeAirRateAndChannel();
        const QString left = c.stopped >= 0 ? Lang(kStoppedWrites[c.stopped].english, kStoppedWrites[c.stopped].chinese)
                                            : Lang("air rate 4800 and ID 1234 and channel 9 and serial 9600-N were written",
                                                   "已写入空中速率 4800、ID 1234、信道 9、串口 9600-N");
        // On the error output the sentences stand on one line, so the line breaks of the box text
        // are taken out. The result is used as a pattern, which works because these sentences
        // contain no characters special to one.
        const std::string said = (left.contains('\n') ? QString(left).replace(";\n", "; ").replace("；\n", "；") : left)
                                     .toStdString();
        // The child shares this pseudo-terminal and the radio's thread stays here.
        GTEST_FLAG_SET(death_test_style, "fast");
        // The write runs in a child process, which raises the signal only once the sequence has
        // begun sending. If the signal did not end it, it would leave with status 99 and the check
        // would fail.
        EXPECT_EXIT(
            {
                // Nothing is drawn here: the drawing's helper threads stayed behind.
                for (QWidget* w : QApplication::topLevelWidgets()) w->setUpdatesEnabled(false);
                EndOnSignals();
                QTest::mouseClick(Form1->Speed_W, Qt::LeftButton);
                for (int waited = 0; CmdSeq.sent() == 0 && waited < 3000; waited += 2) ProcessEventsFor(2);
                raise(c.sig);
                ProcessEventsFor(5000);
                std::_Exit(99);  // never: the signal ends it
            },
            ::testing::ExitedWithCode(c.status), said);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        sim.Stop();
        // The child wrote to the radio that lives in this process, so its state can be checked
        // here. A write that ran through counts as step 3, the last.
        ExpectRadioHolds(sim.radio.model().state(), c.stopped >= 0 ? c.stopped : 3);
        if (c.stopped < 0) {
            EXPECT_EQ(sim.Heard().size(), 1u + ReadStepCount + 1u + WriteStepCount);
        }
        // The child's boxes stay in the child; this list can hold no more than the message of the
        // read before it.
        EXPECT_TRUE(g_messages.empty() || g_messages.back().text == Lang("Read correct!", "参数读取成功"));
        TearDown();
    }
}

// Closing the progress dialog (a close box a window manager added, Escape)
// cancels the sequence: nothing more goes out, the port stays open, the
// terminal listens again, and the window says so.
TEST_F(Radio, ClosingTheProgressDialogCancelsTheSequence)
{
    struct Case {
        const char* how;
        bool write;
    };
    for (const Case& c : {Case{"close box", false}, Case{"Escape", true}}) {
        SCOPED_TRACE(c.how);
        SetUp();
        radiosim::Fault f;
        // 0x07 is only sent by a write, so the reads are not affected and the write stops at its
        // channel step.
        ASSERT_TRUE(radiosim::ParseFault("silent:0x07", &f));
        LiveRadio sim(1, ExampleRadio(), {f});
        OpenCom1(3, 0);
        if (c.write) {
            ASSERT_EQ(ClickAndWait(Form1->Speed_R), Lang("Read correct!", "参数读取成功"));
            ChangeAirRateAndChannel();
            g_messages.clear();
            QTest::mouseClick(Form1->Speed_W, Qt::LeftButton);
            // Stopped while the radio keeps the channel step waiting.
            auto channelHeard = [&] {
                const std::vector<Bytes> heard = sim.Heard();
                return !heard.empty() && CmdOf(heard.back()) == 0x07;
            };
            for (int waited = 0; !channelHeard() && waited < 3000; waited += 2) ProcessEventsFor(2);
            ASSERT_TRUE(channelHeard());
            QTest::keyClick(Form_Progress, Qt::Key_Escape);
        } else {
            Form1->Speed_RClick();  // at the radio's settings: the first probe would find it
            ASSERT_TRUE(Form_Progress->isVisible());
            Form_Progress->close();
        }
        // Taken right after the cancel, as the count that must not grow during the wait below.
        const size_t heard = sim.Heard().size();
        ASSERT_EQ(g_messages.size(), 1u);
        // A cancelled write adds what it left in the radio, here that of a stop at the channel
        // step; a cancelled read has changed nothing and adds no line.
        EXPECT_EQ(Message(), Lang("Cancelled.", "已取消") +
                                 (c.write ? "\n" + Lang(kStoppedWrites[2].english, kStoppedWrites[2].chinese) : ""));
        EXPECT_FALSE(Form_Progress->isVisible());
        EXPECT_FALSE(Form1->Timer_RecCmd->Enabled());
        EXPECT_FALSE(Form1->Timer_SdCmd->Enabled());
        EXPECT_TRUE(Form1->Timer_RecData->Enabled());
        EXPECT_TRUE(Comm.IsOpen());
        ProcessEventsFor(400);
        EXPECT_EQ(sim.Heard().size(), heard);  // nothing more went out
        EXPECT_EQ(g_messages.size(), 1u);
        TearDown();
    }
}

// Unlike a write, an interrupted read has no second line to report. The radio comes back at other
// settings than before, so the second Read cannot succeed on the old ones.
TEST_F(Radio, ARadioUnpluggedDuringAReadEndsItAndIsFoundAgainWhenBack)
{
    radiosim::Fault f;
    ASSERT_TRUE(radiosim::ParseFault("silent:0x08", &f));  // the read waits on the channel query
    auto sim = std::make_unique<LiveRadio>(1, ExampleRadio(7, 0), std::vector<radiosim::Fault>{f});
    OpenCom1(7, 0);
    g_messages.clear();
    QTest::mouseClick(Form1->Speed_R, Qt::LeftButton);
    for (int waited = 0; sim->Heard().size() < 4 && waited < 3000; waited += 5) ProcessEventsFor(5);
    ASSERT_EQ(sim->Heard().size(), 4u);
    sim.reset();  // unplugged
    ASSERT_TRUE(WaitForMessage(500));  // at once, not after the read's time-out
    EXPECT_EQ(Message(), Lang("The port COM1 is gone (device removed)", "串口COM1已断开(设备已移除)"));
    EXPECT_EQ(g_messages.size(), 1u);
    // The window has to give up the port itself; with the handle gone, the next Read scans the
    // ports again instead of using a dead one.
    EXPECT_EQ(Comm.handle(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(Form1->Timer_RecCmd->Enabled());
    EXPECT_FALSE(Form_Progress->isVisible());
    EXPECT_EQ(Form1->StatusBar1->panelText(3), Lang("Disconnect", "已断开"));
    ProcessEventsFor(100);
    EXPECT_EQ(g_messages.size(), 1u);  // said once

    // Plugged in again: Read scans, with no Close Port first, and finds it.
    LiveRadio back(1, ExampleRadio(3, 0));
    EXPECT_EQ(ClickAndWait(Form1->Speed_R), Lang("Read correct!", "参数读取成功"));
    EXPECT_EQ(Comm.number(), 1);
}

}  // namespace
