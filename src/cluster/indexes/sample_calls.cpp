// sample_calls.cpp: the statistics sampling services: every G-th row of heap stores (54)
// and the sampling scan's rows (55), each value computed on this node by the expressions
// the caller sent; the level walk of a local B-tree part (56, one block latched shared at
// a time, no store lock: a sample of a moving index). Each column is sorted here with its
// type's comparison and answered in ascending order. Every index entry's offsets are
// checked against the entry before a value is cut out of it.
#include "cluster/indexes/sample_calls.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "cluster/calls/call_worker.h"
#include "cluster/calls/eval_wire_pipe.h"
#include "cluster/calls/pipe_values.h"
#include "cluster/calls/rpc_pipe.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/threads/event_centre.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "exec/expr/make_eval.h"
#include "storage/block/block.h"
#include "storage/btree/btree.h"
#include "storage/let/idxlet_clu.h"
#include "storage/buffer/buffer.h"
#include "storage/scan/uscan.h"
#include "storage/sort/rowpos.h"
#include "storage/sort/sort.h"
#include "storage/store/store.h"
#include "types/charset.h"

namespace {

void bad_request() { om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD); }

int abs16(const uint8_t* p) {
    int v = int16_t(get_u16le(p));
    return v < 0 ? -v : v;
}

void put_u32(RpcPipe* p, uint32_t v) {
    uint8_t w[4];
    put_u32le(w, v);
    rpc_send(p, w, 4);
}

int blocks_per_chunk() { return g_chunk_size / g_blk_size; }

// Block blk of the store latched shared; ERR_BLK_ERROR at level 7 (reported) when it cannot be read.
Buffer* read_block(const Store* s, int blk) {
    Buffer* b = blk >= 0 && blk < blocks_per_chunk()
                    ? lock_space_buff(s->SPACE_ID, s->CHUNK_NO * blocks_per_chunk() + blk, BUF_LATCH_S, 0)
                    : nullptr;
    if (!b) {
        report_store_error(int64_t(s->GSTO_NO), int(s->STORE_NO), int16_t(ERR_BLK_ERROR));
        om_raise(ERR_LVL_SYSEX, ERR_BLK_ERROR, my_node_id, int(s->STORE_NO), blk);
    }
    return b;
}

struct BlockGuard {
    Buffer* b;
    ~BlockGuard() { unlock_buff(b, 1, false); }
};

// What one level walk collects per analysed column.
struct Walk {
    const Store* s;
    int K, c;
    const int* positions;
    TType** types;
    // called with (column, value bytes, length) for every value found
    void (*take)(void* ctx, int col, const uint8_t* v, int len);
    void* ctx;
};

// The values of one entry: a leaf row (row position, i16 length at 8, offsets from 10) or
// an upper entry (child, i16 length at 2, offsets from 4).
void take_entry(const Walk& w, const Store* s, int blk, const uint8_t* e, int slot_bytes, bool leaf) {
    int head = leaf ? 10 : 4, len_off = leaf ? 8 : 2;
    if (slot_bytes < head + 2) return;
    if (leaf && int64_t(get_u64le(e)) == -1) return;
    if (int16_t(get_u16le(e + head)) == 0) return;
    int len = abs16(e + len_off);
    if (len > slot_bytes || len < head + 2 * w.K) om_raise(ERR_LVL_SYSEX, ERR_BLK_ERROR, my_node_id, int(s->STORE_NO), blk);
    for (int i = 0; i < w.c; i++) {
        int j = w.positions[i];
        int start = int16_t(get_u16le(e + head + 2 * j));
        if (start <= 0) continue;  // null
        int end = j == w.K - 1 ? len : abs16(e + head + 2 * (j + 1));
        if (start > len || end > len || end < start)
            om_raise(ERR_LVL_SYSEX, ERR_BLK_ERROR, my_node_id, int(s->STORE_NO), blk);
        const uint8_t* v = e + start;
        int n = end - start;
        // a CHAR value holds its text without the padding
        if (w.types[i]->type_id == TYPE_CHAR)
            while (n > 0 && (v[n - 1] == 0x20 || v[n - 1] == 0x00)) n--;
        if (n > 0) w.take(w.ctx, i, v, n);
    }
}

