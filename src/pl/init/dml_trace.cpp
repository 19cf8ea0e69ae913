// dml_trace.cpp: the TRACE statement of the procedure debugger: the privilege checks,
// the sub-commands over the tracer (pl/vm/tracer.h), breakpoint positions resolved to a
// statement of a named routine (get_brk_info) and the three reports (position, call stack,
// expression values). The tracer's state changes and waits are the tracer's own.
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>

#include "catalog/schema_objects/databases.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/registry/registry.h"
#include "catalog/seams/schema_objs.h"
#include "catalog/security/security.h"
#include "catalog/stored_code/trigger.h"
#include "catalog/stored_code/udt.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "pl/vm/interp.h"
#include "pl/vm/tracer.h"
#include "storage/table/table.h"
#include "storage/table/table_cons.h"
#include "sql/analyze/analyze.h"
#include "sql/plan/plan_expr.h"
#include "pl/init/pl_init.h"
#include "stmt/ddl/ddl.h"
#include "txn/lock/lock.h"
#include "types/seams/catalog_lookups.h"
#include "types/show_answer.h"
#include "types/value.h"

namespace {

constexpr int AUTH_OP_TRACE = 56;  // the system privilege TRACE

enum TraceAction : int {
    TA_BEGIN = 1,
    TA_END,
    TA_SESSION,
    TA_STEP,
    TA_NEXT,
    TA_OUT,
    TA_OUT_BREAK,
    TA_RUN,
    TA_RUN_BREAK,
    TA_RUN_TO,
    TA_BREAK,
    TA_CONTINUE,
    TA_STOP,
    TA_ADD_BREAK,
    TA_DROP_BREAK,
    TA_SET = 17,
    TA_GET = 18,
};

void check_trace_auth() {
    Thd* t = _curr_thd;
    if (!sys_check_auth(t->db_id, t->user_id, 0, 0, 0, 0, AUTH_OP_TRACE)) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
}

bool name_eq(const char* a, const char* b) { return g_cata_caps ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0; }

// The first position entry of the routine whose line range holds line (0-based).
bool statement_at(Procedure* routine, int line, TraceBrkInfo* out) {
    if (!routine) return false;
    for (int i = 0; i < routine->n_pos; i++) {
        const CodeSrcPos& p = routine->pos_tab[i];
        if ((p.start_pos >> 16) <= line && line <= (p.end_pos >> 16)) {
            *out = TraceBrkInfo{routine, p.start_ip, p.start_pos, p.end_pos, 1};
            return true;
        }
    }
    return false;
}

// Whether line (0-based) lies between the routine's first statement's start line and its
// last statement's end line.
bool in_span(Procedure* routine, int line) {
    if (!routine || !routine->valid || routine->n_pos <= 0) return false;
    int first = routine->pos_tab[0].start_pos >> 16, last = routine->pos_tab[0].end_pos >> 16;
    for (int i = 1; i < routine->n_pos; i++) {
        first = std::min(first, routine->pos_tab[i].start_pos >> 16);
        last = std::max(last, routine->pos_tab[i].end_pos >> 16);
    }
    return first <= line && line <= last;
}

}  // namespace

namespace {

// Resolves line (position >> 16, 1-based) of the object named name (object, schema.object
// or database.schema.object) in the database and schema of the user to a statement; the
// record is in curr_mem(), null when the name or line leads to no statement.
TraceBrkInfo* get_brk_info(int db_id, int user_id, const char* name, int position) {
    int line = (position >> 16) - 1;
    std::string parts[3];
    int n = 0;
    for (const char* p = name ? name : ""; n < 3; n++) {
        const char* dot = strchr(p, '.');
        parts[n].assign(p, dot ? size_t(dot - p) : strlen(p));
        if (!dot) {
            n++;
            break;
        }
        p = dot + 1;
        if (n == 2) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, name);
    }
    int first = 0;
    if (n > 1) {
        DBInfo db{};
        if (load_db_info(db_id, db) && db.name && name_eq(parts[0].c_str(), db.name)) first = 1;
        else if (n == 3) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, name);
    }
    // without a schema the object is looked for in the user's own schema
    int schema_id = user_id;
    if (n - first == 2) {
        schema_id = get_schema_id(db_id, parts[first].c_str());
        if (!schema_id) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, parts[first].c_str());
        first++;
    }
    const char* object = parts[first].c_str();
    TraceBrkInfo found{};
    // a stored routine, a package, an object type, a trigger: the first of these that the
    // name names is searched
    if (Procedure* routine = schema_obj_ops->open_procedure(db_id, schema_id, object, LOCK_S)) {
        statement_at(routine, line, &found);
    } else if (PLPackage* pkg = schema_obj_ops->open_package(db_id, schema_id, object, LOCK_S)) {
        // the initialisation routine when the line lies in its span, else the first member
        // whose span holds it
        if (!in_span(pkg->init, line) || !statement_at(pkg->init, line, &found))
            foreach (cell, pkg->members) {
                auto* m = static_cast<Procedure*>(lfirst(cell));
                if (in_span(m, line) && statement_at(m, line, &found)) break;
            }
    } else if (TObject* type = udt_of(schema_obj_ops->get_udt(db_id, schema_id, object, 0))) {
        for (int i = 0; i < type->n_routines && !found.routine; i++) statement_at(type->routines[i], line, &found);
    } else if (Trigger* tg = open_trigger(db_id, schema_id, object)) {
        statement_at(tg->proc, line, &found);
    }
    if (!found.routine) return nullptr;
    auto* out = static_cast<TraceBrkInfo*>(mc_alloc(curr_mem(), sizeof(TraceBrkInfo)));
    *out = found;
    return out;
}

