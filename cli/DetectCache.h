// The settings each port's radio was last found at, so that a radio met
// before is found with one probe: one JSON object in
// $XDG_CACHE_HOME/radiodemo/detect.json (else ~/.cache/radiodemo/; on
// Windows %LOCALAPPDATA%\radiodemo\), keyed by the port's stable name
// (/dev/serial/by-id/..., which stays the adapter's from one plug-in to the
// next). It is a hint and no more: settings the radio has left cost one
// probe, and then the detection goes on as it would have; a cache that
// cannot be read or written is no cache.
//
// Programs side by side keep each other's entries: the cache is read,
// changed and written under an flock on detect.json.lock beside it, and
// replaced whole (a temporary file, then a rename). Something at its paths
// that is not the cache's own regular file (a link, a FIFO, a device: the
// folder may be shared) is left alone, and the cache is then not used, said
// once on stderr.
#pragma once

#include "RadioLink.h"

// The settings the radio on this port was last found at; false when none are known.
bool CachedLine(const RadioLink& link, LineSettings* line);
// Keeps the settings the radio on this port was found at.
void RememberLine(const RadioLink& link, const LineSettings& line);
