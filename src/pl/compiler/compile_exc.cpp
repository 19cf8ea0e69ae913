// compile_exc.cpp: user exception declarations, PRAGMA EXCEPTION_INIT, RAISE and the
// EXCEPTION sections of routines and blocks (an exception table followed by the handler
// code). Exception names share one list and one numbering for the whole compilation.
#include <string.h>
#include <strings.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "pl/compiler/compile_int.h"
#include "pl/compiler/compile_pack.h"
#include "pl/vm/opcodes.h"

namespace {

constexpr int32_t USER_EXC_BASE = 50000;   // user exception numbers lie above this
constexpr int32_t EXC_INIT_MAX = 99999;    // EXCEPTION_INIT takes 1..99999

ExceptionDef* find_declared(Compiler* c, const char* name) {
    foreach (cell, c->except_list) {
        auto* d = static_cast<ExceptionDef*>(lfirst(cell));
        if (pl_name_eq(d->name, name)) return d;
    }
    return nullptr;
}

bool is_predefined(const char* name) {
    if (!name || !name[0]) return false;
    const ErrInfo* e = get_sys_err_info(name);
    return e && e->name && e->name[0];
}

}  // namespace

// The number of an exception name: an error-table name's external code, else the declared
// exception's number; -1 when the name is neither.
static int get_except_id(Compiler* c, const char* name) {
    if (!name || !name[0]) return -1;
    if (is_predefined(name)) return int(get_sys_err_info(name)->code);
    ExceptionDef* d = find_declared(c, name);
    return d ? d->error_code : pack_except_id(c, name);
}

void compile_exception_def(Compiler* c, ExceptionDef* def) {
    int32_t a = def->error_code;
    if (a >= 0 && a <= USER_EXC_BASE) {
        add_parse_error(ERR_EXC_NUMBER_TOO_LOW, USER_EXC_BASE);
        return;
    }
    if (is_predefined(def->name)) {
        add_parse_error(ERR_EXC_IS_PREDEFINED, def->name);
        return;
    }
    int32_t highest = USER_EXC_BASE;
    // a package's exceptions are declared before its routines' own: one name space and one
    // numbering with them
    List* declared = pack_excepts_in_scope();
    foreach (cell, c->except_list) declared = lappend(declared, lfirst(cell));
    foreach (cell, declared) {
        auto* d = static_cast<ExceptionDef*>(lfirst(cell));
        if (pl_name_eq(d->name, def->name)) {
            add_parse_error(ERR_EXC_DEFINED, def->name);
            return;
        }
        if (a >= 0 && a == d->error_code) {
            add_parse_error(ERR_EXC_NUMBER_USED, a);
            return;
        }
        if (d->error_code > highest) highest = d->error_code;
    }
    // the list holds its own records: EXCEPTION_INIT renumbers them, the parse tree stays
    auto* entry = makeNode(ExceptionDef, T_ExceptionDef);
    *entry = *def;
    entry->name = mc_strdup(curr_mem(), def->name);
    entry->error_code = a < 0 ? highest + 1 : a;
    c->except_list = lappend(c->except_list, entry);
}

void compile_exception_init(Compiler* c, PragmaDef* pragma) {
    if (!pragma->args || !pragma_has_exception_arg(pragma)) om_raise2(ERR_LVL_ERROR, ERR_EXC_INIT_ARG_COUNT);
    auto* arg = static_cast<ExceptionItem*>(lfirst(pragma->args));
    if (arg->error_code < 1 || arg->error_code > EXC_INIT_MAX) om_raise2(ERR_LVL_ERROR, ERR_EXC_INIT_NUMBER_RANGE);
    ExceptionDef* d = find_declared(c, arg->exception);
    if (!d) om_raise(ERR_LVL_ERROR, ERR_EXC_INIT_UNDEFINED, arg->exception ? arg->exception : "");
    // the number is not compared with other declarations: binding a user exception to an
    // error-table code is how a handler names that error
    d->error_code = arg->error_code;
}

void compile_throw(Compiler* c, ThrowStmt* s) {
    if (!s->exception) {
        // re-raise the exception being handled
        emit(c, OP_CONST_NULL);
        emit(c, OP_THROW, 0);
        return;
    }
    int number = get_except_id(c, s->exception);
    if (number == -1) {
        add_parse_error(ERR_EXC_UNDEFINED, s->exception);
        return;
    }
    if (s->message) {
        PlType m = compile_expr(c, s->message);
        if (!m.type) return;
        // a message that does not convert is left as it is; THROW converts it to text
        (void)compile_type_convert(c, m.type, SysTypeChar);
    } else {
        emit(c, OP_CONST_NULL);
    }
    emit(c, OP_THROW, number);
}

void compile_exception(Compiler* c, List* clauses) {
    int n = length(clauses);
    // every pair slot is zeroed: a slot no clause filled never matches (handler index 0)
    int table = reserve_code(c, 2 * n + 1);
    c->code[table] = uint32_t(n);
    int pair = table + 1;
    List* ends = nullptr;
    ExceptionItem* others = nullptr;
    ExceptionItem* finally_part = nullptr;
    auto handler = [&](int32_t number, List* body) {
        c->code[pair] = uint32_t(number);
        c->code[pair + 1] = uint32_t(c->code_len);
        pair += 2;
        compile_stmt_list(c, body);
        int g = emit(c, OP_GOTO, 0, 0);
        ends = lappendi(ends, g + 1);
    };
    foreach (cell, clauses) {
        auto* x = static_cast<ExceptionItem*>(lfirst(cell));
        set_src_pos(x);
        if (x->error_code > 0 && !x->exception) {
            handler(x->error_code, x->body);
        } else if (!x->exception) {
            finally_part = x;
        } else if (pl_name_eq(x->exception, "OTHERS")) {
            others = x;
        } else {
            int number = get_except_id(c, x->exception);
            if (number == -1) {
                add_parse_error(ERR_EXC_UNDEFINED, x->exception);
                set_src_pos(nullptr);
                return;
            }
            x->error_code = number;
            handler(number, x->body);
        }
    }
    if (others) {
        set_src_pos(others);
        handler(-1, others->body);
    }
    set_src_pos(nullptr);
    foreach (cell, ends) c->code[lfirsti(cell)] = uint32_t(c->code_len);
    if (finally_part) compile_stmt_list(c, finally_part->body);
    emit(c, OP_CLR_EX);
}
