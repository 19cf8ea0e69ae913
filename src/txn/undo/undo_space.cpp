// undo_space.cpp: the undo heads and units kept in the undo system space, their redo items
// 86-93 and appliers, growth of the undo spaces, and the delayed release of finished logs
// by undo_maint_daem. Every table change is logged before the table's block is released,
// and the unit table never names a block past the end of its file (DESIGN-undo.md "Undo", U4).
#include <pthread.h>
#include <string.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/console/exit.h"
#include "core/fault.h"
#include "core/base/log.h"
#include "core/threads/maint_thds.h"
#include "core/mutex_guard.h"
#include "core/relaxed_cell.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/base/utils.h"
#include "txn/recovery/checkpoint.h"
#include "txn/recovery/recovery.h"
#include "txn/redo_codes.h"
#include "txn/redo/redo_record.h"
#include "txn/storage_seam.h"
#include "txn/trans.h"
#include "txn/txn_init.h"
#include "txn/undo/undo.h"
#include "txn/undo/undo_int.h"
#include "txn/undo/undo_test_hooks.h"

namespace {

pthread_mutex_t head_mutex = PTHREAD_MUTEX_INITIALIZER;  // the head lists
pthread_mutex_t unit_mutex = PTHREAD_MUTEX_INITIALIZER;  // the unit free list and count
pthread_mutex_t undo_append_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t delay_undo_spin = PTHREAD_MUTEX_INITIALIZER;
// Read without the unit mutex: the unit count by undo_unit_count, the ready flag by the
// first allocations of a starting server, which wait for init_undo_spaces.
RelaxedCell<int> undo_unit_num{0};
std::atomic<bool> undo_tabs_ready{false};

struct DelayEntry {
    int32_t unit;   // newest unit of the chain to free
    uint32_t tick;  // sys_clock when queued
    uint64_t seq;   // its release sequence: freed only once no live snapshot holds it
};
std::deque<DelayEntry>* delay_list;    // guarded by: delay_undo_spin
std::atomic<uint64_t> release_seq{0};  // the newest release sequence given (queue_units)
// The highest head and unit handed out, written under their list's mutex and read by
// the maintainer's trace without it.
RelaxedCell<int> max_head_no{0}, max_unit_no{0};

int heads_per_blk() { return (g_blk_size - UNDO_TAB_HEADER) / UNDO_HEAD_SIZE; }
int units_per_blk() { return (g_blk_size - UNDO_TAB_HEADER) / UNDO_UNIT_SIZE; }
int head_blk(int h) { return h / heads_per_blk(); }
int head_off(int h) { return UNDO_TAB_HEADER + UNDO_HEAD_SIZE * (h % heads_per_blk()); }
int unit_blk(int u) { return UNDO_HEAD_BLOCKS + u / units_per_blk(); }
int unit_off(int u) { return UNDO_TAB_HEADER + UNDO_UNIT_SIZE * (u % units_per_blk()); }

// One exclusively latched block of the undo system space, released at the end of the scope.
struct TabBlk {
    Buffer* b = nullptr;
    uint8_t* page = nullptr;
    int blk;
    explicit TabBlk(int blk_no, bool fresh = false) : blk(blk_no) {
        int sys = txn_storage_ops->undo_sys_space_id();
        b = txn_storage_ops->latch_blk(sys, blk, true, fresh, &page);
        if (!b) om_raise(ERR_LVL_SYSEX, ERR_SBLK_ERROR, my_node_id, sys, blk);
    }
    ~TabBlk() {
        if (b) txn_storage_ops->unlatch_blk(b, 0);
    }
    TabBlk(const TabBlk&) = delete;
    TabBlk& operator=(const TabBlk&) = delete;
    uint8_t* p() { return page; }
    void logged(uint64_t xpos) { txn_storage_ops->blk_changed(b, xpos); }
};

int32_t rd32(const uint8_t* p) { return int32_t(get_u32le(p)); }
void wr32(uint8_t* p, int32_t v) { put_u32le(p, uint32_t(v)); }

// One i32 field of a table slot (a head or a unit) at byte off of block blk.
int32_t tab_field(int blk, int off) {
    TabBlk b(blk);
    return rd32(b.p() + off);
}
void set_tab_field(int blk, int off, int32_t v, uint64_t xpos) {
    TabBlk b(blk);
    wr32(b.p() + off, v);
    b.logged(xpos);
}
int32_t head_field(int h, int f) { return tab_field(head_blk(h), head_off(h) + f); }
void set_head_field(int h, int f, int32_t v, uint64_t xpos) { set_tab_field(head_blk(h), head_off(h) + f, v, xpos); }
int32_t unit_field(int u, int f) { return tab_field(unit_blk(u), unit_off(u) + f); }
void set_unit_field(int u, int f, int32_t v, uint64_t xpos) { set_tab_field(unit_blk(u), unit_off(u) + f, v, xpos); }

uint64_t put(uint8_t* item, int len) {
    put_u32le(item + 4, 0);
    return reg_redo_item(item, uint16_t(len));
}

// Logs a table change and then applies it. The block is latched only after the item is
// in the log, so checkpoints are held (txn/recovery/checkpoint.h) until the change is applied: a
// checkpoint passing the item could otherwise find the block dirtied only after the
// clock it writes buffers up to, and save a position past a change never written.
template <void (*Fn)(const uint8_t*, uint64_t, bool)>
void put_and_apply(uint8_t* item, int len) {
    CommitInFlight hold;
    Fn(item, put(item, len), false);
}

// Zeroes the first bytes of an undo block (a block taken anew, or replayed so).
void clear_undo_blk(int space, int blk, uint64_t xpos) {
    uint8_t* page;
    Buffer* b = txn_storage_ops->latch_blk(space, blk, true, true, &page);
    if (!b) om_raise(ERR_LVL_SYSEX, ERR_SBLK_ERROR, my_node_id, space, blk);
    undo_blk_clear(page);
    txn_storage_ops->blk_changed(b, xpos);
    txn_storage_ops->unlatch_blk(b, 2);
}

// --- the table changes, shared by the writers and the appliers (xpos 0 on replay)
void apply_alloc_head(const uint8_t* it, uint64_t xpos, bool) {
    int h = rd32(it + 36), next_free = rd32(it + 40), old_first = rd32(it + 44);
    set_head_field(1, UH_NEXT, next_free, xpos);
    {
        TabBlk b(head_blk(h));
        uint8_t* p = b.p() + head_off(h);
        put_u64le(p + UH_TID, get_u64le(it + 16));
        put_u64le(p + UH_GID, get_u64le(it + 24));
        put_u16le(p + UH_NODE, get_u16le(it + 32));
        wr32(p + UH_PREV, 0);
        wr32(p + UH_NEXT, old_first);
        wr32(p + UH_UNIT, rd32(it + 48));
        b.logged(xpos);
    }
    set_head_field(0, UH_NEXT, h, xpos);
    if (old_first) set_head_field(old_first, UH_PREV, h, xpos);
}

void apply_free_head(const uint8_t* it, uint64_t xpos, bool) {
    int h = rd32(it + 16), prev = rd32(it + 20), next = rd32(it + 24), old_free = rd32(it + 28);
    set_head_field(prev ? prev : 0, UH_NEXT, next, xpos);
    if (next) set_head_field(next, UH_PREV, prev, xpos);
    {
        TabBlk b(head_blk(h));
        uint8_t* p = b.p() + head_off(h);
        memset(p, 0, UNDO_HEAD_SIZE);
        wr32(p + UH_NEXT, old_free);
        b.logged(xpos);
    }
    set_head_field(1, UH_NEXT, h, xpos);
}

void apply_set_head(const uint8_t* it, uint64_t xpos, bool) {
    int h = rd32(it + 16);
    TabBlk b(head_blk(h));
    memcpy(b.p() + head_off(h), it + 20, UNDO_HEAD_SIZE);
    b.logged(xpos);
}

// Resets a head; on replay also clears the first bytes of its unit's block.
void apply_reset_head(const uint8_t* it, uint64_t xpos, bool replay) {
    int h = rd32(it + 16);
    int unit;
    {
        TabBlk b(head_blk(h));
        uint8_t* p = b.p() + head_off(h);
        memset(p + UH_TID, 0, 8);
        memset(p + UH_GID, 0, 8);
        put_u16le(p + UH_NODE, 0);
        unit = rd32(p + UH_UNIT);
        b.logged(xpos);
    }
    if (replay && unit > 0) {
        UndoUnitRec r;
        load_undo_unit(unit, &r);
        if (r.space) clear_undo_blk(r.space, r.blk, 0);
    }
}

// The first unit from n on that is not kept (to when none): the free list passes over
// the units of the logs kept in use.
int next_free_unit(int n, int to, const std::unordered_map<int, int32_t>* kept) {
    while (kept && n < to && kept->count(n)) n++;
    return n;
}

// Units from..to-1 as a free list in number order; a unit of kept keeps its link (a log
// kept in use across the start).
void write_units(int from, int to, uint64_t xpos, const std::unordered_map<int, int32_t>* kept = nullptr) {
    int k = txn_storage_ops->undo_space_count();
    std::vector<int32_t> ids(static_cast<size_t>(k));
    for (int i = 0; i < k; i++) ids[size_t(i)] = txn_storage_ops->undo_space_id(i);
    for (int n = from; n < to;) {
        TabBlk b(unit_blk(n), xpos == 0 && unit_off(n) == UNDO_TAB_HEADER);
        uint8_t* p = b.p();
        for (; n < to && unit_blk(n) == b.blk; n++) {
            uint8_t* u = p + unit_off(n);
            wr32(u + UU_NO, n);
            const auto own = kept ? kept->find(n) : std::unordered_map<int, int32_t>::const_iterator{};
            const int next = next_free_unit(n + 1, to, kept);
            wr32(u + UU_NEXT, kept && own != kept->end() ? own->second : next < to ? next : 0);
            wr32(u + UU_SPACE, n == 0 ? 0 : ids[size_t(n % k)]);
            wr32(u + UU_BLK, n / k);
        }
        b.logged(xpos);
    }
}

void apply_append_unit(const uint8_t* it, uint64_t xpos, bool) {
    int old_n = rd32(it + 16), new_n = rd32(it + 20);
    write_units(old_n, new_n, xpos);
    set_unit_field(0, UU_NEXT, old_n, xpos);
    undo_unit_num = new_n;
}

void apply_alloc_unit(const uint8_t* it, uint64_t xpos, bool) {
    set_unit_field(0, UU_NEXT, rd32(it + 20), xpos);
    set_unit_field(rd32(it + 16), UU_NEXT, rd32(it + 24), xpos);
}

void apply_free_unit(const uint8_t* it, uint64_t xpos, bool) {
    int u = rd32(it + 16);
    set_unit_field(u, UU_NEXT, rd32(it + 20), xpos);
    set_unit_field(0, UU_NEXT, u, xpos);
}

void apply_trunc_unit(const uint8_t* it, uint64_t xpos, bool replay) {
    int u = rd32(it + 16), space = rd32(it + 20), blk = rd32(it + 24);
    {
        TabBlk b(unit_blk(u));
        uint8_t* p = b.p() + unit_off(u);
        wr32(p + UU_SPACE, space);
        wr32(p + UU_BLK, blk);
        wr32(p + UU_NEXT, 0);
        b.logged(xpos);
    }
    if (replay && space) clear_undo_blk(space, blk, 0);
}

// Megabytes of the i-th undo space, all files counted.
int space_mb(int i) { return int(txn_storage_ops->undo_space_blocks(i) * g_blk_size / 1048576); }

// Grows the undo system space until it holds the head area and the unit table of n units.
bool fit_sys_space(int n_units) {
    int64_t need = UNDO_HEAD_BLOCKS + (n_units + units_per_blk() - 1) / units_per_blk();
    return txn_storage_ops->grow_undo_sys_space(need);
}

// Units the undo spaces can hold: k times the blocks of the smallest one, so that unit n
// (block n / k of space n % k) always lies inside its file.
int units_in_files() {
    int k = txn_storage_ops->undo_space_count();
    if (k == 0) return 0;
    int64_t least = txn_storage_ops->undo_space_blocks(0);
    for (int i = 1; i < k; i++) least = std::min(least, txn_storage_ops->undo_space_blocks(i));
    int64_t n = least * k;
    return int(std::min<int64_t>(n, 0x7FFFFFFF));
}

// Sets every undo space to mb; when one cannot be, sets each back to its size before.
bool resize_undo_spaces(int mb) {
    int k = txn_storage_ops->undo_space_count();
    std::vector<int> before(k);
    for (int i = 0; i < k; i++) before[i] = space_mb(i);
    bool ok = true;
    for (int i = 0; i < k && ok; i++) ok = txn_storage_ops->resize_undo_space(i, mb);
    if (ok) return true;
    for (int i = 0; i < k; i++) (void)txn_storage_ops->resize_undo_space(i, before[i]);
    return false;
}

void format_heads() {
    const int per = heads_per_blk();
    for (int b = 0; b < UNDO_HEAD_BLOCKS; b++) {
        TabBlk t(b, true);
        uint8_t* p = t.p();
        memset(p + UNDO_TAB_HEADER, 0, size_t(g_blk_size - UNDO_TAB_HEADER));
        for (int s = 0; s < per; s++) {
            int next;
            if (b == 0) next = s < 2 ? 0 : 1 * per + (s - 2);
            else if (b < UNDO_HEAD_BLOCKS - 1) next = (b + 1) * per + s;
            else if (s < per - 3) next = s + 3;
            else if (s < per - 1) next = per + s + 1;
            else next = 0;
            wr32(p + UNDO_TAB_HEADER + UNDO_HEAD_SIZE * s + UH_NEXT, next);
        }
        if (b == 0) {
            wr32(p + UNDO_TAB_HEADER + UH_NEXT, 0);                   // no used head
            wr32(p + UNDO_TAB_HEADER + UNDO_HEAD_SIZE + UH_NEXT, 2);  // first free head
        }
    }
}

}  // namespace

