// test_expr_read_member.cpp: member reads of the interpreter (record and object members,
// collection elements, members of a row value, cursor-row members) and cursor columns
// through the cursor and table-row seams (CHAR keeps its blanks there).
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "storage/table/table.h"
#include "catalog/stored_code/udt_test_hooks.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "exec/expr/cursor_read.h"
#include "storage/block/row.h"
#include "storage/table/table_row.h"
#include "types/composite/collection.h"
#include "types/composite/composite.h"
#include "types/composite/udt_value.h"
#include "exec/expr/eval_read.h"
#include "types/registry_setup.h"

namespace {

// The length comes from the string, not from a terminator, so zero bytes inside it are kept:
// std::string("ab \0\0", 5) makes a five-byte value.
OMVar text_cell(const std::string& s) {
    OMVar v{};
    var_set_bytes(&v, s.data(), static_cast<uint32_t>(s.size()));
    return v;
}
// A value-initialised OMVar reads as NULL in these tests; setting the four-byte length is what
// turns the cell into a value.
OMVar int_cell(int x) {
    OMVar v{};
    var_set_fixed(&v, 4);
    v.val.i4 = x;
    return v;
}
// The cell carries only the pointer and no owning flag, so the object must outlive each node that
// refers to it. VAR_OBJECT tells such a cell from plain bytes, which a record member read answers
// with NULL.
OMVar obj_cell(void* obj) {
    OMVar v{};
    v.val.ptr = obj;
    v.len_word = VAR_NOTNULL | VAR_INDIRECT | VAR_OBJECT | 8u;
    return v;
}
// Takes var_len bytes rather than stopping at the first zero, so a binary "ab\0" compares as three
// bytes. Callers check for NULL separately.
std::string text_of(const OMVar& v) { return std::string(static_cast<const char*>(var_data(&v)), var_len(&v)); }

// A constant operand node (the interpreter hands its value on by reference).
EvalConst* konst(const OMVar& v, TypeID type) {
    // The node comes zeroed from the current memory context, so the fields not set here are zero.
    // Nothing in the tests frees it.
    EvalConst* n = static_cast<EvalConst*>(mc_alloc0(curr_mem(), sizeof(EvalConst)));
    n->tag = EVAL_CONST;
    n->type = type;
    n->value = v;
    return n;
}
// Members count from 0. The node is returned by value and keeps just the pointer to its operand,
// which must stay alive until the read is done.
EvalMember member_node(int tag, Eval* operand, int n) {
    EvalMember m{};
    m.tag = tag;
    m.operand = operand;
    m.member_no = n;
    return m;
}
EvalElem elem_node(int tag, Eval* coll, Eval* index) {
    EvalElem e{};
    e.tag = tag;
    e.coll = coll;
    e.index = index;
    return e;
}
// Gives the number of the raised error, or 0 when the read succeeds, so an expected error that
// never comes fails the comparison. Exceptions other than OMEx pass through to the test framework.
int raised(Eval* node) {
    OMVar r{};
    try {
        compute_read_expr(node, &r, nullptr);
    } catch (OMEx& e) {
        return e.number;
    }
    return 0;
}

TEST(ExprReadMember, RecordAndObjectMembers) {
    // Column 1 is left unset on purpose: it is the NULL member inside the record, while member 3
    // is the first one past its end. Both read as NULL without an error.
    Record* rec = make_record(3, false);
    rec->cols[0] = text_cell("first");
    rec->cols[2] = text_cell("a third member value");
    // Attributes are reached through pointers to their cells, hence the dereference when one is
    // set. Attribute 0 stays unset and serves as the NULL attribute in the cases.
    PlsObject* obj = make_pls_object(2, false);
    *obj->attrs[1] = int_cell(42);
    struct Case {
        Eval* operand;
        int n;
        const char* want;  // null: NULL
    } cases[] = {
        {konst(obj_cell(rec), TYPE_RECORD2), 0, "first"},
        {konst(obj_cell(rec), TYPE_RECORD2), 1, nullptr},  // a NULL member
        {konst(obj_cell(rec), TYPE_RECORD2), 2, "a third member value"},
        {konst(obj_cell(rec), TYPE_RECORD2), 3, nullptr},           // beyond the record
        {konst(OMVar{}, TYPE_RECORD2), 0, nullptr},                 // NULL operand
        {konst(text_cell("not a record"), TYPE_CHAR), 0, nullptr},  // no object value
        {konst(obj_cell(obj), TYPE_OBJECT), 0, nullptr},
    };
    for (const Case& c : cases) {
        EvalMember m = member_node(EVAL_REC_MEMBER, c.operand, c.n);
        // The result starts with old text, so a NULL outcome proves that the read cleared it and
        // did not merely leave it alone.
        OMVar r = text_cell("stale");
        compute_read_expr(&m, &r, nullptr);
        if (c.want) EXPECT_EQ(text_of(r), c.want) << c.n;
        else EXPECT_TRUE(var_is_null(&r)) << c.n;
    }
    EvalMember m = member_node(EVAL_REC_MEMBER, konst(obj_cell(obj), TYPE_OBJECT), 1);
    OMVar r{};
    compute_read_expr(&m, &r, nullptr);
    EXPECT_EQ(r.val.i4, 42);
    // the member is handed on by reference: the result owns nothing
    EXPECT_FALSE(r.buf_word & VAR_OWNS_OBJ);
}

TEST(ExprReadMember, CollectionElements) {
    // Three elements are appended but only element 2 is filled. Index 1 therefore exists and is
    // NULL, while index 9 lies outside and raises ERR_SUBSCRIPT_RANGE.
    PlsTab* tab = make_pls_tab(0, false, TYPE_CHAR);
    tab_append(tab, 3, false);
    OMVar two = text_cell("second element");
    set_tab_member(tab, 2, &two, PLS_STORE_TAKE);
    // Two elements exist and only the first gets a value, so reading index 2 finds a NULL element,
    // not a range error.
    PlsVarray* va = make_pls_varray(5, false, TYPE_I4);
    varray_append(va, 2, false);
    OMVar seven = int_cell(7);
    set_varray_member(va, 1, &seven, PLS_STORE_TAKE);
    // Here the index is a key, not a position. Key 100 is present; the absent key 5 reads as NULL,
    // unlike an index past the end of the nested table.
    PlsITab* it = make_pls_itab(TYPE_I4, false, TYPE_CHAR);
    OMVar key = int_cell(100), val = text_cell("hundred");
    set_itab_member(it, &key, &val, PLS_STORE_TAKE);

    struct Case {
        int tag;
        OMVar coll;
        OMVar index;
        const char* want;  // null: NULL
    } cases[] = {
        {EVAL_TAB_MEMBER, obj_cell(tab), int_cell(2), "second element"},
        {EVAL_TAB_MEMBER, obj_cell(tab), int_cell(1), nullptr},
        {EVAL_TAB_MEMBER, obj_cell(tab), OMVar{}, nullptr},
        {EVAL_TAB_MEMBER, OMVar{}, int_cell(2), nullptr},
        {EVAL_ITAB_MEMBER, obj_cell(it), int_cell(100), "hundred"},
        {EVAL_ITAB_MEMBER, obj_cell(it), int_cell(5), nullptr},
        {EVAL_ITAB_MEMBER, obj_cell(it), OMVar{}, nullptr},
        {EVAL_VARRAY_MEMBER, obj_cell(va), int_cell(2), nullptr},
        {EVAL_CVARRAY_MEMBER, OMVar{}, int_cell(1), nullptr},
    };
    for (const Case& c : cases) {
        // The operand type is TYPE_NESTTAB in each case, even for the other collections; it is the
        // node's tag that differs between the kinds of read.
        EvalElem e = elem_node(c.tag, konst(c.coll, TYPE_NESTTAB), konst(c.index, TYPE_I4));
        OMVar r = text_cell("stale");
        compute_read_expr(&e, &r, nullptr);
        if (c.want) EXPECT_EQ(text_of(r), c.want) << c.tag;
        else EXPECT_TRUE(var_is_null(&r)) << c.tag;
    }
    // Integer elements are checked apart from the table of cases, whose expected values are text.
    EvalElem e = elem_node(EVAL_VARRAY_MEMBER, konst(obj_cell(va), TYPE_VARRAY), konst(int_cell(1), TYPE_I4));
    OMVar r{};
    compute_read_expr(&e, &r, nullptr);
    EXPECT_EQ(r.val.i4, 7);
    // index errors come from the collections
    EvalElem out = elem_node(EVAL_TAB_MEMBER, konst(obj_cell(tab), TYPE_NESTTAB), konst(int_cell(9), TYPE_I4));
    EXPECT_EQ(raised(&out), ERR_SUBSCRIPT_RANGE);
}

// A row value's member n is column n of its packed bytes, read within the value's length.
TEST(ExprReadMember, RowValueMembers) {
    std::vector<OMVar> cells = {text_cell("a"), OMVar{}, text_cell("ccc")};
    int len = 0;
    // make_srow reports the packed size through len, and that size becomes the value's length, the
    // bound for the column reads.
    SRow* row = make_srow(cells.data(), 3, len);
    OMVar packed{};
    var_set_bytes(&packed, row, static_cast<uint32_t>(len));
    // Member 1 is a NULL column and member 3 lies past the last of the three columns; both give
    // NULL.
    const char* want[] = {"a", nullptr, "ccc", nullptr};
    for (int n = 0; n < 4; n++) {
        EvalMember m = member_node(EVAL_ROW_MEMBER, konst(packed, TYPE_BIN), n);
        OMVar r = text_cell("stale");
        compute_read_expr(&m, &r, nullptr);
        if (want[n]) EXPECT_EQ(text_of(r), want[n]);
        else EXPECT_TRUE(var_is_null(&r)) << n;
    }
    OMVar cut{};
    var_set_bytes(&cut, row, static_cast<uint32_t>(len - 2));  // offsets point past the value
    // Column 2 is the last of the row, so it is the one hit by the missing two bytes. The read
    // must raise an error instead of returning a shortened text or running past the value.
    EvalMember m = member_node(EVAL_ROW_MEMBER, konst(cut, TYPE_BIN), 2);
    EXPECT_EQ(raised(&m), ERR_DATA_FORMAT);
}

// ---------------------------------------------------------------- cursors
// One fake cursor: table 0 with a ROWID expression, target 1 a constant.
Table g_table{};
// Each test sets this before it reads a column; fake_cursor_table hands it out as the expression
// that yields the row's ROWID.
EvalConst* g_rowid_expr;
EvalConst* g_target;
OMVar g_loaded;  // what the fake store loads

// The cursor argument is ignored. For an index other than 0 the outputs are left untouched and
// false is returned, which the column read turns into NULL.
bool fake_cursor_table(Cursor*, int tab_index, Table** table, Eval** rowid) {
    if (tab_index != 0) return false;
    *table = &g_table;
    *rowid = g_rowid_expr;
    return true;
}
// Returns the address of the constant's own value, not a copy, so g_target must be set before a
// member is read. A null pointer means there is no such target and reads as NULL.
const OMVar* fake_cursor_target(const OMVar*, int n) { return n == 1 ? &g_target->value : nullptr; }
const CursorReadOps fake_cursor_ops = {fake_cursor_table, fake_cursor_target, nullptr};
// Any address but 0xDEAD yields the current g_loaded, so a test changes the stored row without
// changing the ROWID.
void fake_load(Table*, ROWID id, OMVar* out) {
    if (id.addr == 0xDEAD) return;  // no visible row: out stays NULL
    var_set_bytes(out, var_data(&g_loaded), var_len(&g_loaded));
}
const TableRowOps fake_rows = {fake_load};

struct CursorReads : ::testing::Test {
    // Both seams are process-wide pointers, so the fakes apply to all reads until TearDown puts
    // the defaults back. Without that, CursorLoadingRefused could meet the fakes instead of the
    // default that refuses.
    void SetUp() override {
        cursor_read_ops = &fake_cursor_ops;
        table_row_ops = &fake_rows;
    }
    void TearDown() override {
        cursor_read_ops = &cursor_read_ops_default;
        table_row_ops = &table_row_ops_default;
    }
    // A stored row: header of head bytes, then the packed row of the cells.
    static OMVar stored_row(int head, std::vector<OMVar> cells) {
        int len = 0;
        SRow* row = make_srow(cells.data(), static_cast<int>(cells.size()), len);
        // The header is filled with a nonzero byte, so a read that skips too little of it takes
        // junk for the start of the packed row.
        std::string bytes(static_cast<size_t>(head), '\x7f');
        bytes.append(reinterpret_cast<const char*>(row), static_cast<size_t>(len));
        OMVar v{};
        var_set_bytes(&v, bytes.data(), static_cast<uint32_t>(bytes.size()));
        return v;
    }
    static OMVar rowid_cell(uint64_t addr) {
        // The address fills the first eight of the sixteen ROWID bytes in the machine's own byte
        // order, and the rest stay zero; fake_load sees it again as id.addr.
        uint8_t b[16] = {};
        memcpy(b, &addr, 8);
        OMVar v{};
        var_set_bytes(&v, b, 16);
        return v;
    }
};

// CHAR columns read through a cursor keep their trailing blanks; only 0x00 bytes go.
TEST_F(CursorReads, CursorColumnsKeepBlanks) {
    Cursor* cur = reinterpret_cast<Cursor*>(&g_table);  // identity only
    g_rowid_expr = konst(rowid_cell(0x100), TYPE_ROWID);
    // The header size has to match the table kind. In the second case five stored bytes, "ab " and
    // two zeros, come back as three: the zeros go and the blank stays. The TYPE_BIN case keeps its
    // zero byte.
    struct Case {
        int kind;
        int head;
        TypeID type;
        std::string stored;
        std::string want;
    } cases[] = {
        {TAB_HEAP, HEAP_ROW_HEAD, TYPE_CHAR, "ab  ", "ab  "},
        {TAB_HEAP, HEAP_ROW_HEAD, TYPE_CHAR, std::string("ab \0\0", 5), "ab "},
        {TAB_IOT, IOT_ROW_HEAD, TYPE_CHAR, "ab  ", "ab  "},
        {TAB_HEAP, HEAP_ROW_HEAD, TYPE_BIN, std::string("ab\0", 3), std::string("ab\0", 3)},
    };
    for (const Case& c : cases) {
        g_table.kind = c.kind;
        // Column 0 is a filler, so reading column 1 also shows that the right column is found
        // behind the header.
        g_loaded = stored_row(c.head, {text_cell("k"), text_cell(c.stored)});
        CursorData d{};
        d.tag = EVAL_CURSOR_DATA;
        d.type = c.type;
        d.cursor = cur;
        d.tab_index = 0;
        d.col_no = 1;
        OMVar r{};
        compute_read_expr(&d, &r, nullptr);
        EXPECT_EQ(text_of(r), c.want) << c.kind << " " << c.type;
    }
    // a NULL ROWID, a row not visible, a column beyond the row, a table the cursor lacks
    CursorData d{};
    d.tag = EVAL_CURSOR_DATA;
    d.type = TYPE_CHAR;
    d.cursor = cur;
    d.col_no = 1;
    OMVar r = text_cell("stale");
    g_rowid_expr = konst(OMVar{}, TYPE_ROWID);
    compute_cursor_col(&d, &r);
    EXPECT_TRUE(var_is_null(&r));
    g_rowid_expr = konst(rowid_cell(0xDEAD), TYPE_ROWID);
    r = text_cell("stale");
    compute_cursor_col(&d, &r);
    EXPECT_TRUE(var_is_null(&r));
    // A ROWID that loads a row is put back first, so the next NULL comes from the column number:
    // g_loaded still holds two columns, and column 5 is beyond them.
    g_rowid_expr = konst(rowid_cell(0x100), TYPE_ROWID);
    d.col_no = 5;
    r = text_cell("stale");
    compute_cursor_col(&d, &r);
    EXPECT_TRUE(var_is_null(&r));
    d.tab_index = 1;
    r = text_cell("stale");
    compute_cursor_col(&d, &r);
    EXPECT_TRUE(var_is_null(&r));
}

TEST_F(CursorReads, CursorRowMembers) {
    g_target = konst(text_cell("target one"), TYPE_CHAR);
    // A cursor reference is an indirect pointer without VAR_OBJECT, unlike obj_cell. The address
    // only has to be there, since fake_cursor_target ignores its first argument.
    OMVar cur_ref{};
    cur_ref.val.ptr = &g_table;
    cur_ref.len_word = VAR_NOTNULL | VAR_INDIRECT | 8u;
    const char* want[] = {nullptr, "target one"};
    for (int n = 0; n < 2; n++) {
        EvalMember m = member_node(EVAL_CUR_MEMBER, konst(cur_ref, TYPE_REFCUR), n);
        OMVar r = text_cell("stale");
        compute_read_expr(&m, &r, nullptr);
        if (want[n]) EXPECT_EQ(text_of(r), want[n]);
        else EXPECT_TRUE(var_is_null(&r));
    }
    // Member 1 exists in the fake, so this NULL comes from the cursor reference itself.
    EvalMember m = member_node(EVAL_CUR_MEMBER, konst(OMVar{}, TYPE_REFCUR), 1);
    OMVar r = text_cell("stale");
    compute_read_expr(&m, &r, nullptr);
    EXPECT_TRUE(var_is_null(&r));
}

// Until sessions hold cursors, reading one refuses rather than answers.
TEST(ExprReadMemberInterim, CursorLoadingRefused) {
    // This test uses no fixture, so the default seams answer. The node's own address stands in as
    // a cursor that is not null.
    CursorData d{};
    d.tag = EVAL_CURSOR_DATA;
    d.cursor = reinterpret_cast<Cursor*>(&d);
    EXPECT_EQ(raised(&d), ERR_NO_SUPPORT);
}

}  // namespace

