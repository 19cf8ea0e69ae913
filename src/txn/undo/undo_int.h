// undo_int.h: what the undo files of this folder share: the byte offsets of undo blocks
// and of the head and unit tables (format_undo.md), and the partial release of the
// thread's held resources.
#pragma once
#include <stdint.h>

// CAUTION: stored layouts (format_undo.md). Bytes 8-9 and 20-23 of every block belong
// to the buffer pool (check word, CRC), so neither table slots nor block fields use them.
constexpr int UB_ENCRY = 11;       // u8 the block's encryptor (the buffer pool's field, storage format_block.md)
constexpr int UB_TID = 12;         // u64 owning transaction of an undo block
constexpr int UB_NEXT_SPACE = 24;  // i32 next block's undo space, 0 none
constexpr int UB_NEXT_BLK = 28;    // i32 next block's number
constexpr int UB_USED = 32;        // u16 used bytes of the entry area
static_assert(UB_USED + 2 == 34, "entries start right after the used bytes");

constexpr int UNDO_TAB_HEADER = 24;  // table slots start after the block CRC
constexpr int UNDO_HEAD_SIZE = 32;
constexpr int UNDO_UNIT_SIZE = 16;
constexpr int UNDO_HEAD_BLOCKS = 514;  // blocks 0-513: heads; the unit table follows
constexpr int UH_TID = 0, UH_GID = 8, UH_NODE = 16, UH_PREV = 20, UH_NEXT = 24, UH_UNIT = 28;
constexpr int UU_NO = 0, UU_NEXT = 4, UU_SPACE = 8, UU_BLK = 12;

// Undo blocks hold old versions of rows of every table, encrypted ones among them: they
// carry the system encryptor while the registry holds it (as overflow blocks do), so the
// buffer pool writes them enciphered. 0 without it.
int undo_blk_encryptor();
// Zeroes the first UNDO_BLK_CLEAR bytes of a block taken anew (or replayed so) and sets its
// encryptor, so that the entries its earlier owner left behind never reach disk in clear.
void undo_blk_clear(uint8_t* page);

// Releases what the thread pushed on its held-resource stack above mark, newest first.
void undo_release_held_to(int mark);