// --- heads
int alloc_undo_head(uint64_t tid, uint16_t node, uint64_t gid, int unit) {
    MutexGuard g(&head_mutex);
    int h = head_field(1, UH_NEXT);
    if (h <= 1) om_raise(ERR_LVL_ERROR, ERR_ROLLBACK_BLOCK_ALLOC);
    uint8_t it[XALLOC_UNDO_HEAD_SIZE] = {};
    put_u16le(it, XC_ALLOC_UNDO_HEAD);
    put_u64le(it + 16, tid);
    put_u64le(it + 24, gid);
    put_u16le(it + 32, node);
    wr32(it + 36, h);
    wr32(it + 40, head_field(h, UH_NEXT));
    wr32(it + 44, head_field(0, UH_NEXT));
    wr32(it + 48, unit);
    put_and_apply<apply_alloc_head>(it, sizeof it);
    if (h > max_head_no) max_head_no = h;
    return h;
}

void free_undo_head(int h) {
    MutexGuard g(&head_mutex);
    uint8_t it[XFREE_UNDO_HEAD_SIZE] = {};
    put_u16le(it, XC_FREE_UNDO_HEAD);
    wr32(it + 16, h);
    wr32(it + 20, head_field(h, UH_PREV));
    wr32(it + 24, head_field(h, UH_NEXT));
    wr32(it + 28, head_field(1, UH_NEXT));
    put_and_apply<apply_free_head>(it, sizeof it);
}

