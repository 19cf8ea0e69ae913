// analyze_from.cpp: the FROM clause: tables, views, joins (NATURAL, USING, ON),
// sub-selects and WITH references as Relations of the query; the duplicate-name rule;
// partition clips, protections, audit registration and row-policy filters; finding an
// analysed relation by name. A table hides a view or WITH entry of its name.
#include <string.h>

#include <initializer_list>

#include "catalog/seams/anal_objs.h"
#include "catalog/tables/table_open.h"
#include "catalog/stored_code/view.h"
#include "core/base/error.h"
#include "core/console/exit.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "nodes/analyze_names.h"
#include "nodes/copy.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/sql_text.h"
#include "nodes/walkers.h"
#include "sql/analyze/anal_seams.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/anal_util.h"
#include "sql/analyze/analyze_later.h"
#include "sql/analyze/func_table.h"
#include "sql/parser/parse_request.h"
#include "storage/table/table.h"
#include "txn/lock/lock.h"
#include "types/convert.h"
#include "types/registry.h"

static Node* parse_vpd_filter(Query* query, List* policies);
static Expr* parse_join_using_clause(Query* query, List* left, List* right);

// The catalog's opener, with the statement's wait option as its time-out: none given
// (-2) and WAIT (-1) wait without limit, NOWAIT (0) and WAIT n as given.
Table* anal_open_table(int db, const char* name, int lock_mode, int wait) {
    return open_table(db, name, static_cast<LockT>(lock_mode), wait == -2 ? -1 : wait);
}

Query* top_query(Query* q) {
    while (q->parent) q = q->parent;
    return q;
}

