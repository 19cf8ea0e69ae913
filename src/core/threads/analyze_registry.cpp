// analyze_registry.cpp: the registry of tables' change counters, the due tests of the
// two analysis jobs and the analysis thread. An entry's counters move forward when its
// analysis is queued, so a failed analysis is not retried until it is due again.
#include "core/byte_order.h"
#include "core/threads/analyze_registry.h"

#include <errno.h>
#include <string.h>
#include <time.h>

#include "core/base/cluster_facts.h"
#include "core/threads/analyze_registry_test_hooks.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/base/utils.h"

static void analyze_table_daem();

pthread_mutex_t statis_spin = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t analyze_spin = PTHREAD_MUTEX_INITIALIZER;
static sem_t analyze_sema;
static AnalyzeReq* analyze_queue_head = nullptr;
static AnalyzeReq* analyze_queue_tail = nullptr;
// Early analyses that gave way to a writer and wait to be tried again (guarded by:
// analyze_spin); few, so kept unsorted.
static AnalyzeReq* analyze_retries = nullptr;
int64_t g_schedule_time = 0;

namespace {

StatisEntry** statis_tab = nullptr;
int statis_tab_size = 0;
BinMem* statis_analyze_mem = nullptr;

const uint8_t samp_interval[7] = {0, 32, 16, 8, 4, 2, 1};

// Until the table catalog installs its analyses (and the transport their remote forms)
// every one refuses.
void refuse_idx(int, int, int, int, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void refuse_tab(int, int, int, int, int, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void refuse_ridx(int, int, int, int, int, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void refuse_rtab(int, int, int, int, int, int, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
// Without the table catalog a noted store names no table to report.
void report_nothing(const StoreNote*, int) {}
const AnalyzeOps analyze_ops_default = {refuse_idx, refuse_tab, refuse_ridx, refuse_rtab, report_nothing};

// Stores whose commits asked for their table to be reported (note_store_changes), taken
// by the analysis thread. note_spin is taken alone: committers call in under their
// stores' mutexes.
constexpr int STORE_NOTE_MAX = 64;
pthread_mutex_t note_spin = PTHREAD_MUTEX_INITIALIZER;
StoreNote store_notes[STORE_NOTE_MAX];
int store_note_num = 0;
bool notes_on = false;  // the registry and its semaphore are made

void make_statis_mem() {
    static BinMem statis_mem_ctx;
    if (statis_analyze_mem) return;
    init_bin_mem(&statis_mem_ctx, uint32_t(MEM_CHUNK_2M), true, nullptr);
    statis_analyze_mem = &statis_mem_ctx;
}

int64_t now_s() { return get_sys_time() / 1000000; }

int64_t mono_ms() {
    timespec t;
    mono_time(&t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

size_t bucket_of(int db, int obj) {
    uint64_t key = uint64_t(int64_t(db)) << 32 | uint64_t(int64_t(obj));  // obj sign-extended
    return size_t(key % uint64_t(statis_tab_size));
}

StatisEntry* find_entry(int db, int obj, StatisEntry*** link) {
    StatisEntry** p = &statis_tab[bucket_of(db, obj)];
    for (; *p; p = &(*p)->next)
        if ((*p)->db_id == db && (*p)->obj_id == obj) break;
    if (link) *link = p;
    return *p;
}

// Queues an analysis of an entry and moves its counters forward (under statis_spin).
void queue_entry(StatisEntry* e, bool index_only, bool over, int64_t now, bool early = false) {
    add_analyze_task(e->node, e->db_id, e->obj_id, e->options, e->level, index_only, over, early);
    e->ana_lsn = e->lsn;
    e->ana_rows = e->rows;
    e->ana_time = now;
    e->busy = 1;
}

// Seconds of the day of "HH:MI[:SS[.fraction]]"; -1 for anything else.
int parse_time_of_day(const char* t) {
    int v[3] = {0, 0, 0}, n = 0;
    const char* p = t;
    while (n < 3) {
        if (*p < '0' || *p > '9') return -1;
        int x = 0, d = 0;
        while (*p >= '0' && *p <= '9' && d < 3) x = x * 10 + (*p++ - '0'), d++;
        v[n++] = x;
        if (*p != ':') break;
        p++;
    }
    if (n == 3 && *p == '.') {  // a fraction of a second counts for nothing in a time of day
        p++;
        if (*p < '0' || *p > '9') return -1;
        while (*p >= '0' && *p <= '9') p++;
    }
    while (*p == ' ') p++;
    if (*p || n < 2 || v[0] > 23 || v[1] > 59 || v[2] > 59) return -1;
    return v[0] * 3600 + v[1] * 60 + v[2];
}

int64_t day_start(int64_t now) { return now - now % 86400; }

void schedule_from(int64_t now) {
    g_schedule_time = day_start(now) + g_analyze_time;
    if (now % 86400 < g_analyze_time) g_schedule_time -= 86400;  // today's run is still ahead
}

void local_unreg(int db, int obj) { sys_unreg_statis(db, obj); }

void immediate_at(int64_t now);
int take_store_notes(StoreNote* out);
void run_store_notes();
void timer_at(int64_t now);
bool alter_time_at(const char* text, int64_t now);
AnalyzeReq* take_req();
void run_req(AnalyzeReq* r);

}  // namespace

const AnalyzeOps* analyze_ops = &analyze_ops_default;

// Whether an entry's changes since the last analysis exceed its threshold.
static bool statis_over_threshold(const StatisEntry* e) {
    if (e->ana_lsn >= e->lsn) return false;
    int64_t th = e->threshold > 0 ? e->threshold : g_analyze_threshold;
    return th * int64_t(e->ana_rows) / 100 < int64_t(e->lsn - e->ana_lsn);
}

// Whether a table with automatic analysis (daily, threshold or interval) is due before its
// next daily run: it holds ANA_FIRST_ROWS rows and changed since the last analysis, and
// either it was never analysed or, reported after a load, its changes since then exceed
// the rows it had (it doubled, or was emptied and filled again). Statistics missing or
// that far out of date mislead the planner more than a day's wait is worth. Updates
// and trickling inserts wait for the daily run: the analysis holds the table in S, which
// would stall a steady write load at every doubling of its change count.
static bool statis_early_due(const StatisEntry* e) {
    if (!(e->options & (ANA_OPT_DAILY | ANA_OPT_THRESHOLD | ANA_OPT_INTERVAL))) return false;
    if (e->rows < ANA_FIRST_ROWS || e->lsn <= e->ana_lsn) return false;
    if (e->options & ANA_OPT_UNANALYSED) return true;
    return (e->options & ANA_OPT_LOADED) && e->lsn - e->ana_lsn > e->ana_rows;
}

void init_statis_analyze_mgr(int tab_size) {
    make_statis_mem();
    statis_tab_size = tab_size > 0 ? tab_size : STATIS_TAB_SIZE;
    statis_tab =
        static_cast<StatisEntry**>(mc_alloc0(statis_analyze_mem, sizeof(StatisEntry*) * size_t(statis_tab_size)));
    sem_init(&analyze_sema, 0, 0);
    analyze_queue_head = analyze_queue_tail = nullptr;
    analyze_retries = nullptr;
    __atomic_store_n(&notes_on, true, __ATOMIC_RELEASE);
    thd_register_body(THD_ANALYZE, analyze_table_daem);
    make_imme_ana_thd();
}

void sys_reg_statis(int node, int db, int obj, uint64_t lsn, uint64_t rows, int options, int interval, int threshold,
                    int level) {
    int64_t now = now_s();
    MutexGuard guard(&statis_spin);
    StatisEntry* e = find_entry(db, obj, nullptr);
    if (!e) {
        StatisEntry* n = static_cast<StatisEntry*>(mc_alloc0(statis_analyze_mem, sizeof(StatisEntry)));
        n->db_id = db;
        n->obj_id = obj;
        // A table never analysed counts every change since it was made: the load that
        // filled it is what makes it due. Another table starts from what it reports now
        // (the registry is not kept over a restart, and its changes before are unknown).
        if (!(options & ANA_OPT_UNANALYSED)) {
            n->ana_lsn = lsn;
            n->ana_rows = rows;
        }
        n->ana_time = now;
        StatisEntry** head = &statis_tab[bucket_of(db, obj)];
        n->next = *head;
        *head = n;
        e = n;
    }
    e->node = uint16_t(node);
    e->report_time = now;
    if (lsn >= e->lsn) {
        e->lsn = lsn;
        e->rows = rows;
    }
    e->options = options;
    e->interval_min = interval;
    e->threshold = threshold;
    e->level = level;
    // Queued at once rather than at the next check: the report may follow the commit of
    // the load that made the table due.
    if (!e->busy && statis_early_due(e)) queue_entry(e, false, statis_over_threshold(e), now, true);
}

void sys_unreg_statis(int db, int obj) {
    MutexGuard guard(&statis_spin);
    if (statis_tab_size <= 0) return;  // the registry is not made: it holds nothing
    StatisEntry** link;
    StatisEntry* e = find_entry(db, obj, &link);
    if (e) {
        *link = e->next;
        mc_free(e);
    }
}

namespace {
void unreg_refused(int, int, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void reg_tab_refused(int, const uint8_t*, size_t) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
}  // namespace

const StatisCallOps statis_call_ops_default = {unreg_refused, reg_tab_refused};
const StatisCallOps* statis_call_ops = &statis_call_ops_default;

int statis_master() { return group_acting_master(1); }

void rfc_unreg_statis(int node, int db, int obj) {
    if (node == 0) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    // This node is served by the local handler directly.
    if (node == my_node_id) {
        local_unreg(db, obj);
        return;
    }
    if (!clu_node_alive(node)) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    statis_call_ops->rfc_unreg_statis(node, db, obj);
}

void unreg_statis(int db, int obj) {
    int master = statis_master();
    try {
        if (master == my_node_id) sys_unreg_statis(db, obj);
        else rfc_unreg_statis(master, db, obj);
    } catch (OMEx&) {
        // dropping or altering a table never fails for the registry's sake
        clear_error_slot();
    }
}

void reg_statis_at_master(const uint8_t* msg, size_t len) {
    int master = statis_master();
    if (master == my_node_id) reg_statis_from_msg(my_node_id, msg, len);
    else if (!clu_node_alive(master)) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    else statis_call_ops->rpc_reg_statis_tab(master, msg, len);
}

void reg_statis_from_msg(int node, const uint8_t* msg, size_t len) {
    // The message comes from another node: its integers are little-endian whatever the
    // host, read with the explicit helpers.
    if (len < 4) om_raise2(ERR_LVL_ERROR, ERR_NET_FIELD_LEN);
    int32_t count = int32_t(get_u32le(msg));
    if (count < 0 || size_t(count) > (len - 4) / STATIS_MSG_ITEM_BYTES) om_raise2(ERR_LVL_ERROR, ERR_NET_FIELD_LEN);
    const uint8_t* p = msg + 4;
    for (int i = 0; i < count; i++, p += STATIS_MSG_ITEM_BYTES) {
        int32_t db = int32_t(get_u32le(p)), obj = int32_t(get_u32le(p + 4));
        uint64_t lsn = get_u64le(p + 8), rows = get_u64le(p + 16);
        int32_t opt = int32_t(get_u32le(p + 24)), iv = int32_t(get_u32le(p + 28));
        int32_t th = int32_t(get_u32le(p + 32)), lv = int32_t(get_u32le(p + 36));
        if (lsn != 0) sys_reg_statis(node, db, obj, lsn, rows, opt, iv, th, lv);
    }
}

void add_analyze_task(int node, int db, int obj, int options, int level, bool index_only, bool over_threshold,
                      bool early) {
    AnalyzeReq* r = static_cast<AnalyzeReq*>(mc_alloc0(statis_analyze_mem, sizeof(AnalyzeReq)));
    r->db_id = db;
    r->obj_id = obj;
    r->node = uint16_t(node);
    int lv = level > 0 ? level : g_analyze_level;
    r->samp_interval = samp_interval[lv >= 1 && lv <= 6 ? lv : 2];
    if (index_only)
        r->mode = options & ANA_OPT_IDX_MODE1   ? 1
                  : options & ANA_OPT_IDX_MODE2 ? 2
                  : options & ANA_OPT_IDX_MODE3 ? 3
                                                : 2;
    else r->mode = int16_t(options & ANA_OPT_MODE1 ? 1 : options & ANA_OPT_MODE2 ? 2 : g_analyze_mode);
    r->index_only = index_only;
    r->over_threshold = over_threshold;
    r->early = early;
    MutexGuard guard(&analyze_spin);
    if (analyze_queue_tail) analyze_queue_tail->next = r;
    else analyze_queue_head = r;
    analyze_queue_tail = r;
    guard.unlock();
    sem_post(&analyze_sema);
}

namespace {
void immediate_at(int64_t now) {
    MutexGuard guard(&statis_spin);
    for (int b = 0; b < statis_tab_size; b++)
        for (StatisEntry* e = statis_tab[b]; e; e = e->next) {
            if (e->busy) continue;
            if ((e->options & ANA_OPT_THRESHOLD) && statis_over_threshold(e)) queue_entry(e, false, true, now);
            else if (statis_early_due(e)) queue_entry(e, false, statis_over_threshold(e), now, true);
            else if ((e->options & ANA_OPT_INTERVAL) && e->interval_min > 0 &&
                     now - e->ana_time > int64_t(e->interval_min) * 60)
                queue_entry(e, true, false, now);
        }
}
}  // namespace

void check_tables_immediate() { immediate_at(now_s()); }

namespace {
void timer_at(int64_t now) {
    if (!g_enable_analyze) return;
    if (g_schedule_time == 0) {
        schedule_from(now);
        return;
    }
    if (g_schedule_time + 86399 >= now) return;
    g_schedule_time = day_start(now) + g_analyze_time;
    reg_sys_trace("ANA_TIME", "");
    MutexGuard guard(&statis_spin);
    for (int b = 0; b < statis_tab_size; b++)
        for (StatisEntry* e = statis_tab[b]; e; e = e->next)
            if ((e->options & ANA_OPT_DAILY) && !e->busy) queue_entry(e, false, statis_over_threshold(e), now);
}
}  // namespace

void check_tables_timer() { timer_at(now_s()); }

namespace {
bool alter_time_at(const char* text, int64_t now) {
    int t = text ? parse_time_of_day(text) : -1;
    if (t < 0) return false;
    g_analyze_time = t;
    schedule_from(now);
    return true;
}
}  // namespace

bool alter_analyze_time(const char* text) { return alter_time_at(text, now_s()); }

namespace {
AnalyzeReq* take_req() {
    MutexGuard guard(&analyze_spin);
    AnalyzeReq* r = analyze_queue_head;
    if (r) {
        analyze_queue_head = r->next;
        if (!analyze_queue_head) analyze_queue_tail = nullptr;
    }
    return r;
}
}  // namespace

namespace {
// The analysis thread's state around each piece of work: the per-statement state and
// the error slot reset before, the thread idle and its own memory reset after.
void begin_work(Thd* thd) {
    clear_error_slot();
    thd->plan_building = nullptr;
    thd->opening = nullptr;
    thd->wait_state = 1;
}

void end_work(Thd* thd) {
    clear_error_slot();
    thd->wait_state = 0;
    reset_bin_mem_context(&thd->own_mem);
}

// Puts an early analysis that gave way to a writer on the retry list, due after twice
// the wait before (the first after ANA_EARLY_RETRY_MS).
void retry_later(AnalyzeReq* r) {
    r->retry_at_ms = mono_ms() + (int64_t(ANA_EARLY_RETRY_MS) << (r->tries - 1));
    MutexGuard guard(&analyze_spin);
    r->next = analyze_retries;
    analyze_retries = r;
}

// A retried analysis whose time has come (any, with every), taken off the list; else null.
AnalyzeReq* take_retry(bool every) {
    const int64_t now = mono_ms();
    MutexGuard guard(&analyze_spin);
    for (AnalyzeReq** p = &analyze_retries; *p; p = &(*p)->next)
        if (every || (*p)->retry_at_ms <= now) {
            AnalyzeReq* r = *p;
            *p = r->next;
            r->next = nullptr;
            return r;
        }
    return nullptr;
}

// Milliseconds until the earliest retry is due (0: one is due now); -1 when none waits.
int64_t next_retry_in() {
    const int64_t now = mono_ms();
    MutexGuard guard(&analyze_spin);
    int64_t in = -1;
    for (AnalyzeReq* r = analyze_retries; r; r = r->next) {
        const int64_t d = r->retry_at_ms > now ? r->retry_at_ms - now : 0;
        if (in < 0 || d < in) in = d;
    }
    return in;
}

void run_req(AnalyzeReq* r) {
    Thd* thd = _curr_thd;
    begin_work(thd);
    bool again = false;
    try {
        bool local = r->node == my_node_id;
        const int flag = r->early ? ANA_FLAG_EARLY : 1;
        if (r->index_only) {
            if (local) analyze_ops->fast_analyze_indexes(r->db_id, r->obj_id, r->mode, r->samp_interval, 0);
            else analyze_ops->rfc_fast_analyze_indexes(r->node, r->db_id, r->obj_id, r->mode, r->samp_interval, 0);
        } else if (local) {
            analyze_ops->auto_analyze_table(r->db_id, r->obj_id, r->mode, r->samp_interval, flag, r->over_threshold);
        } else {
            analyze_ops->rfc_auto_analyze_table(r->node, r->db_id, r->obj_id, r->mode, r->samp_interval, flag,
                                                r->over_threshold);
        }
    } catch (OMEx& e) {
        FreeAllRs(thd);
        // An early analysis that met a writer on the table is tried again a few times; the
        // entry stays busy meanwhile.
        again = r->early && !r->index_only && e.number == ERR_OBJECT_LOCK_TIMEOUT && ++r->tries < ANA_EARLY_TRIES;
        if (!again)
            reg_sys_trace("ANALYZE_ERR", "n_id=%d db_id=%d tab_id=%d errno=%d", r->node, r->db_id, r->obj_id,
                          e.number);
    }
    if (again) {
        end_work(thd);
        retry_later(r);
        return;
    }
    MutexGuard guard(&statis_spin);
    StatisEntry* e = find_entry(r->db_id, r->obj_id, nullptr);
    if (e) e->busy = 0;
    guard.unlock();
    mc_free(r);
    end_work(thd);
}
}  // namespace

void note_store_changes(uint32_t gsto, uint64_t changes, int64_t net) {
    if (!__atomic_load_n(&notes_on, __ATOMIC_ACQUIRE) || gsto == 0) return;
    {
        MutexGuard guard(&note_spin);
        for (int i = 0; i < store_note_num; i++)
            if (store_notes[i].gsto == gsto) {
                // already waiting: its report reads the newest figures and counts both loads
                store_notes[i].changes += changes;
                store_notes[i].net += net;
                return;
            }
        if (store_note_num == STORE_NOTE_MAX) return;
        store_notes[store_note_num++] = StoreNote{gsto, changes, net};
    }
    sem_post(&analyze_sema);
}

namespace {
int take_store_notes(StoreNote* out) {
    MutexGuard guard(&note_spin);
    int n = store_note_num;
    memcpy(out, store_notes, sizeof(StoreNote) * size_t(n));
    store_note_num = 0;
    return n;
}

// Reports the noted stores' tables; the registry queues those due. A failure is traced:
// the 600-second report still reaches them.
void run_store_notes() {
    StoreNote g[STORE_NOTE_MAX];
    int n = take_store_notes(g);
    if (n == 0) return;
    Thd* thd = _curr_thd;
    begin_work(thd);
    try {
        analyze_ops->report_stores(g, n);
    } catch (OMEx& e) {
        FreeAllRs(thd);
        reg_sys_trace("ANALYZE_ERR", "reporting %d noted stores: errno=%d", n, e.number);
    }
    end_work(thd);
}
}  // namespace

// Waits for a note or a request, or until the earliest retry is due.
static void wait_for_work() {
    const int64_t in = next_retry_in();
    if (in < 0) {
        while (sem_wait(&analyze_sema) != 0 && errno == EINTR) {}
        return;
    }
    if (in == 0) return;
    timespec until;
    wall_time(&until);
    until.tv_sec += in / 1000;
    until.tv_nsec += (in % 1000) * 1000000;
    if (until.tv_nsec >= 1000000000) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000;
    }
    while (sem_timedwait(&analyze_sema, &until) != 0 && errno == EINTR) {}
}

static void analyze_table_daem() {
    for (;;) {
        wait_for_work();
        // Each note and each request posts once, so a wake-up may find either or neither.
        run_store_notes();
        AnalyzeReq* r = take_req();
        if (r) run_req(r);
        while (AnalyzeReq* d = take_retry(false)) run_req(d);
    }
}

StatisEntry* test_find_statis(int db, int obj) {
    MutexGuard guard(&statis_spin);
    StatisEntry* e = statis_tab ? find_entry(db, obj, nullptr) : nullptr;
    return e;
}

void test_init_statis_registry(int tab_size) {
    make_statis_mem();
    statis_tab_size = tab_size;
    statis_tab = static_cast<StatisEntry**>(mc_alloc0(statis_analyze_mem, sizeof(StatisEntry*) * size_t(tab_size)));
    while (AnalyzeReq* r = take_req()) mc_free(r);
    while (AnalyzeReq* r = take_retry(true)) mc_free(r);
    g_schedule_time = 0;
}

void test_check_tables_immediate_at(int64_t now) { immediate_at(now); }
int test_take_store_notes(StoreNote* out) { return take_store_notes(out); }
void test_enable_store_notes(bool on) {
    __atomic_store_n(&notes_on, on, __ATOMIC_RELEASE);
    if (on) sem_init(&analyze_sema, 0, 0);
    StoreNote g[STORE_NOTE_MAX];
    take_store_notes(g);
}
AnalyzeReq* test_take_analyze_retry() { return take_retry(true); }
void test_check_tables_timer_at(int64_t now) { timer_at(now); }
bool test_alter_analyze_time_at(const char* text, int64_t now) { return alter_time_at(text, now); }
AnalyzeReq* test_take_analyze_req() { return take_req(); }
void test_run_analyze_req(AnalyzeReq* r) { run_req(r); }
