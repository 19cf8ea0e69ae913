// ov_store.h: overflow stores. Every data tablespace has one (stores 3 to 34, made first
// on a new instance), every temporary tablespace a memory-only one made at each start;
// their blocks are handed out one at a time to the data stores of the tablespace, which
// keep the tails of rows that outgrew their slots there as chains of pieces. Layouts:
// format_heap.md; design: storage/heap/DESIGN-heap.md "Overflow stores".
//
// What local and temporary stores ask of table storage goes through ov_store_ops
// (store/store_ops.h), which tests may point at a fake.
#pragma once
#include <pthread.h>
#include <stdint.h>

#include "core/containers/xvector.h"
#include "storage/store/store_ops.h"

struct Buffer;
struct MemCtx;
struct SRow;
struct Store;
struct Tablespace;

constexpr int OV_STORE_NUM = 32;
constexpr uint16_t OV_NO_SPACE = 0xFFFF;  // SPACE_ID of an entry that serves no space
constexpr int OV_MIN_FREE = 80;           // a current block with less takes no new piece
constexpr int OV_LINK_LEN = 4;            // slot 0 of an overflow block: u32 next store
extern Store* ov_stores[OV_STORE_NUM];
extern Store* tmp_ov_stores[OV_STORE_NUM];
// Finds or creates the overflow stores (one per data space) and the temporary ones.
void init_ov_mgr();
void init_ov_mgr4new_space(Tablespace* ts);
// The overflow store serving a data store's tablespace (bound on first use when none
// is); null when all 32 are bound elsewhere.
Store* ov_store_of(Store* data_store);
Buffer* append_ov(Store* data_store);
Buffer* alloc_ov(Store* data_store, Buffer* held, long long& addr);
uint64_t insert_ov(Store* data_store, char* data, int len);
void replace_ov(Store* data_store, Buffer* caller_block, Buffer* first_block, long long addr, char* data, int len,
                bool fresh);
int copy_ov_data(Store* data_store, long long addr, char* dst, int len);
// The real body behind free_ov_blks (does nothing while "ov_reuse" is off).
void free_ov_blk_chain(uint32_t sto_no, int16_t blk);

uint64_t xlog_reg_insert_ov(uint64_t change_no, uint32_t data_sto, uint32_t ov_sto, int16_t blk, int16_t slot,
                            const void* data, int len);
// Item 32: the piece in slot of block blk of chunk store chunk_sto goes, its slot kept
// emptied (the purge of a long row's pieces in its own heap store).
uint64_t xlog_reg_del_ov(uint64_t change_no, uint32_t chunk_sto, int16_t blk, int16_t slot);
int redo_insert_ov(const void* item);
int redo_replace_ov(const void* item);
int redo_init_ov_store(const void* item);
int redo_append_ov(const void* item);
int redo_del_ov(const void* item);
int redo_free_ov_blk(const void* item);

// Rows of SYS_OV_STORES (136) and SYS_ALL_OV_STORES (168), 22 columns.
constexpr int SYS_OV_STORES_ID = 136;
constexpr int SYS_ALL_OV_STORES_ID = 168;
constexpr int OV_VIEW_COLS = 22;
void sys_ov_stores_rows_maker(MemCtx* mem, XVector<SRow*>& rows);
