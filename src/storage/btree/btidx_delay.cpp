// btidx_delay.cpp: the delayed index deletes in the redo log: what a commit logs of its
// queued deletes (XIdxDelay, 96) and of their end (XIdxDelayDone, 97), and how recovery
// finishes the deletes of a replayed commit whose end it did not meet; the deletes a
// prepared part keeps with its mark, which a part kept in doubt across a start queues
// again. Layout and the reasons: ../format_btree.md "Delayed deletes in the redo log"
// (README R3b).
#include <string.h>
#include <unistd.h>

#include <initializer_list>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/os_clock.h"
#include "storage/btree/btidx.h"
#include "storage/btree/btidx_int.h"
#include "storage/btree/btlet_int.h"
#include "storage/gstore/gstore.h"
#include "storage/let/idxlet_clu.h"
#include "storage/store/store.h"

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "txn/recovery/recovery.h"
#include "txn/redo/redo_apply.h"
#include "txn/redo/redo_record.h"
#include "txn/trans.h"

using btidx::BtDelItem;

namespace {

// Replay collects the logged deletes per transaction (the roll-forward runs on one
// thread, and the roll-back that finishes them on the same one).
std::unordered_map<uint64_t, std::vector<uint8_t>> pending;  // trans id -> entries back to back
// The deletes prepared parts kept with their marks, by id: never finished from the log
// (a part rolled back ends with a commit record too); a part kept in doubt takes them.
std::unordered_map<uint64_t, std::vector<uint8_t>> kept;

void put_head(uint8_t* it, int size, uint16_t code, uint64_t trans_id) {
    memset(it, 0, size_t(size));
    put_u16le(it, code);
    put_u64le(it + 16, trans_id);
}

int row_len(const BtLRow* row) { return int(int16_t(get_u16le(row->bytes + 8))); }

// Appends one delete's entry; false when it has no let to name (nothing to finish).
bool add_entry(std::vector<uint8_t>& out, BtDelItem* it) {
    Index* idx = it->idx;
    int k = idx->key_num, len = row_len(it->row);
    if (k < 0 || k > 255 || len < BTL_HEAD || len > XIDX_DELAY_MAX - XIDX_DELAY_HEAD - 4 - 255 - 4 * XIDX_DELAY_LETS)
        return false;
    uint32_t lets[XIDX_DELAY_LETS];
    int m = 0;
    if (it->pkey) {
        // The partition of an automatically partitioned table's local index is routed now,
        // as its delete does after the record; a key that routes nowhere fails that delete
        // too (traced, never the commit), so it is left out here.
        try {
            btidx::PartiLock pl(idx);
            m = get_del_btlet_gstos(idx, btidx::queued_slot(it), it->row, lets, XIDX_DELAY_LETS);
        } catch (const OMEx& e) {
            if (e.level > ERR_LVL_ERROR) throw;
            clear_error_record();
            return false;
        }
    } else {
        m = get_del_btlet_gstos(idx, it->slot, it->row, lets, XIDX_DELAY_LETS);
    }
    if (m <= 0) return false;
    size_t at = out.size();
    out.resize(at + 4 + size_t(k) + 4 * size_t(m) + size_t(len));
    uint8_t* p = out.data() + at;
    p[0] = uint8_t(k);
    p[1] = uint8_t(m);
    put_u16le(p + 2, uint16_t(len));
    memcpy(p + 4, idx->key_types, size_t(k));
    p += 4 + k;
    for (int i = 0; i < m; i++, p += 4) put_u32le(p, lets[i]);
    memcpy(p, it->row->bytes, size_t(len));
    return true;
}

// Puts entries as XIdxDelay items of one transaction, as many as they need.
struct ItemWriter {
    uint64_t trans_id;
    uint8_t flags;
    std::vector<uint8_t> item = std::vector<uint8_t>(XIDX_DELAY_HEAD);
    int count = 0;
    bool any = false;
    void put() {
        if (count == 0) return;
        put_head(item.data(), XIDX_DELAY_HEAD, XC_IDX_DELAY, trans_id);
        item[2] = flags;
        put_u16le(item.data() + 24, uint16_t(count));
        put_u16le(item.data() + 26, uint16_t(item.size()));
        bt::put_item(item.data(), int(item.size()));
        item.resize(XIDX_DELAY_HEAD);
        count = 0;
        any = true;
    }
    void add(const uint8_t* entry, size_t n) {
        if (item.size() + n > size_t(XIDX_DELAY_MAX) || count == 0xFFFF) put();
        item.insert(item.end(), entry, entry + n);
        count++;
    }
};

// Calls fn(entry, bytes) for each entry of a block of kept deletes (u32 n, then entries).
template <class Fn>
void each_kept(const uint8_t* block, Fn fn) {
    const uint32_t n = get_u32le(block);
    for (uint32_t at = 0; at < n;) {
        const uint8_t* e = block + 4 + at;
        const uint32_t len = uint32_t(idx_delay_entry_len(e));
        fn(e, len);
        at += len;
    }
}

void run_kept(void* data, bool);

// The entries of the queued deletes of lists, back to back.
std::vector<uint8_t> entries_of_lists(std::initializer_list<DeferredCall*> lists) {
    std::vector<uint8_t> out;
    for (DeferredCall* list : lists)
        for (DeferredCall* d = list; d; d = d->next) {
            if (!d->data) continue;
            if (d->fn == run_kept) {
                each_kept(static_cast<const uint8_t*>(d->data),
                          [&](const uint8_t* e, uint32_t n) { out.insert(out.end(), e, e + n); });
                continue;
            }
            if (d->fn != delay_del_btidx) continue;
            auto* it = static_cast<BtDelItem*>(d->data);
            if (!it->row || it->idx->temporary) continue;
            (void)add_entry(out, it);
        }
    return out;
}

bool log_pending(TransCtl* c, DeferredCall* list) {
    ItemWriter w{c->trans_id, 0};
    const std::vector<uint8_t> entries = entries_of_lists({list});
    for (size_t at = 0; at < entries.size();) {
        const size_t n = size_t(idx_delay_entry_len(entries.data() + at));
        w.add(entries.data() + at, n);
        at += n;
    }
    w.put();
    return w.any;
}

void log_done(uint64_t trans_id) {
    uint8_t it[XIDX_DELAY_DONE_SIZE];
    put_head(it, XIDX_DELAY_DONE_SIZE, XC_IDX_DELAY_DONE, trans_id);
    bt::put_item(it, XIDX_DELAY_DONE_SIZE);
}

// Both lists: an ended command's deletes and those of one still open.
uint8_t* entries_of(TransCtl* c) {
    const std::vector<uint8_t> entries = entries_of_lists({c->idx_commit_list, c->idx_delay_list});
    if (entries.empty()) return nullptr;
    auto* block = static_cast<uint8_t*>(mc_alloc(&c->mem, 4 + entries.size()));
    put_u32le(block, uint32_t(entries.size()));
    memcpy(block + 4, entries.data(), entries.size());
    return block;
}

void log_block(uint64_t trans_id, const uint8_t* block, uint8_t flags) {
    ItemWriter w{trans_id, flags};
    each_kept(block, [&](const uint8_t* e, uint32_t n) { w.add(e, n); });
    w.put();
}

void log_kept(uint64_t trans_id, const uint8_t* block) { log_block(trans_id, block, XIDX_DELAY_KEPT); }

// Unflagged, as a commit's own: the start that commits the part writes them before its
// commit record, so that a replay meeting the record finishes them.
void log_settled(uint64_t trans_id, const uint8_t* block) { log_block(trans_id, block, 0); }

bool finish_entry(const uint8_t* p);

// The kept deletes of a part that went through a start in doubt, at its commit: each
// entry as recovery finishes one (an entry that fails is traced and leaves an entry of a
// dead row behind, which the readers' key check passes over).
void run_kept(void* data, bool) {
    each_kept(static_cast<const uint8_t*>(data), [](const uint8_t* e, uint32_t) {
        try {
            (void)finish_entry(e);
        } catch (const OMEx& ex) {
            if (ex.level > ERR_LVL_ERROR) throw;
            clear_error_record();
            reg_sys_trace("TRANS_COMMIT", "kept idx delay delete err_no:%d,err_level:%d", ex.number, ex.level);
        }
    });
}

const IdxDelayLogOps btidx_delay_log = {log_pending, log_done,    entries_of,
                                        log_kept,    run_kept,    log_settled,
                                        btidx::run_queued_deletes};

int redo_idx_delay(const void* item) {
    auto* it = static_cast<const uint8_t*>(item);
    int len = get_u16le(it + 26);
    if (len < XIDX_DELAY_HEAD || !idx_delay_entries_valid(it, len)) return 0;
    std::vector<uint8_t>& v = ((it[2] & XIDX_DELAY_KEPT) ? kept : pending)[get_u64le(it + 16)];
    v.insert(v.end(), it + XIDX_DELAY_HEAD, it + len);
    return 1;
}

int redo_idx_delay_done(const void* item) {
    const uint64_t tid = get_u64le(static_cast<const uint8_t*>(item) + 16);
    pending.erase(tid);
    kept.erase(tid);
    return 1;
}

// Deletes the row from the major copy of let gsto: 0 when it was there. The holder of
// that copy deletes it, this node or another one (a dead holder raises ERR_NODE_FAILED, so the
// entry is counted failed rather than already done); a copy that stopped being the
// writable one has the record read again, a bounded number of times.
int delete_at(uint32_t gsto, BtLRow* row, uint8_t* types, int k) {
    for (int tries = 0;; tries++) {
        uint16_t node = 0;
        uint32_t sto = 0, split = 0;
        get_major_info(gsto, node, sto, split);
        if (node == 0 || !sto) return ERR_ROW_NOT_FOUND;
        int r;
        if (node == my_node_id) {
            Store* s = get_store(sto);
            if (!s) return ERR_ROW_NOT_FOUND;
            r = btlet_delete(s, row, types, uint8_t(k));
        } else {
            r = idxlet_clu_ops->btlet_delete(node, sto, row, types, k);
        }
        if (r != ERR_NOT_MAJOR_COPY) return r;
        if (tries + 1 >= BTIDX_RETRIES) om_raise2(ERR_LVL_ERROR, ERR_NOT_MAJOR_COPY);
        sleep_us(10000);
        reget_gstore(gsto);
    }
}

// One entry: the logged lets in order, then the lets that follow the last one in its chain
// (a split between the record and the crash moves the upper keys there).
bool finish_entry(const uint8_t* p) {
    int k = p[0], m = p[1], len = get_u16le(p + 2);
    auto* types = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(k > 0 ? k : 1)));
    memcpy(types, p + 4, size_t(k));
    const uint8_t* lets = p + 4 + k;
    auto* row = static_cast<BtLRow*>(mc_alloc(curr_mem(), size_t(len)));
    memcpy(row->bytes, lets + 4 * m, size_t(len));
    bool found = false;
    uint32_t g = 0;
    for (int i = 0; i < m && !found; i++) found = delete_at(g = get_u32le(lets + 4 * i), row, types, k) == 0;
    for (int step = 0; step < XIDX_DELAY_CHAIN_STEPS && !found; step++) {
        g = get_next_gstore(g, nullptr);
        if (!g) break;
        found = delete_at(g, row, types, k) == 0;
    }
    mc_free(row);
    mc_free(types);
    return found;
}

