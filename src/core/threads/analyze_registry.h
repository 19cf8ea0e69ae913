// analyze_registry.h: the statistics-analyze registry (per table: reported change
// counters and automatic-analysis options), the two jobs that decide when an analysis
// is due and the analysis thread (kind 29) that runs due analyses one at a time.
// Lock order: statis_spin before analyze_spin (core/threads/DESIGN-threads-tasks.md "Analyze registry").
#pragma once
#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>

#include "core/settings.h"

// Option bits of an entry.
enum : int32_t {
    ANA_OPT_DAILY = 1,       // at the scheduled time every day
    ANA_OPT_THRESHOLD = 2,   // when the changes exceed the threshold
    ANA_OPT_INTERVAL = 4,    // every interval minutes (index-only)
    ANA_OPT_MODE1 = 8,       // table analysis mode 1
    ANA_OPT_MODE2 = 16,      // table analysis mode 2
    ANA_OPT_IDX_MODE1 = 32,  // index-only modes 1, 2, 3
    ANA_OPT_IDX_MODE2 = 64,
    ANA_OPT_IDX_MODE3 = 128,
    // In reports only, never stored in ANA_POLICY: the table's columns hold no statistics
    // yet (and an analysis would take some). A new entry of such a table counts every
    // change since the table was made.
    ANA_OPT_UNANALYSED = 1 << 30,
    // In reports only: the report follows a commit that inserted or deleted many of the
    // table's rows (note_store_changes), and an analysis would take some of its columns.
    ANA_OPT_LOADED = 1 << 29,
};

// A table with automatic analysis that holds this many rows is analysed at once, not at
// its next daily run, when it was never analysed or, reported after a load, has changed
// more rows than it had at its last analysis; below it a full scan costs little and
// statistics gain little.
constexpr uint64_t ANA_FIRST_ROWS = 10000;
// A commit that inserts or deletes at least this many rows of one store has its table
// reported to the registry at once (note_store_changes), not at the next 600-second report.
constexpr int32_t ANA_NOTE_CHANGES = 1000;

constexpr int STATIS_TAB_SIZE = 1024;
constexpr int STATIS_MSG_ITEM_BYTES = 40;  // one table in the pipe message (little-endian fields)

struct StatisEntry {
    StatisEntry* next;  // bucket chain
    int32_t db_id;
    int32_t obj_id;
    uint64_t lsn;          // newest change number reported
    uint64_t rows;         // row count reported with it
    int64_t report_time;   // seconds of the last report
    uint64_t ana_lsn;      // change number at the last analysis
    uint64_t ana_rows;     // rows at the last analysis
    int64_t ana_time;      // time of the last analysis (seconds)
    uint16_t node;         // node that reported last
    int32_t options;       // ANA_OPT_ bits
    int32_t interval_min;  // interval in minutes
    int32_t threshold;     // percent; 0 or less: "analyze_threshold"
    int32_t level;         // sampling level 1 to 6; 0: "analyze_level"
    uint8_t busy;          // an analysis is queued or running
};

struct AnalyzeReq {
    AnalyzeReq* next;
    int64_t retry_at_ms;  // a retried early analysis: not before this (monotonic ms)
    int32_t tries;        // early tries that gave way to a writer so far
    int32_t db_id;
    int32_t obj_id;
    uint16_t node;
    int16_t mode;
    uint8_t samp_interval;  // 32, 16, 8, 4, 2, 1 for levels 1 to 6
    uint8_t index_only;
    uint8_t over_threshold;
    uint8_t early;  // due before the daily run (statis_early_due)
};

// The flag argument of the table analyses the analysis thread runs: 1, or ANA_FLAG_EARLY
// for an analysis due before the daily run, which takes the table only when no writer
// holds it at that moment (its S request would otherwise hold up every later writer
// until the earlier ones end) and else gives way with ERR_OBJECT_LOCK_TIMEOUT. The thread then tries it
// again later, ANA_EARLY_TRIES tries in all, the first again after ANA_EARLY_RETRY_MS and
// each wait twice the one before, never waiting in the lock's queue (another writer may
// hold the table a moment); the last gives up: a table
// never analysed is due again at its next change, another at its next doubling or its
// daily run.
constexpr int ANA_FLAG_EARLY = 2;
constexpr int ANA_EARLY_TRIES = 6;
constexpr int ANA_EARLY_RETRY_MS = 200;

