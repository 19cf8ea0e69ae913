// compile_decl.cpp: variable declarations, name lookups over the scope stack, labels and
// loops by name, type names and the conversion instruction.
#include <stdio.h>
#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "nodes/copy.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "pl/compiler/compile_int.h"
#include "pl/compiler/compile_pack.h"
#include "pl/vm/interp.h"
#include "pl/vm/opcodes.h"
#include "catalog/schema_objects/domain.h"
#include "catalog/stored_code/udt.h"
#include "core/base/thd.h"
#include "sql/analyze/anal_types.h"
#include "types/convert.h"

static void compile_init_obj(Compiler* c, int address, TType* obj);
static void compile_init_rec(Compiler* c, int address, TType* rec);

// Slots count up from 0 in each routine: compile_routine resets the counter and gives the
// parameters the first ones. It sizes the frame from the final count, so a variable's slot has to
// be drawn from this counter and not chosen by hand.
int new_slot(Compiler* c) { return state_of(c)->next_slot++; }

// Looks at the innermost level only, so a nested block may declare again a name of an outer block.
// At a routine's own level the parameters count as declarations too.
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

namespace {

// name among the declarations of level d and, for a routine level, its parameters.
bool find_at_level(Compiler* c, int d, const char* name, PlType& r) {
    // There are three outcomes: false when the level does not know the name, true with a type when
    // it is usable, and true with a null type when it was declared but has no resolved type or
    // slot.
    CompileState* st = state_of(c);
    foreach (cell, c->scope_decls[d]) {
        auto* v = static_cast<VarDef*>(lfirst(cell));
        if (!pl_name_eq(v->name, name)) continue;
        auto it = st->slots.find(v);
        r = PlType{};
        // Returning true here stops the outward search, so a use of the name does not silently
        // bind to an outer variable of the same name.
        if (!v->type || it == st->slots.end()) return true;  // declared, but its type failed
        r.type = v->type->ttype;
        r.prec = v->type->type_mod;
        r.addr = it->second;
        r.read_only = v->constant;
        r.not_null = v->not_null;
        return true;
    }
    if (!IsA(c->scope_owner[d], T_ProcDef)) return false;
    foreach (cell, reinterpret_cast<ProcDef*>(c->scope_owner[d])->args) {
        auto* a = static_cast<FuncArg*>(lfirst(cell));
        if (!pl_name_eq(a->name, name)) continue;
        auto it = st->slots.find(a);
        r = PlType{};
        if (!a->type || it == st->slots.end()) return true;
        r.type = a->type->ttype;
        r.prec = a->type->type_mod;
        r.addr = it->second;
        // Bit 2 of the mode makes a parameter assignable: mode 1 gives 1 & 2 = 0 and is read-only,
        // mode 3 gives 2 and can be written.
        r.read_only = (a->mode & 2) == 0;
        return true;
    }
    return false;
}

// The address of a slot of an enclosing routine, which the interpreter finds by searching
// the frames for that routine's number.
int32_t enclosing_addr(Compiler* c, int d, int32_t slot) {
    // The outermost routine has no entry in sub_no and gets 0, the same number compile_routine
    // gives it; add_sub_procedure numbers the nested ones from 1.
    auto it = state_of(c)->sub_no.find(c->scope_owner[d]);
    int32_t no = it == state_of(c)->sub_no.end() ? 0 : it->second;
    // Bit 31 marks the form, the routine number starts at bit 12 and the slot takes the low 12
    // bits, so slots must stay below 4096. Routine 2, slot 5 becomes 0x80002005.
    return int32_t(0x80000000u | (uint32_t(no) << 12) | uint32_t(slot));
}

// A variable of the routines enclosing the sub-procedure whose level is `level`.
PlType get_var_dtype_parent(Compiler* c, const char* name, int level) {
    // Sub-procedures are compiled while the level of the routine that lists them is still open and
    // its own blocks are done, so the levels just below are routine levels. The first level of
    // another kind ends the walk.
    for (int d = level - 1; d >= 0 && IsA(c->scope_owner[d], T_ProcDef); d--) {
        PlType r;
        if (find_at_level(c, d, name, r)) {
            // A declaration whose type failed is returned as it is: it has no slot to encode, but
            // it still ends the search.
            if (r.type) r.addr = enclosing_addr(c, d, r.addr);
            return r;
        }
    }
    return PlType{};
}

}  // namespace

