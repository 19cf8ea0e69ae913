// rrow_iot.cpp: the one-node calls of index-organised row changes (codes 74, 76, 78, 80,
// 82). Senders build the request on the transport's buffers and read the reply bounded
// by it; handlers read the arguments in place in the joined request (rows, key types and
// long update values are used where they lie), check that they hold together (ERR_RPC_PARAM_BAD),
// run the let operation and answer. An insert on the holding node counts the key again
// once its row is in, as a local insert of the table does, so a key stays unique
// whichever node a session writes from.
#include "cluster/rows/rrow_iot.h"

#include <string.h>

#include "cluster/calls/call_worker.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/calls/remote_call.h"
#include "cluster/rows/rrow_frame.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "storage/iot/iot.h"
#include "storage/block/row.h"
#include "storage/store/store.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "types/composite/composite.h"
#include "txn/trans/trans_hdr.h"
#include "types/value.h"

namespace {

// ---------------------------------------------------------------- both sides

// n bytes at the cursor of a received message, in place (null for 0); ERR_RPC_PARAM_BAD past its end.
uint8_t* take(MsgBuff* m, int n) {
    int32_t c = msg_cursor(m);
    uint32_t len = msg_len(m);
    if (n < 0 || c < 0 || uint64_t(MSG_HDR_SIZE) + uint64_t(c) + uint64_t(n) > len)
        om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    msg_set_cursor(m, c + n);
    return n ? msg_bytes(m) + MSG_HDR_SIZE + c : nullptr;
}

void put_rowid(MsgBuff*& m, const ROWID& id) {
    msg_put_ui8(m, id.addr);
    msg_put_ui8(m, id.rec_id);
}

// The address a row change names on the holding node.
struct RowAt {
    uint32_t sto;
    short blk, slot;
    int flags;
    uint64_t rid;
};

// ---------------------------------------------------------------- senders

// The reply of a call, freed whatever its reading raises.
struct Reply {
    MsgBuff* b;
    ~Reply() {
        if (b) free_udp_buff(b);
    }
};

// The row's length from its own layout; the holding node refuses a row over 1 KB, so it
// is refused here before anything is sent.
int row_len(BRow* row) {
    int n = iot_row_len(row->bytes, ROW_LIMIT + IOT_ROW_HEAD);
    if (n < 0 || n > IOT_ROW_MAX) om_raise(ERR_LVL_ERROR, ERR_CLU_REC_OVERSIZE);
    return n;
}

void put_row_args(MsgBuff*& m, BRow* row, int len, const uint8_t* types, uint8_t k) {
    msg_put_ui2(m, uint16_t(len));
    msg_put_any(m, row->bytes, len);
    msg_put_ui1(m, k);
    msg_put_ui2(m, k);
    if (k) msg_put_any(m, types, k);
}

void put_row_at(MsgBuff*& m, const RowAt& a) {
    msg_put_ui4(m, a.sto);
    msg_put_i2(m, a.blk);
    msg_put_i2(m, a.slot);
    msg_put_i2(m, int16_t(a.flags));
    msg_put_ui8(m, a.rid);
}

// A transactional change without outputs but its result: header, address, the call,
// the node lists, the result.
int change_call(uint16_t node, int code, const RowAt& a) {
    MsgBuff* req = rrow_call_begin(node);
    MsgBuff* cur = req;
    put_row_at(cur, a);
    Reply r{rfc_call(node, code, req)};
    rrow_read_node_lists(r.b);
    return msg_get_i4(r.b);
}


}  // namespace

int rfc_import_iot_row(uint16_t node, uint32_t sto, BRow* row, const uint8_t* types, uint8_t k, ROWID& rowid) {
    int len = row_len(row);
    // not transactional: an imported row is written without undo
    MsgBuff* req = rfc_new_request();
    MsgBuff* cur = req;
    msg_put_i4(cur, call_charset_id());
    msg_put_ui4(cur, sto);
    put_row_args(cur, row, len, types, k);
    Reply r{rfc_call(node, RFC_IMPORT_IOT_ROW, req)};
    rowid.addr = msg_get_ui8(r.b);
    rowid.rec_id = msg_get_ui8(r.b);
    return msg_get_i4(r.b);
}

