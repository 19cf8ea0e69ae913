// bulk_import.cpp: the batch inserter of bulk imports. A batch of rows goes without undo
// into every copy of the current global store of its partition's chain at once, one pipe
// per copy; a store that fills is followed by one appended for the import, so an import
// that does not hold the bulk-load lock never writes where ordinary inserts do.
#include "tools/bulk_import.h"

#include <string.h>
#include <unistd.h>

#include "cluster/calls/rpc_pipe.h"
#include "cluster/rows/rrow_heap_pipe.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/os_clock.h"
#include "storage/block/row.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/heap/heap.h"
#include "storage/store/store.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "storage/table/table_row_seam.h"
#include "txn/lock/lock.h"

namespace {

constexpr int BULK_LOCK_WAIT_MS = 100;
constexpr int BATCH_RETRIES = 100;  // a batch sent again into copies emptied after a failure
constexpr int BATCH_RETRY_WAIT_MS = 10;
// 0x44: its value 4 takes the row into the copy whatever its state and ships no replica
// sync: the batch goes to every copy itself
constexpr int IMPORT_FLAGS = 68;

// A copy worth sending to: named, not invalid, on a live node.
bool usable_copy(const GStore& g, int k) {
    int n = g.NODE_ID[k];
    if (n == 0 || !g.STORE_NO[k] || gsto_state(g, k) == GSTA_NONE || gsto_state(g, k) == GSTA_BAD) return false;
    return n == my_node_id || gstore_clu_ops->node_alive(n);
}

// One copy of the current store receiving a batch: over a pipe, or in place on a node
// without a transport. failed: its exchange broke (err_level, err_no), count unknown.
struct CopyOut {
    uint16_t node = 0;
    uint32_t sto = 0;
    RpcPipe* pipe = nullptr;
    Store* local = nullptr;
    bool stopped = false;  // in place: the copy refused a row, the rest of the batch is dropped
    bool failed = false;
    int err_level = 0, err_no = 0;
    uint32_t rows = 0, bytes = 0;
};

// Runs one step of a copy's exchange; an error of level 3 or below marks the copy failed
// and aborts its pipe, a worse one aborts every pipe and passes on.
template <class F>
void copy_step(CopyOut* outs, int n, CopyOut& c, F&& f) {
    if (c.failed) return;
    try {
        f();
    } catch (OMEx& e) {
        if (e.level > ERR_LVL_ERROR) {
            for (int i = 0; i < n; i++)
                if (outs[i].pipe) {
                    rpc_abort(outs[i].pipe);
                    outs[i].pipe = nullptr;
                }
            throw;
        }
        clear_error_record();
        c.failed = true;
        c.err_level = e.level;
        c.err_no = e.number;
        if (c.pipe) rpc_abort(c.pipe);
        c.pipe = nullptr;
    }
}

// The store lock of a batch imported in place, released however the batch ends.
struct InPlaceLock {
    uint64_t res = 0;
    ~InPlaceLock() {
        if (res) unlock(res, LOCK_IX);
    }
};

}  // namespace

uint64_t bulk_load_lock_id(const Table* t) {
    return 0xAull << 60 | uint64_t(uint32_t(t->hdr.db_id)) << 32 | uint32_t(t->hdr.obj_id);
}

int bulk_slot_count(const Table* t) {
    int parts = t->parti_type == 0 ? 1 : t->parti_num * (t->subparti_num > 0 ? t->subparti_num : 1);
    return parts < 1 ? 1 : parts;
}

uint32_t bulk_slot_head(const Table* t, int slot) {
    return t->parti_type == 0 || !t->gsto_nos ? t->gsto_no : t->gsto_nos[slot];
}

