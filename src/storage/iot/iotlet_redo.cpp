// iotlet_redo.cpp: the redo items 46-54 and undo items 110-112 of index-organised lets,
// their writers and appliers. Redo appliers change a page only when it is older than the
// item (the first page and the pages a split makes are written whole), and keep the
// store's change number, HOT_BLK_NO and ROOT_BLK_NO up with what they replay, so that a
// split group replays without the store record saved after it. Undo appliers find their
// row again by its record id.
#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/base/thd.h"
#include "storage/iot/iot_int.h"
#include "txn/lock/lock.h"
#include "txn/redo/redo_apply.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_writer.h"
#include "txn/trans.h"
#include "txn/undo/undo.h"

using namespace iot;

// ---------------------------------------------------------------- undo writers

namespace iot {

uint64_t put_undo(uint8_t* item, int len) {
    TransCtl* t = trans();
    uint64_t pos;
    {
        MutexGuard g(trans_op_mutex(t));
        put_u64le(item + 16, t->last_undo_pos);
        pos = write_undo_item(&t->undo_log, item, len);
        t->last_undo_pos = pos;
    }
    return pos;
}

uint64_t undo_reg_iot_insert(uint32_t sto, int page, int slot, uint64_t rid) {
    uint8_t it[UNDO_IOT_INSERT_SIZE] = {};
    TransCtl* t = trans();
    undo_item_head(it, UNDO_IOT_INSERT, 0, t->trans_id, int32_t(t->cmd_id));
    put_u32le(it + 36, sto);
    put_i16(it + 40, page);
    put_i16(it + 42, slot);
    put_u64le(it + 44, rid);
    return put_undo(it, sizeof it);
}

uint64_t undo_reg_iot_del(uint32_t sto, int page, int slot, uint64_t rid, uint64_t old_tid, uint64_t old_undo) {
    uint8_t it[UNDO_IOT_DEL_SIZE] = {};
    TransCtl* t = trans();
    undo_item_head(it, UNDO_IOT_DEL, 0, t->trans_id, int32_t(t->cmd_id));
    put_u64le(it + 36, old_tid);
    put_u64le(it + 44, old_undo);
    put_u32le(it + 52, sto);
    put_i16(it + 56, page);
    put_i16(it + 58, slot);
    put_u64le(it + 60, rid);
    return put_undo(it, sizeof it);
}

// ---------------------------------------------------------------- redo items

uint8_t* item_insert(uint64_t cn, uint32_t sto, int page, int slot, const void* row, int len, int& size) {
    size = len + 32;
    auto* it = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(size)));
    bt::item_head(it, XC_IOT_INSERT, cn, sto);
    put_i16(it + 20, page);
    put_i16(it + 22, slot);
    put_i16(it + 24, len);
    memcpy(it + 26, row, size_t(len));
    return it;
}

uint8_t* item_split1(uint64_t cn, uint32_t sto, int page, int new_page, int kept, int& size) {
    size = XIOT_SPLIT1_SIZE;
    auto* it = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(size)));
    bt::item_head(it, XC_IOT_SPLIT1, cn, sto);
    put_i16(it + 20, page);
    put_i16(it + 22, new_page);
    put_i16(it + 24, kept);
    return it;
}

uint8_t* item_split2(uint64_t cn, uint32_t sto, int page, const Block* b, int& size) {
    int B = g_blk_size, k = blk_slot_count(b);
    int s = 4 * k, d = B - s - blk_free(b);
    size = 32 + d + s;
    auto* it = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(size)));
    bt::item_head(it, XC_IOT_SPLIT2, cn, sto);
    put_i16(it + 20, page);
    put_i16(it + 22, d);
    put_i16(it + 24, s);
    const auto* p = reinterpret_cast<const uint8_t*>(b);
    memcpy(it + 26, p, size_t(d));
    memcpy(it + 26 + d, p + B - s, size_t(s));
    return it;
}

