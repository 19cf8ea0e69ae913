// test_node_params.cpp: numbering of "?" markers in statement-text order.
#include <gtest/gtest.h>

#include <vector>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "nodes/params.h"
#include "nodes/parse_nodes.h"

namespace {

Node* marker(int at = 0) {
    ParamRef* p = makeNode(ParamRef, T_ParamRef);
    p->span = {at, at + 1, (1 << 16) | (at + 1), (1 << 16) | (at + 2)};
    return reinterpret_cast<Node*>(p);
}
Node* column(const char* name) {
    Ident* id = makeNode(Ident, T_Ident);
    id->name = mc_strdup(curr_mem(), name);
    return reinterpret_cast<Node*>(id);
}
Node* cmp(Node* l, Node* r) {
    OperExpr* o = makeNode(OperExpr, T_OperExpr);
    o->op = mc_strdup(curr_mem(), "=");
    o->left = l;
    o->right = r;
    return reinterpret_cast<Node*>(o);
}
Node* boolop(int kind, Node* l, Node* r) {
    OperExpr* o = makeNode(OperExpr, T_OperExpr);
    o->kind = kind;
    o->left = l;
    o->right = r;
    return reinterpret_cast<Node*>(o);
}
Node* target(Node* e) {
    TargetItem* t = makeNode(TargetItem, T_TargetEl);
    t->expr = e;
    return reinterpret_cast<Node*>(t);
}
// The host number of a numbered parameter node, -1 for anything else.
int number(const Node* n) {
    const Ident* id = reinterpret_cast<const Ident*>(n);
    return IsA(n, T_Ident) && id->kind == 6 ? id->host_number : -1;
}
int walk(Node*& root, int start = 1) {
    int counter = start, depth = 0;
    pretreat_qry_params(root, counter, depth);
    EXPECT_EQ(depth, 0);
    return counter;
}

}  // namespace

TEST(ParamMarkers, SelectListAndBothSidesOfAnAnd) {
    SelectStmt* s = makeNode(SelectStmt, T_SelectStmt);
    s->targets = lappend(nullptr, target(marker(7)));
    s->where = boolop(1, cmp(column("A"), marker(30)), cmp(column("B"), marker(40)));
    Node* root = reinterpret_cast<Node*>(s);
    EXPECT_EQ(walk(root), 4);
    EXPECT_EQ(root, reinterpret_cast<Node*>(s));
    Node* first = reinterpret_cast<TargetItem*>(lfirst(s->targets))->expr;
    OperExpr* a = reinterpret_cast<OperExpr*>(s->where);
    EXPECT_EQ(number(first), 1);
    EXPECT_EQ(number(reinterpret_cast<OperExpr*>(a->left)->right), 2);
    EXPECT_EQ(number(reinterpret_cast<OperExpr*>(a->right)->right), 3);
    // The new node takes the marker's position words.
    EXPECT_EQ(reinterpret_cast<Ident*>(first)->span.start_off, 7);
    EXPECT_EQ(reinterpret_cast<Ident*>(first)->span.end_pos, (1 << 16) | 9);
    EXPECT_EQ(reinterpret_cast<Ident*>(first)->name, nullptr);
}

TEST(ParamMarkers, NothingToNumberAndMarkersLeftAlone) {
    Node* plain = cmp(column("A"), column("B"));
    Node* root = plain;
    EXPECT_EQ(walk(root, 5), 5);
    EXPECT_EQ(root, plain);

    ParamRef* named = reinterpret_cast<ParamRef*>(marker());
    named->kind = 1;
    Ident* numbered = makeNode(Ident, T_Ident);
    numbered->kind = 6;
    numbered->host_number = 9;
    Node* tree = cmp(reinterpret_cast<Node*>(named), reinterpret_cast<Node*>(numbered));
    EXPECT_EQ(walk(tree), 1);
    EXPECT_EQ(reinterpret_cast<OperExpr*>(tree)->left, reinterpret_cast<Node*>(named));
    EXPECT_EQ(number(reinterpret_cast<OperExpr*>(tree)->right), 9);

    Node* bare = marker(3);  // the root slot itself
    EXPECT_EQ(walk(bare), 2);
    EXPECT_EQ(number(bare), 1);
}

