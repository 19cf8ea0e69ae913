// idx_join_ej.cpp: the index join ejector. While joining, row slot 1 holds the index row
// (packed from the scan's outputs) and slot 2 the arriving row; a candidate matches on an
// equal hash and a TRUE join condition (which carries the key equality).
#include "exec/join/idx_join_ej.h"

#include <pthread.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/thd.h"
#include "exec/join/hash_table.h"
#include "exec/op_util.h"
#include "exec/scan/idx_scan_keys.h"
#include "nodes/nodes.h"
#include "storage/btree/btree.h"
#include "storage/btree/btidx.h"  // g_debug_print
#include "storage/block/row.h"
#include "storage/scan/scan.h"

IdxJoinEj::IdxJoinEj(uint64_t query_id_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_,
                     uint8_t mode, int16_t charset_id_, int npe, const int16_t* pes, int aim_pe, int key_num_,
                     Eval** keys_, int target_num_, Eval** targets_, Eval* filter_, Scan* index_, int probe_num_,
                     Eval** probe_keys_, int hash_num_, Eval** index_hash_keys_, Eval** outer_hash_keys_,
                     Eval* join_cond, int jtype_, int senders)
    : DataEj(T_IdxJoinEj, query_id_, step_, aim_step_, lpu_, aim_pipe_, mode, charset_id_, npe, pes, aim_pe, key_num_,
             keys_, target_num_, targets_, filter_),
      jtype(jtype_),
      probe_num(probe_num_),
      hash_num(hash_num_),
      probe_keys(probe_keys_),
      index(index_),
      index_hash_keys(index_hash_keys_),
      outer_hash_keys(outer_hash_keys_) {
    join_filter = join_cond;
    make_in_pipes(senders > 0 ? 2 : 1, 0);
    if (senders > 0) in_pipes[1].pending = senders;
    batch.deg = npe > 0 ? uint32_t(npe) : 1;
}

// One batch: up to 10,000 arriving rows in a table of n + 10 buckets, the index scan
// started on all their keys. False when in-pipe 2 had no row left.
bool IdxJoinEj::prepare(char* ws) {
    XVector<Key*> keys;
    try {
        uint32_t n = ej_batch_read(this, &batch, 2, IDX_EJ_BATCH, 2, probe_keys, probe_num, ws, keys);
        if (n == 0) {
            free_search_keys(keys);
            return false;
        }
        ej_batch_build(&batch, n + 10);
        idx_scan_key_ops->begin_keys(index, ws, keys);
    } catch (...) {
        free_search_keys(keys);
        throw;
    }
    free_search_keys(keys);
    return true;
}

// The next index row of the batch, packed into slot 1, and its hash.
bool IdxJoinEj::next_index_row(char* ws, uint32_t& h) {
    if (!index->next(ws)) return false;
    _curr_thd->row_slot1 = make_srow(index->state(ws)->row, index->col_num, &index_row);
    h = ej_exprs_hash(index_hash_keys, hash_num, ws);
    return true;
}

// A candidate in slot 2: the same hash and, when there is one, a TRUE join condition.
bool IdxJoinEj::matches(HashRow* cand, uint32_t h, char* ws) {
    if (cand->hash != h) return false;
    _curr_thd->row_slot2 = cand->srow();
    return op_cond_true(join_filter, ws);
}

void IdxJoinEj::send(char* ws) {
    eject_result(ws);
    sent++;
}

void IdxJoinEj::do_inner_join(char* ws) {
    while (prepare(ws)) {
        uint32_t h;
        while (next_index_row(ws, h))
            for (HashRow* r = ej_batch_chain(&batch, h); r; r = r->next)
                if (matches(r, h, ws)) send(ws);
    }
    if (g_debug_print)
        debug_printf("do_inner_join", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", step, lpu, aim_step,
                     eje_mode, int(sent));
}

// The arriving row is preserved: a candidate that passes the join condition is matched
// (before the filter is looked at); after the batch's index rows, its unmatched rows
// follow with the index side NULL.
void IdxJoinEj::do_right_join(char* ws) {
    Thd* t = _curr_thd;
    while (prepare(ws)) {
        uint32_t h;
        while (next_index_row(ws, h))
            for (HashRow* r = ej_batch_chain(&batch, h); r; r = r->next) {
                if (!matches(r, h, ws)) continue;
                r->row[0] |= HASH_MARK;
                if (op_cond_true(filter, ws)) send(ws);
            }
        t->row_slot1 = nullptr;
        ScanState* is = index->state(ws);
        is->no_row = 1;  // reads of the index scan's columns are NULL too
        try {
            for (uint32_t b = 0; b < batch.n_buckets; b++)
                for (HashRow* r = batch.buckets[b]; r; r = r->next) {
                    if (r->row[0] & HASH_MARK) continue;
                    t->row_slot2 = r->srow();
                    if (op_cond_true(filter, ws)) send(ws);
                }
        } catch (...) {
            is->no_row = 0;
            throw;
        }
        is->no_row = 0;
    }
    if (g_debug_print)
        debug_printf("do_right_join", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", step, lpu, aim_step,
                     eje_mode, 0);
}

void IdxJoinEj::execute(char* ws) {
    // Preserving the index side needs every index row, which the probes do not give.
    if (jtype == JOIN_LEFT || jtype == JOIN_FULL) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    EjSlotGuard slots;
    pthread_mutex_lock(&eje_mutex);
    try {
        index->init(ws);
    } catch (...) {
        pthread_mutex_unlock(&eje_mutex);
        throw;
    }
    pthread_mutex_unlock(&eje_mutex);
    index_ready = true;
    if (jtype == JOIN_INNER) do_inner_join(ws);
    else do_right_join(ws);
    end_eject();
}

void IdxJoinEj::clear(char* ws) {
    DataEj::clear(ws);
    ej_batch_free(&batch);
    var_clear(&index_row);
    if (index_ready) index->stop(ws);
    index_ready = false;
}
