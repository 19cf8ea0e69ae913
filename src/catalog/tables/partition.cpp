// partition.cpp: partition routing, checks and clips over the partition fields of a loaded
// table or index, the name-list reader and the partition online switch.
#include "catalog/tables/partition.h"

#include <stdlib.h>
#include <string.h>

#include "catalog/systables/cscan.h"
#include "catalog/registry/registry.h"
#include "catalog/systables/sys_tables.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/hash.h"
#include "types/charset.h"
#include "types/composite/composite.h"
#include "types/scalar/decimal.h"

namespace {

constexpr int PARTI_RANGE = 1;
constexpr int PARTI_LIST = 2;
constexpr int PARTI_HASH = 3;

// One level (partitions or sub-partitions) of a table or an index.
struct Level {
    int32_t type;
    int32_t num;
    int32_t key_num;
    const int32_t* keys;  // table field numbers
    char** names;
    OMVar** bounds;  // key_num cells per partition; null for the bound-less one
    const Table* table;
};

Level table_level(Table* t, bool sub) {
    if (sub)
        return {t->subparti_type,
                t->subparti_num,
                t->subparti_key_num,
                t->subparti_keys,
                t->subparti_names,
                t->subparti_bounds,
                t};
    return {t->parti_type, t->parti_num, t->parti_key_num, t->parti_keys, t->parti_names, t->parti_bounds, t};
}

Level index_level(Index* i, bool sub) {
    // Routing reads the column types of the indexed table.
    if (!i->table) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    if (sub)
        return {i->SUBPARTI_TYPE,   i->SUBPARTI_NUM, i->subparti_key_num, i->subparti_keys, i->subparti_names,
                i->subparti_bounds, i->table};
    return {i->PARTI_TYPE, i->PARTI_NUM, i->parti_key_num, i->parti_keys, i->parti_names, i->parti_bounds, i->table};
}

// Rank of a key value against bound cells: an open lower end, NULL, a value, an open
// upper end. A MAXVALUES bound is above all of them.
enum : int8_t { V_LOW = -2, V_NULL = -1, V_VAL = 0, V_HIGH = 2 };

struct KVal {
    const uint8_t* data;
    int len;
    int8_t rank;
    RawCmpFn cmp;  // the raw comparator of the key column's type
};

const TField& key_field(const Level& L, int i) {
    int f = L.keys[i];
    if (f < 0 || f >= L.table->field_num) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    return L.table->fields[f];
}

RawCmpFn key_cmp(const Level& L, int i) {
    const TField& f = key_field(L, i);
    if (!f.type || !f.type->cmp) om_raise(ERR_LVL_ERROR, ERR_TYPE_NO_CMP_FUNC, f.type_name ? f.type_name : "?");
    return f.type->cmp;
}

int sign(int r) { return (r > 0) - (r < 0); }

int cmp_val(const KVal& k, const OMVar* b, RawCmpFn cmp) {
    int br = var_is_null(b) ? V_NULL : V_VAL;
    if (k.rank != br) return sign(k.rank - br);
    if (br == V_NULL) return 0;
    return sign(cmp(k.data, k.len, var_data(b), int(var_len(b))));
}

// The key against the bound of partition p: <0 below it, 0 equal, >0 above it. kv[i]
// carries its column's comparator.
int key_vs_bound(const Level& L, const KVal* kv, int p) {
    const OMVar* b = L.bounds ? L.bounds[p] : nullptr;
    if (!b) return -1;
    for (int i = 0; i < L.key_num; i++)
        if (int r = cmp_val(kv[i], &b[i], kv[i].cmp)) return r;
    return 0;
}

// Bytes of a value that the hash takes: the padding a stored row gives NUMERIC and
// fixed-width CHAR values is left out, so that a record and its stored row agree.
int hash_len(const TField& f, const uint8_t* d, int len) {
    TypeID t = f.type ? f.type->type_id : TypeID(0);
    bool padded = t == TYPE_NUM || (t == TYPE_CHAR && !f.varying && f.prec > 0);
    if (padded)
        while (len > 0 && d[len - 1] == 0) len--;
    return len;
}

int hash_route(const Level& L, const KVal* kv) {
    int32_t h = 0;
    for (int i = 0; i < L.key_num; i++)
        if (kv[i].rank == V_VAL) h = tag_hash(h, kv[i].data, hash_len(key_field(L, i), kv[i].data, kv[i].len));
    return int(labs(long(h)) % L.num);
}

int route(const Level& L, const KVal* kv) {
    if (L.type == 0) return 0;
    if (L.num <= 0) return -1;
    if (L.type == PARTI_HASH) return hash_route(L, kv);
    if (L.type == PARTI_RANGE) {
        // Bounds ascend with the partition number: the first one above the key.
        int lo = 0, hi = L.num;
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (key_vs_bound(L, kv, mid) < 0) hi = mid;
            else lo = mid + 1;
        }
        return lo < L.num ? lo : -1;
    }
    if (L.type == PARTI_LIST) {
        int other = -1;
        for (int p = 0; p < L.num; p++) {
            if (!L.bounds || !L.bounds[p]) other = p;
            else if (key_vs_bound(L, kv, p) == 0) return p;
        }
        return other;
    }
    return -1;
}

