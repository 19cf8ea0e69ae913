// test_vm_compare.cpp: the interpreter's comparisons (a BOOLEAN left on the stack) and
// conditional jumps (which target is taken): NULL and NaN rules, NUMERIC scales, texts
// under case-insensitive and binary collations with trailing blanks and zero bytes, time
// zones, large objects, GUIDs, user-defined values, and which popped cells are released.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "pl/vm/opcodes.h"
#include "pl/vm/vm_values.h"
#include "types/composite/composite.h"
#include "types/composite/udt_value.h"
#include "types/lob/lob.h"
#include "types/registry.h"
#include "vm_cells.h"

using namespace vm_test;

namespace {

using std::string;
// The bytes a BOOLEAN cell holds: unknown is 255, the same byte that boolean(255) puts in a cell,
// so a wanted result can be compared with the cell directly.
const uint8_t T = 1, F = 0, U = 255;

// Packs a time with zone into six bytes, the UTC milliseconds first and the zone minutes at offset
// 4. The copies go field by field because a struct of these two members could carry padding. The
// first argument is already UTC, so tz(x, 480) and tz(x, 0) differ in their last two bytes alone.
OMVar tz(int32_t utc_ms, int16_t zone_min) {
    uint8_t b[6];
    memcpy(b, &utc_ms, 4);
    memcpy(b + 4, &zone_min, 2);
    OMVar v{};
    var_set_bytes(&v, b, 6);
    return v;
}
// The same layout with a wider instant: eight bytes of UTC microseconds, then the zone minutes at
// offset 8, ten bytes in all.
OMVar dtz(int64_t utc_us, int16_t zone_min) {
    uint8_t b[10];
    memcpy(b, &utc_us, 8);
    memcpy(b + 8, &zone_min, 2);
    OMVar v{};
    var_set_bytes(&v, b, 10);
    return v;
}
OMVar lob(const string& s) {
    OMVar v{};
    lob_make_owned(&v, s.data(), static_cast<uint32_t>(s.size()), 0);
    return v;
}
// Fills the bytes with A0, A1 and so on, then replaces the last one. Two results with different
// arguments agree in the first 15 bytes, so a comparison that stopped early would call guid(1) and
// guid(2) equal.
OMVar guid(uint8_t last) {
    uint8_t b[16];
    for (int i = 0; i < 16; i++) b[i] = static_cast<uint8_t>(0xA0 + i);
    b[15] = last;
    OMVar v{};
    var_set_bytes(&v, b, 16);
    return v;
}
OMVar bytes(const std::vector<uint8_t>& b) {
    OMVar v{};
    var_set_bytes(&v, b.data(), static_cast<uint32_t>(b.size()));
    return v;
}
// An object of one INTEGER attribute (NULL when has is false), owned by its cell.
OMVar object(bool has, int32_t x) {
    // With has false the attribute keeps the state make_pls_object gave it; the type is set in
    // both cases. VAR_OWNS_OBJ in the buffer word makes the cell the owner, so clearing the cell
    // is what frees the object.
    PlsObject* o = make_pls_object(1, false);
    *o->attr_types[0] = TYPE_I4;
    if (has) *o->attrs[0] = fixed<int32_t>(x);
    OMVar v{};
    v.len_word = VAR_NOTNULL | VAR_OBJECT;
    v.buf_word = VAR_OWNS_OBJ;
    v.val.ptr = o;
    return v;
}
// The same object's packed form.
OMVar packed_object(int32_t x) {
    // The packed length is asked for first so that the buffer fits exactly. The temporary object
    // can be cleared before the return because the result is built from the vector and not from
    // the object.
    OMVar o = object(true, x);
    PlsObj* p = static_cast<PlsObj*>(o.val.ptr);
    std::vector<uint8_t> b(static_cast<size_t>(get_udt_len(p)));
    pack_udt_data(p, b.data(), static_cast<int>(b.size()));
    var_clear(&o);
    return bytes(b);
}

// Besides labelling failures, the mnemonic decides in the jump test which operand types are
// expected to be released, so its spelling matters there.
string name_of(uint32_t op) { return pl_op_mnemonic(op); }

struct PlVmCompare : ::testing::Test {
    // The static local makes the table initialisation happen once per process, even when the suite
    // is set up again by a repeated run.
    static void SetUpTestSuite() {
        // member comparison of user-defined values reads the built-in descriptors
        static bool registry = (init_dtype_tab(), true);
        (void)registry;
    }
};

}  // namespace

