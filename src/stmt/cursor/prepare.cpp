// prepare.cpp: prepared statements: PREPARE (the form chosen by statement kind, the 'A'
// and '$' answers), DEALLOCATE, the drop of a session's whole list, and executing a
// prepared statement. A planned entry is shared with the cursors declared over it: its
// use count (DMLNode::ref_count) counts the list and each cursor, so the plan outlives its
// entry until the last holder lets go. Design: stmt/cursor/DESIGN-cursors.md ("Prepared statements").
#include "stmt/cursor/prepared.h"

#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/base/redact.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/shown_sql.h"
#include "core/base/thd.h"
#include "nodes/copy.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "nodes/params.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "nodes/sql_text.h"
#include "sql/dml_plan.h"
#include "sql/dml_road.h"
#include "storage/scan/scan.h"
#include "stmt/cursor/cursor.h"
#include "stmt/ddl/ddl.h"
#include "stmt/dispatch/dispatch.h"
#include "stmt/dml/dml_exec.h"
#include "stmt/dispatch/dml_lockref.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "types/value.h"

static void prepare_stmt(PrepareStmt* stmt);
static void dml_prepare_call_as_cursor(ExePrepareStmt* stmt);

namespace {

enum class Form { Planned, Text, Tree };

CharSet* or_utf8(CharSet* cs) { return cs ? cs : om_charset_utf8_general_ci; }

DBC* session_or_refuse() {
    DBC* dbc = _curr_thd->session;
    // prepared statements belong to a client session; internal work has none to keep them
    if (!dbc || !dbc->heap) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return dbc;
}

char* copy_text(MemCtx* ctx, const char* s, size_t n) {
    auto* out = static_cast<char*>(mc_alloc(ctx, n + 2));
    memcpy(out, s, n);
    out[n] = out[n + 1] = 0;
    return out;
}

// The request text that prepares the statement, its secrets masked and converted to
// UTF-8, in ctx: it is shown again at EXECUTE (session views, error log), so a password of
// a prepared CREATE USER must not be kept in it.
char* request_text_utf8(MemCtx* ctx) {
    Thd* thd = _curr_thd;
    const char* sql = thd->cur_sql ? thd->cur_sql : "";
    int len = int(strlen(sql));
    int room = len + 3 * SQL_SECRET_MAX + 8;
    auto* red = static_cast<char*>(mc_alloc(curr_mem(), size_t(room)));
    int n = redact_cur_sql(sql, len, red, room);
    int out = 0;
    char* u = strconv(curr_mem(), or_utf8(thd->session->client_charset), om_charset_utf8_general_ci, red, n, &out);
    char* kept = copy_text(ctx, u, size_t(out));
    mc_free(u);
    mc_free(red);
    return kept;
}

Query* analyse(Node* n) {
    switch (n->tag) {
    case T_InsertStmt: return dml_road_ops->parse_insert(n, 1);
    case T_InsertMultiTabStmt: return dml_road_ops->parse_insert_multi_tab(n, 1);
    case T_MergeIntoStmt: return dml_road_ops->parse_mergeinto(n, 1);
    case T_DeleteStmt: return dml_road_ops->parse_delete(n, 1);
    case T_UpdateStmt: return dml_road_ops->parse_update(n, 1);
    case T_SelectStmt:
        if (stmt_cast<SelectStmt>(n)->setop != 0) return dml_road_ops->parse_setop(nullptr, n, 1, nullptr);
        return dml_road_ops->parse_select(nullptr, n, 1, nullptr);
    default: return nullptr;
    }
}

bool has_untyped_param(const Query* q) {
    foreach (c, q->params) {
        auto* p = static_cast<const Expr*>(lfirst(c));
        if (!p->type || p->type->type_id == TYPE_NULL) return true;
    }
    return false;
}

void free_plan(DMLNode* plan) {
    if (plan->plan_mem) destroy_mem_ctx(plan->plan_mem);
    mc_free(plan);
}

size_t node_size(int32_t tag) {
    switch (tag) {
    case T_InsertNode: return sizeof(InsertNode);
    case T_InsertMultiTabNode: return sizeof(InsertMultiTabNode);
    case T_SelectNode: return sizeof(SelectNode);
    case T_UpdateNode: return sizeof(UpdateNode);
    case T_DeleteNode: return sizeof(DeleteNode);
    case T_MergeIntoNode: return sizeof(MergeIntoNode);
    default: return 0;
    }
}

// A plan kept in the session: planned into a region of its own under the session's
// memory, which becomes the node's plan_mem, so that everything the planner leaves in
// its context (paths, WITH items, sub-plans) goes with the plan. The region is also the
// current memory meanwhile: what the planner allocates there by default (list cells)
// must outlive the request too. The node itself moves to the session's memory, where its
// last holder frees it (release_dml_plan).
template <class Make>
DMLNode* kept_plan(DBC* dbc, Make make) {
    Thd* thd = _curr_thd;
    MemCtx* region = create_link_mem(dbc->heap, false);
    MemCtx* saved = thd->cur_mem;
    thd->cur_mem = region;
    DMLNode* p = nullptr;
    try {
        p = make(region);
    } catch (...) {
        thd->cur_mem = saved;
        destroy_mem_ctx(region);
        throw;
    }
    thd->cur_mem = saved;
    size_t size = p ? node_size(p->tag) : 0;
    if (!size) {
        destroy_mem_ctx(region);
        return nullptr;
    }
    auto* kept = static_cast<DMLNode*>(mc_alloc(dbc->heap, size));
    memcpy(kept, p, size);
    kept->plan_mem = region;  // the planner's own region lives inside it
    return kept;
}

// '$': per parameter its name in the client's set (an unnamed one a single 0 byte), its
// number, the TypeID the analysis inferred (1 when none) and its precision word.
void send_params(DBC* dbc, const Query* q) {
    dbc_send(dbc, "$", 1);
    dbc_send_u32be(dbc, uint32_t(length(q->params)));
    foreach (c, q->params) {
        auto* p = static_cast<const ExprParam*>(lfirst(c));
        const char* name = p->param_name ? p->param_name : (p->var ? p->var->name : nullptr);
        if (name && *name) {
            int out = 0;
            char* conv = strconv(curr_mem(), om_charset_utf8_general_ci, or_utf8(dbc->client_charset), name,
                                 int(strlen(name)), &out);
            dbc_send_lv(dbc, conv, uint32_t(out));
            mc_free(conv);
        } else {
            dbc_send_lv(dbc, "", 1);  // length 1 and the 0 byte
        }
        dbc_send_u32be(dbc, uint32_t(p->number));
        dbc_send_u32be(dbc, uint32_t(p->type && p->type->type_id != TYPE_NULL ? p->type->type_id : TYPE_NULL));
        dbc_send_u32be(dbc, uint32_t(p->precision));
    }
}

bool names_equal(const char* a, const char* b) { return ddl_name_eq(a, b); }

int32_t tag_of(const Node* entry) { return entry->tag; }

// The entry is gone from the list: its memory goes, or for a planned statement the list's
// hold on the plan (its lock references and one use).
void release_entry(Node* entry) {
    switch (tag_of(entry)) {
    case T_PreparedText: {
        auto* t = reinterpret_cast<PreparedText*>(entry);
        mc_free(t->name);
        mc_free(t->text);
        mc_free(t);
        return;
    }
    case T_PreparedTree: {
        auto* t = reinterpret_cast<PreparedTree*>(entry);
        destroy_mem_ctx(t->mem);
        mc_free(t);
        return;
    }
    default: {
        // The references were taken for the list; they go with it, even while a cursor
        // keeps the plan alive (the cursor holds references of its own).
        auto* plan = reinterpret_cast<DMLNode*>(entry);
        dec_lock_ref(plan);
        release_dml_plan(plan);
        return;
    }
    }
}

void unlink_entry(DBC* dbc, Node* entry) {
    MutexGuard guard(sess_op_mutex(dbc));
    dbc->prepares = lremove(entry, dbc->prepares);
}

uint8_t read_only_of(const Node* entry) {
    switch (tag_of(entry)) {
    case T_PreparedText: return reinterpret_cast<const PreparedText*>(entry)->read_only;
    case T_PreparedTree: return reinterpret_cast<const PreparedTree*>(entry)->read_only;
    default: return reinterpret_cast<const DMLNode*>(entry)->read_only;
    }
}

}  // namespace

