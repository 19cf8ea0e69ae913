// time_types.h: the text forms of TIME (milliseconds since midnight) and TIME WITH TIME
// ZONE (UTC milliseconds and a zone in minutes), used by the type routines, the text
// conversions, the SQL printer, the settings reader, dump, import and change capture.
// Design: types/datetime/README.md "Invariants", I10-I13.
#pragma once
#include <stdint.h>

constexpr int32_t TIME_MS_PER_DAY = 86400000;
// Longest CHAR text converted to TIME or TIME WITH TIME ZONE (longer raises ERR_TIME_TOO_MANY_DIGITS).
constexpr int TIME_TEXT_MAX = 32;
// Out buffers of time2str and timez2s.
constexpr int TIME_TEXT_BUF = 16;
constexpr int TIMEZ_TEXT_BUF = 32;

// Reads [blanks] h[h]:m[m][:s[s][.fraction]][blanks] into milliseconds, keeping
// frac_digits fraction digits (0..6, any other value means 6; microseconds below a
// millisecond dropped). Raises ERR_BAD_TIME_CONST for any other text, an hour above 23 or a minute or
// second above 59. text is NUL-terminated.
int32_t str2time(const char* text, int frac_digits);
// "hh:mi:ss", then ".mmm" when the milliseconds are not 0; out holds TIME_TEXT_BUF bytes
// (a value outside the day is printed cut to fit, never past the buffer).
void time2str(int ms, char* out);

// str2timez's answer, packed: local milliseconds in bits 0-31, the zone in minutes in
// bits 32-47, bit 48 set when the text held a zone.
inline int32_t timez_packed_ms(int64_t p) { return static_cast<int32_t>(static_cast<uint32_t>(p)); }
inline int16_t timez_packed_zone(int64_t p) { return static_cast<int16_t>(static_cast<uint16_t>(p >> 32)); }
inline bool timez_packed_has_zone(int64_t p) { return (p >> 48) & 1; }
// Reads a time as str2time does (seconds optional), then an optional zone "+h[h][:m[m]]" or
// "-h[h][:m[m]]" within -779..899 minutes; raises ERR_BAD_TIME_CONST for anything else.
int64_t str2timez(const char* text, int frac_digits);
// The text of a stored 6-byte value (int32 count, int16 zone, host order): the local time
// as time2str prints it, then "+hh:mi" for a positive zone or "-hh:mi" of its magnitude
// (a zone of 0 prints "-00:00"); out holds TIMEZ_TEXT_BUF bytes.
void timez2s(const char* value, char* out);
