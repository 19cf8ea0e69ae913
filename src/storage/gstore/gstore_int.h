// gstore_int.h: what the global-store files share inside this folder: the placement
// mutexes, redo logging of record images and the group's table mutex.
#pragma once
#include <pthread.h>
#include <stdint.h>

struct GStore;

constexpr int GSTO_MAX_GROUPS = 256;

extern pthread_mutex_t nid_sel_spin;   // placement choices
extern pthread_mutex_t dup_task_spin;  // reading-duplicate tasks
// Logs item code of n record images at 16 + 72 k; the position.
uint64_t log_gstore_recs(int code, int len, const GStore* const* recs, int n);
// The mutex of a group's GSYS table (its tablespace's mutex; a private one without it).
pthread_mutex_t* gsys_table_mutex(int group);
// Grows group grp's GSYS space until it holds the given number of cache batches; false
// when it cannot grow.
bool gsys_make_room(int grp, int batches);
// The gstore lock of a chain head or a changed gstore (striped by number); taken before
// the table mutex.
pthread_mutex_t* gsto_lock(uint32_t n);
// The 100 ms waits a call to a group's master may spend on node deaths (1125 answers and
// the deaths' processing) before the node failure is its answer: 600, a minute, as long
// as the catalog waits for a failover (20 x 3 s), which settles well within it. Tests
// lower it.
extern int gstore_master_waits;
