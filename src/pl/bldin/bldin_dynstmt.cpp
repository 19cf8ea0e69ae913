// bldin_dynstmt.cpp: the prepared dynamic SQL routines: PARSE plans a text once into the
// session's memory and hands out a handle, BIND and BIND_BY_NAME set parameter values,
// EXECUTE runs a DML statement or opens a query as a procedural cursor, FETCH and GET step
// through its rows, DEFINE_COLUMN checks a column's conversion, CLOSE_STMT frees it all.
// A handle is 16 upper-case hexadecimal digits naming an entry of a registry; an entry
// answers only to the session that made it, so a made-up, closed or foreign handle names
// nothing and is refused, never dereferenced.
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/params.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "pl/bldin/bldin_int.h"
#include "pl/const_sql.h"
#include "pl/proc_env.h"
#include "pl/vm/vm_cursor.h"
#include "pl/vm/vm_sql.h"
#include "sql/dml_plan.h"
#include "sql/dml_road.h"
#include "sql/parser/parse_request.h"
#include "sql/plan/plan.h"
#include "stmt/cursor/cursor.h"
#include "types/composite/collection.h"
#include "types/composite/composite.h"
#include "types/convert.h"
#include "txn/trans.h"
#include "types/param.h"

namespace {

constexpr int KIND_SELECT = 1, KIND_UPDATE = 2, KIND_INSERT = 3, KIND_DELETE = 4, KIND_MERGE = 7;
constexpr int HANDLE_LEN = 16;

// A prepared statement, in the session's memory.
struct DynStmt {
    DMLNode* plan;    // node in the session's memory, plan_mem a region under it; one use is ours
    int kind;         // KIND_*
    OMParam* params;  // n_params records in plan_mem, in parameter order
    int n_params;
    // The generation of the query EXECUTE opened (registered with the session), or 0. Not
    // its address: the end of a request closes the cursor, and a later one may be made in
    // its memory.
    uint64_t cursor_gen;
};

struct RegEntry {
    DBC* owner;          // the session record that made it
    int32_t session_id;  // and its id then: a reused record is another session
    DynStmt* stmt;
};
std::mutex reg_mutex;
std::unordered_map<uint64_t, RegEntry> registry;  // guarded by: reg_mutex
uint64_t last_id = 0;                             // guarded by: reg_mutex

uint64_t decode_handle(const OMVar* h) {
    if (arg_null(h) || arg_len(h) != HANDLE_LEN) return 0;
    const uint8_t* p = arg_bytes(h);
    uint64_t v = 0;
    for (int i = 0; i < HANDLE_LEN; i++)
        v = (v << 4) | uint64_t((p[i] >= '0' && p[i] <= '9' ? p[i] - '0' : p[i] - 55) & 0xF);
    return v;
}

// The calling session's statement a handle names, or null.
DynStmt* find_stmt(const OMVar* h) {
    const uint64_t id = decode_handle(h);
    DBC* dbc = _curr_thd->session;
    if (id == 0 || !dbc) return nullptr;
    std::lock_guard<std::mutex> g(reg_mutex);
    auto it = registry.find(id);
    if (it == registry.end() || it->second.owner != dbc || it->second.session_id != dbc->session_id) return nullptr;
    return it->second.stmt;
}

// Registers a statement of the calling session; its handle's id. Entries left behind by
// ended sessions of the same record go at the same time.
uint64_t register_stmt(DynStmt* s) {
    DBC* dbc = _curr_thd->session;
    std::lock_guard<std::mutex> g(reg_mutex);
    for (auto it = registry.begin(); it != registry.end();)
        it = it->second.owner == dbc && it->second.session_id != dbc->session_id ? registry.erase(it) : std::next(it);
    registry[++last_id] = RegEntry{dbc, dbc->session_id, s};
    return last_id;
}

void unregister_stmt(const OMVar* h) {
    std::lock_guard<std::mutex> g(reg_mutex);
    registry.erase(decode_handle(h));
}

// The query's cursor while the session still lists it, else null (and forgotten).
Cursor* live_cursor(DynStmt* s) {
    Cursor* c = find_cursor_gen(_curr_thd->session, s->cursor_gen);
    if (!c) s->cursor_gen = 0;
    return c;
}

void close_query(DynStmt* s) {
    if (Cursor* c = live_cursor(s)) pl_cursor_ops->close(_curr_thd->session, c);
    s->cursor_gen = 0;
}

int kind_of(const Node* n) {
    switch (n->tag) {
    case T_SelectStmt: return KIND_SELECT;
    case T_UpdateStmt: return KIND_UPDATE;
    case T_InsertStmt: return KIND_INSERT;
    case T_DeleteStmt: return KIND_DELETE;
    case T_MergeIntoStmt: return KIND_MERGE;
    default: return 0;
    }
}

Query* analyse(Node* n) {
    switch (n->tag) {
    case T_InsertStmt: return dml_road_ops->parse_insert(n, 1);
    case T_MergeIntoStmt: return dml_road_ops->parse_mergeinto(n, 1);
    case T_DeleteStmt: return dml_road_ops->parse_delete(n, 1);
    case T_UpdateStmt: return dml_road_ops->parse_update(n, 1);
    default:
        if (stmt_cast<SelectStmt>(n)->setop != 0) return dml_road_ops->parse_setop(nullptr, n, 1, nullptr);
        return dml_road_ops->parse_select(nullptr, n, 1, nullptr);
    }
}

size_t node_size(int32_t tag) {
    switch (tag) {
    case T_InsertNode: return sizeof(InsertNode);
    case T_SelectNode: return sizeof(SelectNode);
    case T_UpdateNode: return sizeof(UpdateNode);
    case T_DeleteNode: return sizeof(DeleteNode);
    case T_MergeIntoNode: return sizeof(MergeIntoNode);
    default: return 0;
    }
}

// The statement planned into a region of its own under the session's memory (also the
// current memory meanwhile, so what the planner leaves there outlives the request); the
// node itself moves to the session's memory, where the last holder of the plan frees it.
DMLNode* plan_in_session(DBC* dbc, Query* q) {
    Thd* t = _curr_thd;
    MemCtx* region = create_link_mem(dbc->heap, false);
    DMLNode* p = nullptr;
    try {
        CurrMemScope scope(region);
        p = dml_road_ops->plan(region, q);
    } catch (...) {
        destroy_mem_ctx(region);
        throw;
    }
    const size_t size = p ? node_size(p->tag) : 0;
    if (!size) {
        destroy_mem_ctx(region);
        if (t->err_level <= ERR_LVL_NOTICE) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        om_raise0();
    }
    auto* kept = static_cast<DMLNode*>(mc_alloc(dbc->heap, size));
    memcpy(kept, p, size);
    kept->plan_mem = region;
    kept->ref_count = 1;
    return kept;
}

// Stores a composite (or NULL for null) into the variable an OUT argument refers to; the
// package-global mark of the variable stays.
void store_out_obj(OMVar* out, PlsObj* obj, bool global) {
    var_clear(out);
    if (global) out->buf_word |= VAR_GLOBAL;
    if (obj) pls_cell_own(out, obj, global);
}

// A nested table of n records of `fields` fields, filled by fill(record, i).
template <class Fill>
PlsTab* record_table(int n, int fields, bool global, Fill fill) {
    CurrMemScope scope(global ? proc_gmem : curr_mem());
    PlsTab* tab = make_pls_tab(n, global, TypeID(PLS_KIND_RECORD));
    tab_append(tab, n, global);
    for (int i = 0; i < n; i++) {
        Record* r = make_record(fields, global);
        fill(r, i);
        OMVar elem{};
        pls_cell_own(&elem, reinterpret_cast<PlsObj*>(r), global);
        set_tab_member(tab, i + 1, &elem, PLS_STORE_TAKE);
        var_clear(&elem);
    }
    return tab;
}

void set_text(OMVar* cell, const char* s) { var_set_bytes(cell, s ? s : "", uint32_t(s ? strlen(s) : 0)); }

// Parameter p (from 1) takes type t and the value v, copied into the statement's memory.
void bind_at(DynStmt* s, int32_t p, OMVar* args, OMVar* result) {
    if (p < 1 || p > s->n_params) om_raise2(ERR_LVL_ERROR, ERR_BIND_VAR_NOT_FOUND);
    OMParam& prm = s->params[p - 1];
    prm.type = TypeID(arg_i4(&args[2]));
    prm.flags = 1;
    var_clear(&prm.value);
    const OMVar* v = &args[3];
    if (!arg_null(v)) pls_cell_copy(&prm.value, v, s->plan->plan_mem, false);
    set_res_i4(result, 0);
}

DynStmt* select_stmt(const OMVar* h) {
    DynStmt* s = find_stmt(h);
    if (!s || s->kind != KIND_SELECT) om_raise2(ERR_LVL_ERROR, ERR_DEFINE_COLUMN_NOT_SELECT);
    return s;
}

int32_t column_at(DynStmt* s, const OMVar* pos) {
    const int32_t p = arg_null(pos) ? 0 : arg_i4(pos);
    if (p < 1 || p > s->plan->out_count) om_raise(ERR_LVL_ERROR, ERR_OUTPUT_COLUMN_LOOKUP, p);
    return p;
}

}  // namespace

