// The main window: tool bar, the radio's model and parameters, the data
// terminal, the status bar, the link error-test strip of the service mode,
// the menu and the timers that drive the port.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include "app/Language.h"
#include "app/ServiceUnlock.h"
#include "app/vcl/RecMemo.h"
#include "app/vcl/Memo.h"
#include "app/vcl/widgets.h"
#include "protocol/SequencerLink.h"
#include "serial/LineSend.h"
#include "serial/SerialPort.h"
#include "terminal/LinkSeries.h"
#include "terminal/TerminalState.h"

class LinkChart;

// Where a window whose frame is FRAME goes so that it lies in AVAILABLE: where
// it is, if it fits there; else moved in just far enough, its top left corner
// kept in view where the window is larger than the area.
QPoint PlaceInside(const QRect& frame, const QRect& available);

class TForm1 : public QMainWindow, public PortListener {
    Q_OBJECT
public:
    TForm1();

    QWidget* Client;  // the client area, which the window sizes to its visible controls

    TPanel* Panel1;
    QToolButton* Speed_R;
    QToolButton* Speed_W;
    QToolButton* Speed_O;
    QToolButton* Speed_C;
    QToolButton* BitBtn1;
    QToolButton* Speed_E;

    QGroupBox* GroupBox3;
    TPanel* ParaModel;
    QLineEdit* EditModelVer;
    TPanel* ParaID;
    QLineEdit* EditID;

    QGroupBox* GroupBox1;
    TPanel* ParaChnn;
    TComboBox* ComboChnn;
    TPanel* ParaAriBaud;
    TComboBox* ComboAirBaud;
    TPanel* ParaSerialBaud;
    TComboBox* ComboRadioSerBaud;
    TComboBox* ComboRadioParity;
    TPanel* ParaSerialParity;

    QGroupBox* GroupBox2;
    TPanel* Panel8;
    QCheckBox* Check_RecHex;
    QCheckBox* Check_AutoClr;
    QPushButton* Button1;
    QPushButton* Button_ClrRecMemo;
    QPushButton* Button3;
    TRecMemo* Memo_Rec;
    TPanel* Panel9;
    QPushButton* Button_ManulTrtt;
    QPushButton* Button_ClrTrttMemo;
    TMemo* Memo_Trtt;
    QCheckBox* Check_AutoTrtt;
    QLabel* Label9;
    QLineEdit* Edit_TrttPerio;
    QLabel* Label10;
    QCheckBox* Check_TrttHex;

    TStatusBar* StatusBar1;
    TPanel* Panel10;
    TPanel* Panel11;

    TPanel* Panel2;
    TPanel* PanelTrttTest;
    QCheckBox* CheckTrtt;
    TPanel* Panel3;
    TPanel* Panel4;
    TPanel* Panel7;
    TPanel* Panel5;
    TPanel* Panel6;
    QLabel* Label1;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QLineEdit* Edit4;
    QLineEdit* Edit5;
    QLineEdit* Edit6;
    QLineEdit* Edit7;
    QLineEdit* Edit3;

    QMenu* FIle_M;
    QAction* FileRead;
    QAction* FileWrite;
    QAction* N2;
    QAction* FileExit;
    QMenu* Seri_M;
    QAction* Seri_O_M;
    QAction* Seri_C_M;
    // Below the port's items: what arrived to a file, a file out.
    QAction* N3;
    QAction* Data_SaveRec;
    QAction* Data_SendFile;
    QAction* Data_LinkChart;  // the link error test drawn over time
    QMenu* Help_M;
    QAction* Help_U_M;
    QAction* Help_A_M;
    QAction* Test_M;

    TTimer* Timer_SdCmd;
    TTimer* Timer_RecCmd;
    TTimer* Timer_TrttData;
    TTimer* Timer_RecData;
    TTimer* Timer1;
    // Hands the port the rest of a block larger than it takes at once, a
    // turn every 10 ms; on only while such a block is going out.
    TTimer* Timer_SendRest;

