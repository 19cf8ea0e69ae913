// compile_cursor.cpp: explicit cursors: declarations (the query analysed once, stored as
// one constant SQL entry shared by every OPEN), OPEN of a declared cursor or of a REF CURSOR
// FOR a query or a text, FETCH [BULK COLLECT] INTO, CLOSE and the cursor FOR loop. A cursor's
// parameters are bound at the OPEN: its formal parameters first, then the routine's
// variables its query reads. Design: pl/DESIGN-interpreter.md ("Cursors in routines").
#include <string.h>

#include <optional>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "nodes/sql_text.h"
#include "pl/compiler/compile_int.h"
#include "pl/compiler/compile_pack.h"
#include "pl/vm/opcodes.h"
#include "sql/analyze/analyze_later.h"
#include "sql/stored/plan_auth.h"

namespace {

// Each call makes a new zeroed descriptor, so elem_type starts null and stays so until a query has
// been compiled for it. FETCH and the cursor FOR loop test for that null. The address also
// matters: the compiler's cursors table is keyed by this pointer, so two cursors must not share
// one descriptor.
TType* new_cursor_type(TypeID id, const char* name) {
    auto* t = static_cast<TType*>(mc_alloc0(curr_mem(), sizeof(TType)));
    t->tag = TTYPE_TAG_CURSOR;
    t->type_id = id;
    t->len = -1;
    t->name = mc_strdup(curr_mem(), name ? name : "");
    return t;
}

// The label a field of a cursor row takes: an alias after '%', else the name after its
// table and schema parts; a column without a display name takes its own.
const char* field_label(const Expr* e) {
    const char* name = e->name;
    if (!name && e->tag == T_ExprColumn) name = static_cast<const ExprAttr*>(e)->field_name;
    if (!name) return "";
    // The '%' test comes before the dot test, so an alias that itself holds a dot stays whole:
    // "x%a.b" gives "a.b", while "s.t.c" gives "c".
    if (const char* pct = strchr(name, '%')) return pct + 1;
    const char* dot = strrchr(name, '.');
    return dot ? dot + 1 : name;
}

// The record type of a query's select list: one field per visible item.
TType* make_row_type(Query* q) {
    List* items = query_items(q);
    int n = length(items);
    auto* t = static_cast<TType*>(mc_alloc0(curr_mem(), sizeof(TType)));
    t->tag = TTYPE_TAG_RECORD;
    t->type_id = TYPE_RECORD3;
    t->len = -1;
    t->name = mc_strdup(curr_mem(), "");
    t->n_members = n;
    // Room for at least one member keeps the request above zero bytes when the select list is
    // empty; n_members still says 0.
    t->members = static_cast<TypeMember*>(mc_alloc0(curr_mem(), sizeof(TypeMember) * size_t(n > 0 ? n : 1)));
    int i = 0;
    foreach (cell, items) {
        auto* e = static_cast<Expr*>(lfirst(cell));
        // Members keep the order of the select list. The FETCH checks pair columns with targets by
        // position, never by label, so this order must hold.
        TypeMember& m = t->members[i++];
        m.name = mc_strdup(curr_mem(), field_label(e));
        m.type = e->type;
        m.prec = e->precision;
    }
    return t;
}

// A declared cursor of this compilation, else one of the package whose body compiles.
CursorInfo* cursor_info(Compiler* c, TType* type) {
    // The lookup goes by the type descriptor and not by the cursor's name. Null is possible, and
    // callers test for it.
    auto it = state_of(c)->cursors.find(type);
    return it == state_of(c)->cursors.end() ? pack_cursor_info(c, type) : &it->second;
}

// The parameter pairs of an OPEN of a declared cursor: actuals (or defaults) converted to
// their formals, then the variables its query reads. The number of pairs, -1 after an error.
int compile_cursor_args(Compiler* c, const char* name, CursorInfo* info, List* actuals) {
    int f = length(info->formals);
    // Only a surplus of actuals is refused here. Too few is legal while the remaining formals have
    // defaults, which the loop below finds out one by one.
    if (length(actuals) > f) {
        add_parse_error(ERR_CURSOR_ARG_COUNT, name);
        return -1;
    }
    int pos = 0;
    List* a = actuals;
    foreach (cell, info->formals) {
        auto* formal = static_cast<FuncArg*>(lfirst(cell));
        // Once the actuals run out, a stays null and each later formal falls back on its default.
        // For formals (p, q default 5) opened with (10), p takes 10 and q takes 5; opened with
        // nothing, p has neither and the OPEN is an error.
        Node* actual = a ? static_cast<Node*>(lfirst(a)) : formal->default_expr;
        if (a) a = a->next;
        if (!actual) {
            add_parse_error(ERR_CURSOR_ARG_COUNT, name);
            return -1;
        }
        TType* ft = formal->type ? formal->type->ttype : nullptr;
        PlType target{ft, formal->type ? formal->type->type_mod : PREC_NONE, 0, 0, 0};
        // A constant is compiled directly in the formal's type and modifier, so it needs no
        // conversion step. Everything else is compiled in its own type and converted afterwards.
        if (IsA(actual, T_ConstExpr) && ft) {
            compile_const_as(c, actual, target);
        } else {
            PlType v = compile_expr(c, actual);
            if (!v.type || !compile_type_convert(c, v.type, ft)) {
                add_parse_error(ERR_CURSOR_ARG_TYPE, name);
                return -1;
            }
        }
        // The type paired with the value is the formal's, not the actual's, because the value has
        // already been converted by now.
        compile_param_type(c, ft, pos++);
    }
    // a package cursor's query reads the variables of its package
    std::optional<PackContext> scope;
    // Entered only after the actuals, so those are still resolved in the scope of the routine that
    // opens the cursor. The optional keeps the package scope until the function returns, which
    // covers the loop below.
    if (info->package) scope.emplace(c, info->package);
    foreach (cell, info->refs) {
        PlType v = compile_expr(c, static_cast<Node*>(lfirst(cell)));
        if (!v.type) return -1;
        compile_param_type(c, v.type, pos++);
    }
    return pos;
}

// The pairs of the variables a query reads; -1 after an error.
int compile_refs(Compiler* c, List* refs) {
    int pos = 0;
    foreach (cell, refs) {
        PlType v = compile_expr(c, static_cast<Node*>(lfirst(cell)));
        if (!v.type) return -1;
        compile_param_type(c, v.type, pos++);
    }
    return pos;
}

// A missing or empty name is stored as a single blank.
int name_const(Compiler* c, const char* name) { return make_const_utfstr(c, name && *name ? name : " ", 0); }

}  // namespace

