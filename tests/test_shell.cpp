// The main window's life cycle, texts and the service-mode unlock.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QtTest/QTest>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "app/AppWindows.h"
#include "app/about.h"
#include "app/Rv_srdo.h"
#include "app/ServiceUnlock.h"
#include "app/factory/Test.h"
#include "gui_test_support.h"
#include "pty_fixture.h"
#include "app/protocol/ProgressDisp.h"
#include "app/serial/PortState.h"
#include "app/serial/SerialOpen.h"
#include "app/vcl/texts.h"
#include "app/vcl/vcl.h"
#include "app/vcl/widgets.h"

namespace {

TEST(Shell, WindowsAreCreatedOnceInOrderAndTheMainOneIsShown)
{
    ASSERT_TRUE(Form1 && Serial_Form && Form_Progress && AboutBox && FormTest);
    QList<QWidget*> windows;
    for (QObject* o : Form1->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && w->isWindow()) windows << w;
    const QList<QWidget*> expected = {Serial_Form, Form_Progress, AboutBox, FormTest};
    EXPECT_EQ(windows, expected);
    EXPECT_TRUE(Form1->isVisible());
    for (QWidget* w : expected) EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
    EXPECT_FALSE(Form_Progress->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(Form_Progress->ProgressBar1->maximum(), 72);
    EXPECT_FALSE(FormTest->GroupBox1->isVisibleTo(FormTest));
    EXPECT_FALSE(FormTest->GroupBox2->isVisibleTo(FormTest));
}

TEST(Shell, WindowsCarryTheIconAndDialogsOnlyACloseBox)
{
    const QImage drawn = AppIcon().pixmap(48).toImage();
    EXPECT_FALSE(drawn.isNull());
    EXPECT_NE(drawn.pixelColor(24, 40).alpha(), 0);  // the body of the radio is drawn
    for (QWidget* w : std::initializer_list<QWidget*>{Form1, Serial_Form, Form_Progress, AboutBox, FormTest})
        EXPECT_FALSE(w->windowIcon().isNull()) << w->objectName().toStdString();
    for (QWidget* d : std::initializer_list<QWidget*>{Serial_Form, Form_Progress, AboutBox}) {
        SCOPED_TRACE(d->objectName().toStdString());
        EXPECT_FALSE(d->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        EXPECT_TRUE(d->windowFlags() & Qt::WindowTitleHint);
    }
    EXPECT_TRUE(Serial_Form->windowFlags() & Qt::WindowCloseButtonHint);
    // The File menu's separator is a line, with no caption to show.
    EXPECT_TRUE(Form1->N2->isSeparator());
    EXPECT_TRUE(Form1->N2->text().isEmpty());
}

TEST(Shell, TimersAfterTheFirstActivation)
{
    EXPECT_TRUE(Form1->FirstActivationDone());
    struct Case {
        TTimer* timer;
        int interval;
        bool running;
    };
    const Case cases[] = {{Form1->Timer_SdCmd, 10, false}, {Form1->Timer_RecCmd, 10, false},
                          {Form1->Timer_TrttData, 10, false}, {Form1->Timer_RecData, 50, true},
                          {Form1->Timer1, 100, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timer->objectName().toStdString());
        EXPECT_EQ(c.timer->interval(), c.interval);
        EXPECT_EQ(c.timer->Enabled(), c.running);
        if (c.interval == 10) {
            EXPECT_EQ(c.timer->timerType(), Qt::PreciseTimer);
        }
    }
}

TEST(Shell, TextsOfTheBuildsLanguageAreInPlace)
{
    const QStringList menus = {Form1->FIle_M->title(), Form1->Seri_M->title(), Form1->Help_M->title()};
    if (LangEnglish == 1) {
        EXPECT_EQ(Form1->windowTitle(), "VQ-2400R TRANSCEIVER DEMO SOFTWARE");
        EXPECT_EQ(menus, QStringList({"File(&F)", "Edit(&E)", "Help(&H)"}));
        EXPECT_EQ(Form1->Test_M->text(), "Test");
        EXPECT_EQ(Form1->StatusBar1->panelText(3), "Disconnect...");
        EXPECT_EQ(Form1->Speed_R->toolTip(), "Read Para");
        EXPECT_EQ(Form1->GroupBox2->title(), "Comunication");
        EXPECT_EQ(Form1->Label9->accessibleName(), "TX Timeout");
        EXPECT_EQ(Serial_Form->windowTitle(), "Port Property");
        EXPECT_EQ(Serial_Form->Button2->text(), "Cancel");
        EXPECT_EQ(AboutBox->windowTitle(), "About Telmora");
        EXPECT_EQ(AboutBox->Label1->text(), "Telmora");
        EXPECT_EQ(AboutBox->Copyright->text(), TAboutBox::EnglishNotice());
    } else {
        EXPECT_EQ(Form1->windowTitle(), QString::fromUtf8("数传电台演示软件"));
        EXPECT_EQ(menus, QStringList({QString::fromUtf8("文件(&F)"), QString::fromUtf8("电台(&E)"),
                                      QString::fromUtf8("帮助(&H)")}));
        EXPECT_EQ(Form1->StatusBar1->panelText(3), QString::fromUtf8("断开的"));
        EXPECT_EQ(Serial_Form->windowTitle(), QString::fromUtf8("串口配置"));
        EXPECT_EQ(AboutBox->windowTitle(), "About");
        EXPECT_EQ(AboutBox->Label1->text(), " ");
        EXPECT_EQ(AboutBox->Copyright->text(), " ");
    }
    // The parity lists keep their order in both languages.
    auto items = [](const QComboBox* c) {
        QStringList l;
        for (int i = 0; i < c->count(); ++i) l << c->itemText(i);
        return l;
    };
    EXPECT_EQ(items(Serial_Form->ComboParity), QStringList({Lang("N", "无"), Lang("O", "奇"), Lang("E", "偶")}));
    EXPECT_EQ(Serial_Form->ComboParity->ItemIndex(), 0);
    EXPECT_EQ(items(Form1->ComboRadioParity),
              QStringList({Lang("N", "无检验"), Lang("O", "奇检验"), Lang("E", "偶检验")}));
    EXPECT_EQ(Form1->ComboRadioParity->ItemIndex(), -1);
    // Boxes the read fills choose nothing before it; the baud-rate boxes
    // hold the baud table.
    for (const TComboBox* c : {Form1->ComboAirBaud, Form1->ComboRadioSerBaud, Form1->ComboChnn})
        EXPECT_EQ(c->ItemIndex(), -1) << c->objectName().toStdString();
    EXPECT_EQ(items(Form1->ComboRadioSerBaud), items(Serial_Form->ComboBaudRate));
    EXPECT_EQ(Serial_Form->ComboBaudRate->count(), BaudTableSize);
    // Texts that stay as designed in both builds.
    EXPECT_EQ(Form1->StatusBar1->panelText(1), "COMX");
    EXPECT_EQ(Form1->PanelTrttTest->caption(), "ERR TEST");
    EXPECT_EQ(FormTest->windowTitle(), QString::fromUtf8("测试"));
    EXPECT_EQ(FormTest->Button1->text(), QString::fromUtf8("发射测试"));
    EXPECT_EQ(ApplicationTitle(), "Gui_tests");
}

TEST(Shell, LaterActivationsChangeNothing)
{
    Form1->StatusBar1->setPanelText(3, "Connect...");
    Form1->ComboRadioParity->SetItemIndex(2);
    Form1->Timer_RecData->SetEnabled(false);
    Form1->FormActivate();
    AboutBox->show();
    Form1->activateWindow();
    ProcessEventsFor(50);
    AboutBox->OKButtonClick();
    EXPECT_EQ(Form1->StatusBar1->panelText(3), "Connect...");
    EXPECT_EQ(Form1->ComboRadioParity->ItemIndex(), 2);
    EXPECT_FALSE(Form1->Timer_RecData->Enabled());
    Form1->ComboRadioParity->SetItemIndex(-1);
    Form1->Timer_RecData->SetEnabled(true);
}

TEST(Shell, AboutBoxShowsWithoutBlockingAndHidesOnOk)
{
    Form1->Help_A_MClick();
    EXPECT_TRUE(AboutBox->isVisible());
    EXPECT_FALSE(AboutBox->isModal());
    Form1->Help_A_MClick();  // shown already: nothing changes
    EXPECT_TRUE(AboutBox->isVisible());
    QTest::mouseClick(AboutBox->OKButton, Qt::LeftButton);
    EXPECT_FALSE(AboutBox->isVisible());
}

TEST(Shell, ModelFieldDropsEveryKey)
{
    Form1->EditModelVer->setEnabled(true);
    Form1->EditModelVer->setText("VQ24");
    QTest::keyClicks(Form1->EditModelVer, "abc1");
    EXPECT_EQ(Form1->EditModelVer->text(), "VQ24");
    Form1->EditModelVer->clear();
    Form1->EditModelVer->setEnabled(false);
}

// The boxes themselves, as a user meets them: the title is not cut short by a
// box narrower than it, the buttons speak the build's language, and only the
// error box carries an icon.
TEST(Shell, SystemMessageBoxesKeepTheirTitleAndSpeakTheLanguage)
{
    const bool english = LangEnglish == 1;
    const QString ok = english ? "OK" : QString::fromUtf8("确定");
    struct Case {
        const char* text;
        QString title;
        std::function<void()> show;
        QStringList buttons;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };
    const Case cases[] = {
        {"No idle Port!", "CommError",
         [] { SystemMessageBox(nullptr, LangText("No idle Port!", "无空闲端口!"), "CommError", BoxOk); }, {ok}},
        {"Write error!", english ? "Radiodemo" : QString::fromUtf8("写参数"),
         [] { SystemMessageBox(nullptr, LangText("Write error!", "参数设置失败"), LangText("Radiodemo", "写参数"),
                               BoxRetryCancel); },
         english ? QStringList{"Cancel", "Retry"} : QStringList{QString::fromUtf8("取消"), QString::fromUtf8("重试")}},
        {"Connect error!", english ? ApplicationTitle() : QString::fromUtf8("参数"),
         [] { ShowInLanguage("Connect error!", "检测电台失败", "参数"); }, {ok}},
        {"Please input datas", ApplicationTitle(), [] { ShowMessage("Please input datas"); }, {ok}},
        {"bad_alloc", ApplicationTitle(), [] { ShowErrorBox("bad_alloc"); }, {ok}, QMessageBox::Critical},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString& title = c.title;
        int width = 0, titleWidth = 0;
        QStringList buttons;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString shownTitle;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_TRUE(box);
            width = box->width();
            titleWidth = QFontMetrics(box->font()).horizontalAdvance(title);
            for (QAbstractButton* b : box->buttons()) buttons << b->text().remove('&');
            icon = box->icon();
            shownTitle = box->windowTitle();
            box->reject();
        });
        SetMessageHook(nullptr);
        c.show();
        RecordMessages();
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(shownTitle, title);
        // A title bar's font may be a quarter larger; beside the title sit
        // an icon and up to three buttons.
        EXPECT_GE(width, titleWidth * 5 / 4 + 8 * QFontMetrics(QApplication::font()).height());
        buttons.sort();
        EXPECT_EQ(buttons, c.buttons);
    }
}

// Every caption shows whole in the fonts this system has; ctest runs this
// also with one font family at a time, as a system that falls back to it.
TEST(Shell, CaptionsFitTheirControls)
{
    for (QWidget* window : std::initializer_list<QWidget*>{Form1, Serial_Form, Form_Progress, AboutBox, FormTest})
        for (QWidget* w : window->findChildren<QWidget*>())
            EXPECT_LE(CaptionWidthNeeded(w), w->width())
                << window->objectName().toStdString() << "/" << w->objectName().toStdString() << " in "
                << QFontInfo(w->font()).family().toStdString();
}

TEST(Shell, TitleComesFromTheExecutableName)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/radiodemo", "Radiodemo"}, {"RADIODEMO.EXE", "Radiodemo"}, {"./rDemo", "Rdemo"},
        {"x", "X"}, {"/opt/radio.demo.bin", "Radio.demo"}};
    for (auto [path, title] : cases) EXPECT_EQ(TitleFromExecutable(path), title) << path;
}

