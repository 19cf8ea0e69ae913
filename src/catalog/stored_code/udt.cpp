// udt.cpp: user-defined types in the catalog cache: SYS_TYPES rows, building object and
// collection descriptors from their declarations, compiling an object type's member
// routines, opening by name and by number under the object and loader locks, member
// lookups, closing, recompiling and dropping. A type that fails to build leaves nothing
// in the cache. Design: catalog/stored_code/DESIGN-stored-code.md ("User-defined types").
#include "catalog/stored_code/udt.h"

#include <pthread.h>
#include <stddef.h>
#include <string.h>

#include <map>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/cata_epoch.h"
#include "catalog/stored_code/code_load_int.h"
#include "catalog/systables/cscan.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/registry/depends.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/drop_ops.h"
#include "catalog/registry/table_drop_ops.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/stored_code/procedure.h"
#include "catalog/registry/registry.h"
#include "catalog/seams/schema_objs.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/systables/script.h"
#include "catalog/security/security.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "catalog/stored_code/udt_test_hooks.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/base/redact.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "nodes/copy.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "storage/table/table_row.h"
#include "txn/lock/lock.h"
#include "types/composite/udt_value.h"
#include "types/seams/udt_lookup.h"

static bool check_member_name(const char* name, TObject* type, List* decls);

