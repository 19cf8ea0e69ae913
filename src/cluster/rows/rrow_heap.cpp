// rrow_heap.cpp: the one-node calls of heap row changes (73 to 81): senders and handlers.
// Every length and position a handler reads is checked against the request before the
// local operation sees it; rows and long values are used in place inside the request.
#include "cluster/rows/rrow_heap.h"

#include <string.h>

#include "cluster/transport/msg_buff.h"
#include "cluster/calls/call_worker.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/calls/remote_call.h"
#include "cluster/rows/rrow_frame.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/fault.h"
#include "storage/heap/heap.h"
#include "storage/table/table_row_seam.h"
#include "txn/trans/trans_hdr.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

[[noreturn]] void bad_args() {
    om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    throw_ex(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
}

// ---- sender side

// Bytes of the caller's row on the wire: its length from its own header and the 8 spare
// bytes every heap row buffer carries after it.
int wire_row_len(const Row* row) {
    int len = heap_tup_len(row->bytes, HEAP_TUP_MAX);
    if (len == ROW_CORRUPT) bad_args();
    if (len + ROW_SPARE > 65535) om_raise(ERR_LVL_ERROR, ERR_REC_LEN);
    return len + ROW_SPARE;
}

// Runs the call and hands its reply (at its first result) to read; frees the reply.
template <class Read>
int call(uint16_t node, int code, MsgBuff* req, Read read) {
    MsgBuff* r = rfc_call(node, code, req);
    int rc = 0;
    try {
        rc = read(r);
    } catch (...) {
        free_udp_buff(r);
        throw;
    }
    free_udp_buff(r);
    return rc;
}

// The reply of a transactional change: the node lists (recorded whatever the result is)
// and, after what more reads, the result.
template <class More>
int changed(uint16_t node, int code, MsgBuff* req, More more) {
    return call(node, code, req, [&](MsgBuff* r) {
        rrow_read_node_lists(r);
        more(r);
        return int(msg_get_i4(r));
    });
}

void get_rowid(MsgBuff* r, ROWID& rowid) {
    rowid.addr = msg_get_ui8(r);
    rowid.rec_id = msg_get_ui8(r);
}

void put_rowid(MsgBuff*& m, const ROWID& rowid) {
    msg_put_ui8(m, rowid.addr);
    msg_put_ui8(m, rowid.rec_id);
}

// A transactional request: the participant and the header, then store, block and slot.
MsgBuff* row_request(uint16_t node, uint32_t sto, short blk, short slot, MsgBuff*& cur) {
    MsgBuff* req = rrow_call_begin(node);
    cur = req;
    msg_put_ui4(cur, sto);
    msg_put_i2(cur, blk);
    msg_put_i2(cur, slot);
    return req;
}

// ---- handler side

// A heap row of the request: u16 L, then the row and its 8 spare bytes. The row's own
// header must give exactly L - 8 bytes, so the local operation never reads past them.
Row* wire_row(MsgBuff* m) {
    int L = msg_get_ui2(m);
    const uint8_t* p = msg_get_view(m, L);
    int len = L - ROW_SPARE;
    if (len < HEAP_ROW_HEAD + 2 || heap_row_len(reinterpret_cast<const Row*>(p), len) != len) bad_args();
    return reinterpret_cast<Row*>(const_cast<uint8_t*>(p));
}

// A block number of the request: inside a chunk, or the request is malformed (a block
// the store cannot have is no reason to report this node's copy as damaged).
short wire_blk(MsgBuff* m) {
    short blk = msg_get_i2(m);
    if (blk < 0 || blk >= heap_blks_per_chunk()) bad_args();
    return blk;
}

// The reply of a transactional change: the node lists its replica sync left in the
// thread's record, the operation's results (put), then the thread goes back to its own
// transaction and the reply leaves.
template <class Put>
void answer(MsgBuff* req, Put put) {
    MsgBuff* reply = call_reply_begin(req);
    MsgBuff* cur = reply;
    rrow_put_node_lists(cur);
    put(cur);
    rrow_serve_end();
    rfc_reply_send(reply);
}

// The update record of a request: c zeroed cells, filled from k entries {i16 column, u8
// changed mark, u8 NULL, u16 length, the value's bytes unless NULL}. Values above 8
// bytes point into the request.
Record* wire_record(MsgBuff* m) {
    int c = msg_get_i2(m), k = msg_get_i2(m);
    return rrow_get_cells(m, c, k);
}

struct RecordGuard {
    Record* r;
    ~RecordGuard() { mc_free(r); }
};

struct CellGuard {
    OMVar* v;
    ~CellGuard() { var_clear(v); }
};

void _rfc_import_heap_row(MsgBuff*& req) {
    bind_worker_trans();
    uint32_t sto = msg_get_ui4(req);
    int flags = msg_get_i4(req);
    Row* row = wire_row(req);
    int pct = msg_get_i4(req);
    Store* s = rrow_get_store(sto);
    ROWID rowid{};
    int rc = import_heap_row(s, row, pct, rowid, flags);
    MsgBuff* reply = call_reply_begin(req);
    MsgBuff* cur = reply;
    put_rowid(cur, rowid);
    msg_put_i4(cur, rc);
    rfc_reply_send(reply);
}

void _rfc_insert_heap_row(MsgBuff*& req) {
    bind_worker_trans();
    rrow_serve_begin(req);
    uint32_t sto = msg_get_ui4(req);
    Row* row = wire_row(req);
    int pct = msg_get_i2(req);
    int flags = msg_get_i2(req);
    Store* s = rrow_get_store(sto);
    ROWID rowid{};
    int rc = insert_heap_row(s, row, pct, rowid, flags);
    answer(req, [&](MsgBuff*& r) {
        put_rowid(r, rowid);
        msg_put_i4(r, rc);
    });
}

void _rfc_update_heap_row(MsgBuff*& req) {
    bind_worker_trans();
    rrow_serve_begin(req);
    uint32_t sto = msg_get_ui4(req);
    short blk = wire_blk(req);
    short slot = msg_get_i2(req);
    Record* rec = wire_record(req);
    RecordGuard g{rec};
    int flags = msg_get_i2(req);
    Store* s = rrow_get_store(sto);
    // Joined the proxy, the change still to come: a test holds a request here that its
    // root stops waiting for.
    SV_FAULT_POINT("cluster.rrow_heap.before_update");
    int rc = update_heap_row(s, blk, slot, rec, flags);
    answer(req, [&](MsgBuff*& r) { msg_put_i4(r, rc); });
}

void _rfc_copy_delete_heap_row(MsgBuff*& req) {
    bind_worker_trans();
    rrow_serve_begin(req);
    uint32_t sto = msg_get_ui4(req);
    short blk = wire_blk(req);
    short slot = msg_get_i2(req);
    int flags = msg_get_i2(req);
    Store* s = rrow_get_store(sto);
    OMVar img{};
    CellGuard g{&img};
    copy_ai_row(s, blk, slot, &img);
    int rc = delete_heap_row(s, blk, slot, flags);
    answer(req, [&](MsgBuff*& r) {
        // a slot without a row gives a NULL image, which travels as length 0
        if (var_is_null(&img)) msg_put_data(r, nullptr, 0);
        else msg_put_data(r, var_data(&img), int(var_len(&img)));
        msg_put_i4(r, rc);
    });
}

void _rfc_delete_heap_row(MsgBuff*& req) {
    bind_worker_trans();
    rrow_serve_begin(req);
    uint32_t sto = msg_get_ui4(req);
    short blk = wire_blk(req);
    short slot = msg_get_i2(req);
    int flags = msg_get_i2(req);
    Store* s = rrow_get_store(sto);
    int rc = delete_heap_row(s, blk, slot, flags);
    answer(req, [&](MsgBuff*& r) { msg_put_i4(r, rc); });
}

}  // namespace

