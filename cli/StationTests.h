// The tests a station runs on a radio once it is written: the field strength
// it hears and the link test against a far station, as --test and --link-test
// ask for them.
#pragma once

#include <string>

#include "Options.h"
#include "Report.h"
#include "Station.h"
#include "serial/PortTables.h"

// The tests asked for, at the radio's new settings (line); each one's figure
// goes into the report (and so into the record). Answers the exit code, with
// why for a test failed or not made.
int RunStationTests(const Options& own, const StationTests& tests, const LineSettings& line, Report& r,
                    std::string* why);
