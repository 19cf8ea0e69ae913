// gstore_cache.cpp: the GStore record codec and CRC, the gstore cache of every group with
// its three read modes, the GSYS tables of the groups this node masters (writing records,
// releasing chains, growing a table, encryptors) and the redo items 6, 7, 8 and 10 with
// their appliers. Design: storage/gstore/DESIGN-gstore.md "Global stores"; layout: format_gstore.md.
#include <pthread.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/base/sv_assert.h"
#include "core/threads/thd_entry.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/gstore/gstore_int.h"
#include "storage/gstore/gstore_maint.h"
#include "storage/space/tablespace.h"
#include "txn/redo_codes.h"
#include "txn/redo/redo_record.h"

bool g_debug_print = false;

namespace {

constexpr int GSYS_BLK_HEAD = BLK_HEADER_SIZE;  // the block header closes with its CRC

struct GStoreTab {
    pthread_rwlock_t lock;  // writers preferred
    std::atomic<int> batch_num;
    std::atomic<GStore*> batches[GSTO_MAX_BATCHES];
};

GStoreTab* gstore_tabs[GSTO_MAX_GROUPS + 1];
int tab_groups = 0;

GStoreTab* tab_of(int g) { return (g >= 1 && g <= tab_groups) ? gstore_tabs[g] : nullptr; }

// Word-wise relaxed copies, so that lock-free readers and writers never race on bytes.
void load_words(void* dst, const void* src, int n) {
    auto* d = static_cast<uint32_t*>(dst);
    auto* s = static_cast<const uint32_t*>(src);
    for (int i = 0; i < n / 4; i++) d[i] = __atomic_load_n(s + i, __ATOMIC_RELAXED);
}
void store_words(void* dst, const void* src, int n) {
    auto* d = static_cast<uint32_t*>(dst);
    auto* s = static_cast<const uint32_t*>(src);
    for (int i = 0; i < n / 4; i++) __atomic_store_n(d + i, s[i], __ATOMIC_RELAXED);
}

// Writes g's bytes 0-61 and LSN over a cached record (keeping its LOCAL_DUP_NO) inside
// the record's change sequence, so that lock-free readers see the record either before or
// after the change; under the group's write lock.
void write_rec(GStore* r, const GStore& g) {
    uint16_t seq = __atomic_load_n(&r->SEQ, __ATOMIC_RELAXED);
    // G1: outside a writer the sequence is even; the write lock keeps a second writer out.
    SV_ASSERT((seq & 1) == 0);
    __atomic_store_n(&r->SEQ, uint16_t(seq + 1), __ATOMIC_RELAXED);
    std::atomic_thread_fence(std::memory_order_release);
    uint32_t dup = __atomic_load_n(&r->LOCAL_DUP_NO, __ATOMIC_RELAXED);
    store_words(r, &g, 56);
    __atomic_store_n(&r->LOCAL_DUP_NO, dup, __ATOMIC_RELAXED);
    __atomic_store_n(&r->CRC, g.CRC, __ATOMIC_RELAXED);
    __atomic_store_n(&r->LSN, g.LSN, __ATOMIC_RELAXED);
    __atomic_store_n(&r->SEQ, uint16_t(seq + 2), __ATOMIC_RELEASE);
}

// The batch of record index i of a group, made (zeroed) when missing; under the write lock.
GStore* batch_for_write(GStoreTab* t, uint32_t i) {
    uint32_t b = i / GSTO_BATCH_RECS;
    if (b >= uint32_t(GSTO_MAX_BATCHES)) return nullptr;
    GStore* batch = t->batches[b].load(std::memory_order_acquire);
    if (!batch) {
        batch = static_cast<GStore*>(mc_alloc0(cata_mem, sizeof(GStore) * GSTO_BATCH_RECS));
        t->batches[b].store(batch, std::memory_order_release);
        if (t->batch_num.load() <= int(b)) t->batch_num.store(int(b) + 1);
    }
    return batch + (i % GSTO_BATCH_RECS);
}

GStore* rec_of(uint32_t n) {
    if (n == 0 || gsto_is_tmp(n)) return nullptr;
    int groups = gstore_group_num();
    GStoreTab* t = tab_of(gsto_group(n, groups));
    if (!t) return nullptr;
    uint32_t i = gsto_index(n, groups);
    uint32_t b = i / GSTO_BATCH_RECS;
    if (b >= uint32_t(GSTO_MAX_BATCHES)) return nullptr;
    GStore* batch = t->batches[b].load(std::memory_order_acquire);
    return batch ? batch + (i % GSTO_BATCH_RECS) : nullptr;
}

// Stores g into its cache slot; renew refuses a lower LSN.
bool store_rec(GStore& g, bool renew) {
    int groups = gstore_group_num();
    GStoreTab* t = tab_of(gsto_group(g.GSTO_NO, groups));
    if (!t || g.GSTO_NO == 0 || gsto_is_tmp(g.GSTO_NO)) return false;
    pthread_rwlock_wrlock(&t->lock);
    GStore* r = batch_for_write(t, gsto_index(g.GSTO_NO, groups));
    if (!r || (renew && g.LSN < __atomic_load_n(&r->LSN, __ATOMIC_RELAXED))) {
        pthread_rwlock_unlock(&t->lock);
        return false;
    }
    if (g.GSTO_NO > 1) g.CRC = gstore_crc(g);
    write_rec(r, g);
    pthread_rwlock_unlock(&t->lock);
    return true;
}

// v[0] is the byte table; v[k][a] is the CRC of byte a followed by k zero bytes, so that
// eight bytes are folded in one step of independent lookups (every read of a cached
// record checks its CRC, and the byte loop's chained lookups were a visible share of a
// point lookup). Same CRC as the byte loop: the code is linear in its input.
struct CrcTable {
    uint16_t v[8][256];
    constexpr CrcTable() : v() {
        for (int i = 0; i < 256; i++) {
            uint16_t c = uint16_t(i << 8);
            for (int k = 0; k < 8; k++) c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
            v[0][i] = c;
        }
        for (int k = 1; k < 8; k++)
            for (int i = 0; i < 256; i++) {
                uint16_t c = v[k - 1][i];
                v[k][i] = uint16_t((c << 8) ^ v[0][c >> 8]);
            }
    }
};
constexpr CrcTable crc_table;

uint8_t* page(Buffer* b) { return reinterpret_cast<uint8_t*>(b->block); }

uint64_t log_recs(int code, int len, const GStore* const* recs, int n) {
    uint8_t item[XAPPEND_GSTORE_SIZE] = {};
    put_u16le(item, uint16_t(code));
    for (int k = 0; k < n; k++) gstore_encode(*recs[k], item + 16 + GSTO_REC_SIZE * k);
    return reg_redo_item(item, uint16_t(len));
}

}  // namespace

