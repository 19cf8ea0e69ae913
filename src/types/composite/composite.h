// composite.h: composite values of the procedural language (objects, records, varrays,
// nested and index-by tables). Value cells release and copy them only through
// free_obj and clone_obj. Design: types/README.md (composite values).
#pragma once

struct MemCtx;
struct PlsObj;

// Frees a composite value with everything it owns; null is a no-op.
void free_obj(PlsObj* obj);
// A deep copy of a composite value in ctx; null for null.
PlsObj* clone_obj(MemCtx* ctx, PlsObj* obj, int length);
