// analyze_ident.cpp: the meanings of an identifier chain after its column forms, tried
// in a fixed order (select-list names, built-in calls, ROWNUM, variables, stored and
// package routines, types, cursor parameters, hierarchical pseudo columns, sequences,
// members); the hierarchical pseudo columns and functions; and the member access that
// follows a value (attributes, methods, fields, collection elements).
#include <string.h>
#include <strings.h>

#include "catalog/schema_objects/databases.h"
#include "types/seams/catalog_lookups.h"
#include "catalog/registry/registry.h"
#include "catalog/seams/schema_objs.h"
#include "catalog/security/security.h"
#include "catalog/schema_objects/sequence.h"
#include "catalog/stored_code/udt.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "sql/analyze/anal_seams.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/anal_util.h"
#include "sql/analyze/analyze_later.h"
#include "sql/analyze/analyze_param.h"
#include "storage/table/table.h"
#include "txn/lock/lock.h"
#include "types/registry.h"
#include "types/value.h"

namespace {
bool is_call(Ident* p) { return p && p->kind == 5; }

// ROWNUM: only in the select list and WHERE.
Expr* make_rownum(Query* q) {
    if (q->clause != 2 && q->clause != 3) om_raise2(ERR_LVL_ERROR, ERR_ROWNUM_MISUSED);
    auto* r = reinterpret_cast<ExprRownum*>(new_expr(T_ExprRownum, SysTypeI4, -1, "ROWNUM"));
    r->query = q;
    q->uses_rownum = 1;
    return r;
}

// A select-list entry of the query named as the identifier, unless a column of the
// name is visible where the clause reads columns first.
Expr* select_entry(Query* q, const char* name) {
    foreach (cell, q->targets) {
        auto* e = static_cast<Expr*>(lfirst(cell));
        if (e && e->name && name_eq(e->name, name)) return alias_hidden(q, name) ? nullptr : e;
    }
    return nullptr;
}

// s.NEXTVAL of a sequence named head in the schema: the part after NEXTVAL may only be an
// empty call part.
Expr* sequence_nextval(Query* q, int db, int schema, Ident* head) {
    Ident* next = head->next;
    if (!next || next->kind != 0 || (!name_eq(next->name, "NEXTVAL") && !name_eq(next->name, "CURRVAL")))
        return nullptr;
    Sequence* seq = schema_obj_ops->open_sequence(db, schema ? schema : cur_schema(), head->name, LOCK_S);
    if (!seq) return nullptr;
    Ident* after = next->next;
    if (after && (!is_call(after) || after->args || after->next))
        om_raise(ERR_LVL_ERROR, ERR_BAD_SEQUENCE_EXPR, ident_text(head));
    return seq_nextval(q, seq, name_eq(next->name, "CURRVAL") ? "CURRVAL" : "NEXTVAL");
}

// col.NEXTVAL: the sequence of a serial column of a base table.
Expr* column_nextval(Query* q, Expr* col) {
    auto* a = static_cast<ExprAttr*>(col);
    Relation* rel = a->rel;
    if (!rel || rel->tag != T_RTable || a->field_no < 0) om_raise(ERR_LVL_ERROR, ERR_EXPR_ERR, a->field_name);
    Table* t = reinterpret_cast<RTable*>(rel)->table;
    TField* f = t ? &t->fields[a->field_no] : nullptr;
    Sequence* seq = f && f->is_serial ? f->serial_seq : nullptr;
    if (!seq) om_raise(ERR_LVL_ERROR, ERR_NOT_SERIAL, a->field_name);
    int user = _curr_thd ? _curr_thd->user_id : 0;
    if (!sys_check_auth(t->hdr.db_id, user, t->hdr.obj_id, t->hdr.schema_id, t->hdr.owner_id, 5, 1))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    return make_seq_expr(q, seq, "NEXTVAL");
}

// The member parts after a column: a typed member, else column.NEXTVAL, else 309.
Expr* column_members(Query* q, Expr* col, Ident* parts, Ident* whole) {
    if (Expr* m = parse_member(q, col, parts, col->type, false))
        if (m->type) return m;
    if (col->tag == T_ExprColumn && parts->kind == 0 && name_eq(parts->name, "NEXTVAL") &&
        (!parts->next || (is_call(parts->next) && !parts->next->args && !parts->next->next)))
        return column_nextval(q, col);
    om_raise(ERR_LVL_ERROR, ERR_EXPR_ERR, ident_text(whole));
    return nullptr;
}

// A column named by the head alone (no qualifier), for member access after it.
Expr* head_column(Query* q, int db, const char* name) {
    Expr* e = parse_attr(q, db, 0, nullptr, name);
    if (!e) clear_pending_error();
    return e;
}
}  // namespace

