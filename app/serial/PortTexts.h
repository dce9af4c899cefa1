// The window's words for what the port layer answers (PortResult), in the
// build's language: the line under "Port open error!" or "No idle Port!".
#pragma once

#include <string>

#include "platform/PortResult.h"

// "COM2 (/dev/ttyUSB0): held by another program"; for a scan that found no
// port, a line for each port that is there but did not open, or that none is
// there. Empty for a port that opened.
std::string PortResultText(const PortResult& r);
