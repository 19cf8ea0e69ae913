// collection.cpp: nested tables and varrays: element reads and stores, EXTEND, TRIM,
// DELETE and navigation. Cells past count are always zero; a deleted element is a zero
// cell with the deleted mark that keeps its position (README I3, I4).
// Design: types/composite/README.md.
#include "core/byte_order.h"
#include "types/composite/collection.h"
#include <limits.h>
#include <string.h>
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "types/composite/composite_int.h"

namespace {

// Implements nested tables and varrays once, as templates over the container type; the overloads
// of cell_at, grow and deleted_err supply what differs, and the exported functions forward to the
// templates. In both containers count is the number of positions in use and live the number of
// those without the deleted mark, so every change of a mark must adjust live. Appending runs grow
// first, then fills the cell after count, then raises count. Cells past count must stay zero,
// because a zero cell already is a NULL element.
inline OMVar* cell_at(PlsTab* t, int n) { return tab_cell(t, n); }
// The cells follow the varray header in one block, so this is plain indexing from position 1.
// Neither overload checks the range; callers test n against count first.
inline OMVar* cell_at(PlsVarray* v, int n) { return &v->cells[n - 1]; }
// A NULL element and a deleted one both hold no value, and this bit alone tells them apart.
inline bool is_deleted(const OMVar* c) { return (c->buf_word & VAR_DELETED) != 0; }

// Deleted-element error of each kind.
inline int deleted_err(PlsTab*) { return ERR_TABLE_ELEM_INVALID; }
inline int deleted_err(PlsVarray*) { return ERR_ARRAY_ELEM_INVALID; }

// Must come before the first use of c in each operation, and relies on om_raise not returning at
// this level.
template <class C>
inline void need(C* c) {
    if (!c) om_raise(ERR_LVL_ERROR, ERR_FUNC_10119);
}

void set_pos(OMVar* out, int64_t p) {
    // Releases whatever out held before the number is written over it.
    var_clear(out);
    var_set_fixed(out, 4);
    // The narrowing loses nothing, since positions passed in never exceed count, which is an int.
    out->val.i4 = static_cast<int32_t>(p);
}

// An integer cell's value (1, 2, 4 or 8 bytes); false for NULL or another length.
bool cell_int(const OMVar* c, int64_t* v) {
    if (!c || var_is_null(c)) return false;
    return get_int_host(var_data(c), int(var_len(c)), v);
}

// ---- growth: room for n more positions; nothing changes when it raises
void grow(PlsTab* t, int n, bool global) {
    if (n < 0) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN, n);
    int64_t want = int64_t(t->count) + n;
    // The sum is taken in 64 bits, and the margin of one chunk keeps the capacity, once rounded up
    // to whole chunks, within an int.
    if (want > INT32_MAX - PLS_CHUNK_CELLS) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN, n);
    if (want <= t->capacity) return;
    // Rounds up to whole chunks: with 1000 cells in a chunk, 2500 positions need 3.
    int need_chunks = int((want + PLS_CHUNK_CELLS - 1) / PLS_CHUNK_CELLS);
    if (need_chunks > t->index_cap) {
        int64_t c = t->index_cap;
        // Doubles the index, or jumps to the next multiple of 100 above the need when doubling is
        // not enough. With c = 10, a need of 15 gives 20 and a need of 25 gives 100; a need of
        // exactly 100 gives 200.
        int64_t nc = need_chunks >= 2 * c ? (int64_t(need_chunks) + 100) / 100 * 100 : 2 * c;
        OMVar** idx = static_cast<OMVar**>(mc_realloc(pls_maker_mem(global), t->chunks, size_t(nc) * sizeof(OMVar*)));
        // The new slots must be null: the loop below allocates only where it finds null, and
        // free_obj frees every non-null slot up to index_cap.
        memset(idx + t->index_cap, 0, size_t(nc - t->index_cap) * sizeof(OMVar*));
        // Stored before any chunk is allocated, because the old index may already be gone after
        // the realloc.
        t->chunks = idx;
        t->index_cap = int(nc);
    }
    MemCtx* m = pls_data_mem(global);
    for (int c = t->capacity / PLS_CHUNK_CELLS; c < need_chunks; c++) {
        if (!t->chunks[c]) t->chunks[c] = static_cast<OMVar*>(mc_alloc0(m, PLS_CHUNK_CELLS * sizeof(OMVar)));
        // Raised chunk by chunk after the cells exist, so an allocation error midway leaves a
        // capacity that still counts real cells.
        t->capacity += PLS_CHUNK_CELLS;
    }
}

