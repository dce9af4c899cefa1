// The main window's side of reading and writing the radio's parameters: the
// Read and Write clicks and the two command timers. The sequencer decides;
// these handlers feed it the timers' ticks and show what it answers.
#include <csignal>
#include <cstdio>

#include <QCoreApplication>

#include "Language.h"
#include "app/protocol/ProgressDisp.h"
#include "app/factory/Test.h"
#include "app/serial/PortState.h"
#include "app/serial/PortTexts.h"
#include "app/serial/SerialOpen.h"
#include "app/vcl/vcl.h"
#include "Rv_srdo.h"
#include "protocol/RadioTexts.h"

Sequencer CmdSeq;
SequencerLink CmdLink(CmdSeq, Comm);

namespace {

void ShowProgress(const char* captionEn, const char* captionZh, const char* labelEn, const char* labelZh,
                  int maximum)
{
    SetCaption(Form_Progress, QString::fromUtf8(LangText(captionEn, captionZh)));
    SetCaption(Form_Progress->Label1, QString::fromUtf8(LangText(labelEn, labelZh)));
    Form_Progress->ProgressBar1->setMaximum(maximum);
    Form_Progress->ProgressBar1->setValue(0);
    Form_Progress->show();
}

// The send timer starts first, so that on every tick it runs before the
// receive timer: a reply judged on one tick lets the next frame go out on the
// next, once the bytes that trail the reply have had a tick to show up.
void CommandTimersOnTerminalOff()
{
    Form1->Timer_SdCmd->SetEnabled(true);
    Form1->Timer_RecCmd->SetEnabled(true);
    Form1->Timer_RecData->SetEnabled(false);
    Form1->Timer_TrttData->SetEnabled(false);
    Form1->StopSend(true);  // a block going out would garble the frames
}

}  // namespace

void ShowModelText()
{
    Form1->StatusBar1->setPanelText(0, QString::fromStdString(ModelText(CmdSeq.params().Version)));
}

void ShowRadioParams()
{
    TRadioParams& p = CmdSeq.params();
    if (p.Channel > 12) p.Channel = 1;
    Form1->ComboChnn->SetItemIndex(p.Channel - 1);
    if (p.AirRate > 10) p.AirRate = 1;
    Form1->ComboAirBaud->SetItemIndex(p.AirRate);
    Form1->ComboRadioSerBaud->SetItemIndex(Comm.baudIdx());
    Form1->ComboRadioParity->SetItemIndex(Comm.parityIdx());
    Form1->EditID->setText(QString::fromStdString(IdText(p.RadioId, IdForm::WindowDigits)));
}

WriteRequest WriteRequestFromFields()
{
    WriteRequest w;
    w.channelIndex = Form1->ComboChnn->ItemIndex();
    w.airRateIndex = Form1->ComboAirBaud->ItemIndex();
    w.baudIndex = Form1->ComboRadioSerBaud->ItemIndex();
    w.parityIndex = Form1->ComboRadioParity->ItemIndex();
    // The ID box is hidden: the user cannot change the ID, so it goes back
    // as the radio sent it.
    KeepIdAsRead(CmdSeq.params(), &w);
    // A radio whose air rate is fixed gets back the one it reported, also a
    // code the list has no entry for, unless the user chose one in a box the
    // service mode unlocked.
    const TRadioParams& read = CmdSeq.params();
    if (read.ModelCode == AirRateFixedModel && read.IdRead &&
        (!Form1->ComboAirBaud->isEnabled() || w.airRateIndex < 0))
        KeepAirRateAsRead(read, &w);
    return w;
}

bool StartDetection()
{
    // A port the user opened through the dialog, COM9 included, is taken as
    // it is; otherwise the first free one of COM1 to COM8.
    if (const PortResult scan = Comm.IsOpen() ? PortResult{} : Comm.OpenFirstFree(); !scan.ok()) {
        const std::string text = std::string(LangText("No idle Port!", "无空闲端口!")) + "\n" + PortResultText(scan);
        SystemMessageBox(nullptr, text.c_str(), "CommError", BoxOk);
        return false;
    }
    CommandTimersOnTerminalOff();
    ShowProgress("Connect", "连接电台", "Connecting.Please wait...", "正在连接电台,请稍候...", Sequencer::Probes);
    return true;
}

