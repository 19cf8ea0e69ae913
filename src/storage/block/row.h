// row.h: the packed row (SRow) and the stored row formats built on it: the heap row
// (Row, 18-byte header), the index-organised row (BRow, 24-byte header) and the hash
// row (12 zero bytes); their builders, LZ4 row compression and the row address ROWID.
// Layouts and worked examples: format_row.md. Multi-byte counts are big-endian.
#pragma once
#include <stdint.h>

#include "types/value.h"

struct MemCtx;
struct Record;
struct SGACtl;

// Packed row bytes; the struct names only its fixed start.
struct SRow {
    uint8_t bytes[2];  // flags and column count; see format_row.md
};
// Heap row: before-image pointer, writer's transaction and lock id, then an SRow.
struct Row {
    uint8_t bytes[18];
};
// Index-organised row: record id, before-image pointer, transaction, lock id, then an SRow.
struct BRow {
    uint8_t bytes[24];
};

// Row address: global store << 32 | block within the chunk << 16 | slot, and the record
// id of an index-organised row (0 for heap rows).
struct ROWID {
    uint64_t addr;
    uint64_t rec_id;
};

// CAUTION: stored layout constants; format_row.md changes with them.
constexpr int ROW_LIMIT = 59999;  // longest row of any builder, in all
constexpr int HEAP_ROW_HEAD = 18;
constexpr int IOT_ROW_HEAD = 24;
constexpr int HASH_ROW_HEAD = 12;
constexpr int ROW_SPARE = 8;                  // zero bytes allocated after heap and IOT rows
constexpr int ZROW_HEAD = 28;                 // compressed heap row: LZ4 data from here
constexpr int ZSROW_HEAD = 10;                // compressed packed row: LZ4 data from here
constexpr int SROW_MAX_COLS = 1023;           // 10-bit column count
constexpr uint8_t SROW_WIDE = 0x20;           // byte 0 bit 5: 2-byte offsets
constexpr uint8_t SROW_COMPRESSED = 0x08;     // byte 0 bit 3
constexpr uint8_t SROW_IOT_DELETED = 0x01;    // byte 0 bit 0 of index-organised rows
constexpr uint8_t SROW_HEAP_OVERFLOW = 0x04;  // byte 0 bit 2 of heap rows
constexpr float ZROW_KEEP_RATIO = 0.8f;       // kept only when (L + 8) / R is below this
constexpr int ROW_CORRUPT = -1;               // a decoder found a length that does not fit

// Record kind of in-memory rows (the composite record).
constexpr int32_t RECORD_KIND = 1003;

// --- builders. Each zeroes its result before filling it; every one but the first
// raises ERR_REC_LEN when the row would be longer than ROW_LIMIT (heap rows: 18 + H + D;
// index-organised rows: 24 + H + D). Building a row packs the object, varray and
// nested-table cells it holds in place (the cell keeps the packed bytes).

