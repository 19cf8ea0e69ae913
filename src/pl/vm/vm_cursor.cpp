// vm_cursor.cpp: the cursor instructions of compiled routines. A cursor variable is a
// plain cell (not NULL, out of line, length 0) whose data word holds the generation of the
// session's Cursor, not its address; the cell does not own it. A cursor copies its
// parameter values at the open, so later changes of the variables passed do not change
// its rows.
#include "pl/vm/vm_cursor.h"

#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "pl/const_sql.h"
#include "pl/proc_env.h"
#include "pl/vm/interp.h"
#include "pl/vm/opcodes.h"
#include "pl/vm/vm_sql.h"
#include "sql/dml_plan.h"
#include "sql/plan/plan.h"
#include "stmt/cursor/cursor.h"
#include "stmt/dml/dml_exec.h"
#include "stmt/cursor/prepared.h"
#include "types/charset.h"
#include "types/composite/composite.h"
#include "types/convert.h"
#include "types/param.h"
#include "types/value.h"

namespace {

Cursor* from_plan(const char* name, DMLNode* plan) { return create_cursor(name, plan); }
Cursor* from_text(const char* name, char* sql) { return create_cursor(name, sql); }
int open_it(Cursor* c) { return open_cursor(c); }
void close_it(DBC* dbc, Cursor* c) { close_cursor(dbc, c); }

}  // namespace

static const PlCursorOps pl_cursor_ops_default = {from_plan, from_text,          open_it,        cursor_next,
                                                  close_it,  check_cursor_limit, reg_proc_cursor};
const PlCursorOps* pl_cursor_ops = &pl_cursor_ops_default;

// The open cursor a cursor cell names, or null. A cell keeps its cursor's generation
// after the cursor was closed through another variable or at the end of a request; the
// session lists no cursor of that generation any more, so no copy ever reaches a freed
// cursor nor a later one made at the same address.
static Cursor* vm_listed_cursor(DBC* dbc, const OMVar* cell) {
    if (!cell || var_is_null(cell)) return nullptr;
    return find_cursor_gen(dbc, uint64_t(cell->val.i8));
}
static Cursor* vm_live_cursor(DBC* dbc, const OMVar* cell) {
    Cursor* c = vm_listed_cursor(dbc, cell);
    return c && c->is_open ? c : nullptr;
}