void set_undo_head(int h, uint64_t tid, uint16_t node, uint64_t gid, int unit) {
    MutexGuard g(&head_mutex);
    uint8_t it[XSET_UNDO_HEAD_SIZE] = {};
    put_u16le(it, XC_SET_UNDO_HEAD);
    wr32(it + 16, h);
    {
        TabBlk b(head_blk(h));
        memcpy(it + 20, b.p() + head_off(h), UNDO_HEAD_SIZE);
    }
    uint8_t* p = it + 20;
    put_u64le(p + UH_TID, tid);
    put_u64le(p + UH_GID, gid);
    put_u16le(p + UH_NODE, node);
    wr32(p + UH_UNIT, unit);
    put_and_apply<apply_set_head>(it, sizeof it);
}

void reset_undo_head(int h) {
    MutexGuard g(&head_mutex);
    uint8_t it[XRESET_UNDO_HEAD_SIZE] = {};
    put_u16le(it, XC_RESET_UNDO_HEAD);
    wr32(it + 16, h);
    put_and_apply<apply_reset_head>(it, sizeof it);
}

void load_undo_head(int h, UndoHeadRec* out) {
    TabBlk b(head_blk(h));
    const uint8_t* p = b.p() + head_off(h);
    out->tid = get_u64le(p + UH_TID);
    out->gid = get_u64le(p + UH_GID);
    out->node = get_u16le(p + UH_NODE);
    out->prev = rd32(p + UH_PREV);
    out->next = rd32(p + UH_NEXT);
    out->unit = rd32(p + UH_UNIT);
}