// ---- the service-mode unlock ------------------------------------------------

// The rule alone, without a window. a: a click on Panel11, b: one on Panel10,
// t: a Timer1 tick. What it answers, step by step: U for a click on Panel10
// that unlocks, - for one that does not, x for a tick that stops Timer1.
std::string UnlockAnswers(const std::string& steps)
{
    ServiceUnlock u;
    std::string answers;
    for (char s : steps) {
        if (s == 'a') u.Panel11Click();
        if (s == 'b') answers += u.Panel10Click() ? 'U' : '-';
        if (s == 't' && !u.Timer1Tick()) answers += 'x';
    }
    return answers;
}

TEST(ServiceUnlock, WhichClicksUnlockAndWhenThePeriodEnds)
{
    const std::string ticks81(81, 't');
    const std::pair<std::string, std::string> cases[] = {
        {"ab", "U"},
        {"atttb", "U"},     // three ticks after the click on Panel11: still armed
        {"attttb", "-"},    // the fourth disarms
        {"aab", "-"},       // a second click disarms at once
        {"aaab", "U"},      // and a third arms again
        {"attttab", "U"},   // a fresh click after a disarm
        {"atttaatb", "U"},  // the ticks count from the last click
        {"ba", "-"},        // Panel10 before Panel11
        {"abbb", "U-U"},    // every click on Panel10 toggles its state
        {"babb", "--U"},
        {ticks81 + "ab", "U"},      // the 81st tick leaves the period open
        {ticks81 + "tab", "x-"},    // the 82nd ends it
        {ticks81 + "ttab", "xx-"},  // for good: every tick after says so again
    };
    for (const auto& [steps, answers] : cases) {
        SCOPED_TRACE(steps.size() > 12 ? std::to_string(steps.size()) + " steps" : steps);
        EXPECT_EQ(UnlockAnswers(steps), answers);
    }
}

