// block_preload.cpp: the block preload service. The holder reads the whole request first
// (its count bounded, so the list's size cannot wrap), cuts the list into at most four
// parts in list order (the last takes the remainder), queues one preload task per part
// and answers their number; the tasks latch and release block 1 of each store.
#include "cluster/indexes/block_preload.h"

#include <string.h>

#include <vector>

#include "catalog/tables/index_preload.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/transport/msg_codec.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/threads/task_pool.h"
#include "storage/buffer/buffer.h"
#include "storage/heap/heap.h"
#include "storage/store/store.h"

namespace {

// A zero-filled list of n stores and its 0 end from task_mem.
uint32_t* task_list(const uint32_t* stores, int n) {
    auto* l = static_cast<uint32_t*>(mc_alloc0(task_mem, sizeof(uint32_t) * (size_t(n) + 1)));
    if (n) memcpy(l, stores, sizeof(uint32_t) * size_t(n));
    return l;
}

void _rpc_preload_store_block(RpcPipe* p) {
    const uint32_t c = rpc_read_u32(p);
    if (c > uint32_t(PRELOAD_MAX_STORES)) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    std::vector<uint32_t> stores(size_t(c) + 1, 0);
    for (uint32_t i = 0; i < c; i++) stores[i] = rpc_read_u32(p);
    const int n = int(c);
    const int parts = n < 1 ? 1 : (n < PRELOAD_MAX_TASKS ? n : PRELOAD_MAX_TASKS);
    const int each = n / parts;
    for (int i = 0, at = 0; i < parts; i++) {
        const int size = i + 1 < parts ? each : n - at;
        uint32_t* list = task_list(stores.data() + at, size);
        try {
            add_task(TASK_PRELOAD, list, TASK_MODE_ANY, 0);
        } catch (...) {
            mc_free(list);
            throw;
        }
        at += size;
    }
    rpc_send_u32(p, uint32_t(parts));
}

void preload_task(void* data) { preload_block(static_cast<uint32_t*>(data)); }

void preload_run(uint16_t node, XVector<Tablet>& tablets, int first, int c) {
    rpc_preload_store_block(node, tablets, first, c);
}

}  // namespace

void rpc_preload_store_block(uint16_t node, XVector<Tablet>& tablets, int first, int c) {
    RpcPipe* p = rpc_begin(node, RPC_SVC_PRELOAD_STORE_BLOCK);
    try {
        rpc_send_u32(p, uint32_t(c));
        for (int i = first; i < first + c; i++) rpc_send_u32(p, tablets[i].sto_no);
        rpc_flush(p);
        (void)rpc_read_u32(p);
    } catch (OMEx&) {
        rpc_abort(p);
        throw;
    }
    rpc_stop(p);
}

void preload_block(uint32_t* list) {
    struct Give {
        uint32_t* l;
        ~Give() { mc_free(l); }
    } give{list};
    for (uint32_t* s = list; *s; s++) {
        Store* st = get_store(*s);
        if (!st) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
        // reads the block from its file when the pool does not hold it; ERR_BLK_ERROR at level 7 (the store
        // error reported) when it cannot be had
        Buffer* b = heap_lock_blk(st, 1, BUF_LATCH_S);
        unlock_buff(b, 2, false);
    }
}

void install_block_preload() {
    rpc_set_service(RPC_SVC_PRELOAD_STORE_BLOCK, _rpc_preload_store_block);
    task_set_handler(TASK_PRELOAD, preload_task);
    static IndexPreloadOps ops;
    ops = *index_preload_ops;
    ops.preload = preload_run;
    index_preload_ops = &ops;
}
