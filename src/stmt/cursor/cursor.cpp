// cursor.cpp: server cursors: DECLARE, OPEN, FETCH, CLOSE, the procedural creates, opens
// and fetches, the bulk closes, and the run bracket. A cursor's plan runs only inside a
// CursorRun, so what the plan allocates or registers for clean-up belongs to the cursor
// and goes when it closes (DESIGN-cursors.md "Server cursors").
#include "stmt/cursor/cursor.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/sv_assert.h"
#include "exec/expr/eval.h"
#include "exec/expr/make_eval.h"
#include "exec/subquery/with_qry.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "sql/analyze/compile_args.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/analyze_later.h"
#include "sql/dml_plan.h"
#include "sql/dml_road.h"
#include "sql/parser/parse_request.h"
#include "sql/plan/plan.h"
#include "sql/plan/plan_expr.h"
#include "storage/scan/scan.h"
#include "storage/scan/uscan.h"
#include "stmt/ddl/ddl.h"
#include "stmt/dml/dml_exec.h"
#include "stmt/dispatch/dml_lockref.h"
#include "txn/trans.h"
#include "types/composite/composite.h"
#include "types/convert.h"
#include "types/param.h"
#include "types/value.h"

namespace {

constexpr uint32_t CURSOR_CHUNK_BYTES = 2048;
constexpr int64_t FETCH_ALL = 2147483647;
constexpr int QUERY_EMPTY_KIND = 200;  // the query context of a lone expression

// Names of cursors procedural code makes without one; process-wide, so atomic.
std::atomic<uint32_t> g_cursor_name_seq{0};

int32_t& cursor_count(DBC* dbc) { return dbc->quota[DBC_QUOTA_CURSOR + DBC_QUOTA_USED]; }

MemCtx* session_mem(DBC* dbc) { return dbc && dbc->heap ? dbc->heap : curr_mem(); }

// Runs f and swallows what it raises: only on a failure path, whose own error goes on.
template <typename F>
void quietly(F&& f) {
    try {
        f();
    } catch (const OMEx&) {
    }
}

Cursor* new_cursor(DBC* dbc, MemCtx* mem, const char* name) {
    auto* c = static_cast<Cursor*>(mc_alloc0(session_mem(dbc), sizeof(Cursor)));
    c->tag = CURSOR_TAG;
    c->mem = mem;
    c->cleanups.prev = c->cleanups.next = &c->cleanups;
    c->cleanups.cleanup = nullptr;
    c->limit = -1;
    if (name) c->name = mc_strdup(mem, name);
    return c;
}

// The plan's outputs and the per-cursor workspace and row cells.
void take_plan(Cursor* c, SelectNode* node) {
    c->root = node->root;
    c->targets = node->out_cols;
    c->n_targets = node->out_count;
    c->work_len = node->work_len;
    c->limit = node->limit;
    c->offset = node->offset;
    c->with_queries = node->with_queries;
    c->runs_routines = plan_runs_routines(node) ? 1 : 0;
    c->workspace = static_cast<char*>(mc_alloc0(c->mem, size_t(c->work_len > 0 ? c->work_len : 0) + 8));
    c->row_values = static_cast<OMVar*>(mc_alloc0(c->mem, sizeof(OMVar) * size_t(c->n_targets + 1)));
    c->n_pos_tabs = node->n_pos_tabs;
    c->pos_tabs = node->pos_tabs;
    c->pos_src = node->pos_rowids;
    if (c->n_pos_tabs > 0) {
        c->pos_rowids = static_cast<EvalConst**>(mc_alloc0(c->mem, sizeof(EvalConst*) * size_t(c->n_pos_tabs)));
        OMVar none{};
        for (int i = 0; i < c->n_pos_tabs; i++) c->pos_rowids[i] = make_const_node(c->mem, &none, TYPE_ROWID);
    }
}

// The cursor stands on no row: WHERE CURRENT OF finds no ROWID.
void unposition(Cursor* c) {
    for (int i = 0; i < c->n_pos_tabs; i++) var_set_null(&c->pos_rowids[i]->value);
}

// Frees what a cursor holds without touching the session lists or count (CLOSE steps 2
// to 5). Every step runs even when an earlier one raises; the first error goes on.
void release_cursor(DBC* dbc, Cursor* c) {
    Thd* thd = _curr_thd;
    bool failed = false;
    ErrSlot first{};
    auto step = [&](auto&& f) {
        try {
            f();
        } catch (const OMEx&) {
            if (!failed) first.save(thd);
            failed = true;
        }
    };
    if (c->root && c->is_open) {
        step([&] {
            CursorRun run(c, false);
            c->root->stop(c->workspace);
        });
    }
    if (c->with_prepared) {
        step([&] {
            CursorRun run(c, false);
            int n = c->with_prepared;
            c->with_prepared = 0;
            foreach (cell, c->with_queries) {
                if (n-- <= 0) break;
                static_cast<WithQry*>(lfirst(cell))->clean(c->workspace);
            }
        });
    }
    c->is_open = 0;
    // Its snapshot holds back the release of undo (txn T2d): given back with the cursor.
    release_trans_snap(&c->snap);
    step([&] {
        for (int i = 0; i < c->n_targets; i++) var_clear(&c->row_values[i]);
    });
    if (DMLNode* node = c->shared_node) {
        step([&] { dec_lock_ref(node); });
        if (__atomic_sub_fetch(&node->ref_count, 1, __ATOMIC_ACQ_REL) == 0) {
            if (node->plan_mem) destroy_mem_ctx(node->plan_mem);
            node->plan_mem = nullptr;
            node->tag = 0;
            mc_free(node);
        }
        c->shared_node = nullptr;
    } else if (c->root) {
        step([&] { dec_lock_ref(c->root); });
    }
    // clean-up records, oldest first; each is unlinked before its callback runs
    ThdRes* head = &c->cleanups;
    while (head->next && head->next != head) {
        ThdRes* r = head->next;
        r->prev->next = r->next;
        r->next->prev = r->prev;
        r->prev = r->next = nullptr;
        if (r->cleanup) step([&] { r->cleanup(r); });
    }
    c->tag = 0;
    destroy_mem_ctx(c->mem);
    mc_free(c);
    (void)dbc;
    if (failed) {
        first.restore(thd);
        om_raise0();
    }
}

void unlink_both(DBC* dbc, Cursor* c) {
    dbc->cursors = lremove(c, dbc->cursors);
    dbc->proc_cursors = lremove(c, dbc->proc_cursors);
    // a cursor is linked at most once in each list, so one removal unlinks it (cursor I2)
    SV_ASSERT(!member(c, dbc->cursors) && !member(c, dbc->proc_cursors));
}

// Deep copy of one bound value into the cursor's memory.
void copy_value(Cursor* c, const OMVar* from, OMVar* to) {
    memset(to, 0, sizeof(OMVar));
    if (var_is_null(from)) return;
    if (from->len_word & VAR_OBJECT) {
        PlsObj* obj = clone_obj(c->mem, static_cast<PlsObj*>(from->val.ptr));
        to->len_word = from->len_word;
        to->val.ptr = obj;
        to->buf_word = VAR_OWNS_OBJ;
        return;
    }
    CurrMemScope use(c->mem);
    var_set_bytes(to, var_data(from), var_len(from));
    to->len_word |= from->len_word & VAR_RESERVED30;
}

void install_params(Thd* thd, Cursor* c) {
    thd->params = c->params;
    thd->n_params = c->n_params;
    thd->n_param_rows = c->n_params > 0 ? 1 : 0;
}

// OPEN's arguments: counted, analysed, checked against the declared types, cast and
// evaluated into a new parameter array in the cursor's memory.
void bind_open_args(Cursor* c, List* args) {
    int n_args = length(args);
    if (n_args != length(c->decl_params)) om_raise(ERR_LVL_ERROR, ERR_CURSOR_ARG_COUNT, c->name);
    auto* params = static_cast<OMParam*>(mc_alloc0(c->mem, sizeof(OMParam) * size_t(n_args + 1)));
    int n = 0;
    List* decl = c->decl_params;
    foreach (cell, args) {
        auto* f = static_cast<FormalParam*>(lfirst(decl));
        decl = lnext(decl);
        Query* q = make_query(QUERY_EMPTY_KIND, nullptr);
        Expr* e = parse_expr(q, static_cast<Node*>(lfirst(cell)));
        if (!f->type || !e || !e->type || !can_convert(e->type, f->type))
            om_raise(ERR_LVL_ERROR, ERR_CURSOR_ARG_TYPE, c->name);
        Expr* cast = cast_expr(e, f->type, -1);
        Eval* ev = nullptr;
        int64_t ws_len = 0;
        {
            PlanBuild pb;
            ev = cast ? plan_expr(c->mem, cast) : nullptr;
            ws_len = pb.done();
        }
        if (!ev) continue;  // an argument that compiles to nothing leaves no entry
        OMParam* p = &params[n++];
        char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(ws_len) + 8));
        {
            CurrMemScope use(c->mem);
            compute_expr(ev, &p->value, ws);
        }
        mc_free(ws);
        p->type = TypeID(e->type->type_id);
        p->flags = f->mode;
        p->name = f->name ? mc_strdup(c->mem, f->name) : nullptr;
    }
    c->params = params;
    c->n_params = n;
}

