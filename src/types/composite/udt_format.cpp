// udt_format.cpp: the packed form of object, varray and nested-table values: length,
// packer, unpacker and member readers. Only this file touches the bytes; every reader
// checks the head, the offsets and the total against the byte length it is given
// (format_udt.md). Design: types/composite/README.md.
#include <string.h>
#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "types/composite/collection.h"
#include "types/composite/composite_int.h"
#include "types/composite/udt_int.h"
#include "types/composite/udt_value.h"
#include "types/seams/udt_lookup.h"

namespace {

// An offset field of the value's chosen width (at most 4 bytes), little-endian.
inline uint32_t get_le(const uint8_t* p, int w) { return uint32_t(get_uint_le(p, w)); }

int head_of(int32_t kind) { return kind == PLS_KIND_OBJECT ? object_head_len : varray_head_len; }

// Total length by the width rule; *w the width chosen.
int64_t width_total(int head, int64_t n, int64_t data, int* w) {
    int64_t t1 = head + n + data;
    if (t1 <= 255) {
        *w = 1;
        return t1;
    }
    int64_t t2 = head + 2 * n + data;
    if (t2 <= 65534) {
        *w = 2;
        return t2;
    }
    *w = 4;
    return head + 4 * n + data;
}

int64_t udt_len(PlsObj* v, int depth, bool bounded);

// Packed bytes of one member (0 for NULL) of a value at nesting depth `depth`.
int64_t member_len(const OMVar* c, int depth, bool bounded) {
    if (var_is_null(c)) return 0;
    if (pls_is_obj(c)) {
        PlsObj* o = static_cast<PlsObj*>(c->val.ptr);
        // no packed form: writing the cell's bytes would store a pointer
        if (!pls_is_udt_kind(pls_kind(o))) om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        return udt_len(o, depth + 1, bounded);
    }
    return var_len(c);
}

// Packed length of v at nesting depth `depth` (0 for the value itself). When bounded, a
// value nested deeper than the unpacker follows is refused (ERR_DATA_LEN) before anything is
// written: it would pack, but read back as NULL.
int64_t udt_len(PlsObj* v, int depth, bool bounded) {
    if (bounded && depth > UDT_MAX_DEPTH) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    int64_t data = 0, n = 0;
    int32_t k = pls_kind(v);
    if (k == PLS_KIND_OBJECT) {
        PlsObject* o = reinterpret_cast<PlsObject*>(v);
        n = o->n_attrs;
        for (int i = 0; i < o->n_attrs; i++) data += member_len(o->attrs[i], depth, bounded);
    } else {
        // the walk, not the live-count field, decides n: the packer walks the same way
        udt_for_each_live(v, [&](OMVar* c) {
            n++;
            data += member_len(c, depth, bounded);
        });
    }
    int w;
    int64_t total = width_total(head_of(k), n, data, &w);
    if (total > int64_t(VAR_LEN_MASK)) om_raise(ERR_LVL_ERROR, ERR_STRING_TOO_LONG);
    return total;
}

// Writes v (of packed length len, at nesting depth `depth`) at out.
void pack_into(PlsObj* v, uint8_t* out, uint32_t len, int depth) {
    int w = len <= 255 ? 1 : (len <= 65534 ? 2 : 4);
    int32_t k = pls_kind(v);
    int head = head_of(k);
    int32_t n;
    if (k == PLS_KIND_OBJECT) {
        n = reinterpret_cast<PlsObject*>(v)->n_attrs;
        out[0] = uint8_t(w);
        put_u16le(out + 1, uint16_t(n));
    } else {
        n = 0;
        udt_for_each_live(v, [&](OMVar*) { n++; });
        out[0] = uint8_t(w | (k == PLS_KIND_VARRAY ? 0x10 : 0x20));
        put_u32le(out + 1, uint32_t(udt_elem_type(v)));
        put_u32le(out + 5, uint32_t(n));
    }
    if (n == 0) return;  // an empty value is its head alone (no total field)
    put_uint_le(out + head, len, w);
    uint8_t* slots = out + head + w;
    uint8_t* data = out + head + size_t(w) * n;
    uint32_t sum = 0;
    int i = 0;
    auto one = [&](OMVar* c) {
        if (i > 0) put_uint_le(slots + size_t(i - 1) * w, sum, w);
        i++;
        if (var_is_null(c)) return;
        if (pls_is_obj(c)) {
            PlsObj* o = static_cast<PlsObj*>(c->val.ptr);
            uint32_t ml = uint32_t(udt_len(o, depth + 1, true));
            pack_into(o, data + sum, ml, depth + 1);
            sum += ml;
            return;
        }
        uint32_t ml = var_len(c);
        if (ml) memcpy(data + sum, var_data(c), ml);
        sum += ml;
    };
    if (k == PLS_KIND_OBJECT) {
        PlsObject* o = reinterpret_cast<PlsObject*>(v);
        for (int a = 0; a < o->n_attrs; a++) one(o->attrs[a]);
    } else {
        udt_for_each_live(v, one);
    }
}

// A member cell filled from bytes (inline up to 8, else an own buffer of exactly n from m).
void fill_member(OMVar* c, const uint8_t* p, uint32_t n, MemCtx* m, bool global) {
    uint32_t mark = global ? VAR_GLOBAL : 0u;
    if (n == 0) {
        c->buf_word = mark;
        return;
    }
    if (n <= 8) {
        c->val.i8 = 0;
        memcpy(c->val.b, p, n);
        c->len_word = VAR_NOTNULL | n;
        c->buf_word = mark;
        return;
    }
    void* buf = mc_alloc(m, n);
    memcpy(buf, p, n);
    c->own_buf = buf;
    c->val.ptr = buf;
    c->len_word = VAR_NOTNULL | VAR_INDIRECT | n;
    c->buf_word = mark | n;
}

PlsObj* unpack(bool global, const uint8_t* bytes, int len, int type_number, int depth);

// Fills cell i of a value being unpacked; false when the bytes are inconsistent.
bool unpack_member(const PackedView& pk, int i, OMVar* cell, TypeID mt, bool global, int depth) {
    uint32_t off, ml;
    if (!packed_member(pk, i, &off, &ml)) return false;
    if (ml == 0) {
        cell->buf_word = global ? VAR_GLOBAL : 0u;
        return true;
    }
    const uint8_t* p = pk.data + off;
    if (mt > MAX_BUILTIN_TYPE) {
        PlsObj* o = unpack(global, p, int(ml), mt, depth + 1);
        if (!o) return false;
        pls_cell_own(cell, o, global);
        return true;
    }
    // cells of the always-inline types (BOOLEAN .. BIGINT) are never released one by one,
    // so a longer member there would be a buffer nobody frees (or two copies would share)
    if (mt >= 0 && mt <= TYPE_I8 && ml > 8) return false;
    fill_member(cell, p, ml, pls_maker_mem(global), global);
    return true;
}

PlsObj* unpack(bool global, const uint8_t* bytes, int len, int type_number, int depth) {
    if (!bytes || len <= 0 || depth > UDT_MAX_DEPTH) return nullptr;
    if (type_number < TYPE_UDT_FIRST) return nullptr;
    TType* t = get_udt(type_number);
    if (!t) return nullptr;
    PackedView pk;
    if (!packed_open(bytes, len, &pk)) return nullptr;
    if (udt_kind_of(pk.kind) != t->type_id) return nullptr;
    PlsObj* made = nullptr;
    bool ok = true;
    if (pk.kind == 0) {
        if (pk.n != t->n_members) return nullptr;
        PlsObject* o = make_pls_object(pk.n, global);
        made = reinterpret_cast<PlsObj*>(o);
        for (int i = 0; i < pk.n && ok; i++) {
            TypeID mt = udt_type_number(t->members[i].type);
            *o->attr_types[i] = mt;
            ok = unpack_member(pk, i, o->attrs[i], mt, global, depth);
        }
    } else if (pk.kind == 1) {
        // a count beyond the declared limit would write past the varray's cells
        if (pk.n > t->limit) return nullptr;
        PlsVarray* v = make_pls_varray(t->limit, global, pk.elem);
        made = reinterpret_cast<PlsObj*>(v);
        for (int i = 0; i < pk.n && ok; i++) ok = unpack_member(pk, i, &v->cells[i], pk.elem, global, depth);
        v->count = v->live = pk.n;
    } else {
        PlsTab* tb = make_pls_tab(-1, global, pk.elem);
        made = reinterpret_cast<PlsObj*>(tb);
        tab_append(tb, pk.n, global);
        for (int i = 0; i < pk.n && ok; i++) ok = unpack_member(pk, i, tab_cell(tb, i + 1), pk.elem, global, depth);
    }
    if (!ok) {
        free_obj(made);
        return nullptr;
    }
    return made;
}

// The member reader shared by the three field readers.
void read_field(const uint8_t* bytes, int len, int kind, int64_t i, OMVar* out) {
    if (!out) return;
    if (!out->own_buf && (out->buf_word & VAR_OWNS_OBJ) && pls_is_obj(out))
        free_obj(static_cast<PlsObj*>(out->val.ptr));
    uint32_t cap = out->buf_word & VAR_CAP_MASK;
    PackedView pk;
    uint32_t off = 0, ml = 0;
    bool have = bytes && packed_open(bytes, len, &pk) && pk.kind == kind && i >= 0 && i < pk.n &&
                packed_member(pk, int(i), &off, &ml) && ml > 0;
    if (!have) {
        out->len_word = 0;
        out->val.i8 = 0;
        out->buf_word = cap;
        return;
    }
    const uint8_t* p = pk.data + off;
    if (ml <= 8) {
        out->val.i8 = 0;
        memcpy(out->val.b, p, ml);
        out->len_word = VAR_NOTNULL | ml;
    } else {
        out->val.ptr = const_cast<uint8_t*>(p);
        out->len_word = VAR_NOTNULL | VAR_INDIRECT | ml;
    }
    out->buf_word = cap;
}

}  // namespace

