// table_rows_chg.cpp: the DDL handlers' changes of table and column catalog rows, and
// the owner change of a table.
#include "catalog/table_ddl/table_rows_chg.h"

#include <string.h>

#include "catalog/audit/audit.h"
#include "catalog/systables/cscan.h"
#include "catalog/registry/registry.h"
#include "catalog/security/auth_cache.h"
#include "catalog/security/security.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_open.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/console/exit.h"
#include "core/base/memctx.h"
#include "core/base/redact.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/containers/xstring.h"
#include "nodes/analyze_names.h"
#include "nodes/parse_nodes.h"
#include "storage/table/table_row.h"

namespace {

constexpr int OP_ALTER = 26;           // the ALTER privilege
constexpr int OWNER_NAME_COPY = 400;   // the working copy of an owner change's table text
constexpr int MODI_DDL_CHG_OWNER = 9;  // the modify log's kind of an owner change

// Key cells of a scan; texts own their buffer until the scan is gone.
struct ScanKeys {
    // i4 and text hand out pointers into this array and do not check n, so a function that needs a
    // fifth key must enlarge it first. A fixed array also keeps earlier pointers valid when a
    // later key is added.
    OMVar cells[4]{};  // a scan has at most four keys here
    int n = 0;
    OMVar* i4(int v) {
        OMVar* c = &cells[n++];
        var_set_fixed(c, 4);
        c->val.i4 = v;
        return c;
    }
    OMVar* text(const char* s) {
        OMVar* c = &cells[n++];
        var_set_bytes(c, s, uint32_t(strlen(s)));
        return c;
    }
    ~ScanKeys() {
        // Only the n cells in use are cleared. Each function here declares its ScanKeys before the
        // CScan that uses it; destruction runs in reverse, so the scan is gone before its keys
        // are. Keep that order.
        for (int i = 0; i < n; i++) var_clear(&cells[i]);
    }
};

// Calls fill(record, scan) for each row matched (opened for update) and writes the row
// back; the number of rows changed.
template <class Fill>
int update_rows(CScan& s, Table* sys, Fill fill) {
    // Stays 0 when the scan cannot begin or matches nothing. No error is raised for that here, so
    // a caller that needs the row to exist must test the result.
    int n = 0;
    if (s.begin())
        while (s.next()) {
            // The new record carries only what fill sets, and the old values are read through the
            // scan. That is why the callbacks here write to the record but read from the cursor.
            Record* r = new_sys_record(sys);
            fill(r, s);
            s.update(r);
            n++;
        }
    return n;
}

// The kind is stored as a single raw byte: the address of the parameter with length 1, not a
// terminated string.
void set_ts_kind(Record* r, Table* sys, char kind) { set_field_data(r, sys, "TIMESTAMP_T", &kind, 1); }

// The column values reg_attr and alt_attr both write.
void set_column_def(Record* r, Table* sys, const char* col_name, int domain_id, const char* type_name, int scale,
                    bool varying, bool not_null, bool is_serial, int serial_id, char timestamp_kind,
                    const char* collator, const char* def_val) {
    // The identity columns DB_ID, TABLE_ID and COL_NO are left out on purpose: reg_attr sets them
    // itself, and alt_attr has already matched the row by table and number. ON_NULL and COMMENTS
    // are also absent, so alt_attr leaves them as they were.
    set_field_str(r, sys, "COL_NAME", col_name);
    set_field_i4(r, sys, "DOMAIN_ID", domain_id);
    set_field_str(r, sys, "TYPE_NAME", type_name);
    set_field_i4(r, sys, "SCALE", scale);
    set_field_bool(r, sys, "VARYING", varying);
    set_field_bool(r, sys, "NOT_NULL", not_null);
    set_field_bool(r, sys, "IS_SERIAL", is_serial);
    set_field_i4(r, sys, "SERIAL_ID", serial_id);
    set_ts_kind(r, sys, timestamp_kind);
    set_field_str(r, sys, "COLLATOR", collator);
    set_field_str(r, sys, "DEF_VAL", def_val);
}

// The table of that name in the session's schema, with the ALTER privilege.
ObjInfo alterable_table(int db, const char* name) {
    ObjInfo o = get_obj_info(db, 0, name);
    // An unknown name and the name of another kind of object end in the same error, because both
    // give a type other than table.
    if (o.type != OBJ_TYPE_TABLE) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    // Without a current session the privilege is checked for user id 0.
    int user = _curr_thd ? _curr_thd->user_id : 0;
    if (!sys_check_auth(db, user, o.obj_id, o.schema_id, o.owner_id, OBJ_TYPE_TABLE, OP_ALTER))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    return o;
}

// One boolean of the SYS_TABLES row; the number of rows changed.
int set_table_flag(int db, int table_id, const char* col, bool v) {
    // The flag is found by column name, so one helper serves both ONLINE and SLOW_MODIFY. The
    // privilege check belongs to the caller, which runs alterable_table first.
    Table* sys = sys_tables[SYSTAB_TABLES];
    ScanKeys k;
    CScan s(db, sys, "TABLE_ID", k.i4(table_id), true);
    return update_rows(s, sys, [&](Record* r, CScan&) { set_field_bool(r, sys, col, v); });
}

bool bool_of(int db, int pos, const char* key_col, int key, const char* col) {
    ScanKeys k;
    CScan s(db, sys_tables[pos], key_col, k.i4(key), false);
    // A missing row reads as false, the same as a flag that is off.
    return s.begin() && s.next() && get_field_bool(&s, col);
}

}  // namespace

