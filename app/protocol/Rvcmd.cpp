#include "Rvcmd.h"

#include <chrono>

#include "app/Language.h"
#include "app/Rv_srdo.h"
#include "app/vcl/vcl.h"
#include "app/factory/Test.h"
#include "ProgressDisp.h"
#include "terminal/HexText.h"
#include "serial/PortTables.h"
#include "app/serial/SerialOpen.h"

TRadioParams RadioParams;

BYTE CmdReady = 0;
BYTE WriteMode = 0;
BYTE DetectMode = 0;
int CmdStep = 0;
int CmdTicks = 0;
BYTE ProbeTries = 0;
WriteRequest PendingWrite;

namespace {

constexpr BYTE AirRateWithoutSpeedChoice = 10;  // this model keeps its air rate fixed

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

bool DecodeReadReply(int step, const BYTE* bytes, DWORD count)
{
    if (!StoreReadReply(step, bytes, count, RadioParams)) return false;
    if (step == 0) {
        Form1->EditModelVer->setText(Form1->StatusBar1->panelText(0));
        if (RadioParams.ModelCode != AirRateWithoutSpeedChoice) Form1->ComboAirBaud->setEnabled(true);
    }
    return true;
}

bool CheckModelReply(const BYTE* bytes, DWORD count)
{
    if (!StoreModelReply(bytes, count, RadioParams)) return false;
    Form1->StatusBar1->setPanelText(0, QString::fromStdString(ModelText(RadioParams.Version)));
    return true;
}

void ShowRadioParams()
{
    if (RadioParams.Channel > 12) RadioParams.Channel = 1;
    Form1->ComboChnn->SetItemIndex(RadioParams.Channel - 1);
    if (RadioParams.AirRate > 10) RadioParams.AirRate = 1;
    Form1->ComboAirBaud->SetItemIndex(RadioParams.AirRate);
    Form1->ComboRadioSerBaud->SetItemIndex(BaudIdx);
    Form1->ComboRadioParity->SetItemIndex(ParityIdx);
    Form1->EditID->setText(QString::fromStdString(IdText(RadioParams.RadioId)));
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
    KeepIdAsRead(RadioParams, &w);
    return w;
}

bool EncodeWriteFrame(int step, BYTE* frame)
{
    if (step < 0 || step >= WriteStepCount) return false;
    EncodeWriteRequest(step, PendingWrite, frame);
    return true;
}

bool StartDetection()
{
    // A port the user opened through the dialog, COM9 included, is taken as
    // it is; otherwise the first free one of COM1 to COM8.
    std::string why;  // a line for each port that is there but did not open
    if (hComm == INVALID_HANDLE_VALUE) {
        ComNo = 0;
        for (int n = 1; n <= 8; ++n) {
            const std::string name = "COM" + std::to_string(n);
            hComm = OpenComPort(name.c_str());
            if (hComm != INVALID_HANDLE_VALUE) {
                ComNo = static_cast<BYTE>(n);
                BaudIdx = 3;
                ParityIdx = 0;
                break;
            }
            const OpenFailureInfo failure = LastOpenFailure();
            if (failure.kind != OpenFailure::Absent) why += "\n" + OpenFailureText(name, failure, LangEnglish == 1);
        }
    }
    if (hComm == INVALID_HANDLE_VALUE) {
        if (why.empty())
            why = LangEnglish == 1 ? "\nNo serial device is present as COM1 to COM8" : "\nCOM1至COM8都没有串口设备";
        const std::string text = std::string(LangText("No idle Port!", "无空闲端口!")) + why;
        SystemMessageBox(nullptr, text.c_str(), "CommError", BoxOk);
        return false;
    }
    ProbeTries = DetectionProbes;
    CmdReady = 1;
    DetectMode = 1;
    CommandTimersOnTerminalOff();
    ShowProgress("Connect", "连接电台", "Connecting.Please wait...", "正在连接电台,请稍候...", ProbeTries);
    return true;
}

void ApplyProbe()
{
    GetCommState(hComm, &dcb);
    dcb.ByteSize = 8;
    SettleProbe(&BaudIdx, &ParityIdx, &WaitFactor);
    // An index beyond the table leaves the port's rate, and its text, as it was.
    QString baudText = QString::number(dcb.BaudRate);
    if (BaudIdx < BaudTableSize) {
        dcb.BaudRate = BaudRateForIdx(BaudIdx);
        baudText = BaudTextForIdx(BaudIdx);
    }
    const ParitySetting parity = ParityForIdx(ParityIdx);
    dcb.Parity = parity.parity;
    dcb.fParity = parity.fParity;

    Serial_Form->Comb_ComNo->SetItemIndex(ComNo - 1);
    Serial_Form->ComboBaudRate->SetItemIndex(BaudIdx);
    Serial_Form->ComboParity->SetItemIndex(ParityIdx);
    Form1->StatusBar1->setPanelText(1, Serial_Form->Comb_ComNo->currentText());
    Form1->StatusBar1->setPanelText(2, baudText + "-" + QChar(parity.letter) + "-1");
    Form1->StatusBar1->setPanelText(3, QString::fromUtf8(LangText("Connect...", "连接中...")));
    SetCommState(hComm, &dcb);
    PurgeComm(hComm, PURGE_TXCLEAR | PURGE_RXCLEAR);
    LineCleared();
}

void StartRead()
{
    CmdReady = 1;
    WriteMode = 0;
    CmdStep = 0;
    Form1->EditModelVer->clear();
    Form1->EditID->clear();
    RadioParams.IdRead = false;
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
    CmdStep = 0;
    CmdReady = 1;
    WriteMode = 1;
}

namespace {
std::chrono::steady_clock::time_point g_lineClearedAt;
}  // namespace

void LineCleared()
{
    g_lineClearedAt = std::chrono::steady_clock::now();
}

bool LineQuietLongEnough()
{
    return std::chrono::steady_clock::now() - g_lineClearedAt >= QuietBeforeFrame(BaudIdx, ParityIdx);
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
    if (hComm == INVALID_HANDLE_VALUE) {
        SayPortNotOpened();
        return -1;
    }
    PurgeComm(hComm, PURGE_RXCLEAR);
    AppendChecksum(frame);
    SendCommand(frame, frame[2] + 4u);
    Sleep(WaitFactor * 50u);

    const DWORD queued = QueuedInput();
    if (hComm == INVALID_HANDLE_VALUE) return -1;  // the device has gone, and the user was told
    if (queued > TestReplyMax) {
        PurgeComm(hComm, PURGE_RXCLEAR);
        return -1;
    }
    if (queued == 0) {
        ShowMessage(QString::fromUtf8(LangText("No respond", "无响应")));
        return -1;
    }
    BYTE reply[TestReplyMax] = {};
    DWORD got = 0;
    ReadFile(hComm, reply, queued, &got, nullptr);
    FormTest->ShowReply(QString::fromStdString(BytesToHexText(reply, static_cast<int>(got))));
    return got > 4 ? reply[4] : -1;
}
