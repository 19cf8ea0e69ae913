// idxpart_calls.cpp: the senders and handlers of the one-node calls on index parts held by
// another node. Requests travel in write order with the payload codec; the handler checks
// every row, header and key-type list against its own length fields before the
// store-level operation sees it, so a malformed request is refused and never read past.
#include "cluster/calls/call_worker.h"
#include "cluster/indexes/idxpart_calls.h"

#include <string.h>

#include "cluster/calls/remote_call.h"
#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_codec.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "storage/bitmap/bmplet.h"
#include "storage/btree/btree.h"
#include "storage/let/idxlet_clu.h"
#include "storage/fulltext/ftlet.h"
#include "storage/fulltext/word_split.h"
#include "storage/rtree/rtidx.h"
#include "storage/rtree/rtlet.h"
#include "storage/store/store.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "types/value.h"

namespace {

constexpr int HDR_HEAD = 6;    // Btlet / Bmplet: u32 global store, i16 length, offsets

void bad_args() { om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD); }

int abs16(const uint8_t* p) {
    int v = int16_t(get_u16le(p));
    return v < 0 ? -v : v;
}

// The wire length of a row or header that carries its own i16 length at off (absolute).
int bt_row_len(const BtLRow* r) { return abs16(r->bytes + 8); }
int bmp_row_len(const BmpLRow* r) { return abs16(r->bytes + 16); }


// Runs the call and hands its reply (positioned at its first result) to read.
template <class Read>
void call(int node, int code, MsgBuff* req, Read read) {
    MsgBuff* r = rfc_call(node, code, req);
    try {
        read(r);
    } catch (...) {
        free_udp_buff(r);
        throw;
    }
    free_udp_buff(r);
}

int call_i4(int node, int code, MsgBuff* req) {
    int32_t v = 0;
    call(node, code, req, [&](MsgBuff* r) { v = msg_get_i4(r); });
    return v;
}

// A byte string read from the request (current memory context, freed by the guard).
struct Bytes {
    uint8_t* p = nullptr;
    int n = 0;
    ~Bytes() {
        if (p) mc_free(p);
    }
};
void read_bytes(MsgBuff* m, Bytes& b) { b.p = static_cast<uint8_t*>(msg_read_data(m, &b.n)); }

// Key-type bytes that go with a count of k key columns: exactly k of them, each a type
// id below 48 (bit 7: descending).
void check_key_types(const Bytes& types, int k) {
    if (k < 0 || types.n != k) bad_args();
    for (int i = 0; i < k; i++)
        if ((types.p[i] & 0x7F) >= 48) bad_args();
}

// A leaf row of head bytes, k key offsets and its key bytes, whose i16 length at len_off
// is the byte string's length and whose offsets stay inside it.
void check_keyed_row(const Bytes& row, int head, int len_off, int k) {
    if (row.n < head + 2 * k || abs16(row.p + len_off) != row.n) bad_args();
    for (int i = 0; i < k; i++)
        if (abs16(row.p + head + 2 * i) > row.n) bad_args();
}

// The holder's store, ERR_STORE_SWITCHING at level 7 when it has none (no record, or a record without a space).
Store* holder_store(uint32_t sto) {
    bind_worker_trans();
    Store* s = get_store(sto);
    if (!s) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    return s;
}

// The worker goes back to its own transaction before it answers: a store-level operation
// may have left it working for another one.
void own_trans_back() {
    Thd* t = _curr_thd;
    if (t && t->own_trans && t->trans != t->own_trans) bind_trans(t->own_trans);
}

void reply_i4(MsgBuff* req, MsgBuff* reply, int32_t v) {
    (void)req;
    msg_put_i4(reply, v);
    own_trans_back();
    rfc_reply_send(reply);
}

void reply_bytes(MsgBuff* reply, const void* p, int n) {
    msg_put_data(reply, p, n);
    own_trans_back();
    rfc_reply_send(reply);
}

// ---- senders' shared request shapes

// B-tree and bitmap rows: i32 character set; u32 store; u16 L and the row; u8 k; u16 k
// and the key types.
int send_keyed_row(int node, int code, uint32_t sto, const void* row, int len, uint8_t* types, int k) {
    MsgBuff* req = rfc_new_request();
    msg_put_i4(req, call_charset_id());
    msg_put_ui4(req, sto);
    msg_put_data(req, row, len);
    msg_put_ui1(req, uint8_t(k));
    msg_put_data(req, types, k);
    return call_i4(node, code, req);
}

