// glock_int.h: what the node side and the master of global locks share. Other folders
// use glock.h.
#pragma once
#include <pthread.h>
#include <stdint.h>

#include "txn/lock/glock.h"

// Guards the master's table and the backup's copy. Order: a partition mutex of the node
// lock table, then glock_tab_spin.
extern pthread_mutex_t glock_tab_spin;

// A master routine run directly by a thread of the master node for its own request: the
// messages it addresses to this node about that id are applied by the same thread once
// glock_tab_spin is released (it still holds the entry's partition mutex), instead of
// waiting for the lock-message thread, which would need that mutex.
struct GlockDirect {
    struct Msg {
        uint8_t type;
        int mode;
    };
    uint64_t gid = 0;
    GlockDirect* prev = nullptr;
    int n = 0;
    Msg pending[16];
};
extern thread_local GlockDirect* glock_direct;

// A 40-byte lock message (types 24 to 29) from this node.
void glock_put_msg(uint8_t* m, uint8_t type, uint64_t gid, int mode);

// Empties the message queues (init_glock_mgr).
void glock_msg_queues_init();
// Empties the master's table (size buckets); init_lock_mgr calls it, since the node-level
// modes the table records lived in the node's lock table.
void init_glock_table(int size);

// What the master-table views read of each entry, bucket by bucket, all under one hold of
// glock_tab_spin (owners in list order, waiters in queue order).
struct GlockTableVisitor {
    virtual void entry(uint64_t gid, const int16_t* granted /* [5] */) = 0;
    virtual void owner(uint64_t gid, uint16_t node, uint16_t modes /* bit 1 << mode */) = 0;
    virtual void waiter(uint64_t gid, uint16_t node, int mode) = 0;
};
void glock_table_walk(GlockTableVisitor& v);
