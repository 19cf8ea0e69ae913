// sys_calls.cpp: the senders and handlers of the small system operations by one-node
// call. Arguments travel in write order with the payload codec; the call server answers
// a handler's raise as an error message.
#include "cluster/services/sys_calls.h"

#include "catalog/schema_objects/sequence.h"
#include "catalog/systables/ids.h"
#include "cluster/calls/remote_call.h"
#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_codec.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/mutex_guard.h"
#include "net/session_admin.h"
#include "storage/heap/heap.h"
#include "storage/space/tablespace.h"
#include "storage/store/store.h"
#include "txn/recovery/recovery.h"
#include "txn/trans.h"
#include "txn/trans/trans_proxy.h"

namespace {

// Runs the call and hands its reply (positioned at its first result) to read.
template <class Read>
void call(int node, int code, MsgBuff* req, Read read) {
    // A raise from rfc_call itself leaves no reply to free, so it stays outside the try. From here
    // on this function owns the reply, and read must not keep a pointer into it.
    MsgBuff* r = rfc_call(node, code, req);
    try {
        read(r);
    } catch (...) {
        // A read that raises would otherwise leak the reply. The bare throw passes the same
        // exception on to the sender.
        free_udp_buff(r);
        throw;
    }
    free_udp_buff(r);
}

void call_empty(int node, int code, MsgBuff* req) {
    // The sender still waits for the target's answer, and an error from there is raised as for any
    // other call; only the reply's contents are ignored.
    call(node, code, req, [](MsgBuff*) {});
}

// The caller's error slot is cleared when an error is dropped rather than raised on.
int drop_error(const OMEx& e) {
    clear_error_slot();
    return e.number;
}

void reply_empty(MsgBuff* req) { rfc_reply_send(call_reply_begin(req)); }

}  // namespace

// ---- senders

void rfc_kill_root_trans(int node, uint64_t trans_id) {
    MsgBuff* req = rfc_new_request();
    msg_put_ui8(req, trans_id);
    call_empty(node, RFC_KILL_ROOT_TRANS, req);
}

void rfc_kill_session(int node, uint32_t session_id) {
    MsgBuff* req = rfc_new_request();
    msg_put_ui4(req, session_id);
    call_empty(node, RFC_KILL_SESSION, req);
}

void rfc_kill_session_trans(int node, uint32_t session_id) {
    MsgBuff* req = rfc_new_request();
    msg_put_ui4(req, session_id);
    call_empty(node, RFC_KILL_SESSION_TRANS, req);
}

uint32_t rfc_get_node_type(int node) {
    uint32_t bits = 0;
    // The handler writes the role bits as a signed 4-byte value. Casting on both sides keeps the
    // bit pattern, the top bit included.
    call(node, RFC_GET_NODE_TYPE, rfc_new_request(), [&](MsgBuff* r) { bits = uint32_t(msg_get_i4(r)); });
    return bits;
}

int rfc_alloc_db_id(int node) {
    int id = 0;
    call(node, RFC_ALLOC_DB_ID, rfc_new_request(), [&](MsgBuff* r) { id = msg_get_i4(r); });
    return id;
}

void rfc_set_mtrans_commit(int node, uint64_t gid) {
    try {
        MsgBuff* req = rfc_new_request();
        msg_put_ui8(req, gid);
        call_empty(node, RFC_SET_MTRANS_COMMIT, req);
    } catch (OMEx& e) {
        // A more severe error passes through with the error slot untouched; only a dropped one has
        // its slot cleared.
        if (e.level > ERR_LVL_ERROR) throw;
        drop_error(e);
    }
}

