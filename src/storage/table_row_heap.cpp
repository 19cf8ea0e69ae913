// table_row_heap.cpp: row insert, update and delete on heap tables of one unpartitioned
// store chain, with their B-tree index entries, and the visible-row readers the
// executor's internal scans use. Design: storage/README.md ("Table rows").
#include <string.h>

#include "core/cluster_facts.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/memctx.h"
#include "nodes/list.h"
#include "storage/btree/btidx.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/gstore.h"
#include "storage/heap.h"
#include "storage/heap_int.h"
#include "storage/store.h"
#include "storage/table.h"
#include "storage/table_row.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

void raise_heap_rc(int rc) {
    if (rc == HEAP_NOT_MAJOR) om_raise2(ERR_LVL_ERROR, E_1132);
    if (rc == HEAP_GONE) om_raise2(ERR_LVL_ERROR, E_802);
    om_raise2(ERR_LVL_ERROR, rc);
}

// Cells of two records of one table differ in the columns of the index key.
bool key_changed(Index* idx, Record* a, Record* b) {
    for (int i = 0; i < idx->key_num; i++) {
        int f = idx->cols[i].field_no;
        if (f < 0 || f >= a->n_cols || f >= b->n_cols) return true;
        const OMVar *x = &a->cols[f], *y = &b->cols[f];
        if (var_is_null(x) != var_is_null(y)) return true;
        if (var_is_null(x)) continue;
        if (var_len(x) != var_len(y) || memcmp(var_data(x), var_data(y), var_len(x)) != 0) return true;
    }
    return false;
}

// An uncompressed image: a compressed one is unpacked into a cell of its own that
// replaces out's value.
void plain_image(OMVar* out) {
    const uint8_t* img = static_cast<const uint8_t*>(var_data(out));
    if (!tup_compressed(img)) return;
    OMVar plain{};
    if (row_decompress(reinterpret_cast<Row*>(const_cast<uint8_t*>(img)), int(var_len(out)), &plain) != 0) {
        var_clear(&plain);
        om_raise(ERR_LVL_SYSEX, E_928);
    }
    var_clear(out);
    *out = plain;
}

}  // namespace

Store* heap_major_store(uint32_t gsto) {
    uint16_t node = 0;
    uint32_t sto = 0, split = 0;
    get_major_info(gsto, node, sto, split);
    if (node != my_node_id) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    Store* s = get_store(sto);
    if (!s) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
    return s;
}

ROWID insert_table_row(Table* table, Record* rec, int flags) {
    MemCtx* mem = curr_mem();
    Row* row = make_heap_row(mem, table, rec, false);
    uint32_t tail = get_tail_gstore(table->gsto_no, nullptr);
    if (!tail) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
    ROWID rowid{};
    for (;;) {
        int rc = insert_heap_row(heap_major_store(tail), row, table->pct_free, rowid, flags);
        if (rc == HEAP_OK) break;
        if (rc != HEAP_NO_ROOM) raise_heap_rc(rc);
        // Two inserters meeting a full tail append one store: the later one is answered
        // with the tail the earlier one made.
        uint32_t next = append_gstore(table->gsto_no, tail, nullptr);
        if (!next) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
        tail = next;
    }
    mc_free(row);
    for (List* c = table->indexes; c; c = lnext(c))
        insert_btidx(static_cast<Index*>(lfirst(c)), rec, (long long)rowid.addr, false);
    return rowid;
}

void update_table_row(Table* table, ROWID rowid, Record* old_rec, Record* new_rec, bool, int flags) {
    Store* s = heap_major_store(piece_sto(rowid.addr));
    for (int i = 0; i < new_rec->n_cols; i++) new_rec->cols[i].buf_word |= VAR_COL_CHANGED;
    int rc = update_heap_row(s, piece_blk(rowid.addr), piece_slot(rowid.addr), new_rec, flags);
    if (rc != HEAP_OK) raise_heap_rc(rc);
    for (List* c = table->indexes; c; c = lnext(c)) {
        Index* idx = static_cast<Index*>(lfirst(c));
        if (!key_changed(idx, old_rec, new_rec)) continue;
        delete_btidx(idx, old_rec, (long long)rowid.addr);
        insert_btidx(idx, new_rec, (long long)rowid.addr, false);
    }
}

void delete_table_row(Table* table, ROWID rowid, Record* old_rec, int flags) {
    Store* s = heap_major_store(piece_sto(rowid.addr));
    int rc = delete_heap_row(s, piece_blk(rowid.addr), piece_slot(rowid.addr), flags);
    if (rc != HEAP_OK) raise_heap_rc(rc);
    for (List* c = table->indexes; c; c = lnext(c))
        delete_btidx(static_cast<Index*>(lfirst(c)), old_rec, (long long)rowid.addr);
}

namespace {

// The row of a slot as next_visible_heap_row reads it; false when there is none.
bool read_slot(Store* s, int blk, int slot, OMVar* out, bool current) {
    if (current) {
        HeapBuf hb(heap_lock_blk(s, blk, BUF_LATCH_S));
        int len;
        uint8_t* t = heap_slot_tup(hb.b->block, slot, &len);
        if (!t || tup_deleted(t)) return false;
        copy_ai_row(s, hb.b, short(slot), out);
    } else {
        copy_vi_row(s, short(blk), short(slot), out);
    }
    if (var_is_null(out)) return false;
    plain_image(out);
    return true;
}

}  // namespace

bool next_visible_heap_row(Store* s, int& blk, int& slot, OMVar* out, bool current) {
    for (; blk <= s->HOT_BLK_NO; blk++, slot = -1) {
        int slots = 0;
        {
            HeapBuf hb(heap_lock_blk(s, blk, BUF_LATCH_S));
            if (blk_type(hb.b->block) == BLK_HEAP) slots = blk_slot_count(hb.b->block);
        }
        while (++slot < slots)
            if (read_slot(s, blk, slot, out, current)) return true;
    }
    return false;
}

bool read_visible_heap_row(ROWID rowid, OMVar* out, bool current) {
    Store* s = heap_major_store(piece_sto(rowid.addr));
    int blk = piece_blk(rowid.addr);
    if (blk < 0 || blk > s->HOT_BLK_NO) return false;
    return read_slot(s, blk, piece_slot(rowid.addr), out, current);
}
