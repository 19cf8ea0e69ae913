// sub_lk.cpp: the sub-query predicates: the one-time state of uncorrelated predicates and
// of the probe mode, the per-evaluation runs of correlated ones, the memo of mode 8.
#include "exec/subquery/sub_lk.h"

#include <stddef.h>
#include <string.h>

#include <vector>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "exec/join/hash_table.h"
#include "exec/expr/operator_state.h"
#include "core/containers/hash.h"
#include "storage/block/row.h"
#include "storage/scan/scan.h"
#include "storage/sort/vfile.h"
#include "types/composite/composite.h"
#include "types/value.h"
#include "types/rows/value_hash_set.h"

namespace {

constexpr int MEMO_BUCKETS = 10000;
constexpr int T_TRUE = 1, T_FALSE = 0, T_UNKNOWN = -1;

// The node's run-time state; the sub-link column reads (923) take its second word.
struct SubLkHead {
    HashRow* side;  // rows kept outside the table (a NULL in a compared or hashed column)
    SRow* cur;      // the kept row, or the stored row being matched
};
static_assert(offsetof(SubLkHead, cur) == offsetof(SubLkState, row), "sub-link reads take the second word");
struct SubLkRun {
    SubLkHead h;  // first
    SGACtl mem;
    uint8_t prepared;
    uint8_t mem_ready;
    uint8_t plan_ready;
    int32_t verdict;  // 1 TRUE, -1 FALSE, 0 decided per evaluation
    HashRow** buckets;
    int64_t n_buckets;
    int64_t n_stored;
    HashRow* list;   // stored rows before the buckets are made
    HashRow** memo;  // mode 8: key values whose EXISTS was TRUE
};

SubLkRun* run_of(const SubLk* n, char* ws) { return reinterpret_cast<SubLkRun*>(ws + n->state_off); }

// A few value cells, released at scope end.
struct Cells {
    std::vector<OMVar> v;
    explicit Cells(int n) : v(size_t(n > 0 ? n : 0)) {}
    ~Cells() {
        for (OMVar& c : v) var_clear(&c);
    }
    OMVar* data() { return v.data(); }
    OMVar& operator[](int i) { return v[size_t(i)]; }
};

void eval_into(Eval** e, int n, Cells& c, char* ws) {
    for (int i = 0; i < n; i++) {
        var_clear(&c[i]);
        compute_expr(e[i], &c[i], ws);
    }
}

// Column i of a packed row as a view: NULL, up to 8 bytes copied, else referenced.
void col_view(const SRow* row, int i, OMVar* out) {
    var_clear(out);
    const uint8_t* d = nullptr;
    int len = 0;
    if (srow_get_col(row, vf_srow_len(row), i, &d, &len) != 1) return;
    if (len <= 8) {
        var_set_bytes(out, d, uint32_t(len));
    } else {
        out->val.ptr = const_cast<uint8_t*>(d);
        out->len_word = VAR_NOTNULL | VAR_INDIRECT | uint32_t(len);
    }
}

bool any_null(Cells& c, int n) {
    for (int i = 0; i < n; i++)
        if (var_is_null(&c[i])) return true;
    return false;
}

// The comparison rule of op over n columns: 1 TRUE, 0 FALSE, -1 UNKNOWN.
int rop_test(int op, int n, Cells& L, Cells& R, SortCmpFn* cmps) {
    bool unk = false;
    for (int i = 0; i < n; i++) {
        OMVar* l = &L[i];
        OMVar* r = &R[i];
        bool null = var_is_null(l) || var_is_null(r);
        if (op == ROP_EQ || op == ROP_NE) {
            if (null) {
                unk = true;
                continue;
            }
            int c = cmps[i](var_data(l), int(var_len(l)), var_data(r), int(var_len(r)));
            if (c) return op == ROP_EQ ? T_FALSE : T_TRUE;
            continue;
        }
        if (op == ROP_NONE) break;
        if (null) return T_UNKNOWN;
        int c = cmps[i](var_data(l), int(var_len(l)), var_data(r), int(var_len(r)));
        if (c > 0) return (op == ROP_GT || op == ROP_GE) ? T_TRUE : T_FALSE;
        if (c < 0) return (op == ROP_LT || op == ROP_LE) ? T_TRUE : T_FALSE;
    }
    switch (op) {
    case ROP_EQ: return unk ? T_UNKNOWN : T_TRUE;
    case ROP_NE: return unk ? T_UNKNOWN : T_FALSE;
    case ROP_GE:
    case ROP_LE: return T_TRUE;
    default: return T_FALSE;
    }
}

// Left values against a stored row's columns at the positions.
int test_row(const SubLk* n, Cells& L, const SRow* row, int op) {
    Cells R(n->left_num);
    for (int i = 0; i < n->left_num; i++) col_view(row, n->positions[i], &R[i]);
    return rop_test(op, n->left_num, L, R, n->cmps);
}

uint32_t chain_hash(Cells& c, int n, Eval** typed) {
    int32_t h = 0;
    for (int i = 0; i < n; i++) {
        if (var_is_null(&c[i])) continue;
        uint32_t vh = value_hash(typed[i]->type, &c[i]);
        h = tag_hash(h, &vh, sizeof vh);
    }
    return uint32_t(h);
}

void set_truth(OMVar* r, int t) {
    var_clear(r);
    var_set_bool(r, t == T_UNKNOWN ? BOOL_UNKNOWN : t);
}

// The thread's current-row context, put back after running the sub-query.
struct RowContext {
    Thd* t = _curr_thd;
    SRow *srow = t->cur_srow, *s1 = t->row_slot1, *s2 = t->row_slot2;
    ~RowContext() {
        t->cur_srow = srow;
        t->row_slot1 = s1;
        t->row_slot2 = s2;
    }
};

// Keeps a packed row in the current memory context, linked on a list.
HashRow* keep_row(Cells& R, int n, uint32_t h) {
    int len = 0;
    SRow* row = make_srow(R.data(), n, len);
    HashRow* r = static_cast<HashRow*>(mc_alloc0(curr_mem(), size_t(len) + 12));
    memcpy(r->row, row, size_t(len));
    mc_free(row);
    r->hash = h;
    return r;
}

void raise_stopped(Scan* plan, char* ws, int err) {
    plan->stop(ws);
    om_raise2(ERR_LVL_ERROR, err);
}

// Result of a scalar: column col of the row (or the row itself) as a value.
void scalar_from_row(const SubLk* n, const SRow* row, OMVar* result) {
    var_clear(result);
    if (!row) {
        if (n->count_zero) var_set_i8(result, 0);
        return;
    }
    if (n->kind == SUBLK_ROW) {
        result->val.ptr = const_cast<SRow*>(row);
        result->len_word = VAR_NOTNULL | VAR_INDIRECT | uint32_t(vf_srow_len(row));
        return;
    }
    col_view(row, n->positions[0], result);
    if (var_is_null(result) && n->count_zero) var_set_i8(result, 0);
}

// Copies a value into the result as its own (objects cloned).
void own_copy(OMVar* from, OMVar* result) {
    var_clear(result);
    if (var_is_null(from)) return;
    if (from->len_word & VAR_OBJECT) {
        result->val.ptr = clone_obj(curr_mem(), static_cast<PlsObj*>(from->val.ptr));
        result->len_word = from->len_word & ~VAR_INDIRECT;
        result->buf_word |= VAR_OWNS_OBJ;
        return;
    }
    var_set_bytes(result, var_data(from), var_len(from));
}

}  // namespace

