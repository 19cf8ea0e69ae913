// compile_ctl.cpp: conditions into jumps (AND and OR short-circuit, NOT flips the exits),
// assignment targets and stores, and the control-flow statements: assignment, IF, CASE,
// LOOP, WHILE, numeric FOR, labels, GOTO, EXIT, CONTINUE and RETURN.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "catalog/schema_objects/domain.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "pl/compiler/compile_int.h"
#include "pl/compiler/compile_pack.h"
#include "pl/compiler/trig_compile.h"
#include "pl/vm/opcodes.h"
#include "types/convert.h"
#include "types/param.h"

// ---------------------------------------------------------------- conditions

namespace {

// Call this straight after emitting a two-way jump: code_len is then the end of that instruction,
// and it is the only thing that tells the list which jump to patch.
List* leaf(Compiler* c) { return make_write_back_list(c->code_len); }

// A BOOLEAN value on the stack becomes a leaf: JTRUE, or under NOT a test for FALSE, so
// that an unknown value takes neither branch of IF nor of IF NOT.
List* bool_leaf(Compiler* c, const PlType& t, bool neg, bool checked) {
    // A null type means the operand failed to compile, so no jump is emitted and the caller gets
    // an empty exit list.
    if (!t.type) return nullptr;
    if (checked && t.type->type_id != TYPE_BOOL) {
        add_parse_error(ERR_CONDITION_NOT_BOOLEAN);
        return nullptr;
    }
    // The value is compared with a pushed FALSE, and the true exit is taken only when they are
    // equal. TRUE and NULL both leave by the false exit.
    if (neg) {
        emit(c, OP_CONST_BOOL, 0);
        emit(c, OP_CMPJEB, 0, 0);
    } else {
        emit(c, OP_JTRUE, 0, 0);
    }
    return leaf(c);
}

// Guards compile_rop, whose operator search has no end test and relies on the operator being one
// of these six.
bool is_rel(const char* op) {
    static const char* ops[] = {">", ">=", "<", "<=", "<>", "="};
    for (const char* o : ops)
        if (!strcmp(op, o)) return true;
    return false;
}

// Both operand types are worked out before any operand code is emitted, because the common type
// decides how each side is converted. The jump opcode is then chosen by that type and by the
// operator's position in ops. The result is a single leaf with both exits open, or nullptr once a
// type is missing or refused.
List* compile_rop(Compiler* c, OperExpr* o, bool neg) {
    PlType lt = get_expr_dtype(c, o->left);
    if (!lt.type) return nullptr;
    PlType rt = get_expr_dtype(c, o->right);
    if (!rt.type) return nullptr;
    DType a{nullptr, lt.type, lt.prec}, b{nullptr, rt.type, rt.prec};
    DType common = get_common_dtype(a, b);
    if (!common.type) {
        add_parse_error(ERR_EXPR_FORM_UNSUPPORTED, pl_type_name(lt.type), o->op, pl_type_name(rt.type));
        return nullptr;
    }
    // The order matters: ops, opposite, row and errs all share these positions. NOT (a < b), for
    // example, finds k = 1, and opposite[1] = 4 selects >=.
    static const char* ops[] = {">", "<", "=", "<>", ">=", "<="};
    int k = 0;
    while (strcmp(ops[k], o->op)) k++;
    // NOT of a comparison is the opposite comparison: a NULL operand still fails both
    static const int opposite[] = {5, 4, 3, 2, 1, 0};
    if (neg) k = opposite[k];
    // per type: >, <, =, <>, >=, <= (0: refused)
    uint32_t row[6] = {0, 0, 0, 0, 0, 0};
    auto set = [&](uint32_t g, uint32_t l, uint32_t e, uint32_t ne, uint32_t ge, uint32_t le) {
        row[0] = g, row[1] = l, row[2] = e, row[3] = ne, row[4] = ge, row[5] = le;
    };
    switch (common.type->type_id) {
    case TYPE_BOOL: set(0, 0, OP_CMPJEB, OP_CMPJNEB, 0, 0); break;
    case TYPE_I1: set(OP_CMPJGI1, OP_CMPJLI1, OP_CMPJEI1, OP_CMPJNEI1, OP_CMPJGEI1, OP_CMPJLEI1); break;
    case TYPE_I2: set(OP_CMPJGI2, OP_CMPJLI2, OP_CMPJEI2, OP_CMPJNEI2, OP_CMPJGEI2, OP_CMPJLEI2); break;
    case TYPE_I4:
    case TYPE_DATE:
    case TYPE_TIME:
    case TYPE_Y ... TYPE_MI: set(OP_CMPJGI, OP_CMPJLI, OP_CMPJEI, OP_CMPJNEI, OP_CMPJGEI, OP_CMPJLEI); break;
    case TYPE_I8:
    case TYPE_DT:
    case TYPE_D2S ... TYPE_S: set(OP_CMPJGL, OP_CMPJLL, OP_CMPJEL, OP_CMPJNEL, OP_CMPJGEL, OP_CMPJLEL); break;
    case TYPE_R4: set(OP_CMPJGF, OP_CMPJLF, OP_CMPJEF, OP_CMPJNEF, OP_CMPJGEF, OP_CMPJLEF); break;
    case TYPE_R8: set(OP_CMPJGD, OP_CMPJLD, OP_CMPJED, OP_CMPJNED, OP_CMPJGED, OP_CMPJLED); break;
    case TYPE_NUM: set(OP_CMPJGN, OP_CMPJLN, OP_CMPJEN, OP_CMPJNEN, OP_CMPJGEN, OP_CMPJLEN); break;
    case TYPE_CHAR: set(OP_CMPJGS, OP_CMPJLS, OP_CMPJES, OP_CMPJNES, OP_CMPJGES, OP_CMPJLES); break;
    case TYPE_TIMEZ: set(OP_CMPJGTZ, OP_CMPJLTZ, OP_CMPJETZ, OP_CMPJNETZ, OP_CMPJGETZ, OP_CMPJLETZ); break;
    case TYPE_DTZ: set(OP_CMPJGDTZ, OP_CMPJLDTZ, OP_CMPJEDTZ, OP_CMPJNEDTZ, OP_CMPJGEDTZ, OP_CMPJLEDTZ); break;
    case TYPE_CLOB:
    case TYPE_BLOB: set(0, 0, OP_CMPJELOB, OP_CMPJNELOB, 0, 0); break;
    case TYPE_GUID: set(0, 0, OP_CMPJEGUID, OP_CMPJNEGUID, 0, 0); break;
    case TYPE_OBJECT:
    case TYPE_VARRAY:
    case TYPE_NESTTAB: set(0, 0, OP_CMPJEUDT, OP_CMPJNEUDT, 0, 0); break;
    default: break;
    }
    // Refusing here, before either operand is compiled, leaves no half-built comparison in the
    // code. The message shows the operand types as written, not the common type.
    if (!row[k]) {
        static const int errs[] = {ERR_OP_GT_UNSUPPORTED, ERR_OP_LT_UNSUPPORTED, ERR_OP_EQ_UNSUPPORTED,
                                   ERR_OP_NE_UNSUPPORTED, ERR_OP_GE_UNSUPPORTED, ERR_OP_LE_UNSUPPORTED};
        add_parse_error(errs[k], pl_type_name(lt.type), pl_type_name(rt.type));
        return nullptr;
    }
    PlType target{common.type, common.prec, 0, 0, 0};
    // Left is pushed before right, and the ordering jumps depend on that. A constant is compiled
    // directly in the common type, so it needs no conversion instruction.
    for (int side = 0; side < 2; side++) {
        Node* n = side ? o->right : o->left;
        const PlType& t = side ? rt : lt;
        if (IsA(n, T_ConstExpr)) {
            compile_const_as(c, n, target);
        } else {
            compile_expr(c, n);
            compile_type_convert(c, t.type, common.type);
        }
    }
    emit(c, row[k], 0, 0);
    return leaf(c);
}

// Appends b's entries to a. Either list may be empty, and since appending to an empty list creates
// a new one, callers must use the returned pointer.
List* concat_lists(List* a, List* b) {
    foreach (cell, b) a = lappend(a, lfirst(cell));
    return a;
}

}  // namespace