const char* prepared_text(const Node* entry) {
    switch (tag_of(entry)) {
    case T_PreparedText: return reinterpret_cast<const PreparedText*>(entry)->text;
    case T_PreparedTree: return reinterpret_cast<const PreparedTree*>(entry)->text;
    default: return reinterpret_cast<const DMLNode*>(entry)->prep_text;
    }
}

namespace {

// The session's current SQL text becomes the EXECUTE text, ':' and the prepared text, so
// an error of the prepared statement is logged and shown with what it ran. Only the
// request's own text is replaced: internal SQL that runs a prepared statement keeps its
// text, which belongs to its caller.
void supplement_sql(Thd* thd, const Node* entry) {
    const char* old = thd->cur_sql;
    if (!old || !sql_secrets_known(old)) return;
    DBC* dbc = thd->session;
    int old_len = int(strlen(old));
    int room = old_len + 3 * SQL_SECRET_MAX + 8;
    auto* red = static_cast<char*>(mc_alloc(curr_mem(), size_t(room)));
    int red_len = redact_cur_sql(old, old_len, red, room);
    const char* text = prepared_text(entry);
    int conv_len = 0;
    char* conv = strconv(curr_mem(), om_charset_utf8_general_ci, or_utf8(dbc->client_charset), text ? text : "",
                         text ? int(strlen(text)) : 0, &conv_len);
    int len = red_len + 1 + conv_len;
    auto* sql = static_cast<char*>(mc_alloc(curr_mem(), size_t(len) + 2));
    memcpy(sql, red, size_t(red_len));
    sql[red_len] = ':';
    memcpy(sql + red_len + 1, conv, size_t(conv_len));
    sql[len] = sql[len + 1] = 0;
    mc_free(conv);
    mc_free(red);
    {
        MutexGuard guard(&thd->mutex);
        thd->cur_sql = sql;
    }
    // both halves are masked already
    set_sql_secrets(sql, nullptr, 0);
    publish_shown(thd, sql, len);
    mc_free(const_cast<char*>(old));
}

[[noreturn]] void not_prepared(const char* name) {
    if (_curr_thd->err_level >= ERR_LVL_USEREX) om_raise0();
    om_raise(ERR_LVL_ERROR, ERR_STMT_NOT_PREPARED, name ? name : "");
    throw_ex(ERR_LVL_ERROR, ERR_STMT_NOT_PREPARED);
}

// A planned entry ready to run, with the shared locks of the routines it calls taken.
// When one of them was replaced, recompiled or dropped since, the statement is planned
// again and the new plan takes the entry's place in the list (a cursor over the old plan
// keeps its own hold on it). A new plan that cannot be kept (a call it makes cannot be
// followed across DDL) serves this run alone: *temp is set and the caller frees it.
DMLNode* current_plan(DBC* dbc, DMLNode* plan, bool* temp) {
    *temp = false;
    if (plan->n_routines == 0 || plan_routines_current(plan)) return plan;
    Thd* thd = _curr_thd;
    DMLNode* fresh = kept_plan(dbc, [&](MemCtx* ctx) { return parse_and_plan(ctx, plan->replan_text, true); });
    if (!fresh) not_prepared(plan->prep_name);
    bool keep = false;
    try {
        keep = fresh->tag == plan->tag && note_plan_routines(fresh);
    } catch (...) {
        free_plan(fresh);
        throw;
    }
    if (!keep) {
        fresh->ref_count = 1;
        *temp = true;
        return fresh;
    }
    fresh->prep_name = mc_strdup(fresh->plan_mem, plan->prep_name);
    fresh->prep_text = mc_strdup(fresh->plan_mem, plan->prep_text ? plan->prep_text : "");
    fresh->replan_text = copy_text(fresh->plan_mem, plan->replan_text, strlen(plan->replan_text));
    fresh->ref_count = 1;
    fresh->plan_db_id = thd->db_id;
    fresh->plan_user_id = thd->user_id;
    fresh->plan_schema_id = thd->schema_id;
    fresh->read_only = plan->read_only;
    if (fresh->tag == T_SelectNode)
        static_cast<SelectNode*>(fresh)->for_update = static_cast<SelectNode*>(plan)->for_update;
    inc_lock_ref(fresh);
    {
        MutexGuard guard(sess_op_mutex(dbc));
        foreach (c, dbc->prepares)
            if (lfirst(c) == plan) c->data.ptr_value = fresh;
    }
    release_entry(reinterpret_cast<Node*>(plan));
    return fresh;
}

const CursorPrepOps prepared_cursor_ops = {prepared_select};

void run_prepare(Node* n) { prepare_stmt(stmt_cast<PrepareStmt>(n)); }
void run_deallocate(Node* n) { deallocate(stmt_cast<DeallocateStmt>(n)); }
void run_prepared_call(Node* n) {
    auto* s = stmt_cast<ExePrepareStmt>(n);
    if (s->cursor) dml_prepare_call_as_cursor(s);
    else dml_prepare_call(s);
}

}  // namespace

