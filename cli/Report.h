// What a command tells: lines of text, or with --json one JSON object a line
// on stdout, errors and usage errors included.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Options.h"

// --json: every line on stdout is one JSON object, usage errors included.
// Set before the options are read, so that a refusal among them is JSON too.
extern bool g_json;

using Json = nlohmann::ordered_json;  // keys in the order they are added

// The one JSON writer: an object as one line, every string escaped, bytes
// that are no UTF-8 (a device path may hold any) shown as U+FFFD.
std::string JsonLine(const Json& object);
// A JSON string of the text, for a message that quotes what it refuses.
std::string JsonQuote(const std::string& s);

class Report;
// Whether the command's reports go into the record: those of the commands
// that talk to a radio (Record.cpp).
bool RecordsCommand(const Options& o);
// Adds the report's entry to the record, when one is kept; an entry that
// cannot be kept makes the command fail (*code, *error say so).
void RecordReport(const Report& r, int* code, std::string* error);

// What a command found out, printed as lines or as one JSON object.
class Report {
public:
    explicit Report(const Options& o)
        : json_(o.json), quiet_(o.quiet), recorded_(RecordsCommand(o)), port_(o.port)
    {
    }
    void Add(const std::string& key, const std::string& value) { fields_.push_back({key, value, {}}); }
    void Add(const std::string& key, const char* value) { fields_.push_back({key, value, {}}); }
    void Add(const std::string& key, int value) { fields_.push_back({key, value, {}}); }
    void Add(const std::string& key, long long value) { fields_.push_back({key, value, {}}); }
    void Add(const std::string& key, double value) { fields_.push_back({key, value, {}}); }
    // A value that JSON gives as it is (an object, a number) and the text
    // lines as text.
    void Add(const std::string& key, const Json& value, const std::string& text)
    {
        fields_.push_back({key, value, text});
    }
    // A list: a JSON array, or in text the items after one another.
    void Add(const std::string& key, const std::vector<std::string>& values) { fields_.push_back({key, values, {}}); }
    // The report as stdout and stderr text.
    void Render(int code, const std::string& error, std::string* out, std::string* err) const
    {
        // A dry run's changes are no failure, though they have an exit code of their own.
        const bool failed = code != ExitDone && code != ExitChanges;
        if (json_) {
            Json object = Json::object();
            for (const Field& f : fields_) object[f.key] = f.value;
            object["ok"] = !failed;
            if (failed) object["error"] = error;
            if (code != ExitDone) object["exit"] = code;
            if (!quiet_ || failed) *out = JsonLine(object);  // quiet: only a failure is told
        } else {
            char line[512];
            if (!quiet_) {
                for (const Field& f : fields_) {
                    std::string value;
                    if (!f.text.empty()) {
                        value = f.text;
                    } else if (f.value.is_string()) {
                        value = f.value.get<std::string>();
                    } else if (f.value.is_array()) {
                        for (const Json& item : f.value)
                            value += (value.empty() ? "" : " ") + (item.is_string() ? item.get<std::string>() : item.dump());
                        if (value.empty()) value = "none";
                    } else {
                        value = f.value.dump();
                    }
                    std::snprintf(line, sizeof line, "%-15s %s\n", (f.key + ":").c_str(), value.c_str());
                    *out += line;
                }
            }
            if (failed) *err += "radioctl: " + error + "\n";
        }
    }
    // A fact for the record alone, never printed: the settings before a
    // write, what it was to set, that frames to change the radio were sent.
    void Note(const std::string& key, const Json& value) { notes_[key] = value; }
    // A line beside the radios' (progress, a batch's summary): not recorded.
    void Aside() { recorded_ = false; }
    // The record's entry of the report, then its lines: an entry that is not
    // kept is told in them.
    int Finish(int code, const std::string& error = {})
    {
        std::string out, err, why = error;
        Record(&code, &why);
        Render(code, why, &out, &err);
        std::fputs(out.c_str(), stdout);
        std::fputs(err.c_str(), stderr);
        return code;
    }
    // Stops the report here: Finish or Render tell it.
    int Stop(int code, const std::string& error = {})
    {
        code_ = code;
        error_ = error;
        return code;
    }
    int code() const { return code_; }
    const std::string& error() const { return error_; }
    // Once: ForEachPort and Finish both call it, and a report is one entry.
    void Record(int* code, std::string* error)
    {
        if (!recorded_) return;
        recorded_ = false;
        RecordReport(*this, code, error);
    }
    // What the report holds, as JSON, for the record.
    Json Fields() const
    {
        Json object = Json::object();
        for (const Field& f : fields_) object[f.key] = f.value;
        return object;
    }
    const Json& notes() const { return notes_; }
    const std::string& optionPort() const { return port_; }

private:
    struct Field {
        std::string key;
        Json value;
        std::string text;  // in text lines instead of the value
    };
    bool json_, quiet_, recorded_;
    std::string port_;  // the port the options named
    std::vector<Field> fields_;
    Json notes_ = Json::object();
    int code_ = 0;
    std::string error_;
};

// Text for stdout: as it is, or with --json as the value of key in an object
// that says ok.
void PrintText(const char* key, const std::string& text);
