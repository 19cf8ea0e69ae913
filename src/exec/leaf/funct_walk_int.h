// funct_walk_int.h: the walk over a table function's collection (exec-internal), shared by
// the table-function scan and its ejector: the existing elements in index order, each as
// the row that column references read.
#pragma once
#include <stdint.h>

#include "types/value.h"

struct PlsObj;
struct Record;

struct FuncTWalk {
    PlsObj* coll;      // null for no collection
    int32_t elem_num;  // highest element index (deleted ones included), 0 for no collection
    int32_t cur;       // last element visited, 0 before the first
    Record* rec;       // the row record (scalar elements, object attributes)
    int32_t rec_cap;   // its cells
    OMVar elem;        // the current composite element (a view into the collection)
};

// Makes the row record with room for `cells` cells (column count 1).
void funct_walk_alloc(FuncTWalk& w, int cells);
// The row of the next existing element, or null after the last. Scalar elements are the
// record's one column (a NULL element a NULL column); with composite elements an object
// is spread into the record (grown for more attributes), a record is the row itself, and
// a NULL or other element is passed over.
Record* funct_walk_next(FuncTWalk& w, bool composite);
// Frees the record (the collection stays the caller's).
void funct_walk_free(FuncTWalk& w);
