// test_convert.cpp: the converter matrix and convert_data, the implicit-conversion
// scores, the conversion tests, the common types (order-dependent NUMERIC scale) and
// the ALTER TABLE type-change test.
#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/containers/list.h"
#include "registry_setup.h"
#include "types/seams/udt_lookup.h"

namespace {

// Tests the type-conversion layer, mostly by running tables of type pairs through one function and
// comparing the answers. Types appear in two forms: numeric ids, which index the converter matrix,
// and pointers to shared descriptors, which are compared by address. The fixture sets up the type
// registry before each test body, a step that a plain TEST would lose. One test replaces the
// global lookup for user-defined types and has to put it back before it ends.
class Convert : public ::testing::Test {
protected:
    void SetUp() override { ensure_type_registry(); }
};

TEST_F(Convert, MatrixKeepsTheLaterEntryOfAPair) {
    int pairs = 0;
    // The matrix has one slot per source and target pair, so a pair listed twice still fills one
    // slot; that accounts for the five missing from CONV_COUNT.
    for (const ConvEntry* e : convertor_tab) pairs += e != nullptr;
    EXPECT_EQ(pairs, CONV_COUNT - 5);  // TINYINT, SMALLINT, INTEGER, BIGINT and DATE to CHAR are listed twice
    // The slot number is the source id times CONV_DIM plus the target id; swapping the ids would
    // look up the reverse conversion.
    const ConvEntry* e = convertor_tab[TYPE_I1 * CONV_DIM + TYPE_CHAR];
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e, &bldin_convertors[14]);  // the second TINYINT -> CHAR entry
    EXPECT_EQ(convertor_tab[TYPE_R8 * CONV_DIM + TYPE_NUM]->loss, 1);
    EXPECT_EQ(convertor_tab[TYPE_BOOL * CONV_DIM + TYPE_I4], nullptr);
}

