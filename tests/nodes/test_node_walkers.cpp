// test_node_walkers.cpp: the expression walkers, the rewriter, relevancy and the two
// parse-tree rewrites.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "nodes/walkers.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "nodes/eval_nodes.h"

namespace {

// A leaf for the walkers. Where the home query has no bearing on the test it is null; the
// relevancy test passes a real one, since the answer there depends on which query a column belongs
// to.
ExprAttr* column(Query* home, int field) {
    ExprAttr* c = makeNode(ExprAttr, T_ExprColumn);
    c->home = home;
    c->field_no = field;
    return c;
}
// AND and OR share one record type, so the tag alone tells them apart. Operands are stored as
// given, which lets a test put one node in two places.
ExprBool* bool_of(NodeTag tag, Expr* l, Expr* r) {
    ExprBool* e = makeNode(ExprBool, tag);
    e->left = l;
    e->right = r;
    return e;
}
ExprConst* konst() { return makeNode(ExprConst, T_ExprConst); }

// Keeps the nodes in the order the callback met them. The answer given for an AND node can be
// changed, so one callback serves both the pruned and the full walk.
struct Visits {
    std::vector<Expr*> seen;
    int8_t answer_for_and = 1;
};

// For traver_expr a nonzero answer means go on to the children and 0 means skip them. The check
// walkers read their callback's answer differently.
int8_t record(Expr* e, void* p, void*) {
    Visits* v = static_cast<Visits*>(p);
    v->seen.push_back(e);
    return e->tag == T_ExprAnd ? v->answer_for_and : 1;
}

// In traver_check_expr -1 means keep looking, while the 1 given for a column ends the walk and
// becomes its result. The tag is logged before the decision, so the stopping node is in the log
// too.
int8_t stop_at_column(Expr* e, void* p, void*) {
    static_cast<std::vector<int>*>(p)->push_back(e->tag);
    return e->tag == T_ExprColumn ? 1 : -1;
}

// Compares addresses, not contents: another column with the same field number would stay. A null
// answer removes the node, the node itself keeps it.
Expr* drop_target(Expr* e, void* p, void*) { return e == p ? nullptr : e; }
Expr* drop_leaves(Expr* e, void*, void*) { return e->tag == T_ExprColumn ? nullptr : e; }

}  // namespace

TEST(Walkers, TraverExprChildrenFollowTheCallback) {
    ExprAttr* x = column(nullptr, 1);
    ExprAttr* y = column(nullptr, 2);
    ExprBool* a = bool_of(T_ExprAnd, x, y);
    Visits v;
    // With 0 for the AND neither operand is visited, so just the root is logged.
    v.answer_for_and = 0;
    traver_expr(a, record, &v, nullptr);
    ASSERT_EQ(v.seen.size(), 1u);
    EXPECT_EQ(v.seen[0], a);
    Visits w;
    traver_expr(a, record, &w, nullptr);
    ASSERT_EQ(w.seen.size(), 3u);
    EXPECT_EQ(w.seen[1], x);  // pre-order, left before right
    EXPECT_EQ(w.seen[2], y);
    traver_expr(nullptr, record, &w, nullptr);  // empty walk
    EXPECT_EQ(w.seen.size(), 3u);
}

// The column sits under a WHEN arm and a cast, so the walk finds it only if it passes through both
// without offering them to the callback.
TEST(Walkers, TraverCheckStopsAndLooksThroughCastsAndWhenArms) {
    ExprCast* cast = makeNode(ExprCast, T_ExprCast);
    cast->operand = column(nullptr, 1);
    ExprWhen* when = makeNode(ExprWhen, T_ExprWhen);
    when->cond = konst();
    when->result = cast;
    ExprCase* cs = makeNode(ExprCase, T_ExprCase);
    cs->whens = lappend(nullptr, when);
    std::vector<int> tags;
    EXPECT_EQ(traver_check_expr(cs, stop_at_column, &tags, nullptr), 1);
    // CASE, then the arm's condition; the WHEN arm and the cast never reach the callback.
    EXPECT_EQ(tags, (std::vector<int>{T_ExprCase, T_ExprConst, T_ExprColumn}));

    // With no column nothing stops the walk: the OR and its two constants are logged and the
    // result is -1, the same answer as for a null root.
    ExprBool* no_columns = bool_of(T_ExprOr, konst(), konst());
    tags.clear();
    EXPECT_EQ(traver_check_expr(no_columns, stop_at_column, &tags, nullptr), -1);
    EXPECT_EQ(tags.size(), 3u);
    EXPECT_EQ(traver_check_expr(nullptr, stop_at_column, &tags, nullptr), -1);
}

