// test_value.cpp: the value cell's writing rules (inline and out-of-line data, buffer
// growth and reuse, NULL, truth values, move and assign) and the type descriptors
// (lookups, sizes, copies and comparisons).
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "nodes/copy.h"
#include "types/charset.h"
#include "types/value.h"
#include "registry_setup.h"

namespace {

// Checks how OMVar cells hold their bytes by driving the var_ writers and reading back both the
// value and the raw words, then checks the type descriptors through lookups, preset lengths,
// cloning and comparison. Texts come back through text_of, which builds its string from the cell's
// own length, so zero bytes stored after the text do not show up in it. The cells start zeroed,
// and those that may own a buffer end with var_clear. The descriptor tests call
// ensure_type_registry before using the SysType pointers, and two of them change shared state
// (g_cata_caps, the session's db_charset) that later tests rely on being put back.
std::string text_of(const OMVar& v) { return std::string(static_cast<const char*>(var_data(&v)), var_len(&v)); }

TEST(ValueCell, LayoutIs24Bytes) {
    EXPECT_EQ(sizeof(OMVar), 24u);
    OMVar v = {};
    v.val.i8 = 0x0102030405060708LL;
    EXPECT_EQ(static_cast<void*>(&v.val), static_cast<void*>(reinterpret_cast<char*>(&v) + 8));
}

// The two closing zero bytes take part in the choice of place: "abcdef" needs 6 + 2 = 8 bytes and
// fits the value area, "abcdefg" needs 9 and goes out of line.
TEST(ValueCell, SetStrKeepsTwoZeroBytesInlineUpToSix) {
    struct Case {
        const char* text;
        bool inline_expected;
    } cases[] = {{"abcdef", true}, {"abcdefg", false}, {"", true}};
    for (const Case& c : cases) {
        OMVar v = {};
        SetStr(&v, c.text, static_cast<uint32_t>(strlen(c.text)));
        EXPECT_FALSE(var_is_null(&v));
        EXPECT_EQ(text_of(v), c.text);
        EXPECT_EQ((v.len_word & VAR_INDIRECT) == 0, c.inline_expected) << c.text;
        const char* d = static_cast<const char*>(var_data(&v));
        size_t n = strlen(c.text);
        EXPECT_EQ(d[n], 0);
        EXPECT_EQ(d[n + 1], 0);
        if (!c.inline_expected) {
            // A first buffer is made to the exact need, here 7 + 2 = 9 bytes; doubling comes only
            // when an existing buffer is outgrown.
            EXPECT_EQ(var_cap(&v), n + 2);
        }
        var_clear(&v);
    }
}

// Unlike SetStr, this writer leaves no room for zero bytes after the text, so all eight bytes can
// hold data and a reader must go by the length.
TEST(ValueCell, SetStrVarStoresEightBytesInlineAndNullForNullPointer) {
    OMVar v = {};
    SetStrVar(&v, "12345678");
    EXPECT_EQ(v.len_word & VAR_INDIRECT, 0u);
    EXPECT_EQ(v.own_buf, nullptr);
    EXPECT_EQ(text_of(v), "12345678");
    SetStrVar(&v, nullptr);
    EXPECT_TRUE(var_is_null(&v));
}

TEST(ValueCell, OwnBufferGrowsToTwiceTheNeedAndIsReused) {
    OMVar v = {};
    std::string s16(16, 'a'), s20(20, 'b'), s30(30, 'c'), s12(12, 'd');
    var_set_bytes(&v, s16.data(), 16);
    EXPECT_EQ(var_cap(&v), 16u);
    var_set_bytes(&v, s20.data(), 20);
    // 20 bytes do not fit the 16 held, so the new buffer is 2 * 20 = 40 bytes; the 30 bytes
    // written next fit it and the pointer stays the same.
    EXPECT_EQ(var_cap(&v), 40u);
    void* buf = v.own_buf;
    var_set_bytes(&v, s30.data(), 30);
    EXPECT_EQ(v.own_buf, buf);
    EXPECT_EQ(var_cap(&v), 40u);
    EXPECT_EQ(text_of(v), s30);
    // NULL leaves the buffer for the next value
    var_set_null(&v);
    EXPECT_TRUE(var_is_null(&v));
    EXPECT_EQ(v.own_buf, buf);
    var_set_bytes(&v, s12.data(), 12);
    EXPECT_EQ(v.own_buf, buf);
    EXPECT_EQ(text_of(v), s12);
    // a value taken from the cell's own buffer survives being written back
    var_set_bytes(&v, static_cast<const char*>(v.own_buf) + 2, 10);
    // Bytes 2 to 11 of the buffer were written to its bytes 0 to 9, so source and target overlap
    // and the buffer must not be freed or replaced before the copy.
    EXPECT_EQ(text_of(v), std::string(10, 'd'));
    var_clear(&v);
    EXPECT_EQ(v.own_buf, nullptr);
    EXPECT_EQ(v.len_word | v.buf_word, 0u);
}

TEST(ValueCell, ValueLongerThanTheLengthFieldIsRefused) {
    OMVar v = {};
    try {
        // The smallest length the field cannot hold; the refusal must come before the cell is
        // touched, as the checks after the catch show.
        var_reserve(&v, VAR_LEN_MASK + 1u);  // the byte writers ask for room first
        ADD_FAILURE() << "accepted";
    } catch (const OMEx& e) {
        EXPECT_EQ(e.level, ERR_LVL_ERROR);
        EXPECT_EQ(e.number, ERR_STRING_TOO_LONG);
    }
    EXPECT_TRUE(var_is_null(&v));
    EXPECT_EQ(v.own_buf, nullptr);
}

TEST(ValueCell, WritersKeepTheBitsTheyDoNotOwn) {
    OMVar v = {};
    v.len_word = VAR_RESERVED30;
    v.buf_word = VAR_GLOBAL | VAR_COL_CHANGED;
    var_set_fixed(&v, 4);
    v.val.i4 = -7;
    EXPECT_EQ(v.len_word, VAR_RESERVED30 | VAR_NOTNULL | 4u);
    var_set_bytes(&v, "0123456789", 10);
    EXPECT_EQ(v.len_word & VAR_RESERVED30, VAR_RESERVED30);
    // Masked to the two flags, because storing ten bytes out of line may change other bits of the
    // word.
    EXPECT_EQ(v.buf_word & (VAR_GLOBAL | VAR_COL_CHANGED), VAR_GLOBAL | VAR_COL_CHANGED);
    var_set_null(&v);
    EXPECT_EQ(v.len_word & VAR_RESERVED30, VAR_RESERVED30);
    // Setting NULL also zeroes the value area, which held the pointer to the ten bytes, so no
    // stale pointer is left there.
    EXPECT_EQ(v.val.i8, 0);
    var_clear(&v);
}

TEST(ValueCell, BooleanCellsAreThreeValued) {
    OMVar v = {};
    var_set_bool(&v, 1);
    EXPECT_EQ(var_truth(&v), 1);
    var_set_bool(&v, 0);
    EXPECT_EQ(var_truth(&v), 0);
    var_set_unknown(&v);
    EXPECT_FALSE(var_is_null(&v));
    EXPECT_EQ(var_len(&v), 1u);
    // Unknown has length 1 yet fills four bytes, so it reads as -1 through i4 as well as through
    // its single byte.
    EXPECT_EQ(v.val.i4, -1);  // first four value bytes 0xFF
    EXPECT_LT(var_truth(&v), 0);
    var_set_null(&v);
    EXPECT_EQ(var_truth(&v), 0);  // a NULL cell counts as false
}

TEST(ValueCell, MoveHandsTheBufferOverOnce) {
    OMVar src = {}, dst = {};
    std::string s(40, 'x');
    var_set_bytes(&src, s.data(), 40);
    void* buf = src.own_buf;
    // Ownership passes to dst while src keeps pointing at the same bytes, so src may be read only
    // as long as dst holds the buffer; hence dst is cleared last.
    var_move(&src, &dst);
    EXPECT_EQ(dst.own_buf, buf);
    EXPECT_EQ(src.own_buf, nullptr);
    EXPECT_EQ(var_cap(&src), 0u);
    EXPECT_EQ(text_of(src), s);  // the source still reads the data as a view
    var_clear(&src);             // frees nothing
    EXPECT_EQ(text_of(dst), s);
    var_clear(&dst);
}

TEST(ValueCell, AssignMovesOwnedDataAndCopiesTheRest) {
    // owned out-of-line data is moved
    OMVar a = {}, b = {};
    std::string s(20, 'q');
    var_set_bytes(&a, s.data(), 20);
    void* buf = a.own_buf;
    var_assign(&a, &b);
    EXPECT_EQ(b.own_buf, buf);
    EXPECT_EQ(a.own_buf, nullptr);
    // data the source does not own is copied into the target's own buffer
    OMVar view = {};
    // A view built by hand: the length is 20, the data is indirect and own_buf stays null, which
    // is how var_assign can tell that the bytes belong to another cell.
    view.len_word = VAR_NOTNULL | VAR_INDIRECT | 20;
    view.val.ptr = b.own_buf;
    OMVar c = {};
    var_assign(&view, &c);
    EXPECT_NE(c.own_buf, nullptr);
    EXPECT_NE(c.own_buf, b.own_buf);
    EXPECT_EQ(text_of(c), s);
    // inline values are copied inline; NULL stays NULL
    OMVar i = {}, j = {};
    var_set_fixed(&i, 4);
    i.val.i4 = 42;
    var_assign(&i, &j);
    EXPECT_EQ(j.val.i4, 42);
    EXPECT_EQ(var_len(&j), 4u);
    var_set_null(&i);
    var_assign(&i, &j);
    EXPECT_TRUE(var_is_null(&j));
    var_clear(&a);
    var_clear(&b);
    var_clear(&c);
}

TEST(TypeDescriptors, LookupsByNameAndNumber) {
    ensure_type_registry();
    EXPECT_EQ(get_sys_type("integer"), SysTypeI4);
    EXPECT_EQ(get_sys_type("INTERVAL DAY TO SECOND"), SysTypeD2S);
    EXPECT_EQ(get_sys_type("NOSUCH"), nullptr);
    // names compare exactly while the catalog is case-sensitive
    bool caps = g_cata_caps;
    // The flag is global, so its old value is saved above and restored before the other lookups.
    g_cata_caps = false;
    EXPECT_EQ(get_sys_type("integer"), nullptr);
    EXPECT_EQ(get_sys_type("INTEGER"), SysTypeI4);
    g_cata_caps = caps;
    // The cast picks the overload that takes a name.
    EXPECT_EQ(get_sys_type(static_cast<const char*>(nullptr)), nullptr);
    // A lookup by number answers an unknown type with SysTypeNull, whereas a lookup by name
    // answers with a null pointer.
    for (TypeID id : {31, 40, 46, 1008, 0, -3}) EXPECT_EQ(get_sys_type(id), SysTypeNull) << id;
    EXPECT_EQ(get_sys_type(TYPE_STREAM), SysTypeStream);
    EXPECT_STREQ(SysTypeStream->name, "");
    EXPECT_EQ(SysTypeRefCur->type_id, TYPE_REFCUR);
    EXPECT_EQ(SysTypeRefCur->tag, TTYPE_TAG_CURSOR);
    EXPECT_STREQ(SysTypeRefCur->name, "REFCUR");
    // every slot the table names is filled; the others stay empty
    int filled = 0;
    for (int i = 0; i < SYS_DTYPE_SLOTS; i++) {
        if (sys_dtypes[i]) {
            filled++;
            EXPECT_EQ(sys_dtypes[i]->type_id, i);
        }
    }
    // A new built-in type changes this count, and the list of gaps below if it takes one of those
    // numbers.
    EXPECT_EQ(filled, 40);
    for (int i : {0, 31, 40, 41, 42, 43, 46, 47}) EXPECT_EQ(sys_dtypes[i], nullptr) << i;
    TType* pg = get_sys_type(TYPE_POLYGON);
    EXPECT_EQ(pg->base_type, TYPE_GEOMETRY);
    EXPECT_EQ(pg->is_lob, 1);
    EXPECT_EQ(SysTypeClob->len, 16);
    EXPECT_EQ(SysTypeChar->len, -1);
}

// A CHAR length is the character count times the longest character, 10 * 4 = 40, and a count of 0
// is taken as one character. For NUMERIC, no precision (-1) gives the same 17 bytes as precision
// 38.
TEST(TypeDescriptors, PresetLengths) {
    ensure_type_registry();
    struct Case {
        TType* type;
        int prec;
        int expect;
    } cases[] = {
        {SysTypeNum, prec_word(39, 0), 17},
        {SysTypeNum, prec_word(10, 2), 6},
        {SysTypeNum, -1, 17},
        {SysTypeNum, prec_word(38, 0), 17},
        {SysTypeNum, prec_word(0, 0), 2},
        {SysTypeI8, -1, 8},
        {SysTypeChar, 0, 4},
        {SysTypeChar, 10, 40},
        {SysTypeBin, 10, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(get_preset_dlen(c.type, c.prec), c.expect) << c.type->name << " " << c.prec;
    // CHAR counts the database character set's longest character
    CharSet cs = {};
    cs.mbmaxlen = 3;
    Thd* thd = _curr_thd;
    ASSERT_NE(thd, nullptr);
    CharSet* saved = thd->db_charset;
    // The session now points at a local variable, so the saved set must be put back before this
    // function returns.
    thd->db_charset = &cs;
    EXPECT_EQ(get_preset_dlen(SysTypeChar, 0), 3);
    EXPECT_EQ(get_preset_dlen(SysTypeChar, 5), 15);
    thd->db_charset = saved;
}

TEST(TypeDescriptors, CloneAndCompare) {
    ensure_type_registry();
    TType* c = clone_type(curr_mem(), SysTypeNum);
    ASSERT_NE(c, SysTypeNum);
    EXPECT_STREQ(c->name, "NUMERIC");
    EXPECT_NE(c->name, SysTypeNum->name);
    EXPECT_TRUE(is_same_type(c, SysTypeNum));
    EXPECT_FALSE(is_same_type(SysTypeI4, SysTypeI8));
    // Two null descriptors do not count as the same type, so callers cannot use this as a plain
    // pointer comparison.
    EXPECT_FALSE(is_same_type(nullptr, nullptr));
    TType shared = *SysTypeI4;
    shared.shared = 1;
    // A descriptor marked shared is handed back uncopied, so a caller of clone_type may not assume
    // the result is its own to change.
    EXPECT_EQ(clone_type(curr_mem(), &shared), &shared);
    // records: same members' flags and types
    TypeMember m1[2] = {{nullptr, 1, 0, SysTypeI4, -1, nullptr}, {nullptr, 0, 0, SysTypeChar, 10, nullptr}};
    TType rec = {};
    rec.type_id = TYPE_RECORD;
    rec.tag = TTYPE_TAG_RECORD;
    rec.name = const_cast<char*>("R");
    rec.n_members = 2;
    rec.members = m1;
    TType* rc = clone_type(curr_mem(), &rec);
    EXPECT_EQ(rc->n_members, 2);
    EXPECT_NE(rc->members, m1);
    EXPECT_TRUE(is_same_type(rc, &rec));
    // The clone has its own member array, so this changes only rc; rec keeps flag1 = 1 and the two
    // stop matching.
    rc->members[0].flag1 = 0;
    EXPECT_FALSE(is_same_type(rc, &rec));
}

}  // namespace