namespace {

constexpr int ATTR_FOUND = 0, ATTR_NOTFOUND = 1, ATTR_ISOPEN = 2, ATTR_ROWCOUNT = 3;
constexpr uint8_t CUR_NOT_FETCHED = 255;  // Cursor::cur_row right after the open

OMVar* cursor_var(Thd* t, uint32_t addr, int entry) {
    OMVar* cell = pl_var_cell(t, int32_t(addr), entry);
    // the compiler never addresses a missing global slot or sub-procedure frame
    if (!cell) om_raise(ERR_LVL_ERROR, ERR_INTERNAL, __FILE__, __LINE__);
    return cell;
}

const char* name_operand(const char* data, uint32_t word) {
    int32_t off = int32_t(word);
    return off < 0 ? nullptr : data + off + 4;
}

// The cursor made, counted in the session and opened with its own copies of the
// parameters, then stored into the variable (closing the cursor it held before).
void bind_cursor(Thd* t, Cursor* c, const OMParam* params, int n) {
    DBC* dbc = t->session;
    pl_cursor_ops->reg_proc_cursor(dbc, c);
    if (n > 0) cursor_copy_params(c, params, n);
    else c->n_params = 0;
    pl_cursor_ops->open(c);
}
void store_cursor(Thd* t, OMVar* var, Cursor* c) {
    // open or not, the variable's old cursor goes (while the session still has it)
    if (Cursor* old = vm_listed_cursor(t->session, var)) pl_cursor_ops->close(t->session, old);
    var_clear(var);
    var->len_word = VAR_NOTNULL | VAR_INDIRECT;
    var->val.i8 = c ? int64_t(c->gen) : 0;
}

bool limit_ok(Thd* t) {
    if (!t->session) {
        set_error(ERR_LVL_ERROR, ERR_NO_SUPPORT);  // cursors belong to a session
        return false;
    }
    try {
        pl_cursor_ops->check_limit(t->session);
    } catch (OMEx& e) {
        if (e.level > ERR_LVL_ERROR) throw;
        return false;
    }
    return true;
}

bool const_cursor(Thd* t, const uint32_t* w, OMVar* stack, int& top, int entry, Procedure* proc, char* data) {
    int n = int32_t(w[4]);
    if (!limit_ok(t)) return false;
    DMLNode* plan = load_const_sql(proc, data, int32_t(w[2]));
    if (!plan) {
        set_error(ERR_LVL_ERROR, ERR_INTERNAL, __FILE__, __LINE__);  // the entry holds no statement
        return false;
    }
    Cursor* c = nullptr;
    {
        PlBoundScope scope(t);
        scope.bind(&stack[top - 2 * n], n);
        if (plan->tag == T_PreparedText) {
            auto* node = reinterpret_cast<PreparedText*>(plan);
            DMLNode* made = nullptr;
            try {
                made = parse_and_plan(proc_gmem, node->text, true);
            } catch (OMEx& e) {
                mc_free(node->text);
                mc_free(node);
                if (e.level > ERR_LVL_ERROR) throw;
                return false;
            }
            mc_free(node->text);
            mc_free(node);
            if (!made) {
                if (t->err_level <= ERR_LVL_NOTICE) set_error(ERR_LVL_ERROR, ERR_PARSE);
                return false;
            }
            made->ref_count = 1;
            plan = made;
        }
        try {
            c = pl_cursor_ops->create_from_plan(name_operand(data, w[1]), plan);
        } catch (...) {
            release_dml_plan(plan);
            throw;
        }
        if (c) bind_cursor(t, c, scope.lent(), n);
        else release_dml_plan(plan);
    }
    vm_release_cells(stack, top, 2 * n);
    store_cursor(t, cursor_var(t, w[3], entry), c);
    return true;
}

bool dyna_cursor(Thd* t, const uint32_t* w, OMVar* stack, int& top, int entry, const char* data) {
    int n = int32_t(w[3]);
    if (!limit_ok(t)) return false;
    OMVar* text = &stack[top - 2 * n - 1];
    Cursor* c = nullptr;
    {
        PlBoundScope scope(t);
        scope.bind(text + 1, n);
        int len = var_is_null(text) ? 0 : int(var_len(text));
        int out = 0;
        CharSet* from = t->db_charset ? t->db_charset : om_charset_utf8_general_ci;
        char* utf = len ? strconv(curr_mem(), from, om_charset_utf8_general_ci, static_cast<const char*>(var_data(text)),
                                  len, &out)
                        : static_cast<char*>(mc_alloc0(curr_mem(), 2));
        MemCtx* prev = t->cur_mem;
        MemCtx* work = nullptr;
        try {
            work = create_bin_mem(prev, 8192, false);
            t->cur_mem = work;
            c = pl_cursor_ops->create_from_text(name_operand(data, w[1]), utf);
            t->cur_mem = prev;
            destroy_mem_ctx(work);
            work = nullptr;
            mc_free(utf);
            utf = nullptr;
            if (c) bind_cursor(t, c, scope.lent(), n);
        } catch (OMEx& e) {
            t->cur_mem = prev;
            if (work) destroy_mem_ctx(work);
            if (utf) mc_free(utf);
            if (e.level > ERR_LVL_ERROR) throw;
            return false;
        }
    }
    vm_release_cells(stack, top, 2 * n + 1);
    store_cursor(t, cursor_var(t, w[2], entry), c);
    return true;
}

// A column value into cell `to` as TypeID type: a copy for an equal type, else a
// conversion; false (ERR_BAD_TYPE_ID recorded) when the column cannot become that type.
bool column_value(const Target& col, const OMVar* value, OMVar* to, int32_t type, int32_t prec) {
    *to = OMVar{};
    if (var_is_null(value)) return true;
    if (col.type_id == type) {
        if ((value->len_word & VAR_OBJECT) && value->val.ptr) {
            PlsObj* copy = clone_obj(curr_mem(), static_cast<PlsObj*>(value->val.ptr), int(var_len(value)));
            to->len_word = value->len_word;
            to->buf_word = VAR_OWNS_OBJ;
            to->val.ptr = copy;
            return true;
        }
        var_set_bytes(to, var_data(value), var_len(value));
        return true;
    }
    if (!can_convert(TypeID(col.type_id), col.prec, TypeID(type), prec)) {
        set_error(ERR_LVL_ERROR, ERR_BAD_TYPE_ID, type);
        return false;
    }
    OMVar src = *value;  // a view: conversion never changes the cursor's row
    src.own_buf = nullptr;
    src.buf_word &= ~(VAR_OWNS_OBJ | VAR_CAP_MASK);
    if (!convert_data(&src, TypeID(col.type_id), to, TypeID(type), prec)) {
        var_clear(to);
        set_error(ERR_LVL_ERROR, ERR_BAD_TYPE_ID, type);
        return false;
    }
    return true;
}

bool fetch_column(Thd* t, const uint32_t* w, OMVar* stack, int& top) {
    OMVar* cell = &stack[top - 1];
    Cursor* c = vm_live_cursor(t->session, cell);
    if (!c) {
        vm_release_cells(stack, top, 1);
        set_error(ERR_LVL_ERROR, ERR_CUR_NO_OPEN);
        return false;
    }
    var_clear(cell);
    if (c->cur_row == 0) return true;  // after the last row: NULL
    int col = int32_t(w[1]);
    if (col < 0 || col >= c->n_targets) {
        vm_release_cells(stack, top, 1);
        set_error(ERR_LVL_ERROR, ERR_CURSOR_COLUMN_RANGE);
        return false;
    }
    if (!column_value(c->targets[col], &c->row_values[col], cell, int32_t(w[2]), int32_t(w[3]))) {
        vm_release_cells(stack, top, 1);
        return false;
    }
    return true;
}

bool fetch_record(Thd* t, const uint32_t* w, OMVar* stack, int& top, int entry) {
    int n = int32_t(w[2]);
    OMVar* fields = &stack[top - 2 * n];
    Cursor* c = vm_live_cursor(t->session, cursor_var(t, w[1], entry));
    if (!c) {
        vm_release_cells(stack, top, 2 * n);
        set_error(ERR_LVL_ERROR, ERR_CUR_NO_OPEN);
        return false;
    }
    bool got;
    Record* rec = nullptr;
    {
        PlBoundScope scope(t);
        scope.use(c->params, c->n_params);
        try {
            got = pl_cursor_ops->next(c, true);
        } catch (OMEx& e) {
            if (e.level > ERR_LVL_ERROR) throw;
            vm_release_cells(stack, top, 2 * n);
            return false;
        }
        if (got) {
            if (n != c->n_targets) {
                vm_release_cells(stack, top, 2 * n);
                set_error(ERR_LVL_ERROR, ERR_DYN_FETCH_MISMATCH);
                return false;
            }
            rec = make_record(n, false);
            for (int i = 0; i < n; i++) {
                if (!column_value(c->targets[i], &c->row_values[i], &rec->cols[i], fields[2 * i].val.i4,
                                  fields[2 * i + 1].val.i4)) {
                    free_obj(reinterpret_cast<PlsObj*>(rec));
                    vm_release_cells(stack, top, 2 * n);
                    return false;
                }
            }
        }
    }
    vm_release_cells(stack, top, 2 * n);
    OMVar* out = &stack[top++];
    *out = OMVar{};
    if (rec) {
        out->len_word = 8u | VAR_NOTNULL | VAR_INDIRECT | VAR_OBJECT;
        out->buf_word = VAR_OWNS_OBJ;
        out->val.ptr = rec;
    }
    return true;
}

// FETCH_BULK and FETCH_BULK_REC: the collections are emptied, then receive one element per
// row up to the limit (0: every row; negative: none) through the statement layer's INTO
// delivery, which converts and appends as a bulk SELECT INTO does. A failure keeps the
// elements appended before it.
bool fetch_bulk(Thd* t, const uint32_t* w, OMVar* stack, int& top, int entry) {
    bool records = w[0] == OP_FETCH_BULK_REC;
    int n = int32_t(w[2]);
    int limit = int32_t(w[3]);
    int total = records ? 2 * n + 2 : 4 * n;
    OMVar* desc = &stack[top - total];
    Cursor* c = vm_live_cursor(t->session, cursor_var(t, w[1], entry));
    bool ok = true;
    if (!c) {
        set_error(ERR_LVL_ERROR, ERR_CUR_NO_OPEN);
        ok = false;
    } else if (n != c->n_targets) {
        set_error(ERR_LVL_ERROR, ERR_DYN_FETCH_MISMATCH);
        ok = false;
    } else {
        PlBoundScope scope(t);
        DMLNode shape{};  // the cursor's columns, as the INTO checks read them
        shape.out_cols = c->targets;
        shape.out_count = c->n_targets;
        DMLIntoCtl ctl{};
        try {
            pl_sql_ops->set_dml_into(&ctl, &shape, t->pl_mem, desc, n, records ? INTO_BULK_RECORDS : INTO_BULK,
                                     limit);
            scope.use(c->params, c->n_params);
            for (int got = 0; limit >= 0 && (limit == 0 || got < limit); got++) {
                if (!pl_cursor_ops->next(c, limit > 0)) break;
                dml_into(c->n_targets, c->targets, c->row_values);
            }
        } catch (OMEx& e) {
            if (e.level > ERR_LVL_ERROR) throw;
            ok = false;
        }
    }
    vm_release_cells(stack, top, total);
    return ok;
}

void push_bool(OMVar* stack, int& top, int v) {
    OMVar* c = &stack[top++];
    *c = OMVar{};
    if (v < 0) return;  // NULL
    c->len_word = VAR_NOTNULL | 1;
    c->val.b[0] = uint8_t(v);
}
void push_int(OMVar* stack, int& top, int32_t v) {
    OMVar* c = &stack[top++];
    *c = OMVar{};
    c->len_word = VAR_NOTNULL | 4;
    c->val.i4 = v;
}

bool cursor_attr(Thd* t, const uint32_t* w, OMVar* stack, int& top, int entry) {
    int code = int32_t(w[2]);
    if (code < ATTR_FOUND || code > ATTR_ROWCOUNT) return true;
    Cursor* c = vm_live_cursor(t->session, cursor_var(t, w[1], entry));
    if (code == ATTR_ISOPEN) {
        push_bool(stack, top, c != nullptr);
        return true;
    }
    if (!c) {
        set_error(ERR_LVL_ERROR, ERR_CUR_NO_OPEN);
        return false;
    }
    if (code == ATTR_ROWCOUNT) {
        push_int(stack, top, c->fetched);
        return true;
    }
    int found = c->cur_row == CUR_NOT_FETCHED ? -1 : (c->cur_row == 1 ? 1 : 0);
    if (code == ATTR_NOTFOUND && found >= 0) found = 1 - found;
    push_bool(stack, top, found);
    return true;
}

bool sql_attr(Thd* t, const uint32_t* w, OMVar* stack, int& top) {
    int code = int32_t(w[1]);
    DBC* dbc = t->session;
    int found = dbc && dbc->found ? 1 : 0;
    switch (code) {
    case ATTR_FOUND: push_bool(stack, top, found); break;
    case ATTR_NOTFOUND: push_bool(stack, top, 1 - found); break;
    case ATTR_ISOPEN: push_bool(stack, top, dbc && dbc->cursor_open ? 1 : 0); break;
    case ATTR_ROWCOUNT: push_int(stack, top, dbc ? int32_t(dbc->row_count) : 0); break;
    default: break;
    }
    return true;
}

}  // namespace