// A header answer: a byte string whose own length field (absolute) is its length and at
// least min bytes, copied into the current memory context.
void* read_header(MsgBuff* r, int min, int len_off) {
    int n = 0;
    auto* p = static_cast<uint8_t*>(msg_read_data(r, &n));
    if (!p || n < min || (len_off >= 0 && abs16(p + len_off) != n)) {
        if (p) mc_free(p);
        bad_args();
    }
    return p;
}

void* get_info(int node, int code, uint32_t sto, int key_count, bool with_count, int min, int len_off) {
    MsgBuff* req = rfc_new_request();
    msg_put_ui4(req, sto);
    if (with_count) msg_put_i4(req, key_count);
    void* h = nullptr;
    call(node, code, req, [&](MsgBuff* r) { h = read_header(r, min, len_off); });
    return h;
}

void get_bound_vals(int node, int code, uint32_t sto, OMVar* vals, int count) {
    MsgBuff* req = rfc_new_request();
    msg_put_ui4(req, sto);
    msg_put_i4(req, count);
    call(node, code, req, [&](MsgBuff* r) {
        for (int i = 0; i < count; i++) msg_get_var(r, &vals[i]);
    });
}

// ---- handlers' shared shapes

// B-tree and bitmap row changes: the request of send_keyed_row; answer writes the reply's
// payload after the operation on the checked row.
template <class Row, class Answer>
void serve_keyed_row_with(MsgBuff*& req, int head, int len_off, Answer answer) {
    MsgBuff* reply = call_reply_begin(req);
    int32_t cs = msg_get_i4(req);
    uint32_t sto = msg_get_ui4(req);
    Bytes row, types;
    read_bytes(req, row);
    int k = msg_get_ui1(req);
    read_bytes(req, types);
    check_key_types(types, k);
    check_keyed_row(row, head, len_off, k);
    CallCharsetScope scope(cs);
    Store* s = holder_store(sto);
    answer(reply, s, reinterpret_cast<Row*>(row.p), types.p, uint8_t(k));
    own_trans_back();
    rfc_reply_send(reply);
}

template <class Row, class Op>
void serve_keyed_row(MsgBuff*& req, int head, int len_off, Op op) {
    serve_keyed_row_with<Row>(req, head, len_off, [&](MsgBuff* reply, Store* s, Row* row, uint8_t* types, uint8_t k) {
        msg_put_i4(reply, op(s, row, types, k));
    });
}

// The empty value cells of a bounds request: count of them, at most what one payload
// can answer.
int bounds_count(MsgBuff* req) {
    int32_t count = msg_get_i4(req);
    if (count < 0 || count > 1024) bad_args();
    return count;
}

template <class Get>
void serve_bounds(MsgBuff*& req, Get get) {
    MsgBuff* reply = call_reply_begin(req);
    uint32_t sto = msg_get_ui4(req);
    int count = bounds_count(req);
    auto* cells = static_cast<OMVar*>(mc_alloc0(curr_mem(), sizeof(OMVar) * size_t(count ? count : 1)));
    struct Free {
        OMVar* c;
        int n;
        ~Free() {
            for (int i = 0; i < n; i++) var_clear(&c[i]);
            mc_free(c);
        }
    } f{cells, count};
    // a store the holder does not have leaves every cell empty
    bind_worker_trans();
    if (get_store(sto)) get(sto, cells, count);
    for (int i = 0; i < count; i++) msg_put_var(reply, &cells[i]);
    own_trans_back();
    rfc_reply_send(reply);
}

template <class Info>
void serve_info(MsgBuff*& req, bool with_count, Info info) {
    MsgBuff* reply = call_reply_begin(req);
    uint32_t sto = msg_get_ui4(req);
    int32_t k = with_count ? msg_get_i4(req) : 0;
    if (k < 0 || k > 255) bad_args();
    bind_worker_trans();
    int n = 0;
    void* h = info(sto, k, n);
    try {
        reply_bytes(reply, h, n);
    } catch (...) {
        mc_free(h);
        throw;
    }
    mc_free(h);
}

}  // namespace

// ---- senders

