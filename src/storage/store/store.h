// store.h: local stores: the 80-byte Store record (txn/store_rec.h; one chunk of one
// tablespace, chained into larger stores), the in-memory table of batches, the control
// table in the system space that keeps every record, and the redo items that let recovery
// rebuild it. Numbers from TMP_STORE_BASE up are temporary stores (memory only). Design:
// storage/store/DESIGN-stores.md "Local stores"; byte layout: format_store.md.
#pragma once
#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "txn/store_rec.h"

constexpr int STORE_REC_SIZE = 80;
constexpr uint32_t STORE_BATCH_RECS = 65536;  // records per batch
constexpr int STORE_BATCH_SHIFT = 16;
constexpr int STORE_MAX_BATCHES = 65536;
constexpr uint32_t TMP_STORE_BASE = 0xC0000000u;  // first temporary store number
// Anchor records and the first store of a new instance.
constexpr uint32_t STORE_DELAY_ANCHOR = 0;
constexpr uint32_t STORE_DROP_ANCHOR = 1;
constexpr uint32_t STORE_FREE_ANCHOR = 2;
constexpr uint32_t FIRST_STORE_NO = 3;

// Flag bits.
constexpr uint8_t STO_TYPE_MASK = 0x07;  // flags_a
constexpr uint8_t STO_CTL_CHANGED = 0x10;
constexpr int STO_STA_SHIFT = 5;
constexpr uint8_t STO_STA_MASK = 0x60;
constexpr uint8_t STO_DELAY_DROP = 0x80;
constexpr uint8_t STO_MIRROR_STA = 0x0F;  // flags_b
constexpr uint8_t STO_CHAIN_HEAD = 0x10;
constexpr uint8_t STO_MEDIA_ERROR = 0x20;
constexpr uint8_t STO_STORE_FULL = 0x40;
constexpr uint8_t STO_USE_CHECK = 0x80;

// STORE_STA values.
enum StoreState : int { STORE_FREE = 0, STORE_MAJOR = 1, STORE_COPY = 2, STORE_DROPPED = 3 };

