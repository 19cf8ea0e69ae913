// gstore.h: global stores: the 72-byte GStore record of one piece of a table, index or
// large-object column and its up to three copies (local stores on nodes); the gstore
// cache of every group (three read modes); the GSYS table of the groups this node
// masters; the master's operations; access from any node; temporary global stores
// (numbers from TMP_GSTO_BASE, memory only); formatting, loading and mounting at start.
// Design: storage/gstore/DESIGN-gstore.md "Global stores"; byte layout: format_gstore.md.
#pragma once
#include <stddef.h>
#include <stdint.h>

// CAUTION: the record is stored in the GSYS tables and in redo items; format_gstore.md
// changes with it. DUP_MASK and LOCAL_DUP_NO are written as 0.
struct GStore {
    uint32_t GSTO_NO;       // also set in free records
    uint32_t HEAD_TAIL_NO;  // head: the chain's tail (itself while alone); others: the head
    uint32_t NEXT_NO;       // next of the chain, 0 at the end; free-list link
    uint32_t reserved1;
    uint32_t OBJ_ID;
    uint32_t DB_ID;
    uint16_t reserved2;
    uint8_t ENCRY_ID;
    uint8_t zone;    // ZONE_ID bits 0-6
    uint8_t kind;    // IS_HEAD bit 0, STORE_TYPE bits 1-3, SPLIT_NUM bits 4-7
    uint8_t copies;  // STORE_STA of slots 0-2 in bits 0-1, 2-3, 4-5; STORE_NUM bits 6-7
    uint16_t NODE_ID[3];
    uint32_t STORE_NO[3];
    uint64_t DUP_MASK;      // memory only
    uint32_t LOCAL_DUP_NO;  // node-local, never taken from another record
    uint16_t CRC;           // CRC-16/XMODEM of bytes 0-47, 0 = not set
    uint16_t SEQ;           // in the cache: its change sequence, odd while a writer is in the record; stored as 0
    uint64_t LSN;
};
static_assert(sizeof(GStore) == 72, "a global store record is 72 bytes");
static_assert(offsetof(GStore, NODE_ID) == 30 && offsetof(GStore, STORE_NO) == 36 && offsetof(GStore, DUP_MASK) == 48 &&
                  offsetof(GStore, CRC) == 60 && offsetof(GStore, LSN) == 64,
              "GStore offsets");

constexpr int GSTO_REC_SIZE = 72;
constexpr uint32_t TMP_GSTO_BASE = 0xC0000000u;  // first temporary global store
constexpr uint32_t GSTO_BATCH_RECS = 65536;      // cache records per batch
constexpr int GSTO_MAX_BATCHES = 65536;
constexpr int GSTO_FIXED_RECS = 200;  // records 1-199 fixed numbers, the free list from 200
// Copy states.
enum GStoState : int { GSTA_NONE = 0, GSTA_MAJOR = 1, GSTA_COPY = 2, GSTA_BAD = 3 };

inline bool gsto_is_tmp(uint32_t n) { return n >= TMP_GSTO_BASE; }
inline int gsto_store_num(const GStore& g) { return g.copies >> 6; }
inline bool gsto_in_use(const GStore& g) { return gsto_store_num(g) >= 1; }
inline void gsto_set_store_num(GStore& g, int n) { g.copies = uint8_t((g.copies & 0x3F) | ((n & 3) << 6)); }
inline int gsto_state(const GStore& g, int slot) { return (g.copies >> (2 * slot)) & 3; }
inline void gsto_set_state(GStore& g, int slot, int st) {
    g.copies = uint8_t((g.copies & ~(3 << (2 * slot))) | ((st & 3) << (2 * slot)));
}
inline bool gsto_is_head(const GStore& g) { return g.kind & 1; }
inline void gsto_set_head(GStore& g, bool h) { g.kind = uint8_t(h ? g.kind | 1 : g.kind & ~1); }
inline int gsto_type(const GStore& g) { return (g.kind >> 1) & 7; }
inline void gsto_set_type(GStore& g, int t) { g.kind = uint8_t((g.kind & ~0x0E) | ((t & 7) << 1)); }
inline uint32_t gsto_split(const GStore& g) { return g.kind >> 4; }
inline uint64_t gsto_key(const GStore& g) { return uint64_t(g.DB_ID) << 32 | g.OBJ_ID; }
inline void gsto_set_key(GStore& g, uint64_t key) {
    g.OBJ_ID = uint32_t(key);
    g.DB_ID = uint32_t(key >> 32);
}
// The first slot in state 1, -1 when none.
int gsto_major_slot(const GStore& g);

