// drop_int.h: what the table and index drops share inside the catalog: the queue of
// store chains dropped after commit and the row deletions by key. Every queued chain is
// taken off the queue again when the transaction or the command fails.
#pragma once
#include <stdint.h>

class CScan;

// Store chains queued for removal after commit, under the dropped object's key
// (db << 32 | table id).
struct StoreQueue {
    uint64_t key;
    void add(uint32_t head);  // nothing for 0
    // Every u32 of a binary column of store numbers (host order, as written).
    void add_all(CScan& s, const char* col);
};

// Deletes every row of system table pos whose column col holds v; with q, queues the
// stores of column stores (binary) of each row first.
void delete_rows(int db, int pos, const char* col, int v, StoreQueue* q = nullptr, const char* stores = nullptr);

// Deletes the rows of one index (SYS_INDEXES, SYS_IDX_PARTIS, SYS_IDX_SUBPARTIS, its
// SYS_DEPENDS rows) from the current row of s (a SYS_INDEXES scan opened for update),
// queueing its stores.
void drop_index_rows(int db, CScan& s, StoreQueue& q);
