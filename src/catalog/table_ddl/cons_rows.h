// cons_rows.h: writing a new table's constraint rows (SYS_CONSTRAINTS): keys, checks,
// NOT NULL and DEFAULT records, and foreign keys with their referenced table, match type,
// actions and column lists. The loader (table_load.h) reads them back.
#pragma once
#include <stdint.h>

struct FkConstraint;

// One row of the table's constraint of type letter 'N', 'D', 'C', 'P' or 'U' with its
// DEFINE text, ENABLE and VALID true. ERR_CONS_EXIST when a constraint of the database already
// has this name (catalog case rule); an unnamed one (NOT NULL, DEFAULT) is not checked.
void reg_constraint(int db, int table_id, const char* name, char type, const char* define);

// Whether no constraint of the database carries the name yet (catalog case rule).
bool cons_name_free(int db, const char* name);

// The 'F' row of a foreign key of the table: the referenced table found by name in
// schema (a "schema.name" names its own; ERR_TAB_NO_EXIST when it is not a table), MATCH_TYPE 'F',
// 'P' or 'U', the update and delete actions as letters ('n' NO ACTION, 'r' RESTRICT,
// 'c' CASCADE, 'u' SET NULL, 'd' SET DEFAULT), DEFERRABLE and INITDEFERRED, DEFINE
// "(child keys)(parent keys)" with every name in double quotes, ENABLE and VALID true.
// A key without a name gets a generated "CONS" name, stored back into the key. ERR_CONS_EXIST as
// for reg_constraint. owner is the new table's owner.
void reg_fkconstraint(int db, int owner, int schema, int table_id, FkConstraint* fk);
