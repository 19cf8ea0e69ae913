// undo.h: the undo log of a transaction (items in chains of undo blocks), the undo
// spaces that hold them (heads and units), rollback walks, and the appliers of their
// redo items. The blocks are the buffer pool's, reached through txn_storage_ops
// (storage_seam.h); the walks through a row's versions are the storage's.
// Layouts: format_undo.md; design and invariants: txn/undo/DESIGN-undo.md ("Undo").
#pragma once
#include <stdint.h>

#include <vector>

struct UndoLog;
struct TransCtl;

// --- positions and items (format_undo.md)
constexpr uint64_t UNDO_NO_POS = ~0ull;        // -1: no position
constexpr uint64_t UNDO_GONE_POS = ~0ull - 1;  // -2: never a position
constexpr int UNDO_BLK_ENTRY_OFF = 34;         // entries start here
constexpr int UNDO_BLK_CLEAR = 40;             // zeroed when a block is taken
constexpr int UNDO_ITEM_HEAD_SIZE = 36;        // the common item header
constexpr int UNDO_PIECE_HEAD_SIZE = 16;       // UndoPiece header
constexpr int UNDO_PIECE_MIN_FREE = 64;        // below: a new block first
inline uint64_t undo_pos(int space, int blk, int off) {
    return uint64_t(uint16_t(space)) << 48 | uint64_t(uint32_t(blk)) << 16 | uint16_t(off);
}
inline int undo_pos_space(uint64_t p) { return int(p >> 48); }
inline int undo_pos_blk(uint64_t p) { return int((p >> 16) & 0xFFFFFFFFu); }
inline int undo_pos_off(uint64_t p) { return int(p & 0xFFFF); }

// UndoRowNum (code 77): the item header, then the XRowNum of the commit (40 bytes).
constexpr int UNDO_ROW_NUM_SIZE = UNDO_ITEM_HEAD_SIZE + 40;
enum UndoCode : uint16_t {
    UNDO_ROW_NUM = 77,  // XRowNum kept in the log (undo_set_row_num)
    UNDO_PIECE = 100,
    UNDO_CMD_BEGIN = 101,
    UNDO_SAVEPOINT = 102,
    UNDO_NEW_GSTOS = 103,
    UNDO_HEAP_INSERT = 104,
    UNDO_HEAP_REPLACE = 105,
    UNDO_PART_UPDATE = 106,
    UNDO_HEAP_DEL = 107,
    UNDO_LOB_CTL = 108,
    UNDO_LOB_DATA = 109,
    UNDO_IOT_INSERT = 110,
    UNDO_IOT_UPDATE = 111,
    UNDO_IOT_DEL = 112,
    UNDO_OPEN_OBJ = 113,
    // A row's new large object (storage registers its applier): rollback frees it.
    UNDO_LOB_NEW = 114,
};
// Common header accessors (little-endian).
uint16_t undo_item_code(const void* item);
uint64_t undo_item_prev(const void* item);
uint64_t undo_item_tid(const void* item);
int32_t undo_item_cmd(const void* item);
// Fills the common header of a new item.
void undo_item_head(void* item, uint16_t code, uint64_t prev, uint64_t tid, int32_t cmd);
// An item written again, by its transaction, at the end of its chain for a row that moved
// to another store (an index-organised let split) after the change: byte 2, bit 0. It
// stands for a change of its own command, wherever it lies in the chain: a statement's
// rollback takes it back only for that command, a savepoint's only for a command after
// the savepoint's (kept items go to the chain's new end).
bool undo_item_moved(const void* item);
void undo_mark_moved(void* item);
// The command a savepoint marker (UNDO_SAVEPOINT) was written in: bytes 4-7 (0 when not
// known).
uint32_t undo_savepoint_cmd(const void* item);

// --- writing and reading (undo_log.cpp)
// Appends an item of len bytes (36 to 65,535) to the log of the thread's current
// transaction and returns its position; the caller holds the transaction's operation
// lock and stores the position as its last_undo_pos. Raises ERR_ROLLBACK_BLOCK_ALLOC
// (no head), ERR_ROLLBACK_SPACE_EXTEND (the undo spaces cannot grow), ERR_SBLK_ERROR
// at level 7 (a table block unavailable).
uint64_t write_undo_item(UndoLog* log, const void* item, int len);
// A copy of the item at *pos of transaction tid in a block of curr_mem() (the caller
// frees it), or null: *pos then becomes -1, or the item's previous position when only a
// later piece was missing (its block belongs to another transaction now).
void* read_undo_item(uint64_t* pos, uint64_t tid);
// As read_undo_item; the block starts with the u16 length, two bytes not set, the item.
void* read_undo_data(uint64_t* pos, uint64_t tid);
// Position of the last item in a block; -1 when none (or space <= 0).
uint64_t get_last_undo_pos(int space, int blk);
// Applies one item through its registered applier: 0 applied; codes 78 to 102 and codes
// without an entry apply nothing and give code - 77. An applier's error is written to the
// error log, what the thread latched or locked since the call is released, and 0 comes
// back, so that one failing item does not stop a rollback.
int do_undo_item(const void* item);
// Rollback walks from ctl->last_undo_pos (DESIGN-undo.md "Undo", U3).
void undo_trans(TransCtl* ctl);
void undo_trans_to(TransCtl* ctl, int level);
void undo_cmd(TransCtl* ctl, uint32_t cmd_id);
// The start-up roll-back's applier of an UndoRowNum: subtracts the logged net change
// from the store's ROW_NUM only when ROW_NUM still equals the logged value (the count did
// reach the store); true when it did. A run-time rollback skips these items: the commit
// writes them before it applies any count.
bool undo_row_num_item(const void* item);
// Empties the log but keeps its head and current unit for reuse (head made negative).
void reset_undo_log(UndoLog* log);
// Frees every unit and the head at once; zeroes the log.
void destroy_undo_log(UndoLog* log);