// --- codec and check (pure)
// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final xor).
uint16_t gstore_crc16(const void* p, size_t n);
// The CRC of bytes 0-47 of a record.
inline uint16_t gstore_crc(const GStore& g) { return gstore_crc16(&g, 48); }
void gstore_encode(const GStore& g, uint8_t out[GSTO_REC_SIZE]);  // DUP_MASK, LOCAL_DUP_NO as 0
void gstore_decode(const uint8_t in[GSTO_REC_SIZE], GStore& g);

// --- groups: group g owns the numbers n with (n - 1) mod master_grp_num + 1 = g
int gstore_group_num();
inline int gsto_group(uint32_t n, int groups) { return int((n - 1) % uint32_t(groups)) + 1; }
inline uint32_t gsto_index(uint32_t n, int groups) { return (n - 1) / uint32_t(groups); }
inline int key_group(uint64_t key, int groups) { return int((key - 1) % uint64_t(groups)) + 1; }
// The fixed global store of system table (or system index) t: record index t of group 1,
// so that no system store falls on a group's anchor. t below GSTO_FIXED_RECS.
inline uint32_t sys_table_gstore(int t) { return uint32_t(1 + t * gstore_group_num()); }
// Records per GSYS block, from the end of the block header: (blk_size - 24) / 72 (113
// for 8 KB blocks).
int gsys_recs_per_blk();

// --- the cache (none of these asks another node)
GStore* cache_get_gstore(uint32_t n);
bool cache_get_gstore(uint32_t n, GStore& out);
bool lock_cache_get_gstore(uint32_t n, GStore& out);
GStore* cache_get_gstore(int group, int index);
bool cache_renew_gstore(GStore& g);
void cache_set_gstore(GStore& g);
void cache_clear_gstore(uint32_t n);
void cache_clear_gstores(uint32_t n);
bool check_gstore_obj_key(uint32_t n, uint64_t key);
uint32_t get_cache_store_no(uint32_t n);
// Batches of a group's cache in use.
int gstore_batch_num(int group);
// A consistent read of the copy list by "gstore_pick_mode" (0 values, 1 values and CRC,
// 2 the group's read lock); outputs untouched when the batch does not exist. A torn
// read is retried (100 ms apart from the 11th try) at most GSTO_PICK_RETRY times, then
// raises ERR_STORE_SWITCHING.
void cache_pick_copy_info(uint32_t n, uint8_t& count, uint8_t& states, uint16_t nodes[3], uint32_t stos[3],
                          uint32_t& split);
constexpr int GSTO_PICK_RETRY = 50;  // torn reads before the clear error

// --- GSYS tables (master only)
void save_gstore_ctl(GStore* g, uint64_t redo_pos);
void save_gstore_ctl1(GStore& g, bool redo, bool write_through);
// Saves up to GSTO_SAVE_GROUP_MAX records as one redo group of items 8: recovery replays
// all of them or none.
constexpr int GSTO_SAVE_GROUP_MAX = 4;
void save_gstore_ctls(GStore* const* recs, int n, bool write_through);
// Frees the chain from n, one record per redo item or group, n first: its step also ends
// the chain before n (pred, when given, is the image of the member before n written with
// it), so the chain takes its final shape at once and the records after n are on no chain
// until freed (a start frees what a crash left of them).
void release_gstore_ctls(uint32_t n, GStore* pred = nullptr);
uint32_t append_gstore_ctls(int group);
void encry_gstore_ctls(uint32_t n, int encry);
// Redo items 6, 7, 8 and 10 (sizes) and their appliers.
constexpr int XCRE_GSTORE_SIZE = 160;
constexpr int XAPPEND_GSTORE_SIZE = 304;
constexpr int XSAVE_GSTORE_SIZE = 88;
constexpr int XSAVE_GSTORE2_SIZE = 160;
int redo_cre_gstore(const void* item);
int redo_append_gstore(const void* item);
int redo_save_gstore(const void* item);
int redo_save_gstore2(const void* item);

// --- master operations (the group's active master)
void sys_save_gstore(GStore& rec, bool write_through);
// sys_save_gstore of several records whose changes belong together (a split's link).
void sys_save_gstores(GStore* const* recs, int n, bool write_through);
uint32_t sys_create_gstore(uint16_t pref_node, uint64_t key, uint32_t head, int copy_num, int type, GStore* out,
                           uint8_t encry, uint8_t zone);
