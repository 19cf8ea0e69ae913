// value_hash_set.cpp: the type-aware value hash and the value set. Each type hashes a
// canonical form of exactly what its comparison looks at, so equal values meet in one
// bucket; the set then matches by the comparison itself. Items are pushed at the head of
// their bucket; only the copies an item owns (buffers, cloned composites) are freed one by one.
#include "types/rows/value_hash_set.h"

#include <math.h>
#include <string.h>

#include "core/base/memctx.h"
#include "core/containers/hash.h"
#include "registry_routines.h"
#include "types/composite/composite.h"
#include "types/composite/udt_value.h"
#include "types/lob/lob.h"
#include "types/lob/lob_store.h"
#include "types/scalar/decimal.h"
#include "types/text/varchar.h"

namespace {

// Composite values and values of user-defined types compare member by member (texts by
// collation, NUMERIC across scales), which no byte hash of the packed form can follow:
// they share one bucket and are told apart by the comparison.
bool is_composite(TypeID type, const OMVar* v) { return type > MAX_BUILTIN_TYPE || (v->len_word & VAR_OBJECT); }

uint32_t bytes_hash(const void* p, uint32_t n) { return static_cast<uint32_t>(tag_hash(0, p, static_cast<int>(n))); }

// NUMERIC: the value with trailing fraction zeros removed (1.10 -> 11 at scale 1) and one
// zero whatever its sign or scale, as numeric_cmp compares across scales.
uint32_t numeric_hash(const void* data, uint32_t len) {
    const uint8_t* b = static_cast<const uint8_t*>(data);
    uint8_t flags = len > 0 ? b[0] : 0;
    uint32_t n = len <= 1 ? 0 : (len > DEC_LEN ? 16 : len - 1);
    unsigned __int128 m = 0;
    for (uint32_t i = n; i-- > 0;) m = m << 8 | b[1 + i];
    uint8_t key[18] = {};
    if (m != 0) {
        int scale = flags & DEC_SCALE_MASK;
        while (scale > 0 && m % 10 == 0) {
            m /= 10;
            scale--;
        }
        key[0] = static_cast<uint8_t>((flags & DEC_NEG) | scale);
        for (int i = 0; i < 16; i++) key[1 + i] = static_cast<uint8_t>(m >> (8 * i));
    }
    return bytes_hash(key, sizeof key);
}

// FLOAT and DOUBLE: -0 is 0 and every NaN is one value, as real_order compares them.
template <typename R>
uint32_t real_hash(const void* data, uint32_t len) {
    R x = 0;
    if (len >= sizeof(R)) memcpy(&x, data, sizeof(R));
    if (x == 0) x = 0;  // -0
    if (isnan(x)) x = static_cast<R>(NAN);
    return bytes_hash(&x, sizeof x);
}

// TIME WITH TIME ZONE: the UTC count reduced into the day, as timez_cmp compares it (the
// zone and a count that was never reduced do not take part).
uint32_t timez_hash(const void* data, uint32_t len) {
    if (len < 4) return bytes_hash(data, len);
    int32_t count;
    memcpy(&count, data, 4);
    int32_t day = count % 86400000;
    if (day < 0) day += 86400000;
    return bytes_hash(&day, sizeof day);
}

// BLOB and CLOB: equal values have equal lengths, so the length is the hash (a stored
// object's from its control record, whatever the row's copy says); the contents are
// compared only between values of one bucket.
bool is_lob(TypeID type) { return type == TYPE_CLOB || type == TYPE_BLOB; }
uint32_t lob_hash(const OMVar* v) {
    const Blob* b = lob_desc(v);
    if (!b) return 0;
    uint64_t n = b->len;
    if (blob_tag(b) == LOB_TAG_STORED) {
        LobCtl ctl;
        open_lob(&ctl, b->u.locator, false);
        n = ctl.total_len;
    }
    return bytes_hash(&n, sizeof n);
}

}  // namespace

uint32_t value_hash(TypeID type, const OMVar* value) {
    if (var_is_null(value)) return 0;
    if (is_lob(type)) return lob_hash(value);
    if (is_composite(type, value)) return 0x5EEDu;
    const void* data = var_data(value);
    uint32_t len = var_len(value);
    switch (type) {
    case TYPE_NUM: return numeric_hash(data, len);
    case TYPE_R4: return real_hash<float>(data, len);
    case TYPE_R8: return real_hash<double>(data, len);
    case TYPE_CHAR: return str_hash(data, static_cast<int>(len));
    case TYPE_BOOL: return bytes_hash(data, len ? 1 : 0);  // bool_cmp reads the first byte
    case TYPE_TIMEZ: return timez_hash(data, len);
    case TYPE_DTZ: return bytes_hash(data, len >= 10 ? 8 : len);  // the instant alone: zones differ
    default: return bytes_hash(data, len);
    }
}

