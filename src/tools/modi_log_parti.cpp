// modi_log_parti.cpp: the log partitions of a gathering node: their layout over the
// gatherers, start-up of the logs, the queue of committed items and one writer thread
// per partition. Each partition's items are written in queue order by its one writer; a
// write that fails is tried again, never dropped (tools/DESIGN-modify-logs.md "Modify logs").
#include <errno.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "cluster/services/sys_calls.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/os/file_io.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/base/utils.h"
#include "storage/file/data_file.h"
#include "storage/file/mount.h"
#include "tools/modi_align.h"
#include "tools/modi_gather.h"
#include "tools/modi_log.h"
#include "tools/modi_log_test_hooks.h"
#include "tools/modi_wlock.h"
#include "cluster/membership/gather_nodes.h"
#include "tools/tools_init.h"
#include "txn/trans.h"

static void modi_log_wrt_daem();

BinMem* modi_mem = nullptr;
volatile bool modi_srv_started = false;

MLogParti modi_partis[MODI_MAX_PARTIS];
int64_t modi_pice_len = int64_t(100) << 20;
int modi_thd_num = 0;
std::atomic<bool> stop_modi_wrt{false};
int modi_retry_ms = 1000;
int64_t modi_queue_max_bytes = int64_t(64) << 20;
int modi_queue_wait_ms = 10000;

namespace {

constexpr int WAIT_MS = 10;
constexpr int IDLE_SYNC_TURNS = 1000;
// A busy writer still syncs its files this often: the commit was answered before the item
// was queued, so unsynced records are committed changes an OS crash would take.
constexpr int64_t BUSY_SYNC_MS = 100;

std::once_flag mem_once;
pthread_mutex_t thd_no_lock = PTHREAD_MUTEX_INITIALIZER;
int modi_thd_no = 0;           // next writer's start number (guarded by: thd_no_lock)
int gather_k = 1, gather_pos = 0, parti_count = 8;  // layout fixed at start
std::atomic<int> writers_running{0};

void make_modi_mem() {
    if (!modi_mem) modi_mem = create_bin_mem(g_mem, 8u << 20, true);
}

// List helpers on circular lists (callers hold the guarding mutex).
void xlink(MLogParti* part, ModiLog* log) {
    if (!part->logs) {
        log->prev = log->next = log;
        part->logs = log;
        return;
    }
    ModiLog* first = part->logs;
    log->prev = first->prev;
    log->next = first;
    first->prev->next = log;
    first->prev = log;
}

void xunlink(MLogParti* part, ModiLog* log) {
    if (log->next == log) {
        part->logs = nullptr;
    } else {
        log->prev->next = log->next;
        log->next->prev = log->prev;
        if (part->logs == log) part->logs = log->next;
    }
    log->prev = log->next = nullptr;
}

// A log that nobody can reach any longer: out of its partition's list and not pinned.
void free_log(ModiLog* log) {
    log->~ModiLog();
    mc_free(log);
}

// The log of db in the partition, made when missing (list mutex held). A new log of a
// major partition first records its file 0 in SYS_MODIFY_LOGS.
ModiLog* find_or_make_log(MLogParti* part, int db, uint32_t parti, bool make) {
    if (part->shared) return part->shared;
    if (ModiLog* l = part->logs) {
        do {
            if (l->db_id == db) return l;
            l = l->next;
        } while (l != part->logs);
    }
    if (!make) return nullptr;
    if (part->major) set_modify_log_max_fn(db, int(parti), 0);
    void* mem = mc_alloc0(modi_mem, sizeof(ModiLog));
    ModiLog* log;
    try {
        log = new (mem) ModiLog(db, parti, 0);
    } catch (OMEx&) {
        mc_free(mem);
        throw;
    }
    log->major = &part->major;
    if (log->fno != 0 && part->major) set_modify_log_max_fn(db, int(parti), int(log->fno));
    xlink(part, log);
    return log;
}

}  // namespace

ModiData* modi_alloc_item(int32_t dat_len) {
    std::call_once(mem_once, make_modi_mem);
    if (dat_len < 0) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    return static_cast<ModiData*>(mc_alloc0(modi_mem, sizeof(ModiData) + size_t(dat_len)));
}

