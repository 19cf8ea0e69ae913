// window.cpp: the window operator and its per-group routines. begin reads the whole input
// (one base row of pass-through values and one group row per group for every input row),
// sorts each group once, computes every function for every row, and next returns the
// rows: in the group's sort order with one group, in input order with several. An input
// larger than the work memory goes on in window_spill.cpp.
#include "exec/window/window.h"

#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/threads/sga.h"
#include "core/base/thd.h"
#include "exec/ejector/dist_calls.h"
#include "exec/expr/eval.h"
#include "exec/order/row_order.h"
#include "exec/window/window_int.h"
#include "exec/window/window_test_hooks.h"
#include "storage/block/row.h"
#include "types/registry.h"

// The rows are many, small, and die together with their context: they are carved from
// blocks of it rather than allocated one by one.
struct WindowArena {
    MemCtx* ctx;
    uint8_t* cur;
    size_t left;
};

struct Window::State {
    ScanState h;     // n_rows cleared by begin; row: the output cells
    WindowRun run;   // the rows and results of one begin
    int32_t cursor;  // last returned row; -1 after begin
};

namespace {

constexpr uint32_t WIN_CHUNK = 256 * 1024;
constexpr size_t ARENA_BLOCK = 1 << 20;

// The row in the arena; *bytes grows by the room it takes.
SRow* pack_row(WindowArena* a, OMVar* cells, int n, int64_t* bytes = nullptr) {
    int H, D;
    srow_size_of(cells, n, 0, &H, &D);
    if (H + D > ROW_LIMIT) om_raise2(ERR_LVL_ERROR, ERR_REC_LEN);
    size_t need = (size_t(H + D) + 7) & ~size_t(7);
    if (bytes) *bytes += int64_t(need);
    if (need > a->left) {
        a->cur = static_cast<uint8_t*>(mc_alloc(a->ctx, ARENA_BLOCK));
        a->left = ARENA_BLOCK;
    }
    SRow* r = reinterpret_cast<SRow*>(a->cur);
    a->cur += need;
    a->left -= need;
    build_srow(cells, n, r, H, D);
    return r;
}


// A group row as its sort sees it: the ordinal and the first sort keys are read out of the
// packed row once, keys of up to 8 bytes copied in, so that most comparisons touch neither
// the row nor its header. Keys after the cached ones are read from the row.
constexpr int SORT_KEYS_CACHED = 2;
struct SortEntry {
    SRow* row;
    int32_t ord;
    uint32_t nulls;  // bit i: cached key i is NULL
    uint32_t len[SORT_KEYS_CACHED];
    union {
        uint8_t b[8];
        const uint8_t* p;
    } key[SORT_KEYS_CACHED];
    const uint8_t* data(int i) const { return len[i] <= 8 ? key[i].b : key[i].p; }
};

// Group rows: ties on every item are broken by the input ordinal, so no two rows compare
// equal and rows of equal keys keep their input order.
int entry_cmp(const SortEntry& a, const SortEntry& b, const CmpItem* items) {
    const CmpItem* k = items;
    for (int i = 0; i < SORT_KEYS_CACHED && k; i++, k = k->next) {
        bool va = !(a.nulls >> i & 1), vb = !(b.nulls >> i & 1);
        int c;
        if (!va || !vb) {
            if (va == vb) continue;
            bool a_first = !va ? k->nulls_first : !k->nulls_first;
            return a_first ? -1 : 1;
        }
        c = k->cmp(a.data(i), int(a.len[i]), b.data(i), int(b.len[i]));
        if (c) return k->dir < 1 ? -c : c;
    }
    if (k)
        if (int c = row_items_cmp(a.row, b.row, k)) return c;
    return a.ord < b.ord ? -1 : a.ord > b.ord;
}

// Sorts the group's rows by its items (ties by ordinal) through an array of entries.
void sort_group_rows(XVector<SRow*>& rows, const CmpItem* items) {
    int n = rows.size();
    auto* e = static_cast<SortEntry*>(mc_alloc(curr_mem(), sizeof(SortEntry) * size_t(n)));
    for (int r = 0; r < n; r++) {
        SortEntry& x = e[r];
        x.row = rows[r];
        x.ord = ordinal_of(x.row);
        x.nulls = 0;
        const CmpItem* k = items;
        for (int i = 0; i < SORT_KEYS_CACHED; i++, k = k ? k->next : nullptr) {
            const uint8_t* d = nullptr;
            uint32_t len = 0;
            x.key[i].p = nullptr;
            if (!k || !row_col(x.row, k->col, &d, &len)) {
                x.nulls |= 1u << i;
                x.len[i] = 0;
                continue;
            }
            x.len[i] = len;
            if (len <= 8) memcpy(x.key[i].b, d, len);
            else x.key[i].p = d;
        }
    }
    int phase = 2;
    rows_qsort(e, 0, n - 1, phase, [items](const SortEntry& a, const SortEntry& b) { return entry_cmp(a, b, items); });
    for (int r = 0; r < n; r++) rows[r] = e[r].row;
    mc_free(e);
}

}  // namespace

