// window_spill.cpp: a window computation whose rows pass its work memory. Each group in
// turn: its stage rows go through the external sort (the group's keys, then the input
// ordinal), are read back one partition at a time and computed with the routines of the
// run in memory; each computed row goes on into the sort of the next group, and after
// the last group into a sort by ordinal, read out in input order. With one group the
// rows stream out as they are computed. A partition is held in work memory, or, when it
// is larger, on a pair of spill files (rows and their offsets) read back by position.
// Design: exec/DESIGN-operators.md "Windows".
#include <string.h>

#include <vector>

#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/threads/sga.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "exec/order/row_order.h"
#include "exec/window/window_int.h"
#include "storage/block/row.h"
#include "storage/sort/sort.h"
#include "storage/sort/vfile.h"
#include "types/value.h"

namespace {

// Rows of a partition file kept decoded: row m in slot m % WPART_SLOTS, so the rows near
// the current one, the frame bounds and the rows a search visits are read once.
constexpr int WPART_SLOTS = 64;
constexpr int KILL_EVERY = 4096;

// Long values. A stage row carries every column of a row, which the rows in memory hold
// apart (the group rows, the base row, the results), so it can pass the packed-row limit
// where they do not. Such a row keeps its ordinal and the stage group's own expressions
// inline (the sort, the partition test and the frame routines read them) and moves its
// other values longer than LONG_MOVED bytes to the run's long-value file: the column then
// holds the value's place, and one column past the stage's width the bitmap of the moved
// columns. A moved value is carried on as its place from stage to stage and read back
// where it is given out, or where it becomes a group's own expression.
constexpr uint32_t LONG_MOVED = 64;
constexpr int PLACE_LEN = 12;  // u64 offset, u32 length, little-endian
constexpr int ROW_ROOM = ROW_LIMIT - 256;  // what a stage row may take before values move
constexpr int MARK_BYTES = (SROW_MAX_COLS + 7) / 8;  // the bitmap of a row of the most columns

}  // namespace

struct WPartFile {
    MemCtx* ctx;    // the slots' buffers
    VFile* data;    // the rows, one-ended records, from offset 0
    VFile* index;   // u64 offset of row m's record at (m - 1) * 8
    int32_t count;  // rows 1 .. count
    int32_t pin_m;  // the current row, kept while its functions are computed; -1 none
    OMVar pin;
    int32_t slot_m[WPART_SLOTS];
    OMVar slot[WPART_SLOTS];
};

struct WindowSpill {
    int32_t grp_num;
    int32_t pass_num;
    WindGrp* groups;
    int32_t width;  // cells of the widest stage row
    OMVar* cells;   // a stage row being built
    Sort* sort;     // the current stage's rows: collected, sorted, then read
    Sort* next;     // the next stage's rows (after the last group: by ordinal)
    int32_t stage;  // the group computed; grp_num once the rows are read by ordinal
    // the current partition of the stage
    SGACtl part_mem;     // its rows when the sort hands out rows that do not stay
    int64_t part_bytes;  // what they take
    OMVar ahead;         // the first row of the next partition, read ahead
    bool has_ahead;
    bool src_end;     // the stage's sort has no more rows
    OMVar first;      // a copy of the partition's first row, for its key
    int32_t n;        // the row computed last (pe when the partition is done)
    WPartFile* file;  // made for the first partition that does not fit, reused after
    // the stage group's function workspaces and values (cell 0 the ordinal)
    WFunWksp* fws;
    OMVar* fcells;
    bool fws_live;
    // long values (above): the file, where its next value goes, the bitmap being built
    VFile* longs;
    int64_t longs_end;
    uint8_t marks[MARK_BYTES];
    int32_t n_marks;  // bytes of marks in use
};