// Compares by position and ignores field names. The caller must first make sure that both arrays
// hold at least count members.
static bool check_cursor_type(int count, const TypeMember* row, const TypeMember* rec) {
    for (int i = 0; i < count; i++)
        if (!pl_converts(row[i].type, rec[i].type)) return false;
    return true;
}

// Analyses the query and returns the record type of its rows, or null on failure. The routine
// variables it reads come back through refs, which is left untouched on failure, so callers set it
// to null beforehand.
TType* compile_cursor(Compiler* c, const char* name, List* formals, SelectStmt* sel, List** refs) {
    (void)name;
    Query* q = nullptr;
    Node* node = reinterpret_cast<Node*>(sel);
    try {
        q = sel->setop ? parse_setop(nullptr, node, 0, formals) : parse_select(nullptr, node, 0, formals);
    } catch (OMEx& e) {
        // Errors above the ordinary level go on to the caller. An ordinary one becomes a compile
        // error carrying the analyser's text, which is handed over before the error record is
        // cleared.
        if (e.level > ERR_LVL_ERROR) throw;
        add_parse_error(ERR_INNER_ERROR_TEXT, _curr_thd->err_text);
        clear_error_record();
        return nullptr;
    }
    if (!q) return nullptr;
    *refs = nullptr;
    // The order of pl_vars is kept, since the OPEN emits the variables' values in the order of
    // this list.
    foreach (cell, q->pl_vars) *refs = lappend(*refs, static_cast<ExprParam*>(lfirst(cell))->var);
    // The access entry and its list cell go into the compiler's own memory context when it has
    // one, because c->auth_list outlives this call.
    MemCtx* mem = c->mem ? c->mem : curr_mem();
    if (AuthChk* a = collect_access_auth(mem, q)) c->auth_list = mc_lappend(mem, c->auth_list, a);
    // The formals take the first parameter positions, hence their count. Callers print this same
    // tree with strof only after this function has returned; keep that order.
    mark_query_params(q, node, length(formals));
    return make_row_type(q);
}

