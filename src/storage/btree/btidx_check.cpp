// btidx_check.cpp: unique and foreign-key checks through a B-tree index: the lets that
// may hold a key give the positions of its rows, and the heap holders of those rows
// count the live ones.
#include <stdlib.h>

#include <optional>
#include <vector>

#include "storage/btree/btidx.h"
#include "storage/btree/btidx_int.h"
#include "storage/btree/btlet_int.h"
#include "storage/gstore/gstore.h"
#include "storage/let/let_lookup.h"
#include "storage/table/remote_row_seam.h"
#include "storage/store/store.h"
#include "storage/table/table_row_seam.h"

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/block/row.h"
#include "storage/heap/heap.h"
#include "txn/lock/lock.h"
#include "types/composite/composite.h"

namespace {

// The slot of a key; false when it falls in no partition and the check answers 0.
bool key_slot(Index* idx, Key* key, bool fkey, int& slot) {
    slot = 0;
    if (!idx->PARTI_TYPE) return true;
    int p = idx_parti_ops->parti_no_key(idx, key);
    if (p < 0 || p >= idx->PARTI_NUM) {
        if (fkey || idx->auto_parti) return false;
        om_raise2(ERR_LVL_ERROR, ERR_ROW_NO_PARTITION);
    }
    if (!idx->SUBPARTI_TYPE) {
        slot = p * (idx->SUBPARTI_NUM > 0 ? idx->SUBPARTI_NUM : 1);
        return true;
    }
    int sp = idx_parti_ops->subparti_no_key(idx, key);
    if (sp < 0 || sp >= idx->SUBPARTI_NUM) {
        if (fkey) return false;
        om_raise2(ERR_LVL_ERROR, ERR_SUBPART_NOT_LOCATED);
    }
    slot = sp + p * idx->SUBPARTI_NUM;
    return true;
}

// The lets that may hold the key; the partition lock is given back before any row is
// examined.
Tablet* lets_of(Index* idx, Key* key, bool fkey, int& count) {
    count = 0;
    if (!idx->valid) om_raise(ERR_LVL_ERROR, ERR_PK_INDEX_UNUSABLE, idx->name ? idx->name : "");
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

bool has_key_expr(const Index* idx) {
    for (int i = 0; i < idx->key_num; i++)
        if (idx->cols[i].expr) return true;
    return false;
}

// Does a stored heap row give the index this key? The row's key is computed as its entry
// was: key expressions evaluated over the row, plain columns read from it.
bool row_gives_key(Index* idx, Row* row, int len, Key* key) {
    btidx::RowRecord rec(btidx::heap_row_record(row, len));
    for (int i = 0; i < key->col_num && i < idx->key_num; i++) {
        KeyCol& kc = key->cols[i];
        if (kc.bound != 0 || var_is_null(&kc.val)) return false;
        RawCmpFn cmp = bt::key_cmp_fn(kc.type_id);
        if (!cmp) return false;
        OMVar tmp{};
        struct Free {
            OMVar* v;
            ~Free() { var_clear(v); }
        } f{&tmp};
        const IdxCol& c = idx->cols[i];
        const OMVar* v = &tmp;
        if (c.expr) idx_expr_ops->eval(c.expr, rec.get(), &tmp);
        else if (c.field_no >= 0 && c.field_no < rec.get()->n_cols) v = &rec.get()->cols[c.field_no];
        else return false;
        if (var_is_null(v) || cmp(var_data(&kc.val), int(var_len(&kc.val)), var_data(v), int(var_len(v))) != 0)
            return false;
    }
    return true;
}

// The live rows of a unique index with key expressions: the holder cannot compute the
// key, so the rows are tested here (a store of another node through copies of its rows,
// each judged as it stands).
int count_live_computed(Index* idx, XVector1K<long long>& list, int i, int j, uint16_t node, uint32_t sto, Key* key) {
    if (node == my_node_id) {
        Store* s = get_store(sto);
        if (!s) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
        return heap_count_rows(s, list, i, j, [&](Row* r, int len) { return row_gives_key(idx, r, len, key); });
    }
    int sum = 0;
    OMVar img{};
    struct Free {
        OMVar* v;
        ~Free() { var_clear(v); }
    } f{&img};
    for (int k = i; k < j; k++) {
        uint64_t a = uint64_t(list[k]);
        var_clear(&img);
        row_road_ops->rfc_copy_heap_row(node, sto, short(uint16_t(a >> 16)), short(uint16_t(a)), &img, false);
        if (var_is_null(&img) || tup_deleted(static_cast<const uint8_t*>(var_data(&img)))) continue;
        if (row_gives_key(idx, reinterpret_cast<Row*>(var_data_w(&img)), int(var_len(&img)), key)) sum++;
    }
    return sum;
}

// Live rows with the key over the sorted positions, one heap store at a time (on the
// node of its major copy); for a foreign key the number of stores that hold one.
int count_live(Index* idx, XVector1K<long long>& list, Key* key, int* fields, bool fkey) {
    const bool computed = !fkey && has_key_expr(idx);
    int sum = 0, n = list.size();
    for (int i = 0; i < n;) {
        uint32_t g = uint32_t(uint64_t(list[i]) >> 32);
        int j = i;
        while (j < n && uint32_t(uint64_t(list[j]) >> 32) == g) j++;
        uint16_t node;
        uint32_t sto, split;
        get_major_info(g, node, sto, split);
        if (computed) {
            sum += count_live_computed(idx, list, i, j, node, sto, key);
        } else if (node != my_node_id) {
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
    int r = count_live(idx, list, key, fields, fkey);
    list.clear();
    return r;
}

// A Key of the record's values of the given columns for a scope, in curr_mem(): shallow
// cells of the record, and the values of key expressions (a column number below 0 at a
// position whose key column is one) evaluated over the record and owned here.
class RecordKey {
public:
    RecordKey(Index* idx, Record* rec, int* key_cols, int count) {
        k_ = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(count))));
        k_->col_num = count;
        for (int i = 0; i < count; i++) {
            k_->cols[i].type_id = i < idx->key_num ? idx->cols[i].type_id : 0;
            if (key_cols[i] < 0 && i < idx->key_num && idx->cols[i].expr) {
                owned_.push_back(i);
                idx_expr_ops->eval(idx->cols[i].expr, rec, &k_->cols[i].val);
                continue;
            }
            if (key_cols[i] < 0 || key_cols[i] >= rec->n_cols) {
                clear();
                om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
            }
            k_->cols[i].val = rec->cols[key_cols[i]];
        }
    }
    ~RecordKey() { clear(); }
    RecordKey(const RecordKey&) = delete;
    RecordKey& operator=(const RecordKey&) = delete;
    Key* get() const { return k_; }

private:
    void clear() {
        if (!k_) return;
        for (int i : owned_) var_clear(&k_->cols[i].val);
        mc_free(k_);
        k_ = nullptr;
    }
    Key* k_ = nullptr;
    std::vector<int> owned_;
};

}  // namespace