namespace {
// The operator text of the AND that joins the filters of several row policies (no
// operator of the grammar has it, so no statement text can make one).
constexpr const char* VPD_AND = "@VPD AND";

char* copy_text(const char* s) { return s ? mc_strdup(curr_mem(), s) : nullptr; }

RelColumn* new_slot(TType* type, int32_t precision, const char* name, const char* alias) {
    RelColumn* c = makeNode(RelColumn, T_RelColumn);
    c->type = type;
    c->precision = precision;
    c->name = copy_text(name);
    c->alias = alias ? copy_text(alias) : c->name;
    return c;
}

// The name a slot is matched by: its alias, else its name.
const char* slot_name(const RelColumn* c) { return c->alias ? c->alias : c->name; }

// The names of an alias clause given to the slots in order (deleted ones skipped).
void apply_alias_columns(Relation* rel, NameRef* alias) {
    if (!alias || !alias->columns) return;
    List* cell = alias->columns;
    for (int i = 0; i < rel->col_count && cell; i++) {
        RelColumn* c = rel->columns[i];
        if (!c->name) continue;
        c->alias = copy_text(static_cast<const char*>(lfirst(cell)));
        cell = cell->next;
    }
}

bool dup_relation(Relation* old, Relation* now) {
    if (now->alias) {
        if (old->alias) return name_eq(old->alias, now->alias);
        return old->name && *old->name && old->db_id == now->db_id && old->schema_id == now->schema_id &&
               name_eq(old->name, now->alias);
    }
    return !old->alias && now->name && *now->name && old->db_id == now->db_id && old->schema_id == now->schema_id &&
           name_eq(old->name, now->name);
}

// A pending filter analysed in the scope receiving the relation: AND chains of policy
// filters are joined here, each filter by the dispatcher.
Expr* analyse_filter(Query* q, Node* f) {
    if (IsA(f, T_OperExpr) && reinterpret_cast<OperExpr*>(f)->kind == 1 && reinterpret_cast<OperExpr*>(f)->op &&
        strcmp(reinterpret_cast<OperExpr*>(f)->op, VPD_AND) == 0) {
        auto* o = reinterpret_cast<OperExpr*>(f);
        return and_exprs(q, analyse_filter(q, o->left), analyse_filter(q, o->right));
    }
    Expr* e = parse_expr(q, f);
    if (e && e->type && e->type->type_id != TYPE_BOOL && e->type->type_id != TYPE_NULL)
        om_raise2(ERR_LVL_ERROR, ERR_MUST_BOOL);
    return e;
}


// Stored code being compiled is only checked here: its statements are planned again, with
// their policy filters, when they run. Running policy functions in the middle of a
// compile would also load routines that the compile may be replacing.
bool compiling_stored_code() {
    const int ctx = anal_up_ops->pl_context();
    return ctx == 1 || ctx == 3 || anal_up_ops->compiling_trigger();
}

// The relation's pending filter from the object's row policies.
void attach_policies(Query* q, Relation* r, int db, int obj_id) {
    if (compiling_stored_code()) return;
    List* policies = anal_objs_ops->row_policies(db, obj_id);
    if (policies) r->pending_filter = parse_vpd_filter(q, policies);
}

// ---- tables
int table_lock_mode(Query* q) { return q->read_only ? LOCK_IS : LOCK_IX; }

void check_clip(Table* t, PartitionClip* clip) {
    int num = clip->sub ? t->subparti_num : t->parti_num;
    char** names = clip->sub ? t->subparti_names : t->parti_names;
    bool partitioned = clip->sub ? t->subparti_type != 0 : t->parti_type != 0;
    foreach (cell, clip->names) {
        auto* want = static_cast<const char*>(lfirst(cell));
        bool found = false;
        // a clip on a table not partitioned at that level names no partition: refused,
        // so that no statement reads or changes every row instead
        for (int i = 0; partitioned && names && i < num && !found; i++) found = name_eq(names[i], want);
        if (!found) om_raise(ERR_LVL_ERROR, ERR_PART_EXIST, want);
    }
}

// obj_kind: 5 a table, 9 a view.
void audit_access(int db, int obj_id, int obj_kind, int mode) {
    if (!g_enable_audit || sys_state != 1 || mode == REL_MERGE) return;
    if (anal_up_ops->compiling_trigger()) return;
    static const int events[] = {19, 16, 17, 18};
    if (mode < 0 || mode > 3) return;
    int user = _curr_thd ? _curr_thd->user_id : 0;
    if (anal_objs_ops->find_audit_def(db, user, obj_id, events[mode]))
        anal_objs_ops->audit_reg(db, user, obj_kind, obj_id, events[mode]);
}

void check_protection(Table* t, int mode, const char* name) {
    if (mode == REL_INSERT && !(t->acl_mask & 4)) om_raise(ERR_LVL_ERROR, ERR_TABLE_INSERT_PROTECTED, name);
    if (mode == REL_UPDATE && !(t->acl_mask & 2)) om_raise(ERR_LVL_ERROR, ERR_TABLE_UPDATE_PROTECTED, name);
    if (mode == REL_DELETE && !(t->acl_mask & 8)) om_raise(ERR_LVL_ERROR, ERR_TABLE_DELETE_PROTECTED, name);
}

Relation* table_relation(Query* q, TabNode* ref, Table* t, int mode) {
    RTable* r = make_table_relation(t, last_name_part(ref->name));
    r->alias = ref->alias ? copy_text(ref->alias->name) : nullptr;
    apply_alias_columns(r, ref->alias);
    // database-link tables keep the WHERE at query level; counted up to 100
    if (t->kind == TAB_REMOTE && q->remote_count < 100) q->remote_count++;
    if (t->kind == TAB_FILE) q->local_only = 1;
    if (ref->clip) {
        check_clip(t, ref->clip);
        r->clip_names = ref->clip->names;
        r->clip_count = ref->clip->sub ? -length(ref->clip->names) : length(ref->clip->names);
        r->partitions = ref->clip->names;
    }
    audit_access(t->hdr.db_id, t->hdr.obj_id, OBJ_TYPE_TABLE, mode);
    if (mode == REL_INSERT || mode == REL_UPDATE || mode == REL_DELETE) check_protection(t, mode, t->hdr.name);
    attach_policies(q, r, t->hdr.db_id, t->hdr.obj_id);
    return r;
}

Relation* with_relation(Query* q, TabNode* ref) {
    Query* top = top_query(q);
    foreach (cell, top->with_list) {
        auto* w = static_cast<Relation*>(lfirst(cell));
        if (!name_eq(w->name, ref->name)) continue;
        RWithRef* r = makeNode(RWithRef, T_RWithRef);
        r->with_rel = w;
        if (w->tag == T_RSubQry) r->with_query = reinterpret_cast<RSubQry*>(w)->query;
        r->name = copy_text(w->name);
        r->alias = ref->alias ? copy_text(ref->alias->name) : nullptr;
        r->col_count = w->col_count;
        r->columns = static_cast<RelColumn**>(mc_alloc0(curr_mem(), sizeof(RelColumn*) * size_t(w->col_count + 1)));
        for (int i = 0; i < w->col_count; i++) {
            RelColumn* s = w->columns[i];
            r->columns[i] = new_slot(s->type, s->precision, slot_name(s), nullptr);
        }
        apply_alias_columns(r, ref->alias);
        if (w->ref_count < 255) w->ref_count++;
        w->used = 1;
        q->local_only = 1;
        return r;
    }
    return nullptr;
}

// The statement's schema and mode while a view's SELECT is analysed: the view's own
// schema resolves its unqualified names, and the SELECT is a stored view's (mode 3).
struct ViewScope {
    Thd* thd = _curr_thd;
    Query* q;
    int saved_schema;
    int8_t saved_mode;
    ViewScope(Query* query, int schema) : q(query), saved_schema(thd->schema_id), saved_mode(query->mode) {
        thd->schema_id = schema;
        q->mode = 3;
    }
    ~ViewScope() {
        thd->schema_id = saved_schema;
        q->mode = saved_mode;
    }
};

// A view in FROM: its SELECT analysed again as a sub-query of q, under the view's names.
Relation* view_relation(Query* q, TabNode* ref, View* v, int mode) {
    if (!v->define || !v->define->query) om_raise(ERR_LVL_ERROR, ERR_VIEW_DEF_DAMAGED, v->name ? v->name : ref->name);
    // the cached definition is shared and read-only, and the analysis writes into the
    // tree it reads (a DUAL for a missing FROM, expanded stars): it reads a copy
    auto* s = stmt_cast<SelectStmt>(clone_node(curr_mem(), reinterpret_cast<Node*>(v->define->query)));
    Query* sub;
    {
        ViewScope scope(q, v->schema_id);
        Node* n = reinterpret_cast<Node*>(s);
        sub = s->setop ? parse_setop(q, n, 3, nullptr) : parse_select(q, n, 3, nullptr);
    }
    // a name the view's own tables no longer have must not be taken from the statement
    // around the view
    if (sub->outer_qrys) om_raise2(ERR_LVL_ERROR, ERR_SUB_USE_UP_EXPR);
    RSubQry* r = make_subquery_relation(sub);
    r->from_view = 1;
    r->view = v;
    r->db_id = v->db_id;
    r->schema_id = v->schema_id;
    r->obj_id = v->obj_id;
    r->name = copy_text(last_name_part(ref->name));
    for (int i = 0; i < r->col_count && i < v->col_num; i++) {
        RelColumn* c = r->columns[i];
        c->name = copy_text(v->cols[i].name);
        c->alias = c->name;
    }
    r->alias = ref->alias ? copy_text(ref->alias->name) : nullptr;
    apply_alias_columns(r, ref->alias);
    audit_access(v->db_id, v->obj_id, OBJ_TYPE_VIEW, mode);
    attach_policies(q, r, v->db_id, v->obj_id);
    return r;
}

// The table of TABLE(expression): the elements of the nested table or varray the
// expression returns, one row each. Record and object elements give one column per field
// or attribute, in order; scalar elements one column COLUMN_VALUE. The descriptor has its
// own region under the statement's memory, so it goes with the statement. No catalog
// object stands behind it (object id 0), so no audit rule or row policy names it, and its
// access mask allows no change (the grammar gives it only as a query source).
FuncTable* func_table(Query* q, TabNode* ref) {
    Expr* e = parse_expr(q, ref->table_expr);
    TType* ty = e ? e->type : nullptr;
    int k = ty ? ty->tag : TTYPE_TAG_SCALAR;
    // an index-by table is no nested table: its keys are not positions
    bool collection = k == TTYPE_TAG_VARRAY || (k == TTYPE_TAG_TABLE && !ty->key_type);
    TType* elem = collection ? ty->elem_type : nullptr;
    int ek = elem ? elem->tag : -1;
    bool composite = ek == TTYPE_TAG_RECORD || ek == TTYPE_TAG_OBJECT;
    if (!elem || (!composite && ek != TTYPE_TAG_SCALAR) || (composite && elem->n_members <= 0))
        om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, strof(ref->table_expr));

