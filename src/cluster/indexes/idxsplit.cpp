// idxsplit.cpp: the split requests, holder splits, registrations, append requests and
// one-node notices of the index parts, the give-back requests and holder seals of emptied
// B-tree lets, and their handlers. The group master's order of
// work (locks, fresh copies, the holder split and its retries, the link, the
// registration, the notices, the saves, the unregistration) is the index code's own
// sys_split_* function; this file carries its requests between nodes.
#include "cluster/indexes/idxsplit.h"

#include <string.h>

#include "cluster/calls/call_worker.h"
#include "cluster/calls/remote_call.h"
#include "cluster/services/many_node_notices.h"
#include "cluster/stores/gstore_call_frame.h"
#include "cluster/stores/gstore_calls.h"
#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_codec.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/base/memctx.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/btree/btidx.h"
#include "storage/btree/btree.h"
#include "storage/let/idxlet_clu.h"
#include "storage/let/let_notice.h"
#include "storage/fulltext/ftidx.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_notice.h"
#include "storage/rtree/rtidx.h"
#include "storage/store/store.h"

static uint32_t rfc_reg_split_let(int kind, int db, int table, int index, int slot, uint32_t gsto, const void* header,
                                  const GStore& lower, const GStore& upper);
static void rfc_sys_append_let(int kind, int master, int db, int table, int index, int slot, uint32_t gsto,
                               const void* header);

namespace {

using gsc::alive;

// A global-store record crosses the wire as its 72 bytes.
constexpr int GSTORE_LEN = 72;
static_assert(sizeof(GStore) == GSTORE_LEN, "a global-store record is 72 bytes");

void bad_args() { om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD); }

// Codes per let kind (B-tree, bitmap, full-text, R-tree); 0 where the kind has none.
constexpr int SYS_SPLIT_CODE[4] = {RFC_SYS_SPLIT_BTLET, RFC_SYS_SPLIT_BMPLET, RFC_SYS_SPLIT_FTLET, RFC_SYS_SPLIT_RTLET};
constexpr int SPLIT_CODE[4] = {RFC_SPLIT_BTLET, RFC_SPLIT_BMPLET, RFC_SPLIT_FTLET, RFC_SPLIT_RTLET};
constexpr int REG_CODE[4] = {RFC_REG_SPLIT_BTLET, RFC_REG_SPLIT_BMPLET, RFC_REG_SPLIT_FTLET, RFC_REG_SPLIT_RTLET};
constexpr int APPEND_CODE[4] = {RFC_SYS_APPEND_BTLET, RFC_SYS_APPEND_BMPLET, RFC_SYS_APPEND_FTLET, 0};
constexpr int NOTIFY_CODE[4] = {RFC_NOTIFY_BTLET_SPLIT, RFC_NOTIFY_BMPLET_SPLIT, RFC_NOTIFY_FTLET_SPLIT,
                                RFC_NOTIFY_RTLET_SPLIT};

void check_kind(int kind) {
    if (kind < LET_BTREE || kind > LET_RTREE) bad_args();
}
// B-tree and bitmap lets compare keys, so their requests carry the key layout.
bool keyed(int kind) { return kind == LET_BTREE || kind == LET_BITMAP; }

// The wire length of a header the caller hands over (its own length field).
int header_of(int kind, const void* header) {
    int len = let_header_len(kind, static_cast<const uint8_t*>(header), 1 << 15);
    if (len < 0 || len > 0xFFFF) bad_args();
    return len;
}

// A counted item read from the request into curr_mem() (freed by the guard).
struct Field {
    uint8_t* p = nullptr;
    int n = 0;
    ~Field() {
        if (p) mc_free(p);
    }
    uint8_t* take() {
        uint8_t* r = p;
        p = nullptr;
        return r;
    }
};
void read_field(MsgBuff* m, Field& f) { f.p = static_cast<uint8_t*>(msg_read_data(m, &f.n)); }

// Key-type bytes for k key columns: exactly k of them, each a type id below 48 (bit 7:
// descending).
void read_key_types(MsgBuff* m, int k, Field& types) {
    read_field(m, types);
    if (k < 0 || k > 255 || types.n != k) bad_args();
    for (int i = 0; i < k; i++)
        if ((types.p[i] & 0x7F) >= 48) bad_args();
}

