// ddl_cons.h: the constraints of a new table before and as they reach the catalog: the
// generated names of constraints and their indexes, the CHECK text as stored, the index
// definitions that back PRIMARY KEY and UNIQUE, and the constraint rows.
// Design: stmt/README.md ("Constraints of new tables").
#pragma once
#include <stdint.h>

struct ConstraintDef;
struct CreateTabStmt;
struct List;

// "<prefix>_S..." from CREATE TABLE's one counter of constraint and index names, in
// curr_mem().
char* ddl_gen_cons_name(const char* prefix);

// The CHECK condition as stored (also kept in the definition): its SQL text, where a
// column-level CHECK has each "VALUE" replaced by its column's name in double quotes
// (embedded quotes doubled).
char* make_cooked_expr(ConstraintDef* def);

// The constraint attributes of a column (DEFERRABLE, NOT DEFERRABLE, INITIALLY DEFERRED,
// INITIALLY IMMEDIATE) applied to the foreign key just before them: 144, 149 or 147
// when none is; 145 or 148 for a second clause of a kind in a row; 146 for an initially
// deferred key declared NOT DEFERRABLE. INITIALLY DEFERRED alone makes it deferrable.
void transformConstraintAttrs(List* column_constraints);

// The IndexStmt list that the PRIMARY KEY and UNIQUE constraints of the list need, the
// primary key's first: unique, BTREE, on the statement's table, named "PK_IDX_S..." or
// "UK_IDX_S...", NOLOGGING with the table's, locality -1. Key columns must be columns of
// the statement (3/220) of a comparable type (70, 237), appear once (443) and fit
// "def_index_row_length" (917; CHAR counts its declared length, other types 8); a
// primary key's columns become NOT NULL; a second primary key is 143. Keys equal to an
// earlier index's merge into it: UNIQUE is then not added, PRIMARY KEY replaces it.
List* make_index_list(int db, CreateTabStmt* stmt, List* index_constraints);

// One SYS_CONSTRAINTS row per NOT NULL ('N', its first key column quoted), DEFAULT ('D',
// the expression's text), CHECK ('C', the cooked text), PRIMARY KEY ('P') and UNIQUE
// ('U', the key columns quoted and joined by ','); other definitions write nothing.
void register_constraints(int db, int table_id, List* constraints);
