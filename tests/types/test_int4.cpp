// test_int4.cpp: the INTEGER and BIGINT types: arithmetic (overflow raised, widening,
// the traps that must not happen), functions, labels, text and wire forms, converters,
// aggregates and the system functions on integers, called as the interpreter calls them.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "core/base/thd.h"
#include "intreal_test_util.h"
#include "registry_routines.h"
#include "registry_setup.h"
#include "types/registry.h"
#include "types/scalar/real.h"
#include "types/charset.h"
#include "types/seams/catalog_lookups.h"
#include "types/seams/proc_env.h"

using namespace irtest;

namespace {

// Runs the four-byte and eight-byte integer routines, and the text converters of the other numeric
// types, against expected values, lengths and error numbers. Tables hold most cases: each row
// becomes OMVar cells, the routine runs inside raised(), and the result is read only when no error
// came back. Tests of system functions also depend on state outside their arguments, namely the
// current Thd and the replaceable tables behind proc_frame_ops and cata_lookup_ops. Those tests
// save what they change, install fakes that answer from variables here, and put the old values
// back at the end.
struct IntCase {
    BuiltinFn fn;
    const char* name;
    int64_t a, b;
    int width;       // operand width: 4 INTEGER, 8 BIGINT; 0 for a NULL first operand
    int64_t expect;  // integer result (its width is the routine's)
    int error;
};
// Any width other than 8 gives an INTEGER cell, and the cast then keeps 32 bits, so x must already
// fit in them.
OMVar icell(int64_t x, int width) { return width == 8 ? cell_i8(x) : cell_i4(static_cast<int32_t>(x)); }

TEST(Integer, IntegerResultTable) {
    const int64_t I4MIN = INT32_MIN, I8MIN = INT64_MIN;
    // INTEGER + and * widen to BIGINT and so cannot overflow, while - stays at four bytes and
    // raises. Shift and bit numbers wrap at the operand's width: SHL by 33 acts as 1, BIT_TEST 34
    // looks at bit 2, and a BIGINT shift by 65 acts as 1. The long_mul rows sit on both sides of
    // the limit: 3037000499 squared is 9223372030926249001 and fits, 3037000500 squared does not.
    const IntCase cases[] = {
        {int_add, "+", 2147483647, 1, 4, 2147483648LL, 0},
        {int_mul, "*", 2147483647, 2147483647, 4, 4611686014132420609LL, 0},
        {int_sub, "-", I4MIN, 1, 4, 0, ERR_DATA_LEN},
        {int_sub, "-", INT32_MAX, -1, 4, 0, ERR_DATA_LEN},
        {int_sub, "-", -1, INT32_MAX, 4, I4MIN, 0},
        {int_sub, "-", 0, I4MIN, 4, 0, ERR_DATA_LEN},
        {int_mod, "%", 7, -2, 4, 1, 0},
        {int_mod, "%", -7, 2, 4, -1, 0},
        {int_mod, "%", I4MIN, -1, 4, 0, 0},
        {int_mod, "%", 5, 0, 4, 0, ERR_DIV_ZERO},
        {int_remainder, "REMAINDER", 5, 2, 4, 1, 0},
        {int_remainder, "REMAINDER", 7, 2, 4, -1, 0},
        {int_remainder, "REMAINDER", I4MIN, -1, 4, 0, 0},
        {int_remainder, "REMAINDER", 7, 0, 4, 0, ERR_DIV_ZERO},
        {int_shl, "SHL", 1, 33, 4, 2, 0},
        {int_shl, "SHL", -1, 31, 4, I4MIN, 0},
        {int_shr, "SHR", -8, 1, 4, -4, 0},
        {int_bit_set, "BIT_SET", 0, 31, 4, I4MIN, 0},
        {int_bit_clr, "BIT_CLR", -1, 0, 4, -2, 0},
        {int_bit_test, "BIT_TEST", 4, 34, 4, 1, 0},
        {int_bitand, "BITAND", 12, 10, 4, 8, 0},
        {int_bit_xor, "BIT_XOR", 12, 10, 4, 6, 0},
        {long_add, "+", INT64_MAX, 1, 8, 0, ERR_DATA_LEN},
        {long_add, "+", I8MIN, -1, 8, 0, ERR_DATA_LEN},
        {long_add, "+", INT64_MAX, I8MIN, 8, -1, 0},
        {long_sub, "-", I8MIN, 1, 8, 0, ERR_DATA_LEN},
        {long_sub, "-", 0, I8MIN, 8, 0, ERR_DATA_LEN},
        {long_sub, "-", -1, INT64_MAX, 8, I8MIN, 0},
        {long_mul, "*", INT64_MAX, 2, 8, 0, ERR_DATA_LEN},
        {long_mul, "*", I8MIN, -1, 8, 0, ERR_DATA_LEN},
        {long_mul, "*", 3037000500LL, 3037000500LL, 8, 0, ERR_DATA_LEN},
        {long_mul, "*", 3037000499LL, -3037000499LL, 8, -9223372030926249001LL, 0},
        {long_mul, "*", -1, INT64_MAX, 8, -INT64_MAX, 0},
        {long_mod, "%", I8MIN, -1, 8, 0, 0},
        {long_mod, "%", -7, 2, 8, -1, 0},
        {long_mod, "%", 1, 0, 8, 0, ERR_DIV_ZERO},
        {long_remainder, "REMAINDER", 7, 2, 8, -1, 0},
        {long_shl, "SHL", 1, 65, 8, 2, 0},
        {long_bit_test, "BIT_TEST", I8MIN, 63, 8, 1, 0},
        {long_bit_or, "BIT_OR", 1, 2, 8, 3, 0},
    };
    for (const IntCase& c : cases) {
        // The BIGINT shift and bit test take their second operand as an INTEGER; the other
        // routines get two cells of the same width.
        OMVar args[2] = {icell(c.a, c.width), c.fn == long_shl || c.fn == long_bit_test
                                                  ? cell_i4(static_cast<int32_t>(c.b))
                                                  : icell(c.b, c.width)};
        OMVar res{};
        int err = raised([&] { c.fn(args, &res); });
        EXPECT_EQ(err, c.error) << c.name << "(" << c.a << ", " << c.b << ")";
        if (!err) {
            // The result's own length picks the member, since it can differ from the operand
            // width: int_add takes two INTEGERs and returns eight bytes.
            int64_t got = var_len(&res) == 8 ? res.val.i8 : res.val.i4;
            EXPECT_EQ(got, c.expect) << c.name << "(" << c.a << ", " << c.b << ")";
        }
        // a NULL operand gives NULL before any check
        OMVar nargs[2] = {cell_null(), args[1]};
        // This call stands outside raised(), so an error would escape and fail the test. The rows
        // with a zero divisor thus prove that NULL wins over the division check. The cell is
        // reused, so a value left from the first call must be replaced by NULL.
        c.fn(nargs, &res);
        EXPECT_TRUE(var_is_null(&res)) << c.name;
    }
}

TEST(Integer, ResultWidthsAndDivision) {
    // Division of two INTEGERs gives a DOUBLE, so 7 / 2 keeps its fraction; the length 8 checked
    // below is that of r8, not of a BIGINT.
    OMVar args[2] = {cell_i4(7), cell_i4(2)}, res{};
    int_add(args, &res);
    EXPECT_EQ(var_len(&res), 8u);  // INTEGER + INTEGER is BIGINT
    int_sub(args, &res);
    EXPECT_EQ(var_len(&res), 4u);
    int_div(args, &res);
    EXPECT_EQ(var_len(&res), 8u);
    EXPECT_EQ(res.val.r8, 3.5);
    OMVar zero[2] = {cell_i4(1), cell_i4(0)};
    EXPECT_EQ(raised([&] { int_div(zero, &res); }), ERR_DIV_ZERO);
    OMVar lz[2] = {cell_i8(1), cell_i8(0)};
    EXPECT_EQ(raised([&] { long_div(lz, &res); }), ERR_DIV_ZERO);
    // unary minus and ABS of the smallest INTEGER raise before anything is written
    OMVar m = cell_i4(INT32_MIN), mx = cell_i4(INT32_MAX);
    // The cell is set to NULL beforehand so that the later NULL check can show that neither
    // failing call touched it.
    var_set_null(&res);
    EXPECT_EQ(raised([&] { int_ssub(&m, &res); }), ERR_DATA_LEN);
    EXPECT_EQ(raised([&] { int_abs(&m, &res); }), ERR_DATA_LEN);
    EXPECT_TRUE(var_is_null(&res));
    int_ssub(&mx, &res);
    EXPECT_EQ(res.val.i4, -INT32_MAX);
    OMVar mm = cell_i4(INT32_MIN + 1);
    int_abs(&mm, &res);
    EXPECT_EQ(res.val.i4, INT32_MAX);
    // the smallest value divided by -1: the quotient is a DOUBLE, the remainder 0
    OMVar qa[2] = {cell_i4(INT32_MIN), cell_i4(-1)}, qb[2] = {cell_i8(INT64_MIN), cell_i8(-1)};
    // 2147483648 does not fit an INTEGER, and the same integer division in C++ would be undefined.
    // As a power of two it is exact in a DOUBLE, so plain equality works here and for the BIGINT
    // case.
    int_div(qa, &res);
    EXPECT_EQ(res.val.r8, 2147483648.0);
    long_div(qb, &res);
    EXPECT_EQ(res.val.r8, 9223372036854775808.0);
    // C++ leaves the smallest value % -1 undefined as well, and on x86 the divide instruction
    // traps, so the routine has to reach 0 without performing it.
    int_mod(qa, &res);
    EXPECT_EQ(res.val.i4, 0);
    long_mod(qb, &res);
    EXPECT_EQ(res.val.i8, 0);
    OMVar p[2] = {cell_i4(2), cell_i4(2000)};  // past the DOUBLE result's range
    EXPECT_EQ(raised([&] { int_pow(p, &res); }), ERR_DATA_LEN);
    OMVar z[2] = {cell_i4(0), cell_i4(-1)};  // no value
    int_pow(z, &res);
    EXPECT_TRUE(var_is_null(&res));
    OMVar q[2] = {cell_i4(2), cell_i4(10)};
    int_power(q, &res);
    EXPECT_EQ(res.val.r8, 1024.0);
}

TEST(Integer, ComparisonsAndBetween) {
    // With 5 between 5 and 6 the value equals the lower bound, so the form that includes it is
    // true and the form that excludes it is false.
    OMVar a[3] = {cell_i4(5), cell_i4(5), cell_i4(6)}, res{};
    int_between10(a, &res);
    EXPECT_EQ(truth(res), 1);
    int_between01(a, &res);
    EXPECT_EQ(truth(res), 0);
    // 5 <= 6 holds, but the comparison with the NULL lower bound is unknown, so the whole is
    // unknown, shown by truth() as -1.
    OMVar n[3] = {cell_i4(5), cell_null(), cell_i4(6)};
    int_between11(n, &res);
    EXPECT_EQ(truth(res), -1);
    OMVar c[2] = {cell_i4(-1), cell_i4(1)};
    int_l_cmp(c, &res);
    EXPECT_EQ(truth(res), 1);
    // The extreme pair catches a comparison done by subtraction, since INT64_MIN - INT64_MAX does
    // not fit in 64 bits.
    OMVar lc[2] = {cell_i8(INT64_MIN), cell_i8(INT64_MAX)};
    long_ge_cmp(lc, &res);
    EXPECT_EQ(truth(res), 0);
    OMVar ln[2] = {cell_null(), cell_i8(1)};
    long_e_cmp(ln, &res);
    EXPECT_EQ(truth(res), -1);
    // The NULL test gives a definite true for the same cell that made the comparison above
    // unknown.
    int_isnull(ln, &res);
    EXPECT_EQ(truth(res), 1);
    // raw comparators: a null pointer sorts last
    int32_t x = -3, y = 2;
    EXPECT_EQ(int_cmp(&x, 4, &y, 4), -1);
    EXPECT_EQ(int_cmp(nullptr, 0, &y, 4), 1);
    EXPECT_EQ(int_cmp(&x, 4, nullptr, 0), -1);
    // Two null pointers compare equal, which keeps the order consistent when several values are
    // missing.
    EXPECT_EQ(int_cmp(nullptr, 0, nullptr, 0), 0);
}

TEST(Integer, TextAndWireForms) {
    // The smallest values matter here because their digits cannot be had by negating first within
    // the same width.
    OMVar v = cell_i4(INT32_MIN), res{};
    int_strof(&v, &res);
    EXPECT_EQ(str_text(res), "-2147483648");
    OMVar w = cell_i8(INT64_MIN);
    long_to_char(&w, &res);
    EXPECT_EQ(str_text(res), "-9223372036854775808");
    EXPECT_EQ(hex(wire(int_output, cell_i4(-5), false)), "00 00 00 04 FF FF FF FB");
    EXPECT_EQ(wire(int_output, cell_i4(-5), true), std::string("\0\0\0\2-5", 6));
    // NULL is a zero length with nothing after it, and asking for the text form makes no
    // difference.
    EXPECT_EQ(hex(wire(int_output, cell_null(), true)), "00 00 00 00");
    EXPECT_EQ(hex(wire(long_output, cell_i8(1), false)), "00 00 00 08 00 00 00 00 00 00 00 01");
    // TO_CHAR(INTEGER) binds to the text form, not to CHR
    ensure_type_registry();
    EXPECT_EQ(get_method(790)->function, &int_strof);
}

TEST(Integer, Converters) {
    struct ConvCase {
        ConvertFn fn;
        const char* name;
        OMVar from;
        int64_t expect;
        int error;
    };
    // The images are low byte first and must have exactly the target's length: three bytes for an
    // INTEGER or four for a BIGINT are a format error.
    const char bin4[4] = {1, 0, 0, 0};
    const char bin8[8] = {2, 0, 0, 0, 0, 0, 0, 0};
    std::string blanks40 = std::string(38, ' ') + "42";
    // A real must lie within the target's range before its fraction is cut, so 2147483647.5 and
    // -2147483648.5 are both refused, and so is NAN, which has no place in the range. A NUMERIC is
    // cut first, so 9223372036854775807.5 still gives INT64_MAX. -2^63 is exact as a DOUBLE and is
    // accepted.
    const ConvCase cases[] = {
        {i8_to_i4, "i8->i4", cell_i8(2147483647), 2147483647, 0},
        {i8_to_i4, "i8->i4", cell_i8(2147483648LL), 0, ERR_DATA_LEN},
        {r8_to_i4, "r8->i4", cell_r8(3.9), 3, 0},
        {r8_to_i4, "r8->i4", cell_r8(-3.9), -3, 0},
        {r8_to_i4, "r8->i4", cell_r8(-2147483648.0), INT32_MIN, 0},
        {r8_to_i4, "r8->i4", cell_r8(2147483647.5), 0, ERR_DATA_LEN},
        {r8_to_i4, "r8->i4", cell_r8(-2147483648.5), 0, ERR_DATA_LEN},
        {r8_to_i4, "r8->i4", cell_r8(NAN), 0, ERR_DATA_LEN},
        {r8_to_i8, "r8->i8", cell_r8(9.3e18), 0, ERR_DATA_LEN},
        {r8_to_i8, "r8->i8", cell_r8(-9.223372036854775808e18), INT64_MIN, 0},
        {str_to_i4, "str->i4", cell_str("  +42"), 42, 0},
        {str_to_i4, "str->i4", cell_str("12abc"), 0, ERR_DATA_FORMAT},
        {str_to_i4, "str->i4", cell_str("99999999999"), 0, ERR_DATA_LEN},
        {str_to_i4, "str->i4", cell_str(blanks40.c_str()), 42, 0},
        {str_to_i8, "str->i8", cell_str("-9223372036854775808"), INT64_MIN, 0},
        {bin_to_i4, "bin->i4", cell_bytes(bin4, 4), 1, 0},
        {bin_to_i4, "bin->i4", cell_bytes(bin4, 3), 0, ERR_DATA_FORMAT},
        {bin_to_i8, "bin->i8", cell_bytes(bin8, 8), 2, 0},
        {bin_to_i8, "bin->i8", cell_bytes(bin8, 4), 0, ERR_DATA_FORMAT},
        {num_to_i4, "num->i4", cell_num("-12.9"), -12, 0},
        {num_to_i4, "num->i4", cell_num("3000000000"), 0, ERR_DATA_LEN},
        {num_to_i8, "num->i8", cell_num("9223372036854775807.5"), INT64_MAX, 0},
        {i4_to_i8, "i4->i8", cell_i4(-1), -1, 0},
    };
    for (const ConvCase& c : cases) {
        // The rows are const while the converter takes a plain pointer, so it works on a copy.
        OMVar from = c.from, to{};
        int err = raised([&] { c.fn(&from, -1, &to); });
        // Many rows share a name, so the message adds the row's index, counted from 0.
        EXPECT_EQ(err, c.error) << c.name << " case " << (&c - cases);
        if (!err) {
            EXPECT_EQ(var_len(&to) == 8 ? to.val.i8 : to.val.i4, c.expect) << c.name << " case " << (&c - cases);
        }
    }
    // an empty text is NULL, and so is a NULL source
    OMVar empty = cell_str(""), to{};
    str_to_i4(&empty, -1, &to);
    EXPECT_TRUE(var_is_null(&to));
    OMVar n = cell_null();
    r8_to_i4(&n, -1, &to);
    EXPECT_TRUE(var_is_null(&to));
}

TEST(Integer, MinMaxAggregates) {
    // Each state is one byte longer than its value: 5 for an INTEGER, 9 for a BIGINT.
    uint8_t a[5], b[5];
    OMVar r{};
    int_min_ini(a);
    int_min_result(a, &r);
    EXPECT_TRUE(var_is_null(&r));
    for (int v : {5, -3, 7}) {
        OMVar c = cell_i4(v);
        int_min(a, &c);
    }
    // A NULL row must leave the state as it was, with -3 as the minimum so far; the merge then
    // brings in -10 from b.
    OMVar n = cell_null();
    int_min(a, &n);
    int_min_ini(b);
    OMVar c = cell_i4(-10);
    int_min(b, &c);
    int_min_merge(a, b);
    int_min_result(a, &r);
    EXPECT_EQ(r.val.i4, -10);
    uint8_t s[9], t[9];
    long_max_ini(s);
    long_max_ini(t);
    OMVar big = cell_i8(INT64_MAX);
    long_max(t, &big);
    long_max_merge(s, t);  // into a state that has seen nothing
    long_max_result(s, &r);
    EXPECT_EQ(r.val.i8, INT64_MAX);
}

TEST(Integer, HashHexInetAndLabels) {
    OMVar h[2] = {cell_i4(1), cell_i4(2)}, r{};
    int_get_hash(h, &r);
    EXPECT_EQ(var_len(&r), 8u);  // declared BIGINT: the 32-bit hash zero-extended
    // A hash with its top bit set would turn negative if it were sign-extended, so the two bounds
    // pin the zero extension.
    EXPECT_GE(r.val.i8, 0);
    EXPECT_LE(r.val.i8, 0xFFFFFFFFLL);
    // Separate cells with equal contents must hash alike, so the result may depend on the values
    // but not on where they are stored.
    OMVar h2[2] = {cell_i4(1), cell_i4(2)}, r2{};
    int_get_hash(h2, &r2);
    EXPECT_EQ(r.val.i8, r2.val.i8);

    // The digits are upper case without leading zeros, and a negative value shows all 64 bits of
    // its two's complement.
    struct HexCase {
        int64_t v;
        const char* text;
    } hexes[] = {{255, "FF"}, {2147483648LL, "80000000"}, {-1, "FFFFFFFFFFFFFFFF"}, {0, "0"}};
    for (const HexCase& c : hexes) {
        OMVar v = cell_i8(c.v);
        long_hex(&v, &r);
        EXPECT_EQ(str_text(r), c.text);
    }

    // The highest byte is the first part: 192 * 2^24 + 168 * 2^16 + 1 * 256 + 1 = 3232235777.
    // 4294967296 is 2^32, one past the largest address, and gives NULL just as a negative number
    // does.
    struct NtoaCase {
        int64_t v;
        const char* text;  // nullptr: NULL
    } ntoa[] = {{3232235777LL, "192.168.1.1"}, {0, "0.0.0.0"}, {4294967296LL, nullptr}, {-1, nullptr}};
    for (const NtoaCase& c : ntoa) {
        OMVar v = cell_i8(c.v);
        long_inet_ntoa(&v, &r);
        EXPECT_EQ(str_text(r), c.text ? c.text : "NULL") << c.v;
    }
    // Each part shifts the earlier ones up by eight bits, so "1.2" is 1 * 256 + 2 = 258 and is not
    // filled up to four parts. A part above 255, a fifth part or a letter is a format error,
    // whereas the blank and the empty text give NULL.
    struct AtonCase {
        const char* text;
        int64_t v;  // -1: NULL
        int error;
    } aton[] = {{"192.168.1.1", 3232235777LL, 0},
                {"1.2", 258, 0},
                {"1.2.3.256", 0, ERR_DATA_FORMAT},
                {"1.2.3.4.5", 0, ERR_DATA_FORMAT},
                {"1.a.3.4", 0, ERR_DATA_FORMAT},
                {"1.2 .3", -1, 0},
                {"", -1, 0}};
    for (const AtonCase& c : aton) {
        OMVar v = cell_str(c.text);
        int err = raised([&] { inet4_aton(&v, &r); });
        EXPECT_EQ(err, c.error) << c.text;
        if (!err) {
            EXPECT_EQ(var_is_null(&r) ? -1 : r.val.i8, c.v) << c.text;
        }
    }

    // labels: level 2 {1, 2} against level 1 {1}
    int64_t hi = (int64_t{2} << 48) | 0x6, lo = (int64_t{1} << 48) | 0x2;
    // The level sits from bit 48 up and the categories are a bit set below it: 0x6 is {1, 2}, 0x2
    // is {1}. One label dominates another when its level is at least as high and its set contains
    // the other's, as holds here for the first.
    OMVar l[2] = {cell_i8(hi), cell_i8(lo)};
    long_label_ge(l, &r);
    EXPECT_EQ(truth(r), 1);
    long_label_g(l, &r);
    EXPECT_EQ(truth(r), 1);
    long_label_le(l, &r);
    EXPECT_EQ(truth(r), 0);
    // Where the plain form returns false, the chk form raises ERR_MAC.
    EXPECT_EQ(raised([&] { long_label_chk_le(l, &r); }), ERR_MAC);
    long_label_chk_ge(l, &r);
    EXPECT_EQ(truth(r), 1);
    long_label_cmp(l, &r);
    EXPECT_EQ(r.val.i4, 1);
    OMVar d[2] = {cell_i8((int64_t{1} << 48) | 1), cell_i8((int64_t{1} << 48) | 2)};  // disjoint categories
    long_label_ge(d, &r);
    EXPECT_EQ(truth(r), 0);
    long_label_le(d, &r);
    EXPECT_EQ(truth(r), 0);
    // The three-way form still has to return a number for labels where neither dominates; for this
    // pair it is -1.
    long_label_cmp(d, &r);
    EXPECT_EQ(r.val.i4, -1);
    // With a NULL label the three-way form returns a real -1 and not NULL, while the checking form
    // returns unknown without raising.
    OMVar ln[2] = {cell_null(), cell_i8(1)};
    long_label_cmp(ln, &r);
    EXPECT_FALSE(var_is_null(&r));
    EXPECT_EQ(r.val.i4, -1);
    long_label_chk_e(ln, &r);
    EXPECT_EQ(truth(r), -1);
}

// The frame table holds a plain function pointer, which cannot carry state, so the kind to report
// travels through this variable.
int frame_kind = -1;
int fake_frame_kind() { return frame_kind; }
const ProcFrameOps fake_frame = {fake_frame_kind};

// RAISE_APPLICATION_ERROR from a routine whose kind word is not 1 turns the message from
// the database's character set into UTF-8 (at most 256 bytes, whole characters); from a
// routine of kind 1, or outside procedural code, the message stands as given.
TEST(Integer, RaiseApplicationErrorConvertsTheMessageOfARoutine) {
    const std::string gbk_zhong_wen = "\xD6\xD0\xCE\xC4";           // "中文" in GBK
    const std::string utf8_zhong_wen = "\xE4\xB8\xAD\xE6\x96\x87";  // the same in UTF-8
    std::string gbk_long, utf8_long;
    // 200 characters are 400 bytes in GBK and would be 600 in UTF-8, so this message has to be cut
    // during conversion.
    for (int i = 0; i < 200; i++) gbk_long += "\xD6\xD0";
    for (int i = 0; i < 84; i++) utf8_long += "\xE4\xB8\xAD";  // 252 of 256 bytes, then the slot's 253
    // Stops the test before the session or the frame table has been changed, so there is nothing
    // to restore on this path.
    CharSet* gbk = load_charset("GBK");
    ASSERT_NE(gbk, nullptr);
    struct Case {
        int kind;
        CharSet* db;
        std::string msg, text;
    } cases[] = {
        {0, gbk, gbk_zhong_wen, utf8_zhong_wen},
        {0, gbk, gbk_long, utf8_long},
        {1, gbk, gbk_zhong_wen, gbk_zhong_wen},
        {-1, gbk, gbk_zhong_wen, gbk_zhong_wen},
        {0, om_charset_utf8_general_ci, utf8_zhong_wen, utf8_zhong_wen},
    };
    // The character set and the frame table outlive this test, so both are kept here and put back
    // after the loop.
    Thd* thd = _curr_thd;
    CharSet* saved_db = thd->db_charset;
    const ProcFrameOps* saved_ops = proc_frame_ops;
    proc_frame_ops = &fake_frame;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " length " << c.msg.size());
        frame_kind = c.kind;
        thd->db_charset = c.db;
        // The number is passed as a negative value and arrives in the exception as its positive
        // counterpart, 20002.
        OMVar args[2] = {cell_i4(-20002), cell_str(c.msg.c_str())};
        OMVar r{};
        try {
            int_raise_application_error_str(args, &r);
            ADD_FAILURE() << "no error raised";
        } catch (const OMEx& e) {
            EXPECT_EQ(e.number, 20002);
            EXPECT_EQ(std::string(thd->err_text), c.text);
        }
        // Clears the error text so that the next row cannot pass on a message left over from this
        // one.
        clear_error_slot();
    }
    proc_frame_ops = saved_ops;
    thd->db_charset = saved_db;
}

