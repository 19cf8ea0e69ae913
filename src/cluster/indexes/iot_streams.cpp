// iot_streams.cpp: the index-organised let stream (pipe service 30) with its row writer
// and receiver, and the split request and holder split of index-organised lets (calls 83
// and 85). Rows of running writers move with their undo items: the receiver writes each
// item into the writer's transaction on its node (its proxy, or the transaction itself
// on its home node), pointed at the row's new store, page and slot, so that the writer's
// rollback there takes the moved row back and readers of older versions find them.
#include "cluster/indexes/iot_streams.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "cluster/calls/call_worker.h"
#include "cluster/calls/remote_call.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/services/sys_calls.h"
#include "cluster/stores/gstore_call_frame.h"
#include "cluster/stores/gstore_calls.h"
#include "cluster/transport/msg_codec.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/threads/event_centre.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "storage/block/block.h"
#include "storage/block/row.h"
#include "storage/buffer/buffer.h"
#include "storage/gstore/gstore.h"
#include "storage/iot/iot.h"
#include "storage/store/store.h"
#include "txn/redo/redo_writer.h"
#include "txn/trans.h"
#include "txn/trans/trans_hdr.h"
#include "txn/trans/trans_proxy.h"
#include "txn/undo/undo.h"

namespace {

constexpr uint16_t PLAIN = 0xFFFF;  // a row whose writer no longer runs
constexpr int GSTORE_LEN = 72;
constexpr int ROW_MIN = 25;       // the row head and the packed row's first byte
constexpr int ITEM_MAX = 60 + IOT_ROW_MAX;
constexpr int ITEM_WALK_MAX = 1 << 20;  // a transaction chain that loops is damaged data

void bad_stream() { om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD); }

uint64_t be48(const uint8_t* p) { return get_uint_be(p, 6); }
void put_be48(uint8_t* p, uint64_t v) { put_uint_be(p, v, 6); }
bool is_min_row(const uint8_t* r) { return (r[IOT_ROW_HEAD] & IOT_MIN_MARK) != 0; }

// ---------------------------------------------------------------- transaction references

// A writer as it travels: its root transaction's home node (0: none), the root id and
// the attributes a proxy of it takes.
struct Ref {
    uint16_t home = 0;
    uint64_t root = 0;
    int16_t sp = 0;
    int16_t iso = 1;
    uint32_t cmd = 0;
};

// The reference of this node's transaction tid; home 0 once it has ended.
Ref ref_of(uint64_t tid) {
    Ref r;
    if (tid <= 1) return r;
    if (!(__atomic_load_n(&act_trans_masks[(tid >> 3) & 0xFFFFF], __ATOMIC_ACQUIRE) & (1u << (tid & 7)))) return r;
    uint64_t root = tid;
    int sp = 0, iso = 1;
    uint32_t cmd = 0;
    uint16_t home = get_org_trans_info(root, sp, cmd, iso);
    if (!home) return r;
    r.home = home;
    r.root = root;
    r.sp = int16_t(sp);
    r.iso = int16_t(iso);
    r.cmd = cmd;
    return r;
}

void send_ref(RpcPipe* p, const Ref& r, bool with_home = true) {
    if (with_home) rpc_send_u16(p, r.home);
    rpc_send_u64(p, r.root);
    rpc_send_u16(p, uint16_t(r.sp));
    rpc_send_u16(p, uint16_t(r.iso));
    rpc_send_u32(p, r.cmd);
}
Ref read_ref_rest(RpcPipe* p, uint16_t home) {
    Ref r;
    r.home = home;
    r.root = rpc_read_u64(p);
    r.sp = int16_t(rpc_read_u16(p));
    r.iso = int16_t(rpc_read_u16(p));
    r.cmd = rpc_read_u32(p);
    return r;
}
Ref read_ref(RpcPipe* p) { return read_ref_rest(p, rpc_read_u16(p)); }

// ---------------------------------------------------------------- the row writer

