// let_lookup_calls.cpp: the let lookups over pipes. The holder reads its request field
// by field (every count and length checked before it sizes anything or reaches a store),
// looks the let up in the caller's character set (and, for the R-tree and full-text
// lookups, the caller's transaction), collects all positions, then answers i32 count and
// the u64 positions. The senders read the answer back position by position, so a count
// that the stream does not carry fails on the stream, never on an allocation.
#include "cluster/indexes/let_lookup_calls.h"

#include <string.h>

#include <vector>

#include "cluster/calls/call_worker.h"
#include "cluster/calls/eval_wire_pipe.h"
#include "cluster/calls/pipe_values.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/rows/rrow_frame.h"
#include "cluster/transport/msg_codec.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "exec/ejector/dist_calls.h"
#include "exec/scan/table_scans.h"
#include "storage/bitmap/bmplet.h"
#include "storage/btree/btree.h"
#include "storage/let/let_lookup.h"
#include "storage/fulltext/ftlet.h"
#include "storage/iot/iot.h"
#include "storage/rtree/rtlet.h"
#include "storage/store/store.h"

namespace {

// Rectangles, keys of a list and stores of a descriptor request: far above any real
// request, and refused before anything is allocated.
constexpr int32_t MAX_ITEMS = 1 << 20;
// Positions travel in pieces of up to 1024, so the stack buffers of both sides take 8 KiB. The
// piece size is not on the wire: each side cuts the byte stream for itself.
constexpr int POS_CHUNK = 1024;

// The closing throw_ex is what keeps the noreturn promise, so callers may rely on nothing after a
// failed check being run.
[[noreturn]] void bad_args() {
    om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    throw_ex(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
}

// ---- the position answer

void send_positions(RpcPipe* p, XVector1K<long long>& pos) {
    // The count goes out first, then the positions in order. With 2500 positions the loop sends
    // pieces of 1024, 1024 and 452; with none, the count 0 is the whole answer.
    const int n = pos.size();
    rpc_send_u32(p, uint32_t(n));
    uint8_t buf[8 * POS_CHUNK];
    for (int i = 0; i < n;) {
        int k = 0;
        for (; k < POS_CHUNK && i < n; k++, i++) put_u64le(buf + 8 * k, uint64_t(pos[i]));
        rpc_send(p, buf, 8 * k);
    }
}

// Appends to out without clearing it, so positions gathered by earlier calls stay in front. If the
// stream breaks part way, the pieces already read remain in out.
void read_positions(RpcPipe* p, XVector1K<long long>& out) {
    const int32_t n = int32_t(rpc_read_u32(p));
    // A count above 2^31 - 1 turns negative in the cast and is refused here.
    if (n < 0) bad_args();
    uint8_t buf[8 * POS_CHUNK];
    for (int32_t i = 0; i < n;) {
        const int k = n - i < POS_CHUNK ? int(n - i) : POS_CHUNK;
        rpc_read(p, buf, 8 * k);
        for (int j = 0; j < k; j++) out.append((long long)get_u64le(buf + 8 * j));
        i += k;
    }
}

// The keys a handler read, released on every way out.
struct Keys {
    // Owns the keys; the pointers that read() returns are borrowed and die with this object. A
    // slot is null while its key is being read, so the destructor can hand a null to
    // pipe_free_key.
    std::vector<Key*> v;
    ~Keys() {
        for (Key* k : v) pipe_free_key(k);
    }
    Key* read(RpcPipe* p, int max_cols) {
        // The slot is made before the key is read: if growing the vector failed afterwards, the
        // new key would have no owner.
        v.push_back(nullptr);
        v.back() = pipe_get_key(p, max_cols);
        return v.back();
    }
};

// A store number that this node does not know becomes ERR_STORE_SWITCHING, so the lookups behind
// it are not entered with a null store.
Store* let_store(uint32_t sto) {
    Store* s = get_store(sto);
    if (!s) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    return s;
}

// ---- handlers

// The head of the lookups that carry no transaction: the worker's own transaction locks
// the let, the caller's character set compares the keys.
struct Head {
    // Holds the caller's character set until the handler returns, so a handler must keep its Head
    // as a named local for the whole lookup.
    CallCharsetScope cs;
    // The comma operator fixes the order: the worker's transaction is bound first, then the
    // character set id is taken from the pipe. A Head must be built before the request's other
    // fields are read.
    explicit Head(RpcPipe* p) : cs((bind_worker_trans(), int64_t(rpc_read_u32(p)))) {}
};

// The request of the range forms (9, 15) after the head: store, low and high keys, key
// columns.
struct Range {
    // Declared first, so that when a later read in the constructor raises, this member is already
    // built and its destructor frees the keys read so far.
    Keys keys;
    Store* store;
    // Borrowed from keys above; they must not be used once the Range is gone.
    Key *low, *high;
    int n;
    explicit Range(RpcPipe* p) {
        const uint32_t sto = rpc_read_u32(p);
        low = keys.read(p, LET_LOOKUP_KEY_COLS);
        high = keys.read(p, LET_LOOKUP_KEY_COLS);
        n = rpc_read_u16(p);
        // Looked up after the range's last field, although the number came first on the wire.
        store = let_store(sto);
    }
};

// Answers the range form. The filter follows the key column count on the wire, so it can be read
// only once Range has consumed its fields.
void _rpc_get_bt_rowposs(RpcPipe* p) {
    Head h(p);
    Range r(p);
    Eval* filter = rpc_read_eval(p);
    XVector1K<long long> pos;
    btlet_get_rowposs(r.store, r.low, r.high, r.n, filter, pos);
    send_positions(p, pos);
}

void _rpc_get_bt_rowposs1(RpcPipe* p) {
    Head h(p);
    Keys keys;
    const uint32_t sto = rpc_read_u32(p);
    Key* key = keys.read(p, LET_LOOKUP_KEY_COLS);
    const int n = rpc_read_u16(p);
    // The stop position crosses as an unsigned word and is cast back, so a negative value such as
    // -1 arrives unchanged.
    const int64_t stop = int64_t(rpc_read_u64(p));
    XVector1K<long long> pos;
    const int met = btlet_get_rowposs(let_store(sto), key, n, stop, pos);
    send_positions(p, pos);
    // The flag follows the positions, because the sender first drains the counted list and then
    // reads this one byte.
    rpc_send_u8(p, met ? 1 : 0);
}

void _rpc_get_bt_rowposs2(RpcPipe* p) {
    Head h(p);
    const uint32_t sto = rpc_read_u32(p);
    const int c = rpc_read_u16(p);
    const int32_t n = int32_t(rpc_read_u32(p));
    if (n < 0 || n > MAX_ITEMS) bad_args();
    XVector1K<long long> pos;
    // An empty key list does not touch the store: it is answered with the count 0 even when this
    // node has no such store.
    Store* s = n ? let_store(sto) : nullptr;
    for (int32_t i = 0; i < n; i++) {
        Keys keys;  // one key at a time: the request may hold many
        // Passes -1 as the stop position and drops the met result. Positions of all keys gather in
        // one list in key order, with nothing to mark where one key's positions end.
        btlet_get_rowposs(s, keys.read(p, c), c, -1, pos);
    }
    send_positions(p, pos);
}

void _rpc_get_bt_rowposs3(RpcPipe* p) {
    Head h(p);
    const int c = rpc_read_u16(p);
    Keys keys;
    // Holds the entries by value while the list is read; the key pointers inside belong to keys.
    std::vector<KeyEx> ex;
    for (;;) {
        const uint32_t sto = rpc_read_u32(p);
        if (sto == 0) break;
        if (ex.size() >= size_t(MAX_ITEMS)) bad_args();
        // The node is not on the wire: the entries were sent here because they are this node's, so
        // its own id is filled in.
        ex.push_back(KeyEx{uint16_t(my_node_id), sto, keys.read(p, c)});
    }
    XVector<KeyEx*> entries;
    // Pointers are taken only now that ex has stopped growing; a push_back could move the entries
    // and leave earlier pointers dangling.
    for (KeyEx& e : ex) entries.append(&e);
    XVector1K<long long> pos;
    // collect_bt_rowposs moves at past the entries it has handled, and the loop ends only through
    // that movement.
    for (int at = 0; at < entries.size();) collect_bt_rowposs(entries, c, at, pos);
    send_positions(p, pos);
}

// Answers descriptors in the order of the requested store numbers, each as a u32 length and its
// bytes, with a length of 0 after the last one.
void _rpc_load_btlets(RpcPipe* p) {
    bind_worker_trans();
    const int32_t kind = int32_t(rpc_read_u32(p));
    const int32_t n = int32_t(rpc_read_u32(p));
    const int32_t m = int32_t(rpc_read_u32(p));
    if (n < 0 || n > 0xFFFF || m < 0 || m > MAX_ITEMS) bad_args();
    std::vector<uint32_t> stos(static_cast<size_t>(m));
    // The whole request is taken off the pipe before the first descriptor is written back.
    for (int32_t i = 0; i < m; i++) stos[size_t(i)] = rpc_read_u32(p);
    for (uint32_t sto : stos) {
        Btlet* d = kind == 1 ? get_iotlet_info(sto, n) : get_btlet_info(uint16_t(my_node_id), sto, n);
        int len = btlet_len(d);
        // The length can come back negative; its magnitude is the byte count, so -120 is sent as
        // 120 bytes.
        if (len < 0) len = -len;
        rpc_send_u32(p, uint32_t(len));
        rpc_send(p, d->bytes, len);
        mc_free(d);
    }
    rpc_send_u32(p, 0);
}

void _rpc_load_ftlets(RpcPipe* p) {
    bind_worker_trans();
    const int32_t m = int32_t(rpc_read_u32(p));
    if (m < 0 || m > MAX_ITEMS) bad_args();
    std::vector<uint32_t> stos(static_cast<size_t>(m));
    for (int32_t i = 0; i < m; i++) stos[size_t(i)] = rpc_read_u32(p);
    for (uint32_t sto : stos) {
        Ftlet* d = get_ftlet_info(uint16_t(my_node_id), sto);
        // The bytes sent are six more than ftlet_len reports, and the u32 in front counts those
        // six too: a result of 100 gives 106.
        const int len = 6 + ftlet_len(d);
        rpc_send_u32(p, uint32_t(len));
        rpc_send(p, d->bytes, len);
        mc_free(d);
    }
    rpc_send_u32(p, 0);
}

void _rpc_get_bmp_rowposs(RpcPipe* p) {
    Head h(p);
    Range r(p);
    XVector1K<long long> pos;
    bmplet_get_rowposs(r.store, r.low, r.high, r.n, pos);
    send_positions(p, pos);
}

void _rpc_get_rt_rowposs(RpcPipe* p) {
    bind_worker_trans();
    // Consumes the caller's transaction from the pipe, so it has to run before the store number is
    // read. The two senders whose handlers do this leave the last argument of rpc_with_pipe at its
    // default; the others pass false.
    rrow_pipe_touch_trans(p);
    const uint32_t sto = rpc_read_u32(p);
    const int32_t n = int32_t(rpc_read_u32(p));
    if (n < 0 || n > MAX_ITEMS) bad_args();
    std::vector<Rect> rects(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++) {
        // Each rectangle crosses as its 32 raw bytes, copied the same way by the sender, so a
        // change to Rect's layout has to reach both sides.
        uint8_t b[32];
        rpc_read(p, b, 32);
        memcpy(&rects[size_t(i)], b, 32);
    }
    XVector1K<long long> pos;
    rtlet_get_rowposs(let_store(sto), n, rects.data(), pos);
    send_positions(p, pos);
}

void _rpc_get_ft_rowposs(RpcPipe* p) {
    bind_worker_trans();
    rrow_pipe_touch_trans(p);
    CallCharsetScope cs(rpc_read_u32(p));
    const uint32_t sto = rpc_read_u32(p);
    const int len = int16_t(rpc_read_u16(p));  // a text is at most 32,767 bytes
    // Lengths from 0x8000 up turn negative in the int16_t cast, 0x8000 itself to -32768, and are
    // refused before the buffer is sized.
    if (len < 0) bad_args();
    // One zero byte is kept behind the text, and it also gives an empty text a buffer of one byte.
    std::vector<uint8_t> text(size_t(len) + 1, 0);
    rpc_read(p, text.data(), len);
    XVector1K<long long> pos;
    ftlet_get_rowposs(let_store(sto), text.data(), len, pos);
    send_positions(p, pos);
}

// ---- senders' common parts

void put_head(RpcPipe* p, uint32_t sto) {
    // Character set before store number: the order in which Head and then the handler's own reads
    // take them.
    rpc_send_u32(p, uint32_t(call_charset_id()));
    rpc_send_u32(p, sto);
}

// The column count travels as a u16. Without this check 70000 would arrive as 4464 and the holder
// would look up with the wrong width.
void check_key_num(int key_num) {
    if (key_num < 0 || key_num > 0xFFFF) bad_args();
}

// The answer of the exec forms: i32 count and the positions, as they came.
const uint8_t* as_answer(XVector1K<long long>& pos, int* len) {
    const int n = pos.size();
    *len = 4 + 8 * n;
    // The answer lies in the current memory context and is not freed here. Three positions make 4
    // + 24 = 28 bytes.
    auto* a = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(*len)));
    put_u32le(a, uint32_t(n));
    for (int i = 0; i < n; i++) put_u64le(a + 4 + 8 * i, uint64_t(pos[i]));
    return a;
}

