// test_numeric_bind.cpp: the NUMERIC routines as the registry binds them: operators by
// name and types, aggregates with their MEDIAN marks, conversions through the matrix.
#include <gtest/gtest.h>

#include "numeric_test_util.h"
#include "registry_routines.h"
#include "registry_setup.h"

using namespace numtest;

namespace {

// Checks that lookups by name and type lead to the NUMERIC routines, first for operators and
// aggregates and then for conversions. Each test calls ensure_type_registry() before it uses the
// type objects or the tables.
TEST(NumericBinding, TablesReachTheRoutines) {
    ensure_type_registry();
    ASSERT_NE(SysTypeNum, nullptr);
    EXPECT_EQ(SysTypeNum->cmp, &numeric_cmp);
    EXPECT_EQ(SysTypeNum->output, &numeric_output);
    EXPECT_EQ(SysTypeNum->len, 9);

    Operator* plus = get_operator("+", SysTypeNum, SysTypeNum);
    ASSERT_NE(plus, nullptr);
    EXPECT_EQ(plus->function, &numeric_add_n);
    OMVar args[2] = {cell_num("1.5"), cell_num("2.25")}, res{};
    plus->function(args, &res);
    EXPECT_EQ(num_text(res), "3.75");
    Operator* lt = get_operator("<", SysTypeNum, SysTypeNum);
    ASSERT_NE(lt, nullptr);
    EXPECT_EQ(lt->function, &numeric_l_cmp_n);
    ASSERT_NE(lt->commutator, nullptr);
    EXPECT_EQ(lt->commutator->function, &numeric_g_cmp_n);
    // a < b equals b > a, and its negation is a >= b, so these links must lead to the greater and
    // greater-or-equal routines.
    ASSERT_NE(lt->negator, nullptr);
    EXPECT_EQ(lt->negator->function, &numeric_ge_cmp_n);

    Aggre* median = get_aggregate("MEDIAN", SysTypeNum);
    ASSERT_NE(median, nullptr);
    EXPECT_EQ(median->kind, 1);
    EXPECT_EQ(median->sorted_input, 1);
    // The merge is bound even though it refuses a part that holds a value.
    EXPECT_EQ(median->merge, &numeric_median_merge);
    Aggre* var_pop = get_aggregate("VAR_POP", SysTypeNum);
    ASSERT_NE(var_pop, nullptr);
    EXPECT_EQ(var_pop->state_size, 72);
    EXPECT_EQ(var_pop->result, &numeric_sample_internal_result);
    Aggre* sum_int = get_aggregate("SUM", SysTypeI4);  // integers sum as NUMERIC
    ASSERT_NE(sum_int, nullptr);
    // The I4 entry names the plain NUMERIC step, not numeric_sum_int.
    EXPECT_EQ(sum_int->step, &numeric_sum);
}

TEST(NumericBinding, ConversionsThroughTheMatrix) {
    ensure_type_registry();
    OMVar from = cell_i4(5), to{};
    // Precision 5 and scale 2 leave three integer digits, so 5 fits and is held as 500 at scale 2.
    ASSERT_TRUE(convert_data(&from, TYPE_I4, &to, TYPE_NUM, (5 << 16) | 2));
    EXPECT_EQ(num_text(to), "5");
    EXPECT_EQ(num_scale(to), 2);
    OMVar big = cell_r8(1e10);
    // 1e10 needs eleven integer digits. r82numeric leaves the precision unchecked, so the error
    // has to come from the conversion around it.
    EXPECT_EQ(raised([&] { convert_data(&big, TYPE_R8, &to, TYPE_NUM, (5 << 16) | 2); }), ERR_DATA_LEN);
    OMVar text = cell_str("12a");
    EXPECT_EQ(raised([&] { convert_data(&text, TYPE_CHAR, &to, TYPE_NUM, -1); }), ERR_DATA_FORMAT);
    OMVar n = cell_num("1.239");
    ASSERT_TRUE(convert_data(&n, TYPE_NUM, &to, TYPE_NUM, (10 << 16) | 2));
    // Extra fraction digits are cut, not rounded, or this would be 1.24.
    EXPECT_EQ(num_text(to), "1.23");
}

}  // namespace