    // A tool button's tooltip, also its accessible name.
    void SetHint(QAbstractButton* button, const QString& hint);
    // Auto-size: when on, the client area takes the extent of the visible
    // controls, and takes it again each time auto-size is switched on.
    void SetAutoSize(bool on);
    bool FirstActivationDone() const { return activated_; }
    // The data terminal's counts and flags, and the service mode's unlock:
    // the window's own, open to the tests and benches that drive it.
    TerminalState& terminalState() { return terminal_; }
    ServiceUnlock& serviceUnlock() { return unlock_; }

public slots:
    void FormCreate();
    void FormActivate();
    [[noreturn]] void FormClose();
    [[noreturn]] void Speed_EClick();
    [[noreturn]] void FileExitClick();
    void Speed_CClick();  // closes the port
    // The port is let go of, on any path: the closed state shows, the
    // monitor and the automatic send stop.
    void PortReleased();
    // The port dialog opened a port: its settings are put into effect and
    // shown, and the receive monitor runs.
    void PortOpened();
    // The port's device has gone: whatever used the port stops, the port is
    // closed as Close Port does, and the user is told.
    void PortGone(const std::string& name) override;
    // The port refused its settings and is closed: the user is told.
    void PortRefused(const std::string& name) override;
    void Speed_OClick();
    void Seri_O_MClick();
    void Help_A_MClick();
    void Test_MClick();
    void Timer1Timer();
    void Panel10Click();
    void Panel11Click();
    void EditModelVerKeyPress(char& key);

    // Reading and writing the radio's parameters.
    void Speed_RClick();
    void Speed_WClick();
    void Timer_SdCmdTimer();
    void Timer_RecCmdTimer();
    // What the sequencer's answers show: the probes' progress, a found
    // radio, a detection that found none; a read or write done or failed.
    void EvalDetection(Sequencer::Event event);
    // Run once the last step has been answered, for the whole read or write:
    // the sequencer counts the steps before it (Event::StepDone). The names
    // are those of the step evaluation, whose last step ends the sequence.
    void ReadStepDone();
    void WriteStepDone();
    void SequenceFailed();

    // The data terminal.
    void Button_ManulTrttClick();
    void Check_AutoTrttClick();
    void Timer_TrttDataTimer();
    void Button_ClrTrttMemoClick();
    // The period field: a text the program puts there takes effect at once,
    // one the user types when the typing is done (Enter, or the focus
    // leaves); one that is no whole number then is said and undone.
    void Edit_TrttPerioChange();
    void Edit_TrttPerioExit();
    int TrttHexToBytes(BYTE* buffer, int capacity);
    void Timer_RecDataTimer();
    void Button_ClrRecMemoClick();
    void Button1Click();
    void Button3Click();
    void PanelTrttTestClick();
    void Timer_SendRestTimer();
    // Ends the block going out, an echo only when echoToo: the port is
    // wanted for something else, or the user stopped it.
    void StopSend(bool echoToo);
    // Manual Send reads "Stop" while a block goes out.
    void ShowWhetherSending();
    // The data menu's items: a file dialog, then the handler below.
    void Data_SaveRecClick();
    void Data_SendFileClick();
    // Shows the link chart, made at its first showing, beside the window.
    void Data_LinkChartClick();

public:
    // Save writes every byte the receive monitor took since the port dialog
    // opened the port or the receive area was last cleared by its button,
    // shown or not, the latest ReceivedKept of them; Send file sends a file
    // of at most SendFileMax bytes as Manual Send sends its block. Both
    // answer whether they did it, and say why not.
    bool SaveReceivedData(const QString& path);
    bool SendFile(const QString& path);
    static constexpr std::size_t ReceivedKept = std::size_t{64} << 20;
    static constexpr std::size_t SendFileMax = std::size_t{64} << 20;
    // Every evaluation of the link error test, with its time, cleared with
    // the strip's counts: what the link chart draws.
    LinkSeries ErrSeries;
    LinkChart* LinkChartWindow() const { return linkChart_; }

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    [[noreturn]] void ExitProgram();
    // False when the memo's text was refused (and that was said).
    bool SendBlock(int bufferSize);
    void StartSend(std::string bytes, bool echo);
    // "Only N of M bytes were sent": how far a send got before the line
    // stopped taking its bytes.
    void SayOnlyPartWent(std::size_t taken, std::size_t size, const char* english, const char* chinese);
    // The period field's text as the period in force, when it is one.
    bool TakePeriod();
    void EvaluateErrorTest();
    void StopErrorTest();
    void StopAutoSend();
    // Keeps the window inside the screen's available area, at its position
    // where it fits.
    void PlaceOnScreen();
    void BuildToolBar();
    void BuildModelGroup();
    void BuildParameterGroup();
    void BuildTerminalGroup();
    void BuildStatusBar();
    void BuildErrorTestStrip();
    void FitErrorTestStrip();
    void StretchRowsTo(int width);
    void SetUpErrorTestFields();
    void BuildMenu();
    void BuildTimers();

