// path_join.cpp: join paths of two inputs (nested loop, hash and index joins) with their
// costs and row estimates, the join conditions between two paths with implied equalities
// dropped, and the USE_HASH hint. No estimate below 1 reaches a path; a MERGE statement's
// join lets its source (right) input build. Design: sql/paths/DESIGN-paths.md ("Access paths").
#include <string.h>
#include <strings.h>

#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "sql/paths/path.h"
#include "sql/paths/path_int.h"
#include "sql/rewrite/plan_helpers.h"
#include "sql/rewrite/where_rewrite.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"

// Turns two input paths and their join conditions into a costed join path, or into a pair of them
// when path_join2 weighs low startup against low total cost. Conditions such as
// pick_join_cond_exprs gathers are split by get_join_keys into two key lists that match position
// by position, and those keys decide whether a hash or index join is possible at all. The makers
// set shape and cost only; the chosen path then gets its conditions through and_all and its row
// count through set_join_rows. That order matters, because the next join above reads rows,
// sel_cols and join_cond from the finished path.
static bool has_equl_expr(List* keysL, List* keysR, Expr* x, Expr* y, Path* L, Path* R, int form);

namespace {

// Both operands are checked as well as the operator, so callers may use left and right without
// testing them for null.
bool is_eq_op(Expr* e) {
    return e && e->tag == T_ExprOp && static_cast<ExprOp*>(e)->op && strcmp(static_cast<ExprOp*>(e)->op, "=") == 0 &&
           static_cast<ExprOp*>(e)->left && static_cast<ExprOp*>(e)->right;
}

// Exchanging the inputs of an outer join must exchange its side too, or the wrong input's
// unmatched rows would be kept; the other join types pass through unchanged.
JType swap_jt(JType jt) { return jt == JT_LEFT ? JT_RIGHT : jt == JT_RIGHT ? JT_LEFT : jt; }

// The sel_cols union carries up the columns whose selectivity was already counted in either input,
// which lets set_join_rows skip them; the rels union is what path_has_relation uses to rule out a
// subtree early.
void join_common(PathJoin* j, Path* left, Path* right, List* exports, JType jt) {
    j->left = left;
    j->right = right;
    j->jtype = jt;
    j->rels = left->rels | right->rels;
    j->sel_cols = left->sel_cols | right->sel_cols;
    j->out_exprs = exports;
}

// The hash join with left probing and right building, as given.
Path* hash_join_node(Path* left, Path* right, List* lkeys, List* rkeys, List* exports, JType jt) {
    auto* j = reinterpret_cast<PathHashJoin*>(newNode(int(sizeof(PathHashJoin)), T_PathHashJoin));
    join_common(j, left, right, exports, jt);
    j->left_keys = lkeys;
    j->right_keys = rkeys;
    // Both inputs are charged in full at startup, plus a cost for each row put into the hash
    // table, so a large right input makes the first row expensive. Only the probing of left rows
    // is left for run_cost.
    j->startup_cost = path_total(left) + path_total(right) + double(HASH_ONE_COST + g_row_mem_cost) * right->rows;
    j->run_cost = HASH_ONE_COST * left->rows;
    return j;
}

// When true, path_join starts from a hash join and lets index joins compete with it on total cost.
// When false, an index join that can be built is taken without being compared with a hash join.
bool hash_first(Query* q) {
    return path_optimizer_mode() == 0 || q->parallel > 1 || q->aggrs || q->group_keys || q->order_items;
}

// Keeps the cheaper of best and cand by total cost (cand replaces only when strictly
// cheaper); the loser is freed.
Path* keep_cheaper(Path* best, Path* cand) {
    // Either argument may be null, because make_idx_join_path returns null when no index fits; the
    // other one is then returned as it is.
    if (!cand) return best;
    if (!best) return cand;
    if (path_total(best) > path_total(cand)) {
        path_free(best);
        return cand;
    }
    path_free(cand);
    return best;
}

}  // namespace

