// radioctl's words for what the port layer answers (PortResult), in English:
// the line under a port that did not open, the scan's lines, and who holds
// a port.
#pragma once

#include <string>

#include "platform/PortResult.h"

// "COM2 (/dev/ttyUSB0): held by another program"; for a scan that found no
// port, a line for each port that is there but did not open, or that none is
// there. Empty for a port that opened.
std::string PortResultText(const PortResult& r);
// Who holds a port that is held: "held by another program (PID 1234,
// minicom)", or "locked by /var/lock/LCK..ttyUSB0, holder unknown (a FIFO,
// not a lock file)".
std::string HeldText(const PortResult& r);
