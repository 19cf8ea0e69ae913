// fake_out_cursor.h: cursors for the OUT-parameter tests behind the statement layer's
// out_cursor_ops: a REF CURSOR cell holds a FakeCursor's address; each cursor is one
// INTEGER column named as the cursor, its rows numbered from 1.
#pragma once
#include <string>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "harness/wire_bytes.h"
#include "net/params.h"
#include "stmt/cursor/out_cursor.h"

// A cursor of `rows` rows of one INTEGER column numbered from 1.
struct FakeCursor {
    std::string name;
    int rows = 0;
    int fail_at = -1;  // send_row raises ERR_NO_SUPPORT at this row
    int sent = 0;
    int closes = 0;
    MemCtx* mem = nullptr;
    int ctx_params = 0;          // what run_ctx hands out as the parameter count
    bool params_seen = false;    // send_row found the cursor's parameters on the thread
    MemCtx* mem_seen = nullptr;  // the thread's memory context in send_row
};
inline FakeCursor* as_fake(Cursor* c) { return reinterpret_cast<FakeCursor*>(c); }

inline Cursor* fake_ref(const OMVar* v) { return static_cast<Cursor*>(v->val.ptr); }
inline const char* fake_name(Cursor* c) { return c ? as_fake(c)->name.c_str() : nullptr; }
inline void fake_ctx(Cursor* c, CursorRunCtx* ctx) {
    ctx->mem = as_fake(c)->mem;
    ctx->params = c;
    ctx->n_params = as_fake(c)->ctx_params;
    ctx->n_param_rows = 1;
}
inline void fake_descri(DBC* dbc, Cursor* c) {
    std::string a =
        "A" + wire_u32(1) + wire_text(as_fake(c)->name) + wire_u32(5) + wire_u32(uint32_t(-1)) + wire_u32(0);
    dbc_send(dbc, a.data(), int(a.size()));
}
inline bool fake_row(DBC* dbc, Cursor* c) {
    FakeCursor* f = as_fake(c);
    Thd* thd = _curr_thd;
    f->params_seen = thd->params == c && thd->n_params == f->ctx_params;
    f->mem_seen = thd->cur_mem;
    if (f->sent == f->fail_at) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    if (f->sent >= f->rows) return false;
    f->sent++;
    std::string r = "R" + wire_u32(4) + wire_u32(uint32_t(f->sent));
    dbc_send(dbc, r.data(), int(r.size()));
    return true;
}
inline void fake_close(DBC*, Cursor* c) { as_fake(c)->closes++; }
inline const OutCursorOps fake_cursors = {fake_ref, fake_name, fake_ctx, fake_descri, fake_row, fake_close};


inline OMParam out_cursor_param(FakeCursor* c) {
    OMParam p{};
    p.type = TYPE_REFCUR;
    p.flags = PARAM_FLAG_OUT;
    if (c) {
        var_set_fixed(&p.value, 8);
        p.value.val.ptr = c;
    }
    return p;
}
// A not-NULL cell whose cursor was closed since: it names no cursor any more.
inline OMParam stale_cursor_param() {
    OMParam p = out_cursor_param(nullptr);
    var_set_fixed(&p.value, 8);
    return p;
}