int path_optimizer_mode() {
    DBC* s = _curr_thd ? _curr_thd->session : nullptr;
    return s ? s->opti_mode : 0;
}

// Row estimate of a join (step shared by every join maker): the selectivity of the key
// columns of the input with fewer rows, each column counted once along the path.
static void set_join_rows(Path* J, Path* L, Path* R, List* keysL, List* keysR, JType jt, bool outer_rules) {
    // keysL and keysR pair up by position, so one side is enough. With L at 1000 rows, R at 10 and
    // a right key column of rate 0.01, keysR is used and the estimate is 1000 * 10 * 0.01 = 100.
    List* keys = R->rows > L->rows ? keysL : keysR;
    double sel = 1.0;
    List* fields = nullptr;
    Table* one_table = nullptr;
    bool same_table = true;
    foreach (c, keys) {
        ExprAttr* col = path_basic_column(static_cast<Expr*>(lfirst(c)));
        // A key that is no base-table column adds no selectivity, so a join with only such keys is
        // estimated as the full product of its inputs.
        if (!col) continue;
        Table* t = col->rel && col->rel->tag == T_RTable ? static_cast<RTable*>(col->rel)->table : nullptr;
        if (!t) continue;
        fields = lappendi(fields, col->field_no);
        if (!one_table) one_table = t;
        else if (one_table != t) same_table = false;
        double rate = path_col_rate(col, t);
        int bit = path_col_sel_bit(col);
        // J->sel_cols already holds the bits of both inputs, so a column used by a join further
        // down is not multiplied in a second time. A column whose bit is 128 or above has no place
        // in the mask and counts each time.
        if (bit < 128) {
            if (J->sel_cols.has(bit)) continue;
            J->sel_cols.set_bit(bit);
        }
        sel *= rate;
    }
    // the unique-key floor: keys that identify one row of a table through a unique or
    // primary index never estimate fewer rows than one per outer row
    if (length(fields) >= 2 && same_table && one_table && keys_unique(one_table, fields)) {
        // For a table of 999 rows and two key columns of rate 0.01, the product 0.0001 is raised
        // to 1 / 1000 = 0.001.
        double floor = 1.0 / (double(table_record_num(one_table)) + 1.0);
        if (sel < floor) sel = floor;
    }
    double rows = L->rows * R->rows * sel;
    J->rows = rows > 2.0 ? rows : 2.0;
    if (outer_rules) {
        // L, R and jt are the caller's, not J->left and J->right, which a maker may have
        // exchanged. The preserved input's row count replaces the product, even when the product
        // is larger.
        if (jt == JT_LEFT) J->rows = L->rows;
        else if (jt == JT_RIGHT) J->rows = R->rows;
    }
    if (J->rows < 1.0) J->rows = 1.0;
}

// A right join is built as a left join with the inputs exchanged, so the preserved input is the
// outer loop. Startup covers both inputs' startup and one left row: with left startup 0, run 100
// and 50 rows, and right startup 5, it is 0 + 5 + 100 / 50 = 7. The division relies on the left
// path having a nonzero row estimate.
Path* make_nest_join_path(Query*, Path* L, Path* R, List* exports, JType jt) {
    auto* j = reinterpret_cast<PathJoin*>(newNode(int(sizeof(PathJoin)), T_PathNestJoin));
    if (jt == JT_RIGHT) join_common(j, R, L, exports, JT_LEFT);
    else join_common(j, L, R, exports, jt);
    Path* l = j->left;
    Path* r = j->right;
    j->startup_cost = l->startup_cost + r->startup_cost + l->run_cost / l->rows;
    j->run_cost = l->rows * r->rows + l->run_cost;
    return j;
}

