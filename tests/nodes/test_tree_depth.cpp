// test_tree_depth.cpp: the tree-depth bound: the parser's count (field tables, shared
// sub-trees), and every recursive routine over trees given a hand-built tree deeper than
// the bound raises ERR_SQL_RECURSION_LIMIT instead of exhausting the stack, and works again afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/containers/xvector.h"
#include "nodes/copy.h"
#include "nodes/eval_nodes.h"
#include "nodes/explain_text.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "nodes/sql_text.h"
#include "nodes/tree_depth.h"
#include "nodes/walkers.h"

namespace {

int raised(const std::function<void()>& f) {
    try {
        f();
    } catch (const OMEx& e) {
        EXPECT_EQ(e.level, ERR_LVL_ERROR);
        return e.number;
    }
    return 0;
}

Node* column(const char* name) {
    NameRef* r = makeNode(NameRef, T_ColumnRef);
    r->name = const_cast<char*>(name);
    return reinterpret_cast<Node*>(r);
}

// a OR a OR ... : n OR nodes over n + 1 columns, left-deep as the parser builds it;
// n + 1 levels deep.
Node* or_chain(int n) {
    Node* e = column("A");
    for (int i = 0; i < n; i++) {
        OperExpr* o = makeNode(OperExpr, T_OperExpr);
        o->kind = 2;
        o->left = e;
        o->right = column("A");
        e = reinterpret_cast<Node*>(o);
    }
    return e;
}

Expr* and_chain(int n) {
    Expr* e = makeNode(ExprConst, T_ExprConst);
    for (int i = 0; i < n; i++) {
        ExprBool* b = makeNode(ExprBool, T_ExprAnd);
        b->left = e;
        b->right = makeNode(ExprConst, T_ExprConst);
        e = b;
    }
    return e;
}

Eval* eval_chain(int n) {
    Eval* e = reinterpret_cast<Eval*>(newNode(sizeof(EvalConst), T_EvalConst));
    for (int i = 0; i < n; i++) {
        EvalBinary* b = reinterpret_cast<EvalBinary*>(newNode(sizeof(EvalBinary), T_EvalAnd));
        b->left = e;
        b->right = reinterpret_cast<Eval*>(newNode(sizeof(EvalConst), T_EvalConst));
        e = b;
    }
    return e;
}

// c + c + ... : n analysed operators over constants, left-deep as the analysis builds them.
Expr* op_chain(int n) {
    Expr* e = makeNode(ExprConst, T_ExprConst);
    for (int i = 0; i < n; i++) {
        ExprOp* o = makeNode(ExprOp, T_ExprOp);
        o->op = const_cast<char*>("+");
        o->left = e;
        o->right = makeNode(ExprConst, T_ExprConst);
        e = o;
    }
    return e;
}

Eval* eval_op_chain(int n) {
    Eval* e = reinterpret_cast<Eval*>(newNode(sizeof(EvalConst), T_EvalConst));
    for (int i = 0; i < n; i++) {
        EvalOper* o = reinterpret_cast<EvalOper*>(newNode(sizeof(EvalOper), T_EvalOper));
        o->first = e;
        o->second = reinterpret_cast<Eval*>(newNode(sizeof(EvalConst), T_EvalConst));
        e = o;
    }
    return e;
}

int8_t note(Expr* e, void* seen, void*) {
    static_cast<std::vector<Expr*>*>(seen)->push_back(e);
    return static_cast<int8_t>(0x81);
}
int8_t count_eval(Eval*, void* count, void*) {
    ++*static_cast<int*>(count);
    return static_cast<int8_t>(0x81);
}
// Every constant becomes the one given.
Expr* to_one(Expr* e, void* one, void*) { return e->tag == T_ExprConst ? static_cast<Expr*>(one) : e; }

int8_t go_on(Expr*, void*, void*) { return static_cast<int8_t>(0x81); }
int8_t go_on_eval(Eval*, void*, void*) { return static_cast<int8_t>(0x81); }
Expr* keep(Expr* e, void*, void*) { return e; }

TEST(TreeDepth, ParseTreeDepthCountsEveryChildSlot) {
    EXPECT_EQ(parse_tree_depth(nullptr, MAX_TREE_DEPTH), 0);
    EXPECT_EQ(parse_tree_depth(column("A"), MAX_TREE_DEPTH), 1);
    EXPECT_EQ(parse_tree_depth(or_chain(10), MAX_TREE_DEPTH), 11);
    // Inside a statement: SELECT, its target item, then the chain.
    TargetItem* t = makeNode(TargetItem, T_TargetEl);
    t->expr = or_chain(5);
    SelectStmt* s = makeNode(SelectStmt, T_SelectStmt);
    s->targets = lappend(nullptr, t);
    EXPECT_EQ(parse_tree_depth(reinterpret_cast<Node*>(s), MAX_TREE_DEPTH), 8);
    // A wide statement (more waiting nodes and more nodes seen than the count keeps in
    // place), with its deepest branch in the middle of the list.
    SelectStmt* wide = makeNode(SelectStmt, T_SelectStmt);
    for (int i = 0; i < 1000; i++) {
        TargetItem* w = makeNode(TargetItem, T_TargetEl);
        w->expr = or_chain(i == 500 ? 20 : 3);
        wide->targets = lappend(wide->targets, w);
    }
    EXPECT_EQ(parse_tree_depth(reinterpret_cast<Node*>(wide), MAX_TREE_DEPTH), 23);
    // The count stops once it passes the limit, also when only the leaves (the columns at
    // the bottom of the chain) pass it.
    EXPECT_EQ(parse_tree_depth(or_chain(100000), MAX_TREE_DEPTH), MAX_TREE_DEPTH + 1);
    EXPECT_EQ(parse_tree_depth(or_chain(50), 50), 51);
    EXPECT_EQ(parse_tree_depth(or_chain(50), 51), 51);
}

// A sub-tree used twice at every level (as NULLIF does) is not walked once per path: 200
// levels would be 2^200 paths.
TEST(TreeDepth, SharedSubTreesAreCountedOnce) {
    Node* e = column("A");
    for (int i = 0; i < 200; i++) {
        OperExpr* o = makeNode(OperExpr, T_OperExpr);
        o->kind = 1;
        o->left = e;
        o->right = e;
        e = reinterpret_cast<Node*>(o);
    }
    EXPECT_EQ(parse_tree_depth(e, MAX_TREE_DEPTH), 201);
    // The copy is one record per record, shared the same way.
    MemCtx* ctx = create_link_mem(g_mem, false);
    const OperExpr* copy = reinterpret_cast<const OperExpr*>(clone_node(ctx, e));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->left, copy->right);
    EXPECT_NE(copy->left, reinterpret_cast<const OperExpr*>(e)->left);
    destroy_mem_ctx(ctx);
    // Written out, each path is text of its own: the printers stop at their bound on
    // written nodes instead of running for ever.
    XVector<VerbScan> subs;
    int counter = 0;
    EXPECT_EQ(raised([&] { strof(e); }), ERR_SQL_RECURSION_LIMIT);
    EXPECT_EQ(raised([&] { verb_strof(e, subs, counter); }), ERR_SQL_RECURSION_LIMIT);
}

