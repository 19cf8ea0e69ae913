// with_qry.cpp: WITH queries materialised once per execution and the references reading
// them.
#include "exec/subquery/with_qry.h"

#include <vector>

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/threads/sga.h"
#include "core/base/thd.h"
#include "exec/ejector/dist_calls.h"
#include "exec/expr/eval.h"
#include "exec/subquery/with_qry_int.h"
#include "storage/block/row.h"
#include "storage/sort/vfile.h"
#include "types/value.h"

// Lives in the workspace at state_off. Both `prepared` and `rows.ready` are tested before this
// code first writes them, so the workspace has to start out zeroed.
struct WithQry::State {
    WithRows rows;
    uint8_t prepared;
};

// --- the stored rows (with_qry_int.h)

void with_rows_open(WithRows* w, MemCtx* mem) {
    *w = WithRows{};
    w->mem = mem;
    // The work-memory handle is set up with `mem` as the current context, so what it allocates for
    // itself lives as long as the store rather than as long as the caller's context.
    CurrMemScope in_mem(mem);
    init_sga_ctl(&w->sga);
    w->ready = 1;
}

void with_rows_add(WithRows* w, OMVar* cells, int n) {
    int H, D;
    srow_size_of(cells, n, 0, &H, &D);
    // Checked before the store is touched, so a row that is too long leaves the rows already held
    // unchanged.
    if (H + D > ROW_LIMIT) om_raise2(ERR_LVL_ERROR, ERR_REC_LEN);
    if (!w->spilled) {
        if (SRow* row = static_cast<SRow*>(alloc_sga_mem(&w->sga, H + D))) {
            build_srow(cells, n, row, H, D);
            // The index grows by doubling: 256 entries at first, then 512 when row 257 arrives,
            // then 1024. It comes from `mem`, not from SGA work memory.
            if (w->count == w->cap) {
                int32_t cap = w->cap ? w->cap * 2 : 256;
                w->rows = static_cast<SRow**>(w->rows ? mc_realloc(w->mem, w->rows, sizeof(SRow*) * size_t(cap))
                                                      : mc_alloc(w->mem, sizeof(SRow*) * size_t(cap)));
                w->cap = cap;
            }
            w->rows[w->count++] = row;
            w->n_rows++;
            return;
        }
        // Work memory refused: every row so far goes to one spill file, and the memory back.
        w->spill = create_vfile(true);
        // Set along with `spill` and never unset while rows are held: from here on every row goes
        // to the file, even if work memory becomes available again.
        w->spilled = 1;
        // Written in index order, so arrival order carries over to the file; the blocks can be
        // freed only after this loop because the index points into them.
        for (int i = 0; i < w->count; i++) vf_write_srow1(w->spill, w->rows[i]);
        free_sga_mems(&w->sga);
        mc_free(w->rows);
        w->rows = nullptr;
        // `count` covers only rows in memory and drops to 0 here, while `n_rows` stays the total
        // for both forms.
        w->count = w->cap = 0;
    }
    SRow* row = static_cast<SRow*>(mc_alloc0(w->mem, size_t(H + D) + 8));
    build_srow(cells, n, row, H, D);
    try {
        vf_write_srow1(w->spill, row);
    } catch (...) {
        mc_free(row);
        throw;
    }
    mc_free(row);
    // Counted only after the write succeeded.
    w->n_rows++;
}

void with_rows_done(WithRows* w) {
    if (w->spill) vf_release_buff(w->spill);
}

void with_rows_detach(WithRows* w) {
    // Each block is unlinked on its own, since every one has its own entry on the thread's
    // resource list; the store still owns them afterwards.
    for (SGABlk* b = w->sga.first; b; b = b->next) thd_res_unlink(&b->res);
    if (w->spill) thd_res_unlink(&w->spill->res);
}