bool reg_attr(int db, int table_id, const char* col_name, int col_no, int domain_id, const char* type_name, int scale,
              bool varying, bool not_null, bool is_serial, int serial_id, char timestamp_kind, const char* collator,
              const char* def_val, const char* comments, signed char on_null) {
    // Nothing here looks for an existing row with the same table and column number; the caller
    // must pick a free col_no.
    Table* sys = sys_tables[SYSTAB_COLUMNS];
    Record* r = new_sys_record(sys);
    set_field_i4(r, sys, "DB_ID", db);
    set_field_i4(r, sys, "TABLE_ID", table_id);
    set_field_i4(r, sys, "COL_NO", col_no);
    set_column_def(r, sys, col_name, domain_id, type_name, scale, varying, not_null, is_serial, serial_id,
                   timestamp_kind, collator, def_val);
    set_field_i1(r, sys, "ON_NULL", on_null);
    // the statement's text is in the session's character set; the catalog keeps UTF-8
    if (comments && *comments) set_field_dbstr(r, sys, "COMMENTS", comments);
    insert_table_row(sys, r, 0);
    return true;
}

bool alt_attr(int db, int table_id, const char* col_name, int col_no, int domain_id, const char* type_name, int scale,
              bool varying, bool not_null, bool is_serial, int serial_id, char timestamp_kind, const char* collator,
              const char* def_val) {
    Table* sys = sys_tables[SYSTAB_COLUMNS];
    ScanKeys k;
    CScan s(db, sys, "TABLE_ID", k.i4(table_id), true);
    s.add_key("COL_NO", k.i4(col_no));
    update_rows(s, sys, [&](Record* r, CScan& cur) {
        // The old row decides, whatever the new definition says: a serial column loses its
        // sequence even if it stays serial. A caller that keeps the column serial must therefore
        // pass the id of a new sequence in serial_id, not the old one.
        if (get_field_bool(&cur, "IS_SERIAL")) table_chg_ops->drop_serial(db, get_field_i4(&cur, "SERIAL_ID"));
        set_column_def(r, sys, col_name, domain_id, type_name, scale, varying, not_null, is_serial, serial_id,
                       timestamp_kind, collator, def_val);
    });
    return true;
}

void set_table_name(int db, int table_id, const char* name) {
    Table* tabs = sys_tables[SYSTAB_TABLES];
    Table* objs = sys_tables[SYSTAB_OBJECTS];
    ScanKeys k;
    // One key cell serves both scans, since the table's id is TABLE_ID in one catalog table and
    // OBJ_ID in the other. The two names must change together.
    OMVar* id = k.i4(table_id);
    CScan t(db, tabs, "TABLE_ID", id, true);
    update_rows(t, tabs, [&](Record* r, CScan&) { set_field_str(r, tabs, "TABLE_NAME", name); });
    CScan o(db, objs, "OBJ_ID", id, true);
    update_rows(o, objs, [&](Record* r, CScan&) { set_field_str(r, objs, "OBJ_NAME", name); });
}