void dbms_parse(OMVar* args, OMVar* result) {
    if (arg_null(&args[0])) {
        set_res_i4(result, -1);
        return;
    }
    Thd* t = _curr_thd;
    DBC* dbc = t->session;
    if (!dbc) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    char* text = bldin_text_utf8(&args[0]);
    MemCtx* tmp = create_bin_mem(curr_mem(), 1024, false);
    void* saved_params = t->params;
    const int saved_n = t->n_params;
    DMLNode* plan = nullptr;
    int kind = 0;
    Query* q = nullptr;
    try {
        CurrMemScope scope(tmp);
        // every marker of the text is a parameter of this statement, not one of the request
        t->params = nullptr;
        t->n_params = 0;
        List* stmts = parse_str(text, false, int(strlen(text)));
        if (!stmts) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
        Node* n = static_cast<Node*>(lfirst(stmts));
        kind = kind_of(n);
        if (kind != 0) {
            int counter = 1, depth = 0;
            pretreat_qry_params(n, counter, depth);
            q = analyse(n);
            plan = plan_in_session(dbc, q);
        }
    } catch (...) {
        t->params = saved_params;
        t->n_params = saved_n;
        destroy_mem_ctx(tmp);
        throw;
    }
    t->params = saved_params;
    t->n_params = saved_n;
    if (kind == 0) {  // not a DML statement: nothing is prepared and nothing runs
        destroy_mem_ctx(tmp);
        set_res_i4(result, 0);
        return;
    }
    auto* s = static_cast<DynStmt*>(mc_alloc0(dbc->heap, sizeof(DynStmt)));
    s->plan = plan;
    s->kind = kind;
    const int n_params = length(q->params);
    try {
        if (n_params > 0) {
            s->params = static_cast<OMParam*>(mc_alloc0(plan->plan_mem, sizeof(OMParam) * size_t(n_params)));
            int i = 0;
            foreach (c, q->params) {
                auto* e = static_cast<const ExprParam*>(lfirst(c));
                OMParam& prm = s->params[i++];
                prm.type = e->type ? e->type->type_id : TYPE_NULL;
                const char* name = e->param_name ? e->param_name : (e->var ? e->var->name : nullptr);
                prm.name = name && *name ? mc_strdup(plan->plan_mem, name) : nullptr;
            }
            s->n_params = n_params;
        }
        if (OMVar* out = bldin_out_cell(&args[2])) {
            const bool global = out->buf_word & VAR_GLOBAL;
            PlsTab* tab = nullptr;
            if (n_params > 0) {
                std::vector<const ExprParam*> marks;
                foreach (c, q->params) marks.push_back(static_cast<const ExprParam*>(lfirst(c)));
                tab = record_table(n_params, 5, global, [&](Record* r, int i) {
                    const ExprParam* e = marks[size_t(i)];
                    char buf[24];
                    const char* name = s->params[i].name;
                    std::string shown = name ? (name[0] == ':' ? name : std::string(":") + name)
                                             : (snprintf(buf, sizeof buf, ":%d", i + 1), std::string(buf));
                    set_text(&r->cols[0], shown.c_str());
                    set_res_i4(&r->cols[1], i + 1);
                    set_res_i4(&r->cols[2], e->type ? e->type->type_id : TYPE_NULL);
                    set_res_i4(&r->cols[3], e->precision > 0 ? e->precision : 0);
                    set_res_i4(&r->cols[4], 0);
                });
            }
            store_out_obj(out, reinterpret_cast<PlsObj*>(tab), global);
        }
        if (OMVar* out = bldin_out_cell(&args[3])) {
            const bool global = out->buf_word & VAR_GLOBAL;
            PlsTab* tab = nullptr;
            if (plan->out_count > 0)
                tab = record_table(plan->out_count, 6, global, [&](Record* r, int i) {
                    const Target& col = plan->out_cols[i];
                    set_text(&r->cols[0], col.name);
                    set_res_i4(&r->cols[1], col.type_id);
                    set_res_i4(&r->cols[2], col.prec);
                    set_res_i4(&r->cols[3], int32_t(col.flags));
                    set_res_i4(&r->cols[4], 0);
                    set_res_i4(&r->cols[5], 0);
                });
            store_out_obj(out, reinterpret_cast<PlsObj*>(tab), global);
        }
    } catch (...) {
        destroy_mem_ctx(tmp);
        release_dml_plan(plan);
        mc_free(s);
        throw;
    }
    destroy_mem_ctx(tmp);
    char handle[HANDLE_LEN + 1];
    snprintf(handle, sizeof handle, "%016llX", static_cast<unsigned long long>(register_stmt(s)));
    if (OMVar* out = bldin_out_cell(&args[1])) {
        CurrMemScope scope((out->buf_word & VAR_GLOBAL) ? proc_gmem : curr_mem());
        var_set_bytes(out, handle, HANDLE_LEN);
    }
    set_res_i4(result, kind);
}

