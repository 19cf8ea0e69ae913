// bldin_store.cpp: the store maintenance routines: moving a copy of a global store to
// another node, declaring a local store copy or a data tablespace failed, and tracing a
// store's chain of overflow blocks. They act on the storage of this node directly, so
// only the built-in administrator in the SYSTEM database may call them.
#include <stdio.h>
#include <string.h>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/threads/event_centre.h"
#include "core/base/log.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "pl/bldin/bldin_int.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_maint.h"
#include "storage/space/tablespace.h"
#include "storage/storage_init.h"
#include "storage/store/store.h"
#include "txn/lock/lock.h"

namespace {

constexpr uint32_t LAST_SYSTEM_STORE = 34;  // stores up to this number are the server's own
constexpr int MAX_COPY_INDEX = 2;
constexpr int FIXED_GSTORES_PER_GROUP = 200;  // the first records of every group never move
constexpr uint64_t STORE_LOCK = 0x6000000000000000ull;
constexpr uint64_t STORE_CTL_LOCK = 0x7000000000000000ull;
constexpr int STORE_LOCK_WAIT_MS = 5000;
constexpr int OV_NEXT_STO_OFF = 20;  // overflow block header: next store, then its block
constexpr int OV_NEXT_BLK_OFF = 18;
constexpr int MAX_SPACE_ID = 1024;
constexpr uint64_t OBJ_LOCK = 0x3000000000000000ull;
constexpr uint64_t GROUP_LOCK = 0xB000000000000000ull;
constexpr int OBJ_LOCK_WAIT_MS = 500;

void set_text(OMVar* result, const char* text) { var_set_bytes(result, text, uint32_t(strlen(text))); }

Store* existing_store(uint32_t sto) {
    Store* s = get_store(sto);
    if (!s) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    return s;
}

// A lock of the calling transaction (cluster-wide in S, else node-local in X); false when
// not granted in time, a conflict or time-out included.
bool try_lock(uint64_t id, int wait_ms, bool cluster_wide) {
    try {
        int r = cluster_wide ? glock(id, LOCK_S, wait_ms) : lock(id, LOCK_X, wait_ms);
        return r != LOCK_NOT_GRANTED;
    } catch (OMEx& e) {
        if (e.level > ERR_LVL_DLOCK) throw;
        clear_error_slot();
        return false;
    }
}

int space_block(const Store* s, int blk) { return s->CHUNK_NO * (g_chunk_size / g_blk_size) + blk; }

}  // namespace

// Moves one copy of a global store to another node; every refusal, and a move that could
// not start, answers "ERR:para error.".
void bldin_migrate_store(OMVar* args, OMVar* result) {
    bldin_check_admin();
    char refused[32];
    snprintf(refused, sizeof refused, "ERR:%s", "para error.");
    set_text(result, refused);
    if (arg_null(&args[0]) || arg_null(&args[1]) || arg_null(&args[2])) return;
    const uint32_t gsto = uint32_t(arg_i4(&args[0]));
    const int copy = arg_i4(&args[1]);
    const int target = arg_i4(&args[2]);
    if (target < 1 || target > clu_node_num) return;
    GStore g{};
    if (!cache_get_gstore(gsto, g) || gsto_store_num(g) < 1) return;
    if (copy < 0 || copy > MAX_COPY_INDEX) return;
    if ((target & 0xFFFF) == 0 || clu_nodes[target].state != NODE_STATE_ALIVE) return;
    for (int i = 0; i < gsto_store_num(g) && i <= MAX_COPY_INDEX; i++)
        if (g.NODE_ID[i] != 0 && g.STORE_NO[i] != 0 && g.NODE_ID[i] == target) return;
    if (gsto == 0 || gsto_index(gsto, master_grp_num) < uint32_t(FIXED_GSTORES_PER_GROUP)) return;

    // The object's cluster-wide lock keeps its statements off the record, the group lock
    // other moves and repairs of the group; a busy group is refused at once.
    const uint64_t obj_lock = OBJ_LOCK | gsto_key(g);
    const uint64_t group_lock = GROUP_LOCK | uint64_t(gsto_group(gsto, master_grp_num));
    char text[96];
    if (!try_lock(obj_lock, OBJ_LOCK_WAIT_MS, true)) {
        snprintf(text, sizeof text, "obj(%d) lock timeout ", int(g.OBJ_ID));
        return set_text(result, text);
    }
    if (!try_lock(group_lock, 0, false)) {
        gunlock(obj_lock, LOCK_S);
        snprintf(text, sizeof text, "gsto_no(%d) lock timeout ", int(gsto));
        return set_text(result, text);
    }
    // the record may have changed before the locks were granted (a repair, another move):
    // the move works on the record as it is now, and the checks on it hold again
    const uint64_t key = gsto_key(g);
    bool still = lock_cache_get_gstore(gsto, g) && gsto_key(g) == key && gsto_store_num(g) >= 1;
    for (int i = 0; still && i < gsto_store_num(g) && i <= MAX_COPY_INDEX; i++)
        if (g.NODE_ID[i] != 0 && g.STORE_NO[i] != 0 && g.NODE_ID[i] == target) still = false;
    const int src = g.NODE_ID[copy];
    const uint32_t src_sto = g.STORE_NO[copy];
    int rc = -1;
    try {
        if (still) rc = migrate_gstore(g, copy, uint16_t(target));
    } catch (...) {
        unlock(group_lock, LOCK_X);
        gunlock(obj_lock, LOCK_S);
        throw;
    }
    // migrate_gstore answers 0 also when no copy could be made; only a slot that now names
    // the target was moved, anything else must not read as a success
    if (rc == 0 && g.NODE_ID[copy] == target) {
        snprintf(text, sizeof text, "Migrate store gsto=%d src_nid=%d src_sto=%d targ_nid=%d ", int(gsto), src,
                 int(src_sto), target);
        set_text(result, text);
    }
    unlock(group_lock, LOCK_X);
    gunlock(obj_lock, LOCK_S);
}

