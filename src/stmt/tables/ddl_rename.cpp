// ddl_rename.cpp: ALTER TABLE ... RENAME [COLUMN] [old] TO new: a table or one of its
// columns renamed in the catalog rows that name it (columns, partition and index key
// lists, constraint texts, synonyms) and in the cached descriptor, or a session temporary
// table renamed in its descriptor alone. A failure after the cached names changed closes
// the cached table, so that the next use loads the rolled-back rows (DESIGN-tables.md "RENAME").
#include <string.h>

#include <string>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/systables/cscan.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/registry/depends.h"
#include "catalog/tables/index_catalog.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/registry/registry.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_open.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/redact.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "nodes/analyze_names.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/walkers.h"
#include "stmt/ddl/ddl.h"
#include "stmt/tables/ddl_alter.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"
#include "txn/lock/lock.h"
#include "types/value.h"

namespace {

constexpr int OT_TABLE = 5;
constexpr int SYSTEM_DB = 1, SYSTEM_SCHEMA = 1;
constexpr int MODI_DDL_ALTER = 9;
constexpr uint64_t GTEMP_USE_LOCK = uint64_t(0xd) << 60;

// A key list ("A","B" with embedded quotes doubled) with every name equal to old_name
// (catalog-case rule) replaced by new_name; null stays null.
std::string replace_pk_str(const char* keys, const char* old_name, const char* new_name) {
    std::string out;
    if (!keys) return out;
    const char* p = keys;
    while (*p) {
        std::string name;
        if (*p == '"') {
            for (++p; *p; ++p) {
                if (*p == '"' && p[1] == '"') {
                    name += '"';
                    ++p;
                } else if (*p == '"') {
                    ++p;
                    break;
                } else {
                    name += *p;
                }
            }
        } else {
            while (*p && *p != ',') name += *p++;
        }
        if (!out.empty()) out += ",";
        out += quote_name(cata_name_cmp(name.c_str(), old_name) == 0 ? new_name : name.c_str());
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
    }
    return out;
}

// Every quoted occurrence of the old column name in the table's constraint texts
// (DEFINE) becomes the new one: key lists, NOT NULL columns and CHECK texts alike name
// columns in double quotes.
void update_cons_col_name(int db, int table_id, const char* old_name, const char* new_name) {
    Table* sys = sys_tables[SYSTAB_CONSTRAINTS];
    OMVar k = cata_i4_key(table_id);
    CScan s(db, sys, "TABLE_ID", &k, true);
    if (!s.begin()) return;
    std::string from = quote_name(old_name), to = quote_name(new_name);
    while (s.next()) {
        char* def = get_field_str(&s, "DEFINE");
        if (!def) continue;
        std::string text = def;
        bool changed = false;
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
            changed = true;
        }
        if (!changed) continue;
        Record* r = new_sys_record(sys);
        set_field_str(r, sys, "DEFINE", text.c_str());
        s.update(r);
    }
}

// PARTI_KEY / SUBPARTI_KEY of the current row rewritten.
void rewrite_keys(CScan& s, Table* sys, const char* old_name, const char* new_name, bool sub) {
    Record* r = new_sys_record(sys);
    bool changed = false;
    for (const char* col : {"PARTI_KEY", "SUBPARTI_KEY"}) {
        if (!sub && strcmp(col, "SUBPARTI_KEY") == 0) continue;
        char* keys = get_field_str(&s, col);
        if (!keys) continue;
        std::string now = replace_pk_str(keys, old_name, new_name);
        if (now == keys) continue;
        set_field_str(r, sys, col, now.c_str());
        changed = true;
    }
    if (changed) s.update(r);
}

// The live column named old_name; ERR_FIELD_EXIST1 when another column already has new_name, ERR_RELATION_NO_COLUMN
// when none has old_name. shown is the table name the errors carry.
int renamed_column(Table* t, const char* shown, const char* old_name, const char* new_name) {
    int col = -1;
    for (int i = 0; i < t->field_num; i++) {
        const TField& f = t->fields[i];
        if (f.deleted || !f.name) continue;
        if (cata_name_cmp(f.name, new_name) == 0) om_raise(ERR_LVL_ERROR, ERR_FIELD_EXIST1, shown, new_name);
        if (col < 0 && cata_name_cmp(f.name, old_name) == 0) col = i;
    }
    if (col < 0) om_raise(ERR_LVL_ERROR, ERR_RELATION_NO_COLUMN, shown, old_name);
    return col;
}

