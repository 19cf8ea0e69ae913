// compile_expr.cpp: expressions into value-stack code (operators, constants, identifiers,
// IN, BETWEEN, CAST, NVL, CASE, LEAST and GREATEST), the trial compile that only types an
// expression, and constants converted at compile time.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "catalog/schema_objects/domain.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "nodes/copy.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "nodes/sql_text.h"
#include "nodes/tree_depth.h"
#include "pl/compiler/compile_int.h"
#include "pl/compiler/compile_pack.h"
#include "pl/compiler/trig_compile.h"
#include "pl/vm/opcodes.h"
#include "sql/analyze/analyze.h"
#include "sql/stored/plan_auth.h"
#include "sql/plan/plan_expr.h"
#include "types/composite/composite.h"
#include "types/convert.h"
#include "types/lob/lob.h"
#include "types/registry.h"

// Renders a parse node as text for an error message. A failure while rendering must not replace
// the error being reported, so the exception is swallowed, the error record is cleared and an
// empty text comes back. The result is not null, even for a null node.
const char* node_text(Node* node) {
    if (!node) return "";
    try {
        char* s = strof(node);
        return s ? s : "";
    } catch (OMEx&) {
        clear_error_record();
        return "";
    }
}

namespace {

// Builds the type of a value that exists on the value stack rather than in a variable: type and
// precision are set and no variable address is given. Throughout these functions a PlType whose
// type is null means that compilation of the expression failed.
PlType typed(TType* t, int32_t prec = PREC_NONE) {
    PlType r;
    r.type = t;
    r.prec = prec;
    return r;
}

// Looks at the node's own tag and nothing beneath it. A minus sign over a literal is an operator
// node, so it does not count as a constant here and is handled by compile_unary.
bool is_const(Node* n) { return IsA(n, T_ConstExpr); }

// The SQL analysis abandons a statement silently (level 0, number 0) while it sees a
// nested trial compile (pl_trial_level 2 or more).
bool is_silent_abandon(const OMEx& e) { return e.level == ERR_LVL_RETHROW && e.number == NO_ERR; }

// Queues a raised error of level up to 3 as a compile error; others pass on.
void queue_raised(const OMEx& e) {
    // The bare throw passes on the exception currently being handled, so this function may be
    // called from inside a catch block only.
    if (e.level > ERR_LVL_ERROR) throw;
    Thd* t = _curr_thd;
    // These three errors are queued under their own number. The rest are wrapped in one general
    // error carrying the thread's error text, which has to be read before clear_error_record runs
    // below.
    if (e.number == ERR_DATA_LEN || e.number == ERR_DATA_FORMAT || e.number == ERR_CONST_ERR) add_parse_error(e.number);
    else add_parse_error(ERR_INNER_ERROR_TEXT, t->err_text);
    clear_error_record();
}

// ---------------------------------------------------------------- constants

void emit_i64(Compiler* c, uint32_t op, int64_t v) { emit_wide(c, op, uint64_t(v)); }

// Pushes an analysed value of type t.
bool emit_value(Compiler* c, TType* t, const OMVar* v) {
    // A NULL needs no typed constant: one instruction serves whatever type t is. The test comes
    // first because the cases below read the value's bytes directly.
    if (var_is_null(v)) {
        emit(c, OP_CONST_NULL);
        return true;
    }
    const void* d = var_data(v);
    int len = int(var_len(v));
    switch (t->type_id) {
    // The byte is sign-extended on its way to the code word, so a stored 0xFF is emitted as -1 and
    // not as 255.
    case TYPE_BOOL: emit(c, OP_CONST_BOOL, int32_t(int8_t(v->val.b[0]))); return true;
    case TYPE_I1: emit(c, OP_CONST_I1, int32_t(*static_cast<const int8_t*>(d))); return true;
    case TYPE_I2: emit(c, OP_CONST_I2, int32_t(*static_cast<const int16_t*>(d))); return true;
    // Dates, times and the shorter group of interval types are held as a 32-bit integer, so they
    // share the INTEGER constant instruction. The instruction does not record which of these types
    // it was; that is known from the PlType the compiler carries along.
    case TYPE_I4:
    case TYPE_DATE:
    case TYPE_TIME:
    case TYPE_Y ... TYPE_MI: emit(c, OP_CONST_I, *static_cast<const int32_t*>(d)); return true;
    case TYPE_I8:
    case TYPE_DT:
    case TYPE_D2S ... TYPE_S: emit_i64(c, OP_CONST_L, *static_cast<const int64_t*>(d)); return true;
    case TYPE_NUM: emit(c, OP_CONST_N, make_const_num(c, d, len)); return true;
    // The code word holds the bit pattern of the float, not its value converted to an integer: 1.0
    // is emitted as 0x3F800000. TYPE_R8 below does the same with 64 bits over a wide operand.
    case TYPE_R4: {
        int32_t w;
        memcpy(&w, d, 4);
        emit(c, OP_CONST_F, w);
        return true;
    }
    case TYPE_R8: {
        uint64_t w;
        memcpy(&w, d, 8);
        emit_wide(c, OP_CONST_D, w);
        return true;
    }
    case TYPE_TIMEZ:
    case TYPE_DTZ:
    case TYPE_CHAR: emit(c, OP_CONST_STR, make_const_str(c, static_cast<const char*>(d), len)); return true;
    case TYPE_CLOB: {
        // an analysed CLOB is a descriptor cell: the data area keeps the text it names,
        // never the descriptor's own bytes
        OMVar text{};
        load_lob_data(lob_desc(v), &text);
        emit(c, OP_CONST_CLOB, make_const_str(c, static_cast<const char*>(var_data(&text)), int(var_len(&text))));
        // The loaded text may be released only here, after make_const_str has taken it into the
        // constant area.
        var_clear(&text);
        return true;
    }
    case TYPE_GUID: emit(c, OP_CONST_GUID, make_const_str(c, static_cast<const char*>(d), len)); return true;
    // False means that nothing was emitted. The caller decides what that means for it;
    // compile_const_as turns it into a queued error.
    default: return false;
    }
}

// The literal analysed as SQL analyses it; null after a queued error.
ExprConst* analyse_const(Node* node) {
    try {
        Expr* e = parse_const(nullptr, node);
        return IsA(e, NodeTag(222)) ? static_cast<ExprConst*>(e) : nullptr;
    } catch (OMEx& e) {
        queue_raised(e);
        return nullptr;
    }
}

// The literal cast to t while compiling; null after a queued error (303 when the cast
// does not fold to a constant).
const OMVar* folded_cast(ExprConst* e, TType* t, int precision) {
    // On success the pointer leads into the cast's own node rather than to a copy, so it is usable
    // for as long as that node is. The precision reaches the cast unchanged, PREC_NONE meaning
    // that none is applied.
    try {
        Expr* cast = make_expr_cast(e, t, precision);
        if (IsA(cast, NodeTag(222))) return &static_cast<ExprConst*>(cast)->value;
        add_parse_error(ERR_CONST_ERR);
    } catch (OMEx& x) {
        queue_raised(x);
    }
    return nullptr;
}

// A literal for a CLOB target: the text of a string or of an integer or floating-point
// literal becomes a CLOB constant of that text; a NUMERIC, date or interval literal is
// no CLOB constant (303).
void compile_clob_const(Compiler* c, ExprConst* e) {
    TypeID from = e->type->type_id;
    bool texty = from == TYPE_CHAR || from == TYPE_CLOB || (from >= TYPE_I1 && from <= TYPE_I8) || from == TYPE_R4 ||
                 from == TYPE_R8;
    if (!texty) {
        add_parse_error(ERR_CONST_ERR);
        return;
    }
    // The type test above comes before this one, so a typed NULL of an unsuitable type is still
    // refused, while one of a suitable type becomes a plain NULL.
    if (var_is_null(&e->value)) {
        emit(c, OP_CONST_NULL);
        return;
    }
    // A value that is already a CLOB holds a descriptor, not text. It goes through emit_value,
    // which loads the text first; passing var_data straight to make_const_str, as is done for
    // strings below, would store the descriptor.
    if (from == TYPE_CLOB) {
        (void)emit_value(c, e->type, &e->value);
        return;
    }
    // A string is used as it stands. A number is first cast to text at compile time, so the
    // literal 42 ends up as a CLOB constant of the two characters 42.
    const OMVar* v = from == TYPE_CHAR ? &e->value : folded_cast(e, SysTypeChar, PREC_NONE);
    if (!v) return;
    emit(c, OP_CONST_CLOB, make_const_str(c, static_cast<const char*>(var_data(v)), int(var_len(v))));
}

}  // namespace