// A header read as a counted item whose own length agrees with its count.
void read_header(MsgBuff* m, int kind, Field& h) {
    read_field(m, h);
    if (!h.p || let_header_len(kind, h.p, h.n) != h.n) bad_args();
}

// A record read as a counted item of exactly 72 bytes.
void read_counted_gstore(MsgBuff* m, GStore& g) {
    if (msg_get_ui2(m) != GSTORE_LEN) bad_args();
    msg_get_any(m, &g, GSTORE_LEN);
}
void put_counted_gstore(MsgBuff*& m, const GStore& g) {
    msg_put_ui2(m, GSTORE_LEN);
    msg_put_any(m, &g, GSTORE_LEN);
}

void put_let_head(MsgBuff*& m, int db, int table, int index, int slot) {
    msg_put_i4(m, db);
    msg_put_i4(m, table);
    msg_put_i4(m, index);
    msg_put_i4(m, slot);
}

// Only the acting master of a global store's group changes its records.
void check_group_master(uint32_t gsto) {
    if (gsto == 0 || gstore_group_master(gsto) != my_node_id) bad_args();
}

// The worker goes back to its own transaction before it answers: a store-level operation
// may have left it working for another one.
void own_trans_back() {
    Thd* t = _curr_thd;
    if (t && t->own_trans && t->trans != t->own_trans) bind_trans(t->own_trans);
}

void answer_empty(MsgBuff* req) {
    own_trans_back();
    gsc::reply_empty(req);
}

// ---- handlers' shared bodies

void on_sys_split(MsgBuff*& req, int kind) {
    int32_t v[8];
    for (int& x : v) x = msg_get_i4(req);
    Field types;
    int k = 0;
    if (keyed(kind)) {
        k = msg_get_i4(req);
        read_key_types(req, k, types);
    }
    uint32_t head = uint32_t(v[4]), gsto = uint32_t(v[5]), split = uint32_t(v[6]);
    if (head == 0 || v[7] < 1 || v[7] > 3) bad_args();
    check_group_master(gsto);
    bind_worker_trans();
    switch (kind) {
    case LET_BTREE: sys_split_btlet(v[0], v[1], v[2], v[3], head, gsto, split, v[7], k, types.p); break;
    case LET_BITMAP: sys_split_bmplet(v[0], v[1], v[2], v[3], head, gsto, split, v[7], k, types.p); break;
    case LET_FULLTEXT: sys_split_ftlet(v[0], v[1], v[2], v[3], head, gsto, split, v[7]); break;
    default: sys_split_rtlet(v[0], v[1], v[2], v[3], head, gsto, split, v[7]); break;
    }
    answer_empty(req);
}

void on_split(MsgBuff*& req, int kind) {
    int32_t charset = kind == LET_BTREE ? msg_get_i4(req) : 0;
    uint32_t sto = msg_get_ui4(req);
    GStore lower, upper;
    msg_get_any(req, &lower, GSTORE_LEN);
    msg_get_any(req, &upper, GSTORE_LEN);
    Field types;
    int k = 0;
    if (keyed(kind)) {
        k = msg_get_i4(req);
        read_key_types(req, k, types);
    }
    if (kind == LET_BITMAP) charset = msg_get_i4(req);
    // Only the group master of the split part asks: the split rewrites the stores that
    // the two records name.
    if (lower.GSTO_NO == 0 || msg_src(req) != gstore_group_master(lower.GSTO_NO)) bad_args();
    CallCharsetScope cs(charset);
    bind_worker_trans();
    void* h = nullptr;
    uint16_t me = uint16_t(my_node_id);
    switch (kind) {
    case LET_BTREE: h = split_btlet(me, sto, lower, upper, k, types.p, msg_src(req)); break;
    case LET_BITMAP: h = split_bmplet(me, sto, lower, upper, k, types.p, msg_src(req)); break;
    case LET_FULLTEXT: h = split_ftlet(me, sto, lower, upper, msg_src(req)); break;
    default: h = split_rtlet(me, sto, lower, upper, msg_src(req)); break;
    }
    own_trans_back();
    MsgBuff* reply = call_reply_begin(req);
    try {
        int len = h ? header_of(kind, h) : 0;
        // the B-tree answer says first whether a header follows
        if (kind == LET_BTREE) msg_put_i4(reply, len);
        if (kind != LET_BTREE || len) msg_put_data(reply, h, len);
    } catch (...) {
        if (h) mc_free(h);
        throw;
    }
    if (h) mc_free(h);
    rfc_reply_send(reply);
}

