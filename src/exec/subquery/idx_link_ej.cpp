// idx_link_ej.cpp: the index link ejector. The marking and deciding rules are the index
// link operator's (link_rules.h); keys match by their types' equality, as the operator's do,
// and a NULL key matches nothing.
#include "exec/subquery/idx_link_ej.h"

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/join/hash_table.h"
#include "exec/op_util.h"
#include "exec/scan/idx_scan_keys.h"
#include "exec/subquery/index_link.h"
#include "exec/subquery/link_rules.h"
#include "nodes/nodes.h"
#include "storage/btree/btree.h"
#include "storage/btree/btidx.h"  // g_debug_print
#include "storage/block/row.h"
#include "storage/scan/scan.h"
#include "storage/sort/vfile.h"

IdxLinkEj::IdxLinkEj(uint64_t query_id_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_,
                     uint8_t mode, int16_t charset_id_, int npe, const int16_t* pes, int aim_pe, int key_num_,
                     Eval** keys_, int target_num_, Eval** targets_, Eval* filter_, int kind_, int rop_, int cmp_num_,
                     Eval** cmp_exprs_, int* cmp_cols_, SortCmpFn* cmp_funcs_, int hash_num_, Eval** hash_exprs_,
                     Eval*, int, int senders, int dir_, Scan* scan_, int probe_num_, Eval** probe_exprs_)
    : DataEj(T_IdxLinkEj, query_id_, step_, aim_step_, lpu_, aim_pipe_, mode, charset_id_, npe, pes, aim_pe, key_num_,
             keys_, target_num_, targets_, filter_),
      kind(kind_),
      rop(rop_),
      dir(dir_),
      cmp_num(cmp_num_),
      cmp_exprs(cmp_exprs_),
      cmp_cols(cmp_cols_),
      cmp_funcs(cmp_funcs_),
      hash_num(hash_num_),
      hash_exprs(hash_exprs_ ? hash_exprs_ : cmp_exprs_),
      scan(scan_),
      probe_num(probe_num_),
      probe_exprs(probe_exprs_) {
    if (dir) {
        make_in_pipes(1, senders);
    } else {
        make_in_pipes(senders > 0 ? 2 : 1, 0);
        if (senders > 0) in_pipes[1].pending = senders;
    }
    batch.deg = npe > 0 ? uint32_t(npe) : 1;
}

// The B-tree index scan the arriving keys position: the scan itself, or the one under the
// sub-query's plan.
Scan* IdxLinkEj::probed_scan() const {
    Scan* idx = scan->tag == TAG_BT_IDX_SCAN ? scan : index_scan_under(scan);
    if (!idx) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    return idx;
}

// One batch: the arriving rows hashed (bucket count = rows), the index scan positioned on
// all their keys. Main rows come in batches of up to 10,000; sub-query rows all at once,
// so that every main row is decided once, over all its candidates. False when the pipe
// had no row left.
bool IdxLinkEj::prepare(char* ws) {
    XVector<Key*> keys;
    try {
        uint32_t n = ej_batch_read(this, &batch, dir ? 1 : 2, dir ? IDX_EJ_BATCH : 0, dir ? 1 : 2, probe_exprs,
                                   probe_num, ws, keys);
        if (n == 0) {
            free_search_keys(keys);
            return false;
        }
        ej_batch_build(&batch, n);
        // With a plan above it, the scan keeps these positions through the plan's begin.
        idx_scan_key_ops->begin_keys(probed_scan(), ws, keys);
    } catch (...) {
        free_search_keys(keys);
        throw;
    }
    free_search_keys(keys);
    return true;
}

// The scan's next row as a main row: packed into slot 1, hashed on the hash keys.
bool IdxLinkEj::next_main_row(char* ws, uint32_t& h) {
    if (!scan->next(ws)) return false;
    _curr_thd->row_slot1 = make_srow(scan->state(ws)->row, scan->col_num, &scan_row);
    h = ej_exprs_hash(hash_exprs, hash_num, ws);
    return true;
}

// The scan's next row as a sub-query row: packed into slot 2, hashed on its leading
// hash_num columns.
bool IdxLinkEj::next_sub_row(char* ws, uint32_t& h) {
    if (!scan->next(ws)) return false;
    OMVar* out = scan->state(ws)->row;
    _curr_thd->row_slot2 = make_srow(out, scan->col_num, &scan_row);
    h = ej_cells_hash(out, hash_num);
    return true;
}

int IdxLinkEj::link_test(const OMVar* sub, char* ws) {
    return link_compare(cmp_exprs, cmp_num, cmp_cols, cmp_funcs, rop, sub, ws);
}

