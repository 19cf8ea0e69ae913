// domain.cpp: SYS_DOMAINS read by name and by id, the rows the DOMAIN statements write,
// and the recorded names of types. SYS_DOMAINS has no index: every lookup is a scan of
// the database's rows, filtered here. Design: catalog/schema_objects/DESIGN-schema-objects.md ("Domains").
#include "catalog/schema_objects/domain.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "catalog/seams/anal_objs.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/systables/cscan.h"
#include "catalog/registry/depends.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/schemas.h"
#include "types/seams/catalog_lookups.h"
#include "catalog/systables/sys_tables.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "storage/table/table_row.h"
#include "types/value.h"

namespace {

// Reads and writes the domain rows of a database, and ties domains to the table columns that use
// them. Lookups by name meet in first_named and lookups by id scan on DOMAIN_ID; both fill a
// Domain through from_row, and an id of 0 means nothing was found. Writers change the domain row
// and its registry entry together, so the two must stay in step. Column use is kept as dependency
// rows, which can be rebuilt from the column rows. install_domain_ops hands the name lookup to the
// analysis.
constexpr int OBJ_TYPE_COLUMN = 6;

Table* domains() { return sys_tables[SYSTAB_DOMAINS]; }

// Catalog names compare case-insensitively (ASCII) while the catalog-case setting is on.
bool name_eq(const char* a, const char* b) {
    if (!a || !b) return false;
    return g_cata_caps ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0;
}

// The result of step 4 of a lookup: the current row of the scan.
Domain from_row(CScan& s, bool texts) {
    // Starts zeroed, so with texts false the default and check texts stay null.
    Domain d{};
    d.owner_id = get_field_i4(&s, "USER_ID");
    d.schema_id = get_field_i4(&s, "SCHEMA_ID");
    d.id = get_field_i4(&s, "DOMAIN_ID");
    d.name = get_field_str(&s, "DOMAIN_NAME");
    d.type_name = get_field_str(&s, "TYPE_NAME");
    d.not_null = get_field_bool(&s, "NOTNULL");
    d.precision = get_field_i4(&s, "PRECI_SCALE");
    d.varying = get_field_bool(&s, "VARYING");
    if (texts) {
        d.def_val = get_field_str(&s, "DEF_VAL");
        d.check_val = get_field_str(&s, "CHECK_VAL");
    }
    return d;
}

// The first row of the name that passes keep(scan).
template <typename Keep>
Domain first_named(int db, const char* name, bool texts, Keep keep) {
    OMVar k{};
    var_set_bytes(&k, name, uint32_t(strlen(name)));
    CScan s(db, domains(), "DOMAIN_NAME", &k, false);
    // The key is released as soon as the scan is built, so neither return below has to clean it
    // up.
    var_clear(&k);
    if (s.begin())
        while (s.next())
            if (keep(s)) return from_row(s, texts);
    return Domain{};
}

// Always writes *out, an empty Domain for a null name or a miss, so the caller can test the id
// alone.
void anal_get_domain(int db, const char* name, Domain* out) { *out = name ? get_domain(db, name, false) : Domain{}; }

}  // namespace

Domain get_schema_domain(int db, int schema, const char* name, bool texts) {
    if (!name) return Domain{};
    return first_named(db, name, texts, [&](CScan& s) { return get_field_i4(&s, "SCHEMA_ID") == schema; });
}

Domain get_domain(int db, const char* name, bool texts) {
    if (!name) return Domain{};
    // An unknown schema is no domain: type names reach here during analysis.
    Thd* thd = _curr_thd;
    SchemaName n = split_schema_name(db, name, thd ? thd->schema_id : 0, false);
    // A prefixed name never falls through to the GLOBAL domains, even when its schema lacks the
    // domain.
    if (n.prefixed) return n.schema ? get_schema_domain(db, n.schema, n.name, texts) : Domain{};
    Domain d = get_schema_domain(db, n.schema, n.name, texts);
    // A domain in the current schema hides a GLOBAL one of the same name.
    if (d.id) return d;
    return first_named(db, n.name, texts, [](CScan& s) { return get_field_bool(&s, "IS_GLOBAL"); });
}