int rfc_insert_iot_row(uint16_t node, uint32_t sto, BRow* row, const uint8_t* types, uint8_t k, ROWID& rowid,
                       int flags) {
    int len = row_len(row);
    MsgBuff* req = rrow_call_begin(node);
    MsgBuff* cur = req;
    msg_put_i4(cur, call_charset_id());
    msg_put_ui4(cur, sto);
    msg_put_i2(cur, int16_t(flags));
    put_row_args(cur, row, len, types, k);
    Reply r{rfc_call(node, RFC_INSERT_IOT_ROW, req)};
    RrowNodeLists l = rrow_get_node_lists(r.b);
    TransCtl* c = _curr_thd ? _curr_thd->trans : nullptr;
    rrow_record_node_lists(c, l);
    rowid.addr = msg_get_ui8(r.b);
    rowid.rec_id = msg_get_ui8(r.b);
    int rc = msg_get_i4(r.b);
    if (rc == ERR_DUP_VAL_ON_INDEX) {
        // the take-back was a second message to the same copies, acknowledged as well
        rrow_record_node_lists(c, l);
        om_raise(ERR_LVL_ERROR, ERR_DUP_VAL_ON_INDEX);
    }
    return rc;
}

int rfc_update_iot_row(uint16_t node, uint32_t sto, short blk, short slot, uint64_t rid, Record* rec, int flags) {
    int n = rrow_cell_count(rec);
    MsgBuff* req = rrow_call_begin(node);
    MsgBuff* cur = req;
    msg_put_ui4(cur, sto);
    msg_put_i2(cur, blk);
    msg_put_i2(cur, slot);
    msg_put_i2(cur, int16_t(flags));
    msg_put_ui8(cur, rid);
    msg_put_ui2(cur, uint16_t(rec->n_cols));
    msg_put_ui2(cur, uint16_t(n));
    rrow_put_cells(cur, rec);
    Reply r{rfc_call(node, RFC_UPDATE_IOT_ROW, req)};
    rrow_read_node_lists(r.b);
    return msg_get_i4(r.b);
}

int rfc_copy_delete_iot_row(uint16_t node, uint32_t sto, short blk, short slot, uint64_t rid, OMVar* image,
                            int flags) {
    MsgBuff* req = rrow_call_begin(node);
    MsgBuff* cur = req;
    put_row_at(cur, RowAt{sto, blk, slot, flags, rid});
    Reply r{rfc_call(node, RFC_COPY_DELETE_IOT_ROW, req)};
    rrow_read_node_lists(r.b);
    int n = msg_get_ui2(r.b);
    const uint8_t* p = take(r.b, n);
    int rc = msg_get_i4(r.b);
    // a row gone leaves the cell not NULL without bytes
    var_set_bytes(image, p, uint32_t(n));
    return rc;
}

int rfc_delete_iot_row(uint16_t node, uint32_t sto, short blk, short slot, uint64_t rid, int flags) {
    return change_call(node, RFC_DELETE_IOT_ROW, RowAt{sto, blk, slot, flags, rid});
}

// ---------------------------------------------------------------- handlers

