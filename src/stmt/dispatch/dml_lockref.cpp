// dml_lockref.cpp: the lock references of kept plans and the object locks of one run of
// them. One walk serves all four operations, so every reference inc_lock_ref adds is
// dropped by dec_lock_ref on the same plan; it visits every operator input (windows, WITH
// queries and the rest), the sub-queries held in expressions and the targets of every
// planned kind, so no kept plan outlives a table descriptor that DDL could free. The
// same walk finds the stored routines a plan calls (note_plan_routines).
#include "stmt/dispatch/dml_lockref.h"

#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/cata_epoch.h"
#include "catalog/stored_code/procedure.h"
#include "catalog/seams/schema_objs.h"
#include "catalog/tables/table_open.h"
#include "catalog/stored_code/view.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "exec/group/aggr.h"
#include "exec/row_set/distinct.h"
#include "exec/group/hash_group.h"
#include "exec/join/hash_join.h"
#include "exec/subquery/hash_link.h"
#include "exec/join/index_join.h"
#include "exec/subquery/index_link.h"
#include "exec/hierarchy/level_tree.h"
#include "exec/join/merge_join.h"
#include "exec/join/nest_join.h"
#include "exec/order/order_by.h"
#include "exec/row_set/set_oper.h"
#include "exec/group/sort_group.h"
#include "exec/subquery/sub_lk.h"
#include "exec/subquery/sub_qry.h"
#include "exec/scan/table_scans.h"
#include "exec/window/window.h"
#include "exec/subquery/with_qry.h"
#include "nodes/eval_nodes.h"
#include "core/containers/list.h"
#include "sql/dml_plan.h"
#include "sql/plan/plan.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"
#include "storage/table/table_cons.h"
#include "txn/trans.h"