TEST(Walkers, ModifyDropsConditionsFromConjunctions) {
    ExprAttr* x = column(nullptr, 1);
    ExprAttr* y = column(nullptr, 2);
    ExprAttr* z = column(nullptr, 3);
    ExprBool* inner = bool_of(T_ExprAnd, y, z);
    ExprBool* outer = bool_of(T_ExprAnd, x, inner);
    // Dropping y leaves the inner AND with one operand, so z takes that AND's place as the right
    // side of the outer one. The outer node is edited in place and returned.
    Expr* r = traver_modify_expr(outer, drop_target, y, nullptr);
    ASSERT_EQ(r, outer);  // x AND z
    EXPECT_EQ(outer->left, x);
    EXPECT_EQ(outer->right, z);

    // Both columns of the OR vanish, so the OR does, and then the AND loses both sides as well.
    // The root itself becomes null, which is why a caller must use the returned pointer and not
    // the one it passed in.
    ExprBool* again = bool_of(T_ExprAnd, column(nullptr, 1), bool_of(T_ExprOr, column(nullptr, 2), column(nullptr, 3)));
    EXPECT_EQ(traver_modify_expr(again, drop_leaves, nullptr, nullptr), nullptr);
    EXPECT_EQ(traver_modify_expr(nullptr, drop_leaves, nullptr, nullptr), nullptr);

    // A replaced node is not walked below; other kinds get their children replaced in place.
    ExprUnary* isnull = makeNode(ExprUnary, T_ExprIsNull);
    // Unlike an AND, an IS NULL that loses its operand is not removed: it stays under the NOT with
    // a null operand, and the root comes back unchanged.
    isnull->operand = x;
    ExprNot* n = makeNode(ExprNot, T_ExprNot);
    n->operand = isnull;
    EXPECT_EQ(traver_modify_expr(n, drop_target, x, nullptr), n);
    EXPECT_EQ(isnull->operand, nullptr);
}

// The answer is 1 for a column of the given query, 2 for one of an enclosing query, 3 for both and
// 0 for neither. The parent links set here decide what counts as enclosing.
TEST(Walkers, QueryRelevancy) {
    Query* outer = makeNode(Query, T_Query);
    Query* q = makeNode(Query, T_Query);
    q->parent = outer;
    Query* sub = makeNode(Query, T_Query);
    sub->parent = q;
    EXPECT_EQ(qry_expr_relevancy(q, konst()), 0);
    EXPECT_EQ(qry_expr_relevancy(q, nullptr), 0);
    EXPECT_EQ(qry_expr_relevancy(q, column(q, 1)), 1);
    EXPECT_EQ(qry_expr_relevancy(q, column(outer, 1)), 2);
    EXPECT_EQ(qry_expr_relevancy(q, bool_of(T_ExprAnd, column(q, 1), konst())), 1);

    // A correlated sub-query reading a column of q, one of q's enclosing query and its own.
    ExprOp* c1 = makeNode(ExprOp, T_ExprOp);
    c1->left = column(sub, 1);
    c1->right = column(q, 2);
    ExprOp* c2 = makeNode(ExprOp, T_ExprOp);
    c2->left = column(sub, 3);
    c2->right = column(outer, 4);
    // Seen from q, the columns of sub add nothing, field 2 of q gives 1 and field 4 of outer gives
    // 2, together 3. The walk has to enter the sub-query's where clause to find them.
    sub->where = bool_of(T_ExprAnd, c1, c2);
    ExprSubLink* link = makeNode(ExprSubLink, T_ExprSubLink);
    link->subquery = sub;
    EXPECT_EQ(qry_expr_relevancy(q, link), 3);
    // Seen from outer, field 4 is its own column and gives 1. The column of q lies in a query
    // below, so it does not add 2.
    EXPECT_EQ(qry_expr_relevancy(outer, link), 1);  // q is not enclosing outer
}