// --- per-group routines

void sort_window_groups(WindGrp* groups, WGrpWksp* gws, int grp_num, int n_rows) {
    for (int g = 0; g < grp_num; g++) {
        WGrpWksp* gw = &gws[g];
        if (groups[g].n_sort == 0) {
            gw->ps = 0;
            gw->pe = n_rows - 1;
            continue;
        }
        if (gw->rows.size() > 1) sort_group_rows(gw->rows, groups[g].items);
        gw->ps = gw->pe = -1;
    }
}

// With two or more groups, every group's result rows get one null slot per input row.
static void init_more_group_result_set(WindGrp*, WGrpWksp* gws, int grp_num, int n_rows) {
    if (grp_num < 2) return;
    for (int g = 0; g < grp_num; g++)
        for (int i = 0; i < n_rows; i++) gws[g].results.append(nullptr);
}

void init_window_workspace(WindGrp* grp, WGrpWksp*, WFunWksp* fws) {
    for (int j = 0; j < grp->n_fun; j++) {
        WindFun* f = &grp->funs[j];
        WFunWksp* w = &fws[j];
        memset(&w->aggr, 0, sizeof w->aggr);
        w->fs = w->fe = -1;
        w->run_ok = 0;
        w->peer_end = 0;
        var_set_null(&w->value);
        if (f->kind != WIN_AGGR) continue;
        Aggre* d = get_aggregate(f->aggr_no);
        TypeID t = f->arg_col > 0 ? grp->exprs[f->arg_col - 1]->type : TYPE_NULL;
        aggr_var_setup(d, &w->aggr, t, f->distinct, nullptr);
        aggr_var_start(d, &w->aggr, f->const_args, nullptr);
    }
}

void reset_window_workspace(WindGrp* grp, WGrpWksp*, WFunWksp* fws) {
    for (int j = 0; j < grp->n_fun; j++) {
        WFunWksp* w = &fws[j];
        // A partition forgets the frame, so that its first row always counts as changed, and
        // the running aggregate, so that its first frame is aggregated afresh.
        var_clear(&w->value);
        w->fs = w->fe = -1;
        w->run_ok = 0;
    }
}

void clear_window_workspace(WindGrp* grp, WGrpWksp* gw, WFunWksp* fws) {
    for (int j = 0; fws && j < grp->n_fun; j++)
        if (grp->funs[j].kind == WIN_AGGR) aggr_var_release(get_aggregate(grp->funs[j].aggr_no), &fws[j].aggr);
    gw->rows = XVector<SRow*>();
    if (gw->rows_mem) destroy_mem_ctx(gw->rows_mem);
    gw->rows_mem = nullptr;
}

// --- shared by the run in memory and the spilled run (window_int.h)

int32_t ordinal_of(const SRow* r) {
    const uint8_t* d = nullptr;
    uint32_t len = 0;
    int32_t v = 0;
    if (row_col(r, 0, &d, &len) && len == 4) memcpy(&v, d, 4);
    return v;
}