static PlType compile_const(Compiler* c, Node* node) {
    // Plain NULL, boolean, integer and string literals are emitted directly, without the cost of
    // SQL analysis. A literal with a type name in front, and kinds not listed in the switch such
    // as T_Numeric, break out to analyse_const below, and the type then comes from the analysed
    // value.
    auto* k = reinterpret_cast<ConstExpr*>(node);
    switch (k->value_kind) {
    case T_Null: emit(c, OP_CONST_NULL); return typed(SysTypeNull);
    case T_Boolean:
        if (!k->type_name) {
            emit(c, OP_CONST_BOOL, int32_t(int8_t(k->value.bval)));
            return typed(SysTypeBool);
        }
        break;
    case T_Integer:
        if (!k->type_name) {
            emit(c, OP_CONST_I, k->value.ival);
            return typed(SysTypeI4);
        }
        break;
    case T_String:
        if (!k->type_name) {
            if (!k->value.str) emit(c, OP_CONST_NULL);
            else emit(c, OP_CONST_STR, make_const_str(c, k->value.str, int(strlen(k->value.str))));
            return typed(SysTypeChar);
        }
        break;
    default: break;
    }
    ExprConst* e = analyse_const(node);
    if (!e) return PlType{};
    if (e->type->type_id == TYPE_R4 || !emit_value(c, e->type, &e->value)) return PlType{};
    return typed(e->type);
}

void compile_const_as(Compiler* c, Node* node, const PlType& target) {
    // Emits a literal already converted to the target type, so no conversion instruction runs
    // later. There is no return value: a failure shows only as a queued error, and in that case
    // nothing has been pushed. The special cases come first because their rules differ from those
    // of the general SQL cast at the end.
    auto* k = reinterpret_cast<ConstExpr*>(node);
    if (k->value_kind == T_Null || !target.type) {
        emit(c, OP_CONST_NULL);
        return;
    }
    TypeID to = target.type->type_id;
    // This test must stay ahead of the next one. The next one has an open upper end (33 and
    // above), so it would also catch these type numbers and report them with the other error.
    if (to > 47) {
        add_parse_error(ERR_CONST_TO_COMPOSITE, pl_type_name(target.type));
        return;
    }
    if (to == 0 || to == 1 || to == 28 || to == 31 || to >= 33) {
        add_parse_error(ERR_CONST_TYPE_UNSUPPORTED, pl_type_name(target.type));
        return;
    }
    // a numeric text for an integer target is rounded down, as the compiler always did
    if (k->value_kind == T_Numeric && !k->type_name && (to == TYPE_I1 || to == TYPE_I2 || to == TYPE_I4)) {
        double v = floor(strtod(k->value.str, nullptr));
        // The range is checked after rounding down, so for TYPE_I1 127.9 becomes 127 and passes,
        // while -128.5 becomes -129 and is refused. The check has to precede the cast below,
        // because converting a double outside the int32_t range is undefined in C++. Its negated
        // form also refuses a NaN.
        double lo = to == TYPE_I1 ? -128.0 : to == TYPE_I2 ? -32768.0 : -2147483648.0;
        double hi = to == TYPE_I1 ? 127.0 : to == TYPE_I2 ? 32767.0 : 2147483647.0;
        if (!(v >= lo && v <= hi)) {
            add_parse_error(ERR_DATA_LEN);
            return;
        }
        emit(c, OP_CONST_I, int32_t(v));
        return;
    }
    if (k->value_kind == T_Integer && !k->type_name && to == TYPE_BOOL) {
        // Integers from -1 to 1 are accepted for a boolean and emitted unchanged; 2, for example,
        // is refused rather than treated as true.
        if (k->value.ival < -1 || k->value.ival > 1) {
            add_parse_error(ERR_CONST_ERR);
            return;
        }
        emit(c, OP_CONST_BOOL, k->value.ival);
        return;
    }
    if (k->value_kind == T_String && !k->type_name && to == TYPE_BOOL) {
        const char* s = k->value.str ? k->value.str : "";
        // The whole text is compared without regard to case and without trimming, so 't' and
        // 'True' are accepted but ' true' is not. The four words of the second test all yield 0.
        // The boolean constant is made here, without a call to the SQL analysis.
        if (!strcasecmp(s, "TRUE") || !strcasecmp(s, "T")) emit(c, OP_CONST_BOOL, 1);
        else if (!strcasecmp(s, "FALSE") || !strcasecmp(s, "F") || !strcasecmp(s, "UNKNOW") || !strcasecmp(s, "U"))
            emit(c, OP_CONST_BOOL, 0);
        else add_parse_error(ERR_CONST_ERR);
        return;
    }
    ExprConst* e = analyse_const(node);
    if (!e) return;
    if (e->type->type_id == TYPE_BOOL && to != TYPE_BOOL) {
        add_parse_error(ERR_CONST_ERR);
        return;
    }
    if (to == TYPE_CLOB) {
        compile_clob_const(c, e);
        return;
    }
    // Precision is passed on for NUMERIC and interval targets only. For other targets, such as
    // TYPE_CHAR, the literal is cast without one, so a declared length is not applied to it at
    // this point.
    int32_t prec = to == TYPE_NUM || (to >= TYPE_Y && to <= TYPE_S) ? target.prec : PREC_NONE;
    const OMVar* v = &e->value;
    if (e->type->type_id != to) {
        v = folded_cast(e, target.type, prec);
        // folded_cast has already queued the error when it returns null.
        if (!v) return;
    } else if (to == TYPE_NUM && prec > 0) {
        // Equal type numbers say nothing about precision, so a NUMERIC literal is still cast when
        // the target declares one. Unlike folded_cast, a cast that does not fold is no error here:
        // v goes on pointing at the literal's own value.
        try {
            Expr* cast = make_expr_cast(e, target.type, prec);
            if (IsA(cast, NodeTag(222))) v = &static_cast<ExprConst*>(cast)->value;
        } catch (OMEx& x) {
            queue_raised(x);
            return;
        }
    }
    if (!emit_value(c, target.type, v)) add_parse_error(ERR_CONST_ERR);
}

