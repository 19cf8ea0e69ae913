// index_link.cpp: the index link: batches of outer rows marked by the rows of a positioned
// sub-query (dir 1), or outer index rows decided against the hashed sub-query rows (dir 0).
#include "exec/subquery/index_link.h"

#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "exec/ejector/dist_calls.h"
#include "exec/expr/eval.h"
#include "exec/group/aggr.h"
#include "exec/group/hash_group.h"
#include "exec/group/sort_group.h"
#include "exec/join/hash_table.h"
#include "exec/order/order_by.h"
#include "exec/row_set/distinct.h"
#include "exec/scan/idx_scan_keys.h"
#include "exec/subquery/link_rules.h"
#include "exec/subquery/sub_lk.h"
#include "exec/subquery/sub_qry.h"
#include "storage/btree/btree.h"
#include "types/rows/value_hash_set.h"
#include "types/value.h"

// What an execution is doing.
enum : uint8_t {
    LINK_IDLE = 0,  // nothing prepared, or ended
    LINK_MARKED,    // dir 1: batches of marked outer rows
    LINK_PROBE,     // outer rows decided one by one against the hashed sub-query rows
    LINK_ALL,       // every outer row qualifies (no sub-query row can be a candidate)
};

struct IndexLink::State {
    ScanState h;  // h.row: the outer input's cells while rows come, own_row at the end
    HashTab tab;  // the batch: rows in SGA work memory, one bucket per row
    OMVar* own_row;
    OMVar* key_vals;
    int64_t n_inner;     // LINK_PROBE: sub-query rows read (the set the predicate ranges over)
    HashRow* list;       // LINK_MARKED: every row of the batch, bucket by bucket
    HashRow* cursor;     // the chained row last looked at
    uint8_t started;     // the walk of the chain has begun
    uint8_t mode;        // LINK_*
    uint8_t outer_done;  // LINK_MARKED: the outer input has ended
};

IndexLink::IndexLink(int type, int op, Scan* outer_, Scan* inner_, int cmp_num_, Eval** cmp_exprs_, int* cmp_cols_,
                     SortCmpFn* cmp_funcs_, int key_num_, Eval** key_exprs_, int dir_, int idx_key_num_,
                     Eval** idx_key_exprs_, Eval* match_filter_, uint16_t step, uint8_t consumer_input)
    : Scan(TAG_INDEX_LINK, outer_->col_num, sizeof(State), consumer_input), match_filter(match_filter_),
      sublk_type(type), rop(op), outer(outer_), inner(inner_), cmp_num(cmp_num_), cmp_exprs(cmp_exprs_),
      cmp_cols(cmp_cols_), cmp_funcs(cmp_funcs_), key_num(key_num_), key_exprs(key_exprs_), dir(dir_),
      idx_key_num(idx_key_num_), idx_key_exprs(idx_key_exprs_) {
    node_no = step;
}

IndexLink::State* IndexLink::st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

void IndexLink::init(char* ws) {
    memset(ws + state_off, 0, sizeof(State));
    State* s = st(ws);
    hash_tab_init(&s->tab);
    s->own_row = link_cells(col_num);
    s->key_vals = link_cells(key_num);
    s->h.row = s->own_row;
    outer->init(ws);
    inner->init(ws);
}

namespace {

// The one input of a single-input operator; null for any other kind.
Scan* single_input(Scan* s) {
    if (auto* q = dynamic_cast<SubQry*>(s)) return q->input;
    if (auto* d = dynamic_cast<Distinct*>(s)) return d->child;
    if (auto* g = dynamic_cast<HashGroup*>(s)) return g->child;
    if (auto* o = dynamic_cast<OrderBy*>(s)) return o->input;
    if (auto* a = dynamic_cast<Aggr*>(s)) return a->child;
    if (auto* g = dynamic_cast<SortGroup*>(s)) return g->child;
    return nullptr;
}

}  // namespace

