// test_registry.cpp: the built-in operator, function and aggregate tables: counts,
// order and sampled numbers (which travel between nodes), links, binding scores and
// ambiguity, lookups by number, the NULL rule of routine bodies and the client listings.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "harness/fake_session.h"
#include "core/containers/list.h"
#include "registry_setup.h"

namespace {

class Registry : public ::testing::Test {
protected:
    void SetUp() override { ensure_type_registry(); }
};

List* types_of(std::initializer_list<TType*> ts) {
    List* l = nullptr;
    for (TType* t : ts) l = lappend(l, t);
    return l;
}

int expect_raise(void (*fn)(), int number) {
    try {
        fn();
    } catch (const OMEx& e) {
        EXPECT_EQ(e.level, ERR_LVL_ERROR);
        return e.number;
    }
    ADD_FAILURE() << "no error raised";
    return 0;
}

TEST_F(Registry, TableCountsOrderAndSampledNumbers) {
    // The name order: names ascending, equal names in number order.
    auto in_order = [](auto* a, auto* b) {
        int c = bldin_name_cmp(a->name, b->name);
        return c < 0 || (c == 0 && a->number < b->number);
    };
    for (int i = 1; i < OPER_COUNT; i++) EXPECT_TRUE(in_order(buildin_ops_by_name[i - 1], buildin_ops_by_name[i])) << i;
    for (int i = 1; i < METHOD_COUNT; i++)
        EXPECT_TRUE(in_order(buildin_mthds_by_name[i - 1], buildin_mthds_by_name[i])) << i;
    // Today's rows were numbered in name order: the index is the identity, so binding,
    // ties and listings answer as they did when the number was the position.
    for (int i = 0; i < OPER_COUNT; i++) EXPECT_EQ(buildin_ops_by_name[i], buildin_ops[i]) << i;
    for (int i = 0; i < METHOD_COUNT; i++) EXPECT_EQ(buildin_mthds_by_name[i], buildin_mthds[i]) << i;
    for (int i = 0; i < OPER_COUNT; i++) EXPECT_EQ(buildin_ops[i]->number, i + 1);
    for (int i = 0; i < METHOD_COUNT; i++) EXPECT_EQ(buildin_mthds[i]->number, i + 1);
    for (int i = 0; i < AGGR_COUNT; i++) EXPECT_EQ(buildin_aggrs[i]->number, i + 1);

    struct OpCase {
        int number;
        const char* name;
        const char* left;
        const char* right;
        const char* result;
    } ops[] = {
        {1, "%", "INTEGER", "INTEGER", "INTEGER"},   {72, "+", "INTEGER", "INTEGER", "BIGINT"},
        {108, "-", "", "INTEGER", "INTEGER"},        {113, "-", "DATETIME", "DATETIME", "NUMERIC"},
        {277, "=", "INTEGER", "INTEGER", "BOOLEAN"}, {302, "=", "UDT_TYPE_NAME", "UDT_TYPE_NAME", "BOOLEAN"},
        {359, "@<", "BIGINT", "BIGINT", "BOOLEAN"},  // label tests answer a truth value
        {455, "LIKE", "CHAR", "CHAR", "BOOLEAN"},    {530, "||", "CHAR", "CHAR", "CHAR"},
        {532, "~2", "CHAR", "CHAR", "BOOLEAN"},
    };
    for (const OpCase& c : ops) {
        Operator* o = get_operator(c.number);
        EXPECT_STREQ(o->name, c.name) << c.number;
        EXPECT_STREQ(o->left_name, c.left) << c.number;
        EXPECT_STREQ(o->right_name, c.right) << c.number;
        EXPECT_STREQ(o->result_name, c.result) << c.number;
    }
    struct FnCase {
        int number;
        const char* name;
        int n_params;
        const char* ret;
        int option;
    } fns[] = {
        {1, "ABS", 1, "SMALLINT", 0},     {6, "ABS", 1, "INTEGER", 0},        {214, "CHECK_AUTH", 5, "BOOLEAN", 3},
        {222, "CONCAT", -1, "CHAR", 0},   {516, "NOW", 0, "DATETIME", 2},     {554, "RANDOM_NORMAL", -1, "DOUBLE", 17},
        {638, "SLEEP", 1, "INTEGER", 16}, {896, "YEARWEEK", 1, "INTEGER", 0},
    };
    for (const FnCase& c : fns) {
        Method* m = get_method(c.number);
        EXPECT_STREQ(m->name, c.name) << c.number;
        EXPECT_EQ(m->n_params, c.n_params) << c.number;
        EXPECT_STREQ(m->ret_name, c.ret) << c.number;
        EXPECT_EQ(m->option, c.option) << c.number;
    }
    Method* concat = get_method(222);
    EXPECT_STREQ(concat->params->type_name, "INTEGER");
    EXPECT_STREQ(concat->params->next->type_name, "CHAR");
    struct AggCase {
        int number;
        const char* name;
        const char* arg;
        int size;
    } aggs[] = {{1, "COUNT", "TINYINT", 8},  {3, "SUM", "NUMERIC", 18},     {11, "MIN", "INTEGER", 5},
                {92, "LISTAGG", "CHAR", 24}, {93, "MEDIAN", "NUMERIC", 32}, {101, "STDDEV_SAMP", "NUMERIC", 72}};
    for (const AggCase& c : aggs) {
        Aggre* a = get_aggregate(c.number);
        EXPECT_STREQ(a->name, c.name);
        EXPECT_STREQ(a->arg_name, c.arg);
        EXPECT_EQ(a->state_size, c.size);
    }
    Aggre* listagg = get_aggregate(92);
    EXPECT_EQ(listagg->kind, 2);
    EXPECT_EQ(listagg->extra_args, 1);
    EXPECT_EQ(listagg->flags, 1);
    ASSERT_NE(listagg->extra_types, nullptr);
    EXPECT_STREQ(listagg->extra_types->type_name, "CHAR");
    EXPECT_NE(listagg->to_value, nullptr);
    EXPECT_EQ(get_aggregate(93)->sorted_input, 1);
    EXPECT_EQ(get_aggregate(3)->to_value, nullptr);
}

TEST_F(Registry, OperatorLinks) {
    struct Case {
        int number, commutator, negator, strategy;
    } cases[] = {
        {204, 325, 344, 0},  // < INTEGER: > and >=
        {277, 277, 262, 0},  // = INTEGER: itself and <>
        {279, 0, 0, 0},      // = BOOLEAN: no links
        {365, 509, 0, 3},    // ABOVE G,G: no negator (UOVERLAPS is not NOT ABOVE)
        {419, 419, 436, 0},  // DISJOINT P,P
        {531, 531, 0, 0},
    };
    for (const Case& c : cases) {
        Operator* o = get_operator(c.number);
        EXPECT_EQ(o->commutator ? o->commutator->number : 0, c.commutator) << c.number;
        EXPECT_EQ(o->negator ? o->negator->number : 0, c.negator) << c.number;
        EXPECT_EQ(o->strategy, c.strategy) << c.number;
    }
    // a commutator that is not an entry of the table
    Operator* o = get_operator(410);  // CONTAINS BOX, POLYLINE
    ASSERT_NE(o->commutator, nullptr);
    EXPECT_STREQ(o->commutator->name, "WITHIN");
    EXPECT_EQ(o->commutator->left, get_sys_type(TYPE_POLYLINE));
    EXPECT_EQ(o->commutator->right, get_sys_type(TYPE_BOX));
    EXPECT_EQ(o->commutator->number, 0);
}

TEST_F(Registry, NumbersFromOutsideAreChecked) {
    for (int n : {0, -1, OPER_COUNT + 1}) {
        try {
            get_operator(n);
            ADD_FAILURE() << n;
        } catch (const OMEx& e) {
            EXPECT_EQ(e.number, ERR_BAD_PARAMETER);
        }
    }
    EXPECT_EQ(expect_raise([] { get_method(METHOD_COUNT + 1); }, ERR_BAD_PARAMETER), ERR_BAD_PARAMETER);
    EXPECT_EQ(expect_raise([] { get_aggregate(0); }, ERR_BAD_PARAMETER), ERR_BAD_PARAMETER);
}

TEST_F(Registry, OperatorBindingScores) {
    struct Case {
        const char* name;
        TType* left;
        TType* right;
        int number;
        int score;
    } cases[] = {
        {"+", SysTypeI4, SysTypeI4, 72, 200},
        {"+", SysTypeI2, SysTypeI4, 72, 124},  // SMALLINT converts to INTEGER at cost 1
        {"-", nullptr, SysTypeI4, 108, 125},   // prefix: 25 on the missing left side
        {"=", SysTypeNum, SysTypeNum, 270, 200},
        {"||", SysTypeChar, SysTypeChar, 530, 200},
        {"like", SysTypeChar, SysTypeChar, 455, 200},  // names fold ASCII case
    };
    for (const Case& c : cases) {
        Operator* o = get_operator(c.name, c.left, c.right);
        ASSERT_NE(o, nullptr) << c.name;
        EXPECT_EQ(o->number, c.number) << c.name;
        EXPECT_EQ(operator_score(o, c.left, c.right), c.score) << c.name;
    }
    EXPECT_EQ(get_operator("NOSUCH", SysTypeI4, SysTypeI4), nullptr);
    EXPECT_EQ(get_operator("+", SysTypeBool, SysTypeBool), nullptr);
    // two overloads with equal scores: the lower number wins (TINYINT * TINYINT reaches
    // several entries by conversion; the first of the best is kept)
    Operator* m = get_operator("*", SysTypeI1, SysTypeI1);
    ASSERT_NE(m, nullptr);
    int best = operator_score(m, SysTypeI1, SysTypeI1);
    for (int i = 0; i < m->number - 1; i++) {
        if (!strcmp(buildin_ops[i]->name, "*")) {
            EXPECT_LT(operator_score(buildin_ops[i], SysTypeI1, SysTypeI1), best);
        }
    }
}

TEST_F(Registry, FunctionBindingScoresAndAmbiguity) {
    List* i4 = types_of({SysTypeI4});
    Method* m = get_method("ABS", i4, false);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->number, 6);
    EXPECT_EQ(method_score(m, i4), 101);
    EXPECT_EQ(get_method("ABS", types_of({SysTypeI2}), false)->number, 1);
    EXPECT_EQ(get_method("abs", i4, false)->number, 6);
    Method* now = get_method("NOW", nullptr, false);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->number, 516);
    EXPECT_EQ(method_score(now, nullptr), 1);
    EXPECT_EQ(get_method("NOW", i4, false), nullptr);  // no overload takes an argument
    EXPECT_EQ(get_method("NOSUCH", i4, false), nullptr);
    // variadic CONCAT is chosen as soon as it is visited, whatever the arguments
    EXPECT_EQ(get_method("CONCAT", types_of({SysTypeChar, SysTypeChar}), false)->number, 222);
    EXPECT_EQ(get_method("CONCAT", types_of({SysTypeI4, SysTypeChar, SysTypeChar, SysTypeChar}), false)->number, 222);
    // BETWEEN on TINYINT binds to its own entries
    List* t3 = types_of({SysTypeI1, SysTypeI1, SysTypeI1});
    EXPECT_EQ(get_method("BETWEEN00", t3, false)->number, 82);
    EXPECT_EQ(get_method("BETWEEN01", t3, false)->number, 111);
    EXPECT_EQ(get_method("BETWEEN10", t3, false)->number, 129);
    EXPECT_EQ(get_method("BETWEEN11", t3, false)->number, 164);
    EXPECT_STREQ(get_method(164)->ret_name, "BOOLEAN");
    // a NULL argument scores 10 against every overload: ambiguous unless probing
    List* null1 = types_of({SysTypeNull});
    try {
        get_method("ABS", null1, false);
        ADD_FAILURE() << "ABS(NULL) bound";
    } catch (const OMEx& e) {
        EXPECT_EQ(e.level, ERR_LVL_ERROR);
        EXPECT_EQ(e.number, ERR_AMBIGUOUS_FUNCTION);
    }
    Method* probed = get_method("ABS", null1, true);
    ASSERT_NE(probed, nullptr);
    EXPECT_EQ(probed->number, 1);  // the earliest of the best
    EXPECT_EQ(method_score(probed, null1), 11);
}