class Unlock : public ::testing::Test {
protected:
    void SetUp() override
    {
        Form1->Timer1->SetEnabled(false);  // the test ticks by hand
        Form1->serviceUnlock() = {};
        Form1->ComboAirBaud->setEnabled(false);
        Form1->Test_M->setVisible(false);
        Form1->Panel2->setVisible(false);
        Form1->SetAutoSize(false);
        Form1->SetAutoSize(true);
    }
    // a: click Panel11, b: click Panel10, t: one Timer1 tick.
    static void Run(const std::string& steps)
    {
        for (char s : steps) {
            if (s == 'a') Form1->Panel11Click();
            if (s == 'b') Form1->Panel10Click();
            if (s == 't') Form1->Timer1Timer();
        }
    }
    static bool Unlocked() { return Form1->Test_M->isVisible(); }
};

TEST_F(Unlock, GestureTable)
{
    const std::string ticks81(81, 't');
    const std::string ticks82(82, 't');
    const std::pair<std::string, bool> cases[] = {
        {"ab", true},
        {"atb", true},
        {"atttb", true},        // three ticks after the click: still armed
        {"attttb", false},      // the fourth tick disarms
        {"aab", false},         // the second click disarms
        {"aaab", true},         // the third arms again
        {"ba", false},          // Panel10 before Panel11
        {"bab", false},         // the second Panel10 click turns its state off
        {"babb", true},         // and the next one on again
        {"attttab", true},      // arming afresh after a disarm
        {ticks81 + "ab", true},  // the 81st tick still leaves the period open
        {ticks82 + "ab", false}, // the 82nd ends it
        {"a" + ticks82 + "b", false},
        {"", false},
        {"b", false},
    };
    for (const auto& [steps, unlocked] : cases) {
        SCOPED_TRACE(steps.size() > 12 ? std::to_string(steps.size()) + " steps" : steps);
        SetUp();
        Run(steps);
        EXPECT_EQ(Unlocked(), unlocked);
        EXPECT_EQ(Form1->ComboAirBaud->isEnabled(), unlocked);
        EXPECT_EQ(Form1->Panel2->isVisibleTo(Form1), unlocked);
    }
}

