// scan_ej_calls.cpp: the scan ejector creation services. The handler reads its request
// field by field (every count checked before it sizes anything, every node id against
// the node table, the mode and the character set), builds each ejector in a link memory
// of its own with the thread's workspace counter from 0, stores the caller's transaction
// in it, registers it and answers. A failure part way frees the ejector being built and
// its memory and puts the thread's memory context and counter back; ejectors a request
// finished before it stay registered.
#include "cluster/ejectors/scan_ej_calls.h"

#include <string.h>

#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "cluster/calls/eval_wire_pipe.h"
#include "cluster/calls/call_worker.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/calls/pipe_values.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/rows/rrow_frame.h"
#include "catalog/tables/table_open.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "exec/ejector/dist_calls.h"
#include "exec/expr/dup_eval.h"
#include "exec/index_build/ej_ibuild.h"
#include "exec/ejector/ejector.h"
#include "exec/leaf/leaf_scans.h"
#include "exec/leaf/scan_ej.h"
#include "storage/btree/btree.h"
#include "storage/road/file_table.h"
#include "storage/sort/vfile.h"
#include "txn/trans/trans_hdr.h"
#include "types/charset.h"

namespace {

constexpr int MODE_MAX = 8;               // distribution modes 0 to 8
// An entry takes four bytes on the wire (u16 node, u8 unit, one filler byte), so the largest list,
// 16383 entries, announces 65532 bytes.
constexpr int32_t PE_LIST_MAX = 65535 / 4;
constexpr int32_t EXPR_MAX = 65535;       // keys or targets of one request
constexpr int32_t RANGE_MAX = 1 << 16;    // key ranges of one request
constexpr int32_t STORE_MAX = 1 << 20;    // stores of one request
constexpr int SEQSCAN_PER_NODE_MAX = 128;  // "para_eje_seqscan_num" is 1 to 128

// Does not return, so callers use a value right after its check without a branch for the failed
// case. A handler that calls it leaves through the destructors, which is how LinkBuild gets to
// undo a half-built ejector.
[[noreturn]] void bad_request() {
    om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    throw_ex(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
}

// The range test runs on the full 32-bit number before it is narrowed, and node 0 is refused. Some
// callers drop the result and use the call only as a check.
uint16_t node_id_of(uint32_t node) {
    if (node == 0 || node > CLU_MAX_NODES) bad_request();
    return uint16_t(node);
}

// ---- writing

void put_pe(RpcPipe* p, PE pe) {
    // The unit travels in one byte, so a larger value is refused here instead of arriving as
    // another unit: 256 would be cut to 0. get_pe reads the trailing zero byte and drops it.
    if (pe.unit < 0 || pe.unit > 255) bad_request();
    rpc_send_u16(p, uint16_t(pe.node));
    rpc_send_u8(p, uint8_t(pe.unit));
    rpc_send_u8(p, 0);
}

// A null list still sends n entries, each a null expression, so that the count always matches what
// get_evals goes on to read.
void put_evals(char* ws, RpcPipe* p, int n, Eval** list) {
    rpc_send_u32(p, uint32_t(n));
    for (int i = 0; i < n; i++) rpc_send_eval(ws, p, list ? list[i] : nullptr, false);
}

// Checked before the pipe opens, so that a request that cannot be written is never begun.
void check_head(const ScanEjHead& h) {
    // Null keys with a nonzero key_num pass this check because put_evals sends them as null
    // expressions, while null targets are refused below. The bound on npe also keeps 4 * npe in
    // put_head from overflowing.
    if (h.npe < 0 || h.npe > PE_LIST_MAX || (h.npe && !h.pes) || h.mode > MODE_MAX) bad_request();
    if (h.key_num < 0 || h.key_num > EXPR_MAX || h.target_num < 0 || h.target_num > EXPR_MAX) bad_request();
    if (h.target_num && !h.targets) bad_request();
}

// The order and widths here must match get_head field for field, since nothing in the stream marks
// where a field begins. The node list is announced twice, as a count and as a byte length: for npe
// = 3 the values are 3 and 12, followed by 12 bytes of entries. The character set is that of the
// running call, not a member of the head.
void put_head(RpcPipe* p, const ScanEjHead& h) {
    put_pe(p, h.aim_pe);
    rpc_send_u64(p, h.query);
    rpc_send_u16(p, h.step);
    rpc_send_u16(p, h.aim_step);
    rpc_send_u16(p, h.aim_pipe);
    rpc_send_u16(p, uint16_t(call_charset_id()));
    rpc_send_u32(p, h.mode);
    rpc_send_u32(p, uint32_t(h.npe));
    rpc_send_u32(p, uint32_t(4 * h.npe));
    for (int i = 0; i < h.npe; i++) put_pe(p, pe_at(h.pes, i));
    put_evals(h.ws, p, h.key_num, h.keys);
    put_evals(h.ws, p, h.target_num, h.targets);
    rpc_send_eval(h.ws, p, h.filter, false);
}

// Comparing first with size - count avoids the overflow that first + count could have. With size
// 10 and count 4 the limit is 6: first = 6 covers entries 6 to 9, and first = 7 is refused. A
// count above size makes the limit negative, so no first passes. An empty slice may start at size
// itself.
void check_slice(int size, int first, int count) {
    if (first < 0 || count < 0 || count > STORE_MAX || first > size - count) bad_request();
}

// Only the store numbers travel. The caller must have run check_slice, as the loop indexes tablets
// without a test of its own.
void put_stores(RpcPipe* p, XVector<Tablet>& tablets, int first, int count) {
    rpc_send_u32(p, uint32_t(count));
    for (int i = first; i < first + count; i++) rpc_send_u32(p, tablets[i].sto_no);
}

// The global store of each let of the store list and the let that followed it, as pairs
// after the list (the list's count again not sent).
void put_let_chain(RpcPipe* p, const uint32_t* chain, int first, int count) {
    // The chain is indexed by the store's place in the whole list, not in the slice: first = 2 and
    // count = 2 send chain[4] to chain[7]. Without a chain, zeros are sent, because the reader
    // expects 2 * count values in either case.
    for (int i = first; i < first + count; i++) {
        rpc_send_u32(p, chain ? chain[2 * i] : 0);
        rpc_send_u32(p, chain ? chain[2 * i + 1] : 0);
    }
}

// This has to pass before put_ranges, which reads lows->col_num without a test. Only the first low
// key is examined, since its column count sets the slot size for both arrays.
void check_ranges(int ranges, Key* lows, Key* highs) {
    if (ranges < 1 || ranges > RANGE_MAX || !lows || !highs) bad_request();
    if (lows->col_num < 0 || lows->col_num > LET_LOOKUP_KEY_COLS) bad_request();
}

// The ranges: count, the slot size of the first low key, then low and high key of each.
// The caller's arrays hold keys of the first key's size one after another.
void put_ranges(RpcPipe* p, int ranges, Key* lows, Key* highs) {
    // A key's length depends on its column count, so the arrays cannot be indexed as Key[]. Key j
    // starts j * size bytes from the beginning, and the multiplication is done in size_t so that
    // many ranges do not overflow an int.
    const int size = key_size(lows->col_num);
    rpc_send_u32(p, uint32_t(ranges));
    rpc_send_u32(p, uint32_t(size));
    auto at = [size](Key* a, int j) { return reinterpret_cast<Key*>(reinterpret_cast<char*>(a) + size_t(j) * size); };
    for (int j = 0; j < ranges; j++) {
        pipe_put_key(p, at(lows, j));
        pipe_put_key(p, at(highs, j));
    }
}

// ---- reading (into the thread's current memory context)

struct HeadIn {
    PE aim_pe;
    uint64_t query;
    uint16_t step, aim_step, aim_pipe;
    int16_t charset_id;
    uint8_t mode;
    int32_t npe;
    // Node and unit as a flat list of pairs: entry i has its node at 2 * i and its unit at 2 * i +
    // 1. The vector frees itself when the handler leaves, while the expressions below lie in the
    // memory context that was current when they were read.
    std::vector<int16_t> pes;
    int32_t key_num, target_num;
    Eval** keys;
    Eval** targets;
    Eval* filter;
};

// With any set, the node number is taken unchecked, for a field that does not matter in every
// mode; the caller must then check it when it does. Otherwise the node must be within the node
// table. Four bytes are consumed either way.
PE get_pe(RpcPipe* p, bool any) {
    PE pe;
    const uint16_t node = rpc_read_u16(p);
    pe.node = int16_t(any ? node : node_id_of(node));
    pe.unit = int16_t(rpc_read_u8(p));
    rpc_read_u8(p);
    return pe;
}

// An announced count of 2^31 or more turns negative in the conversion and is refused with the ones
// above EXPR_MAX, before the array is sized. A count of 0 gives a null list. The array and the
// expressions go to the current memory context, so the caller's choice of context decides how long
// they live.
Eval** get_evals(RpcPipe* p, int32_t& n) {
    n = int32_t(rpc_read_u32(p));
    if (n < 0 || n > EXPR_MAX) bad_request();
    if (n == 0) return nullptr;
    auto* a = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * size_t(n)));
    for (int i = 0; i < n; i++) a[i] = rpc_read_eval(p);
    return a;
}

