// composite.cpp: makers of composite values, free_obj, clr_obj, clone_obj and the cell
// rules every collection operation uses. Every block is freed through the context named
// in its own header, so a value may mix memories without the caller tracking them.
// Design: types/composite/README.md.
#include "types/composite/composite.h"
#include <string.h>
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "types/composite/composite_int.h"
#include "types/seams/proc_env.h"

// Makes, frees, empties and deep-copies composite values, whose first word is a kind that selects
// the layout. Their contents sit in OMVar cells, and the pls_cell functions settle who owns a
// cell's object or buffer: taking it over, duplicating it, borrowing it, or choosing between
// moving and copying. clone_obj and pls_cell_copy call each other, so nested values are copied to
// their full depth. The zero cell defined here is the shared NULL that the collections hand out
// for positions out of range.
OMVar const_null_var = {};

MemCtx* pls_maker_mem(bool global) { return global ? proc_gmem : curr_mem(); }

MemCtx* pls_proc_mem() {
    // The thread's own binned memory, which the interpreter also names as the context of
    // procedural values (pl_mem) on every entry; outside any thread, the current context
    Thd* t = _curr_thd;
    return t ? static_cast<MemCtx*>(&t->own_mem) : curr_mem();
}

// Not the same as pls_maker_mem when global is false: a table's shell comes from the current
// context, while chunks added by EXTEND and copied element data come from the thread's own memory.
MemCtx* pls_data_mem(bool global) { return global ? proc_gmem : pls_proc_mem(); }

// Gives a block back with its first word cleared first (a freed value never reads as live).
static void give_back(void* p) {
    if (!p) return;
    *static_cast<int32_t*>(p) = 0;
    mc_free(p);
}

// ---------------------------------------------------------------- makers

PlsObject* make_pls_object(int count, bool global) {
    if (count < 0 || count > PLS_MAX_ATTRS) om_raise(ERR_LVL_ERROR, ERR_UDT_17096, "OBJECT", PLS_MAX_ATTRS);
    MemCtx* m = pls_maker_mem(global);
    PlsObject* o = static_cast<PlsObject*>(mc_alloc0(m, sizeof(PlsObject)));
    o->kind = PLS_KIND_OBJECT;
    // The attribute count field is 16 bits wide, which is why the range is checked before the
    // cast.
    o->n_attrs = static_cast<int16_t>(count);
    // At least one slot, so both arrays exist even for an object without attributes.
    size_t n = count ? size_t(count) : 1;
    o->attr_types = static_cast<int32_t**>(mc_alloc0(m, n * sizeof(int32_t*)));
    o->attrs = static_cast<OMVar**>(mc_alloc0(m, n * sizeof(OMVar*)));
    // Each type word and each cell is a block of its own, which is why free_obj frees them one by
    // one.
    for (int i = 0; i < count; i++) {
        o->attr_types[i] = static_cast<int32_t*>(mc_alloc0(m, sizeof(int32_t)));
        o->attrs[i] = static_cast<OMVar*>(mc_alloc0(m, sizeof(OMVar)));
    }
    return o;
}

Record* make_record(int count, bool global) {
    // the member count is a 16-bit field: a larger count would wrap and lose cells
    if (count < 0 || count > PLS_MAX_ATTRS) om_raise(ERR_LVL_ERROR, ERR_UDT_17096, "RECORD", PLS_MAX_ATTRS);
    // Header and cells are one block, so freeing a record takes a single free once its cells are
    // cleared.
    Record* r = static_cast<Record*>(mc_alloc0(pls_maker_mem(global), sizeof(Record) + size_t(count) * sizeof(OMVar)));
    r->kind = PLS_KIND_RECORD;
    r->n_cols = static_cast<int16_t>(count);
    return r;
}

PlsVarray* make_pls_varray(int limit, bool global, TypeID element_type) {
    if (limit < 0) om_raise(ERR_LVL_ERROR, ERR_UDT_17096, "VARRAY", 2147483647);
    // All cells up to the limit are allocated now, so elements never move and EXTEND needs no
    // memory for the cells themselves. A limit of 0 gives just the header.
    PlsVarray* v =
        static_cast<PlsVarray*>(mc_alloc0(pls_maker_mem(global), sizeof(PlsVarray) + size_t(limit) * sizeof(OMVar)));
    v->kind = PLS_KIND_VARRAY;
    v->elem_type = element_type;
    v->limit = limit;
    return v;
}

