// bldin_ddl.h: the built-in routines that return DDL text to SQL as a CLOB:
// "BLDIN_GET_DDL", "BLDIN_GET_DDL_P3" and "BLDIN_GET_DDL_INDEX", and their common core.
// Design: pl/DESIGN-builtins.md ("DDL text"); the routine table is pl/bldin/bldin.h.
#pragma once

struct Blob;
struct OMVar;

// A '*' descriptor in curr_mem() (never null) holding the DDL text of an object, in the
// character set of the session's current database: for type 5 the CREATE TABLE text of the
// table name (schema-qualified, identities from their minimum), for type 10 the CREATE
// INDEX texts of the table name's indexes; an empty text for types 1, 2, 4, 7, 8, 9, 11,
// 12, 15-19, 22. Errors: 3/191 no such table, 3/245 any other type code.
Blob* get_obj_ddl(int type, const char* name);

// (name): the object named "obj", "schema.obj" or "x.schema.obj". NULL name: NULL.
// Errors: 3/279 more than three parts or a name too long, 3/280 no such schema, 3/438 no
// such object, 3/364 a system object.
void bldin_get_ddl(OMVar* args, OMVar* result);
// (type word, name, schema): type words TABLE, INDEX (name names the table), VIEW, TRIGER,
// PACKAGE, FUNCTION, PROCEDURE in any case, else 3/245. NULL type or name: NULL. A schema
// given qualifies a name that has no schema of its own.
void bldin_get_ddl_p3(OMVar* args, OMVar* result);
// (table name, selector): the table's CREATE INDEX texts when the selector is NULL, empty
// or a leading part of "ALL" in any case; an empty text for any other selector. NULL
// table name: NULL.
void bldin_get_ddl_index(OMVar* args, OMVar* result);