void col_to_cell(const SRow* r, int k, OMVar* c) {
    var_clear(c);
    const uint8_t* d = nullptr;
    uint32_t len = 0;
    if (row_col(r, k, &d, &len)) sv_read::place(c, d, len);
}

void release_cells(OMVar* cells, int n) {
    for (int i = 0; i < n; i++) var_clear(&cells[i]);
}

// --- one window computation (window_int.h)

int64_t window_share_for_test = 0;

int64_t window_mem_share() {
    if (window_share_for_test > 0) return window_share_for_test;
    int64_t share = int64_t(max_sga_once) * sga_blk_size;
    // The rows in memory come from the task's own memory: leave it room for the rest of
    // the statement.
    uint64_t limit = _curr_thd ? _curr_thd->own_mem.limit : 0;
    if (share > 0 && limit && int64_t(limit / 4) < share) share = int64_t(limit / 4);
    return share;
}

int window_scratch_width(int pass_num, int grp_num, const WindGrp* groups) {
    int w = pass_num;
    for (int g = 0; g < grp_num; g++)
        if (groups[g].n_expr > w) w = groups[g].n_expr;
    return w + 1;
}

void window_run_open(WindowRun* r, int grp_num, const WindGrp* groups, int pass_num) {
    *r = WindowRun{};
    r->mem = create_bin_mem(curr_mem(), WIN_CHUNK, false);
    r->base_mem = create_bin_mem(curr_mem(), WIN_CHUNK, false);
    r->gws = static_cast<WGrpWksp*>(mc_alloc0(r->mem, sizeof(WGrpWksp) * size_t(grp_num)));
    r->arenas = static_cast<WindowArena*>(mc_alloc0(r->mem, sizeof(WindowArena) * size_t(grp_num + 1)));
    r->arenas[grp_num].ctx = r->base_mem;
    for (int g = 0; g < grp_num; g++) {
        r->gws[g].rows_mem = create_bin_mem(curr_mem(), WIN_CHUNK, false);
        r->arenas[g].ctx = r->gws[g].rows_mem;
    }
    r->share = window_mem_share();
    r->pass_num = pass_num;
    // Besides its packed rows, a row costs its pointers (its group row's and its result
    // row's) and its entry in each group's sort; its result rows count as they are made.
    int extra = pass_num > 0 ? 8 : 0;
    for (int g = 0; g < grp_num; g++) extra += 16 + (groups[g].n_sort ? int(sizeof(SortEntry)) : 0);
    r->row_extra = extra;
}

void window_run_add(WindowRun* r, char* ws, int pass_num, Eval** pass_exprs, int grp_num, WindGrp* groups,
                    OMVar* cells) {
    if (r->sp) {
        window_spill_add(r, ws, pass_num, pass_exprs, grp_num, groups);
        return;
    }
    for (int i = 0; i < pass_num; i++) {
        var_clear(&cells[i]);
        compute_expr(pass_exprs[i], &cells[i], ws);
    }
    // without pass-through values there is nothing to keep per row
    if (pass_num > 0) {
        SRow* b = pack_row(&r->arenas[grp_num], cells, pass_num, &r->held);
        CurrMemScope in_mem(r->base_mem);
        r->base.append(b);
    }
    for (int g = 0; g < grp_num; g++) {
        WindGrp* grp = &groups[g];
        var_clear(&cells[0]);
        op_set_i4(&cells[0], r->n_rows);
        for (int i = 0; i < grp->n_expr; i++) {
            var_clear(&cells[i + 1]);
            compute_expr(grp->exprs[i], &cells[i + 1], ws);
        }
        WGrpWksp* gw = &r->gws[g];
        SRow* row = pack_row(&r->arenas[g], cells, grp->n_expr + 1, &r->held);
        CurrMemScope in_rows(gw->rows_mem);
        gw->rows.append(row);
    }
    r->n_rows++;
    r->held += r->row_extra;
    if (r->share > 0 && r->held > r->share) window_spill_start(r, pass_num, grp_num, groups, 0);
}

