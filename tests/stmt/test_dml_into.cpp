// test_dml_into.cpp: INTO targets of statements run from procedural code: the checks before
// any row (1026, 1027, 1060), rows overwriting variables, NULLs, the buffer sizes, BULK
// COLLECT with and without rows and with element conversion, a record variable's own
// copy, and the thread's memory put back when a conversion raises.
#include "dml_fixture.h"
#include "types/composite/collection.h"
#include "types/composite/composite.h"

using namespace exectest;

namespace {

// Descriptor cells as the procedural machine pushes them.
OMVar ref_to(OMVar* var) {
    OMVar c{};
    c.len_word = VAR_NOTNULL | VAR_INDIRECT | VAR_RESERVED30 | 8u;
    c.val.ptr = var;
    return c;
}
OMVar word(int32_t x) { return numtest::cell_i4(x); }

OMVar text(const std::string& t) { return exprtest::cell_text(t); }
std::string text_of(const OMVar& v) { return std::string(static_cast<const char*>(var_data(&v)), var_len(&v)); }

struct IntoTest : DmlTest {
    DMLIntoCtl ctl{};
    std::vector<OMVar> desc;
    // A node whose result columns have these types.
    SelectNode* node(std::vector<TypeID> types, Scan* root = nullptr, int64_t ws = 0) {
        std::vector<Target> t;
        for (TypeID ty : types) t.push_back(target("C", root ? col(root, int(t.size())) : nullptr, ty));
        return select(root, t, ws);
    }
    int bind(SelectNode* p, int kind, int count) {
        return numtest::raised([&] { set_dml_into(&ctl, p, curr_mem(), desc.data(), count, kind, -1); });
    }
};

TEST_F(IntoTest, ChecksBeforeAnyRow) {
    OMVar a{}, b{};
    // two variables for three columns
    desc = {ref_to(&a), word(TYPE_I8), word(-1), ref_to(&b), word(TYPE_I8), word(-1)};
    EXPECT_EQ(bind(node({TYPE_I8, TYPE_I8, TYPE_I8}), INTO_VARS, 2), ERR_DYN_SQL_RESULT_COUNT);
    EXPECT_EQ(thd->into_ctl, nullptr);
    // a type pair without any conversion
    desc = {ref_to(&a), word(TYPE_DATE), word(-1)};
    EXPECT_EQ(bind(node({TYPE_BOOL}), INTO_VARS, 1), ERR_DYN_SQL_RESULT_TYPE);
    // a composite target whose reference is missing, and a BULK target without collection
    desc = {OMVar{}, word(TYPE_NESTTAB), word(-1)};
    EXPECT_EQ(bind(node({TYPE_NESTTAB}), INTO_VARS, 1), ERR_INTO_VAR_NOT_FOUND);
    desc = {ref_to(&a), word(TYPE_NESTTAB), word(TYPE_I8), word(-1)};
    EXPECT_EQ(bind(node({TYPE_I8}), INTO_BULK, 1), ERR_INTO_VAR_NOT_FOUND);
    EXPECT_EQ(thd->into_ctl, nullptr);
}

TEST_F(IntoTest, ThreeRowsLeaveTheThirdRowsValuesAndNothingIsSent) {
    PlanBuild pb;
    auto* src = own(new MemSource(2, {{I(1), I(10)}, {I(2), I(20)}, {I(3), I(30)}}));
    SelectNode* p = node({TYPE_I8, TYPE_I8}, src, pb.done());
    OMVar a{}, b{};
    desc = {ref_to(&a), word(TYPE_I8), word(-1), ref_to(&b), word(TYPE_CHAR), word(-1)};
    ASSERT_EQ(bind(p, INTO_VARS, 2), 0);
    EXPECT_EQ(p->into_count, 2);
    do_select(p, true);  // INTO targets take the rows instead of the client
    EXPECT_TRUE(s.sent.empty());
    EXPECT_EQ(s.dbc.row_count, 3u);
    EXPECT_EQ(a.val.i8, 3);
    EXPECT_EQ(text_of(b), "30");  // converted to the declared type
    var_clear(&b);
}

TEST_F(IntoTest, BufferSizesNullAndInlineValues) {
    SelectNode* p = node({TYPE_CHAR});
    OMVar v{};
    desc = {ref_to(&v), word(TYPE_CHAR), word(-1)};
    ASSERT_EQ(bind(p, INTO_VARS, 1), 0);
    struct Step {
        int len;  // -1: NULL
        uint32_t cap;
        bool inline_data;
    } steps[] = {{100, 100, false}, {150, 300, false}, {8, 300, true}, {120, 300, false}, {-1, 0, false}};
    for (const Step& st : steps) {
        OMVar val = st.len < 0 ? OMVar{} : text(std::string(size_t(st.len), 'x'));
        dml_into(1, p->out_cols, &val);
        if (st.len < 0) {
            EXPECT_TRUE(var_is_null(&v));
            EXPECT_EQ(v.own_buf, nullptr);  // the old buffer was freed
        } else {
            EXPECT_EQ(var_len(&v), uint32_t(st.len));
            EXPECT_EQ(var_cap(&v), st.cap) << st.len;
            EXPECT_EQ((v.len_word & VAR_INDIRECT) == 0, st.inline_data) << st.len;
            EXPECT_EQ(text_of(v), std::string(size_t(st.len), 'x'));
        }
        var_clear(&val);
    }
}

TEST_F(IntoTest, BulkCollectOverNoRowEmptiesTheCollections) {
    OMVar coll{};
    PlsTab* t = make_pls_tab(0, false, TYPE_I8);
    for (int i = 0; i < 3; i++) {
        OMVar e = numtest::cell_i8(i);
        append_tab_with_data(t, &e, false);
    }
    coll.len_word = VAR_NOTNULL | VAR_INDIRECT | VAR_OBJECT | 8u;
    coll.val.ptr = t;
    coll.buf_word = VAR_OWNS_OBJ;
    ASSERT_EQ(t->count, 3);
    PlanBuild pb;
    auto* src = own(new MemSource(1, {}));
    SelectNode* p = node({TYPE_I8}, src, pb.done());
    desc = {ref_to(&coll), word(TYPE_NESTTAB), word(TYPE_I8), word(-1)};
    ASSERT_EQ(bind(p, INTO_BULK, 1), 0);
    do_select(p, false);
    EXPECT_EQ(t->count, 0);
    EXPECT_EQ(s.dbc.row_count, 0u);
    EXPECT_EQ(s.dbc.found, 0);
    var_clear(&coll);
}

TEST_F(IntoTest, BulkCollectConvertsWithTheElementPrecision) {
    OMVar coll{};
    PlsTab* t = make_pls_tab(0, false, TYPE_NUM);
    coll.len_word = VAR_NOTNULL | VAR_INDIRECT | VAR_OBJECT | 8u;
    coll.val.ptr = t;
    coll.buf_word = VAR_OWNS_OBJ;
    SelectNode* p = node({TYPE_I4});
    // NUMERIC(3): 7 fits, 12345 does not; an element converted without the precision
    // would take it
    desc = {ref_to(&coll), word(TYPE_NESTTAB), word(TYPE_NUM), word(3 << 16)};
    ASSERT_EQ(bind(p, INTO_BULK, 1), 0);
    OMVar seven = numtest::cell_i4(7), big = numtest::cell_i4(12345);
    dml_into(1, p->out_cols, &seven);
    ASSERT_EQ(t->count, 1);
    OMVar e{};
    get_pls_tab_member(t, 1, &e);
    EXPECT_EQ(numtest::num_text(e), "7");
    EXPECT_NE(numtest::raised([&] { dml_into(1, p->out_cols, &big); }), 0);
    EXPECT_EQ(t->count, 1);
    var_clear(&coll);
}

TEST_F(IntoTest, ARecordVariableHoldsItsOwnDeepCopy) {
    SelectNode* p = node({TYPE_I8, TYPE_CHAR, TYPE_I8});
    OMVar rec{};
    // fields: the same type (borrowed, then copied), and two converted
    desc = {ref_to(&rec), word(TYPE_I8), word(-1), word(TYPE_CHAR), word(-1), word(TYPE_CHAR), word(-1)};
    ASSERT_EQ(bind(p, INTO_RECORD, 3), 0);
    OMVar row[3] = {numtest::cell_i8(42), text(std::string(40, 'r')), numtest::cell_i8(7)};
    dml_into(3, p->out_cols, row);
    const char* row_text_at = static_cast<const char*>(var_data(&row[1]));
    for (OMVar& c : row) var_clear(&c);  // the statement's values go away
    ASSERT_TRUE(pls_is_obj(&rec));
    auto* r = static_cast<Record*>(rec.val.ptr);
    ASSERT_EQ(r->n_cols, 3);
    EXPECT_EQ(r->cols[0].val.i8, 42);
    EXPECT_EQ(text_of(r->cols[1]), std::string(40, 'r'));
    EXPECT_NE(static_cast<const char*>(var_data(&r->cols[1])), row_text_at);
    EXPECT_EQ(text_of(r->cols[2]), "7");
    var_clear(&rec);
    // a missing reference fails the row
    desc[0] = OMVar{};
    OMVar again[3] = {numtest::cell_i8(1), text("a"), numtest::cell_i8(2)};
    EXPECT_EQ(numtest::raised([&] { dml_into(3, p->out_cols, again); }), ERR_INTO_VAR_NOT_FOUND);
}

TEST_F(IntoTest, AFailedConversionPutsTheThreadsMemoryBack) {
    SelectNode* p = node({TYPE_CHAR});
    OMVar v{};
    desc = {ref_to(&v), word(TYPE_I4), word(-1)};
    ASSERT_EQ(bind(p, INTO_VARS, 1), 0);
    MemCtx* before = thd->cur_mem;
    OMVar bad = text("not a number");
    EXPECT_NE(numtest::raised([&] { dml_into(1, p->out_cols, &bad); }), 0);
    EXPECT_EQ(thd->cur_mem, before);
    var_clear(&bad);
    var_clear(&v);
}

}  // namespace