void bldin_invalid_store(OMVar* args, OMVar*) {
    bldin_check_admin();
    if (arg_null(&args[0]) || arg_null(&args[1])) return;
    const uint32_t sto = uint32_t(arg_i4(&args[0]));
    const uint32_t mode = uint32_t(arg_i4(&args[1]));
    if (sto <= LAST_SYSTEM_STORE || mode > 2) return;
    Store* s = existing_store(sto);
    const uint64_t l1 = STORE_LOCK + sto, l2 = STORE_CTL_LOCK + sto;
    bool held1 = false, held2 = false;
    try {
        held1 = lock(l1, LOCK_X, STORE_LOCK_WAIT_MS) != LOCK_NOT_GRANTED;
        if (held1) held2 = lock(l2, LOCK_X, STORE_LOCK_WAIT_MS) != LOCK_NOT_GRANTED;
        if (held1 && held2) {
            reg_sys_trace("STO_MAINT", "invalid store(sto_no=%d,gsto_no=%d,chunk_no=%d,lsn=%d) mode=%d", int(s->STORE_NO),
                          int(s->GSTO_NO), s->CHUNK_NO, int(uint32_t(s->LSN)), int(mode));
            if (mode == 1) {
                __atomic_sub_fetch(&s->LSN, 1, __ATOMIC_RELAXED);
                store_mark_changed(s);
            } else if (mode == 2) {
                __atomic_fetch_or(&s->flags_b, STO_MEDIA_ERROR, __ATOMIC_RELAXED);
                store_mark_changed(s);
            }
            save_store_ctl(s, true, false);
            report_store_error(int64_t(s->GSTO_NO), int(s->STORE_NO), 0);
        }
    } catch (const OMEx&) {
        // absorbed: the locks go below and the call returns normally
    }
    if (held2) unlock(l2, LOCK_X);
    if (held1) unlock(l1, LOCK_X);
}

void bldin_get_ov_blk(OMVar* args, OMVar*) {
    bldin_check_admin();
    if (arg_null(&args[0])) return;
    const uint32_t first = uint32_t(arg_i4(&args[0]));
    if (first <= LAST_SYSTEM_STORE) return;
    Store* s = existing_store(first);
    uint32_t sto = s->OV_STO_NO;
    int blk = s->OV_BLK_NO;
    Thd* thd = _curr_thd;
    try {
        // A chain that leads back to the starting store ends there.
        while (sto != 0 && sto != first) {
            Store* o = existing_store(sto);
            const int at = space_block(o, blk);
            Buffer* b = lock_space_buff(o->SPACE_ID, at, 1, 0);
            if (!b) {
                report_store_error(int64_t(o->GSTO_NO), int(sto), int16_t(blk));
                om_raise(ERR_LVL_SYSEX, ERR_BLK_ERROR, my_node_id, int(sto), blk);
            }
            reg_sys_trace("OV_INFO", "msto=%d ov(%d,%d)", int(first), int(sto), blk);
            const uint8_t* h = b->block->bytes;
            const uint32_t next = get_u32le(h + OV_NEXT_STO_OFF);
            const int next_blk = int16_t(get_u16le(h + OV_NEXT_BLK_OFF));
            unlock_buff(b, 0, false);
            sto = next;
            blk = next_blk;
        }
    } catch (const OMEx&) {
        FreeAllRs(thd);
    }
}

void bldin_invalid_space(OMVar* args, OMVar*) {
    bldin_check_admin();
    if (arg_null(&args[0])) return;
    const int id = arg_i4(&args[0]);
    if (id < 1 || id > MAX_SPACE_ID || id >= MAX_SPACE_NUM) return;
    Tablespace* ts = all_spaces[id];
    if (!ts || ts->kind != SPACE_DATA || ts->media_err) return;
    try {
        on_space_error_batch(id, 0);
    } catch (const OMEx&) {
        FreeAllRs(_curr_thd);
    }
}
