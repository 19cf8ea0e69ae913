// with_qry.cpp: WITH queries materialised once per execution and the references reading
// them.
#include "exec/with_qry.h"

#include "core/error.h"
#include "core/memctx.h"
#include "core/sga.h"
#include "core/thd.h"
#include "exec/dist_calls.h"
#include "exec/expr/eval.h"
#include "storage/row.h"
#include "storage/sort/vfile.h"
#include "types/value.h"

// Runs the query of a WITH clause once and keeps its rows, in work memory while that is granted
// and in one spill file after a refusal. WithRef calls prepare from its init, so the first
// reference pays for the run and later ones find the rows ready. The rows are shared, while the
// read position and the read buffer belong to each reference. A second pair of prepare and clean
// does the same across nodes by creating, firing and cleaning ejectors.
struct WithQry::State {
    SGACtl mem;
    SRow** rows;  // in the order of production, while in memory
    int32_t cap;
    int32_t count;
    VFile* spill;  // every row, once work memory was refused
    int64_t n_rows;
    uint8_t prepared;
    uint8_t spilled;
    uint8_t mem_ready;
};

WithQry::WithQry(int col_num_, Eval** outputs_, Scan* child_, uint16_t step_)
    : step(step_), state_off(reserve_ws(sizeof(State))), col_num(col_num_), child(child_), outputs(outputs_) {}

WithQry::State* WithQry::st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

int64_t WithQry::row_count(char* ws) const { return st(ws)->n_rows; }

void WithQry::prepare(char* ws) {
    State* s = st(ws);
    if (s->prepared) return;
    // clean leaves mem_ready set, so a prepare after it uses the same memory control again instead
    // of initialising it twice.
    if (!s->mem_ready) {
        init_sga_ctl(&s->mem);
        s->mem_ready = 1;
    }
    child->init(ws);
    if (child->begin(ws)) {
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
                int H, D;
                srow_size_of(cells, col_num, 0, &H, &D);
                if (H + D > ROW_LIMIT) om_raise2(ERR_LVL_ERROR, ERR_REC_LEN);
                if (!s->spilled) {
                    SRow* row = static_cast<SRow*>(alloc_sga_mem(&s->mem, H + D));
                    if (row) {
                        build_srow(cells, col_num, row, H, D);
                        // The pointer array doubles from 256, so the 257th row moves it to 512
                        // entries. It is allocated apart from the rows and freed apart.
                        if (s->count == s->cap) {
                            s->cap = s->cap ? s->cap * 2 : 256;
                            s->rows =
                                static_cast<SRow**>(mc_realloc(curr_mem(), s->rows, sizeof(SRow*) * size_t(s->cap)));
                        }
                        s->rows[s->count++] = row;
                        s->n_rows++;
                        continue;
                    }
                    // Work memory refused: every row so far goes to one spill file.
                    s->spilled = 1;
                    s->spill = create_vfile(true);
                    // The kept rows go out in order before their memory is freed; the refused row
                    // follows through the code below, so the file has the order of production.
                    for (int i = 0; i < s->count; i++) vf_write_srow1(s->spill, s->rows[i]);
                    free_sga_mems(&s->mem);
                    mc_free(s->rows);
                    s->rows = nullptr;
                    s->count = s->cap = 0;
                }
                SRow* row = static_cast<SRow*>(mc_alloc0(curr_mem(), size_t(H + D) + 8));
                build_srow(cells, col_num, row, H, D);
                vf_write_srow1(s->spill, row);
                mc_free(row);
                s->n_rows++;
            }
        } catch (...) {
            release();
            child->stop(ws);
            throw;
        }
        release();
    }
    child->stop(ws);
    if (s->spill) vf_release_buff(s->spill);
    s->prepared = 1;
}

// pos starts at -1 and has two meanings: in memory it is the index of the row last returned, in
// the spill file the byte offset of the next record. A spilled row lives in buf and lasts until
// the next read into it. With three rows in memory, pos 2 gives null and stays 2.
const SRow* WithQry::next_row(char* ws, OMVar* buf, int64_t* pos) {
    State* s = st(ws);
    if (!s->spilled) {
        if (*pos + 1 >= s->count) return nullptr;
        return s->rows[++*pos];
    }
    // Read only what was written: the end of the data is the end of the rows.
    int64_t at = *pos < 0 ? 0 : *pos;
    if (at >= s->spill->size) return nullptr;
    // References share one file, so each read seeks to its own position first. A 100-byte row at
    // offset 0 moves pos to 102.
    vf_seek(s->spill, at, 0);
    if (!vf_read_row1(s->spill, buf)) return nullptr;
    *pos = at + 2 + var_len(buf);
    return static_cast<const SRow*>(var_data(buf));
}

void WithQry::clean(char* ws) {
    State* s = st(ws);
    if (s->mem_ready) free_sga_mems(&s->mem);
    if (s->spill) {
        VFile* f = s->spill;
        // The pointer leaves the state before the delete, so a raise in delete_vfile could not
        // lead a later clean to delete the file twice.
        s->spill = nullptr;
        delete_vfile(f);
    }
    if (s->rows) mc_free(s->rows);
    s->rows = nullptr;
    s->count = s->cap = 0;
    s->n_rows = 0;
    s->prepared = s->spilled = 0;
}

void WithQry::prepare(char* ws, uint64_t query, int npe, const int16_t* pes) {
    XList started;
    xlist_init(&started);
    int p = child->run(ws, query, npe, pes, uint16_t(step), 0, DIST_ROUND, 0, nullptr, &started, nullptr);
    try {
        // The consumer is created before the child's ejectors are fired, since their rows are
        // addressed to its step.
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
    dist_calls->rmc_clean_with_qry_ej(npe, pes, query, uint16_t(step));
}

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
    // Materialising comes first, so the whole query has run by the time begin asks for the row
    // count.
    with->prepare(ws);
    scan_init_state(this, ws, sizeof(State));
    st(ws)->pos = -1;
}

// Rewinds without running the query again. row_count also covers spilled rows, for which count is
// back to 0.
int WithRef::begin(char* ws) {
    st(ws)->pos = -1;
    return with->row_count(ws) > 0;
}

int WithRef::next(char* ws) {
    State* s = st(ws);
    s->h.n_rows++;
    Thd* t = _curr_thd;
    SRow* prev = t->cur_srow;
    for (;;) {
        const SRow* row = with->next_row(ws, &s->buf, &s->pos);
        if (!row) return op_end(this, ws);
        // The filter and the targets work on the row in cur_srow, so every way out of this step
        // puts the earlier row back, a raise included.
        t->cur_srow = const_cast<SRow*>(row);
        try {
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
    // Only this reference's buffer goes; the shared rows stay until WithQry::clean.
    var_clear(&st(ws)->buf);
    scan_free_row(this, ws);
}

int WithRef::run(char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode,
                 int key_num, Eval** dkeys, XList* started, XList* placed) {
    uint16_t step = node_no;
    // with->step tells the new ejectors whose materialised rows to read.
    dist_calls->rmc_cre_with_ref_ej(ws, query, step, uint16_t(cons_step), para, uint8_t(mode), npe, pes,
                                    pe_unpack(cons_pe), key_num, dkeys, col_num, targets, filter2,
                                    uint16_t(with->step));
    // These ejectors read materialised rows: the collector's signal starts them.
    eje_append_all(started, npe, pes, step);
    eje_append_all(placed, npe, pes, step);
    return npe;
}