void modi_free_item(ModiData* item) {
    if (item) mc_free(item);
}

// ---------------------------------------------------------------- layout

int modi_served_num(int k, int n) {
    int a = (n < MODI_MAX_PARTIS ? n : MODI_MAX_PARTIS) / (k > 0 ? k : 1);
    if (a < 1) a = 1;
    return k >= 2 ? 2 * a : a;
}

void modi_served_parti(int k, int pos, int n, int i, int* parti, int* peer_pos, bool* own) {
    if (k <= 1) {
        *parti = i;
        *peer_pos = -1;
        *own = true;
        return;
    }
    if (i % 2 == 0) {
        *parti = pos + k * (i / 2);
        *peer_pos = (pos + 1) % k;
        *own = true;
        return;
    }
    int p = pos + k * (i / 2) - 1;
    *parti = p == -1 ? n - 1 : p;
    *peer_pos = pos == 0 ? k - 1 : pos - 1;
    *own = false;
}

// ---------------------------------------------------------------- start-up

namespace {

struct LogRow {
    int db, fno;
};

// The SYS_MODIFY_LOGS rows of one partition.
std::vector<LogRow> parti_log_rows(uint32_t parti) {
    std::vector<LogRow> rows;
    OMVar k = cata_i4_key(int(parti));
    CScan s(0, sys_tables[SYSTAB_MODIFY_LOGS], "PARTI_NO", &k, false);
    if (s.begin())
        while (s.next()) rows.push_back({get_field_i4(&s, "DB_ID"), get_field_i4(&s, "MAX_FILE_NO")});
    return rows;
}

// Makes the log of (db, parti) at file fno and links it into its partition.
ModiLog* add_parti_log(MLogParti* part, int db, uint32_t parti, uint32_t fno) {
    void* mem = mc_alloc0(modi_mem, sizeof(ModiLog));
    ModiLog* log;
    try {
        log = new (mem) ModiLog(db < 1 ? 0 : db, parti, fno);
    } catch (OMEx&) {
        mc_free(mem);
        throw;
    }
    log->major = &part->major;
    MutexGuard g(&part->list_mutex);
    if (db < 1)
        part->shared = log;
    else
        xlink(part, log);
    return log;
}

// Steps shared by a start and the alignment of a joining gatherer: the layout of the
// partitions, the piece size and the "/MODI" mapping.
void prepare_modify_logs() {
    std::call_once(mem_once, make_modi_mem);
    int k = modi_gather_num > 0 ? modi_gather_num : 1;
    int n = g_modi_parti_num < 1 ? 1 : (g_modi_parti_num > MODI_MAX_PARTIS ? MODI_MAX_PARTIS : g_modi_parti_num);
    // With two gatherers and an odd count some partitions would have no writer on one of
    // them while the senders address both: refused rather than losing those items.
    if (k >= 2 && n % 2 != 0) {
        reg_sys_trace("OMODI", "modify_log_parti_num %d is odd with %d gather nodes", n, k);
        om_raise2(ERR_LVL_ERROR, ERR_BAD_CLUSTER_SETTING);
    }
    int pos = 0;
    for (int i = 0; i < modi_gather_num; i++)
        if (modi_gather_tab[i].node == my_node_id) pos = i;
    gather_k = k;
    gather_pos = pos;
    parti_count = n;
    modi_pice_len = int64_t(g_modi_pice_len) << 20;
    modi_thd_num = modi_served_num(k, n);
    stop_modi_wrt = false;

    if (const char* os = find_path_map("/MODI")) {
        char* dir = mc_strdup(curr_mem(), os);
        if (!check_dir(dir)) om_raise(ERR_LVL_ERROR, ERR_OPEN_FILE, "/MODI");
    } else {
        char dir[] = "./OHOME/OMODI";
        if (!check_dir(dir)) om_raise(ERR_LVL_ERROR, ERR_OPEN_FILE, "./OHOME/OMODI");
        (void)add_mount("/MODI", "./OHOME/OMODI");
    }
}

// The i-th partition this node serves, its record set up empty: *own for its own
// partitions (not mirrors), *peer_up when its peer is alive.
MLogParti* init_served_parti(int i, int* parti, bool* own, bool* peer_up) {
    int peer_pos;
    modi_served_parti(gather_k, gather_pos, parti_count, i, parti, &peer_pos, own);
    MLogParti* part = &modi_partis[*parti];
    pthread_mutex_init(&part->queue_mutex, nullptr);
    pthread_mutex_init(&part->list_mutex, nullptr);
    sem_init(&part->sem, 0, 0);
    part->queue = nullptr;
    part->writing = 0;
    part->logs = nullptr;
    part->shared = nullptr;
    part->peer = peer_pos >= 0 ? uint16_t(modi_gather_tab[peer_pos].node) : 0;
    *peer_up = part->peer && clu_nodes[part->peer].state == NODE_STATE_ALIVE;
    return part;
}

// One change-message thread (its body is the gather side's) and the writers.
void start_modi_srv() {
    pthread_mutex_lock(&thd_no_lock);
    modi_thd_no = 0;
    pthread_mutex_unlock(&thd_no_lock);
    thd_register_body(THD_MODI_WRITER, modi_log_wrt_daem);
    make_modi_srv_thds(modi_thd_num);
    modi_srv_started = true;
}

// Runs body in a transaction of its own: the catalog scans need one, and the boot has
// none open here.
template <class F>
void in_boot_trans(F body) {
    begin_trans(false, false);
    try {
        body();
        commit_trans(nullptr);
    } catch (OMEx&) {
        abort_trans(nullptr);
        throw;
    }
}

// Joining gatherer: the newest local file of each log of the partition that is shorter
// than the peer's copy is deleted (it is never completed); then the peer hands over
// the partition's pending items and both nodes continue each log in a new file.
void align_parti(MLogParti* part, int parti, bool own) {
    for (const LogRow& r : parti_log_rows(uint32_t(parti))) {
        int db = r.db < 1 ? 0 : r.db;
        int64_t len = 0;
        int64_t fno = get_log_last_finfo(db, uint32_t(parti), &len);
        if (fno < 0) continue;
        int64_t peer_len = rfc_check_modi_log_file(part->peer, db, parti, int32_t(fno), 0);
        if (len < peer_len) {
            const char* path = db_path_to_os_path(modi_data_path(db, uint32_t(parti), uint32_t(fno)));
            if (path && file_ops->unlink(path) != 0 && errno != ENOENT) om_raise(ERR_LVL_ERROR, ERR_OPEN_FILE, path);
            reg_sys_trace("OMODI", "part %d: DB_%d file %d shorter than on node %d (%lld < %lld): deleted", parti, db,
                          int(fno), int(part->peer), (long long)len, (long long)peer_len);
        }
    }
    std::vector<ModiLogFno> logs;
    modi_align_ask(part->peer, parti, own ? 1 : 0, &logs);
    for (const ModiLogFno& f : logs) add_parti_log(part, f.db, uint32_t(parti), f.fno);
}

}  // namespace

