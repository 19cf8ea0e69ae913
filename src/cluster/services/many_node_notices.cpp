// many_node_notices.cpp: the senders and handlers of codes 35 to 45 and 58. A split that
// arrives while the table is being opened here waits on the table's pending list and is
// applied when the open completes; it is never lost. A let given back (58) that arrives
// then waits for the open to complete and is applied to the table it published.
#include "cluster/services/many_node_notices.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/tables/index_catalog.h"
#include "cluster/calls/many_node.h"
#include "cluster/calls/remote_call.h"
#include "cluster/services/listener_calls.h"
#include "cluster/transport/msg_codec.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/containers/list.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/btree/btidx.h"
#include "storage/let/let_notice.h"
#include "storage/gstore/gstore.h"
#include "storage/rtree/rtidx.h"
#include "storage/table/table.h"

int let_header_len(int kind, const uint8_t* h, int room) {
    if (kind == LET_RTREE) return RTLET_HEAD;
    if (room < 6) return -1;
    int v = int16_t(get_u16le(h + 4));
    if (kind == LET_FULLTEXT) return v < 0 ? -1 : v + 6;
    return abs(v) < 6 ? -1 : abs(v);
}

namespace {

constexpr int RMC_BMPLET_SPLIT = 35, RMC_BTLET_SPLIT = 36, RMC_FTLET_SPLIT = 37, RMC_RTLET_SPLIT = 38,
              RMC_BTLET_APPEND = 39, RMC_BMPLET_APPEND = 40, RMC_FTLET_APPEND = 41, RMC_APPEND_GSTORE = 42,
              RMC_ALTER_GSTORE = 43, RMC_DROP_GSTORE = 44, RMC_CLR_GSTORES = 45, RMC_GSTORE_FREED = 53,
              RMC_BTLET_REMOVE = 58;
constexpr int GSTORE_LEN = 72;
static_assert(sizeof(GStore) == GSTORE_LEN, "a global store record crosses the wire as its 72 bytes");

const char* kind_name(int kind) {
    static const char* const names[] = {"btlet", "bmplet", "ftlet", "rtlet"};
    return kind >= 0 && kind <= LET_RTREE ? names[kind] : "let";
}
int split_code(int kind) {
    static const int codes[] = {RMC_BTLET_SPLIT, RMC_BMPLET_SPLIT, RMC_FTLET_SPLIT, RMC_RTLET_SPLIT};
    return codes[kind];
}
int append_code(int kind) {
    static const int codes[] = {RMC_BTLET_APPEND, RMC_BMPLET_APPEND, RMC_FTLET_APPEND, 0};
    return codes[kind];
}

// The other live listeners of (db, obj), as the object's master pair knows them: the
// coordinating node (a store group's master) need not be of that pair. The list is asked
// for and the notice sent from here, so the sender still waits for every listener before
// it saves the records; a notice handed to the pair's master would leave it not knowing
// which listeners had it when that master died on the way.
void listeners(int db, int obj, std::vector<uint16_t>& out) { listen_nodes(db, obj, out); }

Table* cached_table(int db, int table_id) {
    OMDBObj* o = cache_get_obj(db, table_id);
    return o && o->obj_type == OBJ_TYPE_TABLE ? reinterpret_cast<Table*>(o) : nullptr;
}

// The index of the table that a let of kind belongs to, with slot inside it; else null.
Index* let_index(Table* t, int index_id, int kind, int slot) {
    Index* idx = get_index(t, index_id);
    if (!idx || !idx->slots || slot < 0 || slot >= index_slot_count(idx)) return nullptr;
    const int want[] = {0, INDEX_BITMAP, INDEX_FULLTEXT, INDEX_RTREE};
    return idx->kind == want[kind] ? idx : nullptr;
}

bool apply_split(Table* t, int kind, int index_id, int slot, uint32_t gsto, void* header, GStore& lower,
                 GStore& upper) {
    Index* idx = let_index(t, index_id, kind, slot);
    if (!idx) return false;
    switch (kind) {
    case LET_BTREE: add_new_split_btlet(idx, slot, gsto, static_cast<Btlet*>(header), lower, upper); break;
    case LET_RTREE: add_new_split_rtlet(idx, slot, gsto, static_cast<Rtlet*>(header), lower, upper); break;
    // a full-text let array holds headers of the bitmap layout
    default: add_new_split_bmplet(idx, slot, gsto, static_cast<Bmplet*>(header), lower, upper); break;
    }
    return true;
}

bool apply_append(Table* t, int kind, int index_id, int slot, void* header) {
    Index* idx = let_index(t, index_id, kind, slot);
    if (!idx) return false;
    if (kind == LET_BTREE) append_new_btlet(idx, slot, static_cast<Btlet*>(header));
    else append_new_bmplet(idx, slot, static_cast<Bmplet*>(header));
    return true;
}

void put_gstore(MsgBuff*& cur, const GStore& g) { msg_put_any(cur, &g, GSTORE_LEN); }
void put_let_head(MsgBuff*& cur, int db, int table, int index, int slot) {
    msg_put_i4(cur, db);
    msg_put_i4(cur, table);
    msg_put_i4(cur, index);
    msg_put_i4(cur, slot);
}
void put_header(MsgBuff*& cur, const uint8_t* h, int len) {
    msg_put_ui2(cur, uint16_t(len));
    msg_put_any(cur, h, len);
}

int split(int kind, int db, int table, int index, int slot, uint32_t gsto, void* header, GStore& lower,
          GStore& upper) {
    const auto* h = static_cast<const uint8_t*>(header);
    int len = let_header_len(kind, h, 1 << 15);
    if (len < 0 || len > 0xFFFF) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    std::vector<uint16_t> nodes;
    listeners(db, table, nodes);
    // remote listeners first: the caller goes on only when every live one has it
    mc_call(nodes.data(), int(nodes.size()), split_code(kind), MC_SEND_REST | MC_QUIET, [&](MsgBuff*& cur) {
        put_let_head(cur, db, table, index, slot);
        msg_put_ui4(cur, gsto);
        put_header(cur, h, len);
        msg_put_ui2(cur, GSTORE_LEN);
        put_gstore(cur, lower);
        msg_put_ui2(cur, GSTORE_LEN);
        put_gstore(cur, upper);
    });
    // This node's open index, whether or not its registration reached the registry
    // (the storage's own lookup of this node's open indexes).
    return let_notice_ops_default.split_let(kind, db, table, index, slot, gsto, header, lower, upper);
}

int append(int kind, int db, int table, int index, int slot, void* header) {
    const auto* h = static_cast<const uint8_t*>(header);
    int len = let_header_len(kind, h, 1 << 15);
    if (len < 0 || len > 0xFFFF || kind == LET_RTREE) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    std::vector<uint16_t> nodes;
    listeners(db, table, nodes);
    mc_call(nodes.data(), int(nodes.size()), append_code(kind), MC_SEND_REST | MC_QUIET, [&](MsgBuff*& cur) {
        put_let_head(cur, db, table, index, slot);
        put_header(cur, h, len);
    });
    return let_notice_ops_default.append_let(kind, db, table, index, slot, header);
}

void remove_let(int kind, int db, int table, int index, int slot, uint32_t gsto, GStore& prev) {
    if (kind != LET_BTREE) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    std::vector<uint16_t> nodes;
    listeners(db, table, nodes);
    mc_call(nodes.data(), int(nodes.size()), RMC_BTLET_REMOVE, MC_SEND_REST | MC_QUIET, [&](MsgBuff*& cur) {
        put_let_head(cur, db, table, index, slot);
        msg_put_ui4(cur, gsto);
        msg_put_ui2(cur, GSTORE_LEN);
        put_gstore(cur, prev);
    });
    let_notice_ops_default.remove_let(kind, db, table, index, slot, gsto, prev);
}

void gstore_notice(int code, uint64_t key, const std::function<void(MsgBuff*&)>& put) {
    std::vector<uint16_t> nodes;
    listeners(int(key >> 32), int(uint32_t(key)), nodes);
    mc_call(nodes.data(), int(nodes.size()), code, MC_SEND_REST | MC_QUIET, put);
}

uint64_t obj_key(const GStore& g) { return uint64_t(g.DB_ID) << 32 | g.OBJ_ID; }

// ---- handlers

// A header or record field: u16 length, then the bytes (length 0: absent).
void* get_field(MsgBuff* req, int* len) {
    int n = msg_get_ui2(req);
    *len = n;
    if (n == 0) return nullptr;
    if (uint32_t(n) > msg_len(req)) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    void* p = mc_alloc(curr_mem(), size_t(n));
    msg_get_any(req, p, n);
    return p;
}

GStore* get_gstore_field(MsgBuff* req) {
    int n = 0;
    void* p = get_field(req, &n);
    if (p && n != GSTORE_LEN) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    return static_cast<GStore*>(p);
}

}  // namespace