Domain get_domain(int db, int domain_id, bool texts) {
    OMVar k = cata_i4_key(domain_id);
    CScan s(db, domains(), "DOMAIN_ID", &k, false);
    if (s.begin() && s.next()) return from_row(s, texts);
    return Domain{};
}

bool domain_name_taken(int db, int schema, const char* name, bool is_global, int except_id) {
    // Scans without a key: a key on DOMAIN_NAME could miss names that differ only in case, which
    // count as clashes here.
    CScan s(db, domains(), nullptr, nullptr, false);
    if (s.begin())
        while (s.next()) {
            if (get_field_i4(&s, "DOMAIN_ID") == except_id) continue;
            char* other = get_field_str(&s, "DOMAIN_NAME");
            // the rule of the statements, whatever the catalog-case setting says
            if (!other || strcasecmp(other, name) != 0) continue;
            // With a plain "Age" in schema 5, a new plain "AGE" in schema 7 is free, but a GLOBAL
            // "AGE" clashes, since it would be visible from schema 5 too.
            if (is_global || get_field_bool(&s, "IS_GLOBAL") || get_field_i4(&s, "SCHEMA_ID") == schema) return true;
        }
    return false;
}

void reg_domain(int db, const DomainRow& d) {
    Table* t = domains();
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "SCHEMA_ID", d.schema_id);
    set_field_i4(r, t, "USER_ID", d.owner_id);
    set_field_i4(r, t, "DOMAIN_ID", d.id);
    set_field_str(r, t, "DOMAIN_NAME", d.name);
    set_field_str(r, t, "TYPE_NAME", d.type_name);
    set_field_i4(r, t, "PRECI_SCALE", d.precision);
    set_field_bool(r, t, "VARYING", d.varying);
    set_field_bool(r, t, "NOTNULL", d.not_null);
    set_field_str(r, t, "DEF_VAL", d.def_val);
    // A constraint name is stored only along with a check text, so a row without a CHECK carries
    // neither.
    set_field_str(r, t, "CONS_NAME", d.check_val ? d.cons_name : nullptr);
    set_field_str(r, t, "CHECK_VAL", d.check_val);
    if (d.comments) set_field_dbstr(r, t, "COMMENTS", d.comments);
    set_field_bool(r, t, "IS_GLOBAL", d.is_global);
    set_field_bool(r, t, "IS_SYS", false);
    insert_table_row(t, r, 0);
    reg_obj_info(db, d.owner_id, d.schema_id, d.id, d.name, OBJ_TYPE_DOMAIN, false);
}

void chg_domain_owner(int db, int domain_id, int new_owner) {
    OMVar k = cata_i4_key(domain_id);
    // A user's own schema has the user's id: the domain moves into it with its owner,
    // in the registry as in its row, so that lookups by schema find it there.
    for (Table* t : {domains(), sys_tables[SYSTAB_OBJECTS]}) {
        // Both tables are keyed by the same domain id, under different column names.
        CScan s(db, t, t == domains() ? "DOMAIN_ID" : "OBJ_ID", &k, true);
        // Goes on to the other table instead of returning, so a miss in one does not keep the
        // other from being updated.
        if (!s.begin()) continue;
        while (s.next()) {
            Record* r = new_sys_record(t);
            set_field_i4(r, t, "USER_ID", new_owner);
            set_field_i4(r, t, "SCHEMA_ID", new_owner);
            s.update(r);
        }
    }
}

void delete_domain(int db, int domain_id) {
    OMVar k = cata_i4_key(domain_id);
    CScan s(db, domains(), "DOMAIN_ID", &k, true);
    if (s.begin())
        while (s.next()) s.remove();
    delete_obj_info(db, domain_id);
}

