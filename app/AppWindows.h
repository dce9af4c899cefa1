// Creates every window of the program once, in the order the program relies
// on: the main window first (it becomes the application's main window), then
// the port dialog, the progress dialog, the about box and the test window.
#pragma once

#include <QIcon>

// The tool's icon, drawn from app/icons/radiodemo.svg at the sizes windows
// ask for (tools/render_icon keeps the set).
QIcon AppIcon();

void CreateAppWindows();

// Ctrl-C, SIGTERM and SIGHUP end the program as Exit does, from the event
// loop: the port is closed first, so that its lock and exclusivity go with it
// (a terminal keeps its exclusivity past the process that set it). A write's
// steps under way end first (see EndOnSignal). The status is the shell's for
// a signal, 128 + its number. (Nothing to do on Windows, where a window
// program has no console to be interrupted from.)
void EndOnSignals();
