// set_oper_ej.cpp: the set operation ejector. Rows are compared by their packed bytes and
// bucketed by the hash their producer sent divided by the step's degree (every row that
// reaches this ejector has the same hash modulo the degree). INTERSECT ALL and EXCEPT ALL
// keep duplicates as SQL defines them: every left occurrence is kept and each right row
// marks one unmarked equal occurrence, so the marked rows are min(m, n) copies and the
// unmarked ones max(m - n, 0).
#include "exec/row_set/set_oper_ej.h"

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/thd.h"
#include "nodes/nodes.h"
#include "storage/btree/btidx.h"  // g_debug_print
#include "storage/sort/vfile.h"

SetOperEj::SetOperEj(uint64_t query_id_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_,
                     uint8_t mode, int16_t charset_id_, int npe, const int16_t* pes, int aim_pe, int key_num_,
                     Eval** keys_, int target_num_, Eval** targets_, Eval* filter_, int op_, bool all_, int senders1,
                     int senders2)
    : DataEj(T_SetOperEj, query_id_, step_, aim_step_, lpu_, aim_pipe_, mode, charset_id_, npe, pes, aim_pe, key_num_,
             keys_, target_num_, targets_, filter_),
      op(op_),
      all(all_) {
    make_in_pipes(senders2 > 0 ? 2 : 1, senders1);
    if (senders2 > 0) in_pipes[1].pending = senders2;
}

// A pipe this ejector was not given has no rows.
SRow* SetOperEj::next_in(int pipe, uint32_t& hash) { return pipe <= in_num ? get_srow(pipe, hash) : nullptr; }

// One row handed on with both row slots pointing at it, put back afterwards.
void SetOperEj::send_row(char* ws, SRow* row, int len) {
    Thd* t = _curr_thd;
    SRow* s1 = t->row_slot1;
    SRow* s2 = t->row_slot2;
    t->row_slot1 = t->row_slot2 = row;
    try {
        eject_srow(ws, row, len);
    } catch (OMEx&) {
        t->row_slot1 = s1;
        t->row_slot2 = s2;
        throw;
    }
    t->row_slot1 = s1;
    t->row_slot2 = s2;
    sent++;
}

// Collects the table's rows (0 all, 1 marked, 2 unmarked) bucket by bucket and sends them
// with their marks cleared.
void SetOperEj::send_stored(char* ws, int which) {
    row_set_collect(&set, which);
    while (HashRow* r = row_set_next(&set)) {
        r->row[0] &= uint8_t(~(HASH_MARK | HASH_MARK2));
        send_row(ws, r->srow(), vf_srow_len(r->srow()));
    }
}

void SetOperEj::execute(char* ws) {
    if (op == SETOP_UNION && all) {
        uint32_t h;
        for (int p = 1; p <= 2; p++)
            while (SRow* row = next_in(p, h)) send_row(ws, row, row_len);
    } else {
        int which = op == SETOP_UNION ? 0 : op == SETOP_INTERSECT ? 1 : op == SETOP_EXCEPT ? 2 : -1;
        bool keep_dups = all && op != SETOP_UNION;
        uint32_t deg = pe_num > 0 ? pe_num : 1;
        row_set_init(&set, 0, nullptr, keep_dups);
        set_open = true;
        row_set_open(&set, SETOP_EJ_BUCKETS);
        uint32_t h;
        while (SRow* row = next_in(1, h)) row_set_add_srow(&set, h / deg, row, row_len);
        if (op == SETOP_UNION)
            while (SRow* row = next_in(2, h)) row_set_add_srow(&set, h / deg, row, row_len);
        if (set.t.n_held == 0) {
            // Nothing on the left: the right input is not needed.
            if (op != SETOP_UNION) ended_early = 1;
        } else if (row_set_spilled(&set)) {
            hash_parti_pause(&set.t);
            if (op != SETOP_UNION) {
                while (SRow* row = next_in(2, h)) row_set_write_second_srow(&set, h / deg, row);
                hash_parti_pause(&set.t);
            }
            for (int p = 0; p < set.t.n_parti; p++) {
                row_set_load(&set, p, setop_parti_buckets(set.t.parti[p].n_build));
                if (op != SETOP_UNION) row_set_mark_second(&set, keep_dups);
                if (which >= 0) send_stored(ws, which);
            }
        } else {
            if (op != SETOP_UNION)
                while (SRow* row = next_in(2, h))
                    if (HashRow* r = row_set_find_srow(&set, h / deg, row, row_len, keep_dups)) r->row[0] |= HASH_MARK;
            if (which >= 0) send_stored(ws, which);
        }
    }
    end_eject();
    if (g_debug_print)
        debug_printf("execute", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", step, lpu, aim_step, eje_mode,
                     int(sent));
}

void SetOperEj::clear(char* ws) {
    DataEj::clear(ws);
    if (set_open) row_set_stop(&set);
    set_open = false;
}
