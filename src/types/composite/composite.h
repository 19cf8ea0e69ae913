// composite.h: composite values of the procedural language (objects, records, varrays,
// nested and index-by tables). Value cells release and copy them only through
// free_obj and clone_obj. Design: types/README.md (composite values).
#pragma once
#include <stdint.h>
#include "types/value.h"

struct MemCtx;
struct PlsObj;

// A record value (kind 1003), also the in-memory row: an 8-byte header, then one cell
// per member, allocated for all of them.
struct Record {
    int32_t kind;             // 1003
    int16_t n_cols;           // member (column) count
    int16_t reserved;
    OMVar cols[];             // n_cols cells
};
static_assert(offsetof(Record, cols) == 8, "cells follow the 8-byte header");

// Frees a composite value with everything it owns; null is a no-op.
void free_obj(PlsObj* obj);
// A deep copy of a composite value in ctx; null for null.
PlsObj* clone_obj(MemCtx* ctx, PlsObj* obj, int length);

struct Operator;
struct TType;
// The operator for a name between user-defined object, VARRAY or nested-table operand
// types; null when there is none.
Operator* get_udt_operator(const char* name, TType* left, TType* right);
