// iot_scan_ej.cpp: the index-organised table scan ejectors: the whole leaf chain of each
// store, and the key ranges of each store, read through the storage scans of
// index-organised lets (visibility, before images, the current row's position) and sent
// through eject_result once the row is copied out of its page. A listed store that is no
// longer held here is replaced by its let's chain as it is now.
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "exec/leaf/scan_ej.h"
#include "exec/leaf/scan_ej_int.h"
#include "exec/scan/tab_walk.h"
#include "nodes/nodes.h"
#include "storage/btree/btree.h"
#include "storage/iot/iot.h"
#include "storage/scan/uscan.h"
#include "storage/store/store.h"

namespace {

Key* key_at(Key* keys, int j) {
    return reinterpret_cast<Key*>(reinterpret_cast<char*>(keys) + size_t(j) * size_t(key_size(keys->col_num)));
}

uint32_t* copy_chain(int n, const uint32_t* chain) {
    if (!chain || n <= 0) return nullptr;
    return ej_copy_stores(2 * n, chain);
}

// Calls read(node, store) for the copies that hold the rows of listed let i: its store
// when this node still holds it for its let, else the let's chain from its global store
// up to the let that followed it when the plan chose the store (each copy chosen with the
// let that follows it in the same state of its record, as the local walk does).
template <typename F>
void each_copy(const uint32_t* stores, const uint32_t* chain, int i, F read) {
    const uint32_t gsto = chain ? chain[2 * i] : 0, stop = chain ? chain[2 * i + 1] : 0;
    Store* s = get_store(stores[i]);
    if (s && (gsto == 0 || s->GSTO_NO == gsto)) {
        read(uint16_t(my_node_id), stores[i]);
        return;
    }
    // Not held here, and no let known: nothing of this list to read here.
    if (gsto == 0) return;
    for (uint32_t at = gsto; at != 0 && at != stop;) {
        uint16_t node = 0;
        uint32_t sto = 0, next = 0;
        tab_let_to_read(at, -1, node, sto, next);
        read(node, sto);
        at = next;
    }
}

}  // namespace

// ---------------------------------------------------------------- IotSScanEj
IotSScanEj::IotSScanEj(uint64_t q, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_, uint8_t mode,
                       int16_t cs, int npe, const int16_t* pes, int aim_pe, int key_num_, Eval** keys_, int target_num_,
                       Eval** targets_, Eval* filter_, int store_count_, const uint32_t* stores_,
                       const uint32_t* chain_)
    : DataEj(T_IotSScanEj, q, step_, aim_step_, lpu_, aim_pipe_, mode, cs, npe, pes, aim_pe, key_num_, keys_,
             target_num_, targets_, filter_),
      store_count(store_count_ > 0 ? store_count_ : 0), stores(ej_copy_stores(store_count_, stores_)),
      chain(copy_chain(store_count_, chain_)), scan(nullptr) {
    scan = new UIotScan(nullptr, 0, filter_, false);
    work_len = ej_ws_after_reserve();
}

IotSScanEj::~IotSScanEj() {
    delete scan;
    ej_free_list(stores);
    ej_free_list(chain);
}

void IotSScanEj::execute(char* ws) {
    EjRowCtx keep;
    keep.t->cur_rec = nullptr;
    {
        EjScanRun run(scan, ws);
        UScanState* st = scan->us(ws);
        for (int i = 0; i < store_count; i++)
            each_copy(stores, chain, i, [&](uint16_t node, uint32_t sto) {
                st->node_id = node;
                st->sto_no = sto;
                if (scan->begin(ws))
                    while (scan->next(ws)) eject_result(ws);
                scan->stop(ws);
            });
    }
    end_eject();
}

// ---------------------------------------------------------------- IotIScanEj
IotIScanEj::IotIScanEj(uint64_t q, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_, uint8_t mode,
                       int16_t cs, int npe, const int16_t* pes, int aim_pe, int key_num_, Eval** keys_, int target_num_,
                       Eval** targets_, Eval* filter_, int ranges_, Key* lows_, Key* highs_, int store_count_,
                       const uint32_t* stores_, const uint32_t* chain_)
    : DataEj(T_IotIScanEj, q, step_, aim_step_, lpu_, aim_pipe_, mode, cs, npe, pes, aim_pe, key_num_, keys_,
             target_num_, targets_, filter_),
      store_count(store_count_ > 0 ? store_count_ : 0), ranges(lows_ && highs_ && ranges_ > 0 ? ranges_ : 0),
      stores(ej_copy_stores(store_count_, stores_)), chain(copy_chain(store_count_, chain_)), lows(lows_),
      highs(highs_), scan(nullptr) {
    scan = new UIotIScan(nullptr, 0, lows_ ? lows_->col_num : 0, filter_, false);
    work_len = ej_ws_after_reserve();
}

IotIScanEj::~IotIScanEj() {
    delete scan;
    ej_free_list(stores);
    ej_free_list(chain);
}

void IotIScanEj::execute(char* ws) {
    EjRowCtx keep;
    keep.t->cur_rec = nullptr;
    {
        EjScanRun run(scan, ws);
        UIotState* is = scan->is(ws);
        UScanState* st = &is->u;
        for (int i = 0; i < store_count; i++)
            each_copy(stores, chain, i, [&](uint16_t node, uint32_t sto) {
                for (int j = 0; j < ranges; j++) {
                    st->node_id = node;
                    st->sto_no = sto;
                    is->low_key = key_at(lows, j);
                    is->high_key = key_at(highs, j);
                    if (scan->begin(ws))
                        while (scan->next(ws)) eject_result(ws);
                    scan->stop(ws);
                }
            });
    }
    end_eject();
}
