// let_index.h: the open index as the storage of every index kind reads it (`Index`, which
// the catalog includes and extends), the slots of its partitions with their directories of
// lets, and the lookup of the open indexes that a directory notice reaches. The directory
// entries themselves are each kind's headers (the B-tree's: storage/btree/btidx.h).
#pragma once
#include <stdint.h>

struct Btlet;
struct Eval;
struct MemCtx;
struct Node;
struct OMVar;
struct Table;

// One key column: the table field it indexes (or a key expression), its type, and the
// descending flag. The flag does not change the order: the directory and the lets both
// keep every column in its type's ascending order, so that a split's upper keys are
// always the ones after the split let.
struct IdxCol {
    int32_t field_no;
    int32_t type_id;
    Eval* expr;  // null for a plain column
    uint8_t desc;
};

struct IdxPartSlot;

// Index::kind of an R-tree index (the bitmap and full-text kinds: bitmap/bmpidx.h), which the
// bitmap directory, shared by those three kinds, tells apart.
constexpr int INDEX_RTREE = 1;  // Index::kind of an R-tree index

// The index as storage reads it. The catalog's descriptor includes this header and
// keeps these fields in this order.
struct Index {
    int32_t db_id;
    int32_t table_id;
    int32_t index_id;
    int32_t kind;       // 0 B-tree
    int32_t temporary;  // non-zero: lets are node-local temporary global stores
    Table* table;
    MemCtx* mem;         // the index's own memory: directories and their lets
    uint8_t* key_types;  // one type byte per key column (type number, low 8 bits)
    int32_t key_num;
    uint8_t valid;
    uint8_t IS_LOCAL;
    uint8_t IS_PRIMARY;
    uint8_t IS_UNIQUE;
    int32_t PARTI_TYPE;  // 0 unpartitioned
    int32_t PARTI_NUM;
    int32_t SUBPARTI_TYPE;
    int32_t SUBPARTI_NUM;
    IdxPartSlot* slots;
    int32_t COPY_NUM;
    IdxCol* cols;        // key_num of them
    const char* name;    // for messages
    uint8_t iot;         // the indexed table is index-organised
    uint8_t auto_parti;  // the table has automatic interval partitions
    // The catalog's part of the record (loaded from SYS_INDEXES).
    uint8_t ready;         // every part opened and the index usable by plans
    uint8_t enable_trans;  // ENABLE_TRANS (full-text)
    uint8_t SLOW_MODIFY;
    uint8_t rebuild;      // set by restore and import; cleared before a build
    uint8_t build_mark;   // a build is in progress
    uint8_t append_lets;  // a build appends its lets to an index in use
    uint8_t clip;         // the leading keys are the partition keys
    uint8_t by_id;        // plans look the index up by id instead of holding it
    // Partitioning read by routing and clipping (a local index points at its table's
    // arrays). Keys are table field numbers; bounds as Table's: per partition, null for
    // MAXVALUES / OTHERVALUES.
    int32_t parti_key_num;
    int32_t* parti_keys;
    char** parti_names;
    OMVar** parti_bounds;
    int32_t subparti_key_num;
    int32_t* subparti_keys;
    char** subparti_names;
    OMVar** subparti_bounds;
    Node** key_trees;  // per key column: a key expression's parse tree (for its text), or null
    char* keys_text;   // KEYS as stored
    // Full-text indexes.
    int32_t ft_field_no;
    void* vocable;  // VocableTable of VOCABLE, null when it did not load
    int32_t word_len;
    char* filter;
    char* lexer;
};

// A slot of an open index: its chain's head and the directory of its lets, sorted by
// their lowest keys. Capacity is count rounded up to 128 (none while count is 0), or more
// after lets were given back (the array is not made smaller).
struct IdxPartSlot {
    uint32_t head;
    int32_t count;
    Btlet** dir;
};
constexpr int IDX_DIR_STEP = 128;
inline int idx_dir_cap(int n) { return (n + IDX_DIR_STEP - 1) / IDX_DIR_STEP * IDX_DIR_STEP; }

// The open indexes that listen to a table's notices: the catalog installs its lookup; until
// then none is open and a notice changes no directory (tests install their own).
extern Index* (*btidx_find_open)(int db_id, int table_id, int index_id);
