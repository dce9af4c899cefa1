// radioctl and the radio: the port opened as the options say, the radio found
// on it with the window's own sequencer, and what the report says of both.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Options.h"
#include "RadioLink.h"
#include "Report.h"
#include "protocol/Sequencer.h"

// Opens the port the options name, or the first free one (with --trace,
// every frame is shown); ExitDone or ExitPort.
int OpenPort(const Options& o, RadioLink* link, std::string* why);
// The sequencer on radioctl's clock: the window's reply windows, each reply
// taken as soon as it is complete, and never a window shorter than
// --reply-timeout; a detection probes as many settings as given.
Sequencer CommandSequencer(const Options& o, BYTE probes = ProbeCount);
// The settings the first probe tries: those given, 9600 without parity by default.
LineSettings FirstProbe(const Options& o);
// What a sequence that did not end as hoped says, and its exit code (of a
// write, not what it left: see Program).
int SequenceError(const RadioLink& link, const Sequencer& seq, Sequencer::Event e, std::string* why);
// Opens the port and finds the radio on it, probing as the window does from
// the settings given; with all, reads it too (*seq then holds its values).
int FindRadio(const Options& o, RadioLink* link, Sequencer* seq, std::string* why, bool all = false);
// The port for user data, at the settings given (9600 without parity).
bool OpenDataLine(const Options& o, RadioLink* link, std::string* why);

// The port a report names: the one opened, or, when none opened, the one
// the options name.
const std::string& PortOf(const Options& o, const RadioLink& link);
// The port, its device and the line's settings; the radio's parameters.
void AddLine(Report& r, const RadioLink& link);
void AddParams(Report& r, const TRadioParams& p);
// COM1 to COM9, and those above that are present (as Windows numbers new
// adapters).
std::vector<std::string> ComNames(const std::vector<std::string>& present);

// The ports a command runs on: --ports LIST (comma-separated, every entry a
// port) or all (every port present), else the one --port names or the scan's.
std::vector<std::string> PortsToRun(const Options& o);
// Runs one(options with that port, its place in the list, its report) for
// each port, side by side (--jobs at a time, all by default), and prints each
// port's report as soon as it is done, so that a run that is interrupted
// still shows what it did; an interrupt lets the radios at work finish and
// starts no other. Answers the worst exit code, or the interrupt's.
int ForEachPort(const Options& o, const std::vector<std::string>& ports,
                const std::function<int(const Options& one, std::size_t i, Report& r)>& one);
