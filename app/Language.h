// The texts of the two languages: which one the build shows (app/vcl/texts.h),
// and the English captions that replace the Chinese ones of the layouts.
#pragma once

#include "app/vcl/texts.h"

// Puts the texts of the chosen language into the main window, the port dialog
// and the about box. Runs once, at the main window's first activation.
void ApplyLanguageTexts();
