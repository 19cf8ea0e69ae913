// table_scans.cpp: the internal form of the B-tree index scan, and the catalog's readers
// built on it and on the sequential scan.
#include "exec/table_scans.h"

#include <string.h>

#include "catalog/cata_read.h"
#include "core/cluster_facts.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/memctx.h"
#include "core/thd.h"
#include "exec/idx_scan_keys.h"
#include "storage/btree.h"
#include "storage/btree/btidx.h"
#include "storage/gstore.h"
#include "storage/sort/rowpos.h"
#include "storage/store.h"
#include "storage/table.h"
#include "storage/table_row.h"

namespace {

// Filters come with the planner's forms.
void refuse_expressions(Eval** outputs, int output_count, Eval* a, Eval* b, Eval* c) {
    if (outputs || output_count || a || b || c) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

void set_image(TabRowState* s, OMVar* img, ROWID id) {
    var_clear(&s->image);
    s->image = *img;
    *img = OMVar{};
    s->rowid = id;
}

}  // namespace

// ---------------------------------------------------------------- BtIdxScan
struct BtIdxScan::State {
    TabRowState r;
    XVector1K<long long>* poss;  // the collected row addresses, sorted, each once
    int32_t pos;
    uint8_t keys_given;  // a keyed start collected poss: begin keeps them (until stop)
};

BtIdxScan::BtIdxScan(MemCtx*, Index* idx, Eval** outputs, int output_count, Key** lows, Key** highs, int ranges,
                     Eval* idx_filter, Eval* filter, Eval* post, bool upd, bool current)
    : TabScan(TAG_BTIDX_SCAN, output_count, int(sizeof(State))), low_keys(lows), high_keys(highs),
      key_range_num(ranges), internal_keys(1), for_update(upd), read_current(current),
      in_place(current ? 0 : uint8_t(upd ^ 1)) {
    refuse_expressions(nullptr, 0, idx_filter, filter, post);
    index = idx;
    targets = outputs;
}

BtIdxScan::State* BtIdxScan::st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

void BtIdxScan::init(char* ws) { scan_init_state(this, ws, int(sizeof(State))); }

namespace {

// Appends the row addresses of the entries in [low, high] from every let of the index.
void collect_range(Index* index, Key* low, Key* high, XVector1K<long long>& out) {
    int count = 0;
    Tablet* lets = pick_btlets(index, 0, low, high, count, 0);
    struct Free {
        Tablet* l;
        ~Free() {
            if (l) mc_free(l);
        }
    } free_lets{lets};
    for (int i = 0; i < count; i++) {
        if (lets[i].node_id != my_node_id) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        Store* let = get_store(lets[i].sto_no);
        if (!let) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
        btlet_get_rowposs(let, low, high, index->key_num, nullptr, out);
    }
}

bool key_has_null(const Key* k) {
    for (int i = 0; i < k->col_num; i++)
        if (var_is_null(&k->cols[i].val)) return true;
    return false;
}

}  // namespace

int BtIdxScan::begin(char* ws) {
    State* s = st(ws);
    if (s->keys_given && s->poss) {
        // positioned by a keyed start: read its rows from the first
        var_clear(&s->r.image);
        s->pos = 0;
        s->r.ended = s->poss->count == 0;
        return !s->r.ended;
    }
    stop(ws);
    s->poss = static_cast<XVector1K<long long>*>(mc_alloc0(curr_mem(), sizeof(XVector1K<long long>)));
    for (int r = 0; r < key_range_num; r++) collect_range(index, low_keys[r], high_keys[r], *s->poss);
    sort_rowpos_tab(*s->poss);
    distinct_rowpos_tab(*s->poss);
    s->pos = 0;
    s->r.ended = s->poss->count == 0;
    return !s->r.ended;
}

int BtIdxScan::begin_keys(char* ws, XVector<Key*>& keys) {
    State* s = st(ws);
    stop(ws);
    s->poss = static_cast<XVector1K<long long>*>(mc_alloc0(curr_mem(), sizeof(XVector1K<long long>)));
    s->keys_given = 1;
    // an equality with NULL holds for no entry
    for (int i = 0; i < keys.size(); i++)
        if (!key_has_null(keys[i])) collect_range(index, keys[i], keys[i], *s->poss);
    sort_rowpos_tab(*s->poss);
    distinct_rowpos_tab(*s->poss);
    s->pos = 0;
    s->r.ended = s->poss->count == 0;
    return !s->r.ended;
}

int BtIdxScan::next(char* ws) {
    State* s = st(ws);
    while (!s->r.ended && s->poss && s->pos < s->poss->count) {
        ROWID id{uint64_t(s->poss->element(s->pos++)), 0};
        OMVar img{};
        if (read_visible_heap_row(id, &img, read_current)) {
            set_image(&s->r, &img, id);
            state(ws)->n_rows++;
            if (targets) eval_row_targets(ws);
            return 1;
        }
        var_clear(&img);
    }
    s->r.ended = 1;
    if (col_num) scan_clear_row(this, ws);
    return 0;
}

// The output expressions over the row just read, made the thread's current packed row
// while they are evaluated.
void BtIdxScan::eval_row_targets(char* ws) {
    Thd* t = _curr_thd;
    SRow* prev = t->cur_srow;
    t->cur_srow = reinterpret_cast<SRow*>(
        const_cast<uint8_t*>(static_cast<const uint8_t*>(var_data(&st(ws)->r.image))) + HEAP_ROW_HEAD);
    try {
        eval_targets(ws);
    } catch (...) {
        t->cur_srow = prev;
        throw;
    }
    t->cur_srow = prev;
}

void BtIdxScan::stop(char* ws) {
    State* s = st(ws);
    var_clear(&s->r.image);
    s->keys_given = 0;
    if (s->poss) {
        s->poss->clear();
        mc_free(s->poss);
        s->poss = nullptr;
    }
}
void BtIdxScan::clean(char* ws) {
    stop(ws);
    scan_free_row(this, ws);
}
const OMVar* BtIdxScan::row_image(char* ws) const { return &st(ws)->r.image; }
ROWID BtIdxScan::row_id(char* ws) const { return st(ws)->r.rowid; }

// ---------------------------------------------------------------- the catalog's readers
namespace {

// One execution of a scan built here: its workspace, init to clean on every way out.
template <class S, class Row>
void run_scan(S& scan, int64_t ws_len, Row row) {
    char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(ws_len)));
    struct Cleanup {
        S& s;
        char* ws;
        ~Cleanup() {
            s.clean(ws);
            mc_free(ws);
        }
    } done{scan, ws};
    scan.init(ws);
    if (!scan.begin(ws)) return;
    while (scan.next(ws)) row(ws);
}

