// row_set.h: a hash set of whole rows, shared by DISTINCT and the set operations: rows are
// hashed and matched column by column by each column type's comparator equality (NULL
// equals NULL), stored once (or, when duplicates are kept, once per occurrence), spilled to
// partition files when work memory is refused and de-duplicated partition by partition as
// each is loaded. Design: exec/DESIGN-operators.md "Row sets".
#pragma once
#include <stdint.h>

#include "exec/join/hash_table.h"
#include "types/value.h"

struct RowSet {
    HashTab t;            // memory, buckets, partitions (first files: build, second: probe)
    int32_t n_cols;       // columns of every row
    const TypeID* types;  // per column its type (0: compared and hashed by bytes); null:
                          // the packed-row form, whole rows compared by their bytes
    bool keep_dups;       // store every occurrence (INTERSECT ALL, EXCEPT ALL)
    HashRow* out_head;    // the rows selected for delivery, linked through next
    HashRow* out_cur;     // the row delivered last; null before the first
    bool out_started;     // the cursor has left its start
    // The buckets that took a first row since the table was opened (in curr_mem()), so
    // that delivering a small set does not scan every bucket: a chain of set operations
    // opens one table per operator. n_used -1: too many to keep, every bucket is scanned.
    int64_t* used;
    int64_t n_used;
    int64_t cap_used;
};

// Zeroes the set and prepares its work memory (init of the operator).
void row_set_init(RowSet* s, int n_cols, const TypeID* types, bool keep_dups);
// A new empty table of n buckets (at least 1) in curr_mem().
void row_set_open(RowSet* s, int64_t n_buckets);
// Row hash of n_cols cells: each non-NULL value's type hash folded in, in column order.
uint32_t row_set_hash(const RowSet* s, OMVar* cells);
// Adds a row: 0 when an equal row is stored (and duplicates are not kept), 1 when stored,
// 2 when written to its partition (after a spill: no duplicate test until loaded).
int row_set_add(RowSet* s, uint32_t h, OMVar* cells);
// The stored row equal to the cells (with `unmarked`, the first equal row without the
// match mark), or null.
HashRow* row_set_find(RowSet* s, uint32_t h, OMVar* cells, bool unmarked);
// Whether a spill has happened.
inline bool row_set_spilled(const RowSet* s) { return s->t.parti != nullptr; }
// Writes a row into the second file of its partition.
void row_set_write_second(RowSet* s, uint32_t h, OMVar* cells);
// Loads partition p's first file into a fresh table of n_buckets (at least 1): an equal
// row already loaded drops the record unless duplicates are kept. Work memory refused:
// (3, 64), all of it returned first.
void row_set_load(RowSet* s, int p, int64_t n_buckets);
// Marks, for every record of the current partition's second file, the loaded row equal to
// it (with `unmarked`, the first equal row not yet marked).
void row_set_mark_second(RowSet* s, bool unmarked);
// Builds the delivery list from the buckets, bucket by bucket and each chain from its
// head: every row (which 0), the marked rows (1) or the unmarked rows (2); the buckets are
// emptied and the cursor set before the first.
void row_set_collect(RowSet* s, int which);
// The next row of the delivery list, or null at its end.
HashRow* row_set_next(RowSet* s);
// The packed-row form (row_set_init with no types), for rows that arrive packed and were
// dealt out by a hash of their bytes (the ejectors): two rows are equal when their packed
// bytes are, the match marks (bits 0 and 2 of the first byte) aside. The same 0 / 1 / 2
// answer as row_set_add; the row is copied as it is.
int row_set_add_srow(RowSet* s, uint32_t h, const SRow* row, int len);
// The stored row byte-equal to row (with `unmarked`, the first such row without the match
// mark), or null.
HashRow* row_set_find_srow(RowSet* s, uint32_t h, const SRow* row, int len, bool unmarked);
// Writes a packed row with its hash into the second file of its partition.
void row_set_write_second_srow(RowSet* s, uint32_t h, const SRow* row);
// Frees the table, work memory and partition files; the set is empty (a second call frees
// nothing).
void row_set_stop(RowSet* s);