SubLk* make_sublink(MemCtx* ctx, int kind, int op, Eval** lefts, Eval** rights, SortCmpFn* cmps, int left_num,
                    int right_num, Scan* plan, bool correlated, int match_type, int mode) {
    SubLk* n = static_cast<SubLk*>(mc_alloc0(ctx, sizeof(SubLk)));
    n->tag = EVAL_SUBLINK;
    n->type = (kind == SUBLK_EXPR && rights && right_num > 0) ? rights[0]->type : TYPE_BOOL;
    n->kind = kind;
    n->op = op;
    n->lefts = lefts;
    n->rights = rights;
    n->cmps = cmps;
    n->left_num = left_num;
    n->right_num = right_num;
    n->plan = plan;
    n->correlated = correlated;
    n->match_unique = (match_type & 0x10000) != 0;
    n->match_type = uint8_t(match_type & 0xFF);
    n->mode = mode;
    n->key_num = left_num;
    int npos = left_num > 1 ? left_num : 1;
    n->positions = static_cast<int32_t*>(mc_alloc0(ctx, sizeof(int32_t) * size_t(npos)));
    for (int i = 0; i < npos; i++) n->positions[i] = i;
    n->col_ref_num = right_num;
    n->state_off = reserve_ws(sizeof(SubLkRun));
    return n;
}