namespace {

// Operation codes handed to sys_check_auth: recompile_objt asks for the first, drop_udt for the
// second.
constexpr int UDT_OP_ALTER = 26, UDT_OP_DROP = 32;
constexpr int MODI_DDL_DROP = 10;
// Type ids above this bound count as composites. One with an obj_id is a named type of the
// catalog. One whose obj_id is 0 has no row to refer to, so check_decls refuses it as an
// attribute.
constexpr int MAX_BUILTIN_TYPE_ID = 47;

// ---------------------------------------------------------------- test registrations
pthread_mutex_t udt_lock = PTHREAD_MUTEX_INITIALIZER;
// The map is built on first use, so a registration made during static initialisation elsewhere
// finds it ready. Callers hold udt_lock around it.
std::map<int, TType*>& udt_map() {
    static std::map<int, TType*> m;
    return m;
}
// The lock covers the lookup alone. The map stores bare pointers and frees none of them, so
// whoever registered a type keeps it alive while it can be looked up.
TType* registered_udt(int id) {
    MutexGuard guard(&udt_lock);
    auto& m = udt_map();
    auto it = m.find(id);
    return it == m.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- compiler seam default
[[noreturn]] void no_compiler() {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    __builtin_unreachable();
}
// Until a compiler is installed, anything that has to parse, resolve or compile raises
// ERR_NO_SUPPORT. no_plans does nothing instead, because free_udt calls release_plans for each
// routine and must be able to finish.
UdtDecl* no_parse_spec(const char*) { no_compiler(); }
UdtBody* no_parse_body(const char*) { no_compiler(); }
TType* no_resolve(int, Typenam*, int32_t*) { no_compiler(); }
void no_spec(Procedure*, ProcDef*) { no_compiler(); }
void no_body(Procedure*, ProcDef*, const char*) { no_compiler(); }
// Nothing can have been cached for code that was never compiled.
void no_plans(Procedure*) {}

// ---------------------------------------------------------------- helpers
TObject* as_udt(OMDBObj* o) { return o && o->obj_type == OBJ_TYPE_UDT ? reinterpret_cast<TObject*>(o) : nullptr; }

int cur_db() { return _curr_thd ? _curr_thd->db_id : 0; }

// The error position of a declaration, so that its error points at it.
void at(const void* node) {
    if (_curr_thd) _curr_thd->parse_pos = node ? static_cast<const ParseNode*>(node)->span.start_pos : 0;
}

// Ties the general name scan to SYS_TYPES. for_update is true where the row found is then changed
// or removed (replace_udt_row, drop_udt) and false for plain reading.
struct TypesNameScan : CodeNameScan {
    TypesNameScan(int db, int schema, const char* name, bool for_update)
        : CodeNameScan(db, sys_tables[SYSTAB_TYPES], "TYPE_NAME", schema, name, for_update) {}
};
struct TypesIdScan : CodeIdScan {
    TypesIdScan(int db, int id, bool for_update) : CodeIdScan(db, sys_tables[SYSTAB_TYPES], "TYPE_ID", id, for_update) {}
};

// A new, empty descriptor with its header and own memory (not cached).
TObject* new_udt(int db, int schema, int owner, int id, const char* name, int kind) {
    // The struct itself comes from cata_mem, while what hangs from it goes into its own context
    // hdr.mem. free_udt relies on this split: it destroys the context first and then frees the
    // struct.
    auto* t = static_cast<TObject*>(mc_alloc0(cata_mem, sizeof(TObject)));
    t->hdr.mem = create_link_mem(cata_mem, false);
    t->hdr.obj_type = OBJ_TYPE_UDT;
    t->hdr.db_id = db;
    t->hdr.schema_id = schema;
    t->hdr.owner_id = owner;
    t->hdr.obj_id = id;
    t->hdr.name = mc_strdup(t->hdr.mem, name ? name : "");
    // Any kind that is neither object nor varray gets the table tag, so callers must pass one of
    // the three UDT_KIND values.
    t->type.tag = kind == UDT_KIND_OBJECT ? TTYPE_TAG_OBJECT : kind == UDT_KIND_VARRAY ? TTYPE_TAG_VARRAY : TTYPE_TAG_TABLE;
    // Shares the string of hdr.name; both live in hdr.mem and go with it.
    t->type.name = t->hdr.name;
    t->type.type_id = kind;
    t->type.len = -1;
    t->type.obj_id = id;
    t->type.output = udt_output;
    t->rights_mode = PROC_RIGHTS_DEFINER;
    return t;
}

// A collection type over element e (its number recorded as the element's type word).
TObject* new_collection(int db, int schema, int owner, int id, const char* name, int kind, TType* e, int elem_prec,
                        int limit) {
    TObject* t = new_udt(db, schema, owner, id, name, kind);
    // The element descriptor is cloned into the collection's own memory instead of being pointed
    // at, because the element's cached entry can be closed separately.
    t->type.elem_type = clone_type(t->hdr.mem, e);
    // A user-defined element is recorded by its object number, a built-in one by its type id. With
    // the bound at 47, an element with type_id above 47 and obj_id 1200 gives 1200, and one with
    // type_id 7 gives 7. A composite without an obj_id keeps its type_id.
    t->type.elem_type_id = e->type_id > MAX_BUILTIN_TYPE_ID && e->obj_id ? TypeID(e->obj_id) : e->type_id;
    t->type.elem_prec = elem_prec;
    t->type.limit = limit;
    return t;
}

void free_udt(TObject* t) {
    if (!t) return;
    // Plans are released while the routines still exist, since their structs lie in contexts
    // linked under hdr.mem. The cache is not touched here: a cached descriptor must go through
    // uncache first, or the cache would keep a pointer to freed memory.
    for (int i = 0; i < t->n_routines; i++)
        if (t->routines[i]) udt_compile_ops->release_plans(t->routines[i]);
    if (t->hdr.mem) destroy_mem_ctx(t->hdr.mem);
    mc_free(t);
}

// Removes t from the cache when it is the cached entry of its id.
void uncache(TObject* t) {
    // Comparing addresses matters when a second descriptor was built for an id that is already
    // cached: discarding the second must not evict the first.
    if (cache_get_obj(t->hdr.db_id, t->hdr.obj_id) == &t->hdr) cache_remove_obj(t->hdr.db_id, t->hdr.obj_id);
}

// Gives null for a node that is neither an attribute nor a routine; check_member_name skips such
// entries.
const char* decl_name(Node* n) {
    if (IsA(n, T_VarDef)) return reinterpret_cast<VarDef*>(n)->name;
    if (IsA(n, T_ProcDecl)) return reinterpret_cast<ProcDecl*>(n)->name;
    return nullptr;
}

// The parameter types of a heading or definition, resolved (null entries when one fails;
// *bad names the first that failed).
struct ArgTypes {
    int n = 0;
    TType** types = nullptr;
    const char* bad = nullptr;
};
ArgTypes resolve_args(int db, List* args) {
    ArgTypes r;
    r.n = length(args);
    // At least one slot is allocated, so types is non-null even for a routine without parameters.
    r.types = static_cast<TType**>(mc_alloc0(curr_mem(), sizeof(TType*) * size_t(r.n > 0 ? r.n : 1)));
    int i = 0;
    foreach (c, args) {
        auto* a = static_cast<FuncArg*>(lfirst(c));
        int32_t prec = PREC_NONE;
        TType* t = a->type ? udt_compile_ops->resolve_type(db, a->type, &prec) : nullptr;
        // An unnamed parameter is recorded as "" and not as null, because callers test bad itself
        // to learn whether something failed.
        if (!t && !r.bad) r.bad = a->name ? a->name : "";
        r.types[i++] = t;
    }
    return r;
}

// Compares by position and by type only; parameter names and modes do not count. Two empty lists
// are equal. An unresolved entry equals nothing, not even another unresolved one, so a failed type
// cannot produce a false duplicate or a false match.
bool same_arg_types(const ArgTypes& a, const ArgTypes& b) {
    if (a.n != b.n) return false;
    for (int i = 0; i < a.n; i++)
        if (!a.types[i] || !b.types[i] || !is_same_type(a.types[i], b.types[i])) return false;
    return true;
}

// The declared parameter types of a member routine.
ArgTypes routine_arg_types(Procedure* m) {
    // Body definitions are matched against this list, and their own argument lists do not contain
    // SELF. That is why fill_object takes SELF off the heading before the parameters are made from
    // it.
    ArgTypes r;
    List* params = m->params;
    r.n = length(params);
    r.types = static_cast<TType**>(mc_alloc0(curr_mem(), sizeof(TType*) * size_t(r.n > 0 ? r.n : 1)));
    int i = 0;
    foreach (c, params) r.types[i++] = static_cast<FormalParam*>(lfirst(c))->type;
    return r;
}

// A type name bound to the type being built (its SELF parameter, a constructor's result).
Typenam* bound_typenam(TObject* t) {
    auto* tn = static_cast<Typenam*>(mc_alloc0(curr_mem(), sizeof(Typenam)));
    tn->tag = T_Typenam;
    tn->name = t->hdr.name;
    tn->type_mod = PREC_NONE;
    // Carries the descriptor directly besides the name, as the type being built may not be
    // reachable by name through the catalog yet.
    tn->ttype = &t->type;
    return tn;
}

// The definition a member routine is compiled from: SELF first unless it is STATIC, and a
// constructor's result is the type itself.
ProcDef* member_def(TObject* t, const char* name, int kind, List* args, Typenam* ret, List* decls, List* body,
                    List* handlers, int authid) {
    // Builds a fresh argument list around the existing FuncArg nodes, so the parsed declaration
    // keeps its own list unchanged. A member function f(a, b) becomes f(SELF, a, b); a static one
    // stays f(a, b).
    auto* def = static_cast<ProcDef*>(mc_alloc0(curr_mem(), sizeof(ProcDef)));
    def->tag = T_ProcDef;
    def->name = const_cast<char*>(name);
    def->method_kind = kind;
    // For a constructor the written return type is ignored, as check_decls has already judged it.
    def->return_type = kind == UDT_ROUTINE_CONSTRUCTOR ? bound_typenam(t) : ret;
    def->decls = decls;
    def->body = body;
    def->handlers = handlers;
    def->authid = authid;
    List* all = nullptr;
    if (kind != UDT_ROUTINE_STATIC) {
        auto* self = static_cast<FuncArg*>(mc_alloc0(curr_mem(), sizeof(FuncArg)));
        self->tag = T_FuncArg;
        // a constructor fills SELF and a member procedure may change it; a member
        // function only reads it
        self->mode = kind == UDT_ROUTINE_CONSTRUCTOR || !ret ? 3 : 1;
        self->name = const_cast<char*>("SELF");
        self->type = bound_typenam(t);
        all = lappend(all, self);
    }
    foreach (c, args) all = lappend(all, lfirst(c));
    def->args = all;
    return def;
}

// ---------------------------------------------------------------- object types
void check_routines(TObject* t, TObject* parent, UdtDecl* decl) {
    List* seen = nullptr;  // ProcDecl already checked
    foreach (c, decl->members) {
        Node* n = static_cast<Node*>(lfirst(c));
        if (!IsA(n, T_ProcDecl)) continue;
        auto* d = reinterpret_cast<ProcDecl*>(n);
        // A name used by any ancestor, as attribute or routine, is refused whatever the parameters
        // are, so a subtype cannot redeclare an inherited routine. Overloading is possible within
        // one type only.
        if (parent && check_member_name(d->name, parent, nullptr)) {
            at(d);
            om_raise(ERR_LVL_ERROR, ERR_METHOD_NAME_CLASH, d->name ? d->name : "");
        }
        // No test for unresolved parameters is needed: check_decls runs first and raises for them.
        ArgTypes mine = resolve_args(t->hdr.db_id, d->args);
        foreach (s, seen) {
            auto* o = static_cast<ProcDecl*>(lfirst(s));
            // Kind, name and parameter types together identify a routine. f(INT) beside f(DATE) is
            // accepted, a second f(INT) of the same kind is not, and a differing return type does
            // not tell two routines apart.
            if (o->method_kind != d->method_kind || !code_name_eq(o->name, d->name)) continue;
            if (same_arg_types(resolve_args(t->hdr.db_id, o->args), mine)) {
                at(d);
                om_raise(ERR_LVL_ERROR, ERR_METHOD_DECLARED_TWICE, d->name ? d->name : "");
            }
        }
        seen = lappend(seen, d);
    }
}

// First pass: every declaration checked before anything is kept.
int check_decls(TObject* t, TObject* parent, UdtDecl* decl) {
    // Keeps nothing but the count of the type's own attributes, which make_udt_obj checks against
    // the limit and fill_object uses to size the member array. The first wrong declaration raises.
    const int db = t->hdr.db_id;
    int n_attrs = 0;
    foreach (c, decl->members) {
        Node* n = static_cast<Node*>(lfirst(c));
        at(n);
        if (IsA(n, T_VarDef)) {
            auto* v = reinterpret_cast<VarDef*>(n);
            const char* name = v->name ? v->name : "";
            // The original pointer v->name is passed, not the local name, because
            // check_member_name recognises the declaration's own entry in decl->members by
            // address. Since that list holds routines too, an attribute x and a routine x in one
            // type clash here.
            if (check_member_name(v->name, parent, decl->members)) om_raise(ERR_LVL_ERROR, ERR_SAME_MEM_VAR_NAME, name);
            int32_t prec = PREC_NONE;
            // The precision is dropped in this pass; fill_object resolves the type again and
            // stores it then.
            TType* at_type = v->type ? udt_compile_ops->resolve_type(db, v->type, &prec) : nullptr;
            if (!at_type) om_raise(ERR_LVL_ERROR, ERR_MEM_VAR_TYPE, name);
            // a composite that is no named user-defined type (a record) cannot be stored
            if (at_type->type_id > MAX_BUILTIN_TYPE_ID && at_type->obj_id == 0)
                om_raise(ERR_LVL_ERROR, ERR_BAD_TYPE_NAME, v->type->name ? v->type->name : name);
            if (at_type->is_lob) om_raise(ERR_LVL_ERROR, ERR_MEM_VAR_TYPE, name);
            // The default is kept in the descriptor as an expression node, and only a plain
            // constant node is accepted for that.
            if (v->default_expr && !IsA(v->default_expr, T_ConstExpr))
                om_raise2(ERR_LVL_ERROR, ERR_MEMBER_INIT_NOT_CONST);
            n_attrs++;
        } else if (IsA(n, T_ProcDecl)) {
            auto* d = reinterpret_cast<ProcDecl*>(n);
            const char* rname = d->name ? d->name : "";
            ArgTypes a = resolve_args(db, d->args);
            // The error carries both the routine's name and the first parameter that did not
            // resolve.
            if (a.bad) om_raise(ERR_LVL_ERROR, ERR_PARAM_TYPE, rname, a.bad);
            if (d->return_type) {
                int32_t prec = PREC_NONE;
                TType* r = udt_compile_ops->resolve_type(db, d->return_type, &prec);
                bool ok = r != nullptr;
                // a constructor returns its own type, which is not cached under its name yet
                if (d->method_kind == UDT_ROUTINE_CONSTRUCTOR)
                    ok = (r && r->type_id == UDT_KIND_OBJECT) ||
                         (!r && d->return_type->name && code_name_eq(d->return_type->name, t->hdr.name));
                if (!ok) om_raise(ERR_LVL_ERROR, ERR_RET_TYPE, rname);
            }
        } else {
            om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        }
    }
    return n_attrs;
}

void fill_object(TObject* t, TObject* parent, UdtDecl* decl, int n_own) {
    MemCtx* mem = t->hdr.mem;
    const int db = t->hdr.db_id;
    // Inherited attributes are laid out first, followed by the type's own. With 2 inherited and 3
    // own attributes n is 5 and the own ones take indexes 2 to 4, so an inherited attribute has
    // the same index in parent and subtype.
    const int inherited = parent ? parent->type.n_members : 0;
    const int n = inherited + n_own;
    t->type.n_members = n;
    t->type.members = static_cast<TypeMember*>(mc_alloc0(mem, sizeof(TypeMember) * size_t(n)));
    // Copies the entries, not what they point at: names, types and defaults of inherited
    // attributes remain the parent's memory. The parent descriptor therefore has to outlive this
    // one, as the parent pointer also demands.
    for (int i = 0; i < inherited; i++) t->type.members[i] = parent->type.members[i];
    int n_routines = 0;
    foreach (c, decl->members)
        if (IsA(lfirst(c), T_ProcDecl)) n_routines++;
    t->routines = static_cast<Procedure**>(mc_alloc0(mem, sizeof(Procedure*) * size_t(n_routines > 0 ? n_routines : 1)));
    int k = inherited;
    foreach (c, decl->members) {
        Node* node = static_cast<Node*>(lfirst(c));
        at(node);
        if (IsA(node, T_VarDef)) {
            auto* v = reinterpret_cast<VarDef*>(node);
            int32_t prec = PREC_NONE;
            // The result is used without a null test because check_decls has already resolved the
            // same declaration successfully.
            TType* at_type = udt_compile_ops->resolve_type(db, v->type, &prec);
            TypeMember& m = t->type.members[k++];
            m.name = mc_strdup(mem, v->name ? v->name : "");
            m.flag1 = v->not_null;
            m.flag2 = v->constant;
            m.type = clone_type(mem, at_type);
            m.prec = prec;
            // The parsed declaration does not belong to the type, so the default is cloned into
            // the type's memory.
            m.def_expr = v->default_expr ? clone_node(mem, v->default_expr) : nullptr;
            // Does nothing for a built-in attribute type; reg_udt_depend filters those out.
            reg_udt_depend(db, at_type, OBJ_TYPE_UDT, t->hdr.owner_id, t->hdr.obj_id);
            continue;
        }
        auto* d = reinterpret_cast<ProcDecl*>(node);
        // The routine gets its own context linked under the type's, so it goes away when the
        // type's context is destroyed.
        MemCtx* own = create_link_mem(mem, false);
        auto* r = static_cast<Procedure*>(mc_alloc0(own, sizeof(Procedure)));
        r->mem = own;
        r->name = mc_strdup(own, d->name ? d->name : "");
        r->db_id = db;
        r->schema_id = t->hdr.schema_id;
        r->user_id = t->hdr.owner_id;
        r->owner_obj = &t->hdr;
        r->obj_id = t->hdr.obj_id;
        r->obj_type = OBJ_TYPE_UDT;
        r->routine_kind = d->method_kind;
        // An authid of 1 on the routine selects invoker rights; any other value takes over the
        // mode of the type.
        r->rights_mode = d->authid == 1 ? PROC_RIGHTS_INVOKER : t->rights_mode;
        // the parameters callers bind: SELF is supplied by the call itself
        ProcDef* heading = member_def(t, r->name, d->method_kind, d->args, d->return_type, nullptr, nullptr, nullptr,
                                      d->authid);
        // member_def put SELF at the head for non-static routines, so stepping to the next cell
        // leaves just the parameters the caller writes. A routine with no others is left with an
        // empty list.
        if (d->method_kind != UDT_ROUTINE_STATIC) heading->args = lnext(heading->args);
        udt_compile_ops->routine_spec(r, heading);
        // A declared routine has no code yet; compile_objt_body sets this to 1 once its definition
        // has been compiled.
        r->valid = 0;
        // The count grows only after the routine is complete. If routine_spec raises, free_udt
        // therefore walks just the finished routines, and the unfinished one goes with the type's
        // memory.
        t->routines[t->n_routines++] = r;
    }
}

// ---------------------------------------------------------------- loading
TObject* load_udt(int db, int schema, const char* name) {
    char *type_name, *member_dt = nullptr, *spec = nullptr, *body = nullptr;
    int kind, id, owner, member_num = 0, member_scale = PREC_NONE;
    uint64_t rowver;
    {
        TypesNameScan row(db, schema, name, false);
        if (!row.first()) om_raise(ERR_LVL_ERROR, ERR_UDT_NOT_FOUND, name ? name : "");
        CScan* s = &row.scan;
        type_name = get_field_str(s, "TYPE_NAME");
        kind = get_field_i4(s, "UDT_TYPE");
        id = get_field_i4(s, "TYPE_ID");
        // The schema argument served the search; from here on the schema stored in the row is
        // used.
        schema = get_field_i4(s, "SCHEMA_ID");
        owner = get_field_i4(s, "USER_ID");
        rowver = s->cur_row ? s->cur_row->rowver : 0;
        // Null columns leave the defaults from the top. A varray row without MEMBER_NUM thus keeps
        // 0, which make_udt_varray refuses, and a null SPEC makes make_udt_obj return null.
        if (!cata_test_null(s, "MEMBER_DT")) member_dt = get_field_str(s, "MEMBER_DT");
        if (!cata_test_null(s, "MEMBER_NUM")) member_num = get_field_i4(s, "MEMBER_NUM");
        if (!cata_test_null(s, "MEMBER_SCALE")) member_scale = get_field_i4(s, "MEMBER_SCALE");
        if (!cata_test_null(s, "SPEC")) spec = get_field_clob(s, "SPEC");
        if (!cata_test_null(s, "BODY")) body = get_field_clob(s, "BODY");
    }
    // Names inside the declaration and body are resolved for the type's own schema and owner, not
    // for the session that happens to load it first. The scan above is closed by now, since
    // building may look up further types.
    NamingScope as_owner(db, schema, owner, db_charset_or_default(db));
    switch (kind) {
    case UDT_KIND_OBJECT: {
        ParseErrScope errs;
        TObject* t = nullptr;
        try {
            // On success the descriptor is already cached, because make_udt_obj adds it itself;
            // the handler below must therefore uncache it before freeing it.
            t = make_udt_obj(db, schema, owner, id, type_name, spec, nullptr);
            if (!t) om_raise(ERR_LVL_ERROR, ERR_UDT_INVALID, type_name);
            // A type without a body still loads: its attributes are usable and its routines stay
            // with valid 0.
            if (body) compile_objt_body(db, t, body, nullptr);
            // Compiler errors may be queued without being raised, so a return without an exception
            // is not yet a success.
            if (_curr_thd->parse_errs) om_raise2(ERR_LVL_ERROR, ERR_PL_COMPILE);
        } catch (OMEx1& e) {
            if (e.level > ERR_LVL_ERROR) throw;
            // t is null when make_udt_obj itself raised, in which case it has already removed and
            // freed its descriptor.
            if (t) {
                uncache(t);
                free_udt(t);
            }
            // The detailed errors are discarded and replaced by a single one naming the type, so a
            // using statement reports the type and not a position inside the type's source.
            _curr_thd->parse_errs = nullptr;
            clear_error_record();
            om_raise(ERR_LVL_ERROR, ERR_UDT_INVALID, type_name);
        }
        t->hdr.row_ver = rowver;
        return t;
    }
    case UDT_KIND_TABLE:
    case UDT_KIND_VARRAY: {
        TObject* t = kind == UDT_KIND_TABLE
                         ? make_udt_tab(db, schema, owner, id, type_name, member_dt, member_scale)
                         : make_udt_varray(db, schema, owner, id, type_name, member_dt, member_num, member_scale);
        t->hdr.row_ver = rowver;
        // A collection is cached once it is complete, as it cannot refer to itself, unlike an
        // object type. If the cache refuses the entry, the new descriptor is discarded and the one
        // already cached under the id is returned.
        if (!cache_add_obj(db, schema, t->hdr.name, &t->hdr)) {
            free_udt(t);
            return as_udt(cache_get_obj(db, id));
        }
        return t;
    }
    default: return nullptr;
    }
}

// Loads under the database's loader lock, looking at the cache again first; a failure of
// level 3 or below is no type.
TObject* load_locked(int db, int id, int schema, const char* name) {
    return under_loader_lock(db, [&](bool) -> TObject* {
        // Another session may have loaded the type while this one waited for the loader lock;
        // building it again would make a second descriptor.
        if (TObject* t = as_udt(cache_get_obj(db, id))) return t;
        try {
            return load_udt(db, schema, name);
        } catch (OMEx1& e) {
            if (e.level > ERR_LVL_ERROR) throw;
            // The failed load has moved the error position into the type's source and may have
            // queued errors. Both are reset so that they are not taken for errors of the statement
            // that asked for the type.
            _curr_thd->parse_pos = 0;
            _curr_thd->parse_errs = nullptr;
            clear_error_record();
            return nullptr;
        }
    });
}

// Whether a lookup may read and lock catalog rows on this thread.
bool can_load() { return _curr_thd && _curr_thd->trans && _curr_thd->db_id > 0; }

TObject* open_by_id(int db, int id) {
    // A cache hit returns before any lock is taken. A miss needs an open transaction, then the
    // object lock, and the loader lock last; get_udt takes the two locks in the same order.
    if (TObject* t = as_udt(cache_get_obj(db, id))) return t;
    if (!can_load()) return nullptr;
    ObjInfo info = get_obj_info(db, id);
    if (info.type != OBJ_TYPE_UDT) return nullptr;
    if (glock(udt_obj_lock_id(db, id), LOCK_S, -1) == LOCK_NOT_GRANTED) return nullptr;
    return load_locked(db, id, info.schema_id, info.name);
}

// ---------------------------------------------------------------- seams' forms
TType* lookup_by_id(int id) {
    // Registered types come first, so a test can supply a type without catalog rows.
    if (TType* t = registered_udt(id)) return t;
    TObject* t = open_by_id(cur_db(), id);
    return t ? &t->type : nullptr;
}
TType* lookup_by_name(const char* name) {
    if (!name || !can_load()) return nullptr;
    Thd* thd = _curr_thd;
    try {
        return get_udt(thd->db_id, 0, name, LOCK_S);
    } catch (OMEx1& e) {
        // an unknown schema in a dotted name is no type either
        if (e.level > ERR_LVL_ERROR) throw;
        clear_error_record();
        return nullptr;
    }
}
TType* schema_get_udt(int db, int schema, const char* name, int mode) { return get_udt(db, schema, name, mode); }
Procedure* schema_member_func(TType* type, const char* name, int kinds, List* args) {
    // A type that is not user-defined makes udt_of return null, which get_member_func answers with
    // null.
    return get_member_func(udt_of(type), name, kinds, args);
}
void notice_close(OMDBObj* o) {
    if (TObject* t = as_udt(o)) close_udt(t);
}
// Both values of cascade keep the rights check, which drop_udt skips for mode 2 and above.
void named_drop(int db, const char* name, int cascade) { drop_udt(db, name, cascade ? 1 : 0); }
const ObjDropOps* next_drop_ops = nullptr;
void drop_object(int db, int type, int id) {
    // This handler sits in front of the one installed before it, and other object types pass
    // through to that one.
    if (type != OBJ_TYPE_UDT) {
        next_drop_ops->drop_object(db, type, id);
        return;
    }
    // Here the type is dropped as part of a wider drop, so the inner drop_udt is called directly,
    // without the checks for system types, rights and dependents. An id that no longer names a
    // type is ignored.
    ObjInfo info = get_obj_info(db, id);
    if (info.type != OBJ_TYPE_UDT) return;
    drop_udt(db, info);
}

// Closes the cached copy once the sessions using it have let go of it.
void close_for_ddl(int db, int id, const char* name) {
    // Closing frees the descriptor that other sessions hold bare pointers to. They keep it under a
    // shared lock taken through get_udt, so the exclusive lock has to be granted first. A wait
    // past g_ddl_timeout raises and leaves the cached copy in place.
    if (glock(udt_obj_lock_id(db, id), LOCK_X, g_ddl_timeout) == LOCK_NOT_GRANTED)
        om_raise(ERR_LVL_ERROR, ERR_PROC_LOCK_TIMEOUT, name ? name : "");
    if (TObject* t = as_udt(cache_get_obj(db, id))) close_udt(t);
}

}  // namespace

// Before installation, lookup by number answers from the test registrations and there is no lookup
// by name at all.
static const UdtLookupOps udt_lookup_ops_default = {registered_udt, nullptr};
const UdtLookupOps* udt_lookup_ops = &udt_lookup_ops_default;
static const UdtCompileOps udt_compile_ops_default = {no_parse_spec, no_parse_body, no_resolve,
                                                      no_spec,       no_body,       no_plans};
const UdtCompileOps* udt_compile_ops = &udt_compile_ops_default;

void test_udt_register(int id, TType* type) {
    // A null type removes the registration of the id.
    MutexGuard guard(&udt_lock);
    if (type) udt_map()[id] = type;
    else udt_map().erase(id);
}

void test_udt_clear() {
    MutexGuard guard(&udt_lock);
    udt_map().clear();
}

TObject* udt_of(TType* t) {
    // Filters out types that have no catalog row. The rest are opened by number and not cast,
    // because t may be a clone, such as an element or attribute type, that is not embedded in a
    // TObject.
    if (!t || t->obj_id <= 0) return nullptr;
    if (t->type_id != UDT_KIND_OBJECT && t->type_id != UDT_KIND_VARRAY && t->type_id != UDT_KIND_TABLE) return nullptr;
    return open_by_id(cur_db(), int(t->obj_id));
}

// ---------------------------------------------------------------- building
TObject* make_udt_obj(int db, int schema, int owner, int type_id, const char* name, const char* spec, UdtDecl* decl) {
    // Either an already parsed declaration is given or the text is parsed here. Text that is
    // absent or does not parse gives null, before anything has been allocated or cached; later
    // failures raise.
    if (!decl) {
        if (!spec) return nullptr;
        decl = udt_compile_ops->parse_spec(spec);
        if (!decl) return nullptr;
    }
    TObject* parent = nullptr;
    if (decl->supertype) {
        // The shared lock that get_udt leaves on the supertype keeps its descriptor from being
        // closed while this one is built from it.
        TType* p = get_udt(db, 0, decl->supertype, LOCK_S);
        parent = p ? udt_of(p) : nullptr;
        if (!parent || parent->type.type_id != UDT_KIND_OBJECT) {
            at(decl);
            om_raise(ERR_LVL_ERROR, ERR_SUPERTYPE_NOT_FOUND, decl->supertype);
        }
        reg_udt_depend(db, &parent->type, OBJ_TYPE_UDT, owner, type_id);
    }
    TObject* t = new_udt(db, schema, owner, type_id, name, UDT_KIND_OBJECT);
    t->rights_mode = decl->authid == 1 ? PROC_RIGHTS_INVOKER : PROC_RIGHTS_DEFINER;
    t->parent = parent;
    t->super_id = parent ? parent->hdr.obj_id : 0;
    // Non-zero marks a subtype.
    t->type.base_type = parent ? UDT_KIND_OBJECT : 0;
    // cached before its members are examined, so that they can name the type itself
    if (!cache_add_obj(db, schema, t->hdr.name, &t->hdr)) {
        // The cache did not take the entry, so there is nothing of ours to uncache; the descriptor
        // is simply freed.
        free_udt(t);
        om_raise(ERR_LVL_ERROR, ERR_CREATE_UDT, name ? name : "");
    }
    // From here on the descriptor can be found through the cache, so any failure has to take it
    // out again before freeing it, whatever the kind of exception.
    try {
        const int n_own = check_decls(t, parent, decl);
        check_routines(t, parent, decl);
        // Inherited attributes count toward the limit. A subtype that adds none is therefore valid
        // as long as its parent has some, while a root type with routines alone gives n = 0 and is
        // refused.
        const int n = (parent ? parent->type.n_members : 0) + n_own;
        if (n < 1 || n > UDT_MAX_ATTRS) {
            at(decl);
            om_raise(ERR_LVL_ERROR, ERR_UDT_17096, "OBJECT", UDT_MAX_ATTRS);
        }
        fill_object(t, parent, decl, n_own);
    } catch (...) {
        uncache(t);
        free_udt(t);
        throw;
    }
    return t;
}

TObject* make_udt_varray(int db, int schema, int owner, int type_id, const char* name, const char* element_type,
                         int max_size, int element_precision) {
    // The element must be known to get_type; make_udt_tab also tries user-defined types by name.
    TType* e = element_type ? get_type(element_type) : nullptr;
    if (!e) om_raise(ERR_LVL_ERROR, ERR_MEMBER_TYPE_UNDEFINED, element_type ? element_type : "");
    if (e->is_lob) om_raise(ERR_LVL_ERROR, ERR_MEM_VAR_TYPE, element_type);
    // max_size is an int and cannot exceed 2147483647, so testing the lower bound is enough to
    // enforce the range the error reports.
    if (max_size <= 0) om_raise(ERR_LVL_ERROR, ERR_UDT_17096, "VARRAY", 2147483647);
    // The result is not cached yet: the caller adds it, as load_udt does, or frees it.
    return new_collection(db, schema, owner, type_id, name, UDT_KIND_VARRAY, e, element_precision, max_size);
}

TObject* make_udt_tab(int db, int schema, int owner, int type_id, const char* name, const char* element_type,
                      int element_precision) {
    TType* e = element_type ? get_type(element_type) : nullptr;
    // get_type is asked first, so a name it knows wins over a user-defined type of the same name.
    if (!e && element_type) e = get_udt(db, 0, element_type, LOCK_S);
    if (!e) om_raise(ERR_LVL_ERROR, ERR_MEMBER_TYPE_UNDEFINED, element_type ? element_type : "");
    if (e->is_lob) om_raise(ERR_LVL_ERROR, ERR_MEM_VAR_TYPE, element_type);
    return new_collection(db, schema, owner, type_id, name, UDT_KIND_TABLE, e, element_precision, UDT_TAB_LIMIT);
}

void compile_objt_body(int db, TObject* type, const char* body, UdtBody* node) {
    Thd* thd = _curr_thd;
    if (!node) {
        if (!body) return;
        node = udt_compile_ops->parse_body(body);
        // Nothing of the type has been changed yet, so its routines stay as they were. Queued
        // parse errors are left for the caller to test, as load_udt does after this call.
        if (!node || thd->parse_errs) return;
    }
    // every definition is matched with its declaration before any code is made
    const int n_defs = length(node->methods);
    // targets[i] is the declared routine for the i-th definition of the body. The matching loop
    // fills it and the compiling loop reads it in the same list order.
    auto** targets = static_cast<Procedure**>(mc_alloc0(curr_mem(), sizeof(Procedure*) * size_t(n_defs > 0 ? n_defs : 1)));
    int i = 0;
    foreach (c, node->methods) {
        auto* def = static_cast<ProcDef*>(lfirst(c));
        at(def);
        const char* name = def->name ? def->name : "";
        ArgTypes mine = resolve_args(db, def->args);
        if (mine.bad) om_raise(ERR_LVL_ERROR, ERR_PARAM_TYPE, name, mine.bad);
        int j = 0;
        foreach (o, node->methods) {
            // Compares with earlier definitions only. For the third definition i is 2, so entries
            // 0 and 1 are compared and the walk stops at entry 2, the definition itself.
            if (j++ >= i) break;
            auto* other = static_cast<ProcDef*>(lfirst(o));
            if (other->method_kind == def->method_kind && code_name_eq(other->name, def->name) &&
                same_arg_types(resolve_args(db, other->args), mine))
                om_raise(ERR_LVL_ERROR, ERR_METHOD_DEFINED_TWICE, name);
        }
        Procedure* target = nullptr;
        // Kind, name and parameter types must all agree with the declaration. The return type is
        // not compared here.
        for (int k = 0; k < type->n_routines && !target; k++) {
            Procedure* r = type->routines[k];
            if (r->routine_kind == def->method_kind && code_name_eq(r->name, def->name) &&
                same_arg_types(routine_arg_types(r), mine))
                target = r;
        }
        if (!target) om_raise(ERR_LVL_ERROR, ERR_METHOD_NOT_DECLARED, name);
        targets[i++] = target;
    }
    // All routines are reset, including those the new body does not define, so no code from a
    // previous body can still run. Plans are released before the code is cleared. Because matching
    // is finished by now, a mismatch raises without losing the old code.
    for (int k = 0; k < type->n_routines; k++) {
        Procedure* r = type->routines[k];
        udt_compile_ops->release_plans(r);
        r->valid = 0;
        r->code = r->data = nullptr;
        r->n_code = r->n_data = r->n_var = r->n_pos = 0;
        r->var_tab = nullptr;
        r->pos_tab = nullptr;
    }
    type->depends = nullptr;
    // Stays 0 if a routine below fails, even though the routines compiled before it already have
    // valid 1.
    type->body_compiled = 0;

    NamingScope as_owner(type->hdr.db_id, type->hdr.schema_id, type->hdr.owner_id,
                         db_charset_or_default(type->hdr.db_id));
    void* saved_compiler = thd->compiler;
    // A type can be loaded while the thread is compiling something else, so its compiler state is
    // put aside. Restore puts it back on leaving the function, also when a routine raises.
    thd->compiler = nullptr;
    struct Restore {
        Thd* t;
        void* c;
        ~Restore() { t->compiler = c; }
    } restore{thd, saved_compiler};
    const char* text = body ? body : "";
    i = 0;
    foreach (c, node->methods) {
        auto* def = static_cast<ProcDef*>(lfirst(c));
        Procedure* r = targets[i++];
        at(def);
        // Here SELF stays in the argument list, unlike in fill_object, since the body's statements
        // refer to it.
        ProcDef* full = member_def(type, r->name, def->method_kind, def->args, def->return_type, def->decls, def->body,
                                   def->handlers, def->authid);
        // member_def leaves the span empty; it is copied so that the new definition still covers
        // its place in the body text.
        full->span = def->span;
        udt_compile_ops->routine_body(r, full, text);
        if (thd->parse_errs) om_raise2(ERR_LVL_ERROR, ERR_PL_COMPILE);
        if (!def->authid) r->rights_mode = type->rights_mode;
        r->valid = 1;
        // Collects what the routines use into one list of the type. recompile_objt registers the
        // type's dependencies from it.
        foreach (a, r->auth_list) type->depends = mc_lappend(type->hdr.mem, type->depends, lfirst(a));
    }
    // True when each declared routine got code. With three declared and two defined it is false,
    // and a type without routines counts as compiled.
    bool all = true;
    for (int k = 0; k < type->n_routines; k++)
        if (!type->routines[k]->valid) all = false;
    type->body_compiled = all;
}

void reg_obj_body(int db, int type_id, const char* body) {
    TypesIdScan row(db, type_id, true);
    // A type without a row is passed over without an error.
    if (!row.first()) return;
    Table* t = sys_tables[SYSTAB_TYPES];
    // The record carries just the two columns that change; the update leaves the others of the row
    // alone.
    Record* r = new_sys_record(t);
    set_field_clob(r, t, "BODY", body);
    set_field_i8(r, t, "CREATE_TIME", get_sys_time());
    row.scan.update(r);
}

void reg_udt_depend(int db, TType* type, int dependent_kind, int dependent_owner, int dependent_id) {
    if (!type || type->obj_id <= 0) return;
    if (type->type_id != UDT_KIND_OBJECT && type->type_id != UDT_KIND_VARRAY && type->type_id != UDT_KIND_TABLE) return;
    // Opening the type serves only to learn its owner. If it cannot be opened the dependency is
    // still recorded, with owner 0.
    TObject* t = udt_of(type);
    const int owner = t ? t->hdr.owner_id : 0;
    reg_depend(db, OBJ_TYPE_UDT, owner, int(type->obj_id), dependent_kind, dependent_owner, dependent_id);
}

// ---------------------------------------------------------------- rows
namespace {
void set_kind_columns(Record* r, Table* t, const UdtRow& row) {
    set_field_i4(r, t, "UDT_TYPE", row.kind);
    // Object types use SUPER_ID and SPEC, collections the MEMBER columns, and MEMBER_NUM is for
    // varrays alone. Columns of the other kinds are left untouched, so an update has to clear them
    // beforehand.
    if (row.kind == UDT_KIND_OBJECT) {
        set_field_i4(r, t, "SUPER_ID", row.super_id);
        set_field_clob(r, t, "SPEC", row.spec);
    } else {
        set_field_str(r, t, "MEMBER_DT", row.member_dt);
        set_field_i4(r, t, "MEMBER_SCALE", row.member_scale);
        if (row.kind == UDT_KIND_VARRAY) set_field_i4(r, t, "MEMBER_NUM", row.member_num);
    }
}
}  // namespace

void insert_udt_row(int db, int schema, int owner, int id, const char* name, const UdtRow& row) {
    // Users with a negative id create system types, which drop_udt by name later refuses to drop.
    const bool is_sys = _curr_thd && _curr_thd->user_id < 0;
    Table* t = sys_tables[SYSTAB_TYPES];
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "SCHEMA_ID", schema);
    set_field_i4(r, t, "USER_ID", owner);
    set_field_i4(r, t, "TYPE_ID", id);
    set_field_str(r, t, "TYPE_NAME", name);
    set_kind_columns(r, t, row);
    set_field_str(r, t, "LANGUAGE", "PL/SQL");
    set_field_i8(r, t, "CREATE_TIME", get_sys_time());
    set_field_bool(r, t, "VALID", true);
    if (row.comments && *row.comments) set_field_dbstr(r, t, "COMMENTS", row.comments);
    set_field_bool(r, t, "IS_SYS", is_sys);
    insert_table_row(t, r, 0);
    // The row alone would not make the type findable: get_udt and open_by_id go through the object
    // registry first.
    reg_obj_info(db, owner, schema, id, name, OBJ_TYPE_UDT, is_sys);
}