void dbms_bind(OMVar* args, OMVar* result) {
    DynStmt* s = find_stmt(&args[0]);
    if (!s) om_raise2(ERR_LVL_ERROR, ERR_DML_OBJECT_MISSING);
    bind_at(s, arg_null(&args[1]) ? 0 : arg_i4(&args[1]), args, result);
}

void dbms_bind_by_name(OMVar* args, OMVar* result) {
    DynStmt* s = find_stmt(&args[0]);
    if (!s) om_raise2(ERR_LVL_ERROR, ERR_DML_OBJECT_MISSING);
    if (arg_null(&args[1])) om_raise2(ERR_LVL_ERROR, ERR_BIND_VAR_NOT_FOUND);
    const char* name = bldin_text_utf8(&args[1]);
    if (*name == ':') name++;
    if (*name >= '0' && *name <= '9') {
        const long p = strtol(name, nullptr, 10);
        if (p != 0) return bind_at(s, p > s->n_params ? 0 : int32_t(p), args, result);
    }
    for (int i = 0; i < s->n_params; i++) {
        const char* mine = s->params[i].name;
        if (!mine) continue;
        if (*mine == ':') mine++;
        if (bldin_name_eq(mine, name, g_cata_caps != 0)) return bind_at(s, i + 1, args, result);
    }
    om_raise2(ERR_LVL_ERROR, ERR_BIND_VAR_NOT_FOUND);
}