TraceBrkInfo resolve(int db_id, int user_id, const TraceStmt* s) {
    TraceBrkInfo* at = get_brk_info(db_id, user_id, s->routine, s->position);
    if (!at) om_raise2(ERR_LVL_ERROR, ERR_TARGET_ROW_NOT_LOCATED);
    return *at;
}

// The position report: where the traced session stopped, and why.
void send_trace_info(DBC* dbc, const TraceReport& r) {
    static const char* const cols[] = {"OBJTYPE", "OBJID", "L1", "C1", "L2", "C2", "STATUS"};
    send_result_head(dbc, 7);
    for (int i = 0; i < 7; i++) send_result_column(dbc, cols[i], i == 1 ? TYPE_I8 : TYPE_I4, -1, 0);
    send_result_row(dbc);
    if (!r.has_stop) {
        // no stop (idle, or the traced block ended): zeros and the tracer's status
        send_result_int(dbc, 0);
        send_result_long(dbc, 0);
        for (int i = 0; i < 4; i++) send_result_int(dbc, 0);
        send_result_int(dbc, r.status);
        return;
    }
    send_result_int(dbc, r.obj_type);
    send_result_long(dbc, r.obj_id);
    send_result_int(dbc, (r.pos_start >> 16) + 1);
    send_result_int(dbc, (r.pos_start & 0xFFFF) + 1);
    send_result_int(dbc, (r.pos_end >> 16) + 1);
    send_result_int(dbc, (r.pos_end & 0xFFFF) + 1);
    send_result_int(dbc, r.status);
}

void report_position(DBC* dbc) {
    TraceReport r{};
    if (!trace_report(dbc, &r)) om_raise2(ERR_LVL_ERROR, ERR_DEBUGGER_NOT_STARTED);
    send_trace_info(dbc, r);
}

void report_call_stack(DBC* dbc) {
    auto* frames = static_cast<TraceFrame*>(mc_alloc(curr_mem(), sizeof(TraceFrame) * PL_FRAME_COUNT));
    int n = trace_call_stack(dbc, frames, PL_FRAME_COUNT);
    send_result_head(dbc, 2);
    send_result_column(dbc, "FRAME", TYPE_CHAR, -1, 0);
    send_result_column(dbc, "LINE", TYPE_I4, -1, 0);
    if (n < 0) {
        send_result_row(dbc);
        send_result_text(dbc, "");
        send_result_int(dbc, 0);
    }
    for (int i = 0; i < n; i++) {
        send_result_row(dbc);
        send_result_text(dbc, frames[i].name);
        send_result_int(dbc, frames[i].line);
    }
    mc_free(frames);
}

// TO_CHAR(expr) analysed on its own, or null when TO_CHAR takes no value of its type.
Expr* to_char_of(Node* expr) {
    auto* call = makeNode(Ident, T_Ident);
    call->kind = 5;
    call->args = lappend(nullptr, expr);
    auto* fn = makeNode(Ident, T_Ident);
    fn->name = mc_strdup(curr_mem(), "TO_CHAR");
    fn->next = call;
    try {
        Query* q = make_query(1, nullptr);
        q->read_only = 1;
        Expr* e = parse_expr(q, reinterpret_cast<Node*>(fn));
        if (e && e->type && e->type->type_id == TYPE_CHAR && _curr_thd->err_level <= 1) return e;
    } catch (OMEx1&) {}
    clear_error_slot();
    return nullptr;
}

