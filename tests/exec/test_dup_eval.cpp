// test_dup_eval.cpp: copies of expression trees into another memory: a copy evaluates as
// its source did after the source's memory is gone (CASE chains, IN buckets refiled by
// the copied bytes, long strings in buffers of the target, NULL operand slots, the
// boolean, NVL, IF and cast forms), object constants are cloned, and a reference into a
// running plan is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/thd.h"
#include "exec/expr/dup_eval.h"
#include "expr_test_util.h"
#include "types/composite/composite.h"

using namespace exprtest;

namespace {

// Thirty bytes long, so its value lies in a separate buffer instead of inline in the OMVar; the
// checks on who owns a buffer depend on that.
const std::string LONG = "a string well over eight bytes";

// Both memories are children of g_mem, so either can be destroyed without the other. Trees are
// built in src through the current memory, and copies go to dst, which is passed to dup_eval
// explicitly.
struct DupEval : ::testing::Test {
    LinkMem* src = nullptr;
    LinkMem* dst = nullptr;
    MemCtx* saved = nullptr;
    void SetUp() override {
        ensure_type_registry();
        src = create_link_mem(g_mem, false);
        dst = create_link_mem(g_mem, false);
        saved = _curr_thd->cur_mem;
        _curr_thd->cur_mem = src;  // the source trees are made in src
    }
    // The saved memory is made current again before the two contexts go, so the thread is not left
    // pointing at a destroyed one. src is null here if the test has called drop_source.
    void TearDown() override {
        _curr_thd->cur_mem = saved;
        if (src) destroy_mem_ctx(src);
        destroy_mem_ctx(dst);
    }
    // Moves the current memory to dst first, so that evaluating the copies afterwards has a live
    // memory to allocate from. Clearing src keeps TearDown from destroying it twice. Source trees
    // must not be touched after this call.
    void drop_source() {
        _curr_thd->cur_mem = dst;
        destroy_mem_ctx(src);
        src = nullptr;
    }
};

// Makes one WHEN in the current memory. Chains are written from the inside out: the later WHEN is
// passed as next, and nullptr ends the chain.
WhenNode* when(Eval* cond, Eval* result, WhenNode* next) {
    auto* w = static_cast<WhenNode*>(mc_alloc0(curr_mem(), sizeof(WhenNode)));
    w->cond = cond;
    w->result = result;
    w->next = next;
    return w;
}

TEST_F(DupEval, ACopyEvaluatesAsItsSourceDidAfterTheSourceMemoryIsGone) {
    struct Case {
        const char* what;
        Eval* tree;
        std::string want;
    };
    // The order matters: copies[4] and copies[5] are picked out below as the long and the short
    // constant, so new cases belong at the end.
    std::vector<Case> cases = {
        {"CASE: the second of two WHENs",
         reinterpret_cast<Eval*>(make_case_node(
             curr_mem(), when(false_cond(), k_text("first"), when(true_cond(), k_text(LONG), nullptr)),
             k_text("else"))),
         LONG},
        {"CASE: its own ELSE",
         reinterpret_cast<Eval*>(make_case_node(
             curr_mem(), when(false_cond(), k_text("first"), when(unknown_cond(), k_text("x"), nullptr)),
             k_text("the else branch"))),
         "the else branch"},
        {"NVL of NULL", reinterpret_cast<Eval*>(make_nvl_node(curr_mem(), k_null(TYPE_CHAR), k_text(LONG), nullptr)),
         LONG},
        {"IF false", reinterpret_cast<Eval*>(make_if_node(curr_mem(), false_cond(), k_text("a"), k_text("b"))), "b"},
        {"a long constant", k_text(LONG), LONG},
        {"a short constant", k_text("short"), "short"},
        {"a NULL constant", k_null(TYPE_CHAR), "<NULL>"},
    };
    std::vector<Eval*> copies;
    for (const Case& c : cases) {
        // Evaluating the source first separates a badly built tree from a bad copy.
        EXPECT_EQ(text_of(eval(c.tree)), c.want) << c.what << ": the source";
        Eval* d = dup_eval(dst, c.tree);
        ASSERT_NE(d, nullptr) << c.what;
        EXPECT_NE(d, c.tree) << c.what;
        EXPECT_EQ(mc_owner(d), dst) << c.what;
        copies.push_back(d);
    }
    // the truth forms: AND, OR, NOT, IS NULL and an operator over them
    Eval* logic[] = {
        reinterpret_cast<Eval*>(make_bool_and(curr_mem(), true_cond(), unknown_cond())),
        reinterpret_cast<Eval*>(make_bool_or(curr_mem(), false_cond(), true_cond())),
        reinterpret_cast<Eval*>(make_bool_not(curr_mem(), false_cond())),
        reinterpret_cast<Eval*>(make_isnul(curr_mem(), k_null(TYPE_I4))),
    };
    // -1 stands for unknown: TRUE AND unknown stays unknown, while FALSE OR TRUE, NOT FALSE and
    // NULL IS NULL are all 1.
    const int want_truth[] = {-1, 1, 1, 1};
    std::vector<Eval*> logic_copies;
    for (Eval* e : logic) logic_copies.push_back(dup_eval(dst, e));
    // Remembers the buffer address before the source goes and the copy is evaluated, so the later
    // comparison shows that the constant still uses the same buffer.
    const OMVar long_before = static_cast<EvalConst*>(copies[4])->value;
    drop_source();
    // From here on cases supplies just the expected text and the label, since its tree pointers
    // now dangle.
    for (size_t i = 0; i < cases.size(); i++) EXPECT_EQ(text_of(eval(copies[i])), cases[i].want) << cases[i].what;
    for (size_t i = 0; i < logic_copies.size(); i++) EXPECT_EQ(truth(logic_copies[i]), want_truth[i]) << i;
    // a long value has a buffer of its exact length in the target; a short one is inline
    const OMVar& lv = static_cast<EvalConst*>(copies[4])->value;
    EXPECT_TRUE(lv.len_word & VAR_INDIRECT);
    EXPECT_EQ(mc_owner(lv.val.ptr), dst);
    EXPECT_EQ(var_cap(&lv), LONG.size());
    EXPECT_EQ(long_before.val.ptr, lv.val.ptr);
    EXPECT_FALSE(static_cast<EvalConst*>(copies[5])->value.len_word & VAR_INDIRECT);
}

TEST_F(DupEval, TheWhenChainIsRebuiltInOrderAndANullOperandSlotStaysNull) {
    auto* c = make_case_node(curr_mem(), when(k_i4(1), k_i4(10), when(k_i4(2), k_i4(20), nullptr)), k_i4(30));
    auto* d = static_cast<EvalCase*>(dup_eval(dst, c));
    ASSERT_NE(d->whens, nullptr);
    ASSERT_NE(d->whens->next, nullptr);
    EXPECT_EQ(d->whens->next->next, nullptr);
    EXPECT_NE(d->whens, c->whens);
    EXPECT_EQ(mc_owner(d->whens), dst);
    // The results are read from the chain itself rather than by evaluating the CASE, so a reversed
    // chain would show up as 20 before 10.
    EXPECT_EQ(int_of(eval(d->whens->result)), 10);
    EXPECT_EQ(int_of(eval(d->whens->next->result)), 20);
    EXPECT_NE(d->else_result, c->else_result);
    // an operator of one operand: its second and third slots stay empty
    auto* neg = reinterpret_cast<EvalOper*>(mcNewNode(curr_mem(), sizeof(EvalOper), EVAL_OPER));
    // The node is copied but not evaluated, so it needs no operator or type; the slots are all
    // that is compared.
    neg->first = k_i4(5);
    auto* o = static_cast<EvalOper*>(dup_eval(dst, neg));
    EXPECT_NE(o->first, nullptr);
    EXPECT_EQ(o->second, nullptr);
    EXPECT_EQ(o->third, nullptr);
    EXPECT_EQ(dup_eval(dst, nullptr), nullptr);
    // a path's separator is a value of its own in the target
    OMVar sep = cell_text(LONG);
    auto* path = static_cast<EvalConnectByPath*>(dup_eval(dst, make_connect_by_path(curr_mem(), 2, &sep)));
    EXPECT_EQ(path->col_no, 2);
    EXPECT_EQ(text_of(path->separator), LONG);
    EXPECT_EQ(mc_owner(path->separator.val.ptr), dst);
}

TEST_F(DupEval, AnInListIsRefiledByTheCopiedBytesAndMatchesAsItsSource) {
    // LONG and LONG + "!" differ in their last byte alone, so a match has to compare the whole
    // text and not just a prefix.
    std::vector<std::string> texts = {"a", "bb", LONG, "dddd", "eeeee", LONG + "!", "g"};
    auto in_of = [&](const std::string& tested, bool negated) {
        std::vector<ExprConst*> vs;
        for (const std::string& t : texts) vs.push_back(a_const(cell_text(t), SysTypeChar));
        ExprIn* a = a_in(negated, a_const(cell_text(tested), SysTypeChar), {});
        for (ExprConst* v : vs) a->values = lappend(a->values, v);
        return make_in(curr_mem(), a);
    };
    struct Case {
        std::string tested;
        bool negated;
        int want;
    } cases[] = {{LONG, false, 1}, {"g", false, 1}, {"zz", false, 0}, {LONG + "!", true, 0}};
    std::vector<EvalIn*> copies;
    for (const Case& c : cases) {
        EvalIn* s = in_of(c.tested, c.negated);
        ASSERT_EQ(truth(s), c.want) << c.tested;
        copies.push_back(static_cast<EvalIn*>(dup_eval(dst, s)));
    }
    drop_source();
    for (size_t i = 0; i < copies.size(); i++) {
        EvalIn* d = copies[i];
        EXPECT_EQ(truth(d), cases[i].want) << cases[i].tested;
        // each constant sits in the bucket of its own bytes, every cell in the target
        std::vector<std::string> seen;
        for (uint32_t b = 0; b < d->bucket_count; b++) {
            foreach (l, d->buckets[b]) {
                auto* v = static_cast<OMVar*>(lfirst(l));
                // Recomputes the bucket from the copied cell. A cell filed elsewhere would be
                // missed by a lookup that goes straight to the bucket of the tested value.
                EXPECT_EQ(eval_in_bucket(v, d->bucket_count), b);
                EXPECT_EQ(mc_owner(v), dst);
                if (var_len(v) > 8) {
                    EXPECT_EQ(mc_owner(v->val.ptr), dst);
                }
                seen.push_back(text_of(*v));
            }
        }
        // Walking the buckets does not give list order, so both sides are sorted; comparing them
        // whole also catches a constant that was lost or copied twice.
        std::sort(seen.begin(), seen.end());
        std::vector<std::string> want = texts;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(seen, want);
    }
}

TEST_F(DupEval, AnObjectConstantIsClonedAndOwnedByTheCopy) {
    PlsObject* o = make_pls_object(1, true);
    OMVar a = cell_text(LONG);
    pls_cell_copy(o->attrs[0], &a, g_mem, true);
    auto* k = reinterpret_cast<EvalConst*>(mcNewNode(curr_mem(), sizeof(EvalConst), EVAL_CONST));
    // The type stays a plain TYPE_I4: it is the VAR_OBJECT flag in len_word that marks the value
    // as an object.
    k->type = TYPE_I4;
    k->value.len_word = VAR_NOTNULL | VAR_INDIRECT | VAR_OBJECT;
    k->value.val.ptr = o;
    auto* d = static_cast<EvalConst*>(dup_eval(dst, k));
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->value.val.ptr, static_cast<void*>(o)) << "a clone, not the same object";
    EXPECT_TRUE(d->value.len_word & VAR_OBJECT);
    // The flag says the copied value owns its clone. The test still holds the original object and
    // frees it itself at the end.
    EXPECT_TRUE(d->value.buf_word & VAR_OWNS_OBJ);
    auto* c = static_cast<PlsObject*>(d->value.val.ptr);
    ASSERT_EQ(c->n_attrs, 1);
    EXPECT_EQ(text_of(*c->attrs[0]), LONG);
    free_obj(reinterpret_cast<PlsObj*>(o));
}

TEST_F(DupEval, AReferenceIntoARunningPlanIsRefused) {
    auto* s = reinterpret_cast<EvalScanData*>(mcNewNode(curr_mem(), sizeof(EvalScanData), EVAL_SCAN_DATA));
    // The scan reference sits beneath a NOT, so the refusal has to come from copying an operand
    // and not from a check of the root alone.
    Eval* tree = reinterpret_cast<Eval*>(make_bool_not(curr_mem(), s));
    EXPECT_EQ(raised([&] { dup_eval(dst, tree); }), ERR_NO_SUPPORT);
}

}  // namespace
