// hash_link_ej.cpp: the hash link ejector. Row slot 1 holds the outer row and slot 2 the
// sub-query row in both modes while the correlation keys, the link filter and the
// compared values run; a row is both slots while the filter runs and while it is sent.
// The predicate kinds answer by the rules the local hash link uses (link_rules.h), so a
// distributed plan gives the rows the serial one gives.
#include "exec/subquery/hash_link_ej.h"

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/ejector/row_slots.h"
#include "exec/subquery/link_rules.h"
#include "exec/op_util.h"
#include "nodes/nodes.h"
#include "storage/btree/btidx.h"  // g_debug_print
#include "storage/block/row.h"
#include "storage/sort/vfile.h"

HashLinkEj::HashLinkEj(uint64_t query_id_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_,
                       uint8_t mode, int16_t charset_id_, int npe, const int16_t* pes, int aim_pe, int key_num_,
                       Eval** keys_, Eval* filter_, int sublk_type_, int rop_, int cmp_num_, Eval** cmp_exprs_,
                       int32_t* cmp_cols_, SortCmpFn* cmp_funcs_, int hash_key_num_, Eval** hash_keys_,
                       Eval* link_filter_, int outer_senders, int sub_senders, int reverse_, int whole_set_)
    : DataEj(T_HashLinkEj, query_id_, step_, aim_step_, lpu_, aim_pipe_, mode, charset_id_, npe, pes, aim_pe,
             key_num_, keys_, 0, nullptr, filter_),
      sublk_type(sublk_type_), rop(rop_), cmp_num(cmp_num_), cmp_exprs(cmp_exprs_), cmp_cols(cmp_cols_),
      cmp_funcs(cmp_funcs_), hash_key_num(hash_key_num_), hash_keys(hash_keys_), link_filter(link_filter_),
      reverse(whole_set_ ? 0 : reverse_), whole_set(whole_set_ ? 1 : 0) {
    make_in_pipes(sub_senders > 0 ? 2 : 1, outer_senders);
    if (sub_senders > 0) in_pipes[1].pending = sub_senders;
}

// The build side (in-pipe 2 normally, in-pipe 1 in reverse) into the table, spilling
// when work memory refuses; after a spill the probe side goes to its partition files.
// The whole set: the sub-query rows come without a hash and are hashed here on their
// leading (compared) columns; a row of NULLs ends the reading, since NOT IN over a set
// holding a NULL is never TRUE.
void HashLinkEj::prepare(char* ws) {
    HashTab* t = &tab;
    int build = reverse ? 1 : 2;
    int probe = reverse ? 2 : 1;
    uint32_t h = 0;
    if (build <= in_num) {
        if (whole_set) {
            while (SRow* row = get_srow(build)) {
                int len = row_len;
                decode_sub(row, len);
                n_inner++;
                bool all_null = true;
                for (int i = 0; i < cmp_num && all_null; i++) all_null = var_is_null(&sub_cells[cmp_cols[i]]);
                if (all_null) {
                    none = true;
                    ended_early = 1;
                    return;
                }
                hash_build_add_row(t, hash_cells(sub_cells, hash_key_num, hash_keys), row, len);
            }
        } else {
            while (SRow* row = get_srow(build, h)) hash_build_add_row(t, h, row, row_len);
        }
    }
    if (!t->parti) {
        build_hash_table(t, ej_hash_bucket_count(t->n_held));
        return;
    }
    hash_parti_pause(t);
    if (probe <= in_num) {
        while (SRow* row = whole_set ? get_srow(probe) : get_srow(probe, h)) {
            // spilled, the set is not empty: an outer row with a NULL key is UNKNOWN
            if (whole_set && !outer_hash(ws, row, h)) continue;
            hash_parti_write_row(t, h, row, true);
        }
    }
    hash_parti_pause(t);
}

// The whole set: the hash of the outer row's keys, as the sub-query rows were hashed;
// false when a key is NULL.
bool HashLinkEj::outer_hash(char* ws, SRow* outer, uint32_t& h) {
    _curr_thd->row_slot1 = outer;
    if (link_eval_keys(hash_keys, hash_key_num, key_vals, ws)) return false;
    h = hash_cells(key_vals, hash_key_num, hash_keys);
    return true;
}

void HashLinkEj::decode_sub(const SRow* row, int len) {
    int n = srow_col_count(row, len);
    if (n > sub_cap) {
        link_free_cells(sub_cells, sub_cap);
        sub_cap = n;
        sub_cells = link_cells(n);
    }
    srow2vars(row, sub_cells);
}

// Whether the outer row in slot 1 (its keys in key_vals) and the sub-query row in slot 2
// (decoded) are a pair: every key equal by its type (a NULL equals nothing), then the
// link filter TRUE.
bool HashLinkEj::pair_matches(char* ws) {
    return link_keys_equal(hash_keys, hash_key_num, sub_cells, key_vals) && op_cond_true(link_filter, ws);
}

