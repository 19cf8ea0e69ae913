// iot_idx_scan.cpp: the key-range scan of an index-organised table: the key ranges are
// evaluated once per execution, and each range is read let by let along each partition
// slot's let chain (lets that splits link in meet the walk too) through the embedded
// storage scan, which starts at the low key and stops after the high key.
#include <string.h>

#include <algorithm>
#include <vector>

#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "catalog/tables/partition.h"
#include "core/base/memctx.h"
#include "exec/ejector/dist_calls.h"
#include "exec/op_util.h"
#include "exec/scan/tab_walk.h"
#include "exec/scan/table_scans.h"
#include "exec/scan/scan_keys.h"
#include "storage/btree/btidx.h"
#include "storage/iot/iot.h"
#include "storage/sort/rowpos.h"
#include "storage/store/store.h"
#include "storage/table/table.h"

IotIdxScan::IotIdxScan(MemCtx*, Index* idx, Eval** outputs, int output_count, IKey* klows, IKey* khighs, int kranges,
                       Eval* filter, Eval* post, bool upd, uint16_t step, uint8_t in_slot)
    : TabScan(TAG_IOT_IDX_SCAN, output_count, int(sizeof(IotIdxState)), in_slot), low_keys(klows), high_keys(khighs),
      key_range_num(kranges), for_update(upd), uiti(outputs, output_count, idx->key_num, filter, upd) {
    db_id = idx->db_id;
    tab_id = idx->table_id;
    idx_id = idx->index_id;
    Table* t = idx->table;
    if (t && t->temp_type == 0 && !idx->by_id) {
        table = t;
        index = idx;
    }
    targets = outputs;
    filter2 = filter;
    post_filter = post;
    node_no = step;
}

IotIdxScan::IotIdxScan(MemCtx*, int db, int table_id, Eval** outputs, int output_count, IKey* klows, IKey* khighs,
                       int kranges, Eval* filter, Eval* post, bool upd, uint16_t step, uint8_t in_slot)
    : TabScan(TAG_IOT_IDX_SCAN, output_count, int(sizeof(IotIdxState)), in_slot), low_keys(klows), high_keys(khighs),
      key_range_num(kranges), for_update(upd),
      uiti(outputs, output_count, kranges > 0 && klows ? klows->count : 0, filter, upd) {
    db_id = db;
    tab_id = table_id;
    targets = outputs;
    filter2 = filter;
    post_filter = post;
    node_no = step;
}

void IotIdxScan::init(char* ws) {
    IotIdxState* s = st(ws);
    memset(s, 0, sizeof(IotIdxState));
    uiti.init(ws);
    s->h.row = uiti.us(ws)->h.row;
    tab_open_for(this, s);
}

void IotIdxScan::free_state(char* ws) {
    IotIdxState* s = st(ws);
    tab_free_keys(s->key_lows, s->key_parts ? key_range_num : 0, s->key_parts);
    tab_free_keys(s->key_highs, s->key_parts ? key_range_num : 0, s->key_parts);
    s->key_parts = 0;
}

int IotIdxScan::begin(char* ws) {
    IotIdxState* s = st(ws);
    uiti.stop(ws);
    free_state(ws);
    s->fetch_count = 0;
    s->h.n_rows = 0;
    s->ended = 0;
    s->cur_row = nullptr;
    Table* t = s->tab;
    if (!t || !t->iot_index) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    if (op_const_not_true(filter2, ws) || key_range_num <= 0) {
        s->ended = 1;
        return 0;
    }
    const int parts = low_keys->count;
    const size_t sz = size_t(key_size(parts));
    s->key_lows = static_cast<Key*>(mc_alloc0(curr_mem(), sz * size_t(key_range_num)));
    s->key_highs = static_cast<Key*>(mc_alloc0(curr_mem(), sz * size_t(key_range_num)));
    s->key_parts = parts;
    for (int i = 0; i < key_range_num; i++) {
        tab_eval_bound(ikey_at(low_keys, i, parts), parts, tab_key_at(s->key_lows, i, parts), ws);
        tab_eval_bound(ikey_at(high_keys, i, parts), parts, tab_key_at(s->key_highs, i, parts), ws);
    }
    s->range = 0;
    s->slot = -1;
    s->let_gsto = 0;
    s->next_gsto = 0;
    if (!open_next(ws)) {
        s->ended = 1;
        return 0;
    }
    return 1;
}