// --- units
void load_undo_unit(int u, UndoUnitRec* out) {
    TabBlk b(unit_blk(u));
    const uint8_t* p = b.p() + unit_off(u);
    out->no = rd32(p + UU_NO);
    out->next = rd32(p + UU_NEXT);
    out->space = rd32(p + UU_SPACE);
    out->blk = rd32(p + UU_BLK);
}

int alloc_undo_unit(int link, UndoUnitRec* out) {
    while (!undo_tabs_ready.load(std::memory_order_acquire)) sleep_ms(10);
    for (;;) {
        {
            MutexGuard g(&unit_mutex);
            int u = unit_field(0, UU_NEXT);
            if (u > 0) {
                uint8_t it[XALLOC_UNDO_UNIT_SIZE] = {};
                put_u16le(it, XC_ALLOC_UNDO_UNIT);
                wr32(it + 16, u);
                wr32(it + 20, unit_field(u, UU_NEXT));
                wr32(it + 24, link);
                put_and_apply<apply_alloc_unit>(it, sizeof it);
                if (u > max_unit_no) max_unit_no = u;
                if (out) load_undo_unit(u, out);
                return u;
            }
        }
        append_undo_spaces();
    }
}

int free_undo_unit(int u, bool drop) {
    UndoUnitRec r;
    int old_next;
    {
        MutexGuard g(&unit_mutex);
        load_undo_unit(u, &r);
        old_next = r.next;
        uint8_t it[XFREE_UNDO_UNIT_SIZE] = {};
        put_u16le(it, XC_FREE_UNDO_UNIT);
        wr32(it + 16, u);
        wr32(it + 20, unit_field(0, UU_NEXT));
        put_and_apply<apply_free_unit>(it, sizeof it);
    }
    // The block's bytes are dead once the unit is free: never worth a write.
    if (drop && r.space) txn_storage_ops->drop_blk_dirty(r.space, r.blk);
    return old_next;
}