void grow(PlsVarray* v, int n, bool) {
    if (n < 0) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN, n);
    // Only a check: make_pls_varray allocates the cells for the whole limit at once, so there is
    // nothing to enlarge.
    if (int64_t(v->count) + n > v->limit) om_raise(ERR_LVL_ERROR, ERR_ARRAY_EXTEND_LIMIT);
}

template <class C>
void read_member(C* c, int n, OMVar* out) {
    need(c);
    if (n < 1 || n > c->count) {
        // Out of range, out is released before the error; for a deleted element it is left as it
        // was.
        var_clear(out);
        om_raise(ERR_LVL_ERROR, ERR_SUBSCRIPT_RANGE, n);
    }
    OMVar* e = cell_at(c, n);
    if (is_deleted(e)) om_raise(ERR_LVL_ERROR, deleted_err(c), n);
    pls_cell_view(e, out);
}

template <class C>
OMVar* nth_member(C* c, int n) {
    need(c);
    // Every caller gets the same shared cell here, so the result may be read but not written
    // unless n is known to be in range.
    if (n < 1 || n > c->count) return &const_null_var;
    OMVar* e = cell_at(c, n);
    if (is_deleted(e)) om_raise(ERR_LVL_ERROR, deleted_err(c), n);
    return e;
}

template <class C>
bool member_exist(C* c, int n) {
    need(c);
    return n >= 1 && n <= c->count && !is_deleted(cell_at(c, n));
}

template <class C>
void set_member(C* c, int n, OMVar* v, int mode) {
    need(c);
    if (n < 1 || n > c->count) om_raise(ERR_LVL_ERROR, ERR_SUBSCRIPT_RANGE, n);
    OMVar* e = cell_at(c, n);
    // The count is corrected here because pls_cell_store drops the mark without knowing the
    // container. With count 3 and element 2 deleted, storing to 2 takes live from 2 to 3; the
    // comparison keeps live from passing count.
    if (is_deleted(e) && c->live < c->count) {
        e->buf_word &= ~VAR_DELETED;
        c->live++;
    }
    pls_cell_store(e, v, mode);
}

template <class C>
void append_data(C* c, OMVar* v, bool global) {
    need(c);
    grow(c, 1, global);
    OMVar* e = cell_at(c, c->count + 1);
    // Without a value the cell is left alone, and being zero it reads as NULL.
    if (v) pls_cell_copy(e, v, pls_data_mem(global), global);
    // Raised only after the copy succeeded, so an error in the copy adds no element.
    c->count++;
    c->live++;
}

template <class C>
void append_null(C* c, int n, bool global) {
    need(c);
    grow(c, n, global);
    // No cell is written: the zero cells past count become NULL elements just by being counted.
    c->count += n;
    c->live += n;
}

// EXTEND by n new records (kind 1003) or objects (1001) of k cells; the last one made.
template <class C>
PlsObj* append_new(C* c, int32_t kind, int k, int n, bool global) {
    need(c);
    if (k < 0 || k > PLS_MAX_ATTRS)
        om_raise(ERR_LVL_ERROR, ERR_UDT_17096, kind == PLS_KIND_RECORD ? "RECORD" : "OBJECT", PLS_MAX_ATTRS);
    grow(c, n, global);
    // Stays null when n is 0, and the record forms pass that on to their callers.
    PlsObj* last = nullptr;
    for (int i = 0; i < n; i++) {
        last = kind == PLS_KIND_RECORD ? reinterpret_cast<PlsObj*>(make_record(k, global))
                                       : reinterpret_cast<PlsObj*>(make_pls_object(k, global));
        // Counted only once the new value exists, so if a later one fails, those already appended
        // stay owned and reachable.
        c->count++;
        c->live++;
        pls_cell_own(cell_at(c, c->count), last, global);
    }
    return last;
}

// EXTEND(n, i): every new cell a copy of element i (NULL outside 1..count).
// The record and object forms end the same way: each fresh value would be replaced by a
// deep copy of the source, so the copy is made directly.
template <class C>
void append_copy(C* c, int n, int i, bool global) {
    need(c);
    OMVar* src = nth_member(c, i);  // chunks and inline cells never move while growing
    grow(c, n, global);
    MemCtx* m = pls_data_mem(global);
    for (int j = 0; j < n; j++) {
        OMVar* e = cell_at(c, c->count + 1);
        // Objects are cloned here, so the new elements share nothing with element i or with each
        // other. With count 3, EXTEND(2, 1) fills positions 4 and 5.
        pls_cell_copy(e, src, m, global);
        e->buf_word &= ~VAR_DELETED;
        c->count++;
        c->live++;
    }
}

