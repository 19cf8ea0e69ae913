// set_show.cpp: SET and SHOW of variables and the SYS_VARS rows. A name is a session
// parameter first; a plain SET or a SHOW of any other name goes on to the settings.
#include "stmt/set_show.h"

#include <string.h>
#include <strings.h>

#include "catalog/setup_view.h"
#include "core/error.h"
#include "core/session.h"
#include "core/setup.h"
#include "core/version.h"
#include "types/seams/catalog_lookups.h"
#include "types/show_answer.h"

namespace {
int refuse_set(DBC*, const char*, char*, bool) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
int refuse_show(DBC*, const char*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
void no_rows(MemCtx*, List**) {}

constexpr int SYSTEM_DB = 1;
constexpr long long DBA_PRIVS = 0x7FFFFF;
}  // namespace

const SessParamOps sess_param_ops_default = {refuse_set, refuse_show, no_rows};
const SessParamOps* sess_param_ops = &sess_param_ops_default;

void set_variable(DBC* dbc, const char* name, char* value) {
    if (sess_param_ops->set_builtin(dbc, name, value, true)) return;
    // A setting changes the whole server: only from the system database, and only by an
    // administrator.
    if (dbc->db_id != SYSTEM_DB) om_raise(ERR_LVL_ERROR, ERR_SYSVAR_CANNOT_MODIFY, name);
    long long mask = DBA_PRIVS;
    if (!check_auth(dbc->db_id, dbc->curr_user_id, 0, 0, &mask)) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    if (!modify_setup(name, value ? value : "")) om_raise(ERR_LVL_ERROR, ERR_SESSION_VAR, name);
}

void show_variable(DBC* dbc, const char* name) {
    if (sess_param_ops->show_builtin(dbc, name)) return;
    // interim: the server variables wait for their owner; the server's own version is
    // the one of them answered here
    if (strcasecmp(name, "VERSION") == 0) {
        send_str_var(dbc, name, SV_BANNER);
        return;
    }
    if (show_setup(dbc, name)) return;
    om_raise(ERR_LVL_ERROR, ERR_SESSION_VAR, name);
}

void sys_vars_rows_maker(MemCtx* mem, List** rows) {
    append_setup_rows(mem, rows);
    // interim: the server variables' rows wait for their owner
    sess_param_ops->append_rows(mem, rows);
}
