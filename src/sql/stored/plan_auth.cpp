// plan_auth.cpp: the privilege check of an analysed statement and the privilege trees of
// stored objects. Both gather the same tree of a statement (DESIGN-stored.md "Privileges", P1-P6):
// the direct check evaluates it at once for the current user, collection hands it back.
#include "sql/stored/plan_auth.h"

#include <strings.h>

#include <initializer_list>
#include <unordered_set>
#include <vector>

#include "catalog/seams/schema_objs.h"
#include "catalog/registry/auth_chk.h"
#include "catalog/security/security.h"
#include "catalog/schema_objects/sequence.h"
#include "catalog/stored_code/view.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "nodes/walkers.h"
#include "sql/analyze/func_table.h"
#include "storage/table/table.h"
#include "types/seams/sequences.h"

namespace {

// Calling a routine and using a user-defined type need execute: the only operation the
// security catalog grants on them that a statement's use means.
constexpr int32_t OP_EXECUTE = 4;
constexpr int8_t KIND_PACKAGE = 18;
constexpr int32_t LAST_SYSTEM_ID = 8191;  // object ids 1 to 8191 are system objects

constexpr int ERR_OTHER_DB_OBJ = 990;  // 过程体中引用了其它数据库中的对象%s

// The catalog object a FROM entry stands for: a base table or a view.
struct Obj {
    int db, id, schema, owner;
    int8_t kind;      // 5 table, 9 view
    int8_t col_kind;  // 6 table column, 28 view column
    bool is_sys;
    const char* name;
};

bool is_view(Relation* r) {
    if (r->tag == T_RSubQry) return reinterpret_cast<RSubQry*>(r)->view || r->from_view;
    return r->tag == T_RTable && reinterpret_cast<RTable*>(r)->view;
}

bool rel_object(Relation* r, Obj* o) {
    if (r->tag != T_RTable && !(r->tag == T_RSubQry && is_view(r))) return false;
    // a table function's transient table is no catalog object: nothing to grant on it
    if (is_func_table(r)) return false;
    *o = Obj{r->db_id, r->obj_id, r->schema_id, 0, AUTH_KIND_TABLE, AUTH_KIND_COLUMN, false, r->name};
    if (is_view(r)) {
        o->kind = AUTH_KIND_VIEW;
        o->col_kind = AUTH_KIND_VIEW_COLUMN;
        View* v = r->tag == T_RSubQry ? reinterpret_cast<RSubQry*>(r)->view : reinterpret_cast<RTable*>(r)->view;
        // the view's own record names its owner; a relation without one gives its ids alone
        if (v) {
            o->db = v->db_id;
            o->id = v->obj_id;
            o->schema = v->schema_id;
            o->owner = v->owner_id;
            o->is_sys = v->is_sys;
            if (v->name) o->name = v->name;
        }
    } else if (Table* t = reinterpret_cast<RTable*>(r)->table) {
        o->db = t->hdr.db_id;
        o->id = t->hdr.obj_id;
        o->schema = t->hdr.schema_id;
        o->owner = t->hdr.owner_id;
        o->is_sys = t->hdr.is_sys;
        if (t->hdr.name) o->name = t->hdr.name;
    } else if (!o->id)
        o->id = reinterpret_cast<RTable*>(r)->table_id;
    o->is_sys = o->is_sys || (o->id >= 1 && o->id <= LAST_SYSTEM_ID);
    return true;
}

// One base table or view of a query, with the columns read of it.
struct Leaf {
    Relation* rel;
    bool source;  // read as a whole (a FROM entry), not only changed
    List* cols;   // ExprAttr read of it, each field once
};

// The statement being gathered.
struct Gather {
    MemCtx* ctx;
    bool stored;  // collection for a stored object: 990 and 870 apply
    int db;       // the thread's current database
    // queries already gathered: a query shared by two references counts once (a set, since
    // a chain of set operations brings a query a branch)
    std::unordered_set<const Query*> seen;
};

// One query (or one expression) being gathered.
struct QGather {
    Gather* g;
    int col_op;      // operation on the columns read (0, or collect_expr_auth's operation)
    bool follow;     // a column of a sub-query stands for that sub-query's output (an
                     // expression alone); within a query the sub-query is an item of its own
    List* leaves;    // Leaf*
    AuthChk* chain;  // AND-chain of everything else
    List* row_rels;  // while reading RETURNING: the changed relations, whose new and old
                     // row values its columns are
};

AuthChk* new_leaf(MemCtx* ctx, int op, int obj, int schema, int owner, int kind) {
    auto* n = static_cast<AuthChk*>(mc_alloc0(ctx, sizeof(AuthChk)));
    n->op = op;
    n->leaf.object_id = obj;
    n->leaf.schema_id = schema;
    n->leaf.owner_id = owner;
    n->leaf.kind = kind;
    return n;
}

// Joins item to the chain so far: the first non-null item alone, each further one as
// code(chain, item). A null item needs nothing and is skipped; callers never pass a null
// alternative to an OR chain, since a null alternative would satisfy it.
AuthChk* join(MemCtx* ctx, int32_t code, AuthChk* chain, AuthChk* item) {
    if (!item) return chain;
    if (!chain) return item;
    auto* n = static_cast<AuthChk*>(mc_alloc0(ctx, sizeof(AuthChk)));
    n->op = code;
    n->node.left = chain;
    n->node.right = item;
    return n;
}

void add_item(QGather& qg, AuthChk* item) { qg.chain = join(qg.g->ctx, AUTH_CHK_AND, qg.chain, item); }

void check_database(const Gather* g, const Obj& o) {
    if (g->stored && o.db != g->db && !o.is_sys) om_raise(ERR_LVL_ERROR, ERR_OTHER_DB_OBJ, o.name ? o.name : "");
}

// The alternatives of one access to an object: every object of its kind in the database,
// the object itself, or (when given) the column-level tree.
AuthChk* access_alternatives(const Gather* g, const Obj& o, int op, AuthChk* columns) {
    AuthChk* alt = new_leaf(g->ctx, op, 0, 0, 0, o.kind);
    alt = join(g->ctx, AUTH_CHK_OR, alt, new_leaf(g->ctx, op, o.id, o.schema, o.owner, o.kind));
    return join(g->ctx, AUTH_CHK_OR, alt, columns);
}

AuthChk* column_leaf(const Gather* g, const Obj& o, int field, int op) {
    return new_leaf(g->ctx, op, auth_column_id(o.id, field), 0, 0, o.col_kind);
}

AuthChk* gather_query(Gather* g, Query* q);
void read_expr(QGather& qg, Expr* e);

bool seen(Gather* g, Query* q) { return !g->seen.insert(q).second; }

void query_item(QGather& qg, Query* sub) {
    if (sub && !seen(qg.g, sub)) add_item(qg, gather_query(qg.g, sub));
}

// The inputs of a set-operation tree in text order. A chain's left spine is walked in a
// loop (a chain is as long as its branches); only right inputs recurse.
void setop_item(QGather& qg, Relation* r) {
    std::vector<Relation*> rights;
    for (; r && r->tag == T_RSetOp; r = reinterpret_cast<RSetOp*>(r)->left_input)
        rights.push_back(reinterpret_cast<RSetOp*>(r)->right_input);
    if (r && r->tag == T_RSubQry) query_item(qg, reinterpret_cast<RSubQry*>(r)->query);
    for (size_t i = rights.size(); i-- > 0;) setop_item(qg, rights[i]);
}

Leaf* find_leaf(QGather& qg, Relation* r) {
    foreach (c, qg.leaves) {
        auto* l = static_cast<Leaf*>(lfirst(c));
        if (l->rel == r) return l;
    }
    return nullptr;
}

Leaf* add_leaf(QGather& qg, Relation* r, bool source) {
    if (Leaf* l = find_leaf(qg, r)) {
        l->source = l->source || source;
        return l;
    }
    auto* l = static_cast<Leaf*>(mc_alloc0(qg.g->ctx, sizeof(Leaf)));
    l->rel = r;
    l->source = source;
    qg.leaves = lappend(qg.leaves, l);
    return l;
}

// A FROM entry: its tables and views become leaves, its sub-queries items of their own,
// its join conditions reads.
void add_from(QGather& qg, Relation* r) {
    if (!r) return;
    switch (r->tag) {
    case T_RSubJoin: {
        auto* j = reinterpret_cast<RSubJoin*>(r);
        add_from(qg, j->left);
        add_from(qg, j->right);
        read_expr(qg, j->join_cond);
        read_expr(qg, j->filter);
        break;
    }
    case T_RSubQry:
        if (is_view(r)) add_leaf(qg, r, true);
        else query_item(qg, reinterpret_cast<RSubQry*>(r)->query);
        break;
    case T_RWithRef: query_item(qg, reinterpret_cast<RWithRef*>(r)->with_query); break;
    case T_RSetOp: setop_item(qg, r); break;
    case T_RTable:
        // a table function asks what its expression calls and reads
        if (is_func_table(r)) read_expr(qg, static_cast<FuncTable*>(reinterpret_cast<RTable*>(r)->table)->func_expr);
        else add_leaf(qg, r, true);
        break;
    default: break;
    }
    read_expr(qg, r->restriction);
}

// The leaves of a changed relation stop being read as a whole: they are read only as far
// as their columns are.
void mark_target(QGather& qg, Relation* r) {
    if (!r) return;
    if (r->tag == T_RSubJoin) {
        mark_target(qg, reinterpret_cast<RSubJoin*>(r)->left);
        mark_target(qg, reinterpret_cast<RSubJoin*>(r)->right);
    } else if (Leaf* l = find_leaf(qg, r))
        l->source = false;
}

bool same_object(Relation* a, Relation* b) {
    if (a == b) return true;
    Obj x, y;
    return a && b && rel_object(a, &x) && rel_object(b, &y) && x.db == y.db && x.id == y.id && x.kind == y.kind;
}

// Operation op on a changed relation. An UPDATE (op 2) may hold it on each SET column of
// the relation instead; the other operations exist on whole objects only.
void change_rel(QGather& qg, Relation* r, int op, List* set_items) {
    if (!r) return;
    Gather* g = qg.g;
    if (r->tag == T_RSubJoin) {
        change_rel(qg, reinterpret_cast<RSubJoin*>(r)->left, op, set_items);
        change_rel(qg, reinterpret_cast<RSubJoin*>(r)->right, op, set_items);
        return;
    }
    if (r->tag == T_RSubQry && !is_view(r)) {
        if (Query* sub = reinterpret_cast<RSubQry*>(r)->query)
            foreach (c, sub->from_list) change_rel(qg, static_cast<Relation*>(lfirst(c)), op, set_items);
        return;
    }
    Obj o;
    if (!rel_object(r, &o)) return;
    check_database(g, o);
    AuthChk* cols = nullptr;
    bool sets_any = false;
    if (op == AUTH_OP_UPDATE)
        foreach (c, set_items) {
            auto* item = static_cast<UpdSetItem*>(lfirst(c));
            auto* a = item->target && item->target->tag == T_ExprColumn ? static_cast<ExprAttr*>(item->target) : nullptr;
            if (!a || !same_object(a->rel, r) || a->field_no < 0) continue;
            sets_any = true;
            cols = join(g->ctx, AUTH_CHK_AND, cols, column_leaf(g, o, a->field_no, op));
        }
    // a relation of UPDATE ... FROM that no SET item names is not changed
    if (op == AUTH_OP_UPDATE && set_items && !sets_any) return;
    add_item(qg, access_alternatives(g, o, op, cols));
}

// The changed relation a RETURNING column's new or old row value belongs to.
Relation* row_relation(QGather& qg, ExprAttr* a) {
    Relation* first = nullptr;
    foreach (c, qg.row_rels) {
        auto* r = static_cast<Relation*>(lfirst(c));
        Obj o;
        if (!rel_object(r, &o)) continue;
        if (!first) first = r;
        const char* name = r->tag == T_RTable && reinterpret_cast<RTable*>(r)->table
                               ? reinterpret_cast<RTable*>(r)->table->hdr.name
                               : r->name;
        if (a->table_name && name && strcasecmp(a->table_name, name) == 0 && a->schema_id == o.schema) return r;
    }
    return first;
}

// A column read by the query: kept with its leaf, followed through join slots, or (a
// column of an enclosing query's table) an access of its own.
void add_read(QGather& qg, ExprAttr* a) {
    Relation* r = a->rel;
    if (!r && (a->row_kind == 2 || a->row_kind == 3)) r = row_relation(qg, a);
    // pseudo columns, a trigger's NEW and OLD rows and columns made straight from a table
    // (defaults, checks) read nothing that needs a privilege
    if (!r || a->field_no < 0) return;
    if (r->tag == T_RSubJoin) {
        if (a->field_no < r->col_count && r->columns[a->field_no]) {
            Expr* e = r->columns[a->field_no]->expr;
            if (e && e != a) read_expr(qg, e);
        }
        return;
    }
    if (r->tag == T_RSubQry && !is_view(r)) {
        Query* sub = reinterpret_cast<RSubQry*>(r)->query;
        if (qg.follow && sub) read_expr(qg, static_cast<Expr*>(nth(a->field_no, sub->targets)));
        return;
    }
    Obj o;
    if (!rel_object(r, &o)) return;  // WITH entries and set operations are items of their own
    if (Leaf* l = find_leaf(qg, r)) {
        foreach (c, l->cols)
            if (static_cast<ExprAttr*>(lfirst(c))->field_no == a->field_no) return;
        l->cols = lappend(l->cols, a);
        return;
    }
    check_database(qg.g, o);
    add_item(qg, access_alternatives(qg.g, o, qg.col_op, column_leaf(qg.g, o, a->field_no, qg.col_op)));
}

void sequence_item(QGather& qg, ExprFunc* f) {
    if (length(f->args) != 2) return;
    auto* db = static_cast<Expr*>(nth(0, f->args));
    auto* id = static_cast<Expr*>(nth(1, f->args));
    if (!db || !id || db->tag != T_ExprConst || id->tag != T_ExprConst) return;
    int seq_id = static_cast<ExprConst*>(id)->value.val.i4;
    // CURRVAL carries the negated id (make_seq_expr)
    Sequence* seq = seq_ops->open_sequence(static_cast<ExprConst*>(db)->value.val.i4, seq_id < 0 ? -seq_id : seq_id);
    if (!seq) return;
    add_item(qg, new_leaf(qg.g->ctx, AUTH_OP_UPDATE, seq->hdr.obj_id, seq->hdr.schema_id, seq->hdr.owner_id,
                          AUTH_KIND_SEQUENCE));
}

void routine_item(QGather& qg, ExprFunc* f) {
    auto* p = static_cast<Procedure*>(f->routine);
    if (!p) return;
    if (qg.g->stored && !p->valid)
        om_raise(ERR_LVL_ERROR, ERR_PROC_UNUSABLE, p->name ? p->name : (f->func_name ? f->func_name : ""));
    if (auto* pkg = static_cast<PLPackage*>(p->package))
        add_item(qg, new_leaf(qg.g->ctx, OP_EXECUTE, pkg->hdr.obj_id, pkg->hdr.schema_id, pkg->hdr.owner_id,
                              KIND_PACKAGE));
    else if (p->obj_id)
        add_item(qg, new_leaf(qg.g->ctx, OP_EXECUTE, p->obj_id, p->schema_id, p->user_id, AUTH_KIND_ROUTINE));
}

void type_item(QGather& qg, const TType* t) {
    if (t && t->obj_id > 0)
        add_item(qg, new_leaf(qg.g->ctx, OP_EXECUTE, int32_t(t->obj_id), 0, 0, AUTH_KIND_TYPE));
}

bool is_nextval(const ExprFunc* f) { return f->func_name && strcasecmp(f->func_name, "NEXTVAL") == 0; }

int8_t on_expr(Expr* e, void* p, void*) {
    auto& qg = *static_cast<QGather*>(p);
    switch (e->tag) {
    case T_ExprColumn: add_read(qg, static_cast<ExprAttr*>(e)); return 0;
    case T_ExprSubLink: {
        // the left expressions and the probe's condition belong to this query; the
        // sub-query is an item of its own
        auto* s = static_cast<ExprSubLink*>(e);
        foreach (c, s->left_exprs) read_expr(qg, static_cast<Expr*>(lfirst(c)));
        read_expr(qg, s->extra_cond);
        query_item(qg, s->subquery);
        return 0;
    }
    case T_ExprSubLinkCol: {
        auto* c = static_cast<ExprSubLinkCol*>(e);
        if (c->sublink) on_expr(c->sublink, p, nullptr);
        return 0;
    }
    case T_ExprFunc: {
        auto* f = static_cast<ExprFunc*>(e);
        if (f->is_user) routine_item(qg, f);
        else if (is_nextval(f)) sequence_item(qg, f);
        return 1;
    }
    case T_ExprConstructor: type_item(qg, e->type); return 1;
    case T_ExprRecMember:
    case T_ExprTabElem:
    case T_ExprVarrayElem: {
        Expr* base = e->tag == T_ExprRecMember ? static_cast<ExprMember*>(e)->base : static_cast<ExprElem*>(e)->base;
        if (base) type_item(qg, base->type);
        return 1;
    }
    default: return 1;
    }
}

void read_expr(QGather& qg, Expr* e) {
    if (e) traver_expr(e, on_expr, &qg, nullptr);
}

void read_list(QGather& qg, List* exprs) {
    foreach (c, exprs) read_expr(qg, static_cast<Expr*>(lfirst(c)));
}

void read_returning(QGather& qg, Query* q, List* changed) {
    qg.row_rels = changed;
    read_list(qg, q->returning);
    qg.row_rels = nullptr;
}

void read_set_values(QGather& qg, List* set_items) {
    foreach (c, set_items) read_expr(qg, static_cast<UpdSetItem*>(lfirst(c))->value);
}

void read_rows(QGather& qg, List* rows) {
    foreach (c, rows) read_list(qg, static_cast<List*>(lfirst(c)));
}

// The left side of MERGE's join: the target as the generated SELECT reads it.
Relation* merge_target_leaf(Query* q) {
    foreach (c, q->from_list) {
        auto* r = static_cast<Relation*>(lfirst(c));
        if (r->tag == T_RSubJoin && reinterpret_cast<RSubJoin*>(r)->merge_join) return reinterpret_cast<RSubJoin*>(r)->left;
    }
    return nullptr;
}

// Every leaf read as a whole needs read on it (or on each column of it that is read, when
// any is); a changed leaf needs read only as far as its columns are read.
void finish_leaves(QGather& qg) {
    Gather* g = qg.g;
    foreach (c, qg.leaves) {
        auto* l = static_cast<Leaf*>(lfirst(c));
        if (!l->source && !l->cols) continue;
        Obj o;
        if (!rel_object(l->rel, &o)) continue;
        check_database(g, o);
        AuthChk* cols = nullptr;
        foreach (k, l->cols)
            cols = join(g->ctx, AUTH_CHK_AND, cols, column_leaf(g, o, static_cast<ExprAttr*>(lfirst(k))->field_no, 0));
        add_item(qg, access_alternatives(g, o, AUTH_OP_SELECT, cols));
    }
}

void gather_select(QGather& qg, Query* q) {
    foreach (c, q->from_list) add_from(qg, static_cast<Relation*>(lfirst(c)));
    read_list(qg, q->columns);
    read_list(qg, q->targets);
    for (Expr* e : {q->where, q->having, q->connect_by, q->start_with}) read_expr(qg, e);
    read_list(qg, q->group_keys);
    foreach (c, q->order_items) read_expr(qg, static_cast<SortKey*>(lfirst(c))->expr);
}

void gather_multi_insert(QGather& qg, Query* q) {
    foreach (c, static_cast<List*>(q->multi_into)) {
        auto* w = static_cast<InsertWhenList*>(lfirst(c));
        foreach (b, w->branches) {
            auto* br = static_cast<InsertWhenBranch*>(lfirst(b));
            read_expr(qg, br->cond);
            foreach (k, br->queries) query_item(qg, static_cast<Query*>(lfirst(k)));
        }
        foreach (k, w->else_queries) query_item(qg, static_cast<Query*>(lfirst(k)));
    }
}

AuthChk* gather_query(Gather* g, Query* q) {
    QGather qg{g, AUTH_OP_SELECT, false, nullptr, nullptr, nullptr};
    query_item(qg, q->subquery);  // INSERT ... SELECT and the multi-table INSERT's source
    switch (q->kind) {
    case 1:
        if (q->setop) setop_item(qg, q->setop);
        else gather_select(qg, q);
        break;
    case 2:
        foreach (c, q->from_list) add_from(qg, static_cast<Relation*>(lfirst(c)));
        foreach (c, q->dml_rels) mark_target(qg, static_cast<Relation*>(lfirst(c)));
        foreach (c, q->dml_rels) change_rel(qg, static_cast<Relation*>(lfirst(c)), AUTH_OP_UPDATE, q->set_items);
        read_set_values(qg, q->set_items);
        read_expr(qg, q->update_row_sublink);
        read_expr(qg, q->where);
        read_returning(qg, q, q->dml_rels);
        break;
    case 3:
        foreach (c, q->from_list) add_from(qg, static_cast<Relation*>(lfirst(c)));
        if (q->target_rel && (q->target_rel->tag == T_RTable || is_view(q->target_rel)))
            add_leaf(qg, q->target_rel, false);
        mark_target(qg, q->target_rel);
        change_rel(qg, q->target_rel, AUTH_OP_INSERT, nullptr);
        read_rows(qg, q->insert_values);
        read_expr(qg, q->where);
        read_returning(qg, q, lcons(q->target_rel, nullptr));
        break;
    case 4:
        foreach (c, q->from_list) add_from(qg, static_cast<Relation*>(lfirst(c)));
        mark_target(qg, q->target_rel);
        change_rel(qg, q->target_rel, AUTH_OP_DELETE, nullptr);
        read_expr(qg, q->where);
        read_returning(qg, q, lcons(q->target_rel, nullptr));
        break;
    case 7:
        // read the source and what the statement reads of the target; change the target
        // as each branch does
        foreach (c, q->from_list) add_from(qg, static_cast<Relation*>(lfirst(c)));
        mark_target(qg, merge_target_leaf(q));
        foreach (c, q->dml_rels) mark_target(qg, static_cast<Relation*>(lfirst(c)));
        if ((q->merge_branches & 1) && q->set_items) change_rel(qg, q->target_rel, AUTH_OP_UPDATE, q->set_items);
        if (q->merge_delete_cond) change_rel(qg, q->target_rel, AUTH_OP_DELETE, nullptr);
        if (q->merge_branches & 2) change_rel(qg, q->target_rel, AUTH_OP_INSERT, nullptr);
        read_set_values(qg, q->set_items);
        read_rows(qg, q->insert_values);
        for (Expr* e : {q->where, q->merge_update_cond, q->merge_delete_cond, q->merge_insert_cond}) read_expr(qg, e);
        break;
    case 8: gather_multi_insert(qg, q); break;
    default: break;
    }
    foreach (c, q->sublinks) query_item(qg, static_cast<ExprSubLink*>(lfirst(c))->subquery);
    foreach (c, q->pulled_sublinks) query_item(qg, static_cast<ExprSubLink*>(lfirst(c))->subquery);
    foreach (c, q->seq_exprs) on_expr(static_cast<Expr*>(lfirst(c)), &qg, nullptr);
    finish_leaves(qg);
    return qg.chain;
}

int current_db() { return _curr_thd ? _curr_thd->db_id : 0; }
}  // namespace

