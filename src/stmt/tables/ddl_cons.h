// ddl_cons.h: the constraints of a new table before and as they reach the catalog: the
// generated names of constraints and their indexes, the CHECK text as stored, the index
// definitions that back PRIMARY KEY and UNIQUE, and the constraint rows.
// Design: stmt/tables/DESIGN-tables.md ("Constraints of new tables").
#pragma once
#include <stddef.h>
#include <stdint.h>

struct ConstraintDef;
struct CreateTabStmt;
struct List;

struct ColumnDef;
struct IndexStmt;
// The column definition of that name among the elements (other nodes skipped), or null.
ColumnDef* stmt_column(List* elements, const char* name);
// Key elements of a new index (IndexElem, in curr_mem()), one bare column name each.
List* key_elems(List* names);
// Whether two index statements have as many key elements, pairwise `equal`.
bool same_keys(IndexStmt* a, IndexStmt* b);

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
// the statement (ERR_FIELD_NO_EXIST) of a comparable type (70, 237), appear once (443) and fit
// "def_index_row_length" (917; CHAR counts its declared length, other types 8); a
// primary key's columns become NOT NULL; a second primary key is 143. Keys equal to an
// earlier index's merge into it: UNIQUE is then not added, PRIMARY KEY replaces it.
List* make_index_list(int db, CreateTabStmt* stmt, List* index_constraints);

// One SYS_CONSTRAINTS row per NOT NULL ('N', its first key column quoted), DEFAULT ('D',
// the expression's text), CHECK ('C', the cooked text), PRIMARY KEY ('P') and UNIQUE
// ('U', the key columns quoted and joined by ','); other definitions write nothing.
void register_constraints(int db, int table_id, List* constraints);

struct ConstraintProp;
struct FkConstraint;
struct Table;

// Normalises CREATE TABLE's elements: on return stmt->elements holds the column
// definitions in written order (col_no -1, NOT NULL and DEFAULT applied, types
// resolved) and stmt->constraints every CHECK, PRIMARY KEY, UNIQUE and foreign key;
// the result lists the PRIMARY KEY and UNIQUE ones. Unnamed keys and checks get "PK",
// "UK", "CHK" names; an identity column gets a UNIQUE key of its own. Errors: 225 two
// columns of one name, 211 NULL against NOT NULL, 920 DEFAULT on an identity column,
// 212 a second DEFAULT, 70 an unknown type, 485 a type that is no column type, 908
// identity on a type other than INTEGER, BIGINT or NUMERIC, 221 a second ROWVERSION,
// 25 an element of another kind, 918 a row estimated at 60000 bytes or more.
List* process_table_elements(int db, CreateTabStmt* stmt);

// The checks between constraints once the key indexes are known: 921 a constraint
// defined twice; foreign keys completed and checked (256 an unknown referencing column,
// 257 no primary key to reference, 1046 unequal column counts, 150 no unique key of the
// referenced columns, 259 a column of another type than the one it references, and the
// lookups' 191, 988, 932); 1050 a CHECK condition that does not compile.
void check_constraints(int db, CreateTabStmt* stmt, const char* table_name, List* index_stmts);

// A foreign key to another table: its referenced columns become the primary key's
// (257 without one, 1046 for another count) / must be those of a primary or unique key
// in the same order (150). Both refuse a missing table (191) or one of another database
// (988); the second needs REFERENCES on the table or on each referenced column (932).
void transformFkeyGetPrimaryKey(int db, FkConstraint* fk);
void transformFkeyCheckAttrs(int db, FkConstraint* fk);

// The organising index of an index-organised table: the ORGANIZATION INDEX keys name
// an index of the list or add one named after the table (220 for an unknown column);
// without keys the list needs a primary key (475); exactly one index remains (449).
void process_iot_idx(CreateTabStmt* stmt, List*& index_stmts);

// Whether the condition compiles over the columns of table (none: no columns) followed
// by the new column definitions (col_no < 0; a definition with col_no >= 0 retypes that
// existing column), in a descriptor named "~TMP" of the thread's database and schema.
bool check_check_val(Table* table, List* column_defs, const char* condition);

// An in-memory table descriptor over column definitions (resolved types), in its own
// region of mem's children: name, database, schema, owner, columns (name, type, type
// name, precision, NOT NULL, storage length, time-stamp kind). Ids and stores are the
// caller's; free it with free_table. bytes is the record's size when it is a larger one
// that begins with a Table (a FileTable), zeroed whole; 0 for a plain Table.
Table* make_mem_table(const char* name, int db, int schema, int owner, Table* base, List* column_defs,
                      size_t bytes = 0);
