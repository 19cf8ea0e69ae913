// label_users.cpp: the labels of users (SYS_USERS.OLS_PID, OLS_LID, OLS_CIDS, the cached
// user and the label word of its sessions) and the label columns of tables
// (SYS_TABLES.OLS_PID, OLS_COL_NO, OLS_COL_OPT and the cached descriptor). This node's
// caches change with the statement; hooks of the command and the transaction put them
// back when it fails, since the rows are rolled back under them. Design:
// catalog/policies/DESIGN-audit-policies.md ("Label security").
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "catalog/security/auth_cache.h"
#include "catalog/security/auth_users.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/systables/cscan.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/policies/labels.h"
#include "catalog/cache/listeners.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/table_ddl/table_rebuild.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "storage/table/table.h"
#include "txn/trans.h"

namespace {

constexpr int NAME_ROOM = 130;

// ---------------------------------------------------------------- undo of the caches

// A user's label as it was before the statement, with the names its cache entries have.
struct UserUndo {
    int db, user, policy;
    int64_t label;
    char name[NAME_ROOM], alias[NAME_ROOM];
};

void send_label(int db, int user, int policy, int64_t label) {
    OMVar v{};
    if (policy) var_set_bytes(&v, &label, 8);
    // A user's cache entry has no listener of its own: every live node may cache the
    // user or run its sessions.
    try {
        ddl_notify_all(db, user, policy ? DDL_SET_LABEL : DDL_DEL_LABEL, policy, policy ? &v : nullptr);
    } catch (...) {
        var_clear(&v);
        throw;
    }
    var_clear(&v);
}

// Runs on a failed command and on the rollback (either or both): memory only, since the
// rows are being undone; running twice changes nothing more.
void undo_user_label(void* data, bool) {
    auto* u = static_cast<UserUndo*>(data);
    cache_set_user_label(u->db, u->name, u->alias, u->policy, uint64_t(u->label));
    auth_session_ops->set_dbcs_policy(u->db, u->user, u->label);
    try {
        send_label(u->db, u->user, u->policy, u->label);
    } catch (const OMEx&) {
        // the nodes that missed the change keep the label the rows have again
        clear_error_slot();
    }
}

void keep_user_undo(int db, int user, int policy, int64_t label, const char* name, const char* alias) {
    Thd* thd = _curr_thd;
    if (!thd || !thd->trans) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    auto* u = static_cast<UserUndo*>(mc_alloc0(&thd->trans->mem, sizeof(UserUndo)));
    *u = UserUndo{db, user, policy, label, {}, {}};
    snprintf(u->name, sizeof u->name, "%s", name ? name : "");
    snprintf(u->alias, sizeof u->alias, "%s", alias ? alias : "");
    on_cmd_err(undo_user_label, u);
    on_trans_abort(undo_user_label, u);
}

// The label fields of a cached table as they were before the statement.
struct TableUndo {
    int db, table, col;
    int32_t ols_pid, ols_col_opt, field_pid;
    uint8_t hidden;
};

void undo_table_label(void* data, bool) {
    auto* u = static_cast<TableUndo*>(data);
    OMDBObj* o = cache_get_obj(u->db, u->table);
    if (!o || o->obj_type != OBJ_TYPE_TABLE) return;
    auto* t = reinterpret_cast<Table*>(o);
    t->ols_pid = u->ols_pid;
    t->ols_col_opt = u->ols_col_opt;
    if (u->col >= 0 && u->col < t->field_num) {
        t->fields[u->col].ols_pid = u->field_pid;
        t->fields[u->col].hidden = u->hidden;
    }
}

void keep_table_undo(Table* t, int col) {
    Thd* thd = _curr_thd;
    if (!thd || !thd->trans) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    auto* u = static_cast<TableUndo*>(mc_alloc0(&thd->trans->mem, sizeof(TableUndo)));
    const bool ok = col >= 0 && col < t->field_num;
    *u = TableUndo{t->hdr.db_id,
                   t->hdr.obj_id,
                   col,
                   t->ols_pid,
                   t->ols_col_opt,
                   ok ? t->fields[col].ols_pid : 0,
                   uint8_t(ok ? t->fields[col].hidden : 0)};
    on_cmd_err(undo_table_label, u);
    on_trans_abort(undo_table_label, u);
}

// ---------------------------------------------------------------- helpers

int existing_user(int db, const char* user) {
    int id = get_user_id(db, user);
    if (id < 1) om_raise(ERR_LVL_ERROR, ERR_USER_NO_EXIST, user);
    return id;
}

int existing_policy(int db, const char* policy) {
    int id = get_policy_id(db, policy);
    if (id < 1) om_raise(ERR_LVL_ERROR, ERR_POLICY_NOT_EXIST, policy);
    return id;
}

void copy_name(CScan& s, const char* col, char (&out)[NAME_ROOM]) {
    char* v = get_field_str(&s, col);
    snprintf(out, sizeof out, "%s", v ? v : "");
    if (v) mc_free(v);
}

// The SYS_TABLES row of the table under the policy, for update: 304 when there is none.
struct PolicyRow {
    OMVar kt, kp;
    CScan s;
    PolicyRow(int db, Table* t, int pid, const char* table, const char* policy)
        : kt(cata_i4_key(t->hdr.obj_id)), kp(cata_i4_key(pid)),
          s(db, sys_tables[SYSTAB_TABLES], "TABLE_ID", &kt, true) {
        s.add_key("OLS_PID", &kp);
        if (!s.begin() || !s.next()) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_POLICY, table, policy);
    }
};