const uint8_t* dist_bt_rowposs(uint16_t node, uint32_t sto, Key* low, Key* high, int key_num, Eval* filter, int* len) {
    XVector1K<long long> pos;
    rpc_get_bt_rowposs(node, sto, low, high, key_num, filter, pos);
    return as_answer(pos, len);
}

const uint8_t* dist_bt_rowposs_keys(uint16_t node, XVector<KeyEx*>& entries, int first, int count, int key_num,
                                    int* len) {
    // Refuses an empty run as well as one that leaves the list, since the sender below needs an
    // entry at its start position.
    if (count <= 0 || first < 0 || first + count > entries.size()) bad_args();
    for (int i = first; i < first + count; i++)
        if (entries[i]->node != node) bad_args();
    // the run is the caller's: the entries after it belong to another node
    XVector<KeyEx*> run;
    for (int i = first; i < first + count; i++) run.append(entries[i]);
    int at = 0;
    XVector1K<long long> pos;
    // The copied run holds entries of one node only, so this single request covers all of it and
    // at ends at count.
    rpc_get_bt_rowposs(run, key_num, at, pos);
    return as_answer(pos, len);
}

}  // namespace

// ---- senders

void rpc_get_bt_rowposs(uint16_t node, uint32_t sto, Key* low, Key* high, int key_num, Eval* filter,
                        XVector1K<long long>& out) {
    check_key_num(key_num);
    rpc_with_pipe(
        node, RPC_SVC_BT_ROWPOSS,
        [&](RpcPipe* p) {
            put_head(p, sto);
            pipe_put_key(p, low);
            pipe_put_key(p, high);
            rpc_send_u16(p, uint16_t(key_num));
            // The filter goes last, after the key column count, where the range handler expects
            // it.
            rpc_send_eval(nullptr, p, filter, false);
            // The request has to leave the send buffer before the answer is read, or this side
            // could wait for a holder that is still waiting for the request.
            rpc_flush(p);
            read_positions(p, out);
        },
        false);
}

