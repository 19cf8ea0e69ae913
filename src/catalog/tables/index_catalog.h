// index_catalog.h: the SYS_INDEXES rows of a table's indexes (registration, key text,
// validity and key kind) and the index lookups on a loaded descriptor.
// Design: catalog/table_ddl/DESIGN-table-ddl.md ("Index catalog rows").
#pragma once
#include <stdint.h>

#include <vector>

#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/table/table.h"

// What reg_index_info writes besides the ids (texts may be null: NULL).
struct IndexRowInfo {
    const char* name;
    int kind;  // 0 B-tree, 1 R-tree, 2 full-text, 3 bitmap
    uint32_t gsto_no;
    int key_num;
    const char* keys;  // the KEYS text (index_key2str)
    int copy_num;
    const char* filter;
    const char* vocable;
    const char* lexer;
    int word_len;
    bool enable_trans;
    bool is_primary;
    bool is_unique;
    bool nologging;
    bool is_local;
    int parti_type;
    int parti_num;
    const char* parti_key;
    int subparti_type;
    int subparti_num;
    const char* subparti_key;
};

// Inserts the index's SYS_INDEXES row: CREATE_TIME now, IS_SYS when the session is the
// server's own (the internal user), VALID true.
void reg_index_info(int db, int table_id, int index_id, const IndexRowInfo& info);
// KEYS of the index's row rewritten from its in-memory keys.
void rebuild_index_keys(Index* idx);
// VALID of the index's row.
void set_index_valid(int db, int index_id, bool valid);
// IS_PRIMARY and IS_UNIQUE false on the table's rows whose KEYS equal keys (catalog-case
// rule).
void set_index_not_uk(Table* table, const char* keys);
// IS_PRIMARY and IS_UNIQUE of the index's row.
void cata_set_index_type(int db, int index_id, bool primary, bool unique);
// INDEX_ID of the table's index of that name; 0 when none.
int get_index_id(int db, int table_id, const char* name);
// The first index of the table (organising index first) whose key begins with the n
// given columns; null when none.
Index* find_index(Table* table, const int* cols, int n);
// The first index whose key text equals keys (catalog-case rule); the second form only
// among primary and unique indexes. Null when none.
Index* find_index_by_keys(Table* table, const char* keys);
Index* find_puk_index(Table* table, const char* keys);

// --- the index check and key bounds (index_check.cpp). Each part is read by the node
// that holds its major copy; get_major_info raises ERR_STORE_SWITCHING for a part without one.
struct IndexCheckResult {
    int parts;         // parts walked
    long long rows;    // live index rows over all parts
    int order_errors;  // parts whose smallest key lies below the previous part's largest
};
// The B-tree consistency check, slot by slot: each part's live rows counted (order and
// length faults inside a part are printed by the part's walk), and its smallest key
// compared with the largest key of the part before it. Prints its report on standard
// output; other kinds are not checked (all zero). Raises ERR_STORE_SWITCHING at level 7 for a part its holder
// does not have.
IndexCheckResult check_index(Index* idx);
// The largest / smallest key over every part of a B-tree index into the first count
// cells (at most the key column count); NULL cells when the index holds no key. Values
// over 8 bytes are copied into the current memory context.
void pick_field_max_vals(Index* idx, OMVar* vals, int count);
void pick_field_min_vals(Index* idx, OMVar* vals, int count);
// Slots of an open index (partitions x sub-partitions; 0 before its parts are made) and
// the global stores of one slot's parts in directory (key) order, read under the slot's
// lock.
int index_slot_count(const Index* idx);
std::vector<uint32_t> index_slot_parts(Index* idx, int slot);
// The holder's side of the check and the bounds (count live rows, largest key,
// smallest key of the local store sto on node). The default runs them here for this
// node and asks another node through idxlet_clu_ops (storage/let/idxlet_clu.h); tests point
// it at fakes.
struct IndexPartCallOps {
    int (*check_rows)(uint16_t node, uint32_t sto, uint8_t* key_types, int key_num);
    void (*max_vals)(uint16_t node, uint32_t sto, OMVar* vals, int count);
    void (*min_vals)(uint16_t node, uint32_t sto, OMVar* vals, int count);
};
extern const IndexPartCallOps index_part_call_ops_default;
extern const IndexPartCallOps* index_part_call_ops;

// --- a new index from its statement (index_form.cpp)
struct IndexStmt;
struct List;
struct IndexElem;
// Fills kind ("BTREE", "RTREE", "FULL_TEXT" or "FULLTEXT", "BITMAP", "DEFAULT" for a
// B-tree; letter case ignored), the key columns with their descending flags and type
// bytes, the unique flag and, for a full-text index, its column, word length, filter
// and lexer, in idx->mem. ERR_UNKNOW_INDEX for another kind, ERR_FIELD_NO_EXIST for a key naming no live column;
// a function key goes to index_form_ops. The caller made idx (ids, table, memory).
void form_index(Table* table, Index* idx, IndexStmt* stmt);
// The index kind an INDEXTYPE text names (null: a B-tree), as form_index reads it; -1 for
// none.
int index_kind(const char* text);
// The key columns of idx from index elements (a statement's or its KEYS text parsed
// back): key_num, cols and key_types in idx->mem, a function element through
// index_form_ops; ERR_FIELD_NO_EXIST for an element naming no live column.
void form_index_keys(Table* table, Index* idx, List* elems);
// Compiles key i of idx, a function element, for the table: sets cols[i].expr and
// type_id and key_trees[i] (its parse tree, kept for the KEYS text). Owned by the
// analysis, which installs its compiler at start; the default refuses with ERR_NO_SUPPORT.
struct IndexFormOps {
    void (*key_expr)(Table* table, Index* idx, int i, IndexElem* elem);
};
extern const IndexFormOps index_form_ops_default;
extern const IndexFormOps* index_form_ops;

// --- index-part splits of a table being opened (index_splits.cpp)
// A split that reached a table while it was being opened, kept in the table's memory
// on its pending list (Table::cached_idxlets, count cached_idxlet_num).
struct CachedIdxlet {
    int32_t db_id;
    int32_t table_id;
    int32_t index_id;
    int32_t parti_no;  // the index slot (partition x sub-partition)
    uint32_t gsto_no;  // the split part
    GStore lower;      // the split part's record after the split
    GStore upper;      // the new part's record
    void* header;      // a copy of the new part's header (Btlet ...), header_len bytes
    int32_t header_len;
};
// Appends a split notice to the pending list of table t, which is being opened; the
// caller (the split-notice receiver) holds t's opening stripe mutex. Traced "IDX_SPLIT".
void add_cached_idxlet(Table* t, int index_id, int parti_no, uint32_t gsto_no, const GStore& lower, const GStore& upper,
                       const void* header, int header_len);
// Applies the pending splits in list order to the table's open indexes (a B-tree's
// directory through add_new_split_btlet; one whose index or slot is gone is dropped),
// tracing each, then frees the list and sets the count to 0. The caller holds the
// table's opening stripe mutex.
void merge_cached_idxlets(Table* t);
// Takes the opening stripe mutex and drops every pending split of the index part chain
// that starts at head (the split part's chain head), tracing each.
void remove_cached_idxlets(Table* t, uint32_t head);
// Lets a split made on this node reach the published descriptor of its table
// (storage's btidx_find_open); init_table_mgr installs it.
void install_split_lookup();