int rfc_btlet_insert(int node, uint32_t sto_no, BtLRow* row, uint8_t* key_types, int key_count) {
    return send_keyed_row(node, RFC_BTLET_INSERT, sto_no, row, bt_row_len(row), key_types, key_count);
}
int rfc_btlet_delete(int node, uint32_t sto_no, BtLRow* row, uint8_t* key_types, int key_count) {
    return send_keyed_row(node, RFC_BTLET_DELETE, sto_no, row, bt_row_len(row), key_types, key_count);
}
int rfc_btlet_delete_noting(int node, uint32_t sto_no, BtLRow* row, uint8_t* key_types, int key_count, int* look) {
    MsgBuff* req = rfc_new_request();
    msg_put_i4(req, call_charset_id());
    msg_put_ui4(req, sto_no);
    msg_put_data(req, row, bt_row_len(row));
    msg_put_ui1(req, uint8_t(key_count));
    msg_put_data(req, key_types, key_count);
    int32_t v = 0;
    int e = LET_LOOK_NONE;
    call(node, RFC_BTLET_DELETE, req, [&](MsgBuff* r) {
        v = msg_get_i4(r);
        // a holder that does not say answers the i32 alone
        e = msg_bytes_left(r) >= 1 ? msg_get_ui1(r) : LET_LOOK_NONE;
    });
    if (e != LET_LOOK_EMPTIED && e != LET_LOOK_FEW) e = LET_LOOK_NONE;
    if (look) *look = e;
    return v;
}
int rfc_bmplet_insert(int node, uint32_t sto_no, BmpLRow* row, uint8_t* key_types, int key_count) {
    return send_keyed_row(node, RFC_BMPLET_INSERT, sto_no, row, bmp_row_len(row), key_types, key_count);
}
int rfc_bmplet_delete(int node, uint32_t sto_no, BmpLRow* row, uint8_t* key_types, int key_count) {
    return send_keyed_row(node, RFC_BMPLET_DELETE, sto_no, row, bmp_row_len(row), key_types, key_count);
}

int rfc_ftlet_insert_item(int node, uint32_t sto_no, const uint8_t* word, int word_len, int64_t row_pos) {
    MsgBuff* req = rfc_new_request();
    msg_put_i4(req, call_charset_id());
    msg_put_ui4(req, sto_no);
    msg_put_i2(req, int16_t(word_len));
    msg_put_data(req, word, word_len);
    msg_put_ui8(req, uint64_t(row_pos));
    return call_i4(node, RFC_FTLET_INSERT_ITEM, req);
}

int rfc_ftlet_delete(int node, uint32_t sto_no, FtLRow* row) {
    MsgBuff* req = rfc_new_request();
    msg_put_i4(req, call_charset_id());
    msg_put_ui4(req, sto_no);
    msg_put_data(req, row, ftl_len(row->bytes));
    return call_i4(node, RFC_FTLET_DELETE, req);
}

namespace {
int rt_row_call(int node, int code, uint32_t sto_no, RtLRow* row) {
    MsgBuff* req = rfc_new_request();
    msg_put_ui4(req, sto_no);
    msg_put_data(req, row, RTL_SIZE);
    return call_i4(node, code, req);
}
}  // namespace

int rfc_rtlet_insert(int node, uint32_t sto_no, RtLRow* row) { return rt_row_call(node, RFC_RTLET_INSERT, sto_no, row); }
int rfc_rtlet_delete(int node, uint32_t sto_no, RtLRow* row) { return rt_row_call(node, RFC_RTLET_DELETE, sto_no, row); }

Btlet* rfc_get_btlet_info(int node, uint32_t sto_no, int key_count) {
    return static_cast<Btlet*>(get_info(node, RFC_GET_BTLET_INFO, sto_no, key_count, true, HDR_HEAD, 4));
}
static Bmplet* rfc_get_bmplet_info(int node, uint32_t sto_no, int key_count) {
    return static_cast<Bmplet*>(get_info(node, RFC_GET_BMPLET_INFO, sto_no, key_count, true, HDR_HEAD, 4));
}
static Ftlet* rfc_get_ftlet_info(int node, uint32_t sto_no) {
    return static_cast<Ftlet*>(get_info(node, RFC_GET_FTLET_INFO, sto_no, 0, false, 8, 4));
}
Rtlet* rfc_get_rtlet_info(int node, uint32_t sto_no) {
    auto* h = static_cast<uint8_t*>(get_info(node, RFC_GET_RTLET_INFO, sto_no, 0, false, RTLET_HEAD, -1));
    if (h) {
        // exactly one R-tree header
        int len = abs16(h + 4);
        if (len != RTLET_HEAD && len != 0) {
            mc_free(h);
            bad_args();
        }
    }
    return reinterpret_cast<Rtlet*>(h);
}