bool replace_udt_row(int db, int schema, int owner, const char* name, const UdtRow& row) {
    TypesNameScan scan(db, schema, name, true);
    // False tells the caller that there is no such row to replace.
    if (!scan.first()) return false;
    Table* t = sys_tables[SYSTAB_TYPES];
    Record* r = new_sys_record(t);
    // All columns that depend on the kind are cleared before set_kind_columns fills those of the
    // new kind. Without this, a varray replaced by an object type would keep its old MEMBER_NUM.
    // The old BODY goes as well, since it was written for the previous declaration.
    set_field_i4(r, t, "SUPER_ID", 0);
    set_field_clob(r, t, "SPEC", nullptr);
    set_field_clob(r, t, "BODY", nullptr);
    set_field_str(r, t, "MEMBER_DT", nullptr);
    set_field_str(r, t, "MEMBER_SCALE", nullptr);
    set_field_str(r, t, "MEMBER_NUM", nullptr);
    set_field_i4(r, t, "USER_ID", owner);
    set_field_bool(r, t, "VALID", true);
    set_kind_columns(r, t, row);
    // Null keeps the stored comment, an empty string clears it, and other text replaces it.
    if (row.comments) set_field_dbstr(r, t, "COMMENTS", *row.comments ? row.comments : nullptr);
    scan.scan.update(r);
    return true;
}