void dbms_execute(OMVar* args, OMVar* result) {
    DynStmt* s = find_stmt(&args[0]);
    if (!s) om_raise2(ERR_LVL_ERROR, ERR_DML_OBJECT_MISSING);
    Thd* t = _curr_thd;
    DBC* dbc = t->session;
    if (s->kind == KIND_SELECT) {
        close_query(s);  // executing again starts the query afresh
        pl_cursor_ops->check_limit(dbc);
        __atomic_add_fetch(&s->plan->ref_count, 1, __ATOMIC_SEQ_CST);  // the cursor's use
        Cursor* c = nullptr;
        try {
            c = pl_cursor_ops->create_from_plan(nullptr, s->plan);
        } catch (...) {
            release_dml_plan(s->plan);
            throw;
        }
        if (!c) {
            release_dml_plan(s->plan);
            om_raise2(ERR_LVL_ERROR, ERR_DML_OBJECT_MISSING);
        }
        pl_cursor_ops->reg_proc_cursor(dbc, c);
        s->cursor_gen = c->gen;
        if (s->n_params > 0) cursor_copy_params(c, s->params, s->n_params);
        else c->n_params = 0;
        pl_cursor_ops->open(c);
        set_res_i4(result, 0);
        return;
    }
    PlBoundScope scope(t);
    scope.use(s->params, s->n_params);
    if (t->trans) t->trans->cmd_id++;
    MemCtx* work = create_bin_mem(curr_mem(), 8192, false);
    try {
        CurrMemScope mem(work);
        pl_sql_ops->lock_dml_objs(s->plan);
        pl_sql_ops->exec_dml(s->plan, false);
    } catch (...) {
        destroy_mem_ctx(work);
        throw;
    }
    destroy_mem_ctx(work);
    set_res_i4(result, int32_t(dbc->row_count));
}

