// btidx_check.cpp: unique and foreign-key checks through a B-tree index: the lets that
// may hold a key give the positions of its rows, and the heap holders of those rows
// count the live ones.
#include <optional>

#include "storage/btree/btidx.h"
#include "storage/btree/btidx_int.h"
#include "storage/gstore.h"
#include "storage/let_lookup.h"
#include "storage/remote_row_seam.h"
#include "storage/store.h"

#include "core/cluster_facts.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/memctx.h"
#include "txn/lock.h"
#include "types/composite/composite.h"

namespace {

// The slot of a key; false when it falls in no partition and the check answers 0.
bool key_slot(Index* idx, Key* key, bool fkey, int& slot) {
    slot = 0;
    if (!idx->PARTI_TYPE) return true;
    int p = idx_parti_ops->parti_no_key(idx, key);
    if (p < 0 || p >= idx->PARTI_NUM) {
        if (fkey || idx->auto_parti) return false;
        om_raise2(ERR_LVL_ERROR, E_1142);
    }
    if (!idx->SUBPARTI_TYPE) {
        slot = p * (idx->SUBPARTI_NUM > 0 ? idx->SUBPARTI_NUM : 1);
        return true;
    }
    int sp = idx_parti_ops->subparti_no_key(idx, key);
    if (sp < 0 || sp >= idx->SUBPARTI_NUM) {
        if (fkey) return false;
        om_raise2(ERR_LVL_ERROR, E_1143);
    }
    slot = sp + p * idx->SUBPARTI_NUM;
    return true;
}

// The lets that may hold the key; the partition lock is given back before any row is
// examined.
Tablet* lets_of(Index* idx, Key* key, bool fkey, int& count) {
    count = 0;
    if (!idx->valid) om_raise(ERR_LVL_ERROR, E_56, idx->name ? idx->name : "");
    std::optional<btidx::PartiLock> pl;
    if (idx->auto_parti) pl.emplace(idx);
    int slot;
    if (!key_slot(idx, key, fkey, slot)) return nullptr;
    return pick_btlets(idx, slot, key, count, 0, true);
}

// Positions of the entries equal to the key, in let order; with an own row, up to its
// entry only.
void collect(Index* idx, Tablet* lets, int count, Key* key, long long own, XVector1K<long long>& out) {
    for (int i = 0; i < count; i++) {
        if (lets[i].node_id != my_node_id) {
            if (let_lookup_ops->bt_rowposs(lets[i].node_id, lets[i].sto_no, key, idx->key_num, own, out)) break;
            continue;
        }
        Store* s = get_store(lets[i].sto_no);
        if (!s) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
        if (btlet_get_rowposs(s, key, idx->key_num, own, out)) break;
    }
}

// Live rows with the key over the sorted positions, one heap store at a time (on the
// node of its major copy); for a foreign key the number of stores that hold one.
int count_live(XVector1K<long long>& list, Key* key, int* fields, bool fkey) {
    int sum = 0, n = list.size();
    for (int i = 0; i < n;) {
        uint32_t g = uint32_t(uint64_t(list[i]) >> 32);
        int j = i;
        while (j < n && uint32_t(uint64_t(list[j]) >> 32) == g) j++;
        uint16_t node;
        uint32_t sto, split;
        get_major_info(g, node, sto, split);
        if (node != my_node_id) {
            if (fkey) sum += remote_row_ops->rfc_heap_chk_fk(node, sto, list, i, j, key, fields) ? 1 : 0;
            else sum += remote_row_ops->rfc_heap_chk_uk(node, sto, list, i, j, key, fields);
        } else if (fkey) {
            sum += idx_heap_ops->check_fkey(sto, list, i, j, key, fields) ? 1 : 0;
        } else {
            sum += idx_heap_ops->check_ukey(sto, list, i, j, key, fields);
        }
        i = j;
    }
    return sum;
}

int check(Index* idx, Key* key, int* fields, long long own, bool fkey) {
    int count = 0;
    Tablet* lets = lets_of(idx, key, fkey, count);
    if (count <= 0) return 0;
    XVector1K<long long> list;
    collect(idx, lets, count, key, fkey ? -1 : own, list);
    mc_free(lets);
    sort_rowpos_tab(list);
    distinct_rowpos_tab(list);
    int r = count_live(list, key, fields, fkey);
    list.clear();
    return r;
}

// A Key of the record's values of the given columns (shallow cells), in curr_mem().
Key* record_key(Index* idx, Record* rec, int* key_cols, int count) {
    auto* k = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(count))));
    k->col_num = count;
    for (int i = 0; i < count; i++) {
        if (key_cols[i] < 0 || key_cols[i] >= rec->n_cols) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        k->cols[i].type_id = i < idx->key_num ? idx->cols[i].type_id : 0;
        k->cols[i].val = rec->cols[key_cols[i]];
    }
    return k;
}

}  // namespace

int btidx_check_unique(Index* idx, Key* key, int* fields, long long own) { return check(idx, key, fields, own, false); }

int btidx_check_unique(Index* idx, Record* rec, int* key_cols, int* fields, int count) {
    Key* k = record_key(idx, rec, key_cols, count);
    int r = check(idx, k, fields, -1, false);
    mc_free(k);
    return r;
}

int btidx_check_fkey(Index* idx, Key* key, int* fields) { return check(idx, key, fields, -1, true); }

int btidx_check_fkey(Index* idx, Record* rec, int* key_cols, int* fields, int count) {
    Key* k = record_key(idx, rec, key_cols, count);
    int r = check(idx, k, fields, -1, true);
    mc_free(k);
    return r;
}

int btidx_check_unique(Index* idx, SRow* row, int len, int* key_cols, int* fields, int count) {
    btidx::RowRecord rec(row, len);
    return btidx_check_unique(idx, rec.get(), key_cols, fields, count);
}

int btidx_check_fkey(Index* idx, SRow* row, int len, int* key_cols, int* fields, int count) {
    btidx::RowRecord rec(row, len);
    return btidx_check_fkey(idx, rec.get(), key_cols, fields, count);
}

int get_uk_conflict_rowid(Index* idx, int key_num, int* key_cols, Record* rec, XVector1K<long long>& positions) {
    Key* k = record_key(idx, rec, key_cols, key_num);
    int count = 0;
    Tablet* lets = lets_of(idx, k, false, count);
    collect(idx, lets, count, k, -1, positions);
    if (lets) mc_free(lets);
    int r = 0;
    if (positions.size() > 0) {
        sort_rowpos_tab(positions);
        distinct_rowpos_tab(positions);
        r = count_live(positions, k, key_cols, false);
    }
    mc_free(k);
    return r;
}
