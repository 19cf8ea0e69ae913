// bldin_session.cpp: the session, output and context routines: killing transactions and
// sessions on any node (the built-in administrator in the SYSTEM database only), a
// message line sent to the client while the request runs, and session context values.
#include <string.h>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "pl/bldin/bldin.h"
#include "pl/bldin/bldin_int.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "types/session_vars.h"

namespace {

constexpr int SYSTEM_DB_ID = 1;
constexpr int ADMIN_USER_ID = 1;

// The checks every kill routine makes, in this order; the node id of a valid call.
int kill_checks(const OMVar* args) {
    Thd* t = _curr_thd;
    if (t->db_id != SYSTEM_DB_ID) om_raise2(ERR_LVL_ERROR, ERR_NEED_SYS_DB);
    if (t->user_id != ADMIN_USER_ID) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    if (arg_null(&args[0]) || arg_null(&args[1])) om_raise2(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    const int node = arg_i4(&args[0]) & 0xFFFF;
    if (node < 1 || node > clu_node_num) om_raise2(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    return node;
}

uint32_t own_session_id() {
    DBC* s = _curr_thd->session;
    return s ? uint32_t(s->session_id) : 0;
}

void kill_session_common(OMVar* args, bool trans_only) {
    const int node = kill_checks(args);
    const uint32_t sid = uint32_t(arg_i4(&args[1]));
    if (node != my_node_id) {
        if (trans_only) bldin_sys_ops->rfc_kill_session_trans(node, sid);
        else bldin_sys_ops->rfc_kill_session(node, sid);
        return;
    }
    if (own_session_id() != 0 && sid == own_session_id()) om_raise2(ERR_LVL_ERROR, ERR_SESSION_NOT_KILLABLE);
    if (trans_only) bldin_sys_ops->kill_session_trans(sid);
    else bldin_sys_ops->kill_session(sid);
}

}  // namespace

void bldin_kill_trans(OMVar* args, OMVar*) {
    const int node = kill_checks(args);
    const uint64_t tid = uint64_t(arg_i8(&args[1]));
    Thd* t = _curr_thd;
    if (node != my_node_id) {
        try {
            bldin_sys_ops->rfc_kill_root_trans(node, tid);
        } catch (OMEx1& e) {
            // that node has no root transaction of this id: the proxy this node holds
            // for it (if any) is what is left to end
            if (e.number != ERR_ROOT_TRAN_NOT_FOUND) throw;
            clear_error_record();
            bldin_sys_ops->abort_proxy_trans(node, tid);
        }
        return;
    }
    if (t->trans && t->trans->trans_id == tid) om_raise2(ERR_LVL_ERROR, ERR_TRAN_CANNOT_END);
    TransCtl* ctl = get_trans_ctl(tid);
    if (!ctl || ctl->root_nid != uint16_t(my_node_id)) om_raise2(ERR_LVL_ERROR, ERR_ROOT_TRAN_NOT_FOUND);
    kill_root_trans(ctl);
}

void bldin_kill_session(OMVar* args, OMVar*) { kill_session_common(args, false); }
void bldin_kill_session_trans(OMVar* args, OMVar*) { kill_session_common(args, true); }

void bldin_putline(OMVar* args, OMVar* result) {
    Thd* t = _curr_thd;
    DBC* s = t->session;
    if (s) {
        dbc_send(s, "M", 1);
        if (arg_null(&args[0])) {
            dbc_send_lv(s, "NULL", 4);
        } else {
            const char* text = static_cast<const char*>(var_data(&args[0]));
            const int len = int(arg_len(&args[0]));
            CharSet* db = t->db_charset ? t->db_charset : om_charset_utf8_general_ci;
            CharSet* client = s->client_charset ? s->client_charset : db;
            if (len == 0 || charset_same_ops(client, db)) {
                dbc_send_lv(s, text, uint32_t(len));
            } else {
                int out = 0;
                char* conv = strconv(curr_mem(), db, client, text, len, &out);
                dbc_send_lv(s, conv, uint32_t(out));
                mc_free(conv);
            }
        }
        s->ops->flush(s);
    }
    set_res_bool(result, true);
}

void bldin_set_context(OMVar* args, OMVar* result) {
    for (int i = 0; i < 3; i++)
        if (arg_null(&args[i]) || arg_len(&args[i]) == 0) om_raise2(ERR_LVL_ERROR, ERR_NULL_ARGUMENT);
    // an internal thread without a session has nowhere to keep the value
    if (!_curr_thd->session) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    // passed as they arrive: the context list keeps the texts byte for byte
    set_session_context(_curr_thd->session, bldin_text(&args[0]), bldin_text(&args[1]), bldin_text(&args[2]));
    set_res_bool(result, true);
}