namespace {

enum class RefOp { Inc, Dec, Lock, Routines, Calls };

// What a Calls walk found: a call of a stored routine (or a constructor with a body).
thread_local bool calls_found = false;

// What a Routines walk gathers: the cached objects of the routines called, and whether
// every call could be followed.
struct RoutineNotes {
    std::vector<PlanRoutine> found;
    bool trackable = true;
};
thread_local RoutineNotes* routine_notes = nullptr;

// One call of a stored routine. A stand-alone routine is its own cached object, a package
// member lives inside its package's; a member of an object type is rebuilt in place by
// its body's compile and a routine of the statement itself (WITH FUNCTION) is no cached
// object, so a plan calling either is not kept.
void note_routine(const Procedure* p) {
    RoutineNotes* n = routine_notes;
    if (!p || !n) return;
    const OMDBObj* obj = nullptr;
    if (p->package) obj = &static_cast<const PLPackage*>(p->package)->hdr;
    else if (!p->owner_obj && p->obj_id != 0) obj = &p->hdr;
    if (!obj || obj->obj_id == 0) {
        n->trackable = false;
        return;
    }
    const int db = p->package ? obj->db_id : p->db_id;
    const int id = obj->obj_id;
    for (const PlanRoutine& r : n->found)
        if (r.db_id == db && r.obj_id == id) return;
    const uint64_t seq = cache_load_seq(db, id);
    if (seq == 0 || cache_get_obj(db, id) != obj) {  // being compiled, or not the cached copy
        n->trackable = false;
        return;
    }
    n->found.push_back(PlanRoutine{db, id, obj, seq, obj->name ? obj->name : p->name});
}

// The session's temporary table of these ids, or null.
Table* session_temp_table(int db, int id) {
    DBC* dbc = _curr_thd->session;
    if (!dbc) return nullptr;
    foreach (c, dbc->temp_tables) {
        auto* t = static_cast<Table*>(lfirst(c));
        if (t && t->hdr.db_id == db && t->hdr.obj_id == id) return t;
    }
    return nullptr;
}

// One table: the object lock for a table with its descriptor, the use count of the
// session's temporary table for one known by its ids alone (nothing when the session has
// none of those ids). A session-local temporary table has no cluster-wide lock, so its
// descriptor counts uses too.
void ref_table(RefOp op, int db, int id, Table* t) {
    if (op == RefOp::Routines || op == RefOp::Calls) return;
    if (t && t->temp_type != 1) {
        uint64_t res = table_obj_lock(db, id);
        switch (op) {
        case RefOp::Inc: inc_lock_ref(res); break;
        case RefOp::Dec: dec_lock_ref(res); break;
        case RefOp::Lock:
            if (glock(res, LOCK_IX, -1) == LOCK_NOT_GRANTED)
                om_raise(ERR_LVL_ERROR, ERR_OBJECT_LOCK_TIMEOUT, t->hdr.name);
            break;
        case RefOp::Routines:
        case RefOp::Calls: break;
        }
        return;
    }
    if (op == RefOp::Lock) return;
    Table* temp = t ? t : session_temp_table(db, id);
    if (!temp) return;
    if (op == RefOp::Inc) temp->hdr.use_cnt++;
    else if (temp->hdr.use_cnt > 0) temp->hdr.use_cnt--;
}

void ref_table(RefOp op, Table* t) {
    if (t) ref_table(op, t->hdr.db_id, t->hdr.obj_id, t);
}

void walk_scan(RefOp op, Scan* s);

// The sub-queries an expression holds, at any depth.
void walk_eval(RefOp op, Eval* e) {
    if (!e) return;
    auto all = [&](Eval** a, int n) {
        if (a)
            for (int i = 0; i < n; i++) walk_eval(op, a[i]);
    };
    switch (e->tag) {
    case EVAL_FIELD_VAL: walk_eval(op, static_cast<EvalFieldVal*>(e)->default_expr); break;
    case EVAL_FUNCALL: {
        auto* f = static_cast<EvalFuncall*>(e);
        if (op == RefOp::Routines && f->is_user) note_routine(static_cast<const Procedure*>(f->routine));
        if (op == RefOp::Calls && f->is_user) calls_found = true;
        all(f->args, f->arg_count);
        break;
    }
    case EVAL_CONSTRUCTOR:
        if (op == RefOp::Calls && static_cast<EvalConstructor*>(e)->ctor) calls_found = true;
        all(static_cast<EvalConstructor*>(e)->args, static_cast<EvalConstructor*>(e)->arg_count);
        break;
    case EVAL_CAST: walk_eval(op, static_cast<EvalCast*>(e)->operand); break;
    case EVAL_OPER: {
        // a chain of operators: the links' first operands in a loop (nodes/arith_chain.h)
        std::vector<EvalOper*> spine;
        Eval* n = e;
        for (; n && n->tag == EVAL_OPER; n = static_cast<EvalOper*>(n)->first) spine.push_back(static_cast<EvalOper*>(n));
        walk_eval(op, n);
        for (size_t i = spine.size(); i-- > 0;) {
            walk_eval(op, spine[i]->second);
            walk_eval(op, spine[i]->third);
        }
        break;
    }
    case EVAL_ISNUL:
    case EVAL_NOTNUL:
    case EVAL_BOOL_NOT: walk_eval(op, static_cast<EvalUnary*>(e)->operand); break;
    case EVAL_BOOL_AND:
    case EVAL_BOOL_OR:
        walk_eval(op, static_cast<EvalBinary*>(e)->left);
        walk_eval(op, static_cast<EvalBinary*>(e)->right);
        break;
    case EVAL_MAX:
    case EVAL_MIN:
        walk_eval(op, static_cast<EvalMinMax*>(e)->first);
        walk_eval(op, static_cast<EvalMinMax*>(e)->second);
        break;
    case EVAL_LEAST:
    case EVAL_GREATEST: all(static_cast<EvalLeast*>(e)->args, int(static_cast<EvalLeast*>(e)->arg_count)); break;
    case EVAL_ROW_MEMBER:
    case EVAL_REC_MEMBER:
    case EVAL_CUR_MEMBER: walk_eval(op, static_cast<EvalMember*>(e)->operand); break;
    case EVAL_TAB_MEMBER:
    case EVAL_ITAB_MEMBER:
    case EVAL_VARRAY_MEMBER:
    case EVAL_CVARRAY_MEMBER:
        walk_eval(op, static_cast<EvalElem*>(e)->coll);
        walk_eval(op, static_cast<EvalElem*>(e)->index);
        break;
    case EVAL_SUBLINK: {
        auto* l = static_cast<SubLk*>(e);
        all(l->lefts, l->left_num);
        all(l->key_exprs, l->key_exprs ? l->key_num : 0);
        walk_eval(op, l->residual);
        walk_scan(op, l->plan);
        break;
    }
    case EVAL_CASE:
        for (WhenNode* w = static_cast<EvalCase*>(e)->whens; w; w = w->next) {
            walk_eval(op, w->cond);
            walk_eval(op, w->result);
        }
        walk_eval(op, static_cast<EvalCase*>(e)->else_result);
        break;
    case EVAL_NVL: {
        auto* n = static_cast<EvalNvl*>(e);
        walk_eval(op, n->tested);
        walk_eval(op, n->if_null);
        walk_eval(op, n->if_not_null);
        break;
    }
    case EVAL_IF: {
        auto* n = static_cast<IfNode*>(e);
        walk_eval(op, n->cond);
        walk_eval(op, n->first);
        walk_eval(op, n->second);
        break;
    }
    case EVAL_IN: walk_eval(op, static_cast<EvalIn*>(e)->tested); break;
    case EVAL_VIN: {
        auto* v = static_cast<VInNode*>(e);
        all(v->tested, int(v->n_cols));
        if (v->rows)
            for (uint32_t r = 0; r < v->n_rows; r++) all(v->rows[r], int(v->n_cols));
        break;
    }
    case EVAL_BIT_TEST:
    case EVAL_BIT_AND: walk_eval(op, static_cast<EvalBitOp*>(e)->operand); break;
    case EVAL_UDT_VAL: walk_eval(op, static_cast<EvalUdtVal*>(e)->operand); break;
    // A sub-query reference reads a sub-query visited where it stands; the other kinds
    // hold no expression.
    default: break;
    }
}

// The operator's inputs, at most two.
int inputs_of(Scan* s, Scan* in[2]) {
    switch (s->tag) {
    case TAG_NEST_JOIN: in[0] = static_cast<NestJoin*>(s)->outer, in[1] = static_cast<NestJoin*>(s)->inner; return 2;
    case TAG_HASH_JOIN: in[0] = static_cast<HashJoin*>(s)->probe, in[1] = static_cast<HashJoin*>(s)->build; return 2;
    case TAG_MERGE_JOIN: in[0] = static_cast<MergeJoin*>(s)->outer, in[1] = static_cast<MergeJoin*>(s)->inner; return 2;
    case TAG_INDEX_JOIN:
        in[0] = static_cast<IndexJoin*>(s)->index, in[1] = static_cast<IndexJoin*>(s)->batched;
        return 2;
    case TAG_SET_OPER: in[0] = static_cast<SetOper*>(s)->first, in[1] = static_cast<SetOper*>(s)->second; return 2;
    case TAG_HASH_LINK: in[0] = static_cast<HashLink*>(s)->outer, in[1] = static_cast<HashLink*>(s)->inner; return 2;
    case TAG_INDEX_LINK:
        in[0] = static_cast<IndexLink*>(s)->outer, in[1] = static_cast<IndexLink*>(s)->inner;
        return 2;
    case TAG_SUB_QRY: in[0] = static_cast<SubQry*>(s)->input; return 1;
    case TAG_ORDER_BY: in[0] = static_cast<OrderBy*>(s)->input; return 1;
    case TAG_WINDOW: in[0] = static_cast<Window*>(s)->input; return 1;
    case TAG_SORT_GROUP: in[0] = static_cast<SortGroup*>(s)->child; return 1;
    case TAG_HASH_GROUP: in[0] = static_cast<HashGroup*>(s)->child; return 1;  // HashGrouping too
    case TAG_AGGR: in[0] = static_cast<Aggr*>(s)->child; return 1;
    case TAG_DISTINCT: in[0] = static_cast<Distinct*>(s)->child; return 1;
    case TAG_LEVEL_TREE: in[0] = static_cast<LevelTree*>(s)->child; return 1;
    case TAG_WITH_REF: {
        WithQry* w = static_cast<WithRef*>(s)->with;
        in[0] = w ? w->child : nullptr;
        return 1;
    }
    default: return 0;
    }
}

// What an operator holds itself: its table and its expressions.
void walk_own(RefOp op, Scan* s) {
    if (s->is_tab_scan()) {
        auto* t = static_cast<TabScan*>(s);
        Table* table = t->table ? t->table : t->index ? t->index->table : nullptr;
        int id = t->tab_id ? t->tab_id : t->index ? t->index->table_id : 0;
        int db = t->db_id ? t->db_id : table ? table->hdr.db_id : 0;
        if (table) ref_table(op, table);
        else if (id) ref_table(op, db, id, nullptr);
        walk_eval(op, t->post_filter);
    }
    if (s->targets)
        for (int i = 0; i < s->col_num; i++) walk_eval(op, s->targets[i]);
    walk_eval(op, s->filter1);
    walk_eval(op, s->filter2);
}

void walk_scan(RefOp op, Scan* s) {
    // A chain of set operations is as long as it has branches: its left spine in a loop,
    // then the foot and each second input from the foot up, the order a recursion takes.
    std::vector<SetOper*> spine;
    for (; s && s->tag == TAG_SET_OPER; s = static_cast<SetOper*>(s)->first) {
        walk_own(op, s);
        spine.push_back(static_cast<SetOper*>(s));
    }
    if (s) {
        walk_own(op, s);
        Scan* in[2] = {nullptr, nullptr};
        int n = inputs_of(s, in);
        for (int i = 0; i < n; i++) walk_scan(op, in[i]);
    }
    for (size_t i = spine.size(); i-- > 0;) walk_scan(op, spine[i]->second);
}

// The targets of an UPDATE (or of MERGE's matched branch), in list order, and the
// sub-queries their new values and view checks hold.
void walk_groups(RefOp op, List* groups) {
    foreach (c, groups) {
        auto* g = static_cast<UpdateDescri*>(lfirst(c));
        if (g->table) ref_table(op, g->table);
        else if (g->table_id) ref_table(op, g->db_id, g->table_id, nullptr);
        // a temporary target is known by its ids: its session's descriptor gives the width
        Table* t = g->table ? g->table : g->table_id ? session_temp_table(g->db_id, g->table_id) : nullptr;
        if (g->new_vals && t)
            for (int i = 0; i < t->field_num; i++) walk_eval(op, g->new_vals[i]);
        walk_eval(op, g->check);
    }
}

// The sub-queries an INSERT's value arrays hold.
void walk_rows(RefOp op, InsertNode* n) {
    foreach (c, n->rows) {
        auto* row = static_cast<Eval**>(lfirst(c));
        for (int i = 0; row && i < n->col_count; i++) walk_eval(op, row[i]);
    }
    walk_eval(op, n->check);
}

void walk_plan(RefOp op, DMLNode* p) {
    if (!p) return;
    switch (p->tag) {
    case T_InsertNode: {
        auto* n = static_cast<InsertNode*>(p);
        if (n->table) ref_table(op, n->table);
        else if (n->table_id) ref_table(op, p->plan_db_id, n->table_id, nullptr);
        break;
    }
    case T_DeleteNode: {
        auto* n = static_cast<DeleteNode*>(p);
        if (n->table) ref_table(op, n->table);
        else if (n->table_id) ref_table(op, p->plan_db_id, n->table_id, nullptr);
        break;
    }
    case T_InsertMultiTabNode: {
        auto* n = static_cast<InsertMultiTabNode*>(p);
        for (uint32_t i = 0; n->when_inserts && i < n->when_count; i++)
            foreach (c, n->when_inserts[i]) walk_plan(op, static_cast<DMLNode*>(lfirst(c)));
        foreach (c, n->else_inserts) walk_plan(op, static_cast<DMLNode*>(lfirst(c)));
        break;
    }
    case T_UpdateNode: {
        auto* n = static_cast<UpdateNode*>(p);
        walk_groups(op, n->groups);
        walk_eval(op, n->row_src);
        break;
    }
    case T_MergeIntoNode: {
        auto* n = static_cast<MergeIntoNode*>(p);
        if (n->table) ref_table(op, n->table);
        else if (n->table_id) ref_table(op, n->db_id ? n->db_id : p->plan_db_id, n->table_id, nullptr);
        walk_groups(op, n->groups);
        walk_eval(op, n->update_cond);
        walk_eval(op, n->insert_cond);
        walk_eval(op, n->delete_cond);
        // the insert branch writes the same target: only the sub-queries of its values
        if (n->insert) walk_rows(op, n->insert);
        break;
    }
    default: break;
    }
    walk_scan(op, p->root);
    if (p->out_cols)
        for (int i = 0; i < p->out_count; i++) walk_eval(op, p->out_cols[i].eval);
}

// Whether a trigger list holds an enabled trigger of one of the events (TRIG_INSERT ...).
bool fires_on(List* triggers, int events) {
    foreach (c, triggers) {
        auto* trig = static_cast<Trigger*>(lfirst(c));
        if (trig && trig->enabled && (trig->events & events)) return true;
    }
    return false;
}

// Whether deleting t's rows (del) or updating them reaches, through the actions of the
// foreign keys that reference t (CASCADE, SET NULL, SET DEFAULT), a child table with an
// enabled trigger for what the action does to it (a cascaded delete deletes, the others
// update), following the children's own actions. A child not yet opened for its key
// counts as firing: its triggers are unknown here. seen holds the tables already
// followed for deletes (bit 0) and updates (bit 1); a table referencing itself ends there.
bool cascade_fires(Table* t, bool del, std::vector<std::pair<Table*, int>>& seen) {
    const int bit = del ? 1 : 2;
    auto at = std::find_if(seen.begin(), seen.end(), [t](const std::pair<Table*, int>& e) { return e.first == t; });
    if (at == seen.end()) seen.emplace_back(t, bit);
    else if (at->second & bit) return false;
    else at->second |= bit;
    for (List* c = cons_first(t->constraints); c; c = cons_next(c)) {
        auto* k = static_cast<Constraint*>(lfirst(c));
        if (!k || k->kind != CONS_FKREF || !k->enabled) continue;
        auto* fk = static_cast<FkeyCons*>(k);
        const char act = del ? fk->del_action : fk->upd_action;
        if (act != FK_CASCADE && act != FK_SET_NULL && act != FK_SET_DEFAULT) continue;
        // the child is written before the scan is published
        if (!fk_scan_of(fk) || !fk->child) return true;
        const bool child_del = del && act == FK_CASCADE;
        if (fires_on(fk->child->triggers, child_del ? TRIG_DELETE : TRIG_UPDATE)) return true;
        if (cascade_fires(fk->child, child_del, seen)) return true;
    }
    return false;
}

// One target: a table by pointer, one known by its ids (the session's temporary table or
// the cached one; nothing is loaded here: the run opens it), or a view served by INSTEAD
// OF triggers. A delete or update of a table also counts the triggers its foreign keys'
// actions fire in child tables.
bool target_fires(int db, int id, Table* t, View* v, int events) {
    if (!t && id) {
        OMDBObj* o = cache_get_obj(db, id);
        if (o && o->obj_type == OBJ_TYPE_TABLE) t = reinterpret_cast<Table*>(o);
    }
    if ((t && fires_on(t->triggers, events)) || (v && fires_on(v->triggers, events))) return true;
    if (!t) return false;
    std::vector<std::pair<Table*, int>> seen;
    if ((events & TRIG_DELETE) && cascade_fires(t, true, seen)) return true;
    return (events & TRIG_UPDATE) && cascade_fires(t, false, seen);
}

// Whether a trigger fires on a target the plan changes, row or statement level: its body
// runs SQL of its own, on any table, while the statement's scans are open. Looked up at
// every run, so a trigger made after the plan was kept counts too.
bool plan_fires_triggers(DMLNode* p) {
    if (!p) return false;
    switch (p->tag) {
    case T_InsertNode: {
        auto* n = static_cast<InsertNode*>(p);
        return target_fires(n->db_id ? n->db_id : p->plan_db_id, n->table_id, n->table, n->view, TRIG_INSERT);
    }
    case T_DeleteNode: {
        auto* n = static_cast<DeleteNode*>(p);
        return target_fires(n->db_id ? n->db_id : p->plan_db_id, n->table_id, n->table, n->view, TRIG_DELETE);
    }
    case T_InsertMultiTabNode: {
        auto* n = static_cast<InsertMultiTabNode*>(p);
        for (uint32_t i = 0; n->when_inserts && i < n->when_count; i++)
            foreach (c, n->when_inserts[i])
                if (plan_fires_triggers(static_cast<DMLNode*>(lfirst(c)))) return true;
        foreach (c, n->else_inserts)
            if (plan_fires_triggers(static_cast<DMLNode*>(lfirst(c)))) return true;
        return false;
    }
    case T_UpdateNode:
    case T_MergeIntoNode: {
        List* groups =
            p->tag == T_UpdateNode ? static_cast<UpdateNode*>(p)->groups : static_cast<MergeIntoNode*>(p)->groups;
        foreach (c, groups) {
            auto* g = static_cast<UpdateDescri*>(lfirst(c));
            if (target_fires(g->db_id ? g->db_id : p->plan_db_id, g->table_id, g->table, g->view, TRIG_UPDATE))
                return true;
        }
        if (p->tag == T_UpdateNode) return false;
        auto* n = static_cast<MergeIntoNode*>(p);
        // the insert branch and DELETE WHERE change the same target
        return target_fires(n->db_id ? n->db_id : p->plan_db_id, n->table_id, n->table, nullptr,
                            TRIG_INSERT | TRIG_UPDATE | TRIG_DELETE);
    }
    default: return false;
    }
}

}  // namespace

