// ddl_flashback.cpp: FLASHBACK TABLE name TO BEFORE DROP [RENAME TO new_name]: a table
// of the recycle bin, named as it was or by "BIN$" and its recycle name, is registered
// again under its old name or the new one. Only catalog rows change; the table's stores
// never left. The session's schema is the table's for the statement and is put back on
// every way out (DESIGN-ddl.md "FLASHBACK TABLE").
#include <string.h>
#include <strings.h>

#include "catalog/drops/recycle_bin.h"
#include "catalog/registry/registry.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "nodes/parse_nodes.h"
#include "stmt/ddl/ddl.h"

namespace {

constexpr int OT_TABLE = 5;
constexpr char BIN_PREFIX[] = "BIN$";
constexpr size_t BIN_PREFIX_LEN = sizeof(BIN_PREFIX) - 1;

// The thread's current schema, put back when the statement ends, whichever way.
struct SchemaRestore {
    Thd* thd;
    int saved;
    explicit SchemaRestore(Thd* t) : thd(t), saved(t->schema_id) {}
    ~SchemaRestore() { thd->schema_id = saved; }
    SchemaRestore(const SchemaRestore&) = delete;
    SchemaRestore& operator=(const SchemaRestore&) = delete;
};

// The bin entry the statement names: "BIN$" and a recycle name, "schema.name" or a name
// of the current schema. The entry is deleted.
RecycledTable take_named(int db, const char* name) {
    if (strncasecmp(name, BIN_PREFIX, BIN_PREFIX_LEN) == 0)
        return take_recycled_table(db, 0, nullptr, name + BIN_PREFIX_LEN, name);
    char* buf = mc_strdup(curr_mem(), name);
    int schema = _curr_thd->schema_id;
    char* table = buf;
    if (char* dot = strchr(buf, '.')) {
        *dot = '\0';
        table = dot + 1;
        schema = get_schema_id(db, buf);
        if (schema <= 0) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, buf);
        if (strchr(table, '.')) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, buf);
    }
    return take_recycled_table(db, schema, table, nullptr, name);
}

void flashback_body(Node* n) {
    auto* s = stmt_cast<FlashBackStmt>(n);
    Thd* thd = _curr_thd;
    int db = thd->db_id;
    const char* name = s->table ? s->table : "";
    // A restored table stays in its schema: a qualified new name would name a table the
    // statement cannot make.
    if (s->new_name && strchr(s->new_name, '.')) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, s->new_name);
    // Two restores under one name, or a restore beside a CREATE TABLE of it, would both
    // pass the name check: the database's DDL statements run one at a time.
    ddl_lock_db(db);
    SchemaRestore keep(thd);
    RecycledTable t = take_named(db, name);
    ddl_audit(AUDIT_CLS_TABLE, t.schema_id, 0, t.name, OT_TABLE, DDL_OP_CREATE);
    thd->schema_id = t.schema_id;
    ddl_check_auth(db, 0, t.schema_id, 0, OT_TABLE, DDL_OP_CREATE);
    restore_recycled_table(db, t, s->new_name ? s->new_name : t.name);
}

}  // namespace

void ddl_flashback_table(Node* stmt) { ddl_run(flashback_body, stmt); }