pthread_mutex_t nid_sel_spin = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t dup_task_spin = PTHREAD_MUTEX_INITIALIZER;

int gsto_major_slot(const GStore& g) {
    for (int k = 0; k < 3; k++)
        if (gsto_state(g, k) == GSTA_MAJOR) return k;
    return -1;
}

uint16_t gstore_crc16(const void* p, size_t n) {
    const auto& t = crc_table.v;
    uint16_t c = 0;
    auto* s = static_cast<const uint8_t*>(p);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // the running CRC goes into the first two bytes; the block then counts from zero
        c = uint16_t(t[7][s[i] ^ (c >> 8)] ^ t[6][s[i + 1] ^ (c & 0xFF)] ^ t[5][s[i + 2]] ^ t[4][s[i + 3]] ^
                     t[3][s[i + 4]] ^ t[2][s[i + 5]] ^ t[1][s[i + 6]] ^ t[0][s[i + 7]]);
    }
    for (; i < n; i++) c = uint16_t((c << 8) ^ t[0][((c >> 8) ^ s[i]) & 0xFF]);
    return c;
}

void gstore_encode(const GStore& g, uint8_t out[GSTO_REC_SIZE]) {
    memset(out, 0, GSTO_REC_SIZE);
    put_u32le(out, g.GSTO_NO);
    put_u32le(out + 4, g.HEAD_TAIL_NO);
    put_u32le(out + 8, g.NEXT_NO);
    put_u32le(out + 16, g.OBJ_ID);
    put_u32le(out + 20, g.DB_ID);
    out[26] = g.ENCRY_ID;
    out[27] = uint8_t(g.zone & 0x7F);
    out[28] = g.kind;
    out[29] = g.copies;
    for (int k = 0; k < 3; k++) {
        put_u16le(out + 30 + 2 * k, g.NODE_ID[k]);
        put_u32le(out + 36 + 4 * k, g.STORE_NO[k]);
    }
    put_u16le(out + 60, g.CRC);
    put_u64le(out + 64, g.LSN);
}