// ---------------------------------------------------------------- packed object values
namespace {

constexpr int T_PAIR = 1190;  // (INTEGER, INTEGER, CHAR(20))

struct PackedMembers : ::testing::Test {
    TType type{};
    TypeMember members[3] = {};
    void SetUp() override {
        ensure_type_registry();
        members[0].type = SysTypeI4;
        members[0].prec = -1;
        members[1].type = SysTypeI4;
        members[1].prec = -1;
        members[2].type = SysTypeChar;
        members[2].prec = 20;
        type.tag = TTYPE_TAG_OBJECT;
        type.type_id = TYPE_OBJECT;
        type.obj_id = T_PAIR;
        type.n_members = 3;
        type.members = members;
        // The registry is given the address of the fixture's own type, so registration comes after
        // the fields are filled, and TearDown withdraws the entry before type and members are
        // destroyed.
        test_udt_register(T_PAIR, &type);
    }
    void TearDown() override { test_udt_register(T_PAIR, nullptr); }
    // The packed object (7, NULL, text).
    static OMVar packed(const std::string& text) {
        // Attribute 1 gets a type but no value, which makes it the NULL member. The types are set
        // on the object before its length is computed and it is packed.
        PlsObject* o = make_pls_object(3, false);
        *o->attr_types[0] = TYPE_I4;
        *o->attr_types[1] = TYPE_I4;
        *o->attr_types[2] = TYPE_CHAR;
        OMVar a = int_cell(7), c = text_cell(text);
        pls_cell_store(o->attrs[0], &a, PLS_STORE_TAKE);
        pls_cell_store(o->attrs[2], &c, PLS_STORE_TAKE);
        PlsObj* v = reinterpret_cast<PlsObj*>(o);
        // The length is asked for first because it sizes the buffer that pack_udt_data fills, and
        // it then becomes the length of the cell.
        int len = get_udt_len(v);
        uint8_t* bytes = static_cast<uint8_t*>(mc_alloc(curr_mem(), static_cast<size_t>(len)));
        pack_udt_data(v, bytes, len);
        OMVar cell{};
        var_set_bytes(&cell, bytes, static_cast<uint32_t>(len));
        return cell;
    }
};

// Members of a packed object are read from its bytes; members of an object that the
// operand made (and owned) outlive the operand's release.
TEST_F(PackedMembers, PackedAndUnpackedObjects) {
    const std::string long_text = "a member over eight bytes";
    OMVar bytes = packed(long_text);
    // The first entry only has to be non-null to mark a value; member 0 is compared as the integer
    // 7, never as text.
    const char* want[] = {"\x07", nullptr, long_text.c_str()};
    for (int n = 0; n < 3; n++) {
        EvalMember m = member_node(EVAL_REC_MEMBER, konst(bytes, TYPE_OBJECT), n);
        OMVar r = text_cell("stale");
        compute_read_expr(&m, &r, nullptr);
        if (!want[n]) EXPECT_TRUE(var_is_null(&r));
        else if (n == 0) EXPECT_EQ(r.val.i4, 7);
        else EXPECT_EQ(text_of(r), want[n]);
    }
    // This node unpacks the bytes into a new object of type T_PAIR, so the member read gets an
    // operand it must release, unlike the constants above.
    EvalUdtVal* unpack = static_cast<EvalUdtVal*>(mc_alloc0(curr_mem(), sizeof(EvalUdtVal)));
    unpack->tag = EVAL_UDT_VAL;
    unpack->type = TYPE_OBJECT;
    unpack->operand = konst(bytes, TYPE_OBJECT);
    unpack->udt_id = T_PAIR;
    EvalMember m = member_node(EVAL_REC_MEMBER, unpack, 2);
    OMVar r{};
    compute_read_expr(&m, &r, nullptr);
    // the unpacked object was released; the result holds its own copy
    EXPECT_EQ(text_of(r), long_text);
    EXPECT_NE(r.own_buf, nullptr);
    // The result owns its buffer here and has to be cleared by the caller, after the last look at
    // its text.
    var_clear(&r);
}

}  // namespace
