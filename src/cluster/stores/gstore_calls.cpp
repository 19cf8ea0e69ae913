// gstore_calls.cpp: the registry calls of global stores: senders to a group's acting
// master and to this master's backup, their handlers, and the cluster's table behind
// storage/gstore/gstore_clu.h. Arguments travel in write order with the payload codec; records
// as their 72 bytes.
#include "cluster/stores/gstore_calls.h"

#include "cluster/stores/gstore_call_frame.h"
#include "cluster/stores/store_calls.h"
#include "cluster/stores/store_copy.h"
#include "cluster/transport/msg_codec.h"
#include "core/byte_order.h"
#include "core/base/log.h"
#include "core/base/thd.h"
#include "stmt/dispatch/sys_vars.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/gstore/gstore_notice.h"
#include "storage/storage_init.h"
#include "storage/store/store.h"
#include "txn/lock/lock.h"

using namespace gsc;

// ---- records on the wire

static void gstore_put(MsgBuff*& m, const GStore& g) {
    uint8_t b[GSTO_WIRE_SIZE];
    gstore_encode(g, b);
    // The mask is laid over bytes 48 to 55 after the encoding, so it must stay behind
    // gstore_encode, which fills the same buffer.
    put_u64le(b + 48, g.DUP_MASK);
    msg_put_any(m, b, GSTO_WIRE_SIZE);
}

// Reads the GSTO_WIRE_SIZE bytes that gstore_put wrote and takes the mask from the same offset,
// 48. LOCAL_DUP_NO and SEQ start at 0 on the receiving node, whatever the sender's record held.
static void gstore_get(MsgBuff* m, GStore& g) {
    uint8_t b[GSTO_WIRE_SIZE];
    msg_get_any(m, b, GSTO_WIRE_SIZE);
    gstore_decode(b, g);
    g.DUP_MASK = get_u64le(b + 48);
    g.LOCAL_DUP_NO = 0;
    g.SEQ = 0;
}

// A master_grp_num of 0 or less counts as one group, the same rule as c_group_num, so that senders
// and handlers place a gsto in the same group.
int gstore_group_master(uint32_t gsto) {
    int groups = master_grp_num > 0 ? master_grp_num : 1;
    return group_acting_master(gsto_group(gsto, groups));
}

namespace {

// Codes 1-4: the id is drawn before anything is built; an error of level 3 or below is
// dropped and the id still returned.
template <class Put>
uint32_t reg_call(int node, int code, Put put) {
    // Node 0, meaning no backup, fails alive() as well. The 0 returned tells the caller that
    // nothing was registered and nothing needs unregistering, as c_sync_backup tests.
    if (!alive(node)) return 0;
    uint32_t id = next_sys_op_id();
    dropping(ERR_LVL_ERROR, [&] {
        MsgBuff* req = rfc_new_request();
        put(req);
        // The id goes behind the records that put wrote, and the registration handlers read it
        // last for that reason.
        msg_put_ui4(req, id);
        call_empty(node, code, req);
    });
    return id;
}

// Codes 5, 6, 33-36, 128: nothing without a live backup; every error dropped.
template <class Put>
void copy_call(int node, int code, Put put) {
    if (!alive(node)) return;
    // The limit 1 << 30 makes dropping() swallow an OMEx of any level up to it. The caller
    // therefore gets no sign of whether the backup applied the copy.
    dropping(1 << 30, [&] {
        MsgBuff* req = rfc_new_request();
        put(req);
        call_empty(node, code, req);
    });
}

// Shared by the requests that carry just a gsto and are answered with one record. The reply is
// read into a local first, so a call that raises leaves out as it was.
void get_record(int node, int code, uint32_t gsto, GStore& out) {
    MsgBuff* req = rfc_new_request();
    msg_put_ui4(req, gsto);
    GStore r = {};
    call(node, code, req, [&](MsgBuff* rep) { gstore_get(rep, r); });
    out = r;
}

// Internal forms with an explicit backup node (the storage's table passes the group's).
uint32_t reg_append_to(int node, const GStore& ctl, const GStore& head, const GStore& tail, const GStore& rec) {
    // _rfc_reg_append_gstore decodes the records by position, so this order (anchor, head, old
    // tail, new record) must change on both sides together.
    return reg_call(node, RFC_REG_APPEND_GSTORE, [&](MsgBuff*& m) {
        gstore_put(m, ctl);
        gstore_put(m, head);
        gstore_put(m, tail);
        gstore_put(m, rec);
    });
}
void unreg_to(int node, uint32_t id) {
    // Sent through copy_call because the id already exists; reg_call would draw a new one and
    // append it.
    copy_call(node, RFC_UNREG_SYS_OPER, [&](MsgBuff*& m) { msg_put_ui4(m, id); });
}
void sync_create_to(int node, const GStore& ctl, const GStore& rec) {
    copy_call(node, RFC_SYNC_CREATE_GSTORE, [&](MsgBuff*& m) {
        gstore_put(m, ctl);
        gstore_put(m, rec);
    });
}
void sync_drop_to(int node, uint32_t gsto) {
    copy_call(node, RFC_SYNC_DROP_GSTORES, [&](MsgBuff*& m) { msg_put_ui4(m, gsto); });
}
void sync_save_to(int node, const GStore& g) {
    copy_call(node, RFC_SYNC_SAVE_GSTORE, [&](MsgBuff*& m) { gstore_put(m, g); });
}
void sync_encry_to(int node, uint32_t gsto, int encry) {
    copy_call(node, RFC_SYNC_ENCRY_GSTORES, [&](MsgBuff*& m) {
        msg_put_ui4(m, gsto);
        msg_put_i4(m, encry);
    });
}

}  // namespace

