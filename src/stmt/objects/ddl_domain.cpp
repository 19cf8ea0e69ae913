// ddl_domain.cpp: CREATE, ALTER and DROP DOMAIN, each in the DDL frame, and the checks
// of a domain's DEFAULT and CHECK against its base type. A rule is accepted only when it
// compiles the way the table loader will compile it for a column, so a stored domain
// never makes a table unloadable. Design: stmt/objects/DESIGN-objects.md ("Domains").
#include <string.h>
#include <strings.h>

#include "catalog/security/auth_cache.h"
#include "catalog/systables/cscan.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/registry/depends.h"
#include "catalog/schema_objects/domain.h"
#include "catalog/systables/ids.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/security/security.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_load.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "nodes/sql_text.h"
#include "sql/analyze/anal_types.h"
#include "sql/analyze/analyze.h"
#include "sql/parser/parser.h"
#include "sql/plan/plan_expr.h"
#include "sql/stored/stored_text.h"
#include "stmt/ddl/ddl.h"
#include "stmt/objects/ddl_objects.h"
#include "stmt/tables/ddl_cons.h"
#include "txn/lock/lock.h"
#include "types/value.h"

namespace {

constexpr int DOMAIN_NAME_MAX = 128;  // DOMAIN_NAME and CONS_NAME are VARCHAR(128)
// Constraint kinds of a CREATE DOMAIN and the alteration kinds of ALTER DOMAIN.
constexpr int DC_NULL = 1, DC_NOT_NULL = 2, DC_DEFAULT = 3, DC_CHECK = 4;
constexpr int DA_SET_DEFAULT = 1, DA_DROP_DEFAULT = 2, DA_SET_NOT_NULL = 3, DA_DROP_NOT_NULL = 4, DA_ADD_CHECK = 5,
              DA_DROP_CONSTRAINT = 6, DA_OWNER = 7;

// An analysis error (level 3 or below) makes a check answer "no"; the statement then
// raises its own error. Anything graver passes.
template <typename F>
bool refused_quietly(F f) {
    try {
        return f();
    } catch (const OMEx& e) {
        if (e.level > ERR_LVL_ERROR) throw;
        clear_error_slot();
        return false;
    }
}

// A DEFAULT expression is acceptable when it analyses without tables or sub-queries and
// casts to the type; a constant must also convert, since every insert would fail on it.
bool check_domain_def_val(TType* type, int32_t precision, Node* expr) {
    if (!type || !expr) return false;
    Thd* thd = _curr_thd;
    return refused_quietly([&] {
        Query* q = make_query(1, nullptr);
        q->read_only = 1;
        q->clause = 2;
        Expr* e = parse_expr(q, expr);
        if (q->sublinks || q->pulled_sublinks || q->from_list) return false;
        thd->err_level = 0;
        thd->err_no = 0;
        Expr* cast = cast_expr(q, e, type, precision);
        if (!cast || thd->err_level > 1) {
            clear_error_slot();
            return false;
        }
        if (e->tag == T_ExprConst) {
            OMVar v{};
            compute_expr(plan_expr(curr_mem(), cast), &v, nullptr);
            var_clear(&v);
        }
        return true;
    });
}

// Frees a pseudo table however the check ends.
struct MemTableGuard {
    Table* t;
    ~MemTableGuard() {
        if (t) free_table(t);
    }
};

// A CHECK condition is acceptable when it compiles to a BOOLEAN over a one-column table
// "DOMAIN_TMP_TABLE" whose column "VALUE" has the domain's type: the loader compiles the
// same text with the column's name in place of "VALUE".
bool check_domain_chk_cons(int db, Typenam* type, Node* condition) {
    if (!type || !condition) return false;
    Thd* thd = _curr_thd;
    return refused_quietly([&] {
        const char* text = strof(condition);
        if (!text || !*text) return false;
        ColumnDef* cd = PN_NEW(ColumnDef);
        cd->name = mc_strdup(curr_mem(), "VALUE");
        cd->type = type;
        cd->col_no = -1;
        MemTableGuard g{make_mem_table("DOMAIN_TMP_TABLE", db, thd->schema_id, thd->user_id, nullptr,
                                       lappend(nullptr, cd))};
        MemCtx* mem = create_link_mem(curr_mem(), true);
        struct MemGuard {
            MemCtx* m;
            ~MemGuard() { destroy_mem_ctx(m); }
        } mg{mem};
        return compile_check_text(mem, g.t, text) != nullptr;
    });
}

void refuse_long_name(const char* name) {
    if (name && strlen(name) > size_t(DOMAIN_NAME_MAX)) om_raise(ERR_LVL_ERROR, ERR_NAME_TOO_LONG, DOMAIN_NAME_MAX);
}

// A rule as the catalog keeps it: SQL text naming the value "VALUE".
char* rule_text(Node* n) { return strof(n); }

// The domain a statement names, as get_obj_info finds it (its schema, else the current
// one); an object of another kind of that name does not hide the domain. ERR_DOMAIN_NOT_FOUND when
// there is none.
Domain named_domain(int db, const char* name) {
    ObjInfo o = get_obj_info(db, 0, name);
    Domain d{};
    if (o.type == OBJ_TYPE_DOMAIN) {
        d = get_domain(db, o.obj_id, true);
    } else if (const char* dot = strchr(name, '.')) {
        char* schema_name = mc_strdup(curr_mem(), name);
        schema_name[dot - name] = '\0';
        int schema = get_schema_id(db, schema_name);
        if (schema > 0) d = get_schema_domain(db, schema, dot + 1, true);
    } else {
        d = get_schema_domain(db, _curr_thd->schema_id, name, true);
    }
    if (!d.id) om_raise(ERR_LVL_ERROR, ERR_DOMAIN_NOT_FOUND, name);
    return d;
}

// The base type a domain row records, as a type name the analysis resolves.
Typenam* row_typenam(const Domain& d) {
    Typenam* tn = PN_NEW(Typenam);
    tn->name = d.type_name;
    tn->type_mod = d.precision;
    tn->varying = d.varying;
    return tn;
}

void create_domain_body(Node* n) {
    auto* s = stmt_cast<CreateDomainStmt>(n);
    Thd* thd = _curr_thd;
    const int db = thd->db_id;
    ddl_audit(AUDIT_CLS_DOMAIN, 0, 0, s->name, OBJ_TYPE_DOMAIN, DDL_OP_CREATE);
    DdlName name = ddl_resolve_name(s->name);
    refuse_long_name(name.obj_name);
    ddl_lock_db(db);
    ddl_check_auth(db, 0, name.schema_id, 0, OBJ_TYPE_DOMAIN, DDL_OP_CREATE);

    int owner = thd->user_id;
    int schema_owner = get_schema_owner(db, name.schema_id);
    if (schema_owner == 0) {
        // a user's own schema is made the first time an object is put in it
        const char* schema_name = name.schema_name;
        if (!schema_name && name.schema_id == thd->user_id && thd->session) schema_name = thd->session->user_name;
        if (!schema_name || !*schema_name) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, "");
        create_schema(db, schema_name, name.schema_id, true, false, nullptr);
        schema_owner = name.schema_id;
    }
    if (name.schema_id != thd->user_id && schema_owner > 0) owner = schema_owner;