TEST_F(Unlock, PeriodEndStopsTheTimerForGood)
{
    Form1->Timer1->SetEnabled(true);
    Run(std::string(81, 't'));
    EXPECT_TRUE(Form1->Timer1->Enabled());
    EXPECT_TRUE(Form1->serviceUnlock().UnlockOpen);
    Run("t");
    EXPECT_FALSE(Form1->Timer1->Enabled());
    EXPECT_FALSE(Form1->serviceUnlock().UnlockOpen);
}

TEST_F(Unlock, WindowGrowsByTheErrorTestStrip)
{
    EXPECT_EQ(Form1->Client->size(), QSize(705, 485));
    Run("ab");
    ASSERT_TRUE(Unlocked());
    // As designed, unless a count shown before outgrew the strip.
    const QSize unlocked(std::max(705, Form1->Panel2->width()), 528);
    EXPECT_EQ(Form1->Client->size(), unlocked);
    EXPECT_FALSE(Form1->ParaID->isVisibleTo(Form1));
    EXPECT_FALSE(Form1->EditID->isVisibleTo(Form1));
    EXPECT_TRUE(Form1->menuBar()->actions().contains(Form1->Test_M));
    Run("bab");  // again: nothing further changes
    EXPECT_EQ(Form1->Client->size(), unlocked);
    // A count of six digits or more widens the strip, and the window with
    // it; the rows that spanned the window still span it.
    for (const char* count : {"123456", "2147483647"}) {
        SCOPED_TRACE(count);
        Form1->Edit2->setText(count);
        EXPECT_GE(Form1->Edit2->width(), ErrorTestFieldWidth(Form1->Edit2, count));
        EXPECT_EQ(Form1->Client->size(), QSize(Form1->Panel2->width(), 528));
        EXPECT_GT(Form1->Panel2->width(), 705);
        const int right = Form1->Client->width();
        for (QWidget* row : std::initializer_list<QWidget*>{Form1->Panel1, Form1->GroupBox2, Form1->Panel2})
            EXPECT_EQ(row->geometry().right() + 1, right) << row->objectName().toStdString();
        EXPECT_EQ(Form1->Panel11->geometry().right() + 1, right - 1);  // as designed, a pixel in
        EXPECT_EQ(Form1->Panel10->x(), Form1->StatusBar1->geometry().right());  // overlapping by one, as designed
        // The memos keep their margin inside the group box.
        for (QWidget* memo : std::initializer_list<QWidget*>{Form1->Memo_Rec, Form1->Memo_Trtt})
            EXPECT_EQ(Form1->GroupBox2->width() - memo->geometry().right(), 561 - 552);
    }
    Form1->Edit2->clear();
}

