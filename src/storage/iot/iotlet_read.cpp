// iotlet_read.cpp: reads of an index-organised let: a row's current image, its before
// image through the undo chain, the version the current transaction sees, and the key
// probes of unique and foreign-key checks (rows of a key that count as present).
#include <string.h>

#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "storage/heap/undo_bi.h"
#include "storage/iot/iot_int.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "txn/undo/undo.h"
#include "types/value.h"

using namespace iot;

namespace {

void empty(OMVar* v) { var_clear(v); }

void put_image(OMVar* v, const uint8_t* r, int len) { var_set_bytes(v, r, uint32_t(len)); }

// The writer w as the current transaction sees it.
bool visible(uint64_t w) {
    TransCtl* t = trans();
    return w == t->trans_id || trans_is_visible(t, w);
}

int bi(Store* s, Buffer* b, int blk, int slot, OMVar* out, const uint64_t* bounds) {
    copy_ai_brow(s, b, blk, slot, out);
    const auto* img = static_cast<const uint8_t*>(var_data(out));
    uint64_t p = row_undo(img), w = row_tid(img);
    int rc = bounds ? undo_read_bi_brow(p, w, bounds[0], bounds[1], out) : undo_read_bi_brow(p, w, out);
    // a version before a delete is a live row: the copy may still carry the mark
    if (rc == 1 && var_len(out) > IOT_ROW_HEAD) mark_deleted(static_cast<uint8_t*>(var_data_w(out)), false);
    return rc;
}

}  // namespace

void copy_ai_brow(Store* s, int blk, int slot, uint64_t rid, OMVar* out) {
    if (blk < 0 || blk > store_hot_blk(s)) return empty(out);
    Latch l(iot_repos(s, iot::latch(s, blk, BUF_LATCH_X), blk, slot, rid));
    if (!l.b) return empty(out);
    LRow r = leaf_at(s, blk, l.b->block, slot);
    put_image(out, r.p, r.len);
}

void copy_ai_brow(Store* s, Buffer* b, int blk, int slot, OMVar* out) {
    LRow r = leaf_try(b->block, slot);
    // the caller's latch guard releases the page
    if (!r.p || !iot::is_leaf(b->block) || is_min_row(r.p)) om_raise2(ERR_LVL_ERROR, ERR_EMP_TUP);
    put_image(out, r.p, r.len);
}

int copy_bi_brow(Store* s, Buffer* b, int blk, int slot, OMVar* out) { return bi(s, b, blk, slot, out, nullptr); }

int copy_bi_brow(Store* s, Buffer* b, int blk, int slot, OMVar* out, uint64_t low, uint64_t high) {
    uint64_t bounds[2] = {low, high};
    return bi(s, b, blk, slot, out, bounds);
}

void copy_vi_brow(Store* s, int blk, int slot, uint64_t rid, OMVar* out) {
    if (blk < 0 || blk > store_hot_blk(s)) return empty(out);
    Latch l(iot_repos(s, iot::latch(s, blk, BUF_LATCH_X), blk, slot, rid));
    if (!l.b) return empty(out);
    LRow r = leaf_try(l.b->block, slot);
    if (!r.p || is_min_row(r.p)) return empty(out);
    uint64_t w = row_tid(r.p), undo = row_undo(r.p);
    bool vis = visible(w), del = is_deleted(r.p), has_undo = undo != UNDO_NO_POS;
    if (vis) {
        if (del) return empty(out);
        return put_image(out, r.p, r.len);
    }
    if (!has_undo) {
        if (del) return put_image(out, r.p, r.len);  // an uncommitted delete without undo
        return empty(out);                            // an insert this reader may not see
    }
    int rc = copy_bi_brow(s, l.b, blk, slot, out);
    if (rc < 0) {
        l.release();
        empty(out);
        om_raise2(ERR_LVL_ERROR, ERR_SNAPSHOT_OVERWRITTEN);
    }
    if (rc == 0) empty(out);
}

int key_cmp_brow(const Key* key, const uint8_t* row, int len) {
    if (is_min_row(row)) return 1;
    for (int i = 0; i < key->col_num; i++) {
        const KeyCol& kc = key->cols[i];
        if (kc.bound) return kc.bound;
        const uint8_t* d;
        int cl;
        int rc = row_part(row, len, i, &d, &cl);
        if (rc < 0) return 0;
        const void* kv = var_is_null(&kc.val) ? nullptr : var_data(&kc.val);
        int c = bt::key_cmp_fn(kc.type_id)(kv, kv ? int(var_len(&kc.val)) : 0, rc ? d : nullptr, rc ? cl : 0);
        if (c) return c;
    }
    return 0;
}

bool key_covers_brow(const Key* k, const uint8_t* row, int len) {
    if (!k) return true;
    for (int i = 0; i < k->col_num; i++) {
        const KeyCol& kc = k->cols[i];
        if (kc.bound) return kc.bound > 0;
        if (var_is_null(&kc.val)) return false;
        const uint8_t* d;
        int cl;
        int rc = row_part(row, len, i, &d, &cl);
        if (rc < 0) return false;
        int c = bt::key_cmp_fn(kc.type_id)(var_data(&kc.val), int(var_len(&kc.val)), rc ? d : nullptr, rc ? cl : 0);
        if (c < 0) return false;
        if (c > 0) return true;
    }
    return true;
}

