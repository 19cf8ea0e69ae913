// undo_log.cpp: a transaction's undo log: writing items (whole or in pieces) into its
// chain of undo blocks with their redo items 94 and 95, reading them back against their
// owner, the rollback walks, the appliers' registry, and the start-up roll-back.
// A block is changed only under its exclusive latch and logged before it is released;
// a read trusts no length or link of a block it did not check (DESIGN-undo.md "Undo", U1-U3).
#include <string.h>

#include <algorithm>
#include <vector>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "core/base/sv_assert.h"
#include "core/base/thd.h"
#include "crypto/encryptor.h"
#include "txn/redo_codes.h"
#include "txn/redo/redo_record.h"
#include "txn/storage_seam.h"
#include "txn/trans.h"
#include "txn/undo/undo.h"
#include "txn/undo/undo_int.h"

uint16_t undo_item_code(const void* item) { return get_u16le(static_cast<const uint8_t*>(item)); }
uint64_t undo_item_prev(const void* item) { return get_u64le(static_cast<const uint8_t*>(item) + 16); }
uint64_t undo_item_tid(const void* item) { return get_u64le(static_cast<const uint8_t*>(item) + 24); }
int32_t undo_item_cmd(const void* item) { return int32_t(get_u32le(static_cast<const uint8_t*>(item) + 32)); }
bool undo_item_moved(const void* item) { return (static_cast<const uint8_t*>(item)[2] & 1) != 0; }
void undo_mark_moved(void* item) { static_cast<uint8_t*>(item)[2] |= 1; }
uint32_t undo_savepoint_cmd(const void* item) { return get_u32le(static_cast<const uint8_t*>(item) + 4); }
void undo_item_head(void* item, uint16_t code, uint64_t prev, uint64_t tid, int32_t cmd) {
    uint8_t* p = static_cast<uint8_t*>(item);
    memset(p, 0, UNDO_ITEM_HEAD_SIZE);
    put_u16le(p, code);
    put_u64le(p + 16, prev);
    put_u64le(p + 24, tid);
    put_u32le(p + 32, uint32_t(cmd));
}

int undo_blk_encryptor() {
    const char* key;
    int len;
    return get_encryptor_key(ENCRYPTOR_SYS_ID, &key, &len) ? ENCRYPTOR_SYS_ID : 0;
}

void undo_blk_clear(uint8_t* page) {
    memset(page, 0, UNDO_BLK_CLEAR);
    page[UB_ENCRY] = uint8_t(undo_blk_encryptor());
}

void undo_release_held_to(int mark) {
    Thd* thd = _curr_thd;
    if (!thd) return;
    while (thd->held_count > mark) {
        HeldRes h = thd->held[--thd->held_count];
        if (h.kind == HELD_MUTEX) pthread_mutex_unlock(static_cast<pthread_mutex_t*>(h.res));
        else if (h.kind == HELD_BUF_LATCH && thd_release_latch_hook) thd_release_latch_hook(h.res);
    }
}

