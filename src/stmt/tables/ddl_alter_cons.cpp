// ddl_alter_cons.cpp: ALTER TABLE ... ENABLE / DISABLE / DROP CONSTRAINT: the named
// constraints matched first (every missing name reported at once), then changed with
// their backing indexes and the foreign keys that reference them. A key index becomes
// unique again only after the table's rows are found to fit it (DESIGN-tables.md "ALTER TABLE").
#include <string.h>

#include <string>
#include <vector>

#include "catalog/systables/cscan.h"
#include "catalog/tables/index_catalog.h"
#include "catalog/drops/index_drop.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_open.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "nodes/analyze_names.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "sql/dml_plan.h"
#include "stmt/ddl/ddl.h"
#include "stmt/tables/ddl_alter.h"
#include "stmt/dml/dml_write.h"
#include "storage/btree/btidx.h"
#include "storage/scan/scan.h"
#include "storage/table/table.h"
#include "types/value.h"

namespace {

constexpr int OT_TABLE = 5;
constexpr int SUB_ENABLE = 4;

// A constraint row as the first pass found it.
struct ConsHit {
    std::string name;
    char type;  // upper-cased CONS_TYPE; 0 for a type of more than one letter
    std::string define;
};

char cons_type(CScan& s) {
    char* t = get_field_str(&s, "CONS_TYPE");
    if (!t || !t[0] || t[1]) return 0;
    char c = t[0];
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// The rows of the table's constraints whose names the statement lists, in scan order.
// Each row consumes one listed name, so a name written twice is left over once; every
// name left over raises ERR_CONSTRAINT_NOT_FOUND, all of them in double quotes joined by ",".
std::vector<ConsHit> match_names(int db, int table_id, List* names) {
    std::vector<const char*> wanted;
    foreach (c, names) wanted.push_back(static_cast<const char*>(lfirst(c)));
    std::vector<ConsHit> hits;
    OMVar k = cata_i4_key(table_id);
    CScan s(db, sys_tables[SYSTAB_CONSTRAINTS], "TABLE_ID", &k, false);
    if (s.begin())
        while (s.next() && !wanted.empty()) {
            char* name = get_field_str(&s, "CONS_NAME");
            if (!name) continue;
            for (size_t i = 0; i < wanted.size(); i++) {
                if (!ddl_name_eq(name, wanted[i])) continue;
                char* def = get_field_str(&s, "DEFINE");
                hits.push_back({name, cons_type(s), def ? def : ""});
                wanted.erase(wanted.begin() + long(i));
                break;
            }
        }
    if (wanted.empty()) return hits;
    std::string list;
    for (const char* w : wanted) {
        std::vector<char> buf(std_name_size(w));
        if (!list.empty()) list += ",";
        list += std_name(w, buf.data());
    }
    om_raise(ERR_LVL_ERROR, ERR_CONSTRAINT_NOT_FOUND, list.c_str());
    return hits;
}

// The constraint's row by its stored name: ENABLE set (enable >= 0) or the row deleted
// (enable < 0). False when an earlier step of the statement already removed it.
bool touch_row(int db, int table_id, const std::string& name, int enable) {
    Table* sys = sys_tables[SYSTAB_CONSTRAINTS];
    OMVar k = cata_i4_key(table_id);
    CScan s(db, sys, "TABLE_ID", &k, true);
    if (!s.begin()) return false;
    while (s.next()) {
        char* n = get_field_str(&s, "CONS_NAME");
        if (!n || name != n) continue;
        if (enable < 0) {
            s.remove();
        } else {
            Record* r = new_sys_record(sys);
            set_field_bool(r, sys, "ENABLE", enable != 0);
            s.update(r);
        }
        return true;
    }
    return false;
}

bool row_exists(int db, int table_id, const std::string& name) {
    OMVar k = cata_i4_key(table_id);
    CScan s(db, sys_tables[SYSTAB_CONSTRAINTS], "TABLE_ID", &k, false);
    if (s.begin())
        while (s.next())
            if (char* n = get_field_str(&s, "CONS_NAME"); n && name == n) return true;
    return false;
}

void refuse_kind(Table* t, const char* name) {
    if (t->hdr.is_sys) om_raise(ERR_LVL_ERROR, ERR_SYS_TABLE_NO_ALTER, name);
    if (t->temp_type == 1 || t->kind == TAB_FILE) om_raise(ERR_LVL_ERROR, ERR_TEMP_TABLE_NO_ALTER, name);
}

// The column a NOT NULL row names: kept as a double-quoted identifier (quotes inside
// doubled), or bare.
std::string column_of(const std::string& define) {
    if (define.size() < 2 || define.front() != '"' || define.back() != '"') return define;
    std::string out;
    for (size_t i = 1; i + 1 < define.size(); i++) {
        out += define[i];
        if (define[i] == '"' && define[i + 1] == '"') i++;
    }
    return out;
}

bool keeps_index(Table* t, AlterTableStmt* s) { return s->keep_index || t->kind == TAB_IOT; }

}  // namespace

bool ddl_query_finds_row(const std::string& text) {
    Thd* thd = _curr_thd;
    MemCtx* mem = create_bin_mem(thd->cur_mem, 8192, false);
    CurrMemScope scope(mem);
    bool found = false;
    try {
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back(0);
        DMLNode* plan = parse_and_plan(mem, buf.data(), true);
        if (!plan || !plan->root) om_raise0();
        RootPass pass(plan->root, dml_workspace(plan->work_len));
        found = pass.start() && plan->root->next(pass.ws);
        pass.finish();
    } catch (...) {
        destroy_mem_ctx(mem);
        throw;
    }
    destroy_mem_ctx(mem);
    return found;
}

void check_key_rows(Table* t, Index* idx, bool primary) {
    // A key over expressions has no column list to query; such indexes back no
    // constraint.
    std::vector<std::string> cols;
    for (int i = 0; i < idx->key_num; i++) {
        int f = idx->cols[i].field_no;
        if (idx->cols[i].expr || f < 0 || f >= t->field_num) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        cols.push_back(quote_name(t->fields[f].name));
    }
    if (cols.empty()) return;
    std::string from = " FROM " + quote_name(t->hdr.name);
    if (primary)
        for (int i = 0; i < idx->key_num; i++)
            if (ddl_query_finds_row("SELECT 1" + from + " WHERE " + cols[size_t(i)] + " IS NULL"))
                om_raise(ERR_LVL_ERROR, ERR_NULL_VAL, t->fields[idx->cols[i].field_no].name);
    // A row whose first key column is NULL has no entry in the index, so it clashes
    // with nothing; the others clash as the index compares them.
    std::string list;
    for (const std::string& c : cols) list += (list.empty() ? "" : ",") + c;
    if (ddl_query_finds_row("SELECT 1" + from + " WHERE " + cols[0] + " IS NOT NULL GROUP BY " + list +
                  " HAVING COUNT(*) > 1"))
        om_raise2(ERR_LVL_ERROR, ERR_DUP_VAL_ON_INDEX);
}

int ddl_enable_constraints(AlterTableStmt* s) {
    Thd* thd = _curr_thd;
    int db = thd->db_id;
    const char* name = s->table ? s->table : "";
    Table* t = open_table(db, mc_strdup(curr_mem(), name), LOCK_X, ddl_wait_ms(s->wait));
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    refuse_kind(t, name);
    ddl_check_auth(db, t->hdr.obj_id, t->hdr.schema_id, t->hdr.owner_id, OT_TABLE, DDL_OP_ALTER);
    bool enable = s->sub_kind == SUB_ENABLE;
    int id = t->hdr.obj_id;
    for (const ConsHit& h : match_names(db, id, s->constraints)) {
        // a key index dropped by an earlier name of this statement took this row along
        if (!row_exists(db, id, h.name)) continue;
        const char* keys = h.define.c_str();
        if ((h.type == 'P' || h.type == 'U') && enable) {
            Index* idx = find_index_by_keys(t, keys);
            if (!idx) om_raise2(ERR_LVL_ERROR, ERR_CONS_13095);
            // Rows written while the key was off may break it: the index is marked
            // only when they fit, as an insert of each would have been checked.
            check_key_rows(t, idx, h.type == 'P');
            cata_set_index_type(db, idx->index_id, h.type == 'P', true);
        } else if (h.type == 'P' || h.type == 'U') {
            if (have_fk_depend(db, id, keys)) {
                if (!s->cascade) om_raise2(ERR_LVL_ERROR, ERR_CONS_13096);
                cata_enable_fk_constraints(db, t, keys, false);
            }
            if (keeps_index(t, s)) set_index_not_uk(t, keys);
            else drop_uk_index(t, keys);
        }
        (void)touch_row(db, id, h.name, enable ? 1 : 0);
    }
    alter_send_to_modify_log(t);
    return 0;
}

int ddl_drop_constraints(AlterTableStmt* s) {
    Thd* thd = _curr_thd;
    int db = thd->db_id;
    const char* name = s->table ? s->table : "";
    // the dispatcher holds the table's lock and found it
    Table* t = open_table(db, mc_strdup(curr_mem(), name), LOCK_NONE, -1);
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    refuse_kind(t, name);
    int id = t->hdr.obj_id;
    for (const ConsHit& h : match_names(db, id, s->constraints)) {
        const char* keys = h.define.c_str();
        if (h.type == 'P' || h.type == 'U') {
            if (!row_exists(db, id, h.name)) continue;
            if (have_fk_depend(db, id, keys)) {
                if (!s->cascade) om_raise2(ERR_LVL_ERROR, ERR_DROP_REFERENCED_KEY);
                drop_fk_constraints(db, t, keys);
            }
            if (keeps_index(t, s)) set_index_not_uk(t, keys);
            else drop_uk_index(t, keys);
        } else if (h.type == 'N') {
            int col = get_field_no(t, column_of(h.define).c_str());
            if (col >= 0 && col < t->field_num) {
                auto on_key = [&](Index* idx) {
                    if (!idx || !(idx->IS_PRIMARY || idx->IS_UNIQUE)) return false;
                    for (int i = 0; i < idx->key_num; i++)
                        if (idx->cols[i].field_no == col && !idx->cols[i].expr) return true;
                    return false;
                };
                bool keyed = on_key(t->iot_index);
                foreach (c, t->indexes) keyed = keyed || on_key(static_cast<Index*>(lfirst(c)));
                if (keyed) om_raise2(ERR_LVL_ERROR, ERR_DROP_KEY_NOT_NULL);
                set_field_not_null(db, id, col, false);
            }
        }
        // whatever the index drop took along, the constraint's own row goes
        (void)touch_row(db, id, h.name, -1);
    }
    rebuild_tab_depends(db, t->hdr.owner_id, id);
    alter_send_to_modify_log(t);
    return 0;
}