// The fields of an index-organised undo item that name its row.
struct ItemRow {
    int store_at = 36;  // u32 store, then i16 page and i16 slot, and the u64 record id (+8)
};
bool item_row(uint16_t code, ItemRow& f) {
    switch (code) {
        case UNDO_IOT_INSERT:
        case UNDO_IOT_UPDATE: f.store_at = 36; return true;
        case UNDO_IOT_DEL: f.store_at = 52; return true;
        default: return false;
    }
}
int item_min_len(uint16_t code) { return code == UNDO_IOT_INSERT ? 52 : code == UNDO_IOT_UPDATE ? 74 : 68; }

// Every index-organised undo item of one transaction for the rows of one let, by record
// id, oldest first: read once per writer from the transaction's own chain, where its
// rollback finds them (an insert's item is reached from no row).
using ItemsByRow = std::map<uint64_t, std::vector<std::vector<uint8_t>>>;
ItemsByRow items_of(uint64_t tid, uint32_t sto) {
    ItemsByRow out;
    TransCtl* t = get_trans_ctl(tid);
    if (!t) return out;
    uint64_t pos;
    {
        MutexGuard g(trans_op_mutex(t));
        pos = t->last_undo_pos;
    }
    for (int steps = 0; pos != UNDO_NO_POS && pos != UNDO_GONE_POS && steps < ITEM_WALK_MAX; steps++) {
        uint64_t q = pos;
        auto* d = static_cast<uint8_t*>(read_undo_data(&q, tid));
        if (!d) break;
        int len = get_u16le(d);
        const uint8_t* it = d + 4;
        uint16_t code = undo_item_code(it);
        ItemRow f;
        if (item_row(code, f) && len >= item_min_len(code) && len <= ITEM_MAX && get_u32le(it + f.store_at) == sto)
            out[get_u64le(it + f.store_at + 8)].emplace_back(it, it + len);
        pos = undo_item_prev(it);
        mc_free(d);
    }
    for (auto& e : out) std::reverse(e.second.begin(), e.second.end());
    return out;
}

// What a stream remembers between rows: the items of each running writer it met, and
// the root transactions it has made the peer a participant of.
struct SendState {
    std::map<uint64_t, ItemsByRow> items;
    std::set<std::pair<uint16_t, uint64_t>> told;
    std::map<uint64_t, Ref> carried;  // the writers sent as running, by their id here
};

// Writers sent as running that have ended since leave the peer nothing to wait for. A
// root of this node leaves the table only once every node its end reached has answered,
// so a proxy of it that the peer still holds was made after that, from rows that came
// late: it would wait for an end that never comes, and the orphan cleanup would later
// take it back even when the writer committed, with rows of this stream's copy. It is
// aborted now; the split that carried the rows fails and empties the copy. A peer that
// is gone keeps no proxy (the call drops its failure).
void abort_orphans(int peer, const SendState& st) {
    if (peer == my_node_id) return;
    for (const auto& [tid, w] : st.carried)
        if (w.home == my_node_id && !get_trans_ctl(tid)) rfc_kill_proxy_trans(peer, tid);
}

// Whether the root of r lists node as a participant that its end will tell: it still
// runs and its end has not yet taken its participant list (it lists node now if not yet).
bool root_will_tell(const Ref& r, int node) {
    if (r.home != my_node_id) return rfc_create_rtrans_stub(r.home, r.root, node);
    TransCtl* c = get_trans_ctl(r.root);
    return c && c->trans_id == r.root && try_create_rtrans_stub(c, uint16_t(node));
}

// The rows of a writer whose end has begun or is over cannot move now: its end would not
// reach the peer, whose copy would keep them as a running writer's, or follow the
// commit that ends a rollback. The let stays full for now (47) and is split again once
// the end shows in its rows.
void writer_ending() { om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE); }

// The peer works for the root transaction of r from now on: its commit and rollback must
// reach the peer.
void tell_root(RpcPipe* p, SendState& st, const Ref& r) {
    int peer = rpc_peer(p);
    if (peer == r.home || !st.told.insert({r.home, r.root}).second) return;
    if (!root_will_tell(r, peer)) writer_ending();
}

// Once the peer has joined every writer it was sent: each root of another node still
// tells the peer of its end (the peer's proxy, made by now, follows it). A root here
// is checked by the split itself, with the writer's rows.
void check_roots(int peer, const SendState& st) {
    std::set<std::pair<uint16_t, uint64_t>> asked;
    for (const auto& [tid, w] : st.carried) {
        if (w.home == my_node_id || !asked.insert({w.home, w.root}).second) continue;
        if (!rfc_create_rtrans_stub(w.home, w.root, peer)) writer_ending();
    }
}