// Id 0 is accepted without a lookup; any other id must be a character set this node knows. The
// 0x7FFF limit keeps the number positive in the int16_t it is returned in.
int16_t get_charset(uint32_t id) {
    if (id > 0x7FFF || (id > 0 && !get_charset_by_id(int(id)))) bad_request();
    return int16_t(id);
}

// Mirror of put_head. Callers that build one ejector create their LinkBuild first, so that the
// expressions read here land in the ejector's link memory; seqscan_many calls it in the handler's
// own memory instead and copies later.
void get_head(RpcPipe* p, HeadIn& h) {
    h.aim_pe = get_pe(p, true);  // it matters in mode 6 only, checked there
    h.query = rpc_read_u64(p);
    h.step = rpc_read_u16(p);
    h.aim_step = rpc_read_u16(p);
    h.aim_pipe = rpc_read_u16(p);
    h.charset_id = get_charset(rpc_read_u16(p));
    const uint32_t mode = rpc_read_u32(p);
    h.npe = int32_t(rpc_read_u32(p));
    const int32_t bytes = int32_t(rpc_read_u32(p));
    // The tests run left to right, so npe is known to be within PE_LIST_MAX before it is
    // multiplied by 4. A count of 3 must come with a length of 12; a disagreement means the two
    // ends are out of step, and reading on would take list bytes for expressions.
    if (mode > MODE_MAX || h.npe < 0 || h.npe > PE_LIST_MAX || bytes != 4 * h.npe) bad_request();
    h.mode = uint8_t(mode);
    // Called for its check alone. The cast back to uint16_t matters because the node is stored as
    // int16_t: a negative stored value would otherwise widen to a huge 32-bit number.
    if (h.mode == DIST_SINGLE) node_id_of(uint16_t(h.aim_pe.node));
    // a mode that sends to the list needs one
    if (h.mode != DIST_SINGLE && h.mode != DIST_DROP && h.npe == 0) bad_request();
    // Two slots per entry; npe has passed its bounds by now, so the resize stays small.
    h.pes.resize(size_t(2 * h.npe));
    for (int i = 0; i < h.npe; i++) {
        PE pe = get_pe(p, false);
        h.pes[size_t(2 * i)] = pe.node;
        h.pes[size_t(2 * i + 1)] = pe.unit;
    }
    h.keys = get_evals(p, h.key_num);
    h.targets = get_evals(p, h.target_num);
    h.filter = rpc_read_eval(p);
}

// False means the request carried no transaction, and the handlers then pass null to finish(). The
// header is cleared first, so no field is left undefined in that case.
bool get_trans(RpcPipe* p, TransHdr* th) {
    *th = TransHdr{};
    if (!rrow_pipe_get_trans(p, th)) return false;
    node_id_of(th->node);  // a transaction is named by its home node
    return true;
}