// The input with fewer rows becomes the right, building side, and a tie keeps the given order. Key
// lists and join type must be exchanged together with the inputs so that each list still belongs
// to its own path.
Path* make_hash_join_path(Query*, Path* L, Path* R, List* keysL, List* keysR, List* exports, JType jt) {
    if (R->rows > L->rows) return hash_join_node(R, L, keysR, keysL, exports, swap_jt(jt));
    return hash_join_node(L, R, keysL, keysR, exports, jt);
}

// P is the table looked up through an index and D drives the lookups, once for each of its rows.
// Every usable index of P's table is tried and the cheapest join is kept; the result is null if P
// is no table scan or no index gets an equality from the join conditions.
static Path* make_idx_join_path(Query*, Path* P, Path* D, List* conds, List* keysP, List* keysD, List* exports,
                                JType jt) {
    if (P->tag != T_PathTabScan) return nullptr;
    auto* ps = static_cast<PathTabScan*>(P);
    Table* t = ps->rel ? ps->rel->table : nullptr;
    if (!t) return nullptr;
    Path* best = nullptr;
    foreach (ic, t->indexes) {
        auto* idx = static_cast<Index*>(lfirst(ic));
        if (idx->kind != 0 || !idx->valid || idx->key_num <= 0) continue;
        BKey* key = make_bkey(idx, idx->key_num);
        foreach (c, conds) get_btscan_ikey(ps->rel, idx, static_cast<Expr*>(lfirst(c)), key, false, true);
        bool has_eq = false;
        // A column is bound by equality when its lower and upper bounds are the same non-null
        // expression. This is tested before P's own filter is added, so the equality has to come
        // from the join and not from a condition such as a constant comparison.
        for (int j = 0; j < key->n_cols && !has_eq; j++) has_eq = bkey_lo(key, j) && bkey_lo(key, j) == bkey_hi(key, j);
        if (!has_eq) {
            mc_free(key);
            continue;
        }
        // The filter of P can narrow the key further, for example by bounding a second index
        // column next to the joined one.
        if (ps->filter) get_btscan_ikey(ps->rel, idx, ps->filter, key, true, true);
        double sel = 1.0;
        int taken = 0;
        // Only an unbroken run of bounded leading columns counts. On an index over (a, b, c) with
        // bounds on a and c, taken ends at 1 and only the rate of a is applied.
        while (taken < key->n_cols && (bkey_lo(key, taken) || bkey_hi(key, taken))) {
            sel *= get_field_select_rate(t, idx->cols[taken].field_no);
            taken++;
        }
        // The equality may sit on a later column while the first has no bound; this index is then
        // passed over and its key freed, since no join node takes it.
        if (taken == 0) {
            mc_free(key);
            continue;
        }
        key->key_count = taken;
        // m is the number of rows expected from one lookup, at least 1. A table of 10000 rows with
        // sel 0.001 gives 10 rows, charged for each row of D on top of the fixed cost of starting
        // a scan.
        double m = double(table_record_num(t)) * sel;
        if (m < 1.0) m = 1.0;
        auto* j = reinterpret_cast<PathIndexJoin*>(newNode(int(sizeof(PathIndexJoin)), T_PathIndexJoin));
        join_common(j, P, D, exports, jt);
        j->index = idx;
        j->key = key;
        j->left_keys = keysP;
        j->right_keys = keysD;
        j->startup_cost = path_total(D);
        j->run_cost = (g_iscan_ini_cost + ISCAN_ONE_COST * m) * D->rows;
        best = keep_cheaper(best, j);
    }
    return best;
}