uint8_t* item_root(uint64_t cn, uint32_t sto, int page, int type, int old_root, const uint8_t* sep, int sep_len,
                   int& size) {
    size = 42 + sep_len;
    auto* it = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(size)));
    bt::item_head(it, XC_IOT_ROOT, cn, sto);
    put_i16(it + 20, page);
    put_u32le(it + 24, uint32_t(type));
    put_i16(it + 28, BT_MIN_NLROW);
    put_i16(it + 30, sep_len);
    put_i16(it + 32, old_root);
    put_i16(it + 34, BT_MIN_NLROW);
    put_i16(it + 36, 0);
    memcpy(it + 38, sep, size_t(sep_len));
    return it;
}

uint64_t xlog_reg_iot_mkdel(uint64_t cn, uint32_t sto, int page, int slot, uint64_t tid) {
    uint8_t it[XIOT_MKDEL_SIZE] = {};
    bt::item_head(it, XC_IOT_MKDEL, cn, sto);
    put_i16(it + 20, page);
    put_i16(it + 22, slot);
    put_u64le(it + 24, tid);
    return bt::put_item(it, sizeof it);
}

uint64_t xlog_reg_iot_undel(uint64_t cn, uint32_t sto, int page, int slot) {
    uint8_t it[XIOT_DEL_SIZE] = {};
    bt::item_head(it, XC_IOT_UNDEL, cn, sto);
    put_i16(it + 20, page);
    put_i16(it + 22, slot);
    return bt::put_item(it, sizeof it);
}

}  // namespace iot

uint64_t xlog_reg_iot_init(uint64_t cn, uint32_t sto, int page) {
    uint8_t it[XIOT_INIT_SIZE] = {};
    bt::item_head(it, XC_IOT_INIT, cn, sto);
    put_i16(it + 20, page);
    put_u32le(it + 24, IOT_MIN_ROW_LEN);
    it[28 + IOT_ROW_HEAD] = 0x43;
    return bt::put_item(it, sizeof it);
}

uint64_t xlog_reg_iot_insert(uint64_t cn, uint32_t sto, int page, int slot, const void* row, int len) {
    int size;
    uint8_t* it = item_insert(cn, sto, page, slot, row, len, size);
    uint64_t pos = bt::put_item(it, size);
    mc_free(it);
    return pos;
}

uint64_t xlog_reg_iot_update(uint64_t cn, uint32_t sto, int page, int slot, const void* row, int len) {
    int size;
    uint8_t* it = item_insert(cn, sto, page, slot, row, len, size);
    put_u16le(it, XC_IOT_UPDATE);
    uint64_t pos = bt::put_item(it, size);
    mc_free(it);
    return pos;
}

uint64_t undo_reg_iot_update(uint32_t sto, int page, int slot, uint64_t rid, const uint8_t* old, int len) {
    int size = 60 + len;
    auto* it = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(size)));
    TransCtl* t = trans();
    undo_item_head(it, UNDO_IOT_UPDATE, 0, t->trans_id, int32_t(t->cmd_id));
    put_u32le(it + 36, sto);
    put_i16(it + 40, page);
    put_i16(it + 42, slot);
    put_u64le(it + 44, rid);
    put_i16(it + 52, len);
    memcpy(it + 54, old, size_t(len));
    uint64_t pos;
    try {
        pos = put_undo(it, size);
    } catch (...) {
        mc_free(it);
        throw;
    }
    mc_free(it);
    return pos;
}

// ---------------------------------------------------------------- redo appliers

