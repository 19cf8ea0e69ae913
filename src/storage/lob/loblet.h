// loblet.h: one LOB let on this node: a store of type 2 (3 when temporary) whose block 0
// is the allocation bitmap and whose other blocks hold four pieces each. The operations
// act on the local copy; those that change it answer LOBLET_NOT_MAJOR on a copy that is
// not the major one. Layout: format_lob.md; design: storage/lob/DESIGN-lob.md "Large-object lets".
#pragma once
#include <stdint.h>

#include "txn/redo_codes.h"

struct Store;

// CAUTION: on disk; format_lob.md changes with these.
constexpr int LOB_BLK_HEAD = 24;       // pieces and bitmap start after the block header and its CRC
constexpr int LOB_BMP_TOTAL_OFF = 12;  // u32 total pieces of the let
constexpr int LOB_BMP_FREE_OFF = 16;   // u32 free pieces
constexpr int LOB_BMP_OFF = 24;        // the bitmap: byte i covers blocks 2i + 1 (bits 0-3) and 2i + 2 (bits 4-7)
constexpr int LOB_TUP_SIZE = 16;       // piece head: u64 bi_pos, 48-bit trans_id (big-endian), 2 spare
constexpr int LOB_CTL_SIZE = 120;      // control record at the start of piece 0's data
constexpr int LOB_PIECES_PER_BLK = 4;
constexpr int LOB_MAX_OFF = 2048;      // a piece offset has 11 bits
constexpr int LOBLET_NOT_MAJOR = 1132; // result: this copy is not the major copy

// Sizes for the configured block size.
int lob_piece_size();   // P = (B - 24) / 4
int lob_piece_data();   // D = P - 16, data bytes of a piece
int lob_idx_entries();  // E = D / 8, entries of an index piece
int lob_let_blocks();   // c, blocks of the let's chunk

// Piece position: global store << 32 | block << 16 | piece << 12 | offset.
inline uint64_t lob_pos(uint32_t gsto, int blk, int piece, int off = 0) {
    return uint64_t(gsto) << 32 | uint64_t(uint16_t(blk)) << 16 | uint64_t(piece & 15) << 12 | uint64_t(off & 0xFFF);
}
inline int lob_pos_blk(uint64_t p) { return int(int16_t(p >> 16)); }
inline int lob_pos_piece(uint64_t p) { return int(p >> 12 & 15); }
inline int lob_pos_off(uint64_t p) { return int(p & 0xFFF); }

// The body behind loblet_init_bmp (ov_store.h): formats block 0 of a new let, every
// piece of blocks 1 to c - 1 free.
void loblet_fmt_bmp(Store* s);
// Allocates up to n free pieces (lowest bitmap bits first); their positions go to out,
// their number to got. 0, or LOBLET_NOT_MAJOR with got 0. Fewer than n: the let is full.
int loblet_alloc_blks(Store* s, long long* out, int n, int& got);
// Frees the pieces at poss (bits already clear count nothing). 0 or LOBLET_NOT_MAJOR.
int loblet_free_blks(Store* s, long long* poss, int n);
// Formats the piece at pos as an index piece (zeroed whole). 0 or LOBLET_NOT_MAJOR.
int loblet_init_meta(Store* s, long long pos);
// Entry j of the index piece at pos (out 0 on a copy that is not the major copy).
int loblet_get_lob_meta_idx(Store* s, long long pos, short j, long long& out);
// n entries from entry first of the index piece at pos.
int loblet_get_lob_idx(Store* s, long long pos, int first, long long* out, int n);
// Writes n entries from entry first of the index piece at pos.
int loblet_reg_lob_idx(Store* s, long long pos, int first, long long* entries, int n);

// The control record of a stored object, decoded (120 bytes at the start of the data of
// its piece 0; lob_ctl_encode / lob_ctl_decode are its codec).
struct LobCtlRec {
    uint64_t bi_pos;         // undo position of the previous version; all ones: none
    uint64_t trans_id;       // 48-bit id of the transaction that wrote it last
    uint32_t lock_id;        // low 24 bits of the id of the last transaction that opened it for writing
    int32_t lob_len;         // length of the object in bytes
    int32_t piece_num;       // pieces it owns
    uint64_t first_poss[8];  // positions of pieces 0 to 7
    uint64_t idx_pos;        // first-level index piece, 0 when none
    uint64_t l2_idx_pos;     // second-level index piece, 0 when none
    uint64_t meta_idx_pos;   // third-level index piece, 0 when none
};
void lob_ctl_encode(const LobCtlRec& c, uint8_t* out);
void lob_ctl_decode(const uint8_t* in, LobCtlRec& c);

