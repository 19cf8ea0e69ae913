// exec_routine.cpp: EXECUTE of a stored routine (resolution, privilege, argument binding
// onto the procedural machine's value stack, the run, and the answers 'O', 'P' and the
// rows of returned cursors) and EXECUTE IMMEDIATE. Errors before the run send nothing;
// after it the cursors the routine made are closed on every way out (DESIGN-cursors.md "EXECUTE").
#include "stmt/cursor/exec_routine.h"

#include <string.h>

#include "catalog/seams/schema_objs.h"
#include "catalog/security/security.h"
#include "core/base/error.h"
#include "core/console/exit.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "exec/expr/proc_call.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "sql/analyze/analyze.h"
#include "sql/plan/plan.h"
#include "sql/plan/plan_expr.h"
#include "storage/scan/scan.h"
#include "storage/table/table.h"
#include "stmt/cursor/cursor.h"
#include "stmt/ddl/ddl.h"
#include "stmt/dispatch/dispatch.h"
#include "stmt/dml/dml_exec.h"
#include "txn/lock/lock.h"
#include "types/charset.h"
#include "types/convert.h"
#include "types/out_value.h"
#include "types/param.h"
#include "types/registry.h"
#include "types/value.h"

namespace {

constexpr int QUERY_EMPTY_KIND = 200;  // the query context of a lone expression
constexpr int OBJ_TYPE_ROUTINE = 7;
constexpr int OP_EXECUTE = 4;
constexpr int AUDIT_CLASS_EXECUTE = 21;
constexpr int LOCK_MODE_S = LOCK_S;  // a call shares the routine with other callers
constexpr int ROWS_PER_CANCEL_CHECK = 200;
constexpr int SYS_STATE_RUNNING = 1;    // sys_state of a server serving requests
constexpr int WIRE_TYPE_LIMIT = 100;  // type numbers below this have a value form on the wire
constexpr int MODE_IN = 1;
constexpr int MODE_OUT = 2;

template <typename F>
void quietly(F&& f) {
    try {
        f();
    } catch (const OMEx&) {
    }
}

// A query context for lone expressions whose markers stay markers: the routine's OUT
// arguments must find their request parameter, not a copy of its value.
Query* empty_query() {
    Query* q = make_query(QUERY_EMPTY_KIND, nullptr);
    q->mode = 1;
    return q;
}

// The name parts before the call part, joined with '.'.
char* dotted_name(Ident* call, Ident** call_part) {
    size_t n = 0;
    Ident* p = call;
    for (; p && p->name && p->kind != 5; p = p->next) n += strlen(p->name) + 1;
    *call_part = p && p->kind == 5 ? p : nullptr;
    if (n == 0) return nullptr;
    char* out = static_cast<char*>(mc_alloc0(curr_mem(), n));
    for (p = call; p && p->name && p->kind != 5; p = p->next) {
        if (*out) strcat(out, ".");
        strcat(out, p->name);
    }
    return out;
}

void raise_pending() {
    Thd* thd = _curr_thd;
    if (thd->err_level >= 2) om_raise0();
}

// Resolution: the routine by its dotted name, else a package member fitting the
// arguments. 870, 925, 330, 531, or the catalog's own pending error.
Procedure* resolve_routine(const char* name, List* args) {
    Thd* thd = _curr_thd;
    thd->err_level = 0;  // only what this lookup records counts as pending
    if (!name) {
        raise_pending();
        om_raise2(ERR_LVL_ERROR, ERR_ROUTINE_NAME_MISSING);
    }
    Procedure* proc = schema_obj_ops->open_procedure(thd->db_id, thd->schema_id, name, LOCK_MODE_S);
    if (proc) {
        if (!proc->valid) om_raise(ERR_LVL_ERROR, ERR_PROC_UNUSABLE, name);
        return proc;
    }
    raise_pending();
    if (const char* dot = strrchr(name, '.')) {
        char* pkg_name = mc_strdup(curr_mem(), name);
        pkg_name[dot - name] = 0;
        PLPackage* pkg = schema_obj_ops->open_package(thd->db_id, thd->schema_id, pkg_name, LOCK_MODE_S);
        Procedure* member = pkg ? schema_obj_ops->get_pack_member_proc(pkg, dot + 1, args) : nullptr;
        if (member) {
            if (!member->valid) om_raise(ERR_LVL_ERROR, ERR_PROC_UNUSABLE, name);
            if (member->is_private) om_raise(ERR_LVL_ERROR, ERR_PACKAGE_PRIVATE_CALL, name);
            if (!member->package) member->package = pkg;
            return member;
        }
    }
    raise_pending();
    om_raise(ERR_LVL_ERROR, ERR_PROC_NO_EXIST, name);
    return nullptr;
}

// The object whose execute right and audit rule apply: the package of a member.
struct RoutineObj {
    int obj_id, schema_id, owner_id, obj_type;
};
RoutineObj routine_obj(Procedure* proc) {
    if (proc->package) {
        const OMDBObj& h = static_cast<PLPackage*>(proc->package)->hdr;
        return {h.obj_id, h.schema_id, h.owner_id, h.obj_type};
    }
    return {proc->obj_id, proc->schema_id, proc->user_id, OBJ_TYPE_ROUTINE};
}

void check_and_audit(Procedure* proc) {
    Thd* thd = _curr_thd;
    RoutineObj o = routine_obj(proc);
    if (!sys_check_auth(thd->db_id, thd->user_id, o.obj_id, o.schema_id, o.owner_id, o.obj_type, OP_EXECUTE))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    if (!g_enable_audit || thd->compiler || sys_state != SYS_STATE_RUNNING) return;
    int rule = ddl_service_ops->find_audit_def(thd->db_id, thd->user_id, o.obj_id, AUDIT_CLASS_EXECUTE);
    if (rule)
        ddl_service_ops->audit_reg(AUDIT_CLASS_EXECUTE, thd->db_id, o.schema_id, o.obj_id, proc->name, o.obj_type,
                                   OP_EXECUTE, rule);
}

bool is_marker(Expr* e) {
    return e && e->tag == T_ExprParam && !static_cast<ExprParam*>(e)->var;
}

// One declared parameter's argument: its expression (cast for IN), and the request
// marker an OUT parameter writes through.
struct BoundArg {
    Expr* expr;
    ExprParam* marker;
};

Expr* analysed_default(Query* q, FormalParam* f) { return f->default_value ? parse_expr(q, f->default_value) : nullptr; }

// Binds arguments to the declared parameters (named when there are none or the first has
// a name, else positional): 1077, 532, 459.
BoundArg* bind_args(Procedure* proc, Query* q, List* args, int* n_bound) {
    int n_decl = length(proc->params);
    auto* bound = static_cast<BoundArg*>(mc_alloc0(curr_mem(), sizeof(BoundArg) * size_t(n_decl + 1)));
    bool named = !args || static_cast<NamedParam*>(lfirst(args))->name;
    List* next_arg = args;
    int i = 0;
    foreach (cell, proc->params) {
        auto* f = static_cast<FormalParam*>(lfirst(cell));
        Expr* e = nullptr;
        if (named) {
            foreach (a, args) {
                auto* np = static_cast<NamedParam*>(lfirst(a));
                if (np->name && f->name && ddl_name_eq(np->name, f->name)) {
                    e = np->value_expr;
                    break;
                }
            }
            if (!e) e = analysed_default(q, f);
            if (!e) om_raise(ERR_LVL_ERROR, ERR_CALL_PARAM_NO_VALUE, proc->name, f->name ? f->name : "");
        } else {
            if (next_arg) {
                e = static_cast<NamedParam*>(lfirst(next_arg))->value_expr;
                next_arg = lnext(next_arg);
            }
            if (!e) e = analysed_default(q, f);
            if (!e) om_raise(ERR_LVL_ERROR, ERR_FUNC_ARG_COUNT, proc->name);
        }
        BoundArg& b = bound[i++];
        if (is_marker(e)) b.marker = static_cast<ExprParam*>(e);
        if (f->mode & MODE_IN) {
            if (f->type) {
                if (!e->type || !can_convert(e->type, f->type))
                    om_raise(ERR_LVL_ERROR, ERR_CALL_ARG_TYPE_MISMATCH, proc->name);
                e = cast_expr(e, f->type, -1);
                if (!e) om_raise(ERR_LVL_ERROR, ERR_CALL_PARAM_NO_VALUE, proc->name, f->name ? f->name : "");
            }
            b.expr = e;
        } else {
            // a pure OUT parameter takes only a marker; anything else gets nothing back
            b.expr = b.marker;
        }
    }
    if (!named && next_arg) om_raise(ERR_LVL_ERROR, ERR_FUNC_ARG_COUNT, proc->name);
    *n_bound = i;
    return bound;
}

// The request parameter a marker names: by name when it has one (533), else by number (534).
OMParam* marker_param(ExprParam* m) {
    Thd* thd = _curr_thd;
    auto* params = static_cast<OMParam*>(thd->params);
    int count = params ? thd->n_params : 0;
    if (m->param_name && *m->param_name) {
        for (int i = 0; i < count; i++)
            if (params[i].name && ddl_name_eq(params[i].name, m->param_name)) return &params[i];
        om_raise(ERR_LVL_ERROR, ERR_PARAM_NOT_PASSED, m->param_name);
    }
    if (m->number < 0 || m->number >= count) om_raise(ERR_LVL_ERROR, ERR_PARAM_NUM_NOT_PASSED, m->number + 1);
    return &params[m->number];
}

// Evaluates an argument into its stack cell with a workspace of its own.
void eval_into(Expr* e, OMVar* cell) {
    Eval* ev = nullptr;
    int64_t ws_len = 0;
    {
        PlanBuild pb;
        ev = plan_expr(curr_mem(), e);
        ws_len = pb.done();
    }
    if (!ev) return;
    char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(ws_len) + 8));
    compute_expr(ev, cell, ws);
    mc_free(ws);
}