namespace {

// Compiles a condition recursively and returns its unresolved exits. NOT emits nothing: neg is
// carried down to the leaves, where each test is replaced by its opposite, so two nested NOTs
// cancel out.
List* cond(Compiler* c, Node* node, bool neg) {
    if (IsA(node, T_OperExpr)) {
        auto* o = reinterpret_cast<OperExpr*>(node);
        switch (o->kind) {
        case 0:
            // Only a two-sided relational operator becomes a compare-and-jump. Any other operator
            // is evaluated to a value, which must then be BOOLEAN.
            if (o->left && o->right && is_rel(o->op)) return compile_rop(c, o, neg);
            return bool_leaf(c, compile_oper(c, node), neg, true);
        case 1:
        case 2: {
            // under NOT, AND becomes OR of the negated sides and OR becomes AND
            bool is_and = (o->kind == 1) != neg;
            List* l = cond(c, o->left, neg);
            // Short circuit: for AND the left side's true exit leads to the right side, which
            // starts at the current code_len; for OR its false exit does. NOT (a AND b) arrives
            // with kind 1 and neg set, so is_and is false and the code built is NOT a OR NOT b.
            // This patch has to come before the right side is compiled, while code_len still marks
            // its start.
            if (is_and) write_back_true(c, l, c->code_len);
            else write_back_false(c, l, c->code_len);
            // The left side's other exit decides the whole condition, so it stays open and is
            // joined with both exits of the right side.
            return concat_lists(l, cond(c, o->right, neg));
        }
        case 3: return cond(c, o->right, !neg);
        case 4:
        case 5:
            if (!compile_expr(c, o->left).type) return nullptr;
            // Kind 4 tests for NULL and kind 5 for not NULL, and neg swaps them. A null test has
            // no unknown result, so swapping the opcode is an exact negation.
            emit(c, (o->kind == 4) != neg ? OP_IF_NULL : OP_IF_NOTNULL, 0, 0);
            return leaf(c);
        default: add_parse_error(ERR_BAD_PL_EXPR); return nullptr;
        }
    }
    PlType t = compile_expr(c, node);
    // A bare name or a cursor attribute skips the BOOLEAN type check and goes to the jump as it
    // is; other expressions are checked.
    return bool_leaf(c, t, neg, !IsA(node, T_Ident) && !IsA(node, T_CursorAttr));
}

}  // namespace

