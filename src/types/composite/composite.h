// composite.h: composite values of the procedural language (objects, records, varrays,
// nested and index-by tables): their layouts, makers, free_obj, clr_obj, clone_obj and
// the rules by which member cells are released, viewed, stored and copied. Every block
// of a value comes from the memory named at its making; value cells release and copy
// composites only through free_obj and clone_obj. Design: types/composite/README.md.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "types/value.h"

struct MemCtx;

// ---------------------------------------------------------------- kinds
// The first 32-bit word of every value an object cell points at.
constexpr int32_t PLS_KIND_OBJECT = 1001;
constexpr int32_t PLS_KIND_RECORD = 1003;
constexpr int32_t PLS_KIND_VARRAY = 1004;
constexpr int32_t PLS_KIND_TAB = 1005;   // nested table
constexpr int32_t PLS_KIND_ITAB = 1006;  // index-by table
// Large-object handles carried under the same object bit (contents: the LOB layer).
constexpr int32_t LOB_KIND_PAIR = 34;       // 16-byte block
constexpr int32_t LOB_KIND_BLOCK = 40;      // 8-byte head (word 1: data length), then the data
constexpr int32_t LOB_KIND_REF = 42;        // 24-byte head, data pointer at 8, not owned
constexpr int32_t LOB_KIND_REF_OWNED = 43;  // the same head, owning its data buffer
constexpr int LOB_BLOCK_HEAD = 8;
constexpr int LOB_REF_HEAD = 24;

constexpr int PLS_MAX_ATTRS = 32767;   // attributes of an object, members of a record
constexpr int PLS_CHUNK_CELLS = 1000;  // nested-table cells per chunk
constexpr int PLS_TAB_INDEX0 = 100;    // first chunk-index capacity
constexpr int PLS_ITAB_CAP0 = 1000;    // first entry-array capacity

// Store modes of the collection stores.
constexpr int PLS_STORE_GLOBAL = 1;  // copy into package-global memory, global mark
constexpr int PLS_STORE_PROC = 2;    // copy into the procedure memory
constexpr int PLS_STORE_TAKE = 0;    // take what the source owns, else copy (curr_mem)

// ---------------------------------------------------------------- layouts
struct PlsObj {
    int32_t kind;  // PLS_KIND_* or a LOB kind (low three bytes)
};

// An object (kind 1001): each attribute-type word and each attribute cell is a block of its own.
struct PlsObject {
    int32_t kind;          // 1001
    int16_t n_attrs;       // 0..32767
    int32_t** attr_types;  // n_attrs pointers to TypeID (or user-defined type number) words
    OMVar** attrs;         // n_attrs pointers to cells
};

// A record value (kind 1003), also the in-memory row: an 8-byte header, then one cell
// per member, allocated for all of them.
struct Record {
    int32_t kind;    // 1003
    int16_t n_cols;  // member (column) count
    int16_t reserved;
    OMVar cols[];  // n_cols cells
};
static_assert(offsetof(Record, cols) == 8, "cells follow the 8-byte header");

// A varray (kind 1004): one block with all limit cells inline; element n is cells[n-1].
struct PlsVarray {
    int32_t kind;      // 1004
    TypeID elem_type;  // element TypeID or user-defined type number
    int32_t limit;     // positions the varray may ever hold
    int32_t live;      // positions in use and not deleted
    int32_t count;     // positions in use (deleted ones included)
    int32_t reserved;
    OMVar cells[];  // limit cells; cells past count are zero
};
static_assert(offsetof(PlsVarray, cells) == 24, "varray head is 24 bytes");

// A nested table (kind 1005): element n lies in chunks[(n-1)/1000][(n-1)%1000]. Chunks
// never move, so an element's address stays valid while the table grows.
struct PlsTab {
    int32_t kind;  // 1005
    TypeID elem_type;
    int32_t capacity;  // cells in allocated chunks (a multiple of 1000)
    int32_t live;
    int32_t count;
    int32_t index_cap;  // slots of the chunk index
    OMVar** chunks;     // index_cap slots; chunk i non-null for i < capacity / 1000
};

