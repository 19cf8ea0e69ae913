// dt_format_int.h: helpers shared by the format-model and %-format printers of
// types/datetime; other folders never include it.
#pragma once
#include <string.h>

#include "core/containers/xstring.h"

// A stage in front of the caller's XString: the printers gather their small pieces here
// and hand them on 256 bytes at a time. Callers flush() at the end; a raise in between
// drops the staged bytes with the rest of the unfinished text.
struct DtOut {
    XString& dest;
    int n = 0;
    char buf[256];

    explicit DtOut(XString& to) : dest(to) {}
    void append(const char* s, int len) {
        if (len > static_cast<int>(sizeof buf) - n) {
            flush();
            if (len > static_cast<int>(sizeof buf)) return dest.append(s, len);
        }
        memcpy(buf + n, s, static_cast<size_t>(len));
        n += len;
    }
    DtOut& operator+=(const char* s) {
        append(s, static_cast<int>(strlen(s)));
        return *this;
    }
    void flush() {
        if (n) dest.append(buf, n);
        n = 0;
    }
};

// 12-hour clock of an hour 0..23: midnight and noon are 12, 13..23 less 12.
int dt_hour12(int hour);

// Name tables (UTF-8): the weekdays from Sunday and the months from January (%W, %M,
// DAYNAME, MONTHNAME), and the Chinese weekday names from Sunday (the DAY element, NEXT_DAY).
extern const char* const week_days1[7];
extern const char* const month_name1[12];
extern const char* const week_days2[7];
// "AM" for hours 0..11, "PM" from noon on.
const char* dt_meridian(int hour);
// Appends v in decimal, zero-padded to width characters as printf's "%0<width>ld" does.
void dt_put_num(DtOut& out, int width, long v);