    LinkMem* mem = create_link_mem(curr_mem(), false);
    auto* t = static_cast<FuncTable*>(mc_alloc0(mem, sizeof(FuncTable)));
    t->hdr.mem = mem;
    t->hdr.db_id = cur_db();
    t->hdr.obj_type = OBJ_TYPE_TABLE;
    t->hdr.name = mc_strdup(mem, "");
    t->kind = TAB_FUNCTION;
    t->charset_id = cur_db_charset();
    t->func_expr = e;
    t->composite = composite;
    t->field_num = composite ? elem->n_members : 1;
    t->fields = static_cast<TField*>(mc_alloc0(mem, sizeof(TField) * size_t(t->field_num)));
    for (int i = 0; i < t->field_num; i++) {
        TField* f = &t->fields[i];
        if (composite) {
            const TypeMember& m = elem->members[i];
            f->name = mc_strdup(mem, m.name ? m.name : "");
            f->type = m.type;
            f->prec = m.prec;
        } else {
            f->name = mc_strdup(mem, "COLUMN_VALUE");
            f->type = elem;
            f->prec = ty->elem_prec;
        }
        f->type_name = f->type && f->type->name ? mc_strdup(mem, f->type->name) : nullptr;
        f->varying = f->type && f->type->len < 0;
        f->ts_kind = 'n';
    }
    // the planner's estimate of a collection's size, as no statistics exist for it
    t->record_num = 10000;
    t->parti_rec_nums = &t->record_num;
    t->gsto_nos = &t->gsto_no;
    return t;
}

