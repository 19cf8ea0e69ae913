// cata_lookup_defaults.cpp: the catalog lookups the lower floors reach through their seam:
// the database descriptor from the registry (catalog/schema_objects/databases.h), a schema's name from
// the cache or its row, a user's name, the privilege tests and role membership from the
// security catalog; the node folders refuse with ERR_NO_SUPPORT until the cluster layer installs
// its own (never "not found", which callers would take as an answer).
#include "types/seams/catalog_lookups.h"

#include "catalog/cache/cata_cache.h"
#include "catalog/schema_objects/databases.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/security/auth_cache.h"
#include "catalog/security/security.h"
#include "core/base/error.h"

namespace {
// The cache first, then the schema's row (which load_schema caches).
char* schema_name(int db, int schema) {
    if (char* name = cache_get_schema_name(db, schema)) return name;
    return load_schema(db, nullptr, schema) ? cache_get_schema_name(db, schema) : nullptr;
}
// The node folders need the pipes to other nodes: the cluster layer installs them at
// start (install_node_dirs); before that, and in programs without it, they are refused.
char* no_dir(unsigned short) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}

bool check_one_auth(int db, int user, int object, int schema, int owner, signed char type, int op) {
    return sys_check_auth(db, user, object, schema, owner, type, op);
}
}  // namespace

const CataLookupOps cata_lookup_ops_default = {load_db_info,       schema_name,        sys_get_user_name,
                                               cata_check_auth,    no_dir,             no_dir,
                                               check_one_auth,     sys_check_any_auth, is_role_member};
const CataLookupOps* cata_lookup_ops = &cata_lookup_ops_default;
