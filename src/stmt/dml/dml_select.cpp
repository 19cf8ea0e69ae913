// dml_select.cpp: SELECT execution and its row stream ('A', 'R', the '.' cancel every 200
// rows), the snapshot scan, and the installation of the DML executors. The workspace and
// value cells of one execution come from the statement's memory (a small one from the
// stack), never from the plan, so executions of one plan do not meet.
#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "exec/subquery/with_qry.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "nodes/parse_nodes.h"
#include "sql/dml_plan.h"
#include "sql/plan/plan.h"
#include "storage/scan/scan.h"
#include "stmt/dispatch/dispatch.h"
#include "stmt/dml/dml_exec.h"
#include "stmt/dml/dml_write.h"
#include "stmt/dispatch/stmt_services.h"
#include "types/show_answer.h"
#include "types/value.h"

namespace {

constexpr int64_t ROWS_PER_CANCEL_CHECK = 200;
// Executions whose workspace and cells fit here use the stack; larger ones the
// statement's memory, so a big plan cannot exhaust the thread's stack.
constexpr size_t STACK_AREA_BYTES = 2048;

// The workspace (plan length + 8 bytes) and one value cell per target, zeroed.
class ExecArea {
public:
    ExecArea(int64_t work_len, int cells) {
        size_t ws_bytes = (size_t(work_len < 0 ? 0 : work_len) + 8 + 15) & ~size_t(15);
        size_t need = ws_bytes + sizeof(OMVar) * size_t(cells > 0 ? cells : 0);
        char* base = need <= STACK_AREA_BYTES ? small_ : static_cast<char*>(mc_alloc(curr_mem(), need));
        if (base != small_) heap_ = base;
        memset(base, 0, need);
        ws = base;
        this->cells = reinterpret_cast<OMVar*>(base + ws_bytes);
        n_cells = cells;
    }
    ~ExecArea() {
        clear_cells();
        if (heap_) mc_free(heap_);
    }
    ExecArea(const ExecArea&) = delete;
    ExecArea& operator=(const ExecArea&) = delete;
    // Each cell's own buffer or owned composite is released; the cells read NULL.
    void clear_cells() {
        for (int i = 0; i < n_cells; i++) var_clear(&cells[i]);
    }

    char* ws;
    OMVar* cells;
    int n_cells;

private:
    alignas(16) char small_[STACK_AREA_BYTES];
    char* heap_ = nullptr;
};


// Runs f and swallows what it raises: only on a failure path, whose own error goes on.
template <typename F>
void quietly(F&& f) {
    try {
        f();
    } catch (const OMEx&) {
    }
}

void set_session_count(DBC* dbc, int64_t rows) {
    if (!dbc) return;
    dbc->row_count = uint32_t(rows);
    dbc->found = rows > 0;
}

void eval_targets(const SelectNode* p, ExecArea& a) {
    for (int i = 0; i < p->out_count; i++) compute_expr(p->out_cols[i].eval, &a.cells[i], a.ws);
}

// After every 200th row the rows so far go out, and a '.' waiting from the client ends
// the result as if the rows had run out; any other byte is read and dropped.
bool cancel_requested(DBC* dbc) {
    dbc->ops->flush(dbc);
    if (dbc->ops->test_in(dbc) <= 0) return false;
    char b = 0;
    if (dbc->ops->read(dbc, &b, 1) != 1) return false;
    return b == '.';
}

void select_rows(SelectNode* p, bool send, DBC* dbc, ExecArea& a, DmlWithScope& withs, int64_t& delivered,
                 bool& begun) {
    Target* targets = p->out_cols;
    int n = p->out_count;
    auto deliver = [&] {
        if (send) {
            dbc_send(dbc, "R", 1);
            send_row_values(dbc, targets, a.cells, n);
        } else if (p->into_count) {
            dml_into(n, targets, a.cells);
        }
        delivered++;
    };
    if (send) send_field_descri(targets, n);
    Scan* root = p->root;
    if (!root) {
        // One row without FROM; LIMIT 0 or an OFFSET past it leaves none.
        if (p->limit != 0 && p->offset <= 0) {
            eval_targets(p, a);
            deliver();
            a.clear_cells();
        }
        return;
    }
    // A distributed plan's collector takes the query id and elements the WITH queries
    // were materialised on; its `begin` places the ejectors.
    withs.init_root(root);
    if (!root->begin(a.ws)) return;
    begun = true;
    int64_t fetched = 0;
    for (;;) {
        if (p->limit >= 0 && delivered >= p->limit) break;
        if (!root->next(a.ws)) break;
        if (fetched++ < p->offset) continue;
        eval_targets(p, a);
        deliver();
        a.clear_cells();
        if (send && delivered % ROWS_PER_CANCEL_CHECK == 0 && cancel_requested(dbc)) break;
    }
}

void exec_select(DMLNode* plan, bool send) { do_select(static_cast<SelectNode*>(plan), send); }
void exec_snapshot(DMLNode* plan) { do_snapshot_scan(static_cast<SelectNode*>(plan)); }

void handle_get_lob(Node* n) { get_lob_data(stmt_cast<GetLobStmt>(n)); }
void handle_lock(Node* n) { dml_do_lock(stmt_cast<LockStmt>(n)); }

DmlExecOps installed_ops;

}  // namespace

