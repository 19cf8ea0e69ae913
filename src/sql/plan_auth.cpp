// plan_auth.cpp: the privilege check of an analysed statement and the privilege trees of
// stored objects. Only the administrator and the internal user pass for now.
#include "sql/plan_auth.h"

#include "catalog/security.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/thd.h"

void check_access_auth(Query*) {
    Thd* thd = _curr_thd;
    int user = thd ? thd->user_id : 0;
    // interim: the per-object walk; only the administrator and the internal user pass
    if (user == SYS_USER_SYSDBA || user == SYS_USER_INTERNAL) return;
    om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
}

AuthChk* collect_access_auth(MemCtx*, Query*) {
    // interim: the collection of stored objects' privilege trees
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}

AuthChk* collect_expr_auth(MemCtx*, Expr*, int) {
    // interim: the collection of stored objects' privilege trees
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}

bool eval_auth_chk(const AuthChk* tree, int db, int user) {
    for (const AuthChk* n = tree; n; n = n->node.right) {
        if (n->op == AUTH_CHK_AND) {
            if (!eval_auth_chk(n->node.left, db, user)) return false;
        } else if (n->op == AUTH_CHK_OR) {
            if (eval_auth_chk(n->node.left, db, user)) return true;
        } else
            return sys_check_auth(db, user, n->leaf.object_id, n->leaf.schema_id, n->leaf.owner_id,
                                  int8_t(n->leaf.kind), n->op);
    }
    return true;
}