// --- the key values of one level from each row form, into kv (key_num entries).
KVal cell_val(const OMVar* v) {
    if (!v || var_is_null(v)) return {nullptr, 0, V_NULL, nullptr};
    return {static_cast<const uint8_t*>(var_data(v)), int(var_len(v)), V_VAL, nullptr};
}

void rec_vals(const Level& L, Record* rec, KVal* kv) {
    for (int i = 0; i < L.key_num; i++) {
        int f = L.keys[i];
        kv[i] = cell_val(f >= 0 && f < rec->n_cols ? &rec->cols[f] : nullptr);
        kv[i].cmp = key_cmp(L, i);
    }
}

// Columns of a packed row of len bytes; a row that does not fit is a damaged row.
void srow_vals(const Level& L, const SRow* row, int len, KVal* kv) {
    for (int i = 0; i < L.key_num; i++) {
        const uint8_t* d;
        int n;
        int got = srow_get_col(row, len, L.keys[i], &d, &n);
        if (got == ROW_CORRUPT) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        kv[i] = got ? KVal{d, n, V_VAL, nullptr} : KVal{nullptr, 0, V_NULL, nullptr};
        kv[i].cmp = key_cmp(L, i);
    }
}

// Key columns from position off; a column past the key's end takes the rank `missing`.
void key_vals(const Level& L, const Key* key, int off, int8_t missing, KVal* kv) {
    for (int i = 0; i < L.key_num; i++) {
        int c = off + i;
        if (!key || c >= key->col_num) {
            kv[i] = {nullptr, 0, missing, key_cmp(L, i)};
            continue;
        }
        const KeyCol& k = key->cols[c];
        if (k.bound < 0) kv[i] = {nullptr, 0, V_LOW, nullptr};
        else if (k.bound > 0) kv[i] = {nullptr, 0, V_HIGH, nullptr};
        else kv[i] = cell_val(&k.val);
        kv[i].cmp = key_cmp(L, i);
    }
}

// Working room for the key values of one level.
struct KVals {
    KVal small[8];
    KVal* v;
    explicit KVals(int n) : v(n <= 8 ? small : static_cast<KVal*>(mc_alloc(curr_mem(), sizeof(KVal) * size_t(n)))) {}
    ~KVals() {
        if (v != small) mc_free(v);
    }
    KVals(const KVals&) = delete;
    KVals& operator=(const KVals&) = delete;
};

int route_rec(const Level& L, Record* rec) {
    if (L.type == 0) return 0;
    KVals kv(L.key_num);
    rec_vals(L, rec, kv.v);
    return route(L, kv.v);
}

int route_key(const Level& L, Key* key, int off) {
    if (L.type == 0) return 0;
    KVals kv(L.key_num);
    key_vals(L, key, off, V_LOW, kv.v);
    return route(L, kv.v);
}

// The packed row after a stored row's head of `head` bytes (len bytes in all).
int route_packed(const Level& L, const uint8_t* row, int len, int head) {
    if (len < head + 2) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    KVals kv(L.key_num);
    srow_vals(L, reinterpret_cast<const SRow*>(row + head), len - head, kv.v);
    return route(L, kv.v);
}

