// id_alloc.cpp: object, user, package, database and record ids.
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "catalog/systables/cscan.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/systables/ids.h"
#include "catalog/systables/sys_tables.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/mutex_guard.h"
#include "storage/file/ctl_file.h"
#include "txn/redo/redo_apply.h"
#include "txn/redo/redo_record.h"

namespace {

pthread_mutex_t alloc_mutex = PTHREAD_MUTEX_INITIALIZER;  // the SYS_DATABASES counters
pthread_mutex_t rec_mutex = PTHREAD_MUTEX_INITIALIZER;
uint64_t rec_next;  // guarded by: rec_mutex; the next counter value
bool rec_started;   // guarded by: rec_mutex

// Reads the counter column of db's row, raises it to floor, stores it + 1 and returns
// it. Runs in the caller's transaction: the row is read as last written (by any
// transaction), so two allocations never hand out one id.
int32_t next_db_counter(int db, const char* col, int32_t floor, int32_t last) {
    MutexGuard g(&alloc_mutex);
    OMVar k = cata_i4_key(db);
    Table* t = sys_tables[SYSTAB_DATABASES];
    CScan s(0, t, "DB_ID", &k, true);
    bool found = false;
    if (s.begin())
        while (!found && s.next()) found = !get_field_bool(&s, "DROPED");
    if (!found) {
        char id[16];
        snprintf(id, sizeof id, "(%d)", db);
        om_raise(ERR_LVL_ERROR, ERR_OPEN_DB_ERR, id);
    }
    int32_t v = get_field_i4(&s, col);
    if (v < floor) v = floor;
    if (last && v > last) om_raise2(ERR_LVL_ERROR, ERR_PACKAGE_ID_LIMIT);
    Record* r = new_sys_record(t);
    set_field_i4(r, t, col, v + 1);
    s.update(r);
    return v;
}

void log_rec_mark(uint64_t mark) {
    uint8_t item[XREC_ID_SIZE] = {};
    put_u16le(item, XC_REC_ID);
    put_u64le(item + 16, mark);
    reg_redo_item(item, XREC_ID_SIZE);
}

}  // namespace

int32_t alloc_oid(int db) { return next_db_counter(db, "MAX_OBJ_ID", FIRST_USER_OBJ_ID, 0); }
int32_t alloc_temp_oid() {
    static std::atomic<uint32_t> next{0};
    uint32_t n = next.fetch_add(1, std::memory_order_relaxed);
    return FIRST_TEMP_OBJ_ID + int32_t(n % uint32_t(0x7FFFFFFF - FIRST_TEMP_OBJ_ID + 1));
}
int32_t alloc_uid(int db) { return next_db_counter(db, "MAX_USER_ID", 1, 0); }
int32_t alloc_pack_id(int db) { return next_db_counter(db, "MAX_PACK_ID", FIRST_PACK_ID, LAST_PACK_ID); }

int alloc_db_id() {
    int master = max_node_num > 1 ? group_acting_master(1) : my_node_id;
    if (master != my_node_id) return db_id_call_ops->alloc_at(master);
    MutexGuard g(&alloc_mutex);
    int id = g_ctl_var.next_db_id < 2 ? 2 : g_ctl_var.next_db_id;
    __atomic_store_n(&g_ctl_var.next_db_id, id + 1, __ATOMIC_RELAXED);  // a save reads it unlocked
    save_ctl();
    g.unlock();
    // The mirror only ever raises its counter, so a late copy does no harm.
    db_id_call_ops->sync_mirror(id + 1);
    return id;
}

void raise_db_id(int next) {
    MutexGuard g(&alloc_mutex);
    if (next <= g_ctl_var.next_db_id) return;
    __atomic_store_n(&g_ctl_var.next_db_id, next, __ATOMIC_RELAXED);
    save_ctl();
}

int next_db_id() {
    MutexGuard g(&alloc_mutex);
    return g_ctl_var.next_db_id;
}

namespace {
int refuse_alloc_at(int) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
void no_mirror(int) {}
}  // namespace

const DbIdCallOps db_id_call_ops_default = {refuse_alloc_at, no_mirror};
const DbIdCallOps* db_id_call_ops = &db_id_call_ops_default;

uint64_t alloc_rec_id() {
    MutexGuard g(&rec_mutex);
    if (!rec_started) {
        // Ids below the saved mark may have been handed out before a stop.
        rec_next = g_ctl_var.rec_id;
        rec_started = true;
    }
    if (rec_next >= g_ctl_var.rec_id) {
        uint64_t mark = rec_next + REC_ID_STEP;
        if (mark > 0xFFFFFFFFull) om_raise2(ERR_LVL_ERROR, ERR_PACKAGE_ID_LIMIT);
        log_rec_mark(mark);
        g_ctl_var.rec_id = mark;
        save_ctl();
    }
    return uint64_t(uint16_t(my_node_id)) << 32 | rec_next++;
}

uint64_t peek_rec_id() {
    MutexGuard g(&rec_mutex);
    uint64_t next = rec_started ? rec_next : g_ctl_var.rec_id;
    return uint64_t(uint16_t(my_node_id)) << 32 | next;
}

int redo_rec_id(const void* item) {
    uint64_t mark = get_u64le(static_cast<const uint8_t*>(item) + 16);
    MutexGuard g(&rec_mutex);
    if (g_ctl_var.rec_id < mark) g_ctl_var.rec_id = mark;
    if (rec_started && rec_next < mark) rec_next = mark;
    return 1;
}

void reg_catalog_redo_appliers() {
    redo_register_applier(XC_REC_ID, redo_rec_id);
    reg_catalog_undo_appliers();
}

void rec_id_restart() {
    MutexGuard g(&rec_mutex);
    rec_started = false;
}