template <class C>
void trim(C* c, int n) {
    need(c);
    if (n < 0 || n > c->count) om_raise(ERR_LVL_ERROR, ERR_SUBSCRIPT_RANGE, n);
    for (int p = c->count; p > c->count - n; p--) {
        OMVar* e = cell_at(c, p);
        // Tested before var_clear, which wipes the mark too. With count 5, element 4 deleted and
        // live 4, TRIM(2) leaves count 3 and live 3.
        if (!is_deleted(e)) c->live--;
        var_clear(e);
    }
    c->count -= n;
}

template <class C>
void delete_one(C* c, int n) {
    // Positions out of range or already deleted are ignored, so live drops once per element. Null
    // collections are the callers' job.
    if (n < 1 || n > c->count) return;
    OMVar* e = cell_at(c, n);
    if (is_deleted(e)) return;
    var_clear(e);
    // Set after var_clear, which would otherwise remove it again.
    e->buf_word = VAR_DELETED;
    c->live--;
}

template <class C>
void first(C* c, OMVar* out) {
    need(c);
    var_clear(out);
    // With no live element, out stays NULL and the scan is saved.
    if (c->live <= 0) return;
    for (int p = 1; p <= c->count; p++)
        if (!is_deleted(cell_at(c, p))) return set_pos(out, p);
}

template <class C>
void last(C* c, OMVar* out) {
    need(c);
    var_clear(out);
    if (c->live <= 0) return;
    for (int p = c->count; p >= 1; p--)
        if (!is_deleted(cell_at(c, p))) return set_pos(out, p);
}

template <class C>
void next(C* c, int i, OMVar* out) {
    need(c);
    var_clear(out);
    if (c->live <= 0) return;
    // Counted in 64 bits, so i = 2147483647 ends the loop instead of wrapping. A negative i starts
    // at position 1.
    for (int64_t p = int64_t(i < 0 ? 0 : i) + 1; p <= c->count; p++)
        if (!is_deleted(cell_at(c, int(p)))) return set_pos(out, p);
}

template <class C>
void prev(C* c, int i, OMVar* out) {
    need(c);
    var_clear(out);
    // A start beyond the end counts as just past it: with count 5, both i = 6 and i = 100 begin
    // the search at 5.
    int64_t from = i > c->count ? int64_t(c->count) + 1 : i;
    if (c->live <= 0 || from <= 1) return;
    for (int64_t p = from - 1; p >= 1; p--)
        if (!is_deleted(cell_at(c, int(p)))) return set_pos(out, p);
}

template <class C>
void first_at(C* c, const OMVar* start, OMVar* out) {
    need(c);
    int64_t s;
    // Read before out is cleared, so start and out may be the same cell.
    bool have = cell_int(start, &s);
    var_clear(out);
    if (!have || c->live <= 0) return;
    if (s < 1) s = 1;
    for (int64_t p = s; p <= c->count; p++)
        if (!is_deleted(cell_at(c, int(p)))) return set_pos(out, p);
}

}  // namespace

// ---------------------------------------------------------------- nested tables