// The bound of 2^20 stores limits the array to 4 MB. For an empty list one zeroed slot is still
// allocated, so the result does not depend on what the allocator does with size 0.
uint32_t* get_stores(RpcPipe* p, int32_t& m) {
    m = int32_t(rpc_read_u32(p));
    if (m < 0 || m > STORE_MAX) bad_request();
    auto* s = static_cast<uint32_t*>(mc_alloc0(curr_mem(), sizeof(uint32_t) * size_t(m ? m : 1)));
    for (int32_t i = 0; i < m; i++) s[i] = rpc_read_u32(p);
    return s;
}

// The pairs put_let_chain wrote for a list of m stores.
uint32_t* get_let_chain(RpcPipe* p, int32_t m) {
    // m must come from get_stores, whose limit keeps 2 * m at 2,097,152 or less. Here the pairs
    // count from 0, unlike in the sender's chain: c[2 * i] and c[2 * i + 1] belong to stores[i] of
    // this request.
    auto* c = static_cast<uint32_t*>(mc_alloc0(curr_mem(), sizeof(uint32_t) * size_t(m ? 2 * m : 2)));
    for (int32_t i = 0; i < 2 * m; i++) c[i] = rpc_read_u32(p);
    return c;
}

// Low and high keys of each range, into two zeroed arrays of slots of the announced size.
// Every key is read with at most the first low key's column count, so a slot can never
// overflow; a request with no range, or a slot size that is no key size, is refused.
struct RangesIn {
    int32_t ranges;
    Key* lows;
    Key* highs;
};

// The key is first decoded into a block of its own, then its key_size bytes are copied into the
// slot. A key with fewer columns than the slot fills only the front, and the rest keeps the zeros
// of the array. The slot must have room for cols columns, the most that pipe_get_key is asked to
// accept.
void read_key_into(RpcPipe* p, Key* slot, int cols, bool exact) {
    Key* k = pipe_get_key(p, cols);
    // The first low key sets the slot size on the sending side, so it must have exactly the
    // announced number of columns. Later keys may have fewer.
    if (exact && k->col_num != cols) bad_request();
    memcpy(static_cast<void*>(slot), static_cast<const void*>(k), size_t(key_size(k->col_num)));
    mc_free(k);  // the values' buffers now belong to the slot, in the same memory
}

RangesIn get_ranges(RpcPipe* p) {
    RangesIn r;
    r.ranges = int32_t(rpc_read_u32(p));
    const int32_t size = int32_t(rpc_read_u32(p));
    if (r.ranges < 1 || r.ranges > RANGE_MAX) bad_request();
    // The slot size is turned back into a column count, from the size of a key without columns and
    // the growth per column. If those were 16 and 24 bytes, a size of 64 would give (64 - 16) / 24
    // = 2 columns, and 70 would be refused for its remainder. The test against base comes first so
    // that a smaller or negative size cannot pass the division.
    const int32_t base = key_size(0), col = key_size(1) - key_size(0);
    if (size < base || (size - base) % col != 0 || (size - base) / col > LET_LOOKUP_KEY_COLS) bad_request();
    const int cols = (size - base) / col;
    // Both arrays are zeroed because read_key_into leaves the unused tail of a slot untouched.
    r.lows = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(size) * size_t(r.ranges)));
    r.highs = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(size) * size_t(r.ranges)));
    auto at = [size](Key* a, int j) { return reinterpret_cast<Key*>(reinterpret_cast<char*>(a) + size_t(j) * size); };
    for (int j = 0; j < r.ranges; j++) {
        // Only the very first low key is held to the exact column count.
        read_key_into(p, at(r.lows, j), cols, j == 0);
        read_key_into(p, at(r.highs, j), cols, false);
    }
    return r;
}

// ---- building

// One ejector being built: a fresh link memory is the thread's current context and the
// workspace counter starts from 0, until finish() or the destructor puts both back.
struct LinkBuild {
    Thd* t;
    // The context and counter the thread had on entry; the destructor puts them back on every way
    // out.
    MemCtx* saved_mem;
    int64_t saved_ws;
    LinkMem* mem;
    // Null until make() has succeeded. The destructor looks at it to decide whether there is an
    // ejector to destroy or only a memory context.
    DataEj* ej = nullptr;
    // Set as the last step of finish(); from then on the ejector and its memory no longer belong
    // to this object.
    bool kept = false;
    // Members are initialized in the order they are declared, so t has to stay first: saved_mem
    // and saved_ws read through it. The new context hangs under the task's memory if there is one,
    // otherwise under the global one. Handlers declare their LinkBuild before reading the request,
    // because whatever they read afterwards is allocated in this context.
    LinkBuild() : t(_curr_thd), saved_mem(t->cur_mem), saved_ws(t->ws_len) {
        MemCtx* parent = task_mem ? static_cast<MemCtx*>(task_mem) : g_mem;
        mem = create_link_mem(parent, false);
        t->cur_mem = mem;
        t->ws_len = 0;
    }
    // The thread's state goes back first, so the link memory is not the current context while it
    // is being destroyed. An ejector that never reached finish() has not been given its memory
    // yet, so it is attached here and goes down with ej_destroy. If construction itself failed,
    // there is just the context to drop.
    ~LinkBuild() {
        t->cur_mem = saved_mem;
        t->ws_len = saved_ws;
        if (kept) return;
        if (ej) {
            ej->mem = mem;
            ej_destroy(ej);
        } else {
            destroy_mem_ctx(mem);
        }
    }
    // If the constructor throws, ej stays null and the destructor frees only the memory context.
    // Meant to be called once per build, since a second call would replace the only pointer to the
    // first ejector.
    template <class T, class... A>
    T* make(A&&... a) {
        T* e = ej_new<T>(static_cast<A&&>(a)...);
        ej = e;
        return e;
    }
    // Everything the ejector needs is stored before reg_ejector, because once registered it can be
    // found by others. A null th leaves the transaction fields as the constructor set them. If
    // registration throws, kept is still false and the destructor takes the ejector down.
    void finish(const TransHdr* th) {
        ej->mem = mem;
        if (th) {
            ej->trans_id = th->trans_id;
            ej->parent_trans_id = th->outer_id;
            ej->home_node = th->node;
            ej->sp_level = th->sp_level;
            ej->cmd_id = th->cmd_id;
            ej->iso_level = th->iso_level;
            ej->defer_begin = th->defer_begin;
            ej->read_only = th->read_only_cmd;
        }
        // The counter began at 0 for this ejector, so its value now is the workspace taken while
        // the request was read and the ejector constructed. It must be read before the destructor
        // restores the old counter.
        ej->work_len = int32_t(t->ws_len);
        t->cur_mem = saved_mem;
        reg_ejector(ej);
        kept = true;
    }
};

