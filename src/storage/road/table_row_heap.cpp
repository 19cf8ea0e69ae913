// table_row_heap.cpp: the heap part of the row roads: partition routing, the global
// store that takes a row (chain tail or hot-spot rotation, the chain grown when full,
// 1132 answers retried), index entries, the bulk import, rows read by address, the
// stream-sync task, and the visible-row readers of the executor's internal scans.
// Design: storage/table/DESIGN-tables.md ("Table rows").
#include <string.h>
#include <unistd.h>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/threads/thd_entry.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/fulltext/ftidx.h"
#include "storage/rtree/rtidx.h"
#include "storage/btree/btidx.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/gstore/gstore.h"
#include "storage/heap/heap.h"
#include "storage/heap/heap_page.h"
#include "storage/store/store.h"
#include "storage/table/table.h"
#include "storage/table/table_check.h"
#include "storage/table/table_row.h"
#include "storage/road/table_row_int.h"
#include "storage/table/table_row_seam.h"
#include "storage/road/table_row_test_hooks.h"
#include "txn/lock/lock.h"
#include "types/composite/composite.h"
#include "types/value.h"

int (*row_store_fault)(int op, uint32_t gsto) = nullptr;

namespace {

// A positive store answer the road does not handle itself.
[[noreturn]] void raise_heap_rc(int rc) {
    om_raise2(ERR_LVL_ERROR, rc);
    throw_ex(ERR_LVL_ERROR, rc);
}

// An uncompressed image: a compressed one is unpacked into a cell of its own that
// replaces out's value.
void plain_image(OMVar* out) {
    const uint8_t* img = static_cast<const uint8_t*>(var_data(out));
    if (!tup_compressed(img)) return;
    OMVar plain{};
    if (row_decompress(reinterpret_cast<Row*>(const_cast<uint8_t*>(img)), int(var_len(out)), &plain) != 0) {
        var_clear(&plain);
        om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
    }
    var_clear(out);
    *out = plain;
}

int fault(int op, uint32_t gsto) { return row_store_fault ? row_store_fault(op, gsto) : 0; }

// The local store of a major copy on this node; ERR_STORE_SWITCHING at level 7 while it is not open.
Store* local_store(uint32_t sto) {
    Store* s = get_store(sto);
    if (!s) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    return s;
}

// One store insert (or import) on the major copy of gsto.
int store_insert(uint32_t gsto, Row* row, int pct, ROWID& rowid, int flags, bool import) {
    uint16_t node = 0;
    uint32_t sto = 0, split = 0;
    get_major_info(gsto, node, sto, split);
    if (int rc = fault(import ? ROW_OP_IMPORT : ROW_OP_INSERT, gsto)) return rc;
    if (node == my_node_id) {
        Store* s = local_store(sto);
        return import ? import_heap_row(s, row, pct, rowid, flags) : insert_heap_row(s, row, pct, rowid, flags);
    }
    return import ? row_road_ops->rfc_import_heap_row(node, sto, row, pct, rowid, flags)
                  : row_road_ops->rfc_insert_heap_row(node, sto, row, pct, rowid, flags);
}

// Waits before the next try against a copy that was not the major one: the global store
// is read again from its master; after the last try, ERR_NOT_MAJOR_COPY.
void wait_major(uint32_t gsto, int& tries) {
    if (++tries >= ROW_MAJOR_RETRIES) om_raise2(ERR_LVL_ERROR, ERR_NOT_MAJOR_COPY);
    sleep_us(ROW_MAJOR_WAIT_MS * 1000);
    reget_gstore(gsto);
}

// The store slot of a record (or built row): partition x sub-partitions + sub-partition.
int row_slot(Table* t, Record* rec, Row* row, int len) {
    if (t->parti_type == 0) return 0;
    int p = rec ? row_road_ops->parti_no(t, rec) : row_road_ops->parti_no_row(t, row, len);
    if (p < 0 || p >= t->parti_num) om_raise2(ERR_LVL_ERROR, ERR_ROW_NO_PARTITION);
    if (t->parti_online && !(t->parti_online[p / 8] & (1u << (p % 8))))
        om_raise(ERR_LVL_ERROR, ERR_PART_NOT_ONLINE, t->parti_names && t->parti_names[p] ? t->parti_names[p] : "");
    int subs = t->subparti_num > 0 ? t->subparti_num : 1;
    int sp = 0;
    if (t->subparti_type != 0) {
        sp = rec ? row_road_ops->subparti_no(t, rec) : row_road_ops->subparti_no_row(t, row, len);
        if (sp < 0 || sp >= subs) om_raise2(ERR_LVL_ERROR, ERR_SUBPART_NOT_LOCATED);
    }
    return p * subs + sp;
}

// The table's cluster-wide lock of automatic partitioning, held in mode S around a heap
// insert; on a raise it stays with the transaction.
struct AutoPartiLock {
    uint64_t id = 0;
    explicit AutoPartiLock(Table* t) {
        if (!t->auto_parti_type) return;
        id = 0xC000000000000000ull | uint64_t(uint32_t(t->hdr.db_id)) << 32 | uint32_t(t->hdr.obj_id);
        glock(id, LOCK_S, -1);
    }
    void release() {
        if (id) gunlock(id, LOCK_S);
    }
    void take() {
        if (id) glock(id, LOCK_S, -1);
    }
};

// The value of the one partition-key column of a record or built row, copied into out;
// false when it is NULL.
bool parti_key_value(Table* t, Record* rec, Row* row, int len, OMVar* out) {
    if (t->parti_key_num != 1 || !t->parti_keys) return false;
    int f = t->parti_keys[0];
    if (rec) {
        if (f < 0 || f >= rec->n_cols) return false;
        const OMVar* c = &rec->cols[f];
        if (var_is_null(c)) return false;
        var_set_bytes(out, var_data(c), var_len(c));
        return true;
    }
    if (len < HEAP_ROW_HEAD + 2) om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
    OMVar unpacked{};
    const uint8_t* bytes = row->bytes;
    int n = len;
    if (bytes[HEAP_ROW_HEAD] & SROW_COMPRESSED) {
        if (row_decompress(row, len, &unpacked) == ROW_CORRUPT) om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
        bytes = static_cast<const uint8_t*>(var_data(&unpacked));
        n = int(var_len(&unpacked));
    }
    const uint8_t* d = nullptr;
    int dl = 0;
    int r = srow_get_col(reinterpret_cast<const SRow*>(bytes + HEAP_ROW_HEAD), n - HEAP_ROW_HEAD, f, &d, &dl);
    if (r == 1) var_set_bytes(out, d, uint32_t(dl));
    var_clear(&unpacked);
    if (r == ROW_CORRUPT) om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
    return r == 1;
}

// row_slot, but a row past the last bound of a table with automatic interval partitions
// first gets its partition. The adder takes the automatic-partition lock exclusively, so
// this insert's shared hold is given up meanwhile and taken again before routing anew.
int route_row(Table* t, Record* rec, Row* row, int len, AutoPartiLock& lk) {
    if (t->auto_parti_type && t->parti_type != 0) {
        int p = rec ? row_road_ops->parti_no(t, rec) : row_road_ops->parti_no_row(t, row, len);
        OMVar key{};
        if (p < 0 && parti_key_value(t, rec, row, len, &key)) {
            lk.release();
            try {
                (void)auto_parti_ops->add_parti(t, &key);
            } catch (...) {
                var_clear(&key);
                throw;
            }
            var_clear(&key);
            lk.take();
        }
    }
    return row_slot(t, rec, row, len);
}

// The store of a chain that last took a row once its tail was full, by the chain's first
// global store: only a hint, read and written without a lock.
constexpr int CHAIN_HINTS = 1024;
struct ChainHint {
    uint32_t first, target;
};
ChainHint chain_hints[CHAIN_HINTS];

uint32_t hint_of(uint32_t first) {
    ChainHint h;
    __atomic_load(&chain_hints[first % CHAIN_HINTS], &h, __ATOMIC_RELAXED);
    return h.first == first ? h.target : 0;
}
void set_hint(uint32_t first, uint32_t target) {
    ChainHint h{first, target};
    __atomic_store(&chain_hints[first % CHAIN_HINTS], &h, __ATOMIC_RELAXED);
}

// A full store of the chain: another global store of it that takes what place takes
// (the space of its deleted rows taken back), tried before one is appended; 0 when none.
// place answers as store_insert; 1132 and 47 pass on to the next store.
template <class Place>
uint32_t place_in_chain(uint32_t first, uint32_t full, Place place) {
    uint32_t hint = hint_of(first);
    if (hint && hint != full) {
        int rc = place(hint);
        if (rc == HEAP_OK) return hint;
        if (rc != HEAP_NO_ROOM && rc != HEAP_NOT_MAJOR) raise_heap_rc(rc);
    }
    for (uint32_t n = first; n; n = get_next_gstore(n, nullptr)) {
        if (n == full || n == hint) continue;
        int rc = place(n);
        if (rc == HEAP_OK) {
            set_hint(first, n);
            return n;
        }
        if (rc != HEAP_NO_ROOM && rc != HEAP_NOT_MAJOR) raise_heap_rc(rc);
    }
    return 0;
}

// Stores row in the slot's chain: at the tail, or rotating over the insert control's
// last n global stores; a full tail is followed by an earlier store that has taken back
// the space of its deleted rows, else by one appended global store.
ROWID store_heap_row(Table* t, int slot, Row* row, int flags, bool import) {
    uint32_t first = t->gsto_nos ? t->gsto_nos[slot] : t->gsto_no;
    if (!first) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    InsertCtl* ctl = (!import && t->hotspot_num > 1 && t->insert_ctls) ? t->insert_ctls[slot] : nullptr;
    pthread_mutex_t* m = &__op_mutex2[first & 0x7F];
    uint32_t target = 0;
    int entry = 0;
    if (ctl && ctl->count > 0) {
        MutexGuard g(m);
        entry = int(uint32_t(ctl->cursor++) % uint32_t(ctl->count));
        target = ctl->stores[entry];
    } else {
        ctl = nullptr;
        target = get_tail_gstore(first, nullptr);
        if (!target) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    }
    ROWID rowid{};
    int tries = 0;
    for (;;) {
        int rc = store_insert(target, row, t->pct_free, rowid, flags, import);
        if (rc == HEAP_OK) return rowid;
        if (rc == HEAP_NOT_MAJOR) {
            wait_major(target, tries);
            continue;
        }
        if (rc != HEAP_NO_ROOM) raise_heap_rc(rc);
        uint32_t next = 0;
        if (ctl) {
            // Threads that meet one full entry append one global store: the first
            // replaces the entry, the others take what it put there.
            MutexGuard g(m);
            if (ctl->stores[entry] == target)
                ctl->stores[entry] = next = append_gstore(first, get_tail_gstore(first, nullptr), nullptr);
            else next = ctl->stores[entry];
        } else {
            if (place_in_chain(first, target, [&](uint32_t n) {
                    return store_insert(n, row, t->pct_free, rowid, flags, import);
                }))
                return rowid;
            // Two inserters meeting one full tail make one store: the later one is
            // answered with the tail the earlier one appended.
            next = append_gstore(first, import ? target : get_tail_gstore(first, nullptr), nullptr);
        }
        if (!next) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
        target = next;
    }
}

}  // namespace

