// path.h: access paths: the Path records (tags 301-313) with their costs and row
// estimates, the cost constants, and the routines that make them: single-relation and
// index paths, joins, sub-link probes, selectivity, the query driver with its join-order
// search, and the path-side expression helpers. Every path is a zeroed node of the
// statement's memory; a losing candidate is freed at once with its tag set to 0 first.
// Design: sql/paths/DESIGN-paths.md ("Access paths").
#pragma once
#include <stdint.h>

#include "exec/op_util.h"
#include "nodes/bitmask.h"
#include "sql/paths/path_keys.h"
#include "sql/rewrite/query_rewrite.h"  // PathForce, path_forced_join, path_forced_sublink

struct ExprAttr;
struct ExprSubLink;
struct Histo;
struct List;
struct MemCtx;
struct OMVar;
struct Query;
struct RSetOp;
struct RSubJoin;
struct RSubQry;
struct RTable;
struct RWithRef;
struct Relation;
struct TType;
struct Table;

// ---------------------------------------------------------------- records
// Join type: which input is preserved, named by the join path's own left and right.
// The executor's join type: a path's join type becomes its operator's as it is.
constexpr JType JT_INNER = JOIN_INNER, JT_LEFT = JOIN_LEFT, JT_FULL = JOIN_FULL, JT_RIGHT = JOIN_RIGHT;

struct Path {
    int32_t tag;        // 301..313; 0 once freed
    BitMask rels;       // relation and sub-link numbers covered
    BitMask sel_cols;   // column numbers whose selectivity is already in rows
    Expr* join_cond;    // AND of the join conditions applied here (join kinds)
    Expr* filter;       // restriction applied here
    List* out_exprs;    // column Expr the nodes above need
    double startup_cost;
    double run_cost;
    double rows;
};
inline double path_total(const Path* p) { return p->startup_cost + p->run_cost; }

// Index kinds of a table-scan path.
constexpr int32_t IDX_PATH_NONE = 0, IDX_PATH_BTREE = 0, IDX_PATH_RTREE = 1, IDX_PATH_FTEXT = 2, IDX_PATH_BITMAP = 3,
                  IDX_PATH_BT_UNION = 4;

struct PathTabScan : Path {  // 301
    RTable* rel;
    int32_t index_kind;  // IDX_PATH_*; 0 also for scans without index
    Index* index;        // null for bitmap and union paths and for scans without index
    Node* keys;          // BKey, BKeySet, RKey, FtKey, or (union) a List of BKey
    BKey* hash_key;      // hash-key scan only
    List* rowids;        // ROWID scan only: the constant Expr of each row
    List* parti_rsts;    // partition restraints
    List* subparti_rsts;
};
struct PathJoin : Path {  // 302 nested loop; the head of 304 and 305
    JType jtype;
    Path* left;   // 302 outer; 304 probe (more rows); 305 the probed table scan
    Path* right;  // 302 inner; 304 build; 305 the driving input
};
struct PathHashJoin : PathJoin {  // 304
    List* left_keys;
    List* right_keys;  // paired by position with left_keys
};
struct PathIndexJoin : PathJoin {  // 305
    Index* index;
    BKey* key;
    List* left_keys;   // on the probed table
    List* right_keys;  // on the driving input
};
struct PathSubQry : Path {  // 307
    RSubQry* rel;
    Path* sub_path;
};
struct PathSubJoin : Path {  // 308
    Path* sub_path;
    RSubJoin* rel;
};
struct PathHashLink : Path {  // 309
    Path* outer;
    ExprSubLink* link;
};
struct PathIndexLink : PathHashLink {  // 310
    int32_t probe_form;  // 0 the outer table is probed, 1 the sub-query's table
    Index* index;
    BKey* key;
};
struct PathSetOp : Path {  // 311
    RSetOp* setop;
    Path* left;
    Path* right;
};
struct PathWithScan : Path {  // 313
    RWithRef* rel;
};

// Two candidates for the same relations: the lowest startup cost and the lowest total.
struct PathPair {
    Path* first;
    Path* second;
};

inline bool is_join_path(const Path* p) {
    return p->tag == T_PathNestJoin || p->tag == T_PathHashJoin || p->tag == T_PathIndexJoin;
}

// Gives a path node back to its context, its tag cleared first (not its inputs).
void path_free(Path* p);

// ---------------------------------------------------------------- cost constants
constexpr int32_t SSCAN_ONE_COST = 1;    // per row read sequentially
constexpr int32_t ISCAN_ONE_COST = 10;   // per row reached through an index
constexpr int32_t IOTSC_ONE_COST = 5;    // per row of an index-organised table; per union entry
constexpr int32_t ISCAN_INI_COST = 200;  // startup of R-tree (x2), full-text (x1), bitmap (x3) paths
constexpr int32_t IOTSC_INI_COST = 200;  // startup of an index path on an index-organised table
constexpr int32_t HASH_ONE_COST = 2;     // per row hashed or probed; a whole hash-key scan
extern int32_t g_row_mem_cost;           // per row kept by a hash build (3)

// ---------------------------------------------------------------- the planner, for estimates
// The planner's compiler of an expression (plan_expr), which the paths use to compute a
// value that an estimate needs while planning; the planner sits above the paths, so the
// folder's top fills this table.
struct PathPlanOps {
    Eval* (*plan_expr)(MemCtx* ctx, Expr* e);
};
extern const PathPlanOps* path_plan_ops;
extern const PathPlanOps path_plan_ops_default;

