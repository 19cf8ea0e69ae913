// iot_scan_ej.cpp: the index-organised table scan ejectors: the whole leaf chain of each
// local store, and the key ranges of each local store, read through the storage scans of
// index-organised lets (visibility, before images, the current row's position) and sent
// through eject_result once the row is copied out of its page.
#include "core/cluster_facts.h"
#include "core/error.h"
#include "exec/scan_ej.h"
#include "exec/scan_ej_int.h"
#include "nodes/nodes.h"
#include "storage/btree.h"
#include "storage/iot/iot.h"
#include "storage/scan/uscan.h"
#include "storage/store.h"

namespace {

// Runs the two ejectors that read index-organised tables on one node, one over whole stores and
// one over key ranges. Each constructor takes its own copy of the store list and creates one
// storage scan, which execute reuses for every pass. A pass writes the node, the store and, for
// ranges, the two bounds into the scan's state in the workspace, then goes through begin, next and
// stop. end_eject follows once, after the last pass, even when no store was local.
Key* key_at(Key* keys, int j) {
    // The stride comes from the first key's column count, so every key in the array must have that
    // count. If key_size gives 48, key 2 starts 96 bytes in.
    return reinterpret_cast<Key*>(reinterpret_cast<char*>(keys) + size_t(j) * size_t(key_size(keys->col_num)));
}

}  // namespace

// ---------------------------------------------------------------- IotSScanEj
IotSScanEj::IotSScanEj(uint64_t q, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_, uint8_t mode,
                       int16_t cs, int npe, const int16_t* pes, int aim_pe, int key_num_, Eval** keys_,
                       int target_num_, Eval** targets_, Eval* filter_, int store_count_, const uint32_t* stores_)
    : DataEj(T_IotSScanEj, q, step_, aim_step_, lpu_, aim_pipe_, mode, cs, npe, pes, aim_pe, key_num_, keys_,
             target_num_, targets_, filter_),
      store_count(store_count_ > 0 ? store_count_ : 0),
      stores(ej_copy_stores(store_count_, stores_)),
      scan(nullptr) {
    scan = new UIotScan(nullptr, 0, filter_, false);
    work_len = ej_ws_after_reserve();
}

IotSScanEj::~IotSScanEj() {
    delete scan;
    ej_free_list(stores);
}

void IotSScanEj::execute(char* ws) {
    EjRowCtx keep;
    keep.t->cur_rec = nullptr;
    {
        EjScanRun run(scan, ws);
        UScanState* st = scan->us(ws);
        for (int i = 0; i < store_count; i++) {
            if (!get_store(stores[i])) continue;  // not held on this node
            st->node_id = uint16_t(my_node_id);
            st->sto_no = stores[i];
            if (scan->begin(ws))
                while (scan->next(ws)) eject_result(ws);
            // Reached also when begin returned 0, so each begin is paired with a stop before the
            // state is pointed at the next store.
            scan->stop(ws);
        }
    }
    end_eject();
}

// ---------------------------------------------------------------- IotIScanEj
IotIScanEj::IotIScanEj(uint64_t q, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_, uint8_t mode,
                       int16_t cs, int npe, const int16_t* pes, int aim_pe, int key_num_, Eval** keys_,
                       int target_num_, Eval** targets_, Eval* filter_, int ranges_, Key* lows_, Key* highs_,
                       int store_count_, const uint32_t* stores_)
    : DataEj(T_IotIScanEj, q, step_, aim_step_, lpu_, aim_pipe_, mode, cs, npe, pes, aim_pe, key_num_, keys_,
             target_num_, targets_, filter_),
      store_count(store_count_ > 0 ? store_count_ : 0),
      ranges(lows_ && highs_ && ranges_ > 0 ? ranges_ : 0),
      stores(ej_copy_stores(store_count_, stores_)),
      lows(lows_),
      highs(highs_),
      scan(nullptr) {
    // Null lows give a column count of 0; ranges is then 0 too, so execute never reaches key_at.
    scan = new UIotIScan(nullptr, 0, lows_ ? lows_->col_num : 0, filter_, false);
    work_len = ej_ws_after_reserve();
}

IotIScanEj::~IotIScanEj() {
    delete scan;
    // Only the store list is freed here; lows and highs are the caller's pointers, kept without
    // copying.
    ej_free_list(stores);
}

void IotIScanEj::execute(char* ws) {
    EjRowCtx keep;
    keep.t->cur_rec = nullptr;
    {
        EjScanRun run(scan, ws);
        UIotState* is = scan->is(ws);
        UScanState* st = &is->u;
        for (int i = 0; i < store_count; i++) {
            if (!get_store(stores[i])) continue;  // not held on this node
            // Each range is a separate pass within its store: 2 local stores and 3 ranges make 6
            // passes, with rows sent store by store.
            for (int j = 0; j < ranges; j++) {
                st->node_id = uint16_t(my_node_id);
                st->sto_no = stores[i];
                // The bounds point into the key arrays and must be set before begin.
                is->low_key = key_at(lows, j);
                is->high_key = key_at(highs, j);
                if (scan->begin(ws))
                    while (scan->next(ws)) eject_result(ws);
                scan->stop(ws);
            }
        }
    }
    end_eject();
}
