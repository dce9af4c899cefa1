// radioctl's commands, each given the options read, answering the exit code.
//   PortsCommand.cpp     ports
//   RadioCommands.cpp    detect, read, write (and the programming apply shares)
//   ProfileCommands.cpp  save, apply
//   DataCommands.cpp     monitor, send, link-test
//   ServiceCommands.cpp  test, regs
#pragma once

#include <string>
#include <vector>

#include "Options.h"
#include "Report.h"

int Ports(const Options& o);
int DetectCommand(const Options& o);
int ReadCommand(const Options& o);
int WriteCommand(const Options& o);
int SaveCommand(const Options& o);
int ApplyCommand(const Options& o);
int MonitorCommand(const Options& o);
int SendCommand(const Options& o);
int LinkTestCommand(const Options& o);
int TestCommand(const Options& o);
int RegsCommand(const Options& o);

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
WriteChanges ParseWrite(const std::vector<std::string>& args);
// Finds the radio on the port the options name, reads it, and writes the
// changes (or, dry, only says what they would be); the report tells the rest.
// *idUsed, when given, tells whether the ID the changes give may be on the
// radio at the end: it held it already, took it, or was sent it and did not
// answer. Only an ID that is surely on no radio may be given out again.
int Program(const Options& o, const WriteChanges& changes, bool dry, Report& r, bool* idUsed = nullptr);