namespace {

int stage_e(const WindowSpill* sp, int g) { return g < sp->grp_num ? sp->groups[g].n_expr : 0; }
// Values of the groups before g.
int stage_r(const WindowSpill* sp, int g) {
    int n = 0;
    for (int h = 0; h < g; h++) n += sp->groups[h].n_fun;
    return n;
}
// Expressions of the groups after g.
int stage_a(const WindowSpill* sp, int g) {
    int n = 0;
    for (int h = g + 1; h < sp->grp_num; h++) n += sp->groups[h].n_expr;
    return n;
}
int stage_width(const WindowSpill* sp, int g) {
    return 1 + stage_e(sp, g) + stage_r(sp, g) + stage_a(sp, g) + sp->pass_num;
}

bool sort_spilled(const Sort* s) { return (s->kind & SORT_SPILLED) != 0; }

// A cell viewing another's value without owning it.
void view_of(const OMVar* src, OMVar* dst) {
    var_clear(dst);
    if (var_is_null(src)) return;
    dst->len_word = src->len_word;
    dst->val = src->val;
}

// A value that refers to bytes the cell does not own gets its own copy.
void own_value(OMVar* c) {
    if (var_is_null(c) || !(c->len_word & VAR_INDIRECT) || (c->len_word & VAR_OBJECT)) return;
    if (c->own_buf && c->val.ptr == c->own_buf) return;
    var_set_bytes(c, c->val.ptr, var_len(c));
}

void copy_row(const SRow* row, OMVar* cell) { var_set_bytes(cell, row, uint32_t(vf_srow_len(row))); }
const SRow* row_of(const OMVar* cell) { return static_cast<const SRow*>(var_data(cell)); }

// --- long values of stage rows

// Whether column k of a stage row of `width` columns holds a moved value's place.
bool is_moved(const SRow* row, int width, int k) {
    const uint8_t* d = nullptr;
    uint32_t len = 0;
    if (!row_col(row, width, &d, &len)) return false;
    return uint32_t(k >> 3) < len && (d[k >> 3] >> (k & 7) & 1);
}

// Column k of a stage row into a cell, a moved value read back into a buffer of the cell's
// own (in the current context).
void stage_col(WindowSpill* sp, const SRow* row, int width, int k, OMVar* c) {
    if (!is_moved(row, width, k)) {
        col_to_cell(row, k, c);
        return;
    }
    const uint8_t* d = nullptr;
    uint32_t len = 0;
    if (!row_col(row, k, &d, &len) || len != PLACE_LEN || !sp->longs)
        om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    int64_t off = int64_t(get_u64le(d));
    uint32_t n = get_u32le(d + 8);
    var_clear(c);
    if (off < 0 || off + int64_t(n) > sp->longs_end || vf_seek(sp->longs, off, 0) != off ||
        !vf_read_cell(sp->longs, int(n), c))
        om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
}

// Notes column k of the row being built as holding a moved value's place (a row has at
// most SROW_MAX_COLS columns: the sort refuses one of more).
void mark_moved(WindowSpill* sp, int k) {
    if ((k >> 3) >= MARK_BYTES) return;
    if (sp->n_marks <= (k >> 3)) sp->n_marks = (k >> 3) + 1;
    sp->marks[k >> 3] |= uint8_t(1u << (k & 7));
}
bool marked(const WindowSpill* sp, int k) { return (k >> 3) < sp->n_marks && (sp->marks[k >> 3] >> (k & 7) & 1); }

// Adds the stage row of cells c[0 .. k) (room for k + 1) to sort. The first `keep` columns
// stay inline; when the row would pass ROW_ROOM, the later values longer than LONG_MOVED
// go to the long-value file and their cells take their places. The moved columns noted
// (those carried as places, and those moved here) make the bitmap column c[k].
void add_stage_row(WindowSpill* sp, Sort* sort, OMVar* c, int k, int keep) {
    // the data bytes as the row would take them (objects are packed by the sort, which
    // refuses a row still too long)
    int64_t bytes = 0;
    for (int i = 0; i < k; i++)
        if (!var_is_null(&c[i])) bytes += var_len(&c[i]);
    if (bytes + 2 * k > ROW_ROOM) {
        for (int i = keep; i < k && (i >> 3) < MARK_BYTES; i++) {
            if (var_is_null(&c[i]) || (c[i].len_word & VAR_OBJECT) || var_len(&c[i]) <= LONG_MOVED) continue;
            if (marked(sp, i)) continue;  // a place already
            if (!sp->longs) {
                sp->longs = create_vfile(true);
                sp->longs_end = 0;
            }
            uint32_t n = var_len(&c[i]);
            vf_seek(sp->longs, sp->longs_end, 0);
            vf_write(sp->longs, var_data(&c[i]), int(n));
            uint8_t place[PLACE_LEN];
            put_u64le(place, uint64_t(sp->longs_end));
            put_u32le(place + 8, n);
            sp->longs_end += n;
            var_clear(&c[i]);
            var_set_bytes(&c[i], place, PLACE_LEN);
            mark_moved(sp, i);
        }
    }
    // the bitmap is the next row's to build, also when the sort raises
    int n = sp->n_marks;
    uint8_t bits[MARK_BYTES];
    memcpy(bits, sp->marks, size_t(n));
    memset(sp->marks, 0, sizeof sp->marks);
    sp->n_marks = 0;
    if (n == 0) {
        sort_add_srow(sort, c, k);
        return;
    }
    var_clear(&c[k]);
    var_set_bytes(&c[k], bits, uint32_t(n));
    sort_add_srow(sort, c, k + 1);
    var_clear(&c[k]);
}

// The sort of one stage: the group's items, then the ordinal, so that no two rows tie and
// rows of equal keys keep their input order, as the sort in memory orders them. Without a
// group: by ordinal alone.
Sort* stage_sort(MemCtx* ctx, const WindGrp* grp) {
    int n = 0;
    if (grp)
        for (const CmpItem* k = grp->items; k; k = k->next) n++;
    Sort* s = create_sort(ctx, SORT_KIND_SROW, false);
    auto* keys = static_cast<CmpItem*>(mc_alloc0(ctx, sizeof(CmpItem) * size_t(n + 1)));
    int i = 0;
    if (grp)
        for (const CmpItem* k = grp->items; k; k = k->next, i++) {
            keys[i] = *k;
            keys[i].next = &keys[i + 1];
        }
    keys[n].col = 0;
    keys[n].dir = 1;
    keys[n].cmp = SysTypeI4->cmp;
    keys[n].nulls_first = false;
    keys[n].next = nullptr;
    s->keys = keys;
    return s;
}

// --- partition files

WPartFile* wpart_open(MemCtx* ctx) {
    auto* f = static_cast<WPartFile*>(mc_alloc0(ctx, sizeof(WPartFile)));
    f->ctx = ctx;
    f->pin_m = -1;
    for (int i = 0; i < WPART_SLOTS; i++) f->slot_m[i] = -1;
    f->data = create_vfile(true);
    f->index = create_vfile(true);
    return f;
}

void wpart_reset(WPartFile* f) {
    vf_seek(f->data, 0, 0);
    vf_seek(f->index, 0, 0);
    f->count = 0;
    f->pin_m = -1;
    for (int i = 0; i < WPART_SLOTS; i++) f->slot_m[i] = -1;
}

void wpart_append(WPartFile* f, const SRow* row) {
    int64_t off = vf_write_srow1(f->data, row);
    vf_write(f->index, &off, 8);
    f->count++;
}

void wpart_read(WPartFile* f, int m, OMVar* cell) {
    CurrMemScope in_ctx(f->ctx);
    int64_t off = -1;
    vf_seek(f->index, int64_t(m - 1) * 8, 0);
    if (m < 1 || m > f->count || vf_read(f->index, &off, 8) != 8 || off < 0)
        om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    vf_seek(f->data, off, 0);
    if (!vf_read_row1(f->data, cell)) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
}

void wpart_pin(WPartFile* f, int m) {
    int s = m % WPART_SLOTS;
    if (f->slot_m[s] == m) {
        CurrMemScope in_ctx(f->ctx);
        var_set_bytes(&f->pin, var_data(&f->slot[s]), var_len(&f->slot[s]));
    } else {
        wpart_read(f, m, &f->pin);
    }
    f->pin_m = m;
}

void wpart_close(WPartFile* f) {
    if (!f) return;
    var_clear(&f->pin);
    for (OMVar& c : f->slot) var_clear(&c);
    delete_vfile(f->data);
    delete_vfile(f->index);
    f->data = f->index = nullptr;
}

// --- partitions of a stage

// Keeps a row of the partition being read: a pointer while the sort keeps its rows in
// memory and the partition fits, a copy in work memory while that fits, else every row of
// the partition on the partition file.
void store_row(WindowRun* r, WindowSpill* sp, WGrpWksp* gw, const SRow* row) {
    if (gw->file) {
        wpart_append(gw->file, row);
        return;
    }
    int len = vf_srow_len(row);
    sp->part_bytes += len + 8;
    const SRow* kept = nullptr;
    if (sp->part_bytes <= r->share) {
        if (!sort_spilled(sp->sort)) {
            kept = row;
        } else if (void* p = alloc_sga_mem(&sp->part_mem, len)) {
            memcpy(p, row, size_t(len));
            kept = static_cast<const SRow*>(p);
        }
    }
    if (kept) {
        CurrMemScope in_mem(r->mem);
        gw->rows.append(const_cast<SRow*>(kept));
        return;
    }
    // does not fit: the partition goes to the file, the rows so far first
    if (!sp->file) sp->file = wpart_open(r->mem);
    wpart_reset(sp->file);
    for (int m = 1; m < gw->rows.size(); m++) wpart_append(sp->file, gw->rows[m]);
    gw->file = sp->file;
    wpart_append(gw->file, row);
    free_sga_mems(&sp->part_mem);
}

// Reads the stage's next partition into the group's workspace, rows from index 1; false
// when the stage has no more rows.
bool next_partition(WindowRun* r, WindowSpill* sp, WindGrp* grp, WGrpWksp* gw) {
    if (!sp->has_ahead) {
        if (sp->src_end) return false;
        const SRow* row = static_cast<const SRow*>(sort_next_row(sp->sort));
        if (!row) {
            sp->src_end = true;
            return false;
        }
        copy_row(row, &sp->ahead);
    }
    sp->has_ahead = false;
    gw->file = nullptr;
    gw->rows.count = 0;  // the pages stay for the next partitions
    reset_sga_mems(&sp->part_mem);
    sp->part_bytes = 0;
    var_set_bytes(&sp->first, var_data(&sp->ahead), var_len(&sp->ahead));
    const SRow* first = row_of(&sp->first);
    {
        CurrMemScope in_mem(r->mem);
        gw->rows.append(const_cast<SRow*>(first));  // index 0: not a row of the partition
    }
    store_row(r, sp, gw, first);
    for (int64_t i = 1;; i++) {
        if (i % KILL_EVERY == 0) op_build_check_kill();
        const SRow* row = static_cast<const SRow*>(sort_next_row(sp->sort));
        if (!row) {
            sp->src_end = true;
            break;
        }
        if (!rows_peer(row, first, grp->items, grp->n_part)) {
            copy_row(row, &sp->ahead);
            sp->has_ahead = true;
            break;
        }
        store_row(r, sp, gw, row);
    }
    gw->ps = 1;
    gw->pe = gw->file ? gw->file->count : gw->rows.size() - 1;
    return true;
}

void stage_begin(WindowRun* r, WindowSpill* sp, int g) {
    WindGrp* grp = &sp->groups[g];
    WGrpWksp* gw = &r->gws[g];
    int F = grp->n_fun;
    sp->stage = g;
    sp->fcells = static_cast<OMVar*>(mc_alloc0(r->mem, sizeof(OMVar) * size_t(F + 1)));
    sp->fws = static_cast<WFunWksp*>(mc_alloc0(r->mem, sizeof(WFunWksp) * size_t(F ? F : 1)));
    sp->fws_live = true;
    init_window_workspace(grp, gw, sp->fws);
    gw->ps = 1;
    gw->pe = 0;
    gw->file = nullptr;
    sp->n = 0;
    sp->has_ahead = false;
    sp->src_end = false;
    sort_begin(sp->sort);
}

void stage_end(WindowRun* r, WindowSpill* sp) {
    if (!sp->fws_live) return;
    WindGrp* grp = &sp->groups[sp->stage];
    WGrpWksp* gw = &r->gws[sp->stage];
    int F = grp->n_fun;
    release_cells(sp->fcells, F + 1);
    clear_window_workspace(grp, gw, sp->fws);
    for (int j = 0; j < F; j++) {
        var_clear(&sp->fws[j].value);
        var_clear(&sp->fws[j].stored);
    }
    gw->file = nullptr;
    mc_free(sp->fws);
    mc_free(sp->fcells);
    sp->fws = nullptr;
    sp->fcells = nullptr;
    sp->fws_live = false;
}

// Computes the stage's next row into fcells (cell 0 its ordinal); false after the last.
// The row itself is win_row(gw, sp->n).
bool stage_step(WindowRun* r, WindowSpill* sp, char* ws) {
    WindGrp* grp = &sp->groups[sp->stage];
    WGrpWksp* gw = &r->gws[sp->stage];
    if (sp->n >= gw->pe) {
        if (!next_partition(r, sp, grp, gw)) return false;
        reset_window_workspace(grp, gw, sp->fws);
        sp->n = gw->ps - 1;
    }
    int n = ++sp->n;
    if (n % KILL_EVERY == 0) op_build_check_kill();
    if (gw->file) wpart_pin(gw->file, n);
    op_set_i4(&sp->fcells[0], ordinal_of(win_row(gw, n)));
    for (int j = 0; j < grp->n_fun; j++) {
        WindFun* f = &grp->funs[j];
        WFunWksp* fw = &sp->fws[j];
        fw->changed = def_compute_wind_range(ws, grp, gw, f, fw, n) ? 1 : 0;
        OMVar* out = &sp->fcells[j + 1];
        var_clear(out);
        def_compute_wind_value(ws, grp, gw, f, fw, n, j, out);
        // a value read from the file may be in a slot the next functions' rows take
        if (gw->file) own_value(out);
    }
    return true;
}

// The current row of stage g with its values as a row of the next stage (or, after the
// last group, of the sort by ordinal) into that stage's sort.
void pass_on(WindowRun* r, WindowSpill* sp) {
    int g = sp->stage;
    WGrpWksp* gw = &r->gws[g];
    const SRow* row = win_row(gw, sp->n);
    int E = stage_e(sp, g), R = stage_r(sp, g), E1 = stage_e(sp, g + 1), F = sp->groups[g].n_fun;
    int from_w = stage_width(sp, g);
    OMVar* c = sp->cells;
    int k = 0;
    // a value carried on keeps its place: the new row notes it moved
    auto carry = [&](int i) {
        if (is_moved(row, from_w, i)) mark_moved(sp, k);
        col_to_cell(row, i, &c[k++]);
    };
    col_to_cell(row, 0, &c[k++]);
    // the next group's own expressions are inline in its rows
    for (int i = 0; i < E1; i++) stage_col(sp, row, from_w, 1 + E + R + i, &c[k++]);
    for (int i = 0; i < R; i++) carry(1 + E + i);
    for (int j = 1; j <= F; j++) view_of(&sp->fcells[j], &c[k++]);
    for (int i = 1 + E + R + E1; i < from_w; i++) carry(i);
    add_stage_row(sp, sp->next, c, k, 1 + E1);
    release_cells(c, k);
}

}  // namespace