bool window_process_group(WindowRun* r, char* ws, int grp_num, WindGrp* groups, int g) {
    WindGrp* grp = &groups[g];
    WGrpWksp* gw = &r->gws[g];
    int F = grp->n_fun;
    OMVar* cells = static_cast<OMVar*>(mc_alloc0(curr_mem(), sizeof(OMVar) * size_t(F + 1)));
    WFunWksp* fws = static_cast<WFunWksp*>(mc_alloc0(curr_mem(), sizeof(WFunWksp) * size_t(F ? F : 1)));
    // keep_rows: the run spills from this group, which its rows go into
    auto release = [&](bool keep_rows = false) {
        release_cells(cells, F + 1);
        if (keep_rows) {
            for (int j = 0; j < F; j++)
                if (grp->funs[j].kind == WIN_AGGR) aggr_var_release(get_aggregate(grp->funs[j].aggr_no), &fws[j].aggr);
        } else {
            clear_window_workspace(grp, gw, fws);
        }
        for (int j = 0; j < F; j++) {
            var_clear(&fws[j].value);
            var_clear(&fws[j].stored);
        }
        mc_free(fws);
        mc_free(cells);
    };
    try {
        init_window_workspace(grp, gw, fws);
        int N = r->n_rows;
        for (int n = 0; n < N; n++) {
            op_build_check_kill();
            if (n > gw->pe) {
                def_compute_parti_range(ws, grp, gw, n, N);
                reset_window_workspace(grp, gw, fws);
            }
            SRow* row = gw->rows[n];
            int32_t o = ordinal_of(row);
            op_set_i4(&cells[0], o);
            for (int j = 0; j < F; j++) {
                fws[j].changed = def_compute_wind_range(ws, grp, gw, &grp->funs[j], &fws[j], n) ? 1 : 0;
                var_clear(&cells[j + 1]);
                def_compute_wind_value(ws, grp, gw, &grp->funs[j], &fws[j], n, j, &cells[j + 1]);
            }
            SRow* res = pack_row(&r->arenas[grp_num], cells, F + 1, &r->held);
            if (grp_num == 1) {
                CurrMemScope in_mem(r->mem);
                gw->results.append(res);
            } else {
                gw->results[o] = res;
            }
            // long values (a LISTAGG over wide frames) can make the results the largest part
            if (r->share > 0 && r->held > r->share) {
                release(true);
                return false;
            }
        }
    } catch (...) {
        release();
        throw;
    }
    release();
    return true;
}

void window_run_compute(WindowRun* r, char* ws, int grp_num, WindGrp* groups) {
    if (r->sp) {
        window_spill_compute(r, ws, grp_num, groups);
        return;
    }
    sort_window_groups(groups, r->gws, grp_num, r->n_rows);
    r->sorted = true;
    {
        CurrMemScope in_mem(r->mem);
        init_more_group_result_set(groups, r->gws, grp_num, r->n_rows);
    }
    for (int g = 0; g < grp_num; g++)
        if (!window_process_group(r, ws, grp_num, groups, g)) {
            // the results passed the share: this group and the ones after go on spilled
            window_spill_start(r, r->pass_num, grp_num, groups, g);
            window_spill_compute(r, ws, grp_num, groups);
            return;
        }
}

// Output row i of a run in memory; the count of values.
static int window_run_row(WindowRun* r, int i, int grp_num, const WindGrp* groups, int pass_num, OMVar* out) {
    const SRow* first = r->gws[grp_num - 1].results[i];
    int32_t o = ordinal_of(first);
    int c = 0;
    for (int g = 0; g < grp_num; g++) {
        const SRow* res = grp_num == 1 ? first : r->gws[g].results[o];
        for (int j = 1; j <= groups[g].n_fun; j++) col_to_cell(res, j, &out[c++]);
    }
    if (pass_num > 0) {
        const SRow* b = r->base[o];
        for (int k = 0; k < pass_num; k++) col_to_cell(b, k, &out[c++]);
    }
    return c;
}

bool window_run_next(WindowRun* r, char* ws, int grp_num, WindGrp* groups, int pass_num, OMVar* out) {
    if (r->sp) return window_spill_next(r, ws, grp_num, groups, pass_num, out);
    if (!r->mem || r->out_pos >= r->n_rows) return false;
    window_run_row(r, r->out_pos++, grp_num, groups, pass_num, out);
    return true;
}