// ---- senders to the group master

void rfc_init_gstore(int node, uint64_t key, uint32_t gsto, int copies, int type) {
    // Errors of this call and of the other senders to the group master reach the caller, unlike
    // those of the copies to the backup: here the call is the operation itself.
    MsgBuff* req = rfc_new_request();
    msg_put_ui8(req, key);
    msg_put_ui4(req, gsto);
    msg_put_i4(req, copies);
    msg_put_i4(req, type);
    call_empty(node, RFC_INIT_GSTORE, req);
}

// Asks the group master for a new global store. The reply holds the record and then a u32, which
// is returned; both are read into locals, so an error leaves out untouched.
uint32_t rfc_create_gstore(int node, uint64_t key, int copies, int type, int encry, int zone, GStore* out) {
    MsgBuff* req = rfc_new_request();
    msg_put_ui8(req, key);
    msg_put_i4(req, copies);
    msg_put_i4(req, type);
    msg_put_i4(req, encry);
    msg_put_i4(req, zone);
    GStore r = {};
    uint32_t n = 0;
    call(node, RFC_CREATE_GSTORE, req, [&](MsgBuff* rep) {
        gstore_get(rep, r);
        n = msg_get_ui4(rep);
    });
    // A record that lists at least one copy also refreshes this node's cache, so later lookups
    // here need not ask the master. One without copies is left out of the cache but still handed
    // to the caller.
    if (gsto_store_num(r) != 0) cache_renew_gstore(r);
    if (out) *out = r;
    return n;
}

void rfc_append_gstore(int node, uint32_t gsto, uint32_t tail, GStore& out) {
    MsgBuff* req = rfc_new_request();
    msg_put_ui4(req, gsto);
    msg_put_ui4(req, tail);
    GStore r = {};
    // Filled through a local, so the caller's record changes only after a complete reply.
    call(node, RFC_APPEND_GSTORE, req, [&](MsgBuff* rep) { gstore_get(rep, r); });
    out = r;
}

void rfc_append_imp_gstore(int node, uint32_t gsto, GStore& out) {
    get_record(node, RFC_APPEND_IMP_GSTORE, gsto, out);
}

void rfc_drop_gstores(int node, uint32_t gsto, uint64_t key) {
    MsgBuff* req = rfc_new_request();
    msg_put_ui4(req, gsto);
    msg_put_ui8(req, key);
    call_empty(node, RFC_DROP_GSTORES, req);
}

void rfc_drop_gstores_dup(int node, uint32_t gsto) {
    MsgBuff* req = rfc_new_request();
    msg_put_ui4(req, gsto);
    call_empty(node, RFC_DROP_GSTORES_DUP, req);
}

void rfc_trunc_gstores(int node, uint32_t gsto) {
    MsgBuff* req = rfc_new_request();
    msg_put_ui4(req, gsto);
    call_empty(node, RFC_TRUNC_GSTORES, req);
}

void rfc_get_gstore(int node, uint32_t gsto, GStore& out) { get_record(node, RFC_GET_GSTORE, gsto, out); }
// Differs from rfc_get_gstore in the code alone: install_gstore_calls binds both codes to
// _rfc_get_gstore.
void rfc_reget_gstore(int node, uint32_t gsto, GStore& out) { get_record(node, RFC_REGET_GSTORE, gsto, out); }

// The request names no node. The handler takes the asker from the message source, so the answer is
// about a copy held by the calling node.
uint32_t rfc_check_store_used(int node, uint32_t gsto, uint32_t sto) {
    MsgBuff* req = rfc_new_request();
    msg_put_ui4(req, gsto);
    msg_put_ui4(req, sto);
    uint32_t used = 0;
    call(node, RFC_CHECK_STORE_USED, req, [&](MsgBuff* rep) { used = msg_get_ui4(rep); });
    return used;
}

void rfc_encry_gstores(int node, uint32_t gsto, int encry) {
    MsgBuff* req = rfc_new_request();
    msg_put_ui4(req, gsto);
    msg_put_i4(req, encry);
    call_empty(node, RFC_ENCRY_GSTORES, req);
}

namespace {
// Sends a duplicate change to the master of gsto's group, found here rather than passed in. The
// node id travels in 16 bits and the answer in one byte, where 0 means nothing was built or found.
int dup_call(int code, uint32_t gsto, int node) {
    MsgBuff* req = rfc_new_request();
    msg_put_ui4(req, gsto);
    msg_put_ui2(req, uint16_t(node));
    int result = 0;
    call(gstore_group_master(gsto), code, req, [&](MsgBuff* rep) { result = msg_get_ui1(rep); });
    return result;
}
}  // namespace

int rfc_build_gstore_dup(uint32_t gsto, int node) { return dup_call(RFC_BUILD_GSTORE_DUP, gsto, node); }
int rfc_remove_gstore_dup(uint32_t gsto, int node) { return dup_call(RFC_REMOVE_GSTORE_DUP, gsto, node); }

// ---- senders to the backup master

