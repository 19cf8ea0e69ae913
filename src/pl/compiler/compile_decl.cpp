// compile_decl.cpp: variable declarations, name lookups over the scope stack, labels and
// loops by name, type names and the conversion instruction.
#include <stdio.h>
#include <string.h>

#include "core/err_names.h"
#include "core/error.h"
#include "core/memctx.h"
#include "nodes/list.h"
#include "nodes/parse_nodes.h"
#include "pl/compiler/compile_int.h"
#include "pl/vm/opcodes.h"
#include "types/convert.h"

int new_slot(Compiler* c) { return state_of(c)->next_slot++; }

bool is_defined_var(Compiler* c, const char* name) {
    if (c->scope_depth <= 0) return false;
    int d = c->scope_depth - 1;
    foreach (cell, c->scope_decls[d]) {
        auto* v = static_cast<VarDef*>(lfirst(cell));
        if (pl_name_eq(v->name, name)) return true;
    }
    if (IsA(c->scope_owner[d], T_ProcDef)) {
        foreach (cell, reinterpret_cast<ProcDef*>(c->scope_owner[d])->args)
            if (pl_name_eq(static_cast<FuncArg*>(lfirst(cell))->name, name)) return true;
    }
    return false;
}

PlType get_var_dtype(Compiler* c, const char* name) {
    CompileState* st = state_of(c);
    for (int d = c->scope_depth - 1; d >= 0; d--) {
        foreach (cell, c->scope_decls[d]) {
            auto* v = static_cast<VarDef*>(lfirst(cell));
            if (!pl_name_eq(v->name, name)) continue;
            PlType r;
            auto it = st->slots.find(v);
            if (!v->type || it == st->slots.end()) return r;  // declared, but its type failed
            r.type = v->type->ttype;
            r.prec = v->type->type_mod;
            r.addr = it->second;
            r.read_only = v->constant;
            r.not_null = v->not_null;
            return r;
        }
        if (IsA(c->scope_owner[d], T_ProcDef)) {
            foreach (cell, reinterpret_cast<ProcDef*>(c->scope_owner[d])->args) {
                auto* a = static_cast<FuncArg*>(lfirst(cell));
                if (!pl_name_eq(a->name, name)) continue;
                PlType r;
                auto it = st->slots.find(a);
                if (!a->type || it == st->slots.end()) return r;
                r.type = a->type->ttype;
                r.prec = a->type->type_mod;
                r.addr = it->second;
                r.read_only = (a->mode & 2) == 0;
                return r;
            }
            break;  // the walk ends at the routine level
        }
    }
    return PlType{};
}

void compile_vardef(Compiler* c, VarDef* def) {
    if (is_defined_var(c, def->name)) {
        add_parse_error(E_751, def->name);
        return;
    }
    add_scope_decl(c, reinterpret_cast<Node*>(def));
    TType* t = def->type ? compile_typenam(c, def->type) : nullptr;
    if (!t) {
        set_src_pos(def);
        add_parse_error(E_1012, def->name);
        return;
    }
    if (t->type_id > MAX_BUILTIN_TYPE) {
        // records, collections, objects and cursors need their initialisation code
        add_parse_error(ERR_NO_SUPPORT);
        return;
    }
    int slot = new_slot(c);
    state_of(c)->slots[def] = slot;
    if (!def->default_expr || IsA(def->default_expr, T_Null) ) return;
    int s = c->code_len;
    PlType target{t, def->type->type_mod, slot, 0, 0};
    if (IsA(def->default_expr, T_ConstExpr)) {
        compile_const_as(c, def->default_expr, target);
    } else {
        PlType v = compile_expr(c, def->default_expr);
        if (!v.type || !compile_type_convert(c, v.type, t)) {
            if (v.type) add_parse_error(E_752, def->name);
            return;
        }
    }
    make_sto_var(c, slot, t->type_id, def->type->type_mod, 0);
    reg_stmt_info(c, s, reinterpret_cast<Node*>(def));
}