// Set per thread while a package body compiles. Lookups by plain name turn to this package last,
// after the routine's own levels.
__thread PLPackage* pl_body_package = nullptr;
// Must be set for the declarations of "$INIT" to be taken as package variables; otherwise
// compile_vardef gives them ordinary slots.
__thread bool pl_body_init = false;

// The package variable of that name of pl_body_package, as a global address; none: no type.
static PlType get_pack_var_dtype(const char* name) { return pack_var_dtype(pl_body_package, name, -1); }

// The innermost declaration wins. The address form tells where the variable lives: a plain slot
// for the current routine, the form of enclosing_addr for a routine around it, a global address
// for a package variable.
PlType get_var_dtype(Compiler* c, const char* name) {
    for (int d = c->scope_depth - 1; d >= 0; d--) {
        PlType r;
        if (find_at_level(c, d, name, r)) return r;
        if (IsA(c->scope_owner[d], T_ProcDef)) {
            // a sub-procedure sees the declarations of its enclosing routines
            if (state_of(c)->parent.count(c->scope_owner[d]) && d > 0) {
                // Without a type the search goes on to the package's variables, both when no
                // enclosing routine has the name and when the declaration found there failed.
                PlType r = get_var_dtype_parent(c, name, d);
                if (r.type) return r;
            }
            break;  // the walk ends at the routine level
        }
    }
    // then the variables of the package whose body is compiled
    return get_pack_var_dtype(name);
}

// SELF is looked up like any other name, so inside a sub-procedure it can be the parameter of the
// enclosing method, with an enclosing address. Outside an object type's member the result is
// empty.
PlType get_self_dtype(Compiler* c) {
    if (!c->object_type) return PlType{};
    PlType self = get_var_dtype(c, "SELF");
    // a local of that name that is no object of this type is not SELF
    if (!self.type || self.type->type_id != TYPE_OBJECT || self.type->obj_id != c->object_type->type.obj_id)
        return PlType{};
    return self;
}

// Returns the type and address of SELF, not of the attribute; the attribute's position goes to
// *index. That is written only on success, so test the returned type before reading it.
PlType get_self_attr(Compiler* c, const char* name, int* index) {
    if (!c->object_type || !name) return PlType{};
    UdtAttrInfo a = get_member_var_info(c->object_type, name);
    if (a.index < 0) return PlType{};
    PlType self = get_self_dtype(c);
    if (self.type) *index = a.index;
    return self;
}

// Resolves a variable qualified by its routine's name. The innermost open routine of that name
// decides alone: if it lacks the variable, the search does not go on to an outer routine of the
// same name.
PlType get_pproc_var_dtype(Compiler* c, const char* routine, const char* name) {
    for (int d = c->scope_depth - 1; d >= 0; d--) {
        Node* o = c->scope_owner[d];
        if (!IsA(o, T_ProcDef) || !pl_name_eq(reinterpret_cast<ProcDef*>(o)->name, routine)) continue;
        PlType r;
        if (find_at_level(c, d, name, r) && r.type) {
            // The encoded form is used even when the named routine is the current one: slot 3 of
            // the outermost routine becomes 0x80000003.
            r.addr = enclosing_addr(c, d, r.addr);
            return r;
        }
        return PlType{};
    }
    return PlType{};
}

namespace {

// A declaration at the top of a package's "$INIT": one of the package's variables, whose
// initial shape and value "$INIT" gives its global (the empty result for anything else).
PlType pack_init_global(Compiler* c, VarDef* def) {
    ProcDef* r = state_of(c)->routine;
    // Each condition is needed: a declaration in a block inside "$INIT" has a scope depth above 1
    // and stays a local variable with a slot.
    if (!pl_body_init || c->scope_depth != 1 || !r || !r->name || strcmp(r->name, PL_PACK_INIT_NAME) != 0)
        return PlType{};
    return pack_var_dtype(pl_body_package, def->name, -1);
}

}  // namespace