// The caller must patch both kinds of exit in the returned list, with write_back_true and
// write_back_false, once it knows where each should land. An empty list means that nothing was
// compiled as a jump.
List* compile_cond(Compiler* c, Node* node) { return cond(c, node, false); }

// ---------------------------------------------------------------- targets

namespace {

// The remaining parts of a target after its head, whose container is on the stack.
PlType walk_target(Compiler* c, Ident* target, Ident* first, PlType cur, int& kind) {
    for (Ident* p = first; p; p = p->next) {
        TType* t = cur.type;
        bool last = p->next == nullptr;
        switch (t ? t->type_id : 0) {
        case TYPE_RECORD2: {
            FieldDType f = p->name ? get_field_dtype(t, p->name) : FieldDType{0, nullptr, 0};
            if (!f.type) {
                add_parse_error(ERR_RECORD_TYPE_NO_FIELD, pl_type_name(t), p->name ? p->name : "");
                return PlType{};
            }
            if (last) {
                kind = TYPE_RECORD2;
                return PlType{f.type, f.precision, f.index, 0, 0};
            }
            compile_get_udt_member(c, f.type, t->type_id, f.index);
            cur = PlType{f.type, f.precision, 0, 0, 0};
            break;
        }
        case TYPE_VARRAY:
        case TYPE_NESTTAB:
        case TYPE_ITAB: {
            // A collection part must be a subscript with exactly one argument.
            if (p->kind != 5 || length(p->args) != 1) {
                add_parse_error(ERR_EXPR_ERR, node_text(reinterpret_cast<Node*>(target)));
                return PlType{};
            }
            if (t->type_id == TYPE_VARRAY && t->limit == 0) {
                add_parse_error(ERR_VAR_NOT_ARRAY, node_text(reinterpret_cast<Node*>(target)));
                return PlType{};
            }
            // An ITAB is indexed by its own declared key type, the other collections by I4. The
            // subscript is converted before use so that it is on the stack in that type.
            TType* key = t->type_id == TYPE_ITAB ? t->key_type : SysTypeI4;
            Node* sub = static_cast<Node*>(lfirst(p->args));
            PlType st = compile_expr(c, sub);
            if (!st.type) {
                add_parse_error(ERR_EXPR_ERR, node_text(reinterpret_cast<Node*>(target)));
                return PlType{};
            }
            if (!compile_type_convert(c, st.type, key)) {
                add_parse_error(ERR_TYPE_CONVER, pl_type_name(st.type), pl_type_name(key));
                return PlType{};
            }
            if (!last) {
                // the element is the container of the next part
                compile_get_udt_member(c, t->elem_type, t->type_id, 0);
                cur = PlType{t->elem_type, t->elem_prec, 0, 0, 0};
                break;
            }
            // For the last part the subscript stays on the stack above its container, so addr
            // carries nothing and is zero.
            kind = t->type_id;
            return PlType{t->elem_type, t->elem_prec, 0, 0, 0};
        }
        case TYPE_OBJECT: {
            int index = -1;
            // The scan stops at the first matching member. A subscript or a nameless part never
            // enters the loop, leaves index at -1 and is reported as an unknown member.
            for (int i = 0; p->name && p->kind != 5 && i < t->n_members && index < 0; i++)
                if (pl_name_eq(t->members[i].name, p->name)) index = i;
            if (index < 0) {
                add_parse_error(ERR_TYPE_NO_MEMBER, pl_type_name(t), p->name ? p->name : "");
                return PlType{};
            }
            const TypeMember& m = t->members[index];
            if (last) {
                kind = TYPE_OBJECT;
                return PlType{m.type, m.prec, index, 0, 0};
            }
            compile_get_udt_member(c, m.type, TYPE_OBJECT, index);
            cur = PlType{m.type, m.prec, 0, 0, 0};
            break;
        }
        case TYPE_RECORD3:
            add_parse_error(ERR_VAR_NOT_ASSIGNABLE, node_text(reinterpret_cast<Node*>(target)));
            return PlType{};
        default: add_parse_error(ERR_EXPR_ERR, node_text(reinterpret_cast<Node*>(target))); return PlType{};
        }
    }
    return cur;
}

// Decides whether the read-only rule for targets applies: TSQL routines may assign to their
// read-only parameters. Code without a routine or a language counts as not TSQL.
bool is_tsql(Compiler* c) {
    ProcDef* r = state_of(c)->routine;
    return r && r->language && !strcasecmp(r->language, "TSQL");
}

// :name or :n as a target: a formal parameter of the routine, else (in a routine without
// parameters, such as an anonymous block) a parameter the client bound for the request.
PlType compile_param_target(Compiler* c, Ident* target, int& kind) {
    CompileState* st = state_of(c);
    ProcDef* r = st->routine;
    if (target->name && r) {
        PlType v;
        // Scopes are searched from the innermost outwards for the one owned by the routine itself,
        // so a local variable of the same name in a nested block cannot hide the parameter.
        for (int d = c->scope_depth - 1; d >= 0; d--) {
            if (c->scope_owner[d] != reinterpret_cast<Node*>(r)) continue;
            foreach (cell, r->args) {
                auto* a = static_cast<FuncArg*>(lfirst(cell));
                auto it = st->slots.find(a);
                if (!pl_name_eq(a->name, target->name) || it == st->slots.end() || !a->type) continue;
                // The parameter is read-only when bit 2 of its mode is clear: mode 1 gives
                // read_only = 1, while modes 2 and 3 give 0.
                v = PlType{a->type->ttype, PREC_NONE, it->second, uint8_t((a->mode & 2) == 0), 0};
            }
            break;
        }
        if (v.type) {
            // an IN parameter stays read-only whichever way it is written
            if (v.read_only && !is_tsql(c)) {
                add_parse_error(ERR_VAR_NOT_ASSIGNABLE, target->name);
                return PlType{};
            }
            // A whole parameter is an ordinary variable target, so kind stays 0 and addr is its
            // slot. With further parts, the container is loaded first for walk_target.
            if (!target->next) return v;
            emit(c, OP_LOAD_OBJ, v.addr);
            return walk_target(c, target, target->next, v, kind);
        }
    }
    // A routine that has parameters never falls back to the client's, so a name that is not found
    // is an error.
    if (r && r->args) {
        add_parse_error(ERR_PARAM_UNDEFINED, target->name ? target->name : "");
        return PlType{};
    }
    // A client parameter can be assigned only as a whole, since it has no slot from which a
    // container could be loaded.
    if (target->next) {
        add_parse_error(ERR_BAD_PARAM_EXPR, node_text(reinterpret_cast<Node*>(target)));
        return PlType{};
    }
    auto* params = static_cast<OMParam*>(st->request_params);
    int index = -1;
    if (target->name) {
        for (int i = 0; i < st->n_request_params && index < 0; i++)
            if (params[i].name && pl_name_eq(params[i].name, target->name)) index = i;
        if (index < 0) {
            add_parse_error(ERR_PARAM_UNDEFINED, target->name);
            return PlType{};
        }
    } else {
        // Host numbers count from 1 and the array from 0: :1 is index 0, and a host number of 0
        // gives -1 and is refused.
        index = target->host_number - 1;
        if (index < 0 || index >= st->n_request_params || !params) {
            add_parse_error(ERR_PARAM_NUM_UNDEFINED, target->host_number);
            return PlType{};
        }
    }
    // 1012 is this compiler's own kind for a client parameter. make_sto_var recognises it and
    // takes addr as the index into the request's parameters, not as a slot.
    kind = 1012;
    return PlType{get_sys_type(params[index].type), PREC_NONE, index, 0, 0};
}

}  // namespace