int rpc_get_bt_rowposs(uint16_t node, uint32_t sto, Key* key, int key_num, int64_t stop, XVector1K<long long>& out) {
    check_key_num(key_num);
    int met = 0;
    rpc_with_pipe(
        node, RPC_SVC_BT_ROWPOSS1,
        [&](RpcPipe* p) {
            put_head(p, sto);
            pipe_put_key(p, key);
            rpc_send_u16(p, uint16_t(key_num));
            rpc_send_u64(p, uint64_t(stop));
            rpc_flush(p);
            read_positions(p, out);
            met = rpc_read_u8(p) ? 1 : 0;
        },
        false);
    return met;
}

void rpc_get_bt_rowposs(uint16_t node, uint32_t sto, Key** keys, int first, int end, int key_num,
                        XVector1K<long long>& out) {
    check_key_num(key_num);
    if (first < 0 || end < first) bad_args();
    rpc_with_pipe(
        node, RPC_SVC_BT_ROWPOSS2,
        [&](RpcPipe* p) {
            put_head(p, sto);
            rpc_send_u16(p, uint16_t(key_num));
            // The range is half-open: first 2 and end 5 send the count 3 and the keys 2, 3 and 4.
            // The holder refuses counts above MAX_ITEMS.
            rpc_send_u32(p, uint32_t(end - first));
            for (int i = first; i < end; i++) pipe_put_key(p, keys[i]);
            rpc_flush(p);
            read_positions(p, out);
        },
        false);
}