void open_modi_parti_logs(MLogParti* part, uint32_t parti) {
    for (const LogRow& r : parti_log_rows(parti)) {
        ModiLog* log = add_parti_log(part, r.db, parti, uint32_t(r.fno));
        // The file the catalog names was ended by a switch a crash cut short: the log
        // goes on in a later file, which the catalog now learns.
        if (log->fno != uint32_t(r.fno) && part->major) set_modify_log_max_fn(r.db, int(parti), int(log->fno));
    }
}

void open_modify_logs() {
    prepare_modify_logs();
    in_boot_trans([] {
        for (int i = 0; i < modi_thd_num; i++) {
            int parti;
            bool own, peer_up;
            MLogParti* part = init_served_parti(i, &parti, &own, &peer_up);
            part->major = own || !peer_up;
            modi_set_parti_major(parti, part->major);
            open_modi_parti_logs(part, uint32_t(parti));
            part->open = 1;
        }
    });
    start_modi_srv();
}

void sync_modify_logs() {
    prepare_modify_logs();
    // No node sends a change until every partition is aligned: what the peer hands over
    // and the new files are then the whole story on both nodes.
    rmc_pause_modi_send();
    in_boot_trans([] {
        for (int i = 0; i < modi_thd_num; i++) {
            int parti;
            bool own, peer_up;
            MLogParti* part = init_served_parti(i, &parti, &own, &peer_up);
            part->major = own || !peer_up;
            // Before the hand-over: the entries it files take this node's flag.
            modi_set_parti_major(parti, part->major);
            if (!peer_up) open_modi_parti_logs(part, uint32_t(parti));
            else align_parti(part, parti, own);
            part->open = 1;
        }
    });
    start_modi_srv();
    rmc_resume_modi_send();
}