PlsTab* make_pls_tab(int, bool global, TypeID element_type) {
    // The capacity always equals the cells really allocated (one chunk), whatever size a
    // caller passes: a larger figure would let stores land in chunks that do not exist.
    MemCtx* m = pls_maker_mem(global);
    PlsTab* t = static_cast<PlsTab*>(mc_alloc0(m, sizeof(PlsTab)));
    t->kind = PLS_KIND_TAB;
    t->elem_type = element_type;
    t->index_cap = PLS_TAB_INDEX0;
    t->chunks = static_cast<OMVar**>(mc_alloc0(m, PLS_TAB_INDEX0 * sizeof(OMVar*)));
    // Only the first chunk exists at the start; the other index slots are null until grow fills
    // them.
    t->chunks[0] = static_cast<OMVar*>(mc_alloc0(m, PLS_CHUNK_CELLS * sizeof(OMVar)));
    t->capacity = PLS_CHUNK_CELLS;
    return t;
}

PlsITab* make_pls_itab(TypeID key_type, bool global, TypeID value_type) {
    MemCtx* m = pls_maker_mem(global);
    PlsITab* t = static_cast<PlsITab*>(mc_alloc0(m, sizeof(PlsITab)));
    t->kind = PLS_KIND_ITAB;
    t->value_type = value_type;
    t->key_type = key_type;
    // Counts entry pointers, not cells: the array starts empty, and an entry is a separate block
    // of two cells.
    t->capacity = PLS_ITAB_CAP0;
    t->entries = static_cast<OMVar**>(mc_alloc0(m, PLS_ITAB_CAP0 * sizeof(OMVar*)));
    return t;
}

// ---------------------------------------------------------------- free and clear

// Element TypeIDs 1..6 (NULL, BOOLEAN .. BIGINT) are always inline: their cells own nothing.
static inline bool cells_own_nothing(TypeID t) { return t >= 0 && t <= TYPE_I8; }

static void release_tab_cells(PlsTab* t) {
    // Stops at count, since the cells beyond it are zero and hold nothing to release.
    for (int i = 0; i < t->count; i++) var_clear(tab_cell(t, i + 1));
}

void free_obj(PlsObj* obj) {
    if (!obj) return;
    switch (pls_kind(obj)) {
    case PLS_KIND_OBJECT: {
        PlsObject* o = reinterpret_cast<PlsObject*>(obj);
        for (int i = 0; i < o->n_attrs; i++) {
            if (o->attrs[i]) {
                var_clear(o->attrs[i]);
                mc_free(o->attrs[i]);
            }
            // May be null, because clr_obj frees the type words and leaves their slots empty.
            if (o->attr_types[i]) mc_free(o->attr_types[i]);
        }
        mc_free(o->attr_types);
        mc_free(o->attrs);
        break;
    }
    case PLS_KIND_RECORD: {
        Record* r = reinterpret_cast<Record*>(obj);
        for (int i = 0; i < r->n_cols; i++) var_clear(&r->cols[i]);
        break;
    }
    case PLS_KIND_VARRAY: {
        PlsVarray* v = reinterpret_cast<PlsVarray*>(obj);
        if (!cells_own_nothing(v->elem_type))
            for (int i = 0; i < v->count; i++) var_clear(&v->cells[i]);
        break;
    }
    case PLS_KIND_TAB: {
        PlsTab* t = reinterpret_cast<PlsTab*>(obj);
        // Cells must be released while their chunks still exist, so this comes before the chunks
        // are freed.
        if (!cells_own_nothing(t->elem_type)) release_tab_cells(t);
        // Walks the whole index rather than the used part, so chunks reserved but not filled are
        // freed as well.
        for (int i = 0; i < t->index_cap; i++)
            if (t->chunks[i]) mc_free(t->chunks[i]);
        mc_free(t->chunks);
        break;
    }
    case PLS_KIND_ITAB: {
        PlsITab* t = reinterpret_cast<PlsITab*>(obj);
        for (int i = 0; i < t->count; i++) itab_free_entry(t->entries[i]);
        mc_free(t->entries);
        break;
    }
    // These own no separate data block, so only the value itself is given back; the data a
    // LOB_KIND_REF points to is left alone.
    case LOB_KIND_PAIR:
    case LOB_KIND_BLOCK:
    case LOB_KIND_REF: break;
    case LOB_KIND_REF_OWNED: {
        // The data pointer sits 8 bytes into the block, where clone_lob also writes it.
        void* data = *reinterpret_cast<void**>(reinterpret_cast<uint8_t*>(obj) + 8);
        if (data) mc_free(data);
        break;
    }
    default: return;  // not ours to free
    }
    give_back(obj);
}