int btidx_check_unique(Index* idx, Key* key, int* fields, long long own) { return check(idx, key, fields, own, false); }

int btidx_check_unique(Index* idx, Record* rec, int* key_cols, int* fields, int count) {
    RecordKey k(idx, rec, key_cols, count);
    return check(idx, k.get(), fields, -1, false);
}

int btidx_check_fkey(Index* idx, Key* key, int* fields) { return check(idx, key, fields, -1, true); }

int btidx_check_fkey(Index* idx, Record* rec, int* key_cols, int* fields, int count) {
    RecordKey k(idx, rec, key_cols, count);
    return check(idx, k.get(), fields, -1, true);
}

int btidx_check_unique(Index* idx, SRow* row, int len, int* key_cols, int* fields, int count) {
    btidx::RowRecord rec(row, len);
    return btidx_check_unique(idx, rec.get(), key_cols, fields, count);
}

int btidx_check_fkey(Index* idx, SRow* row, int len, int* key_cols, int* fields, int count) {
    btidx::RowRecord rec(row, len);
    return btidx_check_fkey(idx, rec.get(), key_cols, fields, count);
}

bool btidx_batch_keys_absent(Index* idx, Record** recs, BtLRow** rows, int n, int* key_cols) {
    if (!idx->valid || idx->PARTI_TYPE || idx->auto_parti || has_key_expr(idx)) return false;
    bt::Cmp c;
    c.init(idx->key_types, idx->key_num);
    auto keyed = [&](int i) {
        if (!rows[i]) return false;
        for (int k = 0; k < idx->key_num; k++)
            if (key_cols[k] < 0 || key_cols[k] >= recs[i]->n_cols || var_is_null(&recs[i]->cols[key_cols[k]]))
                return false;
        return true;
    };
    auto cmp = [&](int x, int y) {
        bool bad = false;
        const uint8_t *a = rows[x]->bytes, *b = rows[y]->bytes;
        return bt::cmp_rows(c, a, abs(bt::get_i16(a + 8)), b, abs(bt::get_i16(b + 8)), BTL_HEAD, bad);
    };
    int lo = -1, hi = -1;
    for (int i = 0; i < n; i++) {
        if (!keyed(i)) continue;
        if (lo < 0 || cmp(i, lo) < 0) lo = i;
        if (hi < 0 || cmp(i, hi) > 0) hi = i;
    }
    if (lo < 0) return true;
    try {
        RecordKey low(idx, recs[lo], key_cols, idx->key_num), high(idx, recs[hi], key_cols, idx->key_num);
        int cl = 0, ch = 0;
        Tablet* a = pick_btlets(idx, 0, low.get(), cl, 0, true);
        Tablet* b = pick_btlets(idx, 0, high.get(), ch, 0, true);
        bool one = cl == 1 && ch == 1 && a[0].node_id == my_node_id && b[0].node_id == my_node_id &&
                   a[0].sto_no == b[0].sto_no;
        uint32_t sto = one ? a[0].sto_no : 0;
        if (a) mc_free(a);
        if (b) mc_free(b);
        if (!one) return false;
        Store* s = get_store(sto);
        if (!s) return false;
        return !btlet_has_live_between(s, low.get(), high.get(), idx->key_num);
    } catch (OMEx1&) {
        // each row's own check meets the failure in its turn
        clear_error_record();
        return false;
    }
}

int get_uk_conflict_rowid(Index* idx, int key_num, int* key_cols, Record* rec, XVector1K<long long>& positions) {
    RecordKey key(idx, rec, key_cols, key_num);
    Key* k = key.get();
    int count = 0;
    Tablet* lets = lets_of(idx, k, false, count);
    collect(idx, lets, count, k, -1, positions);
    if (lets) mc_free(lets);
    int r = 0;
    if (positions.size() > 0) {
        sort_rowpos_tab(positions);
        distinct_rowpos_tab(positions);
        r = count_live(idx, positions, k, key_cols, false);
    }
    return r;
}