void cata_read_by_index(Index* idx, Key* low, Key* high, bool for_update, CataRowFn on_row, void* ctx) {
    PlanBuild pb;
    BtIdxScan scan(curr_mem(), idx, nullptr, 0, &low, &high, 1, nullptr, nullptr, nullptr, for_update, true);
    run_scan(scan, pb.done(), [&](char* ws) {
        const OMVar* img = scan.row_image(ws);
        on_row(ctx, static_cast<const uint8_t*>(var_data(img)), int(var_len(img)), scan.row_id(ws));
    });
}

// The catalog locks what it changes itself: its reads take no row locks, as before.
void cata_read_seq(Table* table, bool, CataRowFn on_row, void* ctx) {
    PlanBuild pb;
    SeqScan scan(curr_mem(), table, nullptr, 0, nullptr, nullptr, false, true);
    run_scan(scan, pb.done(), [&](char* ws) {
        int len = 0;
        const uint8_t* img = scan.row_image(ws, &len);
        on_row(ctx, img, len, scan.row_id(ws));
    });
}

const CataReadOps cata_read_ops_exec = {cata_read_by_index, cata_read_seq};

}  // namespace

void install_cata_readers() { cata_read_ops = &cata_read_ops_exec; }

// ---------------------------------------------------------------- the keyed start
namespace {

int bt_begin_keys(Scan* scan, char* ws, XVector<Key*>& keys) {
    auto* bt = dynamic_cast<BtIdxScan*>(scan);
    // only a B-tree index scan can be positioned on keys
    if (!bt) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    return bt->begin_keys(ws, keys);
}

}  // namespace

const IdxScanKeyOps idx_scan_key_ops_default = {bt_begin_keys};
const IdxScanKeyOps* idx_scan_key_ops = &idx_scan_key_ops_default;