// flags_a of a store in use is changed by threads that hold different locks: writers set
// CTL_CHANGED under their store's stripe mutex, the checkpoint clears it holding none of
// them, and the state changes under the store lock. So every change of a shared record is
// one atomic read-modify-write of the byte (none undoes another's bit) and every read of
// it is an atomic load.
inline uint8_t store_flags_a(const Store* s) { return __atomic_load_n(&s->flags_a, __ATOMIC_RELAXED); }
inline int store_type(const Store* s) { return store_flags_a(s) & STO_TYPE_MASK; }
inline int store_state(const Store* s) { return (store_flags_a(s) & STO_STA_MASK) >> STO_STA_SHIFT; }
inline void store_set_state_bits(Store* s, int st) {
    uint8_t old = store_flags_a(s);
    while (!__atomic_compare_exchange_n(&s->flags_a, &old, uint8_t((old & ~STO_STA_MASK) | ((st & 3) << STO_STA_SHIFT)),
                                        true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {}
}
inline void store_set_flags_a(Store* s, uint8_t bits) { __atomic_fetch_or(&s->flags_a, bits, __ATOMIC_RELAXED); }
// The record changed in memory since its control block was last written.
inline void store_mark_changed(Store* s) { store_set_flags_a(s, STO_CTL_CHANGED); }
// Clears the changed mark; true when it was set.
inline bool store_take_changed(Store* s) {
    return (__atomic_fetch_and(&s->flags_a, uint8_t(~STO_CTL_CHANGED), __ATOMIC_RELAXED) & STO_CTL_CHANGED) != 0;
}
inline bool store_is_tmp_no(uint32_t sto) { return sto >= TMP_STORE_BASE; }
// Raises the change number and marks the record changed; the new number. Atomic because
// B-tree page changes raise it outside the stripe mutex that flush_store_ctls holds while
// it reads the number.
inline uint64_t store_next_lsn(Store* s) {
    uint64_t lsn = __atomic_add_fetch(&s->LSN, 1, __ATOMIC_RELAXED);
    store_mark_changed(s);
    return lsn;
}

// Replay moves the change number up to a logged one, never down: items carrying a store's
// number (record images, B-tree and large-object changes) are numbered before they are
// put, so the log may hold a smaller number after a larger one of the same store. A
// number left below its blocks' after a restart would number the next changes as older
// than their blocks, and the next replay would skip them.
inline void store_raise_lsn(Store* s, uint64_t lsn) {
    if (s->LSN < lsn) s->LSN = lsn;
}

// --- the record codec (pure; little-endian whatever the host)
// Writes the record's 80 bytes with DUP_MASK as 0.
void store_encode(const Store* s, uint8_t out[STORE_REC_SIZE]);
void store_decode(const uint8_t in[STORE_REC_SIZE], Store* s);
// Records per control block: (B - 24) / 80 (102 for 8 KB blocks).
int store_recs_per_blk();
// Where record n lies in the system space: its block and byte offset.
int store_ctl_blk(uint32_t sto);
int store_ctl_off(uint32_t sto);

// --- the table. Batches are published with a release store and freed only by
// reload_stores; get_store reads without a lock.
extern std::atomic<Store*> store_batch_tab[STORE_MAX_BATCHES];
extern std::atomic<int> store_batch_num;  // one more than the highest batch in use
extern pthread_mutex_t store_tab_spin;    // batch installation and dropping
extern std::atomic<int64_t> major_num, store_num;
extern int32_t free_store_num, droped_store_num, delay_drop_num;  // guarded by: sys_space->mutex

// The record of a store, or null when its batch does not exist or its SPACE_ID is 0.
// Temporary numbers go to get_tmp_store.
Store* get_store(uint32_t sto);
// Copies a non-temporary record into out, or zeroes out; false when there is none.
bool get_store(uint32_t sto, Store& out);
// The record itself whatever its state (anchors, free records), or null without a batch.
Store* store_rec(uint32_t sto);
// Follows NEXT_NO n times (n > 0) or PREV_NO -n times, stopping at the chain's end; null
// when a link names no record.
Store* seek_store(Store* s, int n);
// The system encryptor, given to the stores the server makes for its own use (overflow
// stores, spill files): "SYS_ENCRYPTOR" while the registry holds it, else 0 (in clear),
// since a block may only name an encryptor whose key the block writer can find.
int sys_encry_id();
// Makes a store (odd types: create_tmp_store). space > 0 that space, < 0 any space chosen
// by alloc_chunk, 0 no chunk. Raises ERR_DISK_SPACE (no chunk), ERR_SYS_SPACE_EXTEND (the system space cannot
// grow), ERR_SBLK_ERROR at level 7, ERR_BLK_ERROR at level 7; the system space's mutex is released before any raise.
Store* create_store(uint32_t gsto, int type, int state, int encry, uint32_t head, uint32_t prev, int space);
// Told the number of each record create_store takes for a new store, before the store is
// returned (null: nobody). What another part keeps about a store by its number (the
// B-tree lets' seals) must end there: a record taken again keeps its chunk, so a later
// store can carry the number, global store and chunk of one that is gone.
extern void (*store_reused_hook)(uint32_t sto);
// Adds a record at the end of the chain s belongs to.
Store* append_store(Store* s, int space);
// Writes a record into the control table (temporary records never are); with redo logs
// item 13 first. Raises ERR_SBLK_ERROR at level 7.
void save_store_ctl(Store* s, bool redo, bool write_through);
// Writes a record already covered by a logged item at redo_pos (the control block does
// not reach its file before the log holds redo_pos).
void save_store_ctl1(Store* s, uint64_t redo_pos, bool write_through = true);
uint64_t get_store_lsn(uint32_t sto);
void set_store_state(uint32_t sto, int state);
void set_store_mirror(uint32_t sto, int states, const uint16_t nodes[3], const uint32_t stos[3], uint64_t dup_mask);
// Empties a store: overflow blocks freed, first block zeroed, LSN raised and logged.
void zero_store(uint32_t sto);
// Marks a store and its used blocks 0 to HOT_BLK_NO with an encryptor id.
void encry_store(uint32_t sto, int encry);
// Frees every batch and loads the table again (after a restore).
void reload_stores();
// Writes LSN, ROW_NUM and DEL_NUM of every record carrying CTL_CHANGED.
void flush_store_ctls(bool redo);
int64_t get_major_num();
int64_t get_store_num();
// (init_stores, load_stores, statistics_store_num: storage_init.h)

// --- dropping and freeing (drop_delay_stores, free_droped_stores, drop_noused_stores:
// storage_init.h). A record moves in use -> delayed -> dropped -> free; each list change
// holds the system space's mutex and logs the images it changes. Raise ERR_SBLK_ERROR at level 7.
// (The minute ring delay_drop_slots is the server clock's: core/threads/maint_thds.h.)
// Queues a store in use for dropping after "store_drop_delay" minutes; any other record
// is traced ("DropSto") and left alone.
void delay_drop_store(uint32_t sto);
// Drops a store in use now (temporary numbers: drop_tmp_store); any other record is
// traced and left alone, so no record is ever linked into a list twice.
void drop_store(uint32_t sto);
// Drops a chain from sto along NEXT_NO, head first.
void drop_stores(uint32_t sto);
template <class T, int P>
struct XVectorT;

// --- redo items (sizes in bytes) and their appliers: 1 applied, 0 the batch is missing
constexpr int XCRE_STORE_SIZE = 176;    // 11
constexpr int XZERO_STORE_SIZE = 20;    // 12
constexpr int XSTORE_INFO1_SIZE = 96;   // 13
constexpr int XSTORE_INFO2_SIZE = 176;  // 14
constexpr int XSTORE_INFO3_SIZE = 256;  // 15
constexpr int XSTORE_LSN_SIZE = 36;     // 16
constexpr int XBLK_ENCRY_SIZE = 28;     // 83
constexpr int XBLK_COPY_HEAD = 22;      // 18: image from here, B + 28 bytes in all
int redo_cre_store(const void* item);
int redo_zero_store(const void* item);
int redo_store_info1(const void* item);
int redo_store_info2(const void* item);
int redo_store_info3(const void* item);
int redo_store_lsn(const void* item);
int redo_copy_blk(const void* item);
int redo_encry_blk(const void* item);
// Item 18 of a whole block image (B + 28 bytes): code 18, the store at 16, the block
// within its chunk at 20, the image from 22; every other byte zero.
struct Block;
void xlog_copy_blk_item(uint32_t sto, int16_t blk, const Block* block, uint8_t* item);
// Logs item 18 for a block its caller holds exclusively and returns the position, which
// the caller makes the buffer's redo position.
uint64_t xlog_reg_copy_blk(uint32_t sto, int16_t blk, Block* block);

// --- the instance's stores on disk (boot phases 4 and 5)
void load_stores();
void statistics_store_num();
void init_stores();
// Moves the delayed stores whose minute has come (all when forced) to the dropped list.
void drop_delay_stores(bool force);
// Frees the dropped stores whose drop checkpoint number is below chk_no (unsigned), all
// when forced; overflow blocks are freed by a task (at once when forced).
void free_droped_stores(uint32_t chk_no, bool force);
// Registers the task that frees overflow blocks of freed stores (boot, once).
void init_store_drop();
void drop_noused_stores();