TEST_F(Unlock, RealClicksOnThePanels)
{
    Form1->Timer1->SetEnabled(true);
    QTest::mouseClick(Form1->Panel11, Qt::LeftButton);
    QTest::mouseClick(Form1->Panel10, Qt::LeftButton);
    EXPECT_TRUE(Unlocked());
}

TEST_F(Unlock, TestWindowOpensWithoutBlockingAndPausesTheMonitor)
{
    Run("ab");
    Form1->Timer_RecData->SetEnabled(true);
    Form1->Test_M->trigger();
    EXPECT_TRUE(FormTest->isVisible());
    EXPECT_FALSE(FormTest->isModal());
    EXPECT_FALSE(Form1->Timer_RecData->Enabled());
    FormTest->hide();
    Form1->Timer_RecData->SetEnabled(true);
}

// ---- the program's command line and display ---------------------------------

struct Ended {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out, err;
};

// Runs a window program with the arguments given, its environment the test's
// without the variables named in unset and with those of set; ends it with
// SIGTERM once it has run for runFor ms (0: waits for it to end by itself).
Ended RunProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& unset, const std::vector<std::string>& set, int runFor = 0)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string var = *e;
        const std::string key = var.substr(0, var.find('='));
        if (std::find(unset.begin(), unset.end(), key) == unset.end()) env.push_back(var);
    }
    env.insert(env.end(), set.begin(), set.end());
    std::vector<char*> argv{const_cast<char*>(program.c_str())}, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    Ended ended;
    int status = 0;
    if (runFor > 0) {
        // Still running when the time is up: it took what it was given.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(runFor);
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGTERM);
                waitpid(pid, &status, 0);
                break;
            }
            usleep(20000);
        }
    } else {
        waitpid(pid, &status, 0);
    }
    ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    auto slurp = [](FILE* f) {
        std::string text;
        rewind(f);
        char buf[4096];
        for (std::size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        fclose(f);
        return text;
    };
    ended.out = slurp(out);
    ended.err = slurp(err);
    return ended;
}