void take_block(const Walk& w, int blk, Buffer* b, bool leaf) {
    const auto* base = reinterpret_cast<const uint8_t*>(b->block);
    int k = blk_slot_count(b->block);
    if (k < 0 || BLK_HEADER_SIZE + 4 * k > g_blk_size) om_raise(ERR_LVL_SYSEX, ERR_BLK_ERROR, my_node_id, int(w.s->STORE_NO), blk);
    for (int i = 0; i < k; i++) {
        uint32_t sl = blk_slot(b->block, i);
        int off = slot_off(sl), n = slot_len(sl);
        if (off < BLK_HEADER_SIZE || off + n > g_blk_size) om_raise(ERR_LVL_SYSEX, ERR_BLK_ERROR, my_node_id, int(w.s->STORE_NO), blk);
        take_entry(w, w.s, blk, base + off, n, leaf);
    }
}

// Walks the chain from blk (itself included) along the next links, at most one chunk of
// blocks.
// A page freed meanwhile (the let took an emptied leaf out) ends the walk: a sample of
// the level so far is a sample still.
void take_chain(const Walk& w, int blk, bool leaf) {
    uint64_t seen = btlet_unlink_count();
    for (int visited = 0; visited < blocks_per_chunk(); visited++) {
        Buffer* b = read_block(w.s, blk);
        BlockGuard g{b};
        if (btlet_unlink_count() != seen) return;
        take_block(w, blk, b, leaf);
        int next = blk_next(b->block);
        if (next <= 0) return;
        blk = next;
        seen = btlet_unlink_count();
    }
}

void walk_level(const Walk& w, int level_mode) {
    switch (level_mode) {
        case 1: {
            Buffer* b = read_block(w.s, 0);
            BlockGuard g{b};
            take_block(w, 0, b, blk_type(b->block) == BLK_BT_LEAF);
            return;
        }
        case 2: {
            // down the first entries to the level right above the leaves
            int blk = 0;
            for (int depth = 0; depth < 32; depth++) {
                int type, child = -1;
                {
                    Buffer* b = read_block(w.s, blk);
                    BlockGuard g{b};
                    type = blk_type(b->block);
                    if (type == BLK_BT_BRANCH && blk_slot_count(b->block) > 0) {
                        uint32_t sl = blk_slot(b->block, 0);
                        if (slot_len(sl) >= 2 && slot_off(sl) + 2 <= g_blk_size)
                            child = int16_t(get_u16le(reinterpret_cast<const uint8_t*>(b->block) + slot_off(sl)));
                    }
                }
                if (type == BLK_BT_HEAD) return take_chain(w, blk, false);
                if (type != BLK_BT_BRANCH || child <= 0) return;
                blk = child;
            }
            return;
        }
        case 3: take_chain(w, 1, true); return;
        default:
            printf("optimize mode error!!!\n");
            fflush(stdout);
    }
}

// Every value into its column's Sort.
struct AllCtx {
    Sort** sorts;
};
void take_all(void* ctx, int col, const uint8_t* v, int len) {
    // a value is cut out of one block, well below the longest sort item
    sort_add_data(static_cast<AllCtx*>(ctx)->sorts[col], uint16_t(len), v);
}

// The smallest and largest value per column, kept as copies.
struct BoundsCtx {
    TType** types;
    std::vector<std::string> lo, hi;
    std::vector<bool> any;
};
void take_bounds(void* ctx, int col, const uint8_t* v, int len) {
    auto* b = static_cast<BoundsCtx*>(ctx);
    size_t i = size_t(col);
    RawCmpFn cmp = b->types[col]->cmp;
    if (!b->any[i]) {
        b->lo[i].assign(reinterpret_cast<const char*>(v), size_t(len));
        b->hi[i] = b->lo[i];
        b->any[i] = true;
        return;
    }
    if (cmp(v, len, b->lo[i].data(), int(b->lo[i].size())) < 0) b->lo[i].assign(reinterpret_cast<const char*>(v), size_t(len));
    if (cmp(v, len, b->hi[i].data(), int(b->hi[i].size())) > 0) b->hi[i].assign(reinterpret_cast<const char*>(v), size_t(len));
}