void set_table_field_num(int db, int table_id, int n) {
    ScanKeys k;
    OMVar* id = k.i4(table_id);
    // The count is taken in its own block, so the read scan on SYS_COLUMNS is closed before the
    // update scan starts. With n = 0 and five column rows, one of them a dropped column, FIELD_NUM
    // becomes 5.
    if (n < 1) {
        CScan cols(db, sys_tables[SYSTAB_COLUMNS], "TABLE_ID", id, false);
        cols.begin();
        n = cols.row_count();
    }
    Table* sys = sys_tables[SYSTAB_TABLES];
    CScan s(db, sys, "TABLE_ID", id, true);
    update_rows(s, sys, [&](Record* r, CScan&) { set_field_i4(r, sys, "FIELD_NUM", n); });
}

void set_field_not_null(int db, int table_id, int col_no, bool not_null) {
    Table* sys = sys_tables[SYSTAB_COLUMNS];
    ScanKeys k;
    CScan s(db, sys, "TABLE_ID", k.i4(table_id), true);
    s.add_key("COL_NO", k.i4(col_no));
    update_rows(s, sys, [&](Record* r, CScan&) { set_field_bool(r, sys, "NOT_NULL", not_null); });
}

void set_field_def_val(int db, int table_id, int col_no, const char* def_val, signed char on_null) {
    Table* sys = sys_tables[SYSTAB_COLUMNS];
    ScanKeys k;
    CScan s(db, sys, "TABLE_ID", k.i4(table_id), true);
    s.add_key("COL_NO", k.i4(col_no));
    update_rows(s, sys, [&](Record* r, CScan&) {
        set_field_str(r, sys, "DEF_VAL", def_val);
        set_field_i1(r, sys, "ON_NULL", on_null);
    });
}

void set_table_online(int db, const char* name, bool online) {
    ObjInfo o = alterable_table(db, name);
    // The row count is ignored here, while set_slow_modify turns a count of 0 into an error.
    set_table_flag(db, o.obj_id, "ONLINE", online);
}

void set_slow_modify(int db, const char* name, bool slow) {
    ObjInfo o = alterable_table(db, name);
    if (set_table_flag(db, o.obj_id, "SLOW_MODIFY", slow) == 0) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
}

void set_table_acl(int db, int table_id, bool set, int bits) {
    Table* sys = sys_tables[SYSTAB_TABLES];
    ScanKeys k;
    CScan s(db, sys, "TABLE_ID", k.i4(table_id), true);
    update_rows(s, sys, [&](Record* r, CScan& cur) {
        // The new mask is built from the stored one, so other bits survive. With mask 5, setting
        // bits 2 gives 7, and clearing bits 4 gives 1.
        int mask = get_field_i4(&cur, "ACL_MASK");
        set_field_i4(r, sys, "ACL_MASK", set ? (mask | bits) : (mask & ~bits));
    });
}

void clr_attr_domain_id(int db, int table_id, int col_no) {
    Table* sys = sys_tables[SYSTAB_COLUMNS];
    ScanKeys k;
    CScan s(db, sys, "TABLE_ID", k.i4(table_id), true);
    s.add_key("COL_NO", k.i4(col_no));
    update_rows(s, sys, [&](Record* r, CScan&) { set_field_i4(r, sys, "DOMAIN_ID", 0); });
}

void set_table_hash_key(Table* table, List* col_names) {
    XString text;
    int n = 0;
    for (List* c = col_names; c; c = lnext(c)) {
        const char* name = static_cast<const char*>(lfirst(c));
        // Names are checked while the text is built, before the update scan opens, so one bad name
        // leaves the stored key untouched. A null list entry is reported as an empty name.
        if (!name || get_field_no(table, name) < 0) om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, name ? name : "");
        char* q = static_cast<char*>(mc_alloc(curr_mem(), std_name_size(name)));
        // n is tested before it is incremented, so the first name gets no comma: columns A and B
        // become "A","B". After the loop n also tells whether any column was given.
        if (n++) text += ",";
        text += std_name(name, q);
        mc_free(q);
    }
    // No columns: NULL, never an empty text, so the next load builds no hash cache.
    char* key = n ? text.to_text(curr_mem()) : nullptr;
    Table* sys = sys_tables[SYSTAB_TABLES];
    ScanKeys k;
    CScan s(table->hdr.db_id, sys, "TABLE_ID", k.i4(table->hdr.obj_id), true);
    int changed = update_rows(s, sys, [&](Record* r, CScan&) { set_field_str(r, sys, "CACHE_HASH_KEY", key); });
    // The callback reads key for each row it changes, so it may be freed only once update_rows has
    // returned.
    if (key) mc_free(key);
    if (changed == 0) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, table->hdr.name ? table->hdr.name : "");
}