// A piece head, decoded.
struct LobTup {
    uint64_t bi_pos;    // undo position of the previous version of the piece's data; all ones: none
    uint64_t trans_id;  // 48-bit id of its last writer
};
constexpr uint64_t LOB_NO_BI = ~0ull;
constexpr int LOB_F_NEW = 2;  // flags: written for the first time, no undo, no older version

// Fills ctl with the control record of the object whose piece 0 is at addr, in the
// version the caller's transaction may see; with for_write also takes its write lock
// (waits for an active writer without limit; ERR_RESOURCE_BUSY when the wait fails; ERR_SERIALIZATION_FAILURE for a
// snapshot transaction that finds a newer committed record). The store lock (IX) stays
// held by the transaction. 0 or LOBLET_NOT_MAJOR.
int loblet_open_lob(Store* s, long long addr, LobCtlRec& ctl, bool for_write);
// Writes ctl into the piece named by first_poss[0]; unless flags has LOB_F_NEW the old
// record's first 24 bytes go to an undo item first. 0 or LOBLET_NOT_MAJOR.
int loblet_save_lob_ctl(Store* s, LobCtlRec* ctl, int flags);
// Writes len bytes into the pieces at poss in order (the first from its offset, the
// others from 0); written gets the bytes written. 0 or LOBLET_NOT_MAJOR.
int loblet_write_data(Store* s, long long* poss, int n, char* data, int len, int& written, int flags);
// Where the bytes of a write come from, one piece's chunk at a time: take gives the next
// n bytes (valid until the next take) or raises. waits: take may block (a pipe), so no
// block latch is held across it.
struct LobSource {
    void* ctx;
    const uint8_t* (*take)(void* ctx, int n);
    bool waits;
};
// The same write taking its len bytes from src; on LOBLET_NOT_MAJOR nothing was taken.
int loblet_write_data(Store* s, long long* poss, int n, int len, int& written, int flags, const LobSource& src);
// Reads up to len bytes in the version the caller may see, from any copy, without a
// lock; the bytes read.
int loblet_read_data(Store* s, long long* poss, int n, char* buf, int len);
// Lays older versions of one piece over buf (its data from piece offset off, len bytes)
// until buf holds the version the caller may see.
void read_lob_bi_data(char* buf, LobTup* head, int off, int len);
// Undo item 109 of the bytes [off, off + len) of a piece (old: those bytes now), under
// the transaction's undo mutex; its position.
uint64_t undo_reg_replace_lob_data(uint32_t sto_no, int blk, int piece, LobTup* head, const uint8_t* old, int off,
                                   int len);
uint64_t xlog_reg_set_lob_data(uint64_t change_no, uint32_t sto_no, int blk, int piece, LobTup* head,
                               const uint8_t* data, int off, int len);
uint64_t xlog_reg_set_lob_idx(uint64_t change_no, uint32_t sto_no, int blk, int piece, int first,
                              const long long* entries, int n);

// The copy side of replica sync (codes 52 to 56): a change the major copy made, repeated
// on this copy (state 2) with its own change numbers and redo items; control records and
// data also write undo (unless flags has LOB_F_NEW) in the current transaction, which
// the caller has joined to the writer's. Byte runs point into the received message (LE
// entries; data may be null for 0 bytes). A store in another state is left unchanged
// (0). ERR_STORE_SWITCHING at level 7 for a store that is not a LOB let;
// ERR_INVALID_BLK at level 7 for a position outside the let or bytes past the piece;
// ERR_BLK_ERROR at level 7 for an unreadable block.
int on_sync_lob_alloc_info(Store* s, int free_pieces, int byte_index, uint8_t bits);
int on_sync_loblet_init_meta(Store* s, long long pos);
int on_sync_loblet_save_lob_ctl(Store* s, const uint8_t* ctl, int flags);
int on_sync_reg_lob_idx(Store* s, long long pos, int first, const uint8_t* entries, int n);
int on_sync_write_lob_data(Store* s, long long pos, const uint8_t* data, int len, int flags);

// Redo items of the lets (34 to 39) and their appliers: 0 when the store is gone.
// (codes XC_INIT_LOB_BMP ... XC_LOB_DATA: txn/redo_codes.h)
int redo_init_lob_bmp(const void* item);
int redo_init_lob_meta(const void* item);
int redo_alloc_lob(const void* item);
int redo_set_lob_ctl(const void* item);
int redo_set_lob_idx(const void* item);
int redo_lob_data(const void* item);
// Undo appliers of items 108 and 109 (rollback).
bool undo_lob_ctl(const void* item, int len);
bool undo_lob_data(const void* item, int len);
// Undo item 114 (`UndoLobNew`: u64 address at 36, 44 bytes) of an object a table row
// took: undoing it frees the object. Under the transaction's undo mutex; its position.
uint64_t undo_reg_lob_new(long long addr);
bool undo_lob_new(const void* item, int len);
void reg_loblet_appliers();
