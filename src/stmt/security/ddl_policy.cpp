// ddl_policy.cpp: the label-security statements, each in the DDL frame: CREATE POLICY
// and ALTER POLICY (a policy with its levels and categories), ALTER USER POLICY (a
// user's label) and ALTER TABLE POLICY (a table's label column). All of them need the
// policy right and hold the database's security lock to the end of their transaction,
// so that no policy is dropped or changed under a label being given. Design:
// stmt/security/DESIGN-security.md ("Label policies").
#include <stdint.h>

#include "catalog/policies/labels.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/systables/script.h"
#include "catalog/security/security.h"
#include "catalog/cache/listeners.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/tables/table_open.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "stmt/ddl/ddl.h"
#include "stmt/security/ddl_auth.h"
#include "txn/lock/lock.h"

namespace {

// Each statement enters through one of the four functions at the end, which hand a body to
// ddl_run. A body casts its node, writes the audit record, passes policy_gate, has the catalog do
// the work and finally calls capture. The audit call comes before the gate, so it is made for a
// statement the gate then refuses too. The table statement also checks its target after the gate
// and works under the owner's identity.
constexpr int AUDIT_CLS_USER_POLICY = 23, AUDIT_CLS_TAB_POLICY = 24;
constexpr int OT_TABLE = 5, OT_POLICY = 23, OT_USER_POLICY = 24, OT_TAB_POLICY = 25;
constexpr int MODI_DDL_SECURITY = 16;  // the change-capture kind of a security change

// The values are matched against PolicyMember::action, so they must agree with whatever fills that
// field. ALTER POLICY acts on all seven, CREATE POLICY only on the two that add.
enum MemberKind : int {
    PM_RENAME = 1,
    PM_ADD_LEVEL = 2,
    PM_RENAME_LEVEL = 3,
    PM_ADD_CATEGORY = 4,
    PM_RENAME_CATEGORY = 5,
    PM_DROP_CATEGORY = 6,
    PM_DROP_LEVEL = 7,
};

// Lets an omitted name go on as an empty string instead of a null pointer.
const char* text(const char* s) { return s ? s : ""; }

// The policy right, then the security lock (no time-out, held to the transaction's end).
void policy_gate(int db) {
    // The right comes first, so a user without it never queues for the exclusive lock.
    ddl_check_auth(db, 0, 0, 0, 0, AUTH_OP_POLICY);
    // The cast through uint32_t keeps a negative id from sign-extending over the lock-class bits:
    // -1 fills only the low 32 bits, not all 64.
    if (glock(DDL_LOCK_SEC | uint64_t(uint32_t(db)), LOCK_X, -1) == 0) om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
}

// Called last in each body, so a statement that raised earlier is not sent. The text sent is the
// whole current statement, not its single members.
void capture(int db, int schema, int obj_type) {
    Thd* thd = _curr_thd;
    if (ddl_captured(db, schema))
        table_chg_ops->modi_send_ddl(MODI_DDL_SECURITY, db, schema, obj_type, 0, text(thd->cur_sql));
}

void add_level(int db, const char* policy, const PolicyMember* m) {
    // One unsigned comparison refuses both ends of the range: -1 becomes 4294967295 and fails like
    // any value above LABEL_LEVEL_MAX, while 0 and the maximum itself pass.
    if (uint32_t(m->level_value) > uint32_t(LABEL_LEVEL_MAX)) om_raise2(ERR_LVL_ERROR, ERR_SEC_LEVEL_RANGE);
    add_policy_level(db, policy, text(m->level), m->level_value);
}

void create_policy_body(Node* node) {
    auto* s = stmt_cast<CreatePolicyStmt>(node);
    Thd* thd = _curr_thd;
    const int db = thd->db_id;
    const char* name = text(s->name);
    ddl_audit(AUDIT_CLS_POLICY, 0, 0, name, OT_POLICY, DDL_OP_CREATE);
    policy_gate(db);
    // The policy has to exist before the loop, since levels and categories are attached to it by
    // name.
    create_policy(db, name);
    foreach (c, s->members) {
        auto* m = static_cast<PolicyMember*>(lfirst(c));
        if (m->action == PM_ADD_LEVEL) add_level(db, name, m);
        else if (m->action == PM_ADD_CATEGORY) add_policy_category(db, name, text(m->category));
    }
    // The user's id serves as the schema id, because a user's own schema carries the same id.
    capture(db, thd->user_id, OT_POLICY);
}

void alter_policy_body(Node* node) {
    auto* s = stmt_cast<AlterPolicyStmt>(node);
    Thd* thd = _curr_thd;
    const int db = thd->db_id;
    const char* name = text(s->name);
    ddl_audit(AUDIT_CLS_POLICY, 0, 0, name, OT_POLICY, DDL_OP_ALTER);
    policy_gate(db);
    // Members are applied one by one in list order, so a later one works on what the earlier ones
    // left.
    foreach (c, s->members) {
        auto* m = static_cast<PolicyMember*>(lfirst(c));
        switch (m->action) {
        case PM_RENAME: rename_policy(db, name, text(m->new_name)); break;
        case PM_ADD_LEVEL: add_level(db, name, m); break;
        case PM_RENAME_LEVEL: rename_level(db, name, text(m->level), text(m->level_new_name)); break;
        case PM_ADD_CATEGORY: add_policy_category(db, name, text(m->category)); break;
        case PM_RENAME_CATEGORY: rename_category(db, name, text(m->category), text(m->category_new_name)); break;
        case PM_DROP_CATEGORY: drop_policy_category(db, name, text(m->category)); break;
        case PM_DROP_LEVEL: drop_policy_level(db, name, text(m->level)); break;
        // An unknown kind is passed over without an error.
        default: break;
        }
    }
    capture(db, thd->user_id, OT_POLICY);
}

void user_policy_body(Node* node) {
    auto* s = stmt_cast<AlterUserPolicyStmt>(node);
    Thd* thd = _curr_thd;
    const int db = thd->db_id;
    ddl_audit(AUDIT_CLS_USER_POLICY, 0, 0, text(s->user), OT_USER_POLICY, DDL_OP_ALTER);
    policy_gate(db);
    // Only action 4 removes the user's label; every other value sets it, with level and categories
    // passed on as parsed.
    if (s->action == 4) drop_user_policy(db, text(s->user), text(s->policy));
    else set_user_policy(db, text(s->user), text(s->policy), s->level, s->categories);
    capture(db, thd->user_id, OT_USER_POLICY);
}

void table_policy_body(Node* node) {
    auto* s = stmt_cast<AlterTabPolicyStmt>(node);
    Thd* thd = _curr_thd;
    const int db = thd->db_id;
    const char* table = text(s->table);
    ddl_audit(AUDIT_CLS_TAB_POLICY, 0, 0, table, OT_TAB_POLICY, DDL_OP_ALTER);
    policy_gate(db);
    ObjInfo o = get_obj_info(db, -1, table);
    // The type is tested first, so a name that resolves to something other than a table is
    // reported as a missing table.
    if (o.type != OT_TABLE) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, table);
    if (o.is_sys) om_raise(ERR_LVL_ERROR, ERR_SYS_TABLE_ADD_PART, table);
    if (using_table(db, o.obj_id)) om_raise(ERR_LVL_ERROR, ERR_ALTER_TABLE_IN_USE, table);
    // the catalog work runs as the table's owner in its schema
    ThdIdentityScope as_owner(db, o.schema_id, o.owner_id);
    // Dependent objects are closed before the switch below changes the table under them.
    close_depend_objs(db, OT_TABLE, o.obj_id, -1, true, true, 0);
    const char* name = table;
    switch (s->action) {
    case 1: add_tab_policy(db, name, text(s->column), text(s->name), s->hide != 0, s->label); break;
    case 2: alter_tab_policy(db, name, text(s->name), s->hide != 0); break;
    case 3: del_tab_policy(db, name, text(s->name)); break;
    default: break;
    }
    (void)ddl_notify(db, o.obj_id, DDL_ALTER_OBJ, 1, nullptr);
    // Still inside as_owner, which lasts to the end of the body.
    capture(db, thd->user_id, OT_TAB_POLICY);
}

}  // namespace

// The node arrives untyped and its body casts it, so each entry must stay paired with the body for
// its own statement type.
void ddl_cre_policy(Node* stmt) { ddl_run(create_policy_body, stmt); }
void ddl_alt_policy(Node* stmt) { ddl_run(alter_policy_body, stmt); }
void ddl_set_user_policy(Node* stmt) { ddl_run(user_policy_body, stmt); }
void ddl_set_tab_policy(Node* stmt) { ddl_run(table_policy_body, stmt); }
