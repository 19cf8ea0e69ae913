// conn_policy.cpp: the connect-policy statement: its checks on the session, then the
// change on this node or sent to the nodes it names. The lists and the trust file change
// at once: no catalog row, no notice, nothing a rollback undoes. The sender to other
// nodes (rmc_alter_conn_policy) is the cluster's (cluster/services/cat_calls.cpp).
#include "core/base/error.h"
#include "core/base/thd.h"
#include "net/trust.h"
#include "nodes/parse_nodes.h"
#include "stmt/dispatch/dispatch.h"

void ddl_alter_connect_policy(Node* stmt) {
    auto* s = stmt_cast<ConnectPolicyStmt>(stmt);
    Thd* thd = _curr_thd;
    uint32_t low = 0, high = 0;
    check_conn_policy(s->from_ip, s->to_ip, s->user, s->database, s->all != 0, thd->db_id, thd->user_id, &low, &high);
    if (s->node == 0) alter_conn_policy(low, high, s->user, s->database, s->op, s->mode, s->all != 0);
    else rmc_alter_conn_policy(low, high, s->user, s->database, s->op, s->mode, s->all != 0, s->node < 0 ? 0 : s->node);
}

void init_conn_policy_stmt() { set_stmt_handler(T_ConnectPolicyStmt, ddl_alter_connect_policy); }