// A B-tree registration of an emptied let given back rather than of a split: the first
// record links past the second, whose link is cleared, and the header names it: 8 bytes
// with the key count at byte 6, then the key types when the master had them.
bool give_back_of(int kind, const Field& h, const GStore& prev, const GStore& rec) {
    return kind == LET_BTREE && h.n >= 8 && (h.n == 8 || h.n == 8 + get_u16le(h.p + 6)) &&
           get_u32le(h.p) == rec.GSTO_NO && rec.NEXT_NO == 0 && prev.NEXT_NO != rec.GSTO_NO &&
           prev.GSTO_NO != rec.GSTO_NO;
}

// A B-tree registration of a merge: the let before's new record links past the let, whose
// link is cleared; the header names the let and carries the let before's old record, in
// use, as the cache held it, so with the check sum of its first 48 bytes the cache sets. A
// 72-key give-back's header is as long, and its key-type bytes can make a record in use (a
// descending key sets bit 7, the copy count's top bit), but a record they spell must also
// carry its own check sum.
constexpr int MERGE_HEADER_LEN = 8 + GSTORE_LEN;
bool merge_of(int kind, const Field& h, const GStore& fresh, const GStore& rec, GStore& old) {
    if (kind != LET_BTREE || h.n != MERGE_HEADER_LEN || get_u32le(h.p) != rec.GSTO_NO || rec.NEXT_NO != 0) return false;
    memcpy(&old, h.p + 8, GSTORE_LEN);
    const bool summed = old.GSTO_NO > 1 ? old.CRC == gstore_crc(old) : old.CRC == 0;
    return gsto_in_use(old) && summed && old.GSTO_NO == fresh.GSTO_NO && fresh.GSTO_NO != rec.GSTO_NO &&
           old.NEXT_NO == rec.GSTO_NO && fresh.NEXT_NO != rec.GSTO_NO;
}

void on_reg_split(MsgBuff*& req, int kind) {
    int db = msg_get_i4(req), table = msg_get_i4(req), index = msg_get_i4(req), slot = msg_get_i4(req);
    uint32_t gsto = msg_get_ui4(req);
    Field h;
    read_header(req, kind, h);
    GStore lower, upper;
    read_counted_gstore(req, lower);
    read_counted_gstore(req, upper);
    uint32_t id = msg_get_ui4(req);
    if (gsto == 0) bad_args();
    gsc::check_partner(req, gsto_group(gsto, gstore_group_num()));
    // the registered kinds are 5 (B-tree and index-organised) to 8 (R-tree)
    on_reg_split(id, SYS_OP_SPLIT_BT + kind, lower, upper);
    // kept past the unregistration: should the partner die before it announced the
    // give-back, this node finishes it
    // a merge's header is tried first: its embedded record names the let before, links
    // the let and carries its check sum, which a give-back's key-type bytes (as long as a
    // merge header when there are 72 keys) do not; a split too, so that its saves and
    // notice are made here should the partner die first
    GStore old;
    if (merge_of(kind, h, lower, upper, old))
        btidx_note_merge(db, table, index, slot, get_u16le(h.p + 6), old, lower, upper);
    else if (give_back_of(kind, h, lower, upper))
        btidx_note_give_back(db, table, index, slot, get_u16le(h.p + 6), h.n > 8 ? h.p + 8 : nullptr, lower, upper);
    else let_note_split(kind, db, table, index, slot, gsto, h.p, h.n, lower, upper);
    gsc::reply_empty(req);
}