int record_store_slot(Table* t, Record* rec) {
    AutoPartiLock glk(t);
    int slot = route_row(t, rec, nullptr, 0, glk);
    glk.release();
    return slot;
}

// Reads only this node's copy: a heap store whose major copy another node holds is refused
// with ERR_NO_SUPPORT.
Store* heap_major_store(uint32_t gsto) {
    uint16_t node = 0;
    uint32_t sto = 0, split = 0;
    get_major_info(gsto, node, sto, split);
    if (node != my_node_id) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return local_store(sto);
}

ROWID insert_heap_table(Table* t, Record* rec, int flags) {
    AutoPartiLock glk(t);
    int slot = route_row(t, rec, nullptr, 0, glk);
    Row* row = make_heap_row(curr_mem(), t, rec, t->compress_level > 0);
    ROWID rowid;
    try {
        rowid = store_heap_row(t, slot, row, flags, false);
    } catch (...) {
        mc_free(row);
        throw;
    }
    mc_free(row);
    for (List* c = t->indexes; c; c = lnext(c)) {
        Index* idx = static_cast<Index*>(lfirst(c));
        if (!idx->valid) continue;
        if (idx->kind == 0) insert_btidx(idx, rec, (long long)rowid.addr, (flags & INS_NO_UCHECK) == 0);
        else if (idx->kind == INDEX_BITMAP) insert_bmpidx(idx, rec, (long long)rowid.addr);
        else if (idx->kind == INDEX_FULLTEXT) insert_ftidx(idx, rec, (long long)rowid.addr);
        else row_road_ops->insert_other_idx(idx, rec, (long long)rowid.addr);
    }
    glk.release();
    return rowid;
}

