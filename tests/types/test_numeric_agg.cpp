// test_numeric_agg.cpp: the NUMERIC aggregates driven as the executor drives them
// (ini, steps, merges of partial states, final, result), merged results checked
// against one state fed with every value.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "numeric_test_util.h"
#include "registry_routines.h"
#include "types/scalar/numeric.h"

using namespace numtest;

namespace {

// Runs each NUMERIC aggregate through a small table of function pointers, so that one driver can
// put them all through the same life cycle. run() prepares every partial state, deals the values
// out to them, merges the states into the first, then calls final and result and returns the
// answer as text. The first tests compare that text with known answers and compare split runs with
// unsplit ones. The later tests call the routines directly, because they need the raised error
// codes or the raw bytes of a state.
struct Agg {
    const char* name;
    AggIniFn ini;
    AggStepFn step;
    AggFinalFn final;
    AggMergeFn merge;
    AggResultFn result;
};

const Agg kMin{"MIN", numeric_min_ini, numeric_min, numeric_min_final, numeric_min_merge, numeric_min_result};
const Agg kMax{"MAX", numeric_max_ini, numeric_max, numeric_max_final, numeric_max_merge, numeric_max_result};
const Agg kSum{"SUM", numeric_sum_ini, numeric_sum, numeric_sum_final, numeric_sum_merge, numeric_sum_result};
const Agg kAvg{"AVG", numeric_avg_ini, numeric_avg, numeric_avg_final, numeric_avg_merge, numeric_avg_result};
const Agg kMedian{
    "MEDIAN", numeric_median_ini, numeric_median, numeric_median_final, numeric_median_merge, numeric_median_result};
// Shares its ini with VAR_SAMP and its result routine with STDDEV. The result routine makes the
// difference for a single value: VARIANCE of 7 is 0 where VAR_SAMP of 7 is NULL.
const Agg kVariance{
    "VARIANCE",           numeric_varpsample_ini, numeric_sample_internal, numeric_sample_internal_final,
    numeric_varpop_merge, numeric_variance_result};
// The variance and deviation entries share step, final and merge. VAR_POP, VAR_SAMP, STDDEV_POP
// and STDDEV_SAMP share the result routine too, so only their ini tells them apart. What ini
// records in the state must therefore survive every step and merge.
const Agg kVarPop{"VAR_POP",
                  numeric_varpop_ini,
                  numeric_sample_internal,
                  numeric_sample_internal_final,
                  numeric_varpop_merge,
                  numeric_sample_internal_result};
const Agg kVarSamp{
    "VAR_SAMP",           numeric_varpsample_ini,        numeric_sample_internal, numeric_sample_internal_final,
    numeric_varpop_merge, numeric_sample_internal_result};
// Takes the ini of STDDEV_SAMP but the result routine of VARIANCE, which is why one value gives 0
// here and NULL for STDDEV_SAMP.
const Agg kStddev{"STDDEV",
                  numeric_stddev_sample_ini,
                  numeric_sample_internal,
                  numeric_sample_internal_final,
                  numeric_varpop_merge,
                  numeric_variance_result};
const Agg kStddevPop{
    "STDDEV_POP",         numeric_stddev_pop_ini,        numeric_sample_internal, numeric_sample_internal_final,
    numeric_varpop_merge, numeric_sample_internal_result};
const Agg kStddevSamp{"STDDEV_SAMP",           numeric_stddev_sample_ini,
                      numeric_sample_internal, numeric_sample_internal_final,
                      numeric_varpop_merge,    numeric_sample_internal_result};

// Values split into `parts` partial states (round robin), merged into the first.
std::string run(const Agg& a, const std::vector<const char*>& values, int parts = 1) {
    // One buffer size serves every aggregate, so NUM_SAMP_STATE must be at least as large as any
    // state run here. The 0xCC fill stands for dirty memory: an ini that leaves a needed byte
    // unset shows up as a wrong result.
    std::vector<std::vector<uint8_t>> states(static_cast<size_t>(parts), std::vector<uint8_t>(NUM_SAMP_STATE, 0xCC));
    for (auto& s : states) a.ini(s.data());
    for (size_t i = 0; i < values.size(); i++) {
        // A null pointer in the list becomes a NULL cell, which is still stepped, so the step
        // routine itself has to ignore it.
        OMVar v = values[i] ? cell_num(values[i]) : cell_null();
        // With 11 values and 3 parts, state 0 receives the values at indexes 0, 3, 6 and 9. With
        // more parts than values the last states are never stepped.
        a.step(states[i % static_cast<size_t>(parts)].data(), &v);
    }
    // State 0 is the only merge target, and with one part the loop does nothing.
    for (int p = 1; p < parts; p++) a.merge(states[0].data(), states[static_cast<size_t>(p)].data());
    // Final runs once, on the merged state only; the other partial states are never finalised.
    a.final(states[0].data());
    OMVar res{};
    a.result(states[0].data(), &res);
    return num_text(res);
}

// The spread cases can be checked by hand. For 1, 2, 3 the squared deviations add up to 2, giving
// 2/3 over the population and 2/2 = 1 over the sample. For the eight values with mean 5 they add
// up to 32, so the population deviation is the root of 32/8, which is 2, and the sample deviation
// the root of 32/7. AVG divides by the non-NULL count: 1, 2, NULL gives 3/2.
TEST(NumericAgg, ResultTable) {
    struct C {
        const Agg* a;
        std::vector<const char*> values;
        const char* text;
    } cases[] = {
        {&kMin, {"1000000", "5"}, "5"},
        {&kMax, {"-1", nullptr, "-0.5"}, "-0.5"},
        {&kSum, {"1.5", "2.25"}, "3.75"},
        {&kSum, {"-5", "5"}, "0"},
        {&kAvg, {"1", "2", "2"}, "1.666667"},
        {&kAvg, {"1", "2", nullptr}, "1.5"},
        // the driver steps only the middle value(s) of the sorted group
        {&kMedian, {"3", "4"}, "3.5"},  // MEDIAN(1, 3, 4, 10)
        {&kMedian, {"3"}, "3"},         // MEDIAN(1, 3, 10)
        {&kVarPop, {"1", "2", "3"}, "0.66666666666666666667"},
        {&kVarSamp, {"1", "2", "3"}, "1"},
        {&kVariance, {"1", "2", "3"}, "1"},
        {&kStddevPop, {"2", "4", "4", "4", "5", "5", "7", "9"}, "2"},
        {&kStddevSamp, {"2", "4", "4", "4", "5", "5", "7", "9"}, "2.13808993529939507748"},
        {&kStddev, {"1.5", "1.5"}, "0"},
        // a single value
        {&kVariance, {"7"}, "0"},
        {&kStddev, {"7"}, "0"},
        {&kVarSamp, {"7"}, "NULL"},
        {&kStddevSamp, {"7"}, "NULL"},
        {&kVarPop, {"7"}, "0"},
        {&kStddevPop, {"7"}, "0"},
        // running values across 2^64, up and down, with either sign and another scale
        {&kSum, {"18446744073709551615", "1", "1"}, "18446744073709551617"},
        {&kSum, {"9223372036854775807", "9223372036854775807", "9223372036854775807"}, "27670116110564327421"},
        {&kSum, {"18446744073709551620", "-10", "-1"}, "18446744073709551609"},
        {&kSum, {"18446744073709551615", "-18446744073709551615", "2.5"}, "2.5"},
        {&kSum, {"-18446744073709551615", "-1", "0.25"}, "-18446744073709551615.75"},
        {&kAvg, {"18446744073709551615", "18446744073709551617"}, "18446744073709551616"},
    };
    for (const C& c : cases) EXPECT_EQ(run(*c.a, c.values), c.text) << c.a->name;
    // SUM keeps the larger scale
    std::vector<uint8_t> st(NUM_SUM_STATE);
    numeric_sum_ini(st.data());
    OMVar a = cell_num("1.5"), b = cell_num("2.25"), res{};
    numeric_sum(st.data(), &a);
    numeric_sum(st.data(), &b);
    numeric_sum_result(st.data(), &res);
    // The inputs have scales 1 and 2. The scale is checked apart from the text because printing
    // drops trailing zeros and could hide a wrong one.
    EXPECT_EQ(num_scale(res), 2);
}

TEST(NumericAgg, EmptyAndAllNullGroupsGiveNull) {
    const Agg* all[] = {&kMin,    &kMax,     &kSum,    &kAvg,       &kMedian,    &kVariance,
                        &kVarPop, &kVarSamp, &kStddev, &kStddevPop, &kStddevSamp};
    for (const Agg* a : all) {
        EXPECT_EQ(run(*a, {}), "NULL") << a->name;
        // MEDIAN is checked with the empty group only; the other aggregates must also give NULL
        // after stepping nothing but NULLs.
        if (a != &kMedian) {
            EXPECT_EQ(run(*a, {nullptr, nullptr}), "NULL") << a->name;
        }
    }
}

TEST(NumericAgg, MergedStatesEqualOneState) {
    const std::vector<const char*> values = {"1000000", "5",           "7",    "-3.25", "12.125", nullptr,
                                             "0.001",   "99999999999", "-0.5", "42",    "3"};
    // MEDIAN is absent because its merge refuses a part that holds a value.
    const Agg* mergeable[] = {&kMin,    &kMax,     &kSum,    &kAvg,       &kVariance,
                              &kVarPop, &kVarSamp, &kStddev, &kStddevPop, &kStddevSamp};
    for (const Agg* a : mergeable) {
        std::string one = run(*a, values);
        // Without this check a run that always gave NULL would agree with its own split runs and
        // pass.
        EXPECT_NE(one, "NULL");
        // The texts must match exactly, so splitting may change neither the value nor the digits
        // of a quotient or root.
        for (int parts = 2; parts <= 4; parts++) EXPECT_EQ(run(*a, values, parts), one) << a->name << " in " << parts;
    }
    // partial MIN states: the old value's high bytes are cleared on every replacement
    EXPECT_EQ(run(kMin, {"1000000", "5", "7"}, 3), "5");
    // a part that saw nothing merges as nothing
    EXPECT_EQ(run(kSum, {"1", nullptr, nullptr}, 3), "1");
    // Six parts put one value in each of states 0 to 2 and one NULL in each of states 3 to 5. Had
    // the NULL parts raised the count, the divisor would no longer be 3.
    EXPECT_EQ(run(kVarPop, {"1", "2", "3", nullptr, nullptr, nullptr}, 6), "0.66666666666666666667");
}

TEST(NumericAgg, MedianRefusesPartialStates) {
    std::vector<uint8_t> a(NUM_MEDIAN_STATE), b(NUM_MEDIAN_STATE);
    numeric_median_ini(a.data());
    numeric_median_ini(b.data());
    OMVar v = cell_num("3");
    numeric_median(b.data(), &v);
    // The target is empty here, so it is the value in the source part alone that causes the
    // refusal.
    EXPECT_EQ(raised([&] { numeric_median_merge(a.data(), b.data()); }), ERR_NO_SUPPORT);
    // A second ini must forget the value stepped above, or the next merge would raise again.
    numeric_median_ini(b.data());
    EXPECT_EQ(raised([&] { numeric_median_merge(a.data(), b.data()); }), 0);  // an empty part is harmless
}

TEST(NumericAgg, RunningValuesThatPassTheRangeRaise) {
    // 38 nines twice need 39 digits
    Decimal big;
    ASSERT_EQ(str2numeric("99999999999999999999999999999999999999", 38, &big, -1), 0);
    OMVar v{};
    var_set_bytes(&v, &big, 17);
    std::vector<uint8_t> st(NUM_SAMP_STATE);
    numeric_sum_ini(st.data());
    numeric_sum(st.data(), &v);
    // The first step stored 38 nines without trouble; doubling them gives 199...98, one digit too
    // many.
    EXPECT_EQ(raised([&] { numeric_sum(st.data(), &v); }), ERR_DATA_LEN);
    // The same buffer is used again after a raise, so ini has to set up the state without relying
    // on what it held.
    numeric_avg_ini(st.data());
    numeric_avg(st.data(), &v);
    EXPECT_EQ(raised([&] { numeric_avg(st.data(), &v); }), ERR_DATA_LEN);
    numeric_varpop_ini(st.data());
    // The very first step raises, because the square of 38 nines has 76 digits.
    EXPECT_EQ(raised([&] { numeric_sample_internal(st.data(), &v); }), ERR_DATA_LEN);  // its square
}

// SUM stepped with integers directly against the same integers converted to NUMERIC and
// stepped: the state's bytes after every step and every raise must be the same, from
// running values near zero, past 2^64 and next to the 38-digit limit.
TEST(NumericAgg, IntegerStepsMatchConvertedSteps) {
    const int64_t MAX = std::numeric_limits<int64_t>::max(), MIN = std::numeric_limits<int64_t>::min();
    struct C {
        const char* start;  // a running value stepped first as NUMERIC, or null
        std::vector<int64_t> values;
    } cases[] = {
        {nullptr, {0}},
        {nullptr, {5, -5}},
        {nullptr, {-5, 5}},
        {nullptr, {-5, 5, 0, -1, 1}},
        {nullptr, {MAX, MAX, MAX, MIN, MIN, MIN, MIN, 1}},
        {nullptr, {MIN, MIN, MAX, MAX, 2, -1}},
        {nullptr, {MIN, -1, 1, MAX}},
        {"18446744073709551615", {1, -1, -1, MIN, MIN}},
        {"-18446744073709551616", {1, MIN, MAX, MAX, MAX}},
        {"99999999999999999999999999999999999990", {5, 4, 1, -3}},
        {"99999999999999999999999999999999999990", {9, MAX}},
        {"-99999999999999999999999999999999999990", {-9, -1}},
        {"-99999999999999999999999999999999999990", {MIN, -9, MAX}},
        {"99999999999999999999999999999999999999", {MIN, MAX, 1}},
    };
    for (const C& c : cases) {
        // Both vectors start zeroed, so bytes that ini or a step leaves alone are equal as well
        // and the whole buffers can be compared.
        std::vector<uint8_t> a(NUM_SUM_STATE), b(NUM_SUM_STATE);
        numeric_sum_ini(a.data());
        numeric_sum_ini(b.data());
        if (c.start) {
            OMVar v = cell_num(c.start);
            numeric_sum(a.data(), &v);
            numeric_sum(b.data(), &v);
        }
        for (size_t i = 0; i < c.values.size(); i++) {
            OMVar iv = cell_i8(c.values[i]), nv{};
            // The -1 sets no precision or scale, so the converted integer is not limited on its
            // way into the step.
            i8_to_num(&iv, -1, &nv);
            const int ra = raised([&] { numeric_sum(a.data(), &nv); });
            const int rb = raised([&] { numeric_sum_int(b.data(), c.values[i]); });
            var_clear(&nv);
            // The error codes are compared before the bytes, so a step that raises on one path
            // only is reported as such.
            ASSERT_EQ(ra, rb) << (c.start ? c.start : "-") << " step " << i;
            if (ra) break;  // the statement ends: the state is not read again
            ASSERT_EQ(a, b) << (c.start ? c.start : "-") << " step " << i;
        }
        OMVar ra{}, rb{};
        numeric_sum_result(a.data(), &ra);
        numeric_sum_result(b.data(), &rb);
        EXPECT_EQ(num_text(ra), num_text(rb));
    }
    // the last two limit cases raise 73 on the step that needs 39 digits
    std::vector<uint8_t> st(NUM_SUM_STATE);
    numeric_sum_ini(st.data());
    OMVar v = cell_num("99999999999999999999999999999999999990");
    numeric_sum(st.data(), &v);
    // Lands on 38 nines exactly, the largest magnitude of 38 digits, so this step must still
    // succeed and only the next one raises.
    numeric_sum_int(st.data(), 9);
    EXPECT_EQ(raised([&] { numeric_sum_int(st.data(), 1); }), ERR_DATA_LEN);
}

// Only conversions that keep scale 0 and cannot fail on a 64-bit integer are skipped.
TEST(NumericAgg, PlainIntegerConversions) {
    // prec holds the precision in its upper 16 bits and the scale in its lower 16, with 0xFFFF for
    // no scale and -1 for no limit at all. The largest 64-bit magnitude, 9223372036854775808, has
    // 19 digits, so precision 19 can never fail while 18 can. A scale of 2 is not plain at any
    // precision, since the result would no longer have scale 0.
    struct C {
        int32_t prec;
        bool plain;
    } cases[] = {
        {-1, true},
        {0, false},
        {int32_t(38 << 16), true},
        {int32_t(19 << 16), true},
        {int32_t(18 << 16), false},
        {int32_t(38 << 16 | 2), false},
        {int32_t(38 << 16 | 0xFFFF), true},
        {int32_t(10 << 16 | 0xFFFF), false},
    };
    for (const C& c : cases) EXPECT_EQ(numeric_int_conv_plain(c.prec), c.plain) << c.prec;
}

}  // namespace
