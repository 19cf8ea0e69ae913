// hash_link.cpp: the hash link with the inner rows hashed (in memory or partitioned).
#include "exec/subquery/hash_link.h"

#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "exec/ejector/dist_calls.h"
#include "exec/expr/eval.h"
#include "exec/subquery/hash_link_ej.h"  // HASH_LINK_WHOLE_SET
#include "exec/join/hash_table.h"
#include "exec/subquery/link_rules.h"
#include "exec/subquery/sub_lk.h"
#include "storage/block/row.h"
#include "storage/sort/vfile.h"
#include "types/value.h"
#include "types/rows/value_hash_set.h"

struct HashLink::State {
    ScanState h;  // h.row: the outer input's cells while rows come, own_row at the end
    HashTab tab;
    OMVar* own_row;
    OMVar* key_vals;
    uint8_t prepared;
    int64_t n_inner;   // inner rows read (the set the predicate ranges over)
    uint8_t by_outer;  // this pass hashes the outer rows (dir 1, work memory sufficed)
    uint8_t started;   // dir 1: the walk of the marked rows has begun
    HashRow* list;     // dir 1: every hashed outer row, bucket by bucket
    HashRow* cursor;
};

HashLink::HashLink(int type, int op, Scan* outer_, Scan* inner_, int cmp_num_, Eval** cmp_exprs_, int* cmp_cols_,
                   SortCmpFn* cmp_funcs_, int key_num_, Eval** key_exprs_, Eval* filter, Eval* match_filter_,
                   uint16_t step, uint8_t consumer_input)
    : Scan(TAG_HASH_LINK, outer_->col_num, sizeof(State), consumer_input), sublk_type(type), rop(op), outer(outer_),
      inner(inner_), cmp_num(cmp_num_), cmp_exprs(cmp_exprs_), cmp_cols(cmp_cols_), cmp_funcs(cmp_funcs_),
      key_num(key_num_), key_exprs(key_exprs_), match_filter(match_filter_), dir(0) {
    node_no = step;
    filter2 = filter;
    dir = inner_->result_num > 1.5 * outer_->result_num ? 1 : 0;
}

HashLink::State* HashLink::st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

void HashLink::init(char* ws) {
    memset(ws + state_off, 0, sizeof(State));
    State* s = st(ws);
    hash_tab_init(&s->tab);
    s->own_row = link_cells(col_num);
    s->key_vals = link_cells(key_num);
    s->h.row = s->own_row;
    outer->init(ws);
    inner->init(ws);
}

bool HashLink::keys_equal(char* ws, OMVar* in) { return link_keys_equal(key_exprs, key_num, in, st(ws)->key_vals); }

// dir 1: the outer rows into the table; false (the table dropped) when work memory is
// refused, so that this execution hashes the inner rows instead.
bool HashLink::prepare_outer_table(char* ws) {
    State* s = st(ws);
    HashTab* t = &s->tab;
    if (outer->begin(ws)) {
        while (outer->next(ws)) {
            link_eval_keys(key_exprs, key_num, s->key_vals, ws);
            uint32_t h = hash_cells(s->key_vals, key_num, key_exprs);
            HashRow* r = hash_row_new(t, outer->state(ws)->row, outer->col_num);
            if (!r) {
                outer->stop(ws);
                hash_tab_stop(t);
                return false;
            }
            r->hash = h;
            hash_list_push(t, r);
        }
    }
    outer->stop(ws);
    build_hash_table(t);
    return true;
}

// dir 1: every inner row marks the hashed outer rows it is a candidate for; then the
// rows are chained bucket by bucket for next.
void HashLink::mark_outer_rows(char* ws) {
    State* s = st(ws);
    HashTab* t = &s->tab;
    OMVar* out = outer->state(ws)->row;
    s->n_inner = 0;
    if (inner->begin(ws)) {
        while (inner->next(ws)) {
            OMVar* in = inner->state(ws)->row;
            s->n_inner++;
            if (sublk_type == SUBLK_ALL && keys_are_compared()) {
                bool all_null = true;
                for (int i = 0; i < cmp_num && all_null; i++) all_null = var_is_null(&in[cmp_cols[i]]);
                if (all_null) {
                    s->h.at_end = 1;
                    break;
                }
            }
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
                if (!keys_equal(ws, in) || !op_cond_true(match_filter, ws)) continue;
                link_mark(sublk_type, m, [&] { return link_test(ws); });
            }
        }
    }
    inner->stop(ws);
    s->list = hash_chain_all(t);
    s->cursor = nullptr;
    s->started = 0;
}