namespace {

struct Ctx {
    const SubLk* n;
    char* ws;
    SubLkRun* s;
};

// Stores a row of the sub-query in the table (modes 6, 7): the first 2,000 in the memory
// context, later ones in work memory; a refusal stops the plan and raises (3, 1040).
void store_row(Ctx& c, Cells& R, uint32_t h) {
    SubLkRun* s = c.s;
    if (s->n_stored < HASH_MEM_ROWS) {
        HashRow* r = keep_row(R, c.n->right_num, h);
        r->next = s->list;
        s->list = r;
    } else {
        int len = 0;
        SRow* row = make_srow(R.data(), c.n->right_num, len);
        HashRow* r = static_cast<HashRow*>(alloc_sga_mem(&s->mem, int64_t(len) + 12));
        if (!r) {
            mc_free(row);
            raise_stopped(c.n->plan, c.ws, ERR_SGA_ALLOC);
        }
        memcpy(r->row, row, size_t(len));
        mc_free(row);
        r->hash = h;
        r->next = s->list;
        s->list = r;
    }
    s->n_stored++;
}

void build_buckets(SubLkRun* s) {
    s->n_buckets = hash_bucket_count(s->n_stored);
    s->buckets = static_cast<HashRow**>(mc_alloc0(curr_mem(), sizeof(HashRow*) * size_t(s->n_buckets)));
    for (HashRow* r = s->list; r;) {
        HashRow* nx = r->next;
        HashRow** b = &s->buckets[r->hash % uint64_t(s->n_buckets)];
        r->next = *b;
        *b = r;
        r = nx;
    }
    s->list = nullptr;
}

// The one-time computation over the plan's rows, by mode.
void prev_process(Ctx& c) {
    const SubLk* n = c.n;
    SubLkRun* s = c.s;
    Scan* plan = n->plan;
    char* ws = c.ws;
    if (!s->mem_ready) {
        init_sga_ctl(&s->mem);
        s->mem_ready = 1;
    }
    if (!s->plan_ready) {
        plan->init(ws);
        s->plan_ready = 1;
    }
    s->h.side = nullptr;
    s->h.cur = nullptr;
    s->verdict = 0;
    s->list = nullptr;
    s->n_stored = 0;
    Cells R(n->right_num);
    bool has = plan->begin(ws);
    auto read = [&]() {
        if (!has || !plan->next(ws)) return false;
        eval_into(n->rights, n->right_num, R, ws);
        return true;
    };
    auto keep = [&]() { s->h.cur = keep_row(R, n->right_num, 0)->srow(); };
    auto push_side = [&]() {
        HashRow* r = keep_row(R, n->right_num, 0);
        r->next = s->h.side;
        s->h.side = r;
    };
    // Modes 1, 2, 4, 5: a row with a NULL goes beside, the first other one is kept; true
    // for a later row, to be compared with the kept one.
    auto sort_out = [&](Cells& row) {
        if (any_null(row, n->right_num)) {
            push_side();
            return false;
        }
        if (!s->h.cur) {
            keep();
            return false;
        }
        return true;
    };
    // The row against the kept row, the first unequal column deciding.
    auto cmp_kept = [&](Cells& row) {
        Cells K(n->right_num);
        for (int i = 0; i < n->right_num; i++) col_view(s->h.cur, i, &K[i]);
        int d = 0;
        for (int i = 0; i < n->left_num && !d; i++)
            d = n->cmps[i](var_data(&row[i]), int(var_len(&row[i])), var_data(&K[i]), int(var_len(&K[i])));
        return d;
    };
    switch (n->mode) {
    case LKMODE_PLAIN:
        switch (n->kind) {
        case SUBLK_EXISTS:
        case SUBLK_EXISTS_ONE:
            s->verdict = read() ? 1 : -1;
            if (n->kind == SUBLK_EXISTS_ONE && s->verdict == 1 && read())
                raise_stopped(plan, ws, ERR_SUBQUERY_MANY_VALUES);
            break;
        case SUBLK_NOT_EXISTS: s->verdict = read() ? -1 : 1; break;
        case SUBLK_UNIQUE: s->verdict = (read() && read()) ? -1 : 1; break;
        default:
            if (read()) {
                keep();
                if (read()) raise_stopped(plan, ws, ERR_SUBQUERY_MANY_ROWS);
            }
            break;
        }
        break;
    case LKMODE_MIN:
    case LKMODE_MAX:
        while (read()) {
            if (!sort_out(R)) continue;
            int d = cmp_kept(R);
            if ((n->mode == LKMODE_MIN && d < 0) || (n->mode == LKMODE_MAX && d > 0)) keep();
        }
        break;
    case LKMODE_ONE_ROW:
        if (read()) {
            keep();
            if (read()) raise_stopped(plan, ws, ERR_SUBQUERY_MANY_VALUES);
        }
        break;
    case LKMODE_ALL_EQ:
    case LKMODE_ANY_NE:
        while (read()) {
            if (!sort_out(R)) continue;
            bool differs = cmp_kept(R) != 0;
            if (differs && !s->verdict) {
                s->verdict = n->mode == LKMODE_ALL_EQ ? -1 : 1;
                // One column: the verdict holds for every non-NULL left value, and a NULL
                // one compares UNKNOWN with every row. Several columns: a left row with a
                // NULL needs every row, so they are all kept.
                if (n->left_num <= 1) break;
            }
            if (s->verdict) push_side();
        }
        break;
    case LKMODE_HASH:
    case LKMODE_PROBE:
        while (read()) {
            if (any_null(R, n->key_num)) {
                push_side();
                continue;
            }
            store_row(c, R, chain_hash(R, n->key_num, n->rights));
        }
        build_buckets(s);
        break;
    default: break;
    }
    plan->stop(ws);
}

void check_prepared(Ctx& c) {
    SubLkRun* s = c.s;
    if (s->prepared) return;
    RowContext saved;
    if (!c.n->plan) {
        Cells R(c.n->right_num);
        eval_into(c.n->rights, c.n->right_num, R, c.ws);
        s->h.cur = keep_row(R, c.n->right_num, 0)->srow();
        s->h.side = nullptr;
    } else {
        prev_process(c);
    }
    s->prepared = 1;
}

// ANY (start FALSE) or ALL (start TRUE) over rows tested with op.
struct Quant {
    bool all;
    int ans;
    bool done = false;
    explicit Quant(bool all_) : all(all_), ans(all_ ? T_TRUE : T_FALSE) {}
    void add(int t) {
        if (done) return;
        if (all ? t == T_FALSE : t == T_TRUE) {
            ans = t;
            done = true;
        } else if (t == T_UNKNOWN) {
            ans = T_UNKNOWN;
        }
    }
};

// Uncorrelated ANY / ALL over the prepared state.
int eval_quant(Ctx& c, Cells& L) {
    const SubLk* n = c.n;
    SubLkRun* s = c.s;
    bool all = n->kind == SUBLK_ALL;
    if (s->verdict) {
        if (!any_null(L, n->left_num)) return s->verdict > 0 ? T_TRUE : T_FALSE;
        if (n->left_num <= 1) return T_UNKNOWN;  // NULL against a non-empty set
    }
    Quant q(all);
    if (s->buckets) {
        if (any_null(L, n->left_num)) {
            // A NULL left value matches nothing by equality, yet compares UNKNOWN with every
            // row: test each one (NULL IN a non-empty set is UNKNOWN, and so is NOT IN).
            for (int64_t b = 0; b < s->n_buckets && !q.done; b++)
                for (HashRow* r = s->buckets[b]; r && !q.done; r = r->next) q.add(test_row(n, L, r->srow(), n->op));
        } else {
            uint32_t h = chain_hash(L, n->left_num, n->lefts);
            for (HashRow* r = s->buckets[h % uint64_t(s->n_buckets)]; r; r = r->next) {
                if (test_row(n, L, r->srow(), ROP_EQ) == T_TRUE) {
                    // an equal row: IN is TRUE, NOT IN FALSE
                    q.add(all ? T_FALSE : T_TRUE);
                    break;
                }
            }
        }
    }
    for (HashRow* r = s->h.side; r && !q.done; r = r->next) q.add(test_row(n, L, r->srow(), n->op));
    if (s->h.cur && !q.done) q.add(test_row(n, L, s->h.cur, n->op));
    return q.ans;
}

// MATCH [UNIQUE] [SIMPLE | PARTIAL | FULL] over the hash mode's state, by the standard's
// definitions; never UNKNOWN. A left row with NULLs: SIMPLE is TRUE; FULL is TRUE when all
// are NULL, else FALSE; PARTIAL is TRUE when all are NULL, else it needs a row equal on
// the non-NULL columns. A left row without NULLs needs an equal row. UNIQUE: exactly one.
int eval_match(Ctx& c, Cells& L) {
    const SubLk* n = c.n;
    SubLkRun* s = c.s;
    int nulls = 0;
    for (int i = 0; i < n->left_num; i++) nulls += var_is_null(&L[i]) ? 1 : 0;
    if (nulls == n->left_num) return T_TRUE;  // all NULL (also no left value)
    if (nulls && n->match_type == 0) return T_TRUE;
    if (nulls && n->match_type == 2) return T_FALSE;
    int found = 0;
    auto equal_on_set_columns = [&](const SRow* row) {
        Cells R(n->left_num);
        for (int i = 0; i < n->left_num; i++) {
            if (var_is_null(&L[i])) continue;
            col_view(row, n->positions[i], &R[i]);
            if (var_is_null(&R[i])) return false;
            if (n->cmps[i](var_data(&L[i]), int(var_len(&L[i])), var_data(&R[i]), int(var_len(&R[i]))) != 0)
                return false;
        }
        return true;
    };
    if (!nulls) {
        // rows with a NULL cannot equal a row without one: the table alone
        uint32_t h = chain_hash(L, n->left_num, n->lefts);
        for (HashRow* r = s->buckets ? s->buckets[h % uint64_t(s->n_buckets)] : nullptr; r; r = r->next)
            if (equal_on_set_columns(r->srow()) && ++found == 2) break;
    } else {
        for (int64_t b = 0; b < s->n_buckets && found < 2; b++)
            for (HashRow* r = s->buckets[b]; r && found < 2; r = r->next)
                if (equal_on_set_columns(r->srow())) found++;
        for (HashRow* r = s->h.side; r && found < 2; r = r->next)
            if (equal_on_set_columns(r->srow())) found++;
    }
    return n->match_unique ? found == 1 : found > 0;
}

void eval_uncorrelated(Ctx& c, OMVar* result) {
    const SubLk* n = c.n;
    SubLkRun* s = c.s;
    check_prepared(c);
    Cells L(n->left_num);
    eval_into(n->lefts, n->left_num, L, c.ws);
    int v = s->verdict;
    switch (n->kind) {
    case SUBLK_EXISTS:
    case SUBLK_EXISTS_ONE: set_truth(result, v ? (v > 0) : (s->h.cur != nullptr)); return;
    case SUBLK_NOT_EXISTS: set_truth(result, v ? (v > 0) : (s->h.cur == nullptr)); return;
    case SUBLK_UNIQUE: set_truth(result, v >= 0); return;
    case SUBLK_ALL:
    case SUBLK_ANY: set_truth(result, eval_quant(c, L)); return;
    case SUBLK_COMPARE:
        if (v) return set_truth(result, v > 0);
        // no row: the comparison is with NULL
        set_truth(result, s->h.cur ? test_row(n, L, s->h.cur, n->op) : T_UNKNOWN);
        return;
    case SUBLK_ROW:
        if (v) return set_truth(result, v > 0);
        if (n->left_num == 0) return scalar_from_row(n, s->h.cur, result);
        set_truth(result, s->h.cur ? test_row(n, L, s->h.cur, n->op) : T_UNKNOWN);
        return;
    case SUBLK_EXPR: scalar_from_row(n, s->h.cur, result); return;
    case SUBLK_MATCH: set_truth(result, eval_match(c, L)); return;
    default: om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    }
}

// Correlated, modes 0 and 8: the sub-query runs for this evaluation.
void eval_correlated(Ctx& c, OMVar* result) {
    const SubLk* n = c.n;
    char* ws = c.ws;
    Scan* plan = n->plan;
    Cells L(n->left_num);
    eval_into(n->lefts, n->left_num, L, ws);
    if (!plan) {
        // one row of the right expressions, computed now
        check_prepared(c);
        c.s->prepared = 0;
        eval_uncorrelated(c, result);
        c.s->prepared = 0;
        return;
    }
    RowContext saved;
    if (!c.s->plan_ready) {
        plan->init(ws);
        c.s->plan_ready = 1;
    }
    Cells R(n->right_num);
    bool has = plan->begin(ws);
    auto read = [&]() {
        if (!has || !plan->next(ws)) return false;
        eval_into(n->rights, n->right_num, R, ws);
        return true;
    };
    auto test = [&]() { return rop_test(n->op, n->left_num, L, R, n->cmps); };
    auto second = [&](bool null_result) {
        if (!read()) return;
        if (null_result) var_clear(result);
        plan->stop(ws);
        om_raise2(ERR_LVL_ERROR, ERR_SUBQUERY_MANY_VALUES);
    };
    switch (n->kind) {
    case SUBLK_EXISTS: set_truth(result, read()); break;
    case SUBLK_NOT_EXISTS: set_truth(result, !read()); break;
    case SUBLK_UNIQUE: set_truth(result, !(read() && read())); break;
    case SUBLK_EXISTS_ONE:
        set_truth(result, read());
        if (var_truth(result) == 1) second(false);
        break;
    case SUBLK_ALL:
    case SUBLK_ANY: {
        Quant q(n->kind == SUBLK_ALL);
        while (!q.done && read()) q.add(test());
        set_truth(result, q.ans);
        break;
    }
    case SUBLK_COMPARE:
    case SUBLK_ROW:
        if (!read()) {
            if (n->kind == SUBLK_ROW && n->left_num == 0) var_clear(result);
            else set_truth(result, T_UNKNOWN);  // compared with no row: with NULL
            break;
        }
        if (n->kind == SUBLK_ROW && n->left_num == 0) {
            int len = 0;
            SRow* row = make_srow(R.data(), n->right_num, len);
            var_clear(result);
            result->val.ptr = row;
            result->len_word = VAR_NOTNULL | VAR_INDIRECT | uint32_t(len);
            second(true);
        } else {
            set_truth(result, test());
            second(false);
        }
        break;
    case SUBLK_EXPR:
        var_clear(result);
        if (read()) {
            own_copy(&R[n->positions[0]], result);
            second(true);
        }
        break;
    default: plan->stop(ws); om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    }
    plan->stop(ws);
    if (n->kind == SUBLK_EXPR && var_is_null(result) && n->count_zero) var_set_i8(result, 0);
}

// Mode 7: the table keyed by the correlation columns, probed per evaluation. A NULL key
// matches no row, so the answer is the kind's answer over an empty set.
int do_sub_qry(Ctx& c, OMVar* value) {
    const SubLk* n = c.n;
    SubLkRun* s = c.s;
    int k = n->kind;
    int ans = (k == SUBLK_NOT_EXISTS || k == SUBLK_ALL || k == SUBLK_UNIQUE) ? T_TRUE : T_FALSE;
    if (k == SUBLK_COMPARE || k == SUBLK_ROW) ans = T_UNKNOWN;  // compared with no row
    Cells K(n->key_num);
    eval_into(n->key_exprs, n->key_num, K, c.ws);
    if (any_null(K, n->key_num) || !s->buckets) return ans;
    Cells L(n->left_num);
    eval_into(n->lefts, n->left_num, L, c.ws);
    uint32_t h = chain_hash(K, n->key_num, n->key_exprs);
    int matches = 0;
    SRow* saved_cur = s->h.cur;
    for (HashRow* r = s->buckets[h % uint64_t(s->n_buckets)]; r; r = r->next) {
        if (r->hash != h) continue;
        bool eq = true;
        for (int i = 0; i < n->key_num && eq; i++) {
            OMVar v{};
            col_view(r->srow(), i, &v);
            eq = !var_is_null(&v) &&
                 n->key_cmps[i](var_data(&v), int(var_len(&v)), var_data(&K[i]), int(var_len(&K[i]))) == 0;
        }
        if (!eq) continue;
        s->h.cur = r->srow();
        if (n->residual) {
            // counts only when the filter is TRUE (UNKNOWN is no match)
            OMVar f{};
            compute_expr(n->residual, &f, c.ws);
            bool yes = !var_is_null(&f) && static_cast<int8_t>(f.val.b[0]) > 0;
            var_clear(&f);
            if (!yes) continue;
        }
        switch (k) {
        case SUBLK_EXISTS: s->h.cur = saved_cur; return T_TRUE;
        case SUBLK_NOT_EXISTS: s->h.cur = saved_cur; return T_FALSE;
        case SUBLK_UNIQUE:
            if (++matches == 2) return T_FALSE;
            break;
        case SUBLK_EXISTS_ONE:
            if (++matches == 2) om_raise2(ERR_LVL_ERROR, ERR_SUBQUERY_MANY_VALUES);
            ans = T_TRUE;
            break;
        case SUBLK_ALL:
        case SUBLK_ANY: {
            int t = test_row(n, L, r->srow(), n->op);
            if (k == SUBLK_ALL ? t == T_FALSE : t == T_TRUE) return t;
            if (t == T_UNKNOWN) ans = T_UNKNOWN;
            break;
        }
        case SUBLK_COMPARE:
        case SUBLK_ROW:
            if (++matches == 2) om_raise2(ERR_LVL_ERROR, ERR_SUBQUERY_MANY_VALUES);
            ans = test_row(n, L, r->srow(), n->op);
            break;
        case SUBLK_EXPR:
            if (++matches == 2) {
                var_clear(value);
                om_raise2(ERR_LVL_ERROR, ERR_SUBQUERY_MANY_VALUES);
            }
            col_view(r->srow(), n->positions[0], value);
            break;
        default: break;
        }
    }
    return ans;
}

void eval_probe(Ctx& c, OMVar* result) {
    check_prepared(c);
    if (c.n->kind == SUBLK_EXPR) {
        var_clear(result);
        do_sub_qry(c, result);
        if (var_is_null(result) && c.n->count_zero) var_set_i8(result, 0);
        return;
    }
    set_truth(result, do_sub_qry(c, nullptr));
}

// Mode 8: the key values whose EXISTS was TRUE.
bool memo_find(Ctx& c, Cells& K, uint32_t h) {
    const SubLk* n = c.n;
    if (!c.s->memo) return false;
    for (HashRow* r = c.s->memo[h % MEMO_BUCKETS]; r; r = r->next) {
        if (r->hash != h) continue;
        bool eq = true;
        for (int i = 0; i < n->key_num && eq; i++) {
            OMVar v{};
            col_view(r->srow(), i, &v);
            eq = !var_is_null(&v) && !var_is_null(&K[i]) &&
                 n->key_cmps[i](var_data(&v), int(var_len(&v)), var_data(&K[i]), int(var_len(&K[i]))) == 0;
        }
        if (eq) return true;
    }
    return false;
}

}  // namespace

