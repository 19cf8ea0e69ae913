// index_preload.cpp: the block preload asked while an index's parts are opened. The
// tablets are listed from the global-store chains of the index's slots (each at its major
// copy); a list longer than "index_preload_cnt" goes out as one request per node. Any
// error of the listing or of a request is logged and dropped: the opening goes on and
// reads its blocks as it meets them.
#include "catalog/tables/index_preload.h"

#include <algorithm>
#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/table/table.h"

namespace {

void no_preload(uint16_t, XVector<Tablet>&, int, int) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    throw_ex(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

// Frees the list's pages on every way out.
struct TabletList {
    XVector<Tablet> v;
    ~TabletList() { v.clear(); }
};

}  // namespace

const IndexPreloadOps index_preload_ops_default = {no_preload};
const IndexPreloadOps* index_preload_ops = &index_preload_ops_default;

int preload_tablets(XVector<Tablet>& tablets) {
    const int n = tablets.size();
    if (g_index_preload_cnt <= 0 || n <= g_index_preload_cnt) return 0;
    std::vector<Tablet> sorted(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) sorted[size_t(i)] = tablets[i];
    std::stable_sort(sorted.begin(), sorted.end(), [](const Tablet& a, const Tablet& b) { return a.node_id < b.node_id; });
    for (int i = 0; i < n; i++) tablets[i] = sorted[size_t(i)];
    int requests = 0;
    for (int first = 0; first < n;) {
        int end = first + 1;
        while (end < n && tablets[end].node_id == tablets[first].node_id) end++;
        requests++;
        try {
            index_preload_ops->preload(tablets[first].node_id, tablets, first, end - first);
        } catch (const OMEx& e) {
            clear_error_slot();
            reg_sys_trace("TABLE", "preload of %d tablets on node %d failed, err_no(%d)", end - first,
                          int(tablets[first].node_id), e.number);
        }
        first = end;
    }
    return requests;
}

int preload_index_tablets(Index* idx) {
    if (g_index_preload_cnt <= 0 || !idx->slots) return 0;
    const int slots = (idx->PARTI_NUM < 1 ? 1 : idx->PARTI_NUM) * (idx->SUBPARTI_NUM < 1 ? 1 : idx->SUBPARTI_NUM);
    TabletList list;
    try {
        // counted first: an index of few tablets (nearly every one) resolves no copies
        int count = 0;
        for (int i = 0; i < slots && count <= g_index_preload_cnt; i++)
            for (uint32_t g = idx->slots[i].head; g && count <= g_index_preload_cnt; g = get_next_gstore(g, nullptr))
                count++;
        if (count <= g_index_preload_cnt) return 0;
        for (int i = 0; i < slots; i++)
            for (uint32_t g = idx->slots[i].head; g; g = get_next_gstore(g, nullptr)) {
                Tablet t{};
                uint32_t split = 0;
                get_major_info(g, t.node_id, t.sto_no, split);
                list.v.append(t);
            }
    } catch (const OMEx& e) {
        clear_error_slot();
        reg_sys_trace("TABLE", "preload of index %d not asked: its tablets are not known, err_no(%d)", idx->index_id,
                      e.number);
        return 0;
    }
    return preload_tablets(list.v);
}
