// rrow_copy.cpp: the row version copies of one-node calls 63 to 68. The holder reads the
// row under its block latch inside a proxy of the caller's transaction and answers the
// image as u16 n and n bytes (0: no row); the caller rebuilds its cell from the joined
// reply. A version copy takes no lock and changes nothing.
#include "cluster/rows/rrow_copy.h"

#include <string.h>

#include "cluster/calls/remote_call.h"
#include "cluster/rows/rrow_frame.h"
#include "cluster/rows/rrow_serve_int.h"
#include "cluster/transport/msg_codec.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "storage/buffer/buffer.h"
#include "storage/heap/heap.h"
#include "storage/iot/iot.h"
#include "storage/store/store.h"
#include "storage/table/remote_row_seam.h"
#include "storage/table/table_row_seam.h"
#include "types/composite/composite.h"
#include "types/value.h"

static void rfc_copy_iot_vi(uint16_t node, uint32_t sto, short blk, short slot, uint64_t rid, OMVar* out);

namespace {

// ---- caller side

// The caller's cell after an answer of n bytes at data (n = 0: no row).
void fill_cell(OMVar* out, const uint8_t* data, uint32_t n) {
    if (n) {
        var_set_bytes(out, data, n);
        return;
    }
    if ((out->buf_word & VAR_OWNS_OBJ) && out->val.ptr) free_obj(static_cast<PlsObj*>(out->val.ptr));
    out->len_word = 0;
    out->val.ptr = nullptr;
    out->buf_word &= VAR_CAP_MASK;  // the own buffer stays for the next row
}

void copy_call(int code, uint16_t node, uint32_t sto, short blk, short slot, const uint64_t* rid, OMVar* out) {
    MsgBuff* req = rrow_call_begin(node);
    MsgBuff* cur = req;
    msg_put_ui4(cur, sto);
    msg_put_i2(cur, blk);
    msg_put_i2(cur, slot);
    if (rid) msg_put_ui8(cur, *rid & 0xFFFFFFFFFFFFull);
    MsgBuff* rep = rfc_call(node, code, req);
    struct FreeReply {
        MsgBuff* b;
        ~FreeReply() { free_udp_buff(b); }
    } fr{rep};
    uint32_t n = msg_get_ui2(rep);
    int32_t at = msg_cursor(rep);
    // the image must lie inside the reply that carries it
    if (n > msg_len(rep) - uint32_t(MSG_HDR_SIZE) - uint32_t(at)) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    fill_cell(out, msg_bytes(rep) + MSG_HDR_SIZE + at, n);
}

// ---- holder side

// Releases a latched block of a before-image copy at the end of its scope.
struct Latched {
    Buffer* b;
    int priority;
    ~Latched() {
        if (b) unlock_buff(b, priority, true);
    }
};

struct CopyReq {
    uint32_t sto;
    short blk, slot;
    uint64_t rid;
};

// Reads the row address; the reply is registered with the call frame, which frees it
// when the handler raises.
CopyReq read_copy(MsgBuff* req, bool iot) {
    CopyReq q{};
    q.sto = msg_get_ui4(req);
    q.blk = msg_get_i2(req);
    q.slot = msg_get_i2(req);
    if (iot) q.rid = msg_get_ui8(req) & 0xFFFFFFFFFFFFull;
    return q;
}

// Answers the cell's image (u16 0 for NULL) once the caller's transaction is left.
void end_copy(MsgBuff* reply, RrowServe& serve, OMVar* cell) {
    MsgBuff* cur = reply;
    if (var_is_null(cell)) msg_put_ui2(cur, 0);
    else msg_put_data(cur, var_data(cell), int(var_len(cell)));
    serve.end();
    rfc_reply_send(reply);
}

// A block outside the store's used blocks holds no row: the address comes from the
// peer, and an unreadable block would be reported as a media error of this copy.
bool in_store(const Store* s, int blk) { return blk >= 0 && blk <= s->HOT_BLK_NO; }

enum class Kind { visible, current, before };

void serve_heap(MsgBuff*& req, Kind k) {
    MsgBuff* reply = call_reply_begin(req);
    RrowServe serve(req);
    CopyReq q = read_copy(req, false);
    Store* s = rrow_get_store(q.sto);
    OMVar cell{};
    if (in_store(s, q.blk)) {
        if (k == Kind::visible) {
            copy_vi_row(s, q.blk, q.slot, &cell);
        } else if (k == Kind::current) {
            copy_ai_row(s, q.blk, q.slot, &cell);
        } else {
            Latched l{heap_lock_blk(s, q.blk, BUF_LATCH_S), 2};
            // the earlier version is gone from the undo log: no image can stand for it
            if (copy_bi_row(s, l.b, q.slot, &cell) < 0) om_raise2(ERR_LVL_ERROR, ERR_SNAPSHOT_OVERWRITTEN);
        }
    }
    end_copy(reply, serve, &cell);
}

void serve_iot(MsgBuff*& req, Kind k) {
    MsgBuff* reply = call_reply_begin(req);
    RrowServe serve(req);
    CopyReq q = read_copy(req, true);
    Store* s = rrow_get_store(q.sto);
    OMVar cell{};
    if (k == Kind::visible) {
        copy_vi_brow(s, q.blk, q.slot, q.rid, &cell);
    } else if (k == Kind::current) {
        copy_ai_brow(s, q.blk, q.slot, q.rid, &cell);
    } else if (in_store(s, q.blk)) {
        int blk = q.blk, slot = q.slot;
        // the row may have moved to a later block of the chain; the re-find latches the
        // block it ends on (the first stays on the held stack until then)
        Latched l{iot_repos(s, heap_lock_blk(s, blk, BUF_LATCH_S), blk, slot, q.rid), 1};
        if (l.b && copy_bi_brow(s, l.b, blk, slot, &cell) < 0) om_raise2(ERR_LVL_ERROR, ERR_SNAPSHOT_OVERWRITTEN);
    }
    end_copy(reply, serve, &cell);
}

void heap_row_copy(uint16_t node, uint32_t sto, short blk, short slot, OMVar* out, bool visible) {
    if (visible) rfc_copy_heap_vi(node, sto, blk, slot, out);
    else rfc_copy_heap_ai(node, sto, blk, slot, out);
}

void iot_row_copy(uint16_t node, uint32_t sto, short blk, short slot, uint64_t rid, OMVar* out, bool visible) {
    if (visible) rfc_copy_iot_vi(node, sto, blk, slot, rid, out);
    else rfc_copy_iot_ai(node, sto, blk, slot, rid, out);
}

}  // namespace