// One row: the cells emptied, every target evaluated into its cell.
void eval_row(Cursor* c) {
    for (int i = 0; i < c->n_targets; i++) {
        var_clear(&c->row_values[i]);
        compute_expr(c->targets[i].eval, &c->row_values[i], c->workspace);
    }
    // the ROWIDs are copied: the plan's output row changes at the next fetch
    for (int i = 0; i < c->n_pos_tabs; i++) {
        OMVar rid{};
        compute_expr(c->pos_src[i], &rid, c->workspace);
        OMVar* k = &c->pos_rowids[i]->value;
        if (var_is_null(&rid)) var_set_null(k);
        else var_set_bytes(k, var_data(&rid), var_len(&rid));
        var_clear(&rid);
    }
}

void check_new_cursor(DBC* dbc) {
    int32_t quota = dbc->quota[DBC_QUOTA_CURSOR];
    if (quota >= 0 && cursor_count(dbc) >= quota) om_raise(ERR_LVL_ERROR, ERR_CURSOR_QUOTA, quota);
    check_cursor_limit(dbc);
}

void register_cursor(DBC* dbc, Cursor* c) {
    dbc->cursors = mc_lappend(session_mem(dbc), dbc->cursors, c);
    cursor_count(dbc)++;
}

// DECLARE ... FOR SELECT: the cursor owns its plan, made in its memory.
Cursor* declare_over_select(DBC* dbc, CursorDef* def) {
    auto* s = def->query;
    begin_command(!s->for_update);
    List* arg_list = def->params;
    Query* q = s->setop ? parse_setop(nullptr, reinterpret_cast<Node*>(s), 1, arg_list)
                        : parse_select(nullptr, reinterpret_cast<Node*>(s), 1, arg_list);
    MemCtx* mem = create_bin_mem(session_mem(dbc), CURSOR_CHUNK_BYTES, false);
    Cursor* c = nullptr;
    try {
        c = new_cursor(dbc, mem, def->name);
        c->for_update = s->for_update && !q->aggrs && !q->group_items;
        auto* node = static_cast<SelectNode*>(dml_road_ops->plan(mem, q));
        if (!node || node->tag != T_SelectNode) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
        take_plan(c, node);
        if (c->root) inc_lock_ref(c->root);
        try {
            c->decl_params = arg_list ? compile_args_list(mem, arg_list) : nullptr;
        } catch (const OMEx&) {
            if (c->root) quietly([&] { dec_lock_ref(c->root); });
            throw;
        }
    } catch (const OMEx&) {
        if (c) mc_free(c);
        destroy_mem_ctx(mem);
        throw;
    }
    return c;
}

