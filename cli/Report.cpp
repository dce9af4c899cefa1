/*
 * Turns JSON values and plain text into output, g_json choosing the form PrintText writes.
 */
#include "Report.h"

#include <cstdio>

bool g_json = false;

std::string JsonLine(const Json& object)
{
    // Indent -1 keeps it on one line; without replace, dump throws on invalid UTF-8.
    return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string JsonQuote(const std::string& s)
{
    return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void PrintText(const char* key, const std::string& text)
{
    if (g_json)
        std::fputs(JsonLine(Json{{key, text}, {"ok", true}}).c_str(), stdout);
    else
        std::fputs(text.c_str(), stdout);
}