// Places the bound arguments on the value stack from its top; returns the cells used.
int place_args(Procedure* proc, BoundArg* bound, int n_bound) {
    Thd* thd = _curr_thd;
    auto* stack = static_cast<OMVar*>(thd->value_stack);
    int top = thd->value_top;
    if (!stack || top + n_bound >= g_func_stack_size - 1) om_raise2(ERR_LVL_ERROR, ERR_FUNC_STACK_OV);
    int i = 0;
    foreach (cell, proc->params) {
        if (i >= n_bound) break;
        auto* f = static_cast<FormalParam*>(lfirst(cell));
        OMVar* slot = &stack[top + i];
        memset(slot, 0, sizeof(OMVar));
        BoundArg& b = bound[i++];
        if ((f->mode & MODE_OUT) && b.marker) {
            OMParam* p = marker_param(b.marker);
            if (f->type) p->type = TypeID(f->type->type_id);
            p->flags |= PARAM_FLAG_OUT;
            // a reference cell: the routine writes the request parameter's own cell
            slot->len_word = VAR_NOTNULL | VAR_INDIRECT | VAR_RESERVED30;
            slot->val.ptr = &p->value;
        } else if (b.expr) {
            eval_into(b.expr, slot);
        }
    }
    return i;
}

// ---------------------------------------------------------------- answers