void compile_cursordef(Compiler* c, CursorDef* def) {
    if (is_defined_var(c, def->name)) {
        add_parse_error(ERR_VAR_REDEFINED, def->name);
        return;
    }
    TType* type = new_cursor_type(TYPE_CURSOR, def->name);
    // The cursor is declared before its query is analysed. If the analysis fails, the name is
    // still known, and a later OPEN reports that the cursor cannot be created instead of an
    // undefined variable.
    declare_hidden_var(c, def->name, type);
    CursorInfo& info = state_of(c)->cursors[type];
    info.formals = def->params;
    if (!def->query) {
        add_parse_error(ERR_CURSOR_DEF_BAD, def->name);
        return;
    }
    // The formals' types are resolved before the query is analysed, because the query is analysed
    // with these formals.
    foreach (cell, def->params) {
        auto* a = static_cast<FuncArg*>(lfirst(cell));
        if (!a->type || !compile_typenam(c, a->type)) return;
    }
    List* refs = nullptr;
    TType* row = compile_cursor(c, def->name, def->params, def->query, &refs);
    if (!row) {
        add_parse_error(ERR_CURSOR_DEF_BAD, def->name);
        return;
    }
    char* text = strof(reinterpret_cast<Node*>(def->query));
    info.entry = make_const_sql(c, text, int(strlen(text)));
    info.refs = refs;
    // Set last, so a row type on a declared cursor means that its SQL entry and variable list are
    // in place too.
    type->elem_type = row;
}

// Three forms share this function: a declared cursor uses its stored entry, a REF CURSOR FOR a
// query gets an entry made here, and a REF CURSOR FOR a text leaves the query to run time. In
// each, the parameter pairs are emitted before the opening instruction, which carries their count.
void compile_open_cursor(Compiler* c, Node* node) {
    auto* s = stmt_cast<OpenCursorStmt>(node);
    const char* name = s->name ? s->name : "";
    PlType v = cursor_var_dtype(c, name);
    if (!v.type || (v.type->type_id != TYPE_CURSOR && v.type->type_id != TYPE_REFCUR)) {
        add_parse_error(ERR_VAR_UNDEFINED, name);
        return;
    }
    int name_off = name_const(c, name);
    if (v.type->type_id == TYPE_CURSOR) {
        if (s->query || s->sql_expr) {
            add_parse_error(ERR_CURSOR_SQL_NOT_ALLOWED, name);
            return;
        }
        CursorInfo* info = cursor_info(c, v.type);
        // Also catches a cursor whose declaration failed, since its entry was never set.
        if (!info || !info->entry) {
            add_parse_error(ERR_CURSOR_CREATE, name);
            return;
        }
        int n = compile_cursor_args(c, name, info, s->args);
        if (n < 0) return;
        emit(c, OP_CONST_CURSOR, name_off, info->entry, v.addr, n);
        return;
    }
    if (s->query) {
        List* refs = nullptr;
        TType* row = compile_cursor(c, nullptr, nullptr, s->query, &refs);
        if (!row) {
            add_parse_error(ERR_CURSOR_CREATE, name);
            return;
        }
        v.type->elem_type = row;  // this variable's own descriptor
        char* text = strof(reinterpret_cast<Node*>(s->query));
        int entry = make_const_sql(c, text, int(strlen(text)));
        int n = compile_refs(c, refs);
        if (n < 0) return;
        emit(c, OP_CONST_CURSOR, name_off, entry, v.addr, n);
        return;
    }
    if (!s->sql_expr) {
        add_parse_error(ERR_REF_CURSOR_NO_SQL);
        return;
    }
    // The head of the error list is remembered to tell whether compile_expr has reported something
    // itself. If it has, a second message is avoided; if it gave no type and no error, the text is
    // reported as not being a string.
    ParseErr* before = _curr_thd->parse_errs;
    PlType text = compile_expr(c, s->sql_expr);
    if (!text.type) {
        if (_curr_thd->parse_errs != before) return;
        add_parse_error(ERR_DYN_SQL_NOT_STRING);
    } else if (text.type->type_id != TYPE_CHAR) {
        add_parse_error(ERR_DYN_SQL_NOT_STRING);
    }
    int n = 0;
    foreach (cell, s->args) {
        // There are no formals to convert to, so each bind argument goes with its own type.
        PlType a = compile_expr(c, static_cast<Node*>(lfirst(cell)));
        if (!a.type) return;
        compile_param_type(c, a.type, n++);
    }
    emit(c, OP_DYNA_CURSOR, name_off, v.addr, n);
}

