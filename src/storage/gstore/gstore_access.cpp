// gstore_access.cpp: global store access from any node: reads from this node's cache with
// the group master as fall-back, the master call (the local operation when this node
// serves the group, else the sender to the master), the major copy with its bounded
// re-reads, and the thread's delayed-drop list.
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "storage/buffer/buffer.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/gstore/gstore_int.h"
#include "storage/gstore/gstore_maint.h"
#include "storage/store/store.h"

namespace {

const GStoreCluOps& C() { return *gstore_clu_ops; }
int serving(uint32_t n) { return C().group_master(gsto_group(n, gstore_group_num())); }
bool serves(uint32_t n) { return serving(n) == my_node_id; }

struct DelayEntry {
    uint32_t n;
    uint64_t key;
};
thread_local std::vector<DelayEntry> delay_list;

}  // namespace

int gstore_master_waits = 600;

namespace {

// The master call: the local operation when this node serves the group, else the call
// to the serving node; a call that fails because a node died (1125) is waited out and
// tried again on whoever serves then (the backup may have taken over, possibly this node),
// once no node death is being processed any more. At most gstore_master_waits waits of
// 100 ms in all: then the node failure is the answer (ERR_NODE_FAILED), at once for a master this
// node is cut off from.
template <class Local>
uint32_t via_master(int group, Local local, int call, uint32_t a, uint32_t b, uint64_t key, GStore* out,
                    const char* retry = nullptr) {
    int waits = gstore_master_waits;
    for (;;) {
        int node = C().group_master(group);
        if (node == my_node_id) return local();
        try {
            return C().master_call(node, call, a, b, key, out);
        } catch (OMEx& e) {
            // A node this one is cut off from comes back by no failover: waiting only
            // holds the statement for the whole cut.
            if (e.number != ERR_NODE_FAILED || waits <= 0 || clu_node_silent(node)) throw;
        }
        // while a node's death is being processed, the group may change masters
        do {
            sleep_us(100000);
        } while (--waits > 0 && deading_num.load() > 0);
        if (retry) reg_sys_trace("GSTO", retry, int(a));
    }
}
int group_of(uint32_t n) { return gsto_group(n, gstore_group_num()); }

// The master's record of n (GSTO_NO 0 when it knows none).
GStore master_record(uint32_t n) {
    GStore r = {};
    auto local = [&] {
        if (!cache_get_gstore(n, r)) r = GStore{};
        return 0u;
    };
    via_master(group_of(n), local, GMC_GET, n, 0, 0, &r);
    return r;
}

}  // namespace

bool get_gstore(uint32_t n, GStore& out) {
    if (gsto_is_tmp(n)) {
        GStore* t = get_tmp_gstore(n);
        if (!t) {
            out = GStore{};
            return false;
        }
        out = *t;
        return true;
    }
    if (serves(n)) return cache_get_gstore(n, out);
    if (cache_get_gstore(n, out)) return true;
    return reget_gstore(n, out);
}

bool reget_gstore(uint32_t n, GStore& out) {
    if (gsto_is_tmp(n) || serves(n)) return get_gstore(n, out);
    GStore r = master_record(n);
    if (r.GSTO_NO == 0) {
        out = GStore{};
        return false;
    }
    // a record without copies (dropped meanwhile) renews the cache but is no global store
    if (!cache_renew_gstore(r)) cache_get_gstore(n, r);
    out = r;
    return gsto_in_use(r);
}

void reget_gstore(uint32_t n) {
    if (gsto_is_tmp(n) || serves(n)) return;
    GStore r;
    reget_gstore(n, r);
}

void renew_gstore(uint32_t n) {
    if (gsto_is_tmp(n) || serves(n)) return;
    // A dropped global store never gets a record again: the repeats are bounded.
    for (int i = 0; i < GSTO_RENEW_RETRY; i++) {
        GStore r = master_record(n);
        if (r.GSTO_NO != 0) {
            cache_renew_gstore(r);
            return;
        }
        sleep_us(50000);
    }
}

uint32_t get_next_gstore(uint32_t n, GStore* out) {
    GStore r;
    if (n == 0 || !get_gstore(n, r)) return 0;
    if (r.NEXT_NO && out) get_gstore(r.NEXT_NO, *out);
    return r.NEXT_NO;
}

uint32_t get_head_gstore(uint32_t n, GStore* out) {
    GStore r;
    if (n == 0 || !get_gstore(n, r)) return 0;
    if (gsto_is_head(r)) {
        if (out) *out = r;
        return n;
    }
    if (out) get_gstore(r.HEAD_TAIL_NO, *out);
    return r.HEAD_TAIL_NO;
}

uint32_t get_tail_gstore(uint32_t n, GStore* out) {
    GStore r;
    if (n == 0 || !get_gstore(n, r)) return 0;
    if (!gsto_is_head(r) && !get_gstore(r.HEAD_TAIL_NO, r)) return 0;
    uint32_t t = r.HEAD_TAIL_NO ? r.HEAD_TAIL_NO : r.GSTO_NO;
    if (out) get_gstore(t, *out);
    return t;
}

