// import_int.h: what the import, load and rebuild-import files share inside tools: the
// statement's memory region, the target table's opening checks, the client warning of a
// rejected line, and the work that follows a bulk fill (row count, index rebuild).
#pragma once
#include <errno.h>
#include <semaphore.h>
#include <stdint.h>

#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "core/base/error.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"

struct Query;
struct Table;

// Whether the analysed query (or anything it reads) reads the table t: an import from a
// query into a table it reads is refused (ERR_TARG_SRC).
bool query_reads_table(const Query* q, const Table* t);

// A memory region made current for the scope and destroyed on every way out.
struct ImportRegion {
    Thd* thd;
    MemCtx* prev;
    MemCtx* region;
    ImportRegion() : thd(_curr_thd), prev(thd->cur_mem), region(create_bin_mem(prev, 8192, false)) {
        thd->cur_mem = region;
    }
    ~ImportRegion() {
        thd->cur_mem = prev;
        destroy_mem_ctx(region);
    }
    ImportRegion(const ImportRegion&) = delete;
    ImportRegion& operator=(const ImportRegion&) = delete;
};

// The table of that name in the session's database, in lock mode, waiting at most
// timeout_ms: ERR_TAB_NO_EXIST missing, ERR_SYS_TABLE_NO_ALTER a system table,
// ERR_SPECIAL_TABLE_NO_ALTER a file, virtual or function table.
Table* open_import_table(const char* name, LockT mode, int timeout_ms);
// The table's data lock (class 0x3), held in IX while rows stream in.
uint64_t table_data_lock_id(const Table* table);
// Whether rows may be stored in bulk and the indexes rebuilt afterwards: every index of
// the table has a build (B-tree).
bool bulk_rebuildable(const Table* table);
// Whether IMPORT may store rows in bulk: bulk_rebuildable and no unique index (rows
// stored in bulk have no undo: one that repeats a key could not be taken back).
bool bulk_keeps_keys(const Table* table);
// A rejected line to the client: 'W', u32 length, the error text (UTF-8 converted to the
// connection's set) with its zero byte, then the line's bytes; then a flush.
void send_import_warning(const char* utf8_text, const char* line, uint32_t len);
// The table's rows counted (0 when counting fails at level 3 or below) and its column
// repeat figures recomputed; a count above 0 becomes the table's row count.
int64_t refresh_row_count(Table* table);
// Every index of the table emptied and built again from the rows, each committed on its
// own (the session's transaction is committed first). A failed build leaves its index
// not valid, and the error passes on.
void rebuild_table_indexes(Table* table);
// IMPORT or LOAD inside a trigger: ERR_TRIG_NO_DDL.
void check_not_in_trigger();
// REPLACE: the table emptied as TRUNCATE empties it, committed on its own with the
// released stores dropped, before any row comes in.
void empty_import_table(Table* table);

// Waits on a semaphore, again when a signal interrupts the wait.
inline void sem_wait_all(sem_t* s) {
    while (sem_wait(s) != 0 && errno == EINTR) {
    }
}

// A task runs in a transaction of its own (a task worker has none open): what it writes
// (large objects, store blocks) is committed when it ends and its locks go. An error of
// body passes to the caller with the transaction still open.
template <class F>
void run_in_task_trans(F&& body) {
    Thd* thd = _curr_thd;
    if (!thd->own_trans) {
        thd->own_trans = alloc_trans_ctl();
        thd->own_trans->iso_level = 1;
    }
    if (!thd->trans) bind_trans(thd->own_trans);
    begin_trans(false, false);
    body();
    try {
        commit_trans(nullptr);
    } catch (OMEx&) {
        clear_error_record();
        try {
            abort_trans(nullptr);
        } catch (OMEx&) {
            clear_error_record();
        }
    }
}
