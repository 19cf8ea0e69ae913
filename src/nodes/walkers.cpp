// walkers.cpp: the expression walkers and rewriters. Each walk visits exactly the child
// fields its table names for a kind (README "Nodes, copy, walkers and parameter markers"); a kind not listed is a leaf.
// Nothing here allocates except through a rewriter's callback and the heap vector of a
// chain's left spine (arith_chain.h), which the walks take in a loop.
#include "nodes/walkers.h"

#include <string.h>

#include <unordered_map>
#include <vector>

#include "core/settings.h"
#include "nodes/eval_nodes.h"
#include "core/containers/list.h"
#include "nodes/arith_chain.h"
#include "nodes/nodes.h"
#include "nodes/outer_scope.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "nodes/tree_depth.h"

namespace {

// Reads an answer by its sign bit: a negative int8_t such as -1 (0xFF) lets a check walk go on,
// while 0 or a positive value such as 1 stops it. traver_expr reads answers differently: there 0
// cuts off the children and anything else goes on, so a callback that answers 1 fits traver_expr
// but would stop the check walks at once.
inline bool goes_on(int8_t r) { return (static_cast<uint8_t>(r) & 0x80) != 0; }

// The SELECTs under a sub-query whose body is a set operation, in order: each input is a
// query of its own, whose columns and conditions a walk of the sub-link must reach as it
// reaches a plain sub-query's.
// A chain of set operations is as long as its branches: walked with a stack of its own.
void setop_inputs(const Relation* top, std::vector<Query*>& out) {
    // Depth-first with a last-in, first-out stack of relations still to open. For (A UNION B)
    // UNION C the top set operation pushes C, then the left side; the left side is popped first
    // and yields A and B, so out receives A, B, C.
    std::vector<const Relation*> todo{top};
    while (!todo.empty()) {
        const Relation* r = todo.back();
        todo.pop_back();
        if (!r) continue;
        if (r->tag == T_RSubQry) {
            Query* b = reinterpret_cast<const RSubQry*>(r)->query;
            if (!b) continue;
            // A query that is itself a set operation is opened further and not put in out, so the
            // result holds just the plain SELECTs at the bottom, whatever the nesting of the
            // branches.
            if (b->setop) todo.push_back(reinterpret_cast<const Relation*>(b->setop));
            else out.push_back(b);
        } else if (r->tag == T_RSetOp) {
            auto* op = reinterpret_cast<const RSetOp*>(r);
            todo.push_back(op->right_input);  // after the whole left side
            todo.push_back(op->left_input);
        }
    }
}
// Gives an empty vector for a null or plain sub-query, so the walks can loop over the result
// without testing for a set operation first. The pointers refer to the tree's own queries; a
// rewriter that assigns through them changes the tree.
std::vector<Query*> setop_inputs(const Query* sq) {
    std::vector<Query*> out;
    if (sq && sq->setop) setop_inputs(reinterpret_cast<const Relation*>(sq->setop), out);
    return out;
}

// Levels open on this thread, one counter per walk (bounded by MAX_TREE_DEPTH).
thread_local int t_traver_depth = 0;
thread_local int t_check_depth = 0;
thread_local int t_modify_depth = 0;
thread_local int t_eval_depth = 0;
thread_local int t_relevancy_depth = 0;
thread_local int t_rename_depth = 0;
thread_local int t_join_attr_depth = 0;

// Records a walk has met below a CASE, each with what the walk gave for it. The grammar
// keeps the operand of NULLIF and COALESCE in two places of one CASE (a shared record), so
// nested ones reach a record by a number of paths that doubles with every level; a walk
// meets such a record once and gives its second place what the first one got. The map is
// opened by the outermost CASE of a walk and hidden while a callback runs, so that a walk
// started from a callback keeps its own.
using SeenMap = std::unordered_map<const void*, void*>;
// Null outside a CASE, and then met_before answers false for everything: a record shared elsewhere
// in a tree is visited once per place. Only the records below the outermost CASE are noted, so
// ordinary expressions pay for no map.
thread_local SeenMap* t_traver_seen = nullptr;
thread_local SeenMap* t_check_seen = nullptr;
thread_local SeenMap* t_modify_seen = nullptr;
thread_local SeenMap* t_eval_seen = nullptr;
thread_local SeenMap* t_relevancy_seen = nullptr;
thread_local SeenMap* t_rename_seen = nullptr;

using CaseScope = OuterScope<SeenMap>;

// Hides the seen map of a walk for the length of a callback. Without it, a walk of the same kind
// started inside the callback would find records marked by the outer walk and skip them, or mark
// records the outer walk has yet to reach.
class CallbackScope {
public:
    // The old map is saved by the initialiser before the body clears the slot. Putting it back in
    // the destructor matters because SV_CHECK returns from the middle of the enclosing block.
    explicit CallbackScope(SeenMap*& slot) : slot_(slot), saved_(slot) { slot_ = nullptr; }
    ~CallbackScope() { slot_ = saved_; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

private:
    SeenMap*& slot_;
    SeenMap* saved_;
};

// True when the walk open on slot met n before (below a CASE); else notes n as met.
inline bool met_before(SeenMap* seen, const void* n) { return seen != nullptr && !seen->emplace(n, nullptr).second; }

// ---------------------------------------------------------------- traver_expr

void walk_list(List* list, ExprWalkFn fn, void* p, void* q) {
    // An empty list does nothing, and a null element is passed over by the null test in
    // traver_expr. The answers of the callback are not collected, so one element cannot keep the
    // next from being visited.
    foreach (c, list) traver_expr(static_cast<Expr*>(lfirst(c)), fn, p, q);
}

// The operands of top, an operator whose left operand continues a chain (arith_chain.h):
// the links below it meet the callback in a loop, in the order the recursion would
// visit them, and only the operand at the chain's foot and the right operands recurse.
void walk_op_chain(ExprOp* top, ExprWalkFn fn, void* p, void* q) {
    // Holds the links whose right operand is still to be walked, outermost first. For ((a+b)+c)+d
    // the caller has already shown the outer + to the callback; the loop shows it the two inner
    // ones, then the operands follow as a, b, c, d. The whole chain costs one depth level plus
    // those of its operands.
    std::vector<ExprOp*> spine{top};
    Expr* n = top->left;
    for (; is_op_link(n); n = static_cast<ExprOp*>(n)->left) {
        // A link met before has had its whole subtree handled, so the descent ends here. Setting n
        // to null turns the later call for the foot into a no-op, while the right operands of the
        // links already on the spine are still walked.
        if (met_before(t_traver_seen, n)) {
            n = nullptr;
            break;
        }
        int8_t answer;
        {
            CallbackScope own(t_traver_seen);
            answer = fn(n, p, q);
        }
        // The callback refused this link: the link, its left side and its right operand are all
        // left out. It is not pushed on the spine for that reason, but the links above it still
        // get their right operands walked.
        if (static_cast<uint8_t>(answer) == 0) {
            n = nullptr;
            break;
        }
        spine.push_back(static_cast<ExprOp*>(n));
    }
    // The foot is no link, or null after an early end. Going through traver_expr gives it the
    // callback, the seen test and the depth count that the loop did by hand for the links.
    traver_expr(n, fn, p, q);
    // Backwards, from the innermost link to top, so that the right operands come in the order they
    // are written. The test i-- > 0 reads i before lowering it and thus ends properly with an
    // unsigned index.
    for (size_t i = spine.size(); i-- > 0;) traver_expr(spine[i]->right, fn, p, q);
}

// The ORDER BY keys of a window carry their expression in a SortKey.
Expr* sort_key_expr(void* item) {
    // Window order lists may hold either SortKey records or bare expressions. Unwrapping here
    // means the SortKey itself does not meet the callback; its expression does.
    if (IsA(item, T_SortKey)) return static_cast<SortKey*>(item)->expr;
    return static_cast<Expr*>(item);
}

}  // namespace

// Pre-order walk: fn sees a node before its children, and p and q are handed on untouched. An
// answer of 0 prunes the children of that node alone; siblings and the rest of the tree are still
// visited, as nothing is returned to the caller. Use traver_check_expr where the walk has to end
// early.
void traver_expr(Expr* e, ExprWalkFn fn, void* p, void* q) {
    if (e == nullptr || met_before(t_traver_seen, e)) return;
    // Taken after the early return, so null operands and repeated records use no level. The
    // counter is per thread and not reset for callbacks: a traver_expr started inside a callback
    // goes on counting from the level of the outer walk.
    TreeDepthGuard level(t_traver_depth, "traver_expr");
    int8_t answer;
    {
        CallbackScope own(t_traver_seen);
        answer = fn(e, p, q);
    }
    // Besides pruning, this lets a callback take over a node: it can handle the children itself
    // and answer 0 to keep them from being walked a second time.
    if (static_cast<uint8_t>(answer) == 0) return;
    switch (e->tag) {
    case T_ExprCast: traver_expr(static_cast<ExprCast*>(e)->operand, fn, p, q); break;
    case T_ExprIsNull:
    case T_ExprIsNotNull:
    case T_ExprPrior: traver_expr(static_cast<ExprUnary*>(e)->operand, fn, p, q); break;
    case T_ExprRecMember:
    case T_ExprRowMember:
    case T_ExprCurMember: traver_expr(static_cast<ExprMember*>(e)->base, fn, p, q); break;
    case T_ExprTabElem:
    case T_ExprITabElem:
    case T_ExprVarrayElem: traver_expr(static_cast<ExprElem*>(e)->base, fn, p, q); break;
    case T_ExprLtreeCol: traver_expr(static_cast<ExprTreePseudo*>(e)->arg, fn, p, q); break;
    case T_ExprGrouping: traver_expr(static_cast<ExprGrouping*>(e)->arg, fn, p, q); break;
    case T_ExprFunc: walk_list(static_cast<ExprFunc*>(e)->args, fn, p, q); break;
    case T_ExprOp:
        // Long sums and concatenations lean to the left, and recursing on left would use one level
        // per operator. With a chain of 5000 operators that would pass MAX_TREE_DEPTH of 1000, so
        // the left spine is taken in a loop.
        if (is_op_link(static_cast<ExprOp*>(e)->left)) {
            walk_op_chain(static_cast<ExprOp*>(e), fn, p, q);
            break;
        }
        traver_expr(static_cast<ExprOp*>(e)->left, fn, p, q);
        traver_expr(static_cast<ExprOp*>(e)->right, fn, p, q);
        break;
    case T_ExprAnd:
    case T_ExprOr:
        traver_expr(static_cast<ExprBool*>(e)->left, fn, p, q);
        traver_expr(static_cast<ExprBool*>(e)->right, fn, p, q);
        break;
    case T_ExprMax:
    case T_ExprMin:
        traver_expr(static_cast<ExprMinMax*>(e)->left, fn, p, q);
        traver_expr(static_cast<ExprMinMax*>(e)->right, fn, p, q);
        break;
    case T_ExprNot: traver_expr(static_cast<ExprNot*>(e)->operand, fn, p, q); break;
    case T_ExprLeast: walk_list(static_cast<ExprLeast*>(e)->args, fn, p, q); break;
    case T_ExprGreatest: walk_list(static_cast<ExprGreatest*>(e)->args, fn, p, q); break;
    case T_ExprGroupingId: walk_list(static_cast<ExprGroupingId*>(e)->args, fn, p, q); break;
    case T_ExprAggr: {
        AggrItem* a = static_cast<ExprAggrRef*>(e)->aggr;
        if (a != nullptr) traver_expr(a->arg, fn, p, q);
        break;
    }
    // The walk crosses into the sub-query, so the callback also meets columns that belong to inner
    // queries. Of a Query it follows the targets, the WHERE and the HAVING; for a set operation
    // the same three are taken from every input as well.
    case T_ExprSubLink: {
        ExprSubLink* s = static_cast<ExprSubLink*>(e);
        walk_list(s->left_exprs, fn, p, q);
        walk_list(s->outer_keys, fn, p, q);
        if (Query* sq = s->subquery) {
            walk_list(sq->targets, fn, p, q);
            traver_expr(sq->where, fn, p, q);
            traver_expr(sq->having, fn, p, q);
            for (Query* b : setop_inputs(sq)) {
                walk_list(b->targets, fn, p, q);
                traver_expr(b->where, fn, p, q);
                traver_expr(b->having, fn, p, q);
            }
        }
        traver_expr(s->extra_cond, fn, p, q);
        break;
    }
    case T_ExprCase: {
        // Must stay open for both the arms and the ELSE, since a shared operand can sit once in
        // each. With ten nested NULLIFs the innermost operand would otherwise be reached by 2^10 =
        // 1024 paths. The CASE record itself was tested before the map opened, so the outermost
        // one is not in its own map.
        CaseScope shared(t_traver_seen);
        walk_list(static_cast<ExprCase*>(e)->whens, fn, p, q);
        traver_expr(static_cast<ExprCase*>(e)->else_expr, fn, p, q);
        break;
    }
    // Here the WHEN record has already met the callback like any other node, which can prune the
    // arm by answering 0. traver_check_expr differs: it looks through the arm without a callback.
    case T_ExprWhen:
        traver_expr(static_cast<ExprWhen*>(e)->cond, fn, p, q);
        traver_expr(static_cast<ExprWhen*>(e)->result, fn, p, q);
        break;
    case T_ExprBetween: {
        ExprBetween* b = static_cast<ExprBetween*>(e);
        traver_expr(b->value, fn, p, q);
        traver_expr(b->low, fn, p, q);
        traver_expr(b->high, fn, p, q);
        break;
    }
    case T_ExprNvl: {
        ExprNvl* n = static_cast<ExprNvl*>(e);
        traver_expr(n->tested, fn, p, q);
        traver_expr(n->if_null, fn, p, q);
        traver_expr(n->if_not_null, fn, p, q);
        break;
    }
    case T_ExprIf: {
        ExprIf* n = static_cast<ExprIf*>(e);
        traver_expr(n->cond, fn, p, q);
        traver_expr(n->then_expr, fn, p, q);
        traver_expr(n->else_expr, fn, p, q);
        break;
    }
    case T_ExprIn:
        traver_expr(static_cast<ExprIn*>(e)->tested, fn, p, q);
        walk_list(static_cast<ExprIn*>(e)->values, fn, p, q);
        break;
    case T_ExprVIn: {
        ExprVIn* v = static_cast<ExprVIn*>(e);
        walk_list(v->row, fn, p, q);
        // The right side is a list of rows, each a List of expressions, so a second loop is
        // needed; the inner List cells are containers and do not meet the callback.
        foreach (c, v->rows) walk_list(static_cast<List*>(lfirst(c)), fn, p, q);
        break;
    }
    case T_ExprWindow: {
        ExprWindow* w = static_cast<ExprWindow*>(e);
        traver_expr(w->arg, fn, p, q);
        walk_list(w->partition, fn, p, q);
        foreach (c, w->order) traver_expr(sort_key_expr(lfirst(c)), fn, p, q);
        traver_expr(w->frame_start_expr, fn, p, q);
        traver_expr(w->frame_end_expr, fn, p, q);
        break;
    }
    default: break;
    }
}

// ---------------------------------------------------------------- traver_check_expr

#define SV_CHECK(x)                  \
    do {                             \
        int8_t r_ = (x);             \
        if (!goes_on(r_)) return r_; \
    } while (0)

namespace {

// An empty list, or one whose elements all let the walk go on, gives -1. The first stopping answer
// is returned unchanged and the remaining elements are not visited.
int8_t check_list(List* list, ExprWalkFn fn, void* p, void* q) {
    foreach (c, list) SV_CHECK(traver_check_expr(static_cast<Expr*>(lfirst(c)), fn, p, q));
    return -1;
}

// As walk_op_chain, for traver_check_expr: the first callback that stops the walk ends it.
int8_t check_op_chain(ExprOp* top, ExprWalkFn fn, void* p, void* q) {
    std::vector<ExprOp*> spine{top};
    Expr* n = top->left;
    for (; is_op_link(n); n = static_cast<ExprOp*>(n)->left) {
        // Being met before means the walk was not stopped there, since a stop would have ended it.
        // The null n then makes the call for the foot answer -1, and the walk goes on with the
        // right operands gathered so far.
        if (met_before(t_check_seen, n)) {
            n = nullptr;
            break;
        }
        {
            CallbackScope own(t_check_seen);
            // A stopping answer returns straight out of the function from here; leaving the block
            // first runs the destructor of own, so the seen map is back in place for the caller.
            SV_CHECK(fn(n, p, q));
        }
        spine.push_back(static_cast<ExprOp*>(n));
    }
    SV_CHECK(traver_check_expr(n, fn, p, q));
    // Stops at index 1 because the right operand of top is walked by the return below, whose
    // answer is the answer of the whole chain. With a spine of three links this visits indexes 2
    // and 1; with top alone it visits none.
    for (size_t i = spine.size(); i-- > 1;) SV_CHECK(traver_check_expr(spine[i]->right, fn, p, q));
    return traver_check_expr(top->right, fn, p, q);
}

// The callback only, on each element (no walk below it).
int8_t call_each(List* list, ExprWalkFn fn, void* p, void* q) {
    // One scope covers the whole list because nothing but callbacks runs inside it. As the
    // elements do not pass through traver_check_expr, the null test has to be made here, and a
    // cast in the list meets the callback itself instead of being looked through.
    CallbackScope own(t_check_seen);
    foreach (c, list) {
        Expr* x = static_cast<Expr*>(lfirst(c));
        if (x != nullptr) SV_CHECK(fn(x, p, q));
    }
    return -1;
}

}  // namespace

// Answers -1 when the walk ran to its end, else the first answer of fn that has no sign bit,
// passed up unchanged through every level. A caller can therefore use values from 0 to 127 to tell
// what was found.
int8_t traver_check_expr(Expr* e, ExprWalkFn fn, void* p, void* q) {
    // A record met again did not stop the walk the first time.
    if (e == nullptr || met_before(t_check_seen, e)) return -1;
    TreeDepthGuard level(t_check_depth, "traver_check_expr");
    // A cast and a WHEN arm are looked through: only their operands meet the callback.
    if (e->tag == T_ExprCast) return traver_check_expr(static_cast<ExprCast*>(e)->operand, fn, p, q);
    if (e->tag == T_ExprWhen) {
        SV_CHECK(traver_check_expr(static_cast<ExprWhen*>(e)->cond, fn, p, q));
        SV_CHECK(traver_check_expr(static_cast<ExprWhen*>(e)->result, fn, p, q));
        return -1;
    }
    {
        CallbackScope own(t_check_seen);
        // In this walk an answer of 0 ends everything, not just the part below e. There is no
        // answer that prunes one subtree and continues with the next.
        SV_CHECK(fn(e, p, q));
    }
    switch (e->tag) {
    case T_ExprIsNull:
    case T_ExprIsNotNull:
    case T_ExprPrior: return traver_check_expr(static_cast<ExprUnary*>(e)->operand, fn, p, q);
    case T_ExprLtreeCol: return traver_check_expr(static_cast<ExprTreePseudo*>(e)->arg, fn, p, q);
    case T_ExprGrouping: return traver_check_expr(static_cast<ExprGrouping*>(e)->arg, fn, p, q);
    case T_ExprFunc: return check_list(static_cast<ExprFunc*>(e)->args, fn, p, q);
    case T_ExprOp:
        if (is_op_link(static_cast<ExprOp*>(e)->left)) return check_op_chain(static_cast<ExprOp*>(e), fn, p, q);
        SV_CHECK(traver_check_expr(static_cast<ExprOp*>(e)->left, fn, p, q));
        return traver_check_expr(static_cast<ExprOp*>(e)->right, fn, p, q);
    case T_ExprAnd:
    case T_ExprOr:
        SV_CHECK(traver_check_expr(static_cast<ExprBool*>(e)->left, fn, p, q));
        return traver_check_expr(static_cast<ExprBool*>(e)->right, fn, p, q);
    case T_ExprMax:
    case T_ExprMin:
        SV_CHECK(traver_check_expr(static_cast<ExprMinMax*>(e)->left, fn, p, q));
        return traver_check_expr(static_cast<ExprMinMax*>(e)->right, fn, p, q);
    case T_ExprNot: return traver_check_expr(static_cast<ExprNot*>(e)->operand, fn, p, q);
    case T_ExprLeast: return check_list(static_cast<ExprLeast*>(e)->args, fn, p, q);
    case T_ExprGreatest: return check_list(static_cast<ExprGreatest*>(e)->args, fn, p, q);
    case T_ExprGroupingId: return check_list(static_cast<ExprGroupingId*>(e)->args, fn, p, q);
    case T_ExprAggr: {
        AggrItem* a = static_cast<ExprAggrRef*>(e)->aggr;
        return a != nullptr ? traver_check_expr(a->arg, fn, p, q) : -1;
    }
    case T_ExprSubLink: {
        ExprSubLink* s = static_cast<ExprSubLink*>(e);
        // The left expressions, outer keys and targets get the callback alone, while the
        // conditions are walked in full. A target such as a+b shows the + to the callback but
        // neither a nor b; traver_expr would show all three.
        SV_CHECK(call_each(s->left_exprs, fn, p, q));
        SV_CHECK(call_each(s->outer_keys, fn, p, q));
        if (Query* sq = s->subquery) {
            SV_CHECK(call_each(sq->targets, fn, p, q));
            SV_CHECK(traver_check_expr(sq->where, fn, p, q));
            SV_CHECK(traver_check_expr(sq->having, fn, p, q));
            for (Query* b : setop_inputs(sq)) {
                SV_CHECK(call_each(b->targets, fn, p, q));
                SV_CHECK(traver_check_expr(b->where, fn, p, q));
                SV_CHECK(traver_check_expr(b->having, fn, p, q));
            }
        }
        return traver_check_expr(s->extra_cond, fn, p, q);
    }
    case T_ExprCase: {
        // The scope lives until the return expression has been computed, so the ELSE is still
        // checked against the records met in the arms.
        CaseScope shared(t_check_seen);
        SV_CHECK(check_list(static_cast<ExprCase*>(e)->whens, fn, p, q));
        return traver_check_expr(static_cast<ExprCase*>(e)->else_expr, fn, p, q);
    }
    case T_ExprBetween: {
        ExprBetween* b = static_cast<ExprBetween*>(e);
        SV_CHECK(traver_check_expr(b->value, fn, p, q));
        SV_CHECK(traver_check_expr(b->low, fn, p, q));
        return traver_check_expr(b->high, fn, p, q);
    }
    case T_ExprNvl: {
        ExprNvl* n = static_cast<ExprNvl*>(e);
        SV_CHECK(traver_check_expr(n->tested, fn, p, q));
        SV_CHECK(traver_check_expr(n->if_null, fn, p, q));
        return traver_check_expr(n->if_not_null, fn, p, q);
    }
    case T_ExprIf: {
        ExprIf* n = static_cast<ExprIf*>(e);
        SV_CHECK(traver_check_expr(n->cond, fn, p, q));
        SV_CHECK(traver_check_expr(n->then_expr, fn, p, q));
        return traver_check_expr(n->else_expr, fn, p, q);
    }
    case T_ExprIn:
        SV_CHECK(traver_check_expr(static_cast<ExprIn*>(e)->tested, fn, p, q));
        return check_list(static_cast<ExprIn*>(e)->values, fn, p, q);
    case T_ExprVIn: {
        ExprVIn* v = static_cast<ExprVIn*>(e);
        SV_CHECK(check_list(v->row, fn, p, q));
        foreach (c, v->rows) SV_CHECK(check_list(static_cast<List*>(lfirst(c)), fn, p, q));
        return -1;
    }
    case T_ExprWindow: {
        ExprWindow* w = static_cast<ExprWindow*>(e);
        SV_CHECK(traver_check_expr(w->arg, fn, p, q));
        SV_CHECK(check_list(w->partition, fn, p, q));
        foreach (c, w->order) SV_CHECK(traver_check_expr(sort_key_expr(lfirst(c)), fn, p, q));
        SV_CHECK(traver_check_expr(w->frame_start_expr, fn, p, q));
        SV_CHECK(traver_check_expr(w->frame_end_expr, fn, p, q));
        return -1;
    }
    default: return -1;  // member and element kinds and leaves: no children
    }
}

// ---------------------------------------------------------------- traver_modify_expr

namespace {

void modify_list(List* list, ExprModifyFn fn, void* p, void* q) {
    // The result is written back into the list cell. When the rewrite gives null the cell stays in
    // the list with a null pointer, so the list keeps its length and the positions of its
    // elements.
    foreach (c, list) c->data.ptr_value = traver_modify_expr(static_cast<Expr*>(lfirst(c)), fn, p, q);
}

// Rewrites one child slot in place, also when the slot has a narrower type than Expr. The
// static_cast checks nothing: for such a slot the callback has to return a record of that type, or
// null.
template <typename T>
void modify(T*& slot, ExprModifyFn fn, void* p, void* q) {
    slot = static_cast<T*>(traver_modify_expr(slot, fn, p, q));
}

// As walk_op_chain, for traver_modify_expr: each link whose callback keeps it gets its
// rewritten operands, and what each inner link became is noted as traver_modify_expr
// notes it (below a CASE).
void modify_op_chain(ExprOp* top, ExprModifyFn fn, void* p, void* q) {
    std::vector<ExprOp*> spine{top};
    Expr* n = top->left;
    Expr* foot = nullptr;  // what the operand below the kept links became, once known
    // Kept apart from foot because null is a possible result of a rewrite. Testing foot alone
    // would take a removed operand for one not yet rewritten.
    bool foot_known = false;
    for (; is_op_link(n); n = static_cast<ExprOp*>(n)->left) {
        if (t_modify_seen != nullptr) {
            auto done = t_modify_seen->find(n);
            // This link was already rewritten through another place of the CASE. What it became,
            // null included, is used as the foot, so both places end up pointing to the same
            // result and the callback is not run on it twice.
            if (done != t_modify_seen->end()) {
                foot = static_cast<Expr*>(done->second);
                foot_known = true;
                break;
            }
        }
        Expr* r;
        {
            CallbackScope own(t_modify_seen);
            r = fn(n, p, q);
        }
        // The callback put something else in place of the link. As in modify_record, the
        // replacement is final and is not walked, and the operands of the old link are left alone.
        // It is noted here because this link does not pass through traver_modify_expr, which would
        // have noted it.
        if (r != n) {
            if (t_modify_seen != nullptr) t_modify_seen->emplace(n, r);
            foot = r;
            foot_known = true;
            break;
        }
        spine.push_back(static_cast<ExprOp*>(n));
    }
    if (!foot_known) foot = traver_modify_expr(n, fn, p, q);
    // Rebuilds the chain from the bottom up. If in ((a+b)+c)+d the callback turns a+b into k, the
    // spine holds the two outer links and foot is k: the middle link gets k as its left and c
    // rewritten, then becomes the left of top, whose d is rewritten last.
    for (size_t i = spine.size(); i-- > 0;) {
        ExprOp* link = spine[i];
        link->left = foot;
        modify(link->right, fn, p, q);
        // Index 0 is top, which traver_modify_expr notes itself when modify_record returns. The
        // inner links were handled without that function, so they are noted here, as having stayed
        // what they were.
        if (i > 0 && t_modify_seen != nullptr) t_modify_seen->emplace(link, link);
        foot = link;
    }
}

}  // namespace

namespace {

// Runs the callback on e and, if e is kept, rewrites its children in place. It neither accepts
// null nor looks at the seen map; traver_modify_expr does both around it and is the way in.
Expr* modify_record(Expr* e, ExprModifyFn fn, void* p, void* q) {
    TreeDepthGuard level(t_modify_depth, "traver_modify_expr");
    Expr* r;
    {
        CallbackScope own(t_modify_seen);
        r = fn(e, p, q);
    }
    // A replacement, or null for a removal, is returned without being walked. This lets a callback
    // wrap e in a new record that contains e without the walk entering the new record and wrapping
    // e again.
    if (r != e) return r;
    switch (e->tag) {
    case T_ExprCast: modify(static_cast<ExprCast*>(e)->operand, fn, p, q); break;
    case T_ExprIsNull:
    case T_ExprIsNotNull:
    case T_ExprPrior: modify(static_cast<ExprUnary*>(e)->operand, fn, p, q); break;
    case T_ExprLtreeCol:
        if (static_cast<ExprTreePseudo*>(e)->arg != nullptr) modify(static_cast<ExprTreePseudo*>(e)->arg, fn, p, q);
        break;
    case T_ExprGrouping: modify(static_cast<ExprGrouping*>(e)->arg, fn, p, q); break;
    case T_ExprFunc: modify_list(static_cast<ExprFunc*>(e)->args, fn, p, q); break;
    case T_ExprOp:
        if (is_op_link(static_cast<ExprOp*>(e)->left)) {
            modify_op_chain(static_cast<ExprOp*>(e), fn, p, q);
            break;
        }
        modify(static_cast<ExprOp*>(e)->left, fn, p, q);
        modify(static_cast<ExprOp*>(e)->right, fn, p, q);
        break;
    case T_ExprAnd:
    case T_ExprOr: {
        // A side whose walk gives null is dropped: one side left takes the node's place.
        ExprBool* b = static_cast<ExprBool*>(e);
        // Both sides are rewritten before either slot is touched, as the outcome decides whether
        // the node stays. If b is removed from (a AND b) AND c, the inner AND gives back a and the
        // outer one becomes a AND c.
        Expr* l = traver_modify_expr(b->left, fn, p, q);
        Expr* rr = traver_modify_expr(b->right, fn, p, q);
        if (l != nullptr && rr != nullptr) {
            b->left = l;
            b->right = rr;
            return e;
        }
        // With both sides gone this is null, and an AND or OR above then drops this side in turn.
        // A condition can so vanish entirely, in which case the slot that held it, such as the
        // WHERE of a sub-query, is set to null.
        return l != nullptr ? l : rr;
    }
    case T_ExprMax:
    case T_ExprMin:
        modify(static_cast<ExprMinMax*>(e)->left, fn, p, q);
        modify(static_cast<ExprMinMax*>(e)->right, fn, p, q);
        break;
    case T_ExprNot: modify(static_cast<ExprNot*>(e)->operand, fn, p, q); break;
    case T_ExprLeast: modify_list(static_cast<ExprLeast*>(e)->args, fn, p, q); break;
    case T_ExprGreatest: modify_list(static_cast<ExprGreatest*>(e)->args, fn, p, q); break;
    case T_ExprGroupingId: modify_list(static_cast<ExprGroupingId*>(e)->args, fn, p, q); break;
    case T_ExprAggr: {
        AggrItem* a = static_cast<ExprAggrRef*>(e)->aggr;
        if (a != nullptr) modify(a->arg, fn, p, q);
        break;
    }
    case T_ExprSubLink: {
        ExprSubLink* s = static_cast<ExprSubLink*>(e);
        modify_list(s->left_exprs, fn, p, q);
        modify_list(s->outer_keys, fn, p, q);
        if (Query* sq = s->subquery) {
            modify_list(sq->targets, fn, p, q);
            modify(sq->where, fn, p, q);
            modify(sq->having, fn, p, q);
            // The inputs are looked up after the sub-query's own parts have been rewritten. They
            // are Query records held by the relation tree, which the callback does not meet; just
            // their lists and conditions are changed.
            for (Query* b : setop_inputs(sq)) {
                modify_list(b->targets, fn, p, q);
                modify(b->where, fn, p, q);
                modify(b->having, fn, p, q);
            }
        }
        modify(s->extra_cond, fn, p, q);
        break;
    }
    case T_ExprCase: {
        // Here the map also carries results: a record shared by an arm and the ELSE is rewritten
        // at the first place, and the second place receives the same pointer. Rewriting it twice
        // would apply the callback to its own output.
        CaseScope shared(t_modify_seen);
        modify_list(static_cast<ExprCase*>(e)->whens, fn, p, q);
        modify(static_cast<ExprCase*>(e)->else_expr, fn, p, q);
        break;
    }
    case T_ExprWhen:
        modify(static_cast<ExprWhen*>(e)->cond, fn, p, q);
        modify(static_cast<ExprWhen*>(e)->result, fn, p, q);
        break;
    case T_ExprBetween: {
        ExprBetween* b = static_cast<ExprBetween*>(e);
        modify(b->value, fn, p, q);
        modify(b->low, fn, p, q);
        modify(b->high, fn, p, q);
        break;
    }
    case T_ExprNvl: {
        ExprNvl* n = static_cast<ExprNvl*>(e);
        modify(n->tested, fn, p, q);
        modify(n->if_null, fn, p, q);
        modify(n->if_not_null, fn, p, q);
        break;
    }
    case T_ExprIf: {
        ExprIf* n = static_cast<ExprIf*>(e);
        modify(n->cond, fn, p, q);
        modify(n->then_expr, fn, p, q);
        modify(n->else_expr, fn, p, q);
        break;
    }
    case T_ExprIn:
        modify(static_cast<ExprIn*>(e)->tested, fn, p, q);
        modify_list(static_cast<ExprIn*>(e)->values, fn, p, q);
        break;
    // Rewrites the tested row alone. The rows of values it is compared with keep their
    // expressions, though traver_expr does visit them.
    case T_ExprVIn: modify_list(static_cast<ExprVIn*>(e)->row, fn, p, q); break;
    case T_ExprWindow: {
        ExprWindow* w = static_cast<ExprWindow*>(e);
        modify(w->arg, fn, p, q);
        modify_list(w->partition, fn, p, q);
        foreach (c, w->order) {
            // A SortKey stays in its cell and has its expression replaced, so what else the key
            // holds is kept. A bare expression has no such holder, and the cell itself takes the
            // result.
            if (IsA(lfirst(c), T_SortKey)) modify(static_cast<SortKey*>(lfirst(c))->expr, fn, p, q);
            else c->data.ptr_value = traver_modify_expr(static_cast<Expr*>(lfirst(c)), fn, p, q);
        }
        modify(w->frame_start_expr, fn, p, q);
        modify(w->frame_end_expr, fn, p, q);
        break;
    }
    default: break;
    }
    return e;
}

}  // namespace

// Returns what the caller must store in place of e: e itself, a replacement, or null. Ignoring the
// result loses a change made at the root of the expression. The callback is not run for a null e.
Expr* traver_modify_expr(Expr* e, ExprModifyFn fn, void* p, void* q) {
    if (e == nullptr) return nullptr;
    if (t_modify_seen != nullptr) {
        auto done = t_modify_seen->find(e);
        if (done != t_modify_seen->end()) return static_cast<Expr*>(done->second);
    }
    Expr* r = modify_record(e, fn, p, q);
    // Noted after the walk, since the result is not known earlier; the other walks mark a record
    // on arrival. A null result is stored too, and the lookup above tells it from an unknown
    // record by comparing with end(). For the outermost CASE the map is closed again by now, so
    // nothing is noted.
    if (t_modify_seen != nullptr) t_modify_seen->emplace(e, r);
    return r;
}

// ---------------------------------------------------------------- traver_check_eval

namespace {

// For records that get the callback and no walk below them. Null counts as going on, and any
// negative answer is turned into -1, while a stopping answer is returned as it is.
int8_t call_eval(Eval* e, EvalWalkFn fn, void* p, void* q) {
    if (e == nullptr) return -1;
    CallbackScope own(t_eval_seen);
    int8_t r = fn(e, p, q);
    return goes_on(r) ? -1 : r;
}

// For records whose children are walked afterwards: the raw answer goes to SV_CHECK. Unlike
// call_eval it passes e on without a null test, so e must be known to be set.
int8_t call_eval_record(Eval* e, EvalWalkFn fn, void* p, void* q) {
    CallbackScope own(t_eval_seen);
    return fn(e, p, q);
}

}  // namespace

// The counterpart of traver_check_expr for Eval trees, with the same meaning of answers: -1 at the
// end, or the first stopping answer. Where a kind gives its own record to the callback, that
// happens before its children are visited.
int8_t traver_check_eval(Eval* e, EvalWalkFn fn, void* p, void* q) {
    if (e == nullptr || met_before(t_eval_seen, e)) return -1;
    TreeDepthGuard level(t_eval_depth, "traver_check_eval");
    switch (e->tag) {
    // Leaves: the callback only.
    case T_EvalFieldVal:
    case T_EvalKeyCol:
    case T_EvalNewData:
    case T_EvalOldData:
    case T_EvalScanData:
    case T_EvalCurRowCol:
    case T_EvalCursorData:
    case T_EvalRownum:
    case T_EvalEjRownum:
    case T_EvalSubLkRef:
    case T_EvalConst:
    case T_EvalCountStar:
    case T_EvalParam: return call_eval(e, fn, p, q);
    case T_EvalFuncall: {
        EvalFuncall* f = static_cast<EvalFuncall*>(e);
        SV_CHECK(call_eval_record(e, fn, p, q));
        // Arguments meet the callback but are not entered. For f(g(x)) the callback sees f and g,
        // not x; a callback that needs x has to walk on from g itself.
        for (int i = 0; i < f->arg_count; i++) SV_CHECK(call_eval(f->args[i], fn, p, q));
        return -1;
    }
    case T_EvalConstructor: {
        EvalConstructor* f = static_cast<EvalConstructor*>(e);
        SV_CHECK(call_eval_record(e, fn, p, q));
        for (int i = 0; i < f->arg_count; i++) SV_CHECK(call_eval(f->args[i], fn, p, q));
        return -1;
    }
    // Casts and IN are looked through: their own record does not meet the callback, and for IN
    // just the tested operand is followed.
    case T_EvalCast: return traver_check_eval(static_cast<EvalCast*>(e)->operand, fn, p, q);
    case T_EvalIn: return traver_check_eval(static_cast<EvalIn*>(e)->tested, fn, p, q);
    case T_EvalVIn: {
        VInNode* v = static_cast<VInNode*>(e);
        // Runs through the matrix row by row and shows each cell to the callback, without entering
        // it. The VInNode itself is not shown; with no rows or no columns the walk simply goes on.
        for (uint32_t r = 0; r < v->n_rows; r++)
            for (uint32_t c = 0; c < v->n_cols; c++) SV_CHECK(call_eval(v->rows[r][c], fn, p, q));
        return -1;
    }
    case T_EvalIsNull:
    case T_EvalNotNull:
    case T_EvalNot:
        SV_CHECK(call_eval_record(e, fn, p, q));
        return traver_check_eval(static_cast<EvalUnary*>(e)->operand, fn, p, q);
    case T_EvalRowMember:
    case T_EvalRecMember:
    case T_EvalCurMember:
        SV_CHECK(call_eval_record(e, fn, p, q));
        return traver_check_eval(static_cast<EvalMember*>(e)->operand, fn, p, q);
    case T_EvalAnd:
    case T_EvalOr:
        SV_CHECK(call_eval_record(e, fn, p, q));
        SV_CHECK(traver_check_eval(static_cast<EvalBinary*>(e)->left, fn, p, q));
        return traver_check_eval(static_cast<EvalBinary*>(e)->right, fn, p, q);
    case T_EvalMax:
    case T_EvalMin:
        SV_CHECK(call_eval_record(e, fn, p, q));
        SV_CHECK(traver_check_eval(static_cast<EvalMinMax*>(e)->first, fn, p, q));
        return traver_check_eval(static_cast<EvalMinMax*>(e)->second, fn, p, q);
    case T_EvalOper: {
        SV_CHECK(call_eval_record(e, fn, p, q));
        // a chain's links below this one in a loop, as for traver_expr
        std::vector<EvalOper*> spine{static_cast<EvalOper*>(e)};
        Eval* n = spine[0]->first;
        // With no chain below e the loop does not run, the spine holds e alone, and the code after
        // it reduces to walking first and then second. One path thus serves both cases, with the
        // callback on every link before any operand.
        for (; is_eval_op_link(n); n = static_cast<EvalOper*>(n)->first) {
            if (met_before(t_eval_seen, n)) {
                n = nullptr;
                break;
            }
            SV_CHECK(call_eval_record(n, fn, p, q));
            spine.push_back(static_cast<EvalOper*>(n));
        }
        SV_CHECK(traver_check_eval(n, fn, p, q));
        for (size_t i = spine.size(); i-- > 1;) SV_CHECK(traver_check_eval(spine[i]->second, fn, p, q));
        return traver_check_eval(spine[0]->second, fn, p, q);
    }
    case T_EvalLeast:
    case T_EvalGreatest: {
        // Both kinds are read through EvalLeast. Unlike the arguments of a function call, these
        // are walked in full.
        EvalLeast* l = static_cast<EvalLeast*>(e);
        SV_CHECK(call_eval_record(e, fn, p, q));
        for (uint32_t i = 0; i < l->arg_count; i++) SV_CHECK(traver_check_eval(l->args[i], fn, p, q));
        return -1;
    }
    case T_EvalTabMember:
    case T_EvalITabMember:
    case T_EvalVarrayMember:
    case T_EvalCVarrayMember:
        SV_CHECK(call_eval_record(e, fn, p, q));
        // The index is visited before the collection it is applied to, so a stopping answer from
        // the index wins when both would stop.
        SV_CHECK(traver_check_eval(static_cast<EvalElem*>(e)->index, fn, p, q));
        return traver_check_eval(static_cast<EvalElem*>(e)->coll, fn, p, q);
    case T_EvalCase: {
        EvalCase* c = static_cast<EvalCase*>(e);
        SV_CHECK(call_eval_record(e, fn, p, q));
        // Opened after the callback on the CASE and kept until the ELSE is done. The WhenNode
        // links are not given to the callback; the walk enters their condition and result
        // directly.
        CaseScope shared(t_eval_seen);
        for (WhenNode* w = c->whens; w != nullptr; w = w->next) {
            SV_CHECK(traver_check_eval(w->cond, fn, p, q));
            SV_CHECK(traver_check_eval(w->result, fn, p, q));
        }
        return traver_check_eval(c->else_result, fn, p, q);
    }
    case T_EvalNvl: {
        EvalNvl* n = static_cast<EvalNvl*>(e);
        SV_CHECK(call_eval_record(e, fn, p, q));
        SV_CHECK(traver_check_eval(n->tested, fn, p, q));
        SV_CHECK(traver_check_eval(n->if_null, fn, p, q));
        return traver_check_eval(n->if_not_null, fn, p, q);
    }
    case T_EvalIf: {
        IfNode* n = static_cast<IfNode*>(e);
        SV_CHECK(call_eval_record(e, fn, p, q));
        SV_CHECK(traver_check_eval(n->cond, fn, p, q));
        SV_CHECK(traver_check_eval(n->first, fn, p, q));
        return traver_check_eval(n->second, fn, p, q);
    }
    default:
        // Not visited: PRIOR and hierarchical columns, sub-link evaluation, and every kind
        // outside 889 to 931.
        return -1;
    }
}

#undef SV_CHECK

// ---------------------------------------------------------------- qry_expr_relevancy

namespace {

// What collect_owner gathers through the p argument of traver_expr: each query that owns a column
// met in the walk, once, in the order of first meeting.
struct OwnerScan {
    std::vector<Query*> owners;
};

int8_t collect_owner(Expr* e, void* p, void*) {
    if (e->tag == T_ExprColumn) {
        Query* home = static_cast<ExprAttr*>(e)->home;
        std::vector<Query*>& owners = static_cast<OwnerScan*>(p)->owners;
        bool seen = false;
        // A linear search suffices to keep the list free of duplicates; its cost grows with the
        // number of different owners and not with their square for repeated columns of one query.
        for (Query* o : owners) seen = seen || o == home;
        if (!seen) owners.push_back(home);
    }
    // Nonzero, so that traver_expr goes on below the node and reaches every column.
    return 1;
}

int relevancy_list(Query* query, List* list) {
    int r = 0;
    foreach (c, list) r |= qry_expr_relevancy(query, static_cast<Expr*>(lfirst(c)));
    return r;
}

}  // namespace

// Answers with two bits joined by OR: 1 for a column of query itself, 2 for a column of another
// query, so 3 means both and 0 means no column was found. Since OR ignores repetition, giving 0
// for a record met again loses nothing.
int qry_expr_relevancy(Query* query, Expr* e) {
    // A record met again adds nothing to what its first place gave.
    if (e == nullptr || met_before(t_relevancy_seen, e)) return 0;
    TreeDepthGuard level(t_relevancy_depth, "qry_expr_relevancy");
    switch (e->tag) {
    case T_ExprColumn: return static_cast<ExprAttr*>(e)->home == query ? 1 : 2;
    case T_ExprSubLink: {
        OwnerScan scan;
        CallbackScope own(t_relevancy_seen);
        // A sub-link is searched with traver_expr because its columns may belong to the sub-query,
        // to query or to a query further out. The owners are gathered first and sorted into bits
        // afterwards.
        traver_expr(e, collect_owner, &scan, nullptr);
        int r = 0;
        for (Query* owner : scan.owners) {
            if (owner == query) {
                r |= 1;
                continue;
            }
            // Bit 2 is set just for owners found on the parent chain of query. If query Q has
            // parent P, a sub-query S using columns of S and P gives 2, one using S, Q and P gives
            // 3, and one using S alone gives 0, as its own columns tie it to nothing outside.
            for (Query* up = query != nullptr ? query->parent : nullptr; up != nullptr; up = up->parent)
                if (up == owner) {
                    r |= 2;
                    break;
                }
        }
        return r;
    }
    case T_ExprCast: return qry_expr_relevancy(query, static_cast<ExprCast*>(e)->operand);
    case T_ExprIsNull:
    case T_ExprIsNotNull:
    case T_ExprPrior: return qry_expr_relevancy(query, static_cast<ExprUnary*>(e)->operand);
    case T_ExprNot: return qry_expr_relevancy(query, static_cast<ExprNot*>(e)->operand);
    case T_ExprFunc: return relevancy_list(query, static_cast<ExprFunc*>(e)->args);
    case T_ExprLeast: return relevancy_list(query, static_cast<ExprLeast*>(e)->args);
    case T_ExprGreatest: return relevancy_list(query, static_cast<ExprGreatest*>(e)->args);
    case T_ExprVIn: return relevancy_list(query, static_cast<ExprVIn*>(e)->row);
    case T_ExprOp: {
        // a chain's links below this one in a loop, as for traver_expr
        int r = qry_expr_relevancy(query, static_cast<ExprOp*>(e)->right);
        Expr* n = static_cast<ExprOp*>(e)->left;
        // met_before also marks the link, so this loop notes what the recursive entry would have
        // noted. It ends either at the foot or at a link handled earlier, and the test after it
        // tells the two apart.
        for (; is_op_link(n) && !met_before(t_relevancy_seen, n); n = static_cast<ExprOp*>(n)->left)
            r |= qry_expr_relevancy(query, static_cast<ExprOp*>(n)->right);
        if (is_op_link(n)) return r;  // met before: it added what it adds
        return r | qry_expr_relevancy(query, n);
    }
    case T_ExprAnd:
    case T_ExprOr:
        // C++ leaves open which of the two calls runs first. The result does not depend on it: a
        // shared record gives its bits to whichever call meets it first and 0 to the other, and
        // the OR is the same.
        return qry_expr_relevancy(query, static_cast<ExprBool*>(e)->left) |
               qry_expr_relevancy(query, static_cast<ExprBool*>(e)->right);
    case T_ExprMax:
    case T_ExprMin:
        return qry_expr_relevancy(query, static_cast<ExprMinMax*>(e)->left) |
               qry_expr_relevancy(query, static_cast<ExprMinMax*>(e)->right);
    case T_ExprBetween: {
        ExprBetween* b = static_cast<ExprBetween*>(e);
        return qry_expr_relevancy(query, b->low) | qry_expr_relevancy(query, b->value) |
               qry_expr_relevancy(query, b->high);
    }
    case T_ExprNvl: {
        ExprNvl* n = static_cast<ExprNvl*>(e);
        return qry_expr_relevancy(query, n->tested) | qry_expr_relevancy(query, n->if_null) |
               qry_expr_relevancy(query, n->if_not_null);
    }
    case T_ExprIf: {
        ExprIf* n = static_cast<ExprIf*>(e);
        return qry_expr_relevancy(query, n->cond) | qry_expr_relevancy(query, n->then_expr) |
               qry_expr_relevancy(query, n->else_expr);
    }
    case T_ExprCase: {
        CaseScope shared(t_relevancy_seen);
        return relevancy_list(query, static_cast<ExprCase*>(e)->whens) |
               qry_expr_relevancy(query, static_cast<ExprCase*>(e)->else_expr);
    }
    case T_ExprWhen:
        return qry_expr_relevancy(query, static_cast<ExprWhen*>(e)->cond) |
               qry_expr_relevancy(query, static_cast<ExprWhen*>(e)->result);
    // Only the tested operand counts; columns among the values do not show in the result.
    case T_ExprIn: return qry_expr_relevancy(query, static_cast<ExprIn*>(e)->tested);
    case T_ExprAggr: {
        AggrItem* a = static_cast<ExprAggrRef*>(e)->aggr;
        return a != nullptr ? qry_expr_relevancy(query, a->arg) : 0;
    }
    case T_ExprWindow: {
        ExprWindow* w = static_cast<ExprWindow*>(e);
        int r = qry_expr_relevancy(query, w->arg) | relevancy_list(query, w->partition);
        foreach (c, w->order) r |= qry_expr_relevancy(query, sort_key_expr(lfirst(c)));
        return r | qry_expr_relevancy(query, w->frame_start_expr) | qry_expr_relevancy(query, w->frame_end_expr);
    }
    default: return 0;  // constants, parameters, ROWNUM, member and element access, GROUPING
    }
}

// ---------------------------------------------------------------- chg_ident_name

namespace {

// Names compare ASCII case-insensitively while catalog names are case-folded.
bool name_matches(const char* name, const char* old_name) {
    // A missing name matches nothing, not even another missing one, so parts without a name are
    // left as they are.
    if (name == nullptr || old_name == nullptr) return false;
    if (!g_cata_caps) return strcmp(name, old_name) == 0;
    for (;; name++, old_name++) {
        unsigned char a = static_cast<unsigned char>(*name), b = static_cast<unsigned char>(*old_name);
        // Folds a to z alone ('a' 97 becomes 'A' 65). Other bytes, such as those of multi-byte
        // characters, have to be equal as they stand, and the outcome does not depend on the
        // locale.
        if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 32);
        if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
        if (a != b) return false;
        // Reached when both bytes are equal, so a zero here means both names ended together. A
        // prefix does not match: for AB against ABC the third step compares 0 with C and fails.
        if (a == 0) return true;
    }
}

void rename_list(List* list, const char* old_name, char* new_name) {
    foreach (c, list) chg_ident_name(static_cast<Node*>(lfirst(c)), old_name, new_name);
}

}  // namespace

