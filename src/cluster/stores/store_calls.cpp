// store_calls.cpp: the store calls to a copy's holding node: their senders and handlers.
// Arguments travel in write order with the payload codec; a store record as its 80 bytes.
#include "cluster/stores/store_calls.h"

#include <string.h>
#include <unistd.h>

#include "cluster/stores/gstore_call_frame.h"
#include "cluster/stores/store_copy.h"
#include "cluster/transport/msg_codec.h"
#include "core/byte_order.h"
#include "core/os_clock.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/store/store.h"
#include "storage/table/table_rownum.h"
#include "txn/trans.h"

using namespace gsc;

namespace {

void put_store(MsgBuff*& m, const Store& s) {
    uint8_t b[STORE_WIRE_SIZE];
    store_encode(&s, b);
    put_u64le(b + 64, s.DUP_MASK);
    msg_put_any(m, b, STORE_WIRE_SIZE);
}

void get_store_rec(MsgBuff* m, Store& s) {
    uint8_t b[STORE_WIRE_SIZE];
    msg_get_any(m, b, STORE_WIRE_SIZE);
    store_decode(b, &s);
    s.DUP_MASK = get_u64le(b + 64);
}

// A request carrying one store number (or global store number).
MsgBuff* sto_request(uint32_t sto) {
    MsgBuff* req = rfc_new_request();
    msg_put_ui4(req, sto);
    return req;
}

}  // namespace

// ---- senders

void rfc_delay_drop_store(int node, uint32_t sto) {
    if (!alive(node)) return;
    call_empty(node, RFC_DELAY_DROP_STORE, sto_request(sto));
}

uint32_t rfc_create_store(int node, uint32_t gsto, int type, int state, int encry) {
    MsgBuff* req = rfc_new_request();
    msg_put_ui4(req, gsto);
    msg_put_i4(req, type);
    msg_put_i4(req, state);
    msg_put_i4(req, encry);
    uint32_t sto = 0;
    call(node, RFC_CREATE_STORE, req, [&](MsgBuff* r) { sto = msg_get_ui4(r); });
    return sto;
}

void rfc_drop_store(int node, uint32_t sto) { call_empty(node, RFC_DROP_STORE, sto_request(sto)); }
void rfc_zero_store(int node, uint32_t sto) { call_empty(node, RFC_ZERO_STORE, sto_request(sto)); }

uint64_t rfc_get_store_lsn(int node, uint32_t sto) {
    uint64_t lsn = 0;
    call(node, RFC_GET_STORE_LSN, sto_request(sto), [&](MsgBuff* r) { lsn = msg_get_ui8(r); });
    return lsn;
}

void rfc_set_store_state(int node, uint32_t sto, int state) {
    MsgBuff* req = sto_request(sto);
    msg_put_i4(req, state);
    call_empty(node, RFC_SET_STORE_STATE, req);
}

int rfc_set_store_mirror(int node, uint32_t sto, int states, const uint16_t nodes[3], const uint32_t stos[3],
                         uint64_t dup_mask) {
    bool ok = dropping(ERR_LVL_ERROR, [&] {
        uint8_t n[6], s[12];
        for (int k = 0; k < 3; k++) {
            put_u16le(n + 2 * k, nodes[k]);
            put_u32le(s + 4 * k, stos[k]);
        }
        MsgBuff* req = sto_request(sto);
        msg_put_i4(req, states);
        msg_put_data(req, n, 6);
        msg_put_data(req, s, 12);
        msg_put_ui8(req, dup_mask);
        call_empty(node, RFC_SET_STORE_MIRROR, req);
    });
    return ok ? 1 : 0;
}

uint32_t rfc_replicate_store(int node, uint32_t sto, int target, uint32_t target_sto, int* copied) {
    uint32_t got = 0;
    int flag = 0;
    bool ok = dropping(ERR_LVL_ERROR, [&] {
        MsgBuff* req = sto_request(sto);
        msg_put_ui2(req, uint16_t(target));
        msg_put_ui4(req, target_sto);
        call(node, RFC_REPLICATE_STORE, req, [&](MsgBuff* r) {
            flag = msg_get_ui1(r);
            got = msg_get_ui4(r);
        });
    });
    if (!ok) got = 0, flag = 0;
    if (copied) *copied = flag;
    return got;
}

void rfc_get_store_strict(int node, uint32_t sto, Store& out) {
    Store s = {};
    call(node, RFC_GET_STORE, sto_request(sto), [&](MsgBuff* r) { get_store_rec(r, s); });
    out = s;
}

void rfc_get_store(int node, uint32_t sto, Store& out) {
    if (!dropping(ERR_LVL_ERROR, [&] { rfc_get_store_strict(node, sto, out); })) memset(&out, 0, sizeof out);
}

