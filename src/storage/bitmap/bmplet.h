// bmplet.h: bitmap lets. A bitmap let is a local store of one chunk whose blocks form a
// small B+tree of bitmap entries (root at block 0, leaves chained from block 1); a leaf
// entry pairs one index key with a group of 64 consecutive row positions and a 64-bit
// map of the positions that hold a row with that key. Setting and clearing bits (with
// block and root splits), the let's header, range reads and counts, the redo items 70-76
// with their appliers and the copies' appliers. Layouts: format_bitmap.md; design:
// README.md in this folder.
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"
#include "storage/btree/btree.h"

struct Store;
struct Buffer;

// ---------------------------------------------------------------- entries (format_bitmap.md)
// Leaf entry: i64 base position (low 6 bits clear), 8-byte bitmap (bit i = base + i, least
// significant bit of byte 0 first), i16 length, n i16 key offsets, key bytes.
struct BmpLRow {
    uint8_t bytes[18];
};
// Non-leaf entry: i64 base, i16 child block, i16 length, n i16 key offsets, key bytes.
struct BmpNLRow {
    uint8_t bytes[12];
};
constexpr int BMPL_HEAD = 18;      // leaf: offsets start here
constexpr int BMPNL_HEAD = 12;     // non-leaf: offsets start here
constexpr int BMP_SENTINEL_LEN = 20;  // {-1, 0, 20, 0}: the low sentinel, slot 0 of block 1
constexpr int BMP_KEYLESS_NL = 14;    // {base, child, 14, 0}: a keyless separator
constexpr int BMP_MAX_IROW = 1024;    // index rows longer than this are refused (ERR_IDX_DATA)

// A let's header in a partition's let array: u32 global store number, i16 length, n i16
// offsets from the header's start, the key of the let's first entry. A header whose
// first offset is 0 (8 bytes) has no key: the first let of a partition.
struct Bmplet {
    uint8_t bytes[8];
};
inline uint32_t bmplet_gsto(const Bmplet* b) {
    return uint32_t(b->bytes[0] | (b->bytes[1] << 8) | (b->bytes[2] << 16) | (uint32_t(b->bytes[3]) << 24));
}
inline int bmplet_len(const Bmplet* b) { return int16_t(b->bytes[4] | (b->bytes[5] << 8)); }

// Length of a leaf entry (its stored i16).
inline int bmp_lrow_len(const BmpLRow* r) { return int16_t(r->bytes[16] | (r->bytes[17] << 8)); }

// Builds a leaf entry in curr_mem(): full row position (bitmap 0) and n key columns
// (cols[i] null with lens[i] 0 for a NULL column).
BmpLRow* make_bmplrow(int64_t pos, const void* const* cols, const int* lens, int n);

// ---------------------------------------------------------------- the store (bmplet_store.cpp)
// Store-level results: 0 done, ERR_DISK_SPACE (47) full, ERR_NOT_MAJOR_COPY not the major copy, and
// for a delete ERR_ROW_NOT_FOUND no entry of that key and group.
//
// Sets the bit of row's position: row comes with its full position as base and a zero
// bitmap, and leaves with the base cut to its group and the bit set.
int bmplet_insert(Store* s, BmpLRow* row, uint8_t* types, uint8_t n);
// Places a whole entry (base and bitmap as given), ORing its bits into an equal entry;
// what a split and a bulk load write with. Same answers as bmplet_insert.
int bmplet_put_entry(Store* s, BmpLRow* entry, uint8_t* types, uint8_t n);
// Clears the bit of row's position (0 also when it was already clear). Entries are never
// removed.
int bmplet_delete(Store* s, BmpLRow* row, uint8_t* types, uint8_t n);
// Initialises store sto_no when new and returns the header of its first entry
// (curr_mem()); a missing store raises ERR_STORE_SWITCHING at level 7, a store that is not a sound let ERR_BLK_ERROR.
Bmplet* get_bmplet_info(uint16_t node, uint32_t sto_no, int n);
// The header of a leaf entry (curr_mem()); a NULL column becomes an empty value.
Bmplet* make_bmplet(const BmpLRow* row, uint32_t gsto_no, int n);
// Formats a new let: the root over block 1 with the low sentinel (item 70 when redo).
void bmplet_init_root_page(Store* s, bool redo, bool sync);
// The leaf for row (latched exclusive), the path of (block, slot) pairs pushed on path.
Buffer* bmp_find_insert_page(Store* s, BmpLRow* row, uint8_t* types, uint8_t n, VStack* path);
// Splits the latched leaf at block to place row at slot, splitting ancestors (and the
// root) as needed; one redo group. Releases every latch. Copies run it too.
int bmp_split_insert(Store* s, VStack& path, int16_t block, int16_t slot, Buffer* leaf, BmpLRow* row, int n);
// Registers item 72 and returns its log position.
uint64_t xlog_reg_bmplet_insert(uint64_t change_number, uint32_t sto_no, int16_t block, int16_t slot,
                                const void* entry, int length);