void send_field_descri(Target* targets, int count) {
    DBC* dbc = _curr_thd->session;
    dbc_send(dbc, "A", 1);
    dbc_send_u32be(dbc, uint32_t(count));
    for (int i = 0; i < count; i++) {
        const Target& t = targets[i];
        send_result_column(dbc, t.name, int(wire_column_type(uint32_t(t.type_id))),
                           int32_t(wire_column_prec(uint32_t(t.type_id), uint32_t(t.prec))), t.flags);
    }
}

void send_row_values(DBC* dbc, Target* targets, OMVar* cells, int count) {
    for (int i = 0; i < count; i++) {
        OMVar* v = &cells[i];
        try {
            if (targets[i].writer) {
                targets[i].writer(v, dbc);
            } else if (var_is_null(v)) {
                dbc_send_u32be(dbc, 0);
            } else {
                dbc_send_lv(dbc, var_data(v), var_len(v));
            }
        } catch (const OMEx&) {
            // keep the message well formed: this and every later column as length 0
            for (int j = i; j < count; j++) dbc_send_u32be(dbc, 0);
            throw;
        }
    }
}

void do_select(SelectNode* p, bool send) {
    Thd* thd = _curr_thd;
    DBC* dbc = thd->session;
    if (p->into_count) send = false;
    if (!dbc) send = false;
    if (dbc) dbc->row_count = 0;
    // a new table takes the rows: nothing is described or sent
    if (p->into_table) send = false;

    ExecArea a(p->work_len, p->out_count);
    DmlWithScope withs(p->with_queries, a.ws);
    int64_t delivered = 0;
    bool begun = false;
    try {
        withs.distribute(p->root);
        withs.prepare();
        if (p->into_table) dml_select_into_table(p, withs, begun);
        else select_rows(p, send, dbc, a, withs, delivered, begun);
    } catch (const OMEx&) {
        // the clean-up may record errors of its own: the slot keeps the one reported
        ErrSlot saved;
        saved.save(thd);
        if (p->root) {
            if (begun) quietly([&] { p->root->stop(a.ws); });
            quietly([&] { p->root->clean(a.ws); });
        }
        quietly([&] { withs.clean(); });
        a.clear_cells();
        set_session_count(dbc, delivered);
        saved.restore(thd);
        throw;
    }
    if (p->root) {
        if (begun) p->root->stop(a.ws);
        p->root->clean(a.ws);
    }
    withs.clean();
    set_session_count(dbc, delivered);
}

// ---------------------------------------------------------------- snapshot scan
// The snapshot 'A': the "#F" column (CHAR, precision 1, flags 0) first, then the targets
// with their TypeID and precision unchanged.
static void send_snap_field_descri(Target* targets, int count) {
    DBC* dbc = _curr_thd->session;
    dbc_send(dbc, "A", 1);
    dbc_send_u32be(dbc, uint32_t(count + 1));
    send_result_column(dbc, "#F", TYPE_CHAR, 1, 0);
    for (int i = 0; i < count; i++)
        send_result_column(dbc, targets[i].name, targets[i].type_id, targets[i].prec, targets[i].flags);
}

void do_snapshot_scan(SelectNode* p) {
    DBC* dbc = _curr_thd->session;
    Scan* root = p->root;
    // The planner makes a synchronisation scan the root; anything else cannot say
    // whether its row is a deletion.
    if (root && !root->is_tab_scan()) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    ExecArea a(p->work_len, p->out_count);
    send_snap_field_descri(p->out_cols, p->out_count);
    if (!root) return;
    auto* scan = static_cast<TabScan*>(root);
    struct Ender {
        Scan* s;
        char* ws;
        bool begun = false;
        ~Ender() {
            if (begun) quietly([&] { s->stop(ws); });
            quietly([&] { s->clean(ws); });
        }
    } ender{root, a.ws};
    root->init(a.ws);
    if (!root->begin(a.ws)) return;
    ender.begun = true;
    int64_t fetched = 0, written = 0;
    while (root->next(a.ws)) {
        if (fetched++ < p->offset) continue;
        if (p->limit >= 0 && written >= p->limit) break;
        written++;
        uint8_t flag[2] = {uint8_t(scan->isdel(a.ws) ? '-' : '+'), 0};
        eval_targets(p, a);
        dbc_send(dbc, "R", 1);
        dbc_send_lv(dbc, flag, 2);
        send_row_values(dbc, p->out_cols, a.cells, p->out_count);
        a.clear_cells();
    }
    ender.begun = false;
    root->stop(a.ws);
}

void init_dml_exec() {
    installed_ops = *dml_exec_ops;
    installed_ops.do_select = exec_select;
    installed_ops.do_snapshot_scan = exec_snapshot;
    init_dml_write(&installed_ops);
    dml_exec_ops = &installed_ops;
    set_stmt_handler(T_GetLobStmt, handle_get_lob);
    set_stmt_handler(T_LockStmt, handle_lock);
}