int rfc_chk_mtrans_commit(int node, uint64_t gid) {
    int answer = MTRANS_NOT_COMMITTED;
    try {
        MsgBuff* req = rfc_new_request();
        msg_put_ui8(req, gid);
        // The answer travels as one unsigned byte, so a handler result of -1 arrives as 255 and
        // ends up as MTRANS_UNKNOWN below.
        call(node, RFC_CHK_MTRANS_COMMIT, req, [&](MsgBuff* r) { answer = msg_get_ui1(r); });
    } catch (OMEx& e) {
        if (e.level > ERR_LVL_ERROR) throw;
        drop_error(e);
        // No answer says nothing of the origin's decision (it may have died deciding).
        return MTRANS_UNKNOWN;
    }
    // 0 and 1 are what every node answers; anything else says the origin cannot tell.
    return answer == MTRANS_COMMITTED || answer == MTRANS_NOT_COMMITTED ? answer : MTRANS_UNKNOWN;
}

int rfc_append_sys_space(int node, int space) {
    int grew = 0;
    MsgBuff* req = rfc_new_request();
    msg_put_i4(req, space);
    call(node, RFC_APPEND_SYS_SPACE, req, [&](MsgBuff* r) { grew = msg_get_ui1(r); });
    return grew;
}

int rfc_alloc_seq_cache(int node, uint32_t sto, int16_t block, int16_t slot, int64_t* value) {
    int result = 0;
    // The reply is read into a local and copied to *value only after the whole call succeeded, so
    // a raise between the two reads cannot leave *value changed.
    int64_t got = 0;
    try {
        MsgBuff* req = rfc_new_request();
        msg_put_ui4(req, sto);
        msg_put_i2(req, block);
        msg_put_i2(req, slot);
        call(node, RFC_ALLOC_SEQ_CACHE, req, [&](MsgBuff* r) {
            result = msg_get_i4(r);
            got = int64_t(msg_get_ui8(r));
        });
    } catch (OMEx& e) {
        // There is no level test here, unlike in the other senders that drop errors: an error of
        // any level becomes the return value. The caller must therefore look at the result before
        // it uses *value.
        return drop_error(e);
    }
    *value = got;
    return result;
}

bool rfc_create_rtrans_stub(int node, uint64_t trans_id, int part_node, int acks) {
    MsgBuff* req = rfc_new_request();
    // The transaction id takes 8 bytes and the node 2, which makes the 10 of the short form. With
    // acknowledgements the request has 12, and the handler tells the two apart by whether at least
    // 2 bytes are left. The count travels in 16 bits, so it must not exceed 65535.
    msg_put_ui8(req, trans_id);
    msg_put_ui2(req, uint16_t(part_node));
    // Without acknowledgements the request stays the 10 bytes every node reads.
    if (acks > 0) msg_put_ui2(req, uint16_t(acks));
    // Starting from true is what makes a reply without the byte count as listed.
    bool listed = true;
    call(node, RFC_CREATE_RTRANS_STUB, req, [&](MsgBuff* r) {
        if (msg_bytes_left(r) > 0) listed = msg_get_ui1(r) != 0;
    });
    return listed;
}

namespace {
// Common body of the two proxy kills, which differ only in their code. A caller gets no sign that
// an error was dropped, so a normal return does not prove that the proxy was stopped.
void kill_proxy(int node, int code, uint64_t trans_id) {
    try {
        MsgBuff* req = rfc_new_request();
        msg_put_ui8(req, trans_id);
        call_empty(node, code, req);
    } catch (OMEx& e) {
        if (e.level > ERR_LVL_ERROR) throw;
        drop_error(e);
    }
}
}  // namespace

void rfc_kill_proxy_thds(int node, uint64_t trans_id) { kill_proxy(node, RFC_KILL_PROXY_THDS, trans_id); }
void rfc_kill_proxy_trans(int node, uint64_t trans_id) { kill_proxy(node, RFC_KILL_PROXY_TRANS, trans_id); }

int64_t rfc_check_modi_log_file(int node, int32_t a, int32_t b, int32_t c, int64_t pos) {
    int64_t len = 0;
    MsgBuff* req = rfc_new_request();
    msg_put_i4(req, a);
    msg_put_i4(req, b);
    msg_put_i4(req, c);
    msg_put_ui8(req, uint64_t(pos));
    // The position and the length are signed values carried as unsigned 8-byte ones; the casts at
    // both ends restore the sign.
    call(node, RFC_CHECK_MODI_LOG_FILE, req, [&](MsgBuff* r) { len = int64_t(msg_get_ui8(r)); });
    return len;
}