void rpc_get_bt_rowposs(XVector<KeyEx*>& entries, int key_num, int& position, XVector1K<long long>& out) {
    check_key_num(key_num);
    if (position < 0 || position >= entries.size()) bad_args();
    const uint16_t node = entries[position]->node;
    // Stops at the first entry of another node. For nodes 4, 4, 7 and position 0, end becomes 2,
    // and the next call starts at the entry of node 7.
    int end = position;
    while (end < entries.size() && entries[end]->node == node) end++;
    for (int i = position; i < end; i++)
        if (entries[i]->sto_no == 0) bad_args();  // 0 ends the list on the wire
    rpc_with_pipe(
        node, RPC_SVC_BT_ROWPOSS3,
        [&](RpcPipe* p) {
            // The head is written by hand because here a store number stands in front of each key
            // instead of once for the request.
            rpc_send_u32(p, uint32_t(call_charset_id()));
            rpc_send_u16(p, uint16_t(key_num));
            for (int i = position; i < end; i++) {
                rpc_send_u32(p, entries[i]->sto_no);
                pipe_put_key(p, entries[i]->key);
            }
            rpc_send_u32(p, 0);
            rpc_flush(p);
            read_positions(p, out);
        },
        false);
    // Moved only after the call has succeeded; when it raises, position still names the first
    // entry of the failed run.
    position = end;
}

