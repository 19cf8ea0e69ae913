// dsync_lob.cpp: the appliers of LOB let changes (codes 52 to 56). The control record
// (54) and data (56) carry the writer's transaction, which the line joins for the replay
// and leaves before it acknowledges; the others change the let's structure outside any
// transaction.
#include "cluster/sync/dsync_lob.h"

#include "cluster/sync/dsync_line.h"
#include "cluster/sync/dsync_msg.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "storage/heap/heap.h"
#include "storage/lob/loblet.h"
#include "storage/store/replica_sync.h"
#include "storage/store/store.h"
#include "txn/lock/lock.h"
#include "txn/trans/trans_hdr.h"

namespace {

// The copy a message names: its local store, which must belong to the message's global
// store. A message without a local store number (a reading duplicate) finds none: LOB
// lets have no duplicates.
Store* lob_copy(MsgSync* m) {
    uint32_t sto = sync_sto(m);
    Store* s = sto && !store_is_tmp_no(sto) ? get_store(sto) : nullptr;
    if (!s || s->GSTO_NO != sync_gsto(m)) om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    return s;
}

// The let's row lock (IX) for the length of a replay, in the transaction the line works in.
struct RowLock {
    uint64_t id;
    explicit RowLock(MsgSync* m) : id(STORE_LOCK_CLASS | sync_sto(m)) { lock(id, LOCK_IX, -1); }
    ~RowLock() { unlock(id, LOCK_IX); }
    RowLock(const RowLock&) = delete;
    RowLock& operator=(const RowLock&) = delete;
};

}  // namespace

static void _sync_lob_alloc_info(MsgSync* m) {
    SyncReader r(m);
    int free_n = r.i32(), idx = r.i32();
    uint8_t bits = r.u8();
    on_sync_lob_alloc_info(lob_copy(m), free_n, idx, bits);
}

static void _sync_loblet_init_meta(MsgSync* m) {
    SyncReader r(m);
    long long pos = (long long)r.u64();
    RowLock l(m);
    on_sync_loblet_init_meta(lob_copy(m), pos);
}

static void _sync_loblet_save_lob_ctl(MsgSync* m) {
    SyncReader r(m);
    TransHdr h = r.trans_hdr();
    sync_join_trans(h);
    int flags = r.i16();
    // a control record is 120 bytes, never more nor less
    if (r.u16() != LOB_CTL_SIZE) sync_bad_msg();
    const uint8_t* ctl = r.take(LOB_CTL_SIZE);
    {
        RowLock l(m);
        on_sync_loblet_save_lob_ctl(lob_copy(m), ctl, flags);
    }
    sync_leave_trans();
    sync_ack(m);
}

static void _sync_set_lob_idx(MsgSync* m) {
    SyncReader r(m);
    long long pos = (long long)r.u64();
    int idx = r.i32(), n = r.i32();
    int len = r.u16();
    if (n < 0 || len != 8 * n) sync_bad_msg();
    const uint8_t* entries = r.take(len);
    on_sync_reg_lob_idx(lob_copy(m), pos, idx, entries, n);
}

static void _sync_write_lob_data(MsgSync* m) {
    SyncReader r(m);
    TransHdr h = r.trans_hdr();
    sync_join_trans(h);
    int flags = r.i32();
    long long pos = (long long)r.u64();
    int len = r.u16();
    const uint8_t* data = r.take(len);
    on_sync_write_lob_data(lob_copy(m), pos, data, len, flags);
    sync_leave_trans();
    sync_ack(m);
}

void install_dsync_lob() {
    dsync_set_applier(SYNC_CODE_LOB_ALLOC_INFO, _sync_lob_alloc_info);
    dsync_set_applier(SYNC_CODE_LOB_INIT_META, _sync_loblet_init_meta);
    dsync_set_applier(SYNC_CODE_LOB_CTL, _sync_loblet_save_lob_ctl);
    dsync_set_applier(SYNC_CODE_LOB_IDX, _sync_set_lob_idx);
    dsync_set_applier(SYNC_CODE_LOB_DATA, _sync_write_lob_data);
}