// A live column of t named like column (the old label column at skip excepted): 221.
void check_column_name(Table* t, const char* table, const char* column, int skip) {
    for (int i = 0; i < t->field_num; i++) {
        const TField& f = t->fields[i];
        if (i == skip || f.deleted || !f.name) continue;
        if (cata_name_cmp(f.name, column) == 0) om_raise(ERR_LVL_ERROR, ERR_FIELD_EXIST1, table, column);
    }
}

// The old label column's SYS_COLUMNS row goes; the columns after it move down one.
void remove_column_row(int db, int table_id, int col_no) {
    Table* sys = sys_tables[SYSTAB_COLUMNS];
    OMVar k = cata_i4_key(table_id);
    CScan s(db, sys, "TABLE_ID", &k, true);
    if (!s.begin()) return;
    while (s.next()) {
        int no = get_field_i4(&s, "COL_NO");
        if (no == col_no) {
            s.remove();
        } else if (no > col_no) {
            Record* r = new_sys_record(sys);
            set_field_i4(r, sys, "COL_NO", no - 1);
            s.update(r);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- users

void on_policy_notify(int action, int db, int user, int policy, int64_t label) {
    if (action != DDL_SET_LABEL && action != DDL_DEL_LABEL) return;
    if (action == DDL_DEL_LABEL) policy = 0, label = 0;
    cache_alt_user_policy(db, user, policy, uint64_t(label));
    auth_session_ops->set_dbcs_policy(db, user, label);
}

void set_user_policy(int db, const char* user, const char* policy, const char* level, List* categories) {
    const int uid = existing_user(db, user);
    const int pid = existing_policy(db, policy);
    int lid = 0;
    if (level) {
        lid = get_level_id(db, pid, level);
        if (lid == -1) om_raise(ERR_LVL_ERROR, ERR_PLEVEL_NOT_EXIST, level);
    }
    uint64_t cats = 0;
    foreach (c, categories) {
        const char* name = static_cast<const char*>(lfirst(c));
        int cid = get_cate_id(db, pid, name);
        if (uint32_t(cid) > uint32_t(LABEL_CATEGORY_MAX)) om_raise(ERR_LVL_ERROR, ERR_SEC_RANGE_NOT_FOUND, name);
        cats |= uint64_t(1) << cid;
    }
    char name[NAME_ROOM] = {}, alias[NAME_ROOM] = {};
    int old_pid = 0;
    int64_t old_label = 0;
    {
        Table* sys = sys_tables[SYSTAB_USERS];
        OMVar k = cata_i4_key(uid);
        CScan s(db, sys, "USER_ID", &k, true);
        if (s.begin() && s.next()) {
            copy_name(s, "USER_NAME", name);
            copy_name(s, "ALIAS", alias);
            const int row_lid = get_field_i4(&s, "OLS_LID");
            const uint64_t row_cats = uint64_t(get_field_i8(&s, "OLS_CIDS")) & LABEL_CATEGORY_BITS;
            old_pid = get_field_i4(&s, "OLS_PID");
            old_label = old_pid ? int64_t(uint64_t(uint16_t(row_lid)) << 48 | row_cats) : 0;
            Record* r = new_sys_record(sys);
            set_field_i4(r, sys, "OLS_PID", pid);
            // what the statement leaves out keeps its stored value, whatever policy it
            // was stored under
            if (level) set_field_i4(r, sys, "OLS_LID", lid);
            else lid = row_lid;
            if (categories) set_field_i8(r, sys, "OLS_CIDS", int64_t(cats));
            else cats = row_cats;
            s.update(r);
        } else {
            snprintf(name, sizeof name, "%s", user);
        }
    }
    const int64_t label = int64_t(uint64_t(uint16_t(lid)) << 48 | cats);
    keep_user_undo(db, uid, old_pid, old_label, name, alias);
    cache_set_user_label(db, name, alias, pid, uint64_t(label));
    auth_session_ops->set_dbcs_policy(db, uid, label);
    send_label(db, uid, pid, label);
}

void drop_user_policy(int db, const char* user, const char* policy) {
    const int uid = existing_user(db, user);
    const int pid = existing_policy(db, policy);
    Table* sys = sys_tables[SYSTAB_USERS];
    OMVar ku = cata_i4_key(uid), kp = cata_i4_key(pid);
    CScan s(db, sys, "USER_ID", &ku, true);
    s.add_key("OLS_PID", &kp);
    if (!s.begin() || !s.next()) om_raise(ERR_LVL_ERROR, ERR_USER_NO_POLICY, user, policy);
    char name[NAME_ROOM], alias[NAME_ROOM];
    copy_name(s, "USER_NAME", name);
    copy_name(s, "ALIAS", alias);
    const int64_t old_label = int64_t(uint64_t(uint16_t(get_field_i4(&s, "OLS_LID"))) << 48 |
                                      (uint64_t(get_field_i8(&s, "OLS_CIDS")) & LABEL_CATEGORY_BITS));
    Record* r = new_sys_record(sys);
    set_field_i4(r, sys, "OLS_PID", 0);
    set_field_i4(r, sys, "OLS_LID", 0);
    set_field_i8(r, sys, "OLS_CIDS", 0);
    s.update(r);
    keep_user_undo(db, uid, pid, old_label, name, alias);
    on_policy_notify(DDL_DEL_LABEL, db, uid, pid, 0);
    send_label(db, uid, 0, 0);
}

// ---------------------------------------------------------------- tables

void add_tab_policy(int db, const char* table, const char* column, const char* policy, bool hide,
                    const char* default_label) {
    Table* t = open_rebuildable_table(db, table);
    const int pid = existing_policy(db, policy);
    if (t->ols_pid != 0) om_raise(ERR_LVL_ERROR, ERR_TAB_HAS_POLICY, table, t->ols_pid);
    int64_t label = 0;
    if (default_label) label = str_to_label(db, pid, mc_strdup(curr_mem(), default_label));
    char digits[24];
    snprintf(digits, sizeof digits, "%" PRId64, label);
    const int option = hide ? 1 : 0;
    if (t->ols_col_no < 1) {
        check_column_name(t, table, column, -1);
        rebld_tab_data_policy(t, column, t->field_num, digits, pid, option);
        return;
    }
    // The label column of an earlier policy gives way to a new last column, which may
    // take its name and then keeps its values.
    check_column_name(t, table, column, t->ols_col_no);
    remove_column_row(db, t->hdr.obj_id, t->ols_col_no);
    rebld_tab_data_policy(t, column, t->field_num - 1, digits, pid, option);
}

void del_tab_policy(int db, const char* table, const char* policy) {
    Table* t = open_rebuildable_table(db, table);
    const int pid = existing_policy(db, policy);
    PolicyRow row(db, t, pid, table, policy);
    const int col = get_field_i4(&row.s, "OLS_COL_NO");
    Table* sys = sys_tables[SYSTAB_TABLES];
    Record* r = new_sys_record(sys);
    set_field_i4(r, sys, "OLS_PID", 0);
    set_field_i4(r, sys, "OLS_COL_OPT", 1);
    row.s.update(r);
    // the column stays as an ordinary hidden BIGINT that row access no longer fills
    keep_table_undo(t, col);
    t->ols_pid = 0;
    t->ols_col_opt = 1;
    if (col >= 0 && col < t->field_num) {
        t->fields[col].ols_pid = 0;
        t->fields[col].hidden = 1;
    }
}

void alter_tab_policy(int db, const char* table, const char* policy, bool hide) {
    const int pid = existing_policy(db, policy);
    Table* t = open_rebuildable_table(db, table);
    PolicyRow row(db, t, pid, table, policy);
    const int col = get_field_i4(&row.s, "OLS_COL_NO");
    const int option = hide ? get_field_i4(&row.s, "OLS_COL_OPT") | 1 : get_field_i4(&row.s, "OLS_COL_OPT") & ~1;
    Table* sys = sys_tables[SYSTAB_TABLES];
    Record* r = new_sys_record(sys);
    set_field_i4(r, sys, "OLS_COL_OPT", option);
    row.s.update(r);
    keep_table_undo(t, col);
    t->ols_col_opt = option;
    if (col >= 0 && col < t->field_num) t->fields[col].hidden = hide ? 1 : 0;
}