// DECLARE ... FOR a prepared statement: the cursor shares (or, for a text entry, owns)
// the planned node and copies the request's bound parameters.
Cursor* declare_over_prepared(DBC* dbc, CursorDef* def) {
    bool read_only = true;
    SelectNode* node = cursor_prep_ops->prepared_select(dbc, def->stmt_name, &read_only);
    MemCtx* mem = nullptr;
    Cursor* c = nullptr;
    try {
        begin_command(read_only);
        mem = create_bin_mem(session_mem(dbc), CURSOR_CHUNK_BYTES, false);
        c = new_cursor(dbc, mem, def->name);
        c->for_update = !read_only;
        inc_lock_ref(node);
        c->shared_node = node;
        take_plan(c, node);
        Thd* thd = _curr_thd;
        if (thd->params && thd->n_params > 0)
            cursor_copy_params(c, static_cast<OMParam*>(thd->params), thd->n_params);
    } catch (const OMEx&) {
        ErrSlot saved;
        saved.save(_curr_thd);
        if (c && c->shared_node) quietly([&] { dec_lock_ref(node); });
        if (__atomic_sub_fetch(&node->ref_count, 1, __ATOMIC_ACQ_REL) == 0) {
            if (node->plan_mem) destroy_mem_ctx(node->plan_mem);
            mc_free(node);
        }
        if (c) mc_free(c);
        if (mem) destroy_mem_ctx(mem);
        saved.restore(_curr_thd);
        throw;
    }
    return c;
}

