// rtidx.h: R-tree indexes: the let header of a slot's let array, index rows of table
// rows (the extent of the indexed spatial column and the row's position) with their
// insert and their delete at commit, and the row positions of a list of search
// rectangles. The let arrays and their opening are the bitmap index's
// (../bitmap/bmpidx.h); the lets themselves: rtlet.h. Design: README.md here.
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"
#include "storage/btree/btidx.h"
#include "storage/rtree/rtlet.h"

struct Record;
struct Row;
struct GStore;
struct Bmplet;

// A let's header in a partition's let array: u32 global store number, i16 length (40),
// i16 0 (no key: the array's keyless layout), then the extent the let may cover (the
// whole plane: lets are not divided by area).
struct Rtlet {
    uint8_t bytes[40];
};
constexpr int RTLET_HEAD = 40;

// Initialises nothing (a new R-tree let is empty) and returns the header of store
// sto_no (curr_mem()); a missing store raises ERR_STORE_SWITCHING at level 7.
Rtlet* get_rtlet_info(uint16_t node, uint32_t sto_no);

// The header of the let of global store gsto (curr_mem()).
Rtlet* make_rtlet(uint32_t gsto);

// ---------------------------------------------------------------- splits (rtidx_split.cpp)
// On the let's group master: splits let gsto of the slot unless its split number is no
// longer `split` (the shared driver, sys_split_let_with, with split_rtlet).
extern const LetSplitForm RTLET_SPLIT;
void sys_split_rtlet(int db_id, int table_id, int index_id, int slot, uint32_t head, uint32_t gsto, uint32_t split,
                     int copy_num);
// On the holder of the let's major copy (store sto, under its store lock X): divides the
// let's leaf blocks into two groups by the rectangles near the root, writes group 1's
// leaves into blocks 0.. of the lower part's major copy and group 2's into the upper
// part's, builds the upper levels of each, and returns the upper part's header
// (curr_mem()). A let whose leaves cannot be divided raises ERR_DISK_SPACE. The old copy is then
// sealed for sealer (the splitting node; 0: this one) until the split ends.
Rtlet* split_rtlet(uint16_t node, uint32_t sto, GStore& lower, GStore& upper, int sealer = 0);
// The notice of a split: the new let entered right after the split one (once).
void add_new_split_rtlet(Index* idx, int slot, uint32_t gsto, Rtlet* let, GStore& lower, GStore& upper);
// How an insert has a full let split (tests count the requests).
extern void (*rtidx_split_let)(Index* idx, int slot, uint32_t gsto, uint32_t split);

// The index row of a record: false when the indexed column is NULL. A value that is not
// a spatial value of the column's type raises ERR_DATA_FORMAT.
bool make_rt_irow(Index* idx, Record* rec, long long pos, RtLRow& out);
// Enters the row's extent at once (entries carry no transaction information).
void insert_rtidx(Index* idx, Record* rec, long long pos);
// The form of a stored heap row of len bytes (the bulk import).
void insert_rtidx(Index* idx, Row* row, int len, long long pos);
// Removes it at commit (a temporary table's at once); dropped when the command fails or
// the transaction rolls back. A later insert of the same entry in the transaction
// cancels the pending removal.
void delete_rtidx(Index* idx, Record* rec, long long pos);
void delay_del_rtidx(void* item, bool ok);
// The lets of a slot that may hold entries meeting the rectangles (curr_mem()); null with
// count 0 when none.
Tablet* pick_rtlets(Index* idx, int slot, int n, Rect* rects, int& count);
// Every position of the slot whose entry meets one of the rectangles, ascending and
// without repeats.
void rtidx_get_rowposs(Index* idx, int slot, int n, Rect* rects, XVector1K<long long>& out);
