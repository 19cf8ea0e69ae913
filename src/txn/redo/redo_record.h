// redo_record.h: redo records: the framing codec, the item codes, the check word, and
// putting items into the log (single, through the thread's redo cache, as groups, commit
// items) and reading them back. A record is accepted only when both lengths agree and its
// check word matches its position and its bytes (format_redo.md; txn/redo/DESIGN-redo.md "Redo log").
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "txn/redo_codes.h"

struct List;
struct TransCtl;

// --- format constants (format_redo.md)
constexpr int XBUFF_SHIFT = 15;
constexpr uint32_t XBUFF_SIZE = 1u << XBUFF_SHIFT;  // 32 KB redo buffers
constexpr int REDO_FRAME_BYTES = 4;                 // leading + trailing length
constexpr int XITEM_HEAD_SIZE = 8;                  // code, 2 item bytes, check word
constexpr int XITEM_CHECK_OFF = 4;                  // the check word's offset in an item
constexpr int REDO_CACHE_LIMIT = 2043;              // F + L at most this in the cache
constexpr int XTRANS_BEGIN_SIZE = 48;
constexpr int XTRANS_COMMIT_SIZE = 40;
constexpr int XGROUP_MARK_SIZE = 24;
constexpr int XCOMMIT_FLAGS_OFF = 18;  // XTransCommit's flag byte (zero in older logs)
// The commit of a transaction whose every participant had its part on disk first: a
// root's record decides the outcome of their prepared parts, a participant's says it
// followed that decision (format_redo.md "Fixed items").
constexpr uint8_t XCOMMIT_DECIDED = 1;
constexpr int XITEM_DURABLE_OFF = 8;  // the durable position in the fixed items below

// Items with a layout of their own here (codes in txn/redo_codes.h, as every item's):
// XC_TRANS_BEGIN, XC_TRANS_COMMIT, XC_TRANS_PREPARE (a participant's part is on disk, its
// outcome the root's), XC_GROUP_BEGIN, XC_GROUP_END and XC_ENC_ITEM (another item,
// enciphered with its store's encryptor).
constexpr int XENC_HEAD_SIZE = 20;                               // XEncItem's bytes before the payload
constexpr int XENC_INNER_MAX = 65535 - XENC_HEAD_SIZE;           // the longest item it can carry

// --- codec (redo_format.cpp): pure functions over caller buffers
// The position stamp: low 32 bits of (position >> 32) + position.
inline uint32_t xpos_stamp(uint64_t pos) { return uint32_t((pos >> 32) + pos); }
// CRC-32C of the length (2 bytes LE) and the item without its check word (bytes 0-3, 8-L).
uint32_t xitem_crc(const uint8_t* item, uint16_t len);
// The check word of an item put at pos: xpos_stamp(pos) XOR xitem_crc.
inline uint32_t xitem_check(uint64_t pos, uint32_t crc) { return xpos_stamp(pos) ^ crc; }
// Writes length, item (with its check word for pos) and length into out (len + 4 bytes).
void xframe_encode(uint8_t* out, uint64_t pos, const uint8_t* item, uint16_t len);
// Outcome of decoding one framed record.
enum XFrameStatus : int {
    XF_OK = 0,
    XF_END = 1,        // leading length 0: the end of the valid log
    XF_SHORT = 2,      // the bytes given do not hold the whole record
    XF_BAD_LEN = 3,    // trailing length differs, or a length below the item header
    XF_BAD_CHECK = 4,  // the check word does not match position and bytes
};
// Decodes the record at the start of in[0, n) as put at pos; on XF_OK *item points into
// in and *len holds L. verify false skips the check word.
XFrameStatus xframe_decode(const uint8_t* in, size_t n, uint64_t pos, bool verify, const uint8_t** item, uint16_t* len);
// Fixed layouts. durable is the log's write position when the item is made (everything
// below it is on disk): recovery tells damage inside the log from its torn end by it
// (xlog_check_damage); 0 says nothing.
void xitem_trans_begin(uint8_t out[XTRANS_BEGIN_SIZE], int64_t begin_time_us, uint16_t node, uint64_t gtrans_id,
                       uint64_t trans_id, uint64_t durable = 0);
void xitem_trans_commit(uint8_t out[XTRANS_COMMIT_SIZE], uint16_t node, uint64_t gtrans_id, uint64_t trans_id,
                        uint64_t durable = 0, uint8_t flags = 0);
