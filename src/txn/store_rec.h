// store_rec.h: the 80-byte record of a local store (Store), which the storage keeps, codes
// and saves (storage/store/store.h) and whose row counters a transaction's commit moves
// (row_count.cpp, through txn_storage_ops for the lookups and saves). Byte layout:
// storage/store/format_store.md.
#pragma once
#include <stdint.h>

// CAUTION: the record is stored on disk and in redo items; storage/store/format_store.md changes
// with it.
// The same layout in memory and in the control table, except DUP_MASK (written as 0).
struct Store {
    uint32_t STORE_NO;      // also set in free records
    uint32_t HEAD_TAIL_NO;  // head: the tail (0 while alone); others: the head; anchors 0, 1: list tail
    uint32_t PREV_NO;       // previous record of the chain, 0 in the head
    uint32_t NEXT_NO;       // next record of the chain; link of the anchored lists
    uint32_t GSTO_NO;       // global store this is a copy of; 0 for the node's own stores
    int32_t CHUNK_NO;       // chunk within the space; 0 = none
    uint16_t reserved1;
    uint16_t SPACE_ID;  // space of the chunk; 0 never had one
    int16_t HOT_BLK_NO;
    int16_t ROOT_BLK_NO;
    uint32_t OV_STO_NO;
    int16_t OV_BLK_NO;
    uint8_t ENCRY_ID;
    uint8_t reserved2;
    uint8_t flags_a;  // STORE_TYPE 0-2, bit 3 kept, CTL_CHANGED 4, STORE_STA 5-6, DELAY_DROP 7
    uint8_t flags_b;  // MIRROR_STA 0-3, CHAIN_HEAD 4, MEDIA_ERROR 5, STORE_FULL 6, USE_CHECK 7
    uint16_t reserved3;
    uint16_t MIRROR_NID1;
    uint16_t MIRROR_NID2;
    uint32_t MIRROR_STO1;
    uint32_t MIRROR_STO2;
    int32_t ROW_NUM;  // in a dropped record: the checkpoint slot current at the drop
    int32_t DEL_NUM;
    uint64_t DUP_MASK;  // memory only
    uint64_t LSN;
};
static_assert(sizeof(Store) == 80, "a store record is 80 bytes");