void rfc_sync_own_glock(int owner, uint64_t lock, int mode) {
    // The global is read once, so the tests and the call concern the same node even if mirror_nid
    // changes meanwhile. The range tests must stay ahead of the state test, which uses the number
    // as an index.
    int mirror = mirror_nid;
    if (mirror <= 0 || mirror > CLU_MAX_NODES || clu_nodes[mirror].state != NODE_STATE_ALIVE) return;
    try {
        MsgBuff* req = rfc_new_request();
        msg_put_ui2(req, uint16_t(owner));
        msg_put_ui8(req, lock);
        msg_put_i4(req, mode);
        call_empty(mirror, RFC_SYNC_OWN_GLOCK, req);
    } catch (OMEx& e) {
        // Errors of every level end here, so the caller carries on whether or not the mirror took
        // the copy.
        drop_error(e);
    }
}

void rfc_sync_db_id(int db_id) {
    int mirror = mirror_nid;
    if (mirror <= 0 || mirror > CLU_MAX_NODES || clu_nodes[mirror].state != NODE_STATE_ALIVE) return;
    MsgBuff* req = rfc_new_request();
    msg_put_i4(req, db_id);
    // Nothing is caught, in contrast to rfc_sync_own_glock: if the mirror dies after the state
    // test above, the caller gets the error and knows that the counter may not have arrived.
    call_empty(mirror, RFC_SYNC_DB_ID, req);
}

// ---- handlers

// Handlers (task workers, through the call server).
static void _rfc_kill_root_trans(MsgBuff*& req) {
    uint64_t tid = msg_get_ui8(req);
    // ERR_ROOT_TRAN_NOT_FOUND when it is no root transaction of this node: the caller then ends the proxy
    // it holds of it, if any.
    kill_root_trans(tid);
    reply_empty(req);
}

static void _rfc_kill_session(MsgBuff*& req) {
    uint32_t sid = msg_get_ui4(req);
    // The caller is told nothing of the kill's outcome.
    try {
        kill_session(sid);
    } catch (OMEx& e) {
        // A session kill that fails with an ordinary error still gets the normal empty answer. A
        // more severe error leaves the handler and reaches the caller as an error message.
        if (e.level > ERR_LVL_ERROR) throw;
        clear_error_slot();
    }
    reply_empty(req);
}

static void _rfc_kill_session_trans(MsgBuff*& req) {
    // A raise is not caught here, so this caller does learn of a failure, unlike the caller of
    // _rfc_kill_session.
    kill_session_trans(msg_get_ui4(req));
    reply_empty(req);
}

static void _rfc_get_node_type(MsgBuff*& req) {
    MsgBuff* r = call_reply_begin(req);
    msg_put_i4(r, int32_t(my_node_bits()));
    rfc_reply_send(r);
}

static void _rfc_alloc_db_id(MsgBuff*& req) {
    // The local work runs before the reply is begun, here and in the other handlers, so a raise
    // never leaves a half-written reply behind.
    int id = alloc_db_id();
    MsgBuff* r = call_reply_begin(req);
    msg_put_i4(r, id);
    rfc_reply_send(r);
}

static void _rfc_set_mtrans_commit(MsgBuff*& req) {
    uint64_t gid = msg_get_ui8(req);
    // The commit is marked before the transaction leaves the active ones. In the reverse order
    // there would be a moment when gid is neither active nor marked as committed.
    set_mtrans_commit(gid);
    remove_act_trans(gid);
    reply_empty(req);
}

static void _rfc_chk_mtrans_commit(MsgBuff*& req) {
    const int answer = chk_mtrans_commit(msg_get_ui8(req));
    MsgBuff* r = call_reply_begin(req);
    msg_put_ui1(r, uint8_t(answer));
    rfc_reply_send(r);
}