// ---------------------------------------------------------------- identifiers

PlType compile_ident(Compiler* c, Node* node) {
    // Resolves a name by trying its possible meanings in a fixed order, and the first match wins:
    // a visible variable, a variable of an enclosing routine, an attribute of SELF, a call, a
    // sequence value, a package variable. Reordering these steps would change which object a name
    // denotes when several share it. The value is left on the stack and its type is returned.
    auto* id = reinterpret_cast<Ident*>(node);
    if (id->kind == 6 && !trig_row_ref(id)) return compile_request_param(c, id);
    if (id->kind == 5) {
        add_parse_error(ERR_NO_SUPPORT);  // a name cannot begin with an argument list
        return PlType{};
    }
    PlType v = get_var_dtype(c, id->name);
    if (v.type) {
        // Inside a trigger, reading a record variable is reported to the trigger compiler before
        // the load is emitted. The identifier is passed whole, so the parts after the first are
        // visible there too.
        if (c->in_trigger && pl_is_record(v.type)) trig_mark_row_read(id);
        // The whole variable is pushed first. If more parts follow, compile_member emits
        // instructions that work on that pushed value, one part after the other.
        emit(c, OP_LOAD_VAR, v.addr);
        if (!id->next) return v;
        return compile_member(c, id, v.type);
    }
    if (id->kind == 2) {
        add_parse_error(ERR_BAD_PARAM_VARIABLE, node_text(node));
        return PlType{};
    }
    // routine.variable inside a sub-procedure names a variable of an enclosing routine
    ProcDef* r = state_of(c)->routine;
    // This applies only to a two-part name whose second part is no argument list, and only while
    // the current routine has an entry in the parent map. A prefix equal to the current routine's
    // own name is left out of this lookup.
    if (id->next && id->next->name && id->next->kind != 5 && r && state_of(c)->parent.count(r) &&
        !pl_name_eq(r->name, id->name)) {
        PlType p = get_pproc_var_dtype(c, id->name, id->next->name);
        if (p.type) {
            emit(c, OP_LOAD_VAR, p.addr);
            // Two parts, the routine and its variable, have been used up, so the member chain
            // continues from id->next and not from id.
            if (!id->next->next) return p;
            return compile_member(c, id->next, p.type);
        }
    }
    // inside a member routine a bare attribute name reads SELF's attribute
    int index = -1;
    // get_self_attr yields the type and address of SELF, not of the attribute, and sets index to
    // the attribute's position. That is why SELF is loaded first and the attribute is then taken
    // from it, with the type and precision read from the member entry.
    if (PlType self = get_self_attr(c, id->name, &index); self.type) {
        const TypeMember& m = self.type->members[index];
        emit(c, OP_LOAD_VAR, self.addr);
        compile_get_udt_member(c, m.type, TYPE_OBJECT, index);
        if (!id->next) return typed(m.type, m.prec);
        return compile_member(c, id, m.type);
    }
    // For these three helpers the boolean alone tells whether the name was theirs. A result
    // without a type is returned as it is, so the later candidates are not tried and no second
    // error about an undefined variable is queued here.
    if (PlType call; compile_call_ident(c, id, call, true)) return call;
    if (PlType seq; compile_seq_value(c, id, seq)) return seq;
    if (PlType g; compile_pack_var_ident(c, id, g)) return g;
    // A name with further parts or arguments is reported by its full text, since the first part
    // alone would not show what failed. A bare name is reported as an undefined variable.
    if (id->next || id->args) {
        add_parse_error(ERR_EXPR_ERR, node_text(node));
        return PlType{};
    }
    add_parse_error(ERR_VAR_UNDEFINED, id->name ? id->name : "");
    return PlType{};
}

void compile_get_udt_member(Compiler* c, TType* member, int container, int index) {
    // Emits the read of one member out of the container already on the stack. The index matters
    // for records and objects only, where it goes into the instruction; the instructions for
    // VARRAY, nested table and index-by table carry no element position. Containers of any other
    // type queue an error and emit nothing.
    if (member && member->type_id == TYPE_ITAB) {
        // an index-by table inside a container is reached through a reference to it, so
        // that it is made on first use
        switch (container) {
        case TYPE_RECORD2:
        case TYPE_RECORD3: emit(c, OP_GET_REC_MEMBER_PTR, index); break;
        case TYPE_OBJECT: emit(c, OP_GET_OBJ_MEMBER_PTR, index); break;
        case TYPE_VARRAY: emit(c, OP_GET_VARRAY_MEMBER_PTR); break;
        case TYPE_NESTTAB: emit(c, OP_GET_TAB_MEMBER_PTR); break;
        case TYPE_ITAB: emit(c, OP_GET_ITAB_MEMBER_PTR); break;
        default: add_parse_error(ERR_BAD_PL_EXPR); return;
        }
        // The pointer to the member is on the stack at this point. It is turned into a reference,
        // and the last instruction receives the element and key types, which describe the table to
        // be made if there is none yet.
        emit(c, OP_L_REF0);
        emit(c, OP_GET_UDT_ITAB_MEMBER, member->elem_type_id, member->key_type_id);
        return;
    }
    switch (container) {
    case TYPE_OBJECT: emit(c, OP_GET_OBJ_MEMBER, index); return;
    case TYPE_RECORD2:
    case TYPE_RECORD3: emit(c, OP_GET_REC_MEMBER, index); return;
    case TYPE_VARRAY: emit(c, OP_GET_VARRAY_MEMBER); return;
    case TYPE_NESTTAB: emit(c, OP_GET_TAB_MEMBER); return;
    case TYPE_ITAB:
        // composite elements are made on first read, so t(k).f := x and t(k).EXTEND work
        switch (member ? member->type_id : 0) {
        case TYPE_RECORD2:
        case TYPE_RECORD3: emit(c, OP_GET_ITAB_REC_MEMBER, member->n_members); return;
        case TYPE_OBJECT: emit(c, OP_GET_ITAB_OBJ_MEMBER, member->n_members); return;
        case TYPE_VARRAY: emit(c, OP_GET_ITAB_VARRAY_MEMBER, member->limit, member->elem_type_id); return;
        case TYPE_NESTTAB: emit(c, OP_GET_ITAB_TAB_MEMBER, member->elem_type_id); return;
        default: emit(c, OP_GET_ITAB_MEMBER); return;
        }
    default: add_parse_error(ERR_BAD_PL_EXPR); return;
    }
}