void compile_vardef(Compiler* c, VarDef* def) {
    PlType global = pack_init_global(c, def);
    // A type here means a package variable, which already has its type and address. The name
    // check, the scope entry and the new slot are then skipped, and only the initialisation below
    // is emitted.
    TType* t = global.type;
    int slot = global.addr;
    if (!t) {
        // Must come before add_scope_decl, or the check would find this very declaration.
        if (is_defined_var(c, def->name)) {
            add_parse_error(ERR_VAR_REDEFINED, def->name);
            return;
        }
        // The name enters the scope before its type is resolved, so a failed type still leaves a
        // known name. It also means that x x%TYPE finds the new x, still without a slot, and not
        // an outer one.
        add_scope_decl(c, reinterpret_cast<Node*>(def));
        t = def->type ? compile_typenam(c, def->type) : nullptr;
        if (!t) {
            set_src_pos(def);
            add_parse_error(ERR_VAR_TYPE_BAD, def->name);
            return;
        }
        if (t->type_id == TYPE_REFCUR) {
            t = clone_type(curr_mem(), t);  // every cursor variable has a type of its own
            // The clone has to be written back to the node, since find_at_level reads a variable's
            // type from there.
            def->type->ttype = t;
        }
        slot = new_slot(c);
        // Recorded only once the type is known; a missing entry is how find_at_level tells a
        // failed declaration.
        state_of(c)->slots[def] = slot;
    }
    // Composite variables get their shape before a default value is stored; the element and key
    // type numbers travel as operands. Scalar types need no instruction here.
    switch (t->type_id) {
    case TYPE_RECORD2: compile_init_rec(c, slot, t); break;
    case TYPE_RECORD3:
        if (!global.type) compile_init_rec(c, slot, t);
        break;
    case TYPE_OBJECT:
        // a stored object type: what uses it depends on it
        add_udt_depend_item(c, t, 0);
        compile_init_obj(c, slot, t);
        break;
    case TYPE_NESTTAB: emit(c, OP_INIT_TAB, slot, t->elem_type_id); break;
    case TYPE_ITAB: emit(c, OP_INIT_ITAB, slot, t->elem_type_id, t->key_type_id); break;
    case TYPE_VARRAY: emit(c, OP_INIT_VARRAY, slot, t->limit, t->elem_type_id); break;
    default: break;
    }
    // No default and a literal NULL are treated alike: nothing is stored, and the variable keeps
    // the state it has at this point.
    if (!def->default_expr || IsA(def->default_expr, T_Null) ) return;
    // The statement entry starts here, after the initialising instructions, and covers only the
    // evaluation and store of the default.
    int s = c->code_len;
    PlType target{t, def->type->type_mod, slot, 0, 0};
    if (IsA(def->default_expr, T_ConstExpr)) {
        // A constant is compiled directly as the target type, so unlike an expression it needs no
        // conversion step.
        compile_const_as(c, def->default_expr, target);
    } else {
        PlType v = compile_expr(c, def->default_expr);
        if (!v.type || !compile_type_convert(c, v.type, t)) {
            // An expression without a type gets no second message here; this error is for a value
            // that exists but cannot be converted.
            if (v.type) add_parse_error(ERR_VAR_INIT_TYPE, def->name);
            return;
        }
    }
    // The store does not ask whether the variable is declared constant, because this is where a
    // constant receives its value.
    make_sto_var(c, slot, t->type_id, def->type->type_mod, 0);
    reg_stmt_info(c, s, reinterpret_cast<Node*>(def));
}

static void compile_init_rec(Compiler* c, int address, TType* rec) {
    // For three members with a default only on the second, the code is INIT_REC address 3,
    // LOAD_VAR address, the constant, SET_REC_MEMBER 1. Members without a default add nothing.
    emit(c, OP_INIT_REC, address, rec->n_members);
    for (int i = 0; i < rec->n_members; i++) {
        const TypeMember& m = rec->members[i];
        if (!m.def_expr) continue;
        if (!IsA(m.def_expr, T_ConstExpr)) {
            add_parse_error(ERR_VAR_INIT_NOT_CONST, m.name ? m.name : "");
            // Goes on with the next member, so that one pass reports each default that is not
            // constant.
            continue;
        }
        emit(c, OP_LOAD_VAR, address);
        compile_const_as(c, m.def_expr, PlType{m.type, m.prec, 0, 0, 0});
        emit(c, OP_SET_REC_MEMBER, i);
    }
}