bool value_equal(TypeID type, const OMVar* a, const OMVar* b) {
    bool na = var_is_null(a), nb = var_is_null(b);
    if (na || nb) return na && nb;
    if (is_lob(type)) {
        const Blob *x = lob_desc(a), *y = lob_desc(b);
        return x && y ? lob_cmp(x, y) == 0 : x == y;
    }
    if (is_composite(type, a) || is_composite(type, b)) {
        PlsObj* oa = pls_is_obj(a) ? static_cast<PlsObj*>(a->val.ptr) : nullptr;
        PlsObj* ob = pls_is_obj(b) ? static_cast<PlsObj*>(b->val.ptr) : nullptr;
        const uint8_t* pa = static_cast<const uint8_t*>(var_data(a));
        const uint8_t* pb = static_cast<const uint8_t*>(var_data(b));
        int r;
        if (oa && ob) r = udt_cmp(oa, ob);
        else if (oa) r = udt_cmp(oa, pb, int(var_len(b)));
        else if (ob) r = udt_cmp(ob, pa, int(var_len(a)));
        else r = var_len(a) == var_len(b) ? udt_cmp(pa, pb, int(var_len(a))) : 1;
        return r == 0;
    }
    const void* da = var_data(a);
    const void* db = var_data(b);
    int la = int(var_len(a)), lb = int(var_len(b));
    switch (type) {
    case TYPE_NUM: return numeric_cmp(da, la, db, lb) == 0;
    case TYPE_R4: return float_cmp(da, la, db, lb) == 0;
    case TYPE_R8: return double_cmp(da, la, db, lb) == 0;
    case TYPE_CHAR: return str_cmp(da, la, db, lb) == 0;
    case TYPE_BOOL: return la && lb ? bool_cmp(da, la, db, lb) == 0 : la == lb;
    case TYPE_TIMEZ:
        return la >= 6 && lb >= 6 ? timez_cmp(da, la, db, lb) == 0 : la == lb && memcmp(da, db, size_t(la)) == 0;
    case TYPE_DTZ:
        return la >= 10 && lb >= 10 ? datetimez_cmp(da, la, db, lb) == 0 : la == lb && memcmp(da, db, size_t(la)) == 0;
    default:
        // every other built-in type (integers, intervals, GUID, ROWID, dates and times as
        // held) is equal exactly when its bytes are
        return la == lb && memcmp(da, db, size_t(la)) == 0;
    }
}

HashTable* create_hash_table(int64_t buckets, TypeID type) {
    if (buckets < 1) buckets = 1;
    MemCtx* ctx = curr_mem();
    auto* t = static_cast<HashTable*>(mc_alloc(ctx, sizeof(HashTable)));
    t->n_buckets = buckets;
    t->buckets = static_cast<HashItem**>(mc_alloc0(ctx, sizeof(HashItem*) * (size_t)buckets));
    t->type = type;
    return t;
}

int add_hash_item(HashTable* table, OMVar* value) {
    int32_t hash = static_cast<int32_t>(value_hash(table->type, value));
    HashItem** bucket = &table->buckets[(uint32_t)hash % (uint64_t)table->n_buckets];
    for (HashItem* it = *bucket; it; it = it->next)
        if (it->hash == hash && value_equal(table->type, &it->value, value)) return 0;
    MemCtx* ctx = curr_mem();
    auto* item = static_cast<HashItem*>(mc_alloc0(ctx, sizeof(HashItem)));
    item->hash = hash;
    OMVar* v = &item->value;
    const void* data = var_data(value);
    uint32_t len = var_len(value);
    if (var_is_null(value)) {
        var_set_null(v);
    } else if (value->len_word & VAR_OBJECT) {
        v->len_word = value->len_word;
        v->val.ptr = clone_obj(ctx, static_cast<PlsObj*>(value->val.ptr), (int)len);
        v->buf_word = VAR_OWNS_OBJ;
    } else if (len > 8) {
        void* buf = mc_alloc(ctx, len);
        memcpy(buf, data, len);
        v->own_buf = buf;
        v->buf_word = len;
        v->val.ptr = buf;
        v->len_word = (value->len_word & ~VAR_LEN_MASK) | VAR_INDIRECT | len;
    } else {
        v->len_word = value->len_word & ~VAR_INDIRECT;  // short values are copied inline
        memcpy(v->val.b, data, len);
    }
    item->next = *bucket;
    *bucket = item;
    return 1;
}

void delete_hash_table(HashTable* table) {
    for (int64_t b = 0; b < table->n_buckets; b++)
        for (HashItem* it = table->buckets[b]; it; it = it->next) var_clear(&it->value);
    mc_free(table->buckets);
    mc_free(table);
}
