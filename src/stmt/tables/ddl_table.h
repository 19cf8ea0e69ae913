// ddl_table.h: CREATE TABLE, the handler of CreateTabStmt, registered with the
// dispatcher by init_ddl_handlers. Design: stmt/tables/DESIGN-tables.md ("CREATE TABLE").
#pragma once

struct ColumnDef;
struct Node;

// Runs CREATE TABLE in the DDL frame: the checks of the definition and its constraints
// and partitions first, then the table's id and object lock, its SYS_TABLES, SYS_OBJECTS
// and SYS_COLUMNS rows, its stores, partitions, large-object stores, key indexes and
// constraint rows; the table is loaded back from those rows before the commit. Errors
// are those of the checks (313, 364, 403, 469, 479, 480, 882 to 888, 1038, 1172, 1221,
// 1235, 336 and 816 for external paths, the constraint and partition errors) and 820
// when the new table does not load. IF NOT EXISTS over an existing object changes
// nothing. A session temporary or external table is built in memory only and joins the
// session's list of temporary tables (192 when the session has one of that name; 885,
// 41, 380 and 407 for an external clause's files, separators and missing value).
void ddl_create_table(Node* stmt);

// The sequence of an identity column (START WITH and INCREMENT BY of its definition, the
// maximum of the column's type), registered as depending on the table; its id.
int make_serial_sequence(int db, int owner, int table_id, ColumnDef* cd);