// Splits the equalities that link L and R into two lists in step and returns the other conditions.
// With t1 in L and t2 in R, t2.b = t1.a puts t1.a in keysL and t2.b in keysR, whichever way round
// it was written.
static List* get_join_keys(List* conds, Path* L, Path* R, List*& keysL, List*& keysR) {
    keysL = keysR = nullptr;
    List* rest = nullptr;
    foreach (c, conds) {
        Expr* e = static_cast<Expr*>(lfirst(c));
        if (is_eq_op(e)) {
            auto* o = static_cast<ExprOp*>(e);
            // The negative tests matter because is_path_expr accepts constants and parameters for
            // every path. In t1.a = 5 the constant would pass as an expression of R, and the
            // condition would wrongly become a join key.
            if (is_path_expr(L, o->left) && is_path_expr(R, o->right) && !is_path_expr(L, o->right) &&
                !is_path_expr(R, o->left)) {
                keysL = lappend(keysL, o->left);
                keysR = lappend(keysR, o->right);
                continue;
            }
            if (is_path_expr(L, o->right) && is_path_expr(R, o->left) && !is_path_expr(L, o->left) &&
                !is_path_expr(R, o->right)) {
                keysL = lappend(keysL, o->right);
                keysR = lappend(keysR, o->left);
                continue;
            }
        }
        rest = lappend(rest, e);
    }
    return rest;
}

namespace {

// Keeps plain columns whose relation is a leaf of either input, each once and in the given order;
// other expressions, ROWNUM among them, are dropped.
List* reduce_exports(List* exports, Path* L, Path* R) {
    List* out = nullptr;
    foreach (c, exports) {
        Expr* e = static_cast<Expr*>(lfirst(c));
        if (!e || e->tag != T_ExprColumn) continue;
        Relation* r = static_cast<ExprAttr*>(e)->rel;
        if (r && (path_has_relation(L, r) || path_has_relation(R, r)) && !member(e, out)) out = lappend(out, e);
    }
    return out;
}

Expr* and_all(Expr* onto, List* conds) {
    foreach (c, conds) onto = make_and_expr(onto, static_cast<Expr*>(lfirst(c)));
    return onto;
}

}  // namespace

// Builds one join path for fixed inputs. The setting from path_forced_join comes first, then
// hash_first decides how hash and index joins compete; without an equality key a nested loop is
// the result whatever is forced.
Path* path_join(MemCtx*, Query* q, Path* L, Path* R, List* conds, JType jt, List* exports, bool filter_exports) {
    if (filter_exports) exports = reduce_exports(exports, L, R);
    List *keysL, *keysR;
    get_join_keys(conds, L, R, keysL, keysR);
    Path* J = nullptr;
    // The index join is driven by the other input, so that input must be the one an outer join
    // preserves. L can be looked up only in an inner or right join, and R only in an inner or left
    // join.
    bool idx_ok_L = (jt == JT_INNER || jt == JT_RIGHT) && L->tag == T_PathTabScan;
    bool idx_ok_R = (jt == JT_INNER || jt == JT_LEFT) && R->tag == T_PathTabScan;
    // When R is looked up it becomes the left input of the index join, so a left join of L and R
    // has to be labelled a right join there.
    JType jt_R = jt == JT_LEFT ? JT_RIGHT : JT_INNER;
    int forced = path_forced_join();
    if (!keysL || forced == PATH_FORCE_NESTLOOP) {
        J = make_nest_join_path(q, L, R, exports, jt);
    } else if (forced == PATH_FORCE_HASH) {
        J = make_hash_join_path(q, L, R, keysL, keysR, exports, jt);
    } else if (forced == PATH_FORCE_INDEX) {
        if (idx_ok_L) J = make_idx_join_path(q, L, R, conds, keysL, keysR, exports, jt);
        if (idx_ok_R) J = keep_cheaper(J, make_idx_join_path(q, R, L, conds, keysR, keysL, exports, jt_R));
        // A forced index join falls back to a hash join when neither input offers a usable index,
        // so J is never null past this point.
        if (!J) J = make_hash_join_path(q, L, R, keysL, keysR, exports, jt);
    } else if (hash_first(q)) {
        J = make_hash_join_path(q, L, R, keysL, keysR, exports, jt);
        if (have_hint_join_type(q, L, R) != 13) {
            if (idx_ok_L) J = keep_cheaper(J, make_idx_join_path(q, L, R, conds, keysL, keysR, exports, jt));
            if (idx_ok_R) J = keep_cheaper(J, make_idx_join_path(q, R, L, conds, keysR, keysL, exports, jt_R));
        }
    } else {
        if (idx_ok_L) J = make_idx_join_path(q, L, R, conds, keysL, keysR, exports, jt);
        if (idx_ok_R) J = keep_cheaper(J, make_idx_join_path(q, R, L, conds, keysR, keysL, exports, jt_R));
        if (!J) J = make_hash_join_path(q, L, R, keysL, keysR, exports, jt);
    }
    // All conditions are attached, including the equalities already used as keys; has_equl_expr
    // later finds those equalities by reading join_cond.
    J->join_cond = and_all(J->join_cond, conds);
    set_join_rows(J, L, R, keysL, keysR, jt, true);
    return J;
}