namespace {

UndoApplier appliers[256];

// A kind beyond the table (114 to 255) that a test registered: its items are undone like
// the table's; without an applier such a code stays a code that applies nothing.
bool registered_extra(uint16_t code) { return code > UNDO_OPEN_OBJ && code < 256 && appliers[code]; }

int entry_room() { return g_blk_size - UNDO_BLK_ENTRY_OFF; }

// The blocks are the buffer pool's (txn_storage_ops); the bytes on them are this folder's.
// An exclusive latch on block blk of space, its page in *page (fresh: a block not cached is
// zero-filled, not read); raises ERR_SBLK_ERROR at level 7 when the block cannot be read.
Buffer* latch_undo_blk(int space, int blk, uint8_t** page, bool fresh = false) {
    Buffer* b = txn_storage_ops->latch_blk(space, blk, true, fresh, page);
    if (!b) om_raise(ERR_LVL_SYSEX, ERR_SBLK_ERROR, my_node_id, space, blk);
    return b;
}
// A shared latch, its page in *page; null when the block cannot be read.
Buffer* share_undo_blk(int space, int blk, const uint8_t** page) {
    uint8_t* p = nullptr;
    Buffer* b = txn_storage_ops->latch_blk(space, blk, false, false, &p);
    *page = p;
    return b;
}
void unlatch(Buffer* b) { txn_storage_ops->unlatch_blk(b, 1); }

// The ids the undo items and heads of the thread's current transaction carry.
TransCtl* owner() {
    TransCtl* t = _curr_thd ? _curr_thd->trans : nullptr;
    if (!t) om_raise(ERR_LVL_SYSEX, ERR_NO_SUPPORT);
    return t;
}

struct UndoWriting {
    Thd* t;
    uint8_t old;
    UndoWriting() : t(_curr_thd), old(t ? t->undo_writing : 0) {
        if (t) t->undo_writing = 1;
    }
    ~UndoWriting() {
        if (t) t->undo_writing = old;
    }
};

// Entries that carry no value of a row (markers, an insert's row address, a row count)
// go into the redo log as they are; every other one (old row images, changed columns,
// keys, large-object bytes, the pieces of long items) is sealed with the undo blocks'
// encryptor, so the log holds no clear copy of an old version. Sealing keys a stream per
// entry, so it is paid only once a table can be encrypted: once the registry holds an
// encryptor besides the system one.
bool entry_is_sealed(const uint8_t* a) {
    const uint16_t code = get_u16le(a);
    if (code == UNDO_CMD_BEGIN || code == UNDO_SAVEPOINT || code == UNDO_HEAP_INSERT || code == UNDO_ROW_NUM)
        return false;
    const char* key;
    int len;
    return get_encryptor_key(ENCRYPTOR_SYS_ID + 1, &key, &len);
}

// Writes one entry of a + b bytes at the used offset of the current block; its offset.
int write_entry(UndoLog* log, uint64_t tid, const uint8_t* a, int alen, const uint8_t* b, int blen) {
    int len = alen + blen;
    int e = len + 2;
    int off = log->used;
    SV_ASSERT(e <= entry_room() - off);
    thread_local std::vector<uint8_t> item;
    item.resize(size_t(XUNDO_DATA_HEAD_SIZE + e));
    uint8_t* it = item.data();
    memset(it, 0, XUNDO_DATA_HEAD_SIZE);
    put_u16le(it, XC_UNDO_DATA);
    put_u32le(it + 16, log->cur_space);
    put_u32le(it + 20, uint32_t(log->cur_blk));
    put_u64le(it + 24, tid);
    put_u16le(it + 32, uint16_t(off));
    put_u16le(it + 34, uint16_t(e));
    put_u16le(it + 36, uint16_t(len));
    memcpy(it + 38, a, size_t(alen));
    if (blen) memcpy(it + 38 + alen, b, size_t(blen));
    uint8_t* p;
    Buffer* buf = latch_undo_blk(log->cur_space, log->cur_blk, &p);
    const int encryptor = undo_blk_encryptor();
    p[UB_ENCRY] = uint8_t(encryptor);
    put_u64le(p + UB_TID, tid);
    memcpy(p + UNDO_BLK_ENTRY_OFF + off, it + XUNDO_DATA_HEAD_SIZE, size_t(e));
    put_u32le(p + UB_NEXT_SPACE, 0);
    put_u32le(p + UB_NEXT_BLK, 0);
    put_u16le(p + UB_USED, uint16_t(off + e));
    const uint16_t ilen = uint16_t(XUNDO_DATA_HEAD_SIZE + e);
    uint64_t xpos = encryptor && entry_is_sealed(a) ? reg_redo_item_enc(it, ilen, encryptor) : reg_redo_item(it, ilen);
    txn_storage_ops->blk_changed(buf, xpos);
    unlatch(buf);
    log->used = uint16_t(off + e);
    return off;
}

void take_block(UndoLog* log) {
    uint8_t* p;
    Buffer* b = latch_undo_blk(log->cur_space, log->cur_blk, &p, true);
    undo_blk_clear(p);
    unlatch(b);
    log->used = 0;
}

void append_undo_log(UndoLog* log, TransCtl* t) {
    UndoUnitRec r;
    int old_space = log->cur_space, old_blk = log->cur_blk;
    int nu = alloc_undo_unit(log->cur_unit, &r);
    log->prev_unit = log->cur_unit;
    log->cur_unit = nu;
    set_undo_head(log->head, t->trans_id, t->root_nid, t->root_trans_id, nu);
    uint8_t it[XUNDO_BLK_LK_SIZE] = {};
    put_u16le(it, XC_UNDO_BLK_LINK);
    put_u32le(it + 16, uint32_t(old_space));
    put_u32le(it + 20, uint32_t(old_blk));
    put_u32le(it + 24, uint32_t(r.space));
    put_u32le(it + 28, uint32_t(r.blk));
    uint8_t* p;
    Buffer* b = latch_undo_blk(old_space, old_blk, &p);
    put_u32le(p + UB_NEXT_SPACE, uint32_t(r.space));
    put_u32le(p + UB_NEXT_BLK, uint32_t(r.blk));
    uint64_t xpos = reg_redo_item(it, sizeof it);
    txn_storage_ops->blk_changed(b, xpos);
    unlatch(b);
    log->cur_space = uint16_t(r.space);
    log->cur_blk = r.blk;
    take_block(log);
}

// The checked entry at off of a latched block: its length, or -1 when it does not lie
// inside the used bytes.
int entry_len(const uint8_t* p, int off) {
    int used = get_u16le(p + UB_USED);
    if (used > entry_room() || off < 0 || off + 2 > used) return -1;
    int len = get_u16le(p + UNDO_BLK_ENTRY_OFF + off);
    if (len < 2 || off + 2 + len > used) return -1;
    return len;
}

// Reads the item at *pos; prefix 4 puts the u16 length and two bytes in front.
void* read_item(uint64_t* pos, uint64_t tid, int prefix) {
    uint64_t p0 = *pos;
    *pos = UNDO_NO_POS;
    if (p0 == 0 || p0 == UNDO_NO_POS || p0 == UNDO_GONE_POS) return nullptr;
    int space = undo_pos_space(p0), blk = undo_pos_blk(p0), off = undo_pos_off(p0);
    if (!txn_storage_ops->is_undo_space(space)) return nullptr;
    const uint8_t* pg;
    Buffer* b = share_undo_blk(space, blk, &pg);
    if (!b) return nullptr;
    int len = get_u64le(pg + UB_TID) == tid ? entry_len(pg, off) : -1;
    const uint8_t* e = pg + UNDO_BLK_ENTRY_OFF + off + 2;
    if (len < UNDO_ITEM_HEAD_SIZE && !(len >= UNDO_PIECE_HEAD_SIZE && get_u16le(e) == UNDO_PIECE)) {
        unlatch(b);
        return nullptr;
    }
    if (get_u16le(e) != UNDO_PIECE) {
        auto* out = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(prefix + len)));
        if (prefix) {
            put_u16le(out, uint16_t(len));
            put_u16le(out + 2, 0);
        }
        memcpy(out + prefix, e, size_t(len));
        unlatch(b);
        *pos = p0;
        return out;
    }
    // A long item: its first piece here, every further piece the first entry of the
    // next block of the chain, each checked against its owner and the bytes still due.
    int n = get_u16le(e + 2), total = get_u16le(e + 4);
    if (n != len - UNDO_PIECE_HEAD_SIZE || total < UNDO_ITEM_HEAD_SIZE || n > total) {
        unlatch(b);
        return nullptr;
    }
    auto* out = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(prefix + total)));
    if (prefix) {
        put_u16le(out, uint16_t(total));
        put_u16le(out + 2, 0);
    }
    memcpy(out + prefix, e + UNDO_PIECE_HEAD_SIZE, size_t(n));
    int got = n;
    int ns = int(get_u32le(pg + UB_NEXT_SPACE)), nb = int(get_u32le(pg + UB_NEXT_BLK));
    unlatch(b);
    while (got < total) {
        bool ok = false;
        if (txn_storage_ops->is_undo_space(ns) && (b = share_undo_blk(ns, nb, &pg)) != nullptr) {
            int l2 = get_u64le(pg + UB_TID) == tid ? entry_len(pg, 0) : -1;
            e = pg + UNDO_BLK_ENTRY_OFF + 2;
            if (l2 >= UNDO_PIECE_HEAD_SIZE && get_u16le(e) == UNDO_PIECE) {
                int n2 = get_u16le(e + 2), r2 = get_u16le(e + 4);
                if (n2 == l2 - UNDO_PIECE_HEAD_SIZE && r2 == total - got && n2 <= r2 && n2 > 0) {
                    memcpy(out + prefix + got, e + UNDO_PIECE_HEAD_SIZE, size_t(n2));
                    got += n2;
                    ok = true;
                }
            }
            ns = int(get_u32le(pg + UB_NEXT_SPACE));
            nb = int(get_u32le(pg + UB_NEXT_BLK));
            unlatch(b);
        }
        if (!ok) {
            // The chain was broken (a block reused by another transaction): the walk
            // may go on at the item's previous position when the header is whole.
            if (n >= 24) *pos = undo_item_prev(out + prefix);
            mc_free(out);
            return nullptr;
        }
    }
    *pos = p0;
    return out;
}

}  // namespace