int rfc_import_heap_row(uint16_t node, uint32_t sto, Row* row, int pct_free, ROWID& rowid, int flags) {
    int L = wire_row_len(row);
    MsgBuff* req = rfc_new_request();
    MsgBuff* cur = req;
    msg_put_ui4(cur, sto);
    msg_put_i4(cur, flags);
    msg_put_data(cur, row->bytes, L);
    msg_put_i4(cur, pct_free);
    return call(node, RFC_IMPORT_HEAP_ROW, req, [&](MsgBuff* r) {
        get_rowid(r, rowid);
        return int(msg_get_i4(r));
    });
}

int rfc_insert_heap_row(uint16_t node, uint32_t sto, Row* row, int pct_free, ROWID& rowid, int flags) {
    int L = wire_row_len(row);
    MsgBuff* req = rrow_call_begin(node);
    MsgBuff* cur = req;
    msg_put_ui4(cur, sto);
    msg_put_data(cur, row->bytes, L);
    msg_put_i2(cur, int16_t(pct_free));
    msg_put_i2(cur, int16_t(flags));
    return changed(node, RFC_INSERT_HEAP_ROW, req, [&](MsgBuff* r) { get_rowid(r, rowid); });
}

int rfc_update_heap_row(uint16_t node, uint32_t sto, short blk, short slot, Record* rec, int flags) {
    // a cell that cannot travel is refused before the participant is recorded
    int k = rrow_cell_count(rec);
    MsgBuff* cur;
    MsgBuff* req = row_request(node, sto, blk, slot, cur);
    msg_put_i2(cur, int16_t(rec->n_cols));
    msg_put_i2(cur, int16_t(k));
    rrow_put_cells(cur, rec);
    msg_put_i2(cur, int16_t(flags));
    return changed(node, RFC_UPDATE_HEAP_ROW, req, [](MsgBuff*) {});
}