// Whether stored row r (of hash h) and the current row form a matching pair, the main
// row in slot 1 and the sub-query row (columns `sub`) in slot 2: equal hashes, equal
// non-NULL keys, a TRUE link condition.
bool IdxLinkEj::candidate(HashRow* r, uint32_t h, const OMVar* sub, char* ws) {
    if (r->hash != h) return false;
    if (link_eval_keys(hash_exprs, hash_num, key_vals, ws)) return false;
    return link_keys_equal(hash_exprs, hash_num, sub, key_vals) && op_cond_true(filter, ws);
}

// Main rows arriving: the positioned sub-query's rows mark the batch's rows, which are
// then sent by their marks, bucket by bucket.
void IdxLinkEj::mark_batch(char* ws) {
    Thd* t = _curr_thd;
    try {
        if (scan->begin(ws)) {
            uint32_t h;
            while (next_sub_row(ws, h)) {
                const OMVar* sub = scan->state(ws)->row;
                for (HashRow* r = ej_batch_chain(&batch, h); r; r = r->next) {
                    uint8_t& m = r->row[0];
                    if ((kind == SUBLK_EXISTS || kind == SUBLK_NOT_EXISTS) && (m & HASH_MARK)) continue;
                    t->row_slot1 = r->srow();
                    if (!candidate(r, h, sub, ws)) continue;
                    link_mark(kind, m, [&] { return link_test(sub, ws); });
                }
            }
        }
    } catch (...) {
        scan->stop(ws);
        throw;
    }
    scan->stop(ws);
    for (uint32_t b = 0; b < batch.n_buckets; b++)
        for (HashRow* r = batch.buckets[b]; r; r = r->next) {
            bool pass = link_marks_qualify(kind, r->row[0]);
            r->row[0] &= uint8_t(~(HASH_MARK | HASH_MARK2));
            if (pass) send(ws, r->srow());
        }
}

// A stored sub-query row's columns.
const OMVar* IdxLinkEj::sub_row_cells(HashRow* r) {
    int n = srow_col_count(r->srow(), vf_srow_len(r->srow()));
    if (n > sub_cap) {
        link_free_cells(sub_cells, sub_cap);
        sub_cells = link_cells(n);
        sub_cap = n;
    }
    srow2vars(r->srow(), sub_cells);
    return sub_cells;
}

// Sub-query rows arriving: every main row the positioned scan yields is decided over its
// candidates and sent when the predicate is TRUE.
void IdxLinkEj::probe_main_rows(char* ws) {
    Thd* t = _curr_thd;
    try {
        uint32_t h;
        while (next_main_row(ws, h)) {
            LinkDecision d(kind);
            int v = -1;
            for (HashRow* r = ej_batch_chain(&batch, h); r && v < 0; r = r->next) {
                if (r->hash != h) continue;
                const OMVar* sub = sub_row_cells(r);
                t->row_slot2 = r->srow();
                if (!candidate(r, h, sub, ws)) continue;
                v = d.add([&] { return link_test(sub, ws); });
            }
            if (v < 0 ? d.result() : v == 1) send(ws, static_cast<SRow*>(var_data_w(&scan_row)));
        }
    } catch (...) {
        scan->stop(ws);
        throw;
    }
    scan->stop(ws);
}

// Hands a main row on unchanged, both row slots pointing at it meanwhile.
void IdxLinkEj::send(char* ws, SRow* row) {
    Thd* t = _curr_thd;
    SRow* s1 = t->row_slot1;
    SRow* s2 = t->row_slot2;
    t->row_slot1 = t->row_slot2 = row;
    try {
        eject_srow(ws, row, vf_srow_len(row));
    } catch (...) {
        t->row_slot1 = s1;
        t->row_slot2 = s2;
        throw;
    }
    t->row_slot1 = s1;
    t->row_slot2 = s2;
    sent++;
}

void IdxLinkEj::execute(char* ws) {
    bool keys_compared = hash_exprs == cmp_exprs;
    if ((!dir && (kind == SUBLK_NOT_EXISTS || kind == SUBLK_ALL || kind == SUBLK_UNIQUE)) ||
        (kind == SUBLK_ALL && keys_compared))
        om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    EjSlotGuard slots;
    key_vals = link_cells(hash_num);
    scan->init(ws);
    scan_ready = true;
    while (prepare(ws)) {
        if (dir) mark_batch(ws);
        else probe_main_rows(ws);
    }
    end_eject();
    if (g_debug_print)
        debug_printf("execute", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", step, lpu, aim_step, eje_mode,
                     int(sent));
}

void IdxLinkEj::clear(char* ws) {
    DataEj::clear(ws);
    var_clear(&scan_row);
    ej_batch_free(&batch);
    link_free_cells(key_vals, hash_num);
    link_free_cells(sub_cells, sub_cap);
    sub_cap = 0;
    if (scan_ready) scan->stop(ws);
    scan_ready = false;
}