void ApplyProbe()
{
    // The port is set by the link; what is left here is the showing of it.
    CmdLink.SetLineForProbe();
    const LineSettings& probe = Comm.line();
    Serial_Form->ShowPort(Comm.name());  // by its name: COM12 and a device path have no place by number
    Serial_Form->ComboBaudRate->SetItemIndex(probe.baudIdx);
    Serial_Form->ComboParity->SetItemIndex(probe.parityIdx);
    ShowPortSettings();
    Form1->StatusBar1->setPanelText(3, QString::fromUtf8(LangText("Connect...", "连接中...")));
}

void StartRead()
{
    Form1->EditModelVer->clear();
    Form1->EditID->clear();
    Form1->ComboAirBaud->SetItemIndex(-1);
    Form1->ComboRadioParity->SetItemIndex(-1);
    Form1->ComboRadioSerBaud->SetItemIndex(-1);
    CommandTimersOnTerminalOff();
    ShowProgress("Read", "读参数", "Reading.Please wait...", "正在读取参数,请稍候......", 4);
}

void StartWrite()
{
    CommandTimersOnTerminalOff();
    ShowProgress("Write", "写参数", "Writing.Please wait...", "正在写参数,请稍候......", 5);
}

std::string WriteLeftText()
{
    // The window reads nothing back: a step that went out unanswered stays
    // one the radio may have taken.
    // A box wraps long lines: each part has a line of its own, so that none
    // breaks inside.
    return WriteOutcomeText(CmdSeq.request(), CmdSeq.writeOutcome(), LangEnglish == 1, {true, true});
}

namespace {

int g_heldSignal = 0;  // the first signal that came while a write's steps ran

const char* SignalWord(int sig, bool english)
{
    if (sig == SIGINT) return english ? "interrupted" : "已中断";
#ifdef SIGHUP  // not on Windows
    if (sig == SIGHUP) return english ? "hung up" : "已挂断";
#endif
    return english ? "terminated" : "已终止";
}

}  // namespace

void EndOnSignal(int sig)
{
    if (CmdSeq.writeUnderWay()) {
        if (!g_heldSignal) g_heldSignal = sig;
        return;
    }
    ClosePort();
    EndProcess(128 + sig);
}

bool EndIfSignalled()
{
    if (!g_heldSignal) return false;
    // Nobody is there to answer a box: what the write left goes to the
    // error output, and nothing more is shown.
    const bool english = LangEnglish == 1;
    const std::string left = WriteOutcomeText(CmdSeq.request(), CmdSeq.writeOutcome(), english, {true, false});
    const std::string name = QCoreApplication::applicationName().toStdString();
    const std::string what = english ? std::string(SignalWord(g_heldSignal, true)) + " during a write: "
                                     : std::string("写参数时") + SignalWord(g_heldSignal, false) + "：";
    std::fprintf(stderr, "%s: %s%s\n", name.c_str(), what.c_str(), left.c_str());
    ClosePort();
    EndProcess(128 + g_heldSignal);
    return true;
}

void CancelSequence()
{
    // The sequence's own ends stop the command timers before they close the
    // dialog: a close with them still on is the user's.
    if (!Form1->Timer_RecCmd->Enabled() && !Form1->Timer_SdCmd->Enabled()) return;
    const bool write = CmdSeq.writeUnderWay();
    if (write && EndIfSignalled()) return;
    const std::string left = write ? "\n" + WriteLeftText() : "";
    const bool writing = CmdSeq.writing();
    Form1->Timer_SdCmd->SetEnabled(false);
    Form1->Timer_RecCmd->SetEnabled(false);
    CmdSeq.Stop();
    Form_Progress->hide();
    ResumeTerminal();
    ShowInLanguage(("Cancelled." + left).c_str(), ("已取消" + left).c_str(), writing ? "写参数" : "读参数");
}

void ResumeTerminal()
{
    Form1->Timer_RecData->SetEnabled(true);
    Form1->Timer_TrttData->SetEnabled(Form1->Check_AutoTrtt->isChecked());
}

namespace {

// A sequence is over: the command timers stop, the terminal listens again.
void EndSequence()
{
    Form1->Timer_SdCmd->SetEnabled(false);
    Form1->Timer_RecCmd->SetEnabled(false);
    ResumeTerminal();
}

// Names every box whose value the radio cannot take, one a line.
void SayWriteRefused(unsigned faults)
{
    std::string english, chinese;
    for (const WriteFaultText& r : WriteFaultTexts) {
        if (!(faults & r.fault)) continue;
        english += (english.empty() ? "" : "\n") + std::string(r.english);
        chinese += (chinese.empty() ? "" : "\n") + std::string(r.chinese);
    }
    ShowInLanguage(english.c_str(), chinese.c_str(), "写参数");
}

}  // namespace