void window_run_pause(WindowRun* r) {
    if (r->sp) window_spill_pause(r->sp);
}

void window_run_close(WindowRun* r, int grp_num) {
    // the spill files and sorts first: their cells' buffers live in the run's contexts
    if (r->sp) window_spill_close(r);
    if (r->gws)
        for (int g = 0; g < grp_num; g++)
            if (r->gws[g].rows_mem) destroy_mem_ctx(r->gws[g].rows_mem);
    if (r->base_mem) destroy_mem_ctx(r->base_mem);
    if (r->mem) destroy_mem_ctx(r->mem);
    *r = WindowRun{};
}

// --- the operator

Window::Window(Scan* input_, int pass_num_, Eval** pass_exprs_, int grp_num_, WindGrp* groups_, int col_num_,
               Eval** outputs, unsigned short step, unsigned char consumer_input)
    : Scan(TAG_WINDOW, col_num_, sizeof(State), consumer_input), input(input_), pass_num(pass_num_), grp_num(grp_num_),
      pass_exprs(pass_exprs_), groups(groups_) {
    node_no = step;
    targets = outputs;
}

Window::State* Window::st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

void Window::init(char* ws) {
    scan_init_state(this, ws, sizeof(State));
    input->init(ws);
}

void Window::process_wind_grp(char* ws, int g) { window_process_group(&st(ws)->run, ws, grp_num, groups, g); }

int Window::begin(char* ws) {
    State* s = st(ws);
    stop(ws);
    s->h.n_rows = 0;
    s->cursor = -1;
    int W = window_scratch_width(pass_num, grp_num, groups);
    OMVar* cells = nullptr;
    try {
        window_run_open(&s->run, grp_num, groups, pass_num);
        if (input->begin(ws)) {
            cells = static_cast<OMVar*>(mc_alloc0(curr_mem(), sizeof(OMVar) * size_t(W)));
            while (input->next(ws)) {
                op_build_check_kill();
                window_run_add(&s->run, ws, pass_num, pass_exprs, grp_num, groups, cells);
            }
            input->stop(ws);
            release_cells(cells, W);
            mc_free(cells);
            cells = nullptr;
        }
        window_run_compute(&s->run, ws, grp_num, groups);
    } catch (...) {
        if (cells) {
            release_cells(cells, W);
            mc_free(cells);
        }
        stop(ws);
        throw;
    }
    s->cursor = -1;
    return 1;
}

int Window::next(char* ws) {
    State* s = st(ws);
    s->h.n_rows++;
    op_check_kill(this, ws);
    try {
        if (!window_run_next(&s->run, ws, grp_num, groups, pass_num, s->h.row)) return op_end(this, ws);
    } catch (...) {
        // a spilled run computes as it returns rows: its errors stop it as begin's do
        stop(ws);
        throw;
    }
    s->cursor++;
    return 1;
}

void Window::pause(char* ws) { window_run_pause(&st(ws)->run); }

void Window::stop(char* ws) {
    State* s = st(ws);
    // Only the contents of the output cells: the cells themselves stay for a later begin
    // and are freed once, by clean.
    scan_clear_row(this, ws);
    window_run_close(&s->run, grp_num);
    s->cursor = -1;
}

void Window::clean(char* ws) {
    input->clean(ws);
    stop(ws);
    scan_free_row(this, ws);
}

int Window::run(char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode,
                int key_num, Eval** dkeys, XList* started, XList* placed) {
    PE first = pe_first(npe, pes);
    uint16_t step = node_no;
    int p = input->run(ws, query, npe, pes, step, pe_pack(first), DIST_SINGLE, 0, nullptr, started, nullptr);
    dist_calls->rfc_cre_window_ej(ws, first, query, step, uint16_t(cons_step), para, uint8_t(mode), npe, pes,
                                  pe_unpack(cons_pe), key_num, dkeys, col_num, targets, filter2, pass_exprs, pass_num,
                                  grp_num, groups, p);
    eje_append(placed, first, step);
    return 1;
}