// The ejector constructors take the target as one packed int; leaf_vtscan does the reverse with
// pe_unpack.
int aim_of(const HeadIn& h) { return int(pe_pack(h.aim_pe)); }

// ---- handlers

void seqscan_one(RpcPipe* p) {
    // Created before anything is read, so that expressions and stores are already in the ejector's
    // own memory and need none of the copying seqscan_many does.
    LinkBuild b;
    HeadIn h;
    get_head(p, h);
    TransHdr th;
    const bool with = get_trans(p, &th);
    int32_t m = 0;
    uint32_t* stores = get_stores(p, m);
    b.make<SeqScanEj>(h.query, h.step, h.aim_step, uint8_t(0), h.aim_pipe, h.mode, h.charset_id, h.npe, h.pes.data(),
                      aim_of(h), h.key_num, h.keys, h.target_num, h.targets, h.filter, m, stores);
    b.finish(with ? &th : nullptr);
    // Sent after finish(), so a sender that has this answer knows the ejector is registered.
    rpc_send_u32(p, 1);
}

// Several ejectors: the request is read once in the handler's memory; each ejector gets
// its own copies of the expressions and of its run of stores in its own link memory.
void seqscan_many(RpcPipe* p, int per_node) {
    // No LinkBuild exists yet, so the request is read into the context the handler was called
    // with.
    HeadIn h;
    get_head(p, h);
    TransHdr th;
    const bool with = get_trans(p, &th);
    int32_t m = 0;
    uint32_t* stores = get_stores(p, m);
    // The arrays have room for the highest value seqscan_per_node returns; raising that cap means
    // raising both sizes with it.
    int first[SEQSCAN_PER_NODE_MAX], count[SEQSCAN_PER_NODE_MAX];
    const int w = seqscan_ej_split(m, per_node, first, count);
    for (int i = 0; i < w; i++) {
        // One build per turn of the loop: its destructor restores the context and the counter, so
        // the next ejector starts again with a fresh memory and a counter of 0.
        LinkBuild b;
        Eval** keys = nullptr;
        if (h.key_num) {
            keys = static_cast<Eval**>(mc_alloc0(b.mem, sizeof(Eval*) * size_t(h.key_num)));
            // The originals lie in the handler's memory and serve all w ejectors, so each one gets
            // trees of its own that live and die with its link memory.
            for (int k = 0; k < h.key_num; k++) keys[k] = dup_eval(b.mem, h.keys[k]);
        }
        Eval** targets = nullptr;
        if (h.target_num) {
            targets = static_cast<Eval**>(mc_alloc0(b.mem, sizeof(Eval*) * size_t(h.target_num)));
            for (int k = 0; k < h.target_num; k++) targets[k] = dup_eval(b.mem, h.targets[k]);
        }
        Eval* filter = dup_eval(b.mem, h.filter);
        // A run with first = 4 and count = 3 copies stores[4] to stores[6]. An empty run still
        // gets one zeroed slot, as in get_stores.
        auto* mine = static_cast<uint32_t*>(mc_alloc0(b.mem, sizeof(uint32_t) * size_t(count[i] ? count[i] : 1)));
        if (count[i]) memcpy(mine, stores + first[i], sizeof(uint32_t) * size_t(count[i]));
        // The loop index becomes the ejector's unit number, which tells apart the ejectors of one
        // query and step on this node. With at most 128 of them it fits the uint8_t.
        b.make<SeqScanEj>(h.query, h.step, h.aim_step, uint8_t(i), h.aim_pipe, h.mode, h.charset_id, h.npe,
                          h.pes.data(), aim_of(h), h.key_num, keys, h.target_num, targets, filter, count[i], mine);
        b.finish(with ? &th : nullptr);
    }
    // The sender cannot know this number beforehand, because the split follows this node's own
    // setting and the number of stores.
    rpc_send_u32(p, uint32_t(w));
}

// Only the upper end is clamped, to protect the fixed arrays in seqscan_many. Values of 0 or less
// pass through, and the caller treats them like 1.
int seqscan_per_node() {
    int n = g_eje_seqscan_num;
    return n > SEQSCAN_PER_NODE_MAX ? SEQSCAN_PER_NODE_MAX : n;
}

}  // namespace

void _rpc_cre_seqscan_ej(RpcPipe* p) {
    const int n = seqscan_per_node();
    if (n <= 1) seqscan_one(p);
    else seqscan_many(p, n);
}

// The request carries no transaction, so none is read and finish() gets null. The key filter lies
// between the ranges and the stores, the order in which rpc_cre_bt_rpos_ej writes them.
static void _rpc_cre_bt_rpos_ej(RpcPipe* p) {
    LinkBuild b;
    HeadIn h;
    get_head(p, h);
    // Sent separately from the ranges: this column count is independent of the one get_ranges
    // derives from the slot size, so each has its own bound.
    const int32_t key_cols = int32_t(rpc_read_u32(p));
    if (key_cols < 0 || key_cols > LET_LOOKUP_KEY_COLS) bad_request();
    RangesIn r = get_ranges(p);
    Eval* key_filter = rpc_read_eval(p);
    int32_t m = 0;
    uint32_t* stores = get_stores(p, m);
    b.make<BtRowposEj>(h.query, h.step, h.aim_step, uint8_t(0), h.aim_pipe, h.mode, h.charset_id, h.npe,
                       h.pes.data(), aim_of(h), h.key_num, h.keys, h.target_num, h.targets, h.filter, key_cols,
                       r.ranges, r.lows, r.highs, key_filter, m, stores);
    b.finish(nullptr);
    rpc_send_u32(p, 1);
}