void on_sys_append(MsgBuff*& req, int kind) {
    int db = msg_get_i4(req), table = msg_get_i4(req), index = msg_get_i4(req), slot = msg_get_i4(req);
    uint32_t gsto = msg_get_ui4(req);
    Field h;
    read_header(req, kind, h);
    bind_worker_trans();
    switch (kind) {
    case LET_BTREE: sys_append_btlet(db, table, index, slot, gsto, reinterpret_cast<Btlet*>(h.p)); break;
    case LET_BITMAP: sys_append_bmplet(db, table, index, slot, gsto, reinterpret_cast<Bmplet*>(h.p)); break;
    default: let_notice_ops->append_let(LET_FULLTEXT, db, table, index, slot, h.p); break;
    }
    answer_empty(req);
}

// A give-back or merge request from the deleting node: seven i32, then an i32 copy count
// (0 a give-back, 1-3 a merge) and the key count's type bytes when the node sends them
// (a backup moves entries with them); seven i32 alone is the older untyped give-back.
// Answered with the group master's LetGiveBack.
void on_sys_free(MsgBuff*& req) {
    int32_t v[8];
    for (int i = 0; i < 7; i++) v[i] = msg_get_i4(req);
    v[7] = msg_bytes_left(req) > 0 ? msg_get_i4(req) : 0;
    uint32_t head = uint32_t(v[4]), gsto = uint32_t(v[5]);
    if (head == 0 || v[6] < 1 || v[6] > 255 || v[3] < 0 || v[7] < 0 || v[7] > 3) bad_args();
    Field types;
    if (msg_bytes_left(req) > 0) read_key_types(req, v[6], types);
    check_group_master(gsto);
    bind_worker_trans();
    int r = v[7] > 0 ? sys_merge_btlet(v[0], v[1], v[2], v[3], head, gsto, v[6], v[7])
                     : sys_free_btlet(v[0], v[1], v[2], v[3], head, gsto, v[6], types.p);
    own_trans_back();
    MsgBuff* reply = call_reply_begin(req);
    msg_put_i4(reply, r);
    rfc_reply_send(reply);
}

// A seal asked by the group master of the let's global store, and only by it: the
// seal stops inserts into a store that others' records still name. Op 2 first moves the
// let's entries and those of the let before into the let before's new copies (a merge;
// the let before's record as it is, the let's and the new one follow) and answers a
// LetGiveBack; op 3 has the seals of a merge's two old copies (the second's store and
// global store follow the keeper) name the keeper node, answering LET_SEALED when both held.
// Op 5 (a backup finishing its dead partner's give-back of a let that took entries) has
// the holder give them to the let before (its record and the key types follow) and seal
// the copy, answering LET_SEALED once they are in.
// Op 4 goes the other way: the holder of a copy a split here sealed asks whether the split
// still stands by that seal (LET_SEALED) or not (LET_SEAL_LIVE); it names only the
// asker's own copy, so any node may ask.
void on_seal(MsgBuff*& req) {
    uint32_t sto = msg_get_ui4(req), gsto = msg_get_ui4(req);
    int32_t k = msg_get_i4(req);
    int op = msg_get_ui1(req);
    if (gsto == 0 || k < 1 || k > 255 || op > 5) bad_args();
    if (op == 4) {
        MsgBuff* reply = call_reply_begin(req);
        msg_put_i4(reply, let_split_seal_stands(msg_src(req), sto, gsto) ? LET_SEALED : LET_SEAL_LIVE);
        rfc_reply_send(reply);
        return;
    }
    if (msg_src(req) != gstore_group_master(gsto)) bad_args();
    bind_worker_trans();
    int sealed = LET_SEAL_LIVE;
    if (op == 2) {
        GStore prev, rec, fresh;
        read_counted_gstore(req, prev);
        read_counted_gstore(req, rec);
        read_counted_gstore(req, fresh);
        int m = gsto_major_slot(rec);
        if (rec.GSTO_NO != gsto || m < 0 || rec.STORE_NO[m] != sto || fresh.GSTO_NO != prev.GSTO_NO ||
            prev.NEXT_NO != gsto)
            bad_args();
        sealed = btidx_holder_merge(prev, rec, fresh, k, msg_src(req));
    } else if (op == 3) {
        const int keeper = int(msg_get_ui4(req));
        const uint32_t stos[2] = {sto, msg_get_ui4(req)}, gstos[2] = {gsto, msg_get_ui4(req)};
        if (keeper <= 0 || keeper >= CLU_MAX_NODES || gstos[1] == 0) bad_args();
        sealed = btidx_keep_merge_seals(my_node_id, stos, gstos, k, keeper) ? LET_SEALED : LET_SEAL_LIVE;
    } else if (op == 0) {
        btlet_unseal(sto, gsto);
    } else if (op == 5) {
        GStore prev;
        read_counted_gstore(req, prev);
        Field types;
        read_key_types(req, k, types);
        if (prev.GSTO_NO == 0 || prev.GSTO_NO == gsto || prev.NEXT_NO == gsto) bad_args();
        Store* s = get_store(sto);
        sealed = s ? btidx_holder_give_into(s, gsto, prev, types.p, k, msg_src(req)) : LET_SEAL_NO_MAJOR;
    } else {
        Store* s = get_store(sto);
        sealed = s ? btlet_seal_empty(s, gsto, k, msg_src(req)) : LET_SEAL_NO_MAJOR;
    }
    own_trans_back();
    MsgBuff* reply = call_reply_begin(req);
    msg_put_i4(reply, sealed);
    rfc_reply_send(reply);
}

