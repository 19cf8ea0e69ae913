// idx_streams.cpp: the index part streams (pipe services 26 to 29): openers, the storage
// seam's stream writer over them, and the receivers that pack the rows into leaf blocks
// and rebuild the part. At most one block is latched at a time; every block written goes
// to the store's copies and, with the log flag, to the redo log before it is released.
#include "cluster/indexes/idx_streams.h"

#include <string.h>

#include <vector>

#include "cluster/calls/call_worker.h"
#include "cluster/calls/rpc_pipe.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/threads/event_centre.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "storage/bitmap/bmplet.h"
#include "storage/block/block.h"
#include "storage/btree/btree.h"
#include "storage/let/idxlet_clu.h"
#include "storage/buffer/buffer.h"
#include "storage/fulltext/ftlet.h"
#include "storage/rtree/rtlet.h"
#include "storage/store/replica_sync.h"
#include "storage/store/store.h"
#include "txn/redo/redo_writer.h"

namespace {

constexpr int RT_ENTRY = 40;

void bad_stream() { om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD); }

int abs16(const uint8_t* p) {
    int v = int16_t(get_u16le(p));
    return v < 0 ? -v : v;
}

int blocks_per_chunk() { return g_chunk_size / g_blk_size; }
bool is_temporary(const Store* s) { return (store_type(s) & 1) != 0; }

RpcPipe* open_stream(int service, uint16_t node, uint32_t sto, int key_count, bool log) {
    RpcPipe* p = rpc_begin(node, service);
    uint8_t h[6];
    put_u32le(h, sto);
    int n = 4;
    if (key_count >= 0) h[n++] = uint8_t(key_count);
    h[n++] = log ? 1 : 0;
    rpc_send(p, h, n);
    return p;
}

// The receiving store: ERR_STORE_SWITCHING at level 7 when this node has none.
Store* receiving_store(uint32_t sto) {
    bind_worker_trans();
    Store* s = get_store(sto);
    if (!s) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    return s;
}

// Reset before any block is written: no root (a stream cut short leaves a store that no
// reader takes for a built part), change number 1; told to the copies and saved.
void reset_store(Store* s, int16_t hot) {
    s->ROOT_BLK_NO = -1;
    s->HOT_BLK_NO = hot;
    s->LSN = 1;
    store_mark_changed(s);
    sync_store_ctl(s);
    save_store_ctl(s, !is_temporary(s), false);
}

// Redo barrier: a checkpoint holds block changes back; a killed thread stops waiting.
void wait_redo_barrier() {
    if (xlog_barriar.load()) xlog_wait_barrier_down();
}

// Latches block blk of the store exclusively as a block written whole and formats it as
// an empty block of type; ERR_BLK_ERROR at level 7 when it cannot be had.
Buffer* new_block(Store* s, int blk, int type) {
    wait_redo_barrier();
    Buffer* b = lock_space_buff(s->SPACE_ID, s->CHUNK_NO * blocks_per_chunk() + blk, BUF_LATCH_X, BUF_NEW_BLK);
    if (!b) {
        report_store_error(int64_t(s->GSTO_NO), int(s->STORE_NO), int16_t(ERR_BLK_ERROR));
        om_raise(ERR_LVL_SYSEX, ERR_BLK_ERROR, my_node_id, int(s->STORE_NO), blk);
    }
    blk_format(b->block, type, s->ENCRY_ID, store_next_lsn(s), true);
    return b;
}

// A written block: to the copies and (with log) to the redo log, whose position the
// buffer keeps so that the block is not written before its redo; then released.
void finish_block(Store* s, Buffer* b, int blk, bool log) {
    if (!is_temporary(s)) {
        sync_block_data(s, short(blk), b->block, log);
        if (log) {
            uint64_t xp = xlog_reg_copy_blk(s->STORE_NO, int16_t(blk), b->block);
            if (xp > b->xpos) b->xpos = xp;
        }
    }
    unlock_buff(b, 1, true);
}