// Renames in place. The pointer new_name itself is stored in every matching part and not copied,
// so the string must live as long as the tree, and changing it later changes all the renamed parts
// together.
void chg_ident_name(Node* node, const char* old_name, char* new_name) {
    if (node == nullptr || met_before(t_rename_seen, node)) return;
    TreeDepthGuard level(t_rename_depth, "chg_ident_name");
    switch (node->tag) {
    case T_ColumnRef:
        // Every part of the name (table and column alike): the dotted text and its columns.
        foreach (c, reinterpret_cast<NameRef*>(node)->columns)
            if (name_matches(static_cast<char*>(lfirst(c)), old_name)) c->data.ptr_value = new_name;
        // The text is compared as a whole, separately from the columns list. A text made of
        // several dotted parts therefore does not change when just one of its parts equals
        // old_name.
        if (name_matches(reinterpret_cast<NameRef*>(node)->name, old_name))
            reinterpret_cast<NameRef*>(node)->name = new_name;
        break;
    case T_Ident: {
        // Only a plain identifier: name parts without a call part anywhere in the chain
        // (a routine call keeps its name, its arguments are renamed); each matching part
        // is renamed.
        bool call = false;
        // The whole chain is looked at before anything is renamed, as the call part may come last.
        // In a.b.f(x), with a as the old name, a stays and just the arguments of f are searched.
        for (Ident* part = reinterpret_cast<Ident*>(node); part != nullptr; part = part->next)
            call = call || part->kind != 0 || part->args != nullptr;
        if (call) {
            for (Ident* part = reinterpret_cast<Ident*>(node); part != nullptr; part = part->next)
                rename_list(part->args, old_name, new_name);
            break;
        }
        for (Ident* part = reinterpret_cast<Ident*>(node); part != nullptr; part = part->next)
            if (name_matches(part->name, old_name)) part->name = new_name;
        break;
    }
    case T_OperExpr: {
        OperExpr* o = reinterpret_cast<OperExpr*>(node);
        if (is_arith_link(node)) {
            // a chain of arithmetic: its left spine in a loop (arith_chain.h)
            Node* n = o->left;
            // The right operand of the top link is done first and the spine then downwards. The
            // order is free, because renaming one part does not affect whether another matches.
            chg_ident_name(o->right, old_name, new_name);
            for (; is_arith_link(n) && !met_before(t_rename_seen, n); n = reinterpret_cast<OperExpr*>(n)->left)
                chg_ident_name(reinterpret_cast<OperExpr*>(n)->right, old_name, new_name);
            // If n is still a link, the loop ended because it was met before and its names are
            // already changed. Otherwise n is the operand at the foot and has not been visited
            // yet.
            if (!is_arith_link(n)) chg_ident_name(n, old_name, new_name);
        } else if (o->kind >= 0 && o->kind <= 3) {
            chg_ident_name(o->left, old_name, new_name);
            chg_ident_name(o->right, old_name, new_name);
        } else if (o->kind == 4 || o->kind == 5) {
            // Kinds 4 and 5 are entered through left alone. Any other kind that is no arithmetic
            // link is left unchanged.
            chg_ident_name(o->left, old_name, new_name);
        }
        break;
    }
    case T_InExpr:
        chg_ident_name(reinterpret_cast<InList*>(node)->expr, old_name, new_name);
        rename_list(reinterpret_cast<InList*>(node)->items, old_name, new_name);
        break;
    case T_RowInExpr:
        rename_list(reinterpret_cast<RowInList*>(node)->row, old_name, new_name);
        foreach (c, reinterpret_cast<RowInList*>(node)->rows)
            rename_list(static_cast<List*>(lfirst(c)), old_name, new_name);
        break;
    case T_TypeCast: chg_ident_name(reinterpret_cast<CastExpr*>(node)->expr, old_name, new_name); break;
    // Just the operands outside the sub-select are renamed; names inside the sub-select are not
    // touched.
    case T_SubLink: rename_list(reinterpret_cast<SubLinkExpr*>(node)->operands, old_name, new_name); break;
    case T_CaseExpr: {
        CaseExpr* c = reinterpret_cast<CaseExpr*>(node);
        CaseScope shared(t_rename_seen);
        chg_ident_name(c->arg, old_name, new_name);
        foreach (w, c->whens) {
            // The arms are opened here without a call of their own, so they use no depth level and
            // are not put in the map; their condition and result are.
            CaseWhen* cw = static_cast<CaseWhen*>(lfirst(w));
            if (cw == nullptr) continue;
            chg_ident_name(cw->cond, old_name, new_name);
            chg_ident_name(cw->result, old_name, new_name);
        }
        chg_ident_name(c->default_, old_name, new_name);
        break;
    }
    case T_NvlExpr: {
        NvlExpr* n = reinterpret_cast<NvlExpr*>(node);
        chg_ident_name(n->expr, old_name, new_name);
        chg_ident_name(n->if_null, old_name, new_name);
        chg_ident_name(n->if_not_null, old_name, new_name);
        break;
    }
    case T_IfExpr: {
        IfExpr* n = reinterpret_cast<IfExpr*>(node);
        chg_ident_name(n->cond, old_name, new_name);
        chg_ident_name(n->then, old_name, new_name);
        chg_ident_name(n->else_, old_name, new_name);
        break;
    }
    case T_BetweenExpr: {
        BetweenExpr* b = reinterpret_cast<BetweenExpr*>(node);
        chg_ident_name(b->expr, old_name, new_name);
        chg_ident_name(b->low, old_name, new_name);
        chg_ident_name(b->high, old_name, new_name);
        break;
    }
    default: break;
    }
}

// Goes down through operators of kinds 1 and 2 and clears outer_join on the kind 0 operators it
// reaches. Anything else ends that branch, so a kind 0 operator below another sort of node keeps
// its mark. No seen map is needed, as clearing a mark twice does no harm.
void chg_ora_join_attr(Node* node) {
    TreeDepthGuard level(t_join_attr_depth, "chg_ora_join_attr");
    while (IsA(node, T_OperExpr)) {
        OperExpr* o = reinterpret_cast<OperExpr*>(node);
        if (o->kind == 0) {
            o->outer_join = 0;
            return;
        }
        if (o->kind != 1 && o->kind != 2) return;
        // The left side recurses and the right side continues the loop, so a chain leaning to the
        // right stays on one level, while each step to the left takes one more. For p1 AND-like
        // (p2, p3) nested on the right, all three are cleared at a depth of two.
        chg_ora_join_attr(o->left);
        node = o->right;
    }
}
