// stmt_services_defaults.cpp: the neighbours' services before their owners install them
// at start (unit tests run without them): each refuses with ERR_NO_SUPPORT, so a statement that
// needs one fails clearly and changes nothing (the encryptor registry is the default as
// it stands); and the executors of planned DML statements, refused the same way.
#include "stmt/dispatch/stmt_services.h"

#include "core/base/error.h"
#include "crypto/encryptor.h"
#include "stmt/cursor/prepared.h"

namespace {
[[noreturn]] void refuse() {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    throw_ex(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}
// The boot installs the session manager's, the catalog's, the request handler's and the
// cluster's services at start; without them (unit tests of the statements) each refuses,
// and a session holds no temporary tables.
void no_login_database(const char*, const char*, const char*) { refuse(); }
int no_session_count() { refuse(); }
void no_halt_cluster(bool, bool) { refuse(); }
bool none_held(DBC*) { return false; }
void nothing_to_close(DBC*) {}
void no_anonymous_proc(ProcDef*) { refuse(); }
void no_nodes_load() { refuse(); }
int no_session_db(uint32_t) { refuse(); }
void no_close_session(uint32_t) { refuse(); }

// The DML executors install themselves at start (init_dml_exec); without them (unit
// tests of the dispatcher) a DML plan is refused.
void no_dml(DMLNode*) { refuse(); }
void no_select(DMLNode*, bool) { refuse(); }
}  // namespace

const StmtServiceOps stmt_service_ops_default = {no_login_database, no_session_count,  no_halt_cluster,
                                                 none_held,         nothing_to_close,  has_prepares,
                                                 close_all_prepares, no_anonymous_proc, create_encryptor,
                                                 no_nodes_load,
                                                 no_session_db,      no_close_session};
const StmtServiceOps* stmt_service_ops = &stmt_service_ops_default;

const DmlExecOps dml_exec_ops_default = {no_dml, no_dml, no_dml, no_dml, no_select, no_dml, no_dml, no_dml, no_dml};
const DmlExecOps* dml_exec_ops = &dml_exec_ops_default;
