// path_scan.cpp: the level-1 path of one FROM entry: for a base table a ROWID, hash-key,
// index or sequential scan chosen by cost (with the label predicate of a label-secured
// table), and the paths of join relations, sub-queries, set operations and WITH
// references; also the index paths of every index kind. Design: sql/paths/DESIGN-paths.md ("Access paths").
#include <strings.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "catalog/tables/partition.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "nodes/walkers.h"
#include "sql/analyze/analyze_oper.h"
#include "sql/paths/path.h"
#include "sql/paths/path_int.h"
#include "sql/paths/path_test_hooks.h"
#include "sql/rewrite/plan_helpers.h"
#include "sql/rewrite/where_rewrite.h"
#include "storage/btree/btree.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"
#include "storage/table/table_rownum.h"
#include "txn/lock/lock.h"
#include "types/registry.h"

int32_t g_row_mem_cost = 3;

// Frees the path node alone. The keys, lists and expressions it points to are not released here,
// because the restriction and export list also belong to the relation. Null is accepted, so a
// caller may free a best path it has not found yet.
void path_free(Path* p) {
    if (!p) return;
    p->tag = 0;
    mc_free(p);
}

namespace {

// T must begin with the node header, since the size comes from T and the tag is passed separately;
// the caller has to pair the two correctly.
template <typename T>
T* new_path(int tag) {
    return reinterpret_cast<T*>(newNode(int(sizeof(T)), NodeTag(tag)));
}

Table* rel_table(RTable* rel) { return rel ? rel->table : nullptr; }

// The fields every table-scan path of rel shares.
PathTabScan* new_tab_path(RTable* rel) {
    auto* p = new_path<PathTabScan>(T_PathTabScan);
    // The restriction and export list are taken as they stand at this moment. Whatever extends
    // them, such as add_label_predicate or push_down_export_exprs, has to run before a path is
    // built, or the path would carry the old filter or columns.
    p->rel = rel;
    p->rels = rel->rel_mask;
    p->filter = rel->restriction;
    p->out_exprs = rel->export_list;
    return p;
}

// The session facts label security reads: FILTER_POLICY and the session's label.
void session_label(int& policy, int64_t& label) {
    // Without a current thread or session both results fall back to 0, so callers need no null
    // check of their own.
    DBC* s = _curr_thd ? _curr_thd->session : nullptr;
    policy = s ? s->filter_policy : 0;
    label = s ? s->policy : 0;
}

bool is_rowid_col(Expr* e) { return e && e->tag == T_ExprColumn && static_cast<ExprAttr*>(e)->field_no == -1; }

// One visited partition-key range: its lower and upper Key, and whether it holds a
// parameter that decides a single partition only at execution.
struct RestraintKeys {
    Key* low;
    Key* high;
    bool one_param;
};

// Fills one key column from a bound. A constant gives a real value with bound 0; a null bound, a
// parameter or any other expression leaves the column open with open_code, which is -1 on the low
// side and 1 on the high side. An open column excludes nothing, so an unknown value can only widen
// the range.
void set_key_col(KeyCol& kc, Expr* bound, int open_code, bool& has_param) {
    if (bound && bound->tag == T_ExprConst) {
        auto* c = static_cast<ExprConst*>(bound);
        kc.type_id = c->type ? c->type->type_id : TYPE_NONE;
        kc.bound = 0;
        // The value is copied whole, owner pointer included; the next lines clear that pointer so
        // the key never owns the bytes. The constant must therefore outlive the key.
        kc.val = c->value;
        kc.val.own_buf = nullptr;  // a view of the constant's bytes
        kc.val.buf_word = 0;
        return;
    }
    // A parameter has no value while planning. It is only reported through has_param, which is
    // never reset here, so one flag can gather the answer over all columns.
    if (bound && bound->tag == T_ExprParam) has_param = true;
    kc.type_id = 0;
    kc.bound = open_code;
}

RestraintKeys restraint_keys(BKey* r) {
    int n = r->n_cols;
    // Room for at least one column is allocated even when the restraint has none, so the key size
    // is never computed for zero columns.
    auto* low = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(n > 0 ? n : 1))));
    auto* high = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(n > 0 ? n : 1))));
    low->col_num = high->col_num = n;
    bool has_param = false, all_same = n > 0;
    for (int i = 0; i < n; i++) {
        set_key_col(low->cols[i], bkey_lo(r, i), -1, has_param);
        set_key_col(high->cols[i], bkey_hi(r, i), 1, has_param);
        // Equality is recognised by both slots holding the same pointer, and two null slots also
        // count as the same. So "a = ?" alone keeps all_same true, while "a = ? AND b >= 5" clears
        // it, because b has a lower bound only.
        if (bkey_lo(r, i) != bkey_hi(r, i)) all_same = false;
    }
    // With one_param set, the partition is unknown but single, so the caller counts it instead of
    // clipping. A range with a parameter is clipped as an open range.
    return {low, high, all_same && has_param};
}

// Marks the (sub-)partitions the restraints reach; counts those decided by a parameter.
void clip_restraints(Table* t, List* rsts, bool sub, uint8_t* bitmap, int64_t& params) {
    foreach (c, rsts) {
        RestraintKeys k = restraint_keys(static_cast<BKey*>(lfirst(c)));
        // No bit is set for such a restraint, since any partition could be the one;
        // count_visit_parti_rown adds an average share of the rows for it.
        if (k.one_param) {
            params++;
            continue;
        }
        // All restraints of the list mark the same bitmap, because together they are alternatives:
        // a partition is visited when one of them reaches it.
        if (sub) clip_subpartitions(t, k.low, k.high, 1, bitmap);
        else clip_partitions(t, k.low, k.high, 1, bitmap);
    }
}