// The comparable type of a type id from a request, ERR_RPC_PARAM_BAD for one that has none.
TType* key_type(TypeID id) {
    TType* t = int(id) >= 0 && int(id) < 48 ? get_sys_type(id) : nullptr;
    if (!t || !t->cmp) bad_request();
    return t;
}

std::vector<TType*> key_types(int c, TypeID* types) {
    std::vector<TType*> v(static_cast<size_t>(c));
    for (int i = 0; i < c; i++) v[size_t(i)] = key_type(types[i]);
    return v;
}

void check_columns(int K, int c, const int* positions) {
    if (K < 1 || K > 255 || c < 0 || c > K) bad_request();
    for (int i = 0; i < c; i++)
        if (positions[i] < 0 || positions[i] >= K) bad_request();
}

// The column Sorts of one request (kind 1, the column type's comparison), freed at the end.
struct Sorts {
    std::vector<Sort*> v;
    Sorts(int c, const std::vector<TType*>& types) {
        for (int i = 0; i < c; i++) {
            Sort* s = create_sort(curr_mem(), SORT_KIND_DATA, false);
            v.push_back(s);
            auto* k = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
            k->col = -1;
            k->dir = 1;
            k->cmp = types[size_t(i)]->cmp;
            s->keys = k;
        }
    }
    ~Sorts() {
        for (Sort* s : v) delete_sort(s);
    }
    // Adds a value of column i; a value too long for a sort item is refused as the sort
    // refuses one (its length would not even fit the item's length field).
    void add(int i, const void* data, uint32_t len) {
        if (len > uint32_t(SORT_MAX_ITEM)) om_raise2(ERR_LVL_ERROR, ERR_SORT_OBJ_OVERSIZE);
        sort_add_data(v[size_t(i)], uint16_t(len), data);
    }
    // Sorts column i and writes its values in ascending order, u16 length and bytes each,
    // then u16 0.
    void send_sorted(RpcPipe* pipe, int i) {
        Sort* s = v[size_t(i)];
        do_sort(s);
        sort_begin(s);
        int len = 0;
        while (const void* d = sort_next_data(s, &len)) {
            rpc_send_u16(pipe, uint16_t(len));
            rpc_send(pipe, d, len);
        }
        rpc_send_u16(pipe, 0);
    }
    // Every column in order, each after its u64 value count.
    void send_counted(RpcPipe* pipe) {
        for (size_t i = 0; i < v.size(); i++) {
            rpc_send_u64(pipe, uint64_t(v[i]->total));
            send_sorted(pipe, int(i));
        }
    }
};

// The most stores and columns one sampling request may name; more is refused before
// anything is allocated.
constexpr uint32_t SAMPLE_STORES_MAX = 1u << 20;
constexpr uint32_t SAMPLE_COLS_MAX = 4096;

void send_stores(RpcPipe* p, XVector<Tablet>& tablets, int first, int count) {
    if (first < 0 || count < 0 || first + count > tablets.size()) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    put_u32(p, uint32_t(count));
    for (int i = first; i < first + count; i++) put_u32(p, tablets[i].sto_no);
}

// Opens service on node, writes the calling thread's character set, then what write
// adds, and flushes; the pipe is aborted when anything raises.
template <class F>
RpcPipe* open_request(uint16_t node, int service, F&& write) {
    RpcPipe* p = rpc_begin(node, service);
    try {
        put_u32(p, uint32_t(call_charset_id()));
        write(p);
        rpc_flush(p);
    } catch (...) {
        rpc_abort(p);
        throw;
    }
    return p;
}

std::vector<uint32_t> read_stores(RpcPipe* p) {
    uint32_t n = rpc_read_u32(p);
    if (n > SAMPLE_STORES_MAX) bad_request();
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; i++) v[i] = rpc_read_u32(p);
    return v;
}

// The sampling scan of a request over this node's stores: its work area sized by the
// plan reservation the scan and the expressions made; stopped, cleaned and freed on every
// way out.
struct SampleScan {
    UScan* sc;
    char* ws = nullptr;
    SampleScan(UScan* s, const PlanBuild& pb) : sc(s) {
        ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(pb.done())));
        sc->init(ws);
        sc->us(ws)->node_id = uint16_t(my_node_id);
    }
    ~SampleScan() {
        sc->stop(ws);
        sc->clean(ws);
        delete sc;
        mc_free(ws);
    }
    // Runs the scan over one store: f(row cells) for every row it yields.
    template <class F>
    void over(uint32_t sto, F&& f) {
        sc->us(ws)->sto_no = sto;
        if (sc->begin(ws))
            while (sc->next(ws)) f(sc->state(ws)->row);
        sc->stop(ws);
    }
};