// INIT_OBJECT of an object variable, then its attributes' constant defaults.
static void compile_init_obj(Compiler* c, int address, TType* obj) {
    emit(c, OP_INIT_OBJECT, address, obj->n_members);
    for (int i = 0; i < obj->n_members; i++) {
        const TypeMember& m = obj->members[i];
        if (!m.def_expr) continue;
        emit(c, OP_LOAD_VAR, address);
        compile_const_as(c, m.def_expr, PlType{m.type, m.prec, 0, 0, 0});
        // The value is set by position like a record's, but the attribute's precision goes along
        // as a second operand.
        emit(c, OP_SET_OBJ_MEMBER, i, m.prec);
    }
}

// Gives the compiler a slot of its own that is visible as a read-only variable in the current
// level. There is no check for a duplicate name and no initialising code: the caller must fill the
// returned slot.
int declare_hidden_var(Compiler* c, const char* name, TType* type) {
    auto* tn = reinterpret_cast<Typenam*>(newNode(sizeof(Typenam), T_Typenam));
    tn->ttype = type;
    tn->type_mod = PREC_NONE;
    tn->kind = -1;  // resolved by the compiler itself: listed with type number 0
    auto* v = reinterpret_cast<VarDef*>(newNode(sizeof(VarDef), T_VarDef));
    // Copied so that the caller's string need not outlive the call.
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
    // d follows the frame depth of the level being searched and drops by one for each block left.
    // With a depth of 3 and the label two blocks out, d ends at 1 and frames becomes 2, the number
    // of frames the jump has to leave.
    int d = c->frame_depth;
    for (int lvl = c->scope_depth - 1; lvl >= 0; lvl--) {
        Node* found = nullptr;
        foreach (cell, st->scope_stmts[lvl]) {
            auto* n = static_cast<Node*>(lfirst(cell));
            // a label may carry further labels on its statement: <<a>> <<b>> stmt
            for (Node* p = n; IsA(p, T_LabelStmt); p = stmt_cast<LabelStmt>(p)->stmt) {
                if (!pl_name_eq(stmt_cast<LabelStmt>(p)->label, name)) continue;
                if (found) {
                    // The first label of that name is kept as the target; the break leaves only
                    // the chain of labels on this one statement.
                    add_parse_error(ERR_LABEL_REPEATED, name);
                    break;
                }
                found = p;
            }
        }
        if (found) {
            // Indexing creates the record if the label has none yet, as with a jump that comes
            // before its label. Until the label is placed, the record takes the frame depth of the
            // label's level.
            StmtRec& r = st->stmts[found];
            if (!r.placed) r.frames = d;
            frames = c->frame_depth - d;
            return found;
        }
        // Tested after the level's own statements were searched, so labels at the top of the
        // routine are still found. frames stays unwritten when the result is null.
        if (IsA(c->scope_owner[lvl], T_ProcDef)) break;  // a jump never leaves its routine
        if (IsA(c->scope_owner[lvl], T_StmtBlock)) d--;
    }
    return nullptr;
}

// With a null name the innermost loop is the answer. Otherwise the loop's recorded label is
// compared, so forward_label must have run on the statement before the loop's body compiles.
// Blocks in between are passed over.
Node* get_label_loop(Compiler* c, const char* name) {
    CompileState* st = state_of(c);
    for (int lvl = c->scope_depth - 1; lvl >= 0; lvl--) {
        Node* o = c->scope_owner[lvl];
        if (IsA(o, T_ProcDef)) break;
        if (!IsA(o, T_LoopStmt) && !IsA(o, T_ForStmt)) continue;
        if (!name) return o;
        auto it = st->stmts.find(o);
        if (it != st->stmts.end() && pl_name_eq(it->second.label, name)) return o;
    }
    return nullptr;
}

// ---------------------------------------------------------------- types

const char* pl_type_name(TType* t) { return t && t->name ? t->name : ""; }