TEST(ParamMarkers, RowsAndMultiTableBranches) {
    RowInList* in = makeNode(RowInList, T_RowInExpr);
    in->row = lappend(lappend(nullptr, column("A")), marker());
    in->rows = lappend(lappend(nullptr, lappend(lappend(nullptr, marker()), column("X"))),
                       lappend(lappend(nullptr, column("Y")), marker()));
    Node* root = reinterpret_cast<Node*>(in);
    EXPECT_EQ(walk(root), 4);
    EXPECT_EQ(number(static_cast<Node*>(nth(1, in->row))), 1);
    EXPECT_EQ(number(static_cast<Node*>(nth(0, static_cast<List*>(nth(0, in->rows))))), 2);
    EXPECT_EQ(number(static_cast<Node*>(nth(1, static_cast<List*>(nth(1, in->rows))))), 3);

    // INSERT ALL WHEN ? = 1 THEN INTO t VALUES (?, ?) ELSE INTO u VALUES (?) SELECT ?
    InsertStmt* into_t = makeNode(InsertStmt, T_InsertStmt);
    into_t->values = lappend(lappend(nullptr, target(marker())), target(marker()));  // one row
    InsertWhen* when = makeNode(InsertWhen, T_InsertWhen);
    when->cond = cmp(marker(), column("ONE"));
    when->into = lappend(nullptr, into_t);
    InsertStmt* into_u = makeNode(InsertStmt, T_InsertStmt);
    into_u->values = lappend(nullptr, target(marker()));
    SelectStmt* src = makeNode(SelectStmt, T_SelectStmt);
    src->targets = lappend(nullptr, target(marker()));
    InsertMultiTabStmt* m = makeNode(InsertMultiTabStmt, T_InsertMultiTabStmt);
    m->whens = lappend(nullptr, when);
    m->else_into = lappend(nullptr, into_u);
    m->select = src;
    root = reinterpret_cast<Node*>(m);
    EXPECT_EQ(walk(root), 6);
    EXPECT_EQ(number(reinterpret_cast<OperExpr*>(when->cond)->left), 1);
    EXPECT_EQ(number(reinterpret_cast<TargetItem*>(nth(0, into_t->values))->expr), 2);
    EXPECT_EQ(number(reinterpret_cast<TargetItem*>(nth(1, into_t->values))->expr), 3);
    EXPECT_EQ(number(reinterpret_cast<TargetItem*>(nth(0, into_u->values))->expr), 4);
    EXPECT_EQ(number(reinterpret_cast<TargetItem*>(nth(0, src->targets))->expr), 5);
}