// ---------------------------------------------------------------- hierarchical pseudo columns
static Expr* parse_ltree_psedu(Query* q, Ident* id) {
    static const char* const names[] = {"LEVEL", "CONNECT_BY_ISCYCLE", "CONNECT_BY_ISLEAF", "CONNECT_BY_SIBLINGS"};
    static const char* const shown[] = {"LEVEL", "CONNECT_BY_ISCYCLE", "CONNECT_BY_ISLEAF", "CONNECT_BY_SYBLINGS"};
    if (!id->name) return nullptr;
    if (!id->next) {
        for (int k = 0; k < 4; k++) {
            if (!name_eq(id->name, names[k])) continue;
            auto* e = reinterpret_cast<ExprTreePseudo*>(new_expr(T_ExprLtreeCol, SysTypeI4, -1, shown[k]));
            e->pseudo_kind = k + 1;
            return share_expr(q, e);
        }
        return nullptr;
    }
    if (!is_call(id->next) || id->next->next) return nullptr;
    List* args = id->next->args;
    if (name_eq(id->name, "CONNECT_BY_ROOT")) {
        if (length(args) != 1) om_raise(ERR_LVL_ERROR, ERR_EXPR_ERR, ident_text(id));
        Expr* arg = parse_expr(q, static_cast<Node*>(lfirst(args)));
        if (!arg) om_raise(ERR_LVL_ERROR, ERR_EXPR_ERR, ident_text(id));
        auto* e = reinterpret_cast<ExprTreePseudo*>(new_expr(T_ExprLtreeCol, arg->type, arg->precision, "CONNECT_BY_ROOT"));
        e->pseudo_kind = 5;
        e->arg = arg;
        return share_expr(q, e);
    }
    if (name_eq(id->name, "SYS_CONNECT_BY_PATH") || name_eq(id->name, "CONNECT_BY_PATH")) {
        if (length(args) != 2) om_raise(ERR_LVL_ERROR, ERR_EXPR_ERR, ident_text(id));
        Expr* arg = parse_expr(q, static_cast<Node*>(lfirst(args)));
        Expr* sep = parse_expr(q, static_cast<Node*>(nth(1, args)));
        if (!arg || !sep || sep->tag != T_ExprConst || !sep->type || sep->type->type_id != TYPE_CHAR)
            om_raise(ERR_LVL_ERROR, ERR_EXPR_ERR, ident_text(id));
        auto* e = reinterpret_cast<ExprTreePseudo*>(new_expr(T_ExprLtreeCol, SysTypeChar, -1, "SYS_CONNECT_BY_PATH"));
        e->pseudo_kind = 6;
        e->arg = cast_expr(arg, SysTypeChar, -1);
        e->separator = static_cast<ExprConst*>(sep);
        return share_expr(q, e);
    }
    return nullptr;
}

// ---------------------------------------------------------------- members
namespace {
// The attribute or field of that name of a record or object type, as a member node.
Expr* member_of(NodeTag tag, TType* rec, const char* name, Expr* base, bool target) {
    for (int k = 0; k < rec->n_members; k++) {
        if (!name_eq(rec->members[k].name, name)) continue;
        auto* m = reinterpret_cast<ExprMember*>(new_expr(tag, rec->members[k].type, rec->members[k].prec));
        m->base = base;
        m->member_index = k;
        m->is_target = target;
        return m;
    }
    return nullptr;
}
}  // namespace