pthread_mutex_t* sess_op_mutex(const DBC* dbc) { return op_mutex1(uint64_t(uint32_t(dbc->session_id))); }

const char* prepared_name(const Node* entry) {
    switch (tag_of(entry)) {
    case T_PreparedText: return reinterpret_cast<const PreparedText*>(entry)->name;
    case T_PreparedTree: return reinterpret_cast<const PreparedTree*>(entry)->name;
    default: return reinterpret_cast<const DMLNode*>(entry)->prep_name;
    }
}

Node* find_prepared(DBC* dbc, const char* name) {
    if (!dbc || !name) return nullptr;
    foreach (c, dbc->prepares) {
        auto* e = static_cast<Node*>(lfirst(c));
        if (names_equal(prepared_name(e), name)) return e;
    }
    return nullptr;
}

// PREPARE: raises 544 (the name exists), 1118 (the session holds "max_prepare_num"), or
// the analysis and planning errors; answers 'A' for a SELECT and '$' for the parameters.
static void prepare_stmt(PrepareStmt* stmt) {
    Thd* thd = _curr_thd;
    DBC* dbc = session_or_refuse();
    // 1, 2: checked before anything is analysed; only this thread changes the list
    int count = 0;
    foreach (c, dbc->prepares) {
        if (names_equal(prepared_name(static_cast<Node*>(lfirst(c))), stmt->name))
            om_raise(ERR_LVL_ERROR, ERR_PREPARED_EXISTS, stmt->name);
        count++;
    }
    if (count >= g_max_prepare_num) om_raise(ERR_LVL_ERROR, ERR_TOO_MANY_PREPARED, count);

    // 3: the "?" markers get their numbers, so a text form reads back with them in place
    int counter = 1, depth = 0;
    pretreat_qry_params(stmt->stmt, counter, depth);
    Node* n = stmt->stmt;

    // 4: analyse, and choose the form by kind
    Form form = Form::Tree;
    Query* q = nullptr;
    DMLNode* plan = nullptr;
    bool describe = stmt->prepared != 0;
    bool select = n->tag == T_SelectStmt;
    auto* sel = select ? stmt_cast<SelectStmt>(n) : nullptr;
    uint8_t read_only = 0;
    if (select && sel->into) {
        describe = false;
    } else if (n->tag >= T_InsertStmt && n->tag <= T_SelectStmt) {
        q = analyse(n);
        bool untyped = has_untyped_param(q);
        bool mark = q->no_plan_reuse != 0;
        bool keep = false, plan_first = false;
        switch (n->tag) {
        case T_InsertStmt:
            plan_first = g_prepare_reuse;
            break;
        case T_UpdateStmt: plan_first = g_prepare_reuse && !mark; break;
        case T_InsertMultiTabStmt:
        case T_DeleteStmt: keep = !untyped && !mark && g_prepare_reuse; break;
        case T_MergeIntoStmt: keep = !mark && g_prepare_reuse && !untyped; break;
        default: keep = !untyped && !mark && g_prepare_reuse; break;  // SELECT
        }
        if (plan_first) {
            plan = kept_plan(dbc, [&](MemCtx* ctx) { return dml_road_ops->plan(ctx, q); });
            bool from_select = n->tag == T_InsertStmt && stmt_cast<InsertStmt>(n)->select;
            bool drop = q->no_plan_reuse || ((n->tag == T_UpdateStmt || from_select) && has_untyped_param(q));
            if (plan && drop) {
                free_plan(plan);
                plan = nullptr;
            }
        } else if (keep) {
            plan = kept_plan(dbc, [&](MemCtx* ctx) { return dml_road_ops->plan(ctx, q); });
        }
        // a plan calling a routine it cannot follow across DDL is not kept
        if (plan && !note_plan_routines(plan)) {
            free_plan(plan);
            plan = nullptr;
        }
        form = plan ? Form::Planned : Form::Text;
        if (select) {
            read_only = sel->for_update == nullptr;
            if (plan) {
                static_cast<SelectNode*>(plan)->for_update = sel->for_update != nullptr;
                send_field_descri(plan->out_cols, plan->out_count);
            } else {
                send_field_descri(nullptr, 0);
            }
        }
    } else {
        describe = false;
    }

    Node* entry = nullptr;
    try {
        // 5: the parameters
        if (describe && q && q->params) send_params(dbc, q);

        // 6: the entry; the read-only flag last
        switch (form) {
        case Form::Planned: {
            plan->prep_name = mc_strdup(plan->plan_mem, stmt->name);
            plan->prep_text = request_text_utf8(plan->plan_mem);
            if (plan->n_routines > 0) {
                char* text = strof(n);
                plan->replan_text = copy_text(plan->plan_mem, text, strlen(text));
                mc_free(text);
            }
            plan->ref_count = 1;
            plan->plan_db_id = thd->db_id;
            plan->plan_user_id = thd->user_id;
            plan->plan_schema_id = thd->schema_id;
            inc_lock_ref(plan);
            plan->read_only = read_only;
            entry = reinterpret_cast<Node*>(plan);
            break;
        }
        case Form::Text: {
            char* text = strof(n);
            auto* t = static_cast<PreparedText*>(mc_alloc0(dbc->heap, sizeof(PreparedText)));
            t->tag = T_PreparedText;
            t->name = mc_strdup(dbc->heap, stmt->name);
            t->text = copy_text(dbc->heap, text, strlen(text));
            mc_free(text);
            t->read_only = read_only;
            entry = reinterpret_cast<Node*>(t);
            break;
        }
        case Form::Tree: {
            auto* t = static_cast<PreparedTree*>(mc_alloc0(dbc->heap, sizeof(PreparedTree)));
            t->tag = T_PreparedTree;
            entry = reinterpret_cast<Node*>(t);
            t->mem = create_link_mem(dbc->heap, false);
            t->name = mc_strdup(t->mem, stmt->name);
            t->text = request_text_utf8(t->mem);
            t->stmt = clone_node(t->mem, n);
            t->read_only = 0;
            break;
        }
        }
        // 7
        MutexGuard guard(sess_op_mutex(dbc));
        dbc->prepares = mc_lappend(dbc->heap, dbc->prepares, entry);
    } catch (...) {
        // nothing half-made stays behind: the plan and its references, or the record
        if (entry) release_entry(entry);
        else if (plan) free_plan(plan);
        throw;
    }
}

