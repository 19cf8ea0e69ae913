// srow_cells.h: reading the columns of a packed system-view row in tests: a column's
// bytes as text, and an INTEGER or BIGINT column as a number.
#pragma once
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "storage/block/row.h"

inline std::string srow_text(SRow* r, int i) {
    const uint8_t* d;
    int n;
    EXPECT_EQ(srow_get_col(r, 4096, i, &d, &n), 1) << "column " << i;
    return std::string(reinterpret_cast<const char*>(d), size_t(n));
}

inline int64_t srow_int(SRow* r, int i) {
    std::string s = srow_text(r, i);
    int64_t v = 0;
    memcpy(&v, s.data(), s.size() < 8 ? s.size() : 8);
    return s.size() == 4 ? int64_t(int32_t(v)) : v;
}
