#include "Rvcmd.h"

#include "app/Language.h"
#include "app/Rv_srdo.h"
#include "app/factory/Test.h"
#include "app/serial/SerialOpen.h"
#include "app/vcl/vcl.h"
#include "ProgressDisp.h"
#include "terminal/HexText.h"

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
    Form1->EditID->setText(QString::fromStdString(IdText(p.RadioId)));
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
    return w;
}

bool StartDetection()
{
    // A port the user opened through the dialog, COM9 included, is taken as
    // it is; otherwise the first free one of COM1 to COM8.
    std::string why;
    if (!Comm.IsOpen() && !Comm.OpenFirstFree(&why, LangEnglish == 1)) {
        const std::string text = std::string(LangText("No idle Port!", "无空闲端口!")) + "\n" + why;
        SystemMessageBox(nullptr, text.c_str(), "CommError", BoxOk);
        return false;
    }
    CommandTimersOnTerminalOff();
    ShowProgress("Connect", "连接电台", "Connecting.Please wait...", "正在连接电台,请稍候...", Sequencer::Probes);
    return true;
}

void ApplyProbe()
{
    CmdLink.ApplyProbe();
    const LineSettings& probe = Comm.line();
    Serial_Form->Comb_ComNo->SetItemIndex(Comm.number() - 1);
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

void ResumeTerminal()
{
    Form1->Timer_RecData->SetEnabled(true);
    Form1->Timer_TrttData->SetEnabled(Form1->Check_AutoTrtt->isChecked());
}

int TestExchange(BYTE* frame)
{
    FormTest->EditDis->setText(" ");
    // Without a port there is nothing to ask: said as the data terminal says it.
    if (!Comm.IsOpen()) {
        SayPortNotOpened();
        return -1;
    }
    Comm.Purge(PURGE_RXCLEAR);
    AppendChecksum(frame);
    Comm.SendCommand(frame, frame[2] + 4u);
    Sleep(Comm.waitFactor() * 50u);

    const DWORD queued = Comm.Queued();
    if (!Comm.IsOpen()) return -1;  // the device has gone, and the user was told
    if (queued > TestReplyMax) {
        Comm.Purge(PURGE_RXCLEAR);
        return -1;
    }
    if (queued == 0) {
        ShowMessage(QString::fromUtf8(LangText("No respond", "无响应")));
        return -1;
    }
    BYTE reply[TestReplyMax] = {};
    const DWORD got = Comm.Read(reply, queued);
    FormTest->ShowReply(QString::fromStdString(BytesToHexText(reply, static_cast<int>(got))));
    return got > 4 ? reply[4] : -1;
}