void set_cache_heap_data(AlterTableStmt* stmt) {
    const char* name = stmt->table ? stmt->table : "";
    Thd* thd = _curr_thd;
    // Setting a table's cache key is audited as an ALTER of the table.
    if (g_enable_audit && !thd->compiler && sys_state == 1) {
        // This runs before the table is opened, so the name comes straight from the statement, and
        // a statement refused by the checks below has already reached the audit call. A rule
        // number of 0 means nothing is registered.
        if (int rule = find_audit_def(thd->db_id, thd->user_id, 0, 6))
            audit_reg(6, thd->db_id, 0, 0, name, OBJ_TYPE_TABLE, 26, rule);
    }
    Table* t = open_table(thd->db_id, name, LOCK_NONE, -1);
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    bool sys = false;
    // A system table is recognised by its descriptor's address, compared with each entry of
    // sys_tables, not by its name or id.
    for (Table* s : sys_tables) sys = sys || s == t;
    if (sys) om_raise(ERR_LVL_ERROR, ERR_SYS_TABLE_NO_ALTER, name);
    if (t->temp_type == 1) om_raise(ERR_LVL_ERROR, ERR_TEMP_TABLE_NO_ALTER, name);
    // This relies on the order of the kind constants: everything up to TAB_IOT passes, and a new
    // kind placed after it is refused.
    if (t->kind > TAB_IOT) om_raise2(ERR_LVL_ERROR, ERR_SPECIAL_TABLE_NO_ALTER);
    if (!sys_check_auth(t->hdr.db_id, thd->user_id, t->hdr.obj_id, t->hdr.schema_id, t->hdr.owner_id, OBJ_TYPE_TABLE,
                        OP_ALTER))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    set_table_hash_key(t, stmt->cache_keys);
}

bool chg_table_owner(int db, const char* table, const char* user) {
    // Every check comes before the first change.
    int owner = get_user_id(db, user);
    if (owner < 1) om_raise(ERR_LVL_ERROR, ERR_USER_NO_EXIST, user);
    // A value below 1 means the user has no schema yet. It is only noted here; the schema is
    // created after the last check, so a refused call leaves none behind.
    int target = get_schema_id(db, user);
    size_t len = strlen(table);
    // The longest text accepted is 399 bytes, which leaves room for the terminator in the 400-byte
    // copy.
    if (len >= size_t(OWNER_NAME_COPY)) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, table);
    char copy[OWNER_NAME_COPY];
    memcpy(copy, table, len + 1);
    char* name = copy;
    char* dot = strchr(copy, '.');
    if (dot) {
        // Must be tested before the dot is overwritten. For "S.T" the copy is then cut into "S",
        // checked as a schema, and "T", used as the bare name; without a dot, name is the whole
        // copy.
        if (strchr(dot + 1, '.')) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, table);
        *dot = 0;
        name = dot + 1;
        if (get_schema_id(db, copy) < 1) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, copy);
    }
    if (target > 0) {
        // Any kind of object with that name blocks the move. A table that already lies in the
        // user's schema finds itself here and is refused too.
        ObjInfo same = get_obj_info(db, target, name);
        if (same.type != 0) om_raise(ERR_LVL_ERROR, ERR_USER_OBJECT_EXISTS, user, name, obj_type_name(same.type));
    }
    // Looks up the caller's uncut text, because the copy now ends at the dot and has lost the
    // table part.
    ObjInfo t = get_obj_info(db, 0, table);
    if (t.type != OBJ_TYPE_TABLE) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, table);

    if (target < 1) target = table_chg_ops->create_schema(db, user, owner);
    // The synonym scan and the modify log below still need the schema the table is leaving.
    int old_schema = t.schema_id;
    // The table's own rows, by its id: a trigger or another object of the same name is
    // never moved with it.
    Table* tabs = sys_tables[SYSTAB_TABLES];
    Table* objs = sys_tables[SYSTAB_OBJECTS];
    ScanKeys k;
    OMVar* id = k.i4(t.obj_id);
    bool logged = false;
    CScan ts(db, tabs, "TABLE_ID", id, true);
    update_rows(ts, tabs, [&](Record* r, CScan& cur) {
        // Takes the table's own logging flag from the row while it is being rewritten, which saves
        // a second scan.
        logged = logged || get_field_bool(&cur, "REG_MODIFY");
        set_field_i4(r, tabs, "USER_ID", owner);
        set_field_i4(r, tabs, "SCHEMA_ID", target);
    });
    CScan os(db, objs, "OBJ_ID", id, true);
    update_rows(os, objs, [&](Record* r, CScan&) {
        set_field_i4(r, objs, "USER_ID", owner);
        set_field_i4(r, objs, "SCHEMA_ID", target);
    });
    Table* syns = sys_tables[SYSTAB_SYNONYMS];
    // Synonyms refer to their target by name and schema, not by id, so both must match. One that
    // points to a table of the same name in another schema keeps its target.
    CScan ss(db, syns, "TARG_NAME", k.text(t.name), true);
    ss.add_key("TARG_SCHE_ID", k.i4(old_schema));
    update_rows(ss, syns, [&](Record* r, CScan&) { set_field_i4(r, syns, "TARG_SCHE_ID", target); });
    table_chg_ops->acl_chg_obj_owner(db, t.owner_id, owner, t.obj_id, OBJ_TYPE_TABLE);
    // The old schema's flag counts as well, and is looked up only when the table's own flag is
    // off. Either one is enough to log the statement.
    logged = logged || bool_of(db, SYSTAB_SCHEMAS, "SCHEMA_ID", old_schema, "REG_MODIFY");
    if (logged) {
        const char* sql = stmt_capture_text(curr_mem());
        table_chg_ops->modi_send_ddl(MODI_DDL_CHG_OWNER, db, old_schema, OBJ_TYPE_TABLE, t.obj_id, sql);
    }
    return true;
}

