// table_row_seam.h: what the table-row roads ask of services above this floor or not
// built yet: partition routing (the catalog), change capture, large-object columns, index-organised tables, the other index kinds, remote
// row operations and memory-store copies (the cluster). Each owner installs its entries;
// the defaults (row_road_defaults.cpp) do the singleton or empty thing where one is
// well defined and refuse with ERR_NO_SUPPORT otherwise. Tests point the table at fakes.
#pragma once
#include <stdint.h>

#include "storage/block/row.h"

struct Index;
struct MStore;
struct OMVar;
struct Record;
struct Row;
struct Table;

struct RowRoadOps {
    // Partition and sub-partition of a record or a built heap row (negative: none).
    int (*parti_no)(Table* t, Record* rec);
    int (*subparti_no)(Table* t, Record* rec);
    int (*parti_no_row)(Table* t, Row* row, int len);
    int (*subparti_no_row)(Table* t, Row* row, int len);
    // Change capture of a table registered for it.
    void (*modi_send_insert)(Table* t, ROWID rowid, Record* rec);
    void (*modi_send_update)(Table* t, ROWID rowid, Record* old_rec, Record* new_rec);
    void (*modi_send_delete)(Table* t, ROWID rowid, Record* old_rec);
    // Large-object columns: stored forms of new values; commit-time release of a deleted
    // row's objects.
    void (*try_insert_blob)(Table* t, Record* rec, int flags);
    void (*try_update_blob)(Table* t, Record* old_rec, Record* new_rec, int flags);
    void (*try_delete_blob)(Table* t, Record* old_rec);
    // Index-organised tables.
    ROWID (*insert_iot_table)(Table* t, Record* rec, int flags);
    ROWID (*update_iot_table_row)(Table* t, ROWID rowid, Record* old_rec, Record* new_rec, int flags);
    int (*delete_iot_row)(Table* t, ROWID rowid, int flags);
    void (*copy_iot_row)(Table* t, ROWID rowid, OMVar* out, bool visible);
    // R-tree, full-text and bitmap index entries (kind 1, 2, 3).
    void (*insert_other_idx)(Index* idx, Record* rec, long long rowid);
    void (*delete_other_idx)(Index* idx, Record* rec, long long rowid);
    // Remote forms of the heap operations on another node's major copy; answers as the
    // local ones.
    int (*rfc_insert_heap_row)(uint16_t node, uint32_t sto, Row* row, int pct_free, ROWID& rowid, int flags);
    int (*rfc_import_heap_row)(uint16_t node, uint32_t sto, Row* row, int pct_free, ROWID& rowid, int flags);
    int (*rfc_update_heap_row)(uint16_t node, uint32_t sto, short blk, short slot, Record* rec, int flags);
    int (*rfc_copy_delete_heap_row)(uint16_t node, uint32_t sto, short blk, short slot, OMVar* image, int flags);
    int (*rfc_delete_heap_row)(uint16_t node, uint32_t sto, short blk, short slot, int flags);
    void (*rfc_copy_heap_row)(uint16_t node, uint32_t sto, short blk, short slot, OMVar* out, bool visible);
    // Copies of a bulk-loaded memory store: the copy's store number, 0 when refused.
    uint32_t (*repli_local_memory_store)(MStore* ms, uint32_t gsto_no, uint32_t sto_no);
    uint32_t (*replicate_memory_store)(MStore* ms, uint32_t gsto_no, uint16_t node, uint32_t sto_no);
};
extern const RowRoadOps* row_road_ops;
extern const RowRoadOps row_road_ops_default;

// Interval partitions of a table with automatic partitioning: a row whose partition key
// lies past the last bound asks for the partition that holds key (a non-null value of
// the one key column). True when the descriptor now has it, added here or by another
// session; false leaves the row refused. Called without the table's automatic-partition
// lock held by the caller. The DDL layer installs it; the default adds nothing.
struct AutoPartiOps {
    bool (*add_parti)(Table* t, const OMVar* key);
};
extern const AutoPartiOps* auto_parti_ops;