// ---------------------------------------------------------------- shared with udt_ops.cpp

int32_t udt_kind_of(int packed_kind) {
    return packed_kind == 0 ? PLS_KIND_OBJECT : (packed_kind == 1 ? PLS_KIND_VARRAY : PLS_KIND_TAB);
}

bool packed_open(const uint8_t* p, int len, PackedView* pk) {
    if (!p || len < 1) return false;
    uint8_t b0 = p[0];
    if (b0 >= 64) return false;
    int code = b0 & 0x0F, kind = b0 >> 4;
    if (code >= 6 || kind > 2) return false;
    int head = kind == 0 ? object_head_len : varray_head_len;
    if (len < head) return false;
    pk->kind = kind;
    pk->head = head;
    if (kind == 0) {
        int16_t n = int16_t(get_u16le(p + 1));
        if (n < 0) return false;
        pk->n = n;
        pk->elem = 0;
    } else {
        pk->elem = TypeID(get_u32le(p + 1));
        int32_t n = int32_t(get_u32le(p + 5));
        if (n < 0) return false;
        pk->n = n;
    }
    pk->bytes = p;
    pk->w = (code == 1 || code == 2 || code == 4) ? code : 0;
    pk->total = uint32_t(head);
    pk->data = p + head;
    pk->data_len = 0;
    if (pk->n == 0) return true;
    if (pk->w == 0) {
        // widths 0, 3 and 5 carry no readable offsets: every member reads as NULL; the
        // count is still bounded by the bytes so it cannot size a huge value
        return int64_t(pk->n) <= int64_t(len) - head;
    }
    int64_t offs_end = int64_t(head) + int64_t(pk->w) * pk->n;
    if (offs_end > len) return false;
    uint32_t total = get_le(p + head, pk->w);
    if (total > uint32_t(len) || total < offs_end) return false;
    pk->total = total;
    pk->data = p + offs_end;
    pk->data_len = uint32_t(total - offs_end);
    return true;
}