// dir 1: the next hashed outer row whose marks make the predicate TRUE.
int HashLink::next_marked(char* ws) {
    State* s = st(ws);
    OMVar* out = outer->state(ws)->row;
    int k = sublk_type;
    for (;;) {
        HashRow* r = s->started ? (s->cursor ? s->cursor->next : nullptr) : s->list;
        s->started = 1;
        s->cursor = r;
        if (!r) {
            s->h.row = s->own_row;
            return 0;
        }
        if (!link_marks_qualify(k, r->row[0])) continue;
        srow2vars(r->srow(), out);
        // NULL IN or NOT IN a non-empty set is UNKNOWN, though no row marked it
        if (keys_are_compared() && s->n_inner > 0 && link_eval_keys(key_exprs, key_num, s->key_vals, ws)) continue;
        if (!op_cond_true(filter2, ws)) continue;
        s->h.row = out;
        return 1;
    }
}

void HashLink::prepare(char* ws) {
    State* s = st(ws);
    HashTab* t = &s->tab;
    s->n_inner = 0;
    s->by_outer = 0;
    if (dir == 1 && prepare_outer_table(ws)) {
        s->by_outer = 1;
        mark_outer_rows(ws);
        s->prepared = 1;
        return;
    }
    if (inner->begin(ws)) {
        int n = inner->col_num;
        while (inner->next(ws)) {
            OMVar* cells = inner->state(ws)->row;
            s->n_inner++;
            // NOT IN over a set holding a NULL is never TRUE: no outer row qualifies.
            if (sublk_type == SUBLK_ALL && keys_are_compared()) {
                bool all_null = true;
                for (int i = 0; i < cmp_num && all_null; i++) all_null = var_is_null(&cells[cmp_cols[i]]);
                if (all_null) {
                    s->h.at_end = 1;
                    break;
                }
            }
            hash_build_add(t, hash_cells(cells, key_num, key_exprs), cells, n);
        }
    }
    inner->stop(ws);
    if (!t->parti) {
        build_hash_table(t);
    } else {
        hash_parti_pause(t);
        if (outer->begin(ws)) {
            while (outer->next(ws)) {
                for (int i = 0; i < key_num; i++) {
                    var_clear(&s->key_vals[i]);
                    compute_expr(key_exprs[i], &s->key_vals[i], ws);
                }
                uint32_t h = hash_cells(s->key_vals, key_num, key_exprs);
                hash_parti_write(t, h, outer->state(ws)->row, outer->col_num, true);
            }
        }
        outer->stop(ws);
        hash_parti_pause(t);
    }
    s->prepared = 1;
}

int HashLink::begin(char* ws) {
    State* s = st(ws);
    s->h.n_rows = 0;
    if (op_const_not_true(filter2, ws)) {
        s->h.at_end = 1;
        return 0;
    }
    if (!s->prepared) prepare(ws);
    if (s->by_outer) {
        s->cursor = nullptr;
        s->started = 0;
        return 1;
    }
    s->h.row = outer->state(ws)->row;
    if (s->tab.parti) {
        parti_begin(&s->tab, 0);
        return 1;
    }
    return outer->begin(ws);
}

bool HashLink::fetch_outer(char* ws) {
    State* s = st(ws);
    HashTab* t = &s->tab;
    if (!t->parti) return outer->next(ws);
    for (;;) {
        uint32_t h;
        if (SRow* row = parti_next_probe(t, &h)) {
            srow2vars(row, outer->state(ws)->row);
            return true;
        }
        vf_release_buff(t->parti[t->cur_parti].probe);
        if (t->cur_parti + 1 >= t->n_parti) return false;
        parti_begin(t, t->cur_parti + 1);
    }
}