// ---------------------------------------------------------------- selectivity
// Selectivity of an equality on one column; has_stats tells whether statistics gave it.
double get_field_select_rate(Table* t, int field_no, bool& has_stats);
double get_field_select_rate(Table* t, int field_no);
// Selectivity of a restriction on t (1.0 for none or an empty table); marks the columns
// it counts in sel_cols.
double compute_select_rate(Table* t, Expr* cond, BitMask& sel_cols);
// Fraction of [min, max] covered by [low, high] (either may be null: open).
double compute_range_select_rate(TType* type, OMVar* min, OMVar* max, OMVar* low, OMVar* high);
// Selectivity of a BKey or of a list BKeySet.
double compute_ikey_select_rate(Node* key);
// Adds to rel's restriction the label comparison of every label column of t, a
// label-secured table, for the session's label and FILTER_POLICY (nothing for a table
// without label security).
void add_label_predicate(Query* q, RTable* rel, Table* t);
// Product of the equality rates of the base columns under the grouping expressions.
double compute_group_rate(List* exprs);
// The column's selectivity number, given from the thread's counter on first use.
int path_col_sel_bit(ExprAttr* col);

// ---------------------------------------------------------------- single relations
int64_t count_visit_parti_rown(Table* t, List* parti_rsts, List* subparti_rsts);
Path* path_one_rel(MemCtx* ctx, Query* q, Relation* rel, List* exports);
PathTabScan* path_seqscan(Query* q, RTable* rel);
PathTabScan* path_tidscan(Query* q, RTable* rel);
PathTabScan* path_hash_scan(Query* q, RTable* rel);

// ---------------------------------------------------------------- index paths
PathTabScan* path_idx_scan(Query* q, RTable* rel);
PathTabScan* make_btscan_path(Query* q, RTable* rel, Index* i, List* bkeys);
// The disjunctive form of cond: a List of conjunctions when is_list, else one Expr.
struct AndOrForm {
    void* result;  // List* when is_list, else Expr*
    bool is_list;
};
AndOrForm and_to_or(Expr* cond);
// The number of conjunctions and_to_or(cond) would make, counted without making them and
// stopping once it passes limit (the answer is then limit + 1): the form multiplies out
// every AND of ORs, so a condition of a few hundred characters can ask for millions.
int64_t and_to_or_size(Expr* cond, int64_t limit);
// The most searches a union of B-tree searches is built from; a condition whose
// disjunctive form is longer is left to the other paths (its scan filters it).
constexpr int64_t MAX_UNION_SEARCHES = 256;
bool have_or_expr(Expr* cond);
// 1 an INDEX hint names p's relation and index; -1 a NOINDEX or FULL hint drops it; 0.
int have_hint_idx_path(Query* q, PathTabScan* p);
int8_t is_qry_expr(Expr* e, void* q, void*);
int8_t is_rela_expr(Expr* e, void* rel, void*);

// ---------------------------------------------------------------- joins
Path* path_join(MemCtx* ctx, Query* q, Path* L, Path* R, List* conds, JType jt, List* exports, bool filter_exports);
PathPair path_join2(MemCtx* ctx, Query* q, PathPair* Lp, PathPair* Rp, List* conds, JType jt, List* exports);
Path* path_join4mergeinto(MemCtx* ctx, Query* q, Path* L, Path* R, List* conds, JType jt, List* exports,
                          bool filter_exports);
Path* make_nest_join_path(Query* q, Path* L, Path* R, List* exports, JType jt);
Path* make_hash_join_path(Query* q, Path* L, Path* R, List* keysL, List* keysR, List* exports, JType jt);
List* pick_join_cond_exprs(Query* q, Path* L, Path* R);
int have_hint_join_type(Query* q, Path* L, Path* R);
List* pick_path_relations(Path* p);

// ---------------------------------------------------------------- sub-links
Path* path_sublk(MemCtx* ctx, Query* q, Path* outer, ExprSubLink* link, List* exports);
PathPair path_sublk2(MemCtx* ctx, Query* q, PathPair* outer, ExprSubLink* link, List* exports);
Path* make_idx_sublk1(MemCtx* ctx, Query* q, Path* outer, ExprSubLink* link, List* exports);
Path* make_idx_sublk2(MemCtx* ctx, Query* q, Path* outer, ExprSubLink* link, List* exports);

// ---------------------------------------------------------------- query driver
Path* path_one_qry(MemCtx* ctx, Query* q);
Path* path_setop(MemCtx* ctx, RSetOp* op);
Path* path_scan(MemCtx* ctx, Query* q);
// The first-rows cost of p under OPTIMIZER_MODE n.
double path_first_rows_cost(const Path* p, int n);

// ---------------------------------------------------------------- path-side expression helpers
// The cost score of e; puts the cheaper operand of every AND and OR it reaches first.
int adjust_expr(Expr* e);
List* pick_qry_export_expr_list(Query* q);
void pick_qry_export_expr_list(Query* s, Query* q, List** out);
// traver_expr callback (q: Query*, out: List**).
int8_t pick_export_expr(Expr* e, void* q, void* out);
void push_down_export_exprs(Relation* rel, List* exprs);
bool is_path_expr(Path* p, Expr* e);
void adjust_path_expr(Path* p);