namespace {
// Answers 5 and not 1, so the test can tell that the callback's own value is handed back and not a
// mere found flag.
int8_t stop_at_const(Eval* e, void* p, void*) {
    static_cast<std::vector<int>*>(p)->push_back(e->tag);
    return e->tag == T_EvalConst ? 5 : -1;
}
}  // namespace

TEST(Walkers, TraverCheckEval) {
    EvalFieldVal* f = reinterpret_cast<EvalFieldVal*>(newNode(sizeof(EvalFieldVal), T_EvalFieldVal));
    EvalConst* k = reinterpret_cast<EvalConst*>(newNode(sizeof(EvalConst), T_EvalConst));
    EvalCast* cast = reinterpret_cast<EvalCast*>(newNode(sizeof(EvalCast), T_EvalCast));
    cast->operand = k;
    EvalOper* op = reinterpret_cast<EvalOper*>(newNode(sizeof(EvalOper), T_EvalOper));
    op->first = f;
    op->second = cast;
    EvalBinary* a = reinterpret_cast<EvalBinary*>(newNode(sizeof(EvalBinary), T_EvalAnd));
    a->left = op;
    std::vector<int> tags;
    // The cast is looked through as in the expression walker: its operand, the constant, is logged
    // right after the field and ends the walk with 5.
    EXPECT_EQ(traver_check_eval(a, stop_at_const, &tags, nullptr), 5);
    EXPECT_EQ(tags, (std::vector<int>{T_EvalAnd, T_EvalOper, T_EvalFieldVal, T_EvalConst}));  // no cast

    tags.clear();
    EvalColNo* prior = reinterpret_cast<EvalColNo*>(newNode(sizeof(EvalColNo), T_EvalPriorCol));
    EXPECT_EQ(traver_check_eval(prior, stop_at_const, &tags, nullptr), -1);  // not visited
    EXPECT_TRUE(tags.empty());
    EXPECT_EQ(traver_check_eval(f, stop_at_const, &tags, nullptr), -1);
}

TEST(ParseRewrites, RenameIdentifiers) {
    // The names below differ in case from the one searched for and are still expected to match, so
    // the test does not go on unless this setting is on.
    ASSERT_TRUE(g_cata_caps);
    // The renamed nodes point at this array itself, so it has to outlive each use of the tree.
    char new_name[] = "NEWCOL";
    Ident* col = makeNode(Ident, T_Ident);
    col->name = mc_strdup(curr_mem(), "oldcol");
    Ident* call = makeNode(Ident, T_Ident);
    call->name = mc_strdup(curr_mem(), "OLDCOL");
    Ident* arg = makeNode(Ident, T_Ident);
    arg->name = mc_strdup(curr_mem(), "OldCol");
    Ident* part = makeNode(Ident, T_Ident);
    // An Ident of kind 5 chained behind a name carries the arguments, so this pair stands for
    // OLDCOL(OldCol). That link is what marks the first name as a call and keeps it from being
    // renamed.
    part->kind = 5;
    part->args = lappend(nullptr, arg);
    call->next = part;
    OperExpr* cmp = makeNode(OperExpr, T_OperExpr);
    cmp->op = mc_strdup(curr_mem(), "=");
    cmp->left = reinterpret_cast<Node*>(col);
    cmp->right = reinterpret_cast<Node*>(call);
    chg_ident_name(reinterpret_cast<Node*>(cmp), "OLDCOL", new_name);
    EXPECT_EQ(col->name, new_name);      // the pointer itself, not a copy
    EXPECT_STREQ(call->name, "OLDCOL");  // a call keeps its name
    EXPECT_EQ(arg->name, new_name);       // and its arguments are renamed

    NameRef* ref = makeNode(NameRef, T_ColumnRef);
    ref->name = mc_strdup(curr_mem(), "t");
    ref->columns = lappend(nullptr, mc_strdup(curr_mem(), "OldCol"));
    chg_ident_name(reinterpret_cast<Node*>(ref), "OLDCOL", new_name);
    // Column names are held as plain strings in the list, so the rename swaps the pointer in the
    // list cell.
    EXPECT_EQ(nth(0, ref->columns), new_name);
    EXPECT_STREQ(ref->name, "t");
    chg_ident_name(nullptr, "X", new_name);
}

