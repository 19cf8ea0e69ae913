// hash_join_ej.cpp: the hash join ejector. Row slot 1 holds the outer row and slot 2 the
// candidate inner row while the join filter, the filter and the targets run; an empty
// slot reads as NULL columns. The slots are put back when the run ends, also on an error.
#include "exec/join/hash_join_ej.h"

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/ejector/row_slots.h"
#include "nodes/nodes.h"
#include "storage/btree/btidx.h"  // g_debug_print
#include "storage/block/row.h"
#include "storage/sort/vfile.h"

HashJoinEj::HashJoinEj(uint64_t query_id_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_,
                       uint8_t mode, int16_t charset_id_, int npe, const int16_t* pes, int aim_pe, int key_num_,
                       Eval** keys_, int target_num_, Eval** targets_, Eval* filter_, int hash_key_num_,
                       Eval** outer_keys_, Eval** inner_keys_, Eval* join_filter_, JType type, int inner_senders,
                       int outer_senders)
    : DataEj(T_HashJoinEj, query_id_, step_, aim_step_, lpu_, aim_pipe_, mode, charset_id_, npe, pes, aim_pe,
             key_num_, keys_, target_num_, targets_, filter_),
      jtype(type), hash_key_num(hash_key_num_), outer_keys(outer_keys_), inner_keys(inner_keys_) {
    join_filter = join_filter_;
    make_in_pipes(inner_senders > 0 ? 2 : 1, outer_senders);
    if (inner_senders > 0) in_pipes[1].pending = inner_senders;
}

// The build side: every inner row kept (spilling when work memory refuses); in
// partition mode the outer rows are spread over their files before any join begins.
void HashJoinEj::prepare() {
    HashTab* t = &tab;
    uint32_t h = 0;
    if (in_num >= 2)
        while (SRow* row = get_srow(2, h)) hash_build_add_row(t, h, row, row_len);
    inner_rows = t->n_held;
    if (!t->parti) {
        build_hash_table(t, ej_hash_bucket_count(t->n_held));
        return;
    }
    hash_parti_pause(t);
    while (SRow* row = get_srow(1, h)) hash_parti_write_row(t, h, row, true);
    hash_parti_pause(t);
}

void HashJoinEj::produce(char* ws) {
    eject_result(ws);
    produced++;
}

// One outer row against the chain of its hash: a candidate qualifies on an equal hash
// and a TRUE join filter.
void HashJoinEj::probe(char* ws, SRow* outer, uint32_t h, bool keep_outer, bool mark_inner) {
    Thd* t = _curr_thd;
    t->row_slot1 = outer;
    bool matched = false;
    for (HashRow* r = hash_chain(&tab, h); r; r = r->next) {
        if (r->hash != h) continue;
        t->row_slot2 = r->srow();
        if (!op_cond_true(join_filter, ws)) continue;
        matched = true;
        if (mark_inner) r->row[0] |= HASH_MARK;
        if (jtype == JOIN_INNER || op_cond_true(filter, ws)) produce(ws);
    }
    if (keep_outer && !matched) {
        t->row_slot2 = nullptr;
        if (op_cond_true(filter, ws)) produce(ws);
    }
}

// The inner rows of the current table no outer row matched, bucket by bucket.
void HashJoinEj::unmatched_inner(char* ws) {
    Thd* t = _curr_thd;
    t->row_slot1 = nullptr;
    for (int64_t b = 0; b < tab.n_buckets; b++) {
        for (HashRow* r = tab.buckets[b]; r; r = r->next) {
            if (r->row[0] & HASH_MARK) continue;
            t->row_slot2 = r->srow();
            if (op_cond_true(filter, ws)) produce(ws);
        }
    }
}

void HashJoinEj::join(char* ws, bool keep_outer, bool mark_inner) {
    uint32_t h = 0;
    if (!tab.parti) {
        while (SRow* row = get_srow(1, h)) probe(ws, row, h, keep_outer, mark_inner);
        if (mark_inner) unmatched_inner(ws);
        return;
    }
    for (int p = 0; p < tab.n_parti; p++) {
        parti_begin(&tab, p);
        while (SRow* row = parti_next_probe(&tab, &h)) probe(ws, row, h, keep_outer, mark_inner);
        _curr_thd->row_slot1 = nullptr;
        vf_release_buff(tab.parti[p].probe);
        if (mark_inner) unmatched_inner(ws);
    }
}

void HashJoinEj::execute(char* ws) {
    {
        RowSlotsKept kept;
        hash_tab_init_ej(&tab, pe_num);
        prepare();
        switch (jtype) {
        case JOIN_INNER:
        case JOIN_RIGHT:
            // No inner row: nothing can be produced, and in-pipe 1 is left unread.
            if (!inner_rows) {
                ended_early = 1;
                break;
            }
            join(ws, false, jtype == JOIN_RIGHT);
            if (jtype == JOIN_INNER && g_debug_print)
                debug_printf("do_inner_join", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", step, lpu,
                             aim_step, eje_mode, int(produced));
            break;
        case JOIN_LEFT:
            join(ws, true, false);
            if (g_debug_print)
                debug_printf("do_left_join", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", step, lpu, aim_step,
                             eje_mode, int(produced));
            break;
        default: join(ws, true, true); break;
        }
    }
    end_eject();
}

void HashJoinEj::clear(char* ws) {
    DataEj::clear(ws);
    hash_tab_free(&tab);
}