int trunc_undo_unit(int u) {
    MutexGuard g(&unit_mutex);
    UndoUnitRec r;
    load_undo_unit(u, &r);
    uint8_t it[XTRUNC_UNDO_UNIT_SIZE] = {};
    put_u16le(it, XC_TRUNC_UNDO_UNIT);
    wr32(it + 16, u);
    wr32(it + 20, r.space);
    wr32(it + 24, r.blk);
    put_and_apply<apply_trunc_unit>(it, sizeof it);
    return r.next;
}

void append_undo_spaces() {
    MutexGuard a(&undo_append_mutex);
    if (unit_field(0, UU_NEXT) > 0) return;  // another thread appended meanwhile
    // The spaces cannot grow (a full disk).
    if (SV_FAULT_POINT("txn.undo.extend")) om_raise(ERR_LVL_ERROR, ERR_ROLLBACK_SPACE_EXTEND);
    int k = txn_storage_ops->undo_space_count();
    if (k == 0) om_raise(ERR_LVL_ERROR, ERR_ROLLBACK_SPACE_EXTEND);
    int before_mb = space_mb(0);
    int64_t want = int64_t(1048576 / g_blk_size) * (int64_t(g_def_step_size) + before_mb) * k;
    if (want > 0x7FFFFFFF || !fit_sys_space(int(want))) om_raise(ERR_LVL_ERROR, ERR_ROLLBACK_SPACE_EXTEND);
    if (!resize_undo_spaces(before_mb + g_def_step_size)) om_raise(ERR_LVL_ERROR, ERR_ROLLBACK_SPACE_EXTEND);
    int new_n = std::min<int>(int(want), units_in_files());
    MutexGuard g(&unit_mutex);
    // Item 90 starts the free list anew at the first new unit, so it may only be logged
    // while the list is empty: units another thread freed since the check above (the
    // maintainer, a rollback) would otherwise drop out of the list for good. The files
    // keep their new size; the next growth counts it in.
    if (unit_field(0, UU_NEXT) > 0) return;
    int old_n = undo_unit_num;
    if (new_n <= old_n) om_raise(ERR_LVL_ERROR, ERR_ROLLBACK_SPACE_EXTEND);
    uint8_t it[XAPPEND_UNDO_UNIT_SIZE] = {};
    put_u16le(it, XC_APPEND_UNIT);
    wr32(it + 16, old_n);
    wr32(it + 20, new_n);
    put_and_apply<apply_append_unit>(it, sizeof it);
}