// The cluster-wide lock held in shared mode while it lives (also when an error unwinds).
struct SharedGLock {
    uint64_t id;
    explicit SharedGLock(uint64_t lock_id) : id(lock_id) { glock(id, LOCK_S, -1); }
    ~SharedGLock() { gunlock(id, LOCK_S); }
    // Copying is forbidden because each copy would release the lock in its destructor, giving
    // several unlocks for one lock call.
    SharedGLock(const SharedGLock&) = delete;
    SharedGLock& operator=(const SharedGLock&) = delete;
};

// Bits are numbered from the lowest of each byte: i = 10 reads bit 2 of byte 1. The caller keeps i
// within the size it allocated.
bool bit_at(const uint8_t* b, int i) { return (b[i / 8] >> (i % 8)) & 1; }

}  // namespace

// Adds the label comparison of every label column of a label-secured table to the
// relation's restriction. Every statement that reads the table is filtered (UPDATE,
// DELETE and MERGE included); queries with aggregates stay exempt under FILTER_POLICY
// 0 and 2 until the security subsystem decides that exemption.
void add_label_predicate(Query* q, RTable* rel, Table* t) {
    // Each call adds the comparisons anew, with no check for earlier ones, so it should run once
    // per relation and before any path copies the restriction.
    if (!t->ols_pid) return;
    int policy;
    int64_t label;
    session_label(policy, label);
    if (!(policy == 1 || policy == 3 || !q->aggrs)) return;
    TType* bigint = get_sys_type(TYPE_I8);
    for (int i = 0; i < t->field_num; i++) {
        TField& f = t->fields[i];
        if (!f.ols_pid || f.deleted) continue;
        auto* col = makeNode(ExprAttr, T_ExprColumn);
        col->type = bigint;
        col->precision = -1;
        col->flags = 0x100;
        // The column belongs to the enclosing scope when the query has one, so that a test of the
        // column's home, as in is_qry_expr, finds the same query as for other columns.
        col->home = q->scope ? q->scope : q;
        col->rel = rel;
        col->field_no = i;
        col->name = f.name;
        col->field_name = f.name;
        col->table_name = t->hdr.name;
        col->schema_id = t->hdr.schema_id;
        auto* c = makeNode(ExprConst, T_ExprConst);
        c->type = bigint;
        c->precision = -1;
        var_set_i8(&c->value, label);
        const char* op = policy == 0 || policy == 1 ? "@<=" : "^<=";
        // Under policies other than 0 and 1 the label column is also appended to the query's
        // targets, so this call can change the query's output list as well as the filter.
        if (policy != 0 && policy != 1) q->targets = lappend(q->targets, col);
        rel->restriction = make_and_expr(rel->restriction, make_expr_op(op, col, c, nullptr));
    }
}

// Estimates the rows a restrained scan reads: the counted rows of the marked partitions, plus an
// average share for each restraint that only a parameter decides. A null list means that level is
// not restrained, which differs from a list that marks nothing.
int64_t count_visit_parti_rown(Table* t, List* parti_rsts, List* subparti_rsts) {
    // A level without partitions counts as one, which keeps the loops running and the divisions
    // below defined.
    int64_t P = t->parti_num > 0 ? t->parti_num : 1;
    int64_t S = t->subparti_num > 0 ? t->subparti_num : 1;
    int64_t N = table_record_num(t);
    // The size is rounded up to whole bytes: 10 partitions need 2 bytes. The memory is zeroed, so
    // a partition is unvisited until a restraint marks it.
    uint8_t* pbits = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t((P + 7) / 8)));
    uint8_t* sbits = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t((S + 7) / 8)));
    int64_t param_p = 0, param_s = 0;
    clip_restraints(t, parti_rsts, false, pbits, param_p);
    clip_restraints(t, subparti_rsts, true, sbits, param_s);
    // The counters lie partition by partition: with S = 4, sub-partition 1 of partition 2 is at 2
    // * 4 + 1 = 9. They are loaded atomically because they can change meanwhile; a slightly old
    // figure is good enough for an estimate. Without counters each cell counts 0.
    auto r = [&](int64_t i, int64_t j) -> int64_t { return t->parti_rec_nums ? __atomic_load_n(&t->parti_rec_nums[i * S + j], __ATOMIC_RELAXED) : 0; };
    int64_t sum = 0;
    for (int64_t i = 0; i < P; i++) {
        if (parti_rsts && !bit_at(pbits, int(i))) continue;
        for (int64_t j = 0; j < S; j++) {
            if (subparti_rsts && !bit_at(sbits, int(j))) continue;
            sum += r(i, j);
        }
    }
    if (parti_rsts && subparti_rsts) {
        if (param_p == 0) return sum;
        if (param_s == 0) return sum + param_p * N / P;
        // Each pair of a parameter-decided partition and sub-partition adds one average cell: with
        // N = 1200, P = 4, S = 3 and one of each, that is 1200 / 12 = 100 rows.
        return sum + param_p * param_s * N / (P * S);
    }
    // Multiplying before dividing keeps the integer result close: two parameters over N = 1000 and
    // P = 3 add 666, where dividing first would give 2 * 333 only by losing a fraction per
    // parameter, and nothing at all when N is below P.
    if (parti_rsts) return param_p > 0 ? sum + param_p * N / P : sum;
    return param_s > 0 ? sum + param_s * N / S : sum;
}

