// wire_text.cpp: the RESULT=CHAR texts of the date, time and interval types, shared by
// their wire writers and the client library. Nothing here allocates; only the two
// calendar texts raise, and dt_wire_text checks the range before it calls them.
#include "types/datetime/wire_text.h"

#include <stdio.h>

#include "core/byte_order.h"
#include "types/datetime/calendar.h"
#include "types/datetime/interval.h"
#include "types/datetime/time_int.h"

namespace {
// The date part as the format "yyyy-mm-dd" prints it: a year of 0 or less is shown as its
// magnitude + 1 and marked " BC" at the end of the text.
int date_part(const tagDateTime& t, char* out, bool* bc) {
    *bc = t.year <= 0;
    long year = t.year > 0 ? t.year : 1L - t.year;
    return snprintf(out, DT_WIRE_TEXT_BUF, "%04ld-%02d-%02d", year, t.month, t.day);
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

constexpr int64_t US_PER_MS = 1000;
constexpr int64_t US_PER_MIN = 60000000;
// DATETIME values the calendar can split: the days CAL_MIN_DATE..CAL_MAX_DATE.
constexpr int64_t MIN_DT_US = int64_t{CAL_MIN_DATE} * CAL_US_PER_DAY;
constexpr int64_t MAX_DT_US = (int64_t{CAL_MAX_DATE} + 1) * CAL_US_PER_DAY - 1;

bool in_calendar(int64_t micros) { return micros >= MIN_DT_US && micros <= MAX_DT_US; }
}  // namespace

int date_wire_text(int32_t days, char* out) {
    tagDateTime t{};
    date2tm(days, &t);
    bool bc;
    int n = date_part(t, out, &bc);
    if (bc) n += snprintf(out + n, size_t(DT_WIRE_TEXT_BUF - n), " BC");
    return n;
}

// The seconds keep three fraction digits (the format's "sssss"), cut, never rounded.
int datetime_wire_text(int64_t micros, char* out) {
    tagDateTime t{};
    dt2tm(micros, &t);
    bool bc;
    int n = date_part(t, out, &bc);
    n += snprintf(out + n, size_t(DT_WIRE_TEXT_BUF - n), " %02d:%02d:%02d.%03d%s", t.day_secs / 3600,
                  t.day_secs / 60 % 60, t.day_secs % 60, t.micros / 1000, bc ? " BC" : "");
    return n;
}

int dt_wire_text(uint32_t type_id, const uint8_t* p, size_t n, char* out) {
    switch (type_id) {
    case 10: {  // DATE
        if (n != 4) return -1;
        auto days = int32_t(get_u32be(p));
        if (days < CAL_MIN_DATE || days > CAL_MAX_DATE) return -1;
        return date_wire_text(days, out);
    }
    case 11: {  // TIME
        if (n != 4) return -1;
        return sv_time::wire_clock_text(int32_t(get_u32be(p)), out, DT_WIRE_TEXT_BUF);
    }
    case 12: {  // TIME WITH TIME ZONE
        if (n != 6) return -1;
        sv_time::Timez t{int32_t(get_u32be(p)), int16_t(get_u16be(p + 4))};
        int len = sv_time::wire_clock_text(sv_time::tz_local(t), out, DT_WIRE_TEXT_BUF);
        return len + sv_time::zone_text(t.zone, out + len, size_t(DT_WIRE_TEXT_BUF - len));
    }
    case 13: {  // DATETIME, in milliseconds
        if (n != 8) return -1;
        auto ms = int64_t(get_u64be(p));
        if (ms < floor_div(MIN_DT_US, US_PER_MS) || ms > floor_div(MAX_DT_US, US_PER_MS)) return -1;
        return datetime_wire_text(ms * US_PER_MS, out);
    }
    case 14: {  // DATETIME WITH TIME ZONE: the wall clock, then the zone
        if (n != 10) return -1;
        auto instant = int64_t(get_u64be(p));
        auto zone = int16_t(get_u16be(p + 8));
        int64_t local;
        if (__builtin_add_overflow(instant, int64_t{zone} * US_PER_MIN, &local) || !in_calendar(local)) return -1;
        int len = datetime_wire_text(local, out);
        return len + sv_time::zone_text(zone, out + len, size_t(DT_WIRE_TEXT_BUF - len));
    }
    default: break;
    }
    if (!is_interval_type(int(type_id))) return -1;
    // the kinds with seconds count microseconds in 8 bytes, the others 4 bytes
    bool wide = type_id >= 24;
    if (n != (wide ? 8u : 4u)) return -1;
    int64_t count = wide ? int64_t(get_u64be(p)) : int64_t(int32_t(get_u32be(p)));
    return interval2str(int(type_id), count, out);
}