void finish(bool (*committed)(uint64_t)) {
    long done = 0, absent = 0, failed = 0;
    for (auto& [tid, bytes] : pending) {
        if (!committed(tid)) continue;
        for (size_t at = 0; at < bytes.size();) {
            const uint8_t* p = bytes.data() + at;
            at += idx_delay_entry_len(p);
            // An entry that cannot be finished leaves an entry of a dead row behind, as
            // before: the readers compare the row's key. It is traced; recovery goes on.
            try {
                if (finish_entry(p)) done++;
                else absent++;
            } catch (const OMEx& e) {
                thd_release_held();
                clear_error_record();
                failed++;
                reg_sys_trace("REPAIR", "idx delay delete trans_id:%lu err_no:%d,err_level:%d", (unsigned long)tid,
                              e.number, e.level);
            }
        }
    }
    pending.clear();
    if (done || failed)
        reg_sys_trace("REPAIR", "idx delay deletes finished:%ld,already done:%ld,failed:%ld", done, absent, failed);
}

void forget() {
    pending.clear();
    kept.clear();
}

// The kept entries of trans_id, each once: every copy of a part's mark logged them again.
std::vector<uint8_t> take_kept(uint64_t trans_id) {
    std::vector<uint8_t> out;
    auto found = kept.find(trans_id);
    if (found == kept.end()) return out;
    std::set<std::string> seen;
    const std::vector<uint8_t>& bytes = found->second;
    for (size_t at = 0; at < bytes.size();) {
        const uint8_t* e = bytes.data() + at;
        const size_t n = size_t(idx_delay_entry_len(e));
        if (seen.emplace(reinterpret_cast<const char*>(e), n).second) out.insert(out.end(), e, e + n);
        at += n;
    }
    kept.erase(found);
    return out;
}

const RecoveryCommitWorkOps btidx_commit_work = {forget, finish, take_kept};

}  // namespace

int idx_delay_entry_len(const uint8_t* e) { return 4 + e[0] + 4 * e[1] + get_u16le(e + 2); }

bool idx_delay_entries_valid(const uint8_t* item, int len) {
    int count = get_u16le(item + 24), at = XIDX_DELAY_HEAD;
    for (int i = 0; i < count; i++) {
        if (at + 4 > len) return false;
        const uint8_t* e = item + at;
        if (e[1] == 0 || get_u16le(e + 2) < BTL_HEAD) return false;
        int n = idx_delay_entry_len(e);
        if (at + n > len) return false;
        // The row's own length field must agree with the bytes logged for it.
        if (get_u16le(e + 4 + e[0] + 4 * e[1] + 8) != get_u16le(e + 2)) return false;
        at += n;
    }
    return at == len;
}

void reg_btidx_delay_appliers() {
    redo_register_applier(XC_IDX_DELAY, redo_idx_delay);
    redo_register_applier(XC_IDX_DELAY_DONE, redo_idx_delay_done);
    idx_delay_log_ops = &btidx_delay_log;
    recovery_commit_work = &btidx_commit_work;
}
