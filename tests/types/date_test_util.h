// date_test_util.h: DATE and DATETIME cells from their fields, for the date tests.
#pragma once
#include "dt_test_util.h"
#include "intreal_test_util.h"

namespace dttest {

inline int32_t day_of(int y, int m, int d) {
    tagDateTime t = tm_of(y, m, d);
    return tm2date(&t);
}
inline int64_t dt_of(int y, int m, int d, int h = 0, int mi = 0, int s = 0, int us = 0) {
    tagDateTime t = tm_of(y, m, d, h, mi, s, us);
    return tm2dt(&t);
}
inline OMVar cd(int y, int m, int d) { return irtest::cell_i4(day_of(y, m, d)); }
inline OMVar cdt(int y, int m, int d, int h = 0, int mi = 0, int s = 0, int us = 0) {
    return irtest::cell_i8(dt_of(y, m, d, h, mi, s, us));
}

}  // namespace dttest