void send_row(RpcPipe* p, SendState& st, uint32_t from, const uint8_t* row, int len) {
    if (len < ROW_MIN || len > IOT_ROW_MAX) bad_stream();
    uint64_t tid = be48(row + 14);
    Ref w = is_min_row(row) ? Ref() : ref_of(tid);
    // A writer that has ended (or was never known here) needs nothing but its row; its
    // home 0 would read as the stream's end.
    if (w.home == 0) {
        rpc_send_u16(p, PLAIN);
        rpc_send_u16(p, uint16_t(len));
        rpc_send(p, row, len);
        return;
    }
    auto found = st.items.find(tid);
    if (found == st.items.end()) found = st.items.emplace(tid, items_of(tid, from)).first;
    static const std::vector<std::vector<uint8_t>> none;
    auto mine = found->second.find(be48(row));
    const auto& items = mine == found->second.end() ? none : mine->second;
    tell_root(p, st, w);
    st.carried.emplace(tid, w);
    send_ref(p, w);
    rpc_send_u16(p, uint16_t(items.size()));
    for (const auto& it : items) {
        rpc_send_u16(p, uint16_t(it.size()));
        rpc_send(p, it.data(), int(it.size()));
        send_ref(p, w);
        if (undo_item_code(it.data()) == UNDO_IOT_DEL) {
            uint64_t old = get_u64le(it.data() + 36);
            Ref o = old == tid ? w : ref_of(old);
            if (o.home) tell_root(p, st, o);
            send_ref(p, o);
        }
    }
    rpc_send_u16(p, uint16_t(len));
    rpc_send(p, row, len);
}

// ---------------------------------------------------------------- the receiver

int blocks_per_chunk() { return g_chunk_size / g_blk_size; }
bool is_temporary(const Store* s) { return (store_type(s) & 1) != 0; }

// The serving thread moves between the writers' transactions; it goes back to its own
// however the stream ends.
struct OwnTransBack {
    ~OwnTransBack() {
        Thd* t = _curr_thd;
        if (t && t->own_trans && t->trans != t->own_trans) bind_trans(t->own_trans);
    }
};

// The writer's transaction on this node, the thread bound to it; null when it is not
// there or can no longer take rows: a transaction of this node that has ended or whose
// end has begun, or a root of another node that no longer tells this node of its end.
// A proxy that this call made is asked after at the root's home, once it exists (an
// end that comes later finds it): one made for a root that has ended would be an
// orphan that only the orphan cleanup ends, after a commit too, so it is aborted again.
TransCtl* join(const Ref& r) {
    if (r.home == 0 || r.home > CLU_MAX_NODES) return nullptr;
    bool here = r.home == uint16_t(my_node_id);
    bool made = !here && !find_proxy_trans(r.home, r.root);
    touch_proxy_trans(r.home, r.root, 0, r.sp, r.cmd, r.iso, false, false);
    TransCtl* t = _curr_thd ? _curr_thd->trans : nullptr;
    if (!t || t->root_nid != r.home || t->root_trans_id != r.root) return nullptr;
    if (here) return trans_ending(t) ? nullptr : t;
    if (!made) return t;
    bool told;
    try {
        told = root_will_tell(r, my_node_id);
    } catch (OMEx&) {
        abort_proxy_trans(r.home, r.root);
        throw;
    }
    if (told) return t;
    abort_proxy_trans(r.home, r.root);
    return nullptr;
}

// The transaction of a writer that the stream names as running, the thread bound to it.
// One that has ended since the sender read its rows left no outcome here to go by (its
// rollback took back the rows it had, not these): stored as no one's, a rolled-back row
// would come back; stored as its running rows, they would never end or end wrongly, and
// so for one whose end has begun without this node. The stream is refused instead and
// the let stays full for now (47); the split is asked again once the writer's end shows
// on the sending node.
TransCtl* joined(const Ref& r) {
    TransCtl* t = join(r);
    if (!t) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    return t;
}

// One leaf page being filled, latched exclusive.
struct Fill {
    Store* s;
    Buffer* cur = nullptr;
    int blk = -1;
    int rows = 0;

