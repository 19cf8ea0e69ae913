// dt_test_util.h: records and texts for the date/time tests: a tagDateTime from its
// fields and the text of an XString.
#pragma once
#include <string>

#include "core/memctx.h"
#include "core/xstring.h"
#include "types/datetime/calendar.h"

namespace dttest {

inline tagDateTime tm_of(int32_t y, int32_t m, int32_t d, int32_t h = 0, int32_t mi = 0, int32_t s = 0,
                         int32_t us = 0) {
    tagDateTime t{};
    t.year = y;
    t.month = m;
    t.day = d;
    t.day_secs = h * 3600 + mi * 60 + s;
    t.micros = us;
    if (m >= 1 && m <= 12 && y > -100000 && y <= 9999) {
        tagDateTime full{};
        date2tm(tm2date(&t), &full);
        t.week_day = full.week_day;
        t.year_day = mtod[cal_is_leap(y)][m - 1] + d;
    }
    return t;
}

inline std::string text_of(const XString& x) {
    std::string s(static_cast<size_t>(x.length), '\0');
    if (x.length) x.copy_to(s.data());
    return s;
}

}  // namespace dttest