void store_heap_rows(Table* t, Row** rows, int n, int flags, ROWID* out) {
    const uint32_t first = t->gsto_no;
    if (!first) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    uint32_t target = get_tail_gstore(first, nullptr);
    if (!target) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    int done = 0, tries = 0;
    while (done < n) {
        uint16_t node = 0;
        uint32_t sto = 0, split = 0;
        // one look at the copies for the rows the tail takes, not one per row
        get_major_info(target, node, sto, split);
        int rc = HEAP_OK, placed = 0;
        if (node == my_node_id) {
            placed = insert_heap_rows(local_store(sto), rows + done, n - done, t->pct_free, out + done, flags, rc);
        } else {
            rc = row_road_ops->rfc_insert_heap_row(node, sto, rows[done], t->pct_free, out[done], flags);
            placed = rc == HEAP_OK ? 1 : 0;
        }
        done += placed;
        if (placed > 0) tries = 0;
        if (rc == HEAP_OK) continue;
        if (rc == HEAP_NOT_MAJOR) {
            wait_major(target, tries);
            continue;
        }
        if (rc != HEAP_NO_ROOM) raise_heap_rc(rc);
        // as store_heap_row: an earlier store with space taken back, else two inserters
        // meeting one full tail make one store
        uint32_t reused = place_in_chain(first, target, [&](uint32_t n) {
            uint16_t nn = 0;
            uint32_t ns = 0, nsplit = 0;
            get_major_info(n, nn, ns, nsplit);
            if (nn == my_node_id) return insert_heap_row(local_store(ns), rows[done], t->pct_free, out[done], flags);
            return row_road_ops->rfc_insert_heap_row(nn, ns, rows[done], t->pct_free, out[done], flags);
        });
        if (reused) {
            done++;
            tries = 0;
            target = reused;
            continue;
        }
        uint32_t next = append_gstore(first, get_tail_gstore(first, nullptr), nullptr);
        if (!next) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
        target = next;
    }
}

