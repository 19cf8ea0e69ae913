// tmp_store.h: temporary stores: Store records numbered from TMP_STORE_BASE that live in
// memory only (never written to the control table, never logged) and keep their chunk
// when dropped, so the next store made in the same space reuses it without touching the
// space bitmaps. Design: storage/store/DESIGN-stores.md "Temporary stores".
#pragma once
#include <pthread.h>
#include <stdint.h>

#include <atomic>

struct Store;

constexpr int TMP_MAX_BATCHES = 16384;  // every number from 0xC0000000 up

extern std::atomic<Store*> tmp_grp_tab[TMP_MAX_BATCHES];
extern std::atomic<int> tmp_grp_num;  // batches in use
extern uint32_t free_queue;           // first free number, 0 none (guarded by: tmp_sto_spin)
extern pthread_mutex_t tmp_sto_spin;  // the free queue and the batch table's growth

// (init_tmp_store_mgr: storage_init.h)
// Takes a free record and gives it a chunk: space > 0 that space, < 0 chosen by
// alloc_chunk, 0 none. Raises ERR_DISK_SPACE (the record goes back to the queue) and ERR_BLK_ERROR at level 7.
Store* create_tmp_store(uint32_t gsto, int type, int encry, uint32_t head, uint32_t prev, int space);
// The record, or null when its batch does not exist or its SPACE_ID is 0. No lock.
Store* get_tmp_store(uint32_t sto);
// Adds a record at the end of the chain of s.
Store* append_tmp_store(Store* s, int space);
// Releases a store's buffers, overflow blocks and record. Nothing for 0, a number beyond
// the table, a record without a chunk, or one already free.
void drop_tmp_store(uint32_t sto);
// Drops a chain from sto along NEXT_NO.
void drop_tmp_stores(uint32_t sto);
// Marks a store and its used blocks with an encryptor id (nothing logged).
void encry_tmp_store(uint32_t sto, int encry);

// Starts the temporary-store manager (boot phase 2).
void init_tmp_store_mgr();