static void _rpc_cre_idxscan_ej(RpcPipe* p) {
    LinkBuild b;
    HeadIn h;
    get_head(p, h);
    TransHdr th;
    const bool with = get_trans(p, &th);
    const uint32_t n = rpc_read_u32(p);
    // read one by one: a count the stream does not carry fails on the stream
    XVector1K<LPos> positions{};
    for (uint32_t i = 0; i < n; i++) positions.append(LPos(rpc_read_u64(p)));
    // The position list is moved into the ejector, so it is not duplicated and the local list must
    // not be used afterwards.
    b.make<IdxScanEj>(h.query, h.step, h.aim_step, uint8_t(0), h.aim_pipe, h.mode, h.charset_id, h.npe,
                      h.pes.data(), aim_of(h), h.key_num, h.keys, h.target_num, h.targets, h.filter,
                      static_cast<XVector1K<LPos>&&>(positions));
    b.finish(with ? &th : nullptr);
    // This answer is a single byte, as in the two handlers that follow, while the others send a
    // u32. The width must match the read in the sender, or one side waits for bytes that never
    // come or leaves some in the stream.
    rpc_send_u8(p, 1);
}

// Reads transaction, ranges, stores and chain in the order they were sent. The chain has no count
// of its own, so it can be read only after get_stores has delivered m.
static void _rpc_cre_iotiscan_ej(RpcPipe* p) {
    LinkBuild b;
    HeadIn h;
    get_head(p, h);
    TransHdr th;
    const bool with = get_trans(p, &th);
    RangesIn r = get_ranges(p);
    int32_t m = 0;
    uint32_t* stores = get_stores(p, m);
    uint32_t* chain = get_let_chain(p, m);
    b.make<IotIScanEj>(h.query, h.step, h.aim_step, uint8_t(0), h.aim_pipe, h.mode, h.charset_id, h.npe, h.pes.data(),
                       aim_of(h), h.key_num, h.keys, h.target_num, h.targets, h.filter, r.ranges, r.lows, r.highs, m,
                       stores, chain);
    b.finish(with ? &th : nullptr);
    rpc_send_u8(p, 1);
}

// Same request as the range form above, without the ranges: the stores and their chain follow the
// transaction directly.
static void _rpc_cre_iotsscan_ej(RpcPipe* p) {
    LinkBuild b;
    HeadIn h;
    get_head(p, h);
    TransHdr th;
    const bool with = get_trans(p, &th);
    int32_t m = 0;
    uint32_t* stores = get_stores(p, m);
    uint32_t* chain = get_let_chain(p, m);
    b.make<IotSScanEj>(h.query, h.step, h.aim_step, uint8_t(0), h.aim_pipe, h.mode, h.charset_id, h.npe, h.pes.data(),
                       aim_of(h), h.key_num, h.keys, h.target_num, h.targets, h.filter, m, stores, chain);
    b.finish(with ? &th : nullptr);
    rpc_send_u8(p, 1);
}

// The format number picks the class: the two file formats need the table opened and checked here,
// while any other number goes to VTScanEj with just the table id. No transaction is sent for any
// of the three.
static void _rpc_cre_vtscan_ej(RpcPipe* p) {
    LinkBuild b;
    HeadIn h;
    get_head(p, h);
    const int32_t table_id = int32_t(rpc_read_u32(p));
    const int32_t kind = int32_t(rpc_read_u32(p));
    if (kind == FILE_FMT_HEAP || kind == FILE_FMT_TEXT) {
        // a file table of database 1; an id that names no file table of that format here
        // is an error, not an ejector without a table
        Table* t = open_table(1, table_id, LOCK_NONE);
        // The order of the tests matters: the cast to FileTable is valid only once t is known to
        // be non-null and of kind TAB_FILE.
        if (!t || t->kind != TAB_FILE || static_cast<FileTable*>(t)->file_format != kind)
            om_raise2(ERR_LVL_ERROR, ERR_TABLE_DROPPED);
        auto* ft = static_cast<FileTable*>(t);
        if (kind == FILE_FMT_HEAP)
            b.make<HeapScanEj>(h.query, h.step, h.aim_step, uint8_t(0), h.aim_pipe, h.mode, h.charset_id, h.npe,
                               h.pes.data(), aim_of(h), h.key_num, h.keys, h.target_num, h.targets, h.filter, ft);
        else
            b.make<TextScanEj>(h.query, h.step, h.aim_step, uint8_t(0), h.aim_pipe, h.mode, h.charset_id, h.npe,
                               h.pes.data(), aim_of(h), h.key_num, h.keys, h.target_num, h.targets, h.filter, ft);
    } else {
        b.make<VTScanEj>(h.query, h.step, h.aim_step, uint8_t(0), h.aim_pipe, h.mode, h.charset_id, h.npe,
                         h.pes.data(), aim_of(h), h.key_num, h.keys, h.target_num, h.targets, h.filter, table_id);
    }
    b.finish(nullptr);
    rpc_send_u32(p, 1);
}