TEST(Integer, SystemFunctions) {
    OMVar r{};
    // A negative time is an error, NULL returns 0, and a valid time is returned as given.
    OMVar bad = cell_i4(-1);
    EXPECT_EQ(raised([&] { int_sleep(&bad, &r); }), ERR_BAD_TIME_LIMIT);
    OMVar n = cell_null();
    int_sleep(&n, &r);
    EXPECT_EQ(r.val.i4, 0);
    OMVar ten = cell_i4(10);
    int_sleep(&ten, &r);
    EXPECT_EQ(r.val.i4, 10);

    // Seeding again with the same value must restart the sequence, so the first draw after each
    // seeding is the same number.
    OMVar seed = cell_i4(7);
    int_srand(&seed, &r);
    EXPECT_EQ(r.val.i4, 7);
    bldin_rand(nullptr, &r);
    int first = r.val.i4;
    int_srand(&seed, &r);
    bldin_rand(nullptr, &r);
    EXPECT_EQ(r.val.i4, first);

    OMVar rae[2] = {cell_i4(-20001), cell_str("x")};
    try {
        int_raise_application_error_str(rae, &r);
        ADD_FAILURE() << "no error raised";
    } catch (const OMEx& e) {
        EXPECT_EQ(e.level, ERR_LVL_USEREX);
        EXPECT_EQ(e.number, 20001);
    }
    // A NULL message turns the call into a no-op that returns true. It runs outside raised(), so
    // an error would fail the test.
    OMVar quiet[2] = {cell_i4(-20001), cell_null()};
    int_raise_application_error_str(quiet, &r);
    EXPECT_EQ(truth(r), 1);

    // LAST_INSERT_ID keeps its value in the session
    FakeSession s;
    Thd* thd = _curr_thd;
    DBC* saved = thd->session;
    // The fake session is a local object, so the thread must stop pointing at it before the test
    // returns.
    thd->session = &s.dbc;
    OMVar x = cell_i8(42);
    long_last_insert_id(&x, &r);
    EXPECT_EQ(r.val.i8, 42);
    bldin_last_insert_id(nullptr, &r);
    EXPECT_EQ(r.val.i8, 42);
    thd->session = saved;
    bldin_last_insert_id(nullptr, &r);
    // Back on the old session, the 42 must not follow: the answer is that session's own id, or 0
    // when the thread had none.
    EXPECT_EQ(r.val.i8, saved ? saved->last_insert_id : 0);
}

}  // namespace

