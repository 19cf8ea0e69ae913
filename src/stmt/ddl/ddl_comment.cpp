// ddl_comment.cpp: COMMENT ON: the COMMENTS column of the catalog row of a database,
// schema, table, column, procedure, sequence, view, trigger, snapshot, package, type or
// job, written through the catalog scan in the statement's own transaction. Cached
// objects are not reloaded: nothing they hold depends on the comment.
// Design: stmt/ddl/DESIGN-ddl.md ("Schemas, comments, directories and synonyms").
#include <string.h>

#include "catalog/registry/registry.h"
#include "catalog/schema_objects/databases.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "nodes/parse_nodes.h"
#include "stmt/ddl/ddl.h"
#include "storage/table/table.h"
#include "types/seams/catalog_lookups.h"

namespace {

constexpr int OT_DATABASE = 1, OT_SCHEMA = 4, OT_TABLE = 5, OT_COLUMN = 6, OT_JOB = 22;
constexpr int SYSTEM_DB = 1;

// Where a kind's comment goes: its system table, the name column that finds the row and
// the id column read for the privilege check (null: none).
struct CommentKind {
    int kind;
    int systab;
    const char* name_col;
    const char* id_col;
};
constexpr CommentKind KINDS[] = {
    {1, SYSTAB_DATABASES, "DB_NAME", nullptr},   {4, SYSTAB_SCHEMAS, "SCHEMA_NAME", "SCHEMA_ID"},
    {5, SYSTAB_TABLES, "TABLE_NAME", "TABLE_ID"}, {7, SYSTAB_PROCEDURES, "PROC_NAME", "PROC_ID"},
    {8, SYSTAB_SEQUENCES, "SEQ_NAME", "SEQ_ID"},  {9, SYSTAB_VIEWS, "VIEW_NAME", "VIEW_ID"},
    {11, SYSTAB_TRIGGERS, "TRIG_NAME", "TRIG_ID"}, {14, SYSTAB_SNAPSHOTS, "SNAPSHOT_NAME", "SNAPSHOT_ID"},
    {18, SYSTAB_PACKAGES, "PACK_NAME", "PACK_ID"}, {19, SYSTAB_TYPES, "TYPE_NAME", "TYPE_ID"},
    {22, SYSTAB_JOBS, "JOB_NAME", "JOB_ID"},
};

const CommentKind* find_kind(int kind) {
    for (const CommentKind& k : KINDS)
        if (k.kind == kind) return &k;
    return nullptr;
}

// COMMENTS of the scan's current row: the text converted from the session's character
// set, or NULL for an empty text, which removes the comment.
void write_comment(CScan& s, Table* t, const char* text) {
    Record* r = new_sys_record(t);
    if (text && *text) set_field_dbstr(r, t, "COMMENTS", text);
    else set_field_str(r, t, "COMMENTS", nullptr);
    s.update(r);
}

// The dotted parts of a name (copies in curr_mem()); at most max parts, else ERR_OBJ_NAME_ERR
// naming the first.
int split_parts(const char* name, char** parts, int max) {
    char* buf = mc_strdup(curr_mem(), name ? name : "");
    int n = 0;
    parts[n++] = buf;
    for (char* p = buf; *p; ++p) {
        if (*p != '.') continue;
        *p = '\0';
        if (n == max) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, buf);
        parts[n++] = p + 1;
    }
    return n;
}