    if (domain_name_taken(db, name.schema_id, name.obj_name, s->is_global != 0, 0))
        om_raise(ERR_LVL_ERROR, ERR_OBJECT_EXISTS, "DOMAIN", s->name);

    const int id = alloc_oid(db);
    if (glock(DDL_LOCK_OBJ | uint64_t(uint32_t(db)) << 32 | uint32_t(id), LOCK_X, -1) == LOCK_NOT_GRANTED)
        om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);

    Typenam* tn = s->type;
    TType* type = tn && tn->name && tn->kind == 0 ? get_type(tn->name) : nullptr;
    if (!type) om_raise(ERR_LVL_ERROR, ERR_TYPE_NO_EXIST, tn && tn->name ? tn->name : "");
    // the precision word a column of the type would get, defaults included
    Domain none{};
    const int32_t precision = parse_typenam(db, tn, none).precision;

    bool seen_null = false, not_null = false;
    Node* def = nullptr;
    ConstraintDef* check = nullptr;
    bool have_default = false;
    foreach (c, s->constraints) {
        auto* k = static_cast<ConstraintDef*>(lfirst(c));
        switch (k->contype) {
        case DC_NULL:
            if (seen_null) om_raise(ERR_LVL_ERROR, ERR_CONSTRAINT_DEFINED_TWICE, "NULL");
            if (not_null) om_raise(ERR_LVL_ERROR, ERR_CONSTRAINT_CONFLICT, "NULL", "NOT NULL");
            seen_null = true;
            break;
        case DC_NOT_NULL:
            if (not_null) om_raise(ERR_LVL_ERROR, ERR_CONSTRAINT_DEFINED_TWICE, "NOT NULL");
            if (seen_null) om_raise(ERR_LVL_ERROR, ERR_CONSTRAINT_CONFLICT, "NOT NULL", "NULL");
            not_null = true;
            break;
        case DC_DEFAULT:
            if (have_default) om_raise(ERR_LVL_ERROR, ERR_CONSTRAINT_DEFINED_TWICE, "DEFAULT");
            have_default = true;
            // DEFAULT NULL is no default at all
            if (k->expr && !check_domain_def_val(type, precision, k->expr)) om_raise2(ERR_LVL_ERROR, ERR_BAD_DEFAULT);
            def = k->expr;
            break;
        case DC_CHECK:
            if (check) om_raise(ERR_LVL_ERROR, ERR_CONSTRAINT_DEFINED_TWICE, DOMAIN_CHECK_NAME);
            if (!check_domain_chk_cons(db, tn, k->expr)) om_raise2(ERR_LVL_ERROR, ERR_BAD_CHECK);
            refuse_long_name(k->name);
            check = k;
            break;
        default: break;
        }
    }

    DomainRow row{};
    row.schema_id = name.schema_id;
    row.owner_id = owner;
    row.id = id;
    row.name = name.obj_name;
    row.type_name = tn->name;
    row.precision = precision;
    row.varying = tn->varying != 0;
    row.not_null = not_null;
    row.def_val = def ? rule_text(def) : nullptr;
    row.check_val = check ? rule_text(check->expr) : nullptr;
    row.cons_name = check ? (check->name ? check->name : DOMAIN_CHECK_NAME) : nullptr;
    row.comments = s->comment;
    row.is_global = s->is_global != 0;
    reg_domain(db, row);
}

