// label_policy.cpp: the label-security policies of a database with their levels and
// categories (SYS_POLICIES, SYS_LEVELS, SYS_CATEGORIES), the lookups by name and the
// label text, and label_sec_ops, through which the label functions of the lower floors
// reach them. The three tables have no index and nothing is cached: each lookup scans
// the database's rows of one table in the caller's transaction, so a statement sees its
// own earlier changes. Design: catalog/policies/DESIGN-audit-policies.md ("Label security").
#include <string.h>

#include "catalog/systables/cscan.h"
#include "catalog/systables/ids.h"
#include "catalog/policies/labels.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/security/security.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"

namespace {

constexpr int OT_POLICY = 23;
constexpr int MODI_DDL_DROP = 10;

// One scan of a policy table: DB_ID = db, then the first key (an id or a name) and an
// optional second one.
struct RowScan {
    // The keys are declared before the scan because members are built in declaration order and the
    // scan's constructor takes &k1.
    OMVar k1{}, k2{};
    CScan s;
    // Keys on an integer column, and on a name as well when col2 is given; with a null col2 the
    // name is ignored. A null name is searched as an empty one.
    RowScan(int db, int pos, const char* col, int id, const char* col2, const char* name, bool for_update)
        : k1(cata_i4_key(id)), s(db, sys_tables[pos], col, &k1, for_update) {
        if (col2) {
            var_set_bytes(&k2, name ? name : "", uint32_t(name ? strlen(name) : 0));
            s.add_key(col2, &k2);
            // Relies on the scan being done with the key's bytes once add_key returns; the
            // constructor below relies on the same for k1.
            var_clear(&k2);
        }
    }
    RowScan(int db, int pos, const char* col, const char* name, bool for_update)
        : k1(name_key(name)), s(db, sys_tables[pos], col, &k1, for_update) {
        var_clear(&k1);
    }
    static OMVar name_key(const char* name) {
        OMVar k{};
        var_set_bytes(&k, name ? name : "", uint32_t(name ? strlen(name) : 0));
        return k;
    }
    // Leaves the scan on the first match, so the caller can read, update or remove that row. A
    // scan that cannot begin and one without rows both give false, which callers take as "not
    // found".
    bool first() { return s.begin() && s.next(); }
};

Table* systab(int pos) { return sys_tables[pos]; }

int policy_id_of(int db, const char* name) {
    RowScan r(db, SYSTAB_POLICIES, "POLICY_NAME", name, false);
    return r.first() ? get_field_i4(&r.s, "POLICY_ID") : 0;
}

// A policy that must exist: its id, else 297 naming it.
int existing_policy(int db, const char* name) {
    int id = get_policy_id(db, name);
    if (id < 1) om_raise(ERR_LVL_ERROR, ERR_POLICY_NOT_EXIST, name);
    return id;
}

// The "none" value differs: 0 for a policy, but -1 for a level or category, since 0 is a valid
// level number and category id.
bool check_exist_policy(int db, const char* name) { return get_policy_id(db, name) != 0; }
bool check_exist_level(int db, int pid, const char* name) { return get_level_id(db, pid, name) != -1; }
bool check_exist_category(int db, int pid, const char* name) { return get_cate_id(db, pid, name) != -1; }

// Inserts a level or category row: DB_ID, PID, the id column and NAME.
void insert_member(int db, int pos, int pid, const char* id_col, int id, const char* name) {
    // Checks nothing itself: the callers must already have refused a duplicate name or id.
    Table* t = systab(pos);
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "PID", pid);
    set_field_i4(r, t, id_col, id);
    set_field_str(r, t, "NAME", name);
    insert_table_row(t, r, 0);
}

// Sets NAME of the current row of a scan.
void rename_row(CScan& s, int pos, const char* col, const char* name) {
    // The record carries the name column alone, so the row's ids stay as they are. The scan must
    // have been opened for update and stand on the row.
    Table* t = systab(pos);
    Record* r = new_sys_record(t);
    set_field_str(r, t, col, name);
    s.update(r);
}

void delete_members(int db, int pos, int pid) {
    RowScan r(db, pos, "PID", pid, nullptr, nullptr, true);
    if (r.s.begin())
        while (r.s.next()) r.s.remove();
}

