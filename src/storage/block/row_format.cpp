// row_format.cpp: packing value cells into packed rows and the heap, index-organised
// and hash rows built on them; LZ4 compression of heap rows; bounded row readers.
// Builders make two passes (sizing, filling) and one allocation (format_row.md).
#include "storage/block/row.h"
#include <lz4.h>
#include <string.h>
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/threads/sga.h"
#include "core/byte_order.h"
#include "core/base/sv_assert.h"
#include "types/composite/composite.h"
#include "types/composite/udt_value.h"
#include "types/value.h"

static Row* row_compress(MemCtx* ctx, Row* row, int len);

namespace {

// Values of these kinds and above (records, index-by tables) are stored as NULL.
constexpr int32_t FIRST_COMPOSITE_KIND = 48;

}  // namespace

// The packed length of a column (sizing step).
int cell_packed_len(OMVar* v) {
    if (!cell_is_obj(v)) return int(var_len(v));
    int32_t k = pls_kind(v->val.ptr);
    if (pls_is_udt_kind(k)) {
        // Measuring an object or collection records its packed length in the cell.
        int n = get_udt_len(static_cast<PlsObj*>(v->val.ptr));
        if (n > ROW_LIMIT) om_raise(ERR_LVL_ERROR, ERR_REC_LEN);
        v->len_word = (v->len_word & ~VAR_LEN_MASK) | uint32_t(n);
        return n;
    }
    if (k >= FIRST_COMPOSITE_KIND) return 0;  // records and index-by tables are stored as NULL
    if (k == LOB_KIND_REF || k == LOB_KIND_REF_OWNED) {
        uint32_t n = get_u32le(static_cast<const uint8_t*>(v->val.ptr) + 4);
        // A length beyond any row is refused here, before it can size an allocation.
        if (n > uint32_t(ROW_LIMIT)) om_raise(ERR_LVL_ERROR, ERR_REC_LEN);
        return LOB_BLOCK_HEAD + int(n);
    }
    return int(var_len(v));
}

namespace {



// Packing an object or collection rewrites its cell: the cell takes the packed bytes as
// a plain value (inline up to 8 bytes, else in its own buffer) and the object, when the
// cell owned it, is freed once its bytes are out.
void pack_udt_cell(OMVar* v) {
    auto* obj = static_cast<PlsObj*>(v->val.ptr);
    int n = get_udt_len(obj);
    // Packed into a block of its own first: the object may live in the very buffer the
    // cell will hold its bytes in.
    auto* packed = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(n > 0 ? n : 1)));
    pack_udt_data(obj, packed, n);
    bool in_own_buf = static_cast<void*>(obj) == v->own_buf;
    if ((v->buf_word & VAR_OWNS_OBJ) && !in_own_buf) free_obj(obj);
    v->buf_word &= ~VAR_OWNS_OBJ;
    uint32_t keep = v->len_word & VAR_RESERVED30;
    if (n <= 8) {
        v->val.i8 = 0;
        memcpy(v->val.b, packed, size_t(n));
        v->len_word = keep | VAR_NOTNULL | uint32_t(n);
    } else {
        void* to = var_reserve(v, uint32_t(n));
        memcpy(to, packed, size_t(n));
        v->val.ptr = to;
        v->len_word = keep | VAR_NOTNULL | VAR_INDIRECT | uint32_t(n);
    }
    mc_free(packed);
}

// Writes column data at out (size bytes sized before); false when the column is NULL.
bool pack_value(OMVar* v, uint8_t* out) {
    if (!cell_present(v)) return false;
    if (!cell_is_obj(v)) {
        uint32_t n = var_len(v);
        if (n) memcpy(out, var_data(v), n);
        return true;
    }
    int32_t k = pls_kind(v->val.ptr);
    if (pls_is_udt_kind(k)) {
        pack_udt_cell(v);
        memcpy(out, var_data(v), var_len(v));
        return true;
    }
    if (k >= FIRST_COMPOSITE_KIND) return false;
    const uint8_t* p = static_cast<const uint8_t*>(v->val.ptr);
    if (k == LOB_KIND_REF || k == LOB_KIND_REF_OWNED) {
        uint32_t n = get_u32le(p + 4);
        const void* data = *reinterpret_cast<void* const*>(p + 8);
        out[0] = LOB_KIND_BLOCK;
        put_u32le(out + 4, n);
        if (n) memcpy(out + LOB_BLOCK_HEAD, data, n);
        return true;
    }
    memcpy(out, p, var_len(v));
    return true;
}

