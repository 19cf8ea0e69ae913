// test_path_select.cpp: selectivity estimates over statistics the tests set: equality
// rates and their defaults, counting a column once along a path, ranges, BETWEEN, LIKE
// with histograms, the fixed defaults, and B-tree key rates.
#include "paths/paths_fixture.h"

namespace {

struct SelectTest : PathTest {
    Table* t = nullptr;
    RTable* r = nullptr;
    Query* q = nullptr;
    void SetUp() override {
        PathTest::SetUp();
        t = table("T", {{"A", TYPE_I4}, {"B", TYPE_BOOL}, {"C", TYPE_I2}, {"NAME", TYPE_CHAR}, {"F", TYPE_CHAR}}, 1000);
        t->fields[4].prec = 1;
        r = rel(t);
        q = query({r});
    }
    double rate(Expr* cond) {
        BitMask m{};
        return compute_select_rate(t, cond, m);
    }
};

TEST_F(SelectTest, EqualityRatesFromStatisticsAndDefaults) {
    struct Case {
        const char* what;
        int field;
        double dispersion, repet_rate;
        int64_t rows;
        double expect;
        bool has_stats;
    } cases[] = {
        {"DISPERSION 50", 0, 50, 0, 1000, 0.02, true},
        {"REPET_RATE 4 of 1000 rows", 0, 0, 4, 1000, 0.004, true},
        {"BOOLEAN without statistics", 1, 0, 0, 1000, 0.5, false},
        {"SMALLINT without statistics", 2, 0, 0, 1000, 0.0001, false},
        {"CHAR(1) without statistics", 4, 0, 0, 1000, 0.02, false},
        {"other types without statistics", 3, 0, 0, 1000, 0.01, false},
        {"a one-row table", 0, 50, 0, 1, 1.0, true},
        {"ROWID", -1, 0, 0, 1000, 0.001, true},
    };
    for (const Case& c : cases) {
        t->record_num = c.rows;
        if (c.field >= 0) {
            t->fields[c.field].dispersion = c.dispersion;
            t->fields[c.field].repeat_rate = c.repet_rate;
        }
        bool has = !c.has_stats;
        EXPECT_DOUBLE_EQ(get_field_select_rate(t, c.field, has), c.expect) << c.what;
        EXPECT_EQ(has, c.has_stats) << c.what;
        if (c.field >= 0) {
            BitMask m{};
            EXPECT_DOUBLE_EQ(compute_select_rate(t, eq(col(q, r, c.field), ival(5)), m), c.expect) << c.what;
        }
    }
}

TEST_F(SelectTest, AColumnCountsOnceAlongAPath) {
    t->fields[0].dispersion = 50;
    ExprAttr* a = col(q, r, 0);
    // a = 5 AND a = 6: the second equality counts 1.0
    EXPECT_DOUBLE_EQ(rate(AND(eq(a, ival(5)), eq(a, ival(6)))), 0.02);
    // the same column node keeps its number; a mask that has it counts 1.0 at once
    BitMask m{};
    m.set_bit(a->sel_bit);
    EXPECT_DOUBLE_EQ(compute_select_rate(t, eq(a, ival(7)), m), 1.0);
    // a = b of one table 0.4; an expression on neither side 0.4
    EXPECT_DOUBLE_EQ(rate(eq(col(q, r, 0), col(q, r, 3))), 0.4);
    EXPECT_DOUBLE_EQ(rate(eq(ival(1), ival(2))), 0.4);
    // a parameter serves like a constant
    EXPECT_DOUBLE_EQ(rate(eq(col(q, r, 0), param())), 0.02);
}

TEST_F(SelectTest, RangesAgainstMinAndMax) {
    t->fields[0].dispersion = 50;
    min_max(t, 0, 10, 100);
    struct Case {
        const char* op;
        int32_t v;
        double expect;
    } cases[] = {
        {">", 100, 0.02},  // at MAX_VAL: the equality rate
        {">", 0, 1.0},     // below MIN_VAL: every row
        {">=", 10, 1.0},
        {">", 55, 0.5},
        {"<", 55, 0.5},
        {"<", 100, 1.0},
        {"<=", 10, 0.02},
        {"<", 28, 0.2},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(rate(op(c.op, col(q, r, 0), ival(c.v))), c.expect) << c.op << c.v;
    // the column on the right mirrors the operator: 55 < a is a > 55
    EXPECT_DOUBLE_EQ(rate(op("<", ival(55), col(q, r, 0))), 0.5);
    // without MIN_VAL the range is not estimated
    var_set_null(&t->fields[0].min_val);
    EXPECT_DOUBLE_EQ(rate(op(">", col(q, r, 0), ival(55))), 0.4);
}

TEST_F(SelectTest, TwoRangesMultiplyUnlessTheFirstIsTiny) {
    min_max(t, 0, 0, 100000);
    ExprAttr* a = col(q, r, 0);
    // a > 50000 AND a > 75000: 0.5 x 0.25
    EXPECT_DOUBLE_EQ(rate(AND(op(">", a, ival(50000)), op(">", a, ival(75000)))), 0.125);
    // a > 99990 is below 0.001 and counts the column: the second range gives 1.0
    EXPECT_DOUBLE_EQ(rate(AND(op(">", a, ival(99990)), op(">", a, ival(50000)))), 0.0001);
}

TEST_F(SelectTest, Between) {
    t->record_num = 500;
    min_max(t, 0, 0, 100);
    EXPECT_DOUBLE_EQ(rate(between(col(q, r, 0), ival(20), ival(30))), 0.1);
    // outside the column's values: exactly 0.0 becomes 1 / rows
    EXPECT_DOUBLE_EQ(rate(between(col(q, r, 0), ival(200), ival(300))), 1.0 / 500);
    // a bound that is not a constant: 0.1
    EXPECT_DOUBLE_EQ(rate(between(col(q, r, 0), param(), ival(30))), 0.1);
}

TEST_F(SelectTest, LikeWithHistogram) {
    t->fields[3].dispersion = 100;
    t->fields[3].histogram = histogram({0.3, 0.05, 0.002});
    EXPECT_DOUBLE_EQ(rate(op("LIKE", col(q, r, 3), sval("ab%"))), 0.05);
    EXPECT_DOUBLE_EQ(rate(op("like", col(q, r, 3), sval("%ab"))), 0.1);
    t->fields[3].histogram = histogram({0.3, 0.05});
    EXPECT_DOUBLE_EQ(rate(op("LIKE", col(q, r, 3), sval("ab%"))), 1.0 / 1000);
    // no histogram: the equality rate
    t->fields[3].histogram = nullptr;
    EXPECT_DOUBLE_EQ(rate(op("LIKE", col(q, r, 3), sval("ab%"))), 0.01);
}

TEST_F(SelectTest, FixedDefaultsAndOr) {
    EXPECT_DOUBLE_EQ(rate(in(col(q, r, 0), {ival(1), ival(2)})), 0.6);
    EXPECT_DOUBLE_EQ(rate(OR(in(col(q, r, 0), {ival(1)}), in(col(q, r, 2), {ival(1)}))), 1.2);
    EXPECT_DOUBLE_EQ(rate(op("<>", col(q, r, 0), ival(1))), 0.4);
    BitMask m{};
    EXPECT_DOUBLE_EQ(compute_select_rate(t, nullptr, m), 1.0);
    t->record_num = 0;
    EXPECT_DOUBLE_EQ(compute_select_rate(t, eq(col(q, r, 0), ival(1)), m), 1.0);
}

TEST_F(SelectTest, RangeRateTableOfTypes) {
    // values are read by the type's number; types without a numeric reading fall back
    OMVar m{}, M{}, lo{};
    set_int(&m, 0);
    set_int(&M, 100);
    set_int(&lo, 25);
    EXPECT_DOUBLE_EQ(compute_range_select_rate(get_sys_type(TYPE_I4), &m, &M, &lo, nullptr), 0.75);
    EXPECT_DOUBLE_EQ(compute_range_select_rate(get_sys_type(TYPE_I4), &m, &M, nullptr, &lo), 0.25);
    EXPECT_DOUBLE_EQ(compute_range_select_rate(get_sys_type(TYPE_I4), &M, &m, &lo, nullptr), 1.0);
    OMVar d0{}, d1{}, d2{};
    var_set_fixed(&d0, 8);
    d0.val.r8 = 1.0;
    var_set_fixed(&d1, 8);
    d1.val.r8 = 3.0;
    var_set_fixed(&d2, 8);
    d2.val.r8 = 2.5;
    EXPECT_DOUBLE_EQ(compute_range_select_rate(get_sys_type(TYPE_R8), &d0, &d1, &d2, nullptr), 0.25);
    OMVar s0{}, s1{};
    SetStr(&s0, "a", 1);
    SetStr(&s1, "z", 1);
    EXPECT_DOUBLE_EQ(compute_range_select_rate(get_sys_type(TYPE_CHAR), &s0, &s1, &s0, nullptr), 0.4);
    EXPECT_DOUBLE_EQ(compute_range_select_rate(get_sys_type(TYPE_CHAR), &s0, &s1, &s0, &s1), 0.1);
}

TEST_F(SelectTest, KeyRates) {
    Index* u = index(t, "U_A", {0}, true);
    t->fields[0].dispersion = 50;
    min_max(t, 0, 0, 100);
    BKey* k = make_bkey(u, 1);
    bkey_lo(k, 0) = bkey_hi(k, 0) = ival(5);
    k->key_count = 1;
    // equality on every key column of a unique index: 1 / rows
    EXPECT_DOUBLE_EQ(compute_ikey_select_rate(reinterpret_cast<Node*>(k)), 0.001);
    Index* i = index(t, "I_A", {0});
    BKey* e = make_bkey(i, 1);
    bkey_lo(e, 0) = bkey_hi(e, 0) = ival(5);
    e->key_count = 1;
    EXPECT_DOUBLE_EQ(compute_ikey_select_rate(reinterpret_cast<Node*>(e)), 0.02);
    BKey* g = make_bkey(i, 1);
    bkey_lo(g, 0) = ival(75);
    g->key_count = 1;
    EXPECT_DOUBLE_EQ(compute_ikey_select_rate(reinterpret_cast<Node*>(g)), 0.25);
    BKey* p = make_bkey(i, 1);
    bkey_hi(p, 0) = param();
    p->key_count = 1;
    EXPECT_DOUBLE_EQ(compute_ikey_select_rate(reinterpret_cast<Node*>(p)), 0.2);
    // bounded on both sides: by MIN_VAL and MAX_VAL; a column never analysed takes 0.5 %
    // (constants or a parameter), so that the search beats the full scan
    BKey* b = make_bkey(i, 1);
    bkey_lo(b, 0) = ival(10);
    bkey_hi(b, 0) = ival(30);
    b->key_count = 1;
    EXPECT_DOUBLE_EQ(compute_ikey_select_rate(reinterpret_cast<Node*>(b)), 0.2);
    BKey* bp = make_bkey(i, 1);
    bkey_lo(bp, 0) = ival(10);
    bkey_hi(bp, 0) = param();
    bp->key_count = 1;
    t->fields[0].min_val = OMVar{};
    t->fields[0].max_val = OMVar{};
    EXPECT_DOUBLE_EQ(compute_ikey_select_rate(reinterpret_cast<Node*>(b)), 0.005);
    EXPECT_DOUBLE_EQ(compute_ikey_select_rate(reinterpret_cast<Node*>(bp)), 0.005);
    min_max(t, 0, 0, 100);
    // a list sums its members, capped at 1.0
    auto* s = reinterpret_cast<BKeySet*>(newNode(int(sizeof(BKeySet)), T_IKeyRange));
    s->keys = lappend(lappend(nullptr, e), g);
    EXPECT_DOUBLE_EQ(compute_ikey_select_rate(reinterpret_cast<Node*>(s)), 0.27);
    s->keys = lappend(lappend(lappend(lappend(nullptr, g), g), g), g);
    s->keys = lappend(s->keys, g);
    EXPECT_DOUBLE_EQ(compute_ikey_select_rate(reinterpret_cast<Node*>(s)), 1.0);
}

TEST_F(SelectTest, GroupRate) {
    t->fields[0].dispersion = 50;
    t->fields[1].dispersion = 0;  // BOOLEAN default 0.5
    List* keys = lappend(lappend(nullptr, col(q, r, 0)), col(q, r, 1));
    EXPECT_DOUBLE_EQ(compute_group_rate(keys), 0.01);
    // an expression counts by its base column; one without a column is no factor
    keys = lappend(keys, op("+", col(q, r, 0), ival(1)));
    keys = lappend(keys, ival(1));
    EXPECT_DOUBLE_EQ(compute_group_rate(keys), 0.01 * 0.02);
    EXPECT_DOUBLE_EQ(compute_group_rate(nullptr), 1.0);
    t->record_num = 0;
    EXPECT_DOUBLE_EQ(compute_group_rate(lappend(nullptr, col(q, r, 0))), 1.0);
}

TEST(BitMaskTest, WordsAndLimits) {
    BitMask m{};
    m.set_bit(3);
    m.set_bit(64);
    m.set_bit(127);
    m.set_bit(128);  // not recorded
    m.set_bit(-1);
    EXPECT_EQ(m.w[0], uint64_t{1} << 3);
    EXPECT_EQ(m.w[1], (uint64_t{1} << 0) | (uint64_t{1} << 63));
    EXPECT_FALSE(m.has(128));
    BitMask o{};
    o.set_bit(64);
    EXPECT_TRUE(m.overlaps(o));
    o = BitMask{};
    o.set_bit(65);
    EXPECT_FALSE(m.overlaps(o));
    EXPECT_TRUE((m | o).has(65));
}

}  // namespace
