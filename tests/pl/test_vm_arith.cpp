// test_vm_arith.cpp: the interpreter's arithmetic, concatenation, MIN/MAX and logical
// instructions over a small value stack: results and their cell form, NULL rules, errors
// recorded in the thread's slot (division by zero, integer overflow, over-long text) and
// the release of popped cells.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <optional>
#include <string>

#include "pl/vm/opcodes.h"
#include "pl/vm/vm_values.h"
#include "vm_cells.h"

using namespace vm_test;

namespace {

using Opt = std::optional<int64_t>;
constexpr auto NUL = std::nullopt;

OMVar int_cell(bool wide, int64_t x) { return wide ? fixed<int64_t>(x) : fixed<int32_t>(static_cast<int32_t>(x)); }

}  // namespace

TEST(PlVmArith, IntegerOperatorsNullsDivisionAndOverflow) {
    struct Case {
        uint32_t op;
        bool wide;  // L rather than I
        Opt a, b;
        int err;  // recorded error, 0 none
        Opt want;
    } cases[] = {
        {OP_ADD_I, false, 2, 3, 0, 5},
        {OP_SUB_L, true, 5, 7, 0, -2},
        {OP_MUL_L, true, 1LL << 40, 1 << 20, 0, 1LL << 60},
        // overflow is an error, never a wrapped value
        {OP_ADD_I, false, INT32_MAX, 1, ERR_DATA_LEN, NUL},
        {OP_ADD_I, false, INT32_MIN, -1, ERR_DATA_LEN, NUL},
        {OP_SUB_I, false, INT32_MIN, 1, ERR_DATA_LEN, NUL},
        {OP_MUL_I, false, 46341, 46341, ERR_DATA_LEN, NUL},
        {OP_MUL_L, true, INT64_MAX, 2, ERR_DATA_LEN, NUL},
        {OP_ADD_L, true, INT64_MAX, 1, ERR_DATA_LEN, NUL},
        {OP_SUB_L, true, INT64_MIN, 1, ERR_DATA_LEN, NUL},
        // truncation toward zero; the remainder takes the dividend's sign
        {OP_DIV_I, false, -7, 2, 0, -3},
        {OP_MOD_I, false, -7, 2, 0, -1},
        {OP_MOD_I, false, 7, -2, 0, 1},
        {OP_DIV_L, true, 7, -1, 0, -7},
        // the smallest value by -1: no quotient in the width, remainder 0
        {OP_DIV_I, false, INT32_MIN, -1, ERR_DATA_LEN, NUL},
        {OP_DIV_L, true, INT64_MIN, -1, ERR_DATA_LEN, NUL},
        {OP_MOD_I, false, INT32_MIN, -1, 0, 0},
        {OP_MOD_L, true, INT64_MIN, -1, 0, 0},
        // division by zero; NULL is tested first
        {OP_DIV_I, false, 1, 0, ERR_DIV_ZERO, NUL},
        {OP_MOD_L, true, 1, 0, ERR_DIV_ZERO, NUL},
        {OP_DIV_I, false, NUL, 0, 0, NUL},
        {OP_MOD_I, false, 5, NUL, 0, NUL},
        {OP_ADD_I, false, NUL, 1, 0, NUL},
        {OP_MUL_L, true, 1, NUL, 0, NUL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(pl_op_mnemonic(c.op)) + " " + (c.a ? std::to_string(*c.a) : "NULL") + " " +
                     (c.b ? std::to_string(*c.b) : "NULL"));
        Stack s;
        s.push(c.a ? int_cell(c.wide, *c.a) : null_cell()).push(c.b ? int_cell(c.wide, *c.b) : null_cell());
        OMVar before = s.at(0);
        bool ok = vm_arith_op(c.op, s.cells, s.top);
        EXPECT_EQ(s.top, 1);
        if (c.err) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(_curr_thd->err_level, ERR_LVL_ERROR);
            EXPECT_EQ(err_no(), c.err);
            EXPECT_EQ(memcmp(&s.at(0), &before, sizeof before), 0);  // nothing written
            continue;
        }
        EXPECT_TRUE(ok);
        EXPECT_EQ(err_no(), 0);
        const OMVar& r = s.at(0);
        if (!c.want) {
            EXPECT_TRUE(var_is_null(&r));
            continue;
        }
        ASSERT_FALSE(var_is_null(&r));
        EXPECT_EQ(var_len(&r), c.wide ? 8u : 4u);
        EXPECT_EQ(r.len_word & VAR_INDIRECT, 0u);
        if (c.wide) {
            EXPECT_EQ(r.val.i8, *c.want);
        } else {
            EXPECT_EQ(r.val.i4, *c.want);
            EXPECT_EQ(static_cast<uint64_t>(r.val.i8) >> 32, 0u);  // the rest of the slot is clear
        }
    }
}

