// Creates every window of the program once, in the order the program relies
// on: the main window first (it becomes the application's main window), then
// the port dialog, the progress dialog, the about box and the test window.
#pragma once

#include <QIcon>

// The tool's icon, drawn from app/icons/radiodemo.svg at the sizes windows
// ask for (tools/render_icon keeps the set).
QIcon AppIcon();

void CreateAppWindows();