// A stored heap row; a compressed one is unpacked first.
int route_heap(const Level& L, Row* row, int len) {
    if (L.type == 0) return 0;
    const uint8_t* bytes = row->bytes;
    if (len < HEAP_ROW_HEAD + 2) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    if (!(bytes[HEAP_ROW_HEAD] & SROW_COMPRESSED)) return route_packed(L, bytes, len, HEAP_ROW_HEAD);
    OMVar cell{};
    if (row_decompress(row, len, &cell) == ROW_CORRUPT) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    struct Release {
        OMVar* c;
        ~Release() { var_clear(c); }
    } release{&cell};
    return route_packed(L, static_cast<const uint8_t*>(var_data(&cell)), int(var_len(&cell)), HEAP_ROW_HEAD);
}

int route_iot(const Level& L, BRow* row, int len) {
    if (L.type == 0) return 0;
    return route_packed(L, row->bytes, len, IOT_ROW_HEAD);
}

bool exist(const Level& L, Key* key) {
    if (L.type != PARTI_RANGE && L.type != PARTI_LIST) return true;
    if (L.num <= 0) return false;
    if (!L.bounds || !L.bounds[L.num - 1]) return true;  // MAXVALUES or OTHERVALUES
    KVals kv(L.key_num);
    key_vals(L, key, 0, V_LOW, kv.v);
    if (L.type == PARTI_RANGE) return key_vs_bound(L, kv.v, L.num - 1) <= 0;
    return route(L, kv.v) >= 0;
}

const Key* next_key(const Key* k) {
    return reinterpret_cast<const Key*>(reinterpret_cast<const char*>(k) + key_size(k->col_num));
}

// Whether texts compare by their bytes here: texts compare under the current database's
// collation (UTF-8 general without one), and only a binary-sort one holds no two texts of
// other bytes equal.
bool texts_compare_by_bytes() {
    Thd* t = _curr_thd;
    const CharSet* cs = t && t->db_charset ? t->db_charset : om_charset_utf8_general_ci;
    return cs && (cs->state & CS_BINSORT);
}

// The hash partition a searched key can live in, the key hashed as the column stores it:
// a NUMERIC column keeps every value at its own scale, so a key written at another scale
// (1 or 1.000 for a NUMERIC(6,2) column that holds 1.00) is rescaled first, and -1 (any
// partition) when it has digits the column cannot hold; a text loses its trailing blanks,
// as every stored text has, and reaches every partition under a collation that is not a
// binary one.
int stored_hash_route(const Level& L, const KVal* kv) {
    Decimal small[4];
    Decimal* dec = L.key_num <= 4 ? small : static_cast<Decimal*>(mc_alloc(curr_mem(), sizeof(Decimal) * size_t(L.key_num)));
    struct Free {
        Decimal* d;
        Decimal* small;
        ~Free() {
            if (d != small) mc_free(d);
        }
    } free_dec{dec, small};
    KVals own(L.key_num);
    for (int i = 0; i < L.key_num; i++) {
        own.v[i] = kv[i];
        const TField& f = key_field(L, i);
        if (kv[i].rank == V_VAL && f.type && f.type->type_id == TYPE_CHAR) {
            // The hash takes the stored bytes: under a collation that holds texts of other
            // bytes equal ('a' = 'A' in a case-insensitive one) the rows equal to the key
            // may live in any partition.
            if (!texts_compare_by_bytes()) return -1;
            // a stored text never ends in blanks ('a ' = 'a'): nor does the key hashed
            while (own.v[i].len > 0 && (own.v[i].data[own.v[i].len - 1] == ' ' || own.v[i].data[own.v[i].len - 1] == 0))
                own.v[i].len--;
            continue;
        }
        if (kv[i].rank != V_VAL || !f.type || f.type->type_id != TYPE_NUM || f.prec <= 0 ||
            kv[i].len > int(sizeof(Decimal)))
            continue;
        Decimal in{};
        memcpy(&in, kv[i].data, size_t(kv[i].len));
        if (numeric_adj_scale(&in, kv[i].len, f.prec, &dec[i]) != 0) return -1;
        int n = numeric_trim_len(&dec[i]);
        if (numeric_cmp(kv[i].data, kv[i].len, &dec[i], n) != 0) return -1;
        own.v[i].data = reinterpret_cast<const uint8_t*>(&dec[i]);
        own.v[i].len = n;
    }
    return hash_route(L, own.v);
}