TEST(PlVmArith, RealOperatorsFollowIeeeAndRefuseZeroDivisorsAndOverflow) {
    const double inf = INFINITY, nan = NAN;
    struct Case {
        uint32_t op;
        bool single;  // F rather than D
        double a, b;
        int err;
        double want;  // NaN: expect NaN
    } cases[] = {
        {OP_ADD_D, false, 1.5, 2.25, 0, 3.75},
        {OP_SUB_F, true, 1.0, 0.25, 0, 0.75},
        {OP_MUL_D, false, 1e308, 10, ERR_DATA_LEN, 0},  // past the range: refused, never "inf"
        {OP_MUL_F, true, 3e38, 10, ERR_DATA_LEN, 0},
        {OP_DIV_D, false, 1e308, 1e-10, ERR_DATA_LEN, 0},
        {OP_MUL_D, false, inf, 10, 0, inf},  // an infinite operand gives an infinity
        {OP_ADD_D, false, inf, -inf, 0, nan},
        {OP_ADD_F, true, 16777216.0, 1.0, 0, 16777216.0},  // single precision
        {OP_DIV_D, false, 1, 4, 0, 0.25},
        {OP_DIV_D, false, 1, -0.0, ERR_DIV_ZERO, 0},
        {OP_DIV_F, true, 1, 0.0, ERR_DIV_ZERO, 0},
        {OP_DIV_D, false, 1, nan, 0, nan},  // a NaN divisor is not zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(pl_op_mnemonic(c.op)) + " " + std::to_string(c.a) + " " + std::to_string(c.b));
        Stack s;
        if (c.single) s.push(fixed<float>(static_cast<float>(c.a))).push(fixed<float>(static_cast<float>(c.b)));
        else s.push(fixed<double>(c.a)).push(fixed<double>(c.b));
        bool ok = vm_arith_op(c.op, s.cells, s.top);
        EXPECT_EQ(s.top, 1);
        EXPECT_EQ(ok, c.err == 0);
        EXPECT_EQ(err_no(), c.err);
        if (c.err) continue;
        EXPECT_EQ(var_len(&s.at(0)), c.single ? 4u : 8u);
        double got = c.single ? value_of<float>(s.at(0)) : value_of<double>(s.at(0));
        if (isnan(c.want)) {
            EXPECT_TRUE(isnan(got));
        } else {
            EXPECT_EQ(got, c.want);
        }
    }
    // NULL divided by zero is NULL without an error
    Stack s;
    s.push(null_cell()).push(fixed<double>(0.0));
    EXPECT_TRUE(vm_arith_op(OP_DIV_D, s.cells, s.top));
    EXPECT_TRUE(var_is_null(&s.at(0)));
    EXPECT_EQ(err_no(), 0);
}