struct Program {
    std::string path;
    bool english;
    std::string name() const { return path.substr(path.rfind('/') + 1); }
    std::string Text(const char* english, const char* chinese) const { return this->english ? english : chinese; }
};

std::vector<Program> Programs()
{
    std::vector<Program> programs{{RADIODEMO_PROGRAM, LangEnglish == 1}};
#if defined(RADIODEMO_ZH_PROGRAM)
    programs.push_back({RADIODEMO_ZH_PROGRAM, false});
#endif
    return programs;
}

TEST(CommandLine, HelpIsInTheBuildsLanguageAndAnUnknownOptionIsRefused)
{
    const std::vector<std::string> offscreen{"QT_QPA_PLATFORM=offscreen"};
    for (const Program& p : Programs()) {
        SCOPED_TRACE(p.path);
        const std::string usage = p.Text("usage: ", "用法: ") + p.name() + " [--help | --version]\n";
        const Ended help = RunProgram(p.path, {"--help"}, {}, offscreen);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.substr(0, usage.size()), usage);
        EXPECT_EQ(help.out.find("The window") == std::string::npos, !p.english);
        // What Qt takes (-platform, -style) is not refused; what is left is.
        struct Case {
            std::vector<std::string> args;
            std::string refused;
        };
        const Case cases[] = {
            {{"--bogus"}, p.name() + p.Text(": unknown option --bogus\n", ": 未知选项 --bogus\n")},
            {{"-platform", "offscreen", "-style", "fusion", "-x"}, p.name() + p.Text(": unknown option -x\n", ": 未知选项 -x\n")},
            {{"COM1"}, p.name() + p.Text(": unexpected argument COM1\n", ": 多余的参数 COM1\n")},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.args.back());
            const Ended e = RunProgram(p.path, c.args, {}, offscreen);
            EXPECT_EQ(e.status, 2);
            const std::size_t at = e.err.find(c.refused);
            ASSERT_NE(at, std::string::npos) << e.err;
            EXPECT_EQ(e.err.substr(at + c.refused.size()), help.out);
        }
        // Qt's options alone leave the window running, until it is told to end.
        const Ended running = RunProgram(p.path, {"-platform", "offscreen", "-style", "fusion"}, {}, {}, 1500);
        EXPECT_EQ(running.status, 128 + SIGTERM) << running.err;
    }
}