bool cancel_requested(DBC* dbc) {
    dbc->ops->flush(dbc);
    if (dbc->ops->test_in(dbc) <= 0) return false;
    char b = 0;
    return dbc->ops->read(dbc, &b, 1) == 1 && b == '.';
}

// A REF CURSOR cell names its cursor by generation: a stale one (its cursor closed) names none.
Cursor* cursor_of(DBC* dbc, const OMVar* v) {
    return var_is_null(v) ? nullptr : find_cursor_gen(dbc, uint64_t(v->val.i8));
}

void pause_cursor(Cursor* c) {
    if (!c || !c->root || !c->is_open) return;
    CursorRun run(c, false);
    c->root->pause(c->workspace);
}

// Handed to the client by name: off the procedure-cursor list, so it outlives the request.
void hand_over(DBC* dbc, Cursor* c) {
    pause_cursor(c);
    dbc->proc_cursors = lremove(c, dbc->proc_cursors);
}

void send_cursor_name(DBC* dbc, Cursor* c) {
    if (!c || !c->name) {
        dbc_send_u32be(dbc, 0);
        return;
    }
    uint32_t n = uint32_t(strlen(c->name));
    dbc_send_u32be(dbc, n + 1);
    dbc_send(dbc, c->name, int(n) + 1);
}

