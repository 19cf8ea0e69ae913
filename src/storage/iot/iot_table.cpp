// iot_table.cpp: the table level of index-organised tables: a record becomes an
// index-organised row, the partition slot and the let that take its key are chosen
// through the primary index's let directory, and the let operation runs on the let's
// major copy; 1132 re-reads the let, a full let is split at its group master. Also the update by
// row address (in place, or delete and insert when a key column is assigned), the
// delete and the row images by address, the key checks, and the row count.
#include <string.h>
#include <unistd.h>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/os_clock.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/heap/heap.h"
#include "storage/iot/iot_int.h"
#include "storage/scan/scan.h"
#include "storage/scan/uscan.h"
#include "storage/table/remote_row_seam.h"
#include "storage/table/table.h"
#include "storage/table/table_check.h"
#include "storage/table/table_row.h"
#include "storage/table/table_rownum.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

Index* primary(Table* t) {
    Index* idx = t->iot_index;
    if (!idx || idx->key_num < 1) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    if (!idx->valid || !idx->slots) om_raise(ERR_LVL_ERROR, ERR_PK_INDEX_UNUSABLE, idx->name ? idx->name : "");
    return idx;
}

// The pages compare key part i with column i of the row: the key columns must be the
// table's first columns, in key order.
void check_key_layout(Index* idx) {
    for (int i = 0; i < idx->key_num; i++)
        if (idx->cols[i].field_no != i || idx->cols[i].expr) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

int slot_of_record(Index* idx, Record* rec) {
    if (!idx->PARTI_TYPE) return 0;
    int p = idx_parti_ops->parti_no(idx, rec);
    if (p < 0 || p >= idx->PARTI_NUM) om_raise2(ERR_LVL_ERROR, ERR_ROW_NO_PARTITION);
    int subs = idx->SUBPARTI_NUM > 0 ? idx->SUBPARTI_NUM : 1;
    if (!idx->SUBPARTI_TYPE) return p * subs;
    int sp = idx_parti_ops->subparti_no(idx, rec);
    if (sp < 0 || sp >= subs) om_raise2(ERR_LVL_ERROR, ERR_SUBPART_NOT_LOCATED);
    return p * subs + sp;
}

// The slot of a built row, from the partition values among its own columns.
int slot_of_row(Index* idx, BRow* row, int len) {
    if (!idx->PARTI_TYPE) return 0;
    int p = idx_parti_ops->parti_no_brow(idx, row, len);
    if (p < 0 || p >= idx->PARTI_NUM) om_raise2(ERR_LVL_ERROR, ERR_ROW_NO_PARTITION);
    int subs = idx->SUBPARTI_NUM > 0 ? idx->SUBPARTI_NUM : 1;
    if (!idx->SUBPARTI_TYPE) return p * subs;
    int sp = idx_parti_ops->subparti_no_brow(idx, row, len);
    if (sp < 0 || sp >= subs) om_raise2(ERR_LVL_ERROR, ERR_SUBPART_NOT_LOCATED);
    return p * subs + sp;
}

// A let held here; the callers send the work for another node's let there instead.
Store* local_store(uint16_t node, uint32_t sto) {
    if (node != my_node_id) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    Store* s = get_store(sto);
    if (!s) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    return s;
}

bool remote(uint16_t node) { return node != my_node_id; }

int refuse_remote() {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return ERR_NO_SUPPORT;
}

// The let changes on the major copy, here or on the node that holds it.
int let_insert(uint16_t node, uint32_t sto, BRow* row, Index* idx, ROWID& rowid, int flags) {
    if (remote(node))
        return iot_remote_ops->insert_row(node, sto, row, idx->key_types, uint8_t(idx->key_num), rowid, flags);
    return insert_iot_row_unique(local_store(node, sto), row, idx->key_types, idx->key_num, rowid, flags);
}
int let_import(uint16_t node, uint32_t sto, BRow* row, Index* idx, ROWID& rowid) {
    if (remote(node)) return iot_remote_ops->import_row(node, sto, row, idx->key_types, uint8_t(idx->key_num), rowid);
    return import_iot_row(local_store(node, sto), row, idx->key_types, idx->key_num, rowid);
}

void wait_major() { sleep_us(ROW_MAJOR_WAIT_MS * 1000); }

struct Where {
    uint32_t gsto;
    int16_t blk, slot;
    uint64_t rid;
    explicit Where(const ROWID& r)
        : gsto(piece_sto(r.addr)), blk(piece_blk(r.addr)), slot(int16_t(uint16_t(r.addr))), rid(r.rec_id) {}
};

// Runs op on the major copy of the row's let: 1132 re-reads the let's record 10 ms
// later, at most ROW_MAJOR_RETRIES times (then ERR_NOT_MAJOR_COPY).
template <class Op>
int on_major(uint32_t gsto, Op op) {
    for (int tries = 1;; tries++) {
        uint16_t node = 0;
        uint32_t sto = 0, split = 0;
        get_major_info(gsto, node, sto, split);
        int rc = op(node, sto);
        if (rc != ERR_NOT_MAJOR_COPY) return rc;
        if (tries >= ROW_MAJOR_RETRIES) om_raise2(ERR_LVL_ERROR, ERR_NOT_MAJOR_COPY);
        wait_major();
        reget_gstore(gsto);
    }
}

// Fills the record's cells that carry neither a value nor the assigned mark from the old
// image (short values inline, longer ones viewed inside the image, which outlives rec).
void complete_from(Record* rec, const uint8_t* old, int len) {
    for (int i = 0; i < rec->n_cols; i++) {
        OMVar* v = &rec->cols[i];
        if (!var_is_null(v) || (v->buf_word & VAR_COL_CHANGED)) continue;
        const uint8_t* d;
        int cl;
        int rc = iot::row_part(old, len, i, &d, &cl);
        if (rc < 0) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        if (rc == 0) continue;
        if (cl <= 8) {
            var_set_bytes(v, d, uint32_t(cl));
        } else {
            v->val.ptr = const_cast<uint8_t*>(d);
            v->len_word = (v->len_word & ~VAR_LEN_MASK) | VAR_NOTNULL | VAR_INDIRECT | uint32_t(cl);
        }
    }
}

// A search key of the given values (shallow cells) in curr_mem().
Key* make_key(Index* idx, int n) {
    auto* k = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(n))));
    k->col_num = n;
    for (int i = 0; i < n; i++) k->cols[i].type_id = i < idx->key_num ? idx->cols[i].type_id : 0;
    return k;
}