void rfc_btlet_get_max_val(int node, uint32_t sto_no, OMVar* vals, int count) {
    get_bound_vals(node, RFC_BTLET_GET_MAX_VAL, sto_no, vals, count);
}
static void rfc_btlet_get_min_val(int node, uint32_t sto_no, OMVar* vals, int count) {
    get_bound_vals(node, RFC_BTLET_GET_MIN_VAL, sto_no, vals, count);
}

int rfc_check_btlet(int node, uint32_t sto_no, uint8_t* key_types, int key_count) {
    MsgBuff* req = rfc_new_request();
    msg_put_i4(req, call_charset_id());
    msg_put_ui4(req, sto_no);
    msg_put_i4(req, key_count);
    msg_put_data(req, key_types, key_count);
    return call_i4(node, RFC_CHECK_BTLET, req);
}

// ---- handlers

static void _rfc_btlet_insert(MsgBuff*& req) { serve_keyed_row<BtLRow>(req, BTL_HEAD, 8, btlet_insert); }
// The answer goes on with u8 1 when the part then holds no live entry, so that the
// deleting node has its group master give it back, or 2 when a look found its live
// entries below the merge mark, so that it has the part merged into the one before (a
// caller that reads only the i32 passes it over).
static void _rfc_btlet_delete(MsgBuff*& req) {
    serve_keyed_row_with<BtLRow>(req, BTL_HEAD, 8, [](MsgBuff* reply, Store* s, BtLRow* row, uint8_t* types, uint8_t k) {
        bool worth = false;
        int r = btlet_delete_noting(s, row, types, k, &worth);
        msg_put_i4(reply, r);
        msg_put_ui1(reply, uint8_t(r == 0 && worth ? btlet_look(s, k) : LET_LOOK_NONE));
    });
}
static void _rfc_bmplet_insert(MsgBuff*& req) { serve_keyed_row<BmpLRow>(req, BMPL_HEAD, 16, bmplet_insert); }
static void _rfc_bmplet_delete(MsgBuff*& req) { serve_keyed_row<BmpLRow>(req, BMPL_HEAD, 16, bmplet_delete); }

static void _rfc_ftlet_insert_item(MsgBuff*& req) {
    MsgBuff* reply = call_reply_begin(req);
    int32_t cs = msg_get_i4(req);
    uint32_t sto = msg_get_ui4(req);
    int16_t len = msg_get_i2(req);
    Bytes word;
    read_bytes(req, word);
    int64_t pos = int64_t(msg_get_ui8(req));
    if (len < 0 || len > FT_WORD_MAX || word.n != len) bad_args();
    CallCharsetScope scope(cs);
    Store* s = holder_store(sto);
    // an item inserted from another node counts one occurrence
    Word w{};
    w.text = reinterpret_cast<char*>(word.p);
    w.length = uint16_t(len);
    w.count = 1;
    reply_i4(req, reply, ftlet_insert_item(s, &w, pos));
}

static void _rfc_ftlet_delete(MsgBuff*& req) {
    MsgBuff* reply = call_reply_begin(req);
    int32_t cs = msg_get_i4(req);
    uint32_t sto = msg_get_ui4(req);
    Bytes row;
    read_bytes(req, row);
    // the delete reads the row's first item: a row of at least one
    if (row.n < 2 || ftl_len(row.p) != row.n || ftl_items(row.p) < 1) bad_args();
    CallCharsetScope scope(cs);
    Store* s = holder_store(sto);
    reply_i4(req, reply, ftlet_delete(s, reinterpret_cast<FtLRow*>(row.p)));
}

namespace {
// Both R-tree row calls: u32 store, the 40-byte row; the store-level result.
void serve_rt_row(MsgBuff*& req, int (*op)(Store*, RtLRow*)) {
    MsgBuff* reply = call_reply_begin(req);
    uint32_t sto = msg_get_ui4(req);
    Bytes row;
    read_bytes(req, row);
    if (row.n != RTL_SIZE) bad_args();
    Store* s = holder_store(sto);
    RtLRow r;
    memcpy(&r, row.p, RTL_SIZE);
    reply_i4(req, reply, op(s, &r));
}
}  // namespace

static void _rfc_rtlet_insert(MsgBuff*& req) { serve_rt_row(req, rtlet_insert); }
static void _rfc_rtlet_delete(MsgBuff*& req) { serve_rt_row(req, rtlet_delete); }