// ---------------------------------------------------------------- opening, lookups
TType* get_udt(int db, int schema, const char* name, int mode) {
    if (!name || !can_load()) return nullptr;
    ObjInfo info = get_obj_info(db, schema, name);
    if (info.type != OBJ_TYPE_UDT) return nullptr;
    const int id = info.obj_id;
    bool fresh = false;
    if (mode != LOCK_NONE) {
        // The lock is taken before the cache is read. In the opposite order, a DDL statement
        // holding the exclusive lock could free the descriptor between the lookup and the lock.
        const int r = glock(udt_obj_lock_id(db, id), mode, -1);
        if (r == LOCK_NOT_GRANTED) return nullptr;
        // Tells whether this call obtained the lock. One that was already held belongs to an
        // earlier use in the session and must survive a failure here.
        fresh = r != LOCK_HELD;
    }
    TObject* t = as_udt(cache_get_obj(db, id));
    if (!t) {
        try {
            t = load_locked(db, id, info.schema_id, info.name);
        } catch (...) {
            if (fresh) gunlock(udt_obj_lock_id(db, id), mode);
            throw;
        }
    }
    // No type came out, so a lock obtained here is given back. On success it stays held and
    // protects the returned pointer. With LOCK_NONE there is no such protection, and the caller
    // has to ensure it by other means.
    if (!t && fresh) gunlock(udt_obj_lock_id(db, id), mode);
    return t ? &t->type : nullptr;
}

