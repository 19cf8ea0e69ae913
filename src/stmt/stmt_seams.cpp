// stmt_seams.cpp: init_stmt_seams, which installs the statement layer's handlers and row
// makers and its cursor-read seam into the executor: the base tables a cursor stands on
// (WHERE CURRENT OF), the columns of the row a procedural cursor stands on and the cursor a
// statement names; and init_ddl_handlers, which registers the handlers of every DDL part.
#include "exec/expr/cursor_read.h"

#include "core/base/error.h"
#include "core/base/thd.h"
#include "catalog/systables/script.h"
#include "nodes/eval_nodes.h"
#include "nodes/explain_text.h"
#include "nodes/nodes.h"
#include "stmt/cursor/cursor.h"
#include "stmt/cursor/exec_routine.h"
#include "stmt/cursor/prepared.h"
#include "stmt/ddl/ddl.h"
#include "stmt/ddl/vocable_stmt.h"
#include "stmt/dispatch/dispatch.h"
#include "stmt/dispatch/explain.h"
#include "stmt/dispatch/sys_info.h"
#include "stmt/dml/dml_exec.h"
#include "stmt/objects/ddl_objects.h"
#include "stmt/security/ddl_auth.h"
#include "stmt/security/policy_eval.h"
#include "stmt/stmt_init.h"
#include "stmt/tables/ddl_alter.h"
#include "stmt/tables/ddl_index.h"
#include "stmt/tables/ddl_parti.h"
#include "stmt/tables/ddl_table.h"
#include "txn/trans.h"

namespace {
// Table tab_index of the cursor's position list and the constant holding the ROWID of the
// row it stands on (NULL while it stands on none).
bool cursor_pos_table(Cursor* c, int tab_index, Table** table, Eval** rowid) {
    if (!c || tab_index < 0 || tab_index >= c->n_pos_tabs) return false;
    *table = c->pos_tabs[tab_index];
    *rowid = c->pos_rowids[tab_index];
    return true;
}
Cursor* named_current_of(const char* name) {
    Thd* thd = _curr_thd;
    return current_of_cursor(thd ? thd->session : nullptr, name);
}
// A procedural cursor value holds the cursor's generation: a closed cursor is found no
// more. Its row is the one its last FETCH delivered (cur_row 1), kept in its cells.
const OMVar* cursor_row_column(const OMVar* value, int n) {
    Thd* thd = _curr_thd;
    if (!thd || !thd->session || !value) return nullptr;
    Cursor* c = find_cursor_gen(thd->session, uint64_t(value->val.i8));
    if (!c || !c->is_open || c->cur_row != 1 || !c->row_values || n < 0 || n >= c->n_targets) return nullptr;
    return &c->row_values[n];
}

const CursorReadOps stmt_cursor_read_ops = {cursor_pos_table, cursor_row_column, named_current_of};
}  // namespace

void init_ddl_handlers() {
    set_stmt_handler(T_DropStmt, ddl_drop_obj);
    set_stmt_handler(T_EnableStmt, ddl_enable);
    set_stmt_handler(T_TruncateStmt, ddl_truncate_table);
    set_stmt_handler(T_IndexStmt, ddl_cre_index);
    set_stmt_handler(T_ReindexStmt, ddl_reindex);
    set_stmt_handler(T_AlterIndexStmt, ddl_alter_index);
    set_stmt_handler(T_CreateTabStmt, ddl_create_table);
    set_stmt_handler(T_AlterTableStmt, ddl_alter_table);
    install_auto_parti();
    set_stmt_handler(T_RenameStmt, ddl_rename);
    set_stmt_handler(T_ViewStmt, ddl_cre_view);
    set_stmt_handler(T_RecompileStmt, ddl_recompile);
    init_proc_ddl();
    init_pack_ddl();
    init_udt_ddl();
    init_trig_ddl();
    set_stmt_handler(T_CreateDomainStmt, ddl_create_domain);
    set_stmt_handler(T_AlterDomainStmt, ddl_alter_domain);
    set_stmt_handler(T_DropDomainStmt, ddl_drop_domain);
    set_stmt_handler(T_CreateSeqStmt, ddl_cre_sequence);
    set_stmt_handler(T_AlterSeqStmt, ddl_alt_sequence);
    set_stmt_handler(T_CreateUserStmt, ddl_cre_user);
    set_stmt_handler(T_AlterUserStmt, ddl_alt_user);
    set_stmt_handler(T_CreateRoleStmt, ddl_cre_role);
    set_stmt_handler(T_AlterRoleStmt, ddl_alt_role);
    set_stmt_handler(T_ChangeACLStmt, ddl_grant);
    set_stmt_handler(T_ChangeAttrACLStmt, ddl_field_grant);
    set_stmt_handler(T_CreateSchemaStmt, ddl_cre_schema);
    set_stmt_handler(T_AlterSchemaStmt, ddl_alter_schema);
    set_stmt_handler(T_CommentStmt, ddl_comment);
    set_stmt_handler(T_CreateDirStmt, ddl_cre_dir);
    set_stmt_handler(T_DropDirStmt, ddl_drop_dir);
    set_stmt_handler(T_ShowDirStmt, ddl_show_dir);
    set_stmt_handler(T_CreateSynonymStmt, ddl_cre_synonym);
    set_stmt_handler(T_AuditStmt, ddl_audit);
    set_stmt_handler(T_CreatePolicyStmt, ddl_cre_policy);
    set_stmt_handler(T_AlterPolicyStmt, ddl_alt_policy);
    set_stmt_handler(T_AlterUserPolicyStmt, ddl_set_user_policy);
    set_stmt_handler(T_AlterTabPolicyStmt, ddl_set_tab_policy);
    set_stmt_handler(T_DropSessionStmt, ddl_kill_session);
    set_stmt_handler(T_AbortSessionStmt, ddl_abort_session);
    set_stmt_handler(T_EncryptStmt, ddl_encrypt);
    set_stmt_handler(T_FlashBackStmt, ddl_flashback_table);
    set_stmt_handler(T_CreatedbStmt, ddl_cre_db);
    set_stmt_handler(T_AlterdbStmt, ddl_alter_db);
    set_stmt_handler(T_CreatespacStmt, ddl_cre_space);
    set_stmt_handler(T_AlterspacStmt, ddl_alt_space);
    script_sql_ops = &stmt_script_sql_ops;
    static const TransTempTableOps temp_ops = {empty_on_commit_tables};
    trans_temp_ops = &temp_ops;
}

void init_stmt_seams() {
    cursor_read_ops = &stmt_cursor_read_ops;
    reg_sys_info_makers();
    init_ddl_handlers();
    init_dml_exec();
    init_cursor_handlers();
    init_exec_routine_handlers();
    verb_sublink_plan = explain_sublink_plan;
    init_prepare_handlers();
    init_vocable_handlers();
    install_policy_eval();
}