// A NUMERIC or real argument does not bind to an integer parameter while another overload
// takes it whole, and of overloads sharing the best score the one whose parameters cover
// all the others' (DOUBLE over FLOAT) is taken; other ties stay ambiguous.
TEST_F(Registry, MethodBindingKeepsFractions) {
    struct Case {
        TType* base;
        TType* exp;
        int number;
    } cases[] = {
        {SysTypeI4, SysTypeNum, 545},  // not 541 (INTEGER, INTEGER): -8 to the 0.5 is not 1
        {SysTypeI1, SysTypeNum, 544},  // a tie of 541, 544 and 545 before: DOUBLE covers FLOAT
        {SysTypeI2, SysTypeNum, 544},
        {SysTypeI1, SysTypeI1, 541},   // integers keep the integer overload
        {SysTypeNum, SysTypeI1, 542},
        {SysTypeR8, SysTypeI4, 542},
    };
    for (const Case& c : cases) {
        Method* m = get_method("POWER", types_of({c.base, c.exp}), false);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->number, c.number) << c.base->name << ", " << c.exp->name;
    }
    // only integer parameters: the fraction is dropped as before, there being no other way
    Method* sub = get_method("SUBSTR", types_of({SysTypeChar, SysTypeNum}), false);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->number, 701);
}