bool takes(const OMVar* v) { return !var_is_null(v) && var_len(v) > 0; }

}  // namespace

static void analyze_idx_store_all(uint32_t sto_no, int K, int c, int* positions, TypeID* types, int level_mode, int,
                                  Sort** sorts) {
    check_columns(K, c, positions);
    Store* s = get_store(sto_no);
    if (!s) return;
    std::vector<TType*> tt = key_types(c, types);
    AllCtx ctx{sorts};
    walk_level(Walk{s, K, c, positions, tt.data(), take_all, &ctx}, level_mode);
}

static void analyze_idx_store(uint32_t sto_no, int K, int c, int* positions, TypeID* types, int level_mode, int,
                              Sort** sorts) {
    check_columns(K, c, positions);
    Store* s = get_store(sto_no);
    if (!s) return;
    std::vector<TType*> tt = key_types(c, types);
    BoundsCtx ctx{tt.data(), std::vector<std::string>(size_t(c)), std::vector<std::string>(size_t(c)),
                  std::vector<bool>(size_t(c), false)};
    walk_level(Walk{s, K, c, positions, tt.data(), take_bounds, &ctx}, level_mode);
    // two values per column that had any: the same one twice for a part of one value
    for (int i = 0; i < c; i++) {
        if (!ctx.any[size_t(i)]) continue;
        const std::string &lo = ctx.lo[size_t(i)], &hi = ctx.hi[size_t(i)];
        sort_add_data(sorts[i], uint16_t(lo.size()), lo.data());
        sort_add_data(sorts[i], uint16_t(hi.size()), hi.data());
    }
}

RpcPipe* rpc_idx_analyze_tablets(uint16_t node, int K, int c, int* positions, TypeID* types, int level_mode, int spare,
                                 bool full, XVector<Tablet>& tablets, int first, int count) {
    return open_request(node, RPC_IDX_ANALYZE, [&](RpcPipe* p) {
        put_u32(p, uint32_t(K));
        put_u32(p, uint32_t(c));
        for (int i = 0; i < c; i++) put_u32(p, uint32_t(positions[i]));
        for (int i = 0; i < c; i++) put_u32(p, uint32_t(types[i]));
        put_u32(p, uint32_t(level_mode));
        put_u32(p, uint32_t(spare));
        rpc_send_u8(p, full ? 1 : 0);
        send_stores(p, tablets, first, count);
    });
}

// The handler. A store this node does not have is passed over; a block that cannot be
// read raises ERR_BLK_ERROR at level 7; a request whose counts, positions or types do not hold together
// (a type without a comparison, a position past the key) is refused with ERR_RPC_PARAM_BAD.
static void _rpc_idx_analyze_tablets(RpcPipe* pipe) {
    CallCharsetScope scope(rpc_read_u32(pipe));
    if (Thd* t = _curr_thd) t->ws_len = 0;
    int K = int(rpc_read_u32(pipe)), c = int(rpc_read_u32(pipe));
    if (K < 1 || K > 255 || c < 0 || c > K) bad_request();
    std::vector<int> positions(static_cast<size_t>(c));
    std::vector<TypeID> types(static_cast<size_t>(c));
    for (int i = 0; i < c; i++) positions[size_t(i)] = int(rpc_read_u32(pipe));
    for (int i = 0; i < c; i++) types[size_t(i)] = TypeID(rpc_read_u32(pipe));
    int level_mode = int(rpc_read_u32(pipe));
    int spare = int(rpc_read_u32(pipe));
    uint8_t full;
    rpc_read(pipe, &full, 1);
    uint32_t n = rpc_read_u32(pipe);
    check_columns(K, c, positions.data());
    std::vector<TType*> tt = key_types(c, types.data());
    Sorts sorts(c, tt);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t sto = rpc_read_u32(pipe);
        if (full) analyze_idx_store_all(sto, K, c, positions.data(), types.data(), level_mode, spare, sorts.v.data());
        else analyze_idx_store(sto, K, c, positions.data(), types.data(), level_mode, spare, sorts.v.data());
    }
    sorts.send_counted(pipe);
}