// Rows with the key present over the lets the key touches: the first non-zero answer.
// A let whose major copy is on another node is probed there.
int check_key(Index* idx, Key* key, bool fkey) {
    if (!idx->valid || !idx->slots) om_raise(ERR_LVL_ERROR, ERR_PK_INDEX_UNUSABLE, idx->name ? idx->name : "");
    int slot = 0;
    if (idx->PARTI_TYPE) {
        int p = idx_parti_ops->parti_no_key(idx, key);
        if (p < 0 || p >= idx->PARTI_NUM) om_raise2(ERR_LVL_ERROR, ERR_ROW_NO_PARTITION);
        int subs = idx->SUBPARTI_NUM > 0 ? idx->SUBPARTI_NUM : 1;
        int sp = 0;
        if (idx->SUBPARTI_TYPE) {
            sp = idx_parti_ops->subparti_no_key(idx, key);
            if (sp < 0 || sp >= subs) om_raise2(ERR_LVL_ERROR, ERR_SUBPART_NOT_LOCATED);
        }
        slot = p * subs + sp;
    }
    int count = 0;
    Tablet* lets = pick_btlets(idx, slot, key, count, 0, true);
    int r = 0;
    for (int i = 0; i < count && !r; i++) {
        const Tablet& l = lets[i];
        if (l.node_id != my_node_id)
            r = fkey ? remote_row_ops->rfc_iot_chk_fk(l.node_id, l.sto_no, key, idx->key_num)
                     : remote_row_ops->rfc_iot_chk_uk(l.node_id, l.sto_no, key, idx->key_num);
        else if (fkey)
            r = iot_check_fkey(local_store(l.node_id, l.sto_no), key, idx->key_num);
        else
            r = iot_check_ukey(local_store(l.node_id, l.sto_no), key, idx->key_num);
    }
    if (lets) mc_free(lets);
    mc_free(key);
    return r;
}