// ---------------------------------------------------------------- reads (bmplet_read.cpp)
// Appends every position whose bit is set in an entry whose key lies in [low, high] (a
// key shorter than the index compares on its prefix), in entry order.
void bmplet_get_rowposs(Store* s, Key* low, Key* high, int n, XVector1K<long long>& out);
// Entries of the leaf chain, the sentinel included; 0 for a new store.
uint32_t bmplet_get_irow_num(Store* s);
// Builds every non-leaf level above a leaf chain written from block 1 on by a bulk load
// (leaf_bytes: the separators' bytes of the leaf level, each separator's length + 4);
// log: a block-copy redo item for each new block. The root ends in block 0.
void bmplet_rebuild_nlblks(Store* s, uint8_t n, int leaf_bytes, bool log);

// ---------------------------------------------------------------- redo items 70-76 (bmplet_redo.cpp)
constexpr int XBMP_INIT_SIZE = 24;
constexpr int XBMP_SPLIT1_SIZE = 28;
constexpr int XBMP_BIT_SIZE = 28;
// Appliers registered with recovery: 1 dealt with, 0 the store is not on this node.
int redo_bmp_init(const void* item);
int redo_bmp_root(const void* item);
int redo_bmplet_insert(const void* item);
int redo_bmplet_split1(const void* item);
int redo_bmplet_split2(const void* item);
int redo_bmp_set_bit(const void* item);
int redo_bmp_clr_bit(const void* item);
// Test hook: every bitmap item as it is registered (null: none).
extern void (*test_bmplet_redo_hook)(const uint8_t* item, int len);

// ---------------------------------------------------------------- copies (bmplet_sync.cpp)
// Replica-sync codes of bitmap lets.
constexpr int SYNC_BMPLET_INIT = 26;
constexpr int SYNC_BMPLET_INSERT = 27;
constexpr int SYNC_BMPLET_SPLIT_INSERT = 28;
constexpr int SYNC_BMPLET_SPLIT1 = 29;
constexpr int SYNC_BMPLET_SPLIT2 = 30;
constexpr int SYNC_BMPLET_SET_BIT = 31;
constexpr int SYNC_BMPLET_CLR_BIT = 32;
// Senders: deliver to the other copies of the let's global store (none in singleton mode).
void sync_bmplet_init(Store* s);
void sync_bmplet_insert(Store* s, short block, short slot, const void* row, int length);
void sync_bmplet_split_insert(Store* s, const VStack* path, short block, short slot, const void* row, int length,
                              int n);
// Every split travels as 28; 29 and 30 have no caller here but are part of what a peer
// may send.
void sync_bmplet_split1(Store* s, short block, short next, int kept);
void sync_bmplet_split2(Store* s, short block, Block* page);
void sync_bmplet_set_bit(Store* s, short block, short slot, int bit);
void sync_bmplet_clr_bit(Store* s, short block, short slot, int bit);
// Test capture of bitmap messages (code, sending store, encoded payload).
extern void (*sync_bmplet_capture)(int code, const Store* s, const uint8_t* payload, int len);
// Copy side: applied only to a copy in state 2; a missing store raises ERR_STORE_SWITCHING at level 7.
void on_sync_bmplet_init(uint32_t sto_no);
void on_sync_bmplet_insert(uint32_t sto_no, int16_t block, int16_t slot, BmpLRow* entry, int length);
void on_sync_bmplet_split_insert(uint32_t sto_no, VStack& path, int16_t block, int16_t slot, BmpLRow* row,
                                 int length, int n);
void on_sync_bmplet_split1(uint32_t sto_no, int16_t block, int16_t new_block, int16_t kept);
void on_sync_bmplet_split2(uint32_t sto_no, int16_t block, void* head, int head_length, void* slots,
                           int slot_length);
void on_sync_bmplet_set_bit(uint32_t sto_no, int16_t block, int16_t slot, int bit);
void on_sync_bmplet_clr_bit(uint32_t sto_no, int16_t block, int16_t slot, int bit);
// Decodes one bitmap message (code 26 to 32; lengths checked against the payload; ERR_COPY_IDX_REC_EMPTY at level 7
// when short or for another code) and runs its applier.
void on_sync_bmplet_msg(int code, uint32_t sto_no, const uint8_t* payload, int len);