    explicit Fill(Store* st) : s(st) {}
    ~Fill() {
        if (cur) unlock_buff(cur, 1, true);
    }
    // The next page of the chunk, formatted as an empty leaf; the last pages stay for the
    // splits the let will make.
    void next_page() {
        if (s->HOT_BLK_NO + 1 >= blocks_per_chunk() - IOT_SPLIT_RESERVE) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
        int blk_no = ++s->HOT_BLK_NO;
        save_store_ctl(s, !is_temporary(s), false);
        xlog_wait_barrier();
        Buffer* b = lock_space_buff(s->SPACE_ID, s->CHUNK_NO * blocks_per_chunk() + blk_no, BUF_LATCH_X, BUF_NEW_BLK);
        if (!b) {
            report_store_error(int64_t(s->GSTO_NO), int(s->STORE_NO), int16_t(ERR_BLK_ERROR));
            om_raise(ERR_LVL_SYSEX, ERR_BLK_ERROR, my_node_id, int(s->STORE_NO), blk_no);
        }
        blk_format(b->block, BLK_IOT_ROOT, s->ENCRY_ID, store_next_lsn(s), true);
        if (cur) {
            blk_set_next(cur->block, blk_no);
            close();
        }
        cur = b;
        blk = blk_no;
        rows = 0;
    }
    // Logged whole (the stream writes no other item for it), then released. Each copy
    // gets its own stream, so nothing is sent to the store's copies.
    void close() {
        if (!is_temporary(s)) {
            uint64_t xp = xlog_reg_copy_blk(s->STORE_NO, int16_t(blk), cur->block);
            if (xp > cur->xpos) cur->xpos = xp;
        }
        Buffer* b = cur;
        cur = nullptr;
        unlock_buff(b, 1, true);
    }
    // Makes room for a row of len bytes: a page is closed with a third of it free, room
    // for the inserts to come, or when the row no longer fits. The slot the row takes.
    int room(int len) {
        if (!cur) next_page();
        int free_bytes = blk_free(cur->block);
        if (rows > 0 && (free_bytes < g_blk_size / 3 || free_bytes < len + 4)) next_page();
        return blk_slot_count(cur->block);
    }
    void put(uint8_t* row, int len) {
        if (blk_insert_tup(cur->block, row, short(len)) < 0)
            om_raise(ERR_LVL_SYSEX, ERR_ROW_SIZE, len, blk_free(cur->block));
        rows++;
    }
};

// An undo item as it arrived, with the reference of its writer and, for a delete, of the
// writer it took the row from.
struct InItem {
    std::vector<uint8_t> b;
    Ref writer, prev;
};

void read_item(RpcPipe* p, InItem& it) {
    int len = rpc_read_u16(p);
    if (len < 52 || len > ITEM_MAX) bad_stream();
    it.b.resize(size_t(len));
    rpc_read(p, it.b.data(), len);
    uint16_t code = undo_item_code(it.b.data());
    ItemRow f;
    if (!item_row(code, f) || len < item_min_len(code)) bad_stream();
    if (code == UNDO_IOT_UPDATE) {
        int img = int16_t(get_u16le(it.b.data() + 52));
        if (img < 20 || 54 + img > len) bad_stream();
    }
    it.writer = read_ref(p);
    if (code == UNDO_IOT_DEL) it.prev = read_ref(p);
}

