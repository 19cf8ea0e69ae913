// modify_key.cpp: choosing and building the modify key of a table.
#include "catalog/tables/modify_key.h"

#include <atomic>

#include "catalog/tables/index_text.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/containers/list.h"
#include "storage/btree/btidx.h"

// Makes building modify keys exclusive across all tables; taken alone.
static pthread_mutex_t build_modify_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

bool floating(TypeID t) { return t == TYPE_R4 || t == TYPE_R8; }

bool candidate(const Table* t, const Index* idx) {
    if (!idx || !(idx->IS_PRIMARY || idx->IS_UNIQUE) || idx->key_num < 1 || !idx->cols) return false;
    for (int i = 0; i < idx->key_num; i++) {
        const IdxCol& c = idx->cols[i];
        // An expression key has no column to log.
        if (c.expr || key_tree(idx, i) || c.field_no < 0 || c.field_no >= t->field_num) return false;
        const TField& f = t->fields[c.field_no];
        if (floating(f.type ? f.type->type_id : TypeID(c.type_id)) || floating(TypeID(c.type_id))) return false;
    }
    return true;
}

// Stores the key: a new array when the old one is too small; the count last.
void store_key(Table* t, const int32_t* fields, int k) {
    if (k > t->mkey_num || !t->mkeys) {
        if (t->mkeys) mc_free(t->mkeys);
        t->mkeys = nullptr;
        __atomic_store_n(&t->mkey_num, 0, __ATOMIC_RELAXED);
        t->mkeys = static_cast<int32_t*>(mc_alloc(t->hdr.mem, sizeof(int32_t) * size_t(k)));
    }
    for (int i = 0; i < k; i++) {
        t->mkeys[i] = fields[i];
        t->fields[fields[i]].key_used = 1;
    }
    // Openers read the count without the lock: the fields are visible before it.
    __atomic_store_n(&t->mkey_num, k, __ATOMIC_RELEASE);
}

}  // namespace

void build_modify_key(Table* table, bool force) {
    MutexGuard g(&build_modify_lock);
    if (!force && table->mkey_num != 0) return;
    Index* best = nullptr;
    int best_len = 0;
    auto consider = [&](Index* idx) {
        if (!candidate(table, idx)) return;
        int len = compute_idx_key_len(idx);
        if (!best || idx->key_num < best->key_num || (idx->key_num == best->key_num && len < best_len)) {
            best = idx;
            best_len = len;
        }
    };
    consider(table->iot_index);
    for (List* c = table->indexes; c; c = lnext(c)) consider(static_cast<Index*>(lfirst(c)));
    if (best) {
        int32_t* f = static_cast<int32_t*>(mc_alloc(curr_mem(), sizeof(int32_t) * size_t(best->key_num)));
        for (int i = 0; i < best->key_num; i++) f[i] = best->cols[i].field_no;
        store_key(table, f, best->key_num);
        mc_free(f);
        return;
    }
    int n = 0;
    int32_t* f = static_cast<int32_t*>(
        mc_alloc(curr_mem(), sizeof(int32_t) * size_t(table->field_num > 0 ? table->field_num : 1)));
    for (int i = 0; i < table->field_num; i++) {
        const TField& c = table->fields[i];
        // A dropped column holds no value and cannot identify a row.
        if (c.deleted || !c.type || !c.type->cmp || floating(c.type->type_id)) continue;
        f[n++] = i;
    }
    if (n > 0) {
        // The fallback always takes a fresh array of its own size.
        if (table->mkeys) mc_free(table->mkeys);
        table->mkeys = nullptr;
        __atomic_store_n(&table->mkey_num, 0, __ATOMIC_RELAXED);
        store_key(table, f, n);
    } else {
        __atomic_store_n(&table->mkey_num, 0, __ATOMIC_RELAXED);
    }
    mc_free(f);
}
