// The record's table as both stores write it: the same columns, in the
// order of kRecordColumns, every name quoted (some are words of SQL).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "Record.h"

// The 24 columns here, the names in RECORD_SQL_NAMES and the numbers in RECORD_SQL_PLACES must
// agree in count and order, since values are bound by column index. A column added here reaches
// new tables only: a SQLite file already at the current schema version keeps its old table until a
// migration step alters it.
#define RECORD_SQL_COLUMNS                                                                                       \
    "\"uuid\" TEXT PRIMARY KEY, \"time\" TEXT NOT NULL, \"utc_offset\" TEXT, \"station\" TEXT, "                 \
    "\"operator\" TEXT, \"command\" TEXT, \"port\" TEXT, \"device\" TEXT, \"stable_name\" TEXT, "                \
    "\"adapter_serial\" TEXT, \"model\" INTEGER, \"firmware\" TEXT, \"radio_id\" TEXT, \"radio_id_before\" TEXT, " \
    "\"before\" TEXT, \"after\" TEXT, \"asked\" TEXT, \"outcome\" TEXT, \"error\" TEXT, \"exit\" INTEGER, "       \
    "\"write_fields\" TEXT, \"figures\" TEXT, \"skipped_id\" TEXT, \"version\" TEXT"
#define RECORD_SQL_NAMES                                                                                       \
    "\"uuid\", \"time\", \"utc_offset\", \"station\", \"operator\", \"command\", \"port\", \"device\", "        \
    "\"stable_name\", \"adapter_serial\", \"model\", \"firmware\", \"radio_id\", \"radio_id_before\", "         \
    "\"before\", \"after\", \"asked\", \"outcome\", \"error\", \"exit\", \"write_fields\", \"figures\", "       \
    "\"skipped_id\", \"version\""
#define RECORD_SQL_PLACES                                                                                    \
    "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, " \
    "?23, ?24"

// The history filter as a WHERE clause (empty when it lets all through),
// its values in *values; placeholders "?" (SQLite) or "$" ($1, $2: PostgreSQL).
inline std::string HistoryWhere(const HistoryFilter& f, std::vector<std::string>* values, const char* style)
{
    std::string where;
    // The value is pushed first, so the size is its own number: with *values empty at the start,
    // the first gets $1. A plain "?" relies on the caller binding *values in order.
    auto place = [&](const std::string& v) {
        values->push_back(v);
        return std::string(style) == "$" ? "$" + std::to_string(values->size()) : std::string("?");
    };
    auto add = [&](const std::string& condition) { where += (where.empty() ? " WHERE " : " AND ") + condition; };
    if (!f.id.empty()) add("\"radio_id\" = " + place(f.id));
    // Pushed twice because each placeholder takes a value of its own; both are the same, so it
    // does not matter which is evaluated first.
    if (!f.radio.empty()) add("(\"radio_id\" = " + place(f.radio) + " OR \"radio_id_before\" = " + place(f.radio) + ")");
    // Compared as text, both ends included, so a bound must be written in the form the column
    // holds.
    if (!f.since.empty()) add("\"time\" >= " + place(f.since));
    if (!f.until.empty()) add("\"time\" <= " + place(f.until));
    if (!f.station.empty()) add("\"station\" = " + place(f.station));
    if (!f.port.empty()) add("\"port\" = " + place(f.port));
    if (f.failed) add("\"outcome\" = 'failed'");
    return where;
}

// Why a line's sequence gives no more IDs.
inline std::string SequencePast(const std::string& line, int next, int count, int last)
{
    // next is the first ID still free, so next - 1 is the last one given: with next 43, count 10
    // and last 50 the text says up to 0042, 10 more go past 0050.
    char text[160];
    std::snprintf(text, sizeof text, "--id-from: the line %s has given IDs up to %04d: %d more go past %04d",
                  line.c_str(), next - 1, count, last);
    return text;
}
