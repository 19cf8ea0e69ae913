// test_make_eval.cpp: the makers of executable expression trees: what each stores, and
// the IN-list buckets they file candidates in (the rule the interpreter looks up by).
#include <gtest/gtest.h>

#include "exec/expr_test_util.h"
#include "core/containers/hash.h"
#include "storage/table/table.h"

using namespace exprtest;

namespace {

// Builds nodes with the makers in the current memory context and reads their fields back directly,
// without evaluating anything. Column nodes are tried with negative numbers, which need no table,
// and with a real index into a table's fields. For IN lists the test recomputes each candidate's
// bucket from its hash.
class MakeEval : public ::testing::Test {
protected:
    void SetUp() override { ensure_type_registry(); }
};

TEST_F(MakeEval, MakersStoreWhatTheyAreGiven) {
    EvalFieldVal* rowid = make_field_val(curr_mem(), nullptr, -1, 0, 0);
    EXPECT_EQ(rowid->type, TYPE_ROWID);
    EXPECT_EQ(rowid->precision, -1);
    // These columns have a fixed type, and the 5 passed as stored charset is not kept: the node
    // holds 0.
    for (int col : {-2, -3, -4}) {
        EvalFieldVal* f = make_field_val(curr_mem(), nullptr, col, 5, 6);
        EXPECT_EQ(f->type, TYPE_I8);
        EXPECT_EQ(f->precision, -1);
        EXPECT_EQ(f->stored_charset, 0u);
        EXPECT_EQ(f->default_expr, nullptr);
    }
    TField fields[2] = {};
    // Only slot 1 is filled, so reading slot 0 by mistake would give zeroes and fail the checks
    // below.
    fields[1].type = SysTypeChar;
    fields[1].prec = 12;
    fields[1].def_val = k_text("d");
    Table table{};
    table.fields = fields;
    table.field_num = 2;
    EvalFieldVal* col = make_field_val(curr_mem(), &table, 1, 5, 16);
    EXPECT_EQ(col->type, TYPE_CHAR);
    EXPECT_EQ(col->precision, 12);
    EXPECT_EQ(col->default_expr, fields[1].def_val);
    EXPECT_EQ(col->stored_charset, 5u);
    EXPECT_EQ(col->wanted_charset, 16u);
    // An empty parameter name is stored as null, not as an empty string.
    EXPECT_EQ(make_param_node(curr_mem(), TYPE_I4, "", 3)->name, nullptr);
    ParamVal* p = make_param_node(curr_mem(), TYPE_I4, "p1", 0);
    ASSERT_NE(p->name, nullptr);
    EXPECT_STREQ(p->name, "p1");
    EvalConst* n = make_const_node(curr_mem(), nullptr, TYPE_DATE);
    EXPECT_EQ(n->type, TYPE_DATE);
    EXPECT_TRUE(var_is_null(&n->value));
    EXPECT_EQ(make_count_star(curr_mem(), 1, 2)->type, TYPE_I8);
    OMVar sep = cell_text("/");
    EvalConnectByPath* path = make_connect_by_path(curr_mem(), 2, &sep);
    EXPECT_EQ(path->type, TYPE_CHAR);
    EXPECT_EQ(text_of(path->separator), "/");
    Operator* plus = get_operator("+", SysTypeI4, SysTypeI4);
    EvalOper* o = make_oper_node(curr_mem(), plus, k_i4(1), k_i4(2));
    EXPECT_EQ(o->oper_id, plus->number);
    EXPECT_EQ(o->fn, plus->function);
    EXPECT_EQ(o->third, nullptr);
}

TEST_F(MakeEval, InListBuckets) {
    EvalIn* in = make_in(curr_mem(), a_in(false, a_i4(2), {a_i4(1), a_i4(2), a_i4(2)}));
    // One bucket per candidate, with the repeated 2 counted: three candidates, three buckets.
    ASSERT_EQ(in->bucket_count, 3u);
    EXPECT_EQ(in->tested_type, TYPE_I4);
    EXPECT_FALSE(in->has_null);
    int cells = 0;
    for (uint32_t b = 0; b < 3; b++) {
        foreach (c, in->buckets[b]) {
            const OMVar* v = static_cast<const OMVar*>(lfirst(c));
            // The hash covers the 4 bytes of the I4 value. The cast to unsigned precedes the
            // modulo, which keeps the result in 0..2.
            EXPECT_EQ(static_cast<uint32_t>(tag_hash(0, &v->val, 4)) % 3, b);
            cells++;
        }
    }
    // Duplicates are kept: both 2s are filed, in the same bucket because their hashes are equal.
    EXPECT_EQ(cells, 3);
    EvalIn* empty = make_in(curr_mem(), a_in(false, a_i4(2), {}));
    // With no buckets, a hash modulo bucket_count would divide by zero, so code using the node
    // must test the count first.
    EXPECT_EQ(empty->bucket_count, 0u);
}

}  // namespace
