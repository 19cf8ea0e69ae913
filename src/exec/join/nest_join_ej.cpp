// nest_join_ej.cpp: the nested-loop join ejector. Row slot 1 holds the outer row and
// slot 2 the inner row while the join filter and the targets run; an empty slot reads as
// NULL columns. The slots are put back when the run ends, also on an error.
#include "exec/join/nest_join_ej.h"

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/ejector/row_slots.h"
#include "nodes/nodes.h"
#include "storage/btree/btidx.h"  // g_debug_print
#include "storage/block/row.h"
#include "storage/sort/vfile.h"
#include "types/value.h"

// What one run holds: the inner rows' file and count, the cell each is read back into,
// and (full joins) one matched bit per inner row in file order.
struct NestJoinEj::Run {
    VFile* file = nullptr;
    int64_t n_inner = 0;
    OMVar cell{};
    uint8_t* bitmap = nullptr;

    void rewind() { vf_seek(file, 0, 0); }
    SRow* next() { return vf_read_row1(file, &cell) ? static_cast<SRow*>(var_data_w(&cell)) : nullptr; }
    Run() = default;
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run() { release(); }
    void release() {
        if (file) delete_vfile(file);
        file = nullptr;
        if (bitmap) mc_free(bitmap);
        bitmap = nullptr;
        var_clear(&cell);
    }
};

NestJoinEj::NestJoinEj(uint64_t query_id_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_,
                       uint8_t mode, int16_t charset_id_, int npe, const int16_t* pes, int aim_pe, int key_num_,
                       Eval** keys_, int target_num_, Eval** targets_, Eval* filter_, Eval* join_filter_, JType type,
                       int inner_senders, int outer_senders)
    : DataEj(T_NestJoinEj, query_id_, step_, aim_step_, lpu_, aim_pipe_, mode, charset_id_, npe, pes, aim_pe, key_num_,
             keys_, target_num_, targets_, filter_),
      jtype(type) {
    join_filter = join_filter_;
    make_in_pipes(inner_senders > 0 ? 2 : 1, outer_senders);
    if (inner_senders > 0) in_pipes[1].pending = inner_senders;
}

void NestJoinEj::inner_join(char* ws, Run& r) {
    Thd* t = _curr_thd;
    while (SRow* outer = get_srow(1)) {
        t->row_slot1 = outer;
        if (!r.n_inner) continue;  // every outer row is still read
        r.rewind();
        while (SRow* inner = r.next()) {
            t->row_slot2 = inner;
            if (op_cond_true(join_filter, ws)) eject_result(ws);
        }
    }
}

void NestJoinEj::left_join(char* ws, Run& r) {
    Thd* t = _curr_thd;
    while (SRow* outer = get_srow(1)) {
        t->row_slot1 = outer;
        bool matched = false;
        if (r.n_inner) {
            r.rewind();
            while (SRow* inner = r.next()) {
                t->row_slot2 = inner;
                if (!op_cond_true(join_filter, ws)) continue;
                matched = true;
                if (op_cond_true(filter, ws)) eject_result(ws);
            }
        }
        if (matched) continue;
        t->row_slot2 = nullptr;
        if (op_cond_true(filter, ws)) eject_result(ws);
    }
}

void NestJoinEj::full_join(char* ws, Run& r) {
    Thd* t = _curr_thd;
    r.bitmap = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(r.n_inner / 8 + 1)));
    while (SRow* outer = get_srow(1)) {
        t->row_slot1 = outer;
        bool matched = false;
        r.rewind();
        int64_t i = 0;
        for (SRow* inner; (inner = r.next()); i++) {
            t->row_slot2 = inner;
            if (!op_cond_true(join_filter, ws)) continue;
            r.bitmap[i >> 3] |= uint8_t(1u << (i & 7));
            matched = true;
            if (op_cond_true(filter, ws)) eject_result(ws);
        }
        if (matched) continue;
        t->row_slot2 = nullptr;
        if (op_cond_true(filter, ws)) eject_result(ws);
    }
    t->row_slot1 = nullptr;
    r.rewind();
    int64_t i = 0;
    for (SRow* inner; (inner = r.next()); i++) {
        if (r.bitmap[i >> 3] & (1u << (i & 7))) continue;
        t->row_slot2 = inner;
        if (op_cond_true(filter, ws)) eject_result(ws);
    }
}

void NestJoinEj::execute(char* ws) {
    {
        RowSlotsKept kept;
        Run r;  // the file goes when the run ends, also by an error
        r.file = create_vfile(true);
        if (in_num >= 2) {
            while (SRow* row = get_srow(2)) {
                vf_write_srow1(r.file, row);
                r.n_inner++;
            }
        }
        switch (jtype) {
        case JOIN_INNER: inner_join(ws, r); break;
        case JOIN_LEFT: left_join(ws, r); break;
        case JOIN_FULL: full_join(ws, r); break;
        default: break;  // another type produces nothing and leaves in-pipe 1 unread
        }
        if (g_debug_print)
            debug_printf("execute", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", step, lpu, aim_step, eje_mode,
                         0);
    }
    end_eject();
}