namespace {

// 0 the store is missing or has no chunk, 1 nothing to do, 2 replay.
int find(const void* item, bt::Replay& r) {
    int f = bt::replay_find(item, r);
    if (f == 2 && r.s->CHUNK_NO == 0) return 0;
    return f;
}

bool older(Buffer* b, uint64_t cn) { return blk_change_no(b->block) < cn; }

void raise_hot(Store* s, int blk) {
    if (s->HOT_BLK_NO < blk) s->HOT_BLK_NO = int16_t(blk);
}

const uint8_t* bytes(const void* item) { return static_cast<const uint8_t*>(item); }

// The frame the let kinds share (let_redo.cpp) replays the insert and the two split steps:
// a page that is not of the kind is damaged, and a store without a chunk is missing.
bool page_ok(const Block* b) { return is_iot_type(bt::pg_type(b)) && bt::page_fits(b); }
Buffer* latch_page(const Store* s, int blk, int mode) { return iot::latch(s, blk, mode); }
const bt::LetRedoKind kind = {BLK_IOT_SPLIT, BT_MIN_NLROW, 0, page_ok, nullptr, latch_page, true};

// Replaces a logged row (item 54) on an older page.
void replace_row(const bt::Replay& r, Buffer* lb, int blk, const uint8_t* it) {
    int slot = get_i16(it + 22), len = get_i16(it + 24);
    Block* b = lb->block;
    int k = blk_slot_count(b);
    // a row that no longer fits is a damaged let, never a stamped page without it
    if (slot < 0 || slot >= k || (blk_slot(b, slot) & SLOT_NOT_ORDINARY) ||
        len > slot_len(blk_slot(b, slot)) + blk_free(b))
        raise_blk(r.s, blk);
    blk_set_change_no(b, r.lsn);
    blk_replace_nth_tup(b, slot, const_cast<uint8_t*>(it + 26), short(len));
}

// Block blk written whole as the let's root (items 46, 47): formatted with the item's
// change number and given its rows (r2 may be null); the store's root and last used
// block follow it, so that a split group replays without the store record saved after it.
int put_root(bt::Replay& r, int blk, int type, const uint8_t* r1, int l1, const uint8_t* r2, int l2) {
    {
        Latch l(iot::latch(r.s, blk, BUF_LATCH_X, true));
        blk_format(l.b->block, type, r.s->ENCRY_ID, r.lsn, true);
        blk_insert_tup(l.b->block, const_cast<uint8_t*>(r1), short(l1));
        if (r2) blk_insert_tup(l.b->block, const_cast<uint8_t*>(r2), short(l2));
    }
    r.s->ROOT_BLK_NO = int16_t(blk);
    raise_hot(r.s, blk);
    bt::replay_looked_at(r);
    save_store_ctl(r.s, false, false);
    return 1;
}

// Sets or clears the delete mark of a row on an older page (items 51, 53); 0 when the
// slot holds no row.
int replay_mark(const void* item, bool del) {
    bt::Replay r;
    int f = find(item, r);
    if (f < 2) return f;
    const uint8_t* it = bytes(item);
    int blk = bt::replay_block(r, it), slot = get_i16(it + 22);
    Latch l(iot::latch(r.s, blk, BUF_LATCH_X));
    if (older(l.b, r.lsn)) {
        LRow row = leaf_try(l.b->block, slot);
        if (!row.p || !iot::is_leaf(l.b->block)) return 0;
        blk_set_change_no(l.b->block, r.lsn);
        mark_deleted(row.p, del);
        if (del) put_be48(row.p + 14, get_u64le(it + 24));
    }
    bt::replay_looked_at(r);
    return 1;
}

}  // namespace

int redo_iot_init(const void* item) {
    bt::Replay r;
    int f = find(item, r);
    if (f < 2) return f;
    const uint8_t* it = bytes(item);
    int blk = bt::replay_block(r, it);
    if (int32_t(get_u32le(it + 24)) != IOT_MIN_ROW_LEN) raise_blk(r.s, blk);
    return put_root(r, blk, BLK_IOT_ROOT, it + 28, IOT_MIN_ROW_LEN, nullptr, 0);
}

