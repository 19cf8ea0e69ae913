// itab.cpp: index-by tables: binary search over the sorted entry pointers, stores,
// appends under the next integer key, navigation, DELETE and the nested values made on
// first use. Inserts move pointers only, never entries (README I5).
// Design: types/composite/README.md.
#include <limits.h>
#include <string.h>
#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "types/composite/collection.h"
#include "types/composite/composite_int.h"
#include "types/scalar/decimal.h"
#include "types/seams/proc_env.h"

static int itab_key_cmp(TypeID key_type, const OMVar* entry_key, const OMVar* key);

namespace {

inline void need(PlsITab* t) {
    if (!t) om_raise(ERR_LVL_ERROR, ERR_FUNC_10119);
}

// Fixed-width integer data of any cell length 1, 2, 4 or 8 (sign-extended).
int64_t int_of(const void* d, int len) {
    int64_t x;
    return get_int_host(d, len, &x) ? x : 0;
}

bool is_int_key(TypeID k) {
    switch (k) {
    case TYPE_I1:
    case TYPE_I2:
    case TYPE_I4:
    case TYPE_I8:
    case TYPE_DATE:
    case TYPE_TIME:
    case TYPE_DT:
    case TYPE_D2S: return true;
    default: return false;
    }
}

// A built-in key type other than the ones compared here uses its descriptor's comparator.
RawCmpFn desc_cmp(TypeID k) {
    if (k <= TYPE_NULL || k >= SYS_DTYPE_SLOTS) return nullptr;
    TType* t = sys_dtypes[k];
    return t ? t->cmp : nullptr;
}

bool key_type_ordered(TypeID k) {
    return is_int_key(k) || k == TYPE_NUM || k == TYPE_R4 || k == TYPE_R8 || desc_cmp(k);
}

template <class T>
int cmp3(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Binary search: the position of key, or -1 with *ins the insertion position.
int search(PlsITab* t, const OMVar* key, int* ins) {
    int lo = 0, hi = t->count - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = itab_key_cmp(t->key_type, &t->entries[mid][0], key);
        if (c == 0) return mid;
        if (c < 0) lo = mid + 1;
        else hi = mid - 1;
    }
    if (ins) *ins = lo;
    return -1;
}

// The last used position when its key is the one searched, else a search.
int find(PlsITab* t, const OMVar* key, int* ins) {
    int p = t->last_pos;
    if (p >= 0 && p < t->count && itab_key_cmp(t->key_type, &t->entries[p][0], key) == 0) return p;
    return search(t, key, ins);
}

// Doubles the entry array when it is full (the array stays in the memory it was made in).
void make_room(PlsITab* t) {
    if (t->count < t->capacity) return;
    if (t->capacity > INT32_MAX / 2) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    int nc = t->capacity * 2;
    MemCtx* m = curr_mem();  // used only if the array had no block yet
    OMVar** e = static_cast<OMVar**>(mc_realloc(m, t->entries, size_t(nc) * sizeof(OMVar*)));
    memset(e + t->capacity, 0, size_t(nc - t->capacity) * sizeof(OMVar*));
    t->entries = e;
    t->capacity = nc;
}

// Puts entry e at position pos (room already made).
void insert_at(PlsITab* t, int pos, OMVar* e) {
    memmove(&t->entries[pos + 1], &t->entries[pos], size_t(t->count - pos) * sizeof(OMVar*));
    t->entries[pos] = e;
    t->count++;
}

void remove_range(PlsITab* t, int a, int b) {
    for (int i = a; i <= b; i++) itab_free_entry(t->entries[i]);
    int n = b - a + 1;
    memmove(&t->entries[a], &t->entries[b + 1], size_t(t->count - b - 1) * sizeof(OMVar*));
    t->count -= n;
    memset(&t->entries[t->count], 0, size_t(n) * sizeof(OMVar*));
}

void refuse_unordered(PlsITab* t) {
    // keys of a type that cannot be ordered could never be found again
    if (!key_type_ordered(t->key_type)) om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

MemCtx* store_mem(int mode) { return mode == PLS_STORE_GLOBAL ? proc_gmem : pls_proc_mem(); }

// A new entry at pos for a nested getter or a reference: key copied, value from make.
template <class Make>
OMVar* insert_nested(PlsITab* t, int pos, const OMVar* key, bool global, Make make) {
    refuse_unordered(t);
    make_room(t);
    MemCtx* m = global ? proc_gmem : curr_mem();
    OMVar* e = static_cast<OMVar*>(mc_alloc0(m, 2 * sizeof(OMVar)));
    pls_cell_copy(&e[0], key, m, global);
    make(&e[1]);
    insert_at(t, pos, e);
    return &e[1];
}

// The value cell holding a nested value under key, made on first use.
template <class Make>
OMVar* nested_value(PlsITab* t, bool global, OMVar* key, Make make) {
    need(t);
    int ins = 0;
    int p = find(t, key, &ins);
    if (p >= 0) {
        OMVar* v = &t->entries[p][1];
        if (var_is_null(v)) {
            bool g = (v->buf_word & VAR_GLOBAL) != 0;
            var_clear(v);
            pls_cell_own(v, make(g), g);
        }
        return v;
    }
    refuse_unordered(t);
    PlsObj* o = make(global);  // made first: a refused maker argument changes nothing
    return insert_nested(t, ins, key, global, [&](OMVar* v) { pls_cell_own(v, o, global); });
}

void set_null_out(OMVar* out) { var_clear(out); }

}  // namespace

void itab_free_entry(OMVar* entry) {
    if (!entry) return;
    var_clear(&entry[0]);
    var_clear(&entry[1]);
    mc_free(entry);
}

// The ordering of keys: <0, 0, >0 for the entry key against the searched key.
static int itab_key_cmp(TypeID key_type, const OMVar* entry_key, const OMVar* key) {
    bool an = var_is_null(entry_key), bn = var_is_null(key);
    const void* a = an ? nullptr : var_data(entry_key);
    const void* b = bn ? nullptr : var_data(key);
    int alen = an ? 0 : int(var_len(entry_key)), blen = bn ? 0 : int(var_len(key));
    if (is_int_key(key_type) || key_type == TYPE_R4 || key_type == TYPE_R8) {
        // a missing value sorts after every other, as the raw comparators order it
        if (!a || !b) return a == b ? 0 : (a ? -1 : 1);
        if (key_type == TYPE_R4 && alen == 4 && blen == 4) {
            float x, y;
            memcpy(&x, a, 4);
            memcpy(&y, b, 4);
            return cmp3(x, y);
        }
        if (key_type == TYPE_R8 && alen == 8 && blen == 8) {
            double x, y;
            memcpy(&x, a, 8);
            memcpy(&y, b, 8);
            return cmp3(x, y);
        }
        return cmp3(int_of(a, alen), int_of(b, blen));
    }
    if (key_type == TYPE_NUM) return numeric_cmp(a, alen, b, blen);
    if (RawCmpFn f = desc_cmp(key_type)) return f(a, alen, b, blen);
    return 1;  // no comparator: no key is ever equal, every entry counts as greater
}

void get_pls_itab_member(PlsITab* t, OMVar* key, OMVar* out) {
    need(t);
    int p = search(t, key, nullptr);
    if (p >= 0) pls_cell_view(&t->entries[p][1], out);
    else set_null_out(out);
}

void get_itab_member(PlsITab* t, OMVar* key, OMVar* out) {
    need(t);
    int p = find(t, key, nullptr);
    if (p < 0) om_raise(ERR_LVL_ERROR, ERR_NO_DATA_FOUND);
    pls_cell_view(&t->entries[p][1], out);
}

void get_itab_udt_member(PlsITab* t, OMVar* key, OMVar* out) {
    need(t);
    int p = find(t, key, nullptr);
    if (p >= 0) pls_cell_view(&t->entries[p][1], out);
    else set_null_out(out);
}

bool itab_member_exist(PlsITab* t, OMVar* key) {
    need(t);
    return search(t, key, nullptr) >= 0;
}

void set_itab_member(PlsITab* t, OMVar* key, OMVar* value, int mode) {
    need(t);
    int pos = -1, ins = 0;
    if (t->count > 0 && t->key_type == TYPE_I4) {
        // ascending INTEGER keys append without a search
        int c = itab_key_cmp(t->key_type, &t->entries[t->count - 1][0], key);
        if (c == 0) pos = t->count - 1;
        else if (c < 0) ins = t->count;
        else pos = search(t, key, &ins);
    } else if (t->count > 0) {
        pos = search(t, key, &ins);
    }
    if (pos >= 0) {
        pls_cell_store(&t->entries[pos][1], value, mode);
        return;
    }
    refuse_unordered(t);
    make_room(t);
    MemCtx* m = store_mem(mode);
    OMVar* e = static_cast<OMVar*>(mc_alloc0(m, 2 * sizeof(OMVar)));
    pls_cell_store(&e[0], key, mode);
    pls_cell_store(&e[1], value, mode);
    insert_at(t, ins, e);
}

// The next integer key: the last entry's key plus 1, or 1 for an empty table.
static int32_t next_int_key(PlsITab* t) {
    if (t->count == 0) return 1;
    const OMVar* k = &t->entries[t->count - 1][0];
    int64_t last = var_is_null(k) ? 0 : int_of(var_data(k), int(var_len(k)));
    if (last >= INT32_MAX) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    return int32_t(last + 1);
}

static OMVar* append_entry(PlsITab* t, bool global) {
    make_room(t);
    int32_t key = next_int_key(t);
    OMVar* e = static_cast<OMVar*>(mc_alloc0(pls_data_mem(global), 2 * sizeof(OMVar)));
    var_set_fixed(&e[0], 4);
    e[0].val.i4 = key;
    if (global) e[0].buf_word |= VAR_GLOBAL;
    t->entries[t->count++] = e;
    return &e[1];
}

void append_itab_with_data(PlsITab* t, OMVar* value, bool global) {
    need(t);
    OMVar* v = append_entry(t, global);
    if (value) pls_cell_copy(v, value, pls_data_mem(global), global);
}

Record* itab_append_r(PlsITab* t, int members, bool global) {
    need(t);
    Record* r = make_record(members, global);
    OMVar* v = append_entry(t, global);
    pls_cell_own(v, reinterpret_cast<PlsObj*>(r), global);
    return r;
}

void itab_first(PlsITab* t, OMVar* out) {
    need(t);
    if (t->count == 0) {
        set_null_out(out);
        t->last_pos = -1;
        return;
    }
    pls_cell_view(&t->entries[0][0], out);
    t->last_pos = 0;
}

void itab_last(PlsITab* t, OMVar* out) {
    need(t);
    if (t->count == 0) {
        set_null_out(out);
        t->last_pos = -1;
        return;
    }
    pls_cell_view(&t->entries[t->count - 1][0], out);
    t->last_pos = t->count - 1;
}

void itab_next(PlsITab* t, OMVar* key, OMVar* out) {
    need(t);
    int p = find(t, key, nullptr);
    if (p >= 0 && p < t->count - 1) {
        pls_cell_view(&t->entries[p + 1][0], out);
        t->last_pos = p + 1;
        return;
    }
    set_null_out(out);
    t->last_pos = -1;
}

void itab_prev(PlsITab* t, OMVar* key, OMVar* out) {
    need(t);
    int p = find(t, key, nullptr);
    if (p > 0) {
        pls_cell_view(&t->entries[p - 1][0], out);
        t->last_pos = p - 1;
        return;
    }
    set_null_out(out);
    t->last_pos = -1;
}

void itab_first_at(PlsITab* t, OMVar* key, OMVar* out) {
    need(t);
    int ins = 0;
    int p = search(t, key, &ins);
    if (p < 0 && ins < t->count) p = ins;
    if (p >= 0) {
        pls_cell_view(&t->entries[p][0], out);
        t->last_pos = p;
        return;
    }
    set_null_out(out);
    t->last_pos = -1;
}

void del_itab_member(PlsITab* t, OMVar* k1, OMVar* k2) {
    need(t);
    if (t->count == 0) return;
    if (!k1 && !k2) {
        remove_range(t, 0, t->count - 1);
        return;
    }
    if (!k1) return;  // DELETE with only an upper key has no meaning
    int ins1 = 0;
    int a = search(t, k1, &ins1);
    if (!k2) {
        if (a >= 0) remove_range(t, a, a);
        return;
    }
    if (a < 0) a = ins1;  // first entry above k1
    int ins2 = 0;
    int b = search(t, k2, &ins2);
    if (b < 0) b = ins2 - 1;  // last entry below k2
    if (a < t->count && b >= 0 && a <= b) remove_range(t, a, b);
}

void get_itab_varr_member(PlsITab* t, bool global, int limit, TypeID element_type, OMVar* key, OMVar* out) {
    OMVar* v = nested_value(t, global, key,
                            [&](bool g) { return reinterpret_cast<PlsObj*>(make_pls_varray(limit, g, element_type)); });
    pls_cell_view(v, out);
}

void get_itab_tab_member(PlsITab* t, bool global, TypeID element_type, OMVar* key, OMVar* out) {
    OMVar* v = nested_value(t, global, key,
                            [&](bool g) { return reinterpret_cast<PlsObj*>(make_pls_tab(-1, g, element_type)); });
    pls_cell_view(v, out);
}

void get_itab_itab_member(PlsITab* t, bool global, TypeID key_type, TypeID value_type, OMVar* key, OMVar* out) {
    OMVar* v = nested_value(t, global, key,
                            [&](bool g) { return reinterpret_cast<PlsObj*>(make_pls_itab(key_type, g, value_type)); });
    pls_cell_view(v, out);
}

void get_itab_obj_member(PlsITab* t, bool global, int attributes, OMVar* key, OMVar* out) {
    OMVar* v =
        nested_value(t, global, key, [&](bool g) { return reinterpret_cast<PlsObj*>(make_pls_object(attributes, g)); });
    pls_cell_view(v, out);
}

void get_itab_rec_member(PlsITab* t, bool global, int members, OMVar* key, OMVar* out) {
    OMVar* v = nested_value(t, global, key, [&](bool g) { return reinterpret_cast<PlsObj*>(make_record(members, g)); });
    pls_cell_view(v, out);
}

void get_itab_member_addr(PlsITab* t, OMVar* key, OMVar* out, bool global) {
    need(t);
    int ins = 0;
    int p = find(t, key, &ins);
    OMVar* v = p >= 0 ? &t->entries[p][1] : insert_nested(t, ins, key, global, [](OMVar*) {});
    var_clear(out);
    out->len_word = VAR_NOTNULL | VAR_INDIRECT;
    out->val.ptr = v;
    out->buf_word = global ? VAR_GLOBAL : 0u;
}