// Each case pushes a, then b, and expects one BOOLEAN in their place. A NULL operand gives unknown
// whatever the condition, while a NaN is an ordinary value that gives a definite true or false.
TEST_F(PlVmCompare, ComparisonsMakeAThreeValuedBoolean) {
    CollationScope ci("utf8_general_ci");
    struct Case {
        uint32_t op;
        OMVar a, b;
        uint8_t want;
    } cases[] = {
        {OP_CMPGI, null_cell(), fixed<int32_t>(5), U},
        {OP_CMPEI, null_cell(), null_cell(), U},
        {OP_CMPLI, fixed<int32_t>(-1), fixed<int32_t>(1), T},  // signed
        {OP_CMPLL, fixed<int64_t>(-1), fixed<int64_t>(0), T},
        {OP_CMPGL, fixed<int64_t>(5), fixed<int64_t>(5), F},
        {OP_CMPGEL, fixed<int64_t>(5), fixed<int64_t>(5), T},
        {OP_CMPNEI, fixed<int32_t>(5), fixed<int32_t>(5), F},
        // against a NaN only <> holds
        {OP_CMPNEF, fixed<float>(NAN), fixed<float>(NAN), T},
        {OP_CMPEF, fixed<float>(NAN), fixed<float>(1), F},
        {OP_CMPGEF, fixed<float>(NAN), fixed<float>(1), F},
        {OP_CMPLEF, fixed<float>(1), fixed<float>(NAN), F},
        {OP_CMPNED, fixed<double>(NAN), fixed<double>(1), T},
        {OP_CMPED, fixed<double>(NAN), fixed<double>(NAN), F},
        {OP_CMPLD, fixed<double>(-0.5), fixed<double>(0), T},
        // NUMERIC: scales aligned, signed
        {OP_CMPEN, num("1.0"), num("1.00"), T},
        {OP_CMPGN, num("-2"), num("-10"), T},
        {OP_CMPLEN, null_cell(), num("1"), U},
        {OP_CMPNEN, num("0"), num("-0"), F},
        // texts as the cells hold them: trailing blanks and zero bytes count
        {OP_CMPES, text("abc"), text("abc "), F},
        {OP_CMPLES, text("abc"), text("abc "), T},
        {OP_CMPES, text(""), text(""), T},
        {OP_CMPLS, text(""), text("a"), T},
        {OP_CMPES, text(string("ab\0", 3)), text("ab"), F},
        {OP_CMPGS, text(string("ab\0", 3)), text("ab"), T},
        {OP_CMPES, text("ABC"), text("abc"), T},  // case folded by the collation
        {OP_CMPGES, null_cell(), text("abc"), U},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(name_of(c.op));
        Stack s;
        s.push(c.a).push(c.b);
        // A bitwise copy of the right operand, taken before the call. The result overwrites the
        // left cell, so the right one, now above the top, is where a release or its absence can be
        // seen.
        OMVar right = s.at(1);
        EXPECT_TRUE(vm_cmp_op(c.op, s.cells, s.top));
        EXPECT_EQ(s.top, 1);
        const OMVar& r = s.at(0);
        EXPECT_EQ(r.len_word, VAR_NOTNULL | 1u);
        EXPECT_EQ(r.buf_word, 0u);
        EXPECT_EQ(r.val.i8, c.want);  // the other seven bytes are zero
        EXPECT_EQ(r.own_buf, nullptr);
        // The opcodes run in groups of six operand types per condition, with N at offset 4 and S
        // at offset 5. OP_CMPES is condition 2, so its distance from OP_CMPGI is 2 * 6 + 5 = 17,
        // and 17 % 6 = 5 means the cells are released.
        bool releases = (c.op - OP_CMPGI) % 6 >= 4;  // N and S
        if (releases) EXPECT_TRUE(is_zeroed(s.at(1)));
        else EXPECT_EQ(memcmp(&s.at(1), &right, sizeof right), 0);
    }
}