// Within a slot a range is read along the let chain, which is in key order: from the
// first let the directory gives for the range, each let's chosen copy to its end, then
// the let that followed it when that copy was chosen (tab_let_to_read), until a let that
// starts above the range. A let split while the walk is on its way (the statement's own
// inserts may split one) is met once, however far ahead or behind the walk it is.
bool IotIdxScan::open_next(char* ws) {
    IotIdxState* s = st(ws);
    Index* idx = s->tab->iot_index;
    const int slots = (idx->PARTI_NUM > 0 ? idx->PARTI_NUM : 1) * (idx->SUBPARTI_NUM > 0 ? idx->SUBPARTI_NUM : 1);
    const int mode = tab_read_mode(s->tab, for_update, false);
    UIotState* u = uiti.is(ws);
    for (;;) {
        uint32_t gsto = 0;
        if (s->let_gsto != 0) {
            gsto = s->next_gsto;
            if (gsto && btlet_above_key(idx, s->slot, gsto, tab_key_at(s->key_highs, s->range, s->key_parts))) gsto = 0;
        }
        while (gsto == 0) {
            if (++s->slot >= slots) {
                s->slot = 0;
                if (++s->range >= key_range_num) {
                    s->let_gsto = 0;
                    return false;
                }
            }
            gsto = first_btlet_gsto(idx, s->slot, tab_key_at(s->key_lows, s->range, s->key_parts),
                                    tab_key_at(s->key_highs, s->range, s->key_parts));
        }
        s->let_gsto = gsto;
        uiti.stop(ws);
        uint16_t node = 0;
        uint32_t sto = 0;
        tab_let_to_read(gsto, mode, node, sto, s->next_gsto);
        u->u.node_id = node;
        u->u.sto_no = sto;
        let_walk_ends(u, idx, gsto, s->next_gsto);
        u->low_key = tab_key_at(s->key_lows, s->range, s->key_parts);
        u->high_key = tab_key_at(s->key_highs, s->range, s->key_parts);
        if (uiti.begin(ws)) return true;
    }
}

// The ranges of an IN list or an OR of key conditions may overlap, and the filter is the
// whole restriction, so a row inside two ranges passes it in both. A row is left to the
// first range whose walk reaches it.
bool IotIdxScan::seen_before(char* ws) const {
    IotIdxState* s = st(ws);
    const UScanState* u = uiti.us(ws);
    const uint8_t* row = u->row;
    const int len = u->row_len;
    for (int i = 0; i < s->range; i++)
        if (key_cmp_brow(tab_key_at(s->key_lows, i, s->key_parts), row, len) <= 0 &&
            key_covers_brow(tab_key_at(s->key_highs, i, s->key_parts), row, len))
            return true;
    return false;
}

int IotIdxScan::next(char* ws) {
    IotIdxState* s = st(ws);
    if (s->ended) return 0;
    op_check_kill(this, ws);
    s->fetch_count++;
    s->h.n_rows++;
    for (;;) {
        if (uiti.next(ws)) {
            if (key_range_num > 1 && seen_before(ws)) continue;
            s->cur_row = uiti.us(ws)->row;
            if (post_filter && !op_cond_true(post_filter, ws)) continue;
            // a routine of the filter may have changed the row it tested: its version now
            if (post_filter && uiti.for_update()) {
                if (!us_retake_locked(&uiti, ws)) continue;
                s->cur_row = uiti.us(ws)->row;
            }
            return 1;
        }
        if (!open_next(ws)) {
            uiti.stop(ws);
            s->ended = 1;
            s->cur_row = nullptr;
            return 0;
        }
        op_check_kill(this, ws);
    }
}

void IotIdxScan::pause(char* ws) { uiti.pause(ws); }
void IotIdxScan::stop(char* ws) { uiti.stop(ws); }

void IotIdxScan::clean(char* ws) {
    IotIdxState* s = st(ws);
    uiti.clean(ws);
    free_state(ws);
    s->h.row = nullptr;
    tab_release_state(this, s);
}

int IotIdxScan::run(char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode,
                    int key_num, Eval** keys, XList* started, XList* placed) {
    IotIdxState* s = st(ws);
    // A distributed run has no init and clean around it: it works in a zeroed state and
    // puts the execution's own back when it returns, having given back what it opened.
    struct Restore {
        IotIdxScan* scan;
        char* ws;
        IotIdxState saved;
        ~Restore() {
            IotIdxState* s = scan->st(ws);
            scan->free_state(ws);
            tab_release_state(scan, s);
            *s = saved;
        }
    } restore{this, ws, *s};
    memset(static_cast<void*>(s), 0, sizeof(IotIdxState));
    Table* t = tab_open_for(this, s);
    Index* idx = t->iot_index;
    if (!idx) om_raise2(ERR_LVL_ERROR, ERR_INDEX_DROPPED);
    init_parti_keys(this, s, ws);
    // Overlapping ranges are merged first: each ejector reads each of its ranges on its
    // own, so a row inside two ranges would be sent twice.
    int ranges = 0;
    if (key_range_num > 0) {
        s->key_parts = low_keys->count;
        ranges = tab_merge_ranges(low_keys, high_keys, key_range_num, s->key_lows, s->key_highs, ws);
    }
    std::vector<IotLetRef> lets;
    const int parts = idx->PARTI_NUM > 0 ? idx->PARTI_NUM : 1;
    const int subs = idx->SUBPARTI_NUM > 0 ? idx->SUBPARTI_NUM : 1;
    for (int p = 0; p < parts; p++) {
        if (t->parti_type && s->parti_range_num > 0 &&
            !test_parti_cond(idx, s->parti_lows, s->parti_highs, s->parti_range_num, p))
            continue;
        for (int sp = 0; sp < subs; sp++) {
            if (t->subparti_type && s->subparti_range_num > 0 &&
                !test_subparti_cond(idx, s->subparti_lows, s->subparti_highs, s->subparti_range_num, sp))
                continue;
            for (int k = 0; k < ranges; k++)
                iot_list_lets(idx, p * subs + sp, tab_key_at(s->key_lows, k, s->key_parts),
                              tab_key_at(s->key_highs, k, s->key_parts), lets);
        }
    }
    return iot_run_ejectors(this, ws, lets, ranges, s->key_lows, s->key_highs, query, npe, pes, cons_step, cons_pe,
                            mode, key_num, keys, started, placed);
}