TEST(ParseRewrites, OuterJoinMarksOfAConjunction) {
    auto cmp = [] {
        OperExpr* o = makeNode(OperExpr, T_OperExpr);
        o->op = mc_strdup(curr_mem(), "=");
        o->outer_join = 1;
        return o;
    };
    OperExpr* a = cmp();
    OperExpr* b = cmp();
    OperExpr* c = cmp();
    // A mark other than 1, to show that any of these values is reset to 0.
    c->outer_join = 3;
    OperExpr* orr = makeNode(OperExpr, T_OperExpr);
    orr->kind = 2;
    orr->left = reinterpret_cast<Node*>(b);
    orr->right = reinterpret_cast<Node*>(c);
    OperExpr* andd = makeNode(OperExpr, T_OperExpr);
    // Kind 1 is the AND and kind 2 the OR beneath it. The marks are cleared on both sides of the
    // OR too, so the walk does not stop at the top conjunction.
    andd->kind = 1;
    andd->left = reinterpret_cast<Node*>(a);
    andd->right = reinterpret_cast<Node*>(orr);
    chg_ora_join_attr(reinterpret_cast<Node*>(andd));
    EXPECT_EQ(a->outer_join, 0);
    EXPECT_EQ(b->outer_join, 0);
    EXPECT_EQ(c->outer_join, 0);
    chg_ora_join_attr(nullptr);
}

// NULLIF keeps its operand in two places of one CASE (the condition and the result);
// nested 40 deep that operand is reached by 2^40 paths. Each walk meets every record once
// and gives the second place what the first got, so it finishes at once.
namespace {

// Also sets the expected counts below: 201 records in the expression tree, 161 without the WHEN
// arms and 121 in the eval tree.
constexpr int k_nullif_levels = 40;

// CASE WHEN x = 0 THEN NULL ELSE x END over x, level after level; *leaf is the column.
Expr* nested_nullif(ExprAttr** leaf) {
    *leaf = column(nullptr, 1);
    Expr* x = *leaf;
    for (int i = 0; i < k_nullif_levels; i++) {
        ExprOp* eq = makeNode(ExprOp, T_ExprOp);
        eq->left = x;
        eq->right = konst();
        ExprWhen* w = makeNode(ExprWhen, T_ExprWhen);
        w->cond = eq;
        w->result = konst();
        ExprCase* c = makeNode(ExprCase, T_ExprCase);
        c->whens = lappend(nullptr, w);
        // The very pointer already used as the left side of the comparison, not a copy. This
        // sharing is what doubles the paths at each level.
        c->else_expr = x;
        x = c;
    }
    return x;
}

int8_t count_visit(Expr*, void* p, void*) {
    ++*static_cast<int*>(p);
    return -1;
}

// A nested walk started from a callback sees its own records, not the outer walk's.
int8_t count_with_inner_walk(Expr* e, void* p, void*) {
    // Counted afresh for each callback. The lambda returns the comparison, which is 1, and not the
    // count, which would no longer fit an int8_t past 127.
    int inner = 0;
    traver_expr(
        e, [](Expr*, void* c, void*) -> int8_t { return static_cast<int8_t>(++*static_cast<int*>(c) > 0); }, &inner,
        nullptr);
    static_cast<std::vector<int>*>(p)->push_back(inner);
    // Skips the children, so the outer walk calls back once, for the root, and the vector gets a
    // single entry.
    return 0;
}

// Each call makes a new constant. Were the shared column rewritten twice, its two places would
// hold different pointers, which the test would notice.
Expr* replace_column(Expr* e, void* p, void*) {
    if (e->tag != T_ExprColumn) return e;
    ++*static_cast<int*>(p);
    return konst();
}

}  // namespace