Expr* parse_member(Query* q, Expr* base, Ident* part, TType* type, bool target) {
    Expr* cur = base;
    TType* t = type;
    for (Ident* p = part; p; p = p->next) {
        if (!t) return nullptr;
        switch (t->tag) {
        case TTYPE_TAG_OBJECT: {
            if (p->kind != 0 || !p->name) return nullptr;
            Ident* call = is_call(p->next) ? p->next : nullptr;
            List* rargs = call ? parse_rparams(q, call->args) : nullptr;
            if (Procedure* f = schema_obj_ops->get_member_func(t, p->name, 0xffff, rargs)) {
                List* bound = parse_proc_params(q, f, rargs);
                // a routine that is not STATIC takes the object as its implicit first argument
                const bool self = f->routine_kind != UDT_ROUTINE_STATIC;
                if (self) bound = lcons(cur, bound);
                auto* e = reinterpret_cast<ExprFunc*>(new_expr(T_ExprFunc, f->ret_type, f->ret_prec, f->name));
                e->implicit_first = self;
                e->func_name = f->name;
                e->arg_count = length(bound);
                e->args = bound;
                e->routine = f;
                e->is_user = 1;
                q->local_only = 1;
                mark_run_time_dependent(q);  // as a stored routine's call: never kept
                cur = e;
                t = f->ret_type;
                if (call) p = call;
                continue;
            }
            cur = member_of(T_ExprRecMember, t, p->name, cur, target);
            if (!cur) return nullptr;
            t = cur->type;
            continue;
        }
        case TTYPE_TAG_RECORD:
        case TTYPE_TAG_CURSOR: {
            if (p->kind != 0 || !p->name) return nullptr;
            TType* rec = t->tag == TTYPE_TAG_CURSOR ? t->elem_type : t;
            if (!rec) return nullptr;
            cur = member_of(t->tag == TTYPE_TAG_CURSOR ? T_ExprCurMember : T_ExprRecMember, rec, p->name, cur, target);
            if (!cur) return nullptr;
            t = cur->type;
            continue;
        }
        case TTYPE_TAG_VARRAY:
        case TTYPE_TAG_TABLE: {
            if (!is_call(p) || length(p->args) != 1) return nullptr;
            auto* node = static_cast<Node*>(lfirst(p->args));
            if (node->tag == T_RParam)
                om_raise(ERR_LVL_ERROR, ERR_SUBSCRIPT_NAMES_PARAM, reinterpret_cast<NamedParam*>(node)->name);
            Expr* index = parse_expr(q, node);
            if (!index) return nullptr;
            NodeTag tag;
            if (t->tag == TTYPE_TAG_TABLE && t->key_type) {
                index = cast_expr(index, t->key_type, -1);
                tag = T_ExprITabElem;
            } else {
                index = cast_expr(index, SysTypeI4, -1);
                tag = t->tag == TTYPE_TAG_VARRAY ? T_ExprVarrayElem : T_ExprTabElem;
            }
            auto* m = reinterpret_cast<ExprElem*>(new_expr(tag, t->elem_type, -1));
            m->base = cur;
            m->index = index;
            m->is_target = target;
            cur = m;
            t = t->elem_type;
            continue;
        }
        default: return nullptr;
        }
    }
    return cur;
}

