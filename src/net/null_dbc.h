// null_dbc.h: internal sessions: the session record of work the server starts by itself
// (jobs, scripts). Whatever it sends is discarded, it never has input, and closing it
// touches no connection.
#pragma once

struct DBC;
struct MemCtx;

// A new internal session; the record and its own context (2,048-byte chunks) come from
// ctx, or from net_mem when ctx is null (g_mem before the session manager starts). It
// is in no ring. Raises ERR_MEM_ALLOC at level 9 when out of memory.
DBC* new_null_dbc(MemCtx* ctx);
// Gives back an internal session's transaction block, its context and its record.
void free_null_dbc(DBC* dbc);