int sum_lens(OMVar* cells, int n) {
    long d = 0;
    for (int i = 0; i < n; i++) {
        d += cell_packed_len(&cells[i]);
        if (d > ROW_LIMIT) om_raise(ERR_LVL_ERROR, ERR_REC_LEN);  // stop before any sum can overflow
    }
    return int(d);
}

int header_len(int n, int D) { return 2 + (n + 7) / 8 + n * (D >= 256 ? 2 : 1); }

// Sizes the packed form and checks it against limit - head bytes.
void size_checked(OMVar* cells, int n, int min_data, int head, int* H, int* D) {
    if (n < 0 || n > SROW_MAX_COLS) om_raise(ERR_LVL_ERROR, ERR_REC_LEN);
    int d = sum_lens(cells, n);
    // A row of no columns has no entry to record a data length: it is its 2 header bytes
    // alone, as every reader of packed rows (srow_check, the ejectors' row stream) expects.
    if (n > 0 && d < min_data) d = min_data;
    int h = header_len(n, d);
    if (head + h + d > ROW_LIMIT) om_raise(ERR_LVL_ERROR, ERR_REC_LEN);
    *H = h;
    *D = d;
}

void put_entry(uint8_t* p, int w, int v) {
    if (w == 2) put_u16be(p, uint16_t(v));
    else p[0] = uint8_t(v);
}

// Column count, offset width and entry 0 (= D) of a packed row; the offset entries
// start, with their width in *w.
uint8_t* write_srow_head(uint8_t* out, int n, int D, int* w) {
    *w = D >= 256 ? 2 : 1;
    out[0] = uint8_t((n & 3) << 6 | (*w == 2 ? SROW_WIDE : 0));
    out[1] = uint8_t(n >> 2);
    uint8_t* ent = out + 2 + (n + 7) / 8;
    if (n > 0) put_entry(ent, *w, D);  // a row of no columns has no entries at all
    return ent;
}

// The fill pass over a zeroed buffer of H + D bytes.
void fill(OMVar* cells, int n, uint8_t* out, int H, int D) {
    int w;
    uint8_t* ent = write_srow_head(out, n, D, &w);
    uint8_t* data = out + H;
    int c = 0;
    for (int i = 0; i < n; i++) {
        OMVar* v = &cells[i];
        int size;
        bool is_null;
        if (!(v->len_word & VAR_OBJECT)) {
            // Plain cells, the common case: inline values of the usual widths are one
            // fixed-size move each.
            size = int(var_len(v));
            // The sizing pass saw the same cells: nothing goes past the D bytes it sized,
            // so every offset fits the width chosen for D (README I3).
            SV_ASSERT(c + size <= D);
            is_null = !cell_present(v);
            if (!is_null) {
                uint8_t* to = data + c;
                if (v->len_word & VAR_INDIRECT) memcpy(to, v->val.ptr, size_t(size));
                else if (size == 8) memcpy(to, v->val.b, 8);
                else if (size == 4) memcpy(to, v->val.b, 4);
                else
                    for (int k = 0; k < size; k++) to[k] = v->val.b[k];
            }
        } else {
            size = cell_packed_len(v);
            SV_ASSERT(c + size <= D);
            is_null = !pack_value(v, data + c);
        }
        if (is_null) out[2 + i / 8] |= uint8_t(1 << (i % 8));
        if (i >= 1) put_entry(ent + i * w, w, c);
        c += size;
    }
}

uint8_t* alloc_row(MemCtx* ctx, int n) { return static_cast<uint8_t*>(mc_alloc0(ctx, size_t(n))); }

OMVar* rec_cells(Record* rec) { return rec->cols; }