TEST_F(Registry, AggregateBinding) {
    struct Case {
        const char* name;
        TType* arg;
        int number;  // 0: none
    } cases[] = {
        {"COUNT", SysTypeBool, 1}, {"count", SysTypeChar, 1}, {"MIN", SysTypeI4, 11},      {"SUM", SysTypeI4, 3},
        {"AVG", SysTypeI8, 2},     {"SUM", SysTypeR8, 7},     {"VARIANCE", SysTypeR8, 96}, {"MAX", SysTypeBool, 0},
        {"NOSUCH", SysTypeI4, 0},  {"MAX", SysTypeChar, 89},
    };
    for (const Case& c : cases) {
        Aggre* a = get_aggregate(c.name, c.arg);
        EXPECT_EQ(a ? a->number : 0, c.number) << c.name << "(" << c.arg->name << ")";
    }
    EXPECT_EQ(get_aggregate("SUM", nullptr), nullptr);
}

TEST_F(Registry, RoutinesFollowTheNullRule) {
    OMVar args[2] = {};
    OMVar res = {};
    var_set_fixed(&args[1], 4);
    args[1].val.i4 = 5;
    // arithmetic with a NULL operand gives NULL
    get_operator("+", SysTypeI4, SysTypeI4)->function(args, &res);
    EXPECT_TRUE(var_is_null(&res));
    // a comparison with a NULL operand gives a not-NULL unknown truth value
    get_operator("=", SysTypeI4, SysTypeI4)->function(args, &res);
    EXPECT_FALSE(var_is_null(&res));
    EXPECT_EQ(res.val.i4, -1);
    // a NULL source converts to a NULL target
    OMVar to = {};
    var_set_fixed(&to, 4);
    EXPECT_TRUE(convert_data(&args[0], TYPE_I4, &to, TYPE_I8, -1));
    EXPECT_TRUE(var_is_null(&to));
    // a routine defined on NULL handles it itself
    Method* isnull = get_method("ISNULL", types_of({SysTypeI4}), false);
    isnull->function(args, &res);
    EXPECT_FALSE(var_is_null(&res));
    EXPECT_EQ(var_truth(&res), 1);
}

