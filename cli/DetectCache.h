// The settings each port's radio was last found at, so that a radio met
// before is found with one probe: one JSON object in
// $XDG_CACHE_HOME/radiodemo/detect.json (else ~/.cache/radiodemo/; on
// Windows %LOCALAPPDATA%\radiodemo\), keyed by the port's stable name
// (/dev/serial/by-id/..., which stays the adapter's from one plug-in to the
// next). It is a hint and no more: settings the radio has left cost one
// probe, and then the detection goes on as it would have; a cache that
// cannot be read or written is no cache.
#pragma once

#include "RadioLink.h"

// The settings the radio on this port was last found at; false when none are known.
bool CachedLine(const RadioLink& link, LineSettings* line);
// Keeps the settings the radio on this port was found at.
void RememberLine(const RadioLink& link, const LineSettings& line);