void SubLk::eval(char* ws, OMVar* result) {
    Ctx c{this, ws, run_of(this, ws)};
    // MATCH is planned uncorrelated over the hash mode's state only
    if (kind == SUBLK_MATCH && (correlated || mode != LKMODE_HASH)) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    if (!correlated) return eval_uncorrelated(c, result);
    if (mode == LKMODE_PROBE) return eval_probe(c, result);
    if (mode != LKMODE_MEMO) return eval_correlated(c, result);
    Cells K(key_num);
    eval_into(key_exprs, key_num, K, ws);
    uint32_t h = chain_hash(K, key_num, key_exprs);
    if (memo_find(c, K, h)) return set_truth(result, T_TRUE);
    eval_correlated(c, result);
    if (var_truth(result) != 0 && !any_null(K, key_num)) {
        if (!c.s->memo) c.s->memo = static_cast<HashRow**>(mc_alloc0(curr_mem(), sizeof(HashRow*) * MEMO_BUCKETS));
        HashRow* r = keep_row(K, key_num, h);
        r->next = c.s->memo[h % MEMO_BUCKETS];
        c.s->memo[h % MEMO_BUCKETS] = r;
    }
}

void SubLk::pause(char* ws) {
    SubLkRun* s = run_of(this, ws);
    if (s->mem_ready) free_sga_mems(&s->mem);
    if (s->buckets) mc_free(s->buckets);
    s->buckets = nullptr;
    s->n_buckets = 0;
    s->n_stored = 0;
    s->prepared = 0;
    if (s->plan_ready && plan) plan->clean(ws);
    s->plan_ready = 0;
}
