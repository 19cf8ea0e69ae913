// bulk_import_chunks.cpp: the direct loader: whole chunks built in memory and copied to
// every copy of a fresh global store by pool tasks. A memory store is never refilled while
// copies of it still run; a chunk that reached no copy fails the load (ERR_DISK_SPACE).
#include <string.h>
#include <unistd.h>

#include "cluster/stores/store_calls.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "crypto/block_cipher.h"
#include "storage/block/row.h"
#include "storage/gstore/gstore.h"
#include "storage/heap/heap.h"
#include "storage/store/store.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "tools/bulk_import.h"
#include "tools/import_int.h"

namespace {

constexpr int GSTO_COPY_MAX = 3;  // copies a global store record names

size_t chunk_bytes() { return size_t(heap_blks_per_chunk()) * size_t(g_blk_size); }

// Copies queued and finished of a memory store, read under its mutex.
void copy_counts(MStore* m, uint32_t& queued, uint32_t& done, uint32_t& failed) {
    pthread_mutex_lock(&m->sync_mutex);
    queued = m->sync_queued;
    done = m->sync_done;
    failed = m->sync_failed;
    pthread_mutex_unlock(&m->sync_mutex);
}

// Waits until every queued copy of m has finished, spending the caller's budget of
// 20 ms sleeps; false when the budget ran out first. Never raises.
bool copies_finished(MStore* m, int& budget) {
    uint32_t queued, done, failed;
    for (;;) {
        copy_counts(m, queued, done, failed);
        if (done >= queued) return true;
        if (budget <= 0) return false;
        sleep_us(PartiImport3::WAIT_MS * 1000);
        budget--;
    }
}

// As copies_finished, and ERR_DISK_SPACE when the budget ran out or every queued copy failed.
void wait_copies(MStore* m, int& budget) {
    if (!copies_finished(m, budget)) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    uint32_t queued, done, failed;
    copy_counts(m, queued, done, failed);
    if (queued > 0 && failed >= queued) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
}

}  // namespace

void stream_sync_task(void* data) {
    auto* s = static_cast<StreamSync*>(data);
    StreamSync copy = *s;
    mc_free(s);
    // its locks are taken by the task's own transaction; the copy counts itself whatever
    // happens
    try {
        run_in_task_trans([&] { do_stream_sync(&copy); });
    } catch (OMEx&) {
        clear_error_record();
    }
}

// ---------------------------------------------------------------- PartiImport3

PartiImport3::PartiImport3(uint32_t head_gsto, int parti_idx, int pct_free)
    : head_(head_gsto), cur_(0), parti_idx_(parti_idx), pct_free_(pct_free) {
    if (!head_) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    cur_ = get_tail_gstore(head_, nullptr);
    uint16_t node = 0;
    uint32_t sto = 0, split = 0;
    get_major_info(cur_, node, sto, split);
    Store rec{};
    if (node == my_node_id) {
        if (!get_store(sto, rec)) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
    } else {
        rfc_get_store(node, sto, rec);
    }
    // a direct load writes whole chunks: it never shares a store that holds rows
    if (rec.HOT_BLK_NO >= 0) cur_ = append_gstore(head_, cur_, nullptr);
    try {
        for (auto*& m : ms_) {
            m = new MStore{};
            m->blocks = static_cast<uint8_t*>(mc_alloc0(g_mem, chunk_bytes()));
            m->last_blk = -1;
        }
    } catch (...) {
        for (auto* m : ms_)
            if (m) {
                if (m->blocks) mc_free(m->blocks);
                delete m;
            }
        throw;
    }
}

PartiImport3::~PartiImport3() {
    // copies still running read the chunk: the memory goes only after they finished
    int budget = WAIT_ROUNDS;
    for (auto* m : ms_) {
        if (!m) continue;
        // raises nothing: the destructor may run while an error is on its way out
        if (!copies_finished(m, budget)) continue;  // left behind rather than freed under a running copy
        mc_free(m->blocks);
        pthread_mutex_destroy(&m->sync_mutex);
        delete m;
    }
}