RpcPipe* rpc_analyze_tablets(uint16_t node, Eval* expression, TypeID type, int step, XVector<Tablet>& tablets,
                             int first, int count) {
    return open_request(node, RPC_ANALYZE, [&](RpcPipe* p) {
        rpc_send_eval(nullptr, p, expression, false);
        put_u32(p, uint32_t(type));
        put_u32(p, uint32_t(step));
        send_stores(p, tablets, first, count);
    });
}

RpcPipe* rpc_auto_analyze_tablets(uint16_t node, int c, TypeID* types, Eval** expressions, int step, int mode,
                                  XVector<Tablet>& tablets, int first, int count) {
    return open_request(node, RPC_AUTO_ANALYZE, [&](RpcPipe* p) {
        put_u32(p, uint32_t(c));
        for (int i = 0; i < c; i++) put_u32(p, uint32_t(types[i]));
        for (int i = 0; i < c; i++) rpc_send_eval(nullptr, p, expressions[i], false);
        put_u32(p, uint32_t(step));
        put_u32(p, uint32_t(mode));
        send_stores(p, tablets, first, count);
    });
}

static void _rpc_analyze_tablets(RpcPipe* pipe) {
    CallCharsetScope scope(rpc_read_u32(pipe));
    // the expression's and the scan's reservations, counted from 0
    PlanBuild pb;
    Eval* expr = rpc_read_eval(pipe);
    TypeID type = TypeID(rpc_read_u32(pipe));
    uint32_t step = rpc_read_u32(pipe);
    std::vector<uint32_t> stores = read_stores(pipe);
    if (!expr || step < 1 || step > uint32_t(INT32_MAX)) bad_request();
    std::vector<TType*> tt = key_types(1, &type);
    RawCmpFn cmp = tt[0]->cmp;
    Sorts sorts(1, tt);
    OMVar lo{}, hi{};
    struct Free {
        OMVar *a, *b;
        ~Free() {
            var_clear(a);
            var_clear(b);
        }
    } free_bounds{&lo, &hi};
    bool any = false;
    Eval* targets[1] = {expr};
    {
        SampleScan scan(new UISrcScan(targets, 1, nullptr), pb);
        // one counter over all the stores: every step-th row of the whole list
        uint64_t seen = 0;
        for (uint32_t sto : stores)
            scan.over(sto, [&](OMVar* row) {
                if (++seen % step != 0 || !takes(&row[0])) return;
                const void* d = var_data(&row[0]);
                uint32_t n = var_len(&row[0]);
                sorts.add(0, d, n);
                if (!any) {
                    var_set_bytes(&lo, d, n);
                    var_set_bytes(&hi, d, n);
                    any = true;
                    return;
                }
                if (cmp(d, int(n), var_data(&lo), int(var_len(&lo))) < 0) var_set_bytes(&lo, d, n);
                if (cmp(d, int(n), var_data(&hi), int(var_len(&hi))) > 0) var_set_bytes(&hi, d, n);
            });
    }
    pipe_put_value(pipe, &lo);
    pipe_put_value(pipe, &hi);
    sorts.send_sorted(pipe, 0);
}

static void _rpc_auto_analyze_tablets(RpcPipe* pipe) {
    CallCharsetScope scope(rpc_read_u32(pipe));
    PlanBuild pb;
    uint32_t c = rpc_read_u32(pipe);
    if (c > SAMPLE_COLS_MAX) bad_request();
    std::vector<TypeID> types(c);
    for (uint32_t i = 0; i < c; i++) types[i] = TypeID(rpc_read_u32(pipe));
    std::vector<Eval*> exprs(c);
    for (uint32_t i = 0; i < c; i++)
        if (!(exprs[i] = rpc_read_eval(pipe))) bad_request();
    uint32_t step = rpc_read_u32(pipe);
    int mode = int32_t(rpc_read_u32(pipe));
    std::vector<uint32_t> stores = read_stores(pipe);
    if (step < 1 || step > uint32_t(INT32_MAX)) bad_request();
    std::vector<TType*> tt = key_types(int(c), types.data());
    Sorts sorts(int(c), tt);
    if (c > 0) {
        SampleScan scan(new UASrcScan(exprs.data(), int(c), int(step), mode), pb);
        for (uint32_t sto : stores)
            scan.over(sto, [&](OMVar* row) {
                for (uint32_t i = 0; i < c; i++)
                    if (takes(&row[i])) sorts.add(int(i), var_data(&row[i]), var_len(&row[i]));
            });
    }
    sorts.send_counted(pipe);
}