// Writes the chain of one moved row into the writers' undo logs and gives the position
// of the newest item that a reader reaches from the row (-1: none). Each item names the
// row's new place; the writer ids it holds become those of the transactions joined here
// (1 for a writer that has ended: every reader sees its version); each item links back
// to the one a reader walks to next. Items of a writer that has ended here are not
// written: its rollback is over, and a reader sees its version without them.
uint64_t write_chain(std::vector<InItem>& chain, uint32_t sto, int page, int slot) {
    uint64_t reach = UNDO_NO_POS;
    // A chain that starts with an update or a delete took the row from a writer that had
    // ended; no reader walks past it (that writer's id becomes 1), and none may read a
    // position here that names nothing.
    uint64_t link = UNDO_GONE_POS;
    for (InItem& in : chain) {
        uint8_t* it = in.b.data();
        uint16_t code = undo_item_code(it);
        uint64_t orig = get_u64le(it + 24);
        ItemRow f;
        item_row(code, f);
        put_u32le(it + f.store_at, sto);
        put_u16le(it + f.store_at + 4, uint16_t(page));
        put_u16le(it + f.store_at + 6, uint16_t(slot));
        if (code == UNDO_IOT_DEL) {
            TransCtl* o = join(in.prev);
            put_u64le(it + 36, o ? o->trans_id : 1);
            put_u64le(it + 44, link);
        }
        TransCtl* t = join(in.writer);
        if (!t) continue;
        put_u64le(it + 24, t->trans_id);
        if (code == UNDO_IOT_UPDATE) {
            // the old image's own writer and undo pointer, as a reader walks them
            uint8_t* img = it + 54;
            put_be48(img + 14, be48(img + 14) == (orig & 0xFFFFFFFFFFFFull) ? t->trans_id : 1);
            put_u64le(img + 6, link);
        }
        // written again at the chain's end: a partial rollback goes by its command
        undo_mark_moved(it);
        uint64_t pos;
        {
            MutexGuard g(trans_op_mutex(t));
            put_u64le(it + 16, t->last_undo_pos);
            pos = write_undo_item(&t->undo_log, it, int(in.b.size()));
            t->last_undo_pos = pos;
        }
        if (code == UNDO_IOT_INSERT) {
            // an insert's item is reached only by rollback: no version came before it
            link = UNDO_NO_POS;
        } else {
            link = pos;
            reach = pos;
        }
    }
    return reach;
}

void receive_rows(RpcPipe* p) {
    uint32_t sto = rpc_read_u32(p);
    int n = rpc_read_u8(p);
    if (n == 0) bad_stream();
    uint8_t types[256];
    rpc_read(p, types, n);
    bind_worker_trans();
    OwnTransBack back;
    Store* s = get_store(sto);
    if (!s) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    // Reset before any page is written: a stream cut short leaves a store that no reader
    // takes for a built let.
    s->ROOT_BLK_NO = -1;
    s->HOT_BLK_NO = -1;
    s->LSN = 1;
    store_mark_changed(s);
    save_store_ctl(s, !is_temporary(s), false);
    Fill fill(s);
    std::vector<uint8_t> row;
    std::vector<InItem> chain;
    // the let's committed row count: rows live once every running writer has ended without
    // its changes; each writer counts its own here as it did on the old let
    int64_t committed = 0;
    for (;;) {
        uint16_t m = rpc_read_u16(p);
        if (m == 0) break;
        Ref w;
        chain.clear();
        if (m != PLAIN) {
            w = read_ref_rest(p, m);
            int count = int16_t(rpc_read_u16(p));
            for (int i = 0; i < count; i++) {
                chain.emplace_back();
                read_item(p, chain.back());
            }
        }
        int len = rpc_read_u16(p);
        if (len < ROW_MIN || len > IOT_ROW_MAX) bad_stream();
        row.resize(size_t(len));
        rpc_read(p, row.data(), len);
        int slot = fill.room(len);
        bool live = !(row[IOT_ROW_HEAD] & 1) && !is_min_row(row.data());
        TransCtl* t = m == PLAIN ? nullptr : joined(w);
        if (t) {
            uint64_t reach = write_chain(chain, sto, fill.blk, slot);
            // the row's writer is the transaction joined here, which holds its lock too
            t = joined(w);
            put_u64le(row.data() + 6, reach);
            put_be48(row.data() + 14, t->trans_id);
            put_uint_be(row.data() + 20, t->trans_id & 0xFFFFFF, 3);
        } else if (!is_min_row(row.data())) {
            // ended writers: every reader sees the row; its undo pointer stays as it came
            put_be48(row.data() + 14, 1);
        }
        if (!t) {
            committed += live;
        } else {
            bool inserted = false;
            uint32_t ins_cmd = 0;
            for (const InItem& in : chain)
                if (undo_item_code(in.b.data()) == UNDO_IOT_INSERT) {
                    inserted = true;
                    ins_cmd = uint32_t(undo_item_cmd(in.b.data()));
                }
            if (!inserted) committed++;
            // counted where the rollback of the change's own command finds it: a change
            // of an earlier command stays when the current one is rolled back
            const uint32_t cmd = inserted ? ins_cmd : chain.empty() ? t->cmd_id : uint32_t(undo_item_cmd(chain.back().b.data()));
            const bool now = cmd == t->cmd_id;
            if (inserted && live) now ? trans_count_insert(s) : trans_count_banked(s, true);
            if (!inserted && !live) now ? trans_count_delete(s) : trans_count_banked(s, false);
        }
        fill.put(row.data(), len);
    }
    if (!fill.cur) fill.room(IOT_MIN_ROW_LEN);
    fill.close();
    __atomic_store_n(&s->ROW_NUM, int32_t(committed), __ATOMIC_RELAXED);
    iotlet_rebuild_nlblks(s, n);
}