void apply_split_notice(MsgBuff* req, int kind) {
    int db = msg_get_i4(req), table = msg_get_i4(req), index = msg_get_i4(req), slot = msg_get_i4(req);
    uint32_t gsto = msg_get_ui4(req);
    int len = 0;
    void* header = get_field(req, &len);
    // the header's own length must be the one it came with: the index code reads it by that
    if (header && let_header_len(kind, static_cast<uint8_t*>(header), len) != len)
        om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    GStore* lower = get_gstore_field(req);
    GStore* upper = get_gstore_field(req);
    if (header && lower && upper) {
        if (Table* t = cached_table(db, table)) {
            apply_split(t, kind, index, slot, gsto, header, *lower, *upper);
        } else {
            MutexGuard g(cata_op_mutex(table));
            if (Table* o = cache_get_opening_tab(db, table)) {
                add_cached_idxlet(o, index, slot, gsto, *lower, *upper, header, len);
            } else if ((t = cached_table(db, table)) && apply_split(t, kind, index, slot, gsto, header, *lower, *upper)) {
                // it finished opening meanwhile
                reg_sys_trace("IDX_SPLIT", "add split %s table=%s,idx_id=%d,parti_no=%d,gsto_no=%d,gsto_no1=%d,gsto_no2=%d",
                              kind_name(kind), t->hdr.name ? t->hdr.name : "", index, slot, int(gsto),
                              int(lower->GSTO_NO), int(upper->GSTO_NO));
            }
        }
    }
}

