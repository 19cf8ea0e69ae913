// table_import.h: filling a table from a SELECT for a table rebuild
// (import_table_for_transfer) and the copy-statement runner the catalog's rebuild reaches
// through its seam. Design: tools/DESIGN-import.md ("Import and load").
#pragma once
#include "catalog/table_ddl/table_rebuild.h"

struct List;
struct SelectStmt;

// Runs query and puts each row into the rebuilt table of that name (the session's
// current schema, held in X by the rebuilding statement): the listed columns (names)
// take the select list's values in order, converted to their types; the other columns
// get their defaults. A heap table whose indexes are all B-trees and that has no foreign
// key takes the rows in bulk (check conditions tested per row, unique keys by the index
// builds) and has its new indexes built once at the end; an unpartitioned index-organised
// table without one goes through the queued importer, which keeps its key; other tables
// go through the row road row by row. lob_from_store: the
// large-object values are copied from stored objects, else they are in memory. The
// caller commits (the rebuild runs it in an autonomous transaction).
void import_table_for_transfer(const char* table, int db, List* columns, SelectStmt* query, bool lob_from_store);

// The rebuild's copy statement: exactly one IMPORT TABLE ... FROM SELECT statement,
// else ERR_PARSE and nothing runs; then import_table_for_transfer.
extern const TableTransferOps table_transfer_ops_import;
