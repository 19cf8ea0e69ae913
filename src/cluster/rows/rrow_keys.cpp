// rrow_keys.cpp: the key checks of one-node calls 69 to 72. The key travels as its
// 8 + 32 n bytes followed by the data of its out-of-line values; the holder takes no
// address from the wire: it copies the key into aligned memory, points each out-of-line
// value at its data inside the request and drops the sender's buffer fields.
#include "cluster/rows/rrow_keys.h"

#include <string.h>

#include "cluster/calls/remote_call.h"
#include "cluster/rows/rrow_frame.h"
#include "cluster/rows/rrow_serve_int.h"
#include "cluster/transport/msg_codec.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "storage/btree/btree.h"
#include "storage/heap/heap.h"
#include "storage/iot/iot.h"
#include "storage/store/store.h"
#include "storage/table/remote_row_seam.h"
#include "types/charset.h"
#include "types/value.h"

namespace {

// A let compares at most this many key columns.
constexpr int IOT_KEY_COLS_MAX = 255;
// Out-of-line key values travel with a 16-bit length.
constexpr uint32_t KEY_VALUE_MAX = 0xFFFF;

[[noreturn]] void bad_request() {
    om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    throw_ex(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
}

// ---- caller side

// Refuses, before anything is recorded or sent, a key the wire form cannot carry.
void check_sendable(const Key* key) {
    if (!key || key->col_num < 0 || key_size(key->col_num) > 0xFFFF) bad_request();
    for (int i = 0; i < key->col_num; i++) {
        const OMVar& v = key->cols[i].val;
        if ((v.len_word & VAR_INDIRECT) && var_len(&v) > KEY_VALUE_MAX) bad_request();
    }
}

// The key's bytes and then the data of its out-of-line values. Addresses of this node
// (a value's out-of-line data, an object, a cell's own buffer) and the cell's buffer
// word travel as 0: they mean nothing on the holder.
void put_key(MsgBuff*& m, const Key* key) {
    int n = key->col_num;
    msg_put_ui2(m, uint16_t(key_size(n)));
    msg_put_i4(m, n);
    msg_put_i4(m, 0);
    for (int i = 0; i < n; i++) {
        const KeyCol& c = key->cols[i];
        msg_put_i4(m, c.type_id);
        msg_put_i4(m, c.bound);
        msg_put_ui4(m, c.val.len_word);
        msg_put_ui4(m, 0);
        msg_put_ui8(m, (c.val.len_word & (VAR_INDIRECT | VAR_OBJECT)) ? 0 : c.val.val.i8);
        msg_put_ui8(m, 0);
    }
    for (int i = 0; i < n; i++) {
        const OMVar& v = key->cols[i].val;
        if (!(v.len_word & VAR_INDIRECT)) continue;
        uint32_t len = var_len(&v);
        msg_put_ui2(m, uint16_t(len));
        if (len) msg_put_any(m, v.val.ptr, int(len));
    }
}

// Frees a request that is not handed to rfc_call (a raise while it is written).
struct PendingRequest {
    MsgBuff* b;
    ~PendingRequest() {
        if (b) free_udp_buff(b);
    }
};

int32_t call_for_count(int node, int code, PendingRequest& req) {
    MsgBuff* q = req.b;
    req.b = nullptr;  // rfc_call frees it in every case
    MsgBuff* rep = rfc_call(node, code, q);
    struct FreeReply {
        MsgBuff* b;
        ~FreeReply() { free_udp_buff(b); }
    } fr{rep};
    return msg_get_i4(rep);
}

int heap_chk_call(int code, uint16_t node, uint32_t sto, XVector1K<long long>& list, int from, int to, Key* key,
                  int* cols) {
    if (from < 0 || to < from || to > list.size() || (key && key->col_num > 0 && !cols))
        om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    check_sendable(key);
    PendingRequest req{rrow_call_begin(node)};
    MsgBuff* cur = req.b;
    msg_put_ui4(cur, sto);
    msg_put_i4(cur, to - from);
    for (int i = from; i < to; i++) msg_put_ui8(cur, uint64_t(list[i]));
    put_key(cur, key);
    msg_put_ui2(cur, uint16_t(4 * key->col_num));
    for (int i = 0; i < key->col_num; i++) msg_put_i4(cur, cols[i]);
    return call_for_count(node, code, req);
}

// The calling thread's character set, by its 1-based place in sys_charsets.
int32_t my_charset_pos() {
    Thd* t = _curr_thd;
    CharSet* cs = t && t->db_charset ? t->db_charset : om_charset_utf8_general_ci;
    return int32_t(cs->position);
}

int iot_chk_call(int code, uint16_t node, uint32_t sto, Key* key, int key_cols) {
    check_sendable(key);
    PendingRequest req{rrow_call_begin(node)};
    MsgBuff* cur = req.b;
    msg_put_i4(cur, my_charset_pos());
    msg_put_ui4(cur, sto);
    put_key(cur, key);
    msg_put_i2(cur, int16_t(key_cols));
    return call_for_count(node, code, req);
}

// ---- holder side

// n bytes of the request at its cursor, in place; ERR_RPC_PARAM_BAD past its end.
const uint8_t* take_bytes(MsgBuff* m, uint32_t n) {
    int32_t at = msg_cursor(m);
    if (n > msg_len(m) - uint32_t(MSG_HDR_SIZE) - uint32_t(at)) bad_request();
    msg_set_cursor(m, at + int32_t(n));
    return msg_bytes(m) + MSG_HDR_SIZE + at;
}

// The key of a request in new memory of the task's context, its out-of-line values
// pointing into the request (which outlives the check).
Key* get_key(MsgBuff* m) {
    uint32_t K = msg_get_ui2(m);
    if (K < uint32_t(key_size(0)) || (K - uint32_t(key_size(0))) % sizeof(KeyCol)) bad_request();
    int n = int((K - uint32_t(key_size(0))) / sizeof(KeyCol));
    auto* key = static_cast<Key*>(mc_alloc0(curr_mem(), K));
    memcpy(key, take_bytes(m, K), K);
    if (key->col_num != n) bad_request();
    for (int i = 0; i < n; i++) {
        OMVar& v = key->cols[i].val;
        v.own_buf = nullptr;
        v.buf_word = 0;
        if (v.len_word & VAR_OBJECT) bad_request();  // an object value is an address of the sender
        uint32_t len = var_len(&v);
        if (v.len_word & VAR_INDIRECT) {
            if (msg_get_ui2(m) != len) bad_request();
            v.val.ptr = len ? const_cast<uint8_t*>(take_bytes(m, len)) : nullptr;
        } else if (!var_is_null(&v) && len > 8) {
            bad_request();  // an inline value holds at most 8 bytes
        }
    }
    return key;
}

// The column map of n entries (null when n is 0); its length must be 4 n.
int* get_map(MsgBuff* m, int n) {
    if (msg_get_ui2(m) != uint32_t(4 * n)) bad_request();
    if (!n) return nullptr;
    auto* cols = static_cast<int*>(mc_alloc(curr_mem(), sizeof(int) * size_t(n)));
    for (int i = 0; i < n; i++) cols[i] = msg_get_i4(m);
    return cols;
}

void answer(MsgBuff* reply, RrowServe& serve, int32_t r) {
    MsgBuff* cur = reply;
    msg_put_i4(cur, r);
    serve.end();
    rfc_reply_send(reply);
}

// A store this node does not have answers ERR_STORE_SWITCHING at level 7, as the row operations do: answering
// "no row" would let a unique check admit a duplicate while the store changes hands.
void serve_heap_chk(MsgBuff*& req, bool fkey) {
    MsgBuff* reply = call_reply_begin(req);
    RrowServe serve(req);
    Store* s = rrow_get_store(msg_get_ui4(req));
    int32_t N = msg_get_i4(req);
    if (N < 0 || uint64_t(N) * 8 > msg_len(req) - uint32_t(MSG_HDR_SIZE) - uint32_t(msg_cursor(req))) bad_request();
    XVector1K<long long> list;
    for (int32_t i = 0; i < N; i++) {
        uint64_t a = msg_get_ui8(req);
        // a block outside the store's used blocks holds no row; reading it would report
        // a media error of this copy
        short blk = short(uint16_t(a >> 16));
        if (blk >= 0 && blk <= s->HOT_BLK_NO) list.append((long long)a);
    }
    Key* key = get_key(req);
    int* cols = get_map(req, key->col_num);
    int r = fkey ? heap_check_fkey(s, list, 0, list.size(), key, cols) : heap_check_ukey(s, list, 0, list.size(), key, cols);
    list.clear();
    answer(reply, serve, r);
}

// The request's character set is the thread's for the check only: a pooled worker must
// not carry it into the tasks it runs next.
struct CharsetScope {
    Thd* t;
    CharSet* saved;
    explicit CharsetScope(int32_t pos) : t(_curr_thd), saved(t ? t->db_charset : nullptr) {
        if (pos < 1 || pos > SYS_CHARSET_COUNT || !sys_charsets[pos - 1]) bad_request();
        if (t) t->db_charset = sys_charsets[pos - 1];
    }
    ~CharsetScope() {
        if (t) t->db_charset = saved;
    }
};

void serve_iot_chk(MsgBuff*& req, bool fkey) {
    MsgBuff* reply = call_reply_begin(req);
    RrowServe serve(req);
    CharsetScope cs(msg_get_i4(req));
    Store* s = rrow_get_store(msg_get_ui4(req));
    Key* key = get_key(req);
    int n = msg_get_i2(req);
    if (n < 1 || n > IOT_KEY_COLS_MAX) bad_request();
    int r = fkey ? iot_check_fkey(s, key, n) : iot_check_ukey(s, key, n);
    answer(reply, serve, r);
}

}  // namespace

int rfc_heap_chk_uk(uint16_t node, uint32_t sto, XVector1K<long long>& list, int from, int to, Key* key, int* cols) {
    return heap_chk_call(RFC_HEAP_CHK_UK, node, sto, list, from, to, key, cols);
}
int rfc_heap_chk_fk(uint16_t node, uint32_t sto, XVector1K<long long>& list, int from, int to, Key* key, int* cols) {
    return heap_chk_call(RFC_HEAP_CHK_FK, node, sto, list, from, to, key, cols);
}
int rfc_iot_chk_uk(uint16_t node, uint32_t sto, Key* key, int key_cols) {
    return iot_chk_call(RFC_IOT_CHK_UK, node, sto, key, key_cols);
}
int rfc_iot_chk_fk(uint16_t node, uint32_t sto, Key* key, int key_cols) {
    return iot_chk_call(RFC_IOT_CHK_FK, node, sto, key, key_cols);
}

static void _rfc_heap_chk_uk(MsgBuff*& req) { serve_heap_chk(req, false); }
static void _rfc_heap_chk_fk(MsgBuff*& req) { serve_heap_chk(req, true); }
static void _rfc_iot_chk_uk(MsgBuff*& req) { serve_iot_chk(req, false); }
static void _rfc_iot_chk_fk(MsgBuff*& req) { serve_iot_chk(req, true); }

void install_rrow_keys() {
    rfc_set_handler(RFC_HEAP_CHK_UK, _rfc_heap_chk_uk);
    rfc_set_handler(RFC_HEAP_CHK_FK, _rfc_heap_chk_fk);
    rfc_set_handler(RFC_IOT_CHK_UK, _rfc_iot_chk_uk);
    rfc_set_handler(RFC_IOT_CHK_FK, _rfc_iot_chk_fk);
    // other owners fill the same table: change only these entries
    static RemoteRowOps remote;
    remote = *remote_row_ops;
    remote.rfc_heap_chk_uk = rfc_heap_chk_uk;
    remote.rfc_heap_chk_fk = rfc_heap_chk_fk;
    remote.rfc_iot_chk_uk = rfc_iot_chk_uk;
    remote.rfc_iot_chk_fk = rfc_iot_chk_fk;
    remote_row_ops = &remote;
}
