// table_ops_defaults.cpp: the default tables through which the tables and table-rows
// floors reach the catalogs above them (domains, sequences, triggers, row policies,
// encryptors, the session's quota) and the analysis: filled here, where every floor of
// the catalog is in view, so that no floor below includes one above. What the analysis
// and the installers above the catalog fill is refused until they do, so nothing
// pretends to have happened.
#include <string.h>

#include "catalog/policies/vpd_policy.h"
#include "catalog/registry/table_chg_ops.h"
#include "catalog/schema_objects/domain.h"
#include "catalog/schema_objects/sequence.h"
#include "catalog/security/auth_cache.h"
#include "catalog/stored_code/trigger.h"
#include "catalog/table_ddl/table_create.h"
#include "catalog/tables/table_load.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "crypto/encryptor.h"
#include "storage/table/table_cons.h"

namespace {

// Default expressions and partition bounds are compiled by the analysis, which installs
// its own at start (install_stored_text_ops); without it (unit tests of the catalog) a
// table that has them cannot load.
Eval* refuse_default(MemCtx*, const char*, TType*, int32_t) {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
OMVar* refuse_parti_key(Table*, const int32_t*, int, const char*, MemCtx*) {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}

void no_service() { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
// Schema creation, the grants' owner change and the modify log's sender
// (tools/modi_send.h) are installed at start; without them (unit tests of the catalog)
// each is refused.
int no_create_schema(int, const char*, int) {
    no_service();
    return 0;
}
void no_acl_chg(int, int, int, int, int) { no_service(); }
void no_modi_ddl(int, int, int, int, int, const char*) { no_service(); }

// The registry's encryptors: a name it does not hold finds none (0).
int encryptor_by_name(int, const char* name) { return name ? get_encryptor_id(name, int(strlen(name))) : 0; }
bool encryptor_known(int, int id) { return id == 0 || (id >= 1 && id <= encryptor_count()); }
// The session's copy of the user's quota block decides: login takes it from the user
// cache and ALTER USER rewrites it in every open session of the user, so a changed quota
// holds at once. A quota of 0 is none; -1 (no limit) and any size allow temporary tables.
// The server's own threads have no client session and are never limited.
bool session_temp_quota(int, int) {
    const DBC* s = _curr_thd ? _curr_thd->session : nullptr;
    return s == nullptr || s->quota[QUOTA_TEMP_SPACE] != 0;
}

}  // namespace

const TableLoadOps table_load_ops_default = {
    refuse_default,        make_check_val,           plain_index_keys,  refuse_parti_key,
    seq_temp_from_row,     make_table_constraint,    get_domain,        load_table_triggers,
    load_obj_vpd_policies, close_table_vpd_policies, seq_release_serial};
const TableLoadOps* table_load_ops = &table_load_ops_default;

const TableChgOps table_chg_ops_default = {no_create_schema, no_acl_chg, no_modi_ddl, cata_drop_serial};
const TableChgOps* table_chg_ops = &table_chg_ops_default;

const TableCreateOps table_create_ops_default = {seq_create_serial, encryptor_by_name, encryptor_known,
                                                 session_temp_quota, seq_temp_for_table};
const TableCreateOps* table_create_ops = &table_create_ops_default;