void get_let_copy(uint32_t n, uint16_t& node, uint32_t& sto, uint32_t& next, LetCopyPick pick, int mode) {
    auto choose = [&] {
        if (pick) {
            pick(n, mode, node, sto);
            return;
        }
        uint32_t split = 0;
        get_major_info(n, node, sto, split);
    };
    // A temporary table's let splits in its own session's thread, never between these reads.
    if (gsto_is_tmp(n)) {
        choose();
        next = get_next_gstore(n, nullptr);
        return;
    }
    for (;;) {
        GStore before{}, after{};
        const bool known = lock_cache_get_gstore(n, before);
        choose();
        if (!known || !lock_cache_get_gstore(n, after)) {
            next = get_next_gstore(n, nullptr);
            return;
        }
        if (gsto_split(before) == gsto_split(after) && before.NEXT_NO == after.NEXT_NO) {
            next = after.NEXT_NO;
            return;
        }
    }
}

void get_major_info(uint32_t n, uint16_t& node, uint32_t& sto, uint32_t& split) {
    if (gsto_is_tmp(n)) {
        GStore* t = get_tmp_gstore(n);
        node = t ? t->NODE_ID[0] : 0;
        sto = t ? t->STORE_NO[0] : 0;
        split = 0;
        return;
    }
    for (int i = 0;; i++) {
        uint8_t count = 0, states = 0;
        uint16_t nodes[3] = {};
        uint32_t stos[3] = {};
        cache_pick_copy_info(n, count, states, nodes, stos, split);
        node = 0;
        if (count >= 1)
            for (int k = 0; k < 3; k++)
                if (((states >> (2 * k)) & 3) == GSTA_MAJOR) {
                    node = nodes[k];
                    sto = stos[k];
                    break;
                }
        if (node != 0 && C().node_alive(node)) return;
        if (i > g_major_retry_num) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
        sleep_us(50000);
        reget_gstore(n);
    }
}

void get_copy_info2(uint32_t n, uint16_t& node, uint32_t& sto, int mode) {
    if (gsto_is_tmp(n)) {
        uint32_t split;
        get_major_info(n, node, sto, split);
        return;
    }
    uint32_t dup = get_cache_store_no(n);
    if (dup != 0 && dup != 0xFFFFFFFFu) {
        node = uint16_t(my_node_id);
        sto = dup;
        return;
    }
    // The cached record may be older than the master's: a node that rejoined, or one that
    // caches a group it does not serve, may still name a major on a node that died or a copy
    // that was since replaced. Like the major lookup, it reads the record again before it
    // gives up.
    for (int i = 0;; i++) {
        uint8_t count = 0, states = 0;
        uint16_t nodes[3] = {};
        uint32_t stos[3] = {}, split = 0;
        cache_pick_copy_info(n, count, states, nodes, stos, split);
        int cand = -1;
        for (int k = 0; k < 3 && k < count; k++) {
            int st = (states >> (2 * k)) & 3;
            if (nodes[k] == my_node_id && (st == GSTA_MAJOR || st == GSTA_COPY)) {
                node = nodes[k];
                sto = stos[k];
                return;
            }
            if (st == GSTA_MAJOR && cand < 0) cand = k;
        }
        if (cand >= 0 && C().node_alive(nodes[cand])) {
            node = nodes[cand];
            sto = stos[cand];
            if (mode == 3) build_gstore_dup(n);  // later reads of n stay on this node
            return;
        }
        if (i > g_major_retry_num) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
        sleep_us(50000);
        reget_gstore(n);
    }
}

bool check_store_used(uint32_t n, uint16_t node, uint32_t sto) {
    auto local = [&]() -> uint32_t {
        GStore r;
        if (!cache_get_gstore(n, r)) return 0;
        for (int k = 0; k < gsto_store_num(r); k++)
            if (r.NODE_ID[k] == node && r.STORE_NO[k] == sto) return 1;
        return 0;
    };
    return via_master(group_of(n), local, GMC_CHECK_USED, n, sto, node, nullptr) == 1;
}

void init_gstore(uint64_t key, uint32_t n, int copies, int type) {
    auto local = [&] {
        sys_init_gstore(key, n, copies, type);
        return 0u;
    };
    via_master(group_of(n), local, GMC_INIT, n, uint32_t(copies | type << 8), key, nullptr);
}

uint32_t create_gstore(uint64_t key, int copies, int type, int encry, int zone) {
    if (type & 1) {
        GStore* t = create_tmp_gstore(key, 0, type, encry);
        return t ? t->GSTO_NO : 0;
    }
    GStore r = {};
    bool remote = true;
    auto local = [&] {
        remote = false;
        return sys_create_gstore(0, key, 0, copies, type, nullptr, uint8_t(encry), uint8_t(zone));
    };
    uint32_t n = via_master(key_group(key, gstore_group_num()), local, GMC_CREATE, uint32_t(copies),
                            uint32_t(type | encry << 8 | zone << 16), key, &r);
    if (remote && r.GSTO_NO) cache_renew_gstore(r);
    return n;
}