// Example: for "secret:a,b" with level number 5 and category ids 0 and 3, b is looked up before a,
// and the label is 5 << 48 | 1 | 8, that is 0x0005000000000009.
int64_t text_to_label(int db, int pid, char* text) {
    char* level = nullptr;
    // The literal standing in for a null text is never written to: without a ':' or a ',' nothing
    // is split, and the label comes out as 0.
    char* cats = text ? text : const_cast<char*>("");
    // Only the first ':' splits; a later one stays part of a category name. Without a ':' the
    // level stays null and bits 48 to 63 stay 0.
    if (char* colon = strchr(cats, ':')) {
        *colon = 0;
        level = cats;
        cats = colon + 1;
    }
    // Names are looked up from the last written to the first, so an error names the last
    // unknown one; a piece after the last comma counts only when it is not empty.
    List* names = nullptr;
    char* p = cats;
    // An empty piece before a comma is kept and looked up like a name: "a,,b" asks for a category
    // with an empty name, while "a," asks for a alone.
    for (char* comma; (comma = strchr(p, ',')) != nullptr; p = comma + 1) {
        *comma = 0;
        names = lcons(p, names);
    }
    if (*p) names = lcons(p, names);
    uint64_t label = 0;
    if (level) {
        int lid = get_level_id(db, pid, level);
        if (lid == -1) om_raise(ERR_LVL_ERROR, ERR_PLEVEL_NOT_EXIST, level);
        // Level 30000 is 0x7530 and gives 0x7530000000000000, so the top bit stays clear and the
        // signed result is not negative.
        label = uint64_t(uint32_t(lid)) << 48;
    }
    foreach (c, names) {
        const char* name = static_cast<const char*>(lfirst(c));
        int cid = get_cate_id(db, pid, name);
        if (cid == -1) om_raise(ERR_LVL_ERROR, ERR_PCATA_NOT_EXIST, name);
        // The modulo keeps the shift below the word's width. A category written twice sets the
        // same bit again and changes nothing.
        label |= uint64_t(1) << (uint32_t(cid) % 64);
    }
    return int64_t(label);
}

// Null when the policy has no level of that number. The text comes straight from get_field_str and
// is the caller's to free.
char* level_name(int db, int pid, int lid) {
    RowScan r(db, SYSTAB_LEVELS, "PID", pid, nullptr, nullptr, false);
    OMVar k = cata_i4_key(lid);
    r.s.add_key("LID", &k);
    if (!r.first()) return nullptr;
    return get_field_str(&r.s, "NAME");
}

// The callback runs while the scan is open, in scan order rather than by id. Its name is freed
// right after the call, so a callback that needs it later must copy it.
void each_category(int db, int pid, void (*fn)(void*, int, const char*), void* arg) {
    RowScan r(db, SYSTAB_CATEGORIES, "PID", pid, nullptr, nullptr, false);
    if (!r.s.begin()) return;
    while (r.s.next()) {
        char* name = get_field_str(&r.s, "NAME");
        fn(arg, get_field_i4(&r.s, "CID"), name ? name : "");
        if (name) mc_free(name);
    }
}

}  // namespace

const LabelSecOps label_sec_ops_default = {policy_id_of, text_to_label, level_name, each_category};
// The pointer itself is not const, so the label functions can be pointed at another table of
// operations.
const LabelSecOps* label_sec_ops = &label_sec_ops_default;

// Names are matched within one policy, so two policies may each have a level of the same name with
// different numbers.
int get_level_id(int db, int policy_id, const char* name) {
    RowScan r(db, SYSTAB_LEVELS, "PID", policy_id, "NAME", name, false);
    return r.first() ? get_field_i4(&r.s, "LID") : -1;
}

int get_cate_id(int db, int policy_id, const char* name) {
    RowScan r(db, SYSTAB_CATEGORIES, "PID", policy_id, "NAME", name, false);
    return r.first() ? get_field_i4(&r.s, "CID") : -1;
}

// The id must be a real one: rows without a policy hold 0 and would match it. The block closes the
// users' scan before the tables' scan opens.
bool policy_in_use(int db, int policy_id) {
    {
        RowScan users(db, SYSTAB_USERS, "OLS_PID", policy_id, nullptr, nullptr, false);
        if (users.first()) return true;
    }
    RowScan tables(db, SYSTAB_TABLES, "OLS_PID", policy_id, nullptr, nullptr, false);
    return tables.first();
}

void create_policy(int db, const char* name) {
    // Checked before alloc_oid, so a refused name uses up no id.
    if (check_exist_policy(db, name)) om_raise(ERR_LVL_ERROR, ERR_POLICY_EXIST, name);
    int id = alloc_oid(db);
    Table* t = systab(SYSTAB_POLICIES);
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "POLICY_ID", id);
    set_field_str(r, t, "POLICY_NAME", name);
    insert_table_row(t, r, 0);
}

void rename_policy(int db, const char* old_name, const char* new_name) {
    // Renaming a policy to its own name is refused too, because this lookup finds the policy
    // itself. Users and tables refer to the id, so a rename does not touch them.
    if (check_exist_policy(db, new_name)) om_raise(ERR_LVL_ERROR, ERR_POLICY_EXIST, new_name);
    RowScan r(db, SYSTAB_POLICIES, "POLICY_NAME", old_name, true);
    if (!r.first()) om_raise(ERR_LVL_ERROR, ERR_POLICY_NOT_EXIST, old_name);
    rename_row(r.s, SYSTAB_POLICIES, "POLICY_NAME", new_name);
}