void deallocate(DeallocateStmt* stmt) {
    DBC* dbc = session_or_refuse();
    Node* e = find_prepared(dbc, stmt->name);
    if (!e) om_raise(ERR_LVL_ERROR, ERR_PREDEF_VAR_NOT_FOUND, stmt->name ? stmt->name : "");
    unlink_entry(dbc, e);
    release_entry(e);
}

bool has_prepares(DBC* dbc) { return dbc && dbc->prepares; }

void close_all_prepares(DBC* dbc) {
    while (dbc && dbc->prepares) {
        auto* e = static_cast<Node*>(lfirst(dbc->prepares));
        unlink_entry(dbc, e);
        release_entry(e);
    }
}

SelectNode* prepared_select(DBC* dbc, const char* name, bool* read_only) {
    Node* e = find_prepared(dbc, name);
    SelectNode* sel = nullptr;
    if (e && tag_of(e) == T_PreparedText) {
        auto* t = reinterpret_cast<PreparedText*>(e);
        DMLNode* plan = kept_plan(dbc, [&](MemCtx* ctx) { return parse_and_plan(ctx, t->text, true); });
        // a text that no longer plans says why, rather than that the name is unknown
        if (!plan && _curr_thd->err_level >= ERR_LVL_USEREX) om_raise0();
        if (plan && plan->tag != T_SelectNode) {
            free_plan(plan);
            plan = nullptr;
        }
        if (plan) {
            sel = static_cast<SelectNode*>(plan);
            sel->for_update = t->read_only ? 0 : 1;
            sel->ref_count = 1;
        }
    } else if (e && tag_of(e) == T_SelectNode) {
        bool temp = false;
        auto* plan = current_plan(dbc, reinterpret_cast<DMLNode*>(e), &temp);
        sel = static_cast<SelectNode*>(plan);
        // a plan made for this cursor alone already counts the cursor's use
        if (!temp) __atomic_add_fetch(&sel->ref_count, 1, __ATOMIC_ACQ_REL);
        if (!temp) e = reinterpret_cast<Node*>(plan);
    }
    if (!sel) om_raise(ERR_LVL_ERROR, ERR_PREPARED_NOT_FOUND, name ? name : "");
    *read_only = read_only_of(e) != 0;
    return sel;
}