// Calls hash_join_node directly, because make_hash_join_path would exchange the inputs whenever R
// has more rows. Forced join settings and hints are not consulted here.
Path* path_join4mergeinto(MemCtx*, Query* q, Path* L, Path* R, List* conds, JType jt, List* exports,
                          bool filter_exports) {
    if (filter_exports) exports = reduce_exports(exports, L, R);
    List *keysL, *keysR;
    get_join_keys(conds, L, R, keysL, keysR);
    // the MERGE source (R) always builds; its own estimate stays as it is
    Path* J = keysL ? hash_join_node(L, R, keysL, keysR, exports, jt) : make_nest_join_path(q, L, R, exports, jt);
    J->join_cond = and_all(J->join_cond, conds);
    set_join_rows(J, L, R, keysL, keysR, jt, true);
    return J;
}

// Say A has startup 10 and total 20, and fills both places. B with startup 2 and total 50 takes
// the first, and A survives in the second. C with startup 5 and total 10 then takes the second,
// and A is freed because neither place holds it.
void path_pair_offer(PathPair& p, Path* cand) {
    if (!cand) return;
    bool took = false;
    if (!p.first || p.first->startup_cost > cand->startup_cost) {
        Path* old = p.first;
        p.first = cand;
        took = true;
        if (old && old != p.second) path_free(old);
    }
    if (!p.second || path_total(p.second) > path_total(cand)) {
        Path* old = p.second;
        p.second = cand;
        took = true;
        if (old && old != p.first) path_free(old);
    }
    if (!took) path_free(cand);
}