void TForm1::Speed_RClick()
{
    if (!StartDetection()) return;
    CmdSeq.BeginDetection(Comm.line(), false);
    ApplyProbe();
}

void TForm1::Speed_WClick()
{
    // Nothing goes out, and nothing changes, unless the radio can take every
    // value of the write.
    const WriteRequest request = WriteRequestFromFields();
    if (const unsigned faults = CheckWriteRequest(request)) {
        SayWriteRefused(faults);
        return;
    }
    if (!StartDetection()) return;
    CmdSeq.BeginDetection(Comm.line(), true, request);
    ApplyProbe();
}

void TForm1::Timer_SdCmdTimer()
{
    CmdLink.SendTick();
}

void TForm1::Timer_RecCmdTimer()
{
    const bool detecting = CmdSeq.detecting();
    const Sequencer::Event event = CmdLink.ReceiveTick();
    if (detecting) {
        EvalDetection(event);
        return;
    }
    switch (event) {
    case Sequencer::Event::StepDone: Form_Progress->ProgressBar1->setValue(CmdSeq.step()); break;
    case Sequencer::Event::ReadDone: ReadStepDone(); break;
    case Sequencer::Event::WriteDone: WriteStepDone(); break;
    case Sequencer::Event::Failed: SequenceFailed(); break;
    default: break;
    }
    // The first read step's reply carries the model: it shows at once.
    if (event == Sequencer::Event::StepDone && !CmdSeq.writing() && CmdSeq.step() == 1) {
        EditModelVer->setText(StatusBar1->panelText(0));
        if (CmdSeq.params().ModelCode != AirRateFixedModel) ComboAirBaud->setEnabled(true);
    }
}

void TForm1::EvalDetection(Sequencer::Event event)
{
    switch (event) {
    case Sequencer::Event::ProbeSet: ApplyProbe(); break;
    case Sequencer::Event::Found:
        ShowModelText();
        if (CmdSeq.writing())
            StartWrite();
        else
            StartRead();
        return;  // the read's or write's progress starts at 0
    case Sequencer::Event::NoRadio:
        Form_Progress->ProgressBar1->setValue(CmdSeq.probesDone());
        EndSequence();
        Form_Progress->close();
        ShowInLanguage("Connect error!", "检测电台失败", "参数");
        return;
    default: break;
    }
    Form_Progress->ProgressBar1->setValue(CmdSeq.probesDone());
}

void TForm1::ReadStepDone()
{
    ShowRadioParams();
    EndSequence();
    Form_Progress->close();
    ShowInLanguage("Read correct!", "参数读取成功", "读参数");
    Speed_W->setEnabled(true);
    FileWrite->setEnabled(true);
}

void TForm1::WriteStepDone()
{
    if (EndIfSignalled()) return;
    EndSequence();
    Form_Progress->close();
    ShowInLanguage("Write correct!", "参数设置成功", "写参数");
    // The radio now runs at the serial settings just written: follow it.
    if (CmdSeq.followLine()) {
        Comm.SetSettings(CmdSeq.line().baudIdx, CmdSeq.line().parityIdx);
        Serial_Form->ComboBaudRate->SetItemIndex(Comm.baudIdx());
        Serial_Form->ComboParity->SetItemIndex(Comm.parityIdx());
        ApplyPortSettings();
    }
}

void TForm1::SequenceFailed()
{
    Timer_RecCmd->SetEnabled(false);
    Timer_SdCmd->SetEnabled(false);
    Form_Progress->close();
    // English says so; Chinese asks whether to run the steps again, without
    // probing anew.
    // A write that stopped says what it left on the radio: the values that
    // the radio acknowledged, those it may have taken, and those never sent.
    const bool write = CmdSeq.writing();
    if (write && EndIfSignalled()) return;
    const std::string left = write ? "\n" + WriteLeftText() : "";
    if (LangEnglish == 1) {
        ShowMessage(QString::fromStdString((write ? "Write error!" : "Read error!") + left));
    } else if (SystemMessageBox(nullptr, ((write ? "参数设置失败" : "参数读取失败") + left).c_str(),
                                write ? "写参数" : "读参数", BoxRetryCancel) == AnswerRetry) {
        if (write) {
            CmdSeq.BeginWrite();
            StartWrite();
        } else {
            CmdSeq.BeginRead();
            StartRead();
        }
        return;
    }
    ResumeTerminal();
}
