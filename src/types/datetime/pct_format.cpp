// pct_format.cpp: format_date, the %-formats of DATE_FORMAT and TIME_FORMAT, and the
// GET_FORMAT table. Names come from fixed tables indexed by checked fields: a month or
// weekday outside its range (the records of times of day have month 0) prints nothing.
#include <stdio.h>
#include <string.h>

#include "core/containers/xstring.h"
#include "types/datetime/dt_format.h"
#include "types/datetime/dt_format_int.h"

const FmtTabRow fmt_tab[] = {
    {"USA", "%m.%d.%Y", "%Y-%m-%d %H.%i.%s", "%h:%i:%s %p"}, {"JIS", "%Y-%m-%d", "%Y-%m-%d %H:%i:%s", "%H:%i:%s"},
    {"ISO", "%Y-%m-%d", "%Y-%m-%d %H:%i:%s", "%H:%i:%s"},    {"EUR", "%d.%m.%Y", "%Y-%m-%d %H.%i.%s", "%H.%i.%s"},
    {"INTERNAL", "%Y%m%d", "%Y%m%d%H%i%s", "%H%i%s"},        {nullptr, nullptr, nullptr, nullptr},
};

const char* const week_days1[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const month_name1[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

namespace {

const char* const week_days0[7] = {"Sun", "Mon", "Tues", "Wed", "Thurs", "Fri", "Sat"};
const char* const month_name0[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void put_month(DtOut& out, const char* const* names, int month) {
    if (month >= 1 && month <= 12) out += names[month - 1];
}

void put_week_day(DtOut& out, const char* const* names, int week_day) {
    if (week_day >= 0 && week_day <= 6) out += names[week_day];
}

// Ordinal suffix of a day of the month: 1st, 2nd, 3rd, 4th ... 11th, 12th, 13th ... 21st.
const char* day_suffix(int day) {
    if (day % 100 / 10 == 1) return "th";
    switch (day % 10) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
    }
}

}  // namespace

void dt_put_num(DtOut& out, int width, long v) {
    char buf[24];
    char* end = buf + sizeof buf;
    char* p = end;
    unsigned long u = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    int digits_width = v < 0 ? width - 1 : width;  // printf's zero padding counts the sign
    while (end - p < digits_width) *--p = '0';
    if (v < 0) *--p = '-';
    out.append(p, static_cast<int>(end - p));
}

int dt_hour12(int hour) { return hour == 0 ? 12 : hour > 12 ? hour - 12 : hour; }
const char* dt_meridian(int hour) { return hour < 12 ? "AM" : "PM"; }

void format_date(const tagDateTime& in, XString& dest, const char* format) {
    DtOut out(dest);
    int hour = in.day_secs / 3600, minute = in.day_secs / 60 % 60, second = in.day_secs % 60;
    unsigned week_year = 0;
    for (const char* p = format; *p; p++) {
        if (*p != '%') {
            const char* run = p;
            while (p[1] && p[1] != '%') p++;
            out.append(run, static_cast<int>(p - run + 1));
            continue;
        }
        if (!*++p) break;  // a '%' at the very end ends the text
        switch (*p) {
        case 'a': put_week_day(out, week_days0, in.week_day); break;
        case 'b': put_month(out, month_name0, in.month); break;
        case 'c': dt_put_num(out, 0, in.month); break;
        case 'D':
            dt_put_num(out, 0, in.day);
            out += day_suffix(in.day);
            break;
        case 'd': dt_put_num(out, 2, in.day); break;
        case 'e': dt_put_num(out, 0, in.day); break;
        case 'f': dt_put_num(out, 6, in.micros); break;
        case 'H': dt_put_num(out, 2, hour); break;
        case 'h':
        case 'I': dt_put_num(out, 2, dt_hour12(hour)); break;
        case 'i': dt_put_num(out, 2, minute); break;
        case 'j': dt_put_num(out, 3, in.year_day); break;
        case 'k': dt_put_num(out, 0, hour); break;
        case 'l': dt_put_num(out, 0, dt_hour12(hour)); break;
        case 'M': put_month(out, month_name1, in.month); break;
        case 'm': dt_put_num(out, 2, in.month); break;
        case 'p': out += dt_meridian(hour); break;
        case 'r': {
            char buf[64];
            int n = snprintf(buf, sizeof buf, "%02d:%02d:%02d %s", dt_hour12(hour), minute, second, dt_meridian(hour));
            out.append(buf, n);
            break;
        }
        case 'S':
        case 's': dt_put_num(out, 2, second); break;
        case 'T': {
            char buf[48];
            int n = snprintf(buf, sizeof buf, "%02d:%02d:%02d", hour, minute, second);
            out.append(buf, n);
            break;
        }
        case 'U': dt_put_num(out, 2, week_of_year(in, 4, &week_year)); break;
        case 'u': dt_put_num(out, 2, week_of_year(in, 1, &week_year)); break;
        case 'V': dt_put_num(out, 2, week_of_year(in, 6, &week_year)); break;
        case 'v': dt_put_num(out, 2, week_of_year(in, 3, &week_year)); break;
        case 'W': put_week_day(out, week_days1, in.week_day); break;
        case 'w': dt_put_num(out, 0, in.week_day); break;
        case 'X':
            week_of_year(in, 6, &week_year);
            dt_put_num(out, 0, static_cast<int>(week_year));
            break;
        case 'x':
            week_of_year(in, 3, &week_year);
            dt_put_num(out, 2, static_cast<int>(week_year));
            break;
        case 'Y': dt_put_num(out, 4, in.year); break;
        case 'y': dt_put_num(out, 2, in.year % 100); break;
        default: out.append(p, 1); break;
        }
    }
    out.flush();
}