int undo_unit_count() { return undo_unit_num; }

namespace {
// The log of a part kept in doubt across the start, as the tables held it before they are
// made again: its head's fields and its units, each with its link (the unit before it).
struct KeptLog {
    uint64_t tid, gid;
    uint16_t node;
    int32_t unit;
    std::vector<std::pair<int, int32_t>> units;
};

std::vector<KeptLog> read_kept_logs() {
    std::vector<KeptLog> out;
    const std::vector<InDoubtPart>& parts = in_doubt_parts();
    if (parts.empty()) return out;
    std::unordered_set<uint64_t> ids;
    for (const InDoubtPart& p : parts) ids.insert(p.t.trans_id);
    UndoHeadRec anchor;
    load_undo_head(0, &anchor);
    std::unordered_set<int> seen_heads;
    for (int h = anchor.next; h > 1 && seen_heads.insert(h).second;) {
        UndoHeadRec r;
        load_undo_head(h, &r);
        if (r.tid && ids.erase(r.tid)) {
            KeptLog k{r.tid, r.gid, r.node, r.unit, {}};
            std::unordered_set<int> seen;
            for (int u = r.unit; u > 0 && seen.insert(u).second;) {
                UndoUnitRec ur;
                load_undo_unit(u, &ur);
                k.units.push_back({u, ur.next});
                u = ur.next;
            }
            out.push_back(std::move(k));
        }
        h = r.next;
    }
    return out;
}
}  // namespace

