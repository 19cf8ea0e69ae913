// named_drops_defaults.cpp: the refusing defaults of named_drop_ops. Each catalog that owns
// one of these objects installs its operation at start (views: install_view_ops;
// synonyms: install_synonym_ops; a database's drop: install_database_drop_ops); label
// policies are the catalog's own from the start.
#include "catalog/drops/database_drop.h"
#include "catalog/registry/drop_ops.h"
#include "catalog/policies/labels.h"
#include "catalog/schema_objects/sequence.h"

#include "core/err_names.h"
#include "core/base/error.h"

namespace {

// Without its owner (unit tests that run without it) a drop is refused rather than
// reported done; every owner installs its drop at start.
[[noreturn]] void refuse() {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    __builtin_unreachable();
}
void by_name_cascade(int, const char*, int) { refuse(); }
void by_name(int, const char*) { refuse(); }
void synonym(int, const char*, bool) { refuse(); }
void user(int, const char*, bool, int) { refuse(); }
void by_db(int) { refuse(); }
void online(const char*, bool) { refuse(); }
bool drop_db(int) { refuse(); }
void trigger(int, const char*, bool) { refuse(); }

}  // namespace

const NamedDropOps named_drop_ops_default = {
    by_name_cascade, drop_sequence,   by_name_cascade, by_name_cascade, by_name_cascade, by_name_cascade,
    by_name,         synonym,         by_name,         drop_policy,     user,            by_name,
    by_name,         by_db,           online,          by_db,           drop_db,         by_db,
    trigger};
const NamedDropOps* named_drop_ops = &named_drop_ops_default;
