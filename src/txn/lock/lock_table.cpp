// lock_table.cpp: the mode tables, resource-id hashing, the lock table's buckets and
// partitions, pooled entries and owners, the node's wait list, the owner searches of the
// transaction chain, and the striped pools of init_spins. Callers hold the partition
// mutex named in each function's contract (txn/lock/DESIGN-locks.md "Locks").
#include <errno.h>
#include <string.h>

#include "core/threads/maint_thds.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "txn/lock/glock_int.h"
#include "txn/lock/lock_int.h"
#include "txn/trans.h"
#include "txn/txn_init.h"

const char* const lockt_names[5] = {"S", "X", "IS", "IX", "SIX"};

// clang-format off
const uint8_t lock_compatible_tab[25] = {
    1, 0, 1, 0, 0,
    0, 0, 0, 0, 0,
    1, 0, 1, 1, 1,
    0, 0, 1, 1, 0,
    0, 0, 1, 0, 0,
};
const int32_t lock_merge_tab[25] = {
    LOCK_S,   LOCK_X, LOCK_S,   LOCK_SIX, LOCK_SIX,
    LOCK_X,   LOCK_X, LOCK_X,   LOCK_X,   LOCK_X,
    LOCK_S,   LOCK_X, LOCK_IS,  LOCK_IX,  LOCK_SIX,
    LOCK_SIX, LOCK_X, LOCK_IX,  LOCK_IX,  LOCK_SIX,
    LOCK_SIX, LOCK_X, LOCK_SIX, LOCK_SIX, LOCK_SIX,
};
const uint8_t lock_ge_tab[36] = {
    1, 0, 0, 0, 0, 0,
    1, 1, 0, 1, 0, 0,
    1, 1, 1, 1, 1, 1,
    1, 0, 0, 1, 0, 0,
    1, 0, 0, 1, 1, 0,
    1, 1, 0, 1, 1, 1,
};
// clang-format on

int lock_tab_size = 0;
int lock_para_num = 1;
LockSpin lock_tab_spin[256];
pthread_mutex_t wait_que_lock = PTHREAD_MUTEX_INITIALIZER;
XList lock_wait_list = {{&lock_wait_list, &lock_wait_list}};
int lock_wait_n = 0;
std::atomic<int64_t> lock_req_n;
std::atomic<int64_t> dead_lock_n;
XList* lock_table = nullptr;
LockPart lock_parts[256];

pthread_mutex_t __op_mutex1[128];
pthread_mutex_t __op_mutex2[128];
pthread_rwlock_t __op_rwlock1[127];

BinMem* lock_mem = nullptr;

namespace {
bool lock_mutexes_made = false;

constexpr uint32_t NAME_KEY_MOD = 1048583;
}  // namespace

uint32_t lock_name_key(const char* name) {
    int32_t h = 0;
    for (const char* p = name; *p; p++) {
        int8_t c = int8_t(*p);
        if (c >= 'a' && c <= 'z') c = int8_t(c - 'a' + 'A');
        // signed 32-bit arithmetic that wraps: computed unsigned, read back signed
        h = int32_t((uint32_t(h) * 37u) ^ uint32_t(int32_t(c)));
    }
    return uint32_t(h % int32_t(NAME_KEY_MOD));
}

int64_t lock_n(int mode) {
    int64_t n = 0;
    for (int p = 0; p < lock_para_num; p++) n += lock_parts[p].granted_n[mode - 1].load(std::memory_order_relaxed);
    return n;
}

uint64_t lock_hash(uint64_t id) {
    uint64_t lo = uint64_t(int64_t(int32_t(uint32_t(id))));
    return (lo ^ ((id >> 32) * 37u)) % NAME_KEY_MOD;
}

int lock_bucket(uint64_t id) { return int(lock_hash(id) % uint64_t(lock_tab_size)); }

void init_spins() {
    static bool made = false;
    if (made) return;
    made = true;
    for (auto& m : __op_mutex1) pthread_mutex_init(&m, nullptr);
    for (auto& m : __op_mutex2) pthread_mutex_init(&m, nullptr);
    pthread_rwlockattr_t a;
    pthread_rwlockattr_init(&a);
    pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    for (auto& l : __op_rwlock1) pthread_rwlock_init(&l, &a);
    pthread_rwlockattr_destroy(&a);
}