bool vm_cursor_op(Thd* t, const uint32_t* w, OMVar* stack, int& top, int entry, Procedure* proc, char* data,
                  bool* no_row) {
    switch (w[0]) {
    case OP_CONST_CURSOR: return const_cursor(t, w, stack, top, entry, proc, data);
    case OP_DYNA_CURSOR: return dyna_cursor(t, w, stack, top, entry, data);
    case OP_CLOSE_CURSOR: {
        OMVar* var = cursor_var(t, w[1], entry);
        if (Cursor* c = vm_live_cursor(t->session, var)) {
            pl_cursor_ops->close(t->session, c);
            var->val.i8 = 0;
            t->session->cursor_open = 0;
        }
        return true;
    }
    case OP_CURSOR_NEXT: {
        Cursor* c = vm_live_cursor(t->session, cursor_var(t, w[1], entry));
        *no_row = true;
        if (!c) {
            if (t->session) t->session->found = 0;
            return true;
        }
        PlBoundScope scope(t);
        scope.use(c->params, c->n_params);
        try {
            *no_row = !pl_cursor_ops->next(c, true);
        } catch (OMEx& e) {
            if (e.level > ERR_LVL_ERROR) throw;
            return false;
        }
        return true;
    }
    case OP_FETCH: return fetch_column(t, w, stack, top);
    case OP_FETCH_REC: return fetch_record(t, w, stack, top, entry);
    case OP_GET_CUR_ATTR: return cursor_attr(t, w, stack, top, entry);
    case OP_GET_SQL_ATTR: return sql_attr(t, w, stack, top);
    case OP_FETCH_BULK:
    case OP_FETCH_BULK_REC: return fetch_bulk(t, w, stack, top, entry);
    default: set_error(ERR_LVL_ERROR, ERR_INTERNAL, __FILE__, __LINE__); return false;
    }
}
