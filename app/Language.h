// The texts of the two languages: which one the build shows (app/vcl/texts.h),
// and the English captions that replace the Chinese ones of the layouts; and
// the code the terminal's text goes in on the line, which follows the
// language.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include "app/vcl/texts.h"

// Puts the texts of the chosen language into the main window, the port dialog
// and the about box. Runs once, at the main window's first activation.
void ApplyLanguageTexts();

// The terminal sends what is typed and shows what arrives in one 8-bit code,
// the one a system of the build's language has: Latin-1 in English (every
// byte one character, so that é goes as the one byte E9), GB18030 in Chinese
// (中 as D6 D0). On Windows the Chinese build uses the system's own code
// page, as a Chinese system's programs do (936 there).
QString LineTextCodeName();
// The bytes of a text in that code. False, with *refused set to the first
// character that the code cannot carry, when it cannot carry all of them:
// such a text is not to be sent as something else.
bool LineTextBytes(const QString& text, QByteArray* bytes, QString* refused);

// Arriving bytes as text in that code, chunk by chunk: a character whose
// bytes come in two chunks shows once, whole, with the second. A NUL byte is
// the character U+0000.
class LineTextReader {
public:
    LineTextReader();
    QString Read(const char* bytes, qsizetype size);

private:
    QStringDecoder decoder_;
};