Scan* index_scan_under(Scan* plan) {
    Scan* child = single_input(plan);
    Scan* idx = child;
    if (child && child->tag != TAG_BT_IDX_SCAN) idx = single_input(child);
    return idx && idx->tag == TAG_BT_IDX_SCAN ? idx : nullptr;
}

Scan* IndexLink::index_under_inner() const {
    Scan* idx = index_scan_under(inner);
    // A plan of another shape cannot be positioned on the batch's keys.
    if (!idx) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    return idx;
}

// The comparison of the current outer and inner rows by three-valued logic.
int IndexLink::link_test(char* ws) const {
    return link_compare(cmp_exprs, cmp_num, cmp_cols, cmp_funcs, rop, inner->state(ws)->row, ws);
}

// dir 1: reads the next batch of outer rows, positions the index scan under the sub-query
// on their keys and lets the sub-query's rows mark them; false when the outer input has
// no more rows.
bool IndexLink::prepare_batch(char* ws) {
    State* s = st(ws);
    HashTab* t = &s->tab;
    hash_tab_stop(t);
    s->list = s->cursor = nullptr;
    s->started = 0;
    if (s->outer_done) return false;
    XVector<Key*> keys;
    try {
        int n = 0;
        OMVar* cells = outer->state(ws)->row;
        while (n < IDXLINK_BATCH) {
            if (!outer->next(ws)) {
                s->outer_done = 1;
                break;
            }
            link_eval_keys(key_exprs, key_num, s->key_vals, ws);
            HashRow* r = hash_row_sga(t, hash_cells(s->key_vals, key_num, key_exprs), cells, outer->col_num);
            // The index link does not spill: a batch must fit work memory.
            if (!r) om_raise2(ERR_LVL_ERROR, ERR_SGA_ALLOC);
            hash_list_push(t, r);
            keys.append(make_search_key(idx_key_exprs, idx_key_num, ws));
            n++;
        }
        if (!n) {
            keys.clear();
            return false;
        }
        build_hash_table(t);
        // The keys-given flag lives in the scan's state of this execution: inner's begin
        // reaches the scan and keeps these positions.
        idx_scan_key_ops->begin_keys(index_under_inner(), ws, keys);
    } catch (...) {
        free_search_keys(keys);
        throw;
    }
    free_search_keys(keys);
    mark_batch(ws);
    return true;
}

// dir 1: every row of the positioned sub-query marks the batched rows it is a candidate
// for; then the batch is chained bucket by bucket for next.
void IndexLink::mark_batch(char* ws) {
    State* s = st(ws);
    HashTab* t = &s->tab;
    OMVar* out = outer->state(ws)->row;
    try {
        if (inner->begin(ws)) {
            while (inner->next(ws)) {
                OMVar* in = inner->state(ws)->row;
                bool null_key = false;
                for (int i = 0; i < key_num; i++) null_key |= var_is_null(&in[i]);
                if (null_key) continue;
                uint32_t h = hash_cells(in, key_num, key_exprs);
                for (HashRow* r = hash_chain(t, h); r; r = r->next) {
                    if (r->hash != h) continue;
                    uint8_t& m = r->row[0];
                    if ((sublk_type == SUBLK_EXISTS || sublk_type == SUBLK_NOT_EXISTS) && (m & HASH_MARK)) continue;
                    srow2vars(r->srow(), out);
                    link_eval_keys(key_exprs, key_num, s->key_vals, ws);
                    if (!link_keys_equal(key_exprs, key_num, in, s->key_vals) || !op_cond_true(match_filter, ws))
                        continue;
                    link_mark(sublk_type, m, [&] { return link_test(ws); });
                }
            }
        }
    } catch (...) {
        inner->stop(ws);
        throw;
    }
    inner->stop(ws);
    s->list = hash_chain_all(t);
    s->cursor = nullptr;
    s->started = 0;
}