void init_undo_spaces() {
    undo_tabs_ready.store(false, std::memory_order_release);
    // The logs of the parts the roll-back kept in doubt (their roots did not start with
    // this node) are read before the tables are made again, and stay in use: their rows'
    // before images and their rollback need them until their roots answer.
    const std::vector<KeptLog> kept = read_kept_logs();
    std::unordered_map<int, int32_t> kept_units;
    for (const KeptLog& k : kept)
        for (const auto& u : k.units) kept_units[u.first] = u.second;
    // A space that cannot reach the configured size keeps what it has: the unit table is
    // built from the sizes the files really have. Spaces holding a kept log are not cut.
    int mb = g_def_undo_size;
    if (!kept.empty())
        for (int i = 0; i < txn_storage_ops->undo_space_count(); i++) mb = std::max(mb, space_mb(i));
    (void)resize_undo_spaces(mb);
    int n = units_in_files();
    if (n < 2 || !fit_sys_space(n)) om_raise(ERR_LVL_ERROR, ERR_ROLLBACK_SPACE_EXTEND);
    for (const auto& u : kept_units)
        if (u.first >= n) {
            reg_sys_trace("UndoMaint", "undo unit %d of a part kept in doubt lies past the undo files (%d units)",
                          u.first, n);
            om_raise(ERR_LVL_ERROR, ERR_ROLLBACK_SPACE_EXTEND);
        }
    format_heads();
    {
        MutexGuard g(&unit_mutex);
        write_units(0, n, 0, kept.empty() ? nullptr : &kept_units);
        undo_unit_num = n;
        const int first_free = next_free_unit(1, n, &kept_units);
        set_unit_field(0, UU_NEXT, first_free < n ? first_free : 0, 0);
    }
    max_head_no = 0;
    max_unit_no = 0;
    // Logged: a crash before the new tables reach the disk replays these heads onto
    // whatever the tables then hold, so the next start finds the parts again.
    for (const KeptLog& k : kept) {
        (void)alloc_undo_head(k.tid, k.node, k.gid, k.unit);
        reg_sys_trace("UndoMaint", "undo log of trans %ld (%d units) kept for its part in doubt", long(k.tid),
                      int(k.units.size()));
    }
    undo_tabs_ready.store(true, std::memory_order_release);
}

// --- delayed release
void start_undo_maint() {
    {
        MutexGuard g(&delay_undo_spin);
        if (!delay_list) delay_list = new std::deque<DelayEntry>();
    }
    thd_register_body(THD_UNDO_MAINT, undo_maint_daem);
    make_thds(THD_UNDO_MAINT, 1);
}

namespace {
void queue_units(int unit) {
    MutexGuard g(&delay_undo_spin);
    if (!delay_list) delay_list = new std::deque<DelayEntry>();
    delay_list->push_back({unit, sys_clock, release_seq.fetch_add(1, std::memory_order_seq_cst) + 1});
}

// Frees the chain of due entries; returns how many were freed.
int free_due_entries(bool all) {
    int done = 0;
    // A statement or cursor snapshot still running may need the before images of every
    // transaction that ended after it was taken: their units wait for it (README T2d).
    const uint64_t horizon = all ? UINT64_MAX : trans_snap_horizon();
    for (;;) {
        DelayEntry e;
        {
            MutexGuard g(&delay_undo_spin);
            if (!delay_list || delay_list->empty()) break;
            e = delay_list->front();
            if (!all && (int32_t(sys_clock - e.tick) < g_undo_delay || e.seq > horizon)) break;
            delay_list->pop_front();
        }
        Thd* thd = _curr_thd;
        int mark = thd ? thd->held_count : 0;
        try {
            for (int u = e.unit; u > 0;) u = free_undo_unit(u, true);
        } catch (OMEx& ex) {
            undo_release_held_to(mark);
            reg_sys_trace("UNDO_ERR", "free undo unit(%d) error errno:%d", e.unit, ex.number);
            clear_error_slot();
        }
        done++;
    }
    return done;
}
}  // namespace

