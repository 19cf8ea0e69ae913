// bulk_import.cpp: the batch inserter of bulk imports. Rows go into the major copy of the
// current global store of their partition's chain without undo (the store level keeps its
// copies); a store that fills is followed by one appended for the import, so an import
// that does not hold the bulk-load lock never writes where ordinary inserts do.
#include "tools/bulk_import.h"

#include <string.h>
#include <unistd.h>

#include "core/cluster_facts.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/memctx.h"
#include "storage/gstore.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/store.h"
#include "storage/table.h"
#include "storage/table_row_seam.h"
#include "txn/lock.h"

namespace {

constexpr int BULK_LOCK_WAIT_MS = 100;
constexpr int MAJOR_RETRIES = 100;  // tries against a copy that stopped being the major one
constexpr int MAJOR_WAIT_MS = 10;

// One row into the major copy of gsto: 0 stored, 47 no room, else an error number.
int import_into(uint32_t gsto, Row* row, int pct) {
    for (int tries = 0;; tries++) {
        uint16_t node = 0;
        uint32_t sto = 0, split = 0;
        get_major_info(gsto, node, sto, split);
        ROWID rowid{};
        int rc;
        if (node == my_node_id) {
            Store* s = get_store(sto);
            if (!s) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
            rc = import_heap_row(s, row, pct, rowid, 0);
        } else {
            rc = row_road_ops->rfc_import_heap_row(node, sto, row, pct, rowid, 0);
        }
        if (rc != HEAP_NOT_MAJOR) return rc;
        if (tries >= MAJOR_RETRIES) return rc;
        usleep(MAJOR_WAIT_MS * 1000);
        reget_gstore(gsto);
    }
}

}  // namespace

uint64_t bulk_load_lock_id(const Table* t) {
    return 0xAull << 60 | uint64_t(uint32_t(t->hdr.db_id)) << 32 | uint32_t(t->hdr.obj_id);
}

int bulk_row_slot(Table* t, Row* row) {
    if (t->parti_type == 0) return 0;
    int len = heap_row_len(row, HEAP_TUP_MAX + 32);
    if (len < 0) om_raise(ERR_LVL_SYSEX, E_928);
    int p = row_road_ops->parti_no_row(t, row, len);
    if (p < 0 || p >= t->parti_num) om_raise2(ERR_LVL_ERROR, E_1142);
    int subs = t->subparti_num > 0 ? t->subparti_num : 1;
    int sp = 0;
    if (subs >= 2) {
        sp = row_road_ops->subparti_no_row(t, row, len);
        if (sp < 0 || sp >= subs) om_raise2(ERR_LVL_ERROR, E_1143);
    }
    return p * subs + sp;
}

// ---------------------------------------------------------------- PartiImport1

PartiImport1::PartiImport1(uint32_t head_gsto, int pct_free, bool use_tail)
    : head_(head_gsto), cur_(0), cur_fresh_(false), pct_free_(pct_free) {
    memset(ring_, 0, sizeof ring_);
    if (!head_) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    if (use_tail) {
        cur_ = get_tail_gstore(head_, nullptr);
    } else {
        cur_ = append_imp_gstore(head_, nullptr);
        cur_fresh_ = true;
    }
    if (!cur_) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
}

PartiImport1::~PartiImport1() {
    for (uint32_t i = 0; i < count_; i++) {
        uint32_t k = (first_ + i) % RING;
        if (ring_[k]) mc_free(ring_[k]);
        ring_[k] = nullptr;
    }
}

void PartiImport1::insert(Row* row) {
    ring_[(first_ + count_) % RING] = row;
    count_++;
    if (count_ == RING) batch_insert();
}

uint32_t PartiImport1::batch_insert() {
    for (;;) {
        uint32_t n = 0;
        int rc = 0;
        while (n < count_) {
            uint32_t k = (first_ + n) % RING;
            rc = import_into(cur_, ring_[k], pct_free_);
            if (rc != 0) break;
            mc_free(ring_[k]);
            ring_[k] = nullptr;
            n++;
        }
        if (rc != 0 && rc != HEAP_NO_ROOM) om_raise2(ERR_LVL_ERROR, rc);
        bool was_fresh = cur_fresh_;
        if (n > 0) cur_fresh_ = false;
        first_ = (first_ + n) % RING;
        count_ -= n;
        if (count_ == 0) return n;
        // A row that does not fit even an empty store would append stores for ever.
        if (n == 0 && was_fresh) om_raise2(ERR_LVL_ERROR, ERR_REC_LEN);
        cur_ = append_imp_gstore(head_, nullptr);
        if (!cur_) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
        cur_fresh_ = true;
        if (n != 0 || count_ < RING) return n;
    }
}

void PartiImport1::flush() {
    while (count_ != 0) batch_insert();
}

// ---------------------------------------------------------------- TableImport1

TableImport1::TableImport1(Table* t) : TableImport(t), mem_(curr_mem()) {
    lock_held_ = glock(bulk_load_lock_id(t), LOCK_X, BULK_LOCK_WAIT_MS) != LOCK_NOT_GRANTED;
    try {
        int parts = t->parti_type == 0 ? 1 : t->parti_num * (t->subparti_num > 0 ? t->subparti_num : 1);
        if (parts < 1) parts = 1;
        parts_ = static_cast<PartiImport1**>(mc_alloc0(mem_, sizeof(PartiImport1*) * size_t(parts)));
        for (int i = 0; i < parts; i++) {
            uint32_t head = t->parti_type == 0 || !t->gsto_nos ? t->gsto_no : t->gsto_nos[i];
            parts_[i] = new PartiImport1(head, t->pct_free, lock_held_);
            count_ = i + 1;
        }
    } catch (...) {
        for (int i = 0; i < count_; i++) delete parts_[i];
        count_ = 0;
        if (lock_held_) gunlock(bulk_load_lock_id(t), LOCK_X);
        throw;
    }
}

TableImport1::~TableImport1() {
    for (int i = 0; i < count_; i++) delete parts_[i];
    if (parts_) mc_free(parts_);
    if (lock_held_) gunlock(bulk_load_lock_id(table_), LOCK_X);
}

void TableImport1::insert_row(Row* row) {
    int slot;
    try {
        slot = bulk_row_slot(table_, row);
    } catch (...) {
        mc_free(row);
        throw;
    }
    parts_[slot]->insert(row);
}

void TableImport1::insert(Record* record) {
    insert_row(make_heap_row(mem_, table_, record, table_->compress_level > 0));
}

void TableImport1::flush() {
    for (int i = 0; i < count_; i++) parts_[i]->flush();
}
