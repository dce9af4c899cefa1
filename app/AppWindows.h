// Creates every window of the program once, in the order the program relies
// on: the main window first (it becomes the application's main window), then
// the port dialog, the progress dialog, the about box and the test window.
#pragma once

void CreateAppWindows();