// This path can be built for any relation passed in, with or without a restriction, so it is what
// pick_table_path falls back on when no other access applies.
PathTabScan* path_seqscan(Query*, RTable* rel) {
    Table* t = rel_table(rel);
    PathTabScan* p = new_tab_path(rel);
    int64_t n = t ? table_record_num(t) : 0;
    Expr* cond = rel->restriction;
    if (cond && t) {
        if (t->kind == TAB_HEAP) {
            if (t->parti_num > 1) p->parti_rsts = pick_parti_restrains(t, cond);
            if (t->subparti_num > 1) p->subparti_rsts = pick_subparti_restrains(t, cond);
        } else if (t->kind == TAB_IOT && t->iot_index) {
            Index* pk = t->iot_index;
            if (pk->PARTI_NUM > 1) p->parti_rsts = pick_parti_restrains(pk, cond);
            if (pk->SUBPARTI_NUM > 1) p->subparti_rsts = pick_subparti_restrains(pk, cond);
        }
    }
    // The selectivity is left at 1 for an empty table or a missing condition, and the row count is
    // then raised to 1. That minimum matters below, where the cost is divided by the rows.
    double sel = cond && n != 0 ? compute_select_rate(t, cond, p->sel_cols) : 1.0;
    p->rows = double(n) * sel;
    if (p->rows < 1.0) p->rows = 1.0;
    double v;
    if (t && t->kind == TAB_HEAP && (p->parti_rsts || p->subparti_rsts)) {
        if (t->auto_parti_type != 0) {
            // the interval partitions may grow while they are counted
            SharedGLock lock(0xC000000000000000ull | uint64_t(uint32_t(t->hdr.db_id)) << 32 | uint32_t(t->hdr.obj_id));
            v = double(count_visit_parti_rown(t, p->parti_rsts, p->subparti_rsts));
        } else {
            v = double(count_visit_parti_rown(t, p->parti_rsts, p->subparti_rsts));
        }
    } else {
        v = double(n) * SSCAN_ONE_COST;
    }
    // The scan cost is spread evenly over the result: the startup cost is the share spent until
    // the first row appears. With v = 10000 and 100 rows, startup is 100 and the run cost 9900, so
    // the total stays v, which pick_table_path relies on.
    p->startup_cost = v / p->rows;
    p->run_cost = v - p->startup_cost;
    return p;
}

static bool pick_tidscan_keys(Expr* cond, List** keys) {
    // conditions are bounded in depth by the parser; the walk follows the right spine
    // iteratively and recurses only into left operands
    while (cond) {
        switch (cond->tag) {
        case T_ExprAnd: {
            auto* b = static_cast<ExprBool*>(cond);
            // One side of an AND is enough, because the path still filters with the whole
            // restriction. Keys left behind by a left side that failed halfway merely add
            // candidates for that filter to reject.
            if (pick_tidscan_keys(b->left, keys)) return true;
            cond = b->right;
            continue;
        }
        case T_ExprOr: {
            auto* b = static_cast<ExprBool*>(cond);
            // Both sides of an OR must be ROWID searches: a side that is not could match rows
            // anywhere in the table, and the scan would miss them.
            if (!pick_tidscan_keys(b->left, keys)) return false;
            cond = b->right;
            continue;
        }
        case T_ExprOp: {
            auto* o = static_cast<ExprOp*>(cond);
            // Only plain equality names a row. The right operand is checked here because an
            // operator with a single operand has none.
            if (!o->op || strcmp(o->op, "=") != 0 || !o->right) return false;
            if (is_rowid_col(o->left) && o->right->tag == T_ExprConst) {
                *keys = lappend(*keys, o->right);
                return true;
            }
            // The mirrored form, constant = ROWID. The left operand is tested for null only here,
            // since is_rowid_col accepts null.
            if (is_rowid_col(o->right) && o->left && o->left->tag == T_ExprConst) {
                *keys = lappend(*keys, o->left);
                return true;
            }
            return false;
        }
        case T_ExprIn: {
            auto* in = static_cast<ExprIn*>(cond);
            if (in->negated || !is_rowid_col(in->tested)) return false;
            *keys = in->values;
            return true;
        }
        default: return false;
        }
    }
    return false;
}

PathTabScan* path_tidscan(Query*, RTable* rel) {
    List* keys = nullptr;
    if (!rel->restriction || !pick_tidscan_keys(rel->restriction, &keys)) return nullptr;
    PathTabScan* p = new_tab_path(rel);
    p->rowids = keys;
    p->startup_cost = 1.0;
    // One unit of cost and one row per key: three ROWIDs give a total of 4 and 3 rows. The table's
    // size plays no part.
    p->run_cost = p->rows = double(length(keys));
    return p;
}