TType* get_udt_by_id(int type_id) { return lookup_by_id(type_id); }

// The index counts inherited attributes first. For a parent with a and b and a subtype adding c,
// looking up c gives 2. Index -1 means not found, and is also the answer for collections and null
// input.
UdtAttrInfo get_member_var_info(TObject* type, const char* name) {
    if (!type || !name || type->type.type_id != UDT_KIND_OBJECT) return UdtAttrInfo{-1, nullptr, 0};
    for (int i = 0; i < type->type.n_members; i++) {
        const TypeMember& m = type->type.members[i];
        if (code_name_eq(m.name, name)) return UdtAttrInfo{i, m.type, m.prec};
    }
    return UdtAttrInfo{-1, nullptr, 0};
}

Procedure* get_member_func(TObject* type, const char* name, int kinds, List* args) {
    // The search starts at the type itself and moves to the parent only if no routine at this
    // level fits. A fitting routine of the subtype therefore wins even over a better match further
    // up.
    for (TObject* level = type; level && name; level = level->parent) {
        Procedure* best = nullptr;
        int best_score = 0;
        for (int i = 0; i < level->n_routines; i++) {
            Procedure* r = level->routines[i];
            // kinds is a bit mask of routine kinds, so one call can accept several of them.
            if (!(r->routine_kind & kinds) || !code_name_eq(r->name, name)) continue;
            const int s = compute_param_match_core(r->params, args);
            // A score of 0 means no fit, as best_score starts there and has to be exceeded. Among
            // equal scores the routine declared first is kept.
            if (s > best_score) {
                best = r;
                best_score = s;
            }
        }
        if (best) return best;
    }
    return nullptr;
}