// An index-by table (kind 1006): entries[i] points at two cells, key then value, in
// ascending key order without duplicates.
struct PlsITab {
    int32_t kind;  // 1006
    TypeID value_type;
    int32_t capacity;  // slots of entries
    int32_t count;     // entries in use
    TypeID key_type;
    int32_t last_pos;  // entry last returned by navigation, -1 none
    OMVar** entries;
};

// The constant NULL cell that element addresses outside a collection point at (read only).
extern OMVar const_null_var;

// ---------------------------------------------------------------- makers
// Memory: global takes every block from proc_gmem, otherwise from curr_mem().
// count above 32,767 (or negative) raises ERR_UDT_17096 ("OBJECT", 32767).
PlsObject* make_pls_object(int count, bool global);
// count above 32,767 (or negative) raises ERR_UDT_17096 ("RECORD", 32767).
Record* make_record(int count, bool global);
// A negative limit raises ERR_UDT_17096 ("VARRAY", 2147483647).
PlsVarray* make_pls_varray(int limit, bool global, TypeID element_type);
// One chunk of 1000 cells and a 100-slot index; capacity 1000 whatever size says.
PlsTab* make_pls_tab(int size, bool global, TypeID element_type);
PlsITab* make_pls_itab(TypeID key_type, bool global, TypeID value_type);

// ---------------------------------------------------------------- whole values
// Releases everything the value owns, then the value. Null does nothing; a kind word
// that is no composite or LOB kind is left alone.
void free_obj(PlsObj* obj);
// Empties the value in place (objects keep their arrays, not their type words).
void clr_obj(PlsObj* obj);
// A deep copy made wholly in ctx; each copied cell carries the global mark exactly when
// ctx is proc_gmem. Null for null and for any other kind. length (the cell's length) is
// not needed and may be 0.
PlsObj* clone_obj(MemCtx* ctx, PlsObj* obj, int length = 0);

// ---------------------------------------------------------------- cell rules
// True when the cell holds an object value (not NULL, object bit, pointer set).
inline bool pls_is_obj(const OMVar* c) {
    return (c->len_word & VAR_NOTNULL) && (c->len_word & VAR_OBJECT) && c->val.ptr;
}
// The kind word of the value an object cell points at (low three bytes).
inline int32_t pls_kind(const void* p) { return *static_cast<const int32_t*>(p) & 0xFFFFFF; }
// True for an object, varray or nested-table value (the kinds with a packed form).
inline bool pls_is_udt_kind(int32_t k) { return k == PLS_KIND_OBJECT || k == PLS_KIND_VARRAY || k == PLS_KIND_TAB; }

// out becomes a view of src: it shares src's data and owns none of it (an object out
// owned before is freed; its own buffer is kept). A NULL src reads as NULL.
void pls_cell_view(const OMVar* src, OMVar* out);
// Stores src into cell by store mode (cell released first; see PLS_STORE_*). In take
// mode a source owning its data hands it over and is left a view of it.
void pls_cell_store(OMVar* cell, OMVar* src, int mode);
// The copy rule into a zero cell: object values cloned into ctx and owned, other data
// copied (inline up to 8 bytes, else an own buffer of exactly its length from ctx);
// the global mark when global; the source's deleted mark is kept.
void pls_cell_copy(OMVar* cell, const OMVar* src, MemCtx* ctx, bool global);
// Makes cell own obj as an object value (length 8, not NULL, out of line, object bits).
void pls_cell_own(OMVar* cell, PlsObj* obj, bool global);

// Memory of data added to a collection: proc_gmem when global, else the procedure memory.
MemCtx* pls_data_mem(bool global);

struct Operator;
struct TType;
// The operator for a name between user-defined object, VARRAY or nested-table operand
// types: "=" and "<>" between two operands of the same type; null otherwise.
Operator* get_udt_operator(const char* name, TType* left, TType* right);