// What differs between the row kinds (B-tree, bitmap, full text).
struct RowKind {
    int leaf_type;
    int close_div;  // a block is closed when its free bytes fall below g_blk_size / close_div
    // The upper-level entry that a block whose first row is r (len bytes) needs.
    int (*entry_size)(const uint8_t* r, int len, int k);
    // Checks a row record against the kind's layout (ERR_RPC_PARAM_BAD when it does not hold).
    void (*check)(const uint8_t* r, int len, int k);
    void (*rebuild)(Store* s, int k, int total, bool log);
    // The row an empty stream leaves as the part's only row (null: none).
    int empty_row_len;
};

int bt_entry(const uint8_t* r, int, int k) {
    int first = abs16(r + BTL_HEAD);
    return first == 0 ? 10 : 2 * k + 8 + abs16(r + 8) - first;
}
int bmp_entry(const uint8_t* r, int, int k) {
    int first = abs16(r + BMPL_HEAD);
    return first == 0 ? 18 : 2 * k + 16 + abs16(r + 16) - first;
}
int ft_entry(const uint8_t* r, int, int) {
    int w = ftl_word_len(r);
    return w == 0 ? 8 : w + FT_ITEM * ftl_items(r) + 16;
}
// A keyed row: its i16 length is the record's, and its key offsets stay inside it. A
// keyless row (first key offset 0: the lowest row of a partition's first part) carries
// only that first offset.
void check_keyed(const uint8_t* r, int len, int head, int len_off, int k) {
    if (len < head + 2 || abs16(r + len_off) != len) bad_stream();
    if (abs16(r + head) == 0) return;
    if (len < head + 2 * k) bad_stream();
    for (int i = 0; i < k; i++)
        if (abs16(r + head + 2 * i) > len) bad_stream();
}
void bt_check(const uint8_t* r, int len, int k) { check_keyed(r, len, BTL_HEAD, 8, k); }
void bmp_check(const uint8_t* r, int len, int k) { check_keyed(r, len, BMPL_HEAD, 16, k); }
// A tuple holds at least its word and items (the empty-word tuple comes padded to 4).
void ft_check(const uint8_t* r, int len, int) {
    if (len < 2 || ftl_len(r) > len) bad_stream();
}
void bt_rebuild(Store* s, int k, int total, bool log) { btlet_rebuild_nlblks(s, k, total, log); }
void bmp_rebuild(Store* s, int k, int total, bool log) { bmplet_rebuild_nlblks(s, uint8_t(k), total, log); }
void ft_rebuild(Store* s, int, int total, bool log) { ftlet_rebuild_nlblks(s, total, log); }

const RowKind BT_KIND = {BLK_BT_LEAF, 5, bt_entry, bt_check, bt_rebuild, 0};
const RowKind BMP_KIND = {BLK_BMP_LEAF, 5, bmp_entry, bmp_check, bmp_rebuild, 0};
const RowKind FT_KIND = {BLK_FT_LEAF, 4, ft_entry, ft_check, ft_rebuild, 4};

// The first row of a latched block (slot 0).
const uint8_t* first_row(Buffer* b, int& len) {
    uint32_t e = blk_slot(b->block, 0);
    len = slot_len(e);
    return reinterpret_cast<const uint8_t*>(b->block) + slot_off(e);
}