uint32_t append_gstore(uint32_t n, uint32_t tail, GStore* out) {
    if (gsto_is_tmp(n)) {
        GStore* t = append_tmp_gstore(n, tail ? tail : get_tail_gstore(n, nullptr));
        if (!t) return 0;
        if (out) *out = *t;
        return t->GSTO_NO;
    }
    GStore r = {};
    bool remote = true;
    auto local = [&] {
        remote = false;
        return sys_append_gstore(n, tail, &r, true);
    };
    uint32_t got = via_master(group_of(n), local, GMC_APPEND, n, tail, 0, &r);
    if (!remote) {
        if (out) *out = r;
        return got;
    }
    if (r.GSTO_NO == 0) return 0;
    cache_renew_gstore(r);
    if (out) *out = r;
    return r.GSTO_NO;
}

uint32_t append_imp_gstore(uint32_t n, GStore* out) {
    if (gsto_is_tmp(n)) return append_gstore(n, 0, out);
    GStore r = {};
    bool remote = true;
    auto local = [&] {
        remote = false;
        return sys_append_imp_gstore(n, &r, true);
    };
    uint32_t got = via_master(group_of(n), local, GMC_APPEND_IMP, n, 0, 0, &r);
    if (!remote) {
        if (out) *out = r;
        return got;
    }
    if (r.GSTO_NO == 0) return 0;
    cache_renew_gstore(r);
    if (out) *out = r;
    return r.GSTO_NO;
}

void delay_drop_gstores(uint32_t n, uint64_t key) {
    if (n == 0) return;
    if (gsto_is_tmp(n)) {
        drop_tmp_gstores(n);
        return;
    }
    for (const DelayEntry& e : delay_list)
        if (e.n == n) return;
    delay_list.push_back({n, key});
}

int delay_gstore_count() { return int(delay_list.size()); }

void cancel_delay_gstores(uint32_t n) {
    std::erase_if(delay_list, [n](const DelayEntry& e) { return e.n == n; });
}

void forget_delay_gstores() { delay_list.clear(); }

void drop_delay_gstores() {
    std::vector<DelayEntry> list;
    list.swap(delay_list);
    for (const DelayEntry& e : list) drop_gstores(e.n, e.key);
}

void drop_gstores(uint32_t n, uint64_t key) {
    if (n == 0) return;
    if (gsto_is_tmp(n)) {
        drop_tmp_gstores(n);
        return;
    }
    auto local = [&] {
        sys_drop_gstores_dups(n);
        sys_drop_gstores(n, key);
        return 0u;
    };
    via_master(group_of(n), local, GMC_DROP, n, 0, key, nullptr, "retry drop gstores %d");
}

void truncate_gstores(uint32_t n) {
    if (gsto_is_tmp(n)) {
        truncate_tmp_gstores(n);
        return;
    }
    auto local = [&] {
        sys_drop_gstores_dups(n);
        sys_trunc_gstores(n);
        return 0u;
    };
    via_master(group_of(n), local, GMC_TRUNC, n, 0, 0, nullptr, "retry truncate gstores %d");
}

bool flush_gstore_chain_buffs(uint32_t n) {
    if (gsto_is_tmp(n)) return true;
    std::vector<uint64_t> chunks;
    GStore g;
    // bounded walks: a damaged link never loops
    for (uint32_t i = 0; n && i < GSTO_BATCH_RECS * 16 && cache_get_gstore(n, g); n = g.NEXT_NO, i++) {
        for (int slot = 0; slot < 3; slot++) {
            if (g.NODE_ID[slot] != my_node_id || gsto_state(g, slot) == GSTA_NONE) continue;
            Store s;
            for (uint32_t sto = g.STORE_NO[slot], k = 0; sto && k < STORE_BATCH_RECS && get_store(sto, s);
                 sto = s.NEXT_NO, k++)
                if (s.SPACE_ID && s.CHUNK_NO) chunks.push_back(uint64_t(s.SPACE_ID) << 32 | uint32_t(s.CHUNK_NO));
        }
    }
    return flush_chunk_list_buffs(chunks.data(), int(chunks.size()));
}

void encry_gstores(uint32_t n, int encry) {
    if (n == 0) return;
    if (gsto_is_tmp(n)) {
        encry_tmp_gstores(n, encry);
        return;
    }
    auto local = [&] {
        sys_drop_gstores_dups(n);
        sys_encry_gstores(n, encry);
        return 0u;
    };
    via_master(group_of(n), local, GMC_ENCRY, n, uint32_t(encry), 0, nullptr);
}