const uint8_t* IotIdxScan::row_image(char* ws, int* len) const {
    UScanState* u = uiti.us(ws);
    *len = u->row ? u->row_len : 0;
    return u->row;
}

ROWID IotIdxScan::row_id(char* ws) const {
    UScanState* u = uiti.us(ws);
    // the let read now, which a restart after a split may have moved on from the one opened
    const uint32_t let = uiti.is(ws)->let_gsto;
    uint32_t g = let ? let : u->store ? u->store->GSTO_NO : 0;
    uint64_t rid = u->row ? get_u64be(u->row) >> 16 : 0;
    return ROWID{uint64_t(g) << 32 | uint64_t(uint16_t(u->blk_no)) << 16 | uint16_t(u->row_no), rid};
}

// ---------------------------------------------------------------- distributed form
// The lets are listed as the local walk meets them: along the slot's chain, each let's
// major copy chosen together with the let that followed it then, so that an ejector whose
// store is gone when it reads follows the lets the split linked in, up to that one.
void iot_list_lets(Index* idx, int slot, Key* low, Key* high, std::vector<IotLetRef>& out) {
    uint32_t gsto = low ? first_btlet_gsto(idx, slot, low, high) : idx->slots ? idx->slots[slot].head : 0;
    while (gsto != 0) {
        IotLetRef r{};
        r.gsto = gsto;
        tab_let_to_read(gsto, -1, r.node_id, r.sto_no, r.next);
        out.push_back(r);
        gsto = r.next;
        if (gsto && high && btlet_above_key(idx, slot, gsto, high)) break;
    }
}

int iot_run_ejectors(TabScan* sc, char* ws, std::vector<IotLetRef>& refs, int ranges, Key* lows, Key* highs,
                     uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode, int key_num,
                     Eval** keys, XList* started, XList* placed) {
    std::sort(refs.begin(), refs.end(), [](const IotLetRef& a, const IotLetRef& b) {
        return a.node_id != b.node_id ? a.node_id < b.node_id : a.sto_no < b.sto_no;
    });
    // A let that several ranges touch is listed once: its ejector reads every range in
    // every let of its list.
    refs.erase(std::unique(refs.begin(), refs.end(),
                           [](const IotLetRef& a, const IotLetRef& b) {
                               return a.node_id == b.node_id && a.sto_no == b.sto_no;
                           }),
               refs.end());
    XVector<Tablet> lets{};
    struct FreeLets {
        XVector<Tablet>* t;
        ~FreeLets() { t->clear(); }
    } free_lets{&lets};
    std::vector<uint32_t> chain;
    for (const IotLetRef& r : refs) {
        lets.append(Tablet{r.node_id, 0, r.sto_no});
        chain.push_back(r.gsto);
        chain.push_back(r.next);
    }
    const uint16_t step = sc->node_no;
    Eval* post_filter = sc->post_filter;
    // With a post filter the rows go round the filter ejectors of step + 1, which apply it.
    const uint16_t to_step = post_filter ? uint16_t(step + 1) : uint16_t(cons_step);
    const uint16_t to_input = post_filter ? 1 : sc->para;
    const uint8_t to_mode = post_filter ? uint8_t(DIST_ROUND) : uint8_t(mode);
    const PE to = post_filter ? PE{0, 0} : pe_unpack(cons_pe);
    const int to_keys = post_filter ? 0 : key_num;
    Eval** to_key_exprs = post_filter ? nullptr : keys;
    int nodes = 0;
    for (int f = 0; f < lets.size();) {
        const uint16_t node = lets[f].node_id;
        int n = 1;
        while (f + n < lets.size() && lets[f + n].node_id == node) n++;
        const PE at{int16_t(node), 0};
        eje_append(started, at, step);
        if (!post_filter) eje_append(placed, at, step);
        if (ranges > 0)
            dist_calls->rpc_cre_iotiscan_ej(ws, node, query, step, to_step, to_input, to_mode, npe, pes, to, to_keys,
                                            to_key_exprs, sc->col_num, sc->targets, sc->filter2, ranges, lows, highs,
                                            lets, chain.data(), f, n);
        else
            dist_calls->rpc_cre_iotsscan_ej(ws, node, query, step, to_step, to_input, to_mode, npe, pes, to, to_keys,
                                            to_key_exprs, sc->col_num, sc->targets, sc->filter2, lets, chain.data(), f,
                                            n);
        nodes++;
        f += n;
    }
    if (!post_filter || nodes == 0) return nodes;
    return tab_post_filter_ejectors(sc, ws, query, npe, pes, cons_step, cons_pe, mode, key_num, keys, nodes, placed);
}
