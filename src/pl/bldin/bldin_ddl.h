// bldin_ddl.h: the built-in routines that return DDL text to SQL as a CLOB:
// "BLDIN_GET_DDL", "BLDIN_GET_DDL_P3" and "BLDIN_GET_DDL_INDEX", and their common core.
// Design: pl/DESIGN-builtins.md ("DDL text"); the routine table is pl/bldin/bldin.h.
#pragma once

struct Blob;
struct OMVar;

// (name): the object named "obj", "schema.obj" or "x.schema.obj". NULL name: NULL.
// Errors: ERR_OBJ_NAME_ERR more than three parts or a name too long,
// ERR_SCHEMA_NOT_EXIST no such schema, ERR_OBJECT_NOT_FOUND no such object, ERR_OBJECT_EXISTS a system object.
void bldin_get_ddl(OMVar* args, OMVar* result);
// (type word, name, schema): type words TABLE, INDEX (name names the table), VIEW, TRIGER,
// PACKAGE, FUNCTION, PROCEDURE in any case, else ERR_NO_SUPPORT. NULL type or name: NULL. A schema
// given qualifies a name that has no schema of its own.
void bldin_get_ddl_p3(OMVar* args, OMVar* result);
// (table name, selector): the table's CREATE INDEX texts when the selector is NULL, empty
// or a leading part of "ALL" in any case; an empty text for any other selector. NULL
// table name: NULL.
void bldin_get_ddl_index(OMVar* args, OMVar* result);
