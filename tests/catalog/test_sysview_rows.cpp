// test_sysview_rows.cpp: the rows of SYS_ERR_DEFS packed from the error table.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include "catalog/sysview_rows.h"
#include "core/error.h"
#include "core/memctx.h"
#include "storage/row.h"

TEST(SysViewRows, ErrDefsOneRowPerErrorRow)
{
    LinkMem* ctx = create_link_mem(g_mem, false);
    XVector<SRow*> rows;
    sys_errdefs_rows_maker(ctx, rows);
    ASSERT_EQ(rows.size(), ERR_TAB_SIZE);
    for (int i : {0, 28, 336, ERR_TAB_SIZE - 1}) {
        SRow* r = rows[i];
        const ErrInfo& e = err_info_tab[i];
        int len = 8192;   // rows are short; the reader stops at the row's own length
        const uint8_t* d;
        int n;
        ASSERT_EQ(srow_col_count(r, len), 4);
        ASSERT_EQ(srow_get_col(r, len, 0, &d, &n), 1);
        int32_t v;
        ASSERT_EQ(n, 4);
        memcpy(&v, d, 4);
        EXPECT_EQ(v, e.number);
        ASSERT_EQ(srow_get_col(r, len, 1, &d, &n), 1);
        memcpy(&v, d, 4);
        EXPECT_EQ(v, e.code);
        ASSERT_EQ(srow_get_col(r, len, 2, &d, &n), 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), size_t(n)), e.name);
        ASSERT_EQ(srow_get_col(r, len, 3, &d, &n), 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), size_t(n)), e.msg);
    }
    rows.clear();
    destroy_mem_ctx(ctx);
}