ROWID import_heap_table(Table* t, Row* row, int flags) {
    AutoPartiLock glk(t);
    int len = heap_row_len(row, HEAP_TUP_MAX);
    if (len < 0) om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
    int slot = route_row(t, nullptr, row, len, glk);
    ROWID rowid = store_heap_row(t, slot, row, flags, true);
    for (List* c = t->indexes; c; c = lnext(c)) {
        Index* idx = static_cast<Index*>(lfirst(c));
        if (!idx->valid) continue;
        if (idx->kind == INDEX_BITMAP) {
            insert_bmpidx(idx, row, len, (long long)rowid.addr);
            continue;
        }
        if (idx->kind == INDEX_FULLTEXT) {
            insert_ftidx(idx, row, len, (long long)rowid.addr);
            continue;
        }
        if (idx->kind == INDEX_RTREE) {
            insert_rtidx(idx, row, len, (long long)rowid.addr);
            continue;
        }
        if (idx->kind != 0) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        insert_btidx(idx, row, len, (long long)rowid.addr, false);
    }
    glk.release();
    return rowid;
}

namespace {

// The image of a heap row by address, from its major copy: current or visible version.
void copy_heap_image(ROWID rowid, OMVar* out, bool visible) {
    uint32_t gsto = piece_sto(rowid.addr);
    short blk = piece_blk(rowid.addr), slot = piece_slot(rowid.addr);
    uint16_t node = 0;
    uint32_t sto = 0, split = 0;
    get_major_info(gsto, node, sto, split);
    if (node != my_node_id) {
        row_road_ops->rfc_copy_heap_row(node, sto, blk, slot, out, visible);
        return;
    }
    Store* s = local_store(sto);
    if (blk < 0 || blk > s->HOT_BLK_NO) return;
    if (visible) copy_vi_row(s, blk, slot, out);
    else copy_ai_row(s, blk, slot, out);
}

void load_row(Table* t, ROWID rowid, OMVar* out, bool visible) {
    if (rowid.addr == ROWID_NONE) om_raise2(ERR_LVL_ERROR, ERR_BAD_BOOKMARK);
    if (t->kind == TAB_HEAP) copy_heap_image(rowid, out, visible);
    else if (t->kind == TAB_IOT) row_road_ops->copy_iot_row(t, rowid, out, visible);
    else om_raise2(ERR_LVL_ERROR, ERR_BASE_ROW_NOT_LOCATED);
}

}  // namespace