uint64_t write_undo_item(UndoLog* log, const void* item, int len) {
    UndoWriting flag;
    TransCtl* t = owner();
    const uint8_t* src = static_cast<const uint8_t*>(item);
    if (len < UNDO_ITEM_HEAD_SIZE || len > 65535) om_raise(ERR_LVL_SYSEX, ERR_NO_SUPPORT);
    if (log->head == 0) {
        UndoUnitRec r;
        int u = alloc_undo_unit(0, &r);
        log->cur_unit = u;
        log->prev_unit = 0;
        log->cur_space = uint16_t(r.space);
        log->cur_blk = r.blk;
        log->head = alloc_undo_head(t->trans_id, t->root_nid, t->root_trans_id, u);
        take_block(log);
    } else if (log->head < 0) {
        log->head = -log->head;
        set_undo_head(log->head, t->trans_id, t->root_nid, t->root_trans_id, log->cur_unit);
    }
    int room = entry_room();
    int free_bytes = room - log->used;
    if (len + 2 <= free_bytes)
        return undo_pos(log->cur_space, log->cur_blk, write_entry(log, t->trans_id, src, len, nullptr, 0));
    if (free_bytes < UNDO_PIECE_MIN_FREE) {
        append_undo_log(log, t);
        if (len + 2 <= room)
            return undo_pos(log->cur_space, log->cur_blk, write_entry(log, t->trans_id, src, len, nullptr, 0));
    }
    uint64_t first = 0;
    int rest = len;
    while (rest > 0) {
        int f = room - log->used;
        if (rest + 18 > f && f < UNDO_PIECE_MIN_FREE) {
            append_undo_log(log, t);
            f = room;
        }
        int n = std::min(rest, f - 18);
        uint64_t here = undo_pos(log->cur_space, log->cur_blk, log->used);
        if (!first) first = here;
        uint8_t hd[UNDO_PIECE_HEAD_SIZE] = {};
        put_u16le(hd, UNDO_PIECE);
        put_u16le(hd + 2, uint16_t(n));
        put_u16le(hd + 4, uint16_t(rest));
        put_u64le(hd + 8, first);
        (void)write_entry(log, t->trans_id, hd, sizeof hd, src + (len - rest), n);
        rest -= n;
    }
    return first;
}

