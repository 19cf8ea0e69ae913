// out_params.cpp: the OUT-parameter reply after a procedure call or anonymous block: one
// 'P' per OUT parameter of row 0, always in the binary value form (RESULT=CHAR does not
// apply), then, unless RETURN_CURSOR_ID is set, each returned cursor as a whole result
// set. Cursors are reached through the statement layer's out_cursor_ops (DESIGN-login.md
// "OUT parameters").
#include <string.h>

#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "net/params.h"
#include "stmt/cursor/out_cursor.h"
#include "types/out_value.h"
#include "types/registry.h"

namespace {

constexpr int OUT_FLUSH_ROWS = 200;  // a streamed cursor flushes and looks for '.' this often

// Makes a cursor's memory context and request parameters the thread's until the end of
// the scope, however it ends.
struct CursorCtxScope {
    Thd* thd;
    MemCtx* mem;
    void* params;
    int n_params, n_rows;
    CursorCtxScope(Thd* t, const CursorRunCtx& c)
        : thd(t), mem(t->cur_mem), params(t->params), n_params(t->n_params), n_rows(t->n_param_rows) {
        if (c.mem) t->cur_mem = c.mem;
        t->params = c.params;
        t->n_params = c.n_params;
        t->n_param_rows = c.n_param_rows;
    }
    ~CursorCtxScope() {
        thd->cur_mem = mem;
        thd->params = params;
        thd->n_params = n_params;
        thd->n_param_rows = n_rows;
    }
};

// One returned cursor as a result set: 'A', then its rows; every 200 rows a flush and,
// when the client sent something, one byte read: '.' stops this cursor. Then it is closed.
void send_cursor(DBC* dbc, Cursor* cursor) {
    const OutCursorOps* ops = out_cursor_ops;
    try {
        CursorRunCtx rc{};
        ops->run_ctx(cursor, &rc);
        CursorCtxScope scope(_curr_thd, rc);
        ops->send_descri(dbc, cursor);
        for (int64_t rows = 1; ops->send_row(dbc, cursor); rows++) {
            if (rows % OUT_FLUSH_ROWS) continue;
            dbc->ops->flush(dbc);
            if (dbc->ops->test_in(dbc) > 0) {
                char c = 0;
                if (dbc->ops->read(dbc, &c, 1) == 1 && c == '.') break;
            }
        }
    } catch (const OMEx& e) {
        // The cursor is closed on every path; the first error is the one reported.
        int level = e.level, number = e.number;
        try {
            ops->close(dbc, cursor);
        } catch (const OMEx&) {}
        throw_ex(level, number);
    }
    ops->close(dbc, cursor);
}

void send_out(DBC* dbc, OMParam* params, int count) {
    if (!params || count <= 0) return;
    const OutCursorOps* ops = out_cursor_ops;
    int n_listed = 0;
    for (int i = 0; i < count; i++) {
        const OMParam* p = &params[i];
        if (!(p->flags & PARAM_FLAG_OUT)) continue;
        if (p->type == TYPE_REFCUR && !dbc->return_cursor_id) {
            if (!var_is_null(&p->value)) n_listed++;  // sent as a result set below
            continue;
        }
        char code = 'P';
        dbc_send(dbc, &code, 1);
        dbc_send_u32be(dbc, uint32_t(i));
        dbc_send_u32be(dbc, uint32_t(p->type));
        Cursor* cursor = nullptr;
        if (p->type != TYPE_REFCUR) {
            send_out_value(dbc, p->type, &p->value);
        } else if (var_is_null(&p->value) || !(cursor = ops->ref_cursor(&p->value))) {
            dbc_send_u32be(dbc, 0);  // NULL, or a cell whose cursor was closed since
        } else {
            const char* name = ops->cursor_name(cursor);
            uint32_t n = name ? uint32_t(strlen(name)) : 0;
            dbc_send_u32be(dbc, n + 1);
            if (n) dbc_send(dbc, name, int(n));
            dbc_send(dbc, "", 1);
        }
    }
    if (n_listed == 0) return;
    for (int i = 0; i < count; i++) {
        const OMParam* p = &params[i];
        if (!(p->flags & PARAM_FLAG_OUT) || p->type != TYPE_REFCUR || var_is_null(&p->value)) continue;
        // a cell whose cursor was closed before the reply names none: no result set
        if (Cursor* c = ops->ref_cursor(&p->value)) send_cursor(dbc, c);
    }
}

}  // namespace

static void (*send_qry_out_params_fn)(DBC* dbc, OMParam* params, int count) = send_out;

void send_qry_out_params(DBC* dbc, OMParam* params, int count) { send_qry_out_params_fn(dbc, params, count); }