namespace {

TType* new_composite(int32_t tag, TypeID id, const char* name) {
    // Zeroed memory leaves the members, element and key fields empty until the caller fills in
    // those its kind uses.
    auto* t = static_cast<TType*>(mc_alloc0(curr_mem(), sizeof(TType)));
    t->tag = tag;
    t->type_id = id;
    t->len = -1;
    t->name = mc_strdup(curr_mem(), name);
    return t;
}

// Stores the result in the node, where compile_typenam finds it on the next call and callers read
// the precision. A failed resolution stores nothing, so it is tried again when asked again.
TType* resolved(Typenam* tn, TType* t, int32_t prec) {
    tn->ttype = t;
    tn->type_mod = prec;
    return t;
}

TType* record_typenam(Compiler* c, Typenam* tn) {
    int n = length(tn->fields);
    TType* t = new_composite(TTYPE_TAG_RECORD, TYPE_RECORD2, "RECORD");
    t->n_members = n;
    // Room for at least one member keeps the pointer valid for an empty field list.
    t->members = static_cast<TypeMember*>(mc_alloc0(curr_mem(), sizeof(TypeMember) * size_t(n > 0 ? n : 1)));
    int i = 0;
    foreach (cell, tn->fields) {
        auto* v = static_cast<VarDef*>(lfirst(cell));
        TypeMember& m = t->members[i++];
        m.name = v->name ? mc_strdup(curr_mem(), v->name) : nullptr;
        // the flags as the SQL analysis records them for record fields
        m.flag1 = v->not_null;
        m.flag2 = v->constant;
        // The type keeps its own copy of the default, which compile_init_rec compiles anew for
        // each variable of the type.
        m.def_expr = v->default_expr ? clone_node(curr_mem(), v->default_expr) : nullptr;
        m.type = v->type ? compile_typenam(c, v->type) : nullptr;
        if (!m.type) return nullptr;  // the field's error is queued; the later ones stay unresolved
        // Read after compile_typenam, which may replace the precision written in the source.
        m.prec = v->type->type_mod;
    }
    return resolved(tn, t, PREC_NONE);
}

TType* collection_typenam(Compiler* c, Typenam* tn) {
    // The element type is resolved first because each kind needs it; its number is also kept
    // beside the pointer for the INIT instructions.
    TType* e = tn->element ? compile_typenam(c, tn->element) : nullptr;
    if (tn->kind == TYPE_VARRAY) {
        if (!e) return nullptr;
        TType* t = new_composite(TTYPE_TAG_VARRAY, TYPE_VARRAY, "VARRAY");
        t->limit = tn->array_limit;
        t->elem_type = e;
        t->elem_type_id = e->type_id;
        t->elem_prec = tn->element->type_mod;
        return resolved(tn, t, PREC_NONE);
    }
    if (tn->kind == TYPE_NESTTAB && !e) {
        add_parse_error(ERR_TYPE_TEMPLATE_NOT_FOUND, tn->element && tn->element->name ? tn->element->name : "");
        return nullptr;
    }
    if (!e) return nullptr;
    // The nested table and the index-by table share this path, so the type number comes from the
    // node; only the latter also needs a key type.
    TType* t = new_composite(TTYPE_TAG_TABLE, tn->kind, "TABLE");
    t->elem_type = e;
    t->elem_type_id = e->type_id;
    t->elem_prec = tn->element->type_mod;
    if (tn->kind == TYPE_ITAB) {
        TType* k = tn->index_type ? compile_typenam(c, tn->index_type) : nullptr;
        if (!k) return nullptr;
        // A key type must have a comparison function, otherwise the declaration is refused.
        if (!k->cmp) {
            add_parse_error(ERR_INDEX_BY_TYPE_NOT_FOUND, tn->index_type->name ? tn->index_type->name : pl_type_name(k));
            return nullptr;
        }
        t->key_type = k;
        t->key_type_id = k->type_id;
    }
    return resolved(tn, t, PREC_NONE);
}

// A dotted name of the catalog (table%ROWTYPE, table.column%TYPE), as SQL resolves it.
TType* catalog_typenam(Typenam* tn) {
    Domain domain;
    TypeResult r = parse_typenam(_curr_thd->db_id, tn, domain);
    return r.type;
}

}  // namespace

