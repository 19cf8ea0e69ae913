// domain.h: domains (SYS_DOMAINS rows, read by name for the analysis and by id for the
// table loader, written by the DOMAIN statements), and the names under which types are
// recorded. Domains have no cached form: every lookup reads the rows, so a change is
// seen by the next statement. Design: catalog/schema_objects/DESIGN-schema-objects.md ("Domains").
#pragma once
#include <stdint.h>

#include "catalog/seams/domain_info.h"  // Domain, what the lookups fill in

struct TType;

constexpr int OBJ_TYPE_DOMAIN = 29;          // SYS_OBJECTS type, privilege and audit object type
constexpr const char* DOMAIN_CHECK_NAME = "CHK_VAL";  // name of a CHECK written without one

// The domain of a name: "schema.name" looks in that schema only (an unknown schema finds
// nothing); a bare name looks in the thread's current schema, then at the GLOBAL domains
// of the database. texts false leaves the default and check texts null. ERR_OBJ_NAME_ERR (with the
// first part) for a name of three or more parts.
Domain get_domain(int db, const char* name, bool texts);
// The domain of an id.
Domain get_domain(int db, int domain_id, bool texts);
// The domain of that bare name in that schema only (no GLOBAL fallback).
Domain get_schema_domain(int db, int schema, const char* name, bool texts);

// Whether a new (or moved) domain of that name in that schema would clash: another
// domain of the name (ASCII letters compared without case) that is GLOBAL, or in the
// same schema, or any other one when the domain is GLOBAL. except_id is passed over.
bool domain_name_taken(int db, int schema, const char* name, bool is_global, int except_id);

// One SYS_DOMAINS row as the DOMAIN statements write it.
struct DomainRow {
    int32_t schema_id;
    int32_t owner_id;
    int32_t id;
    const char* name;
    const char* type_name;
    int32_t precision;
    bool varying;
    bool not_null;
    const char* def_val;    // null: none
    const char* cons_name;  // null: no CHECK
    const char* check_val;  // null: no CHECK
    const char* comments;   // in the session's character set; null: none
    bool is_global;
};
// Inserts the domain's row and its SYS_OBJECTS entry (type 29, not a system object).
void reg_domain(int db, const DomainRow& row);
// Moves the domain to the new owner's own schema: USER_ID and SCHEMA_ID of its row and
// of its SYS_OBJECTS entry. An unknown id changes nothing.
void chg_domain_owner(int db, int domain_id, int new_owner);
// Deletes the domain's row and its SYS_OBJECTS entry.
void delete_domain(int db, int domain_id);
// Records that a table column uses the domain: the column, keyed table id << 10 |
// column number, depends on it, so the domain cannot be dropped while the column uses
// it and changing the domain closes the table's cached copy.
void reg_column_domain(int db, const Domain& domain, int table_owner, int table_id, int col_no);
// Makes the table's column-to-domain dependencies those of its SYS_COLUMNS rows again,
// after columns were dropped, renumbered or retyped.
void rebuild_column_domains(int db, int table_id, int table_owner);

// A field of a record type by name: its 0-based index, type and precision word;
// {0, null, 0} when no field has the name (test the type, not the index). Names compare
// as catalog names do.
struct FieldDType {
    int32_t index;
    TType* type;
    int32_t precision;
};
FieldDType get_field_dtype(TType* record, const char* name);

// The name under which a column or attribute type is recorded: "schema.type" for object,
// varray and nested-table types (a copy in curr_mem()), the type's own name otherwise.
char* get_type_full_name(TType* type);

// Points the analysis's domain lookup (anal_objs_ops->get_domain) here; the boot calls it.
void install_domain_ops();