void modi_inc_segment() {
    for (int n = 0; n < MODI_MAX_PARTIS; n++) {
        MLogParti* part = &modi_partis[n];
        if (!part->open || !part->logs) continue;
        ModiLog* l = part->logs;
        do {
            int db;
            uint32_t fno;
            l->end_segment(&db, &fno);
            reg_sys_trace("OMODI", "part %d switch to new file(DB_%d_%d.DMF) on cluster booting", n, db, int(fno));
            l = l->next;
        } while (l != part->logs);
    }
}

// ---------------------------------------------------------------- queue and logs

void modi_log_write_item(ModiData* item) {
    MLogParti* part = &modi_partis[item->head.parti_no];
    if (!part->open) {
        // Not a partition of this node (or the logs are not up): nothing would write it.
        reg_sys_trace("OMODI", "item of transaction %lld for partition %d not kept here: dropped",
                      (long long)item->head.tran_id, int(item->head.parti_no));
        modi_free_item(item);
        return;
    }
    {
        MutexGuard g(&part->queue_mutex);
        __atomic_add_fetch(&part->queued_bytes, MODI_HEAD_SIZE + int64_t(item->head.dat_len), __ATOMIC_RELAXED);
        if (!part->queue) {
            item->prev = item->next = item;
            part->queue = item;
        } else {
            ModiData* first = part->queue;
            item->prev = first->prev;
            item->next = first;
            first->prev->next = item;
            first->prev = item;
        }
    }
    sem_post(&part->sem);
}

ModiLog* get_modify_log(int db, int parti) {
    if (parti < 0 || parti >= MODI_MAX_PARTIS || !modi_partis[parti].open) {
        reg_sys_trace("OMODI", "partition %d is not kept on this node", parti);
        om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    }
    MLogParti* part = &modi_partis[parti];
    MutexGuard g(&part->list_mutex);
    ModiLog* log = find_or_make_log(part, db, uint32_t(parti), true);
    log->pins++;
    return log;
}

void release_modify_log(ModiLog* log) {
    if (!log) return;
    MLogParti* part = &modi_partis[log->parti];
    {
        MutexGuard g(&part->list_mutex);
        if (--log->pins > 0 || !log->ended) return;
    }
    free_log(log);
}

// ---------------------------------------------------------------- writers

namespace {

ModiData* take_item(MLogParti* part) {
    MutexGuard g(&part->queue_mutex);
    ModiData* item = part->queue;
    if (!item) return nullptr;
    __atomic_sub_fetch(&part->queued_bytes, MODI_HEAD_SIZE + int64_t(item->head.dat_len), __ATOMIC_RELAXED);
    if (item->next == item) {
        part->queue = nullptr;
    } else {
        item->prev->next = item->next;
        item->next->prev = item->prev;
        part->queue = item->next;
    }
    item->prev = item->next = nullptr;
    part->writing = 1;
    return item;
}

}  // namespace

bool modi_parti_drained(MLogParti* part) {
    MutexGuard g(&part->queue_mutex);
    return part->queue == nullptr && !part->writing;
}