Relation* tab_relation(Query* q, TabNode* ref, int mode) {
    if (pending_error()) clear_pending_error();
    if (ref->link) {
        Table* t = anal_up_ops->open_remote_table(ref->link, ref->name);
        if (t) return table_relation(q, ref, t, mode);
        om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, ref->name);
    }
    if (ref->table_expr) return table_relation(q, ref, func_table(q, ref), mode);
    Table* t = anal_open_table(cur_db(), ref->name, table_lock_mode(q), q->lock_wait);
    if (t) return table_relation(q, ref, t, mode);
    if (pending_error()) om_raise0();
    // MERGE changes a table only (its target is opened while its generated SELECT, of
    // kind 1, is the query)
    if (q->kind == 7 || mode == REL_MERGE) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, ref->name);
    if (View* v = anal_objs_ops->open_view(cur_db(), ref->name, LOCK_S, q->lock_wait))
        return view_relation(q, ref, v, mode);
    if (Relation* w = with_relation(q, ref)) return w;
    if (pending_error()) om_raise0();
    om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, ref->name);
    return nullptr;
}

// ---- joins

// The column Expr a join slot stands for without marking its relation read.
Expr* slot_expr(Relation* rel, int i) {
    RelColumn* c = rel->columns[i];
    if (rel->tag == T_RTable || !c->expr) {
        bool was_used = rel->used;
        Expr* e = make_expr_attr(nullptr, rel, i);
        rel->used = was_used;
        return e;
    }
    return c->expr;
}

// The member's own column behind a join slot, by which a qualified name finds it. A
// sub-query member's slot reads its inner select-list expression (what the plan computes,
// and what stays valid when the sub-query gives way to its one table), whose names are the
// inner query's: d.id of `(SELECT id FROM t) d` is found through d, never through t.
Expr* member_column(Relation* rel, int i) {
    if (rel->tag == T_RSubJoin) return rel->columns[i]->member_col;
    if (rel->tag != T_RSubQry) return nullptr;
    bool was_used = rel->used;
    Expr* e = make_expr_attr(nullptr, rel, i);
    rel->used = was_used;
    return e;
}