namespace {
int u8_call(int node, int code, uint32_t sto, int arg) {
    MsgBuff* req = sto_request(sto);
    msg_put_ui2(req, uint16_t(arg));
    int result = 0;
    call(node, code, req, [&](MsgBuff* r) { result = msg_get_ui1(r); });
    return result;
}
}  // namespace

int rfc_build_store_dup(int node, uint32_t sto, int dup_node) { return u8_call(node, RFC_BUILD_STORE_DUP, sto, dup_node); }
int rfc_remove_dup_mask(int node, uint32_t sto, int dup_node) { return u8_call(node, RFC_REMOVE_DUP_MASK, sto, dup_node); }

void rfc_drop_dup_store(int node, uint32_t gsto) {
    dropping(1 << 30, [&] { call_empty(node, RFC_DROP_DUP_STORE, sto_request(gsto)); });
}

int32_t rfc_get_store_row_num(int node, uint32_t sto) {
    MsgBuff* req = rfc_new_request();
    // the transaction header: the holding node reads within the caller's transaction
    TransCtl* t = _curr_thd ? _curr_thd->trans : nullptr;
    msg_put_ui8(req, t ? t->root_trans_id : 0);
    msg_put_ui2(req, t ? t->root_nid : 0);
    msg_put_i2(req, int16_t(t ? t->sp_level : 0));
    msg_put_ui4(req, t ? t->cmd_id : 0);
    msg_put_i2(req, int16_t(t ? t->iso_level : 0));
    msg_put_ui1(req, t ? t->defer_begin : 0);
    msg_put_ui1(req, t ? t->read_only_cmd : 0);
    msg_put_ui4(req, sto);
    int32_t rows = 0;
    call(node, RFC_GET_STORE_ROW_NUM, req, [&](MsgBuff* r) { rows = msg_get_i4(r); });
    return rows;
}

// ---- local operation without a storage form

bool remove_dup_mask(uint32_t sto, int node) {
    Store* s = get_store(sto);
    if (!s) return false;
    uint64_t keep = node > 0 && node <= 64 ? ~(uint64_t(1) << (node - 1)) : 0;
    __atomic_fetch_and(&s->DUP_MASK, keep, __ATOMIC_RELAXED);
    return true;
}

// ---- handlers

// Handlers (task workers, through the call server).
// (Codes 45 and 47 start a store copy over a pipe: their handlers run the store copy's
// replicate_store and build_store_dup.)
static void _rfc_delay_drop_store(MsgBuff*& req) {
    // a record not in use is traced and left alone by the store table
    delay_drop_store(msg_get_ui4(req));
    reply_empty(req);
}

static void _rfc_create_store(MsgBuff*& req) {
    uint32_t gsto = msg_get_ui4(req);
    int type = msg_get_i4(req);
    int state = msg_get_i4(req);
    int encry = msg_get_i4(req);
    // a node still starting answers once its stores have settled
    while (my_proc_stage < 2) sleep_us(10000);
    uint32_t sto = gsto_local_create_store(gsto, type, state, encry);
    MsgBuff* rep = call_reply_begin(req);
    msg_put_ui4(rep, sto);
    rfc_reply_send(rep);
}

static void _rfc_drop_store(MsgBuff*& req) {
    drop_store(msg_get_ui4(req));
    reply_empty(req);
}

static void _rfc_zero_store(MsgBuff*& req) {
    uint32_t sto = msg_get_ui4(req);
    if (get_store(sto)) zero_store(sto);
    reply_empty(req);
}

static void _rfc_get_store_lsn(MsgBuff*& req) {
    uint32_t sto = msg_get_ui4(req);
    // A node joining the running cluster answers once its start has rolled back what its
    // unfinished transactions left in its copies: the master's repair makes the copy that
    // answers the highest number the major and serves it, and a copy held only here would
    // serve those rows as committed. A number of 0 instead would let an older copy be
    // chosen over this one.
    while (my_proc_stage < 2) sleep_us(10000);
    uint64_t lsn = get_store(sto) ? get_store_lsn(sto) : 0;
    MsgBuff* rep = call_reply_begin(req);
    msg_put_ui8(rep, lsn);
    rfc_reply_send(rep);
}

static void _rfc_set_store_state(MsgBuff*& req) {
    uint32_t sto = msg_get_ui4(req);
    int state = msg_get_i4(req);
    if (get_store(sto)) set_store_state(sto, state);
    reply_empty(req);
}

static void _rfc_set_store_mirror(MsgBuff*& req) {
    uint32_t sto = msg_get_ui4(req);
    int states = msg_get_i4(req);
    int nn = 0, ns = 0;
    auto* n = static_cast<uint8_t*>(msg_read_data(req, &nn));
    auto* s = static_cast<uint8_t*>(msg_read_data(req, &ns));
    uint64_t mask = msg_get_ui8(req);
    if (nn != 6 || ns != 12) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    uint16_t nodes[3];
    uint32_t stos[3];
    for (int k = 0; k < 3; k++) {
        nodes[k] = get_u16le(n + 2 * k);
        stos[k] = get_u32le(s + 4 * k);
    }
    if (get_store(sto)) set_store_mirror(sto, states, nodes, stos, mask);
    reply_empty(req);
}