// In memory *pos is the index of the last row returned: with 3 rows it goes -1, 0, 1, 2, and
// further calls return null without moving it. Once spilled it is the byte offset of the next row:
// a 30-byte row at 0 moves it to 32, past the 2-byte length.
const SRow* with_rows_next(WithRows* w, OMVar* buf, int64_t* pos) {
    if (!w->spilled) {
        if (*pos + 1 >= w->count) return nullptr;
        return w->rows[++*pos];
    }
    // Read only what was written: the end of the data is the end of the rows.
    int64_t at = *pos < 0 ? 0 : *pos;
    if (at >= w->spill->size) return nullptr;
    // Seeks on every call because references with different positions share the one file.
    vf_seek(w->spill, at, 0);
    if (!vf_read_row1(w->spill, buf)) return nullptr;
    *pos = at + 2 + var_len(buf);
    // Points into buf, so the row lasts only until buf is next read into or cleared.
    return static_cast<const SRow*>(var_data(buf));
}

void with_rows_free(WithRows* w) {
    if (w->ready) free_sga_mems(&w->sga);
    if (w->spill) {
        VFile* f = w->spill;
        // Forgotten before the delete, so an error there cannot lead to a second delete.
        w->spill = nullptr;
        delete_vfile(f);
    }
    if (w->rows) mc_free(w->rows);
    w->rows = nullptr;
    w->count = w->cap = 0;
    w->n_rows = 0;
    w->spilled = 0;
}

// --- the operator

WithQry::WithQry(int col_num_, Eval** outputs_, Scan* child_, uint16_t step_)
    : step(step_), state_off(reserve_ws(sizeof(State))), col_num(col_num_), child(child_), outputs(outputs_) {}

WithQry::State* WithQry::st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

// Meaningful only after prepare.
int64_t WithQry::row_count(char* ws) const { return st(ws)->rows.n_rows; }

void WithQry::prepare(char* ws) {
    State* s = st(ws);
    // Every reference calls this from its init; the first one does the work and the others return
    // here.
    if (s->prepared) return;
    // After a clean `ready` is still set, so the emptied store is filled again with the handle it
    // already has.
    if (!s->rows.ready) with_rows_open(&s->rows, curr_mem());
    child->init(ws);
    if (child->begin(ws)) {
        // At least one cell, so the request is never for zero bytes.
        OMVar* cells = static_cast<OMVar*>(mc_alloc0(curr_mem(), sizeof(OMVar) * size_t(col_num > 0 ? col_num : 1)));
        auto release = [&] {
            for (int i = 0; i < col_num; i++) var_clear(&cells[i]);
            mc_free(cells);
        };
        try {
            while (child->next(ws)) {
                for (int i = 0; i < col_num; i++) {
                    var_clear(&cells[i]);
                    compute_expr(outputs[i], &cells[i], ws);
                }
                with_rows_add(&s->rows, cells, col_num);
            }
        } catch (...) {
            release();
            child->stop(ws);
            throw;
        }
        release();
    }
    child->stop(ws);
    with_rows_done(&s->rows);
    // Set last, so an error part-way never passes for a complete result.
    s->prepared = 1;
}

const SRow* WithQry::next_row(char* ws, OMVar* buf, int64_t* pos) { return with_rows_next(&st(ws)->rows, buf, pos); }

void WithQry::clean(char* ws) {
    State* s = st(ws);
    with_rows_free(&s->rows);
    s->prepared = 0;
}

void WithQry::prepare(char* ws, uint64_t query, int npe, const int16_t* pes) {
    XList started;
    xlist_init(&started);
    // The producers are created first, since their result `p` is needed to create the parts. The
    // parts must exist before the producers are fired at them, and the prepare call comes last
    // because it reads their rows to the end.
    int p = child->run(ws, query, npe, pes, uint16_t(step), 0, DIST_ROUND, 0, nullptr, &started, nullptr);
    try {
        dist_calls->rmc_cre_with_qry_ej(ws, npe, pes, query, uint16_t(step), col_num, outputs, p);
        dist_calls->fire_ejectors(&started, query);
        dist_calls->rmc_prepare_with_qry_ej(npe, pes, query, uint16_t(step));
    } catch (OMEx1&) {
        // Ejectors already made or started must not wait for rows that never come.
        dist_calls->cancel_ejectors(&started, npe, pes, query);
        throw;
    }
}

