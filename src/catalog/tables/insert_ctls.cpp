// insert_ctls.cpp: filling a table's insert controls from its store chains.
#include "catalog/tables/insert_ctls.h"

#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "catalog/tables/table_load.h"
#include "storage/gstore/gstore.h"

namespace {

// A chain longer than this is a damaged chain (a loop), never a real one.
constexpr size_t CHAIN_LIMIT = size_t(1) << 24;

// Follows the next links from head until 0, so a head of 0 gives an empty list. The limit is
// tested before each push, which ends a looping chain with an error instead of growing the vector
// without end.
std::vector<uint32_t> chain_of(uint32_t head) {
    std::vector<uint32_t> chain;
    for (uint32_t n = head; n; n = get_next_gstore(n, nullptr)) {
        if (chain.size() >= CHAIN_LIMIT) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        chain.push_back(n);
    }
    return chain;
}

}  // namespace

void fill_insert_ctl(InsertCtl* ctl, uint32_t head) {
    size_t want = ctl->count > 0 ? size_t(ctl->count) : 0;
    std::vector<uint32_t> chain = chain_of(head);
    if (chain.empty()) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    // The tail is looked up on each pass because the previous append moved it. Each new store also
    // joins the local list, which saves a second walk.
    while (chain.size() < want) {
        uint32_t tail = get_tail_gstore(head, nullptr);
        uint32_t n = append_gstore(head, tail, nullptr);
        if (n == 0) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        chain.push_back(n);
    }
    // With 5 stores and want 3 the offset is 2, so entries 2, 3 and 4 are taken; want 0 copies
    // nothing.
    for (size_t i = 0; i < want; i++) ctl->stores[i] = chain[chain.size() - want + i];
}

void build_insert_ctls(Table* t) {
    if (t->hotspot_num < 2) return;
    int parts = (t->parti_num > 0 ? t->parti_num : 1) * (t->subparti_num > 0 ? t->subparti_num : 1);
    auto** ctls = static_cast<InsertCtl**>(mc_alloc0(t->hdr.mem, sizeof(InsertCtl*) * size_t(parts)));
    for (int i = 0; i < parts; i++) {
        if (!t->gsto_nos || t->gsto_nos[i] == 0) continue;
        auto* c = static_cast<InsertCtl*>(
            mc_alloc0(t->hdr.mem, sizeof(InsertCtl) + sizeof(uint32_t) * size_t(t->hotspot_num)));
        // The count goes in first because fill_insert_ctl reads it to decide how many stores to
        // extend to and copy.
        c->count = t->hotspot_num;
        fill_insert_ctl(c, t->gsto_nos[i]);
        ctls[i] = c;
    }
    // Attached after the controls are filled; a null entry marks a part without a chain, which
    // rebuild_insert_ctls skips.
    t->insert_ctls = ctls;
}

void rebuild_insert_ctls(Table* table) {
    if (table->hotspot_num < 2 || !table->insert_ctls) return;
    int parts = (table->parti_num > 0 ? table->parti_num : 1) * (table->subparti_num > 0 ? table->subparti_num : 1);
    for (int i = 0; i < parts; i++)
        if (InsertCtl* c = table->insert_ctls[i]) fill_insert_ctl(c, table->gsto_nos[i]);
}

void reopen_table_stores(Table* t) {
    int parts = (t->parti_num > 0 ? t->parti_num : 1) * (t->subparti_num > 0 ? t->subparti_num : 1);
    if (t->kind == TAB_HEAP) {
        for (int i = 0; t->gsto_nos && i < parts; i++)
            if (t->gsto_nos[i]) cache_clear_gstores(t->gsto_nos[i]);
        if (!t->temp_type) rebuild_insert_ctls(t);
    }
    reopen_table_indexes(t);
    t->record_num = 0;
    // parti_rec_nums may point at record_num itself, which is zero by now and must not be indexed
    // as an array of parts.
    if (t->parti_rec_nums && t->parti_rec_nums != &t->record_num)
        for (int i = 0; i < parts; i++) t->parti_rec_nums[i] = 0;
}