void dml_prepare_call(ExePrepareStmt* stmt) {
    Thd* thd = _curr_thd;
    DBC* dbc = session_or_refuse();
    Node* e = find_prepared(dbc, stmt->name);
    if (!e) not_prepared(stmt->name);
    begin_command(read_only_of(e) != 0);
    if (g_supple_prepare_sql) supplement_sql(thd, e);
    switch (tag_of(e)) {
    case T_PreparedText: {
        DMLNode* plan = parse_and_plan(curr_mem(), reinterpret_cast<PreparedText*>(e)->text, true);
        if (!plan) not_prepared(stmt->name);
        exec_dml(plan, true);
        free_plan(plan);
        return;
    }
    case T_PreparedTree: {
        if (thd->params && thd->n_params > 0 && thd->n_param_rows > 0)
            om_raise(ERR_LVL_ERROR, ERR_DDL_WITH_PARAMS, thd->n_params);
        Node* copy = clone_node(curr_mem(), reinterpret_cast<PreparedTree*>(e)->stmt);
        run_command(copy);
        return;
    }
    default: {
        bool temp = false;
        DMLNode* plan = current_plan(dbc, reinterpret_cast<DMLNode*>(e), &temp);
        if (!temp) {
            exec_dml(plan, true);
            return;
        }
        try {
            exec_dml(plan, true);
        } catch (...) {
            free_plan(plan);
            throw;
        }
        free_plan(plan);
        return;
    }
    }
}