PlType compile_member(Compiler* c, Ident* part, TType* type) {
    // Walks a dotted name whose first part is already on the stack; part is that loaded piece and
    // reading starts at part->next. For r.a.b the first round takes a out of r and makes its type
    // current, and the second takes b out of a. The result type is that of the last part.
    PlType cur{type, PREC_NONE, 0, 0, 0};
    for (Ident *cont = part, *p = part->next; p; cont = p, p = p->next) {
        TType* t = cur.type;
        // c.col of a declared cursor reads the column of its current row
        if (t && t->type_id == TYPE_CURSOR && t->elem_type) t = t->elem_type;
        // Objects and collections take over the rest of the chain, starting at cont, whose next is
        // the part still to be read. The loop therefore ends here with their result; only records
        // are stepped through in this function.
        switch (t ? t->type_id : 0) {
        case TYPE_OBJECT: return compile_obj_member(c, cont, t);
        case TYPE_VARRAY: return compile_varr_member(c, cont, t);
        case TYPE_NESTTAB: return compile_tab_member(c, cont, t);
        case TYPE_ITAB: return compile_itab_member(c, cont, t);
        default: break;
        }
        if (!t || (t->type_id != TYPE_RECORD2 && t->type_id != TYPE_RECORD3)) {
            add_parse_error(ERR_EXPR_ERR, node_text(reinterpret_cast<Node*>(part)));
            return PlType{};
        }
        if (t->n_members == 0) {
            add_parse_error(ERR_RECORD_NO_FIELDS, pl_type_name(t));
            return PlType{};
        }
        FieldDType f = p->name ? get_field_dtype(t, p->name) : FieldDType{0, nullptr, 0};
        if (!f.type) {
            add_parse_error(ERR_RECORD_NO_FIELD, pl_type_name(t), p->name ? p->name : "");
            return PlType{};
        }
        // a cursor row holds its cursor: the column is fetched from the current row
        if (t->type_id == TYPE_RECORD3) emit(c, OP_FETCH, f.index, f.type->type_id, f.precision);
        else compile_get_udt_member(c, f.type, t->type_id, f.index);
        // Only type and precision carry over. The remaining fields are zeroed because the value is
        // now a piece on the stack and no longer the variable it came from.
        cur = PlType{f.type, f.precision, 0, 0, 0};
    }
    return cur;
}

static PlType compile_ident_attr(Compiler* c, Node* node) {
    auto* a = reinterpret_cast<CursorAttr*>(node);
    const char* name = a->cursor && a->cursor->name ? a->cursor->name : "";
    const char* attr = a->attribute ? a->attribute : "";
    // An unknown attribute leaves code at -1, but the error waits until the name has been
    // resolved. An unknown cursor name is thus reported as an undefined variable, whatever its
    // attribute says.
    int code = -1;
    static const struct {
        const char* word;
        int code;
    } words[] = {{"FOUND", 0}, {"NOFOUND", 1}, {"NOTFOUND", 1}, {"ISOPEN", 2}, {"ROWCOUNT", 3}};
    for (const auto& w : words)
        if (pl_name_eq(attr, w.word)) code = w.code;
    // a package's cursor is named with its package: pkg.c%ISOPEN
    PlType v = a->cursor && a->cursor->next ? cursor_var_dtype(c, ident_dotted(a->cursor))
                                            : get_var_dtype(c, name);
    // Variables are looked up before the word SQL is considered, so a cursor variable with that
    // name would take precedence. The cursor is not loaded on the stack: the instruction receives
    // its address and the attribute code.
    if (v.type && (v.type->type_id == TYPE_REFCUR || v.type->type_id == TYPE_CURSOR)) {
        if (code < 0) {
            add_parse_error(ERR_CURSOR_NO_ATTRIBUTE, name, attr);
            return PlType{};
        }
        emit(c, OP_GET_CUR_ATTR, v.addr, code);
    } else if (pl_name_eq(name, "SQL")) {
        if (code < 0) {
            add_parse_error(ERR_SQL_NO_ATTRIBUTE, attr);
            return PlType{};
        }
        emit(c, OP_GET_SQL_ATTR, code);
    } else {
        add_parse_error(ERR_VAR_UNDEFINED, name);
        return PlType{};
    }
    // ROWCOUNT, code 3, is a number; the other attributes are truth values.
    return typed(code == 3 ? SysTypeI4 : SysTypeBool);
}

// ---------------------------------------------------------------- operators

