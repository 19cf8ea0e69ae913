// iot_sync.cpp: the replica-sync messages of index-organised lets and their replays on a
// copy. The major copy ships each change before it changes its block: the first page,
// a row put in place (insert or import), a split (as its inputs: the path above the
// leaf, the leaf, the slot and the row; the copy runs the same split, so a split costs
// one message), a replaced image and a delete mark. A copy in state 2 repeats the change
// at the same block and slot with its own change numbers, redo and undo items; since
// every change of a let reaches it in the writer's order, its pages, root and used
// blocks stay those of the major.
#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "storage/iot/iot_int.h"
#include "storage/store/replica_sync.h"
#include "txn/lock/lock.h"
#include "txn/redo/redo_writer.h"
#include "txn/trans.h"
#include "txn/undo/undo.h"

using namespace iot;

namespace {

void put_path(SyncOut* o, const VStack* path) {
    int n = path->depth;
    sync_put_u32(o, uint32_t(n));
    sync_put_u16(o, uint16_t(4 * n));
    for (int i = 0; i < n; i++) sync_put_u32(o, uint32_t(path->cells[i]));
}

void put_row(SyncOut* o, const void* row, int length) {
    sync_put_u16(o, uint16_t(length));
    sync_put_raw(o, row, length);
}

// Insert and update share one layout: block, slot, flags, the row, the transaction.
void send_row(Store* s, int code, short block, short slot, const void* row, int length, int flags) {
    SyncOut* o = sync_send_ops->begin(s, code, SYNC_TRANS | SYNC_ACK);
    if (!o) return;
    sync_put_u16(o, uint16_t(block));
    sync_put_u16(o, uint16_t(slot));
    sync_put_u16(o, uint16_t(flags));
    put_row(o, row, length);
    sync_put_trans_hdr(o);
    sync_send_ops->end(o);
}

// A split as its inputs; flags (an insert's) also bring the writer's transaction.
void send_split(Store* s, int code, VStack* path, short block, short slot, const void* row, int length,
                int key_columns, const int* flags) {
    SyncOut* o = sync_send_ops->begin(s, code, flags ? SYNC_TRANS | SYNC_ACK : 0);
    if (!o) return;
    put_path(o, path);
    sync_put_u16(o, uint16_t(block));
    sync_put_u16(o, uint16_t(slot));
    put_row(o, row, length);
    sync_put_u16(o, uint16_t(key_columns));
    if (flags) {
        sync_put_u16(o, uint16_t(*flags));
        sync_put_trans_hdr(o);
    }
    sync_send_ops->end(o);
}

}  // namespace

// ---------------------------------------------------------------- senders

void sync_iot_init(Store* s, short block) {
    SyncOut* o = sync_send_ops->begin(s, SYNC_IOT_INIT, 0);
    if (!o) return;
    sync_put_u16(o, uint16_t(block));
    sync_send_ops->end(o);
}

void sync_iot_insert(Store* s, short block, short slot, void* row, int length, int flags) {
    send_row(s, SYNC_IOT_INSERT, block, slot, row, length, flags);
}

void sync_iot_split_insert(Store* s, VStack* path, short block, short slot, void* row, int length, int key_columns,
                           int flags) {
    send_split(s, SYNC_IOT_SPLIT_INSERT, path, block, slot, row, length, key_columns, &flags);
}

void sync_iot_update(Store* s, short block, short slot, void* row, int length, int flags) {
    send_row(s, SYNC_IOT_UPDATE, block, slot, row, length, flags);
}

void sync_iot_delete(Store* s, short block, short slot, int flags) {
    SyncOut* o = sync_send_ops->begin(s, SYNC_IOT_DELETE, SYNC_TRANS | SYNC_ACK);
    if (!o) return;
    sync_put_u16(o, uint16_t(block));
    sync_put_u16(o, uint16_t(slot));
    sync_put_u16(o, uint16_t(flags));
    sync_put_trans_hdr(o);
    sync_send_ops->end(o);
}

void sync_iot_import(Store* s, short block, short slot, void* row, int length) {
    SyncOut* o = sync_send_ops->begin(s, SYNC_IOT_IMPORT, 0);
    if (!o) return;
    sync_put_u16(o, uint16_t(block));
    sync_put_u16(o, uint16_t(slot));
    put_row(o, row, length);
    sync_send_ops->end(o);
}