// Resolves an assignment target and emits whatever must be on the stack before the value: nothing
// for a whole variable, otherwise the container and perhaps a subscript. Call it before compiling
// the value, and pass the returned addr, precision and kind to make_sto_var. A result without a
// type means that an error has been queued.
PlType compile_lvar(Compiler* c, Ident* target, int& kind) {
    kind = 0;
    if (target->kind == 6 && !trig_row_ref(target)) return compile_param_target(c, target, kind);
    if (!target->name) {
        add_parse_error(ERR_BAD_PL_EXPR);
        return PlType{};
    }
    // The lookups run from the nearest meaning to the farthest, and each is tried only if the
    // earlier ones found nothing, so a local variable wins over a package variable or an
    // attribute.
    PlType v = get_var_dtype(c, target->name);
    Ident* rest = target->next;
    if (!v.type && target->next && target->next->name) {
        // routine.variable: a variable of an enclosing routine
        v = get_pproc_var_dtype(c, target->name, target->next->name);
        // Two name parts were used up by the lookup, so the member walk would start at the third.
        rest = target->next->next;
    }
    // [schema.]package.variable
    const char* shown = target->name;
    if (!v.type && target->next) {
        v = pack_var_target(c, target, &rest);
        if (v.type) shown = ident_dotted(target);
    }
    if (!v.type) {
        // inside a member routine a bare attribute name is SELF's attribute (locals and
        // parameters first, as when it is read)
        int index = -1;
        PlType self = get_self_attr(c, target->name, &index);
        if (!self.type) {
            add_parse_error(ERR_VAR_UNDEFINED, node_text(reinterpret_cast<Node*>(target)));
            return PlType{};
        }
        v = self;
        // The walk starts at the target itself, not at its next part, because the name just looked
        // up is a member of SELF and SELF is the container to load.
        rest = target;
    }
    // The check comes before the member walk, so a field or element of a read-only variable is
    // refused as well.
    if (v.read_only && !is_tsql(c)) {
        add_parse_error(ERR_VAR_NOT_ASSIGNABLE, shown);
        return PlType{};
    }
    if (!rest) return v;
    emit(c, OP_LOAD_OBJ, v.addr);
    return walk_target(c, target, rest, v, kind);
}