void comment_column(const CommentStmt* s) {
    Thd* thd = _curr_thd;
    const int db = thd->db_id;
    char* parts[3];
    const int n = split_parts(s->name, parts, 3);
    if (n == 1) om_raise2(ERR_LVL_ERROR, ERR_TABLE_NAME_MISSING);
    int schema = thd->schema_id;
    if (n == 3) {
        // an unknown schema never falls back to the current one: that would comment
        // another table's column
        schema = get_schema_id(db, parts[0]);
        if (schema <= 0) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, parts[0]);
    }
    const char* table = parts[n - 2];
    const char* column = parts[n - 1];
    ObjInfo o = get_obj_info(db, schema, table);
    if (o.type != OT_TABLE) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, table);
    ddl_check_auth(db, o.obj_id, o.schema_id, o.owner_id, OT_TABLE, DDL_OP_ALTER);
    Table* t = sys_tables[SYSTAB_COLUMNS];
    OMVar kid = cata_i4_key(o.obj_id), kname{};
    var_set_bytes(&kname, column, uint32_t(strlen(column)));
    CScan sc(db, t, "TABLE_ID", &kid, true);
    sc.add_key("COL_NAME", &kname);
    var_clear(&kname);
    bool found = false;
    if (sc.begin())
        while (!found && sc.next()) found = !get_field_bool(&sc, "DELETED");
    if (!found) om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, column);
    write_comment(sc, t, s->comment);
}

void comment_object(const CommentStmt* s, const CommentKind& k) {
    Thd* thd = _curr_thd;
    int db = thd->db_id;
    char* parts[2];
    const int n = split_parts(s->name, parts, 2);
    const bool no_schema = k.kind == OT_DATABASE || k.kind == OT_SCHEMA || k.kind == OT_JOB;
    if (no_schema && n == 2) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, parts[0]);
    const char* name = parts[n - 1];
    // A kind whose table this server does not keep finds no object of that name.
    Table* t = sys_tables[k.systab];
    if (!t) om_raise(ERR_LVL_ERROR, ERR_OBJECT_NOT_FOUND, s->name);
    int scan_db = db;
    int db_id = 0;
    if (k.kind == OT_DATABASE) {
        if (db != SYSTEM_DB) om_raise2(ERR_LVL_ERROR, ERR_NEED_SYS_DB);
        DBInfo info{};
        if (!get_db_info(name, info) || info.db_id <= 0) om_raise(ERR_LVL_ERROR, ERR_DB_NO_EXIST, name);
        db_id = info.db_id;
        ddl_check_auth(db, db_id, 0, 0, OT_DATABASE, DDL_OP_ALTER);
        scan_db = 0;  // the row is read among every database's rows
    } else if (k.kind == OT_JOB) {
        ddl_check_auth(db, 0, 0, 0, OT_JOB, DDL_OP_ALTER);
    }
    OMVar kname{};
    var_set_bytes(&kname, name, uint32_t(strlen(name)));
    CScan sc(scan_db, t, k.name_col, &kname, true);
    var_clear(&kname);
    int schema = 0;
    OMVar kschema{};
    if (!no_schema) {
        // the schema named is not checked: an unknown one finds no row
        schema = n == 2 ? get_schema_id(db, parts[0]) : thd->schema_id;
        kschema = cata_i4_key(schema);
        sc.add_key("SCHEMA_ID", &kschema);
    }
    bool found = false;
    if (sc.begin())
        while (!found && sc.next()) found = k.kind != OT_DATABASE || get_field_i4(&sc, "DB_ID") == db_id;
    if (!found) om_raise(ERR_LVL_ERROR, ERR_OBJECT_NOT_FOUND, s->name);
    if (k.kind != OT_DATABASE && k.kind != OT_JOB) {
        const int id = get_field_i4(&sc, k.id_col);
        const int owner = get_field_i4(&sc, "USER_ID");
        ddl_check_auth(db, id, k.kind == OT_SCHEMA ? id : schema, owner, k.kind, DDL_OP_ALTER);
    }
    write_comment(sc, t, s->comment);
}

void comment_body(Node* n) {
    auto* s = stmt_cast<CommentStmt>(n);
    if (s->obj_type == OT_COLUMN) {
        comment_column(s);
        return;
    }
    const CommentKind* k = find_kind(s->obj_type);
    if (!k) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    comment_object(s, *k);
}

}  // namespace

void ddl_comment(Node* stmt) { ddl_run(comment_body, stmt); }