// The comparison of the current outer and inner rows by three-valued logic.
int HashLink::link_test(char* ws) const {
    return link_compare(cmp_exprs, cmp_num, cmp_cols, cmp_funcs, rop, inner->state(ws)->row, ws);
}

// Whether the current outer row makes the predicate TRUE.
bool HashLink::qualifies(char* ws) {
    State* s = st(ws);
    int k = sublk_type;
    if (link_eval_keys(key_exprs, key_num, s->key_vals, ws)) {
        // A NULL correlation key matches no row: the empty set's answer. When the key is
        // the compared value itself (IN, NOT IN), NULL against a non-empty set is UNKNOWN.
        if (keys_are_compared() && s->n_inner > 0) return false;
        return link_empty_set_true(k);
    }
    uint32_t h = hash_cells(s->key_vals, key_num, key_exprs);
    OMVar* in = inner->state(ws)->row;
    LinkDecision d(k);
    for (HashRow* r = hash_chain(&s->tab, h); r; r = r->next) {
        if (r->hash != h) continue;
        srow2vars(r->srow(), in);
        if (!keys_equal(ws, in) || !op_cond_true(match_filter, ws)) continue;
        int v = d.add([&] { return link_test(ws); });
        if (v >= 0) return v == 1;
    }
    return d.result();
}

int HashLink::next(char* ws) {
    State* s = st(ws);
    s->h.n_rows++;
    op_check_kill(this, ws);
    if (s->h.at_end) return 0;
    if (s->by_outer) return next_marked(ws);
    while (fetch_outer(ws)) {
        if (qualifies(ws) && op_cond_true(filter2, ws)) {
            s->h.row = outer->state(ws)->row;
            return 1;
        }
    }
    s->h.row = s->own_row;
    return 0;
}

void HashLink::pause(char* ws) {
    State* s = st(ws);
    if (s->tab.parti) hash_parti_pause(&s->tab);
    else if (!s->by_outer) outer->pause(ws);
}

void HashLink::stop(char* ws) {
    State* s = st(ws);
    if (!s->tab.parti && !s->by_outer) outer->stop(ws);
    hash_tab_stop(&s->tab);
    s->prepared = 0;
    s->by_outer = 0;
    s->list = s->cursor = nullptr;
    s->h.row = s->own_row;
}

void HashLink::clean(char* ws) {
    State* s = st(ws);
    outer->clean(ws);
    inner->clean(ws);
    link_free_cells(s->own_row, col_num);
    link_free_cells(s->key_vals, key_num);
    s->h.row = nullptr;
}

int HashLink::run(char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode,
                  int key_num_d, Eval** dkeys, XList* started, XList* placed) {
    uint16_t step = node_no;
    // NOT IN by value turns on a NULL anywhere in the set and on whether the set is empty:
    // every ejector gets the whole set and a share of the outer rows, neither hashed.
    bool whole = sublk_type == SUBLK_ALL && keys_are_compared();
    int inner_p = whole ? inner->run(ws, query, npe, pes, step, 0, DIST_EVERY, 0, nullptr, started, nullptr)
                        : inner->run(ws, query, npe, pes, step, 0, DIST_HASH_LEAD, key_num, nullptr, started, nullptr);
    int outer_p = whole ? outer->run(ws, query, npe, pes, step, 0, DIST_ROUND, 0, nullptr, started, nullptr)
                        : outer->run(ws, query, npe, pes, step, 0, DIST_HASH_KEYS, key_num, key_exprs, started, nullptr);
    TypeID* types = link_cmp_types(cmp_exprs, cmp_num);
    dist_calls->rmc_cre_hashlink_ej(ws, query, step, uint16_t(cons_step), para, uint8_t(mode), npe, pes,
                                    pe_unpack(cons_pe), key_num_d, dkeys, 0, nullptr, filter2, match_filter, sublk_type,
                                    rop, cmp_num, cmp_exprs, cmp_cols, types, key_num, key_exprs, 0,
                                    whole ? HASH_LINK_WHOLE_SET : 0, outer_p, inner_p, whole ? 0 : dir);
    eje_append_all(placed, npe, pes, step);
    return npe;
}