// Services 26, 28, 29: row records into leaf blocks from block 1, then the rebuild.
void receive_rows(RpcPipe* p, const RowKind& kind, bool keyed) {
    uint8_t h[6];
    rpc_read(p, h, keyed ? 6 : 5);
    uint32_t sto = get_u32le(h);
    int k = keyed ? h[4] : 0;
    bool log = h[keyed ? 5 : 4] != 0;
    if (keyed && k == 0) bad_stream();
    Store* s = receiving_store(sto);
    reset_store(s, 1);
    int cpb = blocks_per_chunk(), threshold = g_blk_size / kind.close_div;
    int usable = g_blk_size - BLK_HEADER_SIZE;
    int blk = 1, total = 0, rows = 0;
    Buffer* cur = new_block(s, blk, kind.leaf_type);
    std::vector<uint8_t> row;
    try {
        for (;;) {
            int len = rpc_read_u16(p);
            if (len == 0) break;
            if (len > 32767) bad_stream();
            row.resize(size_t(len));
            rpc_read(p, row.data(), len);
            kind.check(row.data(), len, k);
            if (len + 4 > usable) om_raise(ERR_LVL_SYSEX, ERR_ROW_SIZE, len, usable - 4);
            int free_bytes = blk_free(cur->block);
            // a block is closed when it is past its fill mark, or when the row no
            // longer fits in it
            if (rows > 0 && (free_bytes < threshold || free_bytes < len + 4)) {
                // the next block of the chunk; a part may not run past its chunk's end
                // (the block after it belongs to another store)
                if (s->HOT_BLK_NO >= cpb - 1) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
                s->HOT_BLK_NO++;
                save_store_ctl(s, !is_temporary(s), false);
                int next = s->HOT_BLK_NO;
                int flen;
                const uint8_t* f = first_row(cur, flen);
                total += kind.entry_size(f, flen, k);
                blk_set_next(cur->block, next);
                Buffer* done = cur;
                cur = nullptr;
                finish_block(s, done, blk, log);
                blk = next;
                cur = new_block(s, blk, kind.leaf_type);
                rows = 0;
            }
            if (blk_insert_tup(cur->block, row.data(), short(len)) < 0)
                om_raise(ERR_LVL_SYSEX, ERR_ROW_SIZE, len, blk_free(cur->block));
            rows++;
        }
        if (rows == 0 && blk == 1) {
            // an empty stream: a B-tree or bitmap part starts over as a new, empty part; a
            // full-text part keeps the empty-word row that every part holds
            unlock_buff(cur, 1, true);
            cur = nullptr;
            if (&kind == &BT_KIND) return btlet_init_root_page(s, log, true);
            if (&kind == &BMP_KIND) return bmplet_init_root_page(s, log, true);
            cur = new_block(s, blk, kind.leaf_type);
            uint8_t empty[8] = {};
            blk_insert_tup(cur->block, empty, short(kind.empty_row_len));
        }
        int flen;
        const uint8_t* f = first_row(cur, flen);
        total += kind.entry_size(f, flen, k);
        Buffer* done = cur;
        cur = nullptr;
        finish_block(s, done, blk, log);
    } catch (...) {
        if (cur) unlock_buff(cur, 1, true);
        throw;
    }
    kind.rebuild(s, k, total, log);
}

// The stream writer behind storage's part streams.
struct StreamImpl {
    RpcPipe* pipe;
    int kind;
};

}  // namespace

struct LetStream : StreamImpl {};

RpcPipe* rpc_build_bt(uint16_t node, uint32_t sto_no, uint8_t key_count, bool log) {
    return open_stream(RPC_BUILD_BT, node, sto_no, key_count, log);
}
RpcPipe* rpc_build_bmp(uint16_t node, uint32_t sto_no, uint8_t key_count, bool log) {
    return open_stream(RPC_BUILD_BMP, node, sto_no, key_count, log);
}
RpcPipe* rpc_build_ft(uint16_t node, uint32_t sto_no, bool log) { return open_stream(RPC_BUILD_FT, node, sto_no, -1, log); }
RpcPipe* rpc_build_rt(uint16_t node, uint32_t sto_no, bool log) { return open_stream(RPC_BUILD_RT, node, sto_no, -1, log); }

static void _rpc_build_bt(RpcPipe* pipe) {
    receive_rows(pipe, BT_KIND, true);
    rpc_send_u16(pipe, 0);
}
static void _rpc_build_bmp(RpcPipe* pipe) {
    receive_rows(pipe, BMP_KIND, true);
    rpc_send_u16(pipe, 0);
}
static void _rpc_build_ft(RpcPipe* pipe) {
    receive_rows(pipe, FT_KIND, false);
    rpc_send_u16(pipe, 0);
}