// ---------------------------------------------------------------- storage's seam

struct IotStreamImpl {
    RpcPipe* pipe;
    uint32_t from;
    SendState st;
};

}  // namespace

struct IotStream : IotStreamImpl {};

RpcPipe* rpc_build_iot(uint16_t node, uint32_t sto, uint8_t n, const uint8_t* types) {
    RpcPipe* p = rpc_begin(node, RPC_BUILD_IOT);
    try {
        rpc_send_u32(p, sto);
        rpc_send_u8(p, n);
        rpc_send(p, types, n);
    } catch (...) {
        rpc_abort(p);
        throw;
    }
    return p;
}

// The receiver: resets the store (no root), packs the rows into leaf pages from page 0
// (a page is closed with a third of it free), each logged whole, then builds the upper
// levels and answers u16 0. Errors: ERR_STORE_SWITCHING at level 7 no such store,
// ERR_BLK_ERROR at level 7 a page that cannot be latched, ERR_DISK_SPACE a let that
// would use its chunk's reserve or a writer named as running that cannot be joined here
// (it has ended), ERR_RPC_PARAM_BAD a record that does not hold together.
static void _rpc_build_iot(RpcPipe* pipe) {
    receive_rows(pipe);
    rpc_send_u16(pipe, 0);
}

namespace {

IotStream* stream_open(uint16_t node, uint32_t sto, uint32_t from, uint8_t n, const uint8_t* types) {
    RpcPipe* p = rpc_build_iot(node, sto, n, types);
    IotStream* st = new IotStream;
    st->pipe = p;
    st->from = from;
    return st;
}
void stream_put(IotStream* st, const uint8_t* row, int len) { send_row(st->pipe, st->st, st->from, row, len); }
void stream_abort(IotStream* st) {
    if (!st) return;
    if (st->pipe) {
        int peer = rpc_peer(st->pipe);
        rpc_abort(st->pipe);
        st->pipe = nullptr;
        // on the error path of the split: what is raised here must not replace its error
        try {
            abort_orphans(peer, st->st);
        } catch (OMEx&) {
            clear_error_slot();
        }
    }
    delete st;
}
void stream_end(IotStream* st) {
    try {
        rpc_send_u16(st->pipe, 0);
        rpc_flush(st->pipe);
        if (rpc_read_u16(st->pipe) != 0) bad_stream();
        // the peer has joined every writer it was sent by now
        abort_orphans(rpc_peer(st->pipe), st->st);
        check_roots(rpc_peer(st->pipe), st->st);
    } catch (...) {
        stream_abort(st);
        throw;
    }
    RpcPipe* p = st->pipe;
    delete st;
    rpc_stop(p);
}

// ---------------------------------------------------------------- the split calls

// Key-type bytes for k key columns: exactly k of them, each a type id below 48 (bit 7:
// descending).
uint8_t* read_key_types(MsgBuff* m, int k) {
    int got = 0;
    auto* types = static_cast<uint8_t*>(msg_read_data(m, &got));
    bool ok = k >= 1 && k <= 255 && types && got == k;
    for (int i = 0; ok && i < k; i++) ok = (types[i] & 0x7F) < 48;
    if (!ok) {
        if (types) mc_free(types);
        bad_stream();
    }
    return types;
}

void put_key_types(MsgBuff*& req, int k, const uint8_t* types) {
    msg_put_i4(req, k);
    msg_put_data(req, types, k);
}

}  // namespace