Key* record_key(Index* idx, Record* rec, const int* cols, int n) {
    Key* k = make_key(idx, n);
    for (int i = 0; i < n; i++) {
        if (cols[i] < 0 || cols[i] >= rec->n_cols) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        k->cols[i].val = rec->cols[cols[i]];
        k->cols[i].val.own_buf = nullptr;
        k->cols[i].val.buf_word = 0;
    }
    return k;
}

Key* row_key(Index* idx, const SRow* row, int len, const int* cols, int n) {
    Key* k = make_key(idx, n);
    for (int i = 0; i < n; i++) {
        const uint8_t* d;
        int cl;
        int rc = srow_get_col(row, len, cols[i], &d, &cl);
        if (rc < 0) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        OMVar* v = &k->cols[i].val;
        if (rc == 0) continue;
        if (cl <= 8) {
            var_set_bytes(v, d, uint32_t(cl));
        } else {
            v->val.ptr = const_cast<uint8_t*>(d);
            v->len_word = VAR_NOTNULL | VAR_INDIRECT | uint32_t(cl);
        }
    }
    return k;
}

// Without the cluster's calls no let has its major copy on another node.
int no_import(uint16_t, uint32_t, BRow*, const uint8_t*, uint8_t, ROWID&) { return refuse_remote(); }
int no_insert(uint16_t, uint32_t, BRow*, const uint8_t*, uint8_t, ROWID&, int) { return refuse_remote(); }
int no_update(uint16_t, uint32_t, short, short, uint64_t, Record*, int) { return refuse_remote(); }
int no_copy_delete(uint16_t, uint32_t, short, short, uint64_t, OMVar*, int) { return refuse_remote(); }
int no_delete(uint16_t, uint32_t, short, short, uint64_t, int) { return refuse_remote(); }

}  // namespace

const IotRemoteOps iot_remote_ops_default = {no_import, no_insert, no_update, no_copy_delete, no_delete};
const IotRemoteOps* iot_remote_ops = &iot_remote_ops_default;

namespace {

// Runs op(let) on the let that takes the record's key until it answers 0 (true), or
// false when the slot has no let. 1132 looks the let up again 10 ms later (at most
// ROW_MAJOR_RETRIES tries); a full let is split at its group master and the key looks for
// its let again (a bounded number of splits per row); any other answer is raised at level 3.
template <class Op>
bool into_let(Index* idx, int slot, Record* rec, Op op) {
    bool reread = false;
    int splits = 0;
    for (int tries = 1;; tries++) {
        uint32_t gsto = 0, split = 0;
        Tablet let = get_ins_btlet(idx, slot, rec, gsto, split, reread);
        if (gsto == 0) return false;
        int rc = op(let);
        if (rc == 0) return true;
        if (rc == ERR_NOT_MAJOR_COPY && tries < ROW_MAJOR_RETRIES) {
            reread = true;
            wait_major();
            continue;
        }
        if (rc == ERR_DISK_SPACE && splits < BTIDX_MAX_SPLITS) {
            splits++;
            iot_split_full_let(idx, slot, gsto, split);
            reread = false;
            continue;
        }
        om_raise2(ERR_LVL_ERROR, rc);
    }
}

}  // namespace

ROWID insert_iot_table(Table* t, Record* rec, int flags) {
    Index* idx = primary(t);
    check_key_layout(idx);
    int slot = slot_of_record(idx, rec);
    BRow* row = make_iot_row(curr_mem(), rec);
    struct FreeRow {
        BRow* r;
        ~FreeRow() { mc_free(r); }
    } fr{row};
    ROWID rowid{~0ull, IOT_NO_REC};
    // The key is counted again once the row is in (whatever the check mode): the check
    // before the insert leaves a window to another session inserting the same key.
    bool in = into_let(idx, slot, rec, [&](const Tablet& let) {
        return let_insert(let.node_id, let.sto_no, row, idx, rowid, flags);
    });
    return in ? rowid : ROWID{~0ull, IOT_NO_REC};
}