    TerminalState terminal_;
    ServiceUnlock unlock_;
    bool recCrPending_ = false;  // the last text shown ended in CR
    LineTextReader recText_;     // what arrives, as the terminal's text
    bool activated_ = false;
    bool placed_ = false;  // moved inside the screen, once, at the first showing
    int sendPeriod_ = 1000;     // the automatic send's period in force, ms
    bool periodTyped_ = false;  // the user is typing into the period field
    void KeepReceived(const BYTE* bytes, DWORD count);
    void ForgetReceived();

    std::string received_;             // what Save received data saves
    std::size_t receivedDropped_ = 0;  // bytes received before those, no longer kept
    LineSend send_;            // the block going out, if any
    bool sendIsEcho_ = false;  // it is the error test's echo, not counted in TxTotal
    LinkChart* linkChart_ = nullptr;
};

extern TForm1* Form1;

// The width an error-test field needs to show its widest value whole.
int ErrorTestFieldWidth(const QLineEdit* field, const QString& widest);

// Closes the open port, if any: the steps of the Close Port button.
void ClosePort();

// Puts the chosen baud rate and parity into effect on the open port, 8 data
// bits and one stop bit, and shows the port name and settings in the status
// bar. When the port refuses the settings it is closed and the user told.
void ApplyPortSettings();
// Status panels 1 and 2: the port's name as the dialog shows it, and its
// settings ("9600-N-1").
void ShowPortSettings();

// The sequencer of the Read and Write buttons, on the window's port and
// ticks; its params() are the radio's parameters as the last read left them.
extern Sequencer CmdSeq;
extern SequencerLink CmdLink;

// Puts the model text of the probe that found the radio into status panel 0.
void ShowModelText();
// Puts the parameters of a completed read into the main window's fields.
void ShowRadioParams();
// The write the main window's fields ask for: what the sequencer sends once
// the fields passed the check, so that every step (and a retry) sends what
// was checked.
WriteRequest WriteRequestFromFields();
// Takes the open port, or the first of COM1 to COM8 that opens, and shows
// the detection's progress; false (after saying so) when no port can be had.
bool StartDetection();
// Puts the current probe's settings on the port (through
// SequencerLink::SetLineForProbe) and on show.
void ApplyProbe();
// What the window shows when the read or the write steps begin, from step 0:
// the fields the read fills are cleared, the progress shows the steps. The
// sequencer's own start (Sequencer::BeginRead, BeginWrite) is its caller's.
void StartRead();
void StartWrite();
// What the last write left on the radio, field by field, in the window's
// language.
std::string WriteLeftText();
// A signal that asks the program to end (SIGINT, SIGTERM, SIGHUP): it ends at
// once, the port closed, with the shell's status for it (128 + its number),
// or, while a write's steps are under way, once they have ended.
void EndOnSignal(int sig);
// At every end of a write: a signal held for it now ends the program, with
// what the write left said on the error output. False when none was held.
bool EndIfSignalled();
// The user closed the progress dialog while a sequence ran: the sequence
// stops where it is, the port stays open, the terminal listens again, and
// a message says so (for a write under way, with what it left).
void CancelSequence();
// The data terminal listens again: the receive monitor on, the automatic send
// on when its box is ticked.
void ResumeTerminal();