int declare_hidden_var(Compiler* c, const char* name, TType* type) {
    auto* tn = reinterpret_cast<Typenam*>(newNode(sizeof(Typenam), T_Typenam));
    tn->ttype = type;
    tn->type_mod = PREC_NONE;
    tn->kind = -1;  // resolved by the compiler itself: listed with type number 0
    auto* v = reinterpret_cast<VarDef*>(newNode(sizeof(VarDef), T_VarDef));
    v->name = mc_strdup(curr_mem(), name);
    v->constant = 1;
    v->type = tn;
    add_scope_decl(c, reinterpret_cast<Node*>(v));
    int slot = new_slot(c);
    state_of(c)->slots[v] = slot;
    return slot;
}

// ---------------------------------------------------------------- labels and loops

Node* get_label(Compiler* c, const char* name, int& frames) {
    CompileState* st = state_of(c);
    int d = c->frame_depth;
    for (int lvl = c->scope_depth - 1; lvl >= 0; lvl--) {
        Node* found = nullptr;
        foreach (cell, st->scope_stmts[lvl]) {
            auto* n = static_cast<Node*>(lfirst(cell));
            // a label may carry further labels on its statement: <<a>> <<b>> stmt
            for (Node* p = n; IsA(p, T_LabelStmt); p = reinterpret_cast<LabelStmt*>(p)->stmt) {
                if (!pl_name_eq(reinterpret_cast<LabelStmt*>(p)->label, name)) continue;
                if (found) {
                    add_parse_error(E_708, name);
                    break;
                }
                found = p;
            }
        }
        if (found) {
            StmtRec& r = st->stmts[found];
            if (!r.placed) r.frames = d;
            frames = c->frame_depth - d;
            return found;
        }
        if (IsA(c->scope_owner[lvl], T_StmtBlock)) d--;
    }
    return nullptr;
}

Node* get_label_loop(Compiler* c, const char* name) {
    CompileState* st = state_of(c);
    for (int lvl = c->scope_depth - 1; lvl >= 0; lvl--) {
        Node* o = c->scope_owner[lvl];
        if (!IsA(o, T_LoopStmt) && !IsA(o, T_ForStmt)) continue;
        if (!name) return o;
        auto it = st->stmts.find(o);
        if (it != st->stmts.end() && pl_name_eq(it->second.label, name)) return o;
    }
    return nullptr;
}

// ---------------------------------------------------------------- types

const char* pl_type_name(TType* t) { return t && t->name ? t->name : ""; }

TType* compile_typenam(Compiler* c, Typenam* tn) {
    if (tn->ttype) return tn->ttype;
    switch (tn->kind) {
    case 0: {
        TType* t = tn->name ? get_type(tn->name) : nullptr;
        if (!t) {
            add_parse_error(ERR_TYPE_NO_EXIST, tn->name ? tn->name : "");
            return nullptr;
        }
        tn->ttype = t;
        return t;
    }
    case 1010: {  // name%TYPE of a variable of the scopes
        if (!tn->name || strchr(tn->name, '.')) {
            add_parse_error(ERR_NO_SUPPORT);  // column and field %TYPE need the catalog walk
            return nullptr;
        }
        PlType v = get_var_dtype(c, tn->name);
        if (!v.type) {
            add_parse_error(E_674, tn->name);
            return nullptr;
        }
        tn->ttype = v.type;
        tn->type_mod = v.prec;
        return v.type;
    }
    default:
        // records, collections, REF CURSOR and %ROWTYPE come with the collection code
        add_parse_error(ERR_NO_SUPPORT);
        return nullptr;
    }
}

bool compile_type_convert(Compiler* c, TType* from, TType* to) {
    if (!from || !to) return false;
    if (from->type_id == TYPE_NULL || to->type_id == TYPE_NULL) return true;
    if (from->type_id > MAX_BUILTIN_TYPE || to->type_id > MAX_BUILTIN_TYPE) return is_same_type(to, from);
    if (from->type_id == to->type_id) return true;
    if (!can_convert(from->type_id, PREC_NONE, to->type_id, PREC_NONE)) return false;
    emit(c, OP_TYPE_CONVERT, from->type_id, PREC_NONE, to->type_id, PREC_NONE);
    return true;
}