void* read_undo_item(uint64_t* pos, uint64_t tid) { return read_item(pos, tid, 0); }
void* read_undo_data(uint64_t* pos, uint64_t tid) { return read_item(pos, tid, 4); }

uint64_t get_last_undo_pos(int space, int blk) {
    if (!txn_storage_ops->space_exists(space)) return UNDO_NO_POS;
    const uint8_t* p;
    Buffer* b = share_undo_blk(space, blk, &p);
    if (!b) return UNDO_NO_POS;
    int used = get_u16le(p + UB_USED);
    uint64_t res = UNDO_NO_POS;
    if (used > 0 && used <= entry_room()) {
        for (int off = 0; off < used;) {
            int len = entry_len(p, off);
            if (len < 2) break;
            if (off + 2 + len == used) {
                const uint8_t* e = p + UNDO_BLK_ENTRY_OFF + off + 2;
                uint16_t code = get_u16le(e);
                if (code == UNDO_PIECE && len >= UNDO_PIECE_HEAD_SIZE) res = get_u64le(e + 8);
                else if (code == UNDO_ROW_NUM || (code >= UNDO_CMD_BEGIN && code <= UNDO_OPEN_OBJ) ||
                         registered_extra(code))
                    res = undo_pos(space, blk, off);
                break;
            }
            off += 2 + len;
        }
    }
    unlatch(b);
    return res;
}