namespace {

// Types fall into one group when the same instructions can work on their stored form, such as DATE
// and INTEGER as 32-bit integers. Types that group_of does not list, TYPE_I1 and TYPE_I2 among
// them, get G_NONE, for which no instruction is picked.
enum Group { G_NONE, G_I, G_L, G_N, G_F, G_D, G_S };

Group group_of(TypeID id) {
    switch (id) {
    case TYPE_I4:
    case TYPE_DATE:
    case TYPE_TIME:
    case TYPE_Y ... TYPE_MI: return G_I;
    case TYPE_I8:
    case TYPE_DT:
    case TYPE_D2S ... TYPE_S: return G_L;
    case TYPE_NUM: return G_N;
    case TYPE_R4: return G_F;
    case TYPE_R8: return G_D;
    case TYPE_CHAR: return G_S;
    default: return G_NONE;
    }
}

// The value-stack instruction of a binary operator over the common type, 0 when the
// operator goes through the built-in operator table.
uint32_t oper_instruction(const char* op, TypeID id, bool& comparison) {
    comparison = false;
    Group g = group_of(id);
    auto pick = [&](uint32_t base_i, uint32_t base_l, uint32_t base_n, uint32_t base_f, uint32_t base_d,
                    uint32_t base_s) -> uint32_t {
        switch (g) {
        case G_I: return base_i;
        case G_L: return base_l;
        case G_N: return base_n;
        case G_F: return base_f;
        case G_D: return base_d;
        case G_S: return base_s;
        default: return 0;
        }
    };
    // Sharing a group is enough for comparing but not for arithmetic. A common type of DATE gives
    // OP_CMPLI for "<", yet for "+" it gives 0, so that the operator table decides what adding
    // means instead of the raw integers being summed. Integers and intervals do use the direct
    // instructions.
    bool arith_il = id == TYPE_I4 || id == TYPE_I8 || (id >= TYPE_Y && id <= TYPE_S);
    bool muldiv = id >= TYPE_I4 && id <= TYPE_R8;
    if (!strcmp(op, "+")) {
        if ((g == G_I || g == G_L) && !arith_il) return 0;
        return pick(OP_ADD_I, OP_ADD_L, OP_ADD_N, OP_ADD_F, OP_ADD_D, OP_ADD_STR);
    }
    if (!strcmp(op, "-")) {
        if ((g == G_I || g == G_L) && !arith_il) return 0;
        return pick(OP_SUB_I, OP_SUB_L, OP_SUB_N, OP_SUB_F, OP_SUB_D, 0);
    }
    if (!strcmp(op, "*")) return muldiv ? pick(OP_MUL_I, OP_MUL_L, OP_MUL_N, OP_MUL_F, OP_MUL_D, 0) : 0;
    // No division instruction exists here for the integer groups or for R4. compile_oper prepares
    // for this by changing the common type to R8 unless it is NUMERIC.
    if (!strcmp(op, "/")) return muldiv ? pick(0, 0, OP_DIV_N, 0, OP_DIV_D, 0) : 0;
    if (!strcmp(op, "%")) return id == TYPE_I4 ? uint32_t(OP_MOD_I) : id == TYPE_I8 ? uint32_t(OP_MOD_L) : 0u;
    static const struct {
        const char* op;
        uint32_t i, l, n, f, d, s;
    } cmps[] = {
        {">", OP_CMPGI, OP_CMPGL, OP_CMPGN, OP_CMPGF, OP_CMPGD, OP_CMPGS},
        {"<", OP_CMPLI, OP_CMPLL, OP_CMPLN, OP_CMPLF, OP_CMPLD, OP_CMPLS},
        {"=", OP_CMPEI, OP_CMPEL, OP_CMPEN, OP_CMPEF, OP_CMPED, OP_CMPES},
        {"<>", OP_CMPNEI, OP_CMPNEL, OP_CMPNEN, OP_CMPNEF, OP_CMPNED, OP_CMPNES},
        {">=", OP_CMPGEI, OP_CMPGEL, OP_CMPGEN, OP_CMPGEF, OP_CMPGED, OP_CMPGES},
        {"<=", OP_CMPLEI, OP_CMPLEL, OP_CMPLEN, OP_CMPLEF, OP_CMPLED, OP_CMPLES},
    };
    for (const auto& r : cmps) {
        if (strcmp(op, r.op)) continue;
        // This is set even when no instruction fits the type and 0 is returned, so the caller must
        // look at the instruction first and use the flag only if it is not 0.
        comparison = true;
        return pick(r.i, r.l, r.n, r.f, r.d, r.s);
    }
    return 0;
}

// Compiles operand n (already typed as t) converted to the target type: a constant at
// compile time, anything else with a conversion instruction.
bool compile_operand_as(Compiler* c, Node* n, const PlType& t, const PlType& target) {
    // For a constant the result is true even if the conversion queued an error, since
    // compile_const_as reports only through the queue. False is returned only for an operand that
    // is not a constant.
    if (is_const(n)) {
        compile_const_as(c, n, target);
        return true;
    }
    // The conversion instruction is appended right after the operand's own code. For that reason
    // the target type has to be known before the operand is compiled, and callers obtain it
    // beforehand through get_expr_dtype.
    PlType r = compile_expr(c, n);
    if (!r.type) return false;
    if (!compile_type_convert(c, t.type, target.type)) {
        add_parse_error(ERR_TYPE_CONVER, pl_type_name(t.type), pl_type_name(target.type));
        return false;
    }
    return true;
}

PlType compile_concat(Compiler* c, OperExpr* o) {
    PlType ch = typed(SysTypeChar);
    // Both sides are turned into text independently, so no common type is needed: 1 || 'a' pushes
    // the constants '1' and 'a'. Left is compiled before right, because OP_ADD_STR joins the two
    // values in the order in which they were pushed.
    for (Node* n : {o->left, o->right}) {
        if (is_const(n)) {
            compile_const_as(c, n, ch);
            continue;
        }
        PlType r = compile_expr(c, n);
        if (!r.type) return r;
        if (!compile_type_convert(c, r.type, SysTypeChar)) {
            add_parse_error(ERR_TYPE_CONVER, pl_type_name(r.type), pl_type_name(SysTypeChar));
            return PlType{};
        }
    }
    emit(c, OP_ADD_STR);
    return ch;
}

PlType compile_unary(Compiler* c, OperExpr* o) {
    if (!strcmp(o->op, "+")) return compile_expr(c, o->right);
    if (strcmp(o->op, "-") != 0) {
        add_parse_error(ERR_BAD_PL_EXPR);
        return PlType{};
    }
    if (is_const(o->right)) {
        // The literal is negated in a copy because the same tree is compiled more than once, first
        // in a trial by get_expr_dtype and then for real. Changing it in place would turn 5 into
        // -5 on the first pass and back into 5 on the second.
        auto* k = reinterpret_cast<ConstExpr*>(clone_node(curr_mem(), o->right));
        // INT32_MIN has no positive counterpart in 32 bits, so it takes the text route below. Its
        // text "-2147483648" loses the sign, and the result is the NUMERIC literal 2147483648.
        if (k->value_kind == T_Integer && k->value.ival != INT32_MIN) {
            k->value.ival = -k->value.ival;
        } else if (k->value_kind == T_Numeric || k->value_kind == T_Integer) {
            char buf[24];
            const char* text = k->value_kind == T_Integer ? (snprintf(buf, sizeof buf, "%d", k->value.ival), buf)
                                                           : k->value.str;
            size_t n = strlen(text);
            // Room for a sign, the n characters and the terminator. When the text already starts
            // with a minus, copying n bytes from its second character includes the terminator;
            // otherwise n + 1 bytes are copied behind the new sign.
            char* s = static_cast<char*>(mc_alloc(curr_mem(), n + 2));
            if (text[0] == '-') memcpy(s, text + 1, n);
            else {
                s[0] = '-';
                memcpy(s + 1, text, n + 1);
            }
            k->value_kind = T_Numeric;
            k->value.str = s;
        } else {
            add_parse_error(ERR_BAD_PL_EXPR);
            return PlType{};
        }
        return compile_const(c, reinterpret_cast<Node*>(k));
    }
    PlType r = compile_expr(c, o->right);
    if (!r.type) return r;
    uint32_t op = 0;
    switch (r.type->type_id) {
    case TYPE_I1: op = OP_NEG_I1; break;
    case TYPE_I2: op = OP_NEG_I2; break;
    case TYPE_I4:
    case TYPE_Y ... TYPE_MI: op = OP_NEG_I; break;
    case TYPE_I8:
    case TYPE_D2S ... TYPE_S: op = OP_NEG_L; break;
    case TYPE_NUM: op = OP_NEG_N; break;
    case TYPE_R4: op = OP_NEG_F; break;
    case TYPE_R8: op = OP_NEG_D; break;
    default: add_parse_error(ERR_BAD_PL_EXPR); return PlType{};
    }
    emit(c, op);
    PlType out = r;
    // The negated value is a new one on the stack, so the operand's variable address and read-only
    // mark must not stay with it. Type and precision are kept.
    out.addr = 0;
    out.read_only = 0;
    return out;
}

// The built-in operator table for operand types the instructions do not cover.
PlType compile_builtin_oper(Compiler* c, OperExpr* o, const PlType& lt, const PlType& rt) {
    Operator* op = get_operator(o->op, lt.type, rt.type);
    if (!op || !op->function) {
        add_parse_error(ERR_EXPR_ERR, node_text(reinterpret_cast<Node*>(o)));
        return PlType{};
    }
    // The operator found may be declared for types other than those of the operands, so each side
    // is converted to the operator's own parameter type, not to a type common to both.
    if (!compile_operand_as(c, o->left, lt, typed(op->left))) return PlType{};
    if (!compile_operand_as(c, o->right, rt, typed(op->right))) return PlType{};
    int n = 2;
    // The LIKE function is called with three arguments in every case. Without a third operand a
    // NULL is pushed in its place, so that the count of 3 matches what lies on the stack.
    if (!strcasecmp(o->op, "LIKE")) {
        if (o->third) compile_expr(c, o->third);
        else emit(c, OP_CONST_NULL);
        n = 3;
    }
    // The function's address goes into the code as a 64-bit operand, followed by the argument
    // count and the result's type number. Such code holds a live pointer and is meaningful only in
    // the process that compiled it.
    int32_t more[2] = {n, op->result ? op->result->type_id : TYPE_NULL};
    emit_wide(c, OP_SYS_CALL, reinterpret_cast<uint64_t>(op->function), 2, more);
    return typed(op->result);
}

}  // namespace