// Tries up to four input combinations and keeps the best by startup and by total cost. Keys and
// exports are worked out once from the first path of each pair, so both paths of a pair must cover
// the same relations.
PathPair path_join2(MemCtx*, Query* q, PathPair* Lp, PathPair* Rp, List* conds, JType jt, List* exports) {
    exports = reduce_exports(exports, Lp->first, Rp->first);
    List *keysL, *keysR;
    get_join_keys(conds, Lp->first, Rp->first, keysL, keysR);
    // A pair may hold one path in both places; the second entry is then null so that the same join
    // is not built and offered twice.
    Path* lc[2] = {Lp->first, Lp->second != Lp->first ? Lp->second : nullptr};
    Path* rc[2] = {Rp->first, Rp->second != Rp->first ? Rp->second : nullptr};
    PathPair out{nullptr, nullptr};
    Path *lastL = Lp->first, *lastR = Rp->first;
    int forced = path_forced_join();
    JType jt_R = jt == JT_LEFT ? JT_RIGHT : JT_INNER;
    for (Path* L : lc) {
        if (!L) continue;
        for (Path* R : rc) {
            if (!R) continue;
            lastL = L;
            lastR = R;
            if (keysL && forced != PATH_FORCE_NESTLOOP) {
                if (forced != PATH_FORCE_INDEX) path_pair_offer(out, make_hash_join_path(q, L, R, keysL, keysR, exports, jt));
                if (forced != PATH_FORCE_HASH) {
                    if ((jt == JT_INNER || jt == JT_RIGHT) && L->tag == T_PathTabScan)
                        path_pair_offer(out, make_idx_join_path(q, L, R, conds, keysL, keysR, exports, jt));
                    if ((jt == JT_INNER || jt == JT_LEFT) && R->tag == T_PathTabScan)
                        path_pair_offer(out, make_idx_join_path(q, R, L, conds, keysR, keysL, exports, jt_R));
                }
                if (!out.first && forced == PATH_FORCE_INDEX)
                    path_pair_offer(out, make_hash_join_path(q, L, R, keysL, keysR, exports, jt));
            }
            // Reached with nothing in out only when there are no keys or a nested loop is forced.
            // The join fills both places, so no further nested loop is made for the remaining
            // combinations.
            if (!out.first) {
                Path* n = make_nest_join_path(q, L, R, exports, jt);
                out.first = out.second = n;
            }
        }
    }
    // The conditions are added once and then shared, because first and second may be the same path
    // and would otherwise receive them twice.
    out.first->join_cond = and_all(out.first->join_cond, conds);
    out.second->join_cond = out.first->join_cond;
    // Both results join the same data, so one estimate, taken from the last combination tried, is
    // copied to the second path. With outer_rules false, an outer join keeps the selectivity
    // estimate here.
    set_join_rows(out.first, lastL, lastR, keysL, keysR, jt, false);
    out.second->sel_cols = out.first->sel_cols;
    out.second->rows = out.first->rows;
    return out;
}

// Gathers the conditions whose two sides touch L and R in either direction, splits them into AND
// terms, and leaves out equalities that add nothing to those already kept.
List* pick_join_cond_exprs(Query* q, Path* L, Path* R) {
    List* collected = nullptr;
    foreach (c, q->join_conds) {
        auto* jc = static_cast<JoinCond*>(lfirst(c));
        if (!jc->left || !jc->right || !jc->cond) continue;
        const BitMask& A = jc->left->rel_mask;
        const BitMask& B = jc->right->rel_mask;
        if ((L->rels.overlaps(A) && R->rels.overlaps(B)) || (L->rels.overlaps(B) && R->rels.overlaps(A)))
            collected = lconc(collected, expand_and_expr(jc->cond));
    }
    List *keysL = nullptr, *keysR = nullptr, *kept = nullptr;
    foreach (c, collected) {
        Expr* e = static_cast<Expr*>(lfirst(c));
        Expr *x = nullptr, *y = nullptr;
        if (is_eq_op(e)) {
            auto* o = static_cast<ExprOp*>(e);
            if (is_path_expr(L, o->left) && is_path_expr(R, o->right) && !is_path_expr(L, o->right) &&
                !is_path_expr(R, o->left)) {
                x = o->left;
                y = o->right;
            } else if (is_path_expr(L, o->right) && is_path_expr(R, o->left) && !is_path_expr(L, o->left) &&
                       !is_path_expr(R, o->right)) {
                x = o->right;
                y = o->left;
            }
        }
        // Anything that is not an equality between one expression of L and one of R is kept
        // without further tests.
        if (!x) {
            kept = lappend(kept, e);
            continue;
        }
        bool inL = member(x, keysL), inR = member(y, keysR);
        if (inL && inR) continue;
        // Suppose R is a hash join on t2.b = t3.c and t1.a = t2.b is already kept. For t1.a =
        // t3.c, the earlier partner of t1.a is t2.b, and R already equates it with t3.c, so the
        // condition is dropped. The next line does the same with the sides exchanged.
        if (inL && has_equl_expr(keysL, keysR, x, y, L, R, 2)) continue;
        if (inR && !inL && has_equl_expr(keysL, keysR, x, y, L, R, 1)) continue;
        kept = lappend(kept, e);
        keysL = lappend(keysL, x);
        keysR = lappend(keysR, y);
    }
    return kept;
}