uint64_t undo_release_seq() { return release_seq.load(std::memory_order_seq_cst); }

int undo_delay_count() {
    MutexGuard g(&delay_undo_spin);
    return delay_list ? int(delay_list->size()) : 0;
}

void delay_free_undo(UndoLog* log) {
    if (log->head == 0) return;
    if (g_undo_delay < 1) {
        destroy_undo_log(log);
        return;
    }
    int h = log->head < 0 ? -log->head : log->head;
    if (log->cur_unit) queue_units(log->cur_unit);
    free_undo_head(h);
    *log = UndoLog{};
}

void delay_drop_undo(UndoLog* log) {
    if (g_undo_delay <= 0) {
        reset_undo_log(log);
        return;
    }
    if (log->head <= 0 || !log->cur_unit) return;
    queue_units(log->cur_unit);
    int h = log->head;
    reset_undo_head(h);
    *log = UndoLog{};
    // The head keeps a fresh unit for the block's next transaction. This runs after the
    // transaction's commit record (or its rollback): when the undo spaces cannot give a
    // unit now (full, and they cannot grow), the ending transaction must not fail for it
    // and the log must not keep a head without a unit. The head is given back instead, and
    // the next transaction's first undo item asks for a unit and a head, failing before it
    // changes anything.
    UndoUnitRec r;
    Thd* thd = _curr_thd;
    const int mark = thd ? thd->held_count : 0;
    int u = 0;
    try {
        u = alloc_undo_unit(0, &r);
    } catch (const OMEx& e) {
        if (e.level > ERR_LVL_ERROR) throw;
        undo_release_held_to(mark);
        clear_error_slot();
        reg_sys_trace("UNDO_ERR", "no undo unit for the next transaction of head %d (error %d)", h, e.number);
        free_undo_head(h);
        return;
    }
    log->head = -h;
    log->cur_unit = u;
    log->cur_space = uint16_t(r.space);
    log->cur_blk = r.blk;
    clear_undo_blk(r.space, r.blk, 0);
}

void undo_maint_daem() {
    while (sys_state != 1 && !g_b_exiting) sleep_ms(10);
    uint32_t cycle = 0;
    while (!g_b_exiting) {
        int before = undo_delay_count();
        int dropped = free_due_entries(false);
        if (cycle % 1728000 == 0)
            reg_sys_trace("UndoMaint",
                          "old_delay_num:%d,new_delay_num:%d, drop_num:%d, max_head_no:%d,max_unit_no:%d curr_t:%ld",
                          before, undo_delay_count(), dropped, int(max_head_no), int(max_unit_no), long(sys_clock));
        cycle++;
        sleep_ms(50);
    }
}

void undo_maint_test_cycle(bool all) { (void)free_due_entries(all); }

// --- appliers of codes 86 to 93
namespace {
template <void (*Fn)(const uint8_t*, uint64_t, bool)>
int apply_logged(const void* item) {
    try {
        Fn(static_cast<const uint8_t*>(item), 0, true);
        return 1;
    } catch (OMEx&) {
        return 0;
    }
}
}  // namespace
int redo_alloc_undo_head(const void* item) { return apply_logged<apply_alloc_head>(item); }
int redo_free_undo_head(const void* item) { return apply_logged<apply_free_head>(item); }
int redo_set_undo_head(const void* item) { return apply_logged<apply_set_head>(item); }
int redo_reset_undo_head(const void* item) { return apply_logged<apply_reset_head>(item); }
int redo_append_unit(const void* item) { return apply_logged<apply_append_unit>(item); }
int redo_alloc_undo_unit(const void* item) { return apply_logged<apply_alloc_unit>(item); }
int redo_free_undo_unit(const void* item) { return apply_logged<apply_free_unit>(item); }
int redo_trunc_undo_unit(const void* item) { return apply_logged<apply_trunc_unit>(item); }