// Normal mode: whether the outer row passes, over the sub-query rows of its chain.
bool HashLinkEj::passes(char* ws, SRow* outer, uint32_t h) {
    Thd* t = _curr_thd;
    t->row_slot1 = outer;
    t->row_slot2 = nullptr;
    if (link_eval_keys(hash_keys, hash_key_num, key_vals, ws)) {
        // The whole set is here: NULL NOT IN a non-empty set is UNKNOWN. Otherwise a NULL
        // key has no partner: the answer over no rows.
        if (whole_set && n_inner > 0) return false;
        return link_empty_set_true(sublk_type);
    }
    if (whole_set) h = hash_cells(key_vals, hash_key_num, hash_keys);
    LinkDecision d(sublk_type);
    for (HashRow* r = hash_chain(&tab, h); r; r = r->next) {
        if (r->hash != h) continue;
        SRow* sub = r->srow();
        t->row_slot2 = sub;
        decode_sub(sub, vf_srow_len(sub));
        if (!pair_matches(ws)) continue;
        int v = d.add([&] { return link_compare(cmp_exprs, cmp_num, cmp_cols, cmp_funcs, rop, sub_cells, ws); });
        if (v >= 0) return v == 1;
    }
    return d.result();
}

// Reverse mode: the sub-query row marks the outer rows of its chain it is a pair with.
void HashLinkEj::mark(char* ws, SRow* sub, int len, uint32_t h) {
    Thd* t = _curr_thd;
    t->row_slot2 = sub;
    decode_sub(sub, len);
    for (HashRow* r = hash_chain(&tab, h); r; r = r->next) {
        if (r->hash != h) continue;
        uint8_t& m = r->row[0];
        if ((sublk_type == SUBLK_EXISTS || sublk_type == SUBLK_NOT_EXISTS) && (m & HASH_MARK)) continue;
        t->row_slot1 = r->srow();
        if (link_eval_keys(hash_keys, hash_key_num, key_vals, ws) || !pair_matches(ws)) continue;
        link_mark(sublk_type, m, [&] { return link_compare(cmp_exprs, cmp_num, cmp_cols, cmp_funcs, rop, sub_cells, ws); });
    }
}

// Reverse mode: the outer rows of the table whose marks make the predicate TRUE, bucket
// by bucket, each sent without its marks.
void HashLinkEj::send_marked(char* ws) {
    for (int64_t b = 0; b < tab.n_buckets; b++) {
        for (HashRow* r = tab.buckets[b]; r; r = r->next) {
            if (!link_marks_qualify(sublk_type, r->row[0])) continue;
            r->row[0] &= uint8_t(~(HASH_MARK | HASH_MARK2));
            produce(ws, r->srow(), vf_srow_len(r->srow()));
        }
    }
}

void HashLinkEj::produce(char* ws, SRow* row, int len) {
    Thd* t = _curr_thd;
    t->row_slot1 = t->row_slot2 = row;
    if (!op_cond_true(filter, ws)) return;
    eject_srow(ws, row, len);
    produced++;
}

void HashLinkEj::execute(char* ws) {
    {
        RowSlotsKept kept;
        // the whole set's rows carry no hash: this ejector's own hashes need no divisor
        hash_tab_init_ej(&tab, whole_set ? 1 : pe_num);
        key_vals = link_cells(hash_key_num);
        prepare(ws);
        uint32_t h = 0;
        if (none) {
            // no outer row passes: the outer rows are not read
        } else if (!tab.parti) {
            if (!reverse) {
                while (SRow* row = whole_set ? get_srow(1) : get_srow(1, h)) {
                    int len = row_len;
                    if (passes(ws, row, h)) produce(ws, row, len);
                }
            } else {
                if (in_num >= 2)
                    while (SRow* row = get_srow(2, h)) mark(ws, row, row_len, h);
                send_marked(ws);
            }
        } else {
            for (int p = 0; p < tab.n_parti; p++) {
                parti_begin(&tab, p);
                while (SRow* row = parti_next_probe(&tab, &h)) {
                    if (!reverse) {
                        if (passes(ws, row, h)) produce(ws, row, vf_srow_len(row));
                    } else {
                        mark(ws, row, vf_srow_len(row), h);
                    }
                }
                vf_release_buff(tab.parti[p].probe);
                if (reverse) send_marked(ws);
            }
        }
    }
    end_eject();
    if (g_debug_print)
        debug_printf("execute", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", step, lpu, aim_step, eje_mode,
                     int(produced));
}

void HashLinkEj::clear(char* ws) {
    DataEj::clear(ws);
    link_free_cells(sub_cells, sub_cap);
    sub_cap = 0;
    link_free_cells(key_vals, hash_key_num);
    hash_tab_free(&tab);
}