// Looks up the earlier partner of the repeated expression and asks whether the input holding both
// partners already equates them. Form 2 means x is repeated and R is searched; form 1 means y is
// repeated and L is searched. The caller must have found the expression in its key list first.
static bool has_equl_expr(List* keysL, List* keysR, Expr* x, Expr* y, Path* L, Path* R, int form) {
    Expr* e;
    Expr* other;
    Path* side;
    if (form == 2) {
        e = static_cast<Expr*>(nth(member_no(x, keysL), keysR));
        other = y;
        side = R;
    } else if (form == 1) {
        e = static_cast<Expr*>(nth(member_no(y, keysR), keysL));
        other = x;
        side = L;
    } else {
        return false;
    }
    // Only the top node of the input is examined, and only if it is a hash or index join;
    // otherwise the answer is false and the condition simply stays.
    if (!e || (side->tag != T_PathHashJoin && side->tag != T_PathIndexJoin)) return false;
    foreach (c, expand_and_expr(side->join_cond)) {
        Expr* k = static_cast<Expr*>(lfirst(c));
        if (!is_eq_op(k)) continue;
        auto* o = static_cast<ExprOp*>(k);
        // Operands are compared by node address, in either order. A miss is harmless, since the
        // caller then keeps the condition.
        if ((o->left == e && o->right == other) || (o->left == other && o->right == e)) return true;
    }
    return false;
}

// Returns 13 when the first hint of the query names exactly these two table scans, in either order
// and ignoring case, and 0 otherwise. On 13, path_join leaves out the index joins that would
// compete with the hash join.
int have_hint_join_type(Query* q, Path* L, Path* R) {
    if (!q || !q->hints || L->tag != T_PathTabScan || R->tag != T_PathTabScan) return 0;
    Node* n = static_cast<Node*>(lfirst(q->hints));
    if (!n || n->tag != T_AssistantStmt) return 0;
    auto* h = stmt_cast<HintStmt>(n);
    if (h->hint != 13 || length(h->tables) < 2) return 0;
    auto* a = static_cast<const char*>(nth(0, h->tables));
    auto* b = static_cast<const char*>(nth(1, h->tables));
    auto name = [](Path* p) {
        // The alias takes precedence, so a table that has one is matched by its alias and not by
        // its table name.
        RTable* r = static_cast<PathTabScan*>(p)->rel;
        return r->alias && *r->alias ? r->alias : r->name ? r->name : "";
    };
    auto eq = [](const char* s, const char* t) { return s && t && strcasecmp(s, t) == 0; };
    const char *nl = name(L), *nr = name(R);
    return (eq(a, nl) && eq(b, nr)) || (eq(a, nr) && eq(b, nl)) ? 13 : 0;
}

// Lists the leaf relations of a path, those of the right input before those of the left. A
// sub-join path counts as one relation, and a link path contributes only what its outer path
// holds.
List* pick_path_relations(Path* p) {
    if (!p) return nullptr;
    switch (p->tag) {
    case T_PathTabScan: return lappend(nullptr, static_cast<PathTabScan*>(p)->rel);
    case T_PathSubQry: return lappend(nullptr, static_cast<PathSubQry*>(p)->rel);
    case T_PathWithScan: return lappend(nullptr, static_cast<PathWithScan*>(p)->rel);
    case T_PathNestJoin:
    case T_PathHashJoin:
    case T_PathIndexJoin: {
        auto* j = static_cast<PathJoin*>(p);
        return lconc(pick_path_relations(j->right), pick_path_relations(j->left));
    }
    case T_PathSubJoin: return lappend(nullptr, static_cast<PathSubJoin*>(p)->rel);
    case T_PathHashLink:
    case T_PathIndexLink: return pick_path_relations(static_cast<PathHashLink*>(p)->outer);
    default: return nullptr;
    }
}