void init_lock_mgr(int buckets) {
    // Called once by the boot; tests call it again for a fresh table (no lock held).
    if (!lock_mutexes_made) {
        for (auto& m : lock_tab_spin) pthread_mutex_init(&m.m, nullptr);
        for (auto& p : lock_parts) {
            pthread_mutex_init(&p.free_lock_spin, nullptr);
            pthread_mutex_init(&p.free_owner_spin, nullptr);
        }
        lock_mutexes_made = true;
    }
    if (lock_mem) destroy_mem_ctx(lock_mem);
    lock_mem = create_bin_mem(g_mem, 1 << 20, true);
    lock_para_num = g_cata_parti_num < 1 ? 1 : g_cata_parti_num > 256 ? 256 : g_cata_parti_num;
    lock_tab_size = buckets < 1 ? 1 : buckets;
    lock_table = static_cast<XList*>(mc_alloc(lock_mem, sizeof(XList) * size_t(lock_tab_size)));
    for (int i = 0; i < lock_tab_size; i++) xlist_init(&lock_table[i]);
    for (auto& p : lock_parts) {
        p.free_items = nullptr;
        p.free_lock_num = 0;
        p.free_owners = nullptr;
        p.free_owner_num = 0;
        for (auto& n : p.granted_n) n.store(0, std::memory_order_relaxed);
    }
    xlist_init(&lock_wait_list);
    lock_wait_n = 0;
    lock_req_n = 0;
    dead_lock_n = 0;
    // The node-level modes lived in the old table: the master's record of them goes too.
    init_glock_table(lock_tab_size);
}

LockItem* find_lock_item(int bucket, uint64_t id) {
    XList* head = &lock_table[bucket];
    for (XListLink* l = head->first(); l != head; l = l->next) {
        LockItem* it = item_of_hash_link(l);
        if (it->res_id == id) return it;
    }
    return nullptr;
}

LockItem* make_lock_item(int bucket, uint64_t id) {
    LockPart& p = lock_parts[lock_partition(bucket)];
    LockItem* it = nullptr;
    {
        MutexGuard g(&p.free_lock_spin);
        if (p.free_items) {
            it = p.free_items;
            p.free_items = reinterpret_cast<LockItem*>(it->hash_link.next);
            p.free_lock_num--;
        }
    }
    if (!it) it = static_cast<LockItem*>(mc_alloc(lock_mem, sizeof(LockItem)));
    memset(it, 0, sizeof *it);
    it->res_id = id;
    it->part = uint8_t(lock_partition(bucket));
    xlist_init(&it->waiters);
    xlist_init(&it->owners);
    xlist_append(&lock_table[bucket], &it->hash_link);
    return it;
}

void free_lock_item(LockItem* it) {
    LockPart& p = lock_parts[lock_partition(lock_bucket(it->res_id))];
    {
        MutexGuard g(&p.free_lock_spin);
        if (p.free_lock_num < LOCK_SPARE_MAX) {
            it->hash_link.next = reinterpret_cast<XListLink*>(p.free_items);
            p.free_items = it;
            p.free_lock_num++;
            return;
        }
    }
    mc_free(it);
}

LockOwner* make_lock_owner(TransCtl* trans, LockItem* item, int mode) {
    LockPart& p = lock_parts[lock_partition(lock_bucket(item->res_id))];
    LockOwner* o = nullptr;
    {
        MutexGuard g(&p.free_owner_spin);
        if (p.free_owners) {
            o = p.free_owners;
            p.free_owners =
                reinterpret_cast<LockOwner*>(o->trans);  // the spare list runs through trans (see free_lock_owner)
            p.free_owner_num--;
        }
    }
    if (!o) o = static_cast<LockOwner*>(mc_alloc(lock_mem, sizeof(LockOwner)));
    memset(o, 0, sizeof *o);
    o->item = item;
    o->mode = mode;
    o->trans = trans;
    return o;
}

void free_lock_owner(LockOwner* o) {
    LockPart& p = lock_parts[lock_partition(lock_bucket(o->item->res_id))];
    {
        MutexGuard g(&p.free_owner_spin);
        if (p.free_owner_num < LOCK_SPARE_MAX) {
            o->trans = reinterpret_cast<TransCtl*>(p.free_owners);
            p.free_owners = o;
            p.free_owner_num++;
            return;
        }
    }
    mc_free(o);
}

int lock_spare_items(int partition) {
    MutexGuard g(&lock_parts[partition].free_lock_spin);
    return lock_parts[partition].free_lock_num;
}

int lock_spare_owners(int partition) {
    MutexGuard g(&lock_parts[partition].free_owner_spin);
    return lock_parts[partition].free_owner_num;
}