// Decoded packed-row header, bounded by len (p is set by srow_cols_open only).
using SRowHead = SRowCols;
bool decode_head(const uint8_t* p, int len, SRowHead* h) {
    if (len < 2) return false;
    h->n = p[1] << 2 | p[0] >> 6;
    h->w = (p[0] & SROW_WIDE) ? 2 : 1;
    h->nb = (h->n + 7) / 8;
    h->H = 2 + h->nb + h->n * h->w;
    if (h->H > len) return false;
    const uint8_t* e = p + 2 + h->nb;
    h->D = h->n == 0 ? 0 : h->w == 2 ? get_u16be(e) : e[0];
    return h->D <= len - h->H;
}
int entry_at(const uint8_t* p, const SRowHead& h, int i) {
    if (i == 0) return 0;
    if (i >= h.n) return h.D;
    const uint8_t* e = p + 2 + h.nb + i * h.w;
    return h.w == 2 ? get_u16be(e) : e[0];
}

}  // namespace

void srow_size_of(OMVar* cells, int n, int min_data, int* H, int* D) {
    int d = sum_lens(cells, n);
    // A row of no columns has no entry to record a data length: it is its 2 header bytes
    // alone, as every reader of packed rows (srow_check, the ejectors' row stream) expects.
    if (n > 0 && d < min_data) d = min_data;
    *H = header_len(n, d);
    *D = d;
}

int count_vars_len(OMVar* cells, int n) { return sum_lens(cells, n); }

void build_srow(OMVar* cells, int n, SRow* out, int H, int D) {
    // H and D as srow_size_of gives them: a wrong H would put the data over the offsets.
    SV_ASSERT(n >= 0 && n <= SROW_MAX_COLS && H == header_len(n, D));
    memset(out, 0, size_t(H + D));
    fill(cells, n, out->bytes, H, D);
}

int build_srow(OMVar* cells, int n, SRow* out) {
    int H, D;
    size_checked(cells, n, 0, 0, &H, &D);
    memset(out, 0, size_t(H + D));  // sized here: the form above need not check them
    fill(cells, n, out->bytes, H, D);
    return H + D;
}

SRow* make_srow(OMVar* cells, int n, int& len) {
    int H, D;
    size_checked(cells, n, 0, 0, &H, &D);
    auto* r = reinterpret_cast<SRow*>(alloc_row(curr_mem(), H + D));
    fill(cells, n, r->bytes, H, D);
    len = H + D;
    return r;
}

SRow* make_srow(OMVar* cells, int n, char* buf, int& len) {
    int H, D;
    size_checked(cells, n, 2, 0, &H, &D);
    uint8_t* out;
    if (buf && len >= H + D) {
        out = reinterpret_cast<uint8_t*>(buf);
        memset(out, 0, size_t(H + D));
    } else {
        out = alloc_row(curr_mem(), H + D);
    }
    fill(cells, n, out, H, D);
    len = H + D;
    return reinterpret_cast<SRow*>(out);
}

SRow* make_srow(OMVar* cells, int n, OMVar* target) {
    int H, D;
    size_checked(cells, n, 1, 0, &H, &D);
    uint32_t total = uint32_t(H + D);
    uint32_t keep = target->len_word & (VAR_OBJECT | VAR_RESERVED30);
    uint8_t* out;
    if (total <= 8) {
        target->val.i8 = 0;
        out = target->val.b;
        target->len_word = keep | VAR_NOTNULL | total;
    } else {
        out = static_cast<uint8_t*>(var_reserve(target, total));
        memset(out, 0, total);
        target->val.ptr = out;
        target->len_word = keep | VAR_NOTNULL | VAR_INDIRECT | total;
    }
    fill(cells, n, out, H, D);
    return reinterpret_cast<SRow*>(out);
}

SRow* make_srow(MemCtx* ctx, Record* rec) {
    int H, D;
    size_checked(rec_cells(rec), rec->n_cols, 2, 0, &H, &D);
    uint8_t* out = alloc_row(ctx, H + D);
    fill(rec_cells(rec), rec->n_cols, out, H, D);
    return reinterpret_cast<SRow*>(out);
}

uint8_t* make_hash_row(MemCtx* ctx, Record* rec) {
    int H, D;
    size_checked(rec_cells(rec), rec->n_cols, 0, 0, &H, &D);
    uint8_t* out = alloc_row(ctx, HASH_ROW_HEAD + H + D);
    fill(rec_cells(rec), rec->n_cols, out + HASH_ROW_HEAD, H, D);
    return out;
}

