// conn_policy.cpp: the connect-policy statement: its checks on the session, then the
// change on this node or sent to the nodes it names. The lists and the trust file change
// at once: no catalog row, no notice, nothing a rollback undoes.
#include "core/cluster_facts.h"
#include "core/error.h"
#include "core/thd.h"
#include "net/trust.h"
#include "nodes/parse_nodes.h"
#include "stmt/dispatch.h"

namespace {

bool node_alive(int node) {
    const CluNode& n = clu_nodes[node];
    return n.state == NODE_STATE_ALIVE && !(n.bits & NODE_DOWN);
}

}  // namespace

void rmc_alter_conn_policy(uint32_t low, uint32_t high, const char* user, const char* database, int op, int mode,
                           bool all, int target) {
    if (target != 0 && (target < 1 || target > max_node_num || target > CLU_MAX_NODES))
        om_raise(ERR_LVL_ERROR, ERR_CLU_NOT_EXIST_NODE, target);
    // interim: the cluster transport is not built; every target must be this node, and
    // that is settled before the change, so a refused call changes nothing anywhere
    if (target != 0 && target != my_node_id) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    if (target == 0)
        for (int node = 1; node <= max_node_num && node <= CLU_MAX_NODES; node++)
            if (node != my_node_id && node_alive(node)) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    alter_conn_policy(low, high, user, database, op, mode, all);
}

void ddl_alter_connect_policy(Node* stmt) {
    auto* s = reinterpret_cast<ConnectPolicyStmt*>(stmt);
    Thd* thd = _curr_thd;
    uint32_t low = 0, high = 0;
    check_conn_policy(s->from_ip, s->to_ip, s->user, s->database, s->all != 0, thd->db_id, thd->user_id, &low, &high);
    if (s->node == 0) alter_conn_policy(low, high, s->user, s->database, s->op, s->mode, s->all != 0);
    else rmc_alter_conn_policy(low, high, s->user, s->database, s->op, s->mode, s->all != 0, s->node < 0 ? 0 : s->node);
}

void init_conn_policy_stmt() { set_stmt_handler(T_ConnectPolicyStmt, ddl_alter_connect_policy); }