// Whether partition p of the level can hold a key of [lo, hi] (values in kv form).
bool reaches(const Level& L, const KVal* lo, const KVal* hi, int p) {
    switch (L.type) {
    case PARTI_RANGE:
        if (p > 0 && key_vs_bound(L, hi, p - 1) < 0) return false;
        return key_vs_bound(L, lo, p) < 0;
    case PARTI_LIST:
        if (!L.bounds || !L.bounds[p]) return true;
        return key_vs_bound(L, lo, p) <= 0 && key_vs_bound(L, hi, p) >= 0;
    case PARTI_HASH:
        for (int i = 0; i < L.key_num; i++) {
            if (lo[i].rank != V_VAL || hi[i].rank != V_VAL) return true;
            if (lo[i].cmp(lo[i].data, lo[i].len, hi[i].data, hi[i].len) != 0) return true;
        }
        {
            int at = stored_hash_route(L, lo);
            return at < 0 || at == p;
        }
    default: return true;
    }
}

// Calls fn(lo, hi) for each of the n ranges until it answers true.
template <class Fn>
bool any_range(const Level& L, const Key* lows, const Key* highs, int n, int off, Fn fn) {
    KVals lo(L.key_num), hi(L.key_num);
    for (int r = 0; r < n; r++) {
        key_vals(L, lows, off, V_LOW, lo.v);
        key_vals(L, highs, off, V_HIGH, hi.v);
        if (fn(lo.v, hi.v)) return true;
        if (lows) lows = next_key(lows);
        if (highs) highs = next_key(highs);
    }
    return false;
}

bool test_cond(const Level& L, Key* lows, Key* highs, int n, int p) {
    if (L.type == 0 || n <= 0) return true;
    if (p < 0 || p >= L.num) return false;
    return any_range(L, lows, highs, n, 0, [&](const KVal* lo, const KVal* hi) { return reaches(L, lo, hi, p); });
}

void clip(const Level& L, Key* lows, Key* highs, int n, uint8_t* bitmap) {
    int num = L.type == 0 ? 1 : L.num;
    for (int p = 0; p < num; p++)
        if (test_cond(L, lows, highs, n, p)) bitmap[p / 8] |= uint8_t(1u << (p % 8));
}

bool name_in(char** names, int p, PartiClip* clip) {
    const char* name = names ? names[p] : nullptr;
    if (!name) return false;
    for (List* c = clip->names; c; c = lnext(c)) {
        const char* n = static_cast<const char*>(lfirst(c));
        if (n && cata_name_cmp(n, name) == 0) return true;
    }
    return false;
}

}  // namespace

char* next_token(const char* text, int* pos, char* out, int cap) {
    if (!text) return nullptr;
    int i = *pos;
    while (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r') i++;
    if (!text[i]) {
        *pos = i;
        return nullptr;
    }
    int n = 0;
    auto put = [&](char c) {
        if (n + 1 >= cap) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, text);
        out[n++] = c;
    };
    if (text[i] == '"') {
        i++;
        for (;;) {
            if (!text[i]) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, text);
            if (text[i] == '"') {
                if (text[i + 1] != '"') break;
                i++;  // a doubled quote stands for one
            }
            put(text[i++]);
        }
        i++;
        while (text[i] && text[i] != ',') i++;
    } else {
        int end = i;
        while (text[end] && text[end] != ',') end++;
        int last = end;
        while (last > i && (text[last - 1] == ' ' || text[last - 1] == '\t')) last--;
        while (i < last) put(text[i++]);
        i = end;
    }
    if (text[i] == ',') i++;
    out[n] = 0;
    *pos = i;
    return out;
}

int get_parti_no(Table* table, Record* rec) { return route_rec(table_level(table, false), rec); }
int get_parti_no(Table* table, Row* row, int len) { return route_heap(table_level(table, false), row, len); }
int get_parti_no(Table* table, BRow* row, int len) { return route_iot(table_level(table, false), row, len); }
int get_parti_no(Table* table, Key* key) { return route_key(table_level(table, false), key, 0); }
int get_parti_no(Index* idx, Record* rec) { return route_rec(index_level(idx, false), rec); }
int get_parti_no(Index* idx, Key* key) { return route_key(index_level(idx, false), key, 0); }
int get_parti_no(Index* idx, BRow* row, int len) { return route_iot(index_level(idx, false), row, len); }
int get_subparti_no(Table* table, Record* rec) { return route_rec(table_level(table, true), rec); }
int get_subparti_no(Table* table, Row* row, int len) { return route_heap(table_level(table, true), row, len); }
int get_subparti_no(Table* table, BRow* row, int len) { return route_iot(table_level(table, true), row, len); }
int get_subparti_no(Table* table, Key* key) { return route_key(table_level(table, true), key, 0); }
int get_subparti_no(Index* idx, Record* rec) { return route_rec(index_level(idx, true), rec); }
int get_subparti_no(Index* idx, Key* key) { return route_key(index_level(idx, true), key, 0); }
int get_subparti_no(Index* idx, BRow* row, int len) { return route_iot(index_level(idx, true), row, len); }
int get_subparti_no1(Index* idx, Key* key) {
    return route_key(index_level(idx, true), key, idx->PARTI_TYPE ? idx->parti_key_num : 0);
}