void get_pls_tab_member(PlsTab* t, int n, OMVar* out) { read_member(t, n, out); }
OMVar* nth_tab_member(PlsTab* t, int n) { return nth_member(t, n); }
bool tab_member_exist(PlsTab* t, int n) { return member_exist(t, n); }
void set_tab_member(PlsTab* t, int n, OMVar* v, int mode) { set_member(t, n, v, mode); }
void append_tab_with_data(PlsTab* t, OMVar* v, bool global) { append_data(t, v, global); }
void tab_append(PlsTab* t, int n, bool global) { append_null(t, n, global); }
Record* tab_append_r(PlsTab* t, int members, int n, bool global) {
    return reinterpret_cast<Record*>(append_new(t, PLS_KIND_RECORD, members, n, global));
}
void tab_append_obj(PlsTab* t, int attributes, int n, bool global) {
    append_new(t, PLS_KIND_OBJECT, attributes, n, global);
}
void tab_append_copy(PlsTab* t, int n, int i, bool global) { append_copy(t, n, i, global); }
// The member count is not consulted: the copies take their shape from element i.
void tab_append_r_copy(PlsTab* t, int members, int n, int i, bool global) { append_copy(t, n, i, global); }
void tab_append_obj_copy(PlsTab* t, int attributes, int n, int i, bool global) { append_copy(t, n, i, global); }
void tab_trim(PlsTab* t, int n) { trim(t, n); }
void del_tab_member1(PlsTab* t, int n) {
    // Needed here because delete_one itself does not test for null.
    need(t);
    delete_one(t, n);
}
void del_tab_member(PlsTab* t, int m, int n) {
    need(t);
    if (t->count <= 0 || m > t->count || n < 0) return;
    // Both ends are clipped to the positions in use: with count 5, DELETE(-2, 3) removes 1 to 3
    // and DELETE(4, 9) removes 4 and 5. If m is above n the loop does not run.
    int to = n < t->count ? n : t->count;
    for (int p = m < 1 ? 1 : m; p <= to; p++) delete_one(t, p);
}
void tab_first(PlsTab* t, OMVar* out) { first(t, out); }
void tab_last(PlsTab* t, OMVar* out) { last(t, out); }
void tab_next(PlsTab* t, int i, OMVar* out) { next(t, i, out); }
void tab_prev(PlsTab* t, int i, OMVar* out) { prev(t, i, out); }
void tab_first_at(PlsTab* t, const OMVar* start, OMVar* out) { first_at(t, start, out); }

// ---------------------------------------------------------------- varrays

void get_pls_varray_member(PlsVarray* v, int n, OMVar* out) { read_member(v, n, out); }
OMVar* nth_varray_member(PlsVarray* v, int n) { return nth_member(v, n); }
// Any position in use that is not deleted exists (not only the first live-count ones).
bool varray_member_exist(PlsVarray* v, int n) { return member_exist(v, n); }
void set_varray_member(PlsVarray* v, int n, OMVar* val, int mode) { set_member(v, n, val, mode); }
void append_varray_with_data(PlsVarray* v, OMVar* val, bool global) { append_data(v, val, global); }
void varray_append(PlsVarray* v, int n, bool global) { append_null(v, n, global); }
Record* varray_append_r(PlsVarray* v, int members, int n, bool global) {
    return reinterpret_cast<Record*>(append_new(v, PLS_KIND_RECORD, members, n, global));
}
void varray_append_obj(PlsVarray* v, int attributes, int n, bool global) {
    append_new(v, PLS_KIND_OBJECT, attributes, n, global);
}
void varray_append_copy(PlsVarray* v, int n, int i, bool global) { append_copy(v, n, i, global); }
void varray_append_r_copy(PlsVarray* v, int members, int n, int i, bool global) { append_copy(v, n, i, global); }
void varray_append_obj_copy(PlsVarray* v, int attributes, int n, int i, bool global) { append_copy(v, n, i, global); }
void varray_trim(PlsVarray* v, int n) { trim(v, n); }
void del_varray_member(PlsVarray* v) {
    need(v);
    // Count stays as it is, so these positions still use up the limit until they are trimmed.
    for (int p = 1; p <= v->count; p++) delete_one(v, p);
    v->live = 0;
}
void varray_first(PlsVarray* v, OMVar* out) { first(v, out); }
void varray_last(PlsVarray* v, OMVar* out) { last(v, out); }
void varray_next(PlsVarray* v, int i, OMVar* out) { next(v, i, out); }
void varray_prev(PlsVarray* v, int i, OMVar* out) { prev(v, i, out); }
void varray_first_at(PlsVarray* v, const OMVar* start, OMVar* out) { first_at(v, start, out); }

Record* append_set_new_rec(PlsObj* collection, int kind, int members, bool global) {
    if (!collection) om_raise(ERR_LVL_ERROR, ERR_FUNC_10119);
    // the value's own kind word decides: a mismatching kind argument must not reinterpret it
    if (pls_kind(collection) != kind) return nullptr;
    switch (kind) {
    case PLS_KIND_VARRAY: {
        PlsVarray* v = reinterpret_cast<PlsVarray*>(collection);
        int before = v->count;
        Record* r = varray_append_r(v, members, 1, global);
        // A new record is reported only if the varray's count really rose.
        return v->count > before ? r : nullptr;
    }
    case PLS_KIND_TAB: return tab_append_r(reinterpret_cast<PlsTab*>(collection), members, 1, global);
    case PLS_KIND_ITAB: return itab_append_r(reinterpret_cast<PlsITab*>(collection), members, global);
    default: return nullptr;
    }
}