void drop_policy(int db, const char* name) {
    Thd* thd = _curr_thd;
    if (!sys_check_auth(db, thd->user_id, 0, 0, 0, 0, AUTH_OP_POLICY)) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    RowScan r(db, SYSTAB_POLICIES, "POLICY_NAME", name, true);
    if (!r.first()) om_raise(ERR_LVL_ERROR, ERR_POLICY_NOT_EXIST, name);
    // Read before the row is removed, since the members' deletion and the log entry below still
    // need the id.
    const int id = get_field_i4(&r.s, "POLICY_ID");
    if (policy_in_use(db, id)) om_raise(ERR_LVL_ERROR, ERR_DROP_USER_PLEVEL, name);
    r.s.remove();
    delete_members(db, SYSTAB_LEVELS, id);
    delete_members(db, SYSTAB_CATEGORIES, id);
    if (ddl_captured(db, thd->schema_id))
        table_chg_ops->modi_send_ddl(MODI_DDL_DROP, thd->db_id, thd->schema_id, OT_POLICY, id,
                                     thd->cur_sql ? thd->cur_sql : "");
}

void add_policy_level(int db, const char* policy, const char* level, int number) {
    const int pid = existing_policy(db, policy);
    if (check_exist_level(db, pid, level)) om_raise(ERR_LVL_ERROR, ERR_PLEVEL_EXIST, level);
    {
        // A label stores the number, not the name: with two levels of one number, level_name could
        // not tell them apart.
        RowScan r(db, SYSTAB_LEVELS, "PID", pid, nullptr, nullptr, false);
        OMVar k = cata_i4_key(number);
        r.s.add_key("LID", &k);
        if (r.first()) om_raise(ERR_LVL_ERROR, ERR_SEC_LEVEL_EXISTS, number);
    }
    insert_member(db, SYSTAB_LEVELS, pid, "LID", number, level);
}

// Labels already given out stay valid, as they hold the level's number, which does not change.
void rename_level(int db, const char* policy, const char* old_name, const char* new_name) {
    const int pid = existing_policy(db, policy);
    if (check_exist_level(db, pid, new_name)) om_raise(ERR_LVL_ERROR, ERR_PLEVEL_EXIST, new_name);
    RowScan r(db, SYSTAB_LEVELS, "PID", pid, "NAME", old_name, true);
    if (!r.first()) om_raise(ERR_LVL_ERROR, ERR_PLEVEL_NOT_EXIST, old_name);
    rename_row(r.s, SYSTAB_LEVELS, "NAME", new_name);
}

void drop_policy_level(int db, const char* policy, const char* level) {
    const int pid = existing_policy(db, policy);
    // The test is on the whole policy: while a user or table is under it, even a level that no
    // label uses cannot be dropped.
    if (policy_in_use(db, pid)) om_raise(ERR_LVL_ERROR, ERR_DROP_USER_PLEVEL, policy);
    RowScan r(db, SYSTAB_LEVELS, "PID", pid, "NAME", level, true);
    if (!r.first()) om_raise(ERR_LVL_ERROR, ERR_PLEVEL_NOT_EXIST, level);
    r.s.remove();
}

void add_policy_category(int db, const char* policy, const char* category) {
    const int pid = existing_policy(db, policy);
    if (check_exist_category(db, pid, category)) om_raise(ERR_LVL_ERROR, ERR_PCATA_EXIST, category);
    // One bit per id in use. With ids 0, 1 and 3 taken, used is 1011 in binary and the search
    // below stops at 2.
    uint64_t used = 0;
    {
        RowScan r(db, SYSTAB_CATEGORIES, "PID", pid, nullptr, nullptr, false);
        if (r.s.begin())
            while (r.s.next()) used |= uint64_t(1) << (uint32_t(get_field_i4(&r.s, "CID")) % 64);
    }
    // The bound is tested first, so the shift never reaches 64. With 0 to 47 all taken the search
    // stops at 48, which is refused.
    int id = 0;
    while (id < 64 && (used >> id & 1)) id++;
    if (id > LABEL_CATEGORY_MAX) om_raise2(ERR_LVL_ERROR, ERR_DODEV_PCATA);
    insert_member(db, SYSTAB_CATEGORIES, pid, "CID", id, category);
}

// The id stays, so labels that hold this category's bit now show it under the new name.
void rename_category(int db, const char* policy, const char* old_name, const char* new_name) {
    const int pid = existing_policy(db, policy);
    if (check_exist_category(db, pid, new_name)) om_raise(ERR_LVL_ERROR, ERR_PCATA_EXIST, new_name);
    RowScan r(db, SYSTAB_CATEGORIES, "PID", pid, "NAME", old_name, true);
    if (!r.first()) om_raise(ERR_LVL_ERROR, ERR_PCATA_NOT_EXIST, old_name);
    rename_row(r.s, SYSTAB_CATEGORIES, "NAME", new_name);
}

void drop_policy_category(int db, const char* policy, const char* category) {
    const int pid = existing_policy(db, policy);
    // The id becomes free for the next category added. If a user's label still had the bit, that
    // user would silently hold the new category.
    if (policy_in_use(db, pid)) om_raise(ERR_LVL_ERROR, ERR_DROP_USED_PCATE, policy);
    RowScan r(db, SYSTAB_CATEGORIES, "PID", pid, "NAME", category, true);
    if (!r.first()) om_raise(ERR_LVL_ERROR, ERR_PCATA_NOT_EXIST, category);
    r.s.remove();
}