void on_notify_split(MsgBuff*& req, int kind) {
    apply_split_notice(req, kind);
    gsc::reply_empty(req);
}

// ---- the storage seam's entries

void seam_sys_split(int kind, int master, const int32_t* vals, const uint8_t* key_types, int k) {
    rfc_sys_split_let(kind, master, vals, key_types, k);
}
void* seam_holder_split(int kind, int node, uint32_t sto, GStore& lower, GStore& upper, int k, uint8_t* key_types) {
    return rfc_split_let(kind, node, sto, lower, upper, k, key_types);
}
uint32_t seam_reg_split(int kind, int db, int table, int index, int slot, uint32_t gsto, const void* header,
                        const GStore& lower, const GStore& upper) {
    return rfc_reg_split_let(kind, db, table, index, slot, gsto, header, lower, upper);
}
void seam_sys_append(int kind, int master, int db, int table, int index, int slot, uint32_t gsto,
                     const void* header) {
    rfc_sys_append_let(kind, master, db, table, index, slot, gsto, header);
}
int seam_sys_free(int kind, int master, const int32_t* vals, const uint8_t* key_types) {
    return rfc_sys_free_let(kind, master, vals, key_types);
}
int seam_holder_seal(int node, uint32_t sto, uint32_t gsto, int n, bool seal) {
    return rfc_seal_let(node, sto, gsto, n, seal);
}
bool seam_seal_stands(int sealer, uint32_t sto, uint32_t gsto) { return rfc_seal_stands(sealer, sto, gsto); }
int seam_holder_give_into(int node, uint32_t sto, uint32_t gsto, const GStore& prev, const uint8_t* key_types, int n) {
    return rfc_give_into_before(node, sto, gsto, prev, key_types, n);
}
int seam_sys_merge(int master, const int32_t* vals) { return rfc_sys_merge_let(master, vals); }
int seam_holder_merge(int node, const GStore& prev, const GStore& rec, const GStore& fresh, int n) {
    return rfc_merge_let(node, prev, rec, fresh, n);
}
bool seam_holder_keep(int node, const uint32_t* sto, const uint32_t* gsto, int n, int keeper) {
    return rfc_keep_merge_seals(node, sto, gsto, n, keeper);
}

}  // namespace

// ---- senders

void rfc_sys_split_let(int kind, int master, const int32_t* vals, const uint8_t* key_types, int k) {
    check_kind(kind);
    MsgBuff* req = rfc_new_request();
    for (int i = 0; i < 8; i++) msg_put_i4(req, vals[i]);
    if (keyed(kind)) {
        msg_put_i4(req, k);
        msg_put_data(req, key_types, k);
    }
    gsc::call_empty(master, SYS_SPLIT_CODE[kind], req);
}

