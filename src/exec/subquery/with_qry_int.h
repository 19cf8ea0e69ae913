// with_qry_int.h: the rows of one materialised WITH query (this folder only: the WITH
// operator and the WITH query ejector). Packed rows of exactly their size in SGA work
// memory, in arrival order; once work memory is refused every row, those already held
// first, goes to one spill file ({u16 length, packed row} each) and the memory goes back.
#pragma once
#include <stdint.h>

#include "core/threads/sga.h"

struct MemCtx;
struct OMVar;
struct SRow;
struct VFile;

struct WithRows {
    SGACtl sga;
    MemCtx* mem;  // holds the row index and the handle's large requests
    SRow** rows;  // in arrival order, while in memory
    int32_t cap;
    int32_t count;
    VFile* spill;  // every row, once work memory was refused
    int64_t n_rows;
    uint8_t spilled;
    uint8_t ready;
};

// Prepares an empty store whose own allocations come from mem.
void with_rows_open(WithRows* w, MemCtx* mem);
// Packs the n cells as one row and keeps it (3/... of the row builder for a row too long).
void with_rows_add(WithRows* w, OMVar* cells, int n);
// The input has ended: the spill file's latched buffer is let go.
void with_rows_done(WithRows* w);
// Takes the work-memory blocks and the spill file off the calling thread's resource list,
// so that they live until with_rows_free whatever that thread does next.
void with_rows_detach(WithRows* w);
// The next row after *pos (-1 before the first; a byte position once spilled), or null;
// advances *pos. A row read from the spill file lands in buf (inline up to 8 bytes).
const SRow* with_rows_next(WithRows* w, OMVar* buf, int64_t* pos);
// Gives everything back; the store is empty afterwards.
void with_rows_free(WithRows* w);