bool packed_member(const PackedView& pk, int i, uint32_t* off, uint32_t* len) {
    if (i < 0 || i >= pk.n) return false;
    if (pk.w == 0) {
        *off = 0;
        *len = 0;
        return true;
    }
    const uint8_t* slots = pk.bytes + pk.head + pk.w;  // offsets of members 2..n
    uint32_t start = i == 0 ? 0 : get_le(slots + size_t(i - 1) * pk.w, pk.w);
    uint32_t end = i == pk.n - 1 ? pk.data_len : get_le(slots + size_t(i) * pk.w, pk.w);
    if (start > end || end > pk.data_len) return false;
    *off = start;
    *len = end - start;
    return true;
}

int64_t udt_compare_len(PlsObj* value) {
    if (!value || !pls_is_udt_kind(pls_kind(value))) return 0;
    return udt_len(value, 0, false);
}

// ---------------------------------------------------------------- public

int get_udt_len(PlsObj* value) {
    if (!value || !pls_is_udt_kind(pls_kind(value))) return 0;
    return int(udt_len(value, 0, true));
}

void pack_udt_data(PlsObj* value, uint8_t* out, int len) {
    if (!value || !pls_is_udt_kind(pls_kind(value))) return;
    int real = get_udt_len(value);
    if (len == 0) len = real;
    // the width and every offset follow from the length: any other length would
    // describe a layout that does not match the bytes written
    if (len != real) om_raise(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    pack_into(value, out, uint32_t(len), 0);
}

PlsObj* unpack_udt_data(bool global, const uint8_t* bytes, int len, int type_number) {
    return unpack(global, bytes, len, type_number, 0);
}

void get_object_field(const uint8_t* bytes, int len, int i, OMVar* out) { read_field(bytes, len, 0, i, out); }
void get_varray_field(const uint8_t* bytes, int len, int n, OMVar* out) {
    read_field(bytes, len, 1, int64_t(n) - 1, out);
}
void get_ttable_field(const uint8_t* bytes, int len, int n, OMVar* out) {
    read_field(bytes, len, 2, int64_t(n) - 1, out);
}

TypeID udt_type_number(const TType* type) {
    if (!type) return TYPE_NONE;
    TypeID id = type->type_id;
    if (id == TYPE_OBJECT || id == TYPE_VARRAY || id == TYPE_NESTTAB) return TypeID(type->obj_id);
    return id;
}
