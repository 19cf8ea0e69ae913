// test_expr_read.cpp: the column and pseudo-column reads of the interpreter over packed
// rows, records, key rows, row slots, level-tree rows and operator state: trimming,
// source order, in-place references, pseudo-columns and SYS_CONNECT_BY_PATH.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/thd.h"
#include "exec/expr/operator_state.h"
#include "exec/subquery/sub_lk.h"
#include "storage/block/row.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "types/composite/composite.h"
#include "exec/expr/eval_read.h"

namespace {

OMVar text_cell(const std::string& s) {
    OMVar v{};
    if (s == "\x01NULL") return v;
    var_set_bytes(&v, s.data(), static_cast<uint32_t>(s.size()));
    return v;
}
OMVar i8_cell(int64_t x) {
    OMVar v{};
    var_set_fixed(&v, 8);
    v.val.i8 = x;
    return v;
}
const std::string NUL_TEXT = "\x01NULL";

SRow* row_of(std::vector<OMVar> cells) {
    int len = 0;
    return make_srow(cells.data(), static_cast<int>(cells.size()), len);
}
std::string text_of(const OMVar& v) { return std::string(static_cast<const char*>(var_data(&v)), var_len(&v)); }

// Every test starts and ends with an empty current-row context.
struct ExprRead : ::testing::Test {
    Thd* t = _curr_thd;
    void SetUp() override {
        init_charsets();
        clear();
    }
    void TearDown() override { clear(); }
    void clear() {
        t->new_rec = t->old_rec = t->cur_rec = nullptr;
        t->cur_srow = t->row_slot1 = t->row_slot2 = t->upd_row = nullptr;
        t->cur_key_row = nullptr;
        t->cur_row_ver = 0;
        t->cur_rowid[0] = t->cur_rowid[1] = 0;
    }
};

EvalFieldVal field(int col, TypeID type, uint32_t stored_cs = 0, uint32_t wanted_cs = 0) {
    EvalFieldVal n{};
    n.tag = EVAL_FIELD_VAL;
    n.type = type;
    n.col_no = col;
    n.stored_charset = stored_cs;
    n.wanted_charset = wanted_cs;
    return n;
}

// CHAR drops trailing blanks and zero bytes, NUMERIC trailing zero bytes down to 2 bytes,
// through the scan's packed row, the updated row and the key row alike.
TEST_F(ExprRead, TrimmingByResultType) {
    const std::string num5("\x02\x07\x00\x00\x00", 5), num2z("\x02\x00", 2);
    struct Case {
        std::string stored;
        TypeID type;
        std::string want;
    } cases[] = {
        {"ab  ", TYPE_CHAR, "ab"},  {std::string("ab \0 ", 5), TYPE_CHAR, "ab"},  {"    ", TYPE_CHAR, ""},
        {" a", TYPE_CHAR, " a"},    {num5, TYPE_NUM, std::string("\x02\x07", 2)}, {num2z, TYPE_NUM, num2z},
        {"ab  ", TYPE_BIN, "ab  "},
    };
    for (const Case& c : cases) {
        SRow* row = row_of({text_cell("x"), text_cell(c.stored)});
        t->cur_srow = row;
        EvalFieldVal f = field(1, c.type);
        OMVar r{};
        compute_field_val(&f, &r);
        ASSERT_FALSE(var_is_null(&r));
        EXPECT_EQ(text_of(r), c.want) << "field " << c.type;

        t->upd_row = row;
        EvalUpdCol u{};
        u.tag = EVAL_UPD_COL;
        u.type = c.type;
        u.col_no = 1;
        OMVar r2{};
        compute_upd_col(&u, &r2);
        EXPECT_EQ(text_of(r2), c.want) << "upd " << c.type;
    }
}

// Key rows: i16 total length at 8, i16 starts from 10; a start of 0 or less is an empty,
// not-NULL value; CHAR is trimmed.
TEST_F(ExprRead, KeyRowColumns) {
    uint8_t key[64] = {};
    auto put16 = [&](int off, int16_t v) { memcpy(key + off, &v, 2); };
    // three columns: "ab  " at 16..20, none, "xyz" at 20..23
    put16(8, 23);
    put16(10, 16);
    put16(12, -20);
    put16(14, 20);
    memcpy(key + 16, "ab  xyz", 7);
    t->cur_key_row = key;
    struct Case {
        int col;
        TypeID type;
        std::string want;
    } cases[] = {{0, TYPE_CHAR, "ab"}, {0, TYPE_BIN, "ab  "}, {1, TYPE_CHAR, ""}, {2, TYPE_CHAR, "xyz"}};
    for (const Case& c : cases) {
        EvalKeyCol k{};
        k.tag = EVAL_KEY_COL;
        k.type = c.type;
        k.key_cols = 3;
        k.col_no = static_cast<int16_t>(c.col);
        OMVar r{};
        compute_key_col(&k, &r);
        ASSERT_FALSE(var_is_null(&r)) << c.col;
        EXPECT_EQ(text_of(r), c.want) << c.col;
    }
}

// Source order: the packed row, else the current record, else NEW, else NULL; a NULL
// column, a column beyond the row and an unknown pseudo-column give NULL, never the
// previous value of the cell.
TEST_F(ExprRead, FieldSourcesAndNulls) {
    Record* cur = make_record(2, false);
    Record* nw = make_record(2, false);
    cur->cols[1] = text_cell("from-current");
    nw->cols[1] = text_cell("from-new");
    SRow* row = row_of({text_cell(NUL_TEXT), text_cell("from-row")});
    EvalFieldVal f = field(1, TYPE_CHAR);
    OMVar r{};

    t->new_rec = nw;
    compute_field_val(&f, &r);
    EXPECT_EQ(text_of(r), "from-new");
    t->cur_rec = cur;
    compute_field_val(&f, &r);
    EXPECT_EQ(text_of(r), "from-current");
    t->cur_srow = row;
    compute_field_val(&f, &r);
    EXPECT_EQ(text_of(r), "from-row");

    for (int col : {0, 2, 7, -5, -100}) {
        OMVar stale = text_cell("stale value");
        EvalFieldVal g = field(col, TYPE_CHAR);
        compute_field_val(&g, &stale);
        EXPECT_TRUE(var_is_null(&stale)) << col;
    }
    clear();
    compute_field_val(&f, &r);
    EXPECT_TRUE(var_is_null(&r));

    // NEW and OLD read their own records only
    t->new_rec = nw;
    EvalRowData d{};
    d.tag = EVAL_OLD_DATA;
    d.col_no = 1;
    compute_row_data(&d, &r);
    EXPECT_TRUE(var_is_null(&r));
    d.tag = EVAL_NEW_DATA;
    compute_row_data(&d, &r);
    EXPECT_EQ(text_of(r), "from-new");
}

// Values over 8 bytes refer into the row; short ones are copied inline with the rest of
// the slot zeroed.
TEST_F(ExprRead, PlacementByReferenceAndInline) {
    SRow* row = row_of({text_cell("abc"), text_cell("a text over eight bytes")});
    t->cur_srow = row;
    EvalFieldVal f0 = field(0, TYPE_BIN), f1 = field(1, TYPE_BIN);
    OMVar r = i8_cell(-1);
    compute_field_val(&f0, &r);
    EXPECT_EQ(var_len(&r), 3u);
    EXPECT_FALSE(r.len_word & VAR_INDIRECT);
    EXPECT_EQ(r.val.i8, 0x636261);
    compute_field_val(&f1, &r);
    EXPECT_TRUE(r.len_word & VAR_INDIRECT);
    EXPECT_EQ(static_cast<const uint8_t*>(var_data(&r)), get_nth_field(row, 1));
    EXPECT_EQ(text_of(r), "a text over eight bytes");
}

// CHAR columns stored in another character set are converted when the text is not empty.
TEST_F(ExprRead, CharConversionBetweenSets) {
    CharSet* gbk = load_charset("gbk");
    CharSet* utf8 = load_charset("utf8");
    ASSERT_TRUE(gbk && utf8);
    const std::string gbk_text("\xC4\xE3\xBA\xC3  ", 6);  // "你好" in GBK and two blanks
    t->cur_srow = row_of({text_cell(gbk_text)});
    EvalFieldVal f = field(0, TYPE_CHAR, gbk->position, utf8->position);
    OMVar r{};
    compute_field_val(&f, &r);
    EXPECT_EQ(text_of(r), "\xE4\xBD\xA0\xE5\xA5\xBD");
}

// CLOB columns hold a large-object reference, always placed by reference; when the sets
// differ the reference is a copy tagged (byte 3) with the stored set.
TEST_F(ExprRead, ClobReferences) {
    const std::string handle("(\0\0\x10\x02\0\0\0hi\0\0\0\0\0\0", 16);
    for (const std::string& ref : {handle, handle.substr(0, 8)}) {
        SRow* row = row_of({text_cell(ref)});
        t->cur_srow = row;
        OMVar r{};
        EvalFieldVal same = field(0, TYPE_CLOB, 16, 16);
        compute_field_val(&same, &r);
        EXPECT_TRUE(r.len_word & VAR_INDIRECT);
        EXPECT_EQ(static_cast<const uint8_t*>(var_data(&r)), get_nth_field(row, 0));
        EvalFieldVal other = field(0, TYPE_CLOB, 5, 16);
        compute_field_val(&other, &r);
        ASSERT_EQ(var_len(&r), ref.size());
        const uint8_t* copy = static_cast<const uint8_t*>(var_data(&r));
        EXPECT_NE(copy, get_nth_field(row, 0));
        EXPECT_EQ(copy[3], 5);
        EXPECT_EQ(memcmp(copy + 4, ref.data() + 4, ref.size() - 4), 0);
        EXPECT_EQ(get_nth_field(row, 0)[3], 0x10);  // the row itself is untouched
    }
}

// Pseudo-columns: -1 the ROWID (16 bytes: position, record id), -2 the row version, -3 the
// row position, -4 the transaction id (NULL without a transaction).
TEST_F(ExprRead, PseudoColumns) {
    t->cur_rowid[0] = 0x0000000500020003ull;
    t->cur_rowid[1] = 77;
    t->cur_row_ver = 991;
    OMVar r{};
    EvalFieldVal f = field(-1, TYPE_ROWID);
    compute_field_val(&f, &r);
    ASSERT_EQ(var_len(&r), 16u);
    uint64_t w[2];
    memcpy(w, var_data(&r), 16);
    EXPECT_EQ(w[0], t->cur_rowid[0]);
    EXPECT_EQ(w[1], 77u);

    f = field(-2, TYPE_I8);
    compute_field_val(&f, &r);
    EXPECT_EQ(r.val.i8, 991);
    EXPECT_EQ(var_len(&r), 8u);
    f = field(-3, TYPE_I8);
    compute_field_val(&f, &r);
    EXPECT_EQ(static_cast<uint64_t>(r.val.i8), t->cur_rowid[0]);

    TransCtl* saved = t->trans;
    TransCtl tc{};
    tc.id = 4242;
    t->trans = &tc;
    f = field(-4, TYPE_I8);
    compute_field_val(&f, &r);
    EXPECT_EQ(r.val.i8, 4242);
    t->trans = nullptr;
    compute_field_val(&f, &r);
    EXPECT_TRUE(var_is_null(&r));
    t->trans = saved;
}

// Level-tree rows: column 0 holds the parent's row address; PRIOR reads the first slot,
// the level-tree column and CONNECT_BY_ROOT the second.
struct Tree {
    SRow* p;
    SRow* q;
    SRow* n;  // value NULL
    SRow* r;
    Tree() {
        p = row_of({i8_cell(0), text_cell("P")});
        q = row_of({i8_cell(reinterpret_cast<int64_t>(p)), text_cell("Q")});
        n = row_of({i8_cell(reinterpret_cast<int64_t>(q)), text_cell(NUL_TEXT)});
        r = row_of({i8_cell(reinterpret_cast<int64_t>(n)), text_cell("R")});
    }
};

TEST_F(ExprRead, ConnectByPathAndRoot) {
    Tree tr;
    OMVar sep{};
    var_set_bytes(&sep, "/", 1);
    EvalConnectByPath path{};
    path.tag = EVAL_CONNECT_BY_PATH;
    path.type = TYPE_CHAR;
    path.col_no = 1;
    path.separator = sep;
    EvalColNo root{};
    root.tag = EVAL_CONNECT_BY_ROOT;
    root.col_no = 1;
    struct Case {
        SRow* row;
        std::string path;
    } cases[] = {{tr.p, "/P"}, {tr.q, "/P/Q"}, {tr.n, "/P/Q/"}, {tr.r, "/P/Q//R"}};
    for (const Case& c : cases) {
        t->row_slot2 = c.row;
        OMVar r{};
        compute_connect_by_path(&path, &r);
        EXPECT_EQ(text_of(r), c.path);
        OMVar rr{};
        compute_connect_by_root(&root, &rr);
        EXPECT_EQ(text_of(rr), "P");
    }
    t->row_slot2 = nullptr;
    OMVar r = text_cell("stale");
    compute_connect_by_path(&path, &r);
    EXPECT_TRUE(var_is_null(&r));

    // PRIOR (first slot), the level-tree column and the slot selector
    t->row_slot1 = tr.p;
    t->row_slot2 = tr.q;
    t->cur_srow = tr.r;
    EvalColNo prior{};
    prior.tag = EVAL_PRIOR_COL;
    prior.col_no = 1;
    compute_prior_col(&prior, &r);
    EXPECT_EQ(text_of(r), "P");
    compute_ltree_col(&prior, &r);
    EXPECT_EQ(text_of(r), "Q");
    const char* by_sel[] = {"R", "P", "Q", "R"};
    for (int sel = 0; sel <= 3; sel++) {
        EvalSlotCol s{};
        s.tag = EVAL_SLOT_COL;
        s.row_sel = static_cast<int16_t>(sel);
        s.col_no = 1;
        compute_slot_col(&s, &r);
        EXPECT_EQ(text_of(r), by_sel[sel]) << sel;
    }
}

// Operator state through the executor's seam: the scan's output row, its row count
// (ROWNUM) and a sub-link's current result row.
const ExecStateOps fake_exec = {
    [](Scan*) { return 16; },
    [](SubLk*) { return 64; },
    [](DataEj*) { return 9u; },
};

TEST_F(ExprRead, OperatorOutputs) {
    const ExecStateOps* saved = exec_state_ops;
    exec_state_ops = &fake_exec;
    alignas(8) char ws[128] = {};
    OMVar out[2] = {text_cell("first"), text_cell("second value")};
    ScanState* st = reinterpret_cast<ScanState*>(ws + 16);
    st->n_rows = (int64_t{1} << 32) + 5;
    st->row = out;
    SubLkState* sl = reinterpret_cast<SubLkState*>(ws + 64);
    sl->row = row_of({text_cell("sub")});
    Scan* scan = reinterpret_cast<Scan*>(ws);  // only its identity is used by the seam

    EvalScanData sd{};
    sd.tag = EVAL_SCAN_DATA;
    sd.scan = scan;
    sd.col_no = 1;
    OMVar r{};
    compute_scan_data(&sd, &r, ws);
    EXPECT_EQ(text_of(r), "second value");
    st->no_row = 1;
    compute_scan_data(&sd, &r, ws);
    EXPECT_TRUE(var_is_null(&r));

    EvalRownum rn{};
    rn.tag = EVAL_ROWNUM;
    rn.scan = scan;
    compute_rownum(&rn, &r, ws);
    EXPECT_EQ(var_len(&r), 4u);
    EXPECT_EQ(r.val.i4, 5);
    rn.scan = nullptr;
    compute_rownum(&rn, &r, ws);
    EXPECT_TRUE(var_is_null(&r));

    EvalRownumEj ej{};
    ej.tag = EVAL_ROWNUM_EJ;
    ej.ejector = reinterpret_cast<DataEj*>(ws);
    compute_rownum_ej(&ej, &r);
    EXPECT_EQ(r.val.i4, 9);

    EvalSubLkRef sr{};
    sr.tag = EVAL_SUBLK_REF;
    sr.sublk = reinterpret_cast<SubLk*>(ws);
    compute_sublk_ref(&sr, &r, ws);
    EXPECT_EQ(text_of(r), "sub");
    sl->row = nullptr;
    compute_sublk_ref(&sr, &r, ws);
    EXPECT_TRUE(var_is_null(&r));
    exec_state_ops = saved;
}

// A row source's columns are read through its own offset; the null-row flag makes them
// NULL. A sub-link's column read is NULL while it holds no row.
TEST_F(ExprRead, OperatorStateThroughTheSourceOffset) {
    struct Src : Scan {
        Src() : Scan(899, 1, 0) {}
    };
    PlanBuild pb;
    Src pad, src;  // the second source's state starts after the first's
    alignas(8) char ws[64] = {};
    ScanState* st = src.state(ws);
    OMVar cell = i8_cell(5);
    st->row = &cell;
    EvalScanData sd{};
    sd.tag = EVAL_SCAN_DATA;
    sd.scan = &src;
    sd.col_no = 0;
    OMVar r{};
    compute_scan_data(&sd, &r, ws);
    EXPECT_EQ(r.val.i8, 5);
    st->no_row = 1;
    compute_scan_data(&sd, &r, ws);
    EXPECT_TRUE(var_is_null(&r));

    EvalSubLkRef sl{};
    sl.tag = EVAL_SUBLK_REF;
    sl.sublk = make_sublink(curr_mem(), SUBLK_EXISTS, ROP_NONE, nullptr, nullptr, nullptr, 0, 0, nullptr, false, 0, 0);
    var_set_i8(&r, 1);
    compute_sublk_ref(&sl, &r, ws);
    EXPECT_TRUE(var_is_null(&r));
}

TEST(ExprReadHelpers, SmemcpyAndRowid) {
    uint8_t src[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, dst[9] = {};
    smemcpy(dst, src, 9);
    EXPECT_EQ(dst[0], 0);
    smemcpy(dst, src, 0);
    EXPECT_EQ(dst[0], 0);
    smemcpy(dst, src, 8);
    EXPECT_EQ(memcmp(dst, src, 8), 0);
    EXPECT_EQ(dst[8], 0);

    OMVar r{};
    SetROWID(&r, ROWID{1, 2});
    EXPECT_EQ(var_cap(&r), 16u);
    void* first = r.own_buf;
    SetROWID(&r, ROWID{3, 4});
    EXPECT_EQ(r.own_buf, first);  // reused, not grown
    uint64_t w[2];
    memcpy(w, var_data(&r), 16);
    EXPECT_EQ(w[0], 3u);
    EXPECT_EQ(w[1], 4u);
    var_clear(&r);
}

}  // namespace