// This request has a head of its own, written by put_isrc_fixed, instead of the common one. The
// merger's node is always checked, since it is where the source sends.
static void _rpc_cre_isrc_scan_ej(RpcPipe* p) {
    LinkBuild b;
    const PE merger = get_pe(p, false);
    // The character set takes a u32 in this request, not the u16 of the common head.
    const int16_t charset_id = get_charset(rpc_read_u32(p));
    const uint64_t query = rpc_read_u64(p);
    const int32_t lpu = int32_t(rpc_read_u32(p));
    const int32_t aim_pipe = int32_t(rpc_read_u32(p));
    const int32_t form = int32_t(rpc_read_u32(p));
    // The unit must fit the uint8_t passed to on_fire_ejector below, and the pipe number must be
    // from 1 to 65535.
    if (lpu < 0 || lpu > 255 || aim_pipe < 1 || aim_pipe > 0xFFFF) bad_request();
    BtISrcEj* e;
    // Form 1 carries key types, expressions and stores to scan. The spill sender writes 2, and a
    // single u64 handle follows.
    if (form == 1) {
        const int32_t k = int32_t(rpc_read_u32(p));
        if (k < 1 || k > LET_LOOKUP_KEY_COLS) bad_request();
        auto* types = static_cast<TypeID*>(mc_alloc0(b.mem, sizeof(TypeID) * size_t(k)));
        for (int i = 0; i < k; i++) types[i] = TypeID(rpc_read_u32(p));
        // One expression more than there are key types: k = 2 reads two types and three
        // expressions. The sender loops to key_count inclusive to match.
        auto* keys = static_cast<Eval**>(mc_alloc0(b.mem, sizeof(Eval*) * size_t(k + 1)));
        for (int i = 0; i <= k; i++) keys[i] = rpc_read_eval(p);
        int32_t m = 0;
        uint32_t* stores = get_stores(p, m);
        e = b.make<BtISrcEj>(query, lpu, merger, aim_pipe, k, keys, types, m, stores);
    } else {
        // Taking the file removes it from this node's table, so a handle works once; a second
        // request with the same handle finds nothing and is refused.
        VFile* f = isrc_spill_take(rpc_read_u64(p));
        if (!f) bad_request();
        e = b.make<BtISrcEj>(query, lpu, merger, aim_pipe, f);
    }
    // Neither constructor used here takes the character set, so it is stored separately, and
    // before finish() makes the ejector visible.
    e->charset_id = charset_id;
    // Registration has to come before the start below, which names the ejector only by query, step
    // and unit.
    b.finish(nullptr);
    // a source needs no start signal: it runs at once
    on_fire_ejector(query, EJ_BT_ISRC_STEP, uint8_t(lpu));
    rpc_send_u32(p, 1);
}

// ---- the spill files handed out

namespace {
// A file handed out and the node whose build asked for it.
struct Published {
    VFile* file;
    // Compared on release, so that one build cannot withdraw the files of another node.
    uint16_t owner;
};
std::mutex spill_lock;
// An entry owns its file until it is taken or released. Handles have a meaning only in the process
// that issued them.
std::unordered_map<uint64_t, Published> spills;  // guarded by: spill_lock
// Incremented before use, so the first handle is 1 and 0 is not handed out.
uint64_t spill_next = 0;                         // guarded by: spill_lock

// Deletes files withdrawn from the table (outside spill_lock: deleting drops stores).
void delete_all(const std::vector<VFile*>& files) {
    for (VFile* f : files) delete_vfile(f);
}
}  // namespace

// From here on the table owns the file, until isrc_spill_take passes it to an ejector or one of
// the release calls deletes it.
uint64_t isrc_spill_publish(VFile* file, uint16_t owner) {
    std::lock_guard<std::mutex> g(spill_lock);
    const uint64_t h = ++spill_next;
    spills[h] = Published{file, owner};
    return h;
}

// Lookup and removal happen under one lock, so two callers with the same handle cannot both
// receive the file. The one that does becomes its owner; null means the handle is unknown, already
// taken or released.
VFile* isrc_spill_take(uint64_t handle) {
    std::lock_guard<std::mutex> g(spill_lock);
    auto it = spills.find(handle);
    if (it == spills.end()) return nullptr;
    VFile* f = it->second.file;
    spills.erase(it);
    return f;
}

// Returns how many files were really withdrawn, not n. Handles 5, 5 and 9, where 9 belongs to
// another node, give 1: the second 5 is already gone and 9 is skipped. Unknown handles are no
// error, since a source may have taken its file in the meantime.
int isrc_spill_release(uint16_t owner, const uint64_t* handles, int n) {
    std::vector<VFile*> files;
    {
        std::lock_guard<std::mutex> g(spill_lock);
        for (int i = 0; i < n; i++) {
            auto it = spills.find(handles[i]);
            // another node's build keeps its files: only the asker may give them up
            if (it == spills.end() || it->second.owner != owner) continue;
            files.push_back(it->second.file);
            spills.erase(it);
        }
    }
    delete_all(files);
    return int(files.size());
}

void isrc_spill_release_owner(uint16_t owner) {
    std::vector<VFile*> files;
    {
        std::lock_guard<std::mutex> g(spill_lock);
        // Erasing invalidates the iterator, so the loop goes on from the one erase returns and
        // steps forward only past entries it keeps.
        for (auto it = spills.begin(); it != spills.end();) {
            if (it->second.owner == owner) {
                files.push_back(it->second.file);
                it = spills.erase(it);
            } else {
                ++it;
            }
        }
    }
    delete_all(files);
}

int isrc_spill_count() {
    std::lock_guard<std::mutex> g(spill_lock);
    return int(spills.size());
}

// ---- senders

int rpc_cre_seqscan_ej(const ScanEjHead& h, uint16_t node, XVector<Tablet>& tablets, int first, int count) {
    // All checks run before rpc_with_pipe, so a bad argument raises an error without touching the
    // connection to the node.
    check_head(h);
    check_slice(tablets.size(), first, count);
    uint32_t made = 0;
    rpc_with_pipe(
        node, RPC_SVC_CRE_SEQSCAN_EJ,
        [&](RpcPipe* p) {
            put_head(p, h);
            rrow_pipe_put_trans(p);
            put_stores(p, tablets, first, count);
            // The request must be flushed before the answer is read; bytes still buffered here
            // would leave both ends waiting for each other.
            rpc_flush(p);
            made = rpc_read_u32(p);
        },
        false);
    // each ejector is one unit of the node: a count beyond the units is no answer
    if (made < 1 || made > SEQSCAN_PER_NODE_MAX) bad_request();
    return int(made);
}

uint32_t rpc_cre_bt_rpos_ej(const ScanEjHead& h, uint16_t node, int idx_key_num, int ranges, Key* lows, Key* highs,
                            Eval* key_filter, XVector<Tablet>& tablets, int first, int count) {
    check_head(h);
    check_ranges(ranges, lows, highs);
    check_slice(tablets.size(), first, count);
    // The handler applies the same limit; testing it here as well reports the error before a pipe
    // is opened.
    if (idx_key_num < 0 || idx_key_num > LET_LOOKUP_KEY_COLS) bad_request();
    uint32_t answer = 0;
    rpc_with_pipe(
        node, RPC_SVC_CRE_BT_RPOS_EJ,
        [&](RpcPipe* p) {
            put_head(p, h);
            rpc_send_u32(p, uint32_t(idx_key_num));
            put_ranges(p, ranges, lows, highs);
            rpc_send_eval(h.ws, p, key_filter, false);
            put_stores(p, tablets, first, count);
            rpc_flush(p);
            answer = rpc_read_u32(p);
        },
        false);
    return answer;
}