// Collects column = value pairs along the AND structure into key. Conditions of another form are
// passed over without failing; the caller decides by key_count whether enough was found, and the
// path's filter still tests them.
static void pick_hashscan_keys(Table* t, Expr* cond, BKey* key) {
    while (cond) {
        if (cond->tag == T_ExprAnd) {
            auto* b = static_cast<ExprBool*>(cond);
            pick_hashscan_keys(t, b->left, key);
            cond = b->right;
            continue;
        }
        if (cond->tag != T_ExprOp) return;
        auto* o = static_cast<ExprOp*>(cond);
        if (!o->op || strcmp(o->op, "=") != 0 || !o->left || !o->right) return;
        // Tries the column on the left, then on the right, so that 5 = a serves as well as a = 5.
        // The value must be a constant or a parameter, since both are known before the scan
        // starts.
        for (int side = 0; side < 2; side++) {
            Expr* c = side == 0 ? o->left : o->right;
            Expr* v = side == 0 ? o->right : o->left;
            if (c->tag != T_ExprColumn || (v->tag != T_ExprConst && v->tag != T_ExprParam)) continue;
            auto* a = static_cast<ExprAttr*>(c);
            if (a->rel && a->rel->tag == T_RTable && static_cast<RTable*>(a->rel)->table != t) continue;
            for (int k = 0; k < t->hash_key_num && k < key->n_cols; k++) {
                // The first equality of a column wins. For a = 1 AND a = 2 the second finds the
                // slot taken and is not counted, so key_count stays the number of distinct hash
                // columns bound; the filter then rejects rows failing the second condition.
                if (t->hash_keys[k] != a->field_no || bkey_lo(key, k)) continue;
                bkey_lo(key, k) = bkey_hi(key, k) = v;
                key->key_count++;
                break;
            }
            break;
        }
        return;
    }
}

PathTabScan* path_hash_scan(Query*, RTable* rel) {
    Table* t = rel_table(rel);
    if (!t || t->kind != TAB_HEAP || t->hash_key_num <= 0 || !t->hash_keys || !t->hash_buckets) return nullptr;
    if (!rel->restriction) return nullptr;
    // The key has room for 32 columns. A table with more hash columns can never have all of them
    // bound here and gets no hash path.
    BKey* key = make_bkey(nullptr, 32);
    pick_hashscan_keys(t, rel->restriction, key);
    // A hash value needs all its columns, so a partly bound key is useless, unlike a B-tree key,
    // where leading columns suffice.
    if (key->key_count != t->hash_key_num) {
        mc_free(key);
        return nullptr;
    }
    PathTabScan* p = new_tab_path(rel);
    p->hash_key = key;
    p->startup_cost = p->run_cost = HASH_ONE_COST;
    p->rows = 1.0;
    return p;
}

// ---------------------------------------------------------------- index paths