void* rfc_split_let(int kind, int node, uint32_t sto, const GStore& lower, const GStore& upper, int k,
                    const uint8_t* key_types) {
    check_kind(kind);
    MsgBuff* req = rfc_new_request();
    if (kind == LET_BTREE) msg_put_i4(req, call_charset_id());
    msg_put_ui4(req, sto);
    msg_put_any(req, &lower, GSTORE_LEN);
    msg_put_any(req, &upper, GSTORE_LEN);
    if (keyed(kind)) {
        msg_put_i4(req, k);
        msg_put_data(req, key_types, k);
    }
    if (kind == LET_BITMAP) msg_put_i4(req, call_charset_id());
    void* out = nullptr;
    gsc::call(node, SPLIT_CODE[kind], req, [&](MsgBuff* rep) {
        int len = kind == LET_BTREE ? msg_get_i4(rep) : -1;
        if (len == 0) return;
        Field h;
        read_header(rep, kind, h);
        if (len > 0 && h.n != len) bad_args();
        out = h.take();
    });
    return out;
}

int rfc_sys_free_let(int kind, int master, const int32_t* vals, const uint8_t* key_types) {
    if (kind != LET_BTREE) bad_args();
    MsgBuff* req = rfc_new_request();
    for (int i = 0; i < 7; i++) msg_put_i4(req, vals[i]);
    // copy count 0: a give-back, with the key types; without them the older 28 bytes
    if (key_types) {
        msg_put_i4(req, 0);
        msg_put_data(req, key_types, vals[6]);
    }
    int32_t r = LET_KEPT;
    gsc::call(master, RFC_SYS_FREE_BTLET, req, [&](MsgBuff* rep) { r = msg_get_i4(rep); });
    if (r < LET_GIVEN_BACK || r > LET_BUSY) bad_args();
    return r;
}

int rfc_seal_let(int node, uint32_t sto, uint32_t gsto, int k, bool seal) {
    // stands for an end of a seal lost on its way (the holder then asks, op 4)
    if (!seal && SV_FAULT_POINT("cluster.idxsplit.unseal_lost")) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    MsgBuff* req = rfc_new_request();
    msg_put_ui4(req, sto);
    msg_put_ui4(req, gsto);
    msg_put_i4(req, k);
    msg_put_ui1(req, seal ? 1 : 0);
    int32_t r = 0;
    gsc::call(node, RFC_SEAL_BTLET, req, [&](MsgBuff* rep) { r = msg_get_i4(rep); });
    // an older holder answers 0 for a store that is not the let's major copy too
    return r == LET_SEALED || r == LET_SEAL_NO_MAJOR ? r : LET_SEAL_LIVE;
}

int rfc_give_into_before(int node, uint32_t sto, uint32_t gsto, const GStore& prev, const uint8_t* key_types, int k) {
    MsgBuff* req = rfc_new_request();
    msg_put_ui4(req, sto);
    msg_put_ui4(req, gsto);
    msg_put_i4(req, k);
    msg_put_ui1(req, 5);
    put_counted_gstore(req, prev);
    msg_put_data(req, key_types, k);
    int32_t r = LET_SEAL_LIVE;
    gsc::call(node, RFC_SEAL_BTLET, req, [&](MsgBuff* rep) { r = msg_get_i4(rep); });
    return r == LET_SEALED || r == LET_SEAL_NO_MAJOR ? r : LET_SEAL_LIVE;
}

bool rfc_seal_stands(int sealer, uint32_t sto, uint32_t gsto) {
    MsgBuff* req = rfc_new_request();
    msg_put_ui4(req, sto);
    msg_put_ui4(req, gsto);
    msg_put_i4(req, 1);  // the key count, which the question does not use
    msg_put_ui1(req, 4);
    int32_t r = LET_SEALED;
    gsc::call(sealer, RFC_SEAL_BTLET, req, [&](MsgBuff* rep) { r = msg_get_i4(rep); });
    // anything but a plain "no" keeps the seal
    return r != LET_SEAL_LIVE;
}

int rfc_sys_merge_let(int master, const int32_t* vals) {
    MsgBuff* req = rfc_new_request();
    for (int i = 0; i < 8; i++) msg_put_i4(req, vals[i]);
    int32_t r = LET_KEPT;
    gsc::call(master, RFC_SYS_FREE_BTLET, req, [&](MsgBuff* rep) { r = msg_get_i4(rep); });
    if (r < LET_GIVEN_BACK || r > LET_BUSY) bad_args();
    return r;
}

