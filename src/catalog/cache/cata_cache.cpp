// cata_cache.cpp: the catalog hash cache. Readers take only the read lock of their
// bucket's stripe; every writer first takes cache_wmutex, so a writer may walk any chain
// and follow an entry's twin (the same thing's other key) without further locks, and
// takes a stripe's write lock only around the change of that stripe's chain.
#include "catalog/cache/cata_cache.h"

#include <string.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "catalog/cache/cata_cache_int.h"
#include "catalog/cache/cata_epoch.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/cache/listeners.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "txn/undo/undo.h"

namespace {

// The smallest table has 1024 buckets, a multiple of 128, so the stripes share the buckets evenly:
// with 8192 buckets each lock covers 64 chains.
constexpr int STRIPES = 128;
constexpr int MIN_BUCKETS = 1024, MAX_BUCKETS = 131072, DEF_BUCKETS = 8192;

struct CacheEnt {
    CacheEnt* next;
    uint64_t hash;
    CacheEnt* twin;  // the same thing under its other key, or null (guarded by: cache_wmutex)
    void* obj;
    int32_t k1, k2;
    uint8_t fam;
    char* text;  // after the entry; folded when the family folds; null when the key has none
};

// Aligned to 64 bytes so that locks of neighbouring stripes do not share a cache line of that
// size.
struct alignas(64) Stripe {
    pthread_rwlock_t lock;
};

Stripe stripes[STRIPES];
CacheEnt** buckets;    // chains; each guarded by: its stripe (writers also hold cache_wmutex)
uint32_t bucket_mask;  // bucket count - 1 (a power of two)
// Both init_catalog_cache and ensure go through this flag, so whichever runs first fixes the
// bucket count; the table is not resized later.
std::once_flag made;
pthread_mutex_t cache_wmutex = PTHREAD_MUTEX_INITIALIZER;

// Clamps n, then doubles from 1024 until it fits: 0 gives 1024, 5000 gives 8192. The upper limit
// is itself a power of two, so the rounding cannot pass it.
void make(int n) {
    if (n < MIN_BUCKETS) n = MIN_BUCKETS;
    if (n > MAX_BUCKETS) n = MAX_BUCKETS;
    // Rounded up to a power of two, so that a bucket is a mask of the hash.
    uint32_t size = MIN_BUCKETS;
    while (size < uint32_t(n)) size <<= 1;
    pthread_rwlockattr_t a;
    pthread_rwlockattr_init(&a);
    // With this kind a waiting writer holds back new readers, so a thread that already has a
    // stripe's read lock must not ask for it again: it could wait for a writer that waits for it.
    pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    for (Stripe& s : stripes) pthread_rwlock_init(&s.lock, &a);
    pthread_rwlockattr_destroy(&a);
    buckets = static_cast<CacheEnt**>(mc_alloc0(cata_mem, sizeof(CacheEnt*) * size));
    bucket_mask = size - 1;
}
// Has to run before bucket_of or any chain is used, since bucket_mask and buckets are set only by
// make.
inline void ensure() {
    std::call_once(made, [] { make(DEF_BUCKETS); });
}

struct ReadLock {
    explicit ReadLock(pthread_rwlock_t* l) : l_(l) { pthread_rwlock_rdlock(l_); }
    ~ReadLock() { pthread_rwlock_unlock(l_); }
    pthread_rwlock_t* l_;
};
struct WriteLock {
    explicit WriteLock(pthread_rwlock_t* l) : l_(l) { pthread_rwlock_wrlock(l_); }
    ~WriteLock() { pthread_rwlock_unlock(l_); }
    pthread_rwlock_t* l_;
};

inline uint32_t bucket_of(uint64_t h) { return uint32_t(h) & bucket_mask; }
// Buckets 128 apart share a lock: bucket 200 uses stripe 72, as do buckets 72 and 328. Code that
// holds one stripe's lock may therefore block work on an unrelated key.
inline pthread_rwlock_t* stripe_of(uint32_t b) { return &stripes[b % STRIPES].lock; }

// Names of objects and synonyms fold while catalog names ignore case; schema and
// database names always fold, as their catalog rows are matched.
bool folds(uint8_t fam) {
    switch (fam) {
    case CF_T3:
    case CF_T5: return g_cata_caps;
    case CF_T2:
    case CF_T01: return true;
    default: return false;
    }
}
// Only the letters a to z change; every other byte stays as it is, so the comparison does not
// depend on a locale.
inline char fold_ch(char c, bool fold) { return fold && c >= 'a' && c <= 'z' ? char(c - ('a' - 'A')) : c; }

constexpr uint64_t FNV_PRIME = 1099511628211ull;
inline uint64_t mix64(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

// A lookup key with its hash worked out once. The text is borrowed, not copied, so it must outlive
// the Key; put makes the lasting copy.
struct Key {
    uint8_t fam;
    int32_t k1, k2;
    const char* text;
    bool fold;
    uint64_t hash;
};

// The two numbers fill the upper and lower half of the seed (k1 = 1, k2 = 2 gives
// 0x0000000100000002) and the family is mixed into the top bits. The text is hashed folded, so
// that spellings which compare equal land in the same bucket. A null and an empty text hash alike;
// text_eq tells them apart.
Key make_key(uint8_t fam, int32_t k1, int32_t k2, const char* text) {
    Key k{fam, k1, k2, text, text && folds(fam), 0};
    uint64_t h = mix64((uint64_t(uint32_t(k1)) << 32 | uint32_t(k2)) ^ (uint64_t(fam) << 59));
    if (text)
        for (const char* p = text; *p; p++) h = (h ^ uint8_t(fold_ch(*p, k.fold))) * FNV_PRIME;
    k.hash = mix64(h);  // spreads the low bits, which choose the bucket
    return k;
}

// The stored text was folded by put, so only the given side is folded here: a stored EMP matches
// emp when fold is set. Two null texts are equal, but null and an empty text are not.
bool text_eq(const char* stored, const char* given, bool fold) {
    if (!stored || !given) return stored == given;
    for (; *stored && *given; stored++, given++)
        if (*stored != fold_ch(*given, fold)) return false;
    // At least one side has ended here, so this is true only when both have: EMP does not match
    // EMPL.
    return *stored == *given;
}

// The caller holds the bucket's stripe lock or cache_wmutex. The full 64-bit hash is compared
// first, which skips most strangers in the chain without reading their text; equal hashes still
// need the whole key to match.
CacheEnt* find(uint32_t b, const Key& k) {
    for (CacheEnt* e = buckets[b]; e; e = e->next)
        if (e->hash == k.hash && e->fam == k.fam && e->k1 == k.k1 && e->k2 == k.k2 && text_eq(e->text, k.text, k.fold))
            return e;
    return nullptr;
}

// The read lock ends with this call, so it does not keep the returned object alive; the caller
// needs another reason for it to stay. Use read_entry when the object must be read while its entry
// is held in place.
void* get(const Key& k) {
    ensure();
    uint32_t b = bucket_of(k.hash);
    ReadLock g(stripe_of(b));
    CacheEnt* e = find(b, k);
    return e ? e->obj : nullptr;
}

// Writers (holding cache_wmutex) -------------------------------------------------

CacheEnt* find_w(const Key& k) { return find(bucket_of(k.hash), k); }

// Enters obj under k unless the key is taken (null then).
CacheEnt* put(const Key& k, void* obj) {
    uint32_t b = bucket_of(k.hash);
    if (find(b, k)) return nullptr;
    // The key text follows the entry in the same block, so a lookup reads one place.
    size_t len = k.text ? strlen(k.text) + 1 : 0;
    // Allocated and filled before the stripe is locked, so readers are not held up. The zeroed
    // block leaves twin null, and text null for a key without one.
    auto* e = static_cast<CacheEnt*>(mc_alloc0(cata_mem, sizeof(CacheEnt) + len));
    e->hash = k.hash;
    e->obj = obj;
    e->k1 = k.k1;
    e->k2 = k.k2;
    e->fam = k.fam;
    if (k.text) {
        e->text = reinterpret_cast<char*>(e + 1);
        // len counts the closing zero, so the copy is terminated by this loop too.
        for (size_t i = 0; i < len; i++) e->text[i] = fold_ch(k.text[i], k.fold);
    }
    // Only the two pointer changes need the lock: the entry is complete before a reader can reach
    // it.
    WriteLock g(stripe_of(b));
    e->next = buckets[b];
    buckets[b] = e;
    return e;
}

// Takes one entry out of its chain and frees it, but not the object it points to. The caller holds
// cache_wmutex.
void unlink(CacheEnt* e) {
    uint32_t b = bucket_of(e->hash);
    {
        // Readers use an entry only under the stripe's read lock, so once this write lock has been
        // held and the entry is out of the chain, none of them can still be on it. That is why it
        // can be freed after the lock is released.
        WriteLock g(stripe_of(b));
        for (CacheEnt** pp = &buckets[b]; *pp; pp = &(*pp)->next)
            if (*pp == e) {
                *pp = e->next;
                break;
            }
    }
    // The other entry must not keep a pointer to freed memory: unlinking it later would write
    // through that pointer.
    if (e->twin) e->twin->twin = nullptr;
    mc_free(e);
}

// Removes an entry and its twin; returns what they held.
void* unlink_pair(CacheEnt* e) {
    // The object and the twin are read first because unlink frees e. The first unlink also clears
    // the twin's back pointer, so the second does not touch the freed entry.
    void* obj = e->obj;
    CacheEnt* t = e->twin;
    unlink(e);
    if (t) unlink(t);
    return obj;
}

// Takes the thing of a key out under both its keys; null when not cached.
void* take(const Key& k) {
    // When this returns, both entries are gone and readers that were inside read_entry on either
    // of them have finished, so the caller may free a thing that is reached only that way.
    ensure();
    MutexGuard g(&cache_wmutex);
    CacheEnt* e = find_w(k);
    return e ? unlink_pair(e) : nullptr;
}

// Runs f on what a key holds (null when nothing), under the stripe's read lock.
template <typename F>
auto read_entry(const Key& k, F f) {
    // f runs with the stripe locked, so it should be short and must not call back into this cache.
    // Taking cache_wmutex inside f could deadlock with a writer that holds it and waits for this
    // stripe.
    ensure();
    uint32_t b = bucket_of(k.hash);
    ReadLock g(stripe_of(b));
    CacheEnt* e = find(b, k);
    return f(e ? e->obj : nullptr);
}

// Puts a pair: the name key and the id key, each when free; linked as twins.
bool put_pair(const Key& kn, const Key& ki, void* obj, bool* any) {
    // If the name is taken but the id is free, the id entry goes in alone and the result is true.
    // If only the name is free, it goes in alone and the result is false, with *any set to true.
    // Only two new entries become twins.
    CacheEnt* en = put(kn, obj);
    CacheEnt* ei = nullptr;
    try {
        ei = put(ki, obj);
    } catch (...) {
        // Without this a failed second step would leave a name entry for an object whose entry the
        // caller was told had failed.
        if (en) unlink(en);
        throw;
    }
    if (en && ei) {
        en->twin = ei;
        ei->twin = en;
    }
    if (any) *any = en || ei;
    return ei != nullptr;
}

// Re-keys the name entry of a pair (under cache_wmutex): the id entry stays.
bool rekey(CacheEnt* old_name, const Key& kn) {
    // Checked before anything changes, so a taken name leaves the old entry as it was. A new name
    // that folds to the old one finds the old entry itself and counts as taken.
    if (find_w(kn)) return false;
    void* obj = old_name->obj;
    CacheEnt* id = old_name->twin;
    // The object and the id entry are saved above because this frees old_name and clears the twin
    // link. Until the put below, readers miss the thing by name but still find it by id.
    unlink(old_name);
    CacheEnt* en = put(kn, obj);
    if (en && id) {
        en->twin = id;
        id->twin = en;
    }
    return en != nullptr;
}

void best_effort_reg(int db, int id) { reg_listener(db, id); }
void best_effort_unreg(int db, int id) { unreg_listener(db, id); }

// --- loading list
bool loading_match(OMDBObj* o, int db, int schema, const char* name, int id) {
    // With a name, schema and name decide and id is ignored; with a null name only the id counts.
    // The database must match in both cases.
    if (!o || o->db_id != db) return false;
    if (name) return o->schema_id == schema && o->name && cata_name_cmp(o->name, name) == 0;
    return o->obj_id == id;
}
// Finds an object this thread has put on its loading list, so that a lookup made during the load
// can see it before it is in the shared cache. Without a current thread there is no such list.
OMDBObj* find_loading(int db, int schema, const char* name, int id) {
    Thd* t = _curr_thd;
    if (!t) return nullptr;
    foreach (c, t->opening) {
        auto* o = static_cast<OMDBObj*>(lfirst(c));
        if (loading_match(o, db, schema, name, id)) return o;
    }
    return nullptr;
}

Table* no_temp_by_name(int, int, const char*) { return nullptr; }
Table* no_temp_by_id(int, int) { return nullptr; }

// --- undo of a publication under an X object lock
constexpr uint64_t OBJ_LOCK_CLASS = 0x20ull << 56;
constexpr uint64_t GLOBAL_LOCK_BIT = 1ull << 59;

bool holds_x_lock(int db, int id) {
    // The class is in the top byte, the database from bit 32 and the object id in the low 32 bits:
    // database 1, object 1000 gives 0x20000001000003E8. The unsigned casts keep a negative number
    // from spreading into the higher bits. The same id with GLOBAL_LOCK_BIT is tried second.
    uint64_t lid = OBJ_LOCK_CLASS | uint64_t(uint32_t(db)) << 32 | uint32_t(id);
    LockOwner* o = trans_get_owner(lid);
    if (!o) o = trans_get_owner(lid | GLOBAL_LOCK_BIT);
    return o && o->mode == LOCK_X;
}

// An object entered while its transaction holds the X lock may reflect changes that are not
// committed. The undo item makes a rollback take it out of the cache through undo_open_obj.
// Without a transaction id or the X lock nothing is written.
void undo_reg_open_obj(const OMDBObj* obj, int db) {
    TransCtl* cur = _curr_thd ? _curr_thd->trans : nullptr;
    if (!cur || cur->trans_id == 0 || !holds_x_lock(db, obj->obj_id)) return;
    uint8_t item[UNDO_OPEN_OBJ_SIZE] = {};
    undo_item_head(item, UNDO_OPEN_OBJ, cur->last_undo_pos, cur->trans_id, int32_t(cur->cmd_id));
    // Database at offset 4, object id at 8 and type at 12, little-endian; undo_open_obj reads the
    // first two back from the same offsets.
    put_u32le(item + 4, uint32_t(db));
    put_u32le(item + 8, uint32_t(obj->obj_id));
    put_u32le(item + 12, uint32_t(obj->obj_type));
    MutexGuard g(trans_op_mutex(cur));
    cur->last_undo_pos = write_undo_item(&cur->undo_log, item, UNDO_OPEN_OBJ_SIZE);
}

// --- tables being opened, one list per operation-mutex stripe
struct OpeningEnt {
    // A registration of a table being opened. It points to the table without owning it, so
    // removing the registration leaves the table to the caller.
    OpeningEnt* next;
    int32_t db;
    Table* table;
};
OpeningEnt* opening_lists[128];  // guarded by: __op_mutex2[id & 127]

// --- database descriptors dropped from the cache (never freed: copies may point in)
std::vector<DBInfo*> retired_dbinfos;  // guarded by: cache_wmutex

}  // namespace

const CataSessionTempOps cata_session_temp_ops_default = {no_temp_by_name, no_temp_by_id};
const CataSessionTempOps* cata_session_temp_ops = &cata_session_temp_ops_default;

void init_catalog_cache(int n) {
    // Has an effect only if the table has not been made yet; after an earlier cache call the
    // default size stays.
    std::call_once(made, [n] { make(n); });
}

// ---------------------------------------------------------------- generic (cata_cache_int.h)
void* cata_cache_get(uint8_t fam, int32_t k1, int32_t k2, const char* text) { return get(make_key(fam, k1, k2, text)); }
// False means that the key was taken: the earlier object stays and obj was not entered, so it
// remains the caller's.
bool cata_cache_put(uint8_t fam, int32_t k1, int32_t k2, const char* text, void* obj) {
    ensure();
    Key k = make_key(fam, k1, k2, text);
    MutexGuard g(&cache_wmutex);
    return put(k, obj) != nullptr;
}

// ---------------------------------------------------------------- objects
namespace {
// How often an object was entered under each (db, id): a kept plan compares it, with the
// object's address, to tell the copy it was made against from a later one loaded at the
// same address. Bounded by the ids ever cached.
std::mutex load_seq_mutex;
std::unordered_map<uint64_t, uint64_t> load_seqs;
// Starts at 1, so that 0 from cache_load_seq can mean that the id was never entered. Numbers come
// from one counter for all ids and are kept when an object leaves the cache.
uint64_t next_load_seq = 1;
uint64_t seq_key(int db, int id) { return uint64_t(uint32_t(db)) << 32 | uint32_t(id); }
}  // namespace

uint64_t cache_load_seq(int db, int id) {
    std::lock_guard<std::mutex> g(load_seq_mutex);
    auto it = load_seqs.find(seq_key(db, id));
    return it == load_seqs.end() ? 0 : it->second;
}

bool cache_add_obj(int db, int schema, const char* name, OMDBObj* obj) {
    ensure();
    bool any = false, id_free;
    {
        Key kn = make_key(CF_T3, db, schema, name), ki = make_key(CF_T03, db, obj->obj_id, nullptr);
        MutexGuard g(&cache_wmutex);
        // numbered before the object can be found under its id
        if (!find_w(ki)) {
            // Taken inside cache_wmutex; cache_load_seq takes this mutex alone, so the order is
            // never reversed. When the id is already cached the number stays, because the copy
            // found under the id stays too.
            std::lock_guard<std::mutex> s(load_seq_mutex);
            load_seqs[seq_key(db, obj->obj_id)] = next_load_seq++;
        }
        id_free = put_pair(kn, ki, obj, &any);
    }
    // Registered after cache_wmutex is released, and also when only the name entry went in.
    if (any) best_effort_reg(db, obj->obj_id);
    // Only when the id entry is ours: the undo removes by id and would otherwise evict a copy that
    // was there before.
    if (id_free) undo_reg_open_obj(obj, db);
    return id_free;
}

// Looks in the shared cache first, then among the session's temporary tables, then on the thread's
// loading list. The lookup by id below keeps the same order.
OMDBObj* cache_get_obj(int db, int schema, const char* name) {
    if (!name) return nullptr;
    if (auto* o = static_cast<OMDBObj*>(get(make_key(CF_T3, db, schema, name)))) return o;
    if (Table* t = cata_session_temp_ops->by_name(db, schema, name)) return &t->hdr;
    return find_loading(db, schema, name, 0);
}

OMDBObj* cache_get_obj(int db, int id) {
    if (auto* o = static_cast<OMDBObj*>(get(make_key(CF_T03, db, id, nullptr)))) return o;
    if (Table* t = cata_session_temp_ops->by_id(db, id)) return &t->hdr;
    return find_loading(db, 0, nullptr, id);
}

namespace {
// A shared entry's object is read under its stripe's read lock, which its removal waits
// for: the object is freed only after both its entries are gone. The session's own
// temporary tables and the thread's loading list are this thread's alone.
bool read_shared(const Key& k, void (*fn)(const OMDBObj*, void*), void* arg) {
    // fn runs under the read lock and gets a pointer that holds only for the call, so it must copy
    // what it wants to keep.
    return read_entry(k, [&](void* p) {
        if (p) fn(static_cast<OMDBObj*>(p), arg);
        return p != nullptr;
    });
}
bool read_own(OMDBObj* own, void (*fn)(const OMDBObj*, void*), void* arg) {
    if (own) fn(own, arg);
    return own != nullptr;
}
}  // namespace

bool cache_read_obj(int db, int schema, const char* name, void (*fn)(const OMDBObj*, void*), void* arg) {
    if (!name) return false;
    if (read_shared(make_key(CF_T3, db, schema, name), fn, arg)) return true;
    if (Table* t = cata_session_temp_ops->by_name(db, schema, name)) return read_own(&t->hdr, fn, arg);
    return read_own(find_loading(db, schema, name, 0), fn, arg);
}

bool cache_read_obj(int db, int id, void (*fn)(const OMDBObj*, void*), void* arg) {
    if (read_shared(make_key(CF_T03, db, id, nullptr), fn, arg)) return true;
    if (Table* t = cata_session_temp_ops->by_id(db, id)) return read_own(&t->hdr, fn, arg);
    return read_own(find_loading(db, 0, nullptr, id), fn, arg);
}

namespace {
// Either key takes out both entries. The object is returned, not freed: closing it is up to the
// caller, as undo_open_obj does.
OMDBObj* remove_obj_entry(const Key& k, int db) {
    auto* o = static_cast<OMDBObj*>(take(k));
    if (o) best_effort_unreg(db, o->obj_id);
    return o;
}
}  // namespace

OMDBObj* cache_remove_obj(int db, int schema, const char* name) {
    return name ? remove_obj_entry(make_key(CF_T3, db, schema, name), db) : nullptr;
}
OMDBObj* cache_remove_obj(int db, int id) { return remove_obj_entry(make_key(CF_T03, db, id, nullptr), db); }

// Moves only the name entry; the object's own schema_id is not changed here. False when the old
// name is not cached or the new key is taken.
bool cache_adj_obj(int db, int old_schema, const char* name, int new_schema) {
    if (!name) return false;
    ensure();
    Key ko = make_key(CF_T3, db, old_schema, name), kn = make_key(CF_T3, db, new_schema, name);
    MutexGuard g(&cache_wmutex);
    CacheEnt* e = find_w(ko);
    return e && rekey(e, kn);
}

// Re-keys within one schema. The object's name field is not touched here, and the id entry keeps
// pointing to the same object.
bool cache_adj_obj(int db, int schema, const char* old_name, const char* new_name) {
    if (!old_name || !new_name) return false;
    ensure();
    Key ko = make_key(CF_T3, db, schema, old_name), kn = make_key(CF_T3, db, schema, new_name);
    MutexGuard g(&cache_wmutex);
    CacheEnt* e = find_w(ko);
    return e && rekey(e, kn);
}

int cache_list_objs(int db, int schema, OMDBObj*** out) {
    ensure();
    std::vector<OMDBObj*> v;
    {
        MutexGuard g(&cache_wmutex);
        // bucket_mask is the last bucket's index, hence the inclusive bound. No stripe is locked:
        // cache_wmutex keeps the chains from changing.
        for (uint32_t b = 0; b <= bucket_mask; b++)
            for (CacheEnt* e = buckets[b]; e; e = e->next) {
                // Only id entries are looked at, so an object that also has a name entry is not
                // met twice.
                if (e->fam != CF_T03 || e->k1 != db) continue;
                auto* o = static_cast<OMDBObj*>(e->obj);
                // Schema 0 selects the objects of every schema in the database.
                if (schema == 0 || o->schema_id == schema) v.push_back(o);
            }
    }
    *out = static_cast<OMDBObj**>(mc_alloc(curr_mem(), sizeof(OMDBObj*) * (v.size() + 1)));
    // The array comes from the caller's memory context and ends with a null that the returned
    // count leaves out. The objects are borrowed, and cache_wmutex no longer holds them in place.
    for (size_t i = 0; i < v.size(); i++) (*out)[i] = v[i];
    (*out)[v.size()] = nullptr;
    return int(v.size());
}

// fn must not call anything here that takes cache_wmutex, such as adding, removing or renaming:
// the mutex is not recursive, and the thread would wait for itself.
void cache_each_obj(int db, int schema, void (*fn)(OMDBObj*, void*), void* arg) {
    ensure();
    // Removal takes cache_wmutex too: an object met here stays cached (and allocated)
    // until fn returns.
    MutexGuard g(&cache_wmutex);
    for (uint32_t b = 0; b <= bucket_mask; b++)
        for (CacheEnt* e = buckets[b]; e; e = e->next) {
            if (e->fam != CF_T03 || e->k1 != db) continue;
            auto* o = static_cast<OMDBObj*>(e->obj);
            if (schema == 0 || o->schema_id == schema) fn(o, arg);
        }
}

// ---------------------------------------------------------------- the loading list
void cata_push_loading(OMDBObj* obj) {
    Thd* t = _curr_thd;
    // The newest object goes in front. The cells are in the thread's own memory, and each push
    // needs its cata_pop_loading, or later lookups would still find the object here.
    if (t) t->opening = mc_lcons(&t->own_mem, obj, t->opening);
}
void cata_pop_loading(OMDBObj* obj) {
    Thd* t = _curr_thd;
    if (t) t->opening = lremove(obj, t->opening);
}

// ---------------------------------------------------------------- tables being opened
pthread_mutex_t* cata_op_mutex(int table_id) { return &__op_mutex2[uint32_t(table_id) & 127]; }

void cache_add_opening_tab(int db, int, const char*, Table* table) {
    int id = table->hdr.obj_id;
    cache_remove_opening_tab(db, id);  // an older registration of the same table goes first
    auto* e = static_cast<OpeningEnt*>(mc_alloc0(cata_mem, sizeof(OpeningEnt)));
    e->db = db;
    e->table = table;
    // A reference to the array slot, so that assigning head changes the list itself.
    OpeningEnt*& head = opening_lists[uint32_t(id) & 127];
    e->next = head;
    head = e;
}

Table* cache_get_opening_tab(int db, int id) {
    for (OpeningEnt* e = opening_lists[uint32_t(id) & 127]; e; e = e->next)
        if (e->db == db && e->table->hdr.obj_id == id) return e->table;
    return nullptr;
}

Table* cache_remove_opening_tab(int db, int id) {
    // pp points at the link that leads to the current entry, so the first entry needs no special
    // case. Both database and id are compared because a list mixes tables whose ids differ by a
    // multiple of 128.
    for (OpeningEnt** pp = &opening_lists[uint32_t(id) & 127]; *pp; pp = &(*pp)->next) {
        OpeningEnt* e = *pp;
        if (e->db != db || e->table->hdr.obj_id != id) continue;
        *pp = e->next;
        Table* t = e->table;
        mc_free(e);
        return t;
    }
    return nullptr;
}

// ---------------------------------------------------------------- temporary-table records
bool cache_add_temp_tab(int db, int, const char*, TempTabRec* rec) {
    ensure();
    // Entered under the id alone, so it has no twin and a rename need not re-key anything.
    Key k = make_key(CF_T6, db, rec->obj_id, nullptr);
    {
        MutexGuard g(&cache_wmutex);
        if (!put(k, rec)) return false;
    }
    best_effort_reg(db, rec->obj_id);
    return true;
}

TempTabRec* cache_get_temp_tab(int db, int id) {
    return static_cast<TempTabRec*>(get(make_key(CF_T6, db, id, nullptr)));
}

TempTabRec* cache_remove_temp_tab(int db, int id) {
    auto* rec = static_cast<TempTabRec*>(take(make_key(CF_T6, db, id, nullptr)));
    if (rec) best_effort_unreg(db, id);
    return rec;
}

bool cache_adj_temp_tab(int db, int id, const char* new_name) {
    ensure();
    Key k = make_key(CF_T6, db, id, nullptr);
    MutexGuard g(&cache_wmutex);
    CacheEnt* e = find_w(k);
    if (!e || !new_name) return false;
    auto* rec = static_cast<TempTabRec*>(e->obj);
    char* old = rec->name;
    // The new copy is made before the old name is freed, so new_name may point to the old one. It
    // goes into the record's own context when there is one, since free_temp_tab_rec then frees the
    // name with that context.
    rec->name = mc_strdup(rec->mem ? rec->mem : cata_mem, new_name);
    if (old) mc_free(old);
    return true;
}

void free_temp_tab_rec(TempTabRec* rec) {
    if (!rec) return;
    // Destroying the context frees the name along with it; freeing the name separately is only for
    // records without one. The record itself is a block of its own in both cases.
    if (rec->mem) destroy_mem_ctx(rec->mem);
    else if (rec->name) mc_free(rec->name);
    mc_free(rec);
}

// ---------------------------------------------------------------- synonyms
bool cache_add_synonym(int db, int schema, const char* name, SynonymEntry* entry) {
    ensure();
    bool any = false, id_free;
    {
        Key kn = make_key(CF_T5, db, schema, name), ki = make_key(CF_T05, db, entry->syn_id, nullptr);
        MutexGuard g(&cache_wmutex);
        id_free = put_pair(kn, ki, entry, &any);
    }
    if (any) best_effort_reg(db, entry->syn_id);
    return id_free;
}

char* cache_get_synonym(int db, int schema, const char* name, int& target_schema) {
    if (!name) return nullptr;
    // The target name is copied while the stripe is locked, because the entry may be removed and
    // freed right afterwards. target_schema is left unchanged when the synonym is not found.
    return read_entry(make_key(CF_T5, db, schema, name), [&](void* p) -> char* {
        auto* s = static_cast<SynonymEntry*>(p);
        if (!s) return nullptr;
        target_schema = s->target_schema;
        return mc_strdup(curr_mem(), s->target_name);
    });
}

SynonymEntry* cache_remove_synonym(int db, int synonym_id) {
    // Takes out the name entry as well. The returned record is the caller's to free, with
    // free_synonym_entry.
    auto* s = static_cast<SynonymEntry*>(take(make_key(CF_T05, db, synonym_id, nullptr)));
    if (s) best_effort_unreg(db, synonym_id);
    return s;
}

void free_synonym_entry(SynonymEntry* s) {
    if (!s) return;
    if (s->name) mc_free(s->name);
    if (s->target_name) mc_free(s->target_name);
    mc_free(s);
}

// ---------------------------------------------------------------- schemas
bool cache_add_schema(int db, const char* name, Schema* schema) {
    ensure();
    bool any = false;
    {
        Key kn = make_key(CF_T2, db, 0, name), ki = make_key(CF_T02, db, schema->schema_id, nullptr);
        MutexGuard g(&cache_wmutex);
        // Unlike objects, a schema goes in under both keys or not at all. On false it has not been
        // entered and remains the caller's.
        if (find_w(kn) || find_w(ki)) return false;
        put_pair(kn, ki, schema, &any);
    }
    if (any) best_effort_reg(db, schema->schema_id);
    return true;
}

namespace {
// A schema whose owner is 0 counts as absent.
Schema* live_schema(void* p) {
    auto* s = static_cast<Schema*>(p);
    return s && s->owner_id != 0 ? s : nullptr;
}
// Reads one field of a schema under its stripe's read lock.
template <typename F>
auto with_schema_id(int db, int id, F f) {
    // f gets null for an absent schema and runs under the read lock, so it must return a plain
    // value or a copy, never a pointer into the schema.
    return read_entry(make_key(CF_T02, db, id, nullptr), [&](void* p) { return f(live_schema(p)); });
}
void del_schema(const Key& k, int db, bool unreg) {
    auto* s = static_cast<Schema*>(take(k));
    if (!s) return;
    if (unreg) best_effort_unreg(db, s->schema_id);
    // Freed only after take, when no reader under a stripe lock can still be using it. The schema
    // must therefore be a block of its own that mc_free accepts.
    mc_free(s);
}
}  // namespace

int cache_get_schema_id(int db, const char* name) {
    if (!name) return 0;
    return read_entry(make_key(CF_T2, db, 0, name), [](void* p) {
        Schema* s = live_schema(p);
        return s ? s->schema_id : 0;
    });
}
char* cache_get_schema_name(int db, int id) {
    return with_schema_id(db, id, [](Schema* s) { return s ? mc_strdup(curr_mem(), s->name) : nullptr; });
}
int cache_get_schema_owner(int db, int id) {
    return with_schema_id(db, id, [](Schema* s) { return s ? s->owner_id : 0; });
}
bool cache_get_schema_reg_modify(int db, int schema) {
    return with_schema_id(db, schema, [](Schema* s) { return s && s->reg_modify; });
}
void cache_set_schema_reg_modify(int db, int schema, bool on) {
    ensure();
    Key k = make_key(CF_T02, db, schema, nullptr);
    MutexGuard g(&cache_wmutex);
    CacheEnt* e = find_w(k);
    if (!e) return;
    // cache_wmutex does not stop readers, so changing a field in place needs the stripe too.
    // cache_get_schema_reg_modify reads through the same id key and so takes the same lock.
    WriteLock w(stripe_of(bucket_of(k.hash)));
    static_cast<Schema*>(e->obj)->reg_modify = on;
}
void cache_del_schema(int db, const char* name) {
    if (name) del_schema(make_key(CF_T2, db, 0, name), db, true);
}
// Removal by id leaves the listener registered, while removal by name unregisters it.
void cache_del_schema(int db, int id) { del_schema(make_key(CF_T02, db, id, nullptr), db, false); }

void cache_rmv_db_schemas(int db) {
    ensure();
    std::vector<Schema*> gone;
    {
        MutexGuard g(&cache_wmutex);
        // The ids are collected first because unlinking frees entries, which would break a walk
        // over the same chains.
        std::vector<int32_t> ids;
        for (uint32_t b = 0; b <= bucket_mask; b++)
            for (CacheEnt* e = buckets[b]; e; e = e->next)
                if (e->fam == CF_T02 && e->k1 == db) ids.push_back(e->k2);
        for (int32_t id : ids)
            if (CacheEnt* e = find_w(make_key(CF_T02, db, id, nullptr)))
                gone.push_back(static_cast<Schema*>(unlink_pair(e)));
    }
    // Unregistering and freeing wait until cache_wmutex is released; by then no key leads to these
    // schemas.
    for (Schema* s : gone) {
        best_effort_unreg(db, s->schema_id);
        mc_free(s);
    }
}

// ---------------------------------------------------------------- databases
namespace {
bool copy_dbinfo(const Key& k, DBInfo& info) {
    return read_entry(k, [&](void* p) {
        // Copies the struct only: pointer members still lead to what the cached record uses. That
        // is why dropped records are retired, not freed.
        if (p) info = *static_cast<DBInfo*>(p);
        return p != nullptr;
    });
}
}  // namespace

bool cache_get_dbinfo(int db, DBInfo& info) { return copy_dbinfo(make_key(CF_T1, db, 0, nullptr), info); }
DBInfo* cache_get_dbinfo(int db) { return static_cast<DBInfo*>(get(make_key(CF_T1, db, 0, nullptr))); }
bool cache_get_dbinfo(const char* name, DBInfo& info) {
    return name && copy_dbinfo(make_key(CF_T01, 0, 0, name), info);
}

bool cache_add_dbinfo(DBInfo* info) {
    ensure();
    bool any = false;
    {
        // A missing name is entered as an empty text, which is a different key from a null one.
        Key kn = make_key(CF_T01, 0, 0, info->name ? info->name : ""), ki = make_key(CF_T1, info->db_id, 0, nullptr);
        MutexGuard g(&cache_wmutex);
        // Only a taken id refuses the record. If just the name is taken, the id entry still goes
        // in, alone.
        if (find_w(ki)) return false;
        put_pair(kn, ki, info, &any);
    }
    if (any) best_effort_reg(info->db_id, 0);
    return true;
}

void cache_drop_dbinfo(int db) {
    auto* d = static_cast<DBInfo*>(take(make_key(CF_T1, db, 0, nullptr)));
    if (!d) return;
    {
        // take has released cache_wmutex by now, so it is locked again for the retired list.
        MutexGuard g(&cache_wmutex);
        retired_dbinfos.push_back(d);
    }
    best_effort_unreg(db, 0);
}

namespace {
template <typename F>
void with_dbinfo_w(int db, F f) {
    // f changes the record under both cache_wmutex and the write lock of the id key's stripe, so
    // it must not call back into the cache. Nothing happens when the database is not cached.
    ensure();
    Key k = make_key(CF_T1, db, 0, nullptr);
    MutexGuard g(&cache_wmutex);
    CacheEnt* e = find_w(k);
    if (!e) return;
    // Readers copy the record under the stripe's read lock.
    WriteLock w(stripe_of(bucket_of(k.hash)));
    f(static_cast<DBInfo*>(e->obj));
}
}  // namespace

void cache_set_db_encry(int db, int encryptor) {
    with_dbinfo_w(db, [encryptor](DBInfo* d) { d->encryptor_id = encryptor; });
}
bool cache_get_db_reg_modify(int db) {
    DBInfo d{};
    return cache_get_dbinfo(db, d) && d.reg_modify;
}
void cache_set_db_reg_modify(int db, bool on) {
    with_dbinfo_w(db, [on](DBInfo* d) { d->reg_modify = on; });
}

// Picks the close routine by object type; keep reaches only the one for tables. Null and other
// types are ignored.
void close_obj(OMDBObj* o, int keep) {
    if (!o) return;
    const DdlNotifyOps* ops = ddl_notify_ops;
    switch (o->obj_type) {
    case OBJ_TYPE_TABLE: ops->close_table(reinterpret_cast<Table*>(o), keep); return;
    case 7: ops->close_procedure(o); return;
    case 8: ops->close_sequence(o); return;
    case 9: ops->close_view(o); return;
    case 18: ops->close_package(o); return;
    case 19: ops->close_udt(o); return;
    default: return;
    }
}

// ---------------------------------------------------------------- undo item 113
bool undo_open_obj(const void* item, int len) {
    // Refuses an item too short to hold the fields read below.
    if (len < UNDO_OPEN_OBJ_SIZE) return false;
    auto* p = static_cast<const uint8_t*>(item);
    int db = int32_t(get_u32le(p + 4)), id = int32_t(get_u32le(p + 8));
    // The object leaves the cache before it is closed, so no new lookup finds it half closed. If
    // it is no longer cached there is nothing to undo, and the item still counts as applied.
    if (OMDBObj* o = cache_remove_obj(db, id)) close_obj(o, 0);
    return true;
}

// Needs to run before a rollback meets an item written by undo_reg_open_obj.
void reg_catalog_undo_appliers() { undo_register_applier(UNDO_OPEN_OBJ, undo_open_obj); }

// ---------------------------------------------------------------- test hook
void cata_cache_test_reset() {
    // Frees the entries but not the objects they hold, and leaves listeners, load numbers and
    // retired database records as they are. The bucket array stays, so the cache can be used again
    // at once.
    ensure();
    MutexGuard g(&cache_wmutex);
    for (uint32_t b = 0; b <= bucket_mask; b++) {
        WriteLock w(stripe_of(b));
        for (CacheEnt* e = buckets[b]; e;) {
            CacheEnt* n = e->next;
            mc_free(e);
            e = n;
        }
        buckets[b] = nullptr;
    }
    // The operation mutexes are not taken here, so no other thread may be opening tables
    // meanwhile.
    for (OpeningEnt*& head : opening_lists)
        while (head) {
            OpeningEnt* n = head->next;
            mc_free(head);
            head = n;
        }
}