void dbms_define_column(OMVar* args, OMVar* result) {
    DynStmt* s = find_stmt(&args[0]);
    if (!s) om_raise2(ERR_LVL_ERROR, ERR_DEFINE_COLUMN_NO_OBJECT);
    if (s->kind != KIND_SELECT) om_raise2(ERR_LVL_ERROR, ERR_DEFINE_COLUMN_NOT_SELECT);
    const Target& col = s->plan->out_cols[column_at(s, &args[1]) - 1];
    const int32_t t = arg_null(&args[2]) ? 0 : arg_i4(&args[2]);
    const int32_t w = arg_null(&args[3]) ? PREC_NONE : arg_i4(&args[3]);
    if (!can_convert(TypeID(col.type_id), col.prec, TypeID(t), w)) om_raise(ERR_LVL_ERROR, ERR_BAD_TYPE_ID, t);
    set_res_i4(result, 1);
}

void dbms_fetch(OMVar* args, OMVar* result) {
    DynStmt* s = select_stmt(&args[0]);
    Cursor* c = live_cursor(s);
    if (!c) {  // not executed, or its rows are done
        set_res_i4(result, 0);
        return;
    }
    // the values bound when the query was executed, as the thread's bound parameters
    PlBoundScope scope(_curr_thd);
    scope.use(c->params, c->n_params);
    // errors of the fetch pass on: a fetch loop must not end as if the rows ran out
    if (pl_cursor_ops->next(c, true)) {
        set_res_i4(result, 1);
        return;
    }
    close_query(s);
    set_res_i4(result, 0);
}

void dbms_get(OMVar* args, OMVar* result) {
    DynStmt* s = select_stmt(&args[0]);
    const int32_t p = column_at(s, &args[1]);
    Cursor* c = live_cursor(s);
    // before the first FETCH, or after the last: no current row, NULL
    if (!c || c->cur_row != 1 || !c->row_values) return;
    OMVar* v = &c->row_values[p - 1];
    const Target& col = s->plan->out_cols[p - 1];
    const int32_t t = arg_null(&args[2]) ? col.type_id : arg_i4(&args[2]);
    const int32_t w = arg_null(&args[3]) ? PREC_NONE : arg_i4(&args[3]);
    if (var_is_null(v)) return;
    if (t == col.type_id) {
        pls_cell_copy(result, v, curr_mem(), false);
        return;
    }
    OMVar copy{};
    pls_cell_copy(&copy, v, curr_mem(), false);
    bool ok = false;
    try {
        ok = convert_data(&copy, TypeID(col.type_id), result, TypeID(t), w);
    } catch (...) {
        var_clear(&copy);
        throw;
    }
    var_clear(&copy);
    if (!ok) om_raise(ERR_LVL_ERROR, ERR_BAD_TYPE_ID, t);
}

void dbms_close_stmt(OMVar* args, OMVar* result) {
    if (arg_null(&args[0])) return;
    DynStmt* s = find_stmt(&args[0]);
    if (!s) {
        set_res_i4(result, -1);
        return;
    }
    close_query(s);
    unregister_stmt(&args[0]);
    release_dml_plan(s->plan);  // the statement's use; the memory goes with the last one
    mc_free(s);
    set_res_i4(result, 1);
}