uint32_t rfc_reg_append_gstore(const GStore& ctl, const GStore& head, const GStore& tail, const GStore& rec) {
    // The rfc_ senders of this section address mirror_nid, while the storage's table goes through
    // the _to forms with the backup of the group concerned.
    return reg_append_to(mirror_nid, ctl, head, tail, rec);
}

uint32_t rfc_reg_drop_gstore(const GStore& a, const GStore& b) {
    return reg_call(mirror_nid, RFC_REG_DROP_GSTORE, [&](MsgBuff*& m) {
        gstore_put(m, a);
        gstore_put(m, b);
    });
}

uint32_t rfc_reg_trunc_gstore(const GStore& g) {
    return reg_call(mirror_nid, RFC_REG_TRUNC_GSTORE, [&](MsgBuff*& m) { gstore_put(m, g); });
}

uint32_t rfc_reg_modify_gstore(const GStore& g) {
    return reg_call(mirror_nid, RFC_REG_MODIFY_GSTORE, [&](MsgBuff*& m) { gstore_put(m, g); });
}

// Replaces the record registered under an id drawn earlier, hence copy_call. The record still goes
// before the id, as in the other registrations.
void rfc_rereg_modify_gstore(uint32_t id, const GStore& g) {
    copy_call(mirror_nid, RFC_REREG_MODIFY_GSTORE, [&](MsgBuff*& m) {
        gstore_put(m, g);
        msg_put_ui4(m, id);
    });
}

void rfc_unreg_sys_oper(uint32_t id) { unreg_to(mirror_nid, id); }
void rfc_sync_create_gstore(const GStore& ctl, const GStore& rec) { sync_create_to(mirror_nid, ctl, rec); }
void rfc_sync_drop_gstores(uint32_t gsto) { sync_drop_to(mirror_nid, gsto); }
void rfc_sync_save_gstore(const GStore& g) { sync_save_to(mirror_nid, g); }

// Sends the whole mask as it stands after the change, not the one bit that changed.
void rfc_sync_dupli_gstore(uint32_t gsto, uint64_t mask) {
    copy_call(mirror_nid, RFC_SYNC_DUPLI_GSTORE, [&](MsgBuff*& m) {
        msg_put_ui4(m, gsto);
        msg_put_ui8(m, mask);
    });
}

void rfc_sync_encry_gstores(uint32_t gsto, int encry) { sync_encry_to(mirror_nid, gsto, encry); }

// A failed call answers 0, so a caller cannot tell it from a 0 sent by the master, which also
// stands for a group that node does not keep.
uint64_t rfc_get_free_gstore_lsn(int node, int group) {
    uint64_t lsn = 0;
    bool ok = dropping(1 << 30, [&] {
        MsgBuff* req = rfc_new_request();
        msg_put_ui4(req, uint32_t(group));
        call(node, RFC_GET_FREE_GSTORE_LSN, req, [&](MsgBuff* rep) { lsn = msg_get_ui8(rep); });
    });
    return ok ? lsn : 0;
}

// ---- handlers

namespace {

void reply_record(MsgBuff* req, const GStore& r) {
    // The callers have read their arguments out of req by now; from here on the handler works on
    // the reply buffer.
    MsgBuff* rep = call_reply_begin(req);
    gstore_put(rep, r);
    rfc_reply_send(rep);
}

// The group master's record of gsto: zeros when its cache has no page for it; a record
// without copies (a dropped or free one) goes as it is, so that the asking node learns
// of the drop rather than keeping its old copy list.
GStore master_record(uint32_t gsto) {
    // Starts as zeros because the result of the second lookup is not tested: a miss in both leaves
    // a record with GSTO_NO 0 and no copies, and that is what the asker receives.
    GStore r = {};
    if (!lock_cache_get_gstore(gsto, r)) cache_get_gstore(gsto, r);
    return r;
}

// The group lock of the create: without a transaction on this thread (nothing could own
// it) the chain's own locks taken by the create suffice.
struct GroupLock {
    // Stays 0 while no lock is held, which is what the destructor goes by.
    uint64_t id = 0;
    explicit GroupLock(int group) {
        if (!_curr_thd || !_curr_thd->trans) return;
        // The lock name has 0xB in its top four bits and the group in the low ones: group 3 gives
        // 0xB000000000000003. IX is an intent mode, which by the usual lock rules lets several
        // creates in one group run side by side.
        lock(0xB000000000000000ull | uint64_t(group), LOCK_IX, -1);
        // Set after lock() has returned, so that id names a lock really held.
        id = 0xB000000000000000ull | uint64_t(group);
    }
    ~GroupLock() {
        if (id) unlock(id, LOCK_IX);
    }
};

// A gsto of 0 gives group 0, which check_partner reads as any group this node shares with the
// sender.
int group_of(uint32_t gsto) { return gsto ? gsto_group(gsto, gstore_group_num()) : 0; }

}  // namespace

static void _rfc_reg_append_gstore(MsgBuff*& req) {
    GStore ctl, head, tail, rec;
    gstore_get(req, ctl);
    gstore_get(req, head);
    gstore_get(req, tail);
    gstore_get(req, rec);
    uint32_t id = msg_get_ui4(req);
    // The partner check comes before the registration is applied, so a refused sender changes
    // nothing here. The same order holds in the other handlers that take copies. The group follows
    // from the chain's head.
    check_partner(req, group_of(head.GSTO_NO));
    on_reg_append_gstore(id, ctl, head, tail, rec);
    reply_empty(req);
}