void load_table_ai_row(Table* t, ROWID rowid, OMVar* out) { load_row(t, rowid, out, false); }
void load_table_vi_row_store(Table* t, ROWID rowid, OMVar* out) { load_row(t, rowid, out, true); }

const TableRowOps table_row_ops_default = {load_table_vi_row_store};
const TableRowOps* table_row_ops = &table_row_ops_default;

void do_stream_sync(StreamSync* sync) {
    uint32_t got = 0;
    bool failed = false;
    uint64_t grp = 0xB000000000000000ull | uint64_t(gsto_group(sync->gsto_no, gstore_group_num()));
    uint64_t gid = 0x5000000000000000ull | sync->gsto_no;
    bool grp_held = false, gsto_held = false;
    try {
        lock(grp, LOCK_IX, -1);
        grp_held = true;
        lock(gid, LOCK_IX, -1);
        gsto_held = true;
        got = sync->node == my_node_id
                  ? row_road_ops->repli_local_memory_store(sync->mstore, sync->gsto_no, sync->sto_no)
                  : row_road_ops->replicate_memory_store(sync->mstore, sync->gsto_no, sync->node, sync->sto_no);
        gsto_held = false;
        unlock(gid, LOCK_IX);
        grp_held = false;
        unlock(grp, LOCK_IX);
    } catch (OMEx& e) {
        if (e.level == ERR_LVL_SYSEX) set_signal_handler();
        failed = true;
        try {
            if (gsto_held) unlock(gid, LOCK_IX);
            if (grp_held) unlock(grp, LOCK_IX);
        } catch (OMEx&) {}
    }
    MStore* ms = sync->mstore;
    MutexGuard g(&ms->sync_mutex);
    ms->sync_done++;
    if (failed || got == 0) ms->sync_failed++;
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

// ---------------------------------------------------------------- update
void delete_row_entries(Table* t, Record* old_rec, ROWID rowid) {
    for (List* c = t->indexes; c; c = lnext(c)) {
        Index* idx = static_cast<Index*>(lfirst(c));
        if (!idx->valid) continue;
        if (idx->kind == 0) delete_btidx(idx, old_rec, (long long)rowid.addr);
        else if (idx->kind == INDEX_BITMAP) delete_bmpidx(idx, old_rec, (long long)rowid.addr);
        else if (idx->kind == INDEX_FULLTEXT) delete_ftidx(idx, old_rec, (long long)rowid.addr);
        else row_road_ops->delete_other_idx(idx, old_rec, (long long)rowid.addr);
    }
}

namespace {

bool assigned(const Record* r, int f) {
    return f >= 0 && f < r->n_cols && (r->cols[f].buf_word & VAR_COL_CHANGED) != 0;
}

bool cells_differ(const OMVar* x, const OMVar* y) {
    if (var_is_null(x) != var_is_null(y)) return true;
    if (var_is_null(x)) return false;
    return var_len(x) != var_len(y) || memcmp(var_data(x), var_data(y), var_len(x)) != 0;
}

// The values of a key expression over two records differ.
bool expr_key_changed(Eval* expr, Record* a, Record* b) {
    OMVar x{}, y{};
    struct Free {
        OMVar *x, *y;
        ~Free() {
            var_clear(x);
            var_clear(y);
        }
    } f{&x, &y};
    idx_expr_ops->eval(expr, a, &x);
    idx_expr_ops->eval(expr, b, &y);
    return cells_differ(&x, &y);
}

// Two records of one table give the index different keys: a plain key column's cells
// differ, or a key expression's values do (a change of its columns that leaves its value
// alone keeps the entry).
bool key_changed(Index* idx, Record* a, Record* b) {
    for (int i = 0; i < idx->key_num; i++) {
        if (Eval* e = idx->cols[i].expr) {
            if (expr_key_changed(e, a, b)) return true;
            continue;
        }
        int f = idx->cols[i].field_no;
        if (f < 0 || f >= a->n_cols || f >= b->n_cols) return true;
        if (cells_differ(&a->cols[f], &b->cols[f])) return true;
    }
    return false;
}


// True when the assigned partition (or sub-partition) key moves the row.
bool moves_partition(Table* t, Record* old_rec, Record* new_rec) {
    if (t->parti_type == 0) return false;
    bool moved = false;
    Record* whole = nullptr;
    auto differs = [&](int n, const int32_t* keys, bool sub) {
        for (int i = 0; i < n; i++) {
            if (!assigned(new_rec, keys[i])) continue;
            if (!whole) whole = merged_record(old_rec, new_rec);
            return sub ? row_road_ops->subparti_no(t, old_rec) != row_road_ops->subparti_no(t, whole)
                       : row_road_ops->parti_no(t, old_rec) != row_road_ops->parti_no(t, whole);
        }
        return false;
    };
    try {
        moved = differs(t->parti_key_num, t->parti_keys, false) ||
                (t->subparti_type != 0 && differs(t->subparti_key_num, t->subparti_keys, true));
    } catch (...) {
        mc_free(whole);
        throw;
    }
    mc_free(whole);
    return moved;
}

// Unassigned NULL cells of new_rec take the stored row's values from its image.
void complete_from_image(Record* new_rec, OMVar* image) {
    plain_image(image);
    const uint8_t* img = static_cast<const uint8_t*>(var_data(image));
    int len = int(var_len(image)) - HEAP_FLAGS_OFF;
    if (len < 2) om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
    const SRow* sr = reinterpret_cast<const SRow*>(img + HEAP_FLAGS_OFF);
    int n = srow_col_count(sr, len);
    if (n < 0) om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
    for (int j = 0; j < new_rec->n_cols && j < n; j++) {
        OMVar* c = &new_rec->cols[j];
        if ((c->buf_word & VAR_COL_CHANGED) || !var_is_null(c)) continue;
        const uint8_t* d = nullptr;
        int cl = 0;
        int r = srow_get_col(sr, len, j, &d, &cl);
        if (r < 0) om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
        if (r == 1) var_set_bytes(c, d, uint32_t(cl));
    }
}

// Takes the row's current image and deletes it, on its major copy.
void copy_delete(uint32_t gsto, short blk, short slot, OMVar* image, int flags) {
    int tries = 0;
    for (;;) {
        uint16_t node = 0;
        uint32_t sto = 0, split = 0;
        get_major_info(gsto, node, sto, split);
        int rc = fault(ROW_OP_COPY_DELETE, gsto);
        if (!rc) {
            if (node == my_node_id) {
                Store* s = local_store(sto);
                var_clear(image);
                copy_ai_row(s, blk, slot, image);
                rc = delete_heap_row(s, blk, slot, flags);
            } else {
                rc = row_road_ops->rfc_copy_delete_heap_row(node, sto, blk, slot, image, flags);
            }
        }
        if (rc <= 0) return;
        if (rc != HEAP_NOT_MAJOR) raise_heap_rc(rc);
        wait_major(gsto, tries);
    }
}

// A row that must leave its place: deleted where it is, its old entries queued for
// deletion like a delete's, and stored again whole (with its new entries) by the insert.
ROWID move_row(Table* t, ROWID rowid, Record* old_rec, Record* new_rec, int uflags, int flags) {
    OMVar image{};
    try {
        copy_delete(piece_sto(rowid.addr), piece_blk(rowid.addr), piece_slot(rowid.addr), &image, flags);
        if (var_is_null(&image)) om_raise2(ERR_LVL_ERROR, ERR_ROW_NOT_FOUND);
        complete_from_image(new_rec, &image);
    } catch (...) {
        var_clear(&image);
        throw;
    }
    var_clear(&image);
    delete_row_entries(t, old_rec, rowid);
    return insert_heap_table(t, new_rec, uflags);
}

}  // namespace

// The row as it will stand: assigned cells of new_rec, the others of old_rec. The cells
// are views (the record alone is freed).
Record* merged_record(Record* old_rec, Record* new_rec) {
    int n = new_rec->n_cols;
    auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar) * size_t(n)));
    r->kind = new_rec->kind;
    r->n_cols = int16_t(n);
    for (int i = 0; i < n; i++) {
        const bool set = (new_rec->cols[i].buf_word & VAR_COL_CHANGED) != 0;
        r->cols[i] = set || i >= old_rec->n_cols ? new_rec->cols[i] : old_rec->cols[i];
        r->cols[i].buf_word &= ~VAR_OWNS_OBJ;
    }
    return r;
}