// Clauses stored out of text order are numbered in text order.
TEST(ParamMarkers, TextOrderOfClauses) {
    // SELECT ? FROM t START WITH ? CONNECT BY ? LIMIT ?, ?  (offset written first)
    SelectStmt* s = makeNode(SelectStmt, T_SelectStmt);
    s->targets = lappend(nullptr, target(marker()));
    s->start_with_first = 1;
    s->start_with = marker();
    s->connect_by = marker();
    s->limit_comma = 1;
    s->offset = marker();
    s->limit = marker();
    Node* root = reinterpret_cast<Node*>(s);
    EXPECT_EQ(walk(root), 6);
    EXPECT_EQ(number(s->start_with), 2);
    EXPECT_EQ(number(s->connect_by), 3);
    EXPECT_EQ(number(s->offset), 4);
    EXPECT_EQ(number(s->limit), 5);

    // UPDATE t SET a = ? FROM (SELECT ? ...) x WHERE b = ?
    SetItem* set = makeNode(SetItem, T_UpdateTargetEl);
    set->target = reinterpret_cast<Ident*>(column("A"));
    set->value = marker();
    SelectStmt* sub = makeNode(SelectStmt, T_SelectStmt);
    sub->targets = lappend(nullptr, target(marker()));
    SubqueryRef* from = makeNode(SubqueryRef, T_SubqueryRef);
    from->select = sub;
    UpdateStmt* u = makeNode(UpdateStmt, T_UpdateStmt);
    u->set = lappend(nullptr, set);
    u->from = lappend(nullptr, from);
    u->where = cmp(column("B"), marker());
    root = reinterpret_cast<Node*>(u);
    EXPECT_EQ(walk(root), 4);
    EXPECT_EQ(number(set->value), 1);
    EXPECT_EQ(number(reinterpret_cast<TargetItem*>(lfirst(sub->targets))->expr), 2);
    EXPECT_EQ(number(reinterpret_cast<OperExpr*>(u->where)->right), 3);

    // MERGE ... USING s ON (? = x) WHEN NOT MATCHED THEN INSERT VALUES (?) WHEN MATCHED
    // THEN UPDATE SET c = ?  (form 7: the insert written first)
    JoinNode* j = makeNode(JoinNode, T_JoinedTable);
    j->on = cmp(marker(), column("X"));
    SelectStmt* msel = makeNode(SelectStmt, T_SelectStmt);
    msel->from = lappend(nullptr, j);
    InsertStmt* ins = makeNode(InsertStmt, T_InsertStmt);
    ins->values = lappend(nullptr, lappend(nullptr, target(marker())));
    SetItem* mset = makeNode(SetItem, T_UpdateTargetEl);
    mset->target = reinterpret_cast<Ident*>(column("C"));
    mset->value = marker();
    UpdateStmt* upd = makeNode(UpdateStmt, T_UpdateStmt);
    upd->set = lappend(nullptr, mset);
    MergeIntoStmt* m = makeNode(MergeIntoStmt, T_MergeIntoStmt);
    m->select = msel;
    m->insert = ins;
    m->update = upd;
    m->form = 7;
    root = reinterpret_cast<Node*>(m);
    EXPECT_EQ(walk(root), 4);
    EXPECT_EQ(number(reinterpret_cast<OperExpr*>(j->on)->left), 1);
    EXPECT_EQ(number(reinterpret_cast<TargetItem*>(lfirst(static_cast<List*>(lfirst(ins->values))))->expr), 2);
    EXPECT_EQ(number(mset->value), 3);

    // NVL2(?, ?, ?) in call order: the not-null value is written second.
    NvlExpr* nvl = makeNode(NvlExpr, T_NvlExpr);
    nvl->expr = marker();
    nvl->if_not_null = marker();
    nvl->if_null = marker();
    root = reinterpret_cast<Node*>(nvl);
    EXPECT_EQ(walk(root), 4);
    EXPECT_EQ(number(nvl->expr), 1);
    EXPECT_EQ(number(nvl->if_not_null), 2);
    EXPECT_EQ(number(nvl->if_null), 3);
}

// Markers in places that are easily forgotten are numbered too, so that the printed
// statement binds every value to the right marker.
TEST(ParamMarkers, EverySlotIsNumbered) {
    // SELECT f(?) WITHIN GROUP (ORDER BY ?) FROM TABLE(g(?))
    Ident* call = makeNode(Ident, T_Ident);
    call->kind = 5;
    call->args = lappend(nullptr, marker());
    SortItem* order = makeNode(SortItem, T_SortBy);
    order->expr = marker();
    call->within_group = lappend(nullptr, order);
    Ident* f = reinterpret_cast<Ident*>(column("F"));
    f->next = call;
    Ident* gcall = makeNode(Ident, T_Ident);
    gcall->kind = 5;
    gcall->args = lappend(nullptr, marker());
    Ident* g = reinterpret_cast<Ident*>(column("G"));
    g->next = gcall;
    TabNode* tab = makeNode(TabNode, T_TableRef);
    tab->table_expr = reinterpret_cast<Node*>(g);
    SelectStmt* s = makeNode(SelectStmt, T_SelectStmt);
    s->targets = lappend(nullptr, target(reinterpret_cast<Node*>(f)));
    s->from = lappend(nullptr, tab);
    Node* root = reinterpret_cast<Node*>(s);
    EXPECT_EQ(walk(root), 4);
    EXPECT_EQ(number(static_cast<Node*>(lfirst(call->args))), 1);
    EXPECT_EQ(number(order->expr), 2);
    EXPECT_EQ(number(static_cast<Node*>(lfirst(gcall->args))), 3);

    // A single "? FOLLOWING" bound fills both bound slots with one node: one number.
    WindowExpr* w = makeNode(WindowExpr, T_WindowFunc);
    w->func = reinterpret_cast<Ident*>(column("SUM"));
    w->frame = 4 | 0x2000 | 0x400;
    Node* bound = marker();
    w->start_expr = bound;
    w->end_expr = bound;
    root = reinterpret_cast<Node*>(w);
    EXPECT_EQ(walk(root), 2);
    EXPECT_EQ(number(w->start_expr), 1);
    EXPECT_EQ(w->end_expr, w->start_expr);
}

