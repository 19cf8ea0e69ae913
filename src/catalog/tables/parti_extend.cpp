// parti_extend.cpp: a partition another node added to a table, applied to this node's
// cached copy. The change holds only when the cached copy still has the sender's old
// partition count; arrays are replaced, never changed in place, so that a reader holding
// an old array keeps reading a whole one (the old arrays stay in the table's memory).
#include <string.h>

#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/tables/insert_ctls.h"
#include "catalog/tables/partition.h"
#include "catalog/tables/table_load.h"
#include "catalog/tables/table_load_int.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/containers/list.h"
#include "storage/btree/btidx.h"

namespace {

// A copy of n elements of a with v inserted at pos, in mem.
template <class T>
T* inserted(MemCtx* mem, const T* a, int n, int pos, T v) {
    auto* out = static_cast<T*>(mc_alloc0(mem, sizeof(T) * size_t(n + 1)));
    for (int i = 0, j = 0; i <= n; i++) out[i] = i == pos ? v : a[j++];
    return out;
}

uint8_t* inserted_bits(MemCtx* mem, const uint8_t* bits, int n, int pos, bool on) {
    auto* out = static_cast<uint8_t*>(mc_alloc0(mem, size_t(n + 1 + 7) / 8));
    for (int i = 0, j = 0; i <= n; i++) {
        bool b = i == pos ? on : bits && (bits[j / 8] >> (j % 8) & 1);
        if (i != pos) j++;
        if (b) out[i / 8] |= uint8_t(1 << (i % 8));
    }
    return out;
}

Index* index_of(Table* t, int id) {
    if (t->iot_index && t->iot_index->index_id == id) return t->iot_index;
    foreach (c, t->indexes)
        if (static_cast<Index*>(lfirst(c))->index_id == id) return static_cast<Index*>(lfirst(c));
    return nullptr;
}

// The index's new part at pos over store, its partitioning the table's again. Every old
// slot is copied under its write lock, held until the new array is published, so no
// change of an old slot is lost between the copy and the switch.
bool extend_index(Table* t, Index* idx, int pos, uint32_t store) {
    int n = idx->PARTI_NUM;
    std::vector<pthread_rwlock_t*> held;
    for (int i = 0; i < n; i++) {
        pthread_rwlock_t* l = idx_slot_lock(&idx->slots[i]);
        bool dup = false;
        for (pthread_rwlock_t* h : held) dup = dup || h == l;
        if (dup) continue;
        pthread_rwlock_wrlock(l);
        held.push_back(l);
    }
    IdxPartSlot fresh{};
    fresh.head = store;
    IdxPartSlot* slots = inserted(t->hdr.mem, idx->slots, n, pos, fresh);
    idx->parti_names = t->parti_names;
    idx->parti_bounds = t->parti_bounds;
    idx->slots = slots;
    idx->PARTI_NUM = n + 1;
    for (pthread_rwlock_t* l : held) pthread_rwlock_unlock(l);
    return open_part(idx, pos, store);
}

}  // namespace

int on_extend_parti(int from_node, int db, int table_id, int position, int old_count, const char* name,
                    const char* bound_text, XVector<int>& index_ids, XVector<unsigned>& gstores) {
    OMDBObj* o = cache_get_obj(db, table_id);
    if (!o || o->obj_type != OBJ_TYPE_TABLE) return 1;  // not cached: the next load reads the rows
    auto* t = reinterpret_cast<Table*>(o);
    MutexGuard g(cata_op_mutex(table_id));
    int n = t->parti_num;
    bool fits = t->parti_type && n == old_count && t->subparti_num == 1 && position >= 0 && position <= n &&
                gstores.size() >= 1 + t->lob_field_num + index_ids.size();
    if (!fits) {
        reg_sys_trace("ExtPartErr", "table %s old_part_num(%d) tab_part_num(%d) new_part_name(%s) from node(%d) failed",
                      t->hdr.name, old_count, n, name ? name : "", from_node);
        return 0;
    }
    MemCtx* mem = t->hdr.mem;
    bool bounded = bound_text && strcmp(bound_text, "MAXVALUES") != 0 && strcmp(bound_text, "OTHERVALUES") != 0;
    OMVar* bound =
        bounded ? table_load_ops->parse_parti_key(t, t->parti_keys, t->parti_key_num, bound_text, mem) : nullptr;
    uint32_t store = gstores[0];
    // Everything new is made before the table's arrays are switched; the count last.
    char** names = inserted(mem, t->parti_names, n, position, mc_strdup(mem, name ? name : ""));
    OMVar** bounds = inserted(mem, t->parti_bounds, n, position, bound);
    uint8_t* online = inserted_bits(mem, t->parti_online, n, position, true);
    uint32_t* heads = inserted(mem, t->gsto_nos, n, position, store);
    int64_t* rows = inserted(mem, t->parti_rec_nums, n, position, int64_t(0));
    InsertCtl** ctls = nullptr;
    if (t->insert_ctls) {
        auto* c =
            static_cast<InsertCtl*>(mc_alloc0(mem, sizeof(InsertCtl) + sizeof(uint32_t) * size_t(t->hotspot_num)));
        c->count = t->hotspot_num;
        fill_insert_ctl(c, store);
        ctls = inserted(mem, t->insert_ctls, n, position, c);
    }
    std::vector<uint32_t*> lob_heads(size_t(t->lob_field_num));
    for (int k = 0; k < t->lob_field_num; k++)
        lob_heads[size_t(k)] = inserted(mem, t->lob_cols[k].gsto_nos, n, position, uint32_t(gstores[1 + k]));
    t->parti_names = names;
    t->parti_bounds = bounds;
    t->parti_online = online;
    t->gsto_nos = heads;
    t->parti_rec_nums = rows;
    if (ctls) t->insert_ctls = ctls;
    for (int k = 0; k < t->lob_field_num; k++) t->lob_cols[k].gsto_nos = lob_heads[size_t(k)];
    t->parti_num = n + 1;

    int ok = 1;
    for (int i = 0; i < index_ids.size(); i++) {
        Index* idx = index_of(t, index_ids[i]);
        uint32_t is = gstores[1 + t->lob_field_num + i];
        if (idx && idx->PARTI_NUM == n + 1) {
            reg_sys_trace("ExtPartWarning", "table %s index %d has %d parts already", t->hdr.name, index_ids[i], n + 1);
            continue;
        }
        if (!idx || !idx->IS_LOCAL || idx->PARTI_NUM != n || !extend_index(t, idx, position, is)) {
            if (idx) idx->valid = idx->ready = 0;
            reg_sys_trace("ExtPartErr", "table %s index %d new part %s not opened", t->hdr.name, index_ids[i],
                          name ? name : "");
            ok = 0;
        }
    }
    return ok;
}
