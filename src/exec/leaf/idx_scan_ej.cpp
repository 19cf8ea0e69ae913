// idx_scan_ej.cpp: the index scan ejectors: the row-position reader of the B-tree parts
// held on a node, the fetcher that turns the positions its producers send into rows, and
// the fetcher of a node's rows at given local positions. The fetching goes through the
// storage scan by position (UIdxScan), so the rows are read with the sequential scan's
// visibility rules and copied out of their block before they are sent.
#include <string.h>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "exec/leaf/scan_ej.h"
#include "exec/leaf/scan_ej_int.h"
#include "exec/scan/table_scans.h"
#include "nodes/nodes.h"
#include "storage/btree/btree.h"
#include "storage/scan/uscan.h"
#include "storage/store/store.h"
#include "storage/table/table.h"

// ---------------------------------------------------------------- BtRowposEj
BtRowposEj::BtRowposEj(uint64_t q, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_, uint8_t mode,
                       int16_t cs, int npe, const int16_t* pes, int aim_pe, int key_num_, Eval** keys_,
                       int target_num_, Eval** targets_, Eval* filter_, int key_columns_, int ranges_, Key* lows_,
                       Key* highs_, Eval* key_filter_, int store_count_, const uint32_t* stores_)
    : DataEj(T_BtRowposEj, q, step_, aim_step_, lpu_, aim_pipe_, mode, cs, npe, pes, aim_pe, key_num_, keys_,
             target_num_, targets_, filter_),
      key_columns(key_columns_),
      ranges(ranges_ > 0 ? ranges_ : 1),
      store_count(store_count_ > 0 ? store_count_ : 0),
      stores(ej_copy_stores(store_count_, stores_)),
      lows(lows_),
      highs(highs_),
      key_filter(key_filter_) {}

BtRowposEj::~BtRowposEj() { ej_free_list(stores); }

Key* BtRowposEj::key_at(Key* keys, int j) const {
    return reinterpret_cast<Key*>(reinterpret_cast<char*>(keys) + size_t(j) * size_t(key_size(keys->col_num)));
}

int BtRowposEj::pipe_of(long long pos) const {
    const uint32_t low = uint32_t(uint64_t(pos));
    const uint32_t high = uint32_t(uint64_t(pos) >> 32);
    const uint32_t h = uint32_t(int32_t(low) >> 16) ^ (high * 37u);
    return out_num > 0 ? int(h % out_num) : 0;
}

void BtRowposEj::execute(char*) {
    long long sent = 0;
    XVector1K<long long> found;
    struct Free {
        XVector1K<long long>& v;
        ~Free() { v.clear(); }
    } free_found{found};
    for (int i = 0; i < store_count; i++) {
        Store* s = get_store(stores[i]);
        if (!s) continue;  // not held on this node
        found.clear();
        if (lows && highs)
            for (int j = 0; j < ranges; j++)
                btlet_get_rowposs(s, key_at(lows, j), key_at(highs, j), key_columns, key_filter, found);
        for (int k = 0; k < found.size(); k++) {
            const long long pos = found[k];
            eject_data(pipe_of(pos), &pos, int(sizeof pos));
            sent++;
        }
    }
    end_eject();
    ej_trace_sent(this, sent);
}

// ---------------------------------------------------------------- BtreeScanEj
BtreeScanEj::BtreeScanEj(uint64_t q, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_,
                         uint8_t mode, int16_t cs, int npe, const int16_t* pes, int aim_pe, int key_num_,
                         Eval** keys_, int target_num_, Eval** targets_, Eval* filter_, Eval* post_filter, int db_id,
                         int table_id, int index_id, int producers)
    : DataEj(T_BtreeScanEj, q, step_, aim_step_, lpu_, aim_pipe_, mode, cs, npe, pes, aim_pe, key_num_, keys_,
             target_num_, targets_, post_filter),
      table(nullptr),
      index(nullptr),
      owner_key(uint64_t(uint32_t(db_id)) << 32 | uint32_t(table_id)),
      scan(nullptr) {
    table = tab_open_ops->open(db_id, table_id);
    if (!table) om_raise2(ERR_LVL_ERROR, ERR_TABLE_DROPPED);
    index = get_index(table, index_id);
    if (!index) {
        tab_open_ops->close(table);
        table = nullptr;
        om_raise2(ERR_LVL_ERROR, ERR_INDEX_DROPPED);
    }
    // The scan filters each stored row and computes the targets into its own cells; its
    // state is reserved after whatever the creator reserved, never over it.
    scan = new UIdxScan(targets_, target_num_, filter_, false, false);
    work_len = ej_ws_after_reserve();
    make_in_pipes(1, producers);
}

