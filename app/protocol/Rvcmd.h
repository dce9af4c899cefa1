// The radio command unit of the window: the sequencer that finds, reads and
// writes the radio, and what the window shows of it. Every decision about
// the radio is the sequencer's (protocol/Sequencer.h); these functions put
// its state on screen and take the user's choices to it.
#pragma once

#include "app/serial/PortState.h"
#include "protocol/RadioTables.h"
#include "protocol/Sequencer.h"
#include "protocol/TestCommands.h"
#include "protocol/WriteCheck.h"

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
// Puts the current probe's settings on the port and on show.
void ApplyProbe();
// The read or the write steps begin, from step 0: the fields the read fills
// are cleared, the progress shows the steps.
void StartRead();
void StartWrite();
// The production test's exchange: sends the frame (its checksum completed in
// place), waits WaitFactor x 50 ms, shows the 1 to 20 bytes that came back in
// the test window's reply line and answers the reply's byte at index 4; -1
// when no such byte came back (nothing, too much, or a shorter reply) or no
// port is open.
int TestExchange(BYTE* frame);

// The data terminal listens again: the receive monitor on, the automatic send
// on when its box is ticked.
void ResumeTerminal();