static void _rfc_get_btlet_info(MsgBuff*& req) {
    serve_info(req, true, [](uint32_t sto, int k, int& n) {
        Btlet* h = get_btlet_info(uint16_t(my_node_id), sto, k);
        n = abs16(h->bytes + 4);
        return static_cast<void*>(h);
    });
}
static void _rfc_get_bmplet_info(MsgBuff*& req) {
    serve_info(req, true, [](uint32_t sto, int k, int& n) {
        Bmplet* h = get_bmplet_info(uint16_t(my_node_id), sto, k);
        n = abs16(h->bytes + 4);
        return static_cast<void*>(h);
    });
}
static void _rfc_get_ftlet_info(MsgBuff*& req) {
    serve_info(req, false, [](uint32_t sto, int, int& n) {
        Ftlet* h = get_ftlet_info(uint16_t(my_node_id), sto);
        n = abs16(h->bytes + 4);
        return static_cast<void*>(h);
    });
}
static void _rfc_get_rtlet_info(MsgBuff*& req) {
    serve_info(req, false, [](uint32_t sto, int, int& n) {
        n = RTLET_HEAD;
        return static_cast<void*>(get_rtlet_info(uint16_t(my_node_id), sto));
    });
}

static void _rfc_btlet_get_max_val(MsgBuff*& req) { serve_bounds(req, btlet_get_max_val); }
static void _rfc_btlet_get_min_val(MsgBuff*& req) { serve_bounds(req, btlet_get_min_val); }

static void _rfc_check_btlet(MsgBuff*& req) {
    MsgBuff* reply = call_reply_begin(req);
    int32_t cs = msg_get_i4(req);
    uint32_t sto = msg_get_ui4(req);
    int32_t k = msg_get_i4(req);
    Bytes types;
    read_bytes(req, types);
    if (k > 255) bad_args();
    check_key_types(types, k);
    CallCharsetScope scope(cs);
    Store* s = holder_store(sto);
    reply_i4(req, reply, btlet_check_irows(s, types.p, uint8_t(k)));
}


void install_idxpart_calls() {
    rfc_set_handler(RFC_GET_BTLET_INFO, _rfc_get_btlet_info);
    rfc_set_handler(RFC_BTLET_GET_MAX_VAL, _rfc_btlet_get_max_val);
    rfc_set_handler(RFC_BTLET_GET_MIN_VAL, _rfc_btlet_get_min_val);
    rfc_set_handler(RFC_CHECK_BTLET, _rfc_check_btlet);
    rfc_set_handler(RFC_GET_BMPLET_INFO, _rfc_get_bmplet_info);
    rfc_set_handler(RFC_GET_FTLET_INFO, _rfc_get_ftlet_info);
    rfc_set_handler(RFC_GET_RTLET_INFO, _rfc_get_rtlet_info);
    rfc_set_handler(RFC_BTLET_INSERT, _rfc_btlet_insert);
    rfc_set_handler(RFC_BTLET_DELETE, _rfc_btlet_delete);
    rfc_set_handler(RFC_BMPLET_INSERT, _rfc_bmplet_insert);
    rfc_set_handler(RFC_BMPLET_DELETE, _rfc_bmplet_delete);
    rfc_set_handler(RFC_RTLET_INSERT, _rfc_rtlet_insert);
    rfc_set_handler(RFC_RTLET_DELETE, _rfc_rtlet_delete);
    rfc_set_handler(RFC_FTLET_INSERT_ITEM, _rfc_ftlet_insert_item);
    rfc_set_handler(RFC_FTLET_DELETE, _rfc_ftlet_delete);
    // the calls of this file; the table's other members stay as they are
    static IdxletCluOps ops;
    ops = *idxlet_clu_ops;
    ops.btlet_insert = rfc_btlet_insert;
    ops.btlet_delete = rfc_btlet_delete;
    ops.btlet_delete_noting = rfc_btlet_delete_noting;
    ops.bmplet_insert = rfc_bmplet_insert;
    ops.bmplet_delete = rfc_bmplet_delete;
    ops.ftlet_insert_item = rfc_ftlet_insert_item;
    ops.ftlet_delete = rfc_ftlet_delete;
    ops.rtlet_insert = rfc_rtlet_insert;
    ops.rtlet_delete = rfc_rtlet_delete;
    ops.btlet_info = rfc_get_btlet_info;
    ops.bmplet_info = rfc_get_bmplet_info;
    ops.ftlet_info = rfc_get_ftlet_info;
    ops.rtlet_info = rfc_get_rtlet_info;
    ops.btlet_max_val = rfc_btlet_get_max_val;
    ops.btlet_min_val = rfc_btlet_get_min_val;
    ops.check_btlet = rfc_check_btlet;
    idxlet_clu_ops = &ops;
}