void apply_append_notice(MsgBuff* req, int kind) {
    int db = msg_get_i4(req), table = msg_get_i4(req), index = msg_get_i4(req), slot = msg_get_i4(req);
    int len = 0;
    void* header = get_field(req, &len);
    if (header && let_header_len(kind, static_cast<uint8_t*>(header), len) != len)
        om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    if (header)
        if (Table* t = cached_table(db, table)) apply_append(t, kind, index, slot, header);
}

namespace {

void on_split(MsgBuff*& req, int kind) {
    apply_split_notice(req, kind);
    mc_answer_empty(req);
}

void on_append(MsgBuff*& req, int kind) {
    apply_append_notice(req, kind);
    mc_answer_empty(req);
}

// The master and backup master of a store's group keep its records themselves.
bool keeps_group(uint32_t gsto) {
    if (gsto == 0 || master_grp_num <= 0) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    const MasterPair& p = masters[(gsto - 1) % uint32_t(master_grp_num)];
    return p.master == my_node_id || p.backup == my_node_id;
}

GStore get_gstore(MsgBuff* req) {
    GStore g;
    msg_get_any(req, &g, GSTORE_LEN);
    return g;
}

void _rmc_notify_btlet_split(MsgBuff*& req) { on_split(req, LET_BTREE); }
void _rmc_notify_bmplet_split(MsgBuff*& req) { on_split(req, LET_BITMAP); }
void _rmc_notify_ftlet_split(MsgBuff*& req) { on_split(req, LET_FULLTEXT); }
void _rmc_notify_rtlet_split(MsgBuff*& req) { on_split(req, LET_RTREE); }
void _rmc_notify_btlet_append(MsgBuff*& req) { on_append(req, LET_BTREE); }
void _rmc_notify_bmplet_append(MsgBuff*& req) { on_append(req, LET_BITMAP); }
void _rmc_notify_ftlet_append(MsgBuff*& req) { on_append(req, LET_FULLTEXT); }

// The removal of an emptied let: the entry leaves the cached table's directory.
void apply_remove_notice(MsgBuff* req) {
    int db = msg_get_i4(req), table = msg_get_i4(req), index = msg_get_i4(req), slot = msg_get_i4(req);
    uint32_t gsto = msg_get_ui4(req);
    GStore* prev = get_gstore_field(req);
    if (!prev || gsto == 0 || prev->NEXT_NO == gsto) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    Table* t = cached_table(db, table);
    if (!t) {
        // A table being opened read its chain before the let went, or after: it is looked at
        // once it is cached (the open is short; a longer one is left as it came).
        for (int waits = 0; waits < 2000; waits++) {
            {
                MutexGuard g(cata_op_mutex(table));
                if (!cache_get_opening_tab(db, table)) break;
            }
            sleep_us(1000);
        }
        t = cached_table(db, table);
    }
    // The let before links past it now, and after a merge names new copies holding both
    // lets' entries: its record changes under the directory's lock with the entry taken
    // out, so that no search here meets the new copies beside the let (its entries twice)
    // or the old ones without it (none of them). The master and backup of the group keep
    // its records themselves; a merge's notice comes to the backup before it saves them.
    const bool keeps = keeps_group(prev->GSTO_NO);
    auto renew = [&] {
        const GStore* now = cache_get_gstore(prev->GSTO_NO);
        if (!keeps || (now && now->LSN < prev->LSN)) cache_renew_gstore(*prev);
    };
    Index* idx = t ? let_index(t, index, LET_BTREE, slot) : nullptr;
    if (idx) remove_btlet(idx, slot, gsto, renew);
    else renew();
    // the record of the let given back is freed next, so no copy of it stays here
    if (!keeps) cache_clear_gstore(gsto);
}

// A record the start of its group's master freed, in use on no chain: this node forgets
// it wherever it still names it. A B-tree let given back and not announced leaves its
// entry in the directories of the chain from its head; the let before it links past it
// now, so its record is read again from the master at its next use.
void apply_freed_notice(MsgBuff* req) {
    GStore g = get_gstore(req);
    if (g.GSTO_NO == 0 || gsto_is_tmp(g.GSTO_NO) || gsto_is_head(g) || g.HEAD_TAIL_NO == 0 ||
        g.HEAD_TAIL_NO == g.GSTO_NO || master_grp_num <= 0)
        om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    // only the group's master pair frees its records
    const MasterPair& p = masters[(g.GSTO_NO - 1) % uint32_t(master_grp_num)];
    const int src = msg_src(req);
    if (src == 0 || (src != p.master && src != p.backup)) {
        reg_sys_trace("GSTO_ERR", "freed record %d from node %d, not of its group's pair, refused", int(g.GSTO_NO),
                      src);
        om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    }
    std::vector<uint32_t> before;
    if (Table* t = cached_table(int(g.DB_ID), int(g.OBJ_ID))) {
        auto forget = [&](Index* idx) {
            if (idx && idx->kind == 0)
                if (uint32_t b = forget_btlet(idx, g.HEAD_TAIL_NO, g.GSTO_NO)) before.push_back(b);
        };
        if (t->kind == TAB_IOT) forget(t->iot_index);
        foreach (c, t->indexes)
            forget(static_cast<Index*>(lfirst(c)));
    }
    for (uint32_t b : before)
        if (!keeps_group(b)) cache_clear_gstore(b);
    if (!keeps_group(g.GSTO_NO)) cache_clear_gstore(g.GSTO_NO);
}

void _rmc_notify_gstore_freed(MsgBuff*& req) {
    apply_freed_notice(req);
    mc_answer_empty(req);
}

void _rmc_notify_btlet_remove(MsgBuff*& req) {
    apply_remove_notice(req);
    mc_answer_empty(req);
}

void _rmc_notify_append_gstore(MsgBuff*& req) {
    GStore head = get_gstore(req), prev = get_gstore(req), fresh = get_gstore(req);
    if (!keeps_group(head.GSTO_NO)) {
        cache_renew_gstore(fresh);
        cache_renew_gstore(head);
        cache_renew_gstore(prev);
    }
    mc_answer_empty(req);
}
void _rmc_notify_alter_gstore(MsgBuff*& req) {
    GStore g = get_gstore(req);
    if (!keeps_group(g.GSTO_NO)) cache_renew_gstore(g);
    mc_answer_empty(req);
}
void _rmc_notify_drop_gstore(MsgBuff*& req) {
    uint32_t n = msg_get_ui4(req);
    if (!keeps_group(n)) cache_clear_gstore(n);
    mc_answer_empty(req);
}
void _rmc_notify_clr_gstores(MsgBuff*& req) {
    uint32_t n = msg_get_ui4(req);
    if (!keeps_group(n)) cache_clear_gstores(n);
    mc_answer_empty(req);
}

const LetNoticeOps cluster_notices = {split,           append,          rnt_append_gstore, rnt_alter_gstore,
                                      rnt_drop_gstore, rnt_clr_gstores, remove_let};

}  // namespace