// Runs every row through both forms of the comparison, once leaving a BOOLEAN and once choosing a
// target. No row has a NULL, so the two expectations agree. Under utf8_bin "ABC" sorts before
// "abc" because 0x41 is less than 0x61.
TEST_F(PlVmCompare, TextComparisonsFollowTheThreadsCollation) {
    struct Case {
        const char* collation;
        uint32_t op;
        const char* a;
        const char* b;
        uint8_t cmp;  // CMP result
        bool jump;    // CMPJ: first target
    } cases[] = {
        {"utf8_general_ci", OP_CMPES, "ABC", "abc", T, true},
        {"utf8_bin", OP_CMPES, "ABC", "abc", F, false},
        {"utf8_bin", OP_CMPLS, "ABC", "abc", T, true},
        {"utf8_general_ci", OP_CMPES, "\xC3\xA9t\xC3\xA9", "ETE", T, true},  // accents folded
        {"utf8_bin", OP_CMPES, "\xC3\xA9t\xC3\xA9", "ete", F, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(string(c.collation) + " " + name_of(c.op) + " " + c.a + " " + c.b);
        // Built inside the loop because the collation changes from row to row, and before the
        // comparison because that reads the thread's current one.
        CollationScope scope(c.collation);
        Stack s;
        s.push(text(c.a)).push(text(c.b));
        EXPECT_TRUE(vm_cmp_op(c.op, s.cells, s.top));
        EXPECT_EQ(s.at(0).val.i8, c.cmp);
        // the compare-and-jump member of the same condition (CMP = 108 + 6c + 5 for S)
        uint32_t cond = (c.op - OP_CMPGI) / 6;
        // The order must follow the conditions as the opcodes number them: G, L, E, NE, GE, LE.
        // For OP_CMPLS the distance is 1 * 6 + 5 = 11, and 11 / 6 = 1 picks OP_CMPJLS.
        const uint32_t jmp_s[] = {OP_CMPJGS, OP_CMPJLS, OP_CMPJES, OP_CMPJNES, OP_CMPJGES, OP_CMPJLES};
        // Drops the BOOLEAN, which owns no buffer. The texts have to be made again because the
        // first comparison released its operands.
        s.top = 0;
        s.push(text(c.a)).push(text(c.b));
        EXPECT_EQ(vm_cond_jump(jmp_s[cond], s.cells, s.top), c.jump);
        EXPECT_EQ(s.top, 0);
    }
}

// The jump forms do not agree with the plain ones on every text: "ab" with a trailing zero byte
// equals "ab" here, but OP_CMPES calls them different. With NULL both a condition and its opposite
// take the second target, so CMPJNE is not the negation of CMPJE.
TEST_F(PlVmCompare, CompareAndJumpChoosesTheTarget) {
    CollationScope ci("utf8_general_ci");
    // 10:00 at +08:00 and 02:00 at +00:00 are the same instant
    const int32_t two_utc = 2 * 3600 * 1000;
    const int64_t day_us = 86400LL * 1000000;
    struct Case {
        uint32_t op;
        OMVar a, b;
        bool first;
    } cases[] = {
        // NULL never satisfies a condition, <> included
        {OP_CMPJGI, null_cell(), fixed<int32_t>(1), false},
        {OP_CMPJEI, null_cell(), null_cell(), false},
        {OP_CMPJNEI, null_cell(), null_cell(), false},
        {OP_CMPJNEL, fixed<int64_t>(1), null_cell(), false},
        // signed comparison per width
        {OP_CMPJGI1, fixed<int8_t>(-1), fixed<int8_t>(1), false},
        {OP_CMPJLI2, fixed<int16_t>(-32768), fixed<int16_t>(0), true},
        {OP_CMPJGEI, fixed<int32_t>(3), fixed<int32_t>(3), true},
        {OP_CMPJLEL, fixed<int64_t>(4), fixed<int64_t>(3), false},
        {OP_CMPJGL, fixed<int64_t>(1LL << 40), fixed<int64_t>(-1), true},
        // NaN: only <> holds
        {OP_CMPJNEF, fixed<float>(NAN), fixed<float>(NAN), true},
        {OP_CMPJEF, fixed<float>(NAN), fixed<float>(NAN), false},
        {OP_CMPJGEF, fixed<float>(NAN), fixed<float>(1), false},
        {OP_CMPJLED, fixed<double>(1), fixed<double>(NAN), false},
        {OP_CMPJGD, fixed<double>(2), fixed<double>(1), true},
        // BOOLEAN bytes: unknown equals unknown
        {OP_CMPJEB, boolean(255), boolean(255), true},
        {OP_CMPJEB, boolean(1), boolean(255), false},
        {OP_CMPJNEB, boolean(1), boolean(0), true},
        {OP_CMPJEB, null_cell(), null_cell(), false},
        // NUMERIC
        {OP_CMPJEN, num("1.0"), num("1.00"), true},
        {OP_CMPJLN, num("-10"), num("-2"), true},
        {OP_CMPJGEN, num("12345678901234567890.5"), num("12345678901234567890.50"), true},
        // texts: trailing zero bytes dropped, trailing blanks kept
        {OP_CMPJES, text(string("ab\0", 3)), text("ab"), true},
        {OP_CMPJES, text("ab "), text("ab"), false},
        {OP_CMPJLS, text("ab"), text("ab "), true},
        {OP_CMPJES, text(string("\0\0", 2)), text(""), true},
        {OP_CMPJNES, text(string("abcdefghij\0\0", 12)), text("abcdefghij"), false},
        // time zones: the instants alone
        {OP_CMPJETZ, tz(two_utc, 480), tz(two_utc, 0), true},
        {OP_CMPJLTZ, tz(two_utc - 1, 0), tz(two_utc, -300), true},
        {OP_CMPJGETZ, tz(two_utc - 1, 0), tz(two_utc, 0), false},
        {OP_CMPJEDTZ, dtz(day_us, 480), dtz(day_us, -300), true},
        {OP_CMPJGDTZ, dtz(day_us + 1, 0), dtz(day_us, 60), true},
        {OP_CMPJLEDTZ, dtz(day_us + 1, 0), dtz(day_us, 60), false},
        {OP_CMPJNEDTZ, dtz(day_us, 0), null_cell(), false},
        // large objects by content, GUIDs by their 16 bytes
        {OP_CMPJELOB, lob("hello world"), lob("hello world"), true},
        {OP_CMPJELOB, lob("hello world"), lob("hello World"), false},
        {OP_CMPJNELOB, lob("hello"), lob("hello!"), true},
        {OP_CMPJEGUID, guid(1), guid(1), true},
        {OP_CMPJNEGUID, guid(1), guid(2), true},
        {OP_CMPJEGUID, guid(1), guid(2), false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(name_of(c.op));
        Stack s;
        s.push(c.a).push(c.b);
        // Bitwise copies for the inline types, whose popped cells must keep every byte. For the
        // releasing types they are not looked at, since the buffers they may point to are gone
        // after the call.
        OMVar before[2] = {s.at(0), s.at(1)};
        EXPECT_EQ(vm_cond_jump(c.op, s.cells, s.top), c.first);
        EXPECT_EQ(s.top, 0);
        // N, S, TZ, DTZ, LOB and GUID release both cells; the inline ones leave them
        string m = name_of(c.op);
        // The type is read from the end of the mnemonic. "TZ" also catches DTZ, and "LOB" has to
        // be searched for because its last letter B is shared with BOOLEAN, whose cells stay as
        // they were.
        bool releases = m.back() == 'N' || m.back() == 'S' || m.find("TZ") != string::npos ||
                        m.find("LOB") != string::npos || m.find("GUID") != string::npos;
        for (int i = 0; i < 2; i++) {
            if (releases) EXPECT_TRUE(is_zeroed(s.at(i))) << i;
            else EXPECT_EQ(memcmp(&s.at(i), &before[i], sizeof(OMVar)), 0) << i;
        }
    }
}

// Two expectations per row are needed because a NULL attribute or a NULL operand makes both jumps
// fail. Packed and in-memory forms can be mixed on either side, and packed values of 3 and 4 bytes
// count as different.
TEST_F(PlVmCompare, UserDefinedValuesInMemoryAndPacked) {
    struct Case {
        const char* what;
        OMVar a, b;
        bool eq, ne;  // the targets CMPJEUDT and CMPJNEUDT take
    } cases[] = {
        {"equal objects", object(true, 7), object(true, 7), true, false},
        {"different objects", object(true, 7), object(true, 8), false, true},
        {"a NULL attribute: not comparable", object(false, 0), object(false, 0), false, false},
        {"in memory against packed", object(true, 7), packed_object(7), true, false},
        {"packed against in memory", packed_object(7), object(true, 8), false, true},
        {"packed of different lengths", bytes({1, 2, 3}), bytes({1, 2, 3, 4}), false, true},
        {"a NULL operand", object(true, 7), null_cell(), false, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both opcodes run on the same two values, which works only because this comparison
        // releases nothing: the second pass pushes the pointers the first one used.
        for (uint32_t op : {uint32_t{OP_CMPJEUDT}, uint32_t{OP_CMPJNEUDT}}) {
            Stack s;
            s.push(c.a).push(c.b);
            EXPECT_EQ(vm_cond_jump(op, s.cells, s.top), op == OP_CMPJEUDT ? c.eq : c.ne);
            EXPECT_EQ(s.top, 0);
            // nothing released: the values are still there above the top
            EXPECT_EQ(memcmp(&s.at(0), &c.a, sizeof(OMVar)), 0);
            EXPECT_EQ(memcmp(&s.at(1), &c.b, sizeof(OMVar)), 0);
            // Overwritten and not cleared: the cells share their objects with the case, so freeing
            // them here would leave the second opcode and the var_clear calls below with dead
            // pointers.
            s.at(0) = null_cell();  // owned by the case, released below
            s.at(1) = null_cell();
        }
        var_clear(&c.a);
        var_clear(&c.b);
    }
}

// Byte 2 takes the first target as 1 does, so the test is not for the value 1 exactly, while 255
// is excluded. The integer 9 underneath shows that one cell is popped, and the popped BOOLEAN
// keeps its bytes.
TEST_F(PlVmCompare, JtrueTakesTheFirstTargetOnlyForTrue) {
    struct Case {
        OMVar v;
        bool first;
    } cases[] = {{boolean(1), true}, {boolean(0), false}, {boolean(255), false}, {boolean(2), true}};
    for (Case& c : cases) {
        Stack s;
        s.push(fixed<int32_t>(9)).push(c.v);
        EXPECT_EQ(vm_cond_jump(OP_JTRUE, s.cells, s.top), c.first) << int(c.v.val.b[0]);
        EXPECT_EQ(s.top, 1);
        EXPECT_EQ(memcmp(&s.at(1), &c.v, sizeof(OMVar)), 0);
    }
    // a comparison with NULL makes unknown, which JTRUE does not take
    Stack s;
    // One cell is left after the comparison and none after the jump, so the pair consumes both
    // operands.
    s.push(null_cell()).push(fixed<int32_t>(5));
    EXPECT_TRUE(vm_cmp_op(OP_CMPGI, s.cells, s.top));
    EXPECT_FALSE(vm_cond_jump(OP_JTRUE, s.cells, s.top));
    EXPECT_EQ(s.top, 0);
}

namespace {
// This store fails as soon as a stored value is opened. If the comparison still went on to read,
// never_read would record a test failure.
void refusing_open(LobCtl*, const uint8_t*, bool) { om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void never_read(LobCtl*, uint64_t, void*, uint32_t) { ADD_FAILURE() << "read without open"; }
const LobStoreOps refusing_store = {refusing_open, never_read};
}  // namespace

// The left operand refers to a stored value and fails on open; the right one is an owned value
// that needs releasing even though the comparison never finishes.
TEST_F(PlVmCompare, ErrorsOfCompareRoutinesLeaveWithCellsReleased) {
    const LobStoreOps* saved = lob_store_ops;
    lob_store_ops = &refusing_store;
    Blob stored{};
    blob_set_tag(&stored, LOB_TAG_STORED);
    OMVar cell{};
    // The cell points at a Blob that lives on this function's stack. The buffer word stays zero,
    // without VAR_OWNS_OBJ, so releasing the cell must not free the Blob.
    cell.len_word = VAR_NOTNULL | VAR_OBJECT | VAR_INDIRECT | 16u;
    cell.val.ptr = &stored;
    Stack s;
    s.push(cell).push(lob("abc"));
    try {
        // Expected to throw, so the next line is reached only when the error is lost.
        vm_cond_jump(OP_CMPJELOB, s.cells, s.top);
        ADD_FAILURE() << "no error";
    } catch (const OMEx1& e) {
        EXPECT_EQ(e.number, ERR_NO_SUPPORT);
    }
    // The store table is a global, so the previous one is put back before the stack is examined
    // and before later tests use large objects.
    lob_store_ops = saved;
    EXPECT_EQ(s.top, 0);
    EXPECT_TRUE(is_zeroed(s.at(0)));
    EXPECT_TRUE(is_zeroed(s.at(1)));
}