// Needs neither the SQL entry nor the row type, so a CLOSE compiles even for a cursor whose
// declaration failed.
void compile_close_cursor(Compiler* c, Node* node) {
    auto* s = stmt_cast<CloseCursorStmt>(node);
    const char* name = s->name ? s->name : "";
    PlType v = cursor_var_dtype(c, name);
    if (!v.type || (v.type->type_id != TYPE_CURSOR && v.type->type_id != TYPE_REFCUR)) {
        add_parse_error(ERR_VAR_UNDEFINED, name);
        return;
    }
    emit(c, OP_CLOSE_CURSOR, v.addr);
}

namespace {

// Several targets take one column each; a single target is a collection of records, which takes
// the whole row, or of scalars. For a REF CURSOR row is null, and the checks of column count and
// types are skipped.
void compile_fetch_bulk(Compiler* c, FetchStmt* s, const PlType& cur, TType* row) {
    int n = length(s->into);
    // The -1 is not compared with anything: each use of cols is guarded by row.
    int cols = row ? row->n_members : -1;
    if (n > 1) {
        if (row && n != cols) {
            add_parse_error(ERR_FETCH_COLUMN_COUNT);
            return;
        }
        int i = 0;
        foreach (cell, s->into) {
            auto* id = static_cast<Ident*>(lfirst(cell));
            int kind = 0;
            PlType v = compile_lvar(c, id, kind);
            if (!v.type) {
                add_parse_error(ERR_BULK_TARGET_NOT_COLL, node_text(reinterpret_cast<Node*>(id)));
                return;
            }
            if (!pl_bulk_target_ok(v.type, id)) return;
            if (row && !pl_converts(row->members[i].type, v.type->elem_type)) {
                add_parse_error(ERR_FETCH_ELEM_TYPE, node_text(reinterpret_cast<Node*>(id)));
                return;
            }
            // Each target adds one group: its address, collection type, element type and element
            // precision. With three targets there are three such groups before the single
            // OP_FETCH_BULK, whose count is 3.
            make_lvar_addr(c, v.addr, kind);
            emit(c, OP_CONST_I, v.type->type_id);
            emit(c, OP_CONST_I, v.type->elem_type_id);
            emit(c, OP_CONST_I, v.type->elem_prec);
            i++;
        }
        emit(c, OP_FETCH_BULK, cur.addr, n, s->limit);
        return;
    }
    auto* id = static_cast<Ident*>(lfirst(s->into));
    int kind = 0;
    PlType v = compile_lvar(c, id, kind);
    if (!v.type) {
        add_parse_error(ERR_BULK_TARGET_NOT_COLL, node_text(reinterpret_cast<Node*>(id)));
        return;
    }
    if (!pl_bulk_target_ok(v.type, id)) return;
    TType* elem = v.type->elem_type;
    const char* text = node_text(reinterpret_cast<Node*>(id));
    if (pl_is_record(elem)) {
        // The counts are compared first, which also keeps check_cursor_type within both member
        // arrays.
        if (row && (elem->n_members != cols || !check_cursor_type(cols, row->members, elem->members))) {
            add_parse_error(ERR_BULK_COLL_TYPE, text);
            return;
        }
        make_lvar_addr(c, v.addr, kind);
        emit(c, OP_CONST_I, v.type->type_id);
        // The types of the record's fields take the place of the single element type and precision
        // used for scalars, and the count passed below is the number of fields.
        emit_field_types(c, elem);
        emit(c, OP_FETCH_BULK_REC, cur.addr, elem->n_members, s->limit);
        return;
    }
    if (row && (cols < 1 || !pl_converts(row->members[0].type, elem))) {
        add_parse_error(ERR_FETCH_ELEM_TYPE, text);
        return;
    }
    make_lvar_addr(c, v.addr, kind);
    emit(c, OP_CONST_I, v.type->type_id);
    emit(c, OP_CONST_I, v.type->elem_type_id);
    emit(c, OP_CONST_I, v.type->elem_prec);
    emit(c, OP_FETCH_BULK, cur.addr, 1, s->limit);
}

}  // namespace