// The default until the prepared-statement handlers install theirs: no prepared name is found.
SelectNode* no_prepared(DBC*, const char*, bool*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}

}  // namespace

static const CursorPrepOps cursor_prep_ops_default = {no_prepared};
const CursorPrepOps* cursor_prep_ops = &cursor_prep_ops_default;

// ---------------------------------------------------------------- the run bracket

CursorRun::CursorRun(Cursor* cursor, bool install)
    : thd_(_curr_thd), cursor_(cursor), saved_mem_(thd_->cur_mem), params_set_(install) {
    thd_->cur_mem = cursor->mem;
    ThdRes* h = &thd_->res_list;
    if (h->next && h->next != h) {
        saved_res_.next = h->next;
        saved_res_.prev = h->prev;
        h->next->prev = &saved_res_;
        h->prev->next = &saved_res_;
    } else {
        saved_res_.next = saved_res_.prev = &saved_res_;
    }
    saved_res_.cleanup = nullptr;
    h->next = h->prev = h;
    saved_params_ = thd_->params;
    saved_n_params_ = thd_->n_params;
    saved_n_param_rows_ = thd_->n_param_rows;
    snap_trans_ = thd_->trans;
    saved_snap_ = snap_trans_ ? trans_snap_in_force(snap_trans_) : nullptr;
    if (snap_trans_ && cursor->snap.taken) trans_set_snap(snap_trans_, &cursor->snap);
    if (install) install_params(thd_, cursor);
}