// dir 1: the next batched row whose marks make the predicate TRUE, batch after batch.
int IndexLink::next_marked(char* ws) {
    State* s = st(ws);
    OMVar* out = outer->state(ws)->row;
    for (;;) {
        HashRow* r = s->started ? (s->cursor ? s->cursor->next : nullptr) : s->list;
        s->started = 1;
        s->cursor = r;
        if (!r) {
            if (prepare_batch(ws)) continue;
            return 0;
        }
        if (!link_marks_qualify(sublk_type, r->row[0])) continue;
        srow2vars(r->srow(), out);
        return 1;
    }
}

// The sub-query's rows, every one, into the table; then the outer input started: keyed
// on the rows' index keys (dir 0, kinds that need a candidate), or from its own start.
// False when no outer row can qualify.
bool IndexLink::prepare_probe(char* ws, bool keyed) {
    State* s = st(ws);
    HashTab* t = &s->tab;
    s->n_inner = 0;
    XVector<Key*> keys;
    try {
        try {
            if (inner->begin(ws)) {
                while (inner->next(ws)) {
                    OMVar* cells = inner->state(ws)->row;
                    s->n_inner++;
                    // NOT IN over a set holding a NULL is never TRUE: no outer row qualifies.
                    if (sublk_type == SUBLK_ALL && keys_are_compared()) {
                        bool all_null = true;
                        for (int i = 0; i < cmp_num && all_null; i++) all_null = var_is_null(&cells[cmp_cols[i]]);
                        if (all_null) {
                            inner->stop(ws);
                            hash_tab_stop(t);
                            return false;
                        }
                    }
                    HashRow* r = hash_row_sga(t, hash_cells(cells, key_num, key_exprs), cells, inner->col_num);
                    if (!r) om_raise2(ERR_LVL_ERROR, ERR_SGA_ALLOC);
                    hash_list_push(t, r);
                    if (keyed) keys.append(make_search_key(idx_key_exprs, idx_key_num, ws));
                }
            }
        } catch (...) {
            inner->stop(ws);
            throw;
        }
        inner->stop(ws);
        build_hash_table(t);
        int more;
        if (!keyed) more = outer->begin(ws);
        else if (s->n_inner == 0) more = 0;
        else more = idx_scan_key_ops->begin_keys(outer, ws, keys);
        free_search_keys(keys);
        return more != 0;
    } catch (...) {
        free_search_keys(keys);
        throw;
    }
}

// Whether the predicate is TRUE for the current outer row, over its candidates among
// the hashed sub-query rows.
bool IndexLink::qualifies(char* ws) {
    State* s = st(ws);
    if (link_eval_keys(key_exprs, key_num, s->key_vals, ws)) {
        // A NULL correlation key matches no row: the empty set's answer. When the key is
        // the compared value itself (IN, NOT IN), NULL against a non-empty set is UNKNOWN.
        if (keys_are_compared() && s->n_inner > 0) return false;
        return link_empty_set_true(sublk_type);
    }
    uint32_t h = hash_cells(s->key_vals, key_num, key_exprs);
    OMVar* in = inner->state(ws)->row;
    LinkDecision d(sublk_type);
    for (HashRow* r = hash_chain(&s->tab, h); r; r = r->next) {
        if (r->hash != h) continue;
        srow2vars(r->srow(), in);
        if (!link_keys_equal(key_exprs, key_num, in, s->key_vals) || !op_cond_true(match_filter, ws)) continue;
        int v = d.add([&] { return link_test(ws); });
        if (v >= 0) return v == 1;
    }
    return d.result();
}

