// rrow_lob.cpp: the one-node calls on LOB lets held by another node (codes 109 to 116).
// Requests and replies travel in write order with the payload codec; every count and
// length of a request is checked against what carries it before a position array is made
// or the let is touched, so a malformed request is refused (ERR_RPC_PARAM_BAD) and never read past.
#include "cluster/rows/rrow_lob.h"

#include <string.h>

#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/calls/call_worker.h"
#include "cluster/calls/remote_call.h"
#include "cluster/rows/rrow_frame.h"
#include "cluster/rows/rrow_lob_int.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/lob/lob_clu.h"
#include "storage/lob/loblet.h"
#include "storage/store/store.h"
#include "txn/trans/trans_hdr.h"

using namespace rrow_lob;

namespace {

// A reply, freed on every way out.
struct Reply {
    MsgBuff* b;
    Reply(int node, int code, MsgBuff* req) : b(rfc_call(node, code, req)) {}
    ~Reply() { free_udp_buff(b); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
};

// n positions behind their u16 length, which must be 8n (null for none).
void get_poss(MsgBuff* m, int n, Poss& out) {
    int len = msg_get_ui2(m);
    if (n < 0 || len != 8 * n) bad_msg();
    out.make(n);
    for (int i = 0; i < n; i++) out.p[i] = (long long)msg_get_ui8(m);
}

void put_poss(MsgBuff*& m, const long long* poss, int n) {
    msg_put_ui2(m, uint16_t(8 * n));
    for (int i = 0; i < n; i++) msg_put_ui8(m, uint64_t(poss[i]));
}

// The reply a handler builds; it leaves the caller's transaction before it answers. A
// handler that joins none works in the worker's own, which takes the let's locks.
struct Serve {
    MsgBuff* reply;
    MsgBuff* cur;
    explicit Serve(MsgBuff* req) : reply(call_reply_begin(req)), cur(reply) { bind_worker_trans(); }
    void send() {
        rrow_serve_end();
        rfc_reply_send(reply);
    }
};

// An entry index of an index piece: ERR_INVALID_BLK at level 7 outside the piece (naming the piece's block).
void check_entry_range(long long pos, long long first, long long n) {
    if (first < 0 || n < 0 || first + n > lob_idx_entries()) om_raise(ERR_LVL_SYSEX, ERR_INVALID_BLK, lob_pos_blk(uint64_t(pos)));
}

}  // namespace

// ---- senders

int rfc_loblet_open_lob(uint16_t node, uint32_t sto, long long addr, LobCtlRec& ctl, bool for_write) {
    MsgBuff* req = rrow_call_begin(node);
    MsgBuff* cur = req;
    msg_put_ui4(cur, sto);
    msg_put_ui8(cur, uint64_t(addr));
    msg_put_ui1(cur, for_write ? 1 : 0);
    Reply r(node, RFC_LOBLET_OPEN_LOB, req);
    int res = msg_get_i4(r.b);
    uint8_t bytes[LOB_CTL_SIZE];
    msg_get_any(r.b, bytes, LOB_CTL_SIZE);
    lob_ctl_decode(bytes, ctl);
    return res;
}

int rfc_loblet_save_lob_ctl(uint16_t node, uint32_t sto, LobCtlRec* ctl, int flags) {
    uint8_t bytes[LOB_CTL_SIZE];
    lob_ctl_encode(*ctl, bytes);
    MsgBuff* req = rrow_call_begin(node);
    MsgBuff* cur = req;
    msg_put_ui4(cur, sto);
    msg_put_i4(cur, flags);
    msg_put_ui2(cur, LOB_CTL_SIZE);
    msg_put_any(cur, bytes, LOB_CTL_SIZE);
    Reply r(node, RFC_LOBLET_SAVE_LOB_CTL, req);
    int res = msg_get_i4(r.b);
    // the copies the save reached acknowledge to this transaction's home node
    if (res == 0) rrow_read_node_lists(r.b);
    return res;
}

int rfc_loblet_alloc_blks(uint16_t node, uint32_t sto, long long* out, int n, int& got) {
    got = 0;
    MsgBuff* req = rfc_new_request();
    MsgBuff* cur = req;
    msg_put_ui4(cur, sto);
    msg_put_i4(cur, n);
    Reply r(node, RFC_LOBLET_ALLOC_BLKS, req);
    int res = msg_get_i4(r.b);
    if (res != 0) return res;
    int g = msg_get_i4(r.b);
    int len = msg_get_ui2(r.b);
    // never more pieces than asked for: the caller's array has room for n
    if (g < 0 || g > n || len != 8 * g) bad_msg();
    for (int i = 0; i < g; i++) out[i] = (long long)msg_get_ui8(r.b);
    got = g;
    return 0;
}

int rfc_loblet_init_meta(uint16_t node, uint32_t sto, long long pos) {
    MsgBuff* req = rfc_new_request();
    MsgBuff* cur = req;
    msg_put_ui4(cur, sto);
    msg_put_ui8(cur, uint64_t(pos));
    Reply r(node, RFC_LOBLET_INIT_META, req);
    return msg_get_i4(r.b);
}

int rfc_loblet_get_lob_meta_idx(uint16_t node, uint32_t sto, long long pos, int j, long long& out) {
    MsgBuff* req = rfc_new_request();
    MsgBuff* cur = req;
    msg_put_ui4(cur, sto);
    msg_put_ui8(cur, uint64_t(pos));
    msg_put_i4(cur, j);
    Reply r(node, RFC_LOBLET_GET_LOB_META_IDX, req);
    int res = msg_get_i4(r.b);
    out = (long long)msg_get_ui8(r.b);
    return res;
}

int rfc_loblet_reg_lob_idx(uint16_t node, uint32_t sto, long long pos, int first, const long long* entries, int n) {
    if (n < 0 || n > MAX_WIRE_POSS) bad_msg();
    MsgBuff* req = rfc_new_request();
    MsgBuff* cur = req;
    msg_put_ui4(cur, sto);
    msg_put_ui8(cur, uint64_t(pos));
    msg_put_i4(cur, first);
    msg_put_i4(cur, n);
    put_poss(cur, entries, n);
    Reply r(node, RFC_LOBLET_REG_LOB_IDX, req);
    return msg_get_i4(r.b);
}

int rfc_loblet_get_lob_idx(uint16_t node, uint32_t sto, long long pos, int first, long long* out, int n) {
    MsgBuff* req = rfc_new_request();
    MsgBuff* cur = req;
    msg_put_ui4(cur, sto);
    msg_put_ui8(cur, uint64_t(pos));
    msg_put_i4(cur, first);
    msg_put_i4(cur, n);
    // the reply arrives joined, however many buffers it took
    Reply r(node, RFC_LOBLET_GET_LOB_IDX, req);
    int res = msg_get_i4(r.b);
    if (res != 0) return res;
    if (msg_get_ui2(r.b) != 8 * n) bad_msg();
    for (int i = 0; i < n; i++) out[i] = (long long)msg_get_ui8(r.b);
    return 0;
}

int rfc_loblet_free_blks(uint16_t node, uint32_t sto, const long long* poss, int n) {
    // a long run goes in as many calls as its length field needs
    int res = 0, i = 0;
    do {
        int k = n - i < MAX_WIRE_POSS ? n - i : MAX_WIRE_POSS;
        if (k < 0) k = 0;
        MsgBuff* req = rfc_new_request();
        MsgBuff* cur = req;
        msg_put_ui4(cur, sto);
        msg_put_i4(cur, k);
        put_poss(cur, poss + i, k);
        Reply r(node, RFC_LOBLET_FREE_BLKS, req);
        res = msg_get_i4(r.b);
        i += k;
    } while (res == 0 && i < n);
    return res;
}

// ---- handlers

static void _rfc_loblet_open_lob(MsgBuff*& req) {
    Serve sv(req);
    rrow_serve_begin(req);
    uint32_t sto = msg_get_ui4(req);
    long long addr = (long long)msg_get_ui8(req);
    bool for_write = msg_get_ui1(req) != 0;
    Store* s = rrow_get_store(sto);
    LobCtlRec ctl;
    memset(&ctl, 0, sizeof ctl);
    int res = loblet_open_lob(s, addr, ctl, for_write);
    uint8_t bytes[LOB_CTL_SIZE] = {};
    if (res == 0) lob_ctl_encode(ctl, bytes);
    msg_put_i4(sv.cur, res);
    msg_put_any(sv.cur, bytes, LOB_CTL_SIZE);
    sv.send();
}

static void _rfc_loblet_save_lob_ctl(MsgBuff*& req) {
    Serve sv(req);
    rrow_serve_begin(req);
    uint32_t sto = msg_get_ui4(req);
    int flags = msg_get_i4(req);
    // a control record is exactly 120 bytes; nothing else is saved
    if (msg_get_ui2(req) != LOB_CTL_SIZE) bad_msg();
    uint8_t bytes[LOB_CTL_SIZE];
    msg_get_any(req, bytes, LOB_CTL_SIZE);
    Store* s = rrow_get_store(sto);
    LobCtlRec ctl;
    lob_ctl_decode(bytes, ctl);
    int res = loblet_save_lob_ctl(s, &ctl, flags);
    msg_put_i4(sv.cur, res);
    if (res == 0) rrow_put_node_lists(sv.cur);
    sv.send();
}

static void _rfc_loblet_alloc_blks(MsgBuff*& req) {
    Serve sv(req);
    uint32_t sto = msg_get_ui4(req);
    int n = msg_get_i4(req);
    Store* s = rrow_get_store(sto);
    // a let never grants more than it has, nor more than the reply's length field carries
    int want = n < 0 ? 0 : n;
    if (want > let_pieces()) want = let_pieces();
    if (want > MAX_WIRE_POSS) want = MAX_WIRE_POSS;
    Poss a(want);
    int got = 0;
    int res = loblet_alloc_blks(s, a.p, want, got);
    msg_put_i4(sv.cur, res);
    if (res == 0) {
        msg_put_i4(sv.cur, got);
        put_poss(sv.cur, a.p, got);
    }
    sv.send();
}

static void _rfc_loblet_init_meta(MsgBuff*& req) {
    Serve sv(req);
    uint32_t sto = msg_get_ui4(req);
    long long pos = (long long)msg_get_ui8(req);
    int res = loblet_init_meta(rrow_get_store(sto), pos);
    msg_put_i4(sv.cur, res);
    sv.send();
}

static void _rfc_loblet_get_lob_meta_idx(MsgBuff*& req) {
    Serve sv(req);
    uint32_t sto = msg_get_ui4(req);
    long long pos = (long long)msg_get_ui8(req);
    int j = msg_get_i4(req);
    Store* s = rrow_get_store(sto);
    // checked whole: cut to 16 bits a wrong index could name a valid entry
    check_entry_range(pos, j, 1);
    long long e = 0;
    int res = loblet_get_lob_meta_idx(s, pos, short(j), e);
    msg_put_i4(sv.cur, res);
    msg_put_ui8(sv.cur, uint64_t(e));
    sv.send();
}

static void _rfc_loblet_reg_lob_idx(MsgBuff*& req) {
    Serve sv(req);
    uint32_t sto = msg_get_ui4(req);
    long long pos = (long long)msg_get_ui8(req);
    int first = msg_get_i4(req);
    int n = msg_get_i4(req);
    Poss a;
    get_poss(req, n, a);
    int res = loblet_reg_lob_idx(rrow_get_store(sto), pos, first, a.p, n);
    msg_put_i4(sv.cur, res);
    sv.send();
}

static void _rfc_loblet_get_lob_idx(MsgBuff*& req) {
    Serve sv(req);
    uint32_t sto = msg_get_ui4(req);
    long long pos = (long long)msg_get_ui8(req);
    int first = msg_get_i4(req);
    int n = msg_get_i4(req);
    Store* s = rrow_get_store(sto);
    check_entry_range(pos, first, n);
    Poss a(n);
    int res = loblet_get_lob_idx(s, pos, first, a.p, n);
    msg_put_i4(sv.cur, res);
    if (res == 0) put_poss(sv.cur, a.p, n);
    sv.send();
}

static void _rfc_loblet_free_blks(MsgBuff*& req) {
    Serve sv(req);
    uint32_t sto = msg_get_ui4(req);
    int n = msg_get_i4(req);
    Poss a;
    get_poss(req, n, a);
    int res = loblet_free_blks(rrow_get_store(sto), a.p, n);
    msg_put_i4(sv.cur, res);
    sv.send();
}

void install_rrow_lob() {
    rfc_set_handler(RFC_LOBLET_OPEN_LOB, _rfc_loblet_open_lob);
    rfc_set_handler(RFC_LOBLET_SAVE_LOB_CTL, _rfc_loblet_save_lob_ctl);
    rfc_set_handler(RFC_LOBLET_ALLOC_BLKS, _rfc_loblet_alloc_blks);
    rfc_set_handler(RFC_LOBLET_INIT_META, _rfc_loblet_init_meta);
    rfc_set_handler(RFC_LOBLET_GET_LOB_META_IDX, _rfc_loblet_get_lob_meta_idx);
    rfc_set_handler(RFC_LOBLET_REG_LOB_IDX, _rfc_loblet_reg_lob_idx);
    rfc_set_handler(RFC_LOBLET_GET_LOB_IDX, _rfc_loblet_get_lob_idx);
    rfc_set_handler(RFC_LOBLET_FREE_BLKS, _rfc_loblet_free_blks);
    // only this family's entries: the pipe services fill their own
    static LobCluOps ops;
    ops = *lob_clu_ops;
    ops.open_lob = rfc_loblet_open_lob;
    ops.save_lob_ctl = rfc_loblet_save_lob_ctl;
    ops.alloc_blks = rfc_loblet_alloc_blks;
    ops.init_meta = rfc_loblet_init_meta;
    ops.get_lob_meta_idx = rfc_loblet_get_lob_meta_idx;
    ops.reg_lob_idx = rfc_loblet_reg_lob_idx;
    ops.get_lob_idx = rfc_loblet_get_lob_idx;
    ops.free_blks = rfc_loblet_free_blks;
    lob_clu_ops = &ops;
}
