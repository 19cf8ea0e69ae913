// test_sysview_rows.cpp: the rows of SYS_ERR_DEFS packed from the error table.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include "catalog/sysviews/sysview_rows.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/block/row.h"
#include "types/convert.h"
#include "types/registry.h"
#include "types/value.h"

// Checks that the system view row makers turn in-memory tables into packed rows with the same
// content. Each test passes a memory context and an empty vector to a maker, compares the row
// count with the source table, then decodes columns with srow_get_col and compares them with the
// source entries. The first test decodes by hand; the second goes through the typed column helpers
// and needs start_registry to run first, because its expected values come from the registry
// tables. Vectors are cleared before their context is destroyed.
TEST(SysViewRows, ErrDefsOneRowPerErrorRow) {
    LinkMem* ctx = create_link_mem(g_mem, false);
    XVector<SRow*> rows;
    sys_errdefs_rows_maker(ctx, rows);
    ASSERT_EQ(rows.size(), ERR_TAB_SIZE);
    // Samples both ends and two rows between; row i must describe entry i, so order is checked
    // too.
    for (int i : {0, 28, 336, ERR_TAB_SIZE - 1}) {
        SRow* r = rows[i];
        const ErrInfo& e = err_info_tab[i];
        int len = 8192;  // rows are short; the reader stops at the row's own length
        const uint8_t* d;
        int n;
        ASSERT_EQ(srow_col_count(r, len), 4);
        ASSERT_EQ(srow_get_col(r, len, 0, &d, &n), 1);
        int32_t v;
        ASSERT_EQ(n, 4);
        // The column pointer addresses raw bytes, so the integer is copied out instead of read
        // through a cast that would assume alignment.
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

namespace {

// The static flag makes later calls return at once, so the four tables are filled once per
// process.
void start_registry() {
    static bool started = false;
    if (started) return;
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    started = true;
}

// Uses EXPECT because gtest's ASSERT macros only compile in functions returning void; a failed
// read is recorded but does not stop the caller.
std::string text_col(SRow* r, int i) {
    const uint8_t* d;
    int n;
    EXPECT_EQ(srow_get_col(r, 4096, i, &d, &n), 1);
    return std::string(reinterpret_cast<const char*>(d), size_t(n));
}

int int_col(SRow* r, int i) {
    const uint8_t* d;
    int n;
    EXPECT_EQ(srow_get_col(r, 4096, i, &d, &n), 1);
    EXPECT_EQ(n, 4);
    int32_t v;
    memcpy(&v, d, 4);
    return v;
}

// Only a stored byte of 1 reads as true; any other value gives false.
bool bool_col(SRow* r, int i) {
    const uint8_t* d;
    int n;
    EXPECT_EQ(srow_get_col(r, 4096, i, &d, &n), 1);
    EXPECT_EQ(n, 1);
    return d[0] == 1;
}

}  // namespace

TEST(SysViewRows, RegistryViews) {
    start_registry();
    LinkMem* ctx = create_link_mem(g_mem, false);

    XVector<SRow*> types;
    sys_datatypes_rows_maker(ctx, types);
    int n_types = 0;
    // sys_dtypes may hold null slots, which must yield no row.
    for (TType* t : sys_dtypes) n_types += t != nullptr;
    ASSERT_EQ(types.size(), n_types);
    bool seen_int = false;
    for (int i = 0; i < types.size(); i++) {
        ASSERT_EQ(srow_col_count(types[i], 4096), 4);
        // Finds the integer type by its id, so row order does not matter; seen_int proves the
        // checks inside really ran.
        if (int_col(types[i], 1) == TYPE_I4) {
            seen_int = true;
            EXPECT_EQ(text_col(types[i], 0), SysTypeI4->name);
            EXPECT_EQ(int_col(types[i], 2), TYPE_I4);
            EXPECT_TRUE(bool_col(types[i], 3));
        }
    }
    EXPECT_TRUE(seen_int);

    XVector<SRow*> ops;
    sys_operators_rows_maker(ctx, ops);
    ASSERT_EQ(ops.size(), OPER_COUNT);
    for (int i : {0, 100, OPER_COUNT - 1}) {
        EXPECT_EQ(text_col(ops[i], 0), buildin_ops_by_name[i]->name);
        EXPECT_EQ(text_col(ops[i], 1), buildin_ops_by_name[i]->result_name);
        EXPECT_EQ(text_col(ops[i], 3), buildin_ops_by_name[i]->right_name);
        EXPECT_TRUE(bool_col(ops[i], 4));
    }

    XVector<SRow*> mth;
    sys_methods_rows_maker(ctx, mth);
    ASSERT_EQ(mth.size(), METHOD_COUNT);
    int variadic = 0;
    for (int i = 0; i < METHOD_COUNT; i++) {
        const Method* m = buildin_mthds_by_name[i];
        ASSERT_EQ(srow_col_count(mth[i], 4096), 6);
        EXPECT_EQ(text_col(mth[i], 0), m->name);
        EXPECT_EQ(int_col(mth[i], 2), m->n_params);
        EXPECT_EQ(int_col(mth[i], 5), m->option);
        EXPECT_TRUE(bool_col(mth[i], 4));
        std::string params = text_col(mth[i], 3);
        EXPECT_LT(params.size(), 128u);
        // Every listed parameter appears, in order, unless the 128-byte limit cut it.
        std::string want;
        for (const MethodParam* p = m->params; p; p = p->next) want += std::string(p->type_name) + (p->next ? "," : "");
        // A 125-character list is still compared (127 < 128); from 126 on, only the length limit
        // above applies.
        if (want.size() + 2 < 128) {
            EXPECT_EQ(params, want) << m->name;
        }
        // A negative n_params marks a variadic method; the check after the loop ensures at least
        // one was covered.
        variadic += m->n_params < 0;
    }
    EXPECT_GT(variadic, 0);
    mth.clear();

    XVector<SRow*> conv;
    sys_datatypes_convert_list_maker(ctx, conv);
    ASSERT_EQ(conv.size(), CONV_COUNT);
    for (int i = 0; i < CONV_COUNT; i++) {
        const ConvEntry& c = bldin_convertors[i];
        EXPECT_EQ(text_col(conv[i], 0), get_sys_type(c.from)->name);
        EXPECT_EQ(bool_col(conv[i], 2), c.loss != 0);
        int cost;
        bool imp = get_conver_cost(c.from, c.to, cost);
        // cost is read only when get_conver_cost returned true: a cost of 5 expects 20, and no
        // conversion expects 0.
        EXPECT_EQ(int_col(conv[i], 3), imp ? 25 - cost : 0) << i;
    }
    types.clear();
    ops.clear();
    conv.clear();
    destroy_mem_ctx(ctx);
}