// Empties a value but keeps its shell for reuse. Objects and records keep their cells, now NULL,
// while collections go back to a count of zero. Kinds not listed are left unchanged.
void clr_obj(PlsObj* obj) {
    if (!obj) return;
    switch (pls_kind(obj)) {
    case PLS_KIND_OBJECT: {
        PlsObject* o = reinterpret_cast<PlsObject*>(obj);
        for (int i = 0; i < o->n_attrs; i++) {
            if (o->attrs[i]) var_clear(o->attrs[i]);
            if (o->attr_types[i]) mc_free(o->attr_types[i]);
            // Without this, free_obj would free the type word a second time.
            o->attr_types[i] = nullptr;
        }
        break;
    }
    case PLS_KIND_RECORD: {
        Record* r = reinterpret_cast<Record*>(obj);
        for (int i = 0; i < r->n_cols; i++) var_clear(&r->cols[i]);
        break;
    }
    case PLS_KIND_VARRAY: {
        // every position in use, deleted ones too (their marks must go as well)
        PlsVarray* v = reinterpret_cast<PlsVarray*>(obj);
        // There is no shortcut for inline element types as in free_obj, because the cells stay in
        // use and must be zero for the next EXTEND.
        for (int i = 0; i < v->count; i++) var_clear(&v->cells[i]);
        v->live = 0;
        v->count = 0;
        break;
    }
    case PLS_KIND_TAB: {
        PlsTab* t = reinterpret_cast<PlsTab*>(obj);
        release_tab_cells(t);
        // Every chunk after the first goes, used or only reserved by EXTEND, so that the
        // capacity of 1000 again equals the cells allocated.
        for (int i = 1; i < t->index_cap; i++) {
            // The first chunk is kept, as in a newly made table. A table of 2500 elements gives up
            // two of its three chunks.
            if (t->chunks[i]) mc_free(t->chunks[i]);
            t->chunks[i] = nullptr;
        }
        t->capacity = PLS_CHUNK_CELLS;
        t->live = 0;
        t->count = 0;
        break;
    }
    case PLS_KIND_ITAB: {
        PlsITab* t = reinterpret_cast<PlsITab*>(obj);
        for (int i = 0; i < t->count; i++) {
            itab_free_entry(t->entries[i]);
            t->entries[i] = nullptr;
        }
        t->count = 0;
        t->last_pos = 0;
        break;
    }
    default: break;
    }
}

// ---------------------------------------------------------------- cell rules

void pls_cell_own(OMVar* cell, PlsObj* obj, bool global) {
    // The length is that of the pointer, 8 bytes. The cell is overwritten without being released,
    // so it must own nothing beforehand.
    cell->len_word = VAR_NOTNULL | VAR_INDIRECT | VAR_OBJECT | 8u;
    // This flag makes the cell the owner of obj, so the caller must not free obj as well.
    cell->buf_word = VAR_OWNS_OBJ | (global ? VAR_GLOBAL : 0u);
    cell->val.ptr = obj;
    cell->own_buf = nullptr;
}