TEST_F(Registry, ReproducibleSort) {
    // sorting a shuffled copy of the operator names gives the table's name order, and the
    // same input always gives the same permutation
    std::vector<void*> items(buildin_ops, buildin_ops + OPER_COUNT);
    std::mt19937 rng(7);
    std::shuffle(items.begin(), items.end(), rng);
    std::vector<void*> again = items;
    auto name_of = [](const void* p) { return static_cast<const Operator*>(p)->name; };
    bldin_sort(items.data(), OPER_COUNT, name_of);
    bldin_sort(again.data(), OPER_COUNT, name_of);
    EXPECT_EQ(items, again);
    for (int i = 0; i < OPER_COUNT; i++) EXPECT_STREQ(name_of(items[i]), buildin_ops[i]->name) << i;
    // byte order after folding a-z: "|" (0x7C) sorts before "||" and "~1"; "@<" before "ABOVE"
    EXPECT_LT(bldin_name_cmp("|", "||"), 0);
    EXPECT_LT(bldin_name_cmp("@<", "ABOVE"), 0);
    EXPECT_EQ(bldin_name_cmp("like", "LIKE"), 0);
    EXPECT_LT(bldin_name_cmp("\xE4", "A"), 0);  // bytes above 0x7F compare as signed
}

TEST_F(Registry, UnknownTypeNameAtStartIsReportedAndStartGoesOn) {
    Operator saved = buildin_op_recs[0];
    buildin_op_recs[0].left_name = "NOSUCH";
    buildin_op_recs[0].result_name = "NOTYPE";
    testing::internal::CaptureStdout();
    init_buildin_ops();
    std::string out = testing::internal::GetCapturedStdout();
    buildin_op_recs[0] = saved;
    init_buildin_ops();
    EXPECT_NE(out.find("operator: [NOSUCH] % INTEGER => NOTYPE error.\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("operator: NOSUCH % INTEGER => [NOTYPE] error.\r\n"), std::string::npos) << out;
    EXPECT_EQ(get_operator(1)->left, SysTypeI4);
}

void fake_int_output(OMVar* v, DBC* c) {
    uint8_t b[8] = {0,
                    0,
                    0,
                    4,
                    static_cast<uint8_t>(v->val.i4 >> 24),
                    static_cast<uint8_t>(v->val.i4 >> 16),
                    static_cast<uint8_t>(v->val.i4 >> 8),
                    static_cast<uint8_t>(v->val.i4)};
    dbc_send(c, b, 8);
}
void fake_bool_output(OMVar* v, DBC* c) {
    uint8_t b[5] = {0, 0, 0, 1, v->val.b[0]};
    dbc_send(c, b, 5);
}

std::string be32(uint32_t v) {
    std::string s(4, '\0');
    s[0] = static_cast<char>(v >> 24);
    s[1] = static_cast<char>(v >> 16);
    s[2] = static_cast<char>(v >> 8);
    s[3] = static_cast<char>(v);
    return s;
}
std::string txt(const char* t) { return be32(static_cast<uint32_t>(strlen(t))) + t; }

TEST_F(Registry, ClientListings) {
    // the INTEGER and BOOLEAN writers are reached through their descriptors
    WireOutFn i4 = SysTypeI4->output, b = SysTypeBool->output;
    SysTypeI4->output = fake_int_output;
    SysTypeBool->output = fake_bool_output;
    FakeSession s;
    send_operator_info(&s.dbc);
    std::string head = "A" + be32(5) + txt("NAME") + be32(30) + be32(32) + be32(0);
    EXPECT_EQ(s.sent.substr(0, head.size()), head);
    std::string row1 = "R" + txt("%") + txt("INTEGER") + txt("INTEGER") + txt("INTEGER") + be32(1) + "T";
    EXPECT_NE(s.sent.find(row1), std::string::npos);
    std::string prefix_row = "R" + txt("-") + txt("INTEGER") + be32(0) + txt("INTEGER") + be32(1) + "T";
    EXPECT_NE(s.sent.find(prefix_row), std::string::npos);
    EXPECT_EQ(s.flushes, OPER_COUNT / 200);

    FakeSession f;
    send_method_info(&f.dbc);
    std::string chk = "R" + txt("CHECK_AUTH") + txt("BOOLEAN") + be32(4) + be32(5) +
                      txt("INTEGER,INTEGER,INTEGER,INTEGER,INTEGER") + be32(1) + "T" + be32(4) + be32(3);
    EXPECT_NE(f.sent.find(chk), std::string::npos);

    FakeSession d;
    send_datatype_info(&d.dbc);
    std::string dt = "R" + txt("INTEGER") + be32(4) + be32(5) + be32(4) + be32(5) + be32(1) + "\x01";
    EXPECT_NE(d.sent.find(dt), std::string::npos);
    SysTypeI4->output = i4;
    SysTypeBool->output = b;
}

// A client that has sent '.' stops a listing at its first 200-row pause.
int stop_read(DBC*, void* buf, int n) {
    memset(buf, '.', static_cast<size_t>(n));
    return n;
}
int stop_test_in(DBC*) { return 1; }

TEST_F(Registry, ListingStopsAtThePauseWhenTheClientSendsAPoint) {
    FakeSession s;
    DBCOps ops = *s.dbc.ops;
    ops.read = stop_read;
    ops.test_in = stop_test_in;
    s.dbc.ops = &ops;
    send_operator_info(&s.dbc);
    // walk the answer: the header of 5 columns, then rows of four texts and the flag
    const std::string& b = s.sent;
    size_t pos = 1 + 4;
    auto u32 = [&](size_t at) {
        return (static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24) |
               (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16) |
               (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8) | static_cast<uint8_t>(b[at + 3]);
    };
    for (int c = 0; c < 5; c++) pos += 4 + u32(pos) + 12;
    size_t rows = 0;
    while (pos < b.size()) {
        ASSERT_EQ(b[pos], 'R');
        pos++;
        for (int t = 0; t < 4; t++) pos += 4 + u32(pos);
        pos += 5;
        rows++;
    }
    EXPECT_EQ(pos, b.size());
    EXPECT_EQ(rows, 200u);
    EXPECT_EQ(s.flushes, 1);
}

}  // namespace