// The appliers of the access methods register here (code 100 to 113, or 77); a code
// without an applier is a failure of do_undo_item (traced "UNDO_ERR"), never success.
// Tests may register kinds of their own (codes 114 to 255): their items are then walked,
// found as a block's last item and applied like the table's.
// An applier returns true when applied; false or a raise is a failure.
typedef bool (*UndoApplier)(const void* item, int len);
UndoApplier undo_register_applier(uint16_t code, UndoApplier fn);  // returns the previous

// --- undo spaces (undo_space.cpp); the tables live in the undo system space
int alloc_undo_head(uint64_t tid, uint16_t node, uint64_t gid, int unit);
void free_undo_head(int head);
void set_undo_head(int head, uint64_t tid, uint16_t node, uint64_t gid, int unit);
void reset_undo_head(int head);
struct UndoHeadRec {
    uint64_t tid, gid;
    uint16_t node;
    int32_t prev, next, unit;
};
void load_undo_head(int head, UndoHeadRec* out);
struct UndoUnitRec {
    int32_t no, next, space, blk;
};
// A free unit linked to link (0: a log's first unit); grows the undo spaces when none
// is free (ERR_ROLLBACK_SPACE_EXTEND when they cannot grow). out, when given, gets the unit's record.
int alloc_undo_unit(int link, UndoUnitRec* out = nullptr);
void load_undo_unit(int unit, UndoUnitRec* out);
int free_undo_unit(int unit, bool drop);  // returns the unit's previous link
int trunc_undo_unit(int unit);            // cuts the link; returns the old one
void append_undo_spaces();
// Delayed release of a finished (free) or rolled-back (drop) transaction's log.
void delay_free_undo(UndoLog* log);
// The sequence of the newest release queued for the delayed list (0 before the first):
// each queued release takes the next one. Snapshots note it when taken
// (trans_snap_horizon).
uint64_t undo_release_seq();
void delay_drop_undo(UndoLog* log);
void undo_maint_daem();  // thread kind 27
// Units and heads in the tables (tests and the trace).
int undo_unit_count();
int undo_delay_count();  // entries waiting in the delayed list

// The start-up roll-back for recovery: after the roll-forward, walks the used-head list
// of the undo system space and undoes, newest item first, the log of every head whose
// transaction id is set and is not in committed (sorted ascending, n ids: transactions
// whose commit the roll-forward replayed); a reset head (id 0) has nothing to undo. An
// item's applier failure is logged and the walk goes on (do_undo_item). Returns the
// number of transactions undone; an item it cannot read or that is not the transaction's
// (past a newest one the crash cut) raises ERR_SBLK_ERROR at level 7 with the undo block, which stops the
// start. Call before init_undo_spaces, which forgets every log.
int undo_log_rollback(const uint64_t* committed, int n);
// The transaction ids that the used heads name (a reset head, id 0, is left out), in list
// order; read like undo_log_rollback, before init_undo_spaces.
void undo_open_trans_ids(std::vector<uint64_t>* out);
// The log of transaction tid as the used heads name it (a part kept in doubt across a
// start, whose block is rebuilt as a prepared proxy): its head, units and used bytes into
// log, its newest item (-1 when none) into last_pos. False when no used head names tid.
bool undo_adopt_log(uint64_t tid, UndoLog* log, uint64_t* last_pos);
// Resets, with redo, every used head naming one of the n transactions of tids (any
// order): the start-up roll-back calls it for the transactions it settled (committed or
// undone) before the checkpoint moves past their records, so that no later start finds
// a head naming a transaction whose commit it will no longer replay.
void undo_reset_heads(const uint64_t* tids, int n);

// --- redo appliers (codes 86 to 95); each returns 1, 0 when a table or undo block
// cannot be latched.
constexpr int XALLOC_UNDO_HEAD_SIZE = 56;
constexpr int XFREE_UNDO_HEAD_SIZE = 32;
constexpr int XSET_UNDO_HEAD_SIZE = 56;
constexpr int XRESET_UNDO_HEAD_SIZE = 24;
constexpr int XAPPEND_UNDO_UNIT_SIZE = 24;
constexpr int XALLOC_UNDO_UNIT_SIZE = 32;
constexpr int XFREE_UNDO_UNIT_SIZE = 24;
constexpr int XTRUNC_UNDO_UNIT_SIZE = 32;
constexpr int XUNDO_BLK_LK_SIZE = 32;
constexpr int XUNDO_DATA_HEAD_SIZE = 36;
int redo_alloc_undo_head(const void* item);
int redo_free_undo_head(const void* item);
int redo_set_undo_head(const void* item);
int redo_reset_undo_head(const void* item);
int redo_append_unit(const void* item);
int redo_alloc_undo_unit(const void* item);
int redo_free_undo_unit(const void* item);
int redo_trunc_undo_unit(const void* item);
int redo_undo_blk_link(const void* item);
int redo_undo_data(const void* item);