char* get_table_name(int db, int table_id) {
    ScanKeys k;
    CScan s(db, sys_tables[SYSTAB_TABLES], "TABLE_ID", k.i4(table_id), false);
    if (!s.begin() || !s.next()) return nullptr;
    char* name = get_field_str(&s, "TABLE_NAME");
    CScan sch(db, sys_tables[SYSTAB_SCHEMAS], "SCHEMA_ID", k.i4(get_field_i4(&s, "SCHEMA_ID")), false);
    // Without a readable schema row the bare name is returned; if TABLE_NAME itself is null, so is
    // the result.
    if (!name || !sch.begin() || !sch.next()) return name;
    char* schema = get_field_str(&sch, "SCHEMA_NAME");
    if (!schema) return name;
    size_t a = strlen(schema), b = strlen(name);
    // The two extra bytes are the dot and the terminator: "HR" and "EMP" need 2 + 3 + 2 = 7. The
    // last memcpy copies the name together with its terminator.
    char* out = static_cast<char*>(mc_alloc(curr_mem(), a + b + 2));
    memcpy(out, schema, a);
    out[a] = '.';
    memcpy(out + a + 1, name, b + 1);
    return out;
}

int scan_get_field_no(int db, int table_id, const char* col_name) {
    Table* sys = sys_tables[SYSTAB_COLUMNS];
    if (!sys) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, "SYS_COLUMNS");
    ScanKeys k;
    CScan s(db, sys, "TABLE_ID", k.i4(table_id), false);
    s.add_key("COL_NAME", k.text(col_name));
    // && binds tighter than ?:, so COL_NO is read only when a row was found.
    return s.begin() && s.next() ? get_field_i4(&s, "COL_NO") : -100;
}

// Ids are not made unique: foreign keys to tables 7, 9 and 7 give 7, 9, 7, and a table that
// references itself lists its own id. No foreign key gives a null list.
List* get_ref_tab_oids(int db, int table_id) {
    ScanKeys k;
    CScan s(db, sys_tables[SYSTAB_CONSTRAINTS], "TABLE_ID", k.i4(table_id), false);
    List* out = nullptr;
    if (s.begin())
        while (s.next())
            if (get_field_char(&s, "CONS_TYPE") == 'F') out = lappendi(out, get_field_i4(&s, "REF_TABLE_ID"));
    return out;
}