Row* make_heap_row(MemCtx* ctx, Record* rec, bool compress) {
    int H, D;
    size_checked(rec_cells(rec), rec->n_cols, 0, HEAP_ROW_HEAD, &H, &D);
    int len = HEAP_ROW_HEAD + H + D;
    uint8_t* out = alloc_row(ctx, len + ROW_SPARE);
    put_u64le(out, ~uint64_t(0));  // no before image
    fill(rec_cells(rec), rec->n_cols, out + HEAP_ROW_HEAD, H, D);
    Row* row = reinterpret_cast<Row*>(out);
    if (compress || (g_debug_flag & 4)) row = row_compress(ctx, row, len);
    return row;
}

Row* make_heap_row_reserved(MemCtx* ctx, Record* rec, const ColRoom* cols, int data_len, bool compress) {
    OMVar* cells = rec_cells(rec);
    int n = rec->n_cols;
    int D = data_len;
    int H = header_len(n, D);
    if (HEAP_ROW_HEAD + H + D > ROW_LIMIT) om_raise(ERR_LVL_ERROR, ERR_REC_LEN);
    int len = HEAP_ROW_HEAD + H + D;
    uint8_t* row = alloc_row(ctx, len + ROW_SPARE);
    put_u64le(row, ~uint64_t(0));  // no before image
    uint8_t* out = row + HEAP_ROW_HEAD;
    int w;
    uint8_t* ent = write_srow_head(out, n, D, &w);
    uint8_t* data = out + H;
    int c = 0;
    for (int i = 0; i < n; i++) {
        OMVar* v = &cells[i];
        const ColRoom& col = cols[i];
        SV_ASSERT(c + col.size <= D);  // as sized by the first pass (README I3)
        bool is_null = col.is_null;
        if (!is_null) {
            if (cell_is_obj(v)) {
                is_null = !pack_value(v, data + c);
            } else {
                int k = int(var_len(v));
                if (k > col.size) k = col.size;
                memcpy(data + c, var_data(v), size_t(k));
            }
        }
        if (is_null) out[2 + i / 8] |= uint8_t(1 << (i % 8));
        if (i >= 1) put_entry(ent + i * w, w, c);
        c += col.size;
    }
    Row* r = reinterpret_cast<Row*>(row);
    if (compress || (g_debug_flag & 4)) r = row_compress(ctx, r, len);
    return r;
}

uint8_t* make_hash_row(SGACtl& mem, Record* rec) {
    int H, D;
    size_checked(rec_cells(rec), rec->n_cols, 0, 0, &H, &D);
    auto* out = static_cast<uint8_t*>(alloc_sga_mem(&mem, HASH_ROW_HEAD + H + D));
    if (!out) return nullptr;
    memset(out, 0, size_t(HASH_ROW_HEAD + H + D));
    fill(rec_cells(rec), rec->n_cols, out + HASH_ROW_HEAD, H, D);
    return out;
}

BRow* make_iot_row(MemCtx* ctx, Record* rec) {
    int H, D;
    size_checked(rec_cells(rec), rec->n_cols, 0, IOT_ROW_HEAD, &H, &D);
    uint8_t* out = alloc_row(ctx, IOT_ROW_HEAD + H + D + ROW_SPARE);
    put_u64le(out + 6, ~uint64_t(0));  // no before image
    fill(rec_cells(rec), rec->n_cols, out + IOT_ROW_HEAD, H, D);
    return reinterpret_cast<BRow*>(out);
}