TEST(TreeDepth, ParseTreeRoutinesRaiseBeyondTheBound) {
    Node* ok = or_chain(MAX_TREE_DEPTH - 1);
    EXPECT_EQ(raised([&] { strof(ok); }), 0);
    MemCtx* ctx = create_link_mem(g_mem, false);
    EXPECT_EQ(raised([&] { EXPECT_NE(clone_node(ctx, ok), nullptr); }), 0);
    for (int n : {MAX_TREE_DEPTH, 100000}) {
        Node* deep = or_chain(n);
        EXPECT_EQ(raised([&] { strof(deep); }), ERR_SQL_RECURSION_LIMIT) << n;
        XVector<VerbScan> subs;
        int counter = 0;
        EXPECT_EQ(raised([&] { verb_strof(deep, subs, counter); }), ERR_SQL_RECURSION_LIMIT) << n;
        EXPECT_EQ(raised([&] { clone_node(ctx, deep); }), ERR_SQL_RECURSION_LIMIT) << n;
        char renamed[] = "B";
        EXPECT_EQ(raised([&] { chg_ident_name(deep, "A", renamed); }), ERR_SQL_RECURSION_LIMIT) << n;
        EXPECT_EQ(raised([&] { chg_ora_join_attr(deep); }), ERR_SQL_RECURSION_LIMIT) << n;
    }
    // Every counter went back down: the routines work again at full depth.
    EXPECT_EQ(raised([&] { strof(ok); }), 0);
    EXPECT_EQ(raised([&] { clone_node(ctx, ok); }), 0);
    destroy_mem_ctx(ctx);
}