void add_lock_waiter(LockItem* item, Thd* thd, int mode, LockOwner* owner) {
    thd->wait_mode = mode;
    thd->wait_item = item;
    thd->wait_owner = owner;
    thd->wait_time = sys_time;
    thd->wait_link.thd = thd;
    if (owner) {
        // a conversion goes first: it already holds the entry
        XListLink* first = item->waiters.next;
        thd->wait_link.prev = &item->waiters;
        thd->wait_link.next = first;
        first->prev = &thd->wait_link;
        item->waiters.next = &thd->wait_link;
    } else if (thd->wait_retry & RETRY_FRONT) {
        // a brief request that lost to a running thread keeps its place in the line
        XListLink* at = item->waiters.next;
        while (at != &item->waiters && static_cast<ThdLink*>(at)->thd->wait_owner) at = at->next;
        thd->wait_link.prev = at->prev;
        thd->wait_link.next = at;
        at->prev->next = &thd->wait_link;
        at->prev = &thd->wait_link;
    } else {
        xlist_append(&item->waiters, &thd->wait_link);
    }
}

void join_lock_wait_queue(Thd* thd) {
    MutexGuard g(&wait_que_lock);
    thd->wait_que_link.thd = thd;
    xlist_append(&lock_wait_list, &thd->wait_que_link);
    lock_wait_n++;
}

void leave_lock_wait_queue(Thd* thd) {
    MutexGuard g(&wait_que_lock);
    if (thd->wait_que_link.next && thd->wait_que_link.next != &thd->wait_que_link) {
        xlist_remove(&thd->wait_que_link);
        lock_wait_n--;
    }
}

// ---------------------------------------------------------------- owners of a transaction
// A transaction's owned_locks grows with every row and store it locks, and each lock and
// unlock asks for its owner of one id: past OWNER_INDEX_FROM owners the list gets an
// index of chains by id, so that the search does not grow with the transaction (L5).

namespace {
constexpr uint32_t OWNER_INDEX_FROM = 16;       // owners a walk of the list still serves
constexpr uint32_t OWNER_INDEX_MIN_BITS = 6;    // 64 chains when the index is made
constexpr uint32_t OWNER_INDEX_KEEP_BITS = 10;  // a larger index is freed with the block's locks

uint32_t owner_chain(const TransCtl* t, uint64_t id) {
    return uint32_t((id * 0x9E3779B97F4A7C15ull) >> (64 - t->owner_index_bits));
}

// Appends o at the tail of its chain: a chain keeps the list's order, so the first owner
// of an id found is the one a walk of the list finds.
void chain_append(TransCtl* t, LockOwner* o) {
    o->trans_next = nullptr;
    LockOwner** at = &t->owner_index[owner_chain(t, o->item->res_id)];
    while (*at) at = &(*at)->trans_next;
    *at = o;
}

// Makes the index afresh with 2^bits chains from the whole list.
void owner_index_build(TransCtl* t, uint32_t bits) {
    if (t->owner_index && t->owner_index_bits != bits) {
        mc_free(t->owner_index);
        t->owner_index = nullptr;
    }
    size_t bytes = sizeof(LockOwner*) << bits;
    if (!t->owner_index) t->owner_index = static_cast<LockOwner**>(mc_alloc(g_mem, bytes));
    memset(t->owner_index, 0, bytes);
    t->owner_index_bits = bits;
    for (XListLink* l = t->owned_locks.first(); l != &t->owned_locks; l = l->next) chain_append(t, owner_of_trans_link(l));
}
}  // namespace

void trans_link_owner_locked(TransCtl* t, LockOwner* o) {
    xlist_append(&t->owned_locks, &o->trans_link);
    t->owned_n++;
    if (!t->owner_index) {
        if (t->owned_n > OWNER_INDEX_FROM) owner_index_build(t, OWNER_INDEX_MIN_BITS);
        return;
    }
    // chains of two owners on average at most: grown fourfold past that
    if (t->owned_n > (2u << t->owner_index_bits)) {
        owner_index_build(t, t->owner_index_bits + 2);
        return;
    }
    chain_append(t, o);
}

void trans_unlink_owner_locked(TransCtl* t, LockOwner* o) {
    xlist_remove(&o->trans_link);
    if (t->owned_n > 0) t->owned_n--;
    if (!t->owner_index) return;
    for (LockOwner** at = &t->owner_index[owner_chain(t, o->item->res_id)]; *at; at = &(*at)->trans_next) {
        if (*at == o) {
            *at = o->trans_next;
            break;
        }
    }
    o->trans_next = nullptr;
}