UndoApplier undo_register_applier(uint16_t code, UndoApplier fn) {
    if (code > 255) return nullptr;
    UndoApplier old = appliers[code];
    appliers[code] = fn;
    return old;
}

namespace {
// len 0: unknown (the applier gets 0 and reads its own lengths from the item).
int apply_item(const void* item, int len) {
    uint16_t code = undo_item_code(item);
    if (code == UNDO_ROW_NUM) {
        if (len != 0 && len < UNDO_ROW_NUM_SIZE) return -1;
        (void)undo_row_num_item(item);
        return 0;
    }
    if (code < UNDO_ROW_NUM || (code >= 78 && code <= UNDO_SAVEPOINT) ||
        (code > UNDO_OPEN_OBJ && !registered_extra(code)))
        return int(code) - 77;
    Thd* thd = _curr_thd;
    int mark = thd ? thd->held_count : 0;
    try {
        UndoApplier fn = appliers[code];
        // A code whose access method registered no applier (a unit test without it) has
        // nothing that could take the change back: a failure of the rollback, said so in
        // the error log.
        if (!fn) om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        if (!fn(item, len)) om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        return 0;
    } catch (OMEx& e) {
        undo_release_held_to(mark);
        reg_sys_trace("UNDO_ERR", "undo item(%d) of trans %ld not applied, errno:%d", int(code),
                      long(undo_item_tid(item)), e.number);
        clear_error_slot();
        return -1;
    }
}
}  // namespace

int do_undo_item(const void* item) { return apply_item(item, 0); }

namespace {
enum WalkKind { WALK_ALL, WALK_TO_LEVEL, WALK_CMD };

// Moved items a partial walk has met, newest first: each is taken back or kept once the
// walk knows where it stops.
using MovedItems = std::vector<std::vector<uint8_t>>;

// At the walk's stop: the moved items of the work being undone are taken back (in the
// order met), the others go to the chain's new end, oldest first, so that a later
// rollback still finds them. undo(cmd): whether a change of command cmd is undone.
template <typename Undo>
void settle_moved(TransCtl* ctl, MovedItems& moved, Undo undo) {
    for (auto& m : moved)
        if (undo(uint32_t(undo_item_cmd(m.data())))) (void)apply_item(m.data(), int(m.size()));
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        if (undo(uint32_t(undo_item_cmd(it->data())))) continue;
        MutexGuard g(trans_op_mutex(ctl));
        put_u64le(it->data() + 16, ctl->last_undo_pos);
        ctl->last_undo_pos = write_undo_item(&ctl->undo_log, it->data(), int(it->size()));
    }
    moved.clear();
}