void rpc_get_bmp_rowposs(uint16_t node, uint32_t sto, Key* low, Key* high, int key_num, XVector1K<long long>& out) {
    check_key_num(key_num);
    rpc_with_pipe(
        node, RPC_SVC_BMP_ROWPOSS,
        [&](RpcPipe* p) {
            put_head(p, sto);
            pipe_put_key(p, low);
            pipe_put_key(p, high);
            rpc_send_u16(p, uint16_t(key_num));
            rpc_flush(p);
            read_positions(p, out);
        },
        false);
}

void rpc_get_rt_rowposs(uint16_t node, uint32_t sto, int n, Rect* rects, XVector1K<long long>& out) {
    if (n < 0 || n > MAX_ITEMS) bad_args();
    rpc_with_pipe(node, RPC_SVC_RT_ROWPOSS, [&](RpcPipe* p) {
        // No character set is sent for rectangles, so this request does not use put_head.
        rpc_send_u32(p, sto);
        rpc_send_u32(p, uint32_t(n));
        for (int i = 0; i < n; i++) {
            uint8_t b[32];
            memcpy(b, &rects[i], 32);
            rpc_send(p, b, 32);
        }
        rpc_flush(p);
        read_positions(p, out);
    });
}

void rpc_get_ft_rowposs(uint16_t node, uint32_t sto, const uint8_t* text, int len, XVector1K<long long>& out) {
    if (len < 0 || len > 0x7FFF) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    rpc_with_pipe(node, RPC_SVC_FT_ROWPOSS, [&](RpcPipe* p) {
        put_head(p, sto);
        // The limit of 0x7FFF above keeps the length positive when the holder reads it back as a
        // signed 16-bit value.
        rpc_send_u16(p, uint16_t(len));
        rpc_send(p, text, len);
        rpc_flush(p);
        read_positions(p, out);
    });
}

void install_let_lookup_calls() {
    rpc_set_service(RPC_SVC_BT_ROWPOSS, _rpc_get_bt_rowposs);
    rpc_set_service(RPC_SVC_BT_ROWPOSS1, _rpc_get_bt_rowposs1);
    rpc_set_service(RPC_SVC_BT_ROWPOSS2, _rpc_get_bt_rowposs2);
    rpc_set_service(RPC_SVC_BT_ROWPOSS3, _rpc_get_bt_rowposs3);
    rpc_set_service(RPC_SVC_LOAD_BTLETS, _rpc_load_btlets);
    rpc_set_service(RPC_SVC_LOAD_FTLETS, _rpc_load_ftlets);
    rpc_set_service(RPC_SVC_BMP_ROWPOSS, _rpc_get_bmp_rowposs);
    rpc_set_service(RPC_SVC_RT_ROWPOSS, _rpc_get_rt_rowposs);
    rpc_set_service(RPC_SVC_FT_ROWPOSS, _rpc_get_ft_rowposs);
    // Static, because dist_calls keeps pointing at it after this function returns. The current
    // table is copied first, so entries set by an earlier installer survive unless they are
    // replaced below.
    static DistCallOps dist;
    dist = *dist_calls;
    dist.rpc_get_bt_rowposs = dist_bt_rowposs;
    dist.rpc_get_bt_rowposs_keys = dist_bt_rowposs_keys;
    dist_calls = &dist;
    static LetLookupOps lets;
    lets = *let_lookup_ops;
    // A lambda is used because rpc_get_bt_rowposs is overloaded; its parameters select the one-key
    // form. The other senders have a single form and are assigned directly.
    lets.bt_rowposs = [](uint16_t node, uint32_t sto, Key* key, int n, int64_t stop, XVector1K<long long>& out) {
        return rpc_get_bt_rowposs(node, sto, key, n, stop, out);
    };
    lets.bmp_rowposs = rpc_get_bmp_rowposs;
    lets.rt_rowposs = rpc_get_rt_rowposs;
    lets.ft_rowposs = rpc_get_ft_rowposs;
    let_lookup_ops = &lets;
}