// ---------------------------------------------------------------- identifier chains
namespace {
// Host variables (":name", ":n") and procedural-variable references (kinds 2 and 3).
Expr* parse_ident_var(Query* q, Ident* id) {
    if (Expr* e = parse_plsql_param(q, id)) return e;
    if (id->kind == 6) {
        if (!id->next)
            if (Expr* e = parse_qry_param(q, reinterpret_cast<Node*>(id))) return e;
        om_raise(ERR_LVL_ERROR, ERR_BAD_PARAM_VARIABLE, ident_text(id));
    }
    om_raise(ERR_LVL_ERROR, ERR_EXPR_ERR, ident_text(id));
    return nullptr;
}

// One name part.
Expr* one_part(Query* q, Ident* id) {
    const char* name = id->name;
    if (Expr* e = select_entry(q, name)) return e;
    if (Expr* e = parse_sys_func(q, id)) return e;
    if (name_eq(name, "ROWNUM")) return make_rownum(q);
    if (Expr* e = parse_plsql_param(q, id)) return e;
    if (Expr* e = parse_proc_call(q, cur_db(), 0, id)) return e;
    if (Expr* e = parse_pack_call(q, cur_db(), 0, id)) return e;
    if (Expr* e = parse_udt_call(q, cur_db(), 0, id)) return e;
    if (Expr* e = parse_cursor_param(q, id)) return e;
    return parse_ltree_psedu(q, id);
}

// Several parts, the head a name part.
Expr* several_parts(Query* q, Ident* whole) {
    int n = 0;
    for (Ident* p = whole; p; p = p->next) n++;
    int db = cur_db(), schema = 0;
    Ident* head = whole;
    if (n >= 4 && !is_call(head->next) && !is_call(head->next->next) && head->name) {
        DBInfo info{};
        if (get_db_info(head->name, info) && info.db_id >= 1) {
            db = info.db_id;
            head = head->next;
            n--;
        }
    }
    Ident* qualified = head;  // with its schema: a package variable keeps it
    if (n >= 3 && !is_call(head->next) && head->name) {
        int id = get_schema_id(db, head->name);
        if (id > 0) {
            schema = id;
            head = head->next;
            n--;
        }
    }
    if (!head->name) om_raise(ERR_LVL_ERROR, ERR_EXPR_ERR, ident_text(whole));
    Ident* next = head->next;
    if (is_call(next)) {
        if (!next->next) {
            // analysing the arguments numbers their parameters: a failed attempt leaves
            // the statement's parameter list as it was. The list's first cells are never
            // changed (an entry is appended in place, or inserted into a new list), so the
            // saved head cut to its old length is that list again.
            Query* top = top_query(q);
            List* saved_params = top->params;
            int saved_length = length(saved_params);
            int saved_count = top->param_count;
            if (Expr* e = parse_sys_func(q, head)) return e;
            top->params = ltruncate(saved_length, saved_params);
            top->param_count = saved_count;
            if (Expr* e = parse_ltree_psedu(q, head)) return e;
            if (!schema)
                if (Expr* col = head_column(q, db, head->name)) {
                    Expr* m = parse_member(q, col, next, col->type, false);
                    if (!m || !m->type) om_raise(ERR_LVL_ERROR, ERR_EXPR_ERR, ident_text(whole));
                    return m;
                }
        }
        if (Expr* e = parse_plsql_param(q, head)) return e;
        if (Expr* e = parse_proc_call(q, db, schema, head)) return e;
        if (Expr* e = parse_pack_call(q, db, schema, head)) return e;
        return parse_udt_call(q, db, schema, head);
    }
    // next is a name part: table.column with members after it
    if (Expr* col = parse_attr(q, db, schema, head->name, next->name)) {
        if (!next->next) return col;
        return column_members(q, col, next->next, whole);
    }
    clear_pending_error();
    if (!schema)
        if (Expr* col = head_column(q, db, head->name)) return column_members(q, col, next, whole);
    if (Expr* e = sequence_nextval(q, db, schema, head)) return e;
    if (Expr* e = parse_plsql_param(q, qualified)) return e;
    if (Expr* e = parse_proc_call(q, db, schema, head)) return e;
    if (n == 2 && !schema) {
        int s = get_schema_id(db, head->name);
        if (s > 0)
            if (Expr* e = parse_proc_call(q, db, s, next)) return e;
    }
    if (Expr* e = parse_pack_call(q, db, schema, head)) return e;
    return parse_udt_call(q, db, schema, head);
}
}  // namespace

Expr* parse_ident_other(Query* q, Ident* id) {
    if (id->kind == 6 || id->kind == 2 || id->kind == 3) return parse_ident_var(q, id);
    if (!id->name) om_raise(ERR_LVL_ERROR, ERR_EXPR_ERR, ident_text(id));
    if (!id->next) return one_part(q, id);
    return several_parts(q, id);
}