// A store noted by commits (note_store_changes) and what those commits changed of it.
struct StoreNote {
    uint32_t gsto;
    uint64_t changes;  // rows inserted and deleted
    int64_t net;       // rows inserted less rows deleted
};

// The analyses themselves belong to the table catalog, which sets this table.
struct AnalyzeOps {
    void (*fast_analyze_indexes)(int db, int obj, int mode, int samp, int flag);
    void (*auto_analyze_table)(int db, int obj, int mode, int samp, int flag, int over_threshold);
    void (*rfc_fast_analyze_indexes)(int node, int db, int obj, int mode, int samp, int flag);
    void (*rfc_auto_analyze_table)(int node, int db, int obj, int mode, int samp, int flag, int over_threshold);
    // Reports the tables of these noted global stores to the registry as the 600-second
    // job reports its tables (the analysis thread, after commits that noted them).
    void (*report_stores)(const StoreNote* notes, int n);
};
extern const AnalyzeOps* analyze_ops;

extern pthread_mutex_t statis_spin;   // guards the registry and its entries
extern pthread_mutex_t analyze_spin;  // guards the request queue
// g_analyze_time (core/settings.h): seconds of the day of "analyze_time".
extern int64_t g_schedule_time;  // today's scheduled run (seconds), 0 until computed

// Makes the registry with tab_size buckets and the queue, starts the analysis thread.
void init_statis_analyze_mgr(int tab_size);
void sys_reg_statis(int node, int db, int obj, uint64_t lsn, uint64_t rows, int options, int interval, int threshold,
                    int level);
void sys_unreg_statis(int db, int obj);
// The node that keeps the registry: the acting master of master group 1 (its backup
// master while the master is marked failed).
int statis_master();
// Removes an entry on the master node; every failure is ignored.
void unreg_statis(int db, int obj);
// Remote form of sys_unreg_statis: ERR_NODE_FAILED for node 0 or a node that is not alive; this
// node is served here, another through statis_call_ops.
void rfc_unreg_statis(int node, int db, int obj);
// Hands a payload of reg_statis_from_msg (below) to the master node: registered here when
// this node is the master, else sent through statis_call_ops. Raises what the call raises.
void reg_statis_at_master(const uint8_t* msg, size_t len);
// The calls to the registry's node; the transport installs them. The defaults refuse
// (ERR_NO_SUPPORT): a process without the transport reaches no other node.
struct StatisCallOps {
    // One-node call: node removes the entry (sys_unreg_statis); errors raised again.
    void (*rfc_unreg_statis)(int node, int db, int obj);
    // Pipe: node registers the payload's tables for this node (reg_statis_from_msg).
    void (*rpc_reg_statis_tab)(int node, const uint8_t* msg, size_t len);
};
extern const StatisCallOps* statis_call_ops;
extern const StatisCallOps statis_call_ops_default;
// The pipe service's payload: a 32-bit count, then per table 40 bytes (host order):
// db, obj (i32), change number, rows (i64), options, interval, threshold, level (i32).
// Tables with a change number are registered for node. A count that the bytes do not
// hold raises ERR_NET_FIELD_LEN before anything is registered.
void reg_statis_from_msg(int node, const uint8_t* msg, size_t len);
void add_analyze_task(int node, int db, int obj, int options, int level, bool index_only, bool over_threshold,
                      bool early = false);
// Called by a commit that changed ANA_NOTE_CHANGES rows or more of the local copy of global
// store gsto (changes rows inserted and deleted, net inserted less deleted): the analysis
// thread reports its table (analyze_ops->report_stores) as soon as it is free, with the
// sums of the commits noted meanwhile. Cheap and never blocking beyond a short mutex;
// nothing before the registry is made. At most 64 stores wait at a time; more are left to
// the 600-second report.
void note_store_changes(uint32_t gsto, uint64_t changes = 0, int64_t net = 0);
// Bodies of the two recurring jobs (every 60 s) and of the analysis thread.
void check_tables_immediate();
void check_tables_timer();
// Applies a new "analyze_time" ("HH:MI:SS") at once; false for a text that is no time.
bool alter_analyze_time(const char* text);