// Whether name equals an attribute or routine of type (parents included) or of decls.
static bool check_member_name(const char* name, TObject* type, List* decls) {
    // Entries whose name is the very same pointer are skipped below, so a declaration checked
    // against its own list does not clash with itself. Callers must therefore pass the original
    // string and not a copy.
    if (!name) return false;
    if (type) {
        // Attributes need one loop, as the array already includes the inherited ones. Each
        // descriptor holds just its own routines, so those are searched level by level.
        for (int i = 0; i < type->type.n_members; i++)
            if (type->type.members[i].name != name && code_name_eq(type->type.members[i].name, name)) return true;
        for (TObject* level = type; level; level = level->parent)
            for (int i = 0; i < level->n_routines; i++)
                if (level->routines[i]->name != name && code_name_eq(level->routines[i]->name, name)) return true;
    }
    foreach (c, decls) {
        const char* other = decl_name(static_cast<Node*>(lfirst(c)));
        if (other && other != name && code_name_eq(other, name)) return true;
    }
    return false;
}

// ---------------------------------------------------------------- closing, dropping
void close_udt(TObject* type) {
    if (!type) return;
    // plans and code made under the old descriptor are made again
    cata_note_change();
    // The entry leaves the cache before the memory goes, so no lookup can return a freed
    // descriptor. Pointers handed out earlier become invalid, hence the exclusive lock in
    // close_for_ddl.
    uncache(type);
    free_udt(type);
}

