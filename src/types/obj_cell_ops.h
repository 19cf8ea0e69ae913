// obj_cell_ops.h: what a value cell asks of the composite values it may own (objects,
// records, collections, LOB handles): releasing one and copying one deeply. The cell
// rules (value.cpp, session variables) sit below the composite layouts, so they reach
// them through this table, which types/composite/ fills at compile time. Tests may point
// obj_cell_ops at a table of their own.
#pragma once
#include <stdint.h>

struct MemCtx;
struct PlsObj;

struct ObjCellOps {
    // Releases everything the value owns, then the value (free_obj).
    void (*free)(PlsObj* obj);
    // A deep copy made wholly in ctx (clone_obj); length is the cell's, may be 0.
    PlsObj* (*clone)(MemCtx* ctx, PlsObj* obj, int length);
};
extern const ObjCellOps* obj_cell_ops;
extern const ObjCellOps obj_cell_ops_default;