void inc_lock_ref(DMLNode* plan) { walk_plan(RefOp::Inc, plan); }
void dec_lock_ref(DMLNode* plan) { walk_plan(RefOp::Dec, plan); }
void inc_lock_ref(Scan* op) { walk_scan(RefOp::Inc, op); }
void dec_lock_ref(Scan* op) { walk_scan(RefOp::Dec, op); }
void lock_dml_objs(DMLNode* plan) { walk_plan(RefOp::Lock, plan); }

bool note_plan_routines(DMLNode* plan) {
    plan->routines = nullptr;
    plan->n_routines = 0;
    RoutineNotes notes;
    routine_notes = &notes;
    try {
        walk_plan(RefOp::Routines, plan);
    } catch (...) {
        routine_notes = nullptr;
        throw;
    }
    routine_notes = nullptr;
    if (!notes.trackable) return false;
    if (notes.found.empty()) return true;
    auto* out = static_cast<PlanRoutine*>(mc_alloc0(plan->plan_mem, sizeof(PlanRoutine) * notes.found.size()));
    for (size_t i = 0; i < notes.found.size(); i++) {
        out[i] = notes.found[i];
        out[i].name = mc_strdup(plan->plan_mem, notes.found[i].name ? notes.found[i].name : "");
    }
    plan->routines = out;
    plan->n_routines = int32_t(notes.found.size());
    return true;
}