// The score is a rank, with 0 for pairs that have no implicit conversion. It can be negative: BIN
// to BOOL scores -6, so testing for "above 0" and for "not 0" give different answers. I4 to itself
// scores 25, to I8 24 and to R8 21.
TEST_F(Convert, ConversionScores) {
    struct Case {
        TType* from;
        TType* to;
        int score;
    } cases[] = {
        {SysTypeI4, SysTypeI8, 24},     {SysTypeI4, SysTypeR4, 24},   {SysTypeI4, SysTypeR8, 21},
        {SysTypeChar, SysTypeR8, 34},   {SysTypeChar, SysTypeI1, 28}, {SysTypeChar, SysTypeBool, 27},
        {SysTypeBin, SysTypeBool, -6},  {SysTypeBin, SysTypeR8, 1},   {SysTypeI4, SysTypeI4, 25},
        {SysTypeNull, SysTypeDate, 25}, {SysTypeI4, SysTypeNull, 0},  {SysTypeBool, SysTypeI4, 0},
        {SysTypeI8, SysTypeBool, 0},  // converter exists, no implicit conversion
        {SysTypeD2S, SysTypeNum, 0},  // likewise
        {nullptr, nullptr, 25},       // two missing operands: the prefix-operator case
        {SysTypeI4, nullptr, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(get_conver_core(c.from, c.to), c.score)
            << (c.from ? c.from->name : "null") << " -> " << (c.to ? c.to->name : "null");
}

TEST_F(Convert, ConvertDataMovesOrCallsTheConverter) {
    // same id without a matrix entry: moved
    OMVar a = {}, b = {};
    std::string s(30, 'z');
    var_set_bytes(&a, s.data(), 30);
    // The address is noted before the call to tell a move from a copy: afterwards the target must
    // hold this very buffer and the source null.
    void* buf = a.own_buf;
    EXPECT_TRUE(convert_data(&a, TYPE_BIN, &b, TYPE_BIN, 30));
    EXPECT_EQ(b.own_buf, buf);
    EXPECT_EQ(a.own_buf, nullptr);
    // The buffer now belongs to b, so b is the one to clear.
    var_clear(&b);
    OMVar i = {}, j = {};
    var_set_fixed(&i, 4);
    i.val.i4 = 9;
    EXPECT_TRUE(convert_data(&i, TYPE_I4, &j, TYPE_I4, -1));
    EXPECT_EQ(j.val.i4, 9);
    // a spatial kind goes to its base type by moving
    EXPECT_TRUE(convert_data(&i, TYPE_POLYGON, &j, TYPE_GEOMETRY, -1));
    // CHAR to CHAR goes through its same-type converter (fitting the declared length)
    OMVar t = {}, u = {};
    SetStrVar(&t, "abc  ");
    // Equal ids do not mean a move here. The five bytes come out as the three of "abc": the
    // trailing blanks go, although a length of 10 would have held them.
    EXPECT_TRUE(convert_data(&t, TYPE_CHAR, &u, TYPE_CHAR, 10));
    EXPECT_EQ(std::string(static_cast<const char*>(var_data(&u)), var_len(&u)), "abc");
    var_clear(&u);
    // a pair without a conversion leaves the target untouched
    j.val.i4 = 77;
    // Failure is reported by the return value; the 77 stored beforehand would reveal a stray
    // write.
    EXPECT_FALSE(convert_data(&i, TYPE_BOOL, &j, TYPE_DATE, -1));
    EXPECT_EQ(j.val.i4, 77);
}

// The answer depends on direction: DT goes to DTZ but not back, and POLYGON to GEOMETRY but not
// back.
TEST_F(Convert, CanConvert) {
    struct Case {
        TypeID from, to;
        bool yes;
    } cases[] = {
        {TYPE_I4, TYPE_CHAR, true},
        {TYPE_NULL, TYPE_GEOMETRY, true},
        {TYPE_BOOL, TYPE_BOOL, true},
        {TYPE_BOOL, TYPE_I4, false},
        {TYPE_POLYGON, TYPE_GEOMETRY, true},
        {TYPE_CLOB, TYPE_BLOB, true},
        {TYPE_GEOMETRY, TYPE_BLOB, true},
        {TYPE_DT, TYPE_DTZ, true},
        {TYPE_DTZ, TYPE_DT, false},
        {TYPE_GEOMETRY, TYPE_POLYGON, false},
        {TYPE_I4, 1500, false},
        {TYPE_REFCUR, TYPE_REFCUR, true},
    };
    for (const Case& c : cases) EXPECT_EQ(can_convert(c.from, -1, c.to, -1), c.yes) << c.from << "->" << c.to;
    EXPECT_TRUE(can_convert(get_sys_type(TYPE_POLYLINE), get_sys_type(TYPE_GEOMETRY)));
    EXPECT_FALSE(can_convert(SysTypeI4, nullptr));
    EXPECT_TRUE(can_convert(SysTypeNull, SysTypeBlob));
}

// Type numbers from 1014 are user-defined types, looked up through the catalog's seam: a
// subtype (its base kind is the object kind) converts to an object type, the parent to
// nothing but itself; an unknown number converts only from NULL.
TEST_F(Convert, CanConvertLooksUserDefinedTypesUp) {
    // Static, because a member function of the local struct below uses them, and a local struct
    // cannot refer to automatic variables of the enclosing function.
    static TType parent{}, sub{};
    parent.type_id = 1001;
    parent.obj_id = 1014;
    sub.type_id = 1001;
    sub.obj_id = 1015;
    // This base kind is what makes sub a subtype. No field set here links it to 1014, so the yes
    // for 1015 to 1014 does not rest on a stored parent id.
    sub.base_type = 1001;
    struct Fake {
        static TType* by_id(int id) { return id == 1014 ? &parent : id == 1015 ? &sub : nullptr; }
    };
    static const UdtLookupOps fake = {Fake::by_id, nullptr};
    // The lookup pointer is global, so later tests in the process would keep using the fake if it
    // were not restored. The checks in between are EXPECT, which carry on after a failure, so the
    // restoring line is still reached.
    const UdtLookupOps* saved = udt_lookup_ops;
    udt_lookup_ops = &fake;
    struct Case {
        TypeID from, to;
        bool yes;
    } cases[] = {
        {1015, 1014, true}, {1014, 1015, false}, {1014, 1014, true}, {TYPE_NULL, 1014, true},
        {1014, TYPE_I4, false}, {TYPE_I4, 1015, false}, {1015, 1099, false}, {1099, 1014, false},
    };
    for (const Case& c : cases) EXPECT_EQ(can_convert(c.from, -1, c.to, -1), c.yes) << c.from << "->" << c.to;
    udt_lookup_ops = saved;
}

// A null expected value means the pair has no common type. NULL or a missing operand yields the
// other side, and two different spatial kinds meet in GEOMETRY.
TEST_F(Convert, CommonTypes) {
    struct Case {
        TType* a;
        TType* b;
        TType* expect;
    } cases[] = {
        {SysTypeNum, SysTypeBool, nullptr},
        {SysTypeChar, SysTypeDate, SysTypeDate},
        {SysTypeI2, SysTypeChar, SysTypeI8},
        {SysTypeBool, SysTypeI4, SysTypeBool},
        {SysTypeI4, SysTypeR8, SysTypeR8},
        {SysTypeNull, SysTypeI4, SysTypeI4},
        {SysTypeI4, SysTypeNum, SysTypeNum},
        {nullptr, SysTypeI4, SysTypeI4},
        {get_sys_type(TYPE_POLYGON), get_sys_type(TYPE_POLYLINE), get_sys_type(TYPE_GEOMETRY)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(get_common_type(c.a, c.b), c.expect)
            << (c.a ? c.a->name : "null") << " , " << (c.b ? c.b->name : "null");
    // The overload on ids is checked separately: CHAR with NULL gives NULL here, while the
    // descriptor form turned NULL with I4 into I4. A missing common type is TYPE_NONE, not a null
    // pointer.
    EXPECT_EQ(get_common_type(TYPE_CHAR, TYPE_I4), TYPE_I4);
    EXPECT_EQ(get_common_type(TYPE_CHAR, TYPE_NULL), TYPE_NULL);
    EXPECT_EQ(get_common_type(TYPE_NUM, TYPE_BOOL), TYPE_NONE);
    EXPECT_EQ(get_common_type(TYPE_I2, TYPE_I8), TYPE_I8);

    // Appending to nullptr starts a new list. I2 with I4 gives I4, and the NULL at the end leaves
    // that unchanged.
    List* l = lappend(lappend(lappend(nullptr, SysTypeI2), SysTypeI4), SysTypeNull);
    EXPECT_EQ(get_common_type(l), SysTypeI4);
    List* bad = lappend(lappend(nullptr, SysTypeNum), SysTypeBool);
    EXPECT_EQ(get_common_type(bad), nullptr);

    // IF and IFNULL have rules of their own: I4 with I2 widens to I8, CHAR wins over I4, and DATE
    // with DT falls back to CHAR.
    struct IfCase {
        TType* a;
        TType* b;
        TType* expect;
    } ifs[] = {
        {SysTypeI4, SysTypeI2, SysTypeI8},       {SysTypeR4, SysTypeI4, SysTypeR8},
        {SysTypeNum, SysTypeR4, SysTypeR8},      {SysTypeNum, SysTypeI4, SysTypeNum},
        {SysTypeI4, SysTypeNum, SysTypeNum},     {SysTypeI4, SysTypeR8, SysTypeR8},
        {SysTypeChar, SysTypeI4, SysTypeChar},   {SysTypeDate, SysTypeDt, SysTypeChar},
        {SysTypeNull, SysTypeDate, SysTypeDate},
    };
    for (const IfCase& c : ifs)
        EXPECT_EQ(get_common_type_for_if_ifnull(c.a, c.b), c.expect) << c.a->name << "," << c.b->name;
}

TEST_F(Convert, CommonPrecisionWordsDependOnOrder) {
    DType big{nullptr, SysTypeI8, -1};
    DType num{nullptr, SysTypeNum, prec_word(10, 2)};
    DType r = get_common_dtype(big, num);
    EXPECT_EQ(r.type, SysTypeNum);
    EXPECT_EQ(r.prec, prec_word(38, 2));
    // With I8 first the NUM scale of 2 survived; swapping the operands makes it 6. Code that
    // reorders operands therefore changes the result type.
    r = get_common_dtype(num, big);
    EXPECT_EQ(r.prec, prec_word(38, 6));
    DType n5{nullptr, SysTypeNum, prec_word(20, 8)};
    // Two NUM operands give the same word in both orders: precision 38 and the larger scale, 8
    // rather than 2.
    EXPECT_EQ(get_common_dtype(num, n5).prec, prec_word(38, 8));
    EXPECT_EQ(get_common_dtype(n5, num).prec, prec_word(38, 8));

    DType ch10{lappend(nullptr, SysTypeI4), SysTypeChar, 10};
    DType i4{nullptr, SysTypeI4, -1};
    r = get_common_dtype(ch10, i4);
    EXPECT_EQ(r.type, SysTypeI8);
    // The CHAR length stays in the precision word although the result is I8, while the list
    // attached to the CHAR operand is dropped.
    EXPECT_EQ(r.prec, 10);
    EXPECT_EQ(r.list, nullptr);
    r = get_common_dtype_for_if_ifnull(ch10, i4);
    EXPECT_EQ(r.type, SysTypeChar);
    EXPECT_EQ(r.prec, 32);
    DType ch40{nullptr, SysTypeChar, 40}, ch0{nullptr, SysTypeChar, 0};
    EXPECT_EQ(get_common_dtype(ch10, ch40).prec, 40);
    // Length 0 is not weighed as a number: the larger of 10 and 0 would be 10, yet the result is
    // -1.
    EXPECT_EQ(get_common_dtype(ch10, ch0).prec, -1);
}

// NUM targets are judged by their integer digits. I1 needs three, so NUM(4,2) with two gives 2 and
// NUM(5,2) with three gives 1; I4 needs ten, so NUM(9,0) gives 2 and NUM(10,0) gives 1. A smaller
// scale also gives 2, even where the integer part grows, as in NUM(10,2) to NUM(10,1).
TEST_F(Convert, AlterTableTypeChanges) {
    struct Case {
        TypeID from;
        // The precision words are packed precision and scale for NUM and a length for CHAR; -1
        // means none is declared.
        int32_t fp;
        TypeID to;
        int32_t tp;
        // The result has three values, so it must not be read as a boolean: 0 is the refusal, as
        // for CHAR to I4, while 1 and 2 tell apart changes such as lengthening a CHAR (1) and
        // shortening it (2).
        int expect;
    } cases[] = {
        {TYPE_NUM, prec_word(10, 2), TYPE_NUM, prec_word(12, 2), 1},
        {TYPE_NUM, prec_word(10, 2), TYPE_NUM, prec_word(8, 2), 2},
        {TYPE_NUM, prec_word(10, 2), TYPE_NUM, prec_word(10, 1), 2},
        {TYPE_NUM, -1, TYPE_NUM, prec_word(10, 2), 2},
        {TYPE_NUM, prec_word(10, 2), TYPE_NUM, -1, 1},
        {TYPE_CHAR, 10, TYPE_CHAR, 20, 1},
        {TYPE_CHAR, 20, TYPE_CHAR, 10, 2},
        {TYPE_CHAR, 0, TYPE_CHAR, 10, 2},
        {TYPE_I4, -1, TYPE_I4, -1, 1},
        {TYPE_NULL, -1, TYPE_I4, -1, 1},
        {TYPE_I4, -1, TYPE_NULL, -1, 0},
        {TYPE_I1, -1, TYPE_R8, -1, 1},
        {TYPE_I1, -1, TYPE_NUM, prec_word(4, 2), 2},
        {TYPE_I1, -1, TYPE_NUM, prec_word(5, 2), 1},
        {TYPE_I2, -1, TYPE_I1, -1, 2},
        {TYPE_I4, -1, TYPE_I8, -1, 1},
        {TYPE_I4, -1, TYPE_R4, -1, 2},
        {TYPE_I4, -1, TYPE_NUM, prec_word(9, 0), 2},
        {TYPE_I4, -1, TYPE_NUM, prec_word(10, 0), 1},
        {TYPE_I8, -1, TYPE_R8, -1, 2},
        {TYPE_NUM, prec_word(9, 0), TYPE_I4, -1, 1},
        {TYPE_NUM, prec_word(10, 0), TYPE_I4, -1, 0},
        {TYPE_NUM, prec_word(4, 1), TYPE_I2, -1, 0},
        {TYPE_NUM, prec_word(7, 2), TYPE_R4, -1, 1},
        {TYPE_NUM, prec_word(8, 0), TYPE_R4, -1, 2},
        {TYPE_NUM, prec_word(16, 0), TYPE_R8, -1, 1},
        {TYPE_NUM, -1, TYPE_R8, -1, 2},
        {TYPE_NUM, prec_word(10, 0), TYPE_CHAR, 20, 0},
        {TYPE_R4, -1, TYPE_R8, -1, 1},
        {TYPE_R8, -1, TYPE_R4, -1, 2},
        {TYPE_DATE, -1, TYPE_DT, -1, 1},
        {TYPE_DT, -1, TYPE_DATE, -1, 1},
        {TYPE_Y2M, -1, TYPE_MON, -1, 1},
        {TYPE_D2M, -1, TYPE_MI, -1, 1},
        {TYPE_S, -1, TYPE_D2S, -1, 1},
        {TYPE_D2S, -1, TYPE_MI, -1, 0},
        {TYPE_GUID, -1, TYPE_CHAR, 129, 1},
        {TYPE_GUID, -1, TYPE_CHAR, 128, 0},
        {TYPE_CHAR, 10, TYPE_GUID, -1, 1},
        {TYPE_CHAR, 10, TYPE_CLOB, -1, 1},
        {TYPE_CHAR, 10, TYPE_I4, -1, 0},
        {TYPE_I4, -1, 1500, -1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(can_convert_alt(c.from, c.fp, c.to, c.tp), c.expect)
            << c.from << "(" << c.fp << ") -> " << c.to << "(" << c.tp << ")";
}

}  // namespace