// Into the caller's buffer, with H and D already computed (count_vars_len); no check.
void build_srow(OMVar* cells, int n, SRow* out, int H, int D);
// Into the caller's buffer (room for srow_size_of bytes); the row length.
int build_srow(OMVar* cells, int n, SRow* out);
// A new packed row in curr_mem(); its length in len.
SRow* make_srow(OMVar* cells, int n, int& len);
// Into buf when *len bytes are enough, else a new row in curr_mem(); data at least 2
// bytes; the row length in len.
SRow* make_srow(OMVar* cells, int n, char* buf, int& len);
// Into the target cell (inline up to 8 bytes, else its own buffer); data at least 1 byte.
SRow* make_srow(OMVar* cells, int n, OMVar* target);
// A new packed row of the record in ctx; data at least 2 bytes.
SRow* make_srow(MemCtx* ctx, Record* rec);
// A new hash row (12 zero bytes, then the packed row) in ctx.
uint8_t* make_hash_row(MemCtx* ctx, Record* rec);
// A new hash row in the operator's work memory; null when that memory has no room.
uint8_t* make_hash_row(SGACtl& mem, Record* rec);
// A new heap row in ctx with 8 spare zero bytes after it; compressed when asked or
// while bit value 4 of "debug_flag" is set (and compression pays).
Row* make_heap_row(MemCtx* ctx, Record* rec, bool compress);
// The bytes one column takes in a heap row built by make_heap_row_reserved.
struct ColRoom {
    int size;      // bytes of data room, at least the value's packed length unless cut
    bool is_null;  // written as NULL (its room left zero)
};
// The same with the room of each column given by its caller (cols: rec's column count of
// them; data_len their sum, at most ROW_LIMIT): a value longer than its room is cut to it,
// an object packed in place. Table storage sizes the room from the field descriptors
// (table/table_row.h). Raises ERR_REC_LEN when header and data pass ROW_LIMIT.
Row* make_heap_row_reserved(MemCtx* ctx, Record* rec, const ColRoom* cols, int data_len, bool compress);
// The packed length of a cell, as the builders size it; measuring an object records its
// packed length in the cell. Raises ERR_REC_LEN for a length beyond any row.
int cell_packed_len(OMVar* v);
// A cell's value counts as present when it is not NULL and inline or pointing somewhere.
inline bool cell_present(const OMVar* v) {
    return (v->len_word & VAR_NOTNULL) && (!(v->len_word & VAR_INDIRECT) || v->val.ptr);
}
// A cell holding an object, varray or nested table (packed when a row is built).
inline bool cell_is_obj(const OMVar* v) { return (v->len_word & VAR_OBJECT) && v->val.ptr; }
// A new index-organised row in ctx with 8 spare zero bytes.
BRow* make_iot_row(MemCtx* ctx, Record* rec);
// The same after filling the record's unset, unassigned cells from the old row of
// old_len stored bytes (values of up to 8 bytes copied inline, longer ones referenced
// inside old, which must outlive rec). Null, with the record unchanged, when the old
// row's header or offsets do not fit old_len: the caller reports the damaged block.
[[nodiscard]] BRow* make_iot_row(MemCtx* ctx, BRow* old, int old_len, Record* rec);

// Sum of the packed lengths of n cells.
int count_vars_len(OMVar* cells, int n);
// Header length H and data length D (raised to min_data) of the packed form of n cells.
void srow_size_of(OMVar* cells, int n, int min_data, int* H, int* D);

// Unpacks a compressed heap row of stored length stored_len into the cell's own buffer
// (the cell points at it, bit 29 set, not NULL, its length the unpacked row's 20 + R
// bytes). 0, or ROW_CORRUPT when a length in the header does not fit the stored row or
// the row limit.
[[nodiscard]] int row_decompress(Row* row, int stored_len, OMVar* cell);
// The same for a compressed packed row (length 2 + R; inline when that is at most 8
// bytes).
[[nodiscard]] int row_decompress(SRow* row, int stored_len, OMVar* cell);

// --- reading (bounds-checked against len; never trusts a stored length).
// Length of a heap row as stored (28 + L when compressed, else 18 + H + D); ROW_CORRUPT
// when the header does not fit in len bytes.
int heap_row_len(const Row* row, int len);
// Columns of a packed row of len bytes, or ROW_CORRUPT.
int srow_col_count(const SRow* row, int len);
// Column i: 1 with its bytes, 0 when NULL (data and col_len give any reserved extent),
// ROW_CORRUPT when the header or the offsets do not fit.
int srow_get_col(const SRow* row, int len, int i, const uint8_t** data, int* col_len);
// A packed row's header read once (bounded by the row's length), for reading several of
// its columns without decoding it again per column.
struct SRowCols {
    const uint8_t* p;  // the row's bytes
    int n, nb, w;      // columns, NULL-map bytes, offset width (1 or 2)
    int H, D;          // header and data bytes
};
// Opens a packed row of len bytes: its column count, or ROW_CORRUPT.
int srow_cols_open(const SRow* row, int len, SRowCols* c);
// Column i of an opened row, as srow_get_col gives it.
int srow_cols_get(const SRowCols* c, int i, const uint8_t** data, int* col_len);
// Columns 0..n-1 of a packed row as cells that view the row's bytes (a value of up to 8
// bytes copied into the cell; columns past the row's own count NULL): 0, or ROW_CORRUPT.
int srow_cells(const SRow* row, int len, OMVar* cells, int n);
// Checker: 0 when the row's header, offsets and lengths fit len bytes exactly, else
// ROW_CORRUPT.
int srow_check(const SRow* row, int len);