TType* get_compiled_udt(Compiler* c, const char* name) {
    foreach (cell, c->type_list) {
        auto* t = static_cast<TType*>(lfirst(cell));
        // Case is ignored here whatever pl_name_eq would do. The range test relies on the order of
        // the type numbers from TYPE_RECORD2 to TYPE_ITAB.
        if (t->name && name && strcasecmp(t->name, name) == 0 &&
            (t->type_id == TYPE_OBJECT || (t->type_id >= TYPE_RECORD2 && t->type_id <= TYPE_ITAB)))
            return t;
    }
    return nullptr;
}

static bool check_type_name_conflict(Compiler* c, const char* name) {
    foreach (cell, c->type_list)
        if (pl_name_eq(static_cast<TType*>(lfirst(cell))->name, name)) return true;
    // A name that get_type knows is refused as well: compile_typenam asks get_type before the
    // unit's own list, so the declared type could not be reached by that name.
    return get_type(name) != nullptr;
}

// Follows a path of fields, elements and attributes, and describes its last part. In the result
// addr is that part's index within its parent, not a variable's address. An empty path or a part
// that does not fit gives no type.
PlType get_final_dtype(TType* type, Ident* path) {
    PlType r;
    for (Ident* part = path; part && type; part = part->next) {
        if (type->type_id == TYPE_RECORD2 || type->type_id == TYPE_RECORD3) {
            FieldDType f = get_field_dtype(type, part->name);
            if (!f.type) return PlType{};
            r = PlType{f.type, f.precision, f.index, 0, 0};
        } else if (type->type_id >= TYPE_VARRAY && type->type_id <= TYPE_ITAB && part->kind == 5) {
            r = PlType{type->elem_type, type->elem_prec, 0, 0, 0};
        } else if (type->type_id == TYPE_OBJECT && part->name && !(part->next && part->next->kind == 5)) {
            // An object's attribute (a member routine call is not a variable's value).
            int i = 0;
            while (i < type->n_members && !pl_name_eq(type->members[i].name, part->name)) i++;
            if (i == type->n_members) return PlType{};
            r = PlType{type->members[i].type, type->members[i].prec, i, 0, 0};
        } else {
            return PlType{};
        }
        type = r.type;
    }
    return r;
}