// 'A' and every row of a returned cursor ('.' checked every 200 rows), then its close.
void stream_cursor(DBC* dbc, Cursor* c) {
    Thd* thd = _curr_thd;
    try {
        pause_cursor(c);
        send_field_descri(c->targets, c->n_targets);
        void* saved = thd->params;
        int saved_n = thd->n_params, saved_rows = thd->n_param_rows;
        thd->params = c->params;
        thd->n_params = c->n_params;
        thd->n_param_rows = c->n_params > 0 ? 1 : 0;
        try {
            if (c->is_open) {
                for (int64_t rows = 1; cursor_next(c, false); rows++) {
                    dbc_send(dbc, "R", 1);
                    send_row_values(dbc, c->targets, c->row_values, c->n_targets);
                    if (rows % ROWS_PER_CANCEL_CHECK == 0 && cancel_requested(dbc)) break;
                }
            }
        } catch (const OMEx&) {
            thd->params = saved;
            thd->n_params = saved_n;
            thd->n_param_rows = saved_rows;
            throw;
        }
        thd->params = saved;
        thd->n_params = saved_n;
        thd->n_param_rows = saved_rows;
    } catch (const OMEx&) {
        ErrSlot e;
        e.save(thd);
        quietly([&] { close_cursor(dbc, c); });
        e.restore(thd);
        throw;
    }
    close_cursor(dbc, c);
}

void send_return_value(DBC* dbc, Procedure* proc, OMVar* result) {
    if (!proc->ret_type || var_is_null(result)) return;
    int type = proc->ret_type->type_id;
    if (type == TYPE_REFCUR) {
        Cursor* c = cursor_of(dbc, result);
        if (dbc->return_cursor_id) {
            if (c) hand_over(dbc, c);
            dbc_send(dbc, "O", 1);
            dbc_send_u32be(dbc, TYPE_REFCUR);
            send_cursor_name(dbc, c);
        } else if (c) {
            stream_cursor(dbc, c);
        }
        return;
    }
    if (type >= WIRE_TYPE_LIMIT)
        om_raise(ERR_LVL_ERROR, ERR_PROC_RETURN_TYPE, proc->ret_type->name ? proc->ret_type->name : "");
    dbc_send(dbc, "O", 1);
    dbc_send_u32be(dbc, uint32_t(type));
    TType* t = get_sys_type(TypeID(type));
    if (t && t->output) t->output(result, dbc);
    else dbc_send_lv(dbc, var_data(result), var_len(result));
}

void send_out_params(DBC* dbc, List** streamed) {
    Thd* thd = _curr_thd;
    auto* params = static_cast<OMParam*>(thd->params);
    int count = params ? thd->n_params : 0;
    for (int i = 0; i < count; i++) {
        OMParam* p = &params[i];
        if (!(p->flags & PARAM_FLAG_OUT)) continue;
        if (p->type == TYPE_REFCUR) {
            Cursor* c = cursor_of(dbc, &p->value);
            if (!dbc->return_cursor_id) {
                if (c) {
                    pause_cursor(c);
                    *streamed = lappend(*streamed, c);
                }
                continue;
            }
            if (c) hand_over(dbc, c);
            dbc_send(dbc, "P", 1);
            dbc_send_u32be(dbc, uint32_t(i));
            dbc_send_u32be(dbc, TYPE_REFCUR);
            send_cursor_name(dbc, c);
            continue;
        }
        // other types of 100 and above have no value form on the wire
        if (p->type >= WIRE_TYPE_LIMIT) continue;
        dbc_send(dbc, "P", 1);
        dbc_send_u32be(dbc, uint32_t(i));
        dbc_send_u32be(dbc, uint32_t(p->type));
        send_out_value(dbc, p->type, &p->value);
    }
}