int rnt_split_btlet(int db_id, int table_id, int index_id, int parti_no, uint32_t gsto, Btlet* let, GStore& s,
                    GStore& f) {
    return split(LET_BTREE, db_id, table_id, index_id, parti_no, gsto, let, s, f);
}
int rnt_split_bmplet(int db_id, int table_id, int index_id, int parti_no, uint32_t gsto, Bmplet* let, GStore& s,
                     GStore& f) {
    return split(LET_BITMAP, db_id, table_id, index_id, parti_no, gsto, let, s, f);
}
int rnt_split_ftlet(int db_id, int table_id, int index_id, int parti_no, uint32_t gsto, Ftlet* let, GStore& s,
                    GStore& f) {
    return split(LET_FULLTEXT, db_id, table_id, index_id, parti_no, gsto, let, s, f);
}
int rnt_split_rtlet(int db_id, int table_id, int index_id, int parti_no, uint32_t gsto, Rtlet* let, GStore& s,
                    GStore& f) {
    return split(LET_RTREE, db_id, table_id, index_id, parti_no, gsto, let, s, f);
}
int rnt_append_btlet(int db_id, int table_id, int index_id, int parti_no, Btlet* let) {
    return append(LET_BTREE, db_id, table_id, index_id, parti_no, let);
}
int rnt_append_bmplet(int db_id, int table_id, int index_id, int parti_no, Bmplet* let) {
    return append(LET_BITMAP, db_id, table_id, index_id, parti_no, let);
}
int rnt_append_ftlet(int db_id, int table_id, int index_id, int parti_no, Ftlet* let) {
    return append(LET_FULLTEXT, db_id, table_id, index_id, parti_no, let);
}