static void _rpc_build_rt(RpcPipe* pipe) {
    uint8_t h[5];
    rpc_read(pipe, h, 5);
    bool log = h[4] != 0;
    Store* s = receiving_store(get_u32le(h));
    reset_store(s, -1);
    int cpb = blocks_per_chunk();
    int per_block = (g_blk_size - BLK_HEADER_SIZE) / RT_ENTRY;
    int n = 0;
    for (;;) {
        int c = rpc_read_u16(pipe);
        if (c == 0) break;
        // a block holds at most what fits after its header
        if (c > per_block) bad_stream();
        if (n >= cpb) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
        Buffer* b = new_block(s, n, BLK_RT_LEAF);
        try {
            uint8_t* d = reinterpret_cast<uint8_t*>(b->block);
            rpc_read(pipe, d + BLK_HEADER_SIZE, c * RT_ENTRY);
            put_u16le(d + BLK_OFF_FREE, uint16_t(g_blk_size - BLK_HEADER_SIZE - c * RT_ENTRY));
            put_u16le(d + BLK_OFF_SLOTS, uint16_t(c));
        } catch (...) {
            unlock_buff(b, 1, true);
            throw;
        }
        finish_block(s, b, n, log);
        n++;
    }
    // an empty stream leaves the part empty, as a new R-tree part is
    if (n > 0) rtlet_rebuild_nlblks(s, n, !is_temporary(s));
    rpc_send_u16(pipe, 0);
}

namespace {

LetStream* stream_open(int kind, int node, uint32_t sto, int key_count, bool log) {
    RpcPipe* p;
    switch (kind) {
        case LET_STREAM_BT: p = rpc_build_bt(uint16_t(node), sto, uint8_t(key_count), log); break;
        case LET_STREAM_BMP: p = rpc_build_bmp(uint16_t(node), sto, uint8_t(key_count), log); break;
        case LET_STREAM_FT: p = rpc_build_ft(uint16_t(node), sto, log); break;
        case LET_STREAM_RT: p = rpc_build_rt(uint16_t(node), sto, log); break;
        default: om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); return nullptr;
    }
    auto* st = static_cast<LetStream*>(mc_alloc(curr_mem(), sizeof(LetStream)));
    st->pipe = p;
    st->kind = kind;
    return st;
}

// A row record, or for an R-tree part a block record (len: its entries' bytes).
void stream_put(LetStream* st, const void* data, int len) {
    bool rt = st->kind == LET_STREAM_RT;
    int count = rt ? len / RT_ENTRY : len;
    if (count < 1 || count > 32767 || (rt && len % RT_ENTRY)) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    rpc_send_u16(st->pipe, uint16_t(count));
    rpc_send(st->pipe, data, len);
}

void stream_abort(LetStream* st) {
    if (!st) return;
    if (st->pipe) rpc_abort(st->pipe);
    mc_free(st);
}

void stream_end(LetStream* st) {
    try {
        rpc_send_u16(st->pipe, 0);
        rpc_flush(st->pipe);
        if (rpc_read_u16(st->pipe) != 0) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    } catch (...) {
        stream_abort(st);
        throw;
    }
    RpcPipe* p = st->pipe;
    mc_free(st);
    rpc_stop(p);
}

}  // namespace

void install_idx_streams() {
    rpc_set_service(RPC_BUILD_BT, _rpc_build_bt);
    rpc_set_service(RPC_BUILD_RT, _rpc_build_rt);
    rpc_set_service(RPC_BUILD_FT, _rpc_build_ft);
    rpc_set_service(RPC_BUILD_BMP, _rpc_build_bmp);
    // the streams of this file; the table's other members stay as they are
    static IdxletCluOps ops;
    ops = *idxlet_clu_ops;
    ops.stream_open = stream_open;
    ops.stream_put = stream_put;
    ops.stream_end = stream_end;
    ops.stream_abort = stream_abort;
    idxlet_clu_ops = &ops;
}