void compile_fetch(Compiler* c, Node* node) {
    auto* s = stmt_cast<FetchStmt>(node);
    const char* name = s->name ? s->name : "";
    if (!s->into) {
        add_parse_error(ERR_FETCH_NO_INTO);
        return;
    }
    PlType cur = cursor_var_dtype(c, name);
    if (!cur.type || (cur.type->type_id != TYPE_CURSOR && cur.type->type_id != TYPE_REFCUR)) {
        add_parse_error(ERR_VAR_UNDEFINED, name);
        return;
    }
    TType* row = nullptr;
    if (cur.type->type_id == TYPE_CURSOR) {
        // A declared cursor without a row type failed to compile, so the FETCH is refused. A REF
        // CURSOR keeps row null here, even if an OPEN has set its elem_type, because another OPEN
        // may give it a different query.
        row = cur.type->elem_type;
        if (!row) {
            add_parse_error(ERR_EJECTOR_CHAIN_CREATE, name);
            return;
        }
    }
    if (s->bulk) {
        compile_fetch_bulk(c, s, cur, row);
        return;
    }
    int n = length(s->into);
    if (n > 1) {
        if (row && n != row->n_members) {
            add_parse_error(ERR_FETCH_COLUMN_COUNT);
            return;
        }
        // Emitted once, ahead of the loop: the cursor moves one row and every target then reads a
        // column of that same row. Inside the loop it would move on for each target.
        emit(c, OP_CURSOR_NEXT, cur.addr);
        int i = 0;
        foreach (cell, s->into) {
            auto* id = static_cast<Ident*>(lfirst(cell));
            int kind = 0;
            PlType v = compile_lvar(c, id, kind);
            if (!v.type) return;
            if (row && !pl_converts(row->members[i].type, v.type)) {
                add_parse_error(ERR_FETCH_COLUMN_TYPE, node_text(reinterpret_cast<Node*>(id)));
                return;
            }
            emit(c, OP_LOAD_VAR, cur.addr);
            // Columns are numbered from 0 in the order of the INTO list, and the target's type and
            // precision go along with the fetch.
            emit(c, OP_FETCH, i, v.type->type_id, v.prec);
            make_sto_var(c, v.addr, v.type->type_id, v.prec, kind);
            i++;
        }
        return;
    }
    auto* id = static_cast<Ident*>(lfirst(s->into));
    int kind = 0;
    PlType v = compile_lvar(c, id, kind);
    if (!v.type) return;
    if (pl_is_record(v.type)) {
        if (row && (v.type->n_members != row->n_members ||
                    !check_cursor_type(row->n_members, row->members, v.type->members))) {
            add_parse_error(ERR_BULK_COLL_TYPE, name);
            return;
        }
        // Unlike the scalar forms, the record form emits no OP_CURSOR_NEXT before its fetch
        // instruction.
        emit_field_types(c, v.type);
        emit(c, OP_FETCH_REC, cur.addr, v.type->n_members);
        make_sto_var(c, v.addr, TYPE_RECORD2, v.prec, kind);
        return;
    }
    // The count is tested first so that members[0] is not read from an empty row type.
    if (row && (row->n_members < 1 || !pl_converts(row->members[0].type, v.type))) {
        add_parse_error(ERR_BULK_COLL_TYPE, name);
        return;
    }
    emit(c, OP_CURSOR_NEXT, cur.addr);
    emit(c, OP_LOAD_VAR, cur.addr);
    emit(c, OP_FETCH, 0, v.type->type_id, v.prec);
    make_sto_var(c, v.addr, v.type->type_id, v.prec, kind);
}