// Emits the store that matches compile_lvar's result, with the value on top of the stack. A
// non-zero kind decides alone; the value's type matters only for whole variables and, as an
// operand, for client parameters.
void make_sto_var(Compiler* c, int address, TypeID type, int precision, int kind) {
    switch (kind) {
    case 0: break;
    case TYPE_OBJECT: emit(c, OP_SET_OBJ_MEMBER, address, precision); return;
    case TYPE_RECORD2: emit(c, OP_SET_REC_MEMBER, address); return;
    // Collection stores take no address, since the subscript pushed by walk_target is already on
    // the stack below the value.
    case TYPE_VARRAY: emit(c, OP_SET_VARRAY_MEMBER, precision); return;
    case TYPE_NESTTAB: emit(c, OP_SET_TAB_MEMBER, precision); return;
    case TYPE_ITAB: emit(c, OP_SET_ITAB_MEMBER); return;
    case 1012: emit(c, OP_SET_PARAM, address, type); return;
    default: return;
    }
    switch (type) {
    case TYPE_NUM: emit(c, OP_STO_N, address, precision); return;
    case TYPE_CHAR: emit(c, OP_STO_STR, address, precision); return;
    case TYPE_RECORD2: emit(c, OP_STO_REC, address); return;
    case TYPE_BIN: emit(c, OP_STO_BIN, address); return;
    case TYPE_CLOB:
    case TYPE_BLOB: emit(c, OP_STO_LOB, address); return;
    default:
        // This test relies on the numeric order of the type ids. A type between TYPE_BOOL and
        // TYPE_S uses the plain store unless it is handled above or excluded here, so check this
        // range when adding a type.
        if ((type >= TYPE_BOOL && type <= TYPE_S && type != TYPE_TIMEZ && type != TYPE_DTZ) || type == TYPE_GUID ||
            type == TYPE_REFCUR)
            emit(c, OP_STO, address);
        else emit(c, OP_STO_OBJ, address);
        return;
    }
}

// ---------------------------------------------------------------- statements

void compile_varassign(Compiler* c, Node* node) {
    auto* a = reinterpret_cast<VarAssign*>(node);
    if (a->target && a->target->kind == 3) return;
    int kind;
    PlType t = compile_lvar(c, a->target, kind);
    if (!t.type) return;
    if (IsA(a->value, T_ConstExpr)) {
        // The constant is built directly in the target's type and precision, so no conversion is
        // emitted.
        compile_const_as(c, a->value, t);
    } else {
        PlType v = compile_expr(c, a->value);
        if (!v.type || !compile_type_convert(c, v.type, t.type)) {
            add_parse_error(ERR_ASSIGN_TYPE_MISMATCH);
            return;
        }
    }
    make_sto_var(c, t.addr, t.type->type_id, t.prec, kind);
}

namespace {

// A branch: its own scope level over its statement list.
void compile_branch(Compiler* c, Node* owner, List* stmts, bool reg_vars, int reg_from) {
    SmartSp guard(c);
    open_level(c, owner, stmts, false);
    compile_stmt_list(c, stmts);
    if (reg_vars) reg_level_vars(c, reg_from);
}

// The indexes are positions of operand words, not of instructions, which is why callers queue g +
// 1 for a GOTO emitted at g.
void patch_all(Compiler* c, List* indexes, int target) {
    foreach (cell, indexes) c->code[lfirsti(cell)] = uint32_t(target);
}

}  // namespace