namespace {

int probe(Store* s, const Key* key, int n) {
    Latch l;
    int blk;
    {
        bt::StoreLock g(s, LOCK_IS);
        blk = store_root_blk(s);
        if (blk < 0) return 0;
        if (blk > store_hot_blk(s)) raise_blk(s, blk);
        l.b = iot::latch(s, blk, BUF_LATCH_S);
    }
    for (int level = 0; !iot::is_leaf(l.b->block); level++) {
        int count = blk_slot_count(l.b->block);
        if (count < 1 || level > 40) raise_blk(s, blk);
        int low = 0, high = count - 1;
        while (low < high) {
            int mid = (low + high + 1) / 2;
            bt::PRow r = bt::row_at(s, blk, l.b->block, mid, false);
            bool bad;
            int c = key_cmp_nl(key, r.p, r.len, n, bad);
            if (bad) raise_blk(s, blk);
            if (c > 0) low = mid;
            else high = mid - 1;
        }
        int child = get_i16(bt::row_at(s, blk, l.b->block, high, false).p);
        l.release();
        if (child < 0 || child > store_hot_blk(s)) raise_blk(s, child);
        blk = child;
        l.b = iot::latch(s, blk, BUF_LATCH_S);
    }
    int count = blk_slot_count(l.b->block);
    int low = 0, high = count - 1;
    while (low < high) {
        int mid = (low + high + 1) / 2;
        LRow r = leaf_try(l.b->block, mid);
        if (!r.p) raise_blk(s, blk);
        if (key_cmp_brow(key, r.p, r.len) > 0) low = mid;
        else high = mid - 1;
    }
    int found = 0;
    int slot = high < 0 ? 0 : high;
    for (int hops = 0; hops <= bt::chunk_blocks(); hops++) {
        int k = blk_slot_count(l.b->block);
        for (; slot < k; slot++) {
            LRow r = leaf_try(l.b->block, slot);
            if (!r.p || is_min_row(r.p)) continue;
            int c = key_cmp_brow(key, r.p, r.len);
            if (c > 0) continue;
            if (c < 0) return found;
            if (key_row_present(r.p) && ++found == 2) return found;
        }
        int next = blk_next(l.b->block);
        l.release();
        if (next < 0) return found;
        if (next > store_hot_blk(s)) raise_blk(s, next);
        blk = next;
        slot = 0;
        l.b = iot::latch(s, blk, BUF_LATCH_S);
    }
    raise_blk(s, blk);
}

}  // namespace

bool iot::key_row_present(const uint8_t* r) {
    if (!is_deleted(r)) return true;
    TransCtl* t = trans();
    uint64_t w = row_tid(r);
    // A key check judges by the latest commit, not the statement's snapshot: a key freed
    // by a delete committed since the statement began is free.
    return w != t->trans_id && !trans_write_visible(t, w);
}

int iot::count_key_rows(Store* s, const uint8_t* row, int len, const uint8_t* types, int n) {
    std::vector<uint8_t> mem(size_t(key_size(n)), 0);
    Key* key = reinterpret_cast<Key*>(mem.data());
    key->col_num = n;
    for (int i = 0; i < n; i++) {
        key->cols[i].type_id = types[i];
        const uint8_t* d;
        int cl;
        int r = row_part(row, len, i, &d, &cl);
        if (r < 0) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        if (r == 0) continue;
        // a view into the row: the key lives no longer than this call
        OMVar* v = &key->cols[i].val;
        if (cl <= 8) {
            var_set_bytes(v, d, uint32_t(cl));
        } else {
            v->val.ptr = const_cast<uint8_t*>(d);
            v->len_word = VAR_NOTNULL | VAR_INDIRECT | uint32_t(cl);
        }
    }
    return probe(s, key, n);
}

int iot_check_ukey(Store* s, const Key* key, int n) { return probe(s, key, n); }
int iot_check_fkey(Store* s, const Key* key, int n) { return probe(s, key, n); }

int insert_iot_row_unique(Store* s, BRow* brow, const uint8_t* types, int n, ROWID& rowid, int flags) {
    int rc = insert_iot_row(s, brow, types, n, rowid, flags);
    if (rc != 0) return rc;
    // Of two sessions racing on one key each sees the other's uncommitted row once its own
    // is in, so at least one of them refuses; neither waits, as with a unique B-tree index.
    const uint8_t* row = brow->bytes;
    if (count_key_rows(s, row, iot_row_len(row, ROW_LIMIT + IOT_ROW_HEAD), types, n) > 1) {
        take_back_iot_insert(s, rowid);
        om_raise(ERR_LVL_ERROR, ERR_DUP_VAL_ON_INDEX);
    }
    return 0;
}