static void _rfc_reg_drop_gstore(MsgBuff*& req) {
    GStore a, b;
    gstore_get(req, a);
    gstore_get(req, b);
    uint32_t id = msg_get_ui4(req);
    // The second record decides the group; if its number is 0, a partner in any group is accepted.
    check_partner(req, group_of(b.GSTO_NO));
    on_reg_drop_gstore(id, a, b);
    reply_empty(req);
}

static void _rfc_reg_trunc_gstore(MsgBuff*& req) {
    GStore g;
    gstore_get(req, g);
    uint32_t id = msg_get_ui4(req);
    check_partner(req, group_of(g.GSTO_NO));
    on_reg_trunc_gstore(id, g);
    reply_empty(req);
}

static void _rfc_reg_modify_gstore(MsgBuff*& req) {
    GStore g;
    gstore_get(req, g);
    uint32_t id = msg_get_ui4(req);
    // The arguments are read completely before the check, since the group has to be computed from
    // the record itself.
    check_partner(req, group_of(g.GSTO_NO));
    on_reg_modify_gstore(id, g);
    reply_empty(req);
}

static void _rfc_rereg_modify_gstore(MsgBuff*& req) {
    GStore g;
    gstore_get(req, g);
    uint32_t id = msg_get_ui4(req);
    check_partner(req, group_of(g.GSTO_NO));
    // Takes the same payload as the plain modify, but hands it to on_rereg_modify_gstore, with an
    // id the backup was sent before.
    on_rereg_modify_gstore(id, g);
    reply_empty(req);
}

void _rfc_unreg_sys_oper(MsgBuff*& req) {
    uint32_t id = msg_get_ui4(req);
    // The message carries nothing but the id, so no group can be derived and a partner in any
    // group will do.
    check_partner(req, 0);
    on_unreg_sys_oper(id);
    reply_empty(req);
}

static void _rfc_init_gstore(MsgBuff*& req) {
    uint64_t key = msg_get_ui8(req);
    uint32_t gsto = msg_get_ui4(req);
    int copies = msg_get_i4(req);
    int type = msg_get_i4(req);
    sys_init_gstore(key, gsto, copies, type);
    reply_empty(req);
}

static void _rfc_create_gstore(MsgBuff*& req) {
    uint64_t key = msg_get_ui8(req);
    int copies = msg_get_i4(req);
    int type = msg_get_i4(req);
    int encry = msg_get_i4(req);
    int zone = msg_get_i4(req);
    GStore r = {};
    uint32_t n;
    {
        // The block ends the lock before the reply is built, so the group is not held while the
        // answer is sent. The group comes from the key, because no gsto exists yet.
        GroupLock g(key_group(key, gstore_group_num()));
        // The asking node, taken from the message source, is passed as the first argument. encry
        // and zone are cut to 8 bits, the width c_master_call packs them in.
        n = sys_create_gstore(uint16_t(msg_src(req)), key, 0, copies, type, &r, uint8_t(encry), uint8_t(zone));
    }
    MsgBuff* rep = call_reply_begin(req);
    gstore_put(rep, r);
    // The u32 follows the record, in the order rfc_create_gstore reads them.
    msg_put_ui4(rep, n);
    rfc_reply_send(rep);
}

static void _rfc_append_gstore(MsgBuff*& req) {
    uint32_t gsto = msg_get_ui4(req);
    uint32_t tail = msg_get_ui4(req);
    GStore r = {};
    // r begins as zeros and is filled by the call. An error raised here leaves the handler before
    // a reply is begun.
    sys_append_gstore(gsto, tail, &r, true);
    reply_record(req, r);
}

static void _rfc_append_imp_gstore(MsgBuff*& req) {
    uint32_t gsto = msg_get_ui4(req);
    GStore r = {};
    sys_append_imp_gstore(gsto, &r, true);
    reply_record(req, r);
}

static void _rfc_drop_gstores(MsgBuff*& req) {
    uint32_t gsto = msg_get_ui4(req);
    uint64_t key = msg_get_ui8(req);
    // Duplicates are dropped before the chain itself is released; the truncate and encryptor
    // handlers keep the same order.
    sys_drop_gstores_dups(gsto);
    sys_drop_gstores(gsto, key);
    reply_empty(req);
}

static void _rfc_drop_gstores_dup(MsgBuff*& req) {
    sys_drop_gstores_dups(msg_get_ui4(req));
    reply_empty(req);
}

static void _rfc_trunc_gstores(MsgBuff*& req) {
    uint32_t gsto = msg_get_ui4(req);
    sys_drop_gstores_dups(gsto);
    sys_trunc_gstores(gsto);
    reply_empty(req);
}

// Serves both RFC_GET_GSTORE and RFC_REGET_GSTORE. An unknown gsto is answered with a zero record
// rather than an error, so the asker must look at GSTO_NO or the copy count.
static void _rfc_get_gstore(MsgBuff*& req) { reply_record(req, master_record(msg_get_ui4(req))); }

static void _rfc_sync_create_gstore(MsgBuff*& req) {
    GStore ctl, rec;
    gstore_get(req, ctl);
    gstore_get(req, rec);
    // The group is computed from the new record's key, as the create on the master does for its
    // lock.
    check_partner(req, key_group(gsto_key(rec), gstore_group_num()));
    on_sync_create_gstore(ctl, rec);
    reply_empty(req);
}