// Every converter from text reads the whole text, however long, with blanks around it:
// nothing past a fixed prefix is dropped, and what is not a number or does not fit is an
// error, never a cut value.
TEST(NumberText, EveryParserReadsTheWholeText) {
    // The position in this list is the column number in expect and error below, so the order of
    // both must change together.
    struct Target {
        ConvertFn fn;
        const char* name;
    } targets[] = {{str_to_i1, "TINYINT"}, {str_to_i2, "SMALLINT"}, {str_to_i4, "INTEGER"}, {str_to_i8, "BIGINT"},
                   {str_to_r4, "FLOAT"},   {str_to_r8, "DOUBLE"},   {str_to_n, "NUMERIC"}};
    // The function pointer selects the printer because length alone cannot: a DOUBLE and a BIGINT
    // both have eight bytes. The integer types are then told apart by length.
    auto text_of = [](ConvertFn fn, const OMVar& v) -> std::string {
        if (var_is_null(&v)) return "NULL";
        char b[REAL_TEXT_SIZE];
        if (fn == str_to_r4) return std::string(b, static_cast<size_t>(float_to_text(v.val.r4, b)));
        if (fn == str_to_r8) return std::string(b, static_cast<size_t>(double_to_text(v.val.r8, b)));
        if (fn == str_to_n) return numtest::num_text(v);
        int64_t x = var_len(&v) == 1 ? v.val.i1 : var_len(&v) == 2 ? v.val.i2 : var_len(&v) == 4 ? v.val.i4 : v.val.i8;
        return std::to_string(x);
    };
    const int F = ERR_DATA_FORMAT, R = ERR_DATA_LEN;
    // the result (as its type prints it) or the error, per target in the order above
    struct Case {
        // A std::string rather than a C string, so that the row of "12" plus a zero byte keeps its
        // length of 3 and is refused.
        std::string text;
        // An empty initializer leaves null pointers here and zeros in error, so a row fills in
        // just the side it needs. Too small is not an error: 1e-400 gives 0 for every target, and
        // 1e-81 survives only as a DOUBLE.
        const char* expect[7];
        int error[7];
    } cases[] = {
        {std::string(33, '0') + "7", {"7", "7", "7", "7", "7", "7", "7"}, {}},
        {std::string(40, ' ') + "42", {"42", "42", "42", "42", "42", "42", "42"}, {}},
        {"5" + std::string(100, ' '), {"5", "5", "5", "5", "5", "5", "5"}, {}},
        {"-" + std::string(100000, '0') + "12", {"-12", "-12", "-12", "-12", "-12", "-12", "-12"}, {}},
        {"1" + std::string(69, '0'), {}, {R, R, R, R, R, 0, R}},
        {"42" + std::string(40, ' ') + "x", {}, {F, F, F, F, F, F, F}},
        {"4" + std::string(40, '0') + "e-40", {"4", "4", "4", "4", "4", "4", "4"}, {}},
        {"0." + std::string(80, '0') + "1", {"0", "0", "0", "0", "0", "1e-81", "0"}, {}},
        {"1e400", {}, {R, R, R, R, R, R, R}},
        {"1e-400", {"0", "0", "0", "0", "0", "0", "0"}, {}},
        {"1.5.", {}, {F, F, F, F, F, F, F}},
        {".", {}, {F, F, F, F, F, F, F}},
        {"e5", {}, {F, F, F, F, F, F, F}},
        {"1e", {}, {F, F, F, F, F, F, F}},
        {"  ", {}, {F, F, F, F, F, F, F}},
        {"-", {}, {F, F, F, F, F, F, F}},
        {"", {"NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"}, {}},
        {std::string("12\0", 3), {}, {F, F, F, F, F, F, F}},
    };
    // Row 4 is 1 followed by 69 zeros, and column 5 is DOUBLE, the one target that can hold it.
    // The index is fixed, so a row inserted above it must move this line's index too.
    cases[4].expect[5] = "1e+69";
    for (const Case& c : cases) {
        for (int t = 0; t < 7; t++) {
            OMVar from{}, to{};
            // The length is passed explicitly, which lets the zero byte and the text of more than
            // 100000 characters reach the parser whole.
            SetStr(&from, c.text.data(), static_cast<uint32_t>(c.text.size()));
            int err = raised([&] { targets[t].fn(&from, -1, &to); });
            std::string shown = c.text.size() > 60 ? c.text.substr(0, 30) + "..." : c.text;
            EXPECT_EQ(err, c.error[t]) << targets[t].name << " '" << shown << "'";
            // Both errors are tested because a row that expects an error has a null expect
            // pointer, which must not be compared with a string.
            if (!err && !c.error[t]) {
                EXPECT_EQ(text_of(targets[t].fn, to), c.expect[t]) << targets[t].name << " '" << shown << "'";
            }
            var_clear(&from);
            var_clear(&to);
        }
    }
}

