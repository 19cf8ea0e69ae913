// cata_lookup_interim.cpp: the catalog lookups: the database descriptor from the
// registry (catalog/databases.h); until security and the schema work exist the other
// lookups refuse with 3/245 (never "not found", which callers would take as an answer)
// and the privilege test follows the interim rule that the administrator is user 1.
#include "types/seams/catalog_lookups.h"

#include "catalog/databases.h"
#include "core/error.h"

namespace {
// interim: schemas are not built
char* no_schema_name(int, int) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
// interim: users (security) are not built
char* no_user_name(int, int) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
// interim: privileges are not built; user 1 (SYSDBA) holds every privilege, others none
bool admin_only_auth(int, int user, int, signed char, long long* mask) {
    if (user == 1) *mask = 0;
    return *mask == 0;
}
// interim: the node folders of the catalog core are not built
char* no_dir(unsigned short) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
}  // namespace

const CataLookupOps cata_lookup_ops_default = {load_db_info,    no_schema_name, no_user_name,
                                               admin_only_auth, no_dir,         no_dir};
const CataLookupOps* cata_lookup_ops = &cata_lookup_ops_default;