BRow* make_iot_row(MemCtx* ctx, BRow* old, int old_len, Record* rec) {
    // The old row is read only within its stored length: a damaged header must not
    // send the column reads past it, nor may it silently drop the old values.
    if (old_len < IOT_ROW_HEAD) return nullptr;
    const uint8_t* p = old->bytes + IOT_ROW_HEAD;
    int len = old_len - IOT_ROW_HEAD;
    SRowHead h;
    if (!decode_head(p, len, &h)) return nullptr;
    OMVar* cells = rec_cells(rec);
    auto* old_row = reinterpret_cast<const SRow*>(p);
    auto takes_old = [&](const OMVar* v) { return !(v->len_word & VAR_NOTNULL) && !(v->buf_word & VAR_COL_CHANGED); };
    const uint8_t* d;
    int n;
    // Every column to be read is checked before any cell changes.
    for (int i = 0; i < rec->n_cols && i < h.n; i++)
        if (takes_old(&cells[i]) && srow_get_col(old_row, len, i, &d, &n) == ROW_CORRUPT) return nullptr;
    for (int i = 0; i < rec->n_cols && i < h.n; i++) {
        OMVar* v = &cells[i];
        if (!takes_old(v) || srow_get_col(old_row, len, i, &d, &n) != 1) continue;  // NULL stays NULL
        if (n <= 8) {
            // Short values go inline by the cell's own rules: whatever the cell's
            // pointer held before is neither followed nor written.
            var_set_bytes(v, d, uint32_t(n));
        } else {
            v->val.ptr = const_cast<uint8_t*>(d);
            v->len_word = (v->len_word & ~VAR_LEN_MASK) | VAR_NOTNULL | VAR_INDIRECT | uint32_t(n);
        }
    }
    return make_iot_row(ctx, rec);
}

// --- compression of heap rows.
// The compressed row (a new block of the row's context; the old row freed), or the
// same row when (L + 8) / R >= 0.8.
static Row* row_compress(MemCtx* ctx, Row* row, int len) {
    int R = len - 20;
    if (R <= 0) return row;
    int bound = LZ4_compressBound(R);
    char* tmp = static_cast<char*>(mc_alloc(ctx, size_t(bound)));
    int L = LZ4_compress_default(reinterpret_cast<const char*>(row->bytes) + 20, tmp, R, bound);
    if (L <= 0 || float(L + 8) / float(R) >= ZROW_KEEP_RATIO) {
        mc_free(tmp);
        return row;
    }
    uint8_t* out = alloc_row(ctx, ZROW_HEAD + L + ROW_SPARE);
    memcpy(out, row->bytes, 20);
    out[HEAP_ROW_HEAD] |= SROW_COMPRESSED;
    put_u16be(out + 20, uint16_t(L));
    put_u16be(out + 22, uint16_t(R));
    memcpy(out + ZROW_HEAD, tmp, size_t(L));
    mc_free(tmp);
    mc_free(row);
    return reinterpret_cast<Row*>(out);
}

int row_decompress(Row* row, int stored_len, OMVar* cell) {
    const uint8_t* p = row->bytes;
    if (stored_len < ZROW_HEAD || !(p[HEAP_ROW_HEAD] & SROW_COMPRESSED)) return ROW_CORRUPT;
    int L = get_u16be(p + 20), R = get_u16be(p + 22);
    if (L == 0 || ZROW_HEAD + L > stored_len || R < 2 || R + 20 > ROW_LIMIT) return ROW_CORRUPT;
    auto* buf = static_cast<uint8_t*>(var_reserve(cell, uint32_t(R + 20)));
    int got =
        LZ4_decompress_safe(reinterpret_cast<const char*>(p) + ZROW_HEAD, reinterpret_cast<char*>(buf) + 20, L, R);
    if (got != R) return ROW_CORRUPT;
    memcpy(buf, p, 20);
    buf[HEAP_ROW_HEAD] &= uint8_t(~SROW_COMPRESSED);
    cell->val.ptr = buf;
    cell->len_word = (cell->len_word & (VAR_OBJECT | VAR_RESERVED30)) | VAR_NOTNULL | VAR_INDIRECT | uint32_t(R + 20);
    return 0;
}