static void _rfc_get_store(MsgBuff*& req) {
    Store s;
    get_store(msg_get_ui4(req), s);  // zeros when the store is not in use
    MsgBuff* rep = call_reply_begin(req);
    put_store(rep, s);
    rfc_reply_send(rep);
}

static void _rfc_remove_dup_mask(MsgBuff*& req) {
    uint32_t sto = msg_get_ui4(req);
    int node = msg_get_ui2(req);
    uint8_t found = remove_dup_mask(sto, node) ? 1 : 0;
    MsgBuff* rep = call_reply_begin(req);
    msg_put_ui1(rep, found);
    rfc_reply_send(rep);
}

// Code 45: a copy of the local store sto made on the target node (a new store there when
// target_sto is 0). Errors of level 3 and below answer "not copied", store 0.
static void _rfc_replicate_store(MsgBuff*& req) {
    uint32_t sto = msg_get_ui4(req);
    int target = msg_get_ui2(req);
    uint32_t target_sto = msg_get_ui4(req);
    bool copied = false;
    uint32_t got = 0;
    try {
        got = replicate_store(sto, target, target_sto, copied);
    } catch (OMEx& e) {
        if (e.level > ERR_LVL_ERROR) throw;
        clear_error_slot();
        got = 0;
        copied = false;
    }
    MsgBuff* rep = call_reply_begin(req);
    msg_put_ui1(rep, copied ? 1 : 0);
    msg_put_ui4(rep, got);
    rfc_reply_send(rep);
}

// Code 47: a reading duplicate of the local store sto built on dup_node.
static void _rfc_build_store_dup(MsgBuff*& req) {
    uint32_t sto = msg_get_ui4(req);
    int node = msg_get_ui2(req);
    uint8_t built = build_store_dup(sto, node) ? 1 : 0;
    MsgBuff* rep = call_reply_begin(req);
    msg_put_ui1(rep, built);
    rfc_reply_send(rep);
}

static void _rfc_drop_dup_store(MsgBuff*& req) {
    sys_drop_dup_store(msg_get_ui4(req));
    reply_empty(req);
}

static void _rfc_get_store_row_num(MsgBuff*& req) {
    uint64_t root = msg_get_ui8(req);
    uint16_t home = msg_get_ui2(req);
    int16_t sp = msg_get_i2(req);
    uint32_t cmd = msg_get_ui4(req);
    int16_t iso = msg_get_i2(req);
    uint8_t defer = msg_get_ui1(req);
    uint8_t ro = msg_get_ui1(req);
    uint32_t sto = msg_get_ui4(req);
    Thd* thd = _curr_thd;
    TransCtl* before = thd ? thd->trans : nullptr;
    int64_t rows = 0;
    try {
        if (root) try_touch_proxy_trans(home, root, sp, cmd, iso, defer != 0, ro != 0);
        if (Store* s = get_store(sto)) rows = get_store_rownum(s, false);
    } catch (...) {
        if (thd && thd->trans != before) bind_trans(before);
        throw;
    }
    // the worker goes back to its own transaction for the next request
    if (thd && thd->trans != before) bind_trans(before);
    MsgBuff* rep = call_reply_begin(req);
    msg_put_i4(rep, int32_t(rows));
    rfc_reply_send(rep);
}

void install_store_calls() {
    rfc_set_handler(RFC_DELAY_DROP_STORE, _rfc_delay_drop_store);
    rfc_set_handler(RFC_CREATE_STORE, _rfc_create_store);
    rfc_set_handler(RFC_DROP_STORE, _rfc_drop_store);
    rfc_set_handler(RFC_ZERO_STORE, _rfc_zero_store);
    rfc_set_handler(RFC_GET_STORE_LSN, _rfc_get_store_lsn);
    rfc_set_handler(RFC_SET_STORE_STATE, _rfc_set_store_state);
    rfc_set_handler(RFC_SET_STORE_MIRROR, _rfc_set_store_mirror);
    rfc_set_handler(RFC_GET_STORE, _rfc_get_store);
    rfc_set_handler(RFC_REMOVE_DUP_MASK, _rfc_remove_dup_mask);
    rfc_set_handler(RFC_REPLICATE_STORE, _rfc_replicate_store);
    rfc_set_handler(RFC_BUILD_STORE_DUP, _rfc_build_store_dup);
    rfc_set_handler(RFC_DROP_DUP_STORE, _rfc_drop_dup_store);
    rfc_set_handler(RFC_GET_STORE_ROW_NUM, _rfc_get_store_row_num);
}
