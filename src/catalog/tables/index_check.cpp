// index_check.cpp: the consistency check of a B-tree index across its parts, and the
// largest and smallest keys of an index. Every part is read on the node that holds its
// major copy, through index_part_call_ops
// (catalog/table_ddl/DESIGN-table-ddl.md "Index catalog rows").
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "catalog/tables/index_catalog.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/btree/btree.h"
#include "storage/let/idxlet_clu.h"
#include "storage/gstore/gstore.h"
#include "storage/store/store.h"
#include "types/value.h"

namespace {

// The holder's operations: here when this node holds the part, else by call to it.
int local_check_rows(uint16_t node, uint32_t sto, uint8_t* key_types, int key_num) {
    if (node != my_node_id) return idxlet_clu_ops->check_btlet(node, sto, key_types, key_num);
    Store* s = get_store(sto);
    if (!s) om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    return btlet_check_irows(s, key_types, uint8_t(key_num));
}
void local_max_vals(uint16_t node, uint32_t sto, OMVar* vals, int count) {
    if (node != my_node_id) return idxlet_clu_ops->btlet_max_val(node, sto, vals, count);
    btlet_get_max_val(sto, vals, count);
}
void local_min_vals(uint16_t node, uint32_t sto, OMVar* vals, int count) {
    if (node != my_node_id) return idxlet_clu_ops->btlet_min_val(node, sto, vals, count);
    btlet_get_min_val(sto, vals, count);
}

// A key as bytes per column; a missing entry is NULL.
struct KeyCopy {
    std::vector<std::string> cols;
    std::vector<bool> null;
    bool empty = true;  // the part gave no key at all
};

KeyCopy take_key(const OMVar* vals, int n) {
    KeyCopy k;
    k.cols.resize(size_t(n));
    k.null.assign(size_t(n), true);
    for (int i = 0; i < n; i++) {
        if (var_is_null(&vals[i])) continue;
        k.null[size_t(i)] = false;
        k.cols[size_t(i)].assign(static_cast<const char*>(var_data(&vals[i])), var_len(&vals[i]));
        k.empty = false;
    }
    return k;
}

// Key order of the parts: column by column in each type's ascending order (descending
// columns too: lets keep them ascending), NULL below every value.
int key_cmp_copy(const Index* idx, const KeyCopy& a, const KeyCopy& b) {
    for (int i = 0; i < idx->key_num; i++) {
        bool an = a.null[size_t(i)], bn = b.null[size_t(i)];
        if (an || bn) {
            if (an != bn) return an ? -1 : 1;
            continue;
        }
        TType* t = get_sys_type(TypeID(idx->key_types[i] & 0x7F));
        const std::string &x = a.cols[size_t(i)], &y = b.cols[size_t(i)];
        int c = t && t->cmp ? t->cmp(x.data(), int(x.size()), y.data(), int(y.size())) : x.compare(y);
        if (c) return c < 0 ? -1 : 1;
    }
    return 0;
}

// The key of one part, read by its holder.
KeyCopy part_key(Index* idx, uint32_t gsto, bool max) {
    uint16_t node;
    uint32_t sto, split;
    get_major_info(gsto, node, sto, split);
    std::vector<OMVar> vals(size_t(idx->key_num));
    (max ? index_part_call_ops->max_vals : index_part_call_ops->min_vals)(node, sto, vals.data(), idx->key_num);
    KeyCopy k = take_key(vals.data(), idx->key_num);
    for (OMVar& v : vals) var_clear(&v);
    return k;
}

// The largest (max) or smallest key over every part of every slot, into vals.
void pick_vals(Index* idx, OMVar* vals, int count, bool max) {
    if (count > idx->key_num) count = idx->key_num;
    for (int i = 0; i < count; i++) var_set_null(&vals[i]);
    if (idx->kind != 0 || count <= 0) return;
    KeyCopy best;
    for (int slot = 0; slot < index_slot_count(idx); slot++) {
        std::vector<uint32_t> parts = index_slot_parts(idx, slot);
        // The directory is in key order: the first part with a key from the right end.
        for (size_t n = 0; n < parts.size(); n++) {
            KeyCopy k = part_key(idx, parts[max ? parts.size() - 1 - n : n], max);
            if (k.empty) continue;
            int c = best.empty ? 0 : key_cmp_copy(idx, k, best);
            if (best.empty || (max ? c > 0 : c < 0)) best = k;
            break;
        }
    }
    if (best.empty) return;
    for (int i = 0; i < count; i++)
        if (!best.null[size_t(i)])
            var_set_bytes(&vals[i], best.cols[size_t(i)].data(), uint32_t(best.cols[size_t(i)].size()));
}

}  // namespace

std::vector<uint32_t> index_slot_parts(Index* idx, int slot) {
    IdxPartSlot& s = idx->slots[slot];
    pthread_rwlock_t* lk = idx_slot_lock(&s);
    pthread_rwlock_rdlock(lk);
    std::vector<uint32_t> out;
    for (int i = 0; i < s.count; i++) out.push_back(btlet_gsto(s.dir[i]));
    pthread_rwlock_unlock(lk);
    return out;
}

int index_slot_count(const Index* idx) {
    if (!idx->slots) return 0;
    int p = idx->PARTI_NUM < 1 ? 1 : idx->PARTI_NUM;
    int s = idx->SUBPARTI_NUM < 1 ? 1 : idx->SUBPARTI_NUM;
    return p * s;
}

const IndexPartCallOps index_part_call_ops_default = {local_check_rows, local_max_vals, local_min_vals};
const IndexPartCallOps* index_part_call_ops = &index_part_call_ops_default;

IndexCheckResult check_index(Index* idx) {
    IndexCheckResult res{};
    const char* name = idx->name ? idx->name : "";
    if (idx->kind != 0) return res;
    printf("check index %s(%d) of table %d\r\n", name, idx->index_id, idx->table_id);
    for (int slot = 0; slot < index_slot_count(idx); slot++) {
        std::vector<uint32_t> parts = index_slot_parts(idx, slot);
        KeyCopy prev_max;
        uint32_t prev_gsto = 0;
        for (uint32_t gsto : parts) {
            uint16_t node;
            uint32_t sto, split;
            get_major_info(gsto, node, sto, split);
            int rows = index_part_call_ops->check_rows(node, sto, idx->key_types, idx->key_num);
            res.parts++;
            res.rows += rows;
            printf("  slot=%d,gsto_no=%u,node=%d,sto_no=%u,rows=%d\r\n", slot, gsto, int(node), sto, rows);
            KeyCopy lo = part_key(idx, gsto, false);
            // A part's keys all lie above the previous part's: the directory sends a key
            // to the last part whose lowest key is not above it.
            if (!lo.empty && !prev_max.empty && key_cmp_copy(idx, prev_max, lo) > 0) {
                res.order_errors++;
                printf("Btree part order error: index=%s,slot=%d,gsto_no=%u,prev_gsto_no=%u\r\n", name, slot, gsto,
                       prev_gsto);
            }
            KeyCopy hi = part_key(idx, gsto, true);
            if (!hi.empty) {
                prev_max = hi;
                prev_gsto = gsto;
            }
        }
    }
    printf("check index %s end: parts=%d,rows=%lld,order_errors=%d\r\n", name, res.parts, res.rows,
           res.order_errors);
    fflush(stdout);
    return res;
}

void pick_field_max_vals(Index* idx, OMVar* vals, int count) { pick_vals(idx, vals, count, true); }
void pick_field_min_vals(Index* idx, OMVar* vals, int count) { pick_vals(idx, vals, count, false); }
