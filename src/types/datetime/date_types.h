// date_types.h: what other folders call of the DATE and DATETIME values beyond the registry
// tables. Design: types/datetime/README.md "DATE and DATETIME".
#pragma once
#include <stdint.h>

// Compares a DATE (an operand of 4 bytes, taken as its midnight) or a DATETIME with a DATE
// or a DATETIME: -1, 0 or 1; a missing value (null pointer) sorts after every value. The
// mixed-type comparator of the window frames' RANGE offsets.
int w_date_cmp_datetime_op(const void* a, int len_a, const void* b, int len_b);

// Whole months between two DATETIME values, or two DATETIME WITH TIME ZONE values by the
// calendar fields of their instants (UTC): (a.year x 12 + a.month) - (b.year x 12 +
// b.month), days and times ignored, as an INTERVAL YEAR TO MONTH or INTERVAL MONTH count
// (int32). No SQL name reaches them: the analysis picks them for a cast of a difference
// to one of those intervals. A NULL operand gives NULL; ERR_BAD_TIME_CONST beyond year 9999.
struct OMVar;
void dt_sub_dt_ym(OMVar* args, OMVar* result);
void dtz_sub_dtz_ym(OMVar* args, OMVar* result);

// The text forms that read back under the default date format: "yyyy-mm-dd" and
// "yyyy-mm-dd hh:mi:ss" with ".ffffff" (trailing zeros dropped) when there are
// microseconds. out holds DATE_TEXT_BUF bytes; ERR_BAD_TIME_CONST beyond year 9999.
constexpr int DATE_TEXT_BUF = 48;
void date2str(int32_t days, char* out);
void dt2str(int64_t micros, char* out);

// The text of a DATETIME WITH TIME ZONE value (10 bytes): its wall clock by the format model
// (null: the session's date format) and the zone suffix "+hh:mi", or "-hh:mi" of the
// magnitude for a zone of 0 or less. out holds DTZ_TEXT_BUF bytes; a longer text is cut.
constexpr int DTZ_TEXT_BUF = 128;
void dtz2s(const char* value, char* out, const char* format);

// Zone texts "GMT", blanks, then "+hh:mm" or "-hh:mm" and blanks to the end, within
// -12:59..+14:59 (-779..899 minutes; the minutes are two digits, not limited to 59).
// check_timez answers whether text (may be null) is one; timez2sec answers its offset in
// seconds east of UTC and raises ERR_TIME_ERR with the text when it is not.
bool check_timez(const char* text);
int timez2sec(const char* text);