int rfc_merge_let(int node, const GStore& prev, const GStore& rec, const GStore& fresh, int k) {
    int m = gsto_major_slot(rec);
    if (m < 0) bad_args();
    MsgBuff* req = rfc_new_request();
    msg_put_ui4(req, rec.STORE_NO[m]);
    msg_put_ui4(req, rec.GSTO_NO);
    msg_put_i4(req, k);
    msg_put_ui1(req, 2);
    put_counted_gstore(req, prev);
    put_counted_gstore(req, rec);
    put_counted_gstore(req, fresh);
    int32_t r = LET_KEPT;
    gsc::call(node, RFC_SEAL_BTLET, req, [&](MsgBuff* rep) { r = msg_get_i4(rep); });
    return r == LET_GIVEN_BACK ? r : LET_KEPT;
}

bool rfc_keep_merge_seals(int node, const uint32_t* sto, const uint32_t* gsto, int k, int keeper) {
    MsgBuff* req = rfc_new_request();
    msg_put_ui4(req, sto[0]);
    msg_put_ui4(req, gsto[0]);
    msg_put_i4(req, k);
    msg_put_ui1(req, 3);
    msg_put_ui4(req, uint32_t(keeper));
    msg_put_ui4(req, sto[1]);
    msg_put_ui4(req, gsto[1]);
    int32_t r = 0;
    gsc::call(node, RFC_SEAL_BTLET, req, [&](MsgBuff* rep) { r = msg_get_i4(rep); });
    return r == LET_SEALED;
}

// The registration with this master's backup (mirror_nid): the operation id, 0 when
// there is no live backup master (nothing sent).
static uint32_t rfc_reg_split_let(int kind, int db, int table, int index, int slot, uint32_t gsto, const void* header,
                                  const GStore& lower, const GStore& upper) {
    check_kind(kind);
    int node = mirror_nid;
    if (!alive(node)) return 0;
    int len = header_of(kind, header);
    uint32_t id = next_sys_op_id();
    MsgBuff* req = rfc_new_request();
    put_let_head(req, db, table, index, slot);
    msg_put_ui4(req, gsto);
    msg_put_data(req, header, len);
    put_counted_gstore(req, lower);
    put_counted_gstore(req, upper);
    msg_put_ui4(req, id);
    // the backup may have died while the request was built
    if (!alive(node)) {
        free_udp_buff(req);
        om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    }
    gsc::call_empty(node, REG_CODE[kind], req);
    return id;
}

// The append request of a finished index build to master (B-tree, bitmap, full-text).
static void rfc_sys_append_let(int kind, int master, int db, int table, int index, int slot, uint32_t gsto,
                               const void* header) {
    check_kind(kind);
    if (!APPEND_CODE[kind]) bad_args();
    int len = header_of(kind, header);
    MsgBuff* req = rfc_new_request();
    put_let_head(req, db, table, index, slot);
    msg_put_ui4(req, gsto);
    msg_put_data(req, header, len);
    gsc::call_empty(master, APPEND_CODE[kind], req);
}

// ---- handlers