namespace {

// The row and key types of an insert or import, in place. The let's own size test
// (ERR_CLU_REC_OVERSIZE) comes before anything else is checked of them or of the store.
struct RowArgs {
    BRow* row;
    const uint8_t* types;
    int k;
};
RowArgs read_row_args(MsgBuff* req) {
    int n = msg_get_ui2(req);
    uint8_t* row = take(req, n);
    int k = msg_get_ui1(req);
    int k2 = msg_get_ui2(req);
    const uint8_t* types = take(req, k2);
    if (n > IOT_ROW_MAX) om_raise(ERR_LVL_ERROR, ERR_CLU_REC_OVERSIZE);
    if (n < IOT_MIN_ROW_LEN || iot_row_len(row, n) != n || (row[IOT_ROW_HEAD] & IOT_MIN_MARK) || k < 1 || k != k2)
        om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    return {reinterpret_cast<BRow*>(row), types, k};
}

RowAt read_row_at(MsgBuff* req) {
    RowAt a;
    a.sto = msg_get_ui4(req);
    a.blk = msg_get_i2(req);
    a.slot = msg_get_i2(req);
    a.flags = msg_get_i2(req);  // widened with its sign
    a.rid = msg_get_ui8(req);
    return a;
}

// The answer of a transactional change: the node lists, then what put writes.
template <class Put>
void answer(MsgBuff* req, Put put) {
    MsgBuff* reply = call_reply_begin(req);
    rrow_put_node_lists(reply);
    put(reply);
    rrow_serve_end();
    rfc_reply_send(reply);
}

void _rfc_import_iot_row(MsgBuff*& req) {
    // no transaction travels: the worker's own takes the let's locks
    if (_curr_thd) thd_clear_sync_targets(_curr_thd);
    bind_worker_trans();
    CallCharsetScope cs(msg_get_i4(req));
    uint32_t sto = msg_get_ui4(req);
    RowArgs a = read_row_args(req);
    ROWID id{};
    int rc = import_iot_row(rrow_get_store(sto), a.row, a.types, a.k, id);
    MsgBuff* reply = call_reply_begin(req);
    put_rowid(reply, id);
    msg_put_i4(reply, rc);
    rrow_serve_end();
    rfc_reply_send(reply);
}

void _rfc_insert_iot_row(MsgBuff*& req) {
    rrow_serve_begin(req);
    // the caller's collation for the key comparisons, for this call only
    CallCharsetScope cs(msg_get_i4(req));
    uint32_t sto = msg_get_ui4(req);
    int flags = msg_get_i2(req);
    RowArgs a = read_row_args(req);
    Store* s = rrow_get_store(sto);
    ROWID id{};
    int rc;
    try {
        rc = insert_iot_row_unique(s, a.row, a.types, a.k, id, flags);
    } catch (OMEx& e) {
        // The row went in and was taken back out: the copies got both under the caller's
        // transaction, so the answer must still name them. The key clash travels as the
        // result, and the caller raises it.
        if (e.level != ERR_LVL_ERROR || e.number != ERR_DUP_VAL_ON_INDEX) throw;
        clear_error_slot();
        rc = ERR_DUP_VAL_ON_INDEX;
    }
    answer(req, [&](MsgBuff*& r) {
        put_rowid(r, id);
        msg_put_i4(r, rc);
    });
}

// The update's Record: c cells, NULL and unmarked unless an entry gives them; values
// above 8 bytes point into the request.
Record* read_update_record(MsgBuff* req) {
    int c = msg_get_ui2(req), m = msg_get_ui2(req);
    return rrow_get_cells(req, c, m);
}

void _rfc_update_iot_row(MsgBuff*& req) {
    rrow_serve_begin(req);
    RowAt a = read_row_at(req);
    Record* rec = read_update_record(req);
    struct Free {
        Record* r;
        ~Free() { mc_free(r); }
    } f{rec};
    int rc = update_iot_row(rrow_get_store(a.sto), a.blk, a.slot, a.rid, rec, a.flags);
    answer(req, [&](MsgBuff*& r) { msg_put_i4(r, rc); });
}

void _rfc_copy_delete_iot_row(MsgBuff*& req) {
    rrow_serve_begin(req);
    RowAt a = read_row_at(req);
    Store* s = rrow_get_store(a.sto);
    OMVar img{};
    struct Clear {
        OMVar* v;
        ~Clear() { var_clear(v); }
    } c{&img};
    copy_ai_brow(s, a.blk, a.slot, a.rid, &img);
    int rc = delete_iot_row(s, a.blk, a.slot, a.rid, a.flags);
    int n = var_is_null(&img) ? 0 : int(var_len(&img));
    answer(req, [&](MsgBuff*& r) {
        msg_put_ui2(r, uint16_t(n));
        if (n) msg_put_any(r, var_data(&img), n);
        msg_put_i4(r, rc);
    });
}

void _rfc_delete_iot_row(MsgBuff*& req) {
    rrow_serve_begin(req);
    RowAt a = read_row_at(req);
    int rc = delete_iot_row(rrow_get_store(a.sto), a.blk, a.slot, a.rid, a.flags);
    answer(req, [&](MsgBuff*& r) { msg_put_i4(r, rc); });
}

}  // namespace

void install_rrow_iot() {
    rfc_set_handler(RFC_IMPORT_IOT_ROW, _rfc_import_iot_row);
    rfc_set_handler(RFC_INSERT_IOT_ROW, _rfc_insert_iot_row);
    rfc_set_handler(RFC_UPDATE_IOT_ROW, _rfc_update_iot_row);
    rfc_set_handler(RFC_COPY_DELETE_IOT_ROW, _rfc_copy_delete_iot_row);
    rfc_set_handler(RFC_DELETE_IOT_ROW, _rfc_delete_iot_row);
    // only these entries: the table may hold other owners' one day
    static IotRemoteOps ops;
    ops = *iot_remote_ops;
    ops.import_row = rfc_import_iot_row;
    ops.insert_row = rfc_insert_iot_row;
    ops.update_row = rfc_update_iot_row;
    ops.copy_delete_row = rfc_copy_delete_iot_row;
    ops.delete_row = rfc_delete_iot_row;
    iot_remote_ops = &ops;
}