const SRow* wpart_row(WPartFile* f, int m) {
    if (m == f->pin_m) return row_of(&f->pin);
    int s = m % WPART_SLOTS;
    if (f->slot_m[s] != m) {
        f->slot_m[s] = -1;
        wpart_read(f, m, &f->slot[s]);
        f->slot_m[s] = m;
    }
    return row_of(&f->slot[s]);
}

void window_spill_start(WindowRun* r, int pass_num, int grp_num, const WindGrp* groups, int from) {
    auto* sp = static_cast<WindowSpill*>(mc_alloc0(r->mem, sizeof(WindowSpill)));
    sp->grp_num = grp_num;
    sp->pass_num = pass_num;
    sp->groups = const_cast<WindGrp*>(groups);
    {
        CurrMemScope in_mem(r->mem);
        init_sga_ctl(&sp->part_mem);
    }
    for (int g = 0; g <= grp_num; g++)
        if (stage_width(sp, g) > sp->width) sp->width = stage_width(sp, g);
    // one more: the bitmap of a row's moved values
    sp->cells = static_cast<OMVar*>(mc_alloc0(r->mem, sizeof(OMVar) * size_t(sp->width + 1)));
    sp->stage = from;
    r->sp = sp;  // from here window_run_close drops what the spill makes
    sp->sort = stage_sort(r->mem, &groups[from]);
    // The rows so far as stage rows of group `from`. Before the groups are sorted their
    // rows stand in input order; after (the results passed the share while group `from`
    // was computed) they are found by their ordinals, and the groups before it, computed
    // and their rows dropped, give their results.
    std::vector<std::vector<const SRow*>> by_ord(static_cast<size_t>(grp_num));
    if (r->sorted)
        for (int g = from; g < grp_num; g++) {
            by_ord[size_t(g)].assign(size_t(r->n_rows), nullptr);
            for (int i = 0; i < r->gws[g].rows.size(); i++) {
                const SRow* x = r->gws[g].rows[i];
                int32_t o = ordinal_of(x);
                if (o < 0 || o >= r->n_rows) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
                by_ord[size_t(g)][size_t(o)] = x;
            }
        }
    auto group_row = [&](int g, int i) -> const SRow* {
        return r->sorted ? by_ord[size_t(g)][size_t(i)] : r->gws[g].rows[i];
    };
    OMVar* c = sp->cells;
    for (int i = 0; i < r->n_rows; i++) {
        if ((i + 1) % KILL_EVERY == 0) op_build_check_kill();
        int k = 0;
        op_set_i4(&c[k++], i);
        const SRow* own = group_row(from, i);
        for (int e = 1; e <= groups[from].n_expr; e++) col_to_cell(own, e, &c[k++]);
        for (int g = 0; g < from; g++) {
            const SRow* res = r->gws[g].results[i];
            for (int j = 1; j <= groups[g].n_fun; j++) col_to_cell(res, j, &c[k++]);
        }
        for (int g = from + 1; g < grp_num; g++) {
            const SRow* gr = group_row(g, i);
            for (int e = 1; e <= groups[g].n_expr; e++) col_to_cell(gr, e, &c[k++]);
        }
        for (int p = 0; p < pass_num; p++) col_to_cell(r->base[i], p, &c[k++]);
        add_stage_row(sp, sp->sort, c, k, 1 + groups[from].n_expr);
        release_cells(c, k);
    }
    // the rows and results in memory are not needed any more
    for (int g = 0; g < grp_num; g++) {
        r->gws[g].rows = XVector<SRow*>();
        if (r->gws[g].rows_mem) destroy_mem_ctx(r->gws[g].rows_mem);
        r->gws[g].rows_mem = nullptr;
        CurrMemScope in_mem(r->mem);
        r->gws[g].results.clear();
    }
    r->base = XVector<SRow*>();
    if (r->base_mem) destroy_mem_ctx(r->base_mem);
    r->base_mem = nullptr;
    r->held = 0;
}

