// undo_bi.h: before images for consistent reads: the walks from a heap or index-organised
// row back through the undo items its writers left (codes 104 to 112, whose layouts the
// row stores write) to the version a reader may see. The undo log they read is txn's
// (txn/undo/undo.h); design: txn/undo/DESIGN-undo.md "Undo", U2.
#pragma once
#include <stdint.h>

struct List;
struct OMVar;

// Results of the walks: 1 the cell holds the version the reader may see; 0 the reader
// sees no version (the row did not exist for it); -1 the undo data needed is gone. Pointer -1 gives 0 at once, -2 gives -1. The
// cell holds the current row image (heap row or index-organised row) on entry.
int undo_read_bi_row(uint64_t pointer, uint64_t writer, OMVar* cell);
int undo_read_bi_brow(uint64_t pointer, uint64_t writer, OMVar* cell);
// Fixed-window forms: a version is the wanted one when low <= its writer < high; a writer
// below low ends the walk with 0.
int undo_read_bi_row(uint64_t pointer, uint64_t writer, uint64_t low, uint64_t high, OMVar* cell);
int undo_read_bi_brow(uint64_t pointer, uint64_t writer, uint64_t low, uint64_t high, OMVar* cell);
// The undo items (each as read_undo_data gives it, in curr_mem()) that ship an
// index-organised row with the history its reader may need; a List of pointers.
List* undo_read_iot_bis(uint64_t pointer, uint64_t writer);
// Writes the old column values of an UndoPartUpdate (code 106) back into a heap row image
// of len bytes. Every old value is checked to fit its column's place (and every column
// number and length to lie inside the item and the row) before anything is copied;
// otherwise raises ERR_TABLE_ELEM_INVALID with the column number and leaves the row unchanged. Column
// numbers count from 0.
void restore_part_bi(uint8_t* row, int len, const void* item, int item_len);