ROWID update_heap_table_row(Table* t, ROWID rowid, Record* old_rec, Record* new_rec, int flags) {
    int uflags = flags;
    if (t->compress_level > 0) uflags |= HEAP_F_COMPRESS;
    if (check_update_record(t, new_rec)) uflags |= HEAP_F_PARTIAL;
    uint32_t gsto = piece_sto(rowid.addr);
    short blk = piece_blk(rowid.addr), slot = piece_slot(rowid.addr);
    if (rowid.addr == ROWID_NONE) om_raise2(ERR_LVL_ERROR, ERR_BAD_BOOKMARK);
    if (!check_gstore_obj_key(gsto, uint64_t(uint32_t(t->hdr.db_id)) << 32 | uint32_t(t->hdr.obj_id)))
        om_raise2(ERR_LVL_ERROR, ERR_BAD_ROWID_POSITION);
    if (moves_partition(t, old_rec, new_rec)) return move_row(t, rowid, old_rec, new_rec, uflags, flags);
    int tries = 0;
    for (;;) {
        uint16_t node = 0;
        uint32_t sto = 0, split = 0;
        get_major_info(gsto, node, sto, split);
        int rc = fault(ROW_OP_UPDATE, gsto);
        if (!rc)
            rc = node == my_node_id ? update_heap_row(local_store(sto), blk, slot, new_rec, uflags)
                                    : row_road_ops->rfc_update_heap_row(node, sto, blk, slot, new_rec, uflags);
        if (rc <= 0) break;
        if (rc == HEAP_NOT_MAJOR) {
            wait_major(gsto, tries);
            continue;
        }
        if (rc == HEAP_NO_ROOM) return move_row(t, rowid, old_rec, new_rec, uflags, flags);
        raise_heap_rc(rc);
    }
    AutoPartiLock glk(t);
    Record* whole = nullptr;
    for (List* c = t->indexes; c; c = lnext(c)) {
        Index* idx = static_cast<Index*>(lfirst(c));
        if (!idx->valid || idx->key_num == 0) continue;
        bool touched = false;
        for (int i = 0; i < idx->key_num && !touched; i++)
            touched = idx->cols[i].field_no < 0 || assigned(new_rec, idx->cols[i].field_no);
        if (!touched) continue;
        if (!whole) whole = merged_record(old_rec, new_rec);
        // An entry whose key is unchanged stays: a queued delete of it would otherwise
        // remove the entry inserted again under the same key and address at commit.
        if (!key_changed(idx, old_rec, whole)) continue;
        if (idx->kind == 0) {
            delete_btidx(idx, old_rec, (long long)rowid.addr);
            insert_btidx(idx, whole, (long long)rowid.addr, !idx_check_delayed(t, idx));
        } else if (idx->kind == INDEX_BITMAP) {
            delete_bmpidx(idx, old_rec, (long long)rowid.addr);
            insert_bmpidx(idx, whole, (long long)rowid.addr);
        } else if (idx->kind == INDEX_FULLTEXT) {
            delete_ftidx(idx, old_rec, (long long)rowid.addr);
            insert_ftidx(idx, whole, (long long)rowid.addr);
        } else {
            row_road_ops->delete_other_idx(idx, old_rec, (long long)rowid.addr);
            row_road_ops->insert_other_idx(idx, whole, (long long)rowid.addr);
        }
    }
    mc_free(whole);
    glk.release();
    return rowid;
}

Record* load_row_record(Table* t, ROWID rowid) {
    OMVar image{};
    Record* r = nullptr;
    try {
        load_table_ai_row(t, rowid, &image);
        if (var_is_null(&image) || var_len(&image) <= uint32_t(HEAP_FLAGS_OFF) ||
            tup_deleted(static_cast<const uint8_t*>(var_data(&image)))) {
            var_clear(&image);
            return nullptr;
        }
        int n = t->field_num;
        r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar) * size_t(n)));
        r->kind = RECORD_KIND;
        r->n_cols = int16_t(n);
        complete_from_image(r, &image);
    } catch (...) {
        var_clear(&image);
        throw;
    }
    var_clear(&image);
    return r;
}