void pls_cell_copy(OMVar* cell, const OMVar* src, MemCtx* ctx, bool global) {
    // The deleted mark travels with the copy, so a cloned collection keeps its gaps and its live
    // count stays true. As in pls_cell_own, the old content of the cell is not released.
    uint32_t mark = (global ? VAR_GLOBAL : 0u) | (src->buf_word & VAR_DELETED);
    if (var_is_null(src)) {
        cell->len_word = 0;
        cell->buf_word = mark;
        cell->val.i8 = 0;
        cell->own_buf = nullptr;
        return;
    }
    uint32_t len = var_len(src);
    if (pls_is_obj(src)) {
        // The clone is complete before any flag is set, so an error inside it does not leave the
        // cell claiming an object.
        cell->val.ptr = clone_obj(ctx, static_cast<PlsObj*>(src->val.ptr));
        cell->len_word = VAR_NOTNULL | VAR_INDIRECT | VAR_OBJECT | len;
        cell->buf_word = VAR_OWNS_OBJ | mark;
        cell->own_buf = nullptr;
        return;
    }
    // VAR_INDIRECT is left out because the length alone decides below where the copy is stored.
    uint32_t keep = src->len_word & (VAR_NOTNULL | VAR_OBJECT);
    // Longer values get a buffer of exactly their length, the rest go into the cell. A 12-byte
    // text is stored in a 12-byte buffer with capacity 12, while a 5-byte text is held inline even
    // if the source kept it in a buffer.
    if (len > 8) {
        void* buf = mc_alloc(ctx, len);
        memcpy(buf, var_data(src), len);
        cell->own_buf = buf;
        cell->val.ptr = buf;
        cell->len_word = keep | VAR_INDIRECT | len;
        cell->buf_word = mark | len;
    } else {
        // Zeroed first, so the bytes behind a short value are defined.
        cell->val.i8 = 0;
        if (len) memcpy(cell->val.b, var_data(src), len);
        cell->own_buf = nullptr;
        cell->len_word = keep | len;
        cell->buf_word = mark;
    }
}

// Lends src's value to out without copying what it points to. The view is valid only as long as
// src keeps that value.
void pls_cell_view(const OMVar* src, OMVar* out) {
    if (src == out) return;
    // an object out owned would be lost once its pointer is overwritten
    if (!out->own_buf && (out->buf_word & VAR_OWNS_OBJ) && pls_is_obj(out))
        free_obj(static_cast<PlsObj*>(out->val.ptr));
    // The capacity describes out's own buffer, which the view leaves in place, so it must survive
    // the change of flags.
    uint32_t cap = out->buf_word & VAR_CAP_MASK;
    if (var_is_null(src)) {
        out->len_word = 0;
        out->val.i8 = 0;
        out->buf_word = cap;
        return;
    }
    out->len_word = src->len_word;
    out->val = src->val;
    // The ownership flag is dropped so that clearing the view does not free an object belonging to
    // src.
    out->buf_word = cap | (src->buf_word & ~VAR_CAP_MASK & ~VAR_OWNS_OBJ);
}

void pls_cell_store(OMVar* cell, OMVar* src, int mode) {
    // Storing a cell into itself must stop here, or var_clear would destroy the value about to be
    // stored.
    if (cell == src) return;
    var_clear(cell);
    // A missing or NULL source is already done: the cleared cell is the stored NULL.
    if (!src || var_is_null(src)) return;
    if (mode == PLS_STORE_GLOBAL) {
        pls_cell_copy(cell, src, proc_gmem, true);
    } else if (mode == PLS_STORE_PROC) {
        pls_cell_copy(cell, src, pls_proc_mem(), false);
    } else {
        bool owned_obj = pls_is_obj(src) && (src->buf_word & VAR_OWNS_OBJ) && !src->own_buf;
        // The value counts as src's own only if it starts exactly at its buffer; a pointer to
        // elsewhere is borrowed.
        bool in_own_buf = (src->len_word & VAR_INDIRECT) && src->own_buf && src->val.ptr == src->own_buf;
        if (owned_obj || in_own_buf) {
            // A value src owns is handed over without a copy. A view fails both tests, since
            // pls_cell_view removed its ownership flag, and is copied below; so is an inline
            // number, which needs no allocation.
            var_move(src, cell);
        } else {
            pls_cell_copy(cell, src, curr_mem(), false);
        }
    }
    // the store itself decides the marks: a stored element is never deleted
    cell->buf_word &= ~VAR_DELETED;
    // A moved value may bring the global mark along from its source, so it is taken off for the
    // other modes.
    if (mode != PLS_STORE_GLOBAL) cell->buf_word &= ~VAR_GLOBAL;
}

// ---------------------------------------------------------------- clone

static bool is_gmem(MemCtx* ctx) { return ctx == proc_gmem; }