CursorRun::~CursorRun() {
    // The thread's list is newest first: move from its end so the cursor's list stays
    // oldest first.
    ThdRes* h = &thd_->res_list;
    ThdRes* dst = &cursor_->cleanups;
    while (h->prev && h->prev != h) {
        ThdRes* r = h->prev;
        r->prev->next = r->next;
        r->next->prev = r->prev;
        r->prev = dst->prev;
        r->next = dst;
        dst->prev->next = r;
        dst->prev = r;
    }
    if (saved_res_.next != &saved_res_) {
        h->next = saved_res_.next;
        h->prev = saved_res_.prev;
        h->next->prev = h;
        h->prev->next = h;
    } else {
        h->next = h->prev = h;
    }
    thd_->cur_mem = saved_mem_;
    if (snap_trans_) trans_set_snap(snap_trans_, saved_snap_);
    if (params_set_) {
        thd_->params = saved_params_;
        thd_->n_params = saved_n_params_;
        thd_->n_param_rows = saved_n_param_rows_;
    }
}

// ---------------------------------------------------------------- shared pieces

void cursor_copy_params(Cursor* c, const OMParam* from, int n) {
    auto* params = static_cast<OMParam*>(mc_alloc0(c->mem, sizeof(OMParam) * size_t(n > 0 ? n : 0) + sizeof(OMParam)));
    for (int i = 0; i < n; i++) {
        params[i].type = from[i].type;
        params[i].flags = from[i].flags;
        params[i].length = from[i].length;
        params[i].name = from[i].name ? mc_strdup(c->mem, from[i].name) : nullptr;
        copy_value(c, &from[i].value, &params[i].value);
    }
    c->params = params;
    c->n_params = n > 0 ? n : 0;
}

void cursor_start(Cursor* c, bool pause) {
    SV_ASSERT(_curr_thd->cur_mem == c->mem);  // I1: inside the cursor's run bracket
    memset(c->workspace, 0, size_t(c->work_len > 0 ? c->work_len : 0) + 8);
    unposition(c);
    // The open is the cursor's statement: at READ COMMITTED its snapshot is taken now and
    // kept for every fetch (the run bracket around this call puts the one before back).
    TransCtl* t = _curr_thd->trans;
    if (t && t->iso_level == 1) {
        take_trans_snap(&c->snap, c->mem);
        trans_set_snap(t, &c->snap);
    } else {
        release_trans_snap(&c->snap);
    }
    c->fetched = 0;
    // the WITH queries live as long as the cursor is open; the close cleans them
    foreach (cell, c->with_queries) {
        static_cast<WithQry*>(lfirst(cell))->prepare(c->workspace);
        c->with_prepared++;
    }
    if (!c->root) {
        // one row without FROM; LIMIT 0 or an OFFSET past it leaves none, as in SELECT
        c->state = c->limit == 0 || c->offset > 0 ? CURSOR_EMPTY : CURSOR_PENDING;
        return;
    }
    // the scans note at init whether they evaluate unlatched, and keep it for every fetch
    UsEvalUnlatchedScope unlatched(c->runs_routines != 0);
    c->root->init(c->workspace);
    if (!c->root->begin(c->workspace)) {
        c->state = CURSOR_EMPTY;
    } else {
        c->state = CURSOR_PENDING;
        for (int i = 0; i < c->offset; i++)
            if (!c->root->next(c->workspace)) break;
    }
    if (pause) c->root->pause(c->workspace);
}

void cursor_send_rows(DBC* dbc, Cursor* c, int64_t n) {
    SV_ASSERT(_curr_thd->cur_mem == c->mem);  // I1: inside the cursor's run bracket
    if (n <= 0) return;
    int64_t sent = 0;
    while (!(c->state & CURSOR_NO_MORE)) {
        unposition(c);
        // LIMIT is tested first, so a limited cursor never reads a row it cannot deliver
        if (c->limit >= 0 && c->fetched >= c->limit) {
            c->state |= CURSOR_NO_MORE;
            break;
        }
        if (c->root && !c->root->next(c->workspace)) {
            c->state |= CURSOR_NO_MORE;
            break;
        }
        c->fetched++;
        c->state = 0;
        eval_row(c);
        dbc_send(dbc, "R", 1);
        send_row_values(dbc, c->targets, c->row_values, c->n_targets);
        for (int i = 0; i < c->n_targets; i++) var_clear(&c->row_values[i]);
        sent++;
        if (!c->root) {
            c->state |= CURSOR_NO_MORE;
            break;
        }
        if (sent >= n) break;
    }
}

