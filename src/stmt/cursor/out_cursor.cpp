// out_cursor.cpp: the cursor calls of the OUT-parameter reply over the session cursors: a
// REF CURSOR cell holds its Cursor's generation, rows come from cursor_next and go out as 'R'.
#include "stmt/cursor/out_cursor.h"

#include "core/session.h"
#include "stmt/cursor/cursor.h"
#include "stmt/dml/dml_exec.h"
#include "types/value.h"

namespace {
// the cell holds the cursor's generation; a stale one names no cursor
Cursor* ref_cursor(const OMVar* v) {
    return var_is_null(v) ? nullptr : find_cursor_gen(_curr_thd->session, uint64_t(v->val.i8));
}
const char* cursor_name(Cursor* c) { return c ? c->name : nullptr; }
void run_ctx(Cursor* c, CursorRunCtx* ctx) {
    ctx->mem = c->mem;
    ctx->params = c->params;
    ctx->n_params = c->n_params;
    ctx->n_param_rows = c->n_params > 0 ? 1 : 0;
}
void send_descri(DBC*, Cursor* c) { send_field_descri(c->targets, c->n_targets); }
bool send_row(DBC* dbc, Cursor* c) {
    if (!c->is_open || !cursor_next(c, false)) return false;
    dbc_send(dbc, "R", 1);
    send_row_values(dbc, c->targets, c->row_values, c->n_targets);
    return true;
}
void close(DBC* dbc, Cursor* c) { close_cursor(dbc, c); }
}  // namespace

const OutCursorOps out_cursor_ops_default = {ref_cursor, cursor_name, run_ctx, send_descri, send_row, close};
const OutCursorOps* out_cursor_ops = &out_cursor_ops_default;