RelColumn* copy_slot(RelColumn* s, Expr* e) {
    RelColumn* c = new_slot(s->type, s->precision, s->name, slot_name(s));
    c->expr = e;
    c->orig_expr = e;
    c->col_flags = s->col_flags;
    c->hidden = s->hidden;
    return c;
}

int find_slot(Relation* rel, const char* name, int* count) {
    int found = -1;
    *count = 0;
    for (int i = 0; i < rel->col_count; i++) {
        RelColumn* c = rel->columns[i];
        if (c->name && name_eq(slot_name(c), name)) {
            if (found < 0) found = i;
            (*count)++;
        }
    }
    return found;
}

Relation* join_relation(Query* q, JoinNode* jn) {
    Query* scope = make_query(q->kind, q);
    scope->scope = q->scope;
    scope->mode = q->mode;
    scope->lock_wait = q->lock_wait;
    scope->read_only = q->read_only;
    RSubJoin* j = makeNode(RSubJoin, T_RSubJoin);
    j->join_type = jn->join_type;
    j->merge_join = jn->merge_join;
    j->name = copy_text("");
    Relation* l = parse_relation(scope, jn->left, REL_QUERY);
    Relation* r = parse_relation(scope, jn->right, REL_QUERY);
    j->left = l;
    j->right = r;
    scope->from_list = lappend(lappend(nullptr, l), r);
    take_pending_filter(scope, l);
    take_pending_filter(scope, r);

    int total = l->col_count + r->col_count;
    j->columns = static_cast<RelColumn**>(mc_alloc0(curr_mem(), sizeof(RelColumn*) * size_t(total + 1)));
    int n = 0;
    // pairs of merged columns: NATURAL by common names, USING by the listed ones
    List* lpairs = nullptr;
    List* rpairs = nullptr;
    auto* lused = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(l->col_count + 1)));
    auto* rused = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(r->col_count + 1)));
    auto pair = [&](int li, int ri) {
        lused[li] = rused[ri] = 1;
        Expr* le = side_expr(scope, l, li);
        Expr* re = side_expr(scope, r, ri);
        lpairs = lappend(lpairs, le);
        rpairs = lappend(rpairs, re);
        RelColumn* ls = l->columns[li];
        RelColumn* c;
        if (j->join_type == 3) c = copy_slot(r->columns[ri], re);
        else if (j->join_type == 2 || j->join_type == 4) {
            // FULL and UNION JOIN: the left value when it is not NULL, else the right one
            auto* nn = reinterpret_cast<ExprUnary*>(new_expr(T_ExprIsNotNull, SysTypeBool, -1));
            nn->operand = le;
            auto* w = reinterpret_cast<ExprWhen*>(new_expr(T_ExprWhen, le->type, -1));
            w->cond = nn;
            w->result = le;
            auto* cs = reinterpret_cast<ExprCase*>(new_expr(T_ExprCase, le->type, -1, slot_name(ls)));
            cs->whens = lappend(nullptr, w);
            cs->else_expr = cast_expr(re, le->type, -1);
            c = copy_slot(ls, cs);
            c->precision = -1;
        } else c = copy_slot(ls, le);
        c->merged = 1;
        j->columns[n++] = c;
    };
    if (jn->natural) {
        for (int i = 0; i < l->col_count; i++) {
            RelColumn* lc = l->columns[i];
            if (!lc->name) continue;
            for (int k = 0; k < r->col_count; k++)
                if (!rused[k] && r->columns[k]->name && name_eq(slot_name(lc), slot_name(r->columns[k]))) {
                    pair(i, k);
                    break;
                }
        }
    } else if (jn->using_) {
        foreach (cell, jn->using_) {
            auto* name = static_cast<const char*>(lfirst(cell));
            int cnt = 0;
            int li = find_slot(l, name, &cnt);
            if (cnt > 1) om_raise(ERR_LVL_ERROR, ERR_MORE_COL_APPEAR_L, name);
            if (cnt == 0) om_raise2(ERR_LVL_ERROR, ERR_USING_COL_NOT_IN_L);
            int ri = find_slot(r, name, &cnt);
            if (cnt > 1) om_raise(ERR_LVL_ERROR, ERR_MORE_COL_APPEAR_R, name);
            if (cnt == 0) om_raise2(ERR_LVL_ERROR, ERR_USING_COL_NOT_IN_R);
            pair(li, ri);
        }
    }
    for (Relation* side : {l, r}) {
        uint8_t* used = side == l ? lused : rused;
        for (int i = 0; i < side->col_count; i++) {
            if (used[i]) continue;
            RelColumn* c = copy_slot(side->columns[i], slot_expr(side, i));
            c->member_col = member_column(side, i);
            j->columns[n++] = c;
        }
    }
    j->col_count = n;
    if (lpairs) j->join_cond = parse_join_using_clause(scope, lpairs, rpairs);
    else if (jn->on) {
        chg_ora_join_attr(jn->on);
        Expr* on = parse_expr(scope, jn->on);
        if (on && on->type && on->type->type_id != TYPE_BOOL) om_raise2(ERR_LVL_ERROR, ERR_MUST_BOOL);
        j->join_cond = on;
    }
    if (jn->alias) {
        j->alias = copy_text(jn->alias->name);
        apply_alias_columns(j, jn->alias);
    }
    j->uses_rownum = scope->uses_rownum;
    if (scope->local_only) top_query(q)->local_only = 1;
    return j;
}