void sys_init_gstore(uint64_t key, uint32_t n, int copy_num, int type);
uint32_t sys_append_gstore(uint32_t head, uint32_t tail, GStore* out, bool notify);
uint32_t sys_append_imp_gstore(uint32_t head, GStore* out, bool notify);
void sys_drop_gstores(uint32_t head, uint64_t key);
// Frees record n when no chain links it (the upper part of a split given up): back on the
// free list in one redo step. Its copies are the caller's to drop.
void sys_free_gstore(uint32_t n);
// At start, before any split runs: frees, with their copies, the records of the groups
// this node masters that are in use on no chain although their head's chain is whole (the
// upper part of a let split that a crash cut off before its link); traced "GSTO_WARNING".
// Returns how many it freed.
int sys_free_unlinked_gstores();
void sys_trunc_gstores(uint32_t head);
void sys_drop_gstores_dups(uint32_t head);
void sys_encry_gstores(uint32_t head, int encry);
// Undo item UNDO_NEW_GSTOS (103, txn/undo/undo.h): new chains of a DDL (drop 1: dropped, 0: truncated), applied only
// while the server is in database repair.
constexpr int UNDO_NEW_GSTOS_SIZE = 52;
void undo_reg_new_gstos(uint32_t head, uint64_t key, bool drop);

// --- copy placement and copy states (master)
void sys_create_gstore_copys(GStore& rec, int copy_num, int type);
void sys_set_mirror_info(GStore& rec);
uint16_t sys_alloc_store_nid(GStore& rec);
int sys_zero_gstore_copys(GStore& rec);
void sys_delay_drop_gstore_copys(GStore& rec);
void sys_drop_dup_store(uint32_t gsto_no);
void sys_drop_gstore_dups(GStore& rec);
// Tells every copy (including invalid slots on live nodes) the copy list, through batch
// call 2; the argument layout of that call.
void fast_set_mirror(GStore& rec);
constexpr int RBC_SET_MIRROR_SIZE = 48;

// --- access from any node
bool get_gstore(uint32_t n, GStore& out);
bool reget_gstore(uint32_t n, GStore& out);
void reget_gstore(uint32_t n);
void renew_gstore(uint32_t n);
uint32_t get_next_gstore(uint32_t n, GStore* out);
uint32_t get_head_gstore(uint32_t n, GStore* out);
uint32_t get_tail_gstore(uint32_t n, GStore* out);
// Node, local store and SPLIT_NUM of the major copy; raises ERR_STORE_SWITCHING when no live major
// appears after "major_retry_num" re-reads 50 ms apart.
void get_major_info(uint32_t n, uint16_t& node, uint32_t& sto, uint32_t& split);
// The copy a read uses: this node's own usable copy, else the live major (mode 3 then
// asks for a duplicate here); the same re-reads as above before ERR_STORE_SWITCHING.
void get_copy_info2(uint32_t n, uint16_t& node, uint32_t& sto, int mode);
// The copy of let n that pick chooses in mode (null: the major copy), with the let that
// followed it in the same state of its record (next, 0 at the chain's end). A split
// freezes the let's store as it is and links the moved rows' new let after it, so a walk
// that reads the chosen copy to its end and goes on with next meets every row once. The
// copy is chosen between two reads of the record: a split saved in between shows as a new
// split number or next let, and the choice is made again.
using LetCopyPick = void (*)(uint32_t n, int mode, uint16_t& node, uint32_t& sto);
void get_let_copy(uint32_t n, uint16_t& node, uint32_t& sto, uint32_t& next, LetCopyPick pick = nullptr, int mode = -1);
bool check_store_used(uint32_t n, uint16_t node, uint32_t sto);
void init_gstore(uint64_t key, uint32_t n, int copies, int type);
uint32_t create_gstore(uint64_t key, int copies, int type, int encry, int zone);
uint32_t append_gstore(uint32_t n, uint32_t tail, GStore* out);
uint32_t append_imp_gstore(uint32_t n, GStore* out);
void delay_drop_gstores(uint32_t n, uint64_t key);
void drop_delay_gstores();
// Entries of the calling thread's delayed-drop list.
int delay_gstore_count();
// Takes chain n off the calling thread's delayed-drop list: the DDL that queued it failed
// or was rolled back, so the chain must never be dropped.
void cancel_delay_gstores(uint32_t n);
// Empties the calling thread's delayed-drop list without dropping anything: the DDL
// statement that queued them was rolled back, which keeps every chain.
void forget_delay_gstores();
void drop_gstores(uint32_t n, uint64_t key);
void truncate_gstores(uint32_t n);
void encry_gstores(uint32_t n, int encry);
// Makes this node's copies of chain n durable without a checkpoint of everything: their
// dirty blocks written (adjacent ones together) and the files of their spaces synced.
// False when a write or a sync failed.
bool flush_gstore_chain_buffs(uint32_t n);
// Bound on renew_gstore's repeats while the master names no record.
constexpr int GSTO_RENEW_RETRY = 20;