namespace {

bool queue_empty(MLogParti* part) {
    MutexGuard g(&part->queue_mutex);
    return part->queue == nullptr;
}

void sync_logs(MLogParti* part) {
    MutexGuard g(&part->list_mutex);
    if (part->shared) {
        (void)part->shared->sync();
        return;
    }
    if (ModiLog* l = part->logs) {
        do {
            (void)l->sync();
            l = l->next;
        } while (l != part->logs);
    }
}

// Writes one item; false when it must be tried again (the failure is traced).
bool write_one(MLogParti* part, int parti, ModiData* item) {
    try {
        ModiLog* log;
        {
            MutexGuard g(&part->list_mutex);
            log = find_or_make_log(part, item->head.db_id, uint32_t(parti), item->head.action != MODI_ACT_DROP_DATABASE);
            if (!log) return true;  // the end of a database that has no log here
            // Later items of a database of that id start a new log.
            if (log != part->shared && item->head.action == MODI_ACT_DROP_DATABASE && log->db_id == item->head.db_id)
                xunlink(part, log);
        }
        try {
            log->write_item(item);
        } catch (OMEx&) {
            if (item->head.action == MODI_ACT_DROP_DATABASE && !log->ended && log != part->shared) {
                MutexGuard g(&part->list_mutex);
                xlink(part, log);  // not ended after all: it takes the retry
            }
            throw;
        }
        if (log->ended && log != part->shared) {
            // Out of the list since before the write, so no new holder can find it; a
            // holder from before (get_modify_log) frees it when it lets go.
            bool free_now;
            {
                MutexGuard g(&part->list_mutex);
                free_now = log->pins == 0;
            }
            if (free_now) free_log(log);
        }
        return true;
    } catch (OMEx& e) {
        reg_sys_trace("OMODI", "part %d: item of transaction %lld not written (error %d); retrying", parti,
                      (long long)item->head.tran_id, e.number);
        return false;
    }
}

void wait_sem(sem_t* s, int ms) {
    struct timespec ts;
    mono_time(&ts);
    ts.tv_nsec += long(ms) * 1000000L;
    ts.tv_sec += ts.tv_nsec / 1000000000L;
    ts.tv_nsec %= 1000000000L;
    while (sem_clockwait(s, CLOCK_MONOTONIC, &ts) != 0 && errno == EINTR) {}
}

}  // namespace

// Body of a writer thread (kind 25): serves the partition of its start number.
static void modi_log_wrt_daem() {
    Thd* thd = _curr_thd;
    writers_running++;
    // The writer records new file numbers in the catalog: it needs a transaction block
    // (the entry's own; a writer started without one takes one and gives back only that).
    TransCtl* taken = nullptr;
    if (!thd->own_trans) {
        taken = thd->own_trans = alloc_trans_ctl();
        thd->own_trans->iso_level = 1;
    }
    bind_trans(thd->own_trans);
    LinkMem* scratch = create_link_mem(g_mem, false);
    MemCtx* saved_mem = thd->cur_mem;
    thd->cur_mem = scratch;
    int t;
    {
        MutexGuard g(&thd_no_lock);
        t = modi_thd_no++;
    }
    int parti, peer_pos;
    bool own;
    modi_served_parti(gather_k, gather_pos, parti_count, t, &parti, &peer_pos, &own);
    MLogParti* part = &modi_partis[parti];
    ModiData* pending = nullptr;  // an item whose write failed, tried again first
    int empty_turns = 0;
    bool unsynced = false;  // records written since the last sync
    int64_t last_sync = mono_ms();
    while (!stop_modi_wrt.load()) {
        thd->wait_state = 1;
        if (pending) {
            for (int w = 0; w < modi_retry_ms && !stop_modi_wrt.load(); w += WAIT_MS) sleep_us(WAIT_MS * 1000);
            if (stop_modi_wrt.load()) break;
        } else {
            wait_sem(&part->sem, WAIT_MS);
        }
        thd->wait_state = 0;
        ModiData* item = pending ? pending : take_item(part);
        pending = nullptr;
        if (!item) {
            // the queue drained: what was written goes to disk now, not after an idle spell
            if (unsynced || ++empty_turns % IDLE_SYNC_TURNS == 0) {
                sync_logs(part);
                unsynced = false;
                last_sync = mono_ms();
            }
            thd->loop_count++;
            continue;
        }
        if (write_one(part, parti, item)) {
            modi_free_item(item);
            {
                MutexGuard g(&part->queue_mutex);
                part->writing = 0;
            }
            unsynced = true;
            if (mono_ms() - last_sync >= BUSY_SYNC_MS) {
                sync_logs(part);
                unsynced = false;
                last_sync = mono_ms();
            }
        } else {
            pending = item;
        }
        reset_link_mem(scratch);
        thd->loop_count++;
    }
    // A failed item stays queued first for the next start of the writers in this process.
    if (pending) {
        MutexGuard g(&part->queue_mutex);
        __atomic_add_fetch(&part->queued_bytes, MODI_HEAD_SIZE + int64_t(pending->head.dat_len), __ATOMIC_RELAXED);
        if (!part->queue) {
            pending->prev = pending->next = pending;
        } else {
            pending->next = part->queue;
            pending->prev = part->queue->prev;
            part->queue->prev->next = pending;
            part->queue->prev = pending;
        }
        part->queue = pending;
    }
    sync_logs(part);
    thd->cur_mem = saved_mem;
    destroy_mem_ctx(scratch);
    bind_trans(nullptr);
    if (taken && !taken->active) {
        release_trans_ctl(taken);
        thd->own_trans = nullptr;
    }
    writers_running--;
}

