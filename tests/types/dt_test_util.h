// dt_test_util.h: records and texts for the date/time tests: a tagDateTime from its
// fields, a TIME WITH TIME ZONE cell, the text of an XString, and the check that MIN and
// MAX of a type are wired.
#pragma once
#include <gtest/gtest.h>
#include <string.h>

#include <initializer_list>
#include <string>

#include "core/base/memctx.h"
#include "core/containers/xstring.h"
#include "types/datetime/calendar.h"
#include "types/registry.h"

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

// A TIME WITH TIME ZONE cell: UTC milliseconds and the zone in minutes east of UTC.
inline OMVar cell_tz(int32_t count, int16_t zone) {
    OMVar v{};
    var_set_fixed(&v, 6);
    memcpy(v.val.b, &count, 4);
    memcpy(v.val.b + 4, &zone, 2);
    return v;
}

inline std::string text_of(const XString& x) {
    std::string s(static_cast<size_t>(x.length), '\0');
    if (x.length) x.copy_to(s.data());
    return s;
}

// MIN and MAX of each type run through their registered steps: one sample value in, a
// value of the state's length less the seen byte out.
inline void expect_min_max_wired(std::initializer_list<const char*> types, OMVar (*sample_of)(const char*)) {
    for (const char* name : {"MIN", "MAX"})
        for (const char* type : types) {
            Aggre* a = get_aggregate(name, get_sys_type(type));
            ASSERT_NE(a, nullptr) << name << " " << type;
            uint8_t st[16];
            a->init(st);
            OMVar v = sample_of(type), r{};
            a->step(st, &v);
            a->result(st, &r);
            EXPECT_EQ(var_len(&r), static_cast<uint32_t>(a->state_size - 1)) << name << " " << type;
        }
}

}  // namespace dttest