void import_iot_table(Table* t, BRow* row, int flags) {
    (void)flags;
    Index* idx = primary(t);
    check_key_layout(idx);
    int len = iot_row_len(row->bytes, ROW_LIMIT + IOT_ROW_HEAD);
    if (len < 0 || len > IOT_ROW_MAX) om_raise(ERR_LVL_ERROR, ERR_CLU_REC_OVERSIZE);
    int slot = slot_of_row(idx, row, len);
    // the let is chosen by the row's key columns, read into a scratch record
    int n = idx->key_num;
    auto* rec = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar) * size_t(n)));
    struct FreeRec {
        Record* r;
        ~FreeRec() {
            for (int i = 0; i < r->n_cols; i++) var_clear(&r->cols[i]);
            mc_free(r);
        }
    } fr{rec};
    rec->kind = RECORD_KIND;
    rec->n_cols = int16_t(n);
    for (int i = 0; i < n; i++) {
        const uint8_t* d;
        int cl;
        int rc = iot::row_part(row->bytes, len, i, &d, &cl);
        if (rc < 0) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        if (rc > 0) var_set_bytes(&rec->cols[i], d, uint32_t(cl));
    }
    // a full let is split as for an insert, so a fill of more rows than one let holds goes
    // on; a repeated key comes back as 12 and is raised as the unique insert's ERR_DUP_VAL_ON_INDEX
    bool in = into_let(idx, slot, rec, [&](const Tablet& let) {
        ROWID rowid{};
        return let_import(let.node_id, let.sto_no, row, idx, rowid);
    });
    // a slot without a let has nowhere to keep the row: never a silent success
    if (!in) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
}

ROWID update_iot_table_row(Table* t, ROWID rowid, Record*, Record* new_rec, int flags) {
    Index* idx = primary(t);
    check_key_layout(idx);
    check_update_record(t, new_rec);
    Where w(rowid);
    if (!check_gstore_obj_key(w.gsto, uint64_t(uint32_t(t->hdr.db_id)) << 32 | uint32_t(t->hdr.obj_id)))
        om_raise2(ERR_LVL_ERROR, ERR_BAD_ROWID_POSITION);
    bool key_assigned = false;
    for (int i = 0; i < idx->key_num; i++) {
        int f = idx->cols[i].field_no;
        if (f >= 0 && f < new_rec->n_cols && (new_rec->cols[f].buf_word & VAR_COL_CHANGED)) key_assigned = true;
    }
    if (!key_assigned) {
        int rc = on_major(w.gsto, [&](uint16_t node, uint32_t sto) {
            if (remote(node)) return iot_remote_ops->update_row(node, sto, w.blk, w.slot, w.rid, new_rec, flags);
            return update_iot_row(local_store(node, sto), w.blk, w.slot, w.rid, new_rec, flags);
        });
        if (rc == 0) return rowid;
        // A longer image that its page cannot hold is stored elsewhere, as a changed key
        // would be; the row stays as it was until then.
        if (rc != ERR_DISK_SPACE) om_raise2(ERR_LVL_ERROR, rc);
    }
    // The row changes its place: its image, then the delete, then the insert of the
    // completed record (a new record id and address).
    OMVar old{};
    int rc = on_major(w.gsto, [&](uint16_t node, uint32_t sto) {
        if (remote(node)) {
            var_clear(&old);
            int r = iot_remote_ops->copy_delete_row(node, sto, w.blk, w.slot, w.rid, &old, flags);
            // a row gone comes back as an image without bytes
            if (r == 0 && var_len(&old) == 0) return int(ERR_ROW_NOT_FOUND);
            return r;
        }
        Store* s = local_store(node, sto);
        copy_ai_brow(s, w.blk, w.slot, w.rid, &old);
        if (var_is_null(&old)) return int(ERR_ROW_NOT_FOUND);
        return delete_iot_row(s, w.blk, w.slot, w.rid, flags);
    });
    if (rc > 0) {
        var_clear(&old);
        om_raise2(ERR_LVL_ERROR, rc);
    }
    ROWID now;
    try {
        complete_from(new_rec, static_cast<const uint8_t*>(var_data(&old)), int(var_len(&old)));
        now = insert_iot_table(t, new_rec, flags);
    } catch (...) {
        var_clear(&old);
        throw;
    }
    var_clear(&old);
    return now;
}