int rfc_copy_delete_heap_row(uint16_t node, uint32_t sto, short blk, short slot, OMVar* image, int flags) {
    MsgBuff* cur;
    MsgBuff* req = row_request(node, sto, blk, slot, cur);
    msg_put_i2(cur, int16_t(flags));
    return changed(node, RFC_COPY_DELETE_HEAP_ROW, req, [&](MsgBuff* r) {
        int n = msg_get_ui2(r);
        const uint8_t* p = msg_get_view(r, n);
        if (n == 0) var_set_null(image);
        else var_set_bytes(image, p, uint32_t(n));  // inline up to 8 bytes, else its own buffer
    });
}

int rfc_delete_heap_row(uint16_t node, uint32_t sto, short blk, short slot, int flags) {
    MsgBuff* cur;
    MsgBuff* req = row_request(node, sto, blk, slot, cur);
    msg_put_i2(cur, int16_t(flags));
    return changed(node, RFC_DELETE_HEAP_ROW, req, [](MsgBuff*) {});
}

void install_rrow_heap() {
    rfc_set_handler(RFC_IMPORT_HEAP_ROW, _rfc_import_heap_row);
    rfc_set_handler(RFC_INSERT_HEAP_ROW, _rfc_insert_heap_row);
    rfc_set_handler(RFC_UPDATE_HEAP_ROW, _rfc_update_heap_row);
    rfc_set_handler(RFC_COPY_DELETE_HEAP_ROW, _rfc_copy_delete_heap_row);
    rfc_set_handler(RFC_DELETE_HEAP_ROW, _rfc_delete_heap_row);
    static RowRoadOps road;
    road = *row_road_ops;
    road.rfc_import_heap_row = rfc_import_heap_row;
    road.rfc_insert_heap_row = rfc_insert_heap_row;
    road.rfc_update_heap_row = rfc_update_heap_row;
    road.rfc_copy_delete_heap_row = rfc_copy_delete_heap_row;
    road.rfc_delete_heap_row = rfc_delete_heap_row;
    row_road_ops = &road;
}