void sync_iot_split_import(Store* s, VStack* path, short block, short slot, void* row, int length, int key_columns) {
    send_split(s, SYNC_IOT_SPLIT_IMPORT, path, block, slot, row, length, key_columns, nullptr);
}

// ---------------------------------------------------------------- replays

namespace {

[[noreturn]] void bad_msg() {
    om_raise(ERR_LVL_SYSEX, ERR_COPY_IDX_REC_EMPTY);
    __builtin_unreachable();
}

// A received row: its own layout gives exactly the length sent, at most 1 KB, and it is
// not the minimum row, which only the first page makes.
const uint8_t* row_of(const void* row, int length) {
    auto* r = static_cast<const uint8_t*>(row);
    if (!r || length < IOT_MIN_ROW_LEN || length > IOT_ROW_MAX || iot_row_len(r, length) != length ||
        is_min_row(r))
        bad_msg();
    return r;
}

// A split's path: the pair (-1, -1) first, whole pairs, room left for the leaf's own pair.
VStack path_of(const VStack* path) {
    if (!path) bad_msg();
    int n = path->depth;
    if (n < 2 || n % 2 || n > VSTACK_CELLS - 2 || path->cells[0] != -1 || path->cells[1] != -1) bad_msg();
    VStack p{};
    memcpy(p.cells, path->cells, sizeof(int32_t) * size_t(n));
    p.depth = n;
    return p;
}

// The copy a replay changes, once the redo barrier is down: ERR_STORE_SWITCHING at level 7 when there is none.
Store* copy_store(uint32_t sto) {
    xlog_wait_barrier();
    Store* s = get_store(sto);
    if (!s) om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    return s;
}

// A replay's locks: with a transaction the store lock in IX (held to its end, as the
// writer's), and the second lock for the change (X for a split or the first page).
struct ReplayLocks {
    uint64_t id2;
    int mode;
    ReplayLocks(const Store* s, int mode2, bool txn) : id2(store_lock2_id(s)), mode(mode2) {
        if (txn) lock(store_lock_id(s), LOCK_IX, -1);
        lock(id2, mode, -1);
    }
    ~ReplayLocks() { unlock(id2, mode); }
    ReplayLocks(const ReplayLocks&) = delete;
    ReplayLocks& operator=(const ReplayLocks&) = delete;
};

bool is_copy(const Store* s) { return store_state(s) == STORE_COPY; }

// The leaf blk, latched exclusive; anything else is a copy that no longer matches.
Buffer* leaf_latch(Store* s, int blk) {
    if (blk < 0 || blk > s->HOT_BLK_NO) raise_blk(s, blk);
    Buffer* b = iot::latch(s, blk, BUF_LATCH_X);
    if (!iot::is_leaf(b->block)) {
        unlock_buff(b, 1, true);
        raise_blk(s, blk);
    }
    return b;
}

// A row put in place at slot of leaf blk; stamp: with the applying transaction.
void replay_in_place(uint32_t sto, int blk, int slot, const void* row, int length, int flags, bool import) {
    const uint8_t* r = row_of(row, length);
    Store* s = copy_store(sto);
    ReplayLocks lk(s, LOCK_IX, !import);
    if (!is_copy(s)) return;
    uint8_t img[IOT_ROW_MAX];
    memcpy(img, r, size_t(length));
    if (!import) stamp_writer(img, trans()->trans_id);
    {
        Latch l(leaf_latch(s, blk));
        if (slot < 0 || slot > blk_slot_count(l.b->block) || length + 4 > blk_free(l.b->block)) {
            l.release();
            raise_blk(s, blk);
        }
        insert_in_place(s, l.b, blk, slot, img, length, flags, import);
    }
    if (import) count_import(s);
    else trans_count_insert(s);
}

// A split run again from the writer's inputs, under the second lock in X.
void replay_split(uint32_t sto, const VStack* path, int blk, int slot, const void* row, int length, int key_columns,
                  int flags, bool import) {
    const uint8_t* r = row_of(row, length);
    VStack p = path_of(path);
    if (key_columns < 1 || key_columns > 255) bad_msg();
    Store* s = copy_store(sto);
    ReplayLocks lk(s, LOCK_X, !import);
    if (!is_copy(s)) return;
    uint8_t img[IOT_ROW_MAX];
    memcpy(img, r, size_t(length));
    // an imported row keeps the writer's header, as the major stored it
    if (!import) stamp_writer(img, trans()->trans_id);
    Buffer* lb = leaf_latch(s, blk);
    if (slot < 1 || slot > blk_slot_count(lb->block)) {
        unlock_buff(lb, 1, true);
        raise_blk(s, blk);
    }
    // the leaf's own pair, as the writer's descent left it
    p.push(s, blk, slot - 1);
    split_insert(s, p, blk, slot, lb, img, length, key_columns, nullptr, flags, import);
    if (import) count_import(s);
    else trans_count_insert(s);
}

}  // namespace