// ---- sub-selects
Relation* subquery_relation(Query* q, SubqueryRef* ref) {
    SelectStmt* s = ref->select;
    Query* sub = s->setop ? parse_setop(q, reinterpret_cast<Node*>(s), q->mode, nullptr)
                          : parse_select(q, reinterpret_cast<Node*>(s), q->mode, nullptr);
    if (!sub || sub->kind != 1) om_raise2(ERR_LVL_ERROR, ERR_SUB_QRY_TYPE);
    if (sub->outer_qrys) om_raise2(ERR_LVL_ERROR, ERR_SUB_USE_UP_EXPR);
    if (!sub->from_list && !sub->setop) om_raise2(ERR_LVL_ERROR, ERR_SUBQUERY_NO_FROM);
    RSubQry* r = make_subquery_relation(sub);
    if (ref->alias) {
        r->alias = copy_text(ref->alias->name);
        apply_alias_columns(r, ref->alias);
    }
    return r;
}
}  // namespace

RSubQry* make_subquery_relation(Query* sub) {
    RSubQry* r = makeNode(RSubQry, T_RSubQry);
    r->query = sub;
    r->name = copy_text("");
    r->col_count = length(sub->targets);
    r->columns = static_cast<RelColumn**>(mc_alloc0(curr_mem(), sizeof(RelColumn*) * size_t(r->col_count + 1)));
    int i = 0;
    foreach (cell, sub->targets) {
        auto* e = static_cast<Expr*>(lfirst(cell));
        // a column output without alias is known by its column's name
        RelColumn* c = new_slot(e->type, e->precision, get_expr_name(e), nullptr);
        c->expr = e;
        c->orig_expr = get_orig_expr(e);
        if (!c->orig_expr) c->orig_expr = e;
        r->columns[i++] = c;
    }
    return r;
}

Expr* side_expr(Query* scope, Relation* rel, int i) {
    foreach (cell, scope->columns) {
        auto* a = static_cast<ExprAttr*>(lfirst(cell));
        if (a->tag == T_ExprColumn && a->rel == rel && a->field_no == i) return a;
    }
    Expr* e = make_expr_attr(nullptr, rel, i);
    static_cast<ExprAttr*>(e)->home = scope->scope;
    scope->columns = lcons(e, scope->columns);
    return e;
}