static void _rfc_sync_drop_gstores(MsgBuff*& req) {
    uint32_t gsto = msg_get_ui4(req);
    check_partner(req, group_of(gsto));
    on_sync_drop_gstores(gsto);
    reply_empty(req);
}

static void _rfc_sync_save_gstore(MsgBuff*& req) {
    GStore g;
    gstore_get(req, g);
    check_partner(req, group_of(g.GSTO_NO));
    // Unlike the neighbouring handlers, which call an on_sync function, this one stores the whole
    // received record through the general save.
    sys_save_gstore(g, false);
    reply_empty(req);
}

static void _rfc_sync_dupli_gstore(MsgBuff*& req) {
    uint32_t gsto = msg_get_ui4(req);
    uint64_t mask = msg_get_ui8(req);
    // A gsto of 0 would widen this check to all groups shared with the sender.
    check_partner(req, group_of(gsto));
    on_sync_dupli_gstore(gsto, mask);
    reply_empty(req);
}

static void _rfc_check_store_used(MsgBuff*& req) {
    uint32_t gsto = msg_get_ui4(req);
    uint32_t sto = msg_get_ui4(req);
    int asker = msg_src(req);  // always the node that asks, never one named in the request
    GStore r = master_record(gsto);
    uint32_t used = 0;
    // Node and store number must match in the same slot: if slot 0 is node 2 with store 500, node
    // 3 asking about its own store 500 gets 0. A record without copies skips the loop and answers
    // 0.
    for (int k = 0; k < gsto_store_num(r); k++)
        if (r.NODE_ID[k] == asker && r.STORE_NO[k] == sto) used = 1;
    MsgBuff* rep = call_reply_begin(req);
    msg_put_ui4(rep, used);
    rfc_reply_send(rep);
}

static void _rfc_encry_gstores(MsgBuff*& req) {
    uint32_t gsto = msg_get_ui4(req);
    int encry = msg_get_i4(req);
    // The duplicates go before the encryptor of the chain changes.
    sys_drop_gstores_dups(gsto);
    sys_encry_gstores(gsto, encry);
    reply_empty(req);
}

static void _rfc_sync_encry_gstores(MsgBuff*& req) {
    uint32_t gsto = msg_get_ui4(req);
    int encry = msg_get_i4(req);
    check_partner(req, group_of(gsto));
    on_sync_encry_gstores(gsto, encry);
    reply_empty(req);
}

namespace {

// The chain lock of a global store, as the duplicate changes take it; without a
// transaction on this thread nothing could own it and the cache's atomic mask suffices.
struct GStoreLock {
    // Holds the lock name once the lock is taken; 0 makes the destructor do nothing.
    uint64_t id = 0;
    explicit GStoreLock(uint32_t gsto) {
        if (!_curr_thd || !_curr_thd->trans) return;
        // The top four bits are 5 and the low 32 hold the gsto, so gsto 0x12 is locked as
        // 0x5000000000000012, apart from the group locks that begin with 0xB. X mode lets one
        // transaction at a time change the duplicates of this global store.
        lock(0x5000000000000000ull | gsto, LOCK_X, -1);
        id = 0x5000000000000000ull | gsto;
    }
    ~GStoreLock() {
        if (id) unlock(id, LOCK_X);
    }
};

// The bit of node in a duplicate-node mask (0 for a node outside 1 to 64).
uint64_t dup_bit(int node) { return node >= 1 && node <= 64 ? uint64_t(1) << (node - 1) : 0; }

}  // namespace

// Builds a duplicate on node from the store's major copy, then marks the node in the cached mask
// and sends the mask to the backup. Returns 0 when nothing was built: the node is outside 1 to 64,
// the record is not cached, the bit is already set, there is no major copy, or the build failed.
int sys_build_gstore_dup(uint32_t gsto, int node) {
    // Node 1 gives 1, node 2 gives 2, node 5 gives 16; a node the 64-bit mask cannot hold gives 0
    // and ends the call below.
    uint64_t bit = dup_bit(node);
    GStore r;
    if (!bit || !cache_get_gstore(gsto, r) || (r.DUP_MASK & bit)) return 0;
    // The group lock is taken before the store's lock, here and in sys_remove_gstore_dup. Keep the
    // two in step: opposite orders could make them wait for each other. The destructors release in
    // reverse.
    GroupLock g(gsto_group(gsto, gstore_group_num()));
    GStoreLock l(gsto);
    int k = gsto_major_slot(r);
    // The node that holds the major copy already has the data, so it gets no duplicate of it.
    if (k < 0 || r.NODE_ID[k] == node) return 0;
    int built = 0;
    // An error of level ERR_LVL_ERROR or below turns into the answer 0, with the mask unchanged; a
    // higher one is raised on and the lock destructors still run.
    bool ok = dropping(ERR_LVL_ERROR, [&] {
        // The work happens where the major copy lies: a call to the holding node, or the local
        // build when that is this node.
        if (r.NODE_ID[k] != my_node_id) built = rfc_build_store_dup(r.NODE_ID[k], r.STORE_NO[k], node);
        else built = build_store_dup(r.STORE_NO[k], node) ? 1 : 0;
    });
    if (!ok || !built) return 0;
    // r is a copy, so the change needs a pointer to the cached record itself.
    GStore* c = cache_get_gstore(gsto);
    // The bit is set after the build has succeeded. The atomic OR keeps bits set by others at the
    // same time: a mask of 5 (nodes 1 and 3) with node 2 added becomes 7, and that new value goes
    // to the backup.
    uint64_t mask = __atomic_or_fetch(&c->DUP_MASK, bit, __ATOMIC_RELAXED);
    rfc_sync_dupli_gstore(gsto, mask);
    return built;
}

