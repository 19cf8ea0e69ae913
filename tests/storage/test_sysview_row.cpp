// test_sysview_row.cpp: the row record and cell setters of system-view rows: cell widths,
// texts converted into the session's character set, and a record packed and released.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "storage/block/row.h"
#include "types/rows/sysview_row.h"
#include "types/charset.h"
#include "types/value.h"

using namespace sysview;

namespace {

std::string col_bytes(SRow* r, int i) {
    const uint8_t* d;
    int n;
    EXPECT_EQ(srow_get_col(r, 4096, i, &d, &n), 1);
    return std::string(reinterpret_cast<const char*>(d), size_t(n));
}

TEST(SysViewRow, CellsPackIntoOneRow) {
    Thd* t = _curr_thd;
    CharSet* saved = t->client_charset;
    CharSet* gbk = load_charset("gbk");
    ASSERT_NE(gbk, nullptr);
    LinkMem* ctx = create_link_mem(g_mem, false);
    {
        RowRecord r(5);
        set_int(r.col(0), 70000);
        set_bigint(r.col(1), int64_t(1) << 40);
        set_bool(r.col(2), true);
        set_text(r.col(3), "\xE4\xBD\xA0\xE5\xA5\xBD");  // UTF-8 to UTF-8: kept as it is
        t->client_charset = gbk;
        set_text(r.col(4), "\xE4\xBD\xA0\xE5\xA5\xBD");  // converted for a GBK session
        t->client_charset = saved;
        SRow* row = make_srow(ctx, r.rec);
        ASSERT_EQ(srow_col_count(row, 4096), 5);
        int32_t i4;
        std::string b = col_bytes(row, 0);
        ASSERT_EQ(b.size(), 4u);
        memcpy(&i4, b.data(), 4);
        EXPECT_EQ(i4, 70000);
        int64_t i8;
        b = col_bytes(row, 1);
        ASSERT_EQ(b.size(), 8u);
        memcpy(&i8, b.data(), 8);
        EXPECT_EQ(i8, int64_t(1) << 40);
        EXPECT_EQ(col_bytes(row, 2), std::string(1, '\x01'));
        EXPECT_EQ(col_bytes(row, 3), "\xE4\xBD\xA0\xE5\xA5\xBD");
        EXPECT_EQ(col_bytes(row, 4), "\xC4\xE3\xBA\xC3");
    }  // the record and the converted text's buffer are released here
    t->client_charset = saved;
    destroy_mem_ctx(ctx);
}

}  // namespace