namespace {
// The last privilege question CHECK_AUTH and IS_ROLE_MEMBER asked the catalog.
struct AuthCall {
    char form = 0;  // 'o' one operation, 'a' any privilege, 'r' role membership
    // A role question reuses these fields: the role goes into object and the member into user.
    int db = 0, user = 0, object = 0, schema = 0, owner = 0, type = 0, op = 0;
} last_call;
// The answer the fakes give, so a test can see whether a routine passes the catalog's reply on.
bool auth_answer = true;
// Starts from a copy of the default table, so lookups other than the three replaced keep their
// usual behaviour. The lambdas capture nothing, as they must to become function pointers, and so
// record into variables of this namespace.
CataLookupOps fake_auth_catalog() {
    CataLookupOps ops = cata_lookup_ops_default;
    ops.sys_check_auth = [](int db, int user, int object, int schema, int owner, signed char type, int op) {
        last_call = {'o', db, user, object, schema, owner, type, op};
        return auth_answer;
    };
    ops.sys_check_any_auth = [](int db, int user, int object, int schema, int owner, signed char type) {
        last_call = {'a', db, user, object, schema, owner, type, -1};
        return auth_answer;
    };
    ops.is_role_member = [](int db, int role, int member) {
        last_call = {'r', db, member, role, 0, 0, 0, 0};
        return auth_answer;
    };
    return ops;
}
}  // namespace

