// test_expr_eval.cpp: the interpreter's own kinds: three-valued logic, IS NULL, CASE, NVL,
// IF by condition type, MAX/MIN/LEAST/GREATEST ties, IN and multi-column IN (with NULL
// candidates and empty lists), casts and constants.
#include <gtest/gtest.h>

#include "core/settings.h"
#include "expr_test_util.h"
#include "core/containers/hash.h"
#include "nodes/tree_depth.h"
#include "types/composite/composite.h"
#include "types/lob/lob.h"

using namespace exprtest;

namespace {

// Builds small expression trees by hand, runs them through the interpreter and compares the
// outcome with known values. A result is seen in one of three ways: truth() reduces a condition to
// 1, 0 or -1, eval() returns the computed cell, and compute_expr() writes into a cell supplied by
// the test, which shows whether it was overwritten. Errors are caught by raised(), whose result is
// nonzero when the callback raised one. IN, multi-column IN, LEAST and GREATEST start from an
// analysed Expr node that a make_ function turns into an evaluable one. The fixture sets up the
// type registry before each test, ahead of any node being built.
class ExprEval : public ::testing::Test {
protected:
    void SetUp() override { ensure_type_registry(); }
};

// The truth-valued operand of each case: 1 TRUE, 0 FALSE, -1 UNKNOWN.
Eval* cond_of(int t) { return t > 0 ? true_cond() : (t == 0 ? false_cond() : unknown_cond()); }

// With the order FALSE, UNKNOWN, TRUE, AND gives the lower operand and OR the higher. The row {0,
// -1, 0, -1} reads: FALSE AND UNKNOWN is FALSE, FALSE OR UNKNOWN is UNKNOWN. Both operand orders
// are listed, since the left operand alone may settle the result.
TEST_F(ExprEval, ThreeValuedTruthTable) {
    struct Case {
        int a, b, and_, or_;
    } cases[] = {
        {1, 1, 1, 1},   {1, 0, 0, 1},   {1, -1, -1, 1}, {0, 1, 0, 1},     {0, 0, 0, 0},
        {0, -1, 0, -1}, {-1, 1, -1, 1}, {-1, 0, 0, -1}, {-1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
        EXPECT_EQ(truth(make_bool_and(curr_mem(), cond_of(c.a), cond_of(c.b))), c.and_);
        EXPECT_EQ(truth(make_bool_or(curr_mem(), cond_of(c.a), cond_of(c.b))), c.or_);
    }
    EXPECT_EQ(truth(make_bool_not(curr_mem(), true_cond())), 0);
    EXPECT_EQ(truth(make_bool_not(curr_mem(), false_cond())), 1);
    EXPECT_EQ(truth(make_bool_not(curr_mem(), unknown_cond())), -1);
    // a NULL BOOLEAN value is UNKNOWN to the logical operators, never FALSE
    EXPECT_EQ(truth(make_bool_not(curr_mem(), k_null(TYPE_BOOL))), -1);
    EXPECT_EQ(truth(make_bool_or(curr_mem(), k_null(TYPE_BOOL), false_cond())), -1);
    EXPECT_EQ(make_bool_and(curr_mem(), true_cond(), true_cond())->type, TYPE_BOOL);
}

// A node that raises when evaluated: shows that the right operand is not evaluated.
Eval* raising_node() { return op("/", k_i4(1), k_i4(0)); }

TEST_F(ExprEval, AndOrShortCircuit) {
    EXPECT_EQ(truth(make_bool_and(curr_mem(), false_cond(), raising_node())), 0);
    EXPECT_EQ(truth(make_bool_or(curr_mem(), true_cond(), raising_node())), 1);
    // UNKNOWN does not settle an AND, because a FALSE on the right would still turn it into FALSE.
    // The right operand must therefore be evaluated, and its division by zero comes through as an
    // error.
    EXPECT_NE(raised([] { truth(make_bool_and(curr_mem(), unknown_cond(), raising_node())); }), 0);
}

TEST_F(ExprEval, IsNullFollowsEmptyStringSetting) {
    // The setting is global, so it is saved here and put back at the end; otherwise later tests
    // would run under the last value of the loop.
    bool saved = g_empty_str_as_null;
    for (bool on : {false, true}) {
        g_empty_str_as_null = on;
        // The nodes are built anew after the setting changes, so the check holds whether the
        // setting is read at build time or at evaluation.
        EXPECT_EQ(truth(make_isnul(curr_mem(), k_text(""))), on ? 1 : 0);
        EXPECT_EQ(truth(make_notnul(curr_mem(), k_text(""))), on ? 0 : 1);
        // A real NULL and a plain integer 0 give the same answer under both settings; only the
        // empty text depends on it.
        EXPECT_EQ(truth(make_isnul(curr_mem(), k_null(TYPE_CHAR))), 1);
        EXPECT_EQ(truth(make_notnul(curr_mem(), k_i4(0))), 1);
    }
    g_empty_str_as_null = saved;
}

// Arms are chained by nesting calls: the outermost call is the arm tested first, and a null next
// ends the chain.
WhenNode* when(Eval* cond, Eval* result, WhenNode* next = nullptr) {
    WhenNode* w = static_cast<WhenNode*>(mc_alloc0(curr_mem(), sizeof(WhenNode)));
    w->cond = cond;
    w->result = result;
    w->next = next;
    return w;
}

TEST_F(ExprEval, CaseTakesFirstTrueArm) {
    EXPECT_EQ(text_of(eval(make_case_node(curr_mem(), when(unknown_cond(), k_text("a")), k_text("b")))), "b");
    // without ELSE and no arm met: NULL
    OMVar r = cell_i4(7);
    // The cell r holds 7 beforehand, so finding NULL afterwards proves that the node wrote it and
    // did not just leave the cell alone.
    compute_expr(
        make_case_node(curr_mem(), when(unknown_cond(), k_text("a"), when(false_cond(), k_text("c"))), nullptr), &r,
        nullptr);
    EXPECT_TRUE(var_is_null(&r));
    // The first arm is FALSE and the second TRUE, so the search goes on to "c" and the ELSE value
    // "b" is not used.
    EXPECT_EQ(text_of(eval(make_case_node(curr_mem(), when(false_cond(), k_text("a"), when(true_cond(), k_text("c"))),
                                          k_text("b")))),
              "c");
}

TEST_F(ExprEval, Nvl) {
    EXPECT_EQ(int_of(eval(make_nvl_node(curr_mem(), k_null(TYPE_I4), k_i4(5), nullptr))), 5);
    EXPECT_EQ(int_of(eval(make_nvl_node(curr_mem(), k_i4(3), k_i4(5), nullptr))), 3);
    // A third operand changes the choice: a first operand that is not NULL now selects the third,
    // so 3 gives 9 instead of 3. A NULL first operand still selects the second, 5.
    EXPECT_EQ(int_of(eval(make_nvl_node(curr_mem(), k_i4(3), k_i4(5), k_i4(9)))), 9);
    EXPECT_EQ(int_of(eval(make_nvl_node(curr_mem(), k_null(TYPE_I4), k_i4(5), k_i4(9)))), 5);
    // a long value computed into the temporary passes to the result with its buffer
    Eval* upper = op("||", k_text("abcdefgh"), k_text("ijklmnop"));
    EXPECT_EQ(text_of(eval(make_nvl_node(curr_mem(), upper, k_text("x"), nullptr))), "abcdefghijklmnop");
}

OMVar lob(const char* text, int8_t charset) {
    OMVar c{};
    lob_make_owned(&c, text, uint32_t(strlen(text)), charset);
    return c;
}

// The condition's type decides how it is read. Text and large objects count by numeric value, so
// '1.5' is met while 'abc', '0' and NULL are not. A DATE or DATETIME is met here even when NULL,
// and the GUID is not met although its cell holds 1.
TEST_F(ExprEval, IfReadsConditionByType) {
    struct Case {
        const char* what;
        Eval* cond;
        int expect;
    } cases[] = {
        {"'abc'", k_text("abc"), 2},
        {"'0'", k_text("0"), 2},
        {"'1.5'", k_text("1.5"), 1},
        {"NULL CHAR", k_null(TYPE_CHAR), 2},
        {"DATE", k(cell_i4(10957), TYPE_DATE), 1},
        {"NULL DATETIME", k_null(TYPE_DT), 1},
        {"0.0", k_num("0.0"), 2},
        {"0.25", k_num("0.25"), 1},
        {"DOUBLE 0", k(cell_r8(0), TYPE_R8), 2},
        {"DOUBLE -2", k(cell_r8(-2), TYPE_R8), 1},
        {"BIGINT 0", k_i8(0), 2},
        {"INTEGER 4", k_i4(4), 1},
        {"TRUE", true_cond(), 1},
        {"UNKNOWN", unknown_cond(), 2},
        {"TIME 0", k(cell_i4(0), TYPE_TIME), 2},
        {"GUID", k(cell_i4(1), TYPE_GUID), 2},
        {"CLOB '0'", k(lob("0", 0), TYPE_CLOB), 2},
        {"CLOB '3' of another character set", k(lob("3", 5), TYPE_CLOB), 1},
        {"BLOB '2.5'", k(lob("2.5", 0), TYPE_BLOB), 1},
        {"NULL CLOB", k_null(TYPE_CLOB), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The THEN branch is 1 and the ELSE branch 2, so the expected number names the branch
        // taken.
        EXPECT_EQ(int_of(eval(make_if_node(curr_mem(), c.cond, k_i4(1), k_i4(2)))), c.expect);
    }
}

// Orders by the first byte only, so that equal values can still be told apart.
int first_byte_cmp(const void* a, int, const void* b, int) {
    // A null pointer stands for NULL and sorts after any value: null against a value gives 1, the
    // reverse -1, and two nulls are equal. This must come before the bytes are read.
    if (!a || !b) return !a && !b ? 0 : (!a ? 1 : -1);
    uint8_t x = *static_cast<const uint8_t*>(a), y = *static_cast<const uint8_t*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// An INTEGER type whose comparison is replaced by the one above. The static object is built once
// and outlives the nodes that point to it.
TType* first_byte_type() {
    static TType t = [] {
        TType x{};
        x.name = const_cast<char*>("INTEGER");
        x.type_id = TYPE_I4;
        x.len = 4;
        x.cmp = first_byte_cmp;
        return x;
    }();
    return &t;
}

// The tag must belong to the node type A, because the memory is sized by A while later code goes
// by the tag.
template <class A>
A* a_list_node(NodeTag tag, std::initializer_list<int32_t> values) {
    A* a = reinterpret_cast<A*>(mcNewNode(curr_mem(), sizeof(A), tag));
    a->type = first_byte_type();
    // Appending keeps the written order, which matters because ties are decided by position.
    for (int32_t v : values) a->args = lappend(a->args, a_i4(v));
    return a;
}

TEST_F(ExprEval, LeastGreatestKeepEarlierOfEqualValues) {
    // 0x103 and 0x203 compare equal (first byte 3) but are different values
    EvalLeast* g = make_greatest(curr_mem(), a_list_node<ExprGreatest>(T_ExprGreatest, {1, 0x103, 0x203}));
    ASSERT_EQ(g->arg_count, 3u);
    EXPECT_EQ(g->cmp, first_byte_cmp);
    // By first byte the values are 1, 3 and 3. 0x103 replaces 1, then 0x203 compares equal and
    // does not replace it, so the earlier of the two stays.
    EXPECT_EQ(int_of(eval(g)), 0x103);
    // The first bytes are 5, 4 and 4: 0x104 replaces 0x205, and the equal 0x204 that follows
    // changes nothing.
    EXPECT_EQ(int_of(eval(make_least(curr_mem(), a_list_node<ExprLeast>(T_ExprLeast, {0x205, 0x104, 0x204})))), 0x104);
    EXPECT_EQ(int_of(eval(make_greatest(curr_mem(), a_list_node<ExprGreatest>(T_ExprGreatest, {4, 9, 2})))), 9);
    // MAX and MIN of equal values give the second operand
    EXPECT_EQ(int_of(eval(make_max(curr_mem(), first_byte_cmp, k_i4(0x103), k_i4(0x203)))), 0x203);
    EXPECT_EQ(int_of(eval(make_min(curr_mem(), first_byte_cmp, k_i4(0x103), k_i4(0x203)))), 0x203);
    // The larger value stands first here, which shows that the second operand wins only on a tie.
    EXPECT_EQ(int_of(eval(make_max(curr_mem(), first_byte_cmp, k_i4(7), k_i4(2)))), 7);
    EXPECT_EQ(int_of(eval(make_min(curr_mem(), first_byte_cmp, k_i4(7), k_i4(2)))), 2);
}

// A match gives TRUE even beside a NULL candidate; without a match, a NULL on either side gives
// UNKNOWN. NOT IN swaps 1 and 0 but leaves -1 alone. An empty list is settled without regard to
// the tested value: NULL IN () is 0, not -1.
TEST_F(ExprEval, InListThreeValued) {
    struct Case {
        const char* what;
        bool negated;
        ExprConst* tested;
        std::initializer_list<ExprConst*> values;
        int expect;
    } cases[] = {
        {"2 IN (1,2,NULL)", false, a_i4(2), {a_i4(1), a_i4(2), a_null(SysTypeI4)}, 1},
        {"5 IN (1,2,NULL)", false, a_i4(5), {a_i4(1), a_i4(2), a_null(SysTypeI4)}, -1},
        {"5 NOT IN (1,2,NULL)", true, a_i4(5), {a_i4(1), a_i4(2), a_null(SysTypeI4)}, -1},
        {"2 NOT IN (1,2,NULL)", true, a_i4(2), {a_i4(1), a_i4(2), a_null(SysTypeI4)}, 0},
        {"NULL IN (1,2)", false, a_null(SysTypeI4), {a_i4(1), a_i4(2)}, -1},
        {"NULL NOT IN (1,2)", true, a_null(SysTypeI4), {a_i4(1), a_i4(2)}, -1},
        {"5 NOT IN (1,2)", true, a_i4(5), {a_i4(1), a_i4(2)}, 1},
        {"5 IN (1,2)", false, a_i4(5), {a_i4(1), a_i4(2)}, 0},
        {"2 IN (2)", false, a_i4(2), {a_i4(2)}, 1},
        {"NULL IN ()", false, a_null(SysTypeI4), {}, 0},
        {"1 NOT IN ()", true, a_i4(1), {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(truth(make_in(curr_mem(), a_in(c.negated, c.tested, c.values))), c.expect);
    }
    // a NULL candidate never equals an empty text, though both hash zero bytes
    ExprConst* empty = a_const(cell_text(""), SysTypeChar);
    EXPECT_EQ(truth(make_in(curr_mem(), a_in(false, empty, {a_null(SysTypeChar)}))), -1);
}

TEST_F(ExprEval, InListAgreesWithEquality) {
    // equal under the type's comparison, other bytes: case (the default collation ignores
    // it), trailing blanks, NUMERIC scale
    struct Case {
        const char* what;
        OMVar tested, cand;
        TType* type;
    } cases[] = {
        {"'ABC' IN (..., 'abc')", cell_text("ABC"), cell_text("abc"), SysTypeChar},
        {"'ab' IN (..., 'ab  ')", cell_text("ab"), cell_text("ab  "), SysTypeChar},
        {"1.0 IN (..., 1.00)", cell_num("1.0"), cell_num("1.00"), SysTypeNum},
    };
    // Hashes the raw bytes and takes the result modulo three, the length of the list built below;
    // the two must change together. Values the type calls equal can differ in bytes, as 'ABC' and
    // 'abc' do, and so fall into different buckets.
    auto bucket = [](const OMVar& v) { return uint32_t(tag_hash(0, var_data(&v), int(var_len(&v)))) % 3; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Equality is checked first with the plain operator, so that a later failure points at the
        // list search and not at the comparison.
        Eval* eq = op("=", make_const_node(curr_mem(), &c.tested, c.type->type_id),
                      make_const_node(curr_mem(), &c.cand, c.type->type_id));
        ASSERT_EQ(truth(eq), 1);
        // in a list of three the tested value's own bucket is not the candidate's: only a
        // check beyond that bucket finds it
        ASSERT_NE(bucket(c.tested), bucket(c.cand));
        // The two fillers have the candidate's type but equal neither it nor the tested value, so
        // only the third entry can match.
        OMVar x = c.type == SysTypeNum ? cell_num("7") : cell_text("x");
        OMVar y = c.type == SysTypeNum ? cell_num("8") : cell_text("y");
        // The deduced type is an initializer_list whose elements live as long as this variable, so
        // both calls below can read it.
        auto list = {a_const(x, c.type), a_const(y, c.type), a_const(c.cand, c.type)};
        EXPECT_EQ(truth(make_in(curr_mem(), a_in(false, a_const(c.tested, c.type), list))), 1);
        EXPECT_EQ(truth(make_in(curr_mem(), a_in(true, a_const(c.tested, c.type), list))), 0);
    }
}

ExprVIn* a_vin(bool negated, std::initializer_list<ExprConst*> row,
               std::initializer_list<std::initializer_list<ExprConst*>> rows) {
    // The lists are appended to without being set first, so this relies on mcNewNode returning
    // zeroed fields. With no rows given, rows stays an empty list.
    ExprVIn* a = reinterpret_cast<ExprVIn*>(mcNewNode(curr_mem(), sizeof(ExprVIn), T_ExprVIn));
    a->negated = negated;
    for (ExprConst* e : row) a->row = lappend(a->row, e);
    for (auto& r : rows) {
        // Each candidate row starts a fresh list; reusing one would run the rows together.
        List* l = nullptr;
        for (ExprConst* e : r) l = lappend(l, e);
        a->rows = lappend(a->rows, l);
    }
    return a;
}

// A row comparison is the AND of its columns, and the list is the OR of its rows. (1,NULL) against
// (1,2) is TRUE AND UNKNOWN, hence -1; against (2,2) it is FALSE AND UNKNOWN, hence 0. A later
// full match outweighs an earlier UNKNOWN row.
TEST_F(ExprEval, MultiColumnIn) {
    // One NULL node is shared by several cases through its pointer, so building one IN must not
    // alter it for the next.
    ExprConst* nul = a_null(SysTypeI4);
    struct Case {
        const char* what;
        ExprVIn* in;
        int expect;
    } cases[] = {
        {"(1,2) IN ((3,4),(1,2))", a_vin(false, {a_i4(1), a_i4(2)}, {{a_i4(3), a_i4(4)}, {a_i4(1), a_i4(2)}}), 1},
        {"(1,2) NOT IN ((3,4),(1,2))", a_vin(true, {a_i4(1), a_i4(2)}, {{a_i4(3), a_i4(4)}, {a_i4(1), a_i4(2)}}), 0},
        {"(1,2) IN ((3,4))", a_vin(false, {a_i4(1), a_i4(2)}, {{a_i4(3), a_i4(4)}}), 0},
        {"(1,2) NOT IN ((3,4))", a_vin(true, {a_i4(1), a_i4(2)}, {{a_i4(3), a_i4(4)}}), 1},
        {"(1,NULL) IN ((1,2))", a_vin(false, {a_i4(1), nul}, {{a_i4(1), a_i4(2)}}), -1},
        {"(1,NULL) NOT IN ((1,2))", a_vin(true, {a_i4(1), nul}, {{a_i4(1), a_i4(2)}}), -1},
        {"(1,NULL) IN ((2,2))", a_vin(false, {a_i4(1), nul}, {{a_i4(2), a_i4(2)}}), 0},
        {"(1,2) IN ((1,NULL),(1,2))", a_vin(false, {a_i4(1), a_i4(2)}, {{a_i4(1), nul}, {a_i4(1), a_i4(2)}}), 1},
        {"(1) IN ()", a_vin(false, {a_i4(1)}, {}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VInNode* v = make_vin(curr_mem(), c.in);
        EXPECT_EQ(v->type, TYPE_BOOL);
        EXPECT_EQ(truth(v), c.expect);
    }
}

TEST_F(ExprEval, CastConvertsAndConstantsAreReferenced) {
    OMVar r = eval(make_cast_node(curr_mem(), k_i4(42), TYPE_I4, TYPE_CHAR, -1));
    EXPECT_EQ(text_of(r), "42");
    // a long constant is handed on by reference: the result points at the node's copy
    EvalConst* c = static_cast<EvalConst*>(k_text("a text longer than eight bytes"));
    OMVar v = eval(c);
    EXPECT_EQ(var_data(&v), var_data(&c->value));
    // The result owns neither a buffer nor an object, so it is valid only while the constant node
    // is, and clearing it must leave the node's text in place.
    EXPECT_EQ(v.own_buf, nullptr);
    EXPECT_EQ(v.buf_word & VAR_OWNS_OBJ, 0u);
}

TEST_F(ExprEval, BitTestAndBitAnd) {
    EvalBitOp* t = mcMakeNode(curr_mem(), EvalBitOp, EVAL_BIT_TEST);
    t->operand = k_i4(6);
    t->mask = 2;
    // 6 is binary 110, so mask 2 meets a set bit. The test form gives 1 and not the masked value
    // 2; mask 1 meets a clear bit and gives 0.
    EXPECT_EQ(int_of(eval(t)), 1);
    t->mask = 1;
    EXPECT_EQ(int_of(eval(t)), 0);
    // Changing the tag on the same node switches the operation, since the tag is looked at during
    // evaluation. The AND form returns the masked value itself: 6 & 3 is 2.
    t->tag = EVAL_BIT_AND;
    t->mask = 3;
    EXPECT_EQ(int_of(eval(t)), 2);
    // A missing operand is accepted and gives 0.
    t->operand = nullptr;
    EXPECT_EQ(int_of(eval(t)), 0);
}

TEST_F(ExprEval, TagsWithoutKindLeaveResultUntouched) {
    for (int tag : {934, 938, 2000}) {
        // Only the common Eval part is allocated, so evaluating such a tag must not read any field
        // of a larger node kind.
        Eval* e = reinterpret_cast<Eval*>(mcNewNode(curr_mem(), sizeof(Eval), NodeTag(tag)));
        OMVar r = cell_i4(77);
        compute_expr(e, &r, nullptr);
        // The cell keeps both its value and its not-NULL state, so compute_expr does not clear the
        // result before it looks at the tag.
        EXPECT_EQ(r.val.i4, 77);
        EXPECT_FALSE(var_is_null(&r));
    }
}

TEST_F(ExprEval, ObjectConstantOwnsDeepCopy) {
    PlsObject* obj = make_pls_object(1, false);
    OMVar a = cell_i4(5);
    pls_cell_store(obj->attrs[0], &a, PLS_STORE_TAKE);
    OMVar v{};
    // The cell is put together by hand as a non-NULL indirect reference to an object. Its buf_word
    // stays zero, so it makes no claim to own obj.
    v.len_word = VAR_NOTNULL | VAR_INDIRECT | VAR_OBJECT | 8u;
    v.val.ptr = obj;
    EvalConst* c = make_const_node(curr_mem(), &v, TYPE_OBJECT);
    // The source is changed after the node was built. If the copy shared its attribute cells with
    // obj, the check below would read 6 instead of 5.
    obj->attrs[0]->val.i4 = 6;
    ASSERT_NE(c->value.val.ptr, obj);
    EXPECT_TRUE(c->value.buf_word & VAR_OWNS_OBJ);
    PlsObject* copy = static_cast<PlsObject*>(c->value.val.ptr);
    EXPECT_EQ(copy->attrs[0]->val.i4, 5);
    // the evaluated constant refers to the node's object and does not own it
    OMVar r = eval(c);
    // The node remains the sole owner of the copy; with the ownership flag set on the result too,
    // the object could be released twice.
    EXPECT_EQ(r.val.ptr, copy);
    EXPECT_EQ(r.buf_word & VAR_OWNS_OBJ, 0u);
}

// Nested ANDs and additions: a tree within the bound is evaluated; one deeper (built by
// hand, as no parse gives it) raises the nesting error instead of exhausting the stack,
// and the interpreter is usable again afterwards. A left-deep chain of additions is run
// in a loop, so it answers at any length.
TEST_F(ExprEval, NestingBeyondTheTreeBoundRaisesInsteadOfOverflowing) {
    // All operands are TRUE, so no AND settles early and the whole depth is walked. The tree has n
    // operators above its deepest leaf, that is n + 1 levels.
    auto ands = [](int n) {
        Eval* e = true_cond();
        for (int i = 0; i < n; i++) e = make_bool_and(curr_mem(), e, true_cond());
        return e;
    };
    // Starts from 0 and adds 1 at each step, so the sum equals n only if every level was computed.
    // The flag decides whether the growing tree becomes the left operand or the right one.
    auto sums = [](int n, bool left_deep) {
        Eval* e = k_i8(0);
        for (int i = 0; i < n; i++) e = left_deep ? op("+", e, k_i8(1)) : op("+", k_i8(1), e);
        return e;
    };
    // With MAX_TREE_DEPTH - 1 operators and the leaf below them, the tree has exactly
    // MAX_TREE_DEPTH levels, the deepest that must still work.
    EXPECT_EQ(truth(ands(MAX_TREE_DEPTH - 1)), 1);
    EXPECT_EQ(int_of(eval(sums(MAX_TREE_DEPTH - 1, false))), MAX_TREE_DEPTH - 1);
    // One size lies just past the bound, the other far past it, where unchecked recursion could
    // run out of stack.
    for (int n : {MAX_TREE_DEPTH + 1, 100000}) {
        EXPECT_EQ(raised([&] { eval(ands(n)); }), ERR_SQL_RECURSION_LIMIT) << n;
        EXPECT_EQ(raised([&] { eval(sums(n, false)); }), ERR_SQL_RECURSION_LIMIT) << n;
        // The left-deep sum runs right after two raised errors and must still return its full
        // value, even for n = 100000.
        EXPECT_EQ(int_of(eval(sums(n, true))), n);
    }
    // Any depth count kept during evaluation has to be undone when an error cuts it short, or even
    // this shallow tree would fail.
    EXPECT_EQ(truth(ands(10)), 1);
}

}  // namespace
