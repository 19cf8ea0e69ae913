// ddl_synonym.cpp: CREATE [OR REPLACE] [PUBLIC] SYNONYM: the name rules, the schema a
// private synonym goes to (a user's own schema is made on first use), the privilege, then
// the synonym catalog's reg_synonym. DROP [PUBLIC] SYNONYM is the DROP handler's.
// Design: stmt/ddl/DESIGN-ddl.md ("Schemas, comments, directories and synonyms").
#include <string.h>

#include "catalog/security/auth_cache.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/schema_objects/synonym.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "nodes/parse_nodes.h"
#include "catalog/registry/registry.h"
#include "stmt/ddl/ddl.h"
#include "types/seams/catalog_lookups.h"

namespace {

constexpr int OT_SYNONYM = 15;

void cre_synonym_body(Node* n) {
    auto* s = stmt_cast<CreateSynonymStmt>(n);
    Thd* thd = _curr_thd;
    const int db = thd->db_id;
    ddl_audit(AUDIT_CLS_SYNONYM, 0, 0, s->name, OT_SYNONYM, DDL_OP_CREATE);
    const char* name = s->name ? s->name : "";
    const char* dot = strchr(name, '.');
    int schema = thd->schema_id;
    if (dot) {
        if (strchr(dot + 1, '.') || s->is_public) om_raise(ERR_LVL_ERROR, ERR_BAD_OBJECT_NAME, name);
        char* sname = mc_strdup(curr_mem(), name);
        sname[dot - name] = '\0';
        schema = get_schema_id(db, sname);
        if (schema <= 0) schema = get_user_id(db, sname);  // a user's own schema, not made yet
        if (schema <= 0) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, sname);
        // a user whose own schema is not made yet: it is made now, named after the user
        if (!schema_exists(db, schema)) create_schema(db, sname, schema, true, false, nullptr);
    } else if (!schema_exists(db, schema)) {
        char* user = get_user_name(db, schema);
        if (!user) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, "");
        create_schema(db, user, schema, true, false, nullptr);
    }
    ddl_check_auth(db, 0, schema, 0, OT_SYNONYM, DDL_OP_CREATE);
    reg_synonym(db, name, s->target, s->is_public != 0, (s->create_mode & 1) != 0);
}

}  // namespace

void ddl_cre_synonym(Node* stmt) { ddl_run(cre_synonym_body, stmt); }