// Undoes sys_build_gstore_dup: tells the holder of the major copy to forget node, then clears the
// bit here and on the backup. The result says whether the holder knew the duplicate; the bit is
// cleared in either case.
static int sys_remove_gstore_dup(uint32_t gsto, int node) {
    uint64_t bit = dup_bit(node);
    GStore r;
    if (!bit || !cache_get_gstore(gsto, r) || !(r.DUP_MASK & bit)) return 0;
    GroupLock g(gsto_group(gsto, gstore_group_num()));
    GStoreLock l(gsto);
    int k = gsto_major_slot(r);
    int found = 0;
    // Without a major copy there is no holder to tell, so found stays 0 and just the mask is
    // corrected. An error from the holder is not dropped here: it leaves before the mask changes,
    // so the bit stays set.
    if (k >= 0) {
        if (r.NODE_ID[k] == my_node_id) found = remove_dup_mask(r.STORE_NO[k], node) ? 1 : 0;
        else found = rfc_remove_dup_mask(r.NODE_ID[k], r.STORE_NO[k], node);
    }
    GStore* c = cache_get_gstore(gsto);
    // Clears the one bit and leaves the rest: 7 with node 2 removed becomes 5.
    uint64_t mask = __atomic_and_fetch(&c->DUP_MASK, ~bit, __ATOMIC_RELAXED);
    rfc_sync_dupli_gstore(gsto, mask);
    return found;
}

static void _rfc_build_gstore_dup(MsgBuff*& req) {
    uint32_t gsto = msg_get_ui4(req);
    int node = msg_get_ui2(req);
    // The result is computed before the reply begins and travels as one byte, which dup_call
    // reads.
    uint8_t built = uint8_t(sys_build_gstore_dup(gsto, node));
    MsgBuff* rep = call_reply_begin(req);
    msg_put_ui1(rep, built);
    rfc_reply_send(rep);
}

static void _rfc_remove_gstore_dup(MsgBuff*& req) {
    uint32_t gsto = msg_get_ui4(req);
    int node = msg_get_ui2(req);
    // A 0 here means either that the bit was not set or that the holder found no duplicate; the
    // asker cannot tell which.
    uint8_t found = uint8_t(sys_remove_gstore_dup(gsto, node));
    MsgBuff* rep = call_reply_begin(req);
    msg_put_ui1(rep, found);
    rfc_reply_send(rep);
}

static void _rfc_get_free_gstore_lsn(MsgBuff*& req) {
    // Read unsigned and tested against 1 before the cast in the second test, so group 0 never
    // reaches the table lookup.
    uint32_t group = msg_get_ui4(req);
    // A group this node keeps no table of answers 0, as a failed call would.
    uint64_t lsn = group >= 1 && int(group) <= gstore_group_num() ? get_free_gstore_lsn(int(group)) : 0;
    MsgBuff* rep = call_reply_begin(req);
    msg_put_ui8(rep, lsn);
    rfc_reply_send(rep);
}

void gstore_calls_on_node_dead(int d) {
    // The test d > 0 matters when there is no backup: with mirror_nid at 0, a d of 0 would
    // otherwise match and start the cleanup.
    if (d > 0 && d == mirror_nid) cleanup_sys_operations();
}

// ---- the cluster's table behind storage/gstore/gstore_clu.h