void recompile_objt(int db, const char* name) {
    Thd* thd = _curr_thd;
    const char* written = name ? name : "";
    ObjInfo info = get_obj_info(db, 0, written);
    if (info.type != OBJ_TYPE_UDT) om_raise(ERR_LVL_ERROR, ERR_UDT_NOT_FOUND, written);
    const int id = info.obj_id;
    if (!sys_check_auth(db, thd->user_id, id, info.schema_id, info.owner_id, OBJ_TYPE_UDT, UDT_OP_ALTER))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    // Objects using the type are closed before the type itself, as they may point into its
    // descriptor.
    close_depend_objs(db, OBJ_TYPE_UDT, id, g_ddl_timeout, true, true, 0);
    ddl_notify(db, id, DDL_ALTER_OBJ, 0, nullptr);
    // The type's own dependencies are removed here and registered anew after the load, so one that
    // the source no longer has does not linger.
    remove_depend(db, id);
    close_for_ddl(db, id, info.name);

    int kind, owner;
    bool valid;
    {
        TypesNameScan row(db, info.schema_id, info.name, false);
        if (!row.first()) om_raise(ERR_LVL_ERROR, ERR_UDT_NOT_FOUND, written);
        kind = get_field_i4(&row.scan, "UDT_TYPE");
        owner = get_field_i4(&row.scan, "USER_ID");
        valid = get_field_bool(&row.scan, "VALID");
    }
    if (kind != UDT_KIND_OBJECT && kind != UDT_KIND_TABLE && kind != UDT_KIND_VARRAY) return;
    TObject* t = nullptr;
    {
        ParseErrScope errs;
        thd->parse_pos = 0;
        try {
            // load_udt is called directly because close_for_ddl has just emptied the cache entry,
            // and because this function needs to handle the failure itself.
            t = under_loader_lock(db, [&](bool) { return load_udt(db, info.schema_id, info.name); });
        } catch (OMEx1& e) {
            if (e.level > ERR_LVL_ERROR) throw;
            clear_error_record();
            t = nullptr;
        }
    }
    if (!t) {
        // The failure is recorded before raising: the objects using the type are invalidated
        // first, then the type is marked not valid.
        invalidate_depend_objs(db, OBJ_TYPE_UDT, id, 0, false, false, false);
        set_obj_valid(db, OBJ_TYPE_UDT, id, false);
        om_raise(ERR_LVL_ERROR, ERR_UDT_INVALID, info.name);
    }
    if (kind == UDT_KIND_OBJECT) {
        if (t->parent) reg_udt_depend(db, &t->parent->type, OBJ_TYPE_UDT, owner, id);
        // The member array includes inherited attributes, so the type also depends directly on the
        // types of those.
        for (int i = 0; i < t->type.n_members; i++)
            reg_udt_depend(db, t->type.members[i].type, OBJ_TYPE_UDT, owner, id);
        // What the routine bodies use is known only after compiling them, from the list
        // compile_objt_body has gathered.
        foreach (c, t->depends) reg_proc_depend_items(db, static_cast<AuthChk*>(lfirst(c)), OBJ_TYPE_UDT, owner, id);
        set_obj_valid(db, OBJ_TYPE_UDT, id, true);
    } else {
        reg_udt_depend(db, t->type.elem_type, OBJ_TYPE_UDT, owner, id);
        // The row is written only when it was marked not valid before; for object types the mark
        // is set each time.
        if (!valid) set_obj_valid(db, OBJ_TYPE_UDT, id, true);
    }
}