// XTransPrepare has XTransCommit's layout under its own code.
void xitem_trans_prepare(uint8_t out[XTRANS_COMMIT_SIZE], uint16_t node, uint64_t gtrans_id, uint64_t trans_id,
                         uint64_t durable = 0);
void xitem_group_mark(uint8_t out[XGROUP_MARK_SIZE], uint16_t code, int32_t group_id, int32_t total_len,
                      uint64_t durable = 0);
// The durable position an item of a fixed layout carries; 0 for other items, items too
// short for their layout and items written before the field was used.
uint64_t xitem_durable_pos(const uint8_t* item, uint16_t len);
// Enciphered items (format_redo.md "Enciphered items"). xitem_seal writes the XEncItem
// that carries item (len bytes, its check word left out) enciphered with the encryptor
// under the nonce into out (len + XENC_HEAD_SIZE bytes); false, with out not set, when
// the encryptor names no registry entry or len passes XENC_INNER_MAX. xitem_open writes
// the item an XEncItem of wlen bytes carries, deciphered, into out (room for
// XENC_INNER_MAX bytes) and its length into *len; false when the bytes are not a whole
// XEncItem or its encryptor names no entry.
bool xitem_seal(const uint8_t* item, uint16_t len, int encryptor, uint64_t nonce, uint8_t* out);
bool xitem_open(const uint8_t* wrapped, uint32_t wlen, uint8_t* out, uint16_t* len);
// A fresh nonce for xitem_seal (a counter from a random start: no two items share one).
uint64_t redo_nonce();
// The table length of a groupable item, 0 for a code the table does not give (the event
// "XLOG_REG" is then written). Sums are taken modulo 65,536.
uint16_t get_xsize(const void* item);
// The table length without the event (the checker and tests).
uint16_t xsize_of(const uint8_t* item);

// --- registration (redo_record.cpp). Every put runs under x_reg_lock, blocks before the
// log would lap the last checkpoint (or a file not yet archived), and raises ERR_DISK_SPACE at level 7 once
// the redo log has failed (nothing can be made durable any more).
// Puts one item (length 8 to 65,535) and writes its check word into the item. Returns
// the record's position; 0 when it went into the redo cache, was dropped ("cache_undo_wrt"
// 2) or "data_persistence" is 2.
uint64_t reg_redo_item(void* item, uint16_t length);
// The same for an item of a store with an encryptor (1 to 255): the item is put as an
// XEncItem, so none of its bytes reaches the log in clear; 0 puts it as it is. Raises
// ERR_ENCRYPTOR_ID_NOT_FOUND when the encryptor names no registry entry and the internal error for an item
// too long to carry (nothing is put either way).
uint64_t reg_redo_item_enc(void* item, uint16_t length, int encryptor);
// Puts the records waiting in the thread's redo cache into the log now, so that a change
// whose safety rests on them (a block or control record written without an item of its
// own) can be kept from the disk until they are. Returns the position of their last byte
// (of the last record put when the cache is empty), which a flush to it covers; 0 with
// "data_persistence" 2 or an empty log.
uint64_t xlog_put_cache();
// One item of a group with its length given by its writer (codes the length table lacks).
struct XGroupItem {
    void* item;
    uint16_t length;
};
// Writes the items of a list (cells point to items; lengths from get_xsize) as one group.
// Returns the begin record's position; 0 when the writer has not started yet or
// "data_persistence" is 2 (3146 once the log was closed). An item without a table length
// raises the internal error before anything is put (a length-0 record would end the log).
uint64_t reg_xgroup(List* list);
uint64_t reg_xgroup_items(XGroupItem* items, int n);
// Writes the XTransCommit of a transaction; with wait, returns only once it is on disk
// (raises ERR_DISK_SPACE at level 7 when the log cannot be written). Returns its position (0 with
// "data_persistence" 2). flags: its flag byte (XCOMMIT_DECIDED).
uint64_t xlog_reg_commit(uint16_t node, uint64_t gtrans_id, uint64_t trans_id, bool wait, uint8_t flags = 0);
uint64_t xlog_reg_trans_commit(TransCtl* ctl, bool wait);
// Writes items followed by the XTransCommit of ctl as one group, so that recovery meets
// them only together with their commit; with wait, returns once the group is on disk.
// Returns the position after the group (0 with "data_persistence" 2); n 0 writes the
// record alone.
uint64_t xlog_reg_commit_group(TransCtl* ctl, XGroupItem* items, int n, bool wait);
// The same for a transaction named by its ids and flag byte (a part that the start-up
// roll-back commits by its root's answer, with no block of its own).
uint64_t xlog_reg_commit_group(uint16_t node, uint64_t gtrans_id, uint64_t trans_id, uint8_t flags,
                               XGroupItem* items, int n, bool wait);
