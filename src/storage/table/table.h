// table.h: the table descriptor (Table) and its companion records: the column descriptor
// TField, the name table entry Name2Fn, LobCol, InsertCtl, Histo, and the name lookups on
// a built descriptor. The record is fixed for the whole system and lives here because the
// heap-row packer reads it; loading, opening and caching tables belong to the catalog.
// Design: storage/table/DESIGN-tables.md ("Table descriptors").
#pragma once
#include <stdint.h>

#include "core/base/memctx.h"
#include "core/threads/sga.h"
#include "core/containers/list.h"
#include "types/value.h"

struct Eval;
struct Histo;
struct Index;
struct InsertCtl;
struct LobCol;
struct Sequence;

// Common header of every cached catalog object.
struct OMDBObj {
    int32_t obj_id;
    int32_t db_id;
    int32_t schema_id;
    int32_t owner_id;
    uint64_t row_ver;  // ROWVER of the object's catalog row when it was loaded
    char* name;
    int32_t obj_type;  // object type code (5 for tables)
    int64_t use_cnt;
    uint8_t is_sys;
    int64_t time_stamp;
    MemCtx* mem;  // the object's own region memory
};

constexpr int32_t OBJ_TYPE_TABLE = 5;

enum TableKind : int32_t {
    TAB_HEAP = 0,
    TAB_IOT = 1,
    TAB_FILE = 2,
    TAB_VIRTUAL = 3,
    TAB_FUNCTION = 4,
    TAB_REMOTE = 5,
};

// One column, in column-number order (the column number is the index).
struct TField {
    char* name;
    char* type_name;  // the domain's base type when the column has a domain
    TType* type;
    Eval* def_val;  // compiled default, or null
    uint8_t varying;
    uint8_t not_null;  // also set for serial columns
    uint8_t is_serial;
    uint8_t is_lob;
    uint8_t is_pkey;  // first key column of the primary index
    uint8_t hidden;
    uint8_t is_virtual;
    uint8_t deleted;  // dropped: keeps its number, holds no value
    uint8_t key_used;
    char ts_kind;  // first character of TIMESTAMP_T, 'n' when empty
    int32_t ols_pid;
    int32_t prec;       // precision word (SCALE)
    int32_t store_len;  // reserved length: 0 for varying columns, else get_preset_dlen
    Sequence* serial_seq;
    OMVar max_val;
    OMVar min_val;
    double repeat_rate;
    double dispersion;
    Histo* histogram;
    uint8_t ana_flag;
    uint8_t on_null;
};

struct Name2Fn {
    char* name;
    int32_t field_no;
};

struct LobCol {
    int32_t field_no;
    uint8_t present;
    uint32_t gsto_no;    // store-chain head when the table is not partitioned
    uint32_t* gsto_nos;  // per (partition, sub-partition); &gsto_no when not partitioned
};

struct InsertCtl {
    int32_t count;  // the hot-spot count
    int32_t cursor;
    uint32_t stores[];  // the last count stores of the partition's chain
};

struct Histo {
    int32_t count;
    double values[];
};

struct HashRow;