void rfc_copy_heap_vi(uint16_t node, uint32_t sto, short blk, short slot, OMVar* out) {
    copy_call(RFC_COPY_HEAP_VI, node, sto, blk, slot, nullptr, out);
}
void rfc_copy_heap_ai(uint16_t node, uint32_t sto, short blk, short slot, OMVar* out) {
    copy_call(RFC_COPY_HEAP_AI, node, sto, blk, slot, nullptr, out);
}
void rfc_copy_heap_bi(uint16_t node, uint32_t sto, short blk, short slot, OMVar* out) {
    copy_call(RFC_COPY_HEAP_BI, node, sto, blk, slot, nullptr, out);
}
static void rfc_copy_iot_vi(uint16_t node, uint32_t sto, short blk, short slot, uint64_t rid, OMVar* out) {
    copy_call(RFC_COPY_IOT_VI, node, sto, blk, slot, &rid, out);
}
void rfc_copy_iot_ai(uint16_t node, uint32_t sto, short blk, short slot, uint64_t rid, OMVar* out) {
    copy_call(RFC_COPY_IOT_AI, node, sto, blk, slot, &rid, out);
}

static void _rfc_copy_heap_vi(MsgBuff*& req) { serve_heap(req, Kind::visible); }
static void _rfc_copy_heap_ai(MsgBuff*& req) { serve_heap(req, Kind::current); }
static void _rfc_copy_heap_bi(MsgBuff*& req) { serve_heap(req, Kind::before); }
static void _rfc_copy_iot_vi(MsgBuff*& req) { serve_iot(req, Kind::visible); }
static void _rfc_copy_iot_ai(MsgBuff*& req) { serve_iot(req, Kind::current); }
static void _rfc_copy_iot_bi(MsgBuff*& req) { serve_iot(req, Kind::before); }

void install_rrow_copy() {
    rfc_set_handler(RFC_COPY_HEAP_VI, _rfc_copy_heap_vi);
    rfc_set_handler(RFC_COPY_HEAP_AI, _rfc_copy_heap_ai);
    rfc_set_handler(RFC_COPY_HEAP_BI, _rfc_copy_heap_bi);
    rfc_set_handler(RFC_COPY_IOT_VI, _rfc_copy_iot_vi);
    rfc_set_handler(RFC_COPY_IOT_AI, _rfc_copy_iot_ai);
    rfc_set_handler(RFC_COPY_IOT_BI, _rfc_copy_iot_bi);
    // other owners fill the same tables: change only these entries
    static RowRoadOps road;
    road = *row_road_ops;
    road.rfc_copy_heap_row = heap_row_copy;
    row_road_ops = &road;
    static RemoteRowOps remote;
    remote = *remote_row_ops;
    remote.rfc_copy_iot_row = iot_row_copy;
    remote_row_ops = &remote;
}
