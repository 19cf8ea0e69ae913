// cata_read.h: how the catalog scan reads system-table rows. The readers are the
// executor's internal table scans, which live above the catalog; the executor installs
// its table at start (init_exec_seams), and until then every read refuses with ERR_NO_SUPPORT.
// Design: catalog/DESIGN-system-tables.md ("Catalog scan").
#pragma once
#include <stdint.h>

#include "storage/block/row.h"

struct Index;
struct Key;
struct Table;

// One row read: its image as stored (18-byte heap header, then the packed row, len bytes
// in all) and its address. The image lives until the next row is read.
typedef void (*CataRowFn)(void* ctx, const uint8_t* image, int len, ROWID rowid);

struct CataReadOps {
    // Every row visible to the current transaction whose entry in idx lies between low
    // and high (keys of the index's leading columns, values as stored).
    void (*read_by_index)(Index* idx, Key* low, Key* high, bool for_update, CataRowFn on_row, void* ctx);
    // Every row of the table visible to the current transaction, in store order; on_row
    // applies the caller's filter.
    void (*read_seq)(Table* table, bool for_update, CataRowFn on_row, void* ctx);
};
extern const CataReadOps* cata_read_ops;
extern const CataReadOps cata_read_ops_default;
