// sysview_row.h: what every system-view row maker fills and packs: the reusable record of
// one row (RowRecord) and the cell setters for its columns. Makers in storage and above
// pack the record with make_srow (storage/block/row.h; txn's makers through txn_storage_ops);
// texts go into the cells' own buffers, released with the record. Design: storage/table/DESIGN-tables.md ("System-view rows").
#pragma once
#include <stdint.h>

struct OMVar;
struct Record;

namespace sysview {
// A text cell in the session's character set (UTF-8 when the thread has none).
void set_text(OMVar* cell, const char* utf8);
// An INTEGER (4-byte) and a BIGINT cell.
void set_int(OMVar* cell, int64_t v);
void set_bigint(OMVar* cell, int64_t v);
void set_bool(OMVar* cell, bool b);

// Refuses (ERR_NO_AUTH) anyone but an administrator: the node-wide views show every space,
// file and store of the node.
void require_admin();

// The record a maker fills, in the current context; released with its cells.
struct RowRecord {
    Record* rec;
    explicit RowRecord(int ncols);
    ~RowRecord();
    RowRecord(const RowRecord&) = delete;
    RowRecord& operator=(const RowRecord&) = delete;
    OMVar* col(int i);
};
}  // namespace sysview
