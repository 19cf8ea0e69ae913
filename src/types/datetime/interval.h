// interval.h: the thirteen INTERVAL types: one signed count of the kind's smallest unit
// (int32 years, months, days, hours or minutes; int64 microseconds for the four kinds with
// seconds). The parsers and printers here are what the analysis of typed literals, the
// settings reader, the text-file scan, import, export, change capture and the date and time
// types call by name; the operators, aggregates and converters are reached through the
// registry tables. Design: types/datetime/README.md "Intervals".
#pragma once
#include <stdint.h>

// Units of the int64 kinds (microseconds) and of the int32 kinds.
constexpr int64_t IV_US_PER_SEC = 1000000;
constexpr int64_t IV_US_PER_MIN = 60 * IV_US_PER_SEC;
constexpr int64_t IV_US_PER_HOUR = 60 * IV_US_PER_MIN;
constexpr int64_t IV_US_PER_DAY = 24 * IV_US_PER_HOUR;
constexpr int32_t IV_MONTHS_PER_YEAR = 12;
constexpr int32_t IV_HOURS_PER_DAY = 24;
constexpr int32_t IV_MINUTES_PER_HOUR = 60;
constexpr int32_t IV_MINUTES_PER_DAY = 1440;

// Room every printer needs (the longest text of any count with its sign and NUL).
constexpr int IV_TEXT_BUF = 72;

// The precision word: leading precision << 16 | fraction precision, -1 when none is
// given. A high half of 0 means the kind's default leading precision.

// Parsers of a NUL-terminated text under a precision word. The only blank is the space.
// They raise ERR_BAD_INTERVAL_CONST (text left over, a field over its limit, a misplaced
// separator), ERR_VALUE_OUT_OF_RANGE (more leading digits than the precision allows) and
// ERR_DATA_LEN (a count past the kind's int32 or int64 range, which a leading precision
// above the default can reach). An empty text, blanks or a lone sign give 0.
int32_t str2tly(const char* text, int32_t word);
int32_t str2tlym(const char* text, int32_t word);
int32_t str2tlmon(const char* text, int32_t word);
int32_t str2tld(const char* text, int32_t word);
int32_t str2tldh(const char* text, int32_t word);
int32_t str2tlh(const char* text, int32_t word);
int32_t str2tldm(const char* text, int32_t word);
int32_t str2tlhm(const char* text, int32_t word);
int32_t str2tlmi(const char* text, int32_t word);
int64_t str2tlds(const char* text, int32_t word);
int64_t str2tlhs(const char* text, int32_t word);
int64_t str2tlms(const char* text, int32_t word);
int64_t str2tls(const char* text, int32_t word);

// Printers: the NUL-terminated text of a count into out (IV_TEXT_BUF bytes); a negative
// count gets one "-" before the fields of its magnitude, the leading field is never
// reduced, and the kinds with seconds drop trailing fraction zeros. YEAR, MONTH, DAY, HOUR
// and MINUTE print as a plain signed number (iv_int2str).
void tlym2str(int32_t count, char* out);
void tldh2str(int32_t count, char* out);
void tldm2str(int32_t count, char* out);
void tlhm2str(int32_t count, char* out);
void tlds2str(int64_t count, char* out);
void tlhs2str(int64_t count, char* out);
void tlms2str(int64_t count, char* out);
void tls2str(int64_t count, char* out);
void iv_int2str(int32_t count, char* out);

// The text of a count of interval type type_id (15..27) into out (IV_TEXT_BUF bytes);
// answers the length, or -1 when type_id is not an interval type.
int interval2str(int type_id, int64_t count, char* out);
// True for the TypeIDs of the interval types.
inline bool is_interval_type(int type_id) { return type_id >= 15 && type_id <= 27; }
