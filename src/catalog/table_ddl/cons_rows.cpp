// cons_rows.cpp: the SYS_CONSTRAINTS rows of a new table's constraints and foreign keys,
// in the form the constraint loader (cons_load.cpp, cons_make.cpp) reads them.
#include "catalog/table_ddl/cons_rows.h"

#include <string.h>

#include <string>

#include "catalog/systables/cscan.h"
#include "catalog/registry/registry.h"
#include "catalog/security/security.h"
#include "catalog/systables/sys_tables.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/name_gen.h"
#include "nodes/analyze_names.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"

bool cons_name_free(int db, const char* name) {
    CScan s(db, sys_tables[SYSTAB_CONSTRAINTS], nullptr, nullptr, false);
    if (!s.begin()) return true;
    while (s.next()) {
        const char* have = get_field_str(&s, "CONS_NAME");
        if (have && cata_name_cmp(have, name) == 0) return false;
    }
    return true;
}

namespace {

// Foreign keys named by the catalog itself count their names apart from other makers.
uint32_t cons_name_counter = 0;

// ERR_CONS_EXIST when some constraint of the database already carries the name.
void check_name_free(int db, const char* name) {
    if (!cons_name_free(db, name)) om_raise(ERR_LVL_ERROR, ERR_CONS_EXIST, name);
}

// A row with the common columns set: ids, name, type, DEFINE, ENABLE and VALID true.
Record* cons_record(Table* sys, int db, int table_id, const char* name, char type, const char* define) {
    Record* r = new_sys_record(sys);
    const char letter[2] = {type, '\0'};
    set_field_i4(r, sys, "DB_ID", db);
    set_field_i4(r, sys, "TABLE_ID", table_id);
    set_field_str(r, sys, "CONS_NAME", name);
    set_field_str(r, sys, "CONS_TYPE", letter);
    set_field_str(r, sys, "DEFINE", define);
    set_field_i4(r, sys, "REF_TABLE_ID", 0);
    set_field_bool(r, sys, "ENABLE", true);
    set_field_bool(r, sys, "VALID", true);
    set_field_bool(r, sys, "IS_SYS", _curr_thd && _curr_thd->user_id == SYS_USER_INTERNAL);
    return r;
}

// The names of a key list, each in double quotes, joined by ',' without blanks.
void append_keys(std::string& out, List* names) {
    bool first = true;
    foreach (cell, names) {
        const char* n = static_cast<const char*>(lfirst(cell));
        std::string q(std_name_size(n), '\0');
        if (!first) out += ',';
        out += std_name(n, q.data());
        first = false;
    }
}

// The statement's action code (0, 1, 2, 4, 8) as its letter.
const char* action_letter(int code) {
    switch (code) {
        case 1: return "r";
        case 2: return "c";
        case 4: return "u";
        case 8: return "d";
        default: return "n";
    }
}

const char* match_letter(const char* match) {
    if (match && strcmp(match, "FULL") == 0) return "F";
    if (match && strcmp(match, "PARTIAL") == 0) return "P";
    return "U";
}

}  // namespace

void reg_constraint(int db, int table_id, const char* name, char type, const char* define) {
    // NOT NULL and DEFAULT records are mostly unnamed; only a name can be taken.
    if (name) check_name_free(db, name);
    Table* sys = sys_tables[SYSTAB_CONSTRAINTS];
    insert_table_row(sys, cons_record(sys, db, table_id, name, type, define), 0);
}

void reg_fkconstraint(int db, int /*owner*/, int schema, int table_id, FkConstraint* fk) {
    ObjInfo ref = get_obj_info(db, schema, fk->ref_table);
    if (ref.type != OBJ_TYPE_TABLE) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, fk->ref_table);
    if (!fk->name) {
        char buf[128];
        fk->name = mc_strdup(curr_mem(), gen_obj_name("CONS", &cons_name_counter, buf, sizeof buf));
    }
    check_name_free(db, fk->name);
    std::string define = "(";
    append_keys(define, fk->columns);
    define += ")(";
    append_keys(define, fk->ref_columns);
    define += ")";
    Table* sys = sys_tables[SYSTAB_CONSTRAINTS];
    Record* r = cons_record(sys, db, table_id, fk->name, 'F', define.c_str());
    set_field_i4(r, sys, "REF_TABLE_ID", ref.obj_id);
    set_field_str(r, sys, "MATCH_TYPE", match_letter(fk->match));
    set_field_str(r, sys, "DELETE_ACTION", action_letter(fk->actions & 0xF));
    set_field_str(r, sys, "UPDATE_ACTION", action_letter((fk->actions >> 4) & 0xF));
    set_field_bool(r, sys, "DEFERRABLE", fk->deferrable);
    set_field_bool(r, sys, "INITDEFERRED", fk->initially_deferred);
    insert_table_row(sys, r, 0);
}
