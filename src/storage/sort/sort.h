// sort.h: the external sort: items collected into SGA work memory ("max_hash_mem" per
// sort), sorted in memory, or spilled as sorted runs to a spill file and merged two at a
// time between two spill files until one run remains; read back in order any number of
// times. Design: storage/sort/README.md "Invariants", S1-S4.
#pragma once
#include <stdint.h>

#include "core/threads/sga.h"
#include "core/containers/xvector.h"
#include "types/value.h"

struct MemCtx;
struct SRow;
struct VFile;

// Compare function of a key: (a, a's length, b, b's length) -> negative, 0 or positive. A
// null pointer is a missing value that sorts after every value.
typedef int (*SortCmpFn)(const void* a, int alen, const void* b, int blen);

// One key of a sort (the fields the sort reads; the ordering operators fill the rest of
// their own key records from these). A kind-1 sort uses only the first key's function.
struct CmpItem {
    CmpItem* next;  // null at the end of the list
    int32_t col;    // column of a packed row, 0-based (kind 1: -1)
    int32_t dir;    // 1 or more ascending, below 1 descending
    SortCmpFn cmp;
    bool nulls_first;  // NULL columns first (whatever the direction), else last
    // Window ORDER BY keys of RANGE frames: the stored key against a boundary value of
    // another type; null when the boundary has the key's type (then cmp serves).
    SortCmpFn range_cmp;
};

// Sort kinds (bits 0-2 of the kind word) and the spilled bit.
constexpr uint32_t SORT_KIND_DATA = 1;  // raw items of up to 65,530 bytes
constexpr uint32_t SORT_KIND_SROW = 2;  // uncompressed packed rows
constexpr uint32_t SORT_KIND_MASK = 7;
constexpr uint32_t SORT_SPILLED = 8;
constexpr int SORT_MAX_ITEM = 65530;      // longest item (kind 1) or row (kind 2)
constexpr int SORT_MERGE_BUFF = 2097152;  // bytes of each side's merge buffer
constexpr int SORT_COPY_PIECE = 8192;     // bytes per step of a run copied unchanged

struct SortRun {
    int64_t start;  // offsets in the spill file
    int64_t end;
    int32_t count;
};

struct SortPos {
    int64_t item;    // scan position: -1 before the first item
    int64_t offset;  // read offset in the result spill file
};

struct Sort {
    uint32_t kind;             // bits 0-2 the kind; SORT_SPILLED once a run was spilled
    int32_t mem_items;         // items of the current run (in memory)
    int64_t total;             // all items added
    int64_t read_off;          // offset of the current item's length word in the result file
    int64_t scan_pos;          // current item; -1 before the first
    bool flag;                 // kept for the user; the sort never reads it
    SGACtl mem;                // work memory of the items in memory
    int64_t big_bytes;         // bytes of items too large for an SGA block (counted against the budget)
    OMVar cur;                 // the item read back from a spilled result
    CmpItem* keys;             // the key list (one block the sort owns)
    XVector2<uint8_t*> items;  // the items in memory
    XVector<SortRun> runs;
    VFile* files[2];  // spill files, made at the first spill; the result stays in files[0]
    // Top-N: with `bounded`, only the first `bound` items in key order are kept (a heap
    // whose root is the greatest kept item; packed-row adders only). Kept over cleanup.
    bool bounded;
    bool heaped;         // the kept items are a heap (bound reached)
    int64_t bound;       // items kept at most
    int64_t live_bytes;  // bytes of the kept items
    int64_t dead_bytes;  // bytes of items pushed out whose room was not reused
    uint8_t* probe;      // a row being offered once the bound is reached
    int32_t probe_cap;
    MemCtx* home;  // the context given to create_sort
};

// A new empty sort in ctx (the users pass curr_mem()); kind SORT_KIND_DATA or
// SORT_KIND_SROW (the B-tree row kind is not provided: nothing sorts such rows).
Sort* create_sort(MemCtx* ctx, int kind, bool flag);
// Adders. ERR_SORT_OBJ_OVERSIZE for an item or row over 65,530 bytes, ERR_SGA_ALLOC when no work memory is had
// with nothing to spill; both leave the sort cleaned up.
void sort_add_data(Sort* s, uint16_t len, const void* bytes);
void sort_add_srow(Sort* s, const SRow* row);
void sort_add_srow(Sort* s, OMVar* cells, int n);
// Sorts: in memory, or spills the last run and merges all runs. ERR_ABORT at level 4 on a cancel (the
// sort cleaned up); the spill files' errors (ERR_DISK_SPACE, ERR_STORE_DISK_ALLOC,
// ERR_BLK_ERROR at level 7) leave it unusable until cleanup_sort or delete_sort.
void do_sort(Sort* s);
// Top-N: keep only the first n items in key order (n >= 0; items equal to the n-th may be
// any of them, as with the full sort). A row that does not beat the greatest kept one
// costs its packing and one comparison; a row that does takes the pushed-out row's room
// when it fits. The kept rows never spill: when the work memory refuses even after the
// room of pushed-out rows is taken back, the bound is dropped and the sort goes on as a
// full one, so a caller still applies its own limit to what it reads back. n beyond the
// items one sort keeps in memory leaves the sort unbounded. Call before the first add.
void sort_keep_first(Sort* s, int64_t n);
// True when a bounded sort would keep nothing of a row with these cells: the bound is 0, or
// it is reached and the row's first key alone sorts it after the greatest kept row. Reads
// only the first key's cell, so a caller may test a row before computing its other
// columns.
bool sort_turns_away(const Sort* s, const OMVar* cells, int n);
void sort_begin(Sort* s);
// The next item (kind 1: its bytes and length) or null after the last; the pointer holds
// until the next read call on the sort.
const void* sort_next_data(Sort* s, int* len);
const void* sort_next_row(Sort* s);
SortPos sort_get_scan_pos(Sort* s);
const void* sort_set_scan_pos(Sort* s, SortPos pos);
// Back to collecting with the same kind and keys: work memory, item pointers and spill
// files released.
void cleanup_sort(Sort* s);
// Releases everything, the key block and the record.
void delete_sort(Sort* s);

// Internal steps, visible to the tests.
void local_sort(Sort* s);
void quicksort(Sort* s, XVector2<uint8_t*>& items, int64_t first, int64_t last, int* rotation);
