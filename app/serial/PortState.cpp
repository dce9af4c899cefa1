#include "PortState.h"

#include "app/Language.h"
#include "app/Rv_srdo.h"
#include "app/vcl/vcl.h"
#include "serial/PortTables.h"
#include "SerialOpen.h"

HANDLE hComm = INVALID_HANDLE_VALUE;
BYTE ComNo = 0;
BYTE BaudIdx = 0;
BYTE ParityIdx = 0;
BYTE WaitFactor = 3;
DCB dcb{};

HANDLE OpenComPort(const char* name)
{
    return OpenCommPort(name);
}

bool PortLost()
{
    if (hComm == INVALID_HANDLE_VALUE || !CommDeviceGone(hComm)) return false;
    Form1->PortGone();
    return true;
}

DWORD QueuedInput(DWORD* errors)
{
    DWORD word = 0;
    COMSTAT stat;
    if (!ClearCommError(hComm, &word, &stat)) PortLost();
    if (errors) *errors = word;
    return stat.cbInQue;
}

void SendCommand(const BYTE* frame, DWORD count)
{
    PurgeComm(hComm, PURGE_TXCLEAR);
    DWORD written = 0;
    if (!WriteFile(hComm, frame, count, &written, nullptr) && PortLost()) return;
    PurgeComm(hComm, PURGE_RXCLEAR);
}

void SayPortNotOpened()
{
    ShowInLanguage("Port not opened", "串口未打开", "ERROR");
}

void ApplyPortSettings()
{
    GetCommState(hComm, &dcb);
    dcb.ByteSize = 8;
    dcb.BaudRate = BaudRateForIdx(BaudIdx);
    WaitFactor = WaitFactorForIdx(BaudIdx);
    dcb.StopBits = ONESTOPBIT;
    const ParitySetting parity = ParityForIdx(ParityIdx);
    dcb.Parity = parity.parity;
    dcb.fParity = parity.fParity;
    Form1->StatusBar1->setPanelText(1, Serial_Form->Comb_ComNo->currentText());
    Form1->StatusBar1->setPanelText(2, QString::fromStdString(PortSettingsText(BaudIdx, ParityIdx)));

    if (SetCommState(hComm, &dcb)) {
        PurgeComm(hComm, PURGE_RXCLEAR | PURGE_TXCLEAR);
        return;
    }
    SystemMessageBox(nullptr, LangText("Port open error!", "通讯端口设置错误!"),
                LangText("CommError", "Set_Error"), BoxOk);
    CloseHandle(hComm);
    hComm = INVALID_HANDLE_VALUE;
    ComNo = 0;
    Form1->PortReleased();
}
