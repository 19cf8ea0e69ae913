// idx_pick_int.h: the holder's side shared by the index-build streams of this folder
// (idx_pick.cpp, prep_idx.cpp): the key comparators, the sort of one request and the
// index-source scan over this node's stores.
#pragma once
#include <stdint.h>

#include <memory>
#include <vector>

#include "cluster/calls/rpc_pipe.h"
#include "core/base/cluster_facts.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "storage/block/row.h"
#include "storage/scan/scan.h"
#include "storage/scan/uscan.h"
#include "storage/sort/sort.h"
#include "types/value.h"


// The raw comparator of a key type: the built-in's, the REF CURSOR type's, a user-defined
// type's; a type that has none is no index key type (ERR_TYPE_NO_CMP_FUNC with its id).
SortCmpFn key_cmp(uint32_t id);

// The sort of one request with its key list (ascending, NULLs last), released on every
// way out.
struct PickSort {
    Sort* s;
    explicit PickSort(const std::vector<SortCmpFn>& cmps) : s(create_sort(curr_mem(), SORT_KIND_SROW, false)) {
        auto* k = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem) * cmps.size()));
        for (size_t i = 0; i < cmps.size(); i++) {
            k[i].next = i + 1 < cmps.size() ? &k[i + 1] : nullptr;
            k[i].col = int32_t(i);
            k[i].dir = 1;
            k[i].cmp = cmps[i];
        }
        s->keys = k;
    }
    ~PickSort() { delete_sort(s); }
    // Packs the cells and adds a copy of the row.
    void add(OMVar* cells, int n) {
        int len = 0;
        SRow* r = make_srow(cells, n, len);
        struct Free {
            SRow* r;
            ~Free() { mc_free(r); }
        } f{r};
        sort_add_srow(s, r);
    }
    // Sorts and streams the rows (u16 length + row each), then the end marker.
    void stream(RpcPipe* p) {
        do_sort(s);
        sort_begin(s);
        int len = 0;
        while (const void* row = sort_next_data(s, &len)) {
            rpc_send_u16(p, uint16_t(len));
            rpc_send(p, row, len);
        }
        rpc_send_u16(p, 0);
        cleanup_sort(s);
    }
};

// The index-source scan of one request over this node's stores, released on every way out.
struct PickScan {
    std::unique_ptr<UISrcScan> scan;
    char* ws = nullptr;
    bool begun = false;
    PickScan(std::vector<Eval*>& exprs, Eval* filter) {
        int64_t len;
        {
            PlanBuild pb;
            scan = std::make_unique<UISrcScan>(exprs.data(), int(exprs.size()), filter);
            len = pb.done();
        }
        ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(len + 32)));
        scan->init(ws);
        scan->us(ws)->node_id = uint16_t(my_node_id);
    }
    ~PickScan() {
        if (begun) scan->stop(ws);
        scan->clean(ws);
        mc_free(ws);
    }
    // Calls fn for every row of the store; its output cells in row().
    template <class Fn>
    void each_row(uint32_t sto, Fn fn) {
        scan->us(ws)->sto_no = sto;
        begun = true;
        if (scan->begin(ws))
            while (scan->next(ws)) fn(scan->us(ws)->h.row);
        scan->stop(ws);
        begun = false;
    }
};