void gstore_decode(const uint8_t in[GSTO_REC_SIZE], GStore& g) {
    memset(&g, 0, sizeof g);
    g.GSTO_NO = get_u32le(in);
    g.HEAD_TAIL_NO = get_u32le(in + 4);
    g.NEXT_NO = get_u32le(in + 8);
    g.OBJ_ID = get_u32le(in + 16);
    g.DB_ID = get_u32le(in + 20);
    g.ENCRY_ID = in[26];
    g.zone = uint8_t(in[27] & 0x7F);
    g.kind = in[28];
    g.copies = in[29];
    for (int k = 0; k < 3; k++) {
        g.NODE_ID[k] = get_u16le(in + 30 + 2 * k);
        g.STORE_NO[k] = get_u32le(in + 36 + 4 * k);
    }
    g.CRC = get_u16le(in + 60);
    g.LSN = get_u64le(in + 64);
}

int gstore_group_num() { return gstore_clu_ops->group_num(); }
int gsys_recs_per_blk() { return (g_blk_size - GSYS_BLK_HEAD) / GSTO_REC_SIZE; }

void init_gstore_mgr() {
    thd_register_body(THD_STORE_MAINT, store_maint_daem);
    init_gstore_migrate();
    int groups = gstore_group_num();
    if (groups > GSTO_MAX_GROUPS) groups = GSTO_MAX_GROUPS;
    for (int g = 1; g <= groups; g++) {
        auto* t = static_cast<GStoreTab*>(mc_alloc0(cata_mem, sizeof(GStoreTab)));
        pthread_rwlockattr_t a;
        pthread_rwlockattr_init(&a);
        pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&t->lock, &a);
        pthread_rwlockattr_destroy(&a);
        gstore_tabs[g] = t;
    }
    tab_groups = groups;
    uint64_t seed = uint64_t(wall_us());
    srand(unsigned(uint32_t(seed) + uint32_t(seed >> 32)));
}

GStore* cache_get_gstore(uint32_t n) { return rec_of(n); }

bool cache_get_gstore(uint32_t n, GStore& out) {
    GStore* r = rec_of(n);
    if (!r) return false;
    load_words(&out, r, GSTO_REC_SIZE);
    return gsto_in_use(out);
}

bool lock_cache_get_gstore(uint32_t n, GStore& out) {
    GStoreTab* t = n && !gsto_is_tmp(n) ? tab_of(gsto_group(n, gstore_group_num())) : nullptr;
    bool ok = false;
    if (t) {
        pthread_rwlock_rdlock(&t->lock);
        GStore* r = rec_of(n);
        if (r && gsto_in_use(*r)) {
            out = *r;
            ok = true;
        }
        pthread_rwlock_unlock(&t->lock);
    }
    if (!ok) reg_sys_trace("GSTO_ERR", "lock_cache_get_gstore(%d) failed", int(n));
    return ok;
}

GStore* cache_get_gstore(int group, int index) {
    GStoreTab* t = tab_of(group);
    if (!t || index < 0) return nullptr;
    GStore* batch = t->batches[uint32_t(index) / GSTO_BATCH_RECS].load(std::memory_order_acquire);
    return batch ? batch + (uint32_t(index) % GSTO_BATCH_RECS) : nullptr;
}

int gstore_batch_num(int group) {
    GStoreTab* t = tab_of(group);
    return t ? t->batch_num.load() : 0;
}

bool cache_renew_gstore(GStore& g) { return store_rec(g, true); }
void cache_set_gstore(GStore& g) { store_rec(g, false); }