PlType compile_oper(Compiler* c, Node* node) {
    auto* o = reinterpret_cast<OperExpr*>(node);
    if (!o->left) return compile_unary(c, o);
    if (!o->right) {
        add_parse_error(ERR_EXPR_ERR, node_text(node));
        return PlType{};
    }
    // Concatenation is handled before the operands are typed, because it converts each side to
    // text by itself and has no use for a common type.
    if (!strcmp(o->op, "||")) return compile_concat(c, o);
    // Both operands are typed by trial compiles before any code is kept. The left operand's
    // conversion has to be emitted before the right operand's code, yet it depends on the type of
    // both sides.
    PlType lt = get_expr_dtype(c, o->left);
    if (!lt.type) return lt;
    PlType rt = get_expr_dtype(c, o->right);
    if (!rt.type) return rt;
    DType a{nullptr, lt.type, lt.prec}, b{nullptr, rt.type, rt.prec};
    DType common = get_common_dtype(a, b);
    if (!common.type) return compile_builtin_oper(c, o, lt, rt);
    // Division is done in floating point unless the common type is NUMERIC: 7 / 2 over integers
    // converts both sides to R8 and gives 3.5, not 3.
    if (!strcmp(o->op, "/") && common.type->type_id != TYPE_NUM) common = DType{nullptr, SysTypeR8, PREC_NONE};
    bool comparison;
    uint32_t ins = oper_instruction(o->op, common.type->type_id, comparison);
    // At this point no code for either operand remains, since the trials were rolled back. The
    // built-in route can therefore start afresh with its own conversions.
    if (!ins) return compile_builtin_oper(c, o, lt, rt);
    PlType target = typed(common.type, common.prec);
    if (!compile_operand_as(c, o->left, lt, target)) return PlType{};
    if (!compile_operand_as(c, o->right, rt, target)) return PlType{};
    emit(c, ins);
    return comparison ? typed(SysTypeBool) : target;
}

// ---------------------------------------------------------------- other expression forms

