// The radio command unit: the radio's parameters as the main window shows
// them, the detection of the radio's serial settings, and the state of the
// timer-driven read and write sequences.
#pragma once

#include "protocol/RadioTables.h"
#include "protocol/TestCommands.h"
#include "protocol/WriteCheck.h"
#include "app/serial/PortState.h"

extern TRadioParams RadioParams;

// Sequencer state.
extern BYTE CmdReady;    // the next frame may be sent
extern BYTE WriteMode;   // the sequence writes (else it reads)
extern BYTE DetectMode;  // the detection runs; it goes before WriteMode
extern int CmdStep;      // read or write step, 0 to 3
extern int CmdTicks;     // Timer_RecCmd ticks since the last frame went out
extern BYTE ProbeTries;  // probes left in the running detection

constexpr BYTE DetectionProbes = 25;

// Judges and stores a read step's reply; step 0 also shows the model text.
bool DecodeReadReply(int step, const BYTE* bytes, DWORD count);
// Judges a probe's reply; a good one puts the model text into status panel 0.
bool CheckModelReply(const BYTE* bytes, DWORD count);
// Puts the parameters of a completed read into the main window's fields.
void ShowRadioParams();
// The write the main window's fields ask for, and the one that runs: taken
// from the fields at the Write click, once they passed the check, so that
// every step (and a retry) sends what was checked.
WriteRequest WriteRequestFromFields();
extern WriteRequest PendingWrite;
// Fills the data bytes and checksum of a write step's frame from the
// running write; false for a step that does not exist.
bool EncodeWriteFrame(int step, BYTE* frame);

// Takes the open port, or the first of COM1 to COM8 that opens, and starts
// probing; false (after saying so) when no port can be had.
bool StartDetection();
// Puts the current probe's settings on the port and on show.
void ApplyProbe();
void StartRead();
void StartWrite();
// The production test's exchange: sends the frame (its checksum completed in
// place), waits WaitFactor x 50 ms, shows the 1 to 20 bytes that came back in
// the test window's reply line and answers the reply's byte at index 4; -1
// when no such byte came back (nothing, too much, or a shorter reply) or no
// port is open.
int TestExchange(BYTE* frame);

// The command sequencer's watch on the line: what was queued has just been
// read or dropped; and whether that was long enough ago for the next frame
// to go out, when nothing has arrived since.
void LineCleared();
bool LineQuietLongEnough();

// The data terminal listens again: the receive monitor on, the automatic send
// on when its box is ticked.
void ResumeTerminal();
