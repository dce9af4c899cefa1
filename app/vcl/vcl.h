// The message dialogs and process helpers that the windows use, on Qt.
#pragma once

#include <functional>

#include <QString>

#include "platform/win32serial.h"

// The system message box's button sets and answers.
constexpr UINT BoxOk = 0x0;
constexpr UINT BoxRetryCancel = 0x5;
constexpr int AnswerOk = 1;
constexpr int AnswerCancel = 2;
constexpr int AnswerRetry = 4;

// The application's title: the executable's file name without directory and
// extension, its first character in upper case and the rest in lower case
// ("radiodemo" gives "Radiodemo").
QString TitleFromExecutable(const QString& path);
QString ApplicationTitle();

// The simple message dialog: the text, one OK button, the application title as
// caption. Runs a nested event loop, so timers keep firing while it is open.
void ShowMessage(const QString& text);

// The toolkit's error box, for an error that an event handler could not
// handle: the message, an OK button, the application title as caption.
void ShowErrorBox(const QString& text);

// The system message box without owner window: the text (UTF-8), its own
// caption and OK or Retry/Cancel. Answers AnswerOk, AnswerRetry or AnswerCancel.
int SystemMessageBox(void* owner, const char* text, const char* caption, UINT type);

// Every dialog above goes through this record. A test may install a hook that
// takes the dialog's place and gives its answer; without one the dialog shows.
struct MessageRecord {
    bool simple = false;  // ShowMessage rather than SystemMessageBox
    bool error = false;   // the error box
    QString text;
    QString caption;
    UINT type = BoxOk;
};
using MessageHook = std::function<int(const MessageRecord&)>;
void SetMessageHook(MessageHook hook);

// Ends the process at once with the given status; nothing else runs.
[[noreturn]] void EndProcess(int status);