void on_sync_iot_init(uint32_t sto, uint64_t lsn, short block) {
    // the copy numbers its changes itself; the writer's number only orders the messages
    (void)lsn;
    Store* s = copy_store(sto);
    ReplayLocks lk(s, LOCK_X, false);
    if (!is_copy(s)) return;
    // the writer takes the block after its last one for a let without pages
    if (s->ROOT_BLK_NO >= 0 || block != s->HOT_BLK_NO + 1) raise_blk(s, block);
    init_root_at(s, block, false);
}

void on_sync_iot_insert(uint32_t sto, short block, short slot, void* row, int length, int flags) {
    replay_in_place(sto, block, slot, row, length, flags, false);
}

void on_sync_iot_import(uint32_t sto, short block, short slot, void* row, int length) {
    replay_in_place(sto, block, slot, row, length, 0, true);
}

void on_sync_iot_split_insert(uint32_t sto, VStack* path, short block, short slot, void* row, int length,
                              int key_columns, int flags) {
    replay_split(sto, path, block, slot, row, length, key_columns, flags, false);
}

void on_sync_iot_split_import(uint32_t sto, VStack* path, short block, short slot, void* row, int length,
                              int key_columns) {
    replay_split(sto, path, block, slot, row, length, key_columns, 0, true);
}

void on_sync_iot_update(uint32_t sto, short block, short slot, void* row, int length, int flags) {
    const uint8_t* r = row_of(row, length);
    Store* s = copy_store(sto);
    ReplayLocks lk(s, LOCK_IX, true);
    if (!is_copy(s)) return;
    uint8_t img[IOT_ROW_MAX];
    memcpy(img, r, size_t(length));
    stamp_writer(img, trans()->trans_id);
    Latch l(leaf_latch(s, block));
    LRow cur = leaf_at(s, block, l.b->block, slot);
    int room = length < IOT_REPL_MIN ? IOT_REPL_MIN : length;
    // the image replaces the same row (its record id) and fits where the major's did
    if (!cur.p || is_min_row(cur.p) || row_rid(cur.p) != row_rid(img) ||
        room > slot_len(blk_slot(l.b->block, slot)) + blk_free(l.b->block)) {
        l.release();
        raise_blk(s, block);
    }
    uint64_t undo = UNDO_NO_POS;
    if (!(flags & IOT_F_NO_UNDO)) undo = undo_reg_iot_update(s->STORE_NO, block, slot, row_rid(cur.p), cur.p, cur.len);
    put_u64le(img + 6, undo);
    if (replace_iot_row(s, block, l.hand(), slot, img, length) != 0) raise_blk(s, block);
}

void on_sync_iot_delete(uint32_t sto, short block, short slot, int flags) {
    Store* s = copy_store(sto);
    ReplayLocks lk(s, LOCK_IX, true);
    if (!is_copy(s)) return;
    Latch l(leaf_latch(s, block));
    LRow cur = leaf_at(s, block, l.b->block, slot);
    if (!cur.p || is_min_row(cur.p)) {
        l.release();
        raise_blk(s, block);
    }
    if (is_deleted(cur.p)) return;
    mark_row_deleted(s, l.b, block, slot, cur.p, flags);
    l.release();
    trans_count_delete(s);
}