namespace {

PlType compile_in(Compiler* c, InList* in) {
    // The tested value is pushed first and sets the type; each item is then pushed converted to
    // that type rather than to one common to all. x IN (1, 2, 3) leaves four values on the stack,
    // and the instruction gets the count 3.
    PlType t = compile_expr(c, in->expr);
    // a stored object, VARRAY or TABLE type has no raw comparator but its "=" matches
    // candidates as it does in SQL; the instruction names it by its type number
    const bool udt = t.type && !t.type->cmp && t.type->obj_id >= TYPE_UDT_FIRST &&
                     get_udt_operator("=", t.type, t.type);
    if (!t.type || (!t.type->cmp && !udt)) {
        if (t.type) add_parse_error(ERR_EXPR);
        // The result is typed BOOL even after an error, here and on the failure paths below. The
        // queued error already stops the compilation from succeeding, and the enclosing expression
        // need not report a problem with the type as well.
        return typed(SysTypeBool);
    }
    int n = 0;
    foreach (cell, in->items) {
        auto* item = static_cast<Node*>(lfirst(cell));
        PlType v = get_expr_dtype(c, item);
        if (!v.type) return typed(SysTypeBool);
        if (!compile_operand_as(c, item, v, typed(t.type, t.prec))) return typed(SysTypeBool);
        n++;
    }
    emit(c, in->negated ? OP_TEST_NOT_IN : OP_TEST_IN, udt ? int32_t(t.type->obj_id) : int32_t(t.type->type_id), n);
    return typed(SysTypeBool);
}

PlType compile_between(Compiler* c, BetweenExpr* b) {
    PlType t = compile_expr(c, b->expr);
    if (!t.type || !t.type->cmp) {
        if (t.type) add_parse_error(ERR_EXPR);
        return typed(SysTypeBool);
    }
    // The bounds are converted to the tested value's type and pushed low before high, the order in
    // which the instruction finds them above that value.
    for (Node* bound : {b->low, b->high}) {
        PlType v = get_expr_dtype(c, bound);
        if (!v.type) return typed(SysTypeBool);
        if (!compile_operand_as(c, bound, v, typed(t.type, t.prec))) return typed(SysTypeBool);
    }
    emit(c, b->negated ? OP_NOT_BETWEEN : OP_BETWEEN, t.type->type_id);
    return typed(SysTypeBool);
}

PlType compile_cast(Compiler* c, CastExpr* k) {
    TType* t = compile_typenam(c, k->type);
    if (!t) return PlType{};
    // The type modifier becomes the precision of the returned type. For a constant it also takes
    // part in the conversion done now, through compile_const_as.
    PlType target = typed(t, k->type->type_mod);
    if (is_const(k->expr)) {
        compile_const_as(c, k->expr, target);
        return target;
    }
    PlType v = compile_expr(c, k->expr);
    if (!v.type) return v;
    if (!compile_type_convert(c, v.type, t)) {
        add_parse_error(ERR_TYPE_CONVER, pl_type_name(v.type), pl_type_name(t));
        return PlType{};
    }
    return target;
}

PlType compile_nvl(Compiler* c, NvlExpr* n) {
    if (n->if_not_null) {  // NVL2(x, value if not NULL, value if NULL)
        PlType x = compile_expr(c, n->expr);
        if (!x.type) return x;
        // Both jump targets are unknown yet and are filled in later: word p + 1 is where a NULL
        // goes on, word p + 2 where any other value does. The trial compiles on the next line
        // leave the code length as it was, so the first branch starts right at p + 3.
        int p = emit(c, OP_IF_NULL, 0, 0);
        PlType a = get_expr_dtype(c, n->if_not_null), b = get_expr_dtype(c, n->if_null);
        if (!a.type || !b.type) return PlType{};
        DType da{nullptr, a.type, a.prec}, db{nullptr, b.type, b.prec};
        DType r = get_common_dtype(da, db);
        if (!r.type) {
            add_parse_error(ERR_CASE_WHEN_TYPE);
            return PlType{};
        }
        c->code[p + 2] = uint32_t(c->code_len);  // not NULL: the second operand's code
        if (!compile_operand_as(c, n->if_not_null, a, typed(r.type, r.prec))) return PlType{};
        // Keeps the not-NULL branch from running on into the code of the other one. Its target is
        // set at the end, once the length of the second branch is known.
        int g = emit(c, OP_GOTO, 0, 0);
        c->code[p + 1] = uint32_t(c->code_len);  // NULL: the third operand's code
        if (!compile_operand_as(c, n->if_null, b, typed(r.type, r.prec))) return PlType{};
        c->code[g + 1] = uint32_t(c->code_len);
        return typed(r.type, r.prec);
    }
    PlType a = get_expr_dtype(c, n->expr), b = get_expr_dtype(c, n->if_null);
    if (!a.type || !b.type) return PlType{};
    DType da{nullptr, a.type, a.prec}, db{nullptr, b.type, b.prec};
    DType r = n->ifnull ? get_common_dtype_for_if_ifnull(da, db) : get_common_dtype(da, db);
    if (!r.type) {
        add_parse_error(ERR_CASE_WHEN_TYPE);
        return PlType{};
    }
    PlType target = typed(r.type, r.prec);
    if (!compile_operand_as(c, n->expr, a, target)) return PlType{};
    // The tested value stays on the stack. If it is NULL, control goes on at p + 3, just past this
    // three-word instruction, where the NULL is popped and the replacement is computed. Otherwise
    // it jumps to p + 2's target behind the replacement, with the value itself as the result.
    // Either way exactly one value is left.
    int p = emit(c, OP_IF_NULL_NOPOP, 0, 0);
    c->code[p + 1] = uint32_t(p + 3);
    emit(c, OP_POP);
    if (!compile_operand_as(c, n->if_null, b, target)) return PlType{};
    c->code[p + 2] = uint32_t(c->code_len);
    return target;
}

PlType compile_minmax(Compiler* c, List* items, bool least) {
    TType* common = nullptr;
    foreach (cell, items) {
        PlType t = get_expr_dtype(c, static_cast<Node*>(lfirst(cell)));
        if (!t.type) {
            add_parse_error(least ? ERR_BAD_LEAST_ARG : ERR_BAD_GREATEST_ARG);
            return PlType{};
        }
        common = common ? get_common_type(common, t.type) : t.type;
        // The loop has to stop here: a null common type is also the mark of the first item, so
        // another round would start over with the next item's type and hide the mismatch.
        if (!common) break;
    }
    if (!common) {
        add_parse_error(least ? ERR_LEAST_NO_COMMON_TYPE : ERR_GREATEST_NO_COMMON_TYPE);
        return PlType{};
    }
    // The order of this table and the values of k below belong together. The GREATEST instruction
    // is found by adding a fixed distance to the LEAST one, which requires the OP_MAX opcodes to
    // be numbered in the same order and spacing as the OP_MIN ones.
    static const uint32_t mins[] = {OP_MIN_I1, OP_MIN_I2, OP_MIN_I, OP_MIN_L, OP_MIN_F, OP_MIN_D, OP_MIN_NUM, OP_MIN_STR};
    int k = -1;
    switch (common->type_id) {
    case TYPE_I1: k = 0; break;
    case TYPE_I2: k = 1; break;
    case TYPE_NUM: k = 6; break;
    case TYPE_R4: k = 4; break;
    case TYPE_R8: k = 5; break;
    case TYPE_CHAR: k = 7; break;
    default:
        if (group_of(common->type_id) == G_I) k = 2;
        else if (group_of(common->type_id) == G_L) k = 3;
    }
    bool first = true;
    foreach (cell, items) {
        auto* n = static_cast<Node*>(lfirst(cell));
        PlType t = get_expr_dtype(c, n);
        if (!compile_operand_as(c, n, t, typed(common))) return PlType{};
        // One running result is kept on the stack: LEAST(a, b, c) becomes a, b, MIN, c, MIN. The
        // first item has nothing to be compared with, so a single-item list emits no comparison
        // and a type without one is not refused.
        if (first) {
            first = false;
            continue;
        }
        if (k < 0) {
            add_parse_error(least ? ERR_LEAST_NO_COMPARE : ERR_GREATEST_NO_COMPARE, pl_type_name(common));
            return PlType{};
        }
        emit(c, mins[k] + (least ? 0 : OP_MAX_I1 - OP_MIN_I1));
    }
    return typed(common);
}

PlType compile_case_expr(Compiler* c, CaseExpr* k) {
    List* types = nullptr;
    List* slots = nullptr;
    foreach (cell, k->whens) {
        auto* w = static_cast<CaseWhen*>(lfirst(cell));
        Node* cond = w->cond;
        // CASE x WHEN v is rewritten as the condition x = v, with the argument's node shared by
        // all branches, so the code evaluating it is repeated in each condition. A literal NULL
        // gets an operator of another kind with just a left operand, since comparing with "="
        // would not find a NULL.
        if (k->arg) {
            auto* o = reinterpret_cast<OperExpr*>(newNode(sizeof(OperExpr), T_OperExpr));
            o->span = reinterpret_cast<ParseNode*>(w)->span;
            if (is_const(w->cond) && reinterpret_cast<ConstExpr*>(w->cond)->value_kind == T_Null) {
                o->kind = 4;
                o->left = k->arg;
            } else {
                o->kind = 0;
                o->op = const_cast<char*>("=");
                o->left = k->arg;
                o->right = w->cond;
            }
            cond = reinterpret_cast<Node*>(o);
        }
        // compile_cond returns the jumps still to be aimed. The true ones lead to the result that
        // follows directly; the false ones are aimed further down, behind this branch's closing
        // jump, where the next condition begins.
        List* exits = compile_cond(c, cond);
        write_back_true(c, exits, c->code_len);
        PlType r = compile_expr(c, w->result);
        if (!r.type) {
            add_parse_error(ERR_CASE_WHEN_TYPE);
            return PlType{};
        }
        // room for a conversion to the common type and the jump to the end
        int at = reserve_code(c, 8);
        c->code[at + 5] = OP_GOTO;
        slots = lappendi(slots, at);
        write_back_false(c, exits, c->code_len);
        types = lappend(types, r.type);
    }
    TType* else_type = nullptr;
    if (k->default_) {
        PlType r = compile_expr(c, k->default_);
        if (!r.type) {
            add_parse_error(ERR_CASE_WHEN_TYPE);
            return PlType{};
        }
        else_type = r.type;
        types = lappend(types, r.type);
    } else {
        // A missing ELSE yields NULL. It adds nothing to the list of types, so it has no influence
        // on the common type and needs no conversion.
        emit(c, OP_CONST_NULL);
    }
    TType* common = get_common_type(types);
    if (!common) {
        add_parse_error(ERR_CASE_WHEN_TYPE);
        return PlType{};
    }
    // The ELSE value was emitted last, so its conversion can simply be appended. This must happen
    // before end is taken, or the branches would jump to a point ahead of the conversion and run
    // it on their own values.
    if (else_type && !compile_type_convert(c, else_type, common)) {
        add_parse_error(ERR_CASE_WHEN_TYPE);
        return PlType{};
    }
    int end = c->code_len;
    // types and slots were filled side by side, one entry per WHEN, so both lists are walked in
    // step. The type of an ELSE is an extra last entry that this loop does not reach.
    List* tc = types;
    foreach (cell, slots) {
        int at = lfirsti(cell);
        // Moving the code length back makes the emitting functions write into the reserved slot
        // instead of appending. The real length must be put back on every way out, on the error
        // path as well as after the loop.
        c->code_len = at;
        if (!compile_type_convert(c, static_cast<TType*>(lfirst(tc)), common)) {
            c->code_len = end;
            add_parse_error(ERR_CASE_WHEN_TYPE);
            return PlType{};
        }
        c->code_len = at + 5;
        emit(c, OP_GOTO, end, 0);
        tc = tc->next;
    }
    c->code_len = end;
    return typed(common);
}

// Pushes the INTEGER cell with the type number that follows every value bound to SQL.
void compile_param_type(Compiler* c, TType* type) { emit(c, OP_CONST_I, type ? type->type_id : TYPE_NULL); }

// An expression only the SQL engine evaluates (a sub-query): analysed and planned now,
// run by SUB_LINK with the routine's values it reads bound as parameters.
PlType compile_sublink(Compiler* c, Node* node) {
    Thd* t = _curr_thd;
    Query* q = make_query(200, nullptr);
    Expr* e = nullptr;
    try {
        e = parse_expr(q, node);
    } catch (OMEx& x) {
        // A silent abandon is passed on, not queued: it carries no message, and get_expr_dtype has
        // to see it in order to repeat the analysis loudly.
        if (x.level > ERR_LVL_ERROR || is_silent_abandon(x)) throw;
        add_parse_error(ERR_INNER_ERROR_TEXT, t->err_text);
        clear_error_record();
        return PlType{};
    }
    if (!e) {
        add_parse_error(ERR_EXPR);
        return PlType{};
    }
    // A trial needs the type alone, which the analysis has supplied. Privileges, parameters and
    // the plan are left to the real compile.
    if (c->trial) return typed(e->type, e->precision);
    // The plan's address is stored in the code, so the plan is built in the compiler's own memory
    // context where there is one, not in whichever context happens to be current.
    MemCtx* mem = c->mem ? c->mem : curr_mem();
    if (IsA(e, T_ExprSubLink) && static_cast<ExprSubLink*>(e)->subquery) {
        if (AuthChk* a = collect_access_auth(mem, static_cast<ExprSubLink*>(e)->subquery))
            c->auth_list = mc_lappend(mem, c->auth_list, a);
    }
    int n = 0;
    // The analysis has gathered the routine's variables that the sub-query reads. Each is pushed
    // as a value followed by its type number, so two variables take four cells, and is numbered
    // from 0 in that order. The numbers have to be set before plan_expr runs below.
    foreach (cell, q->pl_vars) {
        auto* p = static_cast<ExprParam*>(lfirst(cell));
        PlType v = compile_expr(c, reinterpret_cast<Node*>(p->var));
        if (!v.type) return PlType{};
        compile_param_type(c, v.type);
        p->number = n++;
    }
    int64_t saved_ws = t->ws_len;
    // Planning adds up the workspace it needs in a thread-wide counter. It starts from zero here
    // so that the figure stored with the instruction is this plan's alone; the former value is
    // restored afterwards, also when planning throws.
    t->ws_len = 0;
    Eval* ev;
    try {
        ev = plan_expr(mem, e);
    } catch (...) {
        t->ws_len = saved_ws;
        throw;
    }
    int32_t more[3] = {e->type ? e->type->type_id : TYPE_NULL, n, int32_t(t->ws_len)};
    t->ws_len = saved_ws;
    emit_wide(c, OP_SUB_LINK, reinterpret_cast<uint64_t>(ev), 3, more);
    return typed(e->type, e->precision);
}

}  // namespace

