// import_stmt.h: IMPORT and LOAD: filling a table from the lines a client streams over
// its connection (text or binary records) or from the rows of a query, with the import
// positions that let a client resume. Design: tools/DESIGN-import.md ("Import and load");
// the client's side of the stream: net/format_wire.md.
#pragma once
#include <stdint.h>

struct DBC;
struct List;
struct Node;
struct OMVar;
struct SelectStmt;

// Runs an IMPORT (kind 5) or LOAD (kind 6) statement; other kinds return at once.
int do_import(Node* stmt);

// The rows of query into the table (columns: the target columns, or null for every
// column that is neither dropped nor a label column). write mode 2 empties the table
// first and stores the rows in bulk, rebuilding its indexes at the end. lob_from_store:
// large-object values of the rows are copied into the table's own objects. Returns the
// rows inserted.
int64_t import_table_from_select(const char* name, int write_mode, List* columns, SelectStmt* query,
                                 bool lob_from_store);

// The position exchange that starts a stream: '<' to the client, its i64 import number
// back, then the position stored for that number (0 when none).
void send_last_pos(DBC* dbc, int64_t* number, int64_t* pos);
// Records that count more lines were read under import number (nothing for a number
// below 1 or a count of 0), in an autonomous transaction.
void reg_import_pos(int64_t number, int64_t old_pos, int64_t count);

// Registers the parser and insert tasks of LOAD and installs the import built-in routines
// (boot, once).
void init_import_services();
// "BLDIN_IMPORT_TABLE_FROM_TXT" (table name, mode 0 to 2, separator text, a fourth
// text) and "BLDIN_IMPORT_TABLE_FROM_NET" (table name, mode, a third text): the stream
// import of the caller's client, row by row (ERR_NO_AUTH without the import right); BIGINT
// lines read, or INTEGER 0 for a NULL argument or a mode outside 0 to 2.
void bldin_import_table_from_txt(OMVar* args, OMVar* result);
void bldin_import_table_from_net(OMVar* args, OMVar* result);
// "BLDIN_DUMP_TABLE" (table name; condition or NULL; database path of a new text file or
// NULL; BOOLEAN to the client; BOOLEAN with the CREATE texts): the table's rows as INSERT
// statements. 1179 without a name, 191, 41 (the file exists), 834, 168 (a file without
// the backup right), 839/996 (a path outside the mounts, an instance folder), 90 (a
// condition that does not make one SELECT).
void bldin_dump_table(OMVar* args, OMVar* result);
// LOAD: the parallel form of the stream import (pieces of many lines). Returns 0.
int load_table_from_stream(Node* stmt);
