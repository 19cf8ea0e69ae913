// dsync_line.h: the data-sync lines: a fixed set of FIFOs, each with one thread (kind 17)
// that applies the replica-sync messages queued on it one at a time, so that every
// store's changes are applied in the order they arrived (a store's messages always go to
// one line); a failed apply takes the copy out of service. The barrier waits until every
// line has worked off what it held. Design: cluster/sync/DESIGN-sync.md ("Replica sync").
#pragma once
#include <stdint.h>

struct MsgBuff;
struct MsgSync;

constexpr int DSYNC_LINE_MAX = 32;

// The applier of one sync code: reads its payload from the cursor (0), raises on error.
typedef void (*SyncApplier)(MsgSync* m);
// Registers the applier of code (3 to 56; null clears it). A code without an applier is
// printed ("syc_err(%d) \r\n") and dropped, acknowledged when it asks. Boot.
void dsync_set_applier(int code, SyncApplier fn);

// Sets the line count to min(n, 32), at least 1 (n is "rsync_thd_num"), and starts one
// line thread per line; later calls do nothing: the count never changes. Boot.
void start_dsync_server(int n);
// The line count for the setting's value n: min(n, 32), at least 1.
int dsync_line_count(int n);
// Lines in use (0 before start_dsync_server).
int dsync_line_num();
// Queues a received message 58 (a chain arrives as its first buffer) on the line of its
// store; owns buff. Inline on the transport's receive path: it only queues.
void deliver_dsync_data(MsgBuff* buff);
// Applies one message as a line thread does (join, dispatch, the error path, free); the
// line thread's step, open to the tests. Owns buff.
void dsync_apply(MsgBuff* buff);

// Waits until every line has applied what was queued on it when the barrier began, each
// line at most dsync_barrier_wait_ms; false when it gave up ("SYNC_WARNING" traced).
bool sync_barrier();
extern int dsync_barrier_wait_ms;  // 60,000; tests lower it
// The data-sync step of the node-death sequence: nothing to do.
void sync_on_node_dead(uint16_t node);

// Many-node call 46: every listed node runs its barrier (this node at once when listed).
// A listed node that is 0 or not alive raises ERR_NODE_FAILED after the live ones answered.
constexpr int RMC_SYNC_BARRIER = 46;
void rmc_sync_barrier(const uint16_t* nodes, int n);