void window_spill_add(WindowRun* r, char* ws, int pass_num, Eval** pass_exprs, int grp_num, WindGrp* groups) {
    WindowSpill* sp = r->sp;
    OMVar* c = sp->cells;
    int k = 0;
    var_clear(&c[k]);
    op_set_i4(&c[k++], r->n_rows);
    for (int g = 0; g < grp_num; g++)
        for (int i = 0; i < groups[g].n_expr; i++) {
            var_clear(&c[k]);
            compute_expr(groups[g].exprs[i], &c[k++], ws);
        }
    for (int i = 0; i < pass_num; i++) {
        var_clear(&c[k]);
        compute_expr(pass_exprs[i], &c[k++], ws);
    }
    add_stage_row(sp, sp->sort, c, k, 1 + groups[0].n_expr);
    r->n_rows++;
}

void window_spill_compute(WindowRun* r, char* ws, int grp_num, WindGrp*) {
    WindowSpill* sp = r->sp;
    // the values of the last input row, computed in the caller's context
    release_cells(sp->cells, sp->width);
    CurrMemScope in_mem(r->mem);
    int from = sp->stage;
    do_sort(sp->sort);
    stage_begin(r, sp, from);
    if (grp_num == 1) return;  // computed as the rows are read out
    for (int g = from; g < grp_num; g++) {
        if (g > from) stage_begin(r, sp, g);
        sp->next = stage_sort(r->mem, g + 1 < grp_num ? &sp->groups[g + 1] : nullptr);
        while (stage_step(r, sp, ws)) pass_on(r, sp);
        stage_end(r, sp);
        delete_sort(sp->sort);
        sp->sort = sp->next;
        sp->next = nullptr;
        do_sort(sp->sort);
    }
    sort_begin(sp->sort);
    sp->stage = grp_num;
}