int bulk_row_slot(Table* t, Row* row) {
    if (t->parti_type == 0) return 0;
    int len = heap_row_len(row, HEAP_TUP_MAX + 32);
    if (len < 0) om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
    int p = row_road_ops->parti_no_row(t, row, len);
    if (p < 0 || p >= t->parti_num) om_raise2(ERR_LVL_ERROR, ERR_ROW_NO_PARTITION);
    int subs = t->subparti_num > 0 ? t->subparti_num : 1;
    int sp = 0;
    if (subs >= 2) {
        sp = row_road_ops->subparti_no_row(t, row, len);
        if (sp < 0 || sp >= subs) om_raise2(ERR_LVL_ERROR, ERR_SUBPART_NOT_LOCATED);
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
    // A row no store can take is refused here: sent, it would fail every copy and every
    // batch sent again after it.
    int len = heap_tup_len(row->bytes, HEAP_TUP_MAX + 1);
    int refused = len < 0 ? ERR_ROW_LEN_MISMATCH : heap_tup_room(row->bytes, len) > HEAP_TUP_MAX ? ERR_REC_LEN : 0;
    if (refused) {
        mc_free(row);
        om_raise2(refused == ERR_ROW_LEN_MISMATCH ? ERR_LVL_SYSEX : ERR_LVL_ERROR, refused);
    }
    ring_[(first_ + count_) % RING] = row;
    count_++;
    if (count_ == RING) batch_insert();
}

uint32_t PartiImport1::batch_insert() {
    for (int attempt = 0;;) {
        GStore g;
        if (!get_gstore(cur_, g)) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
        CopyOut outs[3];
        InPlaceLock in_place[3];
        int n_out = 0;
        for (int k = 0; k < gsto_store_num(g) && k < 3; k++) {
            if (!usable_copy(g, k)) continue;
            CopyOut& c = outs[n_out++];
            c.node = g.NODE_ID[k];
            c.sto = g.STORE_NO[k];
            copy_step(outs, n_out, c, [&] {
                if (c.node == my_node_id && max_node_num <= 1) {
                    // a single node has no transport: the batch goes in here, as the
                    // service would take it
                    c.local = get_store(c.sto);
                    if (!c.local) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
                    in_place[k].res = STORE_LOCK_CLASS | c.sto;
                    lock(in_place[k].res, LOCK_IX, -1);
                } else {
                    c.pipe = rpc_import_rows_begin(c.node, c.sto, uint32_t(pct_free_));
                }
            });
        }
        if (n_out == 0) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
        for (uint32_t i = 0; i < count_; i++) {
            Row* row = ring_[(first_ + i) % RING];
            for (int j = 0; j < n_out; j++) {
                CopyOut& c = outs[j];
                copy_step(outs, n_out, c, [&] {
                    if (c.pipe) {
                        rpc_import_rows_send(c.pipe, row);
                    } else if (!c.stopped) {
                        ROWID id{};
                        if (import_heap_row(c.local, row, pct_free_, id, IMPORT_FLAGS) != 0) {
                            c.stopped = true;
                        } else {
                            c.rows++;
                            c.bytes += uint32_t(heap_row_len(row, HEAP_TUP_MAX + 32));
                        }
                    }
                });
            }
        }
        for (int j = 0; j < n_out; j++)
            copy_step(outs, n_out, outs[j], [&] {
                if (outs[j].pipe) rpc_import_rows_finish(outs[j].pipe);
            });
        for (int j = 0; j < n_out; j++)
            copy_step(outs, n_out, outs[j], [&] {
                if (!outs[j].pipe) return;
                rpc_import_rows_answer(outs[j].pipe, outs[j].rows, outs[j].bytes);
                RpcPipe* p = outs[j].pipe;
                outs[j].pipe = nullptr;  // rpc_stop frees it whether or not it raises
                rpc_stop(p);
            });
        for (auto& l : in_place)
            if (l.res) {
                unlock(l.res, LOCK_IX);
                l.res = 0;
            }

        // The copies agree when every one that is still a copy answered the same count.
        const CopyOut* failed = nullptr;
        for (int j = 0; j < n_out; j++)
            if (outs[j].failed && !failed) failed = &outs[j];
        auto agreed = [&](const GStore& rec, uint32_t& n) {
            bool any = false;
            for (int k = 0; k < gsto_store_num(rec) && k < 3; k++) {
                if (!usable_copy(rec, k)) continue;
                const CopyOut* c = nullptr;
                for (int j = 0; j < n_out; j++)
                    if (outs[j].node == rec.NODE_ID[k] && outs[j].sto == rec.STORE_NO[k]) c = &outs[j];
                if (!c || c->failed || (any && c->rows != n)) return false;
                n = c->rows;
                any = true;
            }
            return any;
        };
        uint32_t n = 0;
        if (failed || !agreed(g, n)) {
            // A copy broke off or answered otherwise: read the record again from its
            // master (a copy on a node that died is no longer one) and see whether the
            // copies still in use agree.
            GStore now;
            if (!reget_gstore(cur_, now)) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
            if (!agreed(now, n)) {
                int level = failed ? failed->err_level : ERR_LVL_ERROR;
                int number = failed ? failed->err_no : ERR_STORE_SWITCHING;
                // Rows of earlier batches or of ordinary inserts must survive: only a
                // store that holds nothing but this batch may be emptied and filled again.
                if (!cur_fresh_ || ++attempt > BATCH_RETRIES) om_raise2(level, number);
                sys_zero_gstore_copys(now);
                reg_sys_trace("IMPORT", "import1 zero gstore(gsto_no:%d,db_id:%d,tab_id:%d)", int(cur_), int(now.DB_ID),
                              int(now.OBJ_ID));
                sleep_us(BATCH_RETRY_WAIT_MS * 1000);
                continue;
            }
        }

        for (uint32_t i = 0; i < n; i++) {
            uint32_t k = (first_ + i) % RING;
            mc_free(ring_[k]);
            ring_[k] = nullptr;
        }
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
        attempt = 0;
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
        int parts = bulk_slot_count(t);
        parts_ = static_cast<PartiImport1**>(mc_alloc0(mem_, sizeof(PartiImport1*) * size_t(parts)));
        for (int i = 0; i < parts; i++) {
            parts_[i] = new PartiImport1(bulk_slot_head(t, i), t->pct_free, lock_held_);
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