// FOR r IN cursor [(args)] | (SELECT ...) LOOP ... END LOOP: the cursor is opened before
// the loop, stepped at its head and closed at its exit (EXIT leaves through the close).
void compile_cursor_for(Compiler* c, Node* node) {
    auto* s = stmt_cast<ForStmt>(node);
    CompileState* st = state_of(c);
    // The depth is recorded before open_level, so it is the depth outside the loop.
    st->stmts[node].frames = c->frame_depth;
    int s0 = c->code_len;
    SmartSp guard(c);
    open_level(c, node, s->body, false);
    TType* row = nullptr;
    int cslot = 0, entry = 0, n = 0, name_off = -1;
    if (s->query) {
        List* refs = nullptr;
        row = compile_cursor(c, nullptr, nullptr, s->query, &refs);
        if (!row) return;
        // A SELECT written in the loop has no variable of its own, so it gets a new slot, and
        // name_off stays -1. A declared cursor runs in its variable's slot instead.
        cslot = new_slot(c);
        char* text = strof(reinterpret_cast<Node*>(s->query));
        entry = make_const_sql(c, text, int(strlen(text)));
        n = compile_refs(c, refs);
        if (n < 0) return;
    } else {
        const char* name = s->cursor ? s->cursor : "";
        PlType v = cursor_var_dtype(c, name);
        if (!v.type) {
            add_parse_error(ERR_VAR_UNDEFINED, name);
            return;
        }
        // A REF CURSOR is refused: the loop needs the SQL entry and row type at compile time, to
        // open the cursor and declare the loop variable.
        if (v.type->type_id != TYPE_CURSOR) {
            add_parse_error(ERR_FOR_VAR_NOT_CURSOR, name);
            return;
        }
        CursorInfo* info = cursor_info(c, v.type);
        if (!info || !info->entry || !v.type->elem_type) {
            add_parse_error(ERR_CURSOR_NO_EXIST, name);
            return;
        }
        row = v.type->elem_type;
        cslot = v.addr;
        entry = info->entry;
        n = compile_cursor_args(c, name, info, s->cursor_args);
        if (n < 0) return;
        // the loop's cursor keeps its declared name, which WHERE CURRENT OF names
        name_off = name_const(c, name);
    }
    st->loop_cursors[node] = cslot;
    // Declared only after the query or arguments have been compiled, so a name in them that equals
    // the loop variable's still means the outer variable.
    int r = declare_hidden_var(c, s->var ? s->var : "", row);
    emit(c, OP_CONST_CURSOR, name_off, entry, cslot, n);
    // The loop head lies after the opening instruction, so the jump back steps the cursor and does
    // not open it again.
    int L = c->code_len;
    st->stmts[node].start = L;
    emit(c, OP_CURSOR_NEXT, cslot);
    // The operand 0 is a placeholder; the exit address is known only after the body has been
    // compiled.
    int jz = emit(c, OP_JZ, 0);
    emit(c, OP_LOAD_VAR, cslot);
    emit(c, OP_STO, r);
    auto* fs = reinterpret_cast<ParseNode*>(node);
    // The statement's source range should cover the loop header only: up to the end of the SELECT,
    // or to the start of the first body statement. With neither, it is the whole statement.
    int end = fs->span.end_pos;
    if (s->query) end = reinterpret_cast<ParseNode*>(s->query)->span.end_pos;
    else if (s->body) end = static_cast<ParseNode*>(lfirst(s->body))->span.start_pos;
    reg_stmt_info(c, L, fs->span.start_pos, end);
    compile_stmt_list(c, s->body);
    emit(c, OP_REP, L);
    // The operand sits one word after the opcode: with jz at 40 and the code now 90 words long,
    // code[41] becomes 90. That is the address of the OP_CLOSE_CURSOR emitted below, so nothing
    // may be emitted in between.
    c->code[jz + 1] = uint32_t(c->code_len);
    StmtRec& rec = st->stmts[node];
    // Each recorded EXIT jump gets the same target as the normal end of the loop, so both ways out
    // close the cursor. This has to wait until the body has been compiled.
    foreach (cell, rec.exits) c->code[static_cast<WriteBack*>(lfirst(cell))->index] = uint32_t(c->code_len);
    emit(c, OP_CLOSE_CURSOR, cslot);
    // Runs after the close is emitted, so the range from s0 takes in the opening, the loop and the
    // close.
    reg_level_vars(c, s0);
}