bool plan_runs_routines(DMLNode* plan) {
    // A plan never changes once made: what its expressions call is kept in it (a plan
    // shared by several threads gets the same answer from each). The triggers of its
    // targets come and go with DDL, and are looked up at each run.
    uint8_t known = __atomic_load_n(&plan->runs_routines, __ATOMIC_RELAXED);
    if (!known) {
        calls_found = false;
        walk_plan(RefOp::Calls, plan);
        known = calls_found ? 2 : 1;
        calls_found = false;
        __atomic_store_n(&plan->runs_routines, known, __ATOMIC_RELAXED);
    }
    return known == 2 || plan_fires_triggers(plan);
}

bool plan_routines_current(const DMLNode* plan) {
    bool current = true;
    for (int i = 0; i < plan->n_routines; i++) {
        const PlanRoutine& r = plan->routines[i];
        // The shared lock first: once granted, no DDL can close the routine until the
        // transaction ends, so what the cache holds now is what the run will call.
        if (glock(proc_obj_lock_id(r.db_id, r.obj_id), LOCK_S, -1) == LOCK_NOT_GRANTED)
            om_raise(ERR_LVL_ERROR, ERR_PROC_LOCK_TIMEOUT, r.name);
        // nothing is read through the recorded pointer: a closed routine's memory may be gone
        if (cache_get_obj(r.db_id, r.obj_id) != r.obj || cache_load_seq(r.db_id, r.obj_id) != r.load_seq)
            current = false;
    }
    return current;
}