// One expression of TRACE GET as the type's name and the value's text; both empty when it
// does not analyse or plan.
void get_value(Node* expr, std::string* type_name, std::string* text) {
    Thd* t = _curr_thd;
    try {
        Query* q = make_query(1, nullptr);
        q->read_only = 1;
        Expr* e = parse_expr(q, expr);
        if (!e || !e->type || t->err_level > 1) {
            clear_error_slot();
            return;
        }
        const char* tn = e->type->name ? e->type->name : "";
        Expr* shown = e->type->type_id == TYPE_CHAR ? e : to_char_of(expr);
        if (!shown) shown = cast_expr(q, e, SysTypeChar, -1);
        if (!shown) {
            clear_error_slot();
            return;
        }
        OMVar v{};
        compute_expr(plan_expr(curr_mem(), shown), &v, nullptr);
        *type_name = tn;
        if (!var_is_null(&v)) text->assign(static_cast<const char*>(var_data(&v)), var_len(&v));
        var_clear(&v);
    } catch (OMEx1&) {
        clear_error_slot();
        type_name->clear();
        text->clear();
    }
}

void report_values(DBC* dbc, List* exprs) {
    send_result_head(dbc, 2);
    send_result_column(dbc, "TYPE", TYPE_CHAR, 8, 0);
    send_result_column(dbc, "VALUE", TYPE_CHAR, 256, 0);
    foreach (cell, exprs) {
        std::string type_name, text;
        get_value(static_cast<Node*>(lfirst(cell)), &type_name, &text);
        send_result_row(dbc);
        send_result_text(dbc, type_name.c_str());
        send_result_text(dbc, text.c_str());
    }
}

int run_mode_of(int action) {
    switch (action) {
    case TA_STEP: return TRACE_MODE_STEP;
    case TA_NEXT: return TRACE_MODE_NEXT;
    case TA_OUT: return TRACE_MODE_OUT;
    case TA_OUT_BREAK: return TRACE_MODE_OUT_BREAK;
    case TA_RUN: return TRACE_MODE_RUN;
    case TA_RUN_BREAK: return TRACE_MODE_RUN_BREAK;
    case TA_RUN_TO: return TRACE_MODE_RUN_TO;
    case TA_BREAK: return TRACE_MODE_BREAK;
    case TA_CONTINUE: return TRACE_MODE_CONTINUE;
    default: return -1;
    }
}

}  // namespace

void dml_do_trace(Node* node) {
    auto* s = stmt_cast<TraceStmt>(node);
    Thd* t = _curr_thd;
    DBC* dbc = t->session;
    if (!dbc) om_raise2(ERR_LVL_ERROR, ERR_DEBUGGER_NOT_STARTED);
    switch (s->action) {
    case TA_BEGIN:
        check_trace_auth();
        trace_begin(dbc);
        return;
    case TA_END: trace_end(dbc); return;
    case TA_SESSION:
        // attaching parks another session holding its locks: the privilege is asked again
        check_trace_auth();
        trace_attach(dbc, uint32_t(s->session));
        return;
    case TA_STOP: trace_stop_run(dbc); return;
    case TA_ADD_BREAK: {
        TraceBrkInfo at = resolve(t->db_id, t->user_id, s);
        trace_add_break(dbc, at);
        TraceReport r{};
        if (!trace_report(dbc, &r)) om_raise2(ERR_LVL_ERROR, ERR_DEBUGGER_NOT_STARTED);
        r.has_stop = true;
        r.obj_type = at.routine->owner_obj ? at.routine->owner_obj->obj_type : OBJ_TYPE_PROC;
        r.obj_id = at.routine->owner_obj ? at.routine->owner_obj->obj_id : at.routine->obj_id;
        r.pos_start = at.start_pos;
        r.pos_end = at.end_pos;
        send_trace_info(dbc, r);
        return;
    }
    case TA_DROP_BREAK: {
        TraceBrkInfo at = resolve(t->db_id, t->user_id, s);
        trace_drop_break(dbc, at);
        return;
    }
    case TA_SET: return;  // accepted, no effect
    case TA_GET:
        if (!trace_is_stopped(dbc)) om_raise2(ERR_LVL_ERROR, ERR_DEBUGGER_NOT_STARTED);
        report_values(dbc, s->watch);
        return;
    default: break;
    }
    int mode = run_mode_of(s->action);
    if (mode < 0) return;  // numbers the parser never makes do nothing
    if (s->action == TA_RUN_TO) {
        int db_id = 0, user_id = 0;
        trace_traced_ctx(dbc, &db_id, &user_id);
        TraceBrkInfo target = resolve(db_id, user_id, s);
        trace_run(dbc, mode, &target);
    } else {
        trace_run(dbc, mode, nullptr);
    }
    if (s->action == TA_RUN) return;
    if (s->action == TA_RUN_BREAK) report_call_stack(dbc);
    else report_position(dbc);
}
