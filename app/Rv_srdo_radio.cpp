// The main window's side of reading and writing the radio's parameters: the
// Read and Write clicks and the two command timers. The sequencer decides;
// these handlers feed it the timers' ticks and show what it answers.
#include "Language.h"
#include "app/protocol/ProgressDisp.h"
#include "app/protocol/Rvcmd.h"
#include "app/serial/SerialOpen.h"
#include "app/vcl/vcl.h"
#include "Rv_srdo.h"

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
    CmdSeq.StartDetection(Comm.line(), false);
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
    CmdSeq.StartDetection(Comm.line(), true, request);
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
    const bool write = CmdSeq.writing();
    if (LangEnglish == 1) {
        ShowMessage(write ? "Write error!" : "Read error!");
    } else if (SystemMessageBox(nullptr, write ? "参数设置失败" : "参数读取失败", write ? "写参数" : "读参数",
                                BoxRetryCancel) == AnswerRetry) {
        if (write) {
            CmdSeq.StartWrite();
            StartWrite();
        } else {
            CmdSeq.StartRead();
            StartRead();
        }
        return;
    }
    ResumeTerminal();
}
