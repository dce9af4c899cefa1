// radioctl's commands, each given the options read, answering the exit code.
//   PortsCommand.cpp     ports
//   RadioCommands.cpp    detect, read, write (and the programming apply shares)
//   ProfileCommands.cpp  save, apply, verify
//   DataCommands.cpp     monitor, send, link-test
//   ServiceCommands.cpp  test, regs
//   HistoryCommand.cpp   history
//   StationCommand.cpp   station
#pragma once

#include <string>
#include <vector>

#include "Options.h"
#include "Profile.h"
#include "RadioLink.h"
#include "Report.h"

int Ports(const Options& o);
int DetectCommand(const Options& o);
int ReadCommand(const Options& o);
int WriteCommand(const Options& o);
int SaveCommand(const Options& o);
int ApplyCommand(const Options& o);
int VerifyCommand(const Options& o);
int MonitorCommand(const Options& o);
int SendDataCommand(const Options& o);
int LinkTestCommand(const Options& o);
int TestCommand(const Options& o);
int RegsCommand(const Options& o);
int HistoryCommand(const Options& o);
int StationCommand(const Options& o);

// The production test's exchange on an open link, judged as the window
// judges it (ServiceCommands.cpp): the stored frame with its data bytes d0
// and d1 (-1: none) and its checksum, the window's wait, and what is queued
// then: the reply, none ("no respond"), or a flood, thrown away and told in
// r. Answers the exit code, with why.
int TestExchangeOn(const Options& o, RadioLink* link, const BYTE (&stored)[10], int d0, int d1, Bytes* reply,
                   std::string* why, Report& r);

// The changes a write asks for, checked before the port is touched.
struct WriteChanges {
    int channelIndex = -1, airRateIndex = -1, baudIndex = -1, parityIndex = -1;
    bool id = false;
    BYTE idBytes[2] = {0, 0};
    bool given = false;
    bool fromProfile = false;  // a profile's values: only a change is a change
    bool ChangesLineOrId() const { return baudIndex >= 0 || parityIndex >= 0 || id; }
};
// The write's options (--channel 9 --baud 38400 ...), checked: a refusal is a usage error.
WriteChanges ParseWrite(const WriteOptions& given);
// Finds the radio on the port the options name, reads it, and writes the
// changes (or, dry, only says what they would be); the report tells the rest.
// *idUsed, when given, tells whether the ID the changes give may be on the
// radio at the end: it held it already, took it, or was sent it and did not
// answer. Only an ID that is surely on no radio may be given out again.
int Program(const Options& o, const WriteChanges& changes, bool dry, Report& r, bool* idUsed = nullptr);

// apply's path, which the station shares (ProfileCommands.cpp).
// The profile FILE names, read and checked; a refusal is a usage error.
Profile ProfileOf(const Options& o, const char* command);
// The profile's values as a write's changes, checked as the write's options are.
WriteChanges ProfileChanges(const Profile& profile);
// --id-from's first ID, -1 when it is not given; a refusal is a usage error.
int IdFromOption(const Options& o, const Profile& profile);
// The line whose ID sequence the profile's radios take their IDs from: the
// profile's file name without its folder and extension.
std::string IdLineOf(const Options& o);
// An ID as the window shows it: "0109".
std::string IdDigitsOf(int n);
// Programs the radio of one port with the changes and, when id >= 0, that
// ID (see Program); an ID that is then surely on no radio is told as
// skipped_id, for the record.
int ApplyToRadio(const Options& one, WriteChanges changes, int id, bool dry, Report& r, bool* idUsed);

// A radio's values as a profile: what save writes and verify compares. A
// value outside its table is left out: its key, and what it is, in the lists.
Profile RadioProfile(const TRadioParams& p, const RadioLink& link, std::vector<std::string>* leftOutKeys = nullptr,
                     std::vector<std::string>* leftOutWhy = nullptr);
// Where have and want differ, for each key want gives:
// {"channel": {"have": 5, "want": 9}}.
Json Differences(const Profile& have, const Profile& want);
// "channel 5 -> 9, baud 19200 -> 115200".
std::string DifferencesText(const Json& differences);