// Opens a server cursor over a prepared SELECT and sends 'A' and up to the asked rows.
static void dml_prepare_call_as_cursor(ExePrepareStmt* stmt) {
    Thd* thd = _curr_thd;
    DBC* dbc = session_or_refuse();
    // DECLARE over the prepared SELECT: begins the command, copies the bound parameters,
    // registers the cursor and answers 'A'
    CursorDef* def = makeNode(CursorDef, T_CursorDef);
    def->name = stmt->cursor;
    def->flags = 1;
    def->stmt_name = stmt->name;
    create_cursor(def);
    Cursor* c = find_cursor(dbc, stmt->cursor);
    if (!c) om_raise(ERR_LVL_ERROR, ERR_CURSOR_NOT_FOUND, stmt->cursor ? stmt->cursor : "");
    if (!c->is_open) {
        // the cursor keeps its own copy (an empty array when none are bound), so later
        // requests cannot change the values its plan reads
        cursor_copy_params(c, static_cast<OMParam*>(thd->params), thd->params ? thd->n_params : 0);
        CursorRun run(c, true);
        try {
            cursor_start(c, false);
            if (stmt->max_rows > 0) cursor_send_rows(dbc, c, stmt->max_rows);
        } catch (const OMEx&) {
            if (c->root) {
                ErrSlot saved;
                saved.save(thd);
                try {
                    c->root->pause(c->workspace);
                } catch (const OMEx&) {
                    // the first error goes on
                }
                saved.restore(thd);
            }
            throw;
        }
        if (c->root) c->root->pause(c->workspace);
        c->is_open = 1;
    }
    // an exhausted cursor goes now; the dispatcher ends the command once after the statement
    if (c->state & CURSOR_NO_MORE) close_cursor(dbc, c);
}

void init_prepare_handlers() {
    cursor_prep_ops = &prepared_cursor_ops;
    set_stmt_handler(T_PrepareStmt, run_prepare);
    set_stmt_handler(T_DeallocateStmt, run_deallocate);
    set_stmt_handler(T_ExePrepareStmt, run_prepared_call);
}