int redo_iot_root(const void* item) {
    bt::Replay r;
    int f = find(item, r);
    if (f < 2) return f;
    const uint8_t* it = bytes(item);
    int blk = bt::replay_block(r, it);
    int type = int(get_u32le(it + 24)), l1 = get_i16(it + 28), n = get_i16(it + 30);
    if ((type != BLK_IOT_SPLIT && type != BLK_IOT_REBUILD) || l1 != BT_MIN_NLROW || n < BT_MIN_NLROW ||
        n > IOT_NLROW_MAX)
        raise_blk(r.s, blk);
    return put_root(r, blk, type, it + 32, l1, it + 38, n);
}

int redo_iot_insert(const void* item) {
    return bt::replay_insert(item, kind, get_i16(bytes(item) + 24), BT_MIN_NLROW, 26);
}

int redo_iot_update(const void* item) {
    bt::Replay r;
    int f = find(item, r);
    if (f < 2) return f;
    const uint8_t* it = bytes(item);
    int len = get_i16(it + 24);
    if (len < BT_MIN_NLROW || len > g_blk_size - BLK_HEADER_SIZE - 4) raise_blk(r.s, bt::replay_block(r, it));
    return bt::replay_change(r, kind, item, replace_row);
}

int redo_iot_split1(const void* item) { return bt::replay_split1(item, kind); }

int redo_iot_split2(const void* item) {
    return bt::replay_split2(item, kind, get_i16(bytes(item) + 22), get_i16(bytes(item) + 24));
}

int redo_iot_mark_del(const void* item) { return replay_mark(item, true); }
int redo_iot_undel(const void* item) { return replay_mark(item, false); }

int redo_iot_del(const void* item) {
    bt::Replay r;
    int f = find(item, r);
    if (f < 2) return f;
    const uint8_t* it = bytes(item);
    int blk = bt::replay_block(r, it), slot = get_i16(it + 22);
    Latch l(iot::latch(r.s, blk, BUF_LATCH_X));
    if (older(l.b, r.lsn)) {
        if (slot < 0 || slot >= blk_slot_count(l.b->block)) return 0;
        blk_set_change_no(l.b->block, r.lsn);
        blk_delete_nth_tup_i(l.b->block, slot);
    }
    bt::replay_looked_at(r);
    return 1;
}

// ---------------------------------------------------------------- undo appliers

namespace {

// The store an undo item names, when it is a live let with a chunk.
Store* undo_store(uint32_t sto) {
    Store* s = get_store(sto);
    if (!s || s->CHUNK_NO == 0) return nullptr;
    int st = store_state(s);
    return st == STORE_FREE || st == STORE_DROPPED ? nullptr : s;
}

}  // namespace

namespace {

// Marks an inserted row as gone, written by no one, unless it is marked already.
// ship: the row is taken back outside a rollback, so the copies are told too (as a mark
// without undo; each copy's own rollback reaches its own undo items).
void unmake_insert(Store* s, int blk, int slot, uint64_t rid, bool ship = false) {
    if (blk < 0 || blk > store_hot_blk(s)) return;
    Latch l(iot_repos(s, iot::latch(s, blk, BUF_LATCH_X), blk, slot, rid));
    if (!l.b) return;
    LRow r = leaf_at(s, blk, l.b->block, slot);
    if (is_deleted(r.p)) return;
    if (ship) sync_iot_delete(s, short(blk), short(slot), IOT_F_NO_UNDO);
    // The rolled-back row is written by no one: with a writer every reader counts as
    // finished it is passed over at once, even while the rolling-back transaction runs.
    const uint64_t nobody = 0;
    MutexGuard g(op_mutex1(s->STORE_NO));
    uint64_t cn = next_lsn(s);
    if (!bt::is_tmp(s)) {
        blk_set_change_no(l.b->block, cn);
        buff_changed(l.b, xlog_reg_iot_mkdel(cn, s->STORE_NO, blk, slot, nobody));
    }
    put_u64le(r.p + 6, UNDO_NO_POS);
    put_be48(r.p + 14, nobody);
    mark_deleted(r.p, true);
}

}  // namespace