TType* compile_typenam(Compiler* c, Typenam* tn) {
    // Each node is resolved once; later calls cost nothing and queue no further error.
    if (tn->ttype) return tn->ttype;
    switch (tn->kind) {
    case 0: {
        // The order decides which type a name means: first get_type, then the types declared in
        // this unit, then those of packages.
        TType* t = tn->name ? get_type(tn->name) : nullptr;
        if (!t) {
            foreach (cell, c->type_list) {
                auto* d = static_cast<TType*>(lfirst(cell));
                if (d->name && tn->name && strcasecmp(d->name, tn->name) == 0) {
                    t = d;
                    break;
                }
            }
        }
        if (!t) t = pack_type(c, tn->name);
        if (!t) {
            add_parse_error(ERR_TYPE_NO_EXIST, tn->name ? tn->name : "");
            return nullptr;
        }
        tn->ttype = t;
        // Types beyond the built-in ones carry no precision of their own, so whatever the node
        // held is dropped.
        if (t->type_id > MAX_BUILTIN_TYPE) tn->type_mod = PREC_NONE;
        return t;
    }
    case TYPE_RECORD2: return record_typenam(c, tn);
    case TYPE_VARRAY:
    case TYPE_NESTTAB:
    case TYPE_ITAB: return collection_typenam(c, tn);
    case TYPE_REFCUR: return resolved(tn, new_composite(TTYPE_TAG_CURSOR, TYPE_REFCUR, "REFCUR"), PREC_NONE);
    case 1009: {  // name%ROWTYPE: a cursor of the routine, or a table or view of the catalog
        // Only a name without a dot can be a cursor variable; a dotted one goes straight to the
        // catalog, as does a variable that is no cursor with a row type.
        PlType cur = tn->name && !strchr(tn->name, '.') ? get_var_dtype(c, tn->name) : PlType{};
        if (cur.type && cur.type->type_id == TYPE_CURSOR && cur.type->elem_type) {
            // a record of the cursor's columns that the routine can assign
            TType* row = cur.type->elem_type;
            TType* t = new_composite(TTYPE_TAG_RECORD, TYPE_RECORD2, "CursorRow");
            t->n_members = row->n_members;
            t->members = static_cast<TypeMember*>(
                mc_alloc0(curr_mem(), sizeof(TypeMember) * size_t(row->n_members > 0 ? row->n_members : 1)));
            // Copies the member entries only; names, types and defaults they point to stay shared
            // with the cursor's row type.
            for (int i = 0; i < row->n_members; i++) t->members[i] = row->members[i];
            return resolved(tn, t, PREC_NONE);
        }
        TType* t = catalog_typenam(tn);
        if (!t) add_parse_error(ERR_TYPE_TEMPLATE_NOT_FOUND, tn->name ? tn->name : "");
        return t;
    }
    case 1010: {  // name%TYPE: a variable, a field of one, or a column of the catalog
        const char* name = tn->name ? tn->name : "";
        // Works on a copy because the dots are overwritten below, while the whole name is still
        // needed for the catalog and the error message.
        char* head = mc_strdup(curr_mem(), name);
        char* dot = strchr(head, '.');
        if (dot) *dot = 0;
        PlType v = get_var_dtype(c, head);
        if (v.type && dot) {
            // walk the fields named after the variable
            Ident* path = nullptr;
            Ident** tail = &path;
            // For r.a.b the head is "r" and the path becomes a, then b. The parts point into the
            // copied string, which must live as long as the path.
            for (char* p = dot + 1; p;) {
                char* next = strchr(p, '.');
                if (next) *next++ = 0;
                auto* part = reinterpret_cast<Ident*>(newNode(sizeof(Ident), T_Ident));
                part->name = p;
                *tail = part;
                tail = &part->next;
                p = next;
            }
            // A variable hides the catalog: if the field is missing, the type comes back empty and
            // the error below follows, without trying a table of that name.
            v = get_final_dtype(v.type, path);
        } else if (!v.type && dot) {
            TType* t = catalog_typenam(tn);
            if (t) return t;
        }
        if (!v.type) {
            add_parse_error(ERR_TYPE_TEMPLATE_NOT_FOUND, name);
            return nullptr;
        }
        return resolved(tn, v.type, v.prec);
    }
    default: return nullptr;
    }
}

// Returns null on failure. The new type is appended only after its definition is compiled, so the
// definition does not find itself in the list. A null mem means the current memory context.
TType* compile_typedef(Compiler* c, TypeDef* def, MemCtx* mem) {
    if (check_type_name_conflict(c, def->name)) {
        add_parse_error(ERR_BAD_TYPE_NAME, def->name ? def->name : "");
        return nullptr;
    }
    TType* t = def->type ? compile_typenam(c, def->type) : nullptr;
    if (!t) return nullptr;
    MemCtx* m = mem ? mem : curr_mem();
    // The name is changed below, so it must be done on a copy and not on the type the definition
    // refers to.
    TType* copy = clone_type(m, t);
    if (copy == t) {  // a shared built-in: the declared name needs a descriptor of its own
        copy = static_cast<TType*>(mc_alloc(m, sizeof(TType)));
        *copy = *t;
        copy->shared = 0;
    }
    copy->name = mc_strdup(m, def->name);
    c->type_list = lappend(c->type_list, copy);
    return copy;
}

// Makes the value just compiled usable as type to, so call it right after the value's code. False
// means that nothing was emitted and no error queued; the caller reports it, as compile_vardef
// does.
bool compile_type_convert(Compiler* c, TType* from, TType* to) {
    if (!from || !to) return false;
    if (from->type_id == TYPE_NULL || to->type_id == TYPE_NULL) return true;
    // Between composite types there is no conversion instruction: either they are the same type or
    // the assignment fails.
    if (from->type_id > MAX_BUILTIN_TYPE || to->type_id > MAX_BUILTIN_TYPE) return is_same_type(to, from);
    // Equal type numbers need no instruction even if the precisions differ; compile_vardef hands
    // the declared precision to the store instead.
    if (from->type_id == to->type_id) return true;
    if (!can_convert(from->type_id, PREC_NONE, to->type_id, PREC_NONE)) return false;
    emit(c, OP_TYPE_CONVERT, from->type_id, PREC_NONE, to->type_id, PREC_NONE);
    return true;
}
