// The language of the texts, fixed when the program is built: 1 shows the
// English texts, any other value the Chinese texts of the window layouts.
#pragma once

#include "platform/win32serial.h"

extern const BYTE LangEnglish;

// A text shown at run time: the English or the Chinese one of a pair.
inline const char* LangText(const char* english, const char* chinese)
{
    return LangEnglish == 1 ? english : chinese;
}

// Says a text in the simple message dialog in English, or in the system
// message box with its own caption in Chinese.
void ShowInLanguage(const char* english, const char* chinese, const char* chineseCaption);

// Lets the system's own dialogs (the buttons of a message box, a field's
// context menu) speak the texts' language, from Qt's translations where the
// system has them. Called once, after the application object is made.
void UseSystemTranslations();