// Each branch is laid out as condition, body and a GOTO to the end. Those GOTOs are collected in
// ends and patched together after the ELSE part, because the end is unknown until then.
void compile_ifelse(Compiler* c, Node* node) {
    auto* s = stmt_cast<IfElseStmt>(node);
    List* ends = nullptr;
    auto branch = [&](Node* cond, List* body, Node* owner) {
        int start = c->code_len;
        set_src_pos(cond);
        List* exits = compile_cond(c, cond);
        // A condition that failed to compile may have emitted nothing, and an empty code range is
        // not registered.
        if (c->code_len > start) reg_stmt_info(c, start, cond);
        int b = c->code_len;
        compile_branch(c, owner, body, false, 0);
        // The GOTO must be emitted before the false exits are patched, so that they land behind
        // it. With the GOTO at word 40, word 41 is queued for the end address and the false exits
        // go to the first word after the instruction.
        int g = emit(c, OP_GOTO, 0, 0);
        ends = lappendi(ends, g + 1);
        write_back_true(c, exits, b);
        write_back_false(c, exits, c->code_len);
    };
    branch(s->cond, s->then_body, node);
    foreach (cell, s->elsifs) {
        auto* e = static_cast<ElsIfItem*>(lfirst(cell));
        branch(e->cond, e->body, reinterpret_cast<Node*>(e));
    }
    compile_branch(c, node, s->else_body, false, 0);
    patch_all(c, ends, c->code_len);
}

// With a selector, each WHEN is compiled as a comparison of a hidden variable with the WHEN
// expression; without one, the WHEN is itself the condition. The selector is thus evaluated once,
// and a NULL selector matches no WHEN, as with any = comparison.
void compile_case_stmt(Compiler* c, Node* node) {
    auto* s = stmt_cast<CaseStmt>(node);
    Ident* hidden = nullptr;
    if (s->selector) {
        PlType t = compile_expr(c, s->selector);
        if (!t.type) return;
        char name[48];
        // The node's address makes the name unique, so nested CASE statements do not share a
        // hidden variable.
        snprintf(name, sizeof name, "CaseArg%p", static_cast<void*>(s->selector));
        int slot = declare_hidden_var(c, name, t.type);
        make_sto_var(c, slot, t.type->type_id, PREC_NONE, 0);
        hidden = reinterpret_cast<Ident*>(newNode(sizeof(Ident), T_Ident));
        // The name is copied because the buffer ends with this block, while the identifier is used
        // for every WHEN below.
        hidden->name = mc_strdup(curr_mem(), name);
    }
    List* ends = nullptr;
    foreach (cell, s->whens) {
        auto* w = static_cast<WhenItem*>(lfirst(cell));
        Node* cond = w->cond;
        if (hidden) {
            auto* o = reinterpret_cast<OperExpr*>(newNode(sizeof(OperExpr), T_OperExpr));
            // The built comparison takes over the WHEN expression's source span, so it has a
            // position in the source text.
            o->span = reinterpret_cast<ParseNode*>(w->cond)->span;
            o->op = const_cast<char*>("=");
            o->left = reinterpret_cast<Node*>(hidden);
            o->right = w->cond;
            cond = reinterpret_cast<Node*>(o);
        }
        int start = c->code_len;
        set_src_pos(w->cond);
        List* exits = compile_cond(c, cond);
        if (c->code_len > start) reg_stmt_info(c, start, w->cond);
        int b = c->code_len;
        compile_branch(c, reinterpret_cast<Node*>(w), w->body, true, start);
        int g = emit(c, OP_GOTO, 0, 0);
        ends = lappendi(ends, g + 1);
        write_back_true(c, exits, b);
        write_back_false(c, exits, c->code_len);
    }
    // Without an ELSE nothing is emitted here, and when no WHEN matches, execution continues after
    // the statement.
    if (s->else_body) compile_branch(c, node, s->else_body, true, c->code_len);
    patch_all(c, ends, c->code_len);
}

// Serves both LOOP and WHILE; the only difference is whether a condition is present. Without one,
// the exit list is empty and the loop ends only by a jump out of its body.
void compile_loop(Compiler* c, Node* node) {
    auto* s = stmt_cast<LoopStmt>(node);
    StmtRec& r = state_of(c)->stmts[node];
    // The frame depth and start must be recorded before the body is compiled, since EXIT and
    // CONTINUE inside it read them.
    r.frames = c->frame_depth;
    r.start = c->code_len;
    int n = r.start;
    SmartSp guard(c);
    open_level(c, node, s->body, false);
    List* exits = nullptr;
    int b = n;
    if (s->cond) {
        set_src_pos(s->cond);
        exits = compile_cond(c, s->cond);
        reg_stmt_info(c, n, s->cond);
        b = c->code_len;
    }
    compile_stmt_list(c, s->body);
    // Jumps back to n, where a WHILE condition is evaluated again. The false exits are patched
    // after this instruction so that they land outside the loop.
    emit(c, OP_REP, n);
    write_back_true(c, exits, b);
    write_back_false(c, exits, c->code_len);
    // The record is fetched again because statements in the body may have added records of their
    // own to the map, and EXIT statements have filled its exits list.
    StmtRec& done = state_of(c)->stmts[node];
    foreach (cell, done.exits) c->code[static_cast<WriteBack*>(lfirst(cell))->index] = uint32_t(c->code_len);
    reg_level_vars(c, n);
}