TEST(Integer, CheckAuthAsksTheSessionsDatabaseAndUser) {
    CataLookupOps ops = fake_auth_catalog();
    // The global now points at a local table, so the default has to be restored before this test
    // ends.
    cata_lookup_ops = &ops;
    Thd* t = _curr_thd;
    const int db0 = t->db_id, user0 = t->user_id;
    // Database and user are no arguments of the routine; setting them to known numbers shows that
    // they are taken from the thread.
    t->db_id = 7;
    t->user_id = 105;
    OMVar r{};

    // five integers: operation e, or any privilege when e is 0; the type as a signed byte
    OMVar one[5] = {cell_i4(4096), cell_i4(150), cell_i4(105), cell_i4(5), cell_i4(2)};
    int_check_auth_int_int_int_int(one, &r);
    EXPECT_EQ(truth(r), 1);
    EXPECT_EQ(last_call.form, 'o');
    EXPECT_EQ(std::vector<int>({last_call.db, last_call.user, last_call.object, last_call.schema, last_call.owner,
                                last_call.type, last_call.op}),
              std::vector<int>({7, 105, 4096, 150, 105, 5, 2}));
    // 0x105 is 261, and its low byte is 5, the type the fake must receive. The false answer set
    // next shows that the reply is returned as it came.
    OMVar any[5] = {cell_i4(4096), cell_i4(150), cell_i4(105), cell_i4(0x105), cell_i4(0)};
    auth_answer = false;
    int_check_auth_int_int_int_int(any, &r);
    EXPECT_EQ(truth(r), 0);
    EXPECT_EQ(last_call.form, 'a');
    EXPECT_EQ(last_call.type, 5) << "0x105 read as a signed byte";
    auth_answer = true;

    // two texts: the type keyword by prefix, the operation by the first letter
    struct TextCase {
        const char* type;
        const char* priv;
        char form;
        int want_type, want_op;
    } cases[] = {
        {"T", "S", 'o', 5, 47},         {"TAB", "select", 'o', 5, 47}, {"TABLE", "S", 'o', 0, 47},
        {"", "g", 'o', 5, 38},          {"view", "D", 'o', 9, 3},      {"S", "x", 'o', 8, 4},
        {"D", "A", 'o', 1, 46},         {"DBL", "w", 'o', 12, 2},      {"job", "U", 'o', 22, 50},
        {"REPLICATION", "i", 'o', 13, 1}, {"SCH", "c", 'o', 4, 10},    {"PROC", "?", 'a', 7, -1},
        {"UDT", "", 'a', 19, -1},
    };
    for (const TextCase& c : cases) {
        OMVar a[5] = {cell_i4(1), cell_i4(2), cell_i4(3), cell_str(c.type), cell_str(c.priv)};
        // Wiping the record makes sure that the checks below see this call and not the previous
        // one.
        last_call = {};
        int_check_auth_int_int_str_str(a, &r);
        EXPECT_EQ(last_call.form, c.form) << c.type << "/" << c.priv;
        EXPECT_EQ(last_call.type, c.want_type) << c.type;
        EXPECT_EQ(last_call.op, c.want_op) << c.priv;
    }

    // unknown for a NULL object, schema or owner, without asking; a NULL type is a table
    for (int i = 0; i < 3; i++) {
        OMVar a[5] = {cell_i4(1), cell_i4(2), cell_i4(3), cell_str("T"), cell_str("S")};
        a[i] = cell_null();
        last_call = {};
        int_check_auth_int_int_str_str(a, &r);
        EXPECT_EQ(truth(r), -1);
        // A form of 0 means that none of the fakes ran since the reset, so the catalog was not
        // asked.
        EXPECT_EQ(last_call.form, 0);
    }
    OMVar null_type[5] = {cell_i4(1), cell_i4(2), cell_i4(3), cell_null(), cell_null()};
    int_check_auth_int_int_str_str(null_type, &r);
    EXPECT_EQ(last_call.form, 'a');
    EXPECT_EQ(last_call.type, 5);

    // IS_ROLE_MEMBER(role, user) in the session's database
    OMVar m[2] = {cell_i4(5), cell_i4(105)};
    int_is_role_member(m, &r);
    EXPECT_EQ(truth(r), 1);
    // The role is the first argument and the user the second; distinct numbers would expose a
    // swap.
    EXPECT_EQ(std::vector<int>({last_call.db, last_call.object, last_call.user}), std::vector<int>({7, 5, 105}));
    OMVar mn[2] = {cell_i4(5), cell_null()};
    int_is_role_member(mn, &r);
    EXPECT_EQ(truth(r), -1);

    // The thread and the lookup table are shared with other tests, so all three values return to
    // what later code expects.
    t->db_id = db0;
    t->user_id = user0;
    cata_lookup_ops = &cata_lookup_ops_default;
}