// A name a table may take in its schema: ERR_OBJ_EXIST when an object has it, ERR_OBJECT_EXISTS when a
// system object of the system schema does.
void check_new_table_name(Table* t, const char* new_name) {
    if (get_obj_info(t->hdr.db_id, t->hdr.schema_id, new_name).type != 0) om_raise(ERR_LVL_ERROR, ERR_OBJ_EXIST, new_name);
    ObjInfo sys_o = get_obj_info(SYSTEM_DB, SYSTEM_SCHEMA, new_name);
    if (sys_o.type != 0 && sys_o.is_sys)
        om_raise(ERR_LVL_ERROR, ERR_OBJECT_EXISTS, obj_type_name(sys_o.type), new_name);
}

// A session temporary table lives in this session's memory alone: no catalog row, notice
// or change-capture record names it, so the rename is the descriptor's.
void rename_session_table(Table* t, const char* shown, const char* old_name, const char* new_name) {
    if (t->hdr.use_cnt > 0) om_raise(ERR_LVL_ERROR, ERR_DROP_TABLE_IN_USE, shown);
    if (old_name) {
        change_col_name(t, renamed_column(t, shown, old_name, new_name), new_name);
        return;
    }
    // The names CREATE refuses for a session table: a catalog object's would hide the table
    // behind it, another session table's would hide one of the two.
    check_new_table_name(t, new_name);
    if (Table* other = cata_session_temp_ops->by_name(t->hdr.db_id, t->hdr.schema_id, new_name); other && other != t)
        om_raise(ERR_LVL_ERROR, ERR_OBJ_EXIST, new_name);
    t->hdr.name = mc_strdup(t->hdr.mem, new_name);
}

namespace {

void rename_in_key_trees(Index* idx, const char* old_name, const char* new_name) {
    if (!idx->key_trees) return;
    char* kept = mc_strdup(idx->mem, new_name);
    for (int i = 0; i < idx->key_num; i++)
        if (auto* e = reinterpret_cast<IndexElem*>(idx->key_trees[i]))
            foreach (a, e->args) chg_ident_name(static_cast<Node*>(lfirst(a)), old_name, kept);
}

}  // namespace

void rename_column(Table* t, const char* old_name, const char* new_name) {
    int db = t->hdr.db_id, id = t->hdr.obj_id;
    int col = renamed_column(t, t->hdr.name, old_name, new_name);
    std::string old_text = t->fields[col].name;
    change_col_name(t, col, new_name);
    {
        Table* sys = sys_tables[SYSTAB_COLUMNS];
        OMVar k = cata_i4_key(id), c = cata_i4_key(col);
        CScan s(db, sys, "TABLE_ID", &k, true);
        s.add_key("COL_NO", &c);
        if (s.begin())
            while (s.next()) {
                Record* r = new_sys_record(sys);
                set_field_str(r, sys, "COL_NAME", new_name);
                s.update(r);
            }
    }
    if (t->parti_type != 0) {
        Table* sys = sys_tables[SYSTAB_TABLES];
        OMVar k = cata_i4_key(id);
        CScan s(db, sys, "TABLE_ID", &k, true);
        if (s.begin() && s.next()) rewrite_keys(s, sys, old_text.c_str(), new_name, t->subparti_type != 0);
    }
    // KEYS from the indexes' in-memory keys, which read the renamed column; a key
    // expression's text names it in its parse tree
    if (t->kind == TAB_IOT && t->iot_index) rebuild_index_keys(t->iot_index);
    foreach (c, t->indexes) {
        auto* idx = static_cast<Index*>(lfirst(c));
        rename_in_key_trees(idx, old_text.c_str(), new_name);
        if (idx != t->iot_index) rebuild_index_keys(idx);
        if (idx->PARTI_TYPE == 0 || idx->IS_LOCAL) continue;
        Table* sys = sys_tables[SYSTAB_INDEXES];
        OMVar k = cata_i4_key(idx->index_id);
        CScan s(db, sys, "INDEX_ID", &k, true);
        if (s.begin() && s.next()) rewrite_keys(s, sys, old_text.c_str(), new_name, idx->SUBPARTI_TYPE != 0);
    }
    update_cons_col_name(db, id, old_text.c_str(), new_name);
    OMVar v{};
    var_set_bytes(&v, new_name, uint32_t(strlen(new_name)));
    (void)ddl_notify(db, id, DDL_RENAME_COL, col, &v);
}