BtreeScanEj::~BtreeScanEj() {
    delete scan;
    if (table) tab_open_ops->close(table);
}

void BtreeScanEj::execute(char* ws) {
    EjRowCtx keep;
    long long sent = 0;
    EjScanRun run(scan, ws);  // its clean also frees the position list
    UIdxState* x = scan->is(ws);
    XVector1K<long long> poss;
    try {
        long long v = 0;
        while (get_data(1, v)) poss.append(v);
    } catch (OMEx&) {
        poss.clear();
        throw;
    }
    if (poss.size() > 0) {
        // sorted, each once, each global store read from its reading or major copy; only
        // this table's stores are read, whatever a producer sent
        x->positions = GPos2LPos(poss, 1, false, true, true, owner_key);
        poss.clear();
        const int n = x->positions.size();
        for (int s = 0; s < n;) {
            const int node = lpos_node(x->positions[s]);
            int e = s;
            while (e + 1 < n && lpos_node(x->positions[e + 1]) == node) e++;
            UScanState* st = &x->u;
            st->node_id = uint16_t(node);
            st->sto_no = lpos_sto(x->positions[s]);
            x->first_pos = s;
            x->last_pos = e;
            x->cur_pos = s - 1;
            if (scan->begin(ws))
                while (scan->next(ws))
                    if (ej_send_cells(this, ws, st->h.row, target_num, filter)) sent++;
            scan->stop(ws);
            s = e + 1;
        }
    }
    end_eject();
    ej_trace_sent(this, sent);
}

// ---------------------------------------------------------------- IdxScanEj
IdxScanEj::IdxScanEj(uint64_t q, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_, uint8_t mode,
                     int16_t cs, int npe, const int16_t* pes, int aim_pe, int key_num_, Eval** keys_,
                     int target_num_, Eval** targets_, Eval* filter_, XVector1K<LPos> positions_)
    : DataEj(T_IdxScanEj, q, step_, aim_step_, lpu_, aim_pipe_, mode, cs, npe, pes, aim_pe, key_num_, keys_,
             target_num_, targets_, filter_),
      positions(positions_),
      scan(nullptr) {
    scan = new UIdxScan(nullptr, 0, filter_, false, false);
    work_len = ej_ws_after_reserve();
}

IdxScanEj::~IdxScanEj() {
    delete scan;
    positions.clear();
}

void IdxScanEj::execute(char* ws) {
    EjRowCtx keep;
    keep.t->cur_rec = nullptr;
    long long sent = 0;
    EjScanRun run(scan, ws);
    UIdxState* x = scan->is(ws);
    // The scan reads the ejector's list; it is taken back before the scan is cleaned.
    struct Lend {
        UIdxState* x;
        ~Lend() { x->positions = XVector1K<LPos>{}; }
    } lend{x};
    x->positions = positions;
    const int n = positions.size();
    // Positions name this node whatever their node bits say.
    for (int s = 0; s < n;) {
        const uint32_t sto = lpos_sto(positions[s]);
        int e = s;
        while (e + 1 < n && lpos_sto(positions[e + 1]) == sto) e++;
        if (get_store(sto)) {
            UScanState* st = &x->u;
            st->node_id = uint16_t(my_node_id);
            st->sto_no = sto;
            x->first_pos = s;
            x->last_pos = e;
            if (scan->begin(ws))
                while (scan->next(ws)) {
                    eject_result(ws);
                    sent++;
                }
            scan->stop(ws);
        }
        s = e + 1;
    }
    end_eject();
    ej_trace_sent(this, sent);
}