TEST(ParamMarkers, NestingLimit) {
    // A chain of PRIOR operands: n nodes and the marker make n + 1 nested visits.
    auto chain = [](int n, Node** leaf_slot_owner) {
        Node* inner = marker();
        Node* top = inner;
        for (int i = 0; i < n; i++) {
            PriorExpr* p = makeNode(PriorExpr, T_PriorExpr);
            p->expr = top;
            top = reinterpret_cast<Node*>(p);
            if (i == 0) *leaf_slot_owner = top;
        }
        return top;
    };
    Node* owner = nullptr;
    Node* ok = chain(2047, &owner);
    EXPECT_EQ(walk(ok), 2);
    EXPECT_EQ(number(reinterpret_cast<PriorExpr*>(owner)->expr), 1);

    Node* deep = chain(2048, &owner);
    int counter = 1, depth = 0;
    try {
        pretreat_qry_params(deep, counter, depth);
        FAIL() << "expected error 1215";
    } catch (const OMEx& e) {
        EXPECT_EQ(e.level, ERR_LVL_ERROR);
        EXPECT_EQ(e.number, ERR_SQL_RECURSION_LIMIT);
    }
    EXPECT_EQ(counter, 1);   // the marker below the limit was never reached
    EXPECT_EQ(depth, 2049);  // left raised
}

// A left-deep chain of arithmetic of any length is walked in a loop, not one nested visit
// a link (the bound on nesting would refuse it): its markers are numbered in text order,
// the operand at the chain's foot first, then each right operand from the foot up.
TEST(ParamMarkers, ALongArithmeticChainIsNumberedInTextOrder) {
    const int n = 100000;
    Node* chain = marker();
    for (int i = 1; i < n; i++) {
        OperExpr* o = makeNode(OperExpr, T_OperExpr);
        o->op = mc_strdup(curr_mem(), i % 3 == 0 ? "*" : "-");
        o->left = chain;
        o->right = marker();
        chain = reinterpret_cast<Node*>(o);
    }
    Node* root = target(chain);
    EXPECT_EQ(walk(root), n + 1);
    Node* c = reinterpret_cast<TargetItem*>(root)->expr;
    for (int want = n; want > 1; want--) {
        OperExpr* o = reinterpret_cast<OperExpr*>(c);
        ASSERT_EQ(number(o->right), want);
        c = o->left;
    }
    EXPECT_EQ(number(c), 1);
}

// A left-deep chain of set operations (SELECT ? UNION ALL SELECT ? ...), with a limit on
// the whole, is numbered in text order without one level a branch.
TEST(ParamMarkers, ALongSetOperationChainIsNumberedInTextOrder) {
    const int n = 50000;
    auto select = [] {
        SelectStmt* s = makeNode(SelectStmt, T_SelectStmt);
        s->targets = lappend(nullptr, target(marker()));
        return s;
    };
    SelectStmt* chain = select();
    for (int i = 1; i < n; i++) {
        SelectStmt* op = makeNode(SelectStmt, T_SelectStmt);
        op->setop = i % 3 == 0 ? 2 : 1;
        op->left = chain;
        op->right = select();
        chain = op;
    }
    chain->limit = marker();
    Node* root = reinterpret_cast<Node*>(chain);
    EXPECT_EQ(walk(root), n + 2);
    EXPECT_EQ(number(chain->limit), n + 1);
    SelectStmt* c = chain;
    auto first_target = [](SelectStmt* s) { return reinterpret_cast<TargetItem*>(lfirst(s->targets))->expr; };
    for (int want = n; want > 1; want--) {
        ASSERT_EQ(number(first_target(c->right)), want);
        c = c->left;
    }
    EXPECT_EQ(number(first_target(c)), 1);
}