static void _rfc_append_sys_space(MsgBuff*& req) {
    int n = msg_get_i4(req);
    bool grew = false;
    // A number outside the tablespace table names no space: nothing grows.
    Tablespace* ts = n >= 0 && n < MAX_SPACE_NUM ? all_spaces[n] : nullptr;
    if (ts) {
        // The mutex covers only the growth. The inner block ends before the reply is built, so the
        // tablespace is not locked while the answer is sent.
        MutexGuard g(&ts->mutex);
        grew = append_sys_space(ts);
    }
    MsgBuff* r = call_reply_begin(req);
    msg_put_ui1(r, grew ? 1 : 0);
    rfc_reply_send(r);
}

static void _rfc_alloc_seq_cache(MsgBuff*& req) {
    uint32_t sto = msg_get_ui4(req);
    int16_t block = msg_get_i2(req);
    int16_t slot = msg_get_i2(req);
    Store* s = get_store(sto);
    // The raise travels back as an error message, and rfc_alloc_seq_cache hands its number to the
    // caller as the result.
    if (!s) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    long long first = 0;
    // Both values are sent whatever the result says, and the sender stores the second whenever a
    // reply arrives. If the reservation leaves first alone, the caller's value becomes 0.
    int result = alloc_seq_cache(s, block, slot, first);
    MsgBuff* r = call_reply_begin(req);
    msg_put_i4(r, result);
    msg_put_ui8(r, uint64_t(first));
    rfc_reply_send(r);
}

static void _rfc_sync_db_id(MsgBuff*& req) {
    raise_db_id(msg_get_i4(req));
    reply_empty(req);
}

namespace {

// A sequence's block reservation: here when this node holds the row's writable copy,
// else at the holder, whose failure (or death) comes back as its error number.
int alloc_seq_cache_at(int node, uint32_t sto, int16_t blk, int16_t slot, long long& first) {
    // On the row's own node the reservation is a plain local call, with no message and no
    // conversion of errors: a raise passes straight through, whereas the remote branch returns its
    // number.
    if (node == my_node_id) return alloc_seq_cache(get_store(sto), blk, slot, first);
    // The sender takes an int64_t pointer, which may be a different type from long long, hence the
    // separate variable. It starts as first, so a failed call, which leaves it alone, also leaves
    // first as it was.
    int64_t value = first;
    const int r = rfc_alloc_seq_cache(node, sto, blk, slot, &value);
    first = value;
    return r;
}

}  // namespace

void install_sys_calls() {
    rfc_set_handler(RFC_KILL_ROOT_TRANS, _rfc_kill_root_trans);
    rfc_set_handler(RFC_KILL_SESSION, _rfc_kill_session);
    rfc_set_handler(RFC_KILL_SESSION_TRANS, _rfc_kill_session_trans);
    rfc_set_handler(RFC_GET_NODE_TYPE, _rfc_get_node_type);
    rfc_set_handler(RFC_ALLOC_DB_ID, _rfc_alloc_db_id);
    rfc_set_handler(RFC_SET_MTRANS_COMMIT, _rfc_set_mtrans_commit);
    rfc_set_handler(RFC_CHK_MTRANS_COMMIT, _rfc_chk_mtrans_commit);
    rfc_set_handler(RFC_APPEND_SYS_SPACE, _rfc_append_sys_space);
    rfc_set_handler(RFC_ALLOC_SEQ_CACHE, _rfc_alloc_seq_cache);
    rfc_set_handler(RFC_SYNC_DB_ID, _rfc_sync_db_id);
    static DbIdCallOps ids;
    // Copying the current table keeps the entries not set here. The pointer is switched only after
    // both senders are in place, so a reader never finds the copy half filled.
    ids = *db_id_call_ops;
    ids.alloc_at = rfc_alloc_db_id;
    ids.sync_mirror = rfc_sync_db_id;
    db_id_call_ops = &ids;
    static SeqCallOps seqs;
    seqs = *seq_call_ops;
    // The seam gets the wrapper and not the bare sender, so that a sequence whose row is on this
    // node is served without a call.
    seqs.rfc_alloc_seq_cache = alloc_seq_cache_at;
    seq_call_ops = &seqs;
}