void check_cursor_limit(DBC* dbc) {
    // above, not at: up to one cursor more than the setting can exist
    if (cursor_count(dbc) > g_max_cursor_num) om_raise(ERR_LVL_ERROR, ERR_19243, int(g_max_cursor_num));
}

void reg_proc_cursor(DBC* dbc, Cursor* c) {
    check_cursor_limit(dbc);
    register_cursor(dbc, c);
    dbc->proc_cursors = mc_lappend(session_mem(dbc), dbc->proc_cursors, c);
    c->gen = next_cursor_gen();
}

uint64_t next_cursor_gen() {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

Cursor* find_cursor_gen(DBC* dbc, uint64_t gen) {
    if (!dbc || gen == 0) return nullptr;
    foreach (cell, dbc->cursors) {
        auto* c = static_cast<Cursor*>(lfirst(cell));
        if (c->gen == gen) return c;
    }
    return nullptr;
}

// ---------------------------------------------------------------- DECLARE

void create_cursor(CursorDef* def) {
    Thd* thd = _curr_thd;
    DBC* dbc = thd->session;
    if (!dbc) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    if (find_cursor(dbc, def->name)) om_raise(ERR_LVL_ERROR, ERR_CURSOR_EXIST, def->name ? def->name : "");
    check_new_cursor(dbc);
    Cursor* c = def->stmt_name ? declare_over_prepared(dbc, def) : declare_over_select(dbc, def);
    register_cursor(dbc, c);
    send_field_descri(c->targets, c->n_targets);
}

Cursor* create_cursor(const char* name, char* sql) {
    Thd* thd = _curr_thd;
    List* stmts = parse_str(sql, false, int(strlen(sql)));
    if (!stmts) return nullptr;
    Node* first = static_cast<Node*>(lfirst(stmts));
    // A cursor reads rows: any other statement would run as a side effect of the OPEN.
    if (first->tag != T_SelectStmt) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    auto* s = stmt_cast<SelectStmt>(first);
    Query* q = s->setop ? parse_setop(nullptr, first, 1, nullptr) : parse_select(nullptr, first, 1, nullptr);
    MemCtx* mem = create_link_mem(session_mem(thd->session), false);
    Cursor* c = nullptr;
    try {
        c = new_cursor(thd->session, mem, name);
        auto* node = static_cast<SelectNode*>(dml_road_ops->plan(mem, q));
        if (!node || node->tag != T_SelectNode) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
        take_plan(c, node);
        if (c->root) inc_lock_ref(c->root);
    } catch (const OMEx&) {
        if (c) mc_free(c);
        destroy_mem_ctx(mem);
        throw;
    }
    return c;
}

Cursor* create_cursor(const char* name, DMLNode* node) {
    Thd* thd = _curr_thd;
    MemCtx* mem = create_link_mem(session_mem(thd->session), false);
    Cursor* c = nullptr;
    try {
        char generated[24];
        if (!name) {
            snprintf(generated, sizeof generated, "CurN%x", g_cursor_name_seq.fetch_add(1) + 1);
            name = generated;
        }
        c = new_cursor(thd->session, mem, name);
        inc_lock_ref(node);
        c->shared_node = node;
        take_plan(c, static_cast<SelectNode*>(node));
    } catch (const OMEx&) {
        if (c) mc_free(c);
        destroy_mem_ctx(mem);
        throw;
    }
    return c;
}

// ---------------------------------------------------------------- OPEN

void open_cursor(OpenCursorStmt* stmt) {
    Thd* thd = _curr_thd;
    DBC* dbc = thd->session;
    Cursor* c = dbc ? find_cursor(dbc, stmt->name) : nullptr;
    if (!c) om_raise(ERR_LVL_ERROR, ERR_CURSOR_NOT_FOUND, stmt->name ? stmt->name : "");
    if (c->is_open) return;
    if (stmt->args) {
        CurrMemScope use(c->mem);
        bind_open_args(c, stmt->args);
    } else if (thd->params && thd->n_params > 0) {
        cursor_copy_params(c, static_cast<OMParam*>(thd->params), thd->n_params);
    }
    {
        CursorRun run(c, true);
        cursor_start(c, true);
    }
    c->is_open = 1;
}

int open_cursor(Cursor* c) {
    DBC* dbc = _curr_thd->session;
    if (dbc) {
        dbc->row_count = 0;
        dbc->found = 0;
        dbc->cursor_open = 1;
    }
    c->is_open = 1;
    c->cur_row = 255;
    CursorRun run(c, true);
    cursor_start(c, true);
    return 1;
}

// ---------------------------------------------------------------- fetching

bool cursor_next(Cursor* c, bool pause) {
    SV_ASSERT(c->is_open);  // I4
    DBC* dbc = _curr_thd->session;
    auto no_row = [&] {
        c->cur_row = 0;
        if (dbc) dbc->found = 0;
        return false;
    };
    CursorRun run(c, false);
    unposition(c);
    if (c->root) {
        // rows fetched for procedural code are copied out of the page: procedural code
        // may run anything before it asks for the next one
        if (c->root->is_tab_scan()) c->root->flag1 = 0;
        if (c->state & CURSOR_NO_MORE) return no_row();
        if (c->limit >= 0 && c->fetched >= c->limit) {
            c->state |= CURSOR_NO_MORE;
            return no_row();
        }
        if (!c->root->next(c->workspace)) {
            c->state |= CURSOR_NO_MORE;
            return no_row();
        }
    } else {
        if (c->state & CURSOR_NO_MORE) return no_row();
        if (c->limit >= 0 && c->fetched >= c->limit) {
            c->state |= CURSOR_NO_MORE;
            return no_row();
        }
    }
    eval_row(c);
    c->cur_row = 1;
    c->state = 0;
    c->fetched++;
    if (dbc) {
        dbc->row_count = uint32_t(c->fetched);
        dbc->found = 1;
    }
    if (!c->root) c->state |= CURSOR_NO_MORE;
    if (pause && c->root) c->root->pause(c->workspace);
    return true;
}

void cursor_fetch(FetchStmt* stmt) {
    Thd* thd = _curr_thd;
    DBC* dbc = thd->session;
    Cursor* c = dbc ? find_cursor(dbc, stmt->name) : nullptr;
    if (!c) om_raise(ERR_LVL_ERROR, ERR_CURSOR_NO_EXIST, stmt->name ? stmt->name : "");
    if (!c->is_open) om_raise(ERR_LVL_ERROR, ERR_CURSOR_NOT_OPEN, c->name);
    int64_t n = stmt->count == 0 ? FETCH_ALL : stmt->count;
    {
        CursorRun run(c, true);
        send_field_descri(c->targets, c->n_targets);
        try {
            cursor_send_rows(dbc, c, n);
        } catch (const OMEx&) {
            if (c->root) {
                ErrSlot saved;
                saved.save(thd);
                quietly([&] { c->root->pause(c->workspace); });
                saved.restore(thd);
            }
            throw;
        }
        if (c->root) c->root->pause(c->workspace);
    }
    if (c->state & CURSOR_NO_MORE) {
        close_cursor(dbc, c);
        end_command();
    }
}

// ---------------------------------------------------------------- finding and closing

Cursor* find_cursor(DBC* dbc, const char* name) {
    if (!dbc || !name) return nullptr;
    foreach (cell, dbc->cursors) {
        auto* c = static_cast<Cursor*>(lfirst(cell));
        if (ddl_name_eq(c->name, name)) return c;
    }
    return nullptr;
}

Cursor* current_of_cursor(DBC* dbc, const char* name) {
    Cursor* found = nullptr;
    if (dbc && name) {
        foreach (cell, dbc->cursors) {
            auto* c = static_cast<Cursor*>(lfirst(cell));
            if (ddl_name_eq(c->name, name)) found = c;
        }
    }
    Thd* thd = _curr_thd;
    if (!found) om_raise(ERR_LVL_ERROR, thd && thd->pl_state ? ERR_CURSOR_NOT_OPEN : ERR_CURSOR_NO_EXIST, name ? name : "");
    if (!found->is_open) om_raise(ERR_LVL_ERROR, ERR_CURSOR_NOT_OPEN, name);
    return found;
}

void close_cursor(DBC* dbc, const char* name) {
    Cursor* c = find_cursor(dbc, name);
    if (c) close_cursor(dbc, c);
}

void close_cursor(DBC* dbc, Cursor* c) {
    if (!c) return;
    // Unlinked from both lists, so a cursor a procedure made and the client closed by
    // name is never closed a second time at the end of the request.
    bool listed = member(c, dbc->cursors);
    unlink_both(dbc, c);
    if (listed && cursor_count(dbc) > 0) cursor_count(dbc)--;
    release_cursor(dbc, c);
}

namespace {

void close_all(DBC* dbc) {
    if (!dbc) return;
    List* all = dbc->cursors;
    dbc->cursors = nullptr;
    freeList(dbc->proc_cursors);
    dbc->proc_cursors = nullptr;
    bool failed = false;
    ErrSlot first{};
    Thd* thd = _curr_thd;
    foreach (cell, all) {
        try {
            release_cursor(dbc, static_cast<Cursor*>(lfirst(cell)));
        } catch (const OMEx&) {
            if (!failed) first.save(thd);
            failed = true;
        }
    }
    freeList(all);
    dbc->cursor_open = 0;
    dbc->found = 0;
    cursor_count(dbc) = 0;
    if (failed) {
        first.restore(thd);
        om_raise0();
    }
}

void close_procs(DBC* dbc) {
    if (!dbc) return;
    List* procs = dbc->proc_cursors;
    dbc->proc_cursors = nullptr;
    bool failed = false;
    ErrSlot first{};
    Thd* thd = _curr_thd;
    foreach (cell, procs) {
        auto* c = static_cast<Cursor*>(lfirst(cell));
        bool listed = member(c, dbc->cursors);
        dbc->cursors = lremove(c, dbc->cursors);
        if (listed && cursor_count(dbc) > 0) cursor_count(dbc)--;
        try {
            release_cursor(dbc, c);
        } catch (const OMEx&) {
            if (!failed) first.save(thd);
            failed = true;
        }
    }
    freeList(procs);
    if (failed) {
        first.restore(thd);
        om_raise0();
    }
}

}  // namespace

void cursor_close_all(DBC* dbc) { close_all(dbc); }
void cursor_close_procs(DBC* dbc) { close_procs(dbc); }

// ---------------------------------------------------------------- dispatcher entries

namespace {
void handle_declare(Node* n) { create_cursor(reinterpret_cast<CursorDef*>(n)); }
void handle_open(Node* n) { open_cursor(stmt_cast<OpenCursorStmt>(n)); }
void handle_fetch(Node* n) { cursor_fetch(stmt_cast<FetchStmt>(n)); }
void handle_close(Node* n) {
    DBC* dbc = _curr_thd->session;
    if (dbc) close_cursor(dbc, stmt_cast<CloseCursorStmt>(n)->name);
}
}  // namespace

void init_cursor_handlers() {
    set_stmt_handler(T_CursorDef, handle_declare);
    set_stmt_handler(T_OpenCursorStmt, handle_open);
    set_stmt_handler(T_FetchStmt, handle_fetch);
    set_stmt_handler(T_CloseCursorStmt, handle_close);
}