namespace {

// A query that gives an alias must use it in hints, as the table's name is then ignored. The
// result is never null, though it may be empty.
const char* rel_hint_name(RTable* rel) {
    if (rel->alias && *rel->alias) return rel->alias;
    return rel->name ? rel->name : "";
}

// Only the first hint of the list is looked at; when it is of another node type, the query counts
// as having no hint.
HintStmt* first_hint(Query* q) {
    if (!q || !q->hints) return nullptr;
    Node* h = static_cast<Node*>(lfirst(q->hints));
    return h && h->tag == T_AssistantStmt ? stmt_cast<HintStmt>(h) : nullptr;
}

// Null equals nothing, not even another null, so a name missing from a hint never matches. Letter
// case is ignored.
bool name_eq(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

const char* list_name(List* l, int n) { return length(l) > n ? static_cast<const char*>(nth(n, l)) : nullptr; }

bool is_sys_name_index(Index* idx) {
    Table* t = idx->table;
    return t && t->hdr.obj_id <= 173 && idx->key_num == 2 && idx->key_types && idx->key_types[1] == TYPE_CHAR;
}

// The rows of t from statistics and the relation's restriction, never below 1.
double restricted_rows(Table* t, Expr* cond, BitMask& sel_cols) {
    double n = double(table_record_num(t));
    // Selectivity is not computed for an empty table; the result is then the minimum of 1.
    double sel = cond && table_record_num(t) != 0 ? compute_select_rate(t, cond, sel_cols) : 1.0;
    double rows = n * sel;
    return rows < 1.0 ? 1.0 : rows;
}

int64_t visited_entries(double rate, double n) {
    int64_t v = int64_t(rate * n);
    // Small searches are rounded up to 10 entries when index startup is set to 101 or more. A rate
    // of 0.25 over 20 entries gives 5, which becomes 10 then and stays 5 with a lower setting.
    if (v <= 9 && g_iscan_ini_cost >= 101) v = 10;
    return v;
}

}  // namespace

// Answers 1 when the hint asks for this path's index, -1 when it forbids it and 0 when it has no
// say. A path without a single index, such as a bitmap or union path, gets 0. Only the first table
// and first index named in the hint are compared.
int have_hint_idx_path(Query* q, PathTabScan* p) {
    if (!q || !q->hints || !p || !p->index) return 0;
    HintStmt* h = first_hint(q);
    if (!h) return 0;
    const char* T = list_name(h->tables, 0);
    const char* I = list_name(h->indexes, 0);
    const char* N = rel_hint_name(p->rel);
    switch (h->hint) {
    case 7: return T && I && name_eq(I, p->index->name) && name_eq(T, N) ? 1 : 0;
    case 8: return T && I && name_eq(I, p->index->name) && name_eq(T, N) ? -1 : 0;
    // This kind needs no index name: it rules out each index path of the named table, where kind 8
    // rules out one index.
    case 6: return T && name_eq(T, N) ? -1 : 0;
    default: return 0;
    }
}

static bool is_valid_iscan_key(Node* key) {
    if (!key) return false;
    switch (key->tag) {
    // Only leading columns count. On an index over (a, b), a condition on b alone leaves key_count
    // at 0, and the search would have no starting point.
    case T_BKey: return reinterpret_cast<BKey*>(key)->key_count > 0;
    case T_FtKey: return reinterpret_cast<FtKey*>(key)->pattern != nullptr;
    case T_RKey: {
        // a search tree is usable when every leaf has an operand and a strategy class and
        // every inner node is an AND or OR of two usable trees
        auto* r = reinterpret_cast<RKey*>(key);
        if (r->left || r->right) {
            return (r->kind == 5 || r->kind == 6) && is_valid_iscan_key(reinterpret_cast<Node*>(r->left)) &&
                   is_valid_iscan_key(reinterpret_cast<Node*>(r->right));
        }
        return r->operand && r->kind >= 1 && r->kind <= 5;
    }
    case T_IKeyRange: {
        auto* s = reinterpret_cast<BKeySet*>(key);
        // In list form an empty list is unusable, and one bad member spoils the set, because
        // dropping it would lose its rows. The operator forms need both sides.
        if (s->kind == BKEYSET_LIST) {
            if (!s->keys) return false;
            foreach (c, s->keys)
                if (!is_valid_iscan_key(static_cast<Node*>(lfirst(c)))) return false;
            return true;
        }
        return is_valid_iscan_key(s->left) && is_valid_iscan_key(s->right);
    }
    default: return false;
    }
}

int8_t is_qry_expr(Expr* e, void* q, void*) {
    // The column's home is compared by address. Null and other expressions give -1, the same
    // answer as a column of another query.
    if (e && e->tag == T_ExprColumn && static_cast<ExprAttr*>(e)->home == q) return 1;
    return -1;
}

int8_t is_rela_expr(Expr* e, void* rel, void*) {
    if (e && e->tag == T_ExprColumn && static_cast<ExprAttr*>(e)->rel == rel) return 1;
    return -1;
}

// Builds the B-tree path for finished keys, or returns null when there are none or they bound no
// leading column. The relation must have a table, as it is read without a check.
PathTabScan* make_btscan_path(Query*, RTable* rel, Index* i, List* bkeys) {
    if (!bkeys) return nullptr;
    Node* key;
    // A single search is stored as a bare BKey and several as a list set. is_unique_key_lookup
    // depends on this, as it accepts only the bare form.
    if (length(bkeys) == 1) {
        key = static_cast<Node*>(lfirst(bkeys));
    } else {
        auto* s = reinterpret_cast<BKeySet*>(newNode(int(sizeof(BKeySet)), T_IKeyRange));
        s->kind = BKEYSET_LIST;
        s->keys = bkeys;
        key = reinterpret_cast<Node*>(s);
    }
    if (!is_valid_iscan_key(key)) return nullptr;
    Table* t = rel_table(rel);
    double n = double(table_record_num(t));
    // Cost and rows come from different rates: the cost follows the entries the key alone reaches,
    // the row count follows the whole restriction, part of which is tested after the entry is
    // read.
    int64_t v = visited_entries(compute_ikey_select_rate(key), n);
    PathTabScan* p = new_tab_path(rel);
    p->rows = restricted_rows(t, rel->restriction, p->sel_cols);
    if (t->kind == TAB_IOT) {
        p->startup_cost = IOTSC_INI_COST;
        p->run_cost = double(int64_t(IOTSC_ONE_COST) * v);
    } else {
        p->startup_cost = g_iscan_ini_cost;
        p->run_cost = double(int64_t(ISCAN_ONE_COST) * v);
    }
    p->index_kind = IDX_PATH_BTREE;
    p->index = i;
    p->keys = key;
    return p;
}

// Counts the conjunctions and_to_or would produce, without building them: an OR adds its sides, an
// AND multiplies them. (a OR b) AND (c OR d) AND e gives 2 * 2 * 1 = 4. Anything above limit is
// reported as limit + 1, and the walk stops early.
int64_t and_to_or_size(Expr* cond, int64_t limit) {
    if (!cond || (cond->tag != T_ExprAnd && cond->tag != T_ExprOr)) return 1;
    auto* b = static_cast<ExprBool*>(cond);
    int64_t l = and_to_or_size(b->left, limit);
    if (l > limit) return limit + 1;
    int64_t r = and_to_or_size(b->right, limit);
    if (r > limit) return limit + 1;
    int64_t n = cond->tag == T_ExprOr ? l + r : l * r;  // both at most limit: no overflow
    return n > limit ? limit + 1 : n;
}

// Rewrites a condition as an OR of conjunctions. With is_list set, result is a List of
// conjunctions; otherwise it is one expression without an OR to split. Nodes other than AND and OR
// are kept whole, so an OR inside one of them is not expanded. The size can grow exponentially, so
// check and_to_or_size first.
AndOrForm and_to_or(Expr* cond) {
    if (!cond) return {nullptr, false};
    if (cond->tag == T_ExprAnd) {
        auto* b = static_cast<ExprBool*>(cond);
        AndOrForm A = and_to_or(b->left), B = and_to_or(b->right);
        if (A.is_list && B.is_list) {
            // Both sides are lists, so each left conjunction is paired with each right one. The
            // operands are shared between the new AND nodes, not copied; changing one in place
            // would change several conjunctions.
            List* out = nullptr;
            foreach (a, static_cast<List*>(A.result))
                foreach (c, static_cast<List*>(B.result))
                    out = lappend(out, make_and_expr(static_cast<Expr*>(lfirst(a)), static_cast<Expr*>(lfirst(c))));
            freeList(static_cast<List*>(A.result));
            freeList(static_cast<List*>(B.result));
            return {out, true};
        }
        if (A.is_list) {
            // The list is reused and its cells overwritten: (a OR b) AND c turns the list {a, b}
            // into {a AND c, b AND c}, with c shared by both.
            foreach (a, static_cast<List*>(A.result))
                a->data.ptr_value = make_and_expr(static_cast<Expr*>(lfirst(a)), static_cast<Expr*>(B.result));
            return A;
        }
        if (B.is_list) {
            foreach (c, static_cast<List*>(B.result))
                c->data.ptr_value = make_and_expr(static_cast<Expr*>(A.result), static_cast<Expr*>(lfirst(c)));
            return B;
        }
        return {make_and_expr(static_cast<Expr*>(A.result), static_cast<Expr*>(B.result)), false};
    }
    if (cond->tag == T_ExprOr) {
        auto* b = static_cast<ExprBool*>(cond);
        AndOrForm A = and_to_or(b->left), B = and_to_or(b->right);
        if (A.is_list && B.is_list) return {lconc(static_cast<List*>(A.result), static_cast<List*>(B.result)), true};
        if (A.is_list) return {lappend(static_cast<List*>(A.result), B.result), true};
        // The single left condition goes to the front, which keeps the alternatives in the order
        // they were written.
        if (B.is_list) return {lcons(A.result, static_cast<List*>(B.result)), true};
        return {lappend(lappend(nullptr, A.result), B.result), true};
    }
    return {cond, false};
}

// Tells whether and_to_or would return a list: it looks for an OR reachable through ANDs only. The
// right spine is walked in the loop and only left sides recurse.
bool have_or_expr(Expr* cond) {
    while (cond && cond->tag == T_ExprAnd) {
        auto* b = static_cast<ExprBool*>(cond);
        if (have_or_expr(b->left)) return true;
        cond = b->right;
    }
    return cond && cond->tag == T_ExprOr;
}

// Serves an OR that no single index covers, such as a = 1 OR b = 2 with one index on a and another
// on b, by choosing a separate index search for each alternative.
static PathTabScan* make_btree_union_path(Query*, RTable* rel) {
    Table* t = rel_table(rel);
    Expr* cond = rel->restriction;
    // The size is tested before the expansion, since building the conjunctions first would already
    // have spent the time and memory the limit is meant to save.
    if (and_to_or_size(cond, MAX_UNION_SEARCHES) > MAX_UNION_SEARCHES) return nullptr;
    AndOrForm f = and_to_or(cond);
    List* dnf = f.is_list ? static_cast<List*>(f.result) : lappend(nullptr, f.result);
    double sum = 0;
    List* ukeys = nullptr;
    foreach (c, dnf) {
        Expr* conj = static_cast<Expr*>(lfirst(c));
        Node* best = nullptr;
        double best_s = 0;
        foreach (ic, t->indexes) {
            auto* idx = static_cast<Index*>(lfirst(ic));
            // an index that is not valid (or a name index while they are off) serves no
            // search of the union, as it serves no other path
            if (idx->kind != 0 || !idx->valid || (!g_enable_sys_name_idx && is_sys_name_index(idx))) continue;
            List* k = get_btscan_ikeys(rel, idx, conj);
            if (!k) continue;
            Node* cand;
            if (length(k) == 1) {
                auto* bk = static_cast<BKey*>(lfirst(k));
                bk->index = idx;
                cand = reinterpret_cast<Node*>(bk);
            } else {
                auto* s = reinterpret_cast<BKeySet*>(newNode(int(sizeof(BKeySet)), T_IKeyRange));
                s->keys = k;
                cand = reinterpret_cast<Node*>(s);
            }
            // For one conjunction the index reaching the smallest share of entries wins; on a tie
            // the earlier index stays.
            double s = compute_ikey_select_rate(cand);
            if (!best || s < best_s) {
                best = cand;
                best_s = s;
            }
        }
        // One alternative without an index makes the union useless, as its rows could only be
        // found by reading the whole table.
        if (!best) return nullptr;  // the collected keys stay in the statement's memory
        // The rates are simply added, so rows matching two alternatives count twice: 0.25 and 0.5
        // over 1000 entries give 750 visited.
        sum += best_s;
        if (best->tag == T_IKeyRange) {
            // Sets are flattened, so the path ends up with one plain list of BKeys whatever form
            // the winning searches had.
            foreach (m, reinterpret_cast<BKeySet*>(best)->keys) ukeys = lappend(ukeys, lfirst(m));
        } else {
            ukeys = lappend(ukeys, best);
        }
    }
    double n = double(table_record_num(t));
    int64_t v = visited_entries(sum, n);
    PathTabScan* p = new_tab_path(rel);
    p->startup_cost = g_iscan_ini_cost;
    p->run_cost = double(int64_t(IOTSC_ONE_COST) * v);
    p->rows = restricted_rows(t, cond, p->sel_cols);
    p->index_kind = IDX_PATH_BT_UNION;
    // Here keys holds a List rather than a key node. Readers must look at index_kind before they
    // interpret it.
    p->keys = reinterpret_cast<Node*>(ukeys);
    return p;
}

// Returns the best index path, or null when no index serves the condition. Losing candidates are
// freed on the way, so at most one path survives.
PathTabScan* path_idx_scan(Query* q, RTable* rel) {
    Table* t = rel_table(rel);
    Expr* cond = rel->restriction;
    if (!cond || !t) return nullptr;
    if (t->kind == TAB_IOT) {
        if (!t->iot_index) return nullptr;
        // An index-organized table has just its own index to search, so there is nothing to
        // compare and hints are not consulted here.
        return make_btscan_path(q, rel, t->iot_index, get_btscan_ikeys(rel, t->iot_index, cond));
    }
    if (t->kind != TAB_HEAP) return nullptr;
    double n = double(table_record_num(t));
    PathTabScan* best = nullptr;
    List* bitmaps = nullptr;
    int btrees = 0;
    foreach (ic, t->indexes) {
        auto* idx = static_cast<Index*>(lfirst(ic));
        if (!idx->valid) continue;
        if (!g_enable_sys_name_idx && is_sys_name_index(idx)) continue;
        PathTabScan* cand = nullptr;
        switch (idx->kind) {
        case 0:
            btrees++;
            cand = make_btscan_path(q, rel, idx, get_btscan_ikeys(rel, idx, cond));
            break;
        case 1: {
            RKey* k = get_rtscan_ikeys(rel, idx, cond);
            if (k) {
                cand = new_tab_path(rel);
                cand->index_kind = IDX_PATH_RTREE;
                cand->startup_cost = 2 * ISCAN_INI_COST;
                // No selectivity is computed for an R-tree; a fixed share of the table is assumed.
                // For n = 1000000 that is 5000 entries and 500 rows, and for n = 10000 the row
                // count is raised from 5 to 10.
                cand->run_cost = ISCAN_ONE_COST * n / 200;
                cand->rows = n / 2000 > 10 ? n / 2000 : 10;
                cand->index = idx;
                cand->keys = reinterpret_cast<Node*>(k);
            }
            break;
        }
        case 2: {
            FtKey* k = get_ftscan_ikeys(rel, idx, cond);
            if (k && is_valid_iscan_key(reinterpret_cast<Node*>(k))) {
                cand = new_tab_path(rel);
                cand->index_kind = IDX_PATH_FTEXT;
                cand->startup_cost = ISCAN_INI_COST;
                // The full-text figures are constants that do not depend on the table's size; they
                // matter only between two full-text paths, as these are preferred over other kinds
                // regardless of cost.
                cand->run_cost = ISCAN_ONE_COST * 100.0;
                cand->rows = 10;
                cand->index = idx;
                cand->keys = reinterpret_cast<Node*>(k);
            }
            break;
        }
        // Bitmap indexes produce no candidate of their own. They are gathered and handed over
        // together after the loop, because one search may combine several of them.
        case 3: bitmaps = lappend(bitmaps, idx); break;
        default: break;
        }
        if (!cand) continue;
        int h = have_hint_idx_path(q, cand);
        if (h == -1) {
            path_free(cand);
            continue;
        }
        // a full-text path is taken whatever its cost: its condition is the index's search
        // (words and patterns), which no other access answers the same way
        bool ft_first = best && best->index_kind == IDX_PATH_FTEXT && cand->index_kind != IDX_PATH_FTEXT;
        // Compares kinds before costs: a full-text candidate replaces a path of another kind, and
        // a path of another kind cannot replace a full-text one on cost. Between equals in kind
        // the strictly cheaper wins, so a tie keeps the earlier index.
        bool ft_wins = cand->index_kind == IDX_PATH_FTEXT && (!best || best->index_kind != IDX_PATH_FTEXT);
        if (!best || ft_wins || (!ft_first && path_total(best) > path_total(cand)) || h == 1) {
            path_free(best);
            best = cand;
        } else {
            path_free(cand);
        }
        if (h == 1) break;
    }
    if (bitmaps) {
        Node* k = get_bmpscan_ikeys(rel, bitmaps, cond);
        if (k && is_valid_iscan_key(k)) {
            PathTabScan* b = new_tab_path(rel);
            b->index_kind = IDX_PATH_BITMAP;
            b->startup_cost = 3.0 * ISCAN_INI_COST;
            b->run_cost = ISCAN_ONE_COST * n / 200;
            b->rows = n / 2000 > 10 ? n / 2000 : 10;
            b->keys = k;
            // The bitmap path replaces the best one only when strictly cheaper, and never a
            // full-text path.
            if (!best || (best->index_kind != IDX_PATH_FTEXT && path_total(best) > path_total(b))) {
                path_free(best);
                best = b;
            } else {
                path_free(b);
            }
            return best;
        }
        // no bitmap path: the best found in the loop stands (a candidate a hint dropped
        // never comes back), and the union of B-tree searches is tried as without bitmaps
    }
    // The union is a last resort: it is tried only when nothing was found, the condition has an OR
    // to split and at least two valid B-tree indexes exist to share the alternatives.
    if (btrees > 1 && !best && have_or_expr(cond)) return make_btree_union_path(q, rel);
    return best;
}

// ---------------------------------------------------------------- path_one_rel

namespace {

// Does the B-tree path bind every key column of a primary or unique index by equality?
// It then reaches at most one row, whatever the table holds.
bool is_unique_key_lookup(const PathTabScan* p) {
    // The kind is tested before the key's tag because a union path stores a List in keys. A set of
    // several searches fails the tag test, as it may reach more than one row.
    if (!p || p->index_kind != IDX_PATH_BTREE || !p->index || !p->keys || p->keys->tag != T_BKey) return false;
    const Index* idx = p->index;
    if (!idx->IS_PRIMARY && !idx->IS_UNIQUE) return false;
    auto* k = reinterpret_cast<const BKey*>(p->keys);
    if (idx->key_num < 1 || k->n_cols < idx->key_num) return false;
    // All key columns must be bound: a = 1 on a unique index over (a, b) leaves b open and may
    // match many rows. Also a >= 5 AND a <= 5 is refused when its bounds are two separate nodes,
    // since pointers are compared, not values.
    for (int i = 0; i < idx->key_num; i++) {
        // an equality sets both bounds of its column to the one operand
        Expr* lo = k->bounds[2 * i];
        if (!lo || lo != k->bounds[2 * i + 1]) return false;
    }
    return true;
}

// The choice of access once the index paths gave I: ROWID, hash key, a hinted index, a
// unique key's lookup, then cost (partitioned tables with a restriction keep the index
// path on a tie). A full scan of even a one-block table reads, and waits at, every row
// other writers hold, where the lookup meets only the row it names.
PathTabScan* pick_table_path(Query* q, RTable* rel, PathTabScan* I, bool make_index) {
    Table* t = rel_table(rel);
    if (PathTabScan* p = path_tidscan(q, rel)) return p;
    if (PathTabScan* p = path_hash_scan(q, rel)) return p;
    if (make_index) I = path_idx_scan(q, rel);
    int h = have_hint_idx_path(q, I);
    if (h == 1) return I;
    if (!I) return path_seqscan(q, rel);
    // These two are returned without a cost comparison, so even a tiny table, where a full scan
    // would look cheaper, uses them.
    if (I->index_kind == IDX_PATH_FTEXT || is_unique_key_lookup(I)) return I;
    if (t && t->parti_num > 1 && rel->restriction) {
        // The full scan has to be built to be compared, because its restraints may cut the cost to
        // a few partitions; the plain formula below would miss that.
        PathTabScan* S = path_seqscan(q, rel);
        if (path_total(I) > path_total(S)) {
            path_free(I);
            return S;
        }
        path_free(S);
        return I;
    }
    int64_t n = t ? table_record_num(t) : 0;
    // Without partitions the full scan costs the row count times the price of one row, so it is
    // compared before a path is built. The test is strict: on a tie, or for an empty table, the
    // full scan is chosen.
    if (double(int64_t(SSCAN_ONE_COST) * n) > path_total(I)) return I;
    path_free(I);
    return path_seqscan(q, rel);
}

Path* base_rel_path(Query* q, RTable* rel, List* exports) {
    // The order of these steps matters: exports and label comparisons must be in the relation
    // before paths copy them, and the row count must be current before any cost is computed.
    push_down_export_exprs(rel, exports);
    if (Table* t = rel_table(rel)) {
        path_refresh_rows(t);
        add_label_predicate(q, rel, t);
    }
    return pick_table_path(q, rel, nullptr, true);
}

}  // namespace

bool test_path_keep_row_counts = false;

void path_refresh_rows(Table* t) {
    // The descriptor's figure is taken when the table is opened and by the statistics
    // job, so a table loaded since would be planned as the empty table it was (a full
    // scan for a key lookup). The stores' kept counts are current and cheap to add up
    // here; where some store is held by another node only a rise is taken from them.
    if (!t || t->temp_type || (t->kind != TAB_HEAP && t->kind != TAB_IOT) || test_path_keep_row_counts) return;
    // Stays false unless the count covers all stores. With a known figure of 1000, a partial count
    // of 400 changes nothing and one of 1500 raises it; a complete count replaces it either way.
    bool all_here = false;
    long long n = get_table_row_num_here(t, true, all_here);
    // A negative count is treated as empty, so the planner never sees a table size below zero.
    if (n < 0) n = 0;
    if (all_here || n > __atomic_load_n(&t->record_num, __ATOMIC_RELAXED))
        __atomic_store_n(&t->record_num, int64_t(n), __ATOMIC_RELAXED);
}

PathTabScan* test_pick_table_path(Query* q, RTable* rel, PathTabScan* I) { return pick_table_path(q, rel, I, false); }

// Plans one FROM entry according to its node type. The result can be null, for a null relation, an
// unknown type or a set operation without a path, so callers must check it.
Path* path_one_rel(MemCtx* ctx, Query* q, Relation* rel, List* exports) {
    if (!rel) return nullptr;
    switch (rel->tag) {
    case T_RTable: return base_rel_path(q, static_cast<RTable*>(rel), exports);
    case T_RSubJoin: return path_join_rel(ctx, q, static_cast<RSubJoin*>(rel), exports);
    case T_RSubQry: return path_subqry_rel(ctx, q, static_cast<RSubQry*>(rel), exports);
    case T_RSetOp: {
        // path_setop receives neither the restriction nor the exports, so both are attached to its
        // result afterwards.
        Path* p = path_setop(ctx, static_cast<RSetOp*>(rel));
        if (p) {
            p->filter = rel->restriction;
            p->out_exprs = rel->export_list;
        }
        return p;
    }
    case T_RWithRef: {
        // The exports must be pushed into the relation before export_list is copied into the path
        // below.
        push_down_export_exprs(rel, exports);
        auto* w = static_cast<RWithRef*>(rel);
        auto* p = new_path<PathWithScan>(T_PathWithScan);
        p->rel = w;
        p->rels = rel->rel_mask;
        // The row estimate comes from the path of the WITH query, which must be planned earlier to
        // be of use; without one a single row is assumed.
        Path* wp = w->with_query ? w->with_query->path : nullptr;
        p->rows = wp ? wp->rows : 1.0;
        if (p->rows < 1.0) p->rows = 1.0;
        p->startup_cost = 0;
        // Reading costs one unit per row. The cost of computing the WITH query itself is not
        // included here.
        p->run_cost = p->rows;
        p->filter = rel->restriction;
        p->out_exprs = rel->export_list;
        return p;
    }
    default: return nullptr;
    }
}