int row_decompress(SRow* row, int stored_len, OMVar* cell) {
    const uint8_t* p = row->bytes;
    if (stored_len < ZSROW_HEAD || !(p[0] & SROW_COMPRESSED)) return ROW_CORRUPT;
    int L = get_u16be(p + 2), R = get_u16be(p + 4);
    if (L == 0 || ZSROW_HEAD + L > stored_len || R < 1 || R + 2 > ROW_LIMIT) return ROW_CORRUPT;
    uint8_t tmp[8];
    uint8_t* buf = R > 6 ? static_cast<uint8_t*>(var_reserve(cell, uint32_t(R + 2))) : tmp;
    int got =
        LZ4_decompress_safe(reinterpret_cast<const char*>(p) + ZSROW_HEAD, reinterpret_cast<char*>(buf) + 2, L, R);
    if (got != R) return ROW_CORRUPT;
    buf[0] = uint8_t(p[0] & ~SROW_COMPRESSED);
    buf[1] = p[1];
    uint32_t keep = cell->len_word & (VAR_OBJECT | VAR_RESERVED30);
    if (R > 6) {
        cell->val.ptr = buf;
        cell->len_word = keep | VAR_NOTNULL | VAR_INDIRECT | uint32_t(R + 2);
    } else {
        cell->val.i8 = 0;
        memcpy(cell->val.b, buf, size_t(R + 2));
        cell->len_word = keep | VAR_NOTNULL | uint32_t(R + 2);
    }
    return 0;
}

int heap_row_len(const Row* row, int len) {
    const uint8_t* p = row->bytes;
    if (len < HEAP_ROW_HEAD + 2) return ROW_CORRUPT;
    if (p[HEAP_ROW_HEAD] & SROW_COMPRESSED) {
        if (len < ZROW_HEAD) return ROW_CORRUPT;
        int L = get_u16be(p + 20);
        return ZROW_HEAD + L <= len ? ZROW_HEAD + L : ROW_CORRUPT;
    }
    SRowHead h;
    if (!decode_head(p + HEAP_ROW_HEAD, len - HEAP_ROW_HEAD, &h)) return ROW_CORRUPT;
    return HEAP_ROW_HEAD + h.H + h.D;
}

int srow_col_count(const SRow* row, int len) {
    SRowHead h;
    return decode_head(row->bytes, len, &h) ? h.n : ROW_CORRUPT;
}

int srow_cells(const SRow* row, int len, OMVar* cells, int n) {
    int cols = srow_col_count(row, len);
    if (cols < 0) return ROW_CORRUPT;
    for (int i = 0; i < n; i++) {
        OMVar* c = &cells[i];
        *c = OMVar{};
        const uint8_t* d = nullptr;
        int dl = 0;
        int got = i < cols ? srow_get_col(row, len, i, &d, &dl) : 0;
        if (got == ROW_CORRUPT) return ROW_CORRUPT;
        if (got == 0) continue;
        if (dl <= 8) {
            if (dl) memcpy(c->val.b, d, size_t(dl));
            c->len_word = VAR_NOTNULL | uint32_t(dl);
        } else {
            c->val.ptr = const_cast<uint8_t*>(d);
            c->len_word = VAR_NOTNULL | VAR_INDIRECT | uint32_t(dl);
        }
    }
    return 0;
}

int srow_cols_open(const SRow* row, int len, SRowCols* c) {
    c->p = row->bytes;
    return decode_head(row->bytes, len, c) ? c->n : ROW_CORRUPT;
}

int srow_cols_get(const SRowCols* c, int i, const uint8_t** data, int* col_len) {
    if (i < 0 || i >= c->n) return ROW_CORRUPT;
    const uint8_t* p = c->p;
    int s = entry_at(p, *c, i), e = entry_at(p, *c, i + 1);
    if (s > e || e > c->D) return ROW_CORRUPT;
    *data = p + c->H + s;
    *col_len = e - s;
    return (p[2 + i / 8] >> (i % 8)) & 1 ? 0 : 1;
}

int srow_get_col(const SRow* row, int len, int i, const uint8_t** data, int* col_len) {
    SRowCols c;
    if (srow_cols_open(row, len, &c) < 0) return ROW_CORRUPT;
    return srow_cols_get(&c, i, data, col_len);
}

int srow_check(const SRow* row, int len) {
    const uint8_t* p = row->bytes;
    SRowHead h;
    if (!decode_head(p, len, &h) || h.H + h.D != len) return ROW_CORRUPT;
    if ((h.w == 2) != (h.D >= 256)) return ROW_CORRUPT;
    for (int i = 0, prev = 0; i <= h.n; i++) {
        int at = entry_at(p, h, i);
        if (at < prev || at > h.D) return ROW_CORRUPT;
        prev = at;
    }
    return 0;
}