void cache_clear_gstore(uint32_t n) {
    GStoreTab* t = n && !gsto_is_tmp(n) ? tab_of(gsto_group(n, gstore_group_num())) : nullptr;
    if (!t) return;
    pthread_rwlock_wrlock(&t->lock);
    GStore* r = rec_of(n);
    if (r) {
        GStore z = {};
        write_rec(r, z);
        __atomic_store_n(&r->LOCAL_DUP_NO, 0u, __ATOMIC_RELAXED);
        __atomic_store_n(&r->DUP_MASK, uint64_t(0), __ATOMIC_RELAXED);
    }
    pthread_rwlock_unlock(&t->lock);
}

void cache_clear_gstores(uint32_t n) {
    if (n == 0 || gsto_is_tmp(n)) return;
    int g = gsto_group(n, gstore_group_num());
    if (gstore_clu_ops->group_master(g) == my_node_id || gstore_clu_ops->group_backup(g) == my_node_id) return;
    for (int guard = 0; n && guard < 1 << 24; guard++) {
        GStore r;
        if (!cache_get_gstore(n, r)) break;
        cache_clear_gstore(n);
        n = r.NEXT_NO;
    }
}

bool check_gstore_obj_key(uint32_t n, uint64_t key) {
    GStore r;
    if (gsto_is_tmp(n)) {
        GStore* t = get_tmp_gstore(n);
        if (!t) return false;
        r = *t;
    } else if (!cache_get_gstore(n, r)) {
        return false;
    }
    return key == 0 ? gsto_in_use(r) : gsto_key(r) == key;
}

uint32_t get_cache_store_no(uint32_t n) {
    GStore* r = rec_of(n);
    return r ? __atomic_load_n(&r->LOCAL_DUP_NO, __ATOMIC_RELAXED) : 0;
}

