// bulk_import_queued.cpp: the queued importer: one producer builds rows, ten pool tasks
// insert them through the table-level bulk import, which keeps the table's indexes (the
// only way an index-organised table takes rows in bulk).
#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/base/memctx.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "storage/block/row.h"
#include "storage/iot/iot.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "tools/bulk_import.h"
#include "tools/import_int.h"
#include "txn/trans.h"

namespace {

constexpr uint32_t ROW_MEM_CHUNK = 2u << 20;
constexpr int WORKER_FLAGS = 64;  // the bulk-import form of the table-level insert

}  // namespace

TableImport2::TableImport2(Table* t) : TableImport(t), mem_(create_bin_mem(curr_mem(), ROW_MEM_CHUNK, true)) {
    sem_init(&free_, 0, IN_FLIGHT);
    sem_init(&full_, 0, 0);
    sem_init(&done_, 0, 0);
    try {
        // seeds 0 to 9 spread the workers over the scheduling groups
        for (int i = 0; i < WORKERS; i++) {
            add_task(TASK_IMPORT, this, TASK_MODE_INNER, unsigned(i));
            workers_ = i + 1;
        }
    } catch (...) {
        stop_workers();
        sem_destroy(&free_);
        sem_destroy(&full_);
        sem_destroy(&done_);
        destroy_mem_ctx(mem_);
        throw;
    }
}

TableImport2::~TableImport2() {
    if (!stopped_) {
        // rows still queued are dropped, not stored: a worker must not outlive the object
        pthread_mutex_lock(&mu_);
        for (void* r : queue_) mc_free(r);
        queue_.clear();
        pthread_mutex_unlock(&mu_);
        stop_workers();
    }
    sem_destroy(&free_);
    sem_destroy(&full_);
    sem_destroy(&done_);
    destroy_mem_ctx(mem_);
}

void TableImport2::raise_recorded() {
    pthread_mutex_lock(&mu_);
    int e = err_no_;
    pthread_mutex_unlock(&mu_);
    if (e) om_raise2(ERR_LVL_ERROR, e);
}

void TableImport2::insert(Record* record) {
    void* row = table_->kind == TAB_IOT ? static_cast<void*>(make_iot_row(mem_, record))
                                        : static_cast<void*>(make_heap_row(mem_, table_, record, table_->compress_level > 0));
    sem_wait_all(&free_);
    pthread_mutex_lock(&mu_);
    if (err_no_ || stopped_) {
        int e = err_no_ ? err_no_ : ERR_NO_SUPPORT;
        pthread_mutex_unlock(&mu_);
        // the free post taken is left for the next producer wait, which meets the error too
        sem_post(&free_);
        mc_free(row);
        om_raise2(ERR_LVL_ERROR, e);
    }
    queue_.push_back(row);
    pthread_mutex_unlock(&mu_);
    sem_post(&full_);
}

void TableImport2::stop_workers() {
    pthread_mutex_lock(&mu_);
    for (int i = 0; i < workers_; i++) queue_.push_back(nullptr);
    stopped_ = true;
    pthread_mutex_unlock(&mu_);
    for (int i = 0; i < workers_; i++) sem_post(&full_);
    for (int i = 0; i < workers_; i++) sem_wait_all(&done_);
}

void TableImport2::flush() {
    if (stopped_) return;
    stop_workers();
    // a worker that failed after the last insert has left rows unstored: that is no
    // success either
    raise_recorded();
}

void TableImport2::fail(int number) {
    pthread_mutex_lock(&mu_);
    err_no_ = number ? number : ERR_NO_SUPPORT;
    pthread_mutex_unlock(&mu_);
    // a producer waiting for room wakes and meets the error
    sem_post(&free_);
}

void TableImport2::insert_one(void* row) {
    // stands for a store write that fails under one worker while the others go on
    if (SV_FAULT_POINT("tools.import2.row")) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    if (table_->kind == TAB_IOT) import_iot_table(table_, static_cast<BRow*>(row), WORKER_FLAGS);
    else import_heap_table(table_, static_cast<Row*>(row), WORKER_FLAGS);
}

void TableImport2::do_import() {
    Thd* thd = _curr_thd;
    try {
        run_in_task_trans([this] {
            for (;;) {
                sem_wait_all(&full_);
                pthread_mutex_lock(&mu_);
                void* row = queue_.empty() ? nullptr : queue_.front();
                if (!queue_.empty()) queue_.pop_front();
                pthread_mutex_unlock(&mu_);
                if (!row) break;
                try {
                    insert_one(row);
                } catch (...) {
                    mc_free(row);
                    throw;
                }
                sem_post(&free_);
                mc_free(row);
            }
        });
    } catch (OMEx& e) {
        fail(e.number);
        clear_error_record();
        try {
            abort_trans(nullptr);
        } catch (OMEx&) {
            clear_error_record();
        }
    }
    if (thd->trans) free_trans_locks(thd->trans);
    // the last touch of the importer: flush may free it once every worker posted
    sem_post(&done_);
}