void take_pending_filter(Query* q, Relation* rel) {
    if (!rel->pending_filter) return;
    Node* f = rel->pending_filter;
    rel->pending_filter = nullptr;
    // A policy's predicate names its own table's columns, unqualified or by the table's
    // name: it binds to this reference alone, so that a self-join or another table with
    // the same column names beside it never makes its names ambiguous.
    List* from = q->from_list;
    q->from_list = lcons(rel, nullptr);
    try {
        rel->restriction = analyse_filter(q, f);
    } catch (...) {
        q->from_list = from;
        throw;
    }
    q->from_list = from;
}

bool is_func_table(const Relation* rel) {
    if (!rel || rel->tag != T_RTable) return false;
    const Table* t = reinterpret_cast<const RTable*>(rel)->table;
    return t && t->kind == TAB_FUNCTION;
}

RTable* make_table_relation(Table* t, const char* name) {
    RTable* r = makeNode(RTable, T_RTable);
    r->table = t;
    r->table_id = t->hdr.obj_id;
    r->db_id = t->hdr.db_id;
    r->schema_id = t->hdr.schema_id;
    r->obj_id = t->hdr.obj_id;
    r->name = copy_text(name);
    r->col_count = t->field_num;
    r->columns = static_cast<RelColumn**>(mc_alloc0(curr_mem(), sizeof(RelColumn*) * size_t(t->field_num + 1)));
    for (int i = 0; i < t->field_num; i++) {
        TField* f = &t->fields[i];
        // a dropped column keeps its slot (slots are field numbers) but no name
        RelColumn* c = new_slot(f->type, f->prec, f->deleted ? nullptr : f->name, nullptr);
        c->hidden = f->hidden || f->deleted;
        c->col_flags = uint8_t((f->hidden ? 1 : 0) | (f->key_used ? 2 : 0) | (f->not_null ? 4 : 0));
        r->columns[i] = c;
    }
    return r;
}

Relation* parse_relation(Query* q, Node* item, int mode) {
    switch (item->tag) {
    case T_TableRef: return tab_relation(q, reinterpret_cast<TabNode*>(item), mode);
    case T_JoinedTable: return join_relation(q, reinterpret_cast<JoinNode*>(item));
    case T_SubqueryRef: return subquery_relation(q, reinterpret_cast<SubqueryRef*>(item));
    default: om_raise2(ERR_LVL_ERROR, ERR_UNKNOWN_EXPR_TYPE); return nullptr;
    }
}

void parse_from_clause(Query* q, List* items, int mode) {
    Thd* thd = _curr_thd;
    foreach (cell, items) {
        auto* item = static_cast<Node*>(lfirst(cell));
        int saved = thd ? thd->parse_pos : 0;
        int start = reinterpret_cast<ParseNode*>(item)->span.start_pos;
        if (thd && start) thd->parse_pos = start;
        Relation* rel = parse_relation(q, item, mode);
        foreach (old, q->from_list)
            if (dup_relation(static_cast<Relation*>(lfirst(old)), rel))
                om_raise(ERR_LVL_ERROR, ERR_NAME_CONFLICT, rel->alias ? rel->alias : rel->name);
        q->from_list = lappend(q->from_list, rel);
        take_pending_filter(q, rel);
        if (thd) thd->parse_pos = saved;
    }
}

static Relation* get_member_relation(Relation* rel, int schema_id, const char* name, int mode) {
    Relation* found = nullptr;
    if (rel->schema_id == schema_id && ((rel->alias && name_eq(rel->alias, name)) || name_eq(rel->name, name)))
        found = rel;
    else if (rel->tag == T_RSubJoin) {
        auto* j = reinterpret_cast<RSubJoin*>(rel);
        found = get_member_relation(j->left, schema_id, name, mode);
        if (!found) found = get_member_relation(j->right, schema_id, name, mode);
    } else if (rel->tag == T_RSubQry && reinterpret_cast<RSubQry*>(rel)->query) {
        foreach (cell, reinterpret_cast<RSubQry*>(rel)->query->from_list) {
            found = get_member_relation(static_cast<Relation*>(lfirst(cell)), schema_id, name, mode);
            if (found) break;
        }
    }
    if (found && (mode == REL_UPDATE || mode == REL_DELETE)) found->changed = 1;
    return found;
}

