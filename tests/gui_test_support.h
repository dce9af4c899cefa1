#pragma once

#include <ostream>
#include <vector>

#include <QString>

#include "app/Language.h"
#include "app/vcl/vcl.h"

// The message dialogs shown so far, and the answer the next one gives.
extern std::vector<MessageRecord> g_messages;
extern int g_nextAnswer;

// Makes every message dialog a record in g_messages instead of a window, as
// the tests run by default.
void RecordMessages();

// Lets the event loop run, timers included, for the time given.
void ProcessEventsFor(int ms);

// The English or the Chinese text, as the build shows it.
inline QString Lang(const char* english, const char* chinese)
{
    return QString::fromUtf8(LangText(english, chinese));
}

// Failure messages show texts as texts.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
