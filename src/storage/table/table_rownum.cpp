// table_rownum.cpp: row counts and statistics figures of tables from the stores' own
// counters: the local major copies are read directly, the others are asked once per node
// and partition slot through pipe services 8 and 57, whose serving side is here too. A
// request is checked against its own length before any store is read (DESIGN-tables.md "Row
// counts").
#include "storage/table/table_rownum.h"

#include <string.h>

#include <vector>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "storage/gstore/gstore.h"
#include "storage/store/store.h"
#include "storage/table/table.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"

namespace {

const TableCountOps& O() { return *table_count_ops; }

// Aborts the pipe on every way out but a finished exchange.
struct PipeGuard {
    CountPipe* p;
    ~PipeGuard() {
        if (p) O().abort(p);
    }
    void stop() {
        CountPipe* q = p;
        p = nullptr;
        O().stop(q);
    }
};

// A caught error that is dropped leaves no trace in the thread's error slot.
void drop_error() {
    if (_curr_thd && _curr_thd->err_level > 1) clear_error_slot();
}

// The automatic-partition lock while a table is walked, when it is not held already.
struct PartiLock {
    uint64_t id = 0;
    PartiLock(Table* t, bool take) {
        if (!take || !t->auto_parti_type) return;
        uint64_t lk = TABLE_PARTI_LOCK | uint64_t(uint32_t(t->hdr.db_id)) << 32 | uint32_t(t->hdr.obj_id);
        int r = glock(lk, LOCK_S, -1);
        if (r && !(r & 2)) id = lk;
    }
    ~PartiLock() {
        if (id) gunlock(id, LOCK_S);
    }
};

struct TabletList {
    XVector<Tablet> v;
    ~TabletList() { v.clear(); }
};

bool parti_online(Table* t, int p) { return !t->parti_online || (t->parti_online[p / 8] >> (p % 8)) & 1; }

// Asks node for the row count of count tablets from first on.
long long ask_rownum(XVector<Tablet>& tl, int first, int count, bool own, bool strict) {
    const int node = tl[first].node_id;
    CountPipe* p = O().begin(node, SVC_COUNT_ROWNUM);
    if (!p) {
        if (strict) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
        return 0;
    }
    PipeGuard g{p};
    try {
        std::vector<uint8_t> req;
        auto put = [&req](const void* b, int n) {
            req.insert(req.end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
        };
        uint8_t b[8];
        b[0] = own ? 1 : 0;
        put(b, 1);
        if (own) {
            TransCtl* c = _curr_thd ? _curr_thd->trans : nullptr;
            uint64_t tid = c && c->active ? c->trans_id : 0;
            put_u64le(b, tid);
            put(b, 8);
            if (tid) {
                uint8_t h[12];
                put_u16le(h, uint16_t(my_node_id));
                put_u16le(h + 2, uint16_t(c->sp_level));
                put_u32le(h + 4, c->cmd_id);
                put_u16le(h + 8, uint16_t(c->iso_level));
                h[10] = c->defer_begin;
                h[11] = c->read_only_cmd;
                put(h, 12);
            }
        }
        put_u32le(b, uint32_t(count));
        put(b, 4);
        for (int i = first; i < first + count; i++) {
            put_u32le(b, tl[i].sto_no);
            put(b, 4);
        }
        O().send(p, req.data(), int(req.size()));
        O().flush(p);
        O().read(p, b, 8);
        g.stop();
        return int64_t(get_u64le(b));
    } catch (const OMEx1&) {
        // A count that leaves out a node's rows is a wrong answer to a query.
        if (strict) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
        drop_error();
        return 0;
    }
}

// The major copies of the gstores of one slot's chain: local ones counted into *local
// (when given), the others appended to tl. A gstore without a major copy raises ERR_STORE_SWITCHING
// unless "seqscan_skip_err" is on.
void walk_slot(Table* t, uint32_t head, bool own, long long* local, XVector<Tablet>& tl) {
    for (uint32_t g = head; g; g = get_next_gstore(g, nullptr)) {
        uint16_t node = 0;
        uint32_t sto = 0, split = 0;
        try {
            get_major_info(g, node, sto, split);
        } catch (const OMEx1& e) {
            if (e.number != ERR_STORE_SWITCHING || !g_seqscan_skip_err) throw;
            reg_sys_trace("STORE_ERR", "get_parti_rownum tab=%s,gsto=%d not have marjor",
                          t->hdr.name ? t->hdr.name : "", int(g));
            drop_error();
            continue;
        }
        if (node == 0) continue;
        if (local && node == my_node_id) {
            if (Store* s = get_store(sto)) *local += get_store_rownum(s, own);
            continue;
        }
        tl.append(Tablet{node, 0, sto});
    }
}

// Calls f(first, count) for each run of tablets of one node (tl sorted first).
template <class F>
void by_node(XVector<Tablet>& tl, F f) {
    sort_tablet_tab(tl);
    for (int i = 0; i < tl.size();) {
        int j = i + 1;
        while (j < tl.size() && tl[j].node_id == tl[i].node_id) j++;
        f(i, j - i);
        i = j;
    }
}

// Calls slot_rows(slot) for every store slot of t's online partitions (partition by
// partition, each partition's sub-partitions in order) and adds up what it answers.
template <class SlotRows>
long long sum_online_slots(Table* t, SlotRows&& slot_rows) {
    const int parts = t->parti_num > 0 ? t->parti_num : 1, per = t->subparti_num > 0 ? t->subparti_num : 1;
    long long total = 0;
    for (int p = 0; p < parts; p++) {
        if (!parti_online(t, p)) continue;
        for (int s = 0; s < per; s++) total += slot_rows(p * per + s);
    }
    return total;
}

long long heap_row_num(Table* t, bool own, bool lock, bool strict) {
    if (!t->gsto_nos) return 0;
    PartiLock held(t, lock);
    return sum_online_slots(t, [&](int slot) {
        long long n = 0;
        TabletList tl;
        walk_slot(t, t->gsto_nos[slot], own, &n, tl.v);
        by_node(tl.v, [&](int first, int count) { n += ask_rownum(tl.v, first, count, own, strict); });
        if (t->parti_rec_nums) __atomic_store_n(&t->parti_rec_nums[slot], n, __ATOMIC_RELAXED);
        return n;
    });
}

// The major copy of gstore g as the cache holds it, without waiting for one: false when
// no copy is marked major.
bool major_now(uint32_t g, uint16_t& node, uint32_t& sto) {
    if (gsto_is_tmp(g)) {
        GStore* t = get_tmp_gstore(g);
        if (!t) return false;
        node = t->NODE_ID[0];
        sto = t->STORE_NO[0];
        return node != 0;
    }
    uint8_t count = 0, states = 0;
    uint16_t nodes[3] = {};
    uint32_t stos[3] = {}, split = 0;
    cache_pick_copy_info(g, count, states, nodes, stos, split);
    for (int k = 0; k < 3 && k < count; k++)
        if (((states >> (2 * k)) & 3) == GSTA_MAJOR && nodes[k] != 0) {
            node = nodes[k];
            sto = stos[k];
            return true;
        }
    return false;
}

long long heap_row_num_here(Table* t, bool own, bool& all) {
    all = t->gsto_nos != nullptr;
    if (!all) return 0;
    PartiLock held(t, true);
    return sum_online_slots(t, [&](int slot) {
        long long n = 0;
        bool whole = true;
        for (uint32_t g = t->gsto_nos[slot]; g; g = get_next_gstore(g, nullptr)) {
            uint16_t node = 0;
            uint32_t sto = 0;
            Store* st = major_now(g, node, sto) && node == my_node_id ? get_store(sto) : nullptr;
            if (st) n += get_store_rownum(st, own);
            else whole = false;
        }
        // a slot counted only in part still holds at least what was counted; planning
        // sessions refresh the cached figures side by side under the shared lock
        if (t->parti_rec_nums && (whole || n > __atomic_load_n(&t->parti_rec_nums[slot], __ATOMIC_RELAXED)))
            __atomic_store_n(&t->parti_rec_nums[slot], int64_t(n), __ATOMIC_RELAXED);
        all = all && whole;
        return n;
    });
}

// Reads the request's fields against its length.
struct Msg {
    const uint8_t* p;
    int len, at = 0;
    bool has(int n) const { return n >= 0 && n <= len - at; }
    void need(int n) const {
        if (!has(n)) om_raise2(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    }
    uint8_t u8() {
        need(1);
        return p[at++];
    }
    uint16_t u16() {
        need(2);
        at += 2;
        return get_u16le(p + at - 2);
    }
    uint32_t u32() {
        need(4);
        at += 4;
        return get_u32le(p + at - 4);
    }
    uint64_t u64() {
        need(8);
        at += 8;
        return get_u64le(p + at - 8);
    }
    // The store count, which must account for exactly the rest of the message.
    int store_count() {
        uint32_t n = u32();
        if (n != uint32_t(len - at) / 4 || (len - at) % 4) om_raise2(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
        return int(n);
    }
};

// Puts the thread back into its transaction after a handler bound it to the caller's.
struct TransBack {
    TransCtl* saved = _curr_thd ? _curr_thd->trans : nullptr;
    ~TransBack() {
        if (_curr_thd && _curr_thd->trans != saved) bind_trans(saved);
    }
};

}  // namespace

int64_t get_store_rownum(Store* store, bool own) {
    if (own) return trans_store_rownum(store);
    return __atomic_load_n(&store->ROW_NUM, __ATOMIC_RELAXED);
}

long long get_table_row_num(Table* table, bool own, bool lock, bool strict) {
    switch (table->kind) {
    case TAB_HEAP: return heap_row_num(table, own, lock, strict);
    case TAB_IOT: return O().iot_row_num(table, own, strict);
    default: return 0;
    }
}

long long get_table_row_num_here(Table* table, bool own, bool& all_here) {
    all_here = false;
    try {
        switch (table->kind) {
        case TAB_HEAP: return heap_row_num_here(table, own, all_here);
        case TAB_IOT: return O().iot_row_num_here(table, own, all_here);
        default: return 0;
        }
    } catch (const OMEx1&) {
        // an estimate that cannot be had leaves the caller's figure as it was
        drop_error();
        all_here = false;
        return 0;
    }
}

long long get_table_row_num(int database, int table, bool own, bool strict) {
    Table* t = O().open_table(database, table);
    if (!t) return 0;
    struct Close {
        Table* t;
        ~Close() { O().close_table(t); }
    } close{t};
    return get_table_row_num(t, own, true, strict);
}

// Asks the node of tablets[first] for the figures of the count tablets from first on (all
// on that node) and adds them; nothing when the node cannot be reached or the exchange
// fails at level 3 or below.
static void rpc_count_statis_info(XVector<Tablet>& tablets, int first, int count, unsigned long long& changes,
                                  unsigned long long& rows) {
    CountPipe* p = O().begin(tablets[first].node_id, SVC_COUNT_STATIS);
    if (!p) return;
    PipeGuard g{p};
    try {
        std::vector<uint8_t> req(size_t(4 + 4 * count));
        put_u32le(req.data(), uint32_t(count));
        for (int i = 0; i < count; i++) put_u32le(req.data() + 4 + 4 * i, tablets[first + i].sto_no);
        O().send(p, req.data(), int(req.size()));
        O().flush(p);
        uint8_t b[16];
        O().read(p, b, 16);
        g.stop();
        changes += get_u64le(b);
        rows += get_u64le(b + 8);
    } catch (const OMEx1&) {
        drop_error();
    }
}

long long count_tablets_rownum(XVector<Tablet>& tablets, bool own, bool strict) {
    long long n = 0;
    by_node(tablets, [&](int first, int count) { n += ask_rownum(tablets, first, count, own, strict); });
    return n;
}

void count_tablets_statis(XVector<Tablet>& tablets, unsigned long long& changes, unsigned long long& rows) {
    by_node(tablets, [&](int first, int count) { rpc_count_statis_info(tablets, first, count, changes, rows); });
}

void get_table_statis_info(Table* t, unsigned long long& changes, unsigned long long& rows) {
    if (t->kind == TAB_IOT) {
        O().iot_statis_info(t, changes, rows);
        return;
    }
    if (t->kind != TAB_HEAP || !t->gsto_nos) return;
    PartiLock held(t, true);
    const int parts = t->parti_num > 0 ? t->parti_num : 1, per = t->subparti_num > 0 ? t->subparti_num : 1;
    for (int p = 0; p < parts; p++) {
        if (!parti_online(t, p)) continue;
        for (int s = 0; s < per; s++) {
            const int slot = p * per + s;
            unsigned long long ch = 0, rw = 0;
            TabletList tl;
            walk_slot(t, t->gsto_nos[slot], false, nullptr, tl.v);
            by_node(tl.v, [&](int first, int count) { rpc_count_statis_info(tl.v, first, count, ch, rw); });
            if (t->parti_rec_nums) __atomic_store_n(&t->parti_rec_nums[slot], int64_t(rw), __ATOMIC_RELAXED);
            changes += ch;
            rows += rw;
        }
    }
}

int _rpc_count_rownum(int sender, const uint8_t* msg, int len, uint8_t answer[COUNT_ANSWER_MAX]) {
    Msg m{msg, len};
    const bool own = m.u8() != 0;
    uint64_t tid = own ? m.u64() : 0;
    uint16_t root = 0, sp = 0, iso = 0;
    uint32_t cmd = 0;
    uint8_t defer = 0, ro = 0;
    if (tid) {
        root = m.u16();
        sp = m.u16();
        cmd = m.u32();
        iso = m.u16();
        defer = m.u8();
        ro = m.u8();
        // Only the node a transaction belongs to may have it counted with its own changes.
        if (root != sender) om_raise2(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    }
    const int n = m.store_count();
    TransBack back;
    if (tid) try_touch_proxy_trans(root, tid, int16_t(sp), cmd, int16_t(iso), defer != 0, ro != 0);
    int64_t sum = 0;
    for (int i = 0; i < n; i++)
        if (Store* s = get_store(m.u32())) sum += get_store_rownum(s, own);
    put_u64le(answer, uint64_t(sum));
    return 8;
}

int _rpc_count_statis_info(int, const uint8_t* msg, int len, uint8_t answer[COUNT_ANSWER_MAX]) {
    Msg m{msg, len};
    const int n = m.store_count();
    uint64_t changes = 0, rows = 0;
    for (int i = 0; i < n; i++)
        if (Store* s = get_store(m.u32())) {
            changes += __atomic_load_n(&s->LSN, __ATOMIC_RELAXED);
            rows += uint64_t(int64_t(__atomic_load_n(&s->ROW_NUM, __ATOMIC_RELAXED)));
        }
    put_u64le(answer, changes);
    put_u64le(answer + 8, rows);
    return 16;
}
