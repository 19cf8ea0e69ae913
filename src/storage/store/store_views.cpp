// store_views.cpp: rows of SYS_STORES, SYS_FREE_STORES, SYS_DROPPED_STORES and
// SYS_DELAY_STORES. SYS_STORES reads the in-memory table without a lock (a row may show
// a record half changed); the list views hold the system space's mutex for their walk,
// so the lists cannot change under them, and show each record as stored.
#include "storage/store/store_views.h"

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "storage/buffer/buffer.h"
#include "storage/block/row.h"
#include "storage/file/space_table.h"
#include "storage/store/store.h"
#include "storage/store/store_int.h"
#include "types/rows/sysview_row.h"
#include "storage/space/tablespace.h"
#include "types/composite/composite.h"

using namespace sysview;

namespace {

void fill(RowRecord& r, const Store& s) {
    set_int(r.col(0), my_node_id);
    set_int(r.col(1), int64_t(s.STORE_NO));
    set_int(r.col(2), int64_t(s.PREV_NO));
    set_int(r.col(3), int64_t(s.NEXT_NO));
    set_int(r.col(4), int64_t(s.GSTO_NO));
    set_int(r.col(5), s.CHUNK_NO);
    set_int(r.col(6), g_blk_size);
    set_int(r.col(7), space_cpb());
    set_int(r.col(8), s.SPACE_ID);
    set_int(r.col(9), s.HOT_BLK_NO);
    set_int(r.col(10), s.ROOT_BLK_NO);
    set_int(r.col(11), store_type(&s));
    set_int(r.col(12), store_state(&s));
    set_int(r.col(13), s.flags_b & STO_MIRROR_STA);
    set_int(r.col(14), s.MIRROR_NID1);
    set_int(r.col(15), s.MIRROR_NID2);
    set_int(r.col(16), int64_t(s.MIRROR_STO1));
    set_int(r.col(17), int64_t(s.MIRROR_STO2));
    set_int(r.col(18), s.ROW_NUM);
    set_int(r.col(19), s.DEL_NUM);
    set_bigint(r.col(20), int64_t(s.LSN));
    set_bool(r.col(21), (s.flags_a & STO_DELAY_DROP) != 0);
    set_bool(r.col(22), (s.flags_b & STO_MEDIA_ERROR) != 0);
    set_int(r.col(23), int64_t(s.OV_STO_NO));
    set_int(r.col(24), s.OV_BLK_NO);
}

// The record as stored in the control table; false when its block cannot be latched.
bool read_stored(uint32_t sto, Store* out) {
    Buffer* b = lock_space_buff(sys_space_id, store_ctl_blk(sto), BUF_LATCH_S, BUF_NO_CHECK);
    if (!b) return false;
    store_decode(reinterpret_cast<const uint8_t*>(b->block) + store_ctl_off(sto), out);
    unlock_buff(b, 1, false);
    return true;
}

// One row per record along the list of an anchor, at most max rows.
void list_rows(uint32_t anchor, int max, MemCtx* ctx, XVector<SRow*>& rows) {
    require_admin();
    if (!sys_space) return;
    RowRecord r(STORE_VIEW_COLS);
    // A damaged link cannot loop the walk: no list is longer than the table.
    int64_t room = int64_t(store_batch_num.load()) * STORE_BATCH_RECS;
    if (max > room) max = int(room);
    MutexGuard g(&sys_space->mutex);
    Store s;
    uint32_t bad = anchor;
    if (!read_stored(anchor, &s)) goto fail;
    for (int n = 0; s.NEXT_NO != 0 && n < max; n++) {
        // A link that names itself or runs past the table is damage, not a list.
        bad = s.NEXT_NO;
        if (bad == s.STORE_NO || !store_rec(bad) || !read_stored(bad, &s)) goto fail;
        fill(r, s);
        rows.append(make_srow(ctx, r.rec));
    }
    return;
fail:
    g.unlock();
    store_raise_ctl_blk(bad);
}

}  // namespace

void sys_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    require_admin();
    RowRecord r(STORE_VIEW_COLS);
    store_each_rec([&](Store* s) {
        Store copy = *s;
        if (copy.GSTO_NO == 0 || copy.STORE_NO <= STORE_FREE_ANCHOR) return true;
        fill(r, copy);
        rows.append(make_srow(ctx, r.rec));
        return true;
    });
}

void sys_free_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    list_rows(STORE_FREE_ANCHOR, SYS_FREE_STORES_MAX, ctx, rows);
}

void sys_droped_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    list_rows(STORE_DROP_ANCHOR, INT32_MAX, ctx, rows);
}

void sys_delay_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    list_rows(STORE_DELAY_ANCHOR, INT32_MAX, ctx, rows);
}