// The run and what follows it, with the procedure-cursor list set aside: the cursors the
// routine made are closed on every way out, and the saved list comes back.
void run_and_answer(Procedure* proc, BoundArg* bound, int n_bound) {
    Thd* thd = _curr_thd;
    DBC* dbc = thd->session;
    int saved_top = thd->value_top;
    List* saved_cursors = dbc ? dbc->proc_cursors : nullptr;
    if (dbc) dbc->proc_cursors = nullptr;
    OMVar result{};
    auto finish = [&] {
        thd->value_top = saved_top;
        if (dbc) {
            close_proc_cursors(dbc);
            dbc->proc_cursors = saved_cursors;
        }
    };
    try {
        int used = place_args(proc, bound, n_bound);
        thd->value_top = saved_top + used;
        call_user_func(proc, &result, 0);
        thd->value_top = saved_top;
        // inside an outer procedure call the caller reads the results itself
        if (dbc && thd->nest_level == 0) {
            List* streamed = nullptr;
            send_return_value(dbc, proc, &result);
            send_out_params(dbc, &streamed);
            foreach (cell, streamed) stream_cursor(dbc, static_cast<Cursor*>(lfirst(cell)));
        }
    } catch (const OMEx&) {
        ErrSlot e;
        e.save(thd);
        quietly(finish);
        if (!(result.len_word & VAR_RESERVED30)) var_clear(&result);
        e.restore(thd);
        throw;
    }
    finish();
    var_clear(&result);
}

}  // namespace

void dml_execute(ExecuteStmt* stmt) {
    Ident* call_part = nullptr;
    char* name = stmt->call ? dotted_name(stmt->call, &call_part) : nullptr;
    Query* q = empty_query();
    List* args = call_part && call_part->args ? parse_rparams(q, call_part->args) : nullptr;
    Procedure* proc = resolve_routine(name, args);
    check_and_audit(proc);
    int n_bound = 0;
    BoundArg* bound = bind_args(proc, q, args, &n_bound);
    run_and_answer(proc, bound, n_bound);
}

// Evaluates the text expression and runs it as internal SQL in the caller's transaction;
// a NULL text does nothing. The inner statement's error goes on unchanged.
static void dml_immediate_exec(ExecuteStmt* stmt) {
    Thd* thd = _curr_thd;
    if (!stmt->sql_expr) return;
    Query* q = make_query(QUERY_EMPTY_KIND, nullptr);
    Expr* e = parse_expr(q, stmt->sql_expr);
    OMVar text{};
    eval_into(e, &text);
    if (var_is_null(&text)) {
        var_clear(&text);
        return;
    }
    // the text runs as UTF-8, whatever the database's character set
    int len = 0;
    CharSet* from = thd->db_charset;
    char* sql = nullptr;
    if (!from || charset_same_ops(from, om_charset_utf8_general_ci)) {
        len = int(var_len(&text));
        sql = static_cast<char*>(mc_alloc0(curr_mem(), size_t(len) + 2));
        memcpy(sql, var_data(&text), size_t(len));
    } else {
        char* conv = strconv(curr_mem(), from, om_charset_utf8_general_ci, static_cast<const char*>(var_data(&text)),
                             int(var_len(&text)), &len);
        sql = static_cast<char*>(mc_alloc0(curr_mem(), size_t(len) + 2));
        memcpy(sql, conv, size_t(len));
        mc_free(conv);
    }
    var_clear(&text);
    bool ok = exec_sql(sql, len);
    mc_free(sql);
    if (!ok) om_raise0();
}

namespace {
void handle_execute(Node* n) {
    auto* s = stmt_cast<ExecuteStmt>(n);
    if (s->call) dml_execute(s);
    else dml_immediate_exec(s);
}
}  // namespace

void init_exec_routine_handlers() { set_stmt_handler(T_ExecuteStmt, handle_execute); }
