// dt_format.h: text forms of dates and times: the format models of TO_DATE/TO_CHAR
// ("YYYY-MM-DD HH24:MI:SS"), the %-formats of DATE_FORMAT/TIME_FORMAT and the
// GET_FORMAT table. Output always goes into a growing XString, so no format can overrun
// a buffer (types/datetime/README.md "Invariants", I3-I9).
#pragma once
#include <stdint.h>

#include "types/datetime/calendar.h"

struct XString;

// ---- %-formats ----

// Appends the %-format text of the record to out (chunks from curr_mem()).
void format_date(const tagDateTime& in, XString& out, const char* format);

// One row of the GET_FORMAT table; the table ends with a row whose name is null.
struct FmtTabRow {
    const char* name;      // "USA", "JIS", "ISO", "EUR", "INTERNAL"
    const char* date;      // kind 0
    const char* datetime;  // kind 1
    const char* time;      // kind 2
};
extern const FmtTabRow fmt_tab[];

// ---- Format models ----

// Element numbers of a format model, as next_tfmt answers them.
enum DtFmtElement {
    TF_END = 0,  // end of the format, a letter or digit that starts no element, a run over 31 bytes
    TF_AD = 1,
    TF_AM,
    TF_BC,
    TF_DAY,
    TF_D,
    TF_DD,
    TF_DDD,
    TF_DY,
    TF_HH,
    TF_HH24,
    TF_J,
    TF_MI,
    TF_MM,
    TF_MON,
    TF_MONTH,
    TF_PM,
    TF_SS,
    TF_SSS,
    TF_SSSS,
    TF_SSSSS,
    TF_SSSSSS,
    TF_SSSSSSS,
    TF_SSSSSSSS,
    TF_YY,
    TF_YYY,
    TF_YYYY,
    TF_LITERAL = 27,  // a run of characters that are not ASCII letters or digits
};
constexpr int TF_LITERAL_MAX = 31;  // bytes of one literal run; literal buffers hold 32

// Cuts the next element (longest match, letters in either case) or literal run off the
// format and advances it; a literal run is copied NUL-terminated into literal[32].
int next_tfmt(const char*& format, char* literal);
// Reads text by a format model (null or empty: "def_timefmt"), keeping frac_digits
// fraction digits (0..6; any other value means 6). Writes year, month, day, day_secs,
// micros, zone_mins and has_zone on success only; never raises.
bool str2tm(const char* text, const char* format, int frac_digits, tagDateTime& out);
// str2tm then tm2dt / tm2date; raise ERR_BAD_TIME_CONST when the text does not match.
int64_t str2dt(const char* text, const char* format, int frac_digits);
int32_t str2date(const char* text, const char* format, int frac_digits);
// Appends the text of the record by a format model (null or empty: "def_timefmt");
// answers 0. Raises ERR_BAD_FORMAT_STRING for AD, BC, DY, MON and MONTH with the rest of the format.
int tm2str(const tagDateTime& in, XString& out, const char* format);
// The check of a new "def_timefmt": false for an empty format or one that prints nothing
// for the current local time; 387 as tm2str.
bool check_dt_fmt(const char* format);
// check_dt_fmt answering false instead of raising: the settings check installed as
// setup_timefmt_valid (core/settings/setup.h) by the boot.
bool dt_fmt_setting_valid(const char* format);