void walk(TransCtl* ctl, WalkKind kind, int32_t arg) {
    uint64_t p = ctl->last_undo_pos;
    MovedItems moved;
    for (;;) {
        if (p == UNDO_NO_POS || p == 0) break;
        uint64_t q = p;
        auto* d = static_cast<uint8_t*>(read_undo_data(&q, ctl->trans_id));
        if (!d) break;
        const uint8_t* it = d + 4;
        uint16_t code = undo_item_code(it);
        if ((code < 99 && code != UNDO_ROW_NUM) || undo_item_tid(it) != ctl->trans_id) {
            mc_free(d);
            break;
        }
        uint64_t prev = undo_item_prev(it);
        if (code == UNDO_ROW_NUM) {
            // written by a commit before it applied any count: nothing to take back here
            mc_free(d);
            p = prev;
            ctl->last_undo_pos = p;
            continue;
        }
        if (kind != WALK_ALL && undo_item_moved(it)) {
            // its place says nothing of when its change was made: decided at the stop
            moved.emplace_back(it, it + get_u16le(d));
            mc_free(d);
            p = prev;
            ctl->last_undo_pos = p;
            continue;
        }
        if (kind == WALK_TO_LEVEL && code == UNDO_SAVEPOINT && int16_t(undo_item_cmd(it)) == arg) {
            ctl->last_undo_pos = p;
            const uint32_t at = undo_savepoint_cmd(it);
            mc_free(d);
            // a marker of unknown command: everything after it is undone, as before
            settle_moved(ctl, moved, [at](uint32_t cmd) { return at == 0 || cmd > at; });
            return;
        }
        if (kind == WALK_CMD) {
            // The command's begin marker goes with it; a savepoint's marker stays, since
            // a rollback to that savepoint must still stop there (removed, it would undo
            // the work before the savepoint too).
            const auto undo = [arg](uint32_t cmd) { return cmd >= uint32_t(arg); };
            if (code == UNDO_CMD_BEGIN || code == UNDO_SAVEPOINT) {
                ctl->last_undo_pos = code == UNDO_CMD_BEGIN ? prev : p;
                mc_free(d);
                settle_moved(ctl, moved, undo);
                return;
            }
            if (undo_item_cmd(it) != arg) {
                mc_free(d);
                settle_moved(ctl, moved, undo);
                return;
            }
        }
        (void)apply_item(it, get_u16le(d));
        mc_free(d);
        p = prev;
        ctl->last_undo_pos = p;
    }
    ctl->last_undo_pos = UNDO_NO_POS;
    // A command's rollback that ran off the chain (a proxy's chain may hold moved items
    // only) still keeps the moved items of earlier commands.
    if (kind == WALK_CMD) settle_moved(ctl, moved, [arg](uint32_t cmd) { return cmd >= uint32_t(arg); });
    else settle_moved(ctl, moved, [](uint32_t) { return true; });
    ctl->modify_count = 0;
}
}  // namespace

void undo_trans(TransCtl* ctl) { walk(ctl, WALK_ALL, 0); }
void undo_trans_to(TransCtl* ctl, int level) { walk(ctl, WALK_TO_LEVEL, int16_t(level)); }
void undo_cmd(TransCtl* ctl, uint32_t cmd_id) { walk(ctl, WALK_CMD, int32_t(cmd_id)); }

void reset_undo_log(UndoLog* log) {
    if (log->head > 0 && log->cur_unit) {
        reset_undo_head(log->head);
        txn_storage_ops->drop_blk_dirty(log->cur_space, log->cur_blk);
        if (log->prev_unit) {
            for (int u = trunc_undo_unit(log->cur_unit); u > 0;) u = free_undo_unit(u, true);
            log->prev_unit = 0;
        }
        log->used = 0;
        log->head = -log->head;
    }
}