void cache_pick_copy_info(uint32_t n, uint8_t& count, uint8_t& states, uint16_t nodes[3], uint32_t stos[3],
                          uint32_t& split) {
    if (g_gstore_pick_mode == 2) {
        GStoreTab* t = n && !gsto_is_tmp(n) ? tab_of(gsto_group(n, gstore_group_num())) : nullptr;
        if (!t) return;
        pthread_rwlock_rdlock(&t->lock);
        GStore* r = rec_of(n);
        if (r) {
            count = uint8_t(gsto_store_num(*r));
            states = uint8_t(r->copies & 0x3F);
            for (int k = 0; k < 3; k++) {
                nodes[k] = r->NODE_ID[k];
                stos[k] = r->STORE_NO[k];
            }
            split = gsto_split(*r);
        }
        pthread_rwlock_unlock(&t->lock);
        return;
    }
    GStore* r = rec_of(n);
    if (!r || rec_of(n) != r) return;
    for (int k = 1;; k++) {
        uint16_t seq = __atomic_load_n(&r->SEQ, __ATOMIC_ACQUIRE);
        uint64_t lsn = __atomic_load_n(&r->LSN, __ATOMIC_RELAXED);
        GStore a, b;
        load_words(&a, r, 64);
        load_words(&b, r, 64);
        uint64_t lsn2 = __atomic_load_n(&r->LSN, __ATOMIC_RELAXED);
        std::atomic_thread_fence(std::memory_order_acquire);
        uint16_t seq2 = __atomic_load_n(&r->SEQ, __ATOMIC_RELAXED);
        bool ok = !(seq & 1) && seq == seq2 && lsn == lsn2 && memcmp(&a, &b, 48) == 0 && a.CRC == b.CRC;
        if (ok && g_gstore_pick_mode == 1 && a.CRC != 0 && a.CRC != gstore_crc(a)) ok = false;
        if (ok) {
            count = uint8_t(gsto_store_num(a));
            states = uint8_t(a.copies & 0x3F);
            for (int s = 0; s < 3; s++) {
                nodes[s] = a.NODE_ID[s];
                stos[s] = a.STORE_NO[s];
            }
            split = gsto_split(a);
            return;
        }
        reg_sys_trace("GSTO_WARNING", "repick(retry:%d) gstore info (gsto_no:%d)", k + 1, int(n));
        // A record that stays torn (a writer that never finishes, a record changed without
        // its CRC) is reported instead of read for ever.
        if (k >= GSTO_PICK_RETRY) om_raise(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
        if (k + 1 > 10) sleep_us(100000);
    }
}

// --- GSYS tables

namespace {
void write_ctl(GStore* g, uint64_t redo_pos, bool write_through) {
    int groups = gstore_group_num();
    int grp = gsto_group(g->GSTO_NO, groups);
    uint32_t i = gsto_index(g->GSTO_NO, groups);
    int per = gsys_recs_per_blk();
    int blk = int(i / uint32_t(per));
    Buffer* b = all_spaces[grp] ? lock_space_buff(grp, blk, BUF_LATCH_X, BUF_NO_CHECK) : nullptr;
    if (!b) om_raise(ERR_LVL_SYSEX, ERR_SBLK_ERROR, my_node_id, grp, blk);
    gstore_encode(*g, page(b) + GSYS_BLK_HEAD + (i % uint32_t(per)) * GSTO_REC_SIZE);
    buff_changed(b, redo_pos);
    if (write_through && g_cata_write_through != 0) unlock_buff_wt(b, 0);
    else unlock_buff(b, 0, false);
}
}  // namespace

void save_gstore_ctl(GStore* g, uint64_t redo_pos) { write_ctl(g, redo_pos, true); }

void save_gstore_ctl1(GStore& g, bool redo, bool write_through) {
    if (g.GSTO_NO > 1) g.CRC = gstore_crc(g);
    uint64_t pos = 0;
    if (redo) {
        const GStore* r[1] = {&g};
        pos = log_recs(XC_SAVE_GSTORE, XSAVE_GSTORE_SIZE, r, 1);
    }
    write_ctl(&g, pos, write_through);
}

void save_gstore_ctls(GStore* const* recs, int n, bool write_through) {
    if (n < 1 || n > GSTO_SAVE_GROUP_MAX) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    uint8_t items[GSTO_SAVE_GROUP_MAX][XSAVE_GSTORE_SIZE] = {};
    XGroupItem group[GSTO_SAVE_GROUP_MAX];
    uint64_t bytes = 2 * uint64_t(XGROUP_MARK_SIZE + REDO_FRAME_BYTES);
    for (int k = 0; k < n; k++) {
        GStore& g = *recs[k];
        if (g.GSTO_NO > 1) g.CRC = gstore_crc(g);
        put_u16le(items[k], XC_SAVE_GSTORE);
        gstore_encode(g, items[k] + 16);
        group[k] = {items[k], uint16_t(XSAVE_GSTORE_SIZE)};
        bytes += XSAVE_GSTORE_SIZE + REDO_FRAME_BYTES;
    }
    // Each block waits for the group's end, not its begin: a block written with only part
    // of the group durable would hold a change that the replay then leaves out.
    uint64_t begin = reg_xgroup_items(group, n);
    uint64_t last = begin ? begin + bytes - 1 : 0;
    for (int k = 0; k < n; k++) write_ctl(recs[k], last, write_through);
}

namespace {
// Logs one step of a release as one redo group: item 10 (anchor, freed record) and an
// item 8 for each record whose link changed with it, so that recovery replays the step
// whole or not at all.
uint64_t log_release_step(const GStore& a, const GStore& f, const GStore* const* linked, int n) {
    uint8_t items[3][XSAVE_GSTORE2_SIZE] = {};
    XGroupItem group[3];
    put_u16le(items[0], XC_SAVE_GSTORE2);
    gstore_encode(a, items[0] + 16);
    gstore_encode(f, items[0] + 16 + GSTO_REC_SIZE);
    group[0] = {items[0], uint16_t(XSAVE_GSTORE2_SIZE)};
    for (int k = 0; k < n; k++) {
        put_u16le(items[k + 1], XC_SAVE_GSTORE);
        gstore_encode(*linked[k], items[k + 1] + 16);
        group[k + 1] = {items[k + 1], uint16_t(XSAVE_GSTORE_SIZE)};
    }
    if (n == 0) return reg_redo_item(items[0], uint16_t(XSAVE_GSTORE2_SIZE));
    return reg_xgroup_items(group, n + 1);
}
}  // namespace

void release_gstore_ctls(uint32_t n, GStore* pred) {
    int groups = gstore_group_num();
    int grp = gsto_group(n, groups);
    GStore* anchor = cache_get_gstore(grp, 0);
    if (!anchor) return;
    std::vector<uint32_t> chain;
    for (int guard = 0; n && guard < 1 << 24; guard++) {
        GStore* r = rec_of(n);
        if (!r || !gsto_in_use(*r)) break;
        chain.push_back(n);
        n = r->NEXT_NO;
    }
    if (chain.empty()) return;
    // The chain's head when the released part does not start with it: its tail field
    // moves to the member before the released part.
    GStore* first = rec_of(chain[0]);
    uint32_t head = gsto_is_head(*first) ? 0 : first->HEAD_TAIL_NO;
    if (head == chain[0]) head = 0;
    // The member before the released part, when the caller gives no image of it: its
    // next link ends the chain with the first step. None found: the part is on no chain
    // already (a truncated head written before, a start freeing what a crash left).
    uint32_t before = 0;
    if (!pred && head) {
        uint32_t p = head;
        for (int guard = 0; p && guard < 1 << 24; guard++) {
            GStore* r = rec_of(p);
            if (!r || !gsto_in_use(*r)) break;
            if (r->NEXT_NO == chain[0]) {
                before = p;
                break;
            }
            p = r->NEXT_NO;
        }
    }
    // Head first: the first step gives the chain its final shape in one redo item or
    // group (the first record of the run freed and, with it, the member before the run
    // ending the chain: the caller's image of it, or its next link cut and the head's
    // tail field set). The rest of the run is then on no chain and freed one record at a
    // time; a crash before it is all freed leaves those records to the next start, which
    // frees the records in use on no chain (sys_free_unlinked_gstores). Freed from the
    // tail, a crash left a chain that was neither the old one nor the new one: a
    // truncated store with some of its members back, a dropped one half there.
    for (size_t k = 0; k < chain.size(); k++) {
        // A failure between two steps stands for a crash there.
        if (k > 0 && SV_FAULT_POINT("storage.gstore.release_step"))
            om_raise(ERR_LVL_SYSEX, ERR_SBLK_ERROR, my_node_id, grp, 0);
        GStore* r = rec_of(chain[k]);
        GStore f = {};
        f.GSTO_NO = chain[k];
        f.NEXT_NO = anchor->NEXT_NO;
        f.LSN = r->LSN + 1;
        GStore a = *anchor;
        a.NEXT_NO = chain[k];
        a.LSN++;
        GStore p = {}, h = {};
        const GStore* linked[2];
        int nl = 0;
        if (k == 0 && pred) {
            p = *pred;
            GStore* cur = rec_of(p.GSTO_NO);
            if (cur && cur->LSN >= p.LSN) p.LSN = cur->LSN + 1;
        } else if (GStore* pr = k == 0 && before ? rec_of(before) : nullptr) {
            p = *pr;
            p.NEXT_NO = 0;
            p.LSN++;
            if (before == head) {
                p.HEAD_TAIL_NO = head;
            } else if (GStore* hr = rec_of(head)) {
                h = *hr;
                h.HEAD_TAIL_NO = before;
                h.LSN++;
            }
        }
        if (p.GSTO_NO) {
            cache_set_gstore(p);
            if (pred) *pred = p;
            linked[nl++] = &p;
        }
        if (h.GSTO_NO) {
            cache_set_gstore(h);
            linked[nl++] = &h;
        }
        cache_set_gstore(f);
        cache_set_gstore(a);
        uint64_t pos = log_release_step(a, f, linked, nl);
        save_gstore_ctl(&a, pos);
        save_gstore_ctl(&f, pos);
        for (int j = 0; j < nl; j++) save_gstore_ctl(const_cast<GStore*>(linked[j]), pos);
    }
}

bool gsys_make_room(int grp, int batches) {
    Tablespace* ts = grp >= 1 && grp < MAX_SPACE_NUM ? all_spaces[grp] : nullptr;
    if (!ts) return false;
    int per = gsys_recs_per_blk();
    int64_t blocks = (int64_t(batches) * GSTO_BATCH_RECS + per - 1) / per;
    int64_t need = (blocks * g_blk_size + g_chunk_size - 1) / g_chunk_size;
    while (ts->total_chunks < need) {
        if (SV_FAULT_POINT("storage.gstore.grow") || !append_sys_space(ts)) return false;
    }
    return true;
}

uint32_t append_gstore_ctls(int grp) {
    int groups = gstore_group_num();
    GStoreTab* t = tab_of(grp);
    Tablespace* ts = all_spaces[grp];
    if (!t || !ts) return 0;
    // G2: growth takes the table's free list from its anchor and hands the first new
    // record on; only the table mutex keeps two growths from making one batch twice.
    SV_ASSERT(mutex_held(gsys_table_mutex(grp)));
    int b = t->batch_num.load();
    // A growth cut short by a crash left its batch partly formatted (recovery replayed the
    // records logged so far) and the anchor outside it, since the anchor is written last:
    // that batch is formatted again, not passed over. Passed over, its unformatted records
    // would end every later load of the table before the batches after it.
    if (b > 1) {
        GStore* last = rec_of(uint32_t(grp) + (uint32_t(b) * GSTO_BATCH_RECS - 1) * uint32_t(groups));
        if (!last || last->GSTO_NO != uint32_t(grp) + (uint32_t(b) * GSTO_BATCH_RECS - 1) * uint32_t(groups)) b--;
    }
    if (b >= GSTO_MAX_BATCHES) return 0;
    int backup = gstore_clu_ops->group_backup(grp);
    bool backup_alive = backup && backup != my_node_id && gstore_clu_ops->node_alive(backup);
    if (!gsys_make_room(grp, b + 1)) return 0;
    auto* batch = static_cast<GStore*>(mc_alloc0(cata_mem, sizeof(GStore) * GSTO_BATCH_RECS));
    uint32_t first = uint32_t(grp) + uint32_t(b) * GSTO_BATCH_RECS * uint32_t(groups);
    for (uint32_t j = 0; j < GSTO_BATCH_RECS; j++) {
        GStore& r = batch[j];
        r.GSTO_NO = uint32_t(grp) + (uint32_t(b) * GSTO_BATCH_RECS + j) * uint32_t(groups);
        r.LSN = 1;
        r.NEXT_NO = j + 1 < GSTO_BATCH_RECS ? r.GSTO_NO + uint32_t(groups) : 0;
        save_gstore_ctl1(r, true, false);
        if (backup_alive) gstore_clu_ops->sync_backup(backup, 5, &r, 1);
    }
    pthread_rwlock_wrlock(&t->lock);
    t->batches[b].store(batch, std::memory_order_release);
    t->batch_num.store(b + 1);
    pthread_rwlock_unlock(&t->lock);
    GStore a = *cache_get_gstore(grp, 0);
    a.LSN++;
    a.NEXT_NO = first;
    cache_set_gstore(a);
    save_gstore_ctl1(a, true, false);
    if (backup_alive) gstore_clu_ops->sync_backup(backup, 5, &a, 1);
    flush_space_buffs(ts);
    return first;
}

void encry_gstore_ctls(uint32_t n, int encry) {
    for (int guard = 0; n && guard < 1 << 24; guard++) {
        GStore r;
        if (!cache_get_gstore(n, r)) break;
        r.LSN++;
        r.ENCRY_ID = uint8_t(encry);
        cache_set_gstore(r);
        save_gstore_ctl1(r, true, false);
        n = r.NEXT_NO;
    }
}

uint64_t log_gstore_recs(int code, int len, const GStore* const* recs, int n) { return log_recs(code, len, recs, n); }

// --- redo appliers: each record into the cache, then into the table
namespace {
int apply_recs(const void* item, int n) {
    auto* p = static_cast<const uint8_t*>(item) + 16;
    GStore recs[4];
    for (int k = 0; k < n; k++) {
        gstore_decode(p + GSTO_REC_SIZE * k, recs[k]);
        cache_set_gstore(recs[k]);
    }
    for (int k = 0; k < n; k++) save_gstore_ctl(&recs[k], 0);
    return 1;
}
}  // namespace

int redo_cre_gstore(const void* item) { return apply_recs(item, 2); }
int redo_append_gstore(const void* item) { return apply_recs(item, 4); }
int redo_save_gstore(const void* item) { return apply_recs(item, 1); }
int redo_save_gstore2(const void* item) { return apply_recs(item, 2); }