void WithQry::clean(uint64_t query, int npe, const int16_t* pes) {
    // A dead node's parts went with it; the call would refuse the whole list for it and
    // leave the parts on the live nodes for good, so it goes to the live ones only.
    std::vector<int16_t> live;
    // `pes` holds pairs with the node first. With 3 pairs and the second node dead, `live` gets 4
    // numbers and the call is made for 2 elements.
    for (int i = 0; i < npe; i++) {
        int node = pes[2 * i];
        // The range test comes first because it guards the index into clu_nodes.
        if (node < 1 || node > CLU_MAX_NODES || clu_nodes[node].state == NODE_STATE_DYING ||
            clu_nodes[node].state == NODE_STATE_DEAD)
            continue;
        live.push_back(pes[2 * i]);
        live.push_back(pes[2 * i + 1]);
    }
    if (live.empty()) return;
    dist_calls->rmc_clean_with_qry_ej(int(live.size() / 2), live.data(), query, uint16_t(step));
}

// Position and buffer belong to the reference, so several references can read the same stored rows
// independently.
struct WithRef::State {
    ScanState h;
    OMVar buf;  // a row read from the spill file
    int64_t pos;
};

WithRef::WithRef(int col_num_, Eval** outputs, WithQry* with_, Eval* filter, uint16_t step, uint8_t consumer_input)
    : Scan(TAG_WITH_REF, col_num_, sizeof(State), consumer_input), with(with_) {
    node_no = step;
    targets = outputs;
    filter2 = filter;
}

WithRef::State* WithRef::st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

void WithRef::init(char* ws) {
    with->prepare(ws);
    scan_init_state(this, ws, sizeof(State));
    // Must be -1, not 0: for rows in memory 0 means that the first row was already returned.
    st(ws)->pos = -1;
}

int WithRef::begin(char* ws) {
    // Rewinds only; the stored rows are not computed again, which makes repeated passes cheap.
    st(ws)->pos = -1;
    return with->row_count(ws) > 0;
}

int WithRef::next(char* ws) {
    State* s = st(ws);
    s->h.n_rows++;
    Thd* t = _curr_thd;
    // The filter and outputs read the stored row through the thread's current row, so the previous
    // one is put back on every way out, including errors and skipped rows.
    SRow* prev = t->cur_srow;
    for (;;) {
        const SRow* row = with->next_row(ws, &s->buf, &s->pos);
        if (!row) return op_end(this, ws);
        t->cur_srow = const_cast<SRow*>(row);
        try {
            if (outputs_first) {
                eval_targets(ws);
                // Put back before the filter runs, as the filter reads the computed outputs here
                // and not the stored row.
                t->cur_srow = prev;
                if (!op_cond_true(filter2, ws)) continue;
                return 1;
            }
            // In the usual order the filter reads the stored row itself, and outputs are computed
            // only for rows that pass.
            if (!op_cond_true(filter2, ws)) {
                t->cur_srow = prev;
                continue;
            }
            eval_targets(ws);
        } catch (...) {
            t->cur_srow = prev;
            throw;
        }
        t->cur_srow = prev;
        return 1;
    }
}

void WithRef::clean(char* ws) {
    // Releases only this reference's buffer; the stored rows stay until WithQry::clean.
    var_clear(&st(ws)->buf);
    scan_free_row(this, ws);
}

int WithRef::run(char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode,
                 int key_num, Eval** dkeys, XList* started, XList* placed) {
    uint16_t step = node_no;
    // The last argument, the WITH query's step, is the key by which each ejector finds the part on
    // its own unit.
    dist_calls->rmc_cre_with_ref_ej(ws, query, step, uint16_t(cons_step), para, uint8_t(mode), npe, pes,
                                    pe_unpack(cons_pe), key_num, dkeys, col_num, targets, filter2,
                                    uint16_t(with->step));
    // These ejectors read materialised rows: the collector's signal starts them.
    eje_append_all(started, npe, pes, step);
    eje_append_all(placed, npe, pes, step);
    return npe;
}