void PartiImport3::reset(MStore* m) {
    m->last_blk = -1;
    m->row_num = 0;
    m->change_no = 0;
    m->sync_queued = m->sync_done = m->sync_failed = 0;
    memset(m->blocks, 0, chunk_bytes());
}

void PartiImport3::insert(Row* row) {
    bool fresh = in_use()->last_blk < 0;
    for (;;) {
        int rc = insert_mem_heap(in_use(), row, pct_free_);
        if (rc == HEAP_OK) return;
        // a row that an empty chunk cannot take would append stores for ever
        if (fresh) om_raise2(ERR_LVL_ERROR, ERR_REC_LEN);
        flush_stream_data();
        cur_ = append_gstore(head_, cur_, nullptr);
        rotation_++;
        MStore* next = in_use();
        int budget = WAIT_ROUNDS;
        wait_copies(next, budget);
        reset(next);
        fresh = true;
    }
}

void PartiImport3::flush_stream_data() {
    MStore* m = in_use();
    if (g_blk_crc)
        for (int b = 0; b <= m->last_blk; b++) block_crc(m->blocks + size_t(b) * size_t(g_blk_size), g_blk_size);
    GStore g{};
    if (!get_gstore(cur_, g)) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    int k_of[GSTO_COPY_MAX];
    int n = 0;
    for (int k = 0; k < GSTO_COPY_MAX; k++) {
        int st = gsto_state(g, k);
        if (g.NODE_ID[k] && (st == GSTA_MAJOR || st == GSTA_COPY)) k_of[n++] = k;
    }
    // rows with nowhere to go would be lost without a word
    if (n == 0 && m->row_num > 0) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    pthread_mutex_lock(&m->sync_mutex);
    m->sync_queued = uint32_t(n);
    pthread_mutex_unlock(&m->sync_mutex);
    for (int i = 0; i < n; i++) {
        int k = k_of[i];
        auto* s = static_cast<StreamSync*>(mc_alloc0(task_mem, sizeof(StreamSync)));
        *s = StreamSync{m, cur_, uint16_t(g.NODE_ID[k]), g.STORE_NO[k]};
        try {
            add_task(TASK_STREAM_SYNC, s, TASK_MODE_INNER, cur_);
        } catch (...) {
            mc_free(s);
            // the copies never queued count as finished and failed
            pthread_mutex_lock(&m->sync_mutex);
            m->sync_done += uint32_t(n - i);
            m->sync_failed += uint32_t(n - i);
            pthread_mutex_unlock(&m->sync_mutex);
            throw;
        }
    }
}

void PartiImport3::flush() {
    MStore* cur = in_use();
    uint32_t queued, done, failed;
    copy_counts(cur, queued, done, failed);
    if (cur->row_num > 0 && queued == 0) flush_stream_data();
    int budget = WAIT_ROUNDS;
    for (auto* m : ms_) wait_copies(m, budget);
}

// ---------------------------------------------------------------- TableImport3

TableImport3::TableImport3(Table* t) : TableImport(t) {
    int parts = bulk_slot_count(t);
    parts_ = static_cast<PartiImport3**>(mc_alloc0(curr_mem(), sizeof(PartiImport3*) * size_t(parts)));
    try {
        for (int i = 0; i < parts; i++) {
            parts_[i] = new PartiImport3(bulk_slot_head(t, i), i, t->pct_free);
            count_ = i + 1;
        }
    } catch (...) {
        for (int i = 0; i < count_; i++) delete parts_[i];
        mc_free(parts_);
        parts_ = nullptr;
        count_ = 0;
        throw;
    }
}

TableImport3::~TableImport3() {
    for (int i = 0; i < count_; i++) delete parts_[i];
    if (parts_) mc_free(parts_);
}

void TableImport3::insert(Record* record) {
    Row* row = make_heap_row(curr_mem(), table_, record, table_->compress_level > 0);
    try {
        parts_[bulk_row_slot(table_, row)]->insert(row);
    } catch (...) {
        mc_free(row);
        throw;
    }
    mc_free(row);
}

void TableImport3::flush() {
    for (int i = 0; i < count_; i++) parts_[i]->flush();
}
