// pipe_values.h: value cells and search keys on pipes, the forms every pipe service of
// this folder shares. A value: u32 length word, u32 capacity word, 8 bytes of inline data
// (zero for out-of-line data: a pointer means nothing on the other node), 8 bytes of
// own-buffer pointer (zero), then the data when the cell is not NULL and out of line. A
// key: u16 column count c, then per column u16 type id, u16 bound (both widened with
// their sign) and the column's value. Layouts: format_messages.md "Pipe values and keys".
#pragma once
#include <stdint.h>

struct Key;
struct OMVar;
struct RpcPipe;

// Writes v; a composite value cannot cross (ERR_RPC_PARAM_BAD).
void pipe_put_value(RpcPipe* p, const OMVar* v);
// Fills v: the cell keeps the length word and bits 29 and 31 of the capacity word; data
// above 8 bytes lands in v's own buffer (reused when it is large enough, else a new one
// of the current memory context), 8 bytes or less inline. A cell that contradicts itself
// (a composite, inline data above 8 bytes) is refused with ERR_RPC_PARAM_BAD.
void pipe_get_value(RpcPipe* p, OMVar* v);

// Writes key; a type id or bound outside 16 bits is refused (ERR_RPC_PARAM_BAD) before anything is
// written.
void pipe_put_key(RpcPipe* p, const Key* key);
// Reads a key of at most max_cols columns (ERR_RPC_PARAM_BAD above) into the current memory context;
// pipe_free_key releases it and its values' buffers.
Key* pipe_get_key(RpcPipe* p, int max_cols);
void pipe_free_key(Key* key);