// The in-memory descriptor of one table. Every name, array and sub-record lives in the
// table's own region memory (hdr.mem); the descriptor itself in cata_mem.
struct Table {
    OMDBObj hdr;
    int32_t kind;       // TableKind
    int32_t temp_type;  // 0 catalog, 1 session-local temporary, 2 instance of a global one
    int32_t charset_id;
    int32_t acl_mask;  // 2 UPDATE, 4 INSERT, 8 DELETE
    int32_t copy_num;
    int32_t field_num;  // deleted columns included
    int32_t lob_field_num;
    int32_t pct_free;
    int32_t hotspot_num;
    int32_t ols_pid;
    int32_t ols_col_no;
    int32_t ols_col_opt;
    int32_t encry_id;
    int32_t zone_policy;
    Name2Fn* name2fno;  // sorted, system tables of more than 8 fields only
    TField* fields;
    LobCol* lob_cols;
    int64_t record_num;
    int64_t* parti_rec_nums;  // per (partition, sub-partition); &record_num when not partitioned
    uint8_t on_commit_del;
    uint8_t slow_modify;
    int32_t compress_level;
    uint8_t reg_modify;  // 1 the table, 2 its schema, 4 its database
    int32_t mkey_num;
    int32_t* mkeys;
    int32_t parti_type;  // 0 none, 1 range, 2 list, 3 hash
    int32_t parti_num;
    int32_t parti_key_num;
    int32_t* parti_keys;
    char** parti_names;
    OMVar** parti_bounds;   // parti_key_num cells of the key columns' types; null: MAXVALUES/OTHERVALUES
    uint8_t* parti_online;  // (parti_num + 7) / 8 bytes
    int32_t subparti_type;
    int32_t subparti_num;
    int32_t subparti_key_num;
    int32_t* subparti_keys;
    char** subparti_names;
    OMVar** subparti_bounds;  // as parti_bounds
    uint32_t gsto_no;
    uint32_t* gsto_nos;       // partition-major; &gsto_no when not partitioned
    InsertCtl** insert_ctls;  // null while the hot-spot count is below 2
    Table* next_opened;
    Table* prev_opened;
    List* indexes;
    Index* iot_index;
    List* constraints;  // grows while cached (cons_append); walk with cons_first/cons_next
    List* triggers;
    List* vpd_policies;
    int32_t auto_parti_no;
    int32_t auto_parti_type;
    int32_t auto_parti_span;
    int32_t ana_policy;
    int32_t ana_period;
    int32_t ana_threshold;
    int32_t ana_level;
    void* cached_idxlets;
    uint32_t cached_idxlet_num;  // entries of the pending split list
    SGACtl hash_mem;
    int32_t hash_key_num;
    int32_t* hash_keys;
    HashRow** hash_buckets;  // 2^20 chain heads, or null
    uint8_t row_transfer;    // rows of an old image are being copied in (table rebuild)
    uint8_t stale;
    int32_t file_mode;
    uint8_t transient;    // made while compiling a routine that creates the table
    uint8_t dropping;     // being dropped
    uint8_t reading_dup;  // scans read the duplicates of its stores
    uint8_t drop_at_end;  // dropped when its last user closes it
    uint8_t create_opt1;  // CREATE TABLE's option word was 1
};

// The table's row count as planning reads it: sessions that share the cached table
// refresh the figure while others plan with it.
inline int64_t table_record_num(const Table* t) { return __atomic_load_n(&t->record_num, __ATOMIC_RELAXED); }

// Pseudo columns and their field numbers; NO_FIELD when a name matches nothing.
constexpr int32_t PSEUDO_ROWID = -1;
constexpr int32_t PSEUDO_ROWVER = -2;
constexpr int32_t PSEUDO_ROWPOS = -3;
constexpr int32_t PSEUDO_TRANID = -4;
constexpr int32_t PSEUDO_ISDEL = -5;
constexpr int32_t NO_FIELD = -101;
extern const char* const pseudo_field_names[5];

// Names compare under the catalog-case rule: ASCII letters upper-cased while
// g_cata_caps is on, exactly otherwise. <0, 0, >0 like strcmp.
int cata_name_cmp(const char* a, const char* b);

// Field number of a column or pseudo column, NO_FIELD when none. With a name table a
// binary search (deleted columns included); without one the first live column.
int32_t get_field_no(Table* table, const char* name);
int32_t get_pseudo_field_no(const char* name);
// The index of that name in the index list, or null. By id: an index-organised table
// answers only its organising index; any other table the first listed index of that id.
Index* get_index(Table* table, const char* name);
Index* get_index(Table* table, int index_id);
// Replaces a column's name by a copy in the table's memory (null stays null).
void change_col_name(Table* table, int field, const char* name);