static PlsObj* clone_lob(MemCtx* ctx, PlsObj* obj, int32_t k) {
    uint8_t* src = reinterpret_cast<uint8_t*>(obj);
    if (k == LOB_KIND_PAIR) {
        void* p = mc_alloc(ctx, 16);
        memcpy(p, src, 16);
        return static_cast<PlsObj*>(p);
    }
    if (k == LOB_KIND_BLOCK) {
        uint32_t n;
        memcpy(&n, src + 4, 4);
        // The length stored at offset 4 covers the data alone, so the head is added.
        size_t total = size_t(n) + LOB_BLOCK_HEAD;
        void* p = mc_alloc(ctx, total);
        memcpy(p, src, total);
        return static_cast<PlsObj*>(p);
    }
    // 42 and 43: the copy owns a copy of the data
    uint8_t* p = static_cast<uint8_t*>(mc_alloc0(ctx, LOB_REF_HEAD));
    memcpy(p, src, 8);
    uint32_t n;
    memcpy(&n, src + 4, 4);
    const void* data = *reinterpret_cast<void* const*>(src + 8);
    void* copy = nullptr;
    // An empty value keeps a null data pointer, which free_obj skips. If a length is given but
    // there is no data, the copy is filled with zeros.
    if (n) {
        copy = mc_alloc(ctx, n);
        if (data) memcpy(copy, data, n);
        else memset(copy, 0, n);
    }
    memcpy(p + 8, &copy, sizeof(copy));
    // Set even if the source only referred to its data, because free_obj releases the data block
    // for this kind alone.
    p[0] = LOB_KIND_REF_OWNED;
    p[1] = 0;
    p[2] = 0;
    return reinterpret_cast<PlsObj*>(p);
}