// Levels of compile_expr open on this thread: the compiler recurses along both operands
// of an operator, so a long chain of arithmetic (which the parser lets through at any
// length) is refused at the tree bound here instead of exhausting the stack.
static thread_local int t_compile_expr_depth = 0;

PlType compile_expr(Compiler* c, Node* node) {
    // A missing node gives a result without a type and queues no error, so a caller for which the
    // expression is mandatory has to report that itself.
    if (!node) return PlType{};
    TreeDepthGuard level(t_compile_expr_depth, "compile_expr");
    PlType r;
    switch (node->tag) {
    case T_OperExpr:
        // Only operators of kind 0 produce a value here. The other kinds are refused, although
        // compile_case_expr builds one of them for compile_cond.
        if (reinterpret_cast<OperExpr*>(node)->kind != 0) {
            add_parse_error(ERR_BAD_PL_EXPR);
            return r;
        }
        r = compile_oper(c, node);
        break;
    case T_ConstExpr: r = compile_const(c, node); break;
    case T_Ident: r = compile_ident(c, node); break;
    case T_InExpr: r = compile_in(c, reinterpret_cast<InList*>(node)); break;
    case T_BetweenExpr: r = compile_between(c, reinterpret_cast<BetweenExpr*>(node)); break;
    case T_TypeCast: r = compile_cast(c, reinterpret_cast<CastExpr*>(node)); break;
    case T_NvlExpr: r = compile_nvl(c, reinterpret_cast<NvlExpr*>(node)); break;
    case T_CaseExpr: r = compile_case_expr(c, reinterpret_cast<CaseExpr*>(node)); break;
    case T_LeastExpr: r = compile_minmax(c, reinterpret_cast<LeastExpr*>(node)->items, true); break;
    case T_GreatestExpr: r = compile_minmax(c, reinterpret_cast<GreatestExpr*>(node)->items, false); break;
    case T_TargetEl: r = compile_expr(c, reinterpret_cast<TargetItem*>(node)->expr); break;
    case T_CursorAttr: r = compile_ident_attr(c, node); break;
    case T_SubLink: r = compile_sublink(c, node); break;
    default: add_parse_error(ERR_BAD_PL_EXPR); return r;
    }
    // Remembers the type under the node's address, during trials too, so get_expr_dtype can answer
    // without compiling again. A node must therefore not change its type once compiled. Failures
    // are not recorded and are tried afresh.
    if (r.type) state_of(c)->types[node] = r;
    return r;
}

PlType get_expr_dtype(Compiler* c, Node* node) {
    // Finds an expression's type by compiling it and throwing the code away. Everything the trial
    // moves is saved first and put back on both the normal and the exceptional way out: scope
    // depth, code and data length, next slot and the trial marks. Queued errors are not taken
    // back, so callers can often just return when no type comes out.
    CompileState* st = state_of(c);
    auto it = st->types.find(node);
    if (it != st->types.end()) return it->second;
    int depth = c->scope_depth, code = c->code_len, data = c->data_len, slot = st->next_slot;
    uint8_t trial = c->trial;
    const int32_t level = c->trial_level;
    c->trial = 1;
    // Nested trials count upwards, and from 2 on the SQL analysis gives up silently. In a loud
    // repeat the level is held at 1 at any depth, so that the analysis reports its errors.
    c->trial_level = c->trial_loud ? 1 : level + 1;
    PlType r;
    try {
        r = compile_expr(c, node);
    } catch (OMEx& e) {
        // The state is restored before the error is looked at, because the loud repeat below must
        // start from the same point as the first attempt, and an outer trial expects it unchanged
        // as well.
        c->trial = trial;
        c->trial_level = level;
        c->scope_depth = depth;
        c->code_len = code;
        c->data_len = data;
        st->next_slot = slot;
        if (is_silent_abandon(e)) {
            // a nested trial's SQL gave up without a word: the outermost trial compiles the
            // expression again with the analysis speaking, so that a type or the real
            // error comes out
            if (level > 0 || c->trial_loud) throw;
            // Reached only at the outermost trial. With trials at levels 1 and 2, the inner one
            // passes the abandon on because its saved level is 1, and the outer one, whose saved
            // level is 0, repeats the work. The flag is cleared on both ways out; while it is set,
            // a further abandon is thrown on, which prevents an endless repeat.
            c->trial_loud = 1;
            try {
                r = get_expr_dtype(c, node);
            } catch (...) {
                c->trial_loud = 0;
                throw;
            }
            c->trial_loud = 0;
            return r;
        }
        queue_raised(e);
        return PlType{};
    }
    c->trial = trial;
    c->trial_level = level;
    c->scope_depth = depth;
    // the trial's code and constants are dropped; zero the words so patches start clean
    if (c->code_len > code) memset(c->code + code, 0, sizeof(uint32_t) * size_t(c->code_len - code));
    // Setting the lengths back is what discards the trial: the next emit and the next constant
    // reuse the same positions.
    c->code_len = code;
    c->data_len = data;
    st->next_slot = slot;
    return r;
}