// --- temporary global stores (this node only; no GSYS, no redo)
constexpr uint32_t TMP_GSTO_PAGE = 1024;
GStore* create_tmp_gstore(uint64_t key, uint32_t head, int type, int encry);
GStore* get_tmp_gstore(uint32_t n);
GStore* append_tmp_gstore(uint32_t head, uint32_t tail);
// After a full temporary let split on this node: the let's record `old` takes the new
// local store `lower_sto` (its lower entries), `up` (the upper ones) is chained right
// behind it, and when `up` ends the chain the head's tail moves to it.
void link_tmp_split(GStore* old, uint32_t lower_sto, GStore* up, uint32_t head);
// Fills the new stores of a temporary let split from the let's old local store; raises
// on failure. ctx is the caller's.
using TmpLetMove = void (*)(void* ctx, uint32_t old_sto, GStore& lower, GStore& up);
// What a temporary let split made: the let's record (now naming the new lower store),
// the new record linked after it, and the let's former local store, which the caller
// drops or keeps frozen.
struct TmpLetSplit {
    GStore* old;
    GStore* up;
    uint32_t old_sto;
};
// A full temporary let of global store gsto (chain head `head`) splits on this node: a
// new temporary global store (the upper entries) and a new temporary local store for the
// let's own record (the lower entries) are made, `move` fills them, and they are linked
// (link_tmp_split). type is the new stores' type, negative for the let's own. On any
// failure both new stores are dropped and the let stays as it was. ERR_STORE_SWITCHING when the let's
// record or store is missing here.
TmpLetSplit split_tmp_gstore(uint32_t gsto, uint32_t head, int type, TmpLetMove move, void* ctx);
void truncate_tmp_gstores(uint32_t head);
void drop_tmp_gstores(uint32_t n);
void encry_tmp_gstores(uint32_t n, int encry);
// The first free temporary number (tests).
uint32_t tmp_gstore_free_head();

// --- start: formatting, loading, mounting (sys_init_gstores, sys_load_all_gstores,
// mount_all_gstores, init_gstore_mgr: storage_init.h)
// One entry of the copy-answer table: answered state (127 = no such copy) and LSN of
// each slot.
struct StoLsn {
    uint8_t mark;
    uint8_t state[3];
    uint32_t pad;
    uint64_t lsn[3];
};
static_assert(sizeof(StoLsn) == 32, "StoLsn is 32 bytes");
constexpr uint8_t STO_LSN_NONE = 127;
// Settles one cached record from its answers; true when it changed (told and saved).
bool mount_gstore(StoLsn* table, GStore* rec, int index);
// This node's answer about its copy sto of gstore gsto (state, or 127, and LSN).
void get_copy_lsn(uint32_t gsto, uint32_t sto, uint8_t& state, uint64_t& lsn);

// --- managers (boot phase 2), the instance's global stores (phases 4 and 5), shutdown
void init_sys_cooperation();
void init_gstore_mgr();
void init_tmp_gstore_mgr();
void sys_load_all_gstores();
void sys_init_gstores();
void mount_all_gstores();
// Copies the global stores of this node's groups from the mirror (mode 1 starting,
// 2 joining a running cluster).
void sync_all_gstores(int mirror, int mode);
void stop_store_maint();
// Registers the undo applier of new chains (item 103; boot, once).
void reg_gstore_undo_applier();
// The free-store position of a master group in this node's global-store registry.
uint64_t get_free_gstore_lsn(int group);

// The other copies of local store s that take its changes: the mirrors its holding node
// was told of (set_store_mirror) that are usable and whose node is alive (store_copies.cpp).
struct Store;
int store_other_copies(const Store* s);

// The DEBUG_PRINT switch (SET DEBUG_PRINT): the debug_printf traces of node deaths, splits
// and finished operators are printed only while it is on. Kept here, in the lowest part
// that traces by it.
extern bool g_debug_print;