int IndexLink::begin(char* ws) {
    State* s = st(ws);
    s->h.n_rows = 0;
    s->h.at_end = 0;
    s->mode = LINK_IDLE;
    s->outer_done = 0;
    s->h.row = s->own_row;
    hash_tab_stop(&s->tab);
    s->list = s->cursor = nullptr;
    s->started = 0;
    int k = sublk_type;
    if (k == SUBLK_EXPR || k == SUBLK_MATCH) return 0;  // never a link's kind: no row
    if (op_const_not_true(match_filter, ws)) {
        // No sub-query row can be a candidate: the empty set's answer for every outer row.
        if (!link_empty_set_true(k)) return 0;
        s->mode = LINK_ALL;
        s->h.row = outer->state(ws)->row;
        return outer->begin(ws);
    }
    if (dir == 1 && !(k == SUBLK_ALL && keys_are_compared())) {
        if (!outer->begin(ws)) return 0;
        s->mode = LINK_MARKED;
        if (!prepare_batch(ws)) {
            s->mode = LINK_IDLE;
            return 0;
        }
        return 1;
    }
    // dir 0 reads every sub-query row, so that each outer row is decided once over all its
    // candidates; the outer index scan is positioned on their keys when only rows with a
    // candidate can qualify, and read from its own start when rows without one qualify
    // too. NOT IN over keys that are the compared values needs the whole sub-query (its
    // NULLs, whether it is empty) in either direction.
    bool keyed = dir == 0 && !link_empty_set_true(k);
    if (keyed && outer->tag != TAG_BT_IDX_SCAN) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    if (!prepare_probe(ws, keyed)) return 0;
    s->mode = LINK_PROBE;
    s->h.row = outer->state(ws)->row;
    return 1;
}

int IndexLink::next(char* ws) {
    State* s = st(ws);
    s->h.n_rows++;
    op_check_kill(this, ws);
    if (s->h.at_end) return 0;
    int got = 0;
    switch (s->mode) {
    case LINK_MARKED: got = next_marked(ws); break;
    case LINK_ALL: got = outer->next(ws); break;
    case LINK_PROBE:
        while (outer->next(ws))
            if (qualifies(ws)) {
                got = 1;
                break;
            }
        break;
    default: break;
    }
    if (got) {
        s->h.row = outer->state(ws)->row;
        return 1;
    }
    s->h.at_end = 1;
    s->h.row = s->own_row;
    return 0;
}

void IndexLink::pause(char* ws) {
    outer->pause(ws);
    inner->pause(ws);
}

void IndexLink::stop(char* ws) {
    State* s = st(ws);
    outer->stop(ws);
    inner->stop(ws);
    hash_tab_stop(&s->tab);
    s->list = s->cursor = nullptr;
    s->started = 0;
    s->mode = LINK_IDLE;
    s->h.row = s->own_row;
}

void IndexLink::clean(char* ws) {
    State* s = st(ws);
    outer->clean(ws);
    inner->clean(ws);
    link_free_cells(s->own_row, col_num);
    link_free_cells(s->key_vals, key_num);
    s->h.row = nullptr;
}

int IndexLink::run(char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode,
                   int key_num_d, Eval** dkeys, XList* started, XList* placed) {
    uint16_t step = node_no;
    // The batched side is dealt by key; the index side runs where its rows arrive.
    int p = dir == 1 ? outer->run(ws, query, npe, pes, step, 0, DIST_HASH_KEYS, key_num, key_exprs, started, nullptr)
                     : inner->run(ws, query, npe, pes, step, 0, DIST_HASH_LEAD, key_num, nullptr, started, nullptr);
    TypeID* types = link_cmp_types(cmp_exprs, cmp_num);
    dist_calls->rmc_cre_idxlink_ej(ws, query, step, uint16_t(cons_step), para, uint8_t(mode), npe, pes,
                                   pe_unpack(cons_pe), key_num_d, dkeys, 0, nullptr, match_filter, sublk_type, rop,
                                   cmp_num, cmp_exprs, cmp_cols, types, key_num, key_exprs, match_type, p, dir,
                                   dir == 1 ? inner : outer, idx_key_num, idx_key_exprs);
    eje_append_all(placed, npe, pes, step);
    return npe;
}