void drop_udt(int db, ObjInfo& info) {
    const int id = info.obj_id;
    const char* name = info.name ? info.name : "";
    // Performs the drop itself without checking rights. Dependents are invalidated and the cached
    // copy is closed under the exclusive lock before any row goes, so a lock timeout raises with
    // the type's row still there.
    invalidate_depend_objs(db, OBJ_TYPE_UDT, id, g_ddl_timeout, true, true, true);
    ddl_notify(db, id, DDL_DROP_OBJ, 0, nullptr);
    close_for_ddl(db, id, name);
    remove_depend(db, id);
    // remove_depend takes away what this type uses, remove_depended the entries of others that use
    // it.
    remove_depended(db, id, true);
    TypesNameScan row(db, info.schema_id, name, true);
    if (!row.first()) om_raise(ERR_LVL_ERROR, ERR_UDT_NOT_FOUND, name);
    // Handles each row the name scan finds, using that row's own name and id for its synonyms,
    // dependencies, audits and grants.
    do {
        char* row_name = get_field_str(&row.scan, "TYPE_NAME");
        const int row_id = get_field_i4(&row.scan, "TYPE_ID");
        table_drop_ops->drop_synonym_of(db, info.schema_id, row_name);
        remove_depend(db, row_id);
        table_drop_ops->del_obj_audits(db, row_id);
        table_drop_ops->remove_acls(db, row_id, OBJ_TYPE_UDT);
        row.scan.remove();
    } while (row.scan.next());
    delete_obj_info(db, id);
}

void drop_udt(int db, const char* name, int mode) {
    const char* written = name ? name : "";
    ObjInfo info = get_obj_info(db, 0, written);
    if (info.type != OBJ_TYPE_UDT) om_raise(ERR_LVL_ERROR, ERR_UDT_NOT_FOUND, written);
    // System types are refused before the rights check, so no privilege and no mode gets past
    // this.
    if (info.is_sys) om_raise(ERR_LVL_ERROR, ERR_SYS_OBJECT_NO_ALTER, obj_type_name(OBJ_TYPE_UDT), info.name);
    Thd* thd = _curr_thd;
    // Modes 0 and 1 check the user's right to drop; mode 2 and above leaves that to the caller.
    if (mode < 2 && !sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_TYPE_UDT,
                                    UDT_OP_DROP))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    // Applies in every mode: a type that others depend on is not dropped from here.
    if (check_depend(db, info.obj_id)) om_raise(ERR_LVL_ERROR, ERR_TYPE_HAS_DEPENDENTS, written);
    drop_udt(db, info);
    // The session's own database takes precedence; db is used when the session has none.
    const int cur = thd->db_id > 0 ? thd->db_id : db;
    if (ddl_captured(cur, info.schema_id))
        table_chg_ops->modi_send_ddl(MODI_DDL_DROP, cur, info.schema_id, OBJ_TYPE_UDT, info.obj_id,
                                     stmt_capture_text(curr_mem()));
}

// ---------------------------------------------------------------- installation
void install_udt_ops() {
    // The tables are static because the global pointers keep referring to them after this function
    // returns.
    static UdtLookupOps lookups;
    lookups.get_udt = lookup_by_id;
    lookups.get_udt_by_name = lookup_by_name;
    udt_lookup_ops = &lookups;
    static SchemaObjOps objs;
    // The current table is copied before its entries are replaced, so operations installed by
    // others stay in force. The notice and named drop tables below follow the same pattern.
    objs = *schema_obj_ops;
    objs.get_udt = schema_get_udt;
    objs.get_member_func = schema_member_func;
    schema_obj_ops = &objs;
    static DdlNotifyOps notices;
    notices = *ddl_notify_ops;
    notices.close_udt = notice_close;
    ddl_notify_ops = &notices;
    static NamedDropOps drops;
    drops = *named_drop_ops;
    drops.drop_udt = named_drop;
    named_drop_ops = &drops;
    static ObjDropOps obj_drops;
    // Guards against a second call. Without it next_drop_ops would point at obj_drops, whose
    // handler is drop_object itself, and dropping an object of another type would recurse without
    // end.
    if (obj_drop_ops->drop_object != drop_object) {
        next_drop_ops = obj_drop_ops;
        obj_drops.drop_object = drop_object;
        obj_drop_ops = &obj_drops;
    }
}
