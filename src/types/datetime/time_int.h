// time_int.h: what the TIME and TIME WITH TIME ZONE files share (not for other folders):
// reading the 4- and 6-byte cells, reducing counts into the day, unit rounding, the text
// arguments and CHAR results. Design: types/datetime/README.md "Invariants", I10-I13.
#pragma once
#include <string.h>

#include "types/datetime/time_types.h"
#include "types/value.h"

struct XString;
struct tagDateTime;

namespace sv_time {

constexpr int TIMEZ_LEN = 6;

// x reduced into 0..86,399,999 (a negative remainder gets one day added).
inline int32_t day_wrap(int64_t x) {
    int64_t r = x % TIME_MS_PER_DAY;
    return static_cast<int32_t>(r < 0 ? r + TIME_MS_PER_DAY : r);
}

// A TIME WITH TIME ZONE cell's count and zone (inline or out of line).
struct Timez {
    int32_t count;  // UTC milliseconds, not necessarily within one day
    int16_t zone;   // minutes east of UTC
};
inline Timez tz_read(const void* p) {
    Timez t;
    memcpy(&t.count, p, 4);
    memcpy(&t.zone, static_cast<const uint8_t*>(p) + 4, 2);
    return t;
}
inline Timez tz_of(const OMVar* v) { return tz_read(var_data(v)); }
void tz_set(OMVar* r, int32_t count, int16_t zone);
// The local time of day: count + zone x 60,000 reduced into the day.
inline int32_t tz_local(const Timez& t) { return day_wrap(int64_t{t.count} + int64_t{t.zone} * 60000); }
// The instant compared by every ordering of the type: the count reduced into the day, so a
// value compares the same whether its count came from text or from arithmetic.
inline int32_t tz_key(const Timez& t) { return day_wrap(t.count); }

inline bool any_null(const OMVar* args, int n) {
    for (int i = 0; i < n; i++)
        if (var_is_null(&args[i])) return true;
    return false;
}

// The ordering key of stored bytes: a TIME's milliseconds, or a zoned value's count reduced
// into the day (README I11).
inline int32_t raw_order_key(const void* p, uint32_t len) {
    if (len >= TIMEZ_LEN) return tz_key(tz_read(p));
    int32_t ms;
    memcpy(&ms, p, 4);
    return ms;
}
inline int32_t order_key(const OMVar* v) { return raw_order_key(var_data(v), var_len(v)); }
enum TimeCmp { TC_EQ, TC_NE, TC_LT, TC_LE, TC_GT, TC_GE };
// Comparison operators and BETWEEN of both types (unknown on a NULL operand).
void order_compare(OMVar* args, OMVar* r, TimeCmp op);
void order_between(OMVar* args, OMVar* r, bool low_incl, bool high_incl);
// MIN/MAX steps over states of the value's len bytes and a seen byte.
void minmax_step(void* st, OMVar* v, uint32_t len, bool is_max);
void minmax_merge(void* st, void* other, uint32_t len, bool is_max);
void minmax_result(void* st, OMVar* r, uint32_t len);

// Interval operands as milliseconds: DAY TO SECOND (microseconds, truncated toward zero),
// HOUR, MINUTE.
inline int64_t ds_ms(const OMVar* v) { return v->val.i8 / 1000; }
inline int64_t h_ms(const OMVar* v) { return int64_t{v->val.i4} * 3600000; }
inline int64_t mi_ms(const OMVar* v) { return int64_t{v->val.i4} * 60000; }
typedef int64_t (*DeltaFn)(const OMVar*);

// The clock part of the wire text: "%02d:%02d:%02d", or "%02d:%02d:%f" with unpadded
// seconds when there are milliseconds; answers the bytes written.
int wire_clock_text(int32_t ms, char* out, size_t cap);
// "+hh:mi" for a positive zone, "-hh:mi" of the magnitude otherwise (0 is "-00:00");
// answers the bytes written.
int zone_text(int zone, char* out, size_t cap);
// TO_CHAR (format model) or TIME_FORMAT (percent) of args[0]'s local time by the format
// args[1] (cut to 31 bytes); a zoned value gets a blank and its zone appended.
void format_result(OMVar* args, OMVar* r, bool percent);

// A TIME cell (4 bytes) or the local time of a TIME WITH TIME ZONE cell (6 bytes).
int32_t time_local_ms(const OMVar* v);

// TRUNC and ROUND by the first character of a unit (H, M or S, either case), on a count
// of milliseconds not reduced into the day. Returns false for any other unit.
bool time_unit_cut(int64_t ms, char unit, bool round, int64_t* out);
// The text of a CHAR cell cut to its first 31 bytes, NUL-terminated (formats and units).
void text_arg31(const OMVar* v, char out[32]);
// A CHAR result holding the text of x.
void xstring_result(OMVar* r, const XString& x);
// A record of a time of day: every field 0 except day_secs and micros.
void time_record(int32_t ms, tagDateTime* out);
// Reads the text of a CHAR cell converted to TIME or TIME WITH TIME ZONE: NULL or empty
// answer false (the target is NULL); more than TIME_TEXT_MAX bytes raises ERR_TIME_TOO_MANY_DIGITS; a typed
// literal TIME '...' is unwrapped. out receives the NUL-terminated text to parse.
bool time_text_arg(const OMVar* from, char out[TIME_TEXT_MAX + 1]);

// A DATETIME WITH TIME ZONE value (10 bytes, always out of line in a cell): the instant in
// microseconds since 1970-01-01 00:00:00 UTC, then the zone in minutes east of UTC.
constexpr int DTZ_LEN = 10;
struct Dtz {
    int64_t instant;
    int16_t zone;
};
inline Dtz dtz_read(const void* p) {
    Dtz t;
    memcpy(&t.instant, p, 8);
    memcpy(&t.zone, static_cast<const uint8_t*>(p) + 8, 2);
    return t;
}
inline Dtz dtz_of(const OMVar* v) { return dtz_read(var_data(v)); }
void dtz_set(OMVar* r, int64_t instant, int16_t zone);
// The wall-clock DATETIME of a value: instant + zone x 60,000,000 (ERR_DATA_LEN on overflow).
int64_t dtz_local(const Dtz& t);
// The text of a value: the local time by tm2str with format (null: the session's date
// format), then the zone suffix.
void dtz_text(const void* value, XString& out, const char* format);

}  // namespace sv_time