int delete_iot_table_row(Table* t, ROWID rowid, int flags) {
    Where w(rowid);
    if (!check_gstore_obj_key(w.gsto, uint64_t(uint32_t(t->hdr.db_id)) << 32 | uint32_t(t->hdr.obj_id)))
        om_raise2(ERR_LVL_ERROR, ERR_BAD_ROWID_POSITION);
    return on_major(w.gsto, [&](uint16_t node, uint32_t sto) {
        if (remote(node)) return iot_remote_ops->delete_row(node, sto, w.blk, w.slot, w.rid, flags);
        return delete_iot_row(local_store(node, sto), w.blk, w.slot, w.rid, flags);
    });
}

void copy_iot_table_row(Table*, ROWID rowid, OMVar* out, bool visible) {
    Where w(rowid);
    uint16_t node = 0;
    uint32_t sto = 0, split = 0;
    get_major_info(w.gsto, node, sto, split);
    if (node != my_node_id) {
        remote_row_ops->rfc_copy_iot_row(node, sto, w.blk, w.slot, w.rid, out, visible);
        return;
    }
    Store* s = local_store(node, sto);
    if (visible) copy_vi_brow(s, w.blk, w.slot, w.rid, out);
    else copy_ai_brow(s, w.blk, w.slot, w.rid, out);
}

int iot_check_unique(Index* idx, Record* rec, const int* cols, int n) {
    return check_key(idx, record_key(idx, rec, cols, n), false);
}
int iot_check_unique(Index* idx, const SRow* row, int len, const int* cols, int n) {
    return check_key(idx, row_key(idx, row, len, cols, n), false);
}
int iot_check_fkey(Index* idx, Record* rec, const int* cols, int n) {
    return check_key(idx, record_key(idx, rec, cols, n), true);
}
int iot_check_fkey(Index* idx, const SRow* row, int len, const int* cols, int n) {
    return check_key(idx, row_key(idx, row, len, cols, n), true);
}

namespace {
// Calls fn with every let store of the table held here; the lets of other nodes go to
// others.
template <class Fn>
void each_let(Table* t, Fn fn, XVector<Tablet>& others) {
    Index* idx = t->iot_index;
    if (!idx || !idx->slots) return;
    int slots = (idx->PARTI_NUM > 0 ? idx->PARTI_NUM : 1) * (idx->SUBPARTI_NUM > 0 ? idx->SUBPARTI_NUM : 1);
    for (int i = 0; i < slots; i++) {
        int count = 0;
        Tablet* lets = pick_btlets(idx, i, count, 0);
        for (int j = 0; j < count; j++) {
            if (lets[j].node_id != my_node_id) {
                others.append(lets[j]);
                continue;
            }
            if (Store* s = get_store(lets[j].sto_no)) fn(s);
        }
        mc_free(lets);
    }
}

// Gives the list's memory back however the count ends.
struct TabletList {
    XVector<Tablet> v;
    ~TabletList() { v.clear(); }
};

// The rows of another node's let, walked there by the let scan (no outputs: each row's
// whole image comes back, the version the current transaction sees).
void remote_let_rows(const Tablet& let, void (*fn)(const uint8_t* row, int len, void* ctx), void* ctx) {
    char* ws = nullptr;
    UIotScan* scan = nullptr;
    {
        PlanBuild pb;
        scan = new UIotScan(nullptr, 0, nullptr, false);
        ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(pb.done()) + 8));
    }
    struct Done {
        UIotScan* s;
        char* ws;
        bool inited = false;
        ~Done() {
            if (inited) {
                s->stop(ws);
                s->clean(ws);
            }
            delete s;
            mc_free(ws);
        }
    } done{scan, ws};
    scan->init(ws);
    done.inited = true;
    UScanState* st = scan->us(ws);
    st->node_id = let.node_id;
    st->sto_no = let.sto_no;
    if (scan->begin(ws))
        while (scan->next(ws)) fn(st->row, st->row_len, ctx);
}
}  // namespace