int modi_writers_running() { return writers_running.load(); }

namespace {

bool queue_over(int parti) {
    const MLogParti* part = &modi_partis[parti];
    return part->open && __atomic_load_n(&part->queued_bytes, __ATOMIC_RELAXED) > modi_queue_max_bytes;
}

// The first partition (all of them for -1) whose queue is over its bound, or -1.
int full_queue(int parti) {
    if (parti >= 0) return parti < MODI_MAX_PARTIS && queue_over(parti) ? parti : -1;
    for (int p = 0; p < MODI_MAX_PARTIS; p++)
        if (queue_over(p)) return p;
    return -1;
}

}  // namespace

bool modi_log_queue_full(int parti) { return parti >= 0 && parti < MODI_MAX_PARTIS && queue_over(parti); }

void modi_log_admit(int parti) {
    int full = full_queue(parti);
    if (full < 0) return;
    // Committed items already accepted are always queued; only new changes wait, so a
    // writer that cannot write (a full or failing disk) stops the changes instead of
    // holding an ever longer queue in memory that a crash would take.
    const int64_t end = mono_ms() + modi_queue_wait_ms;
    for (; full >= 0; full = full_queue(parti)) {
        Thd* thd = _curr_thd;
        if (thd && thd->kill_flag == 101) {
            thd->kill_flag = 0;
            om_raise2(ERR_LVL_ABORT, ERR_ABORT);
        }
        if (mono_ms() >= end) {
            reg_sys_trace("OMODI", "part %d: %lld bytes wait for the writer; change refused", full,
                          (long long)__atomic_load_n(&modi_partis[full].queued_bytes, __ATOMIC_RELAXED));
            om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
        }
        sleep_us(WAIT_MS * 1000);
    }
}

void stop_modi_log_writers(int wait_ms) {
    if (!modi_srv_started) return;
    // Committed items still queued are written before the writers stop.
    for (int waited = 0; waited < wait_ms; waited += WAIT_MS) {
        bool empty = true;
        for (auto& part : modi_partis)
            if (part.open && !queue_empty(&part)) empty = false;
        if (empty) break;
        sleep_us(WAIT_MS * 1000);
    }
    stop_modi_wrt = true;
    for (int waited = 0; waited < wait_ms && writers_running.load() > 0; waited += WAIT_MS) sleep_us(WAIT_MS * 1000);
}

void test_modi_reset() {
    stop_modi_wrt = true;
    for (int waited = 0; waited < 5000 && writers_running.load() > 0; waited += WAIT_MS) sleep_us(WAIT_MS * 1000);
    for (int n = 0; n < MODI_MAX_PARTIS; n++) {
        MLogParti* part = &modi_partis[n];
        if (!part->open) continue;
        while (ModiData* item = take_item(part)) modi_free_item(item);
        part->writing = 0;
        if (part->shared) free_log(part->shared);
        while (ModiLog* l = part->logs) {
            xunlink(part, l);
            free_log(l);
        }
        sem_destroy(&part->sem);
        *part = MLogParti{};
    }
    modi_srv_started = false;
    stop_modi_wrt = false;
    modi_thd_num = 0;
    cache_reset_ddl_modi_log();
}