LockOwner* trans_find_owner_locked(TransCtl* t, uint64_t id) {
    if (t->owner_index) {
        for (LockOwner* o = t->owner_index[owner_chain(t, id)]; o; o = o->trans_next)
            if (o->item->res_id == id) return o;
        return nullptr;
    }
    for (XListLink* l = t->owned_locks.first(); l != &t->owned_locks; l = l->next) {
        LockOwner* o = owner_of_trans_link(l);
        if (o->item->res_id == id) return o;
    }
    return nullptr;
}

std::vector<PreparedLock> trans_kept_locks_locked(TransCtl* t) {
    std::vector<PreparedLock> out;
    for (XListLink* l = t->owned_locks.first(); l != &t->owned_locks; l = l->next) {
        const LockOwner* o = owner_of_trans_link(l);
        const uint64_t id = o->item->res_id;
        if ((id & LOCK_GLOBAL_BIT) || (id & TRANS_LOCK_CLASS) == TRANS_LOCK_CLASS) continue;
        if (o->mode >= LOCK_S && o->mode <= LOCK_SIX) out.push_back(PreparedLock{id, o->mode});
    }
    // The cluster's locks its root held for it, which it takes in IX once its root's node
    // is gone (its own grant of one, once inherited, is left out above).
    for (uint32_t i = 0; i < t->root_glock_n; i++) out.push_back(PreparedLock{t->root_glocks[i], LOCK_IX});
    return out;
}

std::vector<uint64_t> trans_write_glocks_locked(TransCtl* t) {
    std::vector<uint64_t> out;
    for (XListLink* l = t->owned_locks.first(); l != &t->owned_locks; l = l->next) {
        const LockOwner* o = owner_of_trans_link(l);
        const int m = o->mode;
        if ((o->item->res_id & LOCK_GLOBAL_BIT) && (m == LOCK_X || m == LOCK_IX || m == LOCK_SIX))
            out.push_back(o->item->res_id);
    }
    return out;
}

void trans_note_root_glock_locked(TransCtl* t, uint64_t gid) {
    for (uint32_t i = 0; i < t->root_glock_n; i++)
        if (t->root_glocks[i] == gid) return;
    if (t->root_glock_n == t->root_glock_cap) {
        const uint32_t cap = t->root_glock_cap ? t->root_glock_cap * 2 : 8;
        auto* grown = static_cast<uint64_t*>(mc_alloc(&t->mem, sizeof(uint64_t) * cap));
        if (t->root_glock_n) memcpy(grown, t->root_glocks, sizeof(uint64_t) * t->root_glock_n);
        t->root_glocks = grown;  // the old block goes with the transaction's memory
        t->root_glock_cap = cap;
    }
    t->root_glocks[t->root_glock_n++] = gid;
}

void trans_take_owners_locked(TransCtl* t, XList* to) {
    ListMov2List(to, &t->owned_locks);
    trans_owner_index_reset(t);
}

void trans_owner_index_reset(TransCtl* t) {
    t->owned_n = 0;
    if (!t->owner_index) return;
    if (t->owner_index_bits > OWNER_INDEX_KEEP_BITS) {
        mc_free(t->owner_index);
        t->owner_index = nullptr;
        t->owner_index_bits = 0;
        return;
    }
    // kept, empty, for the block's next transaction
    memset(t->owner_index, 0, sizeof(LockOwner*) << t->owner_index_bits);
}

void link_owner_to_trans(LockOwner* o) {
    MutexGuard g(trans_op_mutex(o->trans));
    trans_link_owner_locked(o->trans, o);
}

void unlink_owner_from_trans(LockOwner* o) {
    MutexGuard g(trans_op_mutex(o->trans));
    trans_unlink_owner_locked(o->trans, o);
}

LockOwner* trans_get_owner(uint64_t id) {
    for (TransCtl* t = _curr_thd->trans; t; t = t->outer) {
        MutexGuard g(trans_op_mutex(t));
        if (LockOwner* o = trans_find_owner_locked(t, id)) return o;
    }
    return nullptr;
}

LockOwner* trans_remove_owner(uint64_t id) {
    TransCtl* t = _curr_thd->trans;
    if (!t) return nullptr;
    MutexGuard g(trans_op_mutex(t));
    LockOwner* o = trans_find_owner_locked(t, id);
    if (o) trans_unlink_owner_locked(t, o);
    return o;
}
