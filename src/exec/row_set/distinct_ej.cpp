// distinct_ej.cpp: the DISTINCT ejector. Rows are compared by their stored bytes, as the
// producers' hashes that brought them here are taken over those bytes: two rows equal in
// value but not in bytes may have gone to different ejectors and are kept apart here too.
// The row hash extends the producer's hash with each value, so equal rows always share a
// bucket and, after a spill, a partition.
#include "exec/row_set/distinct_ej.h"

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "exec/expr/scratch_cells.h"
#include "core/containers/hash.h"
#include "storage/btree/btidx.h"  // g_debug_print
#include "storage/sort/vfile.h"

DistinctEj::DistinctEj(uint64_t query_id_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_,
                       uint8_t mode, int16_t charset_id_, int npe, const int16_t* pes, int aim_pe, int key_num_,
                       Eval** keys_, int target_num_, Eval** targets_, Eval* filter_, int senders, uint32_t buckets)
    : DataEj(EJ_TAG_DISTINCT, query_id_, step_, aim_step_, lpu_, aim_pipe_, mode, charset_id_, npe, pes, aim_pe,
             key_num_, keys_, target_num_, targets_, filter_),
      n_buckets(buckets ? buckets : 1) {
    make_in_pipes(1, senders);
}

void DistinctEj::send_collected(char* ws) {
    row_set_collect(&set, 0);
    Thd* t = _curr_thd;
    while (HashRow* r = row_set_next(&set)) {
        SRow* row = r->srow();
        t->row_slot1 = t->row_slot2 = row;
        eject_srow(ws, row, vf_srow_len(row));
        sent++;
    }
}

void DistinctEj::execute(char* ws) {
    const int n = target_num;
    by_bytes = static_cast<TypeID*>(mc_alloc0(curr_mem(), sizeof(TypeID) * size_t(n > 0 ? n : 1)));
    row_set_init(&set, n, by_bytes, false);
    set_open = true;
    row_set_open(&set, n_buckets);
    const uint32_t pe_div = pe_num > 0 ? pe_num : 1;
    Thd* t = _curr_thd;
    SRow* s1 = t->row_slot1;
    SRow* s2 = t->row_slot2;
    try {
        ScratchCells cells(n);
        uint32_t hash = 0;
        while (SRow* row = get_srow(1, hash)) {
            t->row_slot1 = row;
            cells.eval(targets, ws);
            t->row_slot1 = s1;
            int32_t h = int32_t(hash);
            for (int i = 0; i < n; i++) {
                const OMVar* c = &cells.cells[i];
                h = tag_hash(h, var_data(c), var_is_null(c) ? 0 : int(var_len(c)));
            }
            // Every row here has the same producer hash modulo the degree: it is divided
            // out before a bucket or a partition is chosen.
            row_set_add(&set, uint32_t(h) / pe_div, cells.cells);
        }
        if (row_set_spilled(&set)) {
            hash_parti_pause(&set.t);
            for (int p = 0; p < set.t.n_parti; p++) {
                row_set_load(&set, p, set.t.parti[p].n_build);
                send_collected(ws);
            }
        } else {
            send_collected(ws);
        }
    } catch (OMEx&) {
        t->row_slot1 = s1;
        t->row_slot2 = s2;
        throw;
    }
    t->row_slot1 = s1;
    t->row_slot2 = s2;
    end_eject();
    if (g_debug_print)
        debug_printf("execute", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", step, lpu, aim_step, eje_mode,
                     int(sent));
}

void DistinctEj::clear(char* ws) {
    DataEj::clear(ws);
    if (set_open) row_set_stop(&set);
    set_open = false;
    if (by_bytes) mc_free(by_bytes);
    by_bytes = nullptr;
}