namespace {

// The storage's own table, from which cluster_gstore_ops takes the entries that have no cluster
// form here and c_master_call its local branch.
const GStoreCluOps& D() { return gstore_clu_ops_default; }

int c_group_num() { return master_grp_num > 0 ? master_grp_num : 1; }
// Guards the index masters[group - 1] in c_group_backup; the bound is CLU_MAX_NODES, not the
// number of groups in use.
bool known_group(int group) { return group >= 1 && group <= CLU_MAX_NODES; }
// Falls back to this node for an unknown group or one without an acting master, so the caller then
// takes the local branch instead of calling node 0.
int c_group_master(int group) {
    int m = known_group(group) ? group_acting_master(group) : 0;
    return m > 0 ? m : my_node_id;
}
// The other node of the group's master pair.
int c_group_backup(int group) {
    // A result of 0 means no backup. The senders test it with alive(), so copies and registrations
    // are then skipped without an error.
    if (!known_group(group)) return 0;
    const MasterPair& p = masters[group - 1];
    int m = c_group_master(group);
    // Works from the acting master, not the configured one: for the pair 2 and 5, acting master 2
    // gives 5, and once 5 acts the answer is 2.
    int other = m == p.master ? p.backup : p.master;
    // A pair that names the same node twice has no second node and gives 0.
    return other == m ? 0 : other;
}
int c_fault_level() { return cluster_fault_level; }

uint32_t c_create_store(int node, uint32_t gsto, int type, int state, int encry) {
    // The same choice recurs in the store operations below: work on this node is a direct call,
    // and a message is sent for another node alone.
    if (node == my_node_id) return gsto_local_create_store(gsto, type, state, encry);
    return rfc_create_store(node, gsto, type, state, encry);
}
void c_set_store_mirror(int node, uint32_t sto, int states, const uint16_t nodes[3], const uint32_t stos[3],
                        uint64_t dup) {
    if (node == my_node_id) set_store_mirror(sto, states, nodes, stos, dup);
    else rfc_set_store_mirror(node, sto, states, nodes, stos, dup);
}
void c_zero_store(int node, uint32_t sto) {
    if (node == my_node_id) zero_store(sto);
    else rfc_zero_store(node, sto);
}
void c_drop_store(int node, uint32_t sto) {
    if (node == my_node_id) drop_store(sto);
    else rfc_drop_store(node, sto);
}
void c_delay_drop_store(int node, uint32_t sto) {
    if (node == my_node_id) delay_drop_store(sto);
    else rfc_delay_drop_store(node, sto);
}
void c_drop_dup_store(int node, uint32_t gsto) {
    if (node == my_node_id) sys_drop_dup_store(gsto);
    else rfc_drop_dup_store(node, gsto);
}
// The copy's state and change number from the holding node's record; a record that is not
// in use or belongs to another global store is no copy (the start cleans it from the
// record), while a node that does not answer raises (the start reads it as silent).
void c_get_copy_lsn(int node, uint32_t gsto, uint32_t sto, uint8_t& state, uint64_t& lsn) {
    if (node == my_node_id) {
        gsto_local_get_copy_lsn(gsto, sto, state, lsn);
        return;
    }
    Store s;
    rfc_get_store_strict(node, sto, s);
    // The record must be in use, carry the asked store number and still belong to gsto; a store
    // reused for another chain fails the last test and is reported as STO_LSN_NONE.
    if (s.SPACE_ID == 0 || s.STORE_NO != sto || s.GSTO_NO != gsto) {
        state = STO_LSN_NONE;
        lsn = 0;
        return;
    }
    state = uint8_t(store_state(&s));
    lsn = s.LSN;
}
// What the master's operations hand their backup, by the kind of change: 6 a create
// (anchor, record), 7 an append (anchor, head, old tail, record: registered, applied by
// the backup at once, and unregistered), 34 a release from a record on, 11 an encryptor
// (the head carrying the new id), 5, 8 and 35 a saved record.
void c_sync_backup(int node, int code, const GStore* recs, int n) {
    // A master is not its own backup, and the cases below read recs[0] without a test of their
    // own, so an empty list has to stop here.
    if (node == my_node_id || n < 1) return;
    switch (code) {
        case 6:
            // A list too short for its code is passed over silently, since sending it would mean
            // reading past recs.
            if (n >= 2) sync_create_to(node, recs[0], recs[1]);
            break;
        case 7:
            if (n >= 4) {
                uint32_t id = reg_append_to(node, recs[0], recs[1], recs[2], recs[3]);
                // The id is 0 when no live backup was there to register with. After a dropped
                // error it is still set, so the unregister is sent in that case too.
                if (id) unreg_to(node, id);
            }
            break;
        case 34:
            // The number alone travels; the backup works out the release from its own copy of the
            // chain.
            sync_drop_to(node, recs[0].GSTO_NO);
            break;
        case 11:
            sync_encry_to(node, recs[0].GSTO_NO, recs[0].ENCRY_ID);
            break;
        default:
            // Each record is its own message with its own dropped error, so one failed save does
            // not hold back the rest.
            for (int i = 0; i < n; i++) sync_save_to(node, recs[i]);
            break;
    }
}
// Carries a master operation to node, or runs it through the default table when node is this one.
// The meaning of a, b and key depends on the call, and small arguments are packed into the bytes
// of b. Remote errors are raised to the caller with out unchanged.
uint32_t c_master_call(int node, int call, uint32_t a, uint32_t b, uint64_t key, GStore* out) {
    if (node == my_node_id) return D().master_call(node, call, a, b, key, out);
    GStore r = {};
    uint32_t result = 0;
    switch (call) {
        case GMC_GET:
            rfc_reget_gstore(node, a, r);
            // The master answers a zero record for an unknown gsto, so the result is 0 then.
            result = r.GSTO_NO;
            break;
        case GMC_CREATE:
            // a is the number of copies; b holds the type in its low byte, then the encryptor,
            // then the zone: 0x020103 means type 3, encryptor 1, zone 2.
            result = rfc_create_gstore(node, key, int(a), int(b & 0xFF), int((b >> 8) & 0xFF), int((b >> 16) & 0xFF), &r);
            break;
        case GMC_APPEND:
            rfc_append_gstore(node, a, b, r);
            result = r.GSTO_NO;
            break;
        case GMC_APPEND_IMP:
            rfc_append_imp_gstore(node, a, r);
            result = r.GSTO_NO;
            break;
        case GMC_DROP:
            // The calls that return no record leave result at 0 and r zeroed, and out, when given,
            // receives those zeros.
            rfc_drop_gstores(node, a, key);
            break;
        case GMC_TRUNC:
            rfc_trunc_gstores(node, a);
            break;
        case GMC_ENCRY:
            rfc_encry_gstores(node, a, int(b));
            break;
        case GMC_INIT:
            // Packed differently from the create, because a is taken by the gsto: the low byte of
            // b is the copies and the next the type, so 0x0203 means 3 copies of type 2.
            rfc_init_gstore(node, key, a, int(b & 0xFF), int((b >> 8) & 0xFF));
            break;
        case GMC_CHECK_USED:
            // the master compares the copy with the asking node: only this node's own
            if (key != uint64_t(my_node_id)) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
            // Returns straight away, so out is not written for this call.
            return rfc_check_store_used(node, a, b);
        default:
            om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    }
    if (out) *out = r;
    return result;
}

// Filled by position, so the order must follow the fields of GStoreCluOps; two entries of the same
// signature swapped by mistake would still compile. The c_ functions are the cluster's forms, and
// the D() entries keep the storage's defaults.
const GStoreCluOps cluster_gstore_ops = {
    c_group_num,    c_group_master,     c_group_backup,  D().node_alive, D().node_repaired,  D().max_nodes,
    D().node_count, D().stosrv_num,     D().stosrv,      D().zone_num,   D().zone_nodes,     c_fault_level,
    c_create_store, c_set_store_mirror, c_zero_store,    c_drop_store,   c_delay_drop_store, c_drop_dup_store,
    c_get_copy_lsn, c_sync_backup,      c_master_call,   D().ask_copy_lsns, D().batch_calls, D().listeners,
    D().store_lsn,  D().replicate,      D().reg_modify,  D().rereg_modify,  D().unreg_oper,  D().notify_alter,
    D().build_dup,  D().nodes_load,
};

}  // namespace