void compile_for(Compiler* c, Node* node) {
    auto* s = stmt_cast<ForStmt>(node);
    if (s->is_cursor || s->query) {
        compile_cursor_for(c, node);
        return;
    }
    CompileState* st = state_of(c);
    st->stmts[node].frames = c->frame_depth;
    // Tells compile_continue to queue its jumps: the step comes after the body, so its address is
    // not yet known there.
    st->stmts[node].numeric_for = true;
    int s0 = c->code_len;
    SmartSp guard(c);
    open_level(c, node, s->body, false);
    PlType lo = get_expr_dtype(c, s->low);
    PlType hi = get_expr_dtype(c, s->high);
    if (!lo.type || !hi.type) return;
    TType* common = get_common_type(lo.type, hi.type);
    if (!common) {
        set_src_pos(s->high);
        add_parse_error(ERR_FOR_END_TYPE);
        return;
    }
    // A common type up to I4 counts in I4 and anything else in I8, so the variable and both bounds
    // are integers of one width.
    TType* lt = common->type_id <= TYPE_I4 ? SysTypeI4 : common->type_id == TYPE_I8 ? SysTypeI8 : SysTypeI8;
    bool wide = lt == SysTypeI8;
    int v = declare_hidden_var(c, s->var, lt);
    PlType target{lt, PREC_NONE, 0, 0, 0};
    // Pushes one bound in the loop's type. Only a non-constant bound can make it return false,
    // after queuing err at that bound's position.
    auto bound = [&](Node* e, const PlType& t, int err) {
        if (IsA(e, T_ConstExpr)) {
            compile_const_as(c, e, target);
            return true;
        }
        compile_expr(c, e);
        if (compile_type_convert(c, t.type, lt)) return true;
        set_src_pos(e);
        add_parse_error(err);
        return false;
    };
    if (!bound(s->low, lo, ERR_FOR_START_TYPE)) return;
    emit(c, OP_STO, v);
    if (!bound(s->high, hi, ERR_FOR_END_TYPE)) return;
    // The end value is kept in a slot of its own, so it is evaluated once and later changes to the
    // variables it came from do not alter the number of rounds.
    int e = new_slot(c);
    emit(c, OP_STO, e);
    // The repeat point lies after both bounds have been stored, so each round repeats only the
    // test.
    int L = c->code_len;
    st->stmts[node].start = L;
    // The end value is pushed first, so the test reads end >= variable, or end <= variable with
    // reverse. For 1..3, 3 >= 1, 3 >= 2 and 3 >= 3 enter the body, and 3 >= 4 leaves. A start
    // already beyond the end runs no round at all.
    emit(c, OP_LOAD_VAR, e);
    emit(c, OP_LOAD_VAR, v);
    uint32_t cmp = s->reverse ? (wide ? OP_CMPJLEL : OP_CMPJLEI) : (wide ? OP_CMPJGEL : OP_CMPJGEI);
    int j = emit(c, cmp, 0, 0);
    // Operand 1 of the jump is the true exit and leads straight on into the body; operand 2, the
    // false exit, is filled in after the loop's end.
    c->code[j + 1] = uint32_t(c->code_len);
    auto* fs = reinterpret_cast<ParseNode*>(node);
    reg_stmt_info(c, L, fs->span.start_pos, reinterpret_cast<ParseNode*>(s->high)->span.end_pos);
    compile_stmt_list(c, s->body);
    StmtRec& r = st->stmts[node];
    // CONTINUE lands on the step, not on the test. Jumping to L instead would skip the step and
    // repeat the same value.
    foreach (cell, r.conts) c->code[static_cast<WriteBack*>(lfirst(cell))->index] = uint32_t(c->code_len);
    emit(c, s->reverse ? (wide ? OP_DEC_L : OP_DEC_I) : (wide ? OP_INC_L : OP_INC_I), v);
    emit(c, OP_REP, L);
    c->code[j + 2] = uint32_t(c->code_len);
    foreach (cell, r.exits) c->code[static_cast<WriteBack*>(lfirst(cell))->index] = uint32_t(c->code_len);
    reg_level_vars(c, s0);
}

// Settles the forward GOTOs that are waiting for this label and keeps the others in fixups.
// Marking it placed before its statement is compiled lets a GOTO inside that statement jump back
// directly.
void compile_label(Compiler* c, Node* node) {
    auto* l = stmt_cast<LabelStmt>(node);
    CompileState* st = state_of(c);
    StmtRec& r = st->stmts[node];
    r.start = c->code_len;
    r.frames = c->frame_depth;
    r.placed = true;
    List* keep = nullptr;
    foreach (cell, st->fixups) {
        auto* wb = static_cast<WriteBack*>(lfirst(cell));
        if (wb->target == node) c->code[wb->index] = uint32_t(r.start);
        else keep = lappend(keep, wb);
    }
    st->fixups = keep;
    if (l->stmt) compile_stmt(c, l->stmt);
}