bool exist_parti(Table* table, Key* key) { return exist(table_level(table, false), key); }
bool exist_parti(Index* idx, Key* key) { return exist(index_level(idx, false), key); }

bool test_parti_cond(Table* table, Key* lows, Key* highs, int ranges, int p) {
    return test_cond(table_level(table, false), lows, highs, ranges, p);
}
bool test_parti_cond(Index* idx, Key* lows, Key* highs, int ranges, int p) {
    return test_cond(index_level(idx, false), lows, highs, ranges, p);
}
bool test_subparti_cond(Table* table, Key* lows, Key* highs, int ranges, int s) {
    return test_cond(table_level(table, true), lows, highs, ranges, s);
}
bool test_subparti_cond(Index* idx, Key* lows, Key* highs, int ranges, int s) {
    return test_cond(index_level(idx, true), lows, highs, ranges, s);
}
bool test_parti_cond(Index* idx, Key* key, int p) { return test_cond(index_level(idx, false), key, key, 1, p); }

void clip_partitions(Table* table, Key* lower, Key* upper, int n, uint8_t* bitmap) {
    clip(table_level(table, false), lower, upper, n, bitmap);
}
void clip_partitions(Index* idx, Key* lower, Key* upper, int n, uint8_t* bitmap) {
    clip(index_level(idx, false), lower, upper, n, bitmap);
}
void clip_subpartitions(Table* table, Key* lower, Key* upper, int n, uint8_t* bitmap) {
    clip(table_level(table, true), lower, upper, n, bitmap);
}
void clip_subpartitions(Index* idx, Key* lower, Key* upper, int n, uint8_t* bitmap) {
    clip(index_level(idx, true), lower, upper, n, bitmap);
}

bool test_parti_name(Table* table, int p, PartiClip* clip) {
    if (!clip || clip->sub) return true;
    if (p < 0 || p >= table->parti_num) return false;
    return name_in(table->parti_names, p, clip);
}

bool test_subparti_name(Table* table, int s, PartiClip* clip) {
    if (!clip || !clip->sub) return true;
    if (s < 0 || s >= table->subparti_num) return false;
    return name_in(table->subparti_names, s, clip);
}

bool set_parti_online(int db, const char* table, const char* parti, bool online) {
    ObjInfo o = get_obj_info(db, 0, table);
    if (o.type != OBJ_TYPE_TABLE) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, table);
    Table* sys = sys_tables[SYSTAB_PARTIS];
    OMVar id{};
    var_set_fixed(&id, 4);
    id.val.i4 = o.obj_id;
    OMVar name{};
    var_set_bytes(&name, parti, uint32_t(strlen(parti)));
    CScan scan(db, sys, "TABLE_ID", &id, true);
    scan.add_key("PARTI_NAME", &name);
    bool changed = false;
    if (scan.begin())
        while (scan.next()) {
            Record* r = new_sys_record(sys);
            set_field_bool(r, sys, "ONLINE", online);
            scan.update(r);
            changed = true;
        }
    var_clear(&name);
    return changed;
}

namespace {
int seam_parti(Index* idx, Record* rec) { return get_parti_no(idx, rec); }
int seam_subparti(Index* idx, Record* rec) { return get_subparti_no(idx, rec); }
int seam_parti_key(Index* idx, Key* key) { return get_parti_no(idx, key); }
int seam_subparti_key(Index* idx, Key* key) { return get_subparti_no1(idx, key); }
int seam_parti_brow(Index* idx, BRow* row, int len) { return get_parti_no(idx, row, len); }
int seam_subparti_brow(Index* idx, BRow* row, int len) { return get_subparti_no(idx, row, len); }
}  // namespace

const IdxPartiOps idx_parti_ops_catalog = {seam_parti,        seam_subparti,   seam_parti_key,
                                           seam_subparti_key, seam_parti_brow, seam_subparti_brow};