Relation* find_parsed_relation(Query* q, TabNode* ref, int mode) {
    char* parts[3] = {};
    int n = split_name(ref->name, parts, 3);
    if (n > 3) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, ref->name);
    n = n > 3 ? 3 : n;
    int schema = n == 1 ? cur_schema() : resolve_schema(parts[n - 2]);
    const char* name = parts[n - 1];
    foreach (cell, q->from_list)
        if (Relation* r = get_member_relation(static_cast<Relation*>(lfirst(cell)), schema, name, mode)) return r;
    return nullptr;
}

// The "=" comparisons of paired join columns joined by AND from the left; 252 when a
// pair has no "=".
static Expr* parse_join_using_clause(Query* q, List* left, List* right) {
    Expr* chain = nullptr;
    for (List *l = left, *r = right; l && r; l = l->next, r = r->next) {
        auto* a = static_cast<Expr*>(lfirst(l));
        auto* b = static_cast<Expr*>(lfirst(r));
        if (a->type != b->type && a->type->type_id != b->type->type_id) {
            TType* common = get_common_type(a->type, b->type);
            if (!common) om_raise2(ERR_LVL_ERROR, ERR_LINK_NOT_SUPPORT_EQU);
            a = cast_expr(q, a, common, -1);
            b = cast_expr(q, b, common, -1);
        }
        Operator* op = get_operator("=", a->type, b->type);
        if (!op) om_raise2(ERR_LVL_ERROR, ERR_LINK_NOT_SUPPORT_EQU);
        auto* eq = reinterpret_cast<ExprOp*>(new_expr(T_ExprOp, SysTypeBool, -1));
        eq->op = copy_text("=");
        eq->left = a;
        eq->right = b;
        eq->oper = op;
        Expr* cmp = share_expr(q, eq);
        chain = chain ? and_exprs(q, chain, cmp) : cmp;
    }
    return chain;
}

// The parse-tree filter of a table's or view's row policies (RowPolicy, catalog/
// anal_objs.h): every policy's predicate, joined by AND; null without policies. A
// policy whose predicate cannot be made raises ERR_EXPR_ERR with its text or function name.
static Node* parse_vpd_filter(Query*, List* policies) {
    Node* filter = nullptr;
    foreach (cell, policies) {
        auto* p = static_cast<const RowPolicy*>(lfirst(cell));
        const char* fname = p->func_name ? p->func_name : "";
        char* pred = anal_objs_ops->policy_predicate(p);
        // a policy that gives no usable predicate fails the statement: leaving the rows
        // unfiltered would show them to whom the policy hides them
        if (!pred || !*pred) om_raise(ERR_LVL_ERROR, ERR_EXPR_ERR, fname);
        size_t n = strlen(pred) + 40;
        char* text = static_cast<char*>(mc_alloc(curr_mem(), n));
        snprintf(text, n, "SELECT 1 FROM DUAL WHERE (%s)", pred);
        List* stmts = nullptr;
        try {
            stmts = parse_str(text, false, int(strlen(text)));
        } catch (const OMEx1&) {
            clear_error_slot();
            om_raise(ERR_LVL_ERROR, ERR_EXPR_ERR, pred);
        }
        auto* s = stmts && length(stmts) == 1 ? static_cast<SelectStmt*>(lfirst(stmts)) : nullptr;
        // only a plain condition may come back: nothing else of a query
        if (!s || s->tag != T_SelectStmt || s->setop || !s->where || s->group_by || s->having || s->order_by ||
            s->limit || s->offset || s->connect_by || s->with || s->into || length(s->from) != 1)
            om_raise(ERR_LVL_ERROR, ERR_EXPR_ERR, pred);
        if (!filter) filter = s->where;
        else {
            // every policy applies: their filters are joined by AND
            OperExpr* both = makeNode(OperExpr, T_OperExpr);
            both->kind = 1;
            both->op = copy_text(VPD_AND);
            both->left = filter;
            both->right = s->where;
            filter = reinterpret_cast<Node*>(both);
        }
    }
    return filter;
}