void rename_table(Table* t, const char* new_name) {
    int db = t->hdr.db_id, id = t->hdr.obj_id, schema = t->hdr.schema_id;
    check_new_table_name(t, new_name);
    std::string old_name = t->hdr.name;
    remove_depended(db, id, false);
    set_table_name(db, id, new_name);
    if (t->temp_type == 2) (void)cache_adj_temp_tab(db, id, new_name);
    else (void)cache_adj_obj(db, schema, old_name.c_str(), new_name);
    t->hdr.name = mc_strdup(t->hdr.mem, new_name);
    {
        Table* sys = sys_tables[SYSTAB_SYNONYMS];
        OMVar sk = cata_i4_key(schema);
        CScan s(db, sys, "TARG_SCHE_ID", &sk, true);
        if (s.begin())
            while (s.next()) {
                char* target = get_field_str(&s, "TARG_NAME");
                if (!target || cata_name_cmp(target, old_name.c_str()) != 0) continue;
                int syno = get_field_i4(&s, "SYNO_ID");
                Record* r = new_sys_record(sys);
                set_field_str(r, sys, "TARG_NAME", new_name);
                s.update(r);
                if (SynonymEntry* e = cache_remove_synonym(db, syno)) free_synonym_entry(e);
                (void)ddl_notify(db, syno, DDL_ALTER_OBJ, 0, nullptr);
                break;
            }
    }
    OMVar v{};
    var_set_bytes(&v, new_name, uint32_t(strlen(new_name)));
    (void)ddl_notify(db, id, DDL_RENAME_TAB, 0, &v);
}

void rename_body(Node* n) {
    auto* s = stmt_cast<RenameStmt>(n);
    Thd* thd = _curr_thd;
    int db = thd->db_id;
    const char* name = s->table ? s->table : "";
    const char* new_name = s->new_name ? s->new_name : "";
    ddl_reg_command();
    ddl_lock_db(db);
    ddl_audit(AUDIT_CLS_TABLE, 0, 0, name, OT_TABLE, DDL_OP_ALTER);
    if (Table* tmp = get_temp_table(name); tmp && tmp->temp_type == 1) {
        rename_session_table(tmp, name, s->old_name, new_name);
        return;
    }
    ObjInfo info = get_obj_info(db, -1, name);
    if (info.type != OBJ_TYPE_TABLE) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    if (info.is_sys) om_raise(ERR_LVL_ERROR, ERR_SYS_TABLE_NO_ALTER, name);
    int id = info.obj_id;
    ddl_check_auth(db, id, info.schema_id, info.owner_id, OT_TABLE, DDL_OP_ALTER);
    if (s->cascade) invalidate_depend_objs(db, OT_TABLE, id, g_ddl_timeout, true, true, true);
    else if (check_depend(db, id)) om_raise(ERR_LVL_ERROR, ERR_TAB_DEPEND, name);
    uint64_t key = uint64_t(uint32_t(db)) << 32 | uint32_t(id);
    if (glock(table_obj_lock(db, id), LOCK_X, g_ddl_timeout) == LOCK_NOT_GRANTED)
        om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
    Table* t = open_table(db, name, LOCK_X, -1);
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    if (t->temp_type == 2 && !t->on_commit_del) {
        if (t->hdr.use_cnt > 0) om_raise(ERR_LVL_ERROR, ERR_TAB_TEMP_TAB_IN_USE, name);
        if (glock(GTEMP_USE_LOCK | key, LOCK_X, g_ddl_timeout) == LOCK_NOT_GRANTED)
            om_raise(ERR_LVL_ERROR, ERR_TAB_TEMP_TAB_IN_USE, name);
        gunlock(GTEMP_USE_LOCK | key, LOCK_X);
        glock(GTEMP_USE_LOCK | key, LOCK_S, -1);
    }
    try {
        if (s->old_name) rename_column(t, s->old_name, new_name);
        else rename_table(t, new_name);
        if (t->reg_modify)
            table_chg_ops->modi_send_ddl(MODI_DDL_ALTER, db, t->hdr.schema_id, OT_TABLE, id,
                                         stmt_capture_text(curr_mem()));
    } catch (OMEx&) {
        // The cached names may already be the new ones while the rows go back with the
        // rollback: the cached table goes, and the next use loads the rows again.
        if (OMDBObj* o = cache_get_obj(db, id); o == &t->hdr && t->temp_type == 0) close_table(t, 0);
        else if (t->temp_type == 2) close_temp_table(db, id);
        throw;
    }
}

}  // namespace

void ddl_rename(Node* stmt) { ddl_run(rename_body, stmt); }