TEST(PlVmArith, NegationPerWidth) {
    struct Case {
        uint32_t op;
        OMVar v;
        int err;
        int64_t want;
    } cases[] = {
        {OP_NEG_I, fixed<int32_t>(5), 0, -5},
        {OP_NEG_L, fixed<int64_t>(-(1LL << 40)), 0, 1LL << 40},
        {OP_NEG_I1, fixed<int8_t>(127), 0, -127},
        {OP_NEG_I2, fixed<int16_t>(-32767), 0, 32767},
        // the smallest value has no opposite in its width
        {OP_NEG_I, fixed<int32_t>(INT32_MIN), ERR_DATA_LEN, 0},
        {OP_NEG_L, fixed<int64_t>(INT64_MIN), ERR_DATA_LEN, 0},
        {OP_NEG_I1, fixed<int8_t>(INT8_MIN), ERR_DATA_LEN, 0},
        {OP_NEG_I2, fixed<int16_t>(INT16_MIN), ERR_DATA_LEN, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(pl_op_mnemonic(c.op));
        Stack s;
        s.push(c.v);
        uint32_t width = var_len(&c.v);
        EXPECT_EQ(vm_arith_op(c.op, s.cells, s.top), c.err == 0);
        EXPECT_EQ(s.top, 1);
        EXPECT_EQ(err_no(), c.err);
        if (c.err) continue;
        EXPECT_EQ(var_len(&s.at(0)), width);
        int64_t got = width == 1   ? value_of<int8_t>(s.at(0))
                      : width == 2 ? value_of<int16_t>(s.at(0))
                      : width == 4 ? value_of<int32_t>(s.at(0))
                                   : value_of<int64_t>(s.at(0));
        EXPECT_EQ(got, c.want);
    }
    {
        Stack s;
        s.push(null_cell());
        EXPECT_TRUE(vm_arith_op(OP_NEG_I, s.cells, s.top));
        EXPECT_TRUE(var_is_null(&s.at(0)));
    }
    {  // reals flip the sign bit alone: zero and NaN included
        Stack s;
        s.push(fixed<double>(0.0)).push(fixed<float>(NAN));
        EXPECT_TRUE(vm_arith_op(OP_NEG_F, s.cells, s.top));
        EXPECT_TRUE(isnan(value_of<float>(s.at(1))));
        EXPECT_TRUE(signbit(value_of<float>(s.at(1))));
        s.top = 1;
        EXPECT_TRUE(vm_arith_op(OP_NEG_D, s.cells, s.top));
        EXPECT_TRUE(signbit(value_of<double>(s.at(0))));
    }
}

TEST(PlVmArith, MinMaxOfFixedWidthValues) {
    struct Case {
        uint32_t op;
        OMVar a, b;
        bool want_null;
        bool left_wins;  // the left operand's value stays
    } cases[] = {
        {OP_MIN_I, fixed<int32_t>(3), null_cell(), true, false},
        {OP_MAX_L, null_cell(), fixed<int64_t>(3), true, false},
        {OP_MIN_I1, fixed<int8_t>(-1), fixed<int8_t>(1), false, true},
        {OP_MAX_I1, fixed<int8_t>(-1), fixed<int8_t>(1), false, false},
        {OP_MIN_I2, fixed<int16_t>(300), fixed<int16_t>(-300), false, false},
        {OP_MAX_I, fixed<int32_t>(-5), fixed<int32_t>(-6), false, true},
        {OP_MIN_L, fixed<int64_t>(1LL << 40), fixed<int64_t>(-1), false, false},
        // a NaN on either side keeps the left operand
        {OP_MAX_F, fixed<float>(NAN), fixed<float>(1.0f), false, true},
        {OP_MIN_F, fixed<float>(1.0f), fixed<float>(NAN), false, true},
        {OP_MAX_D, fixed<double>(1.0), fixed<double>(2.0), false, false},
        // equal values: the left one stays (0.0 and -0.0 compare equal)
        {OP_MIN_D, fixed<double>(0.0), fixed<double>(-0.0), false, true},
        {OP_MAX_D, fixed<double>(-0.0), fixed<double>(0.0), false, true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(pl_op_mnemonic(c.op));
        Stack s;
        s.push(c.a).push(c.b);
        EXPECT_TRUE(vm_arith_op(c.op, s.cells, s.top));
        EXPECT_EQ(s.top, 1);
        const OMVar& r = s.at(0);
        if (c.want_null) {
            EXPECT_TRUE(var_is_null(&r));
            continue;
        }
        const OMVar& w = c.left_wins ? c.a : c.b;
        EXPECT_EQ(var_len(&r), var_len(&w));
        EXPECT_EQ(memcmp(r.val.b, w.val.b, var_len(&w)), 0);
    }
}

TEST(PlVmArith, NumericOperatorsReleaseOperandsAndKeepScales) {
    struct Case {
        uint32_t op;
        const char* a;  // null: a NULL cell
        const char* b;
        int err;
        const char* want;  // null: NULL
        int scale;
    } cases[] = {
        {OP_ADD_N, "1.5", "2.25", 0, "3.75", 2},
        {OP_ADD_N, "1.0", "1.00", 0, "2", 2},
        {OP_SUB_N, "1", "3.5", 0, "-2.5", 1},
        {OP_MUL_N, "12345678901234567890", "10", 0, "123456789012345678900", 0},
        {OP_DIV_N, "1", "4", 0, "0.25", -1},
        {OP_ADD_N, nullptr, "1", 0, nullptr, 0},
        {OP_DIV_N, nullptr, "0", 0, nullptr, 0},  // NULL before the zero test
        {OP_DIV_N, "5", nullptr, 0, nullptr, 0},
        {OP_DIV_N, "5", "0", ERR_DIV_ZERO, nullptr, 0},
        {OP_DIV_N, "5", "0.000", ERR_DIV_ZERO, nullptr, 0},
        {OP_DIV_N, "5", "-0", ERR_DIV_ZERO, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(pl_op_mnemonic(c.op)) + " " + (c.a ? c.a : "NULL") + " " + (c.b ? c.b : "NULL"));
        Stack s;
        s.push(c.a ? num(c.a) : null_cell()).push(c.b ? num(c.b) : null_cell());
        bool ok = vm_arith_op(c.op, s.cells, s.top);
        EXPECT_EQ(s.top, 1);
        EXPECT_EQ(ok, c.err == 0);
        EXPECT_EQ(err_no(), c.err);
        EXPECT_TRUE(is_zeroed(s.at(1)));  // the right operand is released in every outcome
        if (c.err) continue;
        if (!c.want) {
            EXPECT_TRUE(var_is_null(&s.at(0)));
            continue;
        }
        EXPECT_EQ(num_text(s.at(0)), c.want);
        if (c.scale >= 0) {
            EXPECT_EQ(num_scale(s.at(0)), c.scale);
        }
    }
}

TEST(PlVmArith, NumericResultsInLineOrInTheirOwnBuffer) {
    Stack s;
    // 9 + 1 fits in line; the operands' buffers (a 20-digit value) are released
    s.push(num("12345678901234567890")).push(num("-12345678901234567880"));
    ASSERT_NE(s.at(0).own_buf, nullptr);
    EXPECT_TRUE(vm_arith_op(OP_ADD_N, s.cells, s.top));
    EXPECT_EQ(num_text(s.at(0)), "10");
    EXPECT_EQ(s.at(0).len_word & VAR_INDIRECT, 0u);
    EXPECT_EQ(s.at(0).own_buf, nullptr);
    EXPECT_TRUE(is_zeroed(s.at(1)));
    // a long result lives in the result's own buffer
    s.push(num("99999999999999999999"));
    EXPECT_TRUE(vm_arith_op(OP_MUL_N, s.cells, s.top));
    EXPECT_EQ(num_text(s.at(0)), "999999999999999999990");
    EXPECT_NE(s.at(0).len_word & VAR_INDIRECT, 0u);
    EXPECT_EQ(s.at(0).val.ptr, s.at(0).own_buf);
    // unary minus
    EXPECT_TRUE(vm_arith_op(OP_NEG_N, s.cells, s.top));
    EXPECT_EQ(num_text(s.at(0)), "-999999999999999999990");
    var_clear(&s.at(0));
    EXPECT_TRUE(vm_arith_op(OP_NEG_N, s.cells, s.top));
    EXPECT_TRUE(var_is_null(&s.at(0)));
}

TEST(PlVmArith, NumericOutOfRangeIsThrownNotRecorded) {
    Stack s;
    s.push(num("99999999999999999999999999999999999999")).push(num("1"));
    try {
        vm_arith_op(OP_ADD_N, s.cells, s.top);
        ADD_FAILURE() << "no error";
    } catch (const OMEx1& e) {
        EXPECT_EQ(e.number, ERR_DATA_LEN);
    }
    EXPECT_TRUE(is_zeroed(s.at(1)));
}

TEST(PlVmArith, MinMaxOfNumericsAndTexts) {
    {  // equal by value: the left one stays with its own scale; the loser is released
        Stack s;
        s.push(num("1.0")).push(num("1.00"));
        EXPECT_TRUE(vm_arith_op(OP_MIN_NUM, s.cells, s.top));
        EXPECT_EQ(num_scale(s.at(0)), 1);
        EXPECT_TRUE(is_zeroed(s.at(1)));
        s.push(num("-10"));
        EXPECT_TRUE(vm_arith_op(OP_MAX_NUM, s.cells, s.top));
        EXPECT_EQ(num_text(s.at(0)), "1");
        s.push(num("123456789012345678901"));  // the winner's buffer moves into the left cell
        void* buf = s.at(1).own_buf;
        EXPECT_TRUE(vm_arith_op(OP_MAX_NUM, s.cells, s.top));
        EXPECT_EQ(num_text(s.at(0)), "123456789012345678901");
        EXPECT_EQ(s.at(0).own_buf, buf);
        EXPECT_TRUE(is_zeroed(s.at(1)));
        s.push(null_cell());
        EXPECT_TRUE(vm_arith_op(OP_MIN_NUM, s.cells, s.top));
        EXPECT_TRUE(is_zeroed(s.at(0)));  // NULL, both released
    }
    {  // LEAST('b', 'a', 'c') under a binary collation
        CollationScope bin("utf8_bin");
        Stack s;
        s.push(text("b")).push(text("a"));
        EXPECT_TRUE(vm_arith_op(OP_MIN_STR, s.cells, s.top));
        s.push(text("c"));
        EXPECT_TRUE(vm_arith_op(OP_MIN_STR, s.cells, s.top));
        EXPECT_EQ(text_of(s.at(0)), "a");
        s.push(text("A"));  // upper case sorts first in bytes
        EXPECT_TRUE(vm_arith_op(OP_MIN_STR, s.cells, s.top));
        EXPECT_EQ(text_of(s.at(0)), "A");
        s.push(text("A "));  // trailing blanks count: the longer text is greater
        EXPECT_TRUE(vm_arith_op(OP_MAX_STR, s.cells, s.top));
        EXPECT_EQ(text_of(s.at(0)), "A ");
    }
    {  // a case-insensitive collation finds 'a' and 'A' equal: the left one stays
        CollationScope ci("utf8_general_ci");
        Stack s;
        s.push(text("a")).push(text("A"));
        EXPECT_TRUE(vm_arith_op(OP_MIN_STR, s.cells, s.top));
        EXPECT_EQ(text_of(s.at(0)), "a");
        s.push(text("A"));
        EXPECT_TRUE(vm_arith_op(OP_MAX_STR, s.cells, s.top));
        EXPECT_EQ(text_of(s.at(0)), "a");
    }
}

TEST(PlVmArith, ConcatenationNullsAndCellForm) {
    struct Case {
        const char* a;  // null: a NULL cell
        const char* b;
        const char* want;  // null: NULL
    } cases[] = {
        {nullptr, "abc", "abc"}, {"abc", nullptr, "abc"}, {nullptr, nullptr, nullptr},
        {"", "abc", "abc"},      {"abc", "", "abc"},      {"abc", "def", "abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a ? c.a : "NULL") + " || " + (c.b ? c.b : "NULL"));
        Stack s;
        s.push(c.a ? text(c.a) : null_cell()).push(c.b ? text(c.b) : null_cell());
        EXPECT_TRUE(vm_arith_op(OP_ADD_STR, s.cells, s.top));
        EXPECT_EQ(s.top, 1);
        EXPECT_TRUE(is_zeroed(s.at(1)));
        if (!c.want) {
            EXPECT_TRUE(var_is_null(&s.at(0)));
        } else {
            EXPECT_EQ(text_of(s.at(0)), c.want);
        }
    }
    {  // 3 + 3 bytes and two zero bytes fill the slot exactly
        Stack s;
        s.push(text("abc")).push(text("def"));
        EXPECT_TRUE(vm_arith_op(OP_ADD_STR, s.cells, s.top));
        EXPECT_EQ(s.at(0).len_word, VAR_NOTNULL | 6u);
        EXPECT_EQ(memcmp(s.at(0).val.b, "abcdef\0\0", 8), 0);
        EXPECT_EQ(s.at(0).own_buf, nullptr);
    }
    {  // 4 + 3 bytes: a buffer of exactly 9 bytes owned by the result
        Stack s;
        s.push(text("abcd")).push(text("efg"));
        EXPECT_TRUE(vm_arith_op(OP_ADD_STR, s.cells, s.top));
        const OMVar& r = s.at(0);
        EXPECT_EQ(r.len_word, VAR_NOTNULL | VAR_INDIRECT | 7u);
        EXPECT_EQ(var_cap(&r), 9u);
        EXPECT_EQ(r.val.ptr, r.own_buf);
        EXPECT_EQ(memcmp(r.val.ptr, "abcdefg\0\0", 9), 0);
        // a longer left operand out of line: its buffer is released, the result is new
        s.push(text("hijklmnop"));
        EXPECT_TRUE(vm_arith_op(OP_ADD_STR, s.cells, s.top));
        EXPECT_EQ(text_of(s.at(0)), "abcdefghijklmnop");
        EXPECT_TRUE(is_zeroed(s.at(1)));
    }
}

TEST(PlVmArith, ConcatenationPastTheLengthFieldIsAnError) {
    Stack s;
    // The lengths alone decide; the bytes are never read.
    static char bytes[16] = "0123456789abcde";
    OMVar big{};
    big.len_word = VAR_NOTNULL | VAR_INDIRECT | (VAR_LEN_MASK - 4);
    big.val.ptr = bytes;
    s.push(big).push(text("0123456789"));
    EXPECT_FALSE(vm_arith_op(OP_ADD_STR, s.cells, s.top));
    EXPECT_EQ(s.top, 1);
    EXPECT_EQ(err_no(), ERR_STRING_TOO_LONG);
    EXPECT_TRUE(is_zeroed(s.at(1)));
    s.at(0) = null_cell();  // not ours to free
}

TEST(PlVmArith, LogicalOperatorsUseThreeValuedLogic) {
    const uint8_t T = 1, F = 0, U = 255;
    auto cell = [](int v) { return v < 0 ? null_cell() : boolean(static_cast<uint8_t>(v)); };
    struct Case {
        int a, b;  // -1: a NULL cell
        uint8_t and_r, or_r;
    } cases[] = {
        {T, T, T, T}, {T, F, F, T}, {F, F, F, F}, {T, U, U, T}, {F, U, F, U},
        {U, U, U, U}, {-1, T, U, T}, {F, -1, F, U}, {-1, -1, U, U}, {2, F, F, T},  // any positive byte is true
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
        for (uint32_t op : {uint32_t{OP_AND}, uint32_t{OP_OR}}) {
            Stack s;
            s.push(cell(c.a)).push(cell(c.b));
            EXPECT_TRUE(vm_arith_op(op, s.cells, s.top));
            EXPECT_EQ(s.top, 1);
            EXPECT_EQ(s.at(0).len_word, VAR_NOTNULL | 1u);
            EXPECT_EQ(s.at(0).val.i8, op == OP_AND ? c.and_r : c.or_r);
        }
    }
    struct NotCase {
        int a;
        uint8_t want;
    } nots[] = {{T, F}, {F, T}, {U, U}, {-1, U}};
    for (const NotCase& c : nots) {
        Stack s;
        s.push(cell(c.a));
        EXPECT_TRUE(vm_arith_op(OP_NOT, s.cells, s.top));
        EXPECT_EQ(s.top, 1);
        EXPECT_EQ(s.at(0).val.i8, c.want) << c.a;
        EXPECT_FALSE(var_is_null(&s.at(0)));
    }
}