static void _rfc_sys_split_btlet(MsgBuff*& req) { on_sys_split(req, LET_BTREE); }
static void _rfc_sys_split_bmplet(MsgBuff*& req) { on_sys_split(req, LET_BITMAP); }
static void _rfc_sys_split_ftlet(MsgBuff*& req) { on_sys_split(req, LET_FULLTEXT); }
static void _rfc_sys_split_rtlet(MsgBuff*& req) { on_sys_split(req, LET_RTREE); }
static void _rfc_split_btlet(MsgBuff*& req) { on_split(req, LET_BTREE); }
static void _rfc_split_bmplet(MsgBuff*& req) { on_split(req, LET_BITMAP); }
static void _rfc_split_ftlet(MsgBuff*& req) { on_split(req, LET_FULLTEXT); }
static void _rfc_split_rtlet(MsgBuff*& req) { on_split(req, LET_RTREE); }
static void _rfc_reg_split_btlet(MsgBuff*& req) { on_reg_split(req, LET_BTREE); }
static void _rfc_reg_split_bmplet(MsgBuff*& req) { on_reg_split(req, LET_BITMAP); }
static void _rfc_reg_split_ftlet(MsgBuff*& req) { on_reg_split(req, LET_FULLTEXT); }
static void _rfc_reg_split_rtlet(MsgBuff*& req) { on_reg_split(req, LET_RTREE); }
static void _rfc_sys_append_btlet(MsgBuff*& req) { on_sys_append(req, LET_BTREE); }
static void _rfc_sys_append_bmplet(MsgBuff*& req) { on_sys_append(req, LET_BITMAP); }
static void _rfc_sys_append_ftlet(MsgBuff*& req) { on_sys_append(req, LET_FULLTEXT); }
static void _rfc_notify_btlet_split(MsgBuff*& req) { on_notify_split(req, LET_BTREE); }
static void _rfc_notify_bmplet_split(MsgBuff*& req) { on_notify_split(req, LET_BITMAP); }
static void _rfc_notify_ftlet_split(MsgBuff*& req) { on_notify_split(req, LET_FULLTEXT); }
static void _rfc_notify_rtlet_split(MsgBuff*& req) { on_notify_split(req, LET_RTREE); }
static void _rfc_sys_free_btlet(MsgBuff*& req) { on_sys_free(req); }
static void _rfc_seal_btlet(MsgBuff*& req) { on_seal(req); }
static void _rfc_notify_btlet_append(MsgBuff*& req) {
    apply_append_notice(req, LET_BTREE);
    gsc::reply_empty(req);
}

void install_idxsplit() {
    const struct {
        int code;
        CallHandler h;
    } handlers[] = {
        {RFC_SYS_SPLIT_BTLET, _rfc_sys_split_btlet},   {RFC_SYS_SPLIT_BMPLET, _rfc_sys_split_bmplet},
        {RFC_SYS_SPLIT_FTLET, _rfc_sys_split_ftlet},   {RFC_SYS_SPLIT_RTLET, _rfc_sys_split_rtlet},
        {RFC_SPLIT_BTLET, _rfc_split_btlet},           {RFC_SPLIT_BMPLET, _rfc_split_bmplet},
        {RFC_SPLIT_FTLET, _rfc_split_ftlet},           {RFC_SPLIT_RTLET, _rfc_split_rtlet},
        {RFC_REG_SPLIT_BTLET, _rfc_reg_split_btlet},   {RFC_REG_SPLIT_BMPLET, _rfc_reg_split_bmplet},
        {RFC_REG_SPLIT_FTLET, _rfc_reg_split_ftlet},   {RFC_REG_SPLIT_RTLET, _rfc_reg_split_rtlet},
        {RFC_SYS_APPEND_BTLET, _rfc_sys_append_btlet}, {RFC_SYS_APPEND_BMPLET, _rfc_sys_append_bmplet},
        {RFC_SYS_APPEND_FTLET, _rfc_sys_append_ftlet}, {RFC_NOTIFY_BTLET_SPLIT, _rfc_notify_btlet_split},
        {RFC_NOTIFY_BMPLET_SPLIT, _rfc_notify_bmplet_split}, {RFC_NOTIFY_FTLET_SPLIT, _rfc_notify_ftlet_split},
        {RFC_NOTIFY_RTLET_SPLIT, _rfc_notify_rtlet_split}, {RFC_NOTIFY_BTLET_APPEND, _rfc_notify_btlet_append},
        {RFC_SYS_FREE_BTLET, _rfc_sys_free_btlet},     {RFC_SEAL_BTLET, _rfc_seal_btlet},
    };
    for (const auto& e : handlers) rfc_set_handler(e.code, e.h);
    static IdxletCluOps ops;
    ops = *idxlet_clu_ops;
    ops.sys_split = seam_sys_split;
    ops.holder_split = seam_holder_split;
    ops.reg_split = seam_reg_split;
    ops.sys_append = seam_sys_append;
    ops.sys_free = seam_sys_free;
    ops.holder_seal = seam_holder_seal;
    ops.seal_stands = seam_seal_stands;
    ops.holder_give_into = seam_holder_give_into;
    ops.sys_merge = seam_sys_merge;
    ops.holder_merge = seam_holder_merge;
    ops.holder_keep = seam_holder_keep;
    idxlet_clu_ops = &ops;
}