namespace {

// storage's sample_levels: service 56 to the node (this node too), its answer read whole.
void sample_levels(int node, int K, int c, const int* positions, const uint8_t* types, int level_mode, bool full,
                   const uint32_t* stores, int n, std::vector<std::vector<std::string>>& out) {
    XVector<Tablet> tabs;
    for (int i = 0; i < n; i++) tabs.append(Tablet{uint16_t(node), 0, stores[i]});
    std::vector<int> pos(positions, positions + c);
    std::vector<TypeID> tt(static_cast<size_t>(c));
    for (int i = 0; i < c; i++) tt[size_t(i)] = TypeID(types[i] & 0x7F);
    RpcPipe* p = rpc_idx_analyze_tablets(uint16_t(node), K, c, pos.data(), tt.data(), level_mode, 0, full, tabs, 0, n);
    out.assign(static_cast<size_t>(c), {});
    try {
        for (int i = 0; i < c; i++) {
            uint8_t w[8];
            rpc_read(p, w, 8);
            uint64_t count = get_u64le(w);
            for (uint64_t k = 0;; k++) {
                uint8_t l[2];
                rpc_read(p, l, 2);
                int len = get_u16le(l);
                if (len == 0) break;
                // the answer holds exactly the values it counts
                if (k >= count) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
                std::string v(static_cast<size_t>(len), '\0');
                rpc_read(p, v.data(), len);
                out[size_t(i)].push_back(std::move(v));
            }
            if (out[size_t(i)].size() != count) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
        }
    } catch (...) {
        rpc_abort(p);
        tabs.clear();
        throw;
    }
    tabs.clear();
    rpc_stop(p);
}

// storage's sample_rows: service 54 to the node once per column, with the column's read
// of the stored row as the expression; the bounds it answers first are not needed (the
// caller sorts the values itself).
void sample_rows(int node, Table* t, int c, const int* fields, int step, const uint32_t* stores, int n,
                 std::vector<std::vector<std::string>>& out) {
    XVector<Tablet> tabs;
    for (int i = 0; i < n; i++) tabs.append(Tablet{uint16_t(node), 0, stores[i]});
    out.assign(static_cast<size_t>(c), {});
    try {
        for (int i = 0; i < c; i++) {
            // stored and wanted character sets 0: the values stay in the table's own
            EvalFieldVal* col = make_field_val(curr_mem(), t, fields[i], 0, 0);
            // a row stored before its column was added has no value there, as in a local
            // sample: the default is not sent along
            col->default_expr = nullptr;
            RpcPipe* p = rpc_analyze_tablets(uint16_t(node), col, col->type, step, tabs, 0, n);
            try {
                for (int bound = 0; bound < 2; bound++) {
                    OMVar v{};
                    pipe_get_value(p, &v);
                    var_clear(&v);
                }
                for (;;) {
                    int len = rpc_read_u16(p);
                    if (len == 0) break;
                    std::string v(static_cast<size_t>(len), '\0');
                    rpc_read(p, v.data(), len);
                    out[size_t(i)].push_back(std::move(v));
                }
            } catch (...) {
                rpc_abort(p);
                throw;
            }
            rpc_stop(p);
        }
    } catch (...) {
        tabs.clear();
        throw;
    }
    tabs.clear();
}

}  // namespace

void install_sample_calls() {
    rpc_set_service(RPC_ANALYZE, _rpc_analyze_tablets);
    rpc_set_service(RPC_AUTO_ANALYZE, _rpc_auto_analyze_tablets);
    rpc_set_service(RPC_IDX_ANALYZE, _rpc_idx_analyze_tablets);
    // the samples of this file; the table's other members stay as they are
    static IdxletCluOps ops;
    ops = *idxlet_clu_ops;
    ops.sample_levels = sample_levels;
    ops.sample_rows = sample_rows;
    idxlet_clu_ops = &ops;
}