void alter_domain_body(Node* n) {
    auto* s = stmt_cast<AlterDomainStmt>(n);
    Thd* thd = _curr_thd;
    const int db = thd->db_id;
    const char* written = s->name ? s->name : "";
    ddl_audit(AUDIT_CLS_DOMAIN, 0, 0, written, OBJ_TYPE_DOMAIN, DDL_OP_ALTER);
    Domain d = named_domain(db, written);
    ddl_check_auth(db, 0, d.schema_id, d.owner_id, OBJ_TYPE_DOMAIN, DDL_OP_ALTER);
    // the tables whose columns use the domain load it again with the change
    close_depend_objs(db, OBJ_TYPE_DOMAIN, d.id, -1, true, true, 0);
    ddl_notify(db, d.id, DDL_ALTER_OBJ, 0, nullptr);

    Table* t = sys_tables[SYSTAB_DOMAINS];
    OMVar k = cata_i4_key(d.id);
    CScan scan(db, t, "DOMAIN_ID", &k, true);
    if (!scan.begin() || !scan.next()) om_raise(ERR_LVL_ERROR, ERR_DOMAIN_NOT_FOUND, written);
    Domain cur = get_domain(db, d.id, true);
    Typenam* tn = row_typenam(cur);
    TType* type = cur.type_name ? get_type(cur.type_name) : nullptr;
    if (!type) om_raise(ERR_LVL_ERROR, ERR_TYPE_NO_EXIST, cur.type_name ? cur.type_name : "");

    Record* r = new_sys_record(t);
    switch (s->action) {
    case DA_SET_DEFAULT:
        if (cur.def_val) om_raise(ERR_LVL_ERROR, ERR_DOMAIN_HAS_DEFAULT, written);
        if (!check_domain_def_val(type, cur.precision, s->default_expr)) om_raise2(ERR_LVL_ERROR, ERR_BAD_DEFAULT);
        set_field_str(r, t, "DEF_VAL", rule_text(s->default_expr));
        break;
    case DA_DROP_DEFAULT:
        if (!cur.def_val) om_raise2(ERR_LVL_ERROR, ERR_BAD_DEFAULT);
        set_field_str(r, t, "DEF_VAL", nullptr);
        break;
    case DA_SET_NOT_NULL: set_field_bool(r, t, "NOTNULL", true); break;
    case DA_DROP_NOT_NULL: set_field_bool(r, t, "NOTNULL", false); break;
    case DA_ADD_CHECK: {
        Node* cond = s->constraint ? s->constraint->expr : nullptr;
        if (!check_domain_chk_cons(db, tn, cond)) om_raise2(ERR_LVL_ERROR, ERR_BAD_CHECK);
        char* text = rule_text(cond);
        if (!text || !*text) om_raise2(ERR_LVL_ERROR, ERR_BAD_CHECK);
        refuse_long_name(s->constraint_name);
        // a domain has one CHECK: a new one replaces it
        set_field_str(r, t, "CONS_NAME", s->constraint_name ? s->constraint_name : DOMAIN_CHECK_NAME);
        set_field_str(r, t, "CHECK_VAL", text);
        break;
    }
    case DA_DROP_CONSTRAINT: {
        char* cons = get_field_str(&scan, "CONS_NAME");
        const char* wanted = s->constraint_name ? s->constraint_name : "";
        if (!cons || strcasecmp(cons, wanted) != 0) om_raise(ERR_LVL_ERROR, ERR_DOMAIN_NO_CONSTRAINT, written, wanted);
        set_field_str(r, t, "CONS_NAME", nullptr);
        set_field_str(r, t, "CHECK_VAL", nullptr);
        break;
    }
    case DA_OWNER: {
        const char* user = s->new_owner ? s->new_owner : "";
        int uid = get_user_id(db, user);
        // a user who may not log in answers below 0: never an id to store
        if (uid <= 0) om_raise(ERR_LVL_ERROR, ERR_USER_NO_EXIST, user);
        if (uid == d.owner_id && uid == d.schema_id) return;
        // the domain moves into the new owner's own schema: a domain of its name there
        // would make both unreachable by name
        if (domain_name_taken(db, uid, cur.name, get_field_bool(&scan, "IS_GLOBAL"), d.id))
            om_raise(ERR_LVL_ERROR, ERR_OBJECT_EXISTS, "DOMAIN", cur.name);
        // the owner's own schema is made on first use, as CREATE makes it, so that the
        // moved domain can be named "owner.domain"
        if (!schema_exists(db, uid)) {
            const char* schema_name = sys_get_user_name(db, uid);
            create_schema(db, schema_name && *schema_name ? schema_name : user, uid, true, false, nullptr);
        }
        chg_domain_owner(db, d.id, uid);
        return;
    }
    default: om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    }
    // Rows already stored are not tested against a new rule.
    scan.update(r);
}