void destroy_undo_log(UndoLog* log) {
    int h = log->head < 0 ? -log->head : log->head;
    for (int u = log->cur_unit; u > 0;) u = free_undo_unit(u, true);
    if (h) free_undo_head(h);
    *log = UndoLog{};
}

// --- appliers of codes 94 and 95 (roll-forward)
int redo_undo_blk_link(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    uint8_t* p;
    Buffer* b = txn_storage_ops->latch_blk(int(get_u32le(it + 16)), int(get_u32le(it + 20)), true, false, &p);
    if (!b) return 0;
    memcpy(p + UB_NEXT_SPACE, it + 24, 8);
    unlatch(b);
    return 1;
}

int redo_undo_data(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    int off = get_u16le(it + 32), len = get_u16le(it + 34);
    // A length that does not fit the block is a damaged log, never copied.
    if (off + len > entry_room()) return 0;
    uint8_t* p;
    Buffer* b = txn_storage_ops->latch_blk(int(get_u32le(it + 16)), int(get_u32le(it + 20)), true, false, &p);
    if (!b) return 0;
    p[UB_ENCRY] = uint8_t(undo_blk_encryptor());
    put_u64le(p + UB_TID, get_u64le(it + 24));
    memcpy(p + UNDO_BLK_ENTRY_OFF + off, it + XUNDO_DATA_HEAD_SIZE, size_t(len));
    memset(p + UB_NEXT_SPACE, 0, 8);
    put_u16le(p + UB_USED, uint16_t(off + len));
    unlatch(b);
    return 1;
}

// --- the start-up roll-back
namespace {
// Calls fn(h, record) for every used head that names a transaction, in list order; the
// walk is bounded, so a damaged list that loops ends. The next link is read before fn.
template <class Fn>
void for_each_used_head(Fn fn) {
    UndoHeadRec anchor;
    load_undo_head(0, &anchor);
    int guard = 0;
    for (int h = anchor.next; h > 1 && guard < UNDO_HEAD_BLOCKS * 512; guard++) {
        UndoHeadRec r;
        load_undo_head(h, &r);
        int next = r.next;
        if (r.tid) fn(h, r);
        h = next;
    }
}
}  // namespace

void undo_open_trans_ids(std::vector<uint64_t>* out) {
    for_each_used_head([&](int, const UndoHeadRec& r) { out->push_back(r.tid); });
}

void undo_reset_heads(const uint64_t* tids, int n) {
    std::vector<uint64_t> settled(tids, tids + n);
    std::sort(settled.begin(), settled.end());
    std::vector<int> heads;
    for_each_used_head([&](int h, const UndoHeadRec& r) {
        if (std::binary_search(settled.begin(), settled.end(), r.tid)) heads.push_back(h);
    });
    for (int h : heads) reset_undo_head(h);
}

namespace {
// The newest item of tid in a unit's block; none when the block is not the
// transaction's: a unit taken just before a crash keeps its last owner's bytes until its
// first entry is written, and the log may hold the head's move to it without that entry.
uint64_t newest_pos_of(int space, int blk, uint64_t tid) {
    if (!txn_storage_ops->space_exists(space)) return UNDO_NO_POS;
    const uint8_t* pg;
    Buffer* b = share_undo_blk(space, blk, &pg);
    if (!b) return UNDO_NO_POS;
    bool own = get_u64le(pg + UB_TID) == tid;
    unlatch(b);
    return own ? get_last_undo_pos(space, blk) : UNDO_NO_POS;
}

// A start-up roll-back that cannot read its transaction's next item would leave that
// transaction half applied: the start stops, naming the block, before anything is served.
[[noreturn]] void rollback_cannot_go_on(uint64_t tid, uint64_t pos, const char* why) {
    reg_sys_event("UndoMaint", "SYSTEM", "",
                  "rollback of transaction %lu stopped at undo space %d block %d offset %d: %s", (unsigned long)tid,
                  undo_pos_space(pos), undo_pos_blk(pos), undo_pos_off(pos), why);
    om_raise(ERR_LVL_SYSEX, ERR_SBLK_ERROR, my_node_id, undo_pos_space(pos), undo_pos_blk(pos));
    __builtin_unreachable();
}
}  // namespace