void install_gstore_calls() {
    // From here on the storage layer reaches other nodes through this table instead of its local
    // defaults.
    gstore_clu_ops = &cluster_gstore_ops;
    rfc_set_handler(RFC_REG_APPEND_GSTORE, _rfc_reg_append_gstore);
    rfc_set_handler(RFC_REG_DROP_GSTORE, _rfc_reg_drop_gstore);
    rfc_set_handler(RFC_REG_TRUNC_GSTORE, _rfc_reg_trunc_gstore);
    rfc_set_handler(RFC_REG_MODIFY_GSTORE, _rfc_reg_modify_gstore);
    rfc_set_handler(RFC_REREG_MODIFY_GSTORE, _rfc_rereg_modify_gstore);
    rfc_set_handler(RFC_UNREG_SYS_OPER, _rfc_unreg_sys_oper);
    rfc_set_handler(RFC_INIT_GSTORE, _rfc_init_gstore);
    rfc_set_handler(RFC_CREATE_GSTORE, _rfc_create_gstore);
    rfc_set_handler(RFC_APPEND_GSTORE, _rfc_append_gstore);
    rfc_set_handler(RFC_APPEND_IMP_GSTORE, _rfc_append_imp_gstore);
    rfc_set_handler(RFC_DROP_GSTORES, _rfc_drop_gstores);
    rfc_set_handler(RFC_DROP_GSTORES_DUP, _rfc_drop_gstores_dup);
    rfc_set_handler(RFC_TRUNC_GSTORES, _rfc_trunc_gstores);
    rfc_set_handler(RFC_GET_GSTORE, _rfc_get_gstore);
    // Shares the handler of RFC_GET_GSTORE, so a change there affects both codes.
    rfc_set_handler(RFC_REGET_GSTORE, _rfc_get_gstore);
    rfc_set_handler(RFC_BUILD_GSTORE_DUP, _rfc_build_gstore_dup);
    rfc_set_handler(RFC_REMOVE_GSTORE_DUP, _rfc_remove_gstore_dup);
    rfc_set_handler(RFC_SYNC_CREATE_GSTORE, _rfc_sync_create_gstore);
    rfc_set_handler(RFC_SYNC_DROP_GSTORES, _rfc_sync_drop_gstores);
    rfc_set_handler(RFC_SYNC_SAVE_GSTORE, _rfc_sync_save_gstore);
    rfc_set_handler(RFC_SYNC_DUPLI_GSTORE, _rfc_sync_dupli_gstore);
    rfc_set_handler(RFC_CHECK_STORE_USED, _rfc_check_store_used);
    rfc_set_handler(RFC_ENCRY_GSTORES, _rfc_encry_gstores);
    rfc_set_handler(RFC_SYNC_ENCRY_GSTORES, _rfc_sync_encry_gstores);
    rfc_set_handler(RFC_GET_FREE_GSTORE_LSN, _rfc_get_free_gstore_lsn);
    // The store calls are registered from here as well, so a caller of this function need not
    // install them separately.
    install_store_calls();
}

// Copies and registrations are taken only from the other node of this node's master pair
// for the group (any group when the request names none): another node could otherwise
// rewrite this node's copy of the registry.
void gsc::check_partner(const MsgBuff* req, int group) {
    int src = msg_src(req);
    int groups = gstore_group_num();
    // Group 0 scans all groups, a positive one just itself: with 3 groups, 0 checks 1 to 3 and 2
    // checks group 2. A group above the number of groups never enters the loop and is refused.
    int first = group > 0 ? group : 1, last = group > 0 ? group : groups;
    for (int g = first; g <= last && g <= groups && g <= CLU_MAX_NODES; g++) {
        const MasterPair& p = masters[g - 1];
        // Both this node and the sender must be in the pair, and they must differ: for the pair 2
        // and 5, node 5 accepts node 2 but neither node 3 nor itself.
        if (src != my_node_id && (p.master == my_node_id || p.backup == my_node_id) &&
            (p.master == src || p.backup == src))
            return;
    }
    // Reached when no pair matched. The trace is written before the raise because the error itself
    // does not name the sender.
    reg_sys_trace("GSTO_ERR", "registry copy from node %d, which is not this node's partner, refused", src);
    om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
}