void iot_each_row(Table* t, void (*fn)(const uint8_t* row, int len, void* ctx), void* ctx) {
    TabletList others;
    each_let(
        t,
        [&](Store* s) {
            IotRowWalk walk;
            OMVar img{};
            struct Clear {
                OMVar* v;
                ~Clear() { var_clear(v); }
            } clear{&img};
            while (next_visible_iot_row(s, walk, &img))
                fn(static_cast<const uint8_t*>(var_data(&img)), int(var_len(&img)), ctx);
        },
        others.v);
    for (int i = 0; i < others.v.size(); i++) remote_let_rows(others.v[i], fn, ctx);
}

namespace {
// Places w on its last row within the latched page: its slot when it is still there, else
// wherever the page holds it now; false when the page does not hold it.
bool find_walk_row(Block* b, IotRowWalk& w) {
    if (!iot::is_leaf(b)) return false;
    iot::LRow r = iot::leaf_try(b, w.slot);
    if (r.p && !iot::is_min_row(r.p) && iot::row_rid(r.p) == w.rid) return true;
    const int n = blk_slot_count(b);
    for (int i = 0; i < n; i++) {
        iot::LRow x = iot::leaf_try(b, i);
        if (x.p && !iot::is_min_row(x.p) && iot::row_rid(x.p) == w.rid) {
            w.slot = i;
            return true;
        }
    }
    return false;
}
}  // namespace

bool next_visible_iot_row(Store* s, IotRowWalk& w, OMVar* img) {
    if (store_hot_blk(s) < 0) return false;
    if (w.blk < 0) {
        w = IotRowWalk{};
        w.blk = 0;
    }
    // Resuming by page and slot alone would read a row again after an insert shifted it
    // or a split moved it right since the last call.
    bool placed = !w.has_row;
    for (int hops = 0; hops <= 4 * bt::chunk_blocks();) {
        uint64_t rid;
        {
            iot::Latch l(iot::latch(s, w.blk, BUF_LATCH_S));
            Block* b = l.b->block;
            if (!placed) placed = find_walk_row(b, w);
            if (!placed || ++w.slot >= blk_slot_count(b)) {
                int next = blk_next(b);
                if (next < 0) return false;
                if (next > store_hot_blk(s)) iot::raise_blk(s, next);
                w.blk = next;
                w.slot = -1;
                hops++;
                continue;
            }
            iot::LRow r = iot::leaf_try(b, w.slot);
            if (!r.p || iot::is_min_row(r.p)) continue;
            rid = iot::row_rid(r.p);
            w.rid = rid;
            w.has_row = true;
        }
        copy_vi_brow(s, w.blk, w.slot, rid, img);
        if (!var_is_null(img)) return true;
    }
    iot::raise_blk(s, w.blk);
}

void iot_table_statis_info(Table* t, unsigned long long& changes, unsigned long long& rows) {
    changes = rows = 0;
    TabletList others;
    each_let(
        t,
        [&](Store* s) {
            changes += __atomic_load_n(&s->LSN, __ATOMIC_RELAXED);
            rows += uint64_t(int64_t(__atomic_load_n(&s->ROW_NUM, __ATOMIC_RELAXED)));
        },
        others.v);
    count_tablets_statis(others.v, changes, rows);
}

int64_t iot_table_row_num(Table* t, bool own, bool strict) {
    int64_t sum = 0;
    TabletList others;
    each_let(
        t, [&](Store* s) { sum += get_store_rownum(s, own); }, others.v);
    return sum + count_tablets_rownum(others.v, own, strict);
}

int64_t iot_table_row_num_here(Table* t, bool own, bool& all_here) {
    int64_t sum = 0;
    TabletList others;
    each_let(
        t, [&](Store* s) { sum += get_store_rownum(s, own); }, others.v);
    all_here = t->iot_index && t->iot_index->slots && others.v.size() == 0;
    return sum;
}
