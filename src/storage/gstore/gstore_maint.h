// gstore_maint.h: keeping the copies of global stores healthy while the cluster runs: the
// settlement of the copies a dead node held (one step of the node-death processing on
// every master), the store maintainer thread (delayed drops, the reading duplicates this
// node asked for, and on master nodes the repair of invalid copies from the major copy)
// and the queue of reading-duplicate requests. What it asks of other nodes goes through
// gstore_clu_ops. stop_store_maint is in storage_init.h. Design: storage/gstore/DESIGN-gstore.md
// "Global stores" (repair and the store maintainer).
#pragma once
#include <stdint.h>

#include <atomic>

struct GStore;

// Settles this node's gstore tables after node dead_node died: duplicates the dead node
// held or served are dropped, its copies become invalid and every record that had one
// gets its major chosen again from the live copies' LSNs. Only on a master node that is
// not standby; each group's lock is held in X for the whole group.
void gstore_on_node_dead(uint16_t dead_node);

// The maintainer thread's body (thread kind 13), registered by init_gstore_mgr.
void store_maint_daem();
// One repair pass over every group whose master or backup master is this node; false when
// it ended early (a stop was asked, or a media-error notice waits to be handled).
bool gstore_repair_pass();

// Queues a request that this node get a reading duplicate of gsto (served by the
// maintainer); process_gstore_dup serves the queue until it is empty or a stop is asked.
void build_gstore_dup(uint32_t gsto);
void process_gstore_dup();
int gstore_dup_req_count();

// 0 while the maintainer runs; 1 asks it to stop.
extern std::atomic<int> store_maint_ctl;
// 1 while it works, 2 while it sleeps and after it has stopped.
extern std::atomic<int> store_maint_state;
// Moves copy `slot` of rec to node target: the major copy is replicated to a new store
// there, the slot takes it, the record is saved and published, and the old copy is queued
// for delayed drop on its node. The caller holds the object's cluster-wide lock and the
// group lock and passes its copy of the record, which is updated. 0 when moved, and also
// when no copy could be made (rec keeps its slots then); 1125 when the slot lists no copy,
// or the major's node or the target is missing or not alive.
int migrate_gstore(GStore& rec, int slot, uint16_t target);
// The migration task (kind 15): when the storage nodes' stores or major copies stray more
// than 5 % from their weighted shares, moves copies of the groups this node masters (or
// backs up) from nodes above their share to nodes below it, one at a time.
void migrate_gstores();
// Registers the migration task's handler (init_gstore_mgr).
void init_gstore_migrate();
// The maintainer's idle periods: this many ticks of store_maint_tick_ms (100 x 100 ms, so
// 10 s; tests shorten them). A stop request is seen at the next tick.
extern int store_maint_idle_ticks;
extern int store_maint_tick_ms;
