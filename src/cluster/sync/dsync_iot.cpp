// dsync_iot.cpp: the appliers of index-organised let messages. The copy is the local
// store the message names when it belongs to the message's global store (ERR_STORE_SWITCHING at level 7 when it
// does not: a reused store number never takes another let's change), or this node's
// duplicate for local store 0 (none: the change is skipped). Rows and the path are
// handed to the replay as they lie in the message; the replay checks that they hold
// together.
#include "cluster/sync/dsync_iot.h"

#include "cluster/sync/dsync_line.h"
#include "cluster/sync/dsync_msg.h"
#include "storage/iot/iot.h"
#include "storage/store/store.h"
#include "txn/trans/trans_hdr.h"

namespace {

// n path cells after their count and byte length: whole pairs, at most what a path
// holds with the leaf's pair still to come.
void read_path(SyncReader& r, VStack& v) {
    int n = r.i32();
    int bytes = r.u16();
    if (n < 2 || n % 2 || n > VSTACK_CELLS - 2 || bytes != 4 * n) sync_bad_msg();
    v = VStack{};
    for (int i = 0; i < n; i++) v.cells[i] = r.i32();
    v.depth = n;
}

void* row_in(SyncReader& r, int n) { return const_cast<uint8_t*>(r.take(n)); }

// The local number of the copy the message changes; 0 when this node has none to change.
uint32_t copy_no(MsgSync* m) {
    Store* s = sync_row_copy(m);
    return s ? s->STORE_NO : 0;
}

// The transactional codes: the writer's transaction, read after the operation's fields.
void join(SyncReader& r) { sync_join_trans(r.trans_hdr()); }

void done(MsgSync* m) {
    sync_leave_trans();
    sync_ack(m);
}

void _sync_iot_init(MsgSync* m) {
    SyncReader r(m);
    short blk = r.i16();
    if (uint32_t sto = copy_no(m)) on_sync_iot_init(sto, sync_lsn(m), blk);
    sync_ack(m);
}

// Insert and update share one layout: block, slot, flags, the row, the transaction.
void row_change(MsgSync* m, void (*replay)(uint32_t, short, short, void*, int, int)) {
    SyncReader r(m);
    short blk = r.i16(), slot = r.i16();
    int flags = r.i16();
    int n = r.u16();
    void* row = row_in(r, n);
    join(r);
    if (uint32_t sto = copy_no(m)) replay(sto, blk, slot, row, n, flags);
    done(m);
}

void _sync_iot_insert(MsgSync* m) { row_change(m, on_sync_iot_insert); }
void _sync_iot_update(MsgSync* m) { row_change(m, on_sync_iot_update); }

// The inputs of a split: the path, the leaf, the slot, the row and the key parts.
struct SplitMsg {
    VStack path;
    short blk, slot;
    int n, keys;
    void* row;
    explicit SplitMsg(SyncReader& r) {
        read_path(r, path);
        blk = r.i16();
        slot = r.i16();
        n = r.u16();
        row = row_in(r, n);
        keys = r.i16();
    }
};

void _sync_iot_split_insert(MsgSync* m) {
    SyncReader r(m);
    SplitMsg x(r);
    int flags = r.i16();
    join(r);
    if (uint32_t sto = copy_no(m)) on_sync_iot_split_insert(sto, &x.path, x.blk, x.slot, x.row, x.n, x.keys, flags);
    done(m);
}

void _sync_iot_delete(MsgSync* m) {
    SyncReader r(m);
    short blk = r.i16(), slot = r.i16();
    int flags = r.i16();
    join(r);
    if (uint32_t sto = copy_no(m)) on_sync_iot_delete(sto, blk, slot, flags);
    done(m);
}

void _sync_iot_import(MsgSync* m) {
    SyncReader r(m);
    short blk = r.i16(), slot = r.i16();
    int n = r.u16();
    void* row = row_in(r, n);
    if (uint32_t sto = copy_no(m)) on_sync_iot_import(sto, blk, slot, row, n);
    sync_ack(m);
}

void _sync_iot_split_import(MsgSync* m) {
    SyncReader r(m);
    SplitMsg x(r);
    if (uint32_t sto = copy_no(m)) on_sync_iot_split_import(sto, &x.path, x.blk, x.slot, x.row, x.n, x.keys);
    sync_ack(m);
}

}  // namespace

void install_dsync_iot() {
    dsync_set_applier(SYNC_IOT_INIT, _sync_iot_init);
    dsync_set_applier(SYNC_IOT_INSERT, _sync_iot_insert);
    dsync_set_applier(SYNC_IOT_SPLIT_INSERT, _sync_iot_split_insert);
    dsync_set_applier(SYNC_IOT_UPDATE, _sync_iot_update);
    dsync_set_applier(SYNC_IOT_DELETE, _sync_iot_delete);
    dsync_set_applier(SYNC_IOT_IMPORT, _sync_iot_import);
    dsync_set_applier(SYNC_IOT_SPLIT_IMPORT, _sync_iot_split_import);
}
