// The main window's side of reading and writing the radio's parameters: the
// Read and Write clicks, the detection's evaluation, and the two command
// timers that send one frame at a time and judge its reply.
#include "Language.h"
#include "app/vcl/vcl.h"
#include "app/protocol/ProgressDisp.h"
#include "app/protocol/Rvcmd.h"
#include "Rv_srdo.h"
#include "app/serial/SerialOpen.h"

namespace {

// Reads what ClearCommError reported queued, never more than the buffer holds.
DWORD ReadQueued(BYTE* buffer, DWORD queued)
{
    DWORD got = 0;
    ReadFile(hComm, buffer, queued < RecBufferSize ? queued : RecBufferSize, &got, nullptr);
    LineCleared();
    return got;
}

// A sequence is over: the command timers stop, the terminal listens again.
void EndSequence()
{
    Form1->Timer_SdCmd->SetEnabled(false);
    Form1->Timer_RecCmd->SetEnabled(false);
    ResumeTerminal();
    CmdStep = 0;
    CmdReady = 0;
}

// Names every box whose value the radio cannot take, one a line.
void SayWriteRefused(unsigned faults)
{
    struct Reason {
        WriteFault fault;
        const char* english;
        const char* chinese;
    };
    static const Reason reasons[] = {
        {WriteFaultChannel, "Choose a channel from the list", "请从列表中选择信道"},
        {WriteFaultAirRate, "Choose an air rate from the list", "请从列表中选择空中速率"},
        {WriteFaultBaud, "Choose a serial baud rate from the list", "请从列表中选择串口波特率"},
        {WriteFaultParity, "Choose a parity from the list", "请从列表中选择校验位"},
        {WriteFaultId, "The radio ID is not known: read the radio first", "电台ID未知,请先读参数"},
    };
    std::string english, chinese;
    for (const Reason& r : reasons) {
        if (!(faults & r.fault)) continue;
        english += (english.empty() ? "" : "\n") + std::string(r.english);
        chinese += (chinese.empty() ? "" : "\n") + std::string(r.chinese);
    }
    ShowInLanguage(english.c_str(), chinese.c_str(), "写参数");
}

// A frame is due: the next Timer_SdCmd tick on which the line is quiet sends
// it, and the wait for that counts from now.
void FrameDue()
{
    CmdReady = 1;
    CmdTicks = 0;
}

}  // namespace

void TForm1::Speed_RClick()
{
    if (!StartDetection()) return;
    ApplyProbe();
    WriteMode = 0;
    CmdTicks = 0;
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
    PendingWrite = request;
    ApplyProbe();
    WriteMode = 1;
    CmdTicks = 0;
}

void TForm1::Timer_SdCmdTimer()
{
    if (!CmdReady) return;
    // The line must have been quiet for a whole tick: whatever trails the
    // last reply (a second frame, stray bytes, a chattering line) is dropped,
    // and the frame waits for a later tick, so that none of it is taken for
    // the frame's reply. Quiet is timed by the clock, since ticks that come
    // late come close together.
    if (hComm != INVALID_HANDLE_VALUE) {
        const DWORD queued = QueuedInput();
        if (hComm == INVALID_HANDLE_VALUE) return;  // the device has gone
        if (queued > 0) {
            PurgeComm(hComm, PURGE_RXCLEAR);
            LineCleared();
            return;
        }
        if (!LineQuietLongEnough()) return;
    }
    CmdReady = 0;
    CmdTicks = 0;

    BYTE frame[8] = {};
    DWORD count = 7;
    if (DetectMode) {
        std::copy(ReadCmdTable[0], ReadCmdTable[0] + 7, frame);
    } else if (WriteMode) {
        if (CmdStep >= WriteStepCount) return;
        std::copy(WriteCmdTemplates[CmdStep], WriteCmdTemplates[CmdStep] + 5, frame);
        if (!EncodeWriteFrame(CmdStep, frame)) return;
        count = frame[2] + 4u;
    } else {
        if (CmdStep >= ReadStepCount) return;
        std::copy(ReadCmdTable[CmdStep], ReadCmdTable[CmdStep] + 7, frame);
    }
    SendCommand(frame, count);
}