void drop_domain_body(Node* n) {
    auto* s = stmt_cast<DropDomainStmt>(n);
    Thd* thd = _curr_thd;
    const int db = thd->db_id;
    const char* written = s->name ? s->name : "";
    ddl_audit(AUDIT_CLS_DOMAIN, 0, 0, written, OBJ_TYPE_DOMAIN, DDL_OP_ALTER);
    // A column takes a domain under the DDL lock (CREATE TABLE): holding it, no column
    // can come to use the domain between the dependants check and the commit.
    ddl_lock_db(db);
    Domain d = named_domain(db, written);
    ddl_check_auth(db, 0, d.schema_id, d.owner_id, OBJ_TYPE_DOMAIN, DDL_OP_DROP);
    invalidate_depend_objs(db, OBJ_TYPE_DOMAIN, d.id, g_ddl_timeout, true, true, true);
    if (!get_domain(db, d.id, false).id) om_raise(ERR_LVL_ERROR, ERR_DOMAIN_NOT_FOUND, written);
    // CASCADE refuses too: dropping the domain would leave its columns without a type.
    // Checked before the notice, so no node forgets a domain that stays.
    if (check_depend(db, d.id)) om_raise(ERR_LVL_ERROR, ERR_DOMAIN_HAS_DEPENDENTS, written);
    ddl_notify(db, d.id, DDL_DROP_OBJ, 0, nullptr);
    delete_domain(db, d.id);
}

}  // namespace

void ddl_create_domain(Node* stmt) { ddl_run(create_domain_body, stmt); }
void ddl_alter_domain(Node* stmt) { ddl_run(alter_domain_body, stmt); }
void ddl_drop_domain(Node* stmt) { ddl_run(drop_domain_body, stmt); }