bool window_spill_next(WindowRun* r, char* ws, int grp_num, WindGrp*, int pass_num, OMVar* out) {
    WindowSpill* sp = r->sp;
    CurrMemScope in_mem(r->mem);
    if (sp->stage == grp_num) {
        // the rows by ordinal: the ordinal, every group's values, the pass-through values
        const SRow* row = static_cast<const SRow*>(sort_next_row(sp->sort));
        if (!row) return false;
        int n = stage_width(sp, grp_num);
        for (int i = 1; i < n; i++) stage_col(sp, row, n, i, &out[i - 1]);
        return true;
    }
    if (!sp->fws_live || !stage_step(r, sp, ws)) return false;
    WGrpWksp* gw = &r->gws[0];
    const SRow* row = win_row(gw, sp->n);
    int F = sp->groups[0].n_fun, E = sp->groups[0].n_expr;
    for (int j = 1; j <= F; j++) view_of(&sp->fcells[j], &out[j - 1]);
    int w = stage_width(sp, 0);
    for (int p = 0; p < pass_num; p++) stage_col(sp, row, w, 1 + E + p, &out[F + p]);
    return true;
}

void window_spill_pause(WindowSpill* sp) {
    for (Sort* s : {sp->sort, sp->next})
        if (s) {
            vf_release_buff(s->files[0]);
            vf_release_buff(s->files[1]);
        }
    if (sp->file) {
        vf_release_buff(sp->file->data);
        vf_release_buff(sp->file->index);
    }
    vf_release_buff(sp->longs);
}

void window_spill_close(WindowRun* r) {
    WindowSpill* sp = r->sp;
    r->sp = nullptr;
    stage_end(r, sp);
    release_cells(sp->cells, sp->width + 1);
    if (sp->longs) delete_vfile(sp->longs);
    sp->longs = nullptr;
    var_clear(&sp->ahead);
    var_clear(&sp->first);
    free_sga_mems(&sp->part_mem);
    clear_link_mem(&sp->part_mem.big);
    wpart_close(sp->file);
    sp->file = nullptr;
    delete_sort(sp->sort);
    delete_sort(sp->next);
    sp->sort = sp->next = nullptr;
}