PlsObj* clone_obj(MemCtx* ctx, PlsObj* obj, int) {
    if (!obj) return nullptr;
    if (!ctx) ctx = g_mem;
    // Found by comparing addresses, so cells are marked global for proc_gmem and for no other
    // context, including the fallback g_mem.
    bool g = is_gmem(ctx);
    int32_t k = pls_kind(obj);
    switch (k) {
    case LOB_KIND_PAIR:
    case LOB_KIND_BLOCK:
    case LOB_KIND_REF:
    case LOB_KIND_REF_OWNED: return clone_lob(ctx, obj, k);
    case PLS_KIND_OBJECT: {
        PlsObject* s = reinterpret_cast<PlsObject*>(obj);
        PlsObject* o = static_cast<PlsObject*>(mc_alloc0(ctx, sizeof(PlsObject)));
        o->kind = PLS_KIND_OBJECT;
        o->n_attrs = s->n_attrs;
        size_t n = s->n_attrs ? size_t(s->n_attrs) : 1;
        o->attr_types = static_cast<int32_t**>(mc_alloc0(ctx, n * sizeof(int32_t*)));
        o->attrs = static_cast<OMVar**>(mc_alloc0(ctx, n * sizeof(OMVar*)));
        for (int i = 0; i < s->n_attrs; i++) {
            o->attr_types[i] = static_cast<int32_t*>(mc_alloc0(ctx, sizeof(int32_t)));
            // The source word may be missing after clr_obj; the clone then gets a word of zero.
            if (s->attr_types[i]) *o->attr_types[i] = *s->attr_types[i];
            o->attrs[i] = static_cast<OMVar*>(mc_alloc0(ctx, sizeof(OMVar)));
            if (s->attrs[i]) pls_cell_copy(o->attrs[i], s->attrs[i], ctx, g);
        }
        return reinterpret_cast<PlsObj*>(o);
    }
    case PLS_KIND_RECORD: {
        Record* s = reinterpret_cast<Record*>(obj);
        Record* r = static_cast<Record*>(mc_alloc0(ctx, sizeof(Record) + size_t(s->n_cols) * sizeof(OMVar)));
        r->kind = PLS_KIND_RECORD;
        r->n_cols = s->n_cols;
        for (int i = 0; i < s->n_cols; i++) pls_cell_copy(&r->cols[i], &s->cols[i], ctx, g);
        return reinterpret_cast<PlsObj*>(r);
    }
    case PLS_KIND_VARRAY: {
        PlsVarray* s = reinterpret_cast<PlsVarray*>(obj);
        // Sized by the limit, not the count, so the clone can be extended as far as the original.
        size_t bytes = sizeof(PlsVarray) + size_t(s->limit) * sizeof(OMVar);
        PlsVarray* v;
        if (cells_own_nothing(s->elem_type)) {
            // cells of inline types hold no pointers: one block copy
            v = static_cast<PlsVarray*>(mc_alloc(ctx, bytes));
            memcpy(v, s, bytes);
            // The global mark describes the memory of the copy, so the source's mark is replaced
            // in each cell in use.
            for (int i = 0; i < v->count; i++)
                v->cells[i].buf_word = (v->cells[i].buf_word & ~VAR_GLOBAL) | (g ? VAR_GLOBAL : 0u);
        } else {
            v = static_cast<PlsVarray*>(mc_alloc0(ctx, bytes));
            // Copies kind, count, live and limit in one step. Cells past count are not copied and
            // stay zero from the allocation.
            memcpy(v, s, sizeof(PlsVarray));
            for (int i = 0; i < s->count; i++) pls_cell_copy(&v->cells[i], &s->cells[i], ctx, g);
        }
        return reinterpret_cast<PlsObj*>(v);
    }
    case PLS_KIND_TAB: {
        PlsTab* s = reinterpret_cast<PlsTab*>(obj);
        PlsTab* t = static_cast<PlsTab*>(mc_alloc0(ctx, sizeof(PlsTab)));
        *t = *s;
        // Replaces the index pointer just copied from the source, which would otherwise be shared
        // by both tables.
        t->chunks = static_cast<OMVar**>(mc_alloc0(ctx, size_t(s->index_cap) * sizeof(OMVar*)));
        // 2500 elements give 3 chunks. An empty table still gets one, as make_pls_tab and clr_obj
        // leave it.
        int used = (s->count + PLS_CHUNK_CELLS - 1) / PLS_CHUNK_CELLS;
        if (used < 1) used = 1;
        for (int c = 0; c < used; c++) {
            OMVar* chunk;
            if (cells_own_nothing(s->elem_type)) {
                // Allocated without zeroing, since the next line overwrites the whole chunk,
                // including the zero cells past count.
                chunk = static_cast<OMVar*>(mc_alloc(ctx, PLS_CHUNK_CELLS * sizeof(OMVar)));
                memcpy(chunk, s->chunks[c], PLS_CHUNK_CELLS * sizeof(OMVar));
                for (int i = 0; i < PLS_CHUNK_CELLS; i++)
                    chunk[i].buf_word =
                        (chunk[i].buf_word & ~VAR_GLOBAL) | (g && c * PLS_CHUNK_CELLS + i < s->count ? VAR_GLOBAL : 0u);
            } else {
                chunk = static_cast<OMVar*>(mc_alloc0(ctx, PLS_CHUNK_CELLS * sizeof(OMVar)));
                // The last chunk is copied only as far as it is used: with 2500 elements, chunk 2
                // gives 2500 - 2000 = 500 cells, while chunk 0 is capped at 1000.
                int end = s->count - c * PLS_CHUNK_CELLS;
                if (end > PLS_CHUNK_CELLS) end = PLS_CHUNK_CELLS;
                for (int i = 0; i < end; i++) pls_cell_copy(&chunk[i], &s->chunks[c][i], ctx, g);
            }
            t->chunks[c] = chunk;
        }
        // the copy allocates only the chunks in use, and its capacity says exactly that
        t->capacity = used * PLS_CHUNK_CELLS;
        return reinterpret_cast<PlsObj*>(t);
    }
    case PLS_KIND_ITAB: {
        PlsITab* s = reinterpret_cast<PlsITab*>(obj);
        PlsITab* t = static_cast<PlsITab*>(mc_alloc0(ctx, sizeof(PlsITab)));
        *t = *s;
        // The array has the source's full capacity, because the capacity field was copied with the
        // header and must match the slots allocated.
        t->entries = static_cast<OMVar**>(mc_alloc0(ctx, size_t(s->capacity) * sizeof(OMVar*)));
        for (int i = 0; i < s->count; i++) {
            // Each entry gets a new block of its own, so freeing either table leaves the other
            // intact.
            OMVar* e = static_cast<OMVar*>(mc_alloc0(ctx, 2 * sizeof(OMVar)));
            pls_cell_copy(&e[0], &s->entries[i][0], ctx, g);
            pls_cell_copy(&e[1], &s->entries[i][1], ctx, g);
            t->entries[i] = e;
        }
        return reinterpret_cast<PlsObj*>(t);
    }
    // An unknown kind gives null, the same result as a null source.
    default: return nullptr;
    }
}