bool undo_iot_insert(const void* item, int len) {
    if (len < UNDO_IOT_INSERT_SIZE) return false;
    const uint8_t* it = bytes(item);
    Store* s = undo_store(get_u32le(it + 36));
    if (!s) return true;
    unmake_insert(s, get_i16(it + 40), get_i16(it + 42), get_u64le(it + 44));
    return true;
}

void take_back_iot_insert(Store* s, const ROWID& id) {
    int blk = int16_t(uint16_t(id.addr >> 16)), slot = int16_t(uint16_t(id.addr));
    unmake_insert(s, blk, slot, id.rec_id, true);
    trans_count_delete(s);
}

bool undo_iot_update(const void* item, int len) {
    if (len < 54) return false;
    const uint8_t* it = bytes(item);
    int n = get_i16(it + 52);
    if (n < IOT_MIN_ROW_LEN || 54 + n > len) return false;
    Store* s = undo_store(get_u32le(it + 36));
    if (!s) return true;
    int blk = get_i16(it + 40), slot = get_i16(it + 42);
    uint64_t rid = get_u64le(it + 44);
    if (blk < 0 || blk > store_hot_blk(s)) return true;
    Buffer* b = iot_repos(s, iot::latch(s, blk, BUF_LATCH_X), blk, slot, rid);
    if (!b) return true;
    return replace_iot_row(s, blk, b, slot, it + 54, n) == 0;
}

bool undo_iot_mkdel(const void* item, int len) {
    if (len < UNDO_IOT_DEL_SIZE) return false;
    const uint8_t* it = bytes(item);
    Store* s = undo_store(get_u32le(it + 52));
    if (!s) return true;
    int blk = get_i16(it + 56), slot = get_i16(it + 58);
    uint64_t rid = get_u64le(it + 60);
    if (blk < 0 || blk > store_hot_blk(s)) return true;
    Latch l(iot_repos(s, iot::latch(s, blk, BUF_LATCH_X), blk, slot, rid));
    if (!l.b) return true;
    LRow r = leaf_at(s, blk, l.b->block, slot);
    // Only a row still marked deleted by the transaction being undone is ours to restore.
    if (!is_deleted(r.p) || row_tid(r.p) != undo_item_tid(it)) return true;
    MutexGuard g(op_mutex1(s->STORE_NO));
    uint64_t cn = next_lsn(s);
    if (!bt::is_tmp(s)) {
        blk_set_change_no(l.b->block, cn);
        buff_changed(l.b, xlog_reg_iot_undel(cn, s->STORE_NO, blk, slot));
    }
    // Put back the undo pointer too: it still names the delete's own item, and an older
    // snapshot must reach the version the previous writer left behind.
    put_u64le(r.p + 6, get_u64le(it + 44));
    put_be48(r.p + 14, get_u64le(it + 36));
    mark_deleted(r.p, false);
    return true;
}

void reg_iot_appliers() {
    static const struct {
        uint16_t code;
        RedoApplier fn;
    } table[] = {
        {XC_IOT_INIT, redo_iot_init},     {XC_IOT_ROOT, redo_iot_root},     {XC_IOT_INSERT, redo_iot_insert},
        {XC_IOT_SPLIT1, redo_iot_split1}, {XC_IOT_SPLIT2, redo_iot_split2}, {XC_IOT_MKDEL, redo_iot_mark_del},
        {XC_IOT_DEL, redo_iot_del},       {XC_IOT_UNDEL, redo_iot_undel},   {XC_IOT_UPDATE, redo_iot_update},
    };
    for (const auto& e : table) redo_register_applier(e.code, e.fn);
    undo_register_applier(UNDO_IOT_INSERT, undo_iot_insert);
    undo_register_applier(UNDO_IOT_UPDATE, undo_iot_update);
    undo_register_applier(UNDO_IOT_DEL, undo_iot_mkdel);
}
