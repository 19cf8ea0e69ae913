// block.h: the one block format every data file shares: the 24-byte header, the
// slotted layout (tuples from byte 24 up, 4-byte slot entries from the end down) and
// the six tuple operations. Layout and invariants: format_block.md; design: README.md.
// The operations neither latch, log nor allocate: the caller holds the buffer latch.
#pragma once
#include <stdint.h>

// A block is g_blk_size bytes; only its header has fixed offsets. Code reads and
// writes it through the accessors below (little-endian), never by casting structs.
struct Block {
    uint8_t bytes[24];  // the header; the block continues to g_blk_size bytes
};

// CAUTION: header offsets are stored on disk; format_block.md changes with them.
constexpr int BLK_OFF_CHANGE_NO = 0;  // u64 change number of the owner at the last change
constexpr int BLK_OFF_CHECK = 8;      // u16 redo position of the last write modulo 65535
constexpr int BLK_OFF_TYPE = 10;      // u8 bits 0-6 block type, bit 7 backup change mark
constexpr int BLK_OFF_ENCRY = 11;     // u8 encryptor id, 0 = clear
constexpr int BLK_OFF_FREE = 14;      // u16 free bytes
constexpr int BLK_OFF_SLOTS = 16;     // u16 slot count
constexpr int BLK_OFF_NEXT = 18;      // i16 next-block link, -1 none
constexpr int BLK_OFF_CRC = 20;       // u32 CRC-32C of the block as written (set at each write)
constexpr int BLK_HEADER_SIZE = 24;   // tuple data starts here
constexpr int BLK_CLEAR_HEADER = 12;  // bytes 0-11 (and the CRC, 20-23) are never enciphered
constexpr int BLK_SLOT_SIZE = 4;
static_assert(BLK_OFF_NEXT + 2 + 4 == BLK_HEADER_SIZE, "header = fields + the CRC");
static_assert(BLK_OFF_CRC + 4 == BLK_HEADER_SIZE, "the CRC closes the header");

// Slot entry bits.
constexpr uint32_t SLOT_OFF_MASK = 0x7FFF;      // bits 0-14: tuple offset
constexpr uint32_t SLOT_OVERFLOW = 0x8000;      // bit 15: put in by blk_insert_ov_tup
constexpr uint32_t SLOT_DELETED = 0x80000000u;  // bit 31: slot kept, no tuple
constexpr uint32_t SLOT_NOT_ORDINARY = 0x80008000u;
inline int slot_off(uint32_t e) { return int(e & SLOT_OFF_MASK); }
inline int slot_len(uint32_t e) { return int((e >> 16) & 0x7FFF); }

// Block-type codes (bits 0-6 of byte 10).
enum BlkType : int {
    BLK_CONTROL = 0,  // control-table block, space bitmap block, or not formatted
    BLK_HEAP = 1,     // heap data block; overflow-store block
    BLK_BT_LEAF = 2,
    BLK_BT_BRANCH = 3,
    BLK_BT_HEAD = 4,
    BLK_IOT_ROOT = 5,
    BLK_IOT_SPLIT = 6,
    BLK_IOT_REBUILD = 7,
    BLK_BMP_LEAF = 8,
    BLK_BMP_BRANCH = 9,
    BLK_BMP_HEAD = 10,
    BLK_FT_LEAF = 11,
    BLK_FT_BRANCH = 12,
    BLK_FT_HEAD = 13,
    BLK_RT_LEAF = 14,    // R-tree leaf: packed 40-byte entries, no slots
    BLK_RT_BRANCH = 16,  // R-tree non-leaf: packed 34-byte entries, no slots
    BLK_LOB_BITMAP = 17,
    BLK_LOB_INDEX = 18,
};
constexpr int BLK_CONTROL_RECORDS_OFF = 24;  // control-table records start here (after the CRC)
inline bool blk_type_is_slotted(int type) { return type >= 1 && type <= 13; }

// --- header accessors (little-endian)
uint64_t blk_change_no(const Block* b);
void blk_set_change_no(Block* b, uint64_t v);
void blk_set_check_word(Block* b, uint16_t v);
int blk_type(const Block* b);           // bits 0-6
void blk_set_type(Block* b, int type);  // keeps bit 7 (the backup change mark)
bool blk_backup_mark(const Block* b);
void blk_set_backup_mark(Block* b, bool on);
int blk_encry_id(const Block* b);
void blk_set_encry_id(Block* b, int id);
int blk_free(const Block* b);
int blk_slot_count(const Block* b);
int blk_next(const Block* b);  // -1 for none
void blk_set_next(Block* b, int next);
// --- the block CRC (CRC-32C over bytes [0, 20) and [24, size) of the block as written)
// Sets the CRC of every whole block in [data, data + len): the last step before a write.
void blk_set_crc(void* data, int len);
// True when the block reads back as written: its CRC matches, or it is all zero bytes
// (a block never written since its file was made or grown). Bytes come from disk, so
// this never asserts.
bool blk_crc_ok(const void* blk, int size);
// The CRC the block should carry.
uint32_t blk_crc_of(const void* blk, int size);
// Slot entry n (0-based), the u32 at B - 4 (n + 1). n must be below the slot count.
uint32_t blk_slot(const Block* b, int n);

// Formats a new slotted (or control) block: all zero bytes, then free bytes = B - 24,
// the type, the encryptor id, the change number and, for chained owners, link -1.
void blk_format(Block* b, int type, int encry_id, uint64_t change_no, bool chained);

// --- tuple operations on a slotted block latched exclusively by the caller.
// Every check comes first; a raised error (level 7: 28 slot number, 30 offset beyond
// the data area, 31 no room) leaves the block as it was. Lengths are at most 32767.

// Appends a tuple and a new last slot; the new slot number.
int blk_insert_tup(Block* b, void* data, short len);
// Appends a tuple and inserts its slot as slot n (entries n.. move up; n >= K appends);
// the slot count before the call.
int blk_insert_nth_tup_i(Block* b, int n, void* data, int len);
// Appends a tuple and writes slot n with the overflow bit (n = K adds a slot, n < K
// reuses one, meant for a deleted slot); n.
int blk_insert_ov_tup(Block* b, short n, void* data, short len);
// Replaces the tuple of slot n; a shorter tuple keeps the slot length; 1.
int blk_replace_nth_tup(Block* b, int n, void* data, short len);
// Removes the tuple of slot n and keeps the slot as a deleted entry.
void blk_delete_nth_tup(Block* b, int n);
// Removes the tuple of slot n and its slot (entries above n move down).
void blk_delete_nth_tup_i(Block* b, int n);

// Checker of a slotted block (never repairs): 0 when the invariants of format_block.md
// hold, else the number of the first broken one (1-4), with a text in why.
int blk_check(const Block* b, char* why, int why_size);