bool undo_adopt_log(uint64_t tid, UndoLog* log, uint64_t* last_pos) {
    int head = 0;
    UndoHeadRec rec{};
    for_each_used_head([&](int h, const UndoHeadRec& r) {
        if (!head && r.tid == tid) {
            head = h;
            rec = r;
        }
    });
    if (!head || rec.unit <= 0) return false;
    UndoUnitRec cur;
    load_undo_unit(rec.unit, &cur);
    *log = UndoLog{};
    log->head = head;
    log->cur_unit = rec.unit;
    log->prev_unit = cur.next;
    log->cur_space = uint16_t(cur.space);
    log->cur_blk = cur.blk;
    // The current block's used bytes, when it is the transaction's (a unit taken just
    // before a crash may still hold its last owner's bytes: nothing of this log is there).
    const uint8_t* pg;
    if (txn_storage_ops->space_exists(cur.space)) {
        if (Buffer* b = share_undo_blk(cur.space, cur.blk, &pg)) {
            const int used = get_u16le(pg + UB_USED);
            if (get_u64le(pg + UB_TID) == tid && used <= entry_room()) log->used = uint16_t(used);
            unlatch(b);
        }
    }
    // The newest item, found as the start-up roll-back finds it.
    uint64_t p = UNDO_NO_POS;
    for (int u = rec.unit, steps = 0; u > 0 && p == UNDO_NO_POS && steps < 2; steps++) {
        UndoUnitRec ur;
        load_undo_unit(u, &ur);
        p = newest_pos_of(ur.space, ur.blk, tid);
        u = ur.next;
    }
    *last_pos = p;
    return true;
}

int undo_log_rollback(const uint64_t* committed, int n) {
    int undone = 0;
    for_each_used_head([&](int, const UndoHeadRec& r) {
        if (!std::binary_search(committed, committed + n, r.tid)) {
            // The newest item: in the head's unit, or in the unit before it when the
            // newest block was taken but not written yet.
            uint64_t p = UNDO_NO_POS;
            for (int u = r.unit, steps = 0; u > 0 && p == UNDO_NO_POS && steps < 2; steps++) {
                UndoUnitRec ur;
                load_undo_unit(u, &ur);
                p = newest_pos_of(ur.space, ur.blk, r.tid);
                u = ur.next;
            }
            bool newest = true;
            while (p != UNDO_NO_POS) {
                uint64_t q = p;
                auto* d = static_cast<uint8_t*>(read_undo_data(&q, r.tid));
                if (!d) {
                    // The newest item may be a long one whose later pieces the crash cut
                    // off: its change was never logged (that comes after the whole item),
                    // so the walk goes on at its previous item. Anywhere else the chain
                    // is broken.
                    if (newest && q != UNDO_NO_POS) {
                        p = q;
                        newest = false;
                        continue;
                    }
                    rollback_cannot_go_on(r.tid, p, "the item cannot be read");
                }
                newest = false;
                const uint8_t* it = d + 4;
                uint16_t code = undo_item_code(it);
                if ((code < 99 && code != UNDO_ROW_NUM) || undo_item_tid(it) != r.tid) {
                    mc_free(d);
                    rollback_cannot_go_on(r.tid, p, "the item is not the transaction's");
                }
                p = undo_item_prev(it);
                (void)apply_item(it, get_u16le(d));
                mc_free(d);
            }
            undone++;
        }
    });
    return undone;
}