void compile_goto(Compiler* c, Node* node) {
    auto* g = stmt_cast<GotoStmt>(node);
    int frames = 0;
    Node* label = get_label(c, g->label, frames);
    if (!label) {
        add_parse_error(ERR_LABEL_NOT_FOUND, g->label ? g->label : "");
        return;
    }
    CompileState* st = state_of(c);
    StmtRec& r = st->stmts[label];
    // A label already placed has a known address. Otherwise the jump is emitted with target 0 and
    // queued in fixups until compile_label reaches the label; the frames operand is final in both
    // cases.
    if (r.placed) {
        emit(c, OP_GOTO, r.start, frames);
        return;
    }
    int at = emit(c, OP_GOTO, 0, frames);
    st->fixups = add_write_back(st->fixups, label, WB_OWNED, at + 1);
}

namespace {

// The loop an EXIT or CONTINUE leaves; queues err when there is none.
Node* loop_of(Compiler* c, const char* label, int err) {
    Node* loop = get_label_loop(c, label);
    if (!loop) add_parse_error(err, label ? label : "");
    return loop;
}

}  // namespace

// Emits a GOTO whose target is queued in the loop's exits, since the loop's end is not known yet.
// With a condition, the true exit leads to that GOTO and the false exit past it.
void compile_break(Compiler* c, Node* node) {
    auto* b = stmt_cast<BreakStmt>(node);
    Node* loop = loop_of(c, b->label, ERR_LOOP_LABEL_NOT_FOUND);
    if (!loop) return;
    List* exits = b->cond ? compile_cond(c, b->cond) : nullptr;
    int x = c->code_len;
    StmtRec& r = state_of(c)->stmts[loop];
    // The second operand is how many frames deeper this statement is than its loop: a loop at
    // depth 2 left from depth 4 gives 2.
    int at = emit(c, OP_GOTO, 0, c->frame_depth - r.frames);
    r.exits = add_write_back(r.exits, loop, WB_OWNED, at + 1);
    if (b->cond) {
        write_back_true(c, exits, x);
        write_back_false(c, exits, c->code_len);
    }
}

void compile_continue(Compiler* c, Node* node) {
    auto* k = stmt_cast<ContinueStmt>(node);
    Node* loop = loop_of(c, k->label, ERR_LABEL_NOT_LOOP);
    if (!loop) return;
    StmtRec& r = state_of(c)->stmts[loop];
    int frames = c->frame_depth - r.frames;
    // A numeric FOR needs its step first, so the jump is queued in conts. In a LOOP or WHILE,
    // start is already known and leads back to the top, where any condition is tested again.
    if (r.numeric_for) {
        int at = emit(c, OP_GOTO, 0, frames);
        r.conts = add_write_back(r.conts, loop, WB_OWNED, at + 1);
    } else {
        emit(c, OP_GOTO, r.start, frames);
    }
}

void compile_return(Compiler* c, Node* node) {
    auto* s = stmt_cast<ReturnStmt>(node);
    ProcDef* def = state_of(c)->routine;
    const char* name = def && def->name ? def->name : "";
    // A constructor may return only its own object: either no value or the bare name SELF, and
    // both give the same instruction. The cast above is read only after the node is known to be an
    // identifier.
    if (def && def->method_kind == 1) {
        auto* id = reinterpret_cast<Ident*>(s->value);
        if (s->value && !(IsA(s->value, T_Ident) && !id->next && pl_name_eq(id->name, "SELF"))) {
            add_parse_error(ERR_CTOR_RETURN_NOT_SELF);
            return;
        }
        emit_return(c, OP_RET_SELF);
        return;
    }
    TType* rt = def && def->return_type ? def->return_type->ttype : nullptr;
    if (!s->value) {
        // A function must give a value unless it is written in TSQL; procedures, blocks and TSQL
        // functions return NULL here.
        if (def && def->return_type && !(def->language && !strcasecmp(def->language, "TSQL"))) {
            add_parse_error(ERR_FUNC_RETURN_NO_VALUE, name);
            return;
        }
        emit_return(c, OP_RET_NULL);
        return;
    }
    bool function = def && def->return_type;
    // A function's value is converted to its declared type and precision. Anywhere else a returned
    // value must convert to I8, and the error queued on failure differs accordingly.
    PlType target{function ? rt : SysTypeI8, function ? def->return_type->type_mod : PREC_NONE, 0, 0, 0};
    if (!target.type) return;  // the return type's error is queued
    if (IsA(s->value, T_ConstExpr)) {
        compile_const_as(c, s->value, target);
    } else {
        PlType v = compile_expr(c, s->value);
        if (!v.type) return;
        if (!compile_type_convert(c, v.type, target.type)) {
            add_parse_error(function ? ERR_FUNC_RETURN_MISMATCH : ERR_PROC_RETURN_NOT_INTEGER, name);
            return;
        }
    }
    emit_return(c, OP_RET);
}