TEST(CommandLine, ADisplayThatDoesNotOpenIsSaidInOneLine)
{
    int n = 87;
    while (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0) ++n;
    const std::string display = ":" + std::to_string(n);
    for (const Program& p : Programs()) {
        SCOPED_TRACE(p.path);
        for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-display", display}}) {
            const Ended e = RunProgram(p.path, args, {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"},
                                       {args.empty() ? "DISPLAY=" + display : "DISPLAY=:0.bogus"});
            EXPECT_EQ(e.status, 1);
            EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << e.err;
            EXPECT_EQ(e.err.rfind(p.name() + ": ", 0), 0u) << e.err;
            EXPECT_NE(e.err.find(display), std::string::npos) << e.err;
            EXPECT_EQ(e.err.find("display") == std::string::npos, !p.english) << e.err;
        }
    }
}

// ---- exit -------------------------------------------------------------------

TEST(Exit, EveryWayOutEndsWithStatusOne)
{
    EXPECT_EXIT(Form1->close(), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(Form1->FileExit->trigger(), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(QTest::mouseClick(Form1->Speed_E, Qt::LeftButton), ::testing::ExitedWithCode(1), "");
}

// SIGTERM ends the window as Exit does, its port closed first: a terminal
// stays exclusive past a process that ends holding it, and would keep the
// next program of the user out. The window and that next program run as a
// user without root rights, whom exclusivity binds. The window's end runs as
// a death test, in a program of its own; the test's port is handed to it by
// the environment, as the test runs there again from the start.
TEST(Exit, SigtermClosesThePortForTheNextProgram)
{
    constexpr const char* kHandedOver = "RADIODEMO_TEST_SIGTERM_PORT";
    std::unique_ptr<Pty> pty;
    if (!getenv(kHandedOver)) {
        pty = std::make_unique<Pty>("COM1");
        ASSERT_TRUE(pty->ok());
        ASSERT_EQ(chmod(pty->path().c_str(), 0666), 0);
        setenv(kHandedOver, pty->path().c_str(), 1);
    }
    const std::string path = getenv(kHandedOver);
    auto asUser = [] { return geteuid() != 0 || (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0); };
    EXPECT_EXIT(
        {
            if (!asUser()) _exit(3);
            Serial_Form->Comb_ComNo->SetItemIndex(0);
            Serial_Form->Button1Click();
            if (!Comm.IsOpen()) _exit(4);
            EndOnSignals();
            kill(getpid(), SIGTERM);
            ProcessEventsFor(5000);
            _exit(5);  // the signal did not end it
        },
        ::testing::ExitedWithCode(143), "");
    unsetenv(kHandedOver);

    // The next program, as that user: only system calls after the fork.
    const pid_t next = fork();
    ASSERT_GE(next, 0);
    if (next == 0) {
        if (!asUser()) _exit(3);
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        _exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(next, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the port stayed held";
}

// ---- the window on the screen ----------------------------------------------

TEST(Placement, DesignPositionWhereItFitsElseJustInside)
{
    struct Case {
        const char* what;
        QRect frame;
        QRect available;
        QPoint expected;
    };
    const QRect screen(0, 0, 1280, 900);
    const Case cases[] = {
        {"fits: stays", {270, 124, 705, 510}, screen, {270, 124}},
        {"past the bottom right", {270, 124, 1058, 800}, screen, {222, 100}},
        {"larger than the area", {270, 124, 1400, 1000}, screen, {0, 0}},
        {"left of and above an area with a bar", {-50, 10, 400, 300}, {0, 40, 1280, 860}, {0, 40}},
        {"on a second screen", {2100, 700, 705, 510}, {1280, 0, 1024, 768}, {1599, 258}},
    };
    for (const Case& c : cases) EXPECT_EQ(PlaceInside(c.frame, c.available), c.expected) << c.what;
}

// The test screen (800 x 600) cannot hold the window at its design position.
TEST(Placement, TheWindowOpensInsideASmallScreen)
{
    const QRect available = Form1->screen()->availableGeometry();
    ASSERT_LT(available.width(), 270 + Form1->frameGeometry().width());
    EXPECT_TRUE(available.contains(Form1->frameGeometry())) << Form1->frameGeometry().x() << ","
                                                             << Form1->frameGeometry().y();
}

}  // namespace