void rnt_append_gstore(GStore& head, GStore& prev_tail, GStore& fresh) {
    gstore_notice(RMC_APPEND_GSTORE, obj_key(head), [&](MsgBuff*& cur) {
        put_gstore(cur, head);
        put_gstore(cur, prev_tail);
        put_gstore(cur, fresh);
    });
}
void rnt_alter_gstore(GStore& g) {
    gstore_notice(RMC_ALTER_GSTORE, obj_key(g), [&](MsgBuff*& cur) { put_gstore(cur, g); });
}
void rnt_drop_gstore(uint32_t gsto, uint64_t key) {
    gstore_notice(RMC_DROP_GSTORE, key, [&](MsgBuff*& cur) { msg_put_ui4(cur, gsto); });
}
void rnt_clr_gstores(uint32_t gsto, uint64_t key) {
    gstore_notice(RMC_CLR_GSTORES, key, [&](MsgBuff*& cur) { msg_put_ui4(cur, gsto); });
}

void rnt_freed_gstore(const GStore& g) {
    // Nodes starting together have opened no table yet. A master joining a running
    // cluster has no registry of listeners: every live node may name the record.
    if (clu_proc_stage.load() < 2) return;
    std::vector<uint16_t> nodes;
    for (int n = 1; n <= clu_node_num && n <= CLU_MAX_NODES; n++)
        if (n != my_node_id && clu_nodes[n].node_id == n && clu_nodes[n].state == NODE_STATE_ALIVE)
            nodes.push_back(uint16_t(n));
    if (nodes.empty()) return;
    try {
        mc_call(nodes.data(), int(nodes.size()), RMC_GSTORE_FREED, MC_SEND_REST | MC_QUIET,
                [&](MsgBuff*& cur) { put_gstore(cur, g); });
    } catch (OMEx& e) {
        // the start goes on: a node that did not hear loads the directory afresh when it
        // opens the table again
        if (e.level > ERR_LVL_ERROR) throw;
        reg_sys_trace("GSTO_WARNING", "freed gstore %d not told: %d/%d", int(g.GSTO_NO), e.level, e.number);
        clear_error_slot();
    }
}

void install_notice_calls() {
    rmc_set_handler(RMC_BMPLET_SPLIT, _rmc_notify_bmplet_split);
    rmc_set_handler(RMC_BTLET_SPLIT, _rmc_notify_btlet_split);
    rmc_set_handler(RMC_FTLET_SPLIT, _rmc_notify_ftlet_split);
    rmc_set_handler(RMC_RTLET_SPLIT, _rmc_notify_rtlet_split);
    rmc_set_handler(RMC_BTLET_APPEND, _rmc_notify_btlet_append);
    rmc_set_handler(RMC_BMPLET_APPEND, _rmc_notify_bmplet_append);
    rmc_set_handler(RMC_FTLET_APPEND, _rmc_notify_ftlet_append);
    rmc_set_handler(RMC_APPEND_GSTORE, _rmc_notify_append_gstore);
    rmc_set_handler(RMC_ALTER_GSTORE, _rmc_notify_alter_gstore);
    rmc_set_handler(RMC_DROP_GSTORE, _rmc_notify_drop_gstore);
    rmc_set_handler(RMC_CLR_GSTORES, _rmc_notify_clr_gstores);
    rmc_set_handler(RMC_BTLET_REMOVE, _rmc_notify_btlet_remove);
    rmc_set_handler(RMC_GSTORE_FREED, _rmc_notify_gstore_freed);
    let_notice_ops = &cluster_notices;
}