void rpc_cre_idxscan_ej(const ScanEjHead& h, uint16_t node, XVector1K<LPos>& positions, int first, int count) {
    check_head(h);
    // Same overflow-free test as check_slice, but without the STORE_MAX limit, since these are row
    // positions and not stores.
    if (first < 0 || count < 0 || first > positions.size() - count) bad_request();
    rpc_with_pipe(
        node, RPC_SVC_CRE_IDXSCAN_EJ,
        [&](RpcPipe* p) {
            put_head(p, h);
            rrow_pipe_put_trans(p);
            rpc_send_u32(p, uint32_t(count));
            for (int i = first; i < first + count; i++) rpc_send_u64(p, uint64_t(positions[i]));
            rpc_flush(p);
            // The value is dropped, but the read makes the call wait until the other node has
            // registered its ejector.
            rpc_read_u8(p);
        },
        false);
}

void rpc_cre_iotiscan_ej(const ScanEjHead& h, uint16_t node, int ranges, Key* lows, Key* highs,
                         XVector<Tablet>& tablets, const uint32_t* chain, int first, int count) {
    check_head(h);
    check_ranges(ranges, lows, highs);
    check_slice(tablets.size(), first, count);
    rpc_with_pipe(
        node, RPC_SVC_CRE_IOTISCAN_EJ,
        [&](RpcPipe* p) {
            // Transaction, ranges, stores, chain: the chain goes last because its length follows
            // from the store count.
            put_head(p, h);
            rrow_pipe_put_trans(p);
            put_ranges(p, ranges, lows, highs);
            put_stores(p, tablets, first, count);
            put_let_chain(p, chain, first, count);
            rpc_flush(p);
            rpc_read_u8(p);
        },
        false);
}

void rpc_cre_iotsscan_ej(const ScanEjHead& h, uint16_t node, XVector<Tablet>& tablets, const uint32_t* chain, int first,
                         int count) {
    check_head(h);
    check_slice(tablets.size(), first, count);
    rpc_with_pipe(
        node, RPC_SVC_CRE_IOTSSCAN_EJ,
        [&](RpcPipe* p) {
            put_head(p, h);
            rrow_pipe_put_trans(p);
            put_stores(p, tablets, first, count);
            put_let_chain(p, chain, first, count);
            rpc_flush(p);
            rpc_read_u8(p);
        },
        false);
}

// The table kind is not checked here: only the node that serves the request opens the table and
// can tell whether the id and the format agree.
uint32_t rpc_cre_vtscan_ej(const ScanEjHead& h, uint16_t node, int table_id, int table_kind) {
    check_head(h);
    uint32_t answer = 0;
    rpc_with_pipe(
        node, RPC_SVC_CRE_VTSCAN_EJ,
        [&](RpcPipe* p) {
            put_head(p, h);
            rpc_send_u32(p, uint32_t(table_id));
            rpc_send_u32(p, uint32_t(table_kind));
            rpc_flush(p);
            answer = rpc_read_u32(p);
        },
        false);
    return answer;
}

namespace {
// The part both kinds of index source share. The form comes last and tells the handler how to read
// what follows it.
void put_isrc_fixed(RpcPipe* p, uint64_t query, int lpu, PE merger, int aim_pipe, int form) {
    put_pe(p, merger);
    rpc_send_u32(p, uint32_t(call_charset_id()));
    rpc_send_u64(p, query);
    rpc_send_u32(p, uint32_t(lpu));
    rpc_send_u32(p, uint32_t(aim_pipe));
    rpc_send_u32(p, uint32_t(form));
}
}  // namespace

uint32_t rpc_cre_isrc_scan_ej(uint16_t node, uint64_t query, int lpu, PE merger, int aim_pipe, int key_count,
                              Eval** keys, const TypeID* key_types, int store_count, const uint32_t* stores) {
    // keys must hold key_count + 1 entries, one more than key_types, because the loop below sends
    // keys[key_count] too.
    if (key_count < 1 || key_count > LET_LOOKUP_KEY_COLS || !keys || !key_types) bad_request();
    if (store_count < 0 || store_count > STORE_MAX || (store_count && !stores)) bad_request();
    uint32_t answer = 0;
    rpc_with_pipe(
        node, RPC_SVC_CRE_ISRC_SCAN_EJ,
        [&](RpcPipe* p) {
            put_isrc_fixed(p, query, lpu, merger, aim_pipe, 1);
            rpc_send_u32(p, uint32_t(key_count));
            for (int i = 0; i < key_count; i++) rpc_send_u32(p, uint32_t(key_types[i]));
            for (int i = 0; i <= key_count; i++) rpc_send_eval(nullptr, p, keys[i], false);
            rpc_send_u32(p, uint32_t(store_count));
            for (int i = 0; i < store_count; i++) rpc_send_u32(p, stores[i]);
            rpc_flush(p);
            answer = rpc_read_u32(p);
        },
        false);
    return answer;
}

// Only the handle travels, not the file: it must have been published on the target node, whose
// handler looks it up in its own table.
uint32_t rpc_cre_isrc_scan_ej(uint16_t node, uint64_t query, int lpu, PE merger, int aim_pipe, uint64_t spill) {
    uint32_t answer = 0;
    rpc_with_pipe(
        node, RPC_SVC_CRE_ISRC_SCAN_EJ,
        [&](RpcPipe* p) {
            put_isrc_fixed(p, query, lpu, merger, aim_pipe, 2);
            rpc_send_u64(p, spill);
            rpc_flush(p);
            answer = rpc_read_u32(p);
        },
        false);
    return answer;
}

// ---- exec's tables