TEST(Walkers, SharedOperandsOfNestedNullifAreMetOnce) {
    ExprAttr* leaf = nullptr;
    Expr* top = nested_nullif(&leaf);
    // With 40 levels this is 5 * 40 + 1 = 201. The column counts once, although it is the
    // innermost operand of both places.
    const int records = 5 * k_nullif_levels + 1;  // CASE, WHEN, "=", two constants; the column

    int visits = 0;
    traver_expr(
        top, [](Expr*, void* p, void*) -> int8_t { return static_cast<int8_t>(++*static_cast<int*>(p) > 0); }, &visits,
        nullptr);
    EXPECT_EQ(visits, records);

    visits = 0;  // the WHEN arms are looked through
    EXPECT_EQ(traver_check_expr(top, count_visit, &visits, nullptr), -1);
    EXPECT_EQ(visits, records - k_nullif_levels);

    std::vector<int> inner;  // a walk from the callback counts the whole tree below it
    traver_expr(top, count_with_inner_walk, &inner, nullptr);
    // One entry of 201: the inner walk still counts the root, which the outer walk has already
    // met.
    EXPECT_EQ(inner, std::vector<int>{records});

    // The leaf was built with a null home, which equals the null query passed here, so it counts
    // as that query's own column and gives 1.
    EXPECT_EQ(qry_expr_relevancy(nullptr, top), 1);

    // The rewrite replaces the column once; both places of every level get the same result.
    int replaced = 0;
    EXPECT_EQ(traver_modify_expr(top, replace_column, &replaced, nullptr), top);
    EXPECT_EQ(replaced, 1);
    // Goes down through the ELSE side. At each level the condition must hold the same pointer, and
    // the innermost operand must now be the constant that replaced the column.
    for (Expr* x = top; x->tag == T_ExprCase;) {
        ExprCase* c = static_cast<ExprCase*>(x);
        Expr* in_cond = static_cast<ExprOp*>(static_cast<ExprWhen*>(lfirst(c->whens))->cond)->left;
        ASSERT_EQ(in_cond, c->else_expr);
        x = c->else_expr;
        if (x->tag != T_ExprCase) {
            EXPECT_EQ(x->tag, T_ExprConst);
        }
    }
}

TEST(Walkers, SharedOperandsOfNestedEvalCasesAreMetOnce) {
    Eval* x = reinterpret_cast<Eval*>(newNode(sizeof(EvalFieldVal), T_EvalFieldVal));
    for (int i = 0; i < k_nullif_levels; i++) {
        EvalOper* eq = reinterpret_cast<EvalOper*>(newNode(sizeof(EvalOper), T_EvalOper));
        eq->first = x;
        eq->second = reinterpret_cast<Eval*>(newNode(sizeof(EvalConst), T_EvalConst));
        // A WhenNode is plain zeroed memory without a node tag, hung directly on the case. Its
        // result stays null, so an arm adds just its condition to the count.
        WhenNode* w = static_cast<WhenNode*>(mc_alloc0(curr_mem(), sizeof(WhenNode)));
        w->cond = eq;
        EvalCase* c = reinterpret_cast<EvalCase*>(newNode(sizeof(EvalCase), T_EvalCase));
        c->whens = w;
        c->else_result = x;
        x = c;
    }
    int visits = 0;
    // Setting the 0x80 bit makes each answer negative as an int8_t: the first is -127. The walk
    // goes on for these as it does for -1, and the final -1 is its own result.
    EXPECT_EQ(traver_check_eval(
                  x,
                  [](Eval*, void* p, void*) -> int8_t { return static_cast<int8_t>(++*static_cast<int*>(p) | 0x80); },
                  &visits, nullptr),
              -1);
    // Three visits a level, for the CASE, the comparison and its constant, plus the shared field
    // once: 3 * 40 + 1 = 121.
    EXPECT_EQ(visits, 3 * k_nullif_levels + 1);
}

TEST(ParseRewrites, RenameMeetsASharedOperandOnce) {
    char new_name[] = "B";
    NameRef* ref = makeNode(NameRef, T_ColumnRef);
    ref->name = mc_strdup(curr_mem(), "A");
    Node* x = reinterpret_cast<Node*>(ref);
    for (int i = 0; i < k_nullif_levels; i++) {
        OperExpr* eq = makeNode(OperExpr, T_OperExpr);
        eq->op = mc_strdup(curr_mem(), "=");
        eq->left = x;
        CaseWhen* w = makeNode(CaseWhen, T_CaseWhen);
        w->cond = reinterpret_cast<Node*>(eq);
        CaseExpr* c = makeNode(CaseExpr, T_CaseExpr);
        c->whens = lappend(nullptr, w);
        // The same node as the comparison's left side, so the single column reference is reached
        // by 2^40 paths.
        c->default_ = x;
        x = reinterpret_cast<Node*>(c);
    }
    // Renaming the record again would leave the same pointer, so the final check cannot count
    // visits; it is the call returning at all that shows shared nodes are not walked again.
    chg_ident_name(x, "A", new_name);
    EXPECT_EQ(ref->name, new_name);
}