void reg_column_domain(int db, const Domain& domain, int table_owner, int table_id, int col_no) {
    // An empty Domain, as a failed lookup returns it, records nothing.
    if (!domain.id) return;
    // Table 5, column 3 gives 5 << 10 | 3 = 5123. The column number must stay below 1024 or it
    // would run into the table id's bits. The shift is done unsigned because a table id from
    // 2097152 up reaches the sign bit.
    reg_depend(db, OBJ_TYPE_DOMAIN, domain.owner_id, domain.id, OBJ_TYPE_COLUMN, table_owner,
               int(uint32_t(table_id) << 10 | uint32_t(col_no)));
}

// Works in two passes: removes the table's old column dependencies, then registers one for each
// live column with a domain. Removing first keeps renumbered columns from leaving stale or
// duplicate keys.
void rebuild_column_domains(int db, int table_id, int table_owner) {
    {
        // The inner block ends this updating scan, and frees the names k and s, before the second
        // pass adds rows to the same table.
        OMVar k = cata_i4_key(OBJ_TYPE_DOMAIN);
        // The key selects the dependencies on domains of every table in the database, so the loop
        // must pick out this table's columns itself.
        CScan s(db, sys_tables[SYSTAB_DEPENDS], "OBJ_TYPE1", &k, true);
        if (s.begin())
            while (s.next())
                if (get_field_i4(&s, "OBJ_TYPE2") == OBJ_TYPE_COLUMN &&
                    int(uint32_t(get_field_i4(&s, "OBJ_ID2")) >> 10) == table_id)
                    s.remove();
    }
    OMVar k = cata_i4_key(table_id);
    CScan s(db, sys_tables[SYSTAB_COLUMNS], "TABLE_ID", &k, false);
    if (s.begin())
        while (s.next()) {
            int id = get_field_i4(&s, "DOMAIN_ID");
            // Columns without a domain and columns marked deleted get no dependency, so a dropped
            // column no longer holds its domain.
            if (id <= 0 || get_field_bool(&s, "DELETED")) continue;
            reg_column_domain(db, get_domain(db, id, false), table_owner, table_id, get_field_i4(&s, "COL_NO"));
        }
}

FieldDType get_field_dtype(TType* record, const char* name) {
    if (!record || !name || !record->members) return FieldDType{0, nullptr, 0};
    for (int i = 0; i < record->n_members; i++) {
        const TypeMember& m = record->members[i];
        // The first match wins, and the index is the member's position in the record.
        if (m.name && name_eq(m.name, name)) return FieldDType{i, m.type, m.prec};
    }
    return FieldDType{0, nullptr, 0};
}

char* get_type_full_name(TType* type) {
    if (!type) return nullptr;
    const bool schema_named = type->type_id == TYPE_OBJECT || type->type_id == TYPE_VARRAY ||
                              type->type_id == TYPE_NESTTAB;
    // Built-in types and types without an object id have no registry row to take a schema from.
    if (!schema_named || type->obj_id <= 0) return type->name;
    // A type descriptor carries its object id only: its schema is its registry row's, in
    // the thread's database, where statements name their types.
    Thd* thd = _curr_thd;
    const int db = thd ? thd->db_id : 0;
    ObjInfo o = get_obj_info(db, int(type->obj_id));
    // Type 0 marks an object the registry does not know; the bare name is the fallback, as it is
    // for a missing schema name.
    if (o.type == 0) return type->name;
    char* schema = get_schema_name(db, o.schema_id);
    if (!schema) return type->name;
    const char* own = type->name ? type->name : "";
    // The 2 extra bytes are the dot and the terminator: "HR" and "ADDR" need 2 + 4 + 2 = 8.
    size_t len = strlen(schema) + strlen(own) + 2;
    char* full = static_cast<char*>(mc_alloc(curr_mem(), len));
    snprintf(full, len, "%s.%s", schema, own);
    // Only this path returns a fresh copy; the others return the type's own name, so a caller must
    // not free or alter the result.
    return full;
}

void install_domain_ops() {
    // Static because anal_objs_ops keeps pointing at it after the return.
    static AnalObjsOps anal;
    // Copies the table in force first, so operations installed earlier stay and only the domain
    // lookup is replaced.
    anal = *anal_objs_ops;
    anal.get_domain = anal_get_domain;
    anal_objs_ops = &anal;
}