namespace {

// The values are matched to the members of ScanEjHead by position, so reordering that struct means
// changing this list. The executor's col_num and outputs become target_num and targets.
ScanEjHead head_of(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                   int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int col_num, Eval** outputs,
                   Eval* filter) {
    return ScanEjHead{ws, query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe,
                      key_num, keys, col_num, outputs, filter};
}

// Passes on the number of ejectors the node reports, which can be more than one for a single
// request.
int dist_seqscan(char* ws, uint16_t node, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                 uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int col_num,
                 Eval** outputs, Eval* filter, XVector<Tablet>& tablets, int first, int count) {
    return rpc_cre_seqscan_ej(
        head_of(ws, query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe, key_num, keys, col_num, outputs, filter),
        node, tablets, first, count);
}

// The handler builds exactly one ejector per request and its sender returns nothing, so the count
// is fixed at 1.
int dist_idxscan(char* ws, uint16_t node, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                 uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int col_num,
                 Eval** outputs, Eval* filter, XVector1K<LPos>& positions, int first, int count) {
    rpc_cre_idxscan_ej(
        head_of(ws, query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe, key_num, keys, col_num, outputs, filter),
        node, positions, first, count);
    return 1;
}

void dist_bt_rpos(char* ws, uint16_t node, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                  uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int col_num,
                  Eval** outputs, Eval* filter, int idx_key_num, int ranges, Key* lows, Key* highs,
                  Eval* idx_filter, XVector<Tablet>& tablets, int first, int count) {
    rpc_cre_bt_rpos_ej(
        head_of(ws, query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe, key_num, keys, col_num, outputs, filter),
        node, idx_key_num, ranges, lows, highs, idx_filter, tablets, first, count);
}

void dist_iotiscan(char* ws, uint16_t node, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                   uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int col_num,
                   Eval** outputs, Eval* filter, int ranges, Key* lows, Key* highs, XVector<Tablet>& tablets,
                   const uint32_t* chain, int first, int count) {
    rpc_cre_iotiscan_ej(
        head_of(ws, query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe, key_num, keys, col_num, outputs, filter),
        node, ranges, lows, highs, tablets, chain, first, count);
}

void dist_iotsscan(char* ws, uint16_t node, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                   uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int col_num,
                   Eval** outputs, Eval* filter, XVector<Tablet>& tablets, const uint32_t* chain, int first,
                   int count) {
    rpc_cre_iotsscan_ej(
        head_of(ws, query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe, key_num, keys, col_num, outputs, filter),
        node, tablets, chain, first, count);
}

// Unlike the functions above, this one receives the target as a packed int and has to unpack it
// for the head.
int leaf_vtscan(char* ws, uint16_t node, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                uint8_t mode, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int col_num,
                Eval** outputs, Eval* filter, int table_id, int file_kind) {
    return int(rpc_cre_vtscan_ej(head_of(ws, query, step, aim_step, aim_pipe, mode, npe, pes, pe_unpack(aim_pe),
                                         key_num, keys, col_num, outputs, filter),
                                 node, table_id, file_kind));
}

// The table that was in place before install_scan_ej_calls. Sources on this node still go through
// it, so it must be set before ibuild_create_isrc can be called.
const IbuildOps* ibuild_before = nullptr;

// A source on this node is made in place; another node's over the pipe.
void ibuild_create_isrc(uint16_t node, uint64_t query, int lpu, PE merger, int aim_pipe, int key_count, Eval** keys,
                        TypeID* key_types, int store_count, const uint32_t* stores) {
    // Node 0 counts as this node.
    if (node == 0 || node == my_node_id) {
        ibuild_before->create_isrc(node, query, lpu, merger, aim_pipe, key_count, keys, key_types, store_count,
                                   stores);
        return;
    }
    rpc_cre_isrc_scan_ej(node, query, lpu, merger, aim_pipe, key_count, keys, key_types, store_count, stores);
}

}  // namespace

void install_scan_ej_calls() {
    rpc_set_service(RPC_SVC_CRE_SEQSCAN_EJ, _rpc_cre_seqscan_ej);
    rpc_set_service(RPC_SVC_CRE_BT_RPOS_EJ, _rpc_cre_bt_rpos_ej);
    rpc_set_service(RPC_SVC_CRE_IDXSCAN_EJ, _rpc_cre_idxscan_ej);
    rpc_set_service(RPC_SVC_CRE_IOTISCAN_EJ, _rpc_cre_iotiscan_ej);
    rpc_set_service(RPC_SVC_CRE_IOTSSCAN_EJ, _rpc_cre_iotsscan_ej);
    rpc_set_service(RPC_SVC_CRE_VTSCAN_EJ, _rpc_cre_vtscan_ej);
    rpc_set_service(RPC_SVC_CRE_ISRC_SCAN_EJ, _rpc_cre_isrc_scan_ej);
    // Static, because dist_calls keeps pointing at it after this function returns. Starting from a
    // copy of the current table leaves the entries that are not replaced below as they were.
    static DistCallOps dist;
    dist = *dist_calls;
    dist.rpc_cre_seqscan_ej = dist_seqscan;
    dist.rpc_cre_idxscan_ej = dist_idxscan;
    dist.rpc_cre_bt_rpos_ej = dist_bt_rpos;
    dist.rpc_cre_iotiscan_ej = dist_iotiscan;
    dist.rpc_cre_iotsscan_ej = dist_iotsscan;
    dist_calls = &dist;
    static LeafEjCalls leaf;
    leaf = *leaf_ej_calls;
    leaf.rpc_cre_vtscan_ej = leaf_vtscan;
    leaf_ej_calls = &leaf;
    static IbuildOps ib;
    // On a repeated call ibuild_ops already points at ib. Saving that would make
    // ibuild_create_isrc call itself without end for a local source, so the earlier table is kept.
    if (ibuild_ops != &ib) ibuild_before = ibuild_ops;
    // Copied from the saved table and not from ibuild_ops, so a second call gives the same result
    // as the first.
    ib = *ibuild_before;
    ib.create_isrc = ibuild_create_isrc;
    ibuild_ops = &ib;
}
