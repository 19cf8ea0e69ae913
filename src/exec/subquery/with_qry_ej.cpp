// with_qry_ej.cpp: the WITH query ejectors. The stored rows are the WITH operator's
// (with_qry_int.h); a part keeps them, its work memory and its spill file from the prepare
// call to its destruction, off the resource list of the thread that prepared it.
#include "exec/subquery/with_qry_ej.h"

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "exec/ejector/ej_trace.h"
#include "exec/expr/eval.h"
#include "exec/op_util.h"
#include "nodes/nodes.h"
#include "storage/block/row.h"
#include "storage/sort/vfile.h"

namespace {
constexpr uint32_t WITH_CHUNK = 8192;
}

WithQryEj::WithQryEj(uint64_t query_id_, uint16_t step_, uint8_t lpu_, int16_t charset_id_)
    : PinnedEj(T_WithQryEj, query_id_, step_, 0, lpu_, 0, 0, charset_id_, 0, nullptr, 0, 0, nullptr, 0, nullptr,
             nullptr) {
    running = 1;
    pthread_mutex_init(&read_mu, nullptr);
    own_mem = create_bin_mem(task_mem ? static_cast<MemCtx*>(task_mem) : g_mem, WITH_CHUNK, false);
}

WithQryEj::~WithQryEj() {
    with_rows_free(&store);
    prepared = spilled = 0;
    row_total = 0;
    if (own_mem) destroy_mem_ctx(own_mem);
    own_mem = nullptr;
    pthread_mutex_destroy(&read_mu);
}

void WithQryEj::setup(int n, Eval** outputs, int senders) {
    target_num = n;
    targets = outputs;
    target_cells = n > 0 ? static_cast<OMVar*>(ej_alloc(sizeof(OMVar) * size_t(n))) : nullptr;
    make_in_pipes(1, senders);
}

// The output values came from this thread's memory, which may be reset once the prepare
// call has answered: none is kept in the cells.
void WithQryEj::clear_values() {
    for (int i = 0; i < target_num; i++) var_clear(&target_cells[i]);
}

void WithQryEj::prepare() {
    if (prepared) return;
    Thd* t = _curr_thd;
    SRow* s1 = t->row_slot1;
    SRow* s2 = t->row_slot2;
    with_rows_open(&store, own_mem);
    char* ws = with_work_len > 0 ? static_cast<char*>(mc_alloc0(own_mem, size_t(with_work_len))) : nullptr;
    try {
        while (SRow* row = get_srow(1)) {
            t->row_slot1 = t->row_slot2 = row;
            for (int i = 0; i < target_num; i++) {
                var_clear(&target_cells[i]);
                compute_expr(targets[i], &target_cells[i], ws);
            }
            t->row_slot1 = s1;
            t->row_slot2 = s2;
            with_rows_add(&store, target_cells, target_num);
        }
        with_rows_done(&store);
    } catch (OMEx&) {
        t->row_slot1 = s1;
        t->row_slot2 = s2;
        clear_values();
        // Nothing half made stays behind for the readers or the clean call.
        with_rows_free(&store);
        if (ws) mc_free(ws);
        throw;
    }
    clear_values();
    with_rows_detach(&store);
    if (ws) mc_free(ws);
    row_total = uint64_t(store.n_rows);
    spilled = store.spilled;
    prepared = 1;
}

SRow* WithQryEj::next_row(OMVar& cell, long long& cursor) {
    int64_t pos = cursor;
    const SRow* r;
    if (store.spilled) {
        // The file's read position is shared by every reader of this part.
        pthread_mutex_lock(&read_mu);
        try {
            r = with_rows_next(&store, &cell, &pos);
        } catch (...) {
            pthread_mutex_unlock(&read_mu);
            throw;
        }
        pthread_mutex_unlock(&read_mu);
    } else {
        r = with_rows_next(&store, &cell, &pos);
    }
    cursor = pos;
    return const_cast<SRow*>(r);
}

WithRefEj::WithRefEj(uint64_t query_id_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_,
                     uint8_t mode, int16_t charset_id_, int npe, const int16_t* pes, int aim_pe, int key_num_,
                     Eval** keys_, int target_num_, Eval** targets_, Eval* filter_, uint16_t with_step_)
    : DataEj(T_WithRefEj, query_id_, step_, aim_step_, lpu_, aim_pipe_, mode, charset_id_, npe, pes, aim_pe,
             key_num_, keys_, target_num_, targets_, filter_),
      with_step(with_step_) {
    make_in_pipes(1, 0);
}

// The registry keeps the pins of every pinned part; a WITH query's part is the only kind.
WithQryEj* with_part_pin(uint64_t query_id, uint16_t step, uint8_t lpu) {
    return static_cast<WithQryEj*>(ej_part_pin(query_id, step, lpu));
}
void with_part_unpin(WithQryEj* part) { ej_part_unpin(part); }
void with_part_drop(uint64_t query_id, uint16_t step, uint8_t lpu) { ej_part_drop(query_id, step, lpu); }

void with_part_prepare(uint64_t query_id, uint16_t step, uint8_t lpu) {
    WithQryEj* part = with_part_pin(query_id, step, lpu);
    if (!part) return;
    try {
        part->prepare();
    } catch (OMEx&) {
        with_part_unpin(part);
        throw;
    }
    with_part_unpin(part);
}

void WithRefEj::execute(char* ws) {
    WithQryEj* part = with_part_pin(query_id, with_step, lpu);
    struct Unpin {
        WithQryEj* p;
        ~Unpin() {
            if (p) with_part_unpin(p);
        }
    } unpin{part};
    if (!part || !part->prepared) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    Thd* t = _curr_thd;
    SRow* s0 = t->cur_srow;
    SRow* s1 = t->row_slot1;
    SRow* s2 = t->row_slot2;
    OMVar cell{};
    long long cursor = -1;
    int64_t sent = 0;
    try {
        while (SRow* row = part->next_row(cell, cursor)) {
            t->cur_srow = row;
            if (op_cond_true(filter, ws)) {
                eject_result(ws);
                sent++;
            }
            t->cur_srow = s0;
        }
    } catch (OMEx&) {
        t->cur_srow = s0;
        t->row_slot1 = s1;
        t->row_slot2 = s2;
        var_clear(&cell);
        throw;
    }
    var_clear(&cell);
    end_eject();
    ej_debug_trace(this, sent);
}