void rfc_sys_split_iotlet(int master, const int32_t* vals, int key_num, const uint8_t* key_types) {
    MsgBuff* req = rfc_new_request();
    for (int i = 0; i < 8; i++) msg_put_i4(req, vals[i]);
    put_key_types(req, key_num, key_types);
    gsc::call_empty(master, RFC_SYS_SPLIT_IOTLET, req);
}

Btlet* rfc_split_iotlet(uint16_t node, uint32_t sto, const GStore& first, const GStore& second, uint8_t n,
                        const uint8_t* key_types) {
    MsgBuff* req = rfc_new_request();
    msg_put_i4(req, call_charset_id());
    msg_put_ui4(req, sto);
    msg_put_any(req, &first, GSTORE_LEN);
    msg_put_any(req, &second, GSTORE_LEN);
    put_key_types(req, n, key_types);
    Btlet* out = nullptr;
    gsc::call(node, RFC_SPLIT_IOTLET, req, [&](MsgBuff* rep) {
        int len = 0;
        auto* h = static_cast<uint8_t*>(msg_read_data(rep, &len));
        // a descriptor: u32 global store, its own i16 length, one i16 per key part
        if (!h || len < 8 || int16_t(get_u16le(h + 4)) != len || get_u32le(h) != second.GSTO_NO) {
            if (h) mc_free(h);
            bad_stream();
        }
        out = reinterpret_cast<Btlet*>(h);
    });
    return out;
}

static void _rfc_sys_split_iotlet(MsgBuff*& req) {
    int32_t v[8];
    for (int& x : v) x = msg_get_i4(req);
    int k = msg_get_i4(req);
    uint8_t* types = read_key_types(req, k);
    struct Free {
        uint8_t* p;
        ~Free() { mc_free(p); }
    } free_types{types};
    uint32_t head = uint32_t(v[4]), gsto = uint32_t(v[5]), split = uint32_t(v[6]);
    // Only the acting master of the let's group changes its records.
    if (head == 0 || v[7] < 1 || v[7] > 3 || gsto == 0 || gstore_group_master(gsto) != my_node_id) bad_stream();
    bind_worker_trans();
    OwnTransBack back;
    sys_split_iotlet(v[0], v[1], v[2], v[3], head, gsto, split, v[7], k, types);
    gsc::reply_empty(req);
}

static void _rfc_split_iotlet(MsgBuff*& req) {
    int32_t charset = msg_get_i4(req);
    uint32_t sto = msg_get_ui4(req);
    GStore first, second;
    msg_get_any(req, &first, GSTORE_LEN);
    msg_get_any(req, &second, GSTORE_LEN);
    int k = msg_get_i4(req);
    uint8_t* types = read_key_types(req, k);
    struct Free {
        uint8_t* p;
        ~Free() { mc_free(p); }
    } free_types{types};
    // Only the group master of the split let asks: the split rewrites the stores that the
    // two records name.
    if (first.GSTO_NO == 0 || msg_src(req) != gstore_group_master(first.GSTO_NO)) bad_stream();
    CallCharsetScope cs(charset);
    bind_worker_trans();
    Btlet* h;
    {
        OwnTransBack back;
        h = split_iotlet(uint16_t(my_node_id), sto, first, second, uint8_t(k), types);
    }
    MsgBuff* reply = call_reply_begin(req);
    try {
        msg_put_data(reply, h, int16_t(get_u16le(reinterpret_cast<uint8_t*>(h) + 4)));
    } catch (...) {
        mc_free(h);
        throw;
    }
    mc_free(h);
    rfc_reply_send(reply);
}

void install_iot_streams() {
    rpc_set_service(RPC_BUILD_IOT, _rpc_build_iot);
    rfc_set_handler(RFC_SYS_SPLIT_IOTLET, _rfc_sys_split_iotlet);
    rfc_set_handler(RFC_SPLIT_IOTLET, _rfc_split_iotlet);
    static const IotSplitOps ops = {stream_open, stream_put, stream_end, stream_abort, rfc_sys_split_iotlet,
                                    [](uint16_t node, uint32_t sto, GStore& first, GStore& second, uint8_t n,
                                       uint8_t* types) { return rfc_split_iotlet(node, sto, first, second, n, types); }};
    iot_split_ops = &ops;
}