// The same for a proxy transaction: with queue, ctl goes to the writer's commit queue and
// is handed to xlog_rtrans_commited after the flush that covers it; never sleeps.
uint64_t xlog_reg_rtrans_commit(TransCtl* ctl, bool queue);
// Called by the writer for each queued proxy commit once it is on disk (set by the proxy
// manager; while null, xlog_reg_rtrans_commit with queue is refused with ERR_NO_SUPPORT).
extern void (*xlog_rtrans_commited)(TransCtl* ctl);
// A prepared part's inserts and deletes in one store: its XTransPrepare carries them, so
// that a part kept in doubt across a start still applies them when it ends.
struct PreparedCount {
    uint32_t store;
    int32_t ins, del;
};
// A lock of this node's table that a prepared part holds on an object (its stores'
// intention locks, which a whole-store copy waits for): its mark carries them, so that a
// part kept in doubt across a start takes them again.
struct PreparedLock {
    uint64_t id;  // the resource id (never a global one's)
    int32_t mode;
};
constexpr int XPREPARE_COUNT_SIZE = 12;  // each entry after the mark's 40 bytes (a count or a lock)
constexpr int XPREPARE_MAX_COUNTS = (65535 - XTRANS_COMMIT_SIZE) / XPREPARE_COUNT_SIZE;
// XTransPrepare flag (byte XCOMMIT_FLAGS_OFF): the u16 at 20 counts the lock entries that
// end the mark, after its count entries; without it every entry is a count (older logs).
constexpr uint8_t XPREPARE_LOCKS = 2;
// The count entries of a replayed XTransPrepare of len bytes (none in a mark of 40).
std::vector<PreparedCount> xitem_prepare_counts(const uint8_t* item, uint16_t len);
// Its lock entries (none without XPREPARE_LOCKS).
std::vector<PreparedLock> xitem_prepare_locks(const uint8_t* item, uint16_t len);
// Writes the XTransPrepare of a proxy with its counts and locks and returns once it is on
// disk, with every item put before it (raises ERR_DISK_SPACE at level 7 when the log cannot be written).
void xlog_reg_rtrans_prepare(TransCtl* ctl, const std::vector<PreparedCount>& counts,
                             const std::vector<PreparedLock>& locks);
// Writes a copy of a prepared part's XTransPrepare without waiting for the disk (the
// checkpoint that needs it flushes the log first); recovery keeps the last mark per id.
void xlog_reg_prepare_copy(uint16_t node, uint64_t gtrans_id, uint64_t trans_id,
                           const std::vector<PreparedCount>& counts, const std::vector<PreparedLock>& locks);

// --- reading
// Reads the record at *pos (direction 1) or the one ending at *pos (-1; 0 without check
// word verification) into a block of curr_mem() that the caller frees: u16 length, two
// bytes not set, then the item at offset 4... see read_xdata; read_x returns the item
// itself (L + 8 bytes allocated). Moves *pos past it. Null at the end of the valid log.
void* read_x(int direction, uint64_t* pos);
// Like read_x but the block starts with u16 L, two bytes not set, then the item.
void* read_xdata(int direction, uint64_t* pos);
// The end of the valid log from a record position: the position after the last record
// that reads back. A read error raises 7/ERR_REDO_READ: it is never taken for the end.
uint64_t xlog_scan_end(uint64_t from);
// Recovery, once the replay ended at end (redo_scan.cpp): when a record from end on does
// not read back, looks past it, to the end of the file after the checkpoint's, for a
// record of this lap of the log that was made after the bad bytes were on disk (its
// durable position passes them). One found means the bytes were damaged after they were
// written, and acknowledged commits would be lost: event "REDO_ERR" and 7/ERR_REDO_READ
// naming the file, offset and position. None found: the bad record is the torn end.
void xlog_check_damage(uint64_t end);
// Makes the redo files' bytes durable (recovery: the records read back and replayed reach
// the disk before new records count them as durable). Fails the log and raises ERR_DISK_SPACE at level 7.
void xlog_sync_files();
// "REDO1.LOG offset N (position P)" for a log position, into out.
void xlog_place_text(uint64_t pos, char* out, size_t n);
// Copies n bytes forwards from *pos (direction > 0, *pos += n) or the n bytes ending at
// *pos (direction <= 0, *pos -= n), through the redo buffers.
void read_xbytes(int direction, uint32_t n, uint64_t* pos, void* buffer);