TEST(TreeDepth, AnalysedAndExecutableWalksRaiseBeyondTheBound) {
    Expr* ok = and_chain(MAX_TREE_DEPTH - 1);
    EXPECT_EQ(raised([&] { traver_expr(ok, go_on, nullptr, nullptr); }), 0);
    EXPECT_EQ(raised([&] { Copy_Expr(ok); }), 0);
    for (int n : {MAX_TREE_DEPTH, 100000}) {
        Expr* deep = and_chain(n);
        EXPECT_EQ(raised([&] { traver_expr(deep, go_on, nullptr, nullptr); }), ERR_SQL_RECURSION_LIMIT) << n;
        EXPECT_EQ(raised([&] { traver_check_expr(deep, go_on, nullptr, nullptr); }), ERR_SQL_RECURSION_LIMIT) << n;
        EXPECT_EQ(raised([&] { traver_modify_expr(deep, keep, nullptr, nullptr); }), ERR_SQL_RECURSION_LIMIT) << n;
        EXPECT_EQ(raised([&] { qry_expr_relevancy(nullptr, deep); }), ERR_SQL_RECURSION_LIMIT) << n;
        EXPECT_EQ(raised([&] { Copy_Expr(deep); }), ERR_SQL_RECURSION_LIMIT) << n;
        EXPECT_EQ(raised([&] { strof(reinterpret_cast<Node*>(deep)); }), ERR_SQL_RECURSION_LIMIT) << n;
        EXPECT_EQ(raised([&] { traver_check_eval(eval_chain(n), go_on_eval, nullptr, nullptr); }),
                  ERR_SQL_RECURSION_LIMIT)
            << n;
    }
    EXPECT_EQ(raised([&] { traver_check_eval(eval_chain(MAX_TREE_DEPTH - 1), go_on_eval, nullptr, nullptr); }), 0);
    EXPECT_EQ(raised([&] { traver_expr(ok, go_on, nullptr, nullptr); }), 0);
}

// A left-deep chain of operators is walked along its left spine in a loop, so any length
// passes every walk, in the order the recursion visits (each link, then the foot, then the
// right operands from the foot up); a rewrite keeps the links and takes the new operands.
TEST(TreeDepth, OperatorChainsOfAnyLengthAreWalkedWithoutNesting) {
    Expr* small = op_chain(3);
    ExprOp* l3 = static_cast<ExprOp*>(small);
    ExprOp* l2 = static_cast<ExprOp*>(l3->left);
    ExprOp* l1 = static_cast<ExprOp*>(l2->left);
    const std::vector<Expr*> pre_order{l3, l2, l1, l1->left, l1->right, l2->right, l3->right};
    std::vector<Expr*> seen;
    traver_expr(small, note, &seen, nullptr);
    EXPECT_EQ(seen, pre_order);
    seen.clear();
    traver_check_expr(small, note, &seen, nullptr);
    EXPECT_EQ(seen, pre_order);

    const int n = 100000;
    Expr* chain = op_chain(n);
    seen.clear();
    EXPECT_EQ(raised([&] { traver_expr(chain, note, &seen, nullptr); }), 0);
    EXPECT_EQ(seen.size(), size_t(2 * n + 1));
    seen.clear();
    EXPECT_EQ(raised([&] { traver_check_expr(chain, note, &seen, nullptr); }), 0);
    EXPECT_EQ(seen.size(), size_t(2 * n + 1));
    EXPECT_EQ(raised([&] { qry_expr_relevancy(nullptr, chain); }), 0);
    Expr* copy = nullptr;
    EXPECT_EQ(raised([&] { copy = Copy_Expr(chain); }), 0);
    std::string text;
    EXPECT_EQ(raised([&] { text = strof(reinterpret_cast<Node*>(chain)); }), 0);
    EXPECT_EQ(text, strof(reinterpret_cast<Node*>(copy)));
    Expr* one = makeNode(ExprConst, T_ExprConst);
    EXPECT_EQ(raised([&] { EXPECT_EQ(traver_modify_expr(chain, to_one, one, nullptr), chain); }), 0);
    int links = 0;
    Expr* c = chain;
    Expr* d = copy;
    for (; c->tag == T_ExprOp; c = static_cast<ExprOp*>(c)->left, d = static_cast<ExprOp*>(d)->left, links++) {
        ASSERT_EQ(static_cast<ExprOp*>(c)->right, one);
        ASSERT_NE(c, d);  // the copy has links of its own
    }
    EXPECT_EQ(c, one);
    EXPECT_EQ(links, n);
    int visits = 0;
    EXPECT_EQ(raised([&] { traver_check_eval(eval_op_chain(n), count_eval, &visits, nullptr); }), 0);
    EXPECT_EQ(visits, 2 * n + 1);
}

}  // namespace