void TForm1::Timer_RecCmdTimer()
{
    ++CmdTicks;
    if (hComm == INVALID_HANDLE_VALUE) return;
    DWORD errors = 0;
    DWORD queued = QueuedInput(&errors);
    if (hComm == INVALID_HANDLE_VALUE) return;  // the device has gone: the sequence is over
    // More than a reply can be: the line carries something else. Drop it;
    // the tick still counts towards the time-out, so that a line that keeps
    // flooding ends the sequence as silence would.
    if (queued > RecBufferSize) {
        PurgeComm(hComm, PURGE_RXCLEAR);
        LineCleared();
        queued = 0;
    }
    if (DetectMode) {
        EvalDetection(queued, errors);
        return;
    }
    bool failed = false;
    BYTE buffer[RecBufferSize] = {};
    if (CmdTicks > WaitFactor + 20) {
        failed = true;
    } else if (CmdReady) {
        // The next frame waits for a quiet line: no reply is due yet.
    } else if (WriteMode) {
        if (queued >= 6) {
            ReadQueued(buffer, queued);
            CmdReady = CheckWriteAck(buffer);
            failed = WriteStepDone();
            if (CmdReady) FrameDue();
        }
    } else if (queued >= static_cast<DWORD>(ReplyLenTable[CmdStep])) {
        const DWORD got = ReadQueued(buffer, queued);
        CmdReady = DecodeReadReply(CmdStep, buffer, got);
        failed = ReadStepDone();
        if (CmdReady) FrameDue();
    }
    if (failed) SequenceFailed();
}

void TForm1::EvalDetection(DWORD queued, DWORD errors)
{
    bool failed = false;
    bool started = false;
    // A probe still waiting for a quiet line has no reply yet.
    if (!CmdReady && queued >= 8) {
        BYTE buffer[RecBufferSize] = {};
        const DWORD got = ReadQueued(buffer, queued);
        // A reply that arrived with a parity error, and nothing else wrong,
        // came at the wrong parity.
        CmdReady = errors == CE_RXPARITY ? 0 : CheckModelReply(buffer, got);
        if (CmdReady) {
            if (WriteMode)
                StartWrite();
            else
                StartRead();
            CmdTicks = 0;
            DetectMode = 0;
            started = true;
        }
    } else if (CmdTicks > WaitFactor + 25) {
        --ProbeTries;
        if (ProbeTries == 0) {
            failed = true;
        } else {
            ++ParityIdx;
            ApplyProbe();
            FrameDue();
        }
    }
    if (!started) Form_Progress->ProgressBar1->setValue(DetectionProbes - ProbeTries);
    if (failed) {
        EndSequence();
        DetectMode = 0;
        Form_Progress->close();
        ShowInLanguage("Connect error!", "检测电台失败", "参数");
    }
}

bool TForm1::ReadStepDone()
{
    if (!CmdReady) return true;
    if (CmdStep < ReadStepCount - 1) {
        ++CmdStep;
        Form_Progress->ProgressBar1->setValue(CmdStep);
        return false;
    }
    ShowRadioParams();
    EndSequence();
    Form_Progress->close();
    ShowInLanguage("Read correct!", "参数读取成功", "读参数");
    Speed_W->setEnabled(true);
    FileWrite->setEnabled(true);
    return false;
}

bool TForm1::WriteStepDone()
{
    if (!CmdReady) return true;
    if (CmdStep < WriteStepCount - 1) {
        ++CmdStep;
        Form_Progress->ProgressBar1->setValue(CmdStep);
        return false;
    }
    EndSequence();
    Form_Progress->close();
    ShowInLanguage("Write correct!", "参数设置成功", "写参数");
    // The radio now runs at the serial settings just written: follow it.
    const BYTE b = static_cast<BYTE>(PendingWrite.baudIndex);
    const BYTE p = static_cast<BYTE>(PendingWrite.parityIndex);
    if (b != BaudIdx || p != ParityIdx) {
        BaudIdx = b;
        ParityIdx = p;
        Serial_Form->ComboBaudRate->SetItemIndex(BaudIdx);
        Serial_Form->ComboParity->SetItemIndex(ParityIdx);
        ApplyPortSettings();
    }
    return false;
}

void TForm1::SequenceFailed()
{
    Timer_RecCmd->SetEnabled(false);
    Timer_SdCmd->SetEnabled(false);
    Form_Progress->close();
    // English says so; Chinese asks whether to run the steps again, without
    // probing anew.
    const bool write = WriteMode;
    if (LangEnglish == 1) {
        ShowMessage(write ? "Write error!" : "Read error!");
    } else if (SystemMessageBox(nullptr, write ? "参数设置失败" : "参数读取失败", write ? "写参数" : "读参数",
                           BoxRetryCancel) == AnswerRetry) {
        if (write)
            StartWrite();
        else
            StartRead();
        CmdTicks = 0;
        return;
    }
    ResumeTerminal();
}