void check_access_auth(Query* q) {
    Thd* thd = _curr_thd;
    int user = thd ? thd->user_id : 0;
    if (!q || user == SYS_USER_INTERNAL) return;
    Gather g{curr_mem(), false, current_db(), {}};
    g.seen.insert(q);
    AuthChk* tree = gather_query(&g, q);
    if (!eval_auth_chk(tree, g.db, user)) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
}

AuthChk* collect_access_auth(MemCtx* ctx, Query* q) {
    if (!q) return nullptr;
    Gather g{ctx, true, current_db(), {}};
    g.seen.insert(q);
    return gather_query(&g, q);
}

AuthChk* collect_expr_auth(MemCtx* ctx, Expr* e, int operation) {
    Gather g{ctx, true, current_db(), {}};
    QGather qg{&g, operation, true, nullptr, nullptr, nullptr};
    read_expr(qg, e);
    return qg.chain;
}

// Walked with a stack of its own: the trees are as long as the statement has items.
bool eval_auth_chk(const AuthChk* tree, int db, int user) {
    return walk_auth_tree(
        tree,
        [&](const AuthChk* n) {
            // a missing side needs nothing
            return !n || sys_check_auth(db, user, n->leaf.object_id, n->leaf.schema_id, n->leaf.owner_id,
                                        int8_t(n->leaf.kind), n->op);
        },
        [](const AuthChk*) {});
}
