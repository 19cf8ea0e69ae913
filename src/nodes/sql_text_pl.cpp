// sql_text_pl.cpp: the SQL text printer's rules for procedural units: CREATE PROCEDURE
// and FUNCTION (also external routines), CREATE TRIGGER, their parameters,
// declarations, statements and exception handlers. Every statement is written with its closing semicolon, so the
// text reads back as the same tree. Design: nodes/README.md ("SQL text printer").
#include <string.h>

#include "core/base/error.h"
#include "core/containers/xstring.h"
#include "core/containers/list.h"
#include "nodes/sql_text_int.h"
#include "nodes/parse_nodes.h"

namespace {
// The create mode's words: bit 0 OR REPLACE, bit 1 FORCE.
const char* const k_create_modes[] = {"CREATE ", "CREATE OR REPLACE ", "CREATE FORCE ", "CREATE OR REPLACE FORCE "};

const Node* as_node(const void* n) { return static_cast<const Node*>(n); }

// One statement or declaration of a body: a kind no rule writes raises 850, since
// leaving it out would store a routine that reads back as another.
void body_item(SqlPrinter& p, const Node* n) {
    if (n != nullptr && !p.ruled(n)) om_raise(ERR_LVL_ERROR, ERR_NOT_CONVERTIBLE_TO_SQL);
    // A multi-table INSERT writes its own semicolon.
    p.put(p.out.length > 0 && p.out.at(p.out.length - 1) == ';' ? " " : "; ");
}

// Declared ahead of its definition because stmts needs it to write the parameters of a DECLARE ...
// CURSOR FOR.
void func_args(SqlPrinter& p, const List* args);

// Declarations of a routine, block or package, each ended by its semicolon.
void decls(SqlPrinter& p, const List* items) {
    for (const List* c = items; c; c = c->next) body_item(p, as_node(lfirst(c)));
}

// Statements of a body, each ended by its semicolon. A cursor among them was read from
// DECLARE ... CURSOR FOR (the same record as a declared cursor) and is written so.
void stmts(SqlPrinter& p, const List* body) {
    for (const List* c = body; c; c = c->next) {
        const Node* n = as_node(lfirst(c));
        if (!IsA(n, T_CursorDef)) {
            body_item(p, n);
            continue;
        }
        const CursorDef* d = reinterpret_cast<const CursorDef*>(n);
        // Exactly one source must be set: the equality holds both when query and stmt_name are
        // null and when both are present, and either case raises. A cursor over a statement name
        // also may not carry parameters. The checks run before DECLARE is written, so an ambiguous
        // record never prints half a cursor.
        if ((d->query == nullptr) == (d->stmt_name == nullptr) || (d->stmt_name && d->params))
            om_raise(ERR_LVL_ERROR, ERR_NOT_CONVERTIBLE_TO_SQL);
        p.put("DECLARE ");
        p.part(d->name);
        func_args(p, d->params);
        p.put(" CURSOR FOR ");
        if (d->stmt_name) p.part(d->stmt_name);
        else p.select(d->query);
        p.put("; ");
    }
}

void handlers(SqlPrinter& p, const List* items) {
    if (items == nullptr) return;
    p.put(" EXCEPTION ");
    for (const List* c = items; c; c = c->next) {
        const ExceptionItem* x = static_cast<const ExceptionItem*>(lfirst(c));
        // The form of a handler is chosen by what the item holds: a name gives WHEN name,
        // otherwise the numeric code is used.
        if (x->exception) {
            p.put("WHEN ");
            p.name(x->exception);
            p.put(" THEN ");
        } else if (x->error_code != 0 || c->next) {
            p.put("WHEN ");
            p.num(x->error_code);
            p.put(" THEN ");
        } else {
            // Reached by an item with neither a name nor a code that stands last in the list. The
            // same item with another after it is written as WHEN 0 THEN, so list order matters
            // here: appending a handler after a FINALLY item would change how that item prints.
            p.put("FINALLY ");
        }
        stmts(p, x->body);
    }
}

// Writes from BEGIN to END with no semicolon after END. The callers supply it where one is needed,
// which lets the same text close a routine, a trigger, a package body or a nested block.
void block(SqlPrinter& p, const List* body, const List* handler_items) {
    p.put("BEGIN ");
    stmts(p, body);
    handlers(p, handler_items);
    p.put("END");
}

void func_args(SqlPrinter& p, const List* args) {
    // No arguments means no parentheses at all, so a routine or cursor without parameters prints
    // as its bare name.
    if (args == nullptr) return;
    p.put("(");
    p.nodes(args, ", ");
    p.put(")");
}

// Values other than 1 and 2 write nothing, which leaves the rights clause unstated in the text.
void authid(SqlPrinter& p, int32_t who) {
    if (who == 1) p.put(" AUTHID DEFINER");
    else if (who == 2) p.put(" AUTHID CURRENT_USER");
}

// A routine's heading: FUNCTION or PROCEDURE, its name, arguments, result and rights.
void heading(SqlPrinter& p, const char* name, const List* args, const Typenam* ret, int32_t method_kind, int32_t who) {
    // A return type decides first that this is a function. method_kind is looked at only when
    // there is none: 1 then gives a constructor, whose result is the fixed phrase SELF AS RESULT,
    // and any other value gives a procedure.
    if (ret) {
        p.put("FUNCTION ");
        p.name(name);
        func_args(p, args);
        p.put(" RETURN ");
        p.type_name(ret);
    } else if (method_kind == 1) {
        p.put("FUNCTION ");
        p.name(name);
        func_args(p, args);
        p.put(" RETURN SELF AS RESULT");
    } else {
        p.put("PROCEDURE ");
        p.name(name);
        func_args(p, args);
    }
    authid(p, who);
}

void routine(SqlPrinter& p, const ProcDef* d) {
    // A missing name is what marks an anonymous block, so callers that need a named routine must
    // check the name before calling. Neither path writes CREATE or a closing semicolon.
    if (d->name == nullptr) {
        // An anonymous block.
        if (d->decls) {
            p.put("DECLARE ");
            decls(p, d->decls);
        }
        block(p, d->body, d->handlers);
        return;
    }
    heading(p, d->name, d->args, d->return_type, d->method_kind, d->authid);
    if (d->comment) {
        p.put(" COMMENT ");
        p.quoted(d->comment);
    }
    p.put(" IS ");
    // A language marks an external routine. It has a call specification in place of declarations
    // and a body, so this branch returns before decls and block are reached.
    if (d->language) {
        p.put("LANGUAGE ");
        p.part(d->language);
        p.put(" NAME ");
        p.quoted(d->external_name ? d->external_name : "");
        if (d->library) {
            p.put(" LIBRARY ");
            p.name(d->library);
            if (d->with_context) p.put(" WITH CONTEXT");
            p.put(" PARAMETERS (");
            p.nodes(d->ext_params, ", ");
            p.put(")");
        }
        return;
    }
    decls(p, d->decls);
    block(p, d->body, d->handlers);
}

// CREATE TRIGGER: the events joined by OR in the grammar's order, the body as a
// routine's. A LOGON trigger fires after logon on the database, once per logon.
bool trigger(SqlPrinter& p, const CreateTrigStmt* t) {
    if (t->language == nullptr || strcmp(t->language, "PLSQL") != 0 || t->object_kind == nullptr) return false;
    bool logon = strcmp(t->object_kind, "DATABASE") == 0;
    // The mask keeps the index inside the four-entry table. Mode 3 has both bits set and gives
    // CREATE OR REPLACE FORCE.
    p.put(k_create_modes[t->create_mode & 3]);
    p.put("TRIGGER ");
    p.name(t->name);
    if (logon) {
        // The LOGON form has fixed wording, so the record must match it exactly: timing 4 is
        // AFTER, events 8 is the bit above the three table events, and for_each 2 is the statement
        // level. A table, alias, column list or condition makes the rule refuse, because this form
        // has no place to write one and it would be lost.
        if (t->timing != 4 || t->events != 8 || t->for_each != 2 || t->table || t->new_alias || t->old_alias ||
            t->update_columns || t->when_cond)
            return false;
        p.put(" AFTER LOGON ON DATABASE");
    } else {
        // Indexed by the timing value: 1, 2 and 4 have words, while 0 and 3 are null and are
        // refused below.
        static const char* const timings[] = {nullptr, "BEFORE ", "INSTEAD OF ", nullptr, "AFTER "};
        // The range test on timing comes before timings is indexed, and short-circuiting keeps a
        // bad value from reading outside the array. Events must be a non-empty mix of bits 1, 2
        // and 4, hence 1 to 7, and a column list is accepted only together with the UPDATE bit.
        if (strcmp(t->object_kind, "TABLE_OR_VIEW") != 0 || t->timing < 1 || t->timing > 4 ||
            timings[t->timing] == nullptr || t->events < 1 || t->events > 7 || t->table == nullptr ||
            (t->update_columns && !(t->events & 2)) || (t->for_each != 1 && t->for_each != 2))
            return false;
        p.put(" ");
        p.put(timings[t->timing]);
        static const char* const events[] = {"INSERT", "UPDATE", "DELETE"};
        const char* sep = "";
        // Bit i of events matches entry i of the word table. With events 6, bit 1 is skipped, bit
        // 2 writes UPDATE and sets the separator, and bit 4 adds DELETE, giving UPDATE OR DELETE.
        // A column list goes straight after UPDATE, before the next OR.
        for (int32_t i = 0; i < 3; i++) {
            int32_t e = 1 << i;
            if (!(t->events & e)) continue;
            p.put(sep);
            p.put(events[i]);
            if (e == 2 && t->update_columns) {
                p.put(" OF (");
                p.parts(t->update_columns, ",");
                p.put(")");
            }
            sep = " OR ";
        }
        p.put(" ON ");
        p.name(t->table);
        // REFERENCING is written once and covers either alias or both.
        if (t->new_alias || t->old_alias) p.put(" REFERENCING");
        if (t->new_alias) {
            p.put(" NEW AS ");
            p.part(t->new_alias);
        }
        if (t->old_alias) {
            p.put(" OLD AS ");
            p.part(t->old_alias);
        }
        p.put(t->for_each == 1 ? " FOR EACH ROW" : " FOR STATEMENT");
        if (t->when_cond) {
            p.put(" WHEN ");
            p.node(t->when_cond);
        }
    }
    if (t->comment) {
        p.put(" COMMENT ");
        p.quoted(t->comment);
    }
    p.put(" ");
    // Unlike a named routine, where declarations follow IS, a trigger needs the word DECLARE
    // before them, and it is left out when there are none.
    if (t->decls) {
        p.put("DECLARE ");
        for (const List* c = t->decls; c; c = c->next) body_item(p, as_node(lfirst(c)));
    }
    block(p, t->body, t->handlers);
    return true;
}

// Shared by the FOR and FORALL rules. The spaces keep numeric bounds apart from the dots, so 1 and
// 10 print as 1 .. 10.
void range(SqlPrinter& p, const Node* low, const Node* high) {
    p.node(low);
    p.put(" .. ");
    p.node(high);
}

// CREATE PACKAGE: its declarations and routine headings, each ended by a semicolon.
bool package(SqlPrinter& p, const PackDecl* d) {
    // Refused before anything is written. A create mode outside 0 to 3 is rejected here, not
    // masked as it is for triggers and procedures, so the table index that follows stays in range.
    if (d->name == nullptr || d->create_mode < 0 || d->create_mode > 3) return false;
    p.put(k_create_modes[d->create_mode]);
    p.put("PACKAGE ");
    p.name(d->name);
    authid(p, d->authid);
    if (d->comment) {
        p.put(" COMMENT ");
        p.quoted(d->comment);
    }
    p.put(" IS ");
    decls(p, d->items);
    p.put("END");
    return true;
}

// CREATE PACKAGE BODY: declarations, the routines (written whole, so none loses a
// statement) and the initialisation block when there is one.
bool package_body(SqlPrinter& p, const PackBody* b) {
    if (b->name == nullptr || b->procs == nullptr || b->create_mode < 0 || b->create_mode > 3) return false;
    p.put(k_create_modes[b->create_mode]);
    p.put("PACKAGE BODY ");
    p.name(b->name);
    p.put(" IS ");
    decls(p, b->decls);
    for (const List* c = b->procs; c; c = c->next) {
        const Node* proc = as_node(lfirst(c));
        // The routine function would print a nameless ProcDef as an anonymous block, which cannot
        // stand among a package's routines, so it raises here along with any other node kind.
        if (!IsA(proc, T_ProcDef) || reinterpret_cast<const ProcDef*>(proc)->name == nullptr)
            om_raise(ERR_LVL_ERROR, ERR_NOT_CONVERTIBLE_TO_SQL);
        routine(p, reinterpret_cast<const ProcDef*>(proc));
        p.put("; ");
    }
    // The initialisation block ends with its own END, which also closes the package body. The bare
    // END is written only when there is no such block, so there is never a second one. Handlers
    // alone are enough to need the block.
    if (b->init || b->handlers) block(p, b->init, b->handlers);
    else p.put("END");
    return true;
}

}  // namespace

// Chooses the rule by node tag and returns true once the node is written; false means that no rule
// here applies to it. Statement rules leave off the closing semicolon, since body_item adds it
// when the node stands in a list. A new statement kind should do the same.
bool SqlPrinter::pl_node(const Node* n) {
    switch (n->tag) {
    case T_CreProcedureStmt: {
        const CreProcedureStmt* c = stmt_cast<CreProcedureStmt>(n);
        put(k_create_modes[c->create_mode & 3]);
        // The CREATE words are written here and not in the routine rule, because the same ProcDef
        // text also appears inside package bodies, where CREATE does not belong.
        node(reinterpret_cast<const Node*>(c->proc));
        return true;
    }
    case T_ProcDef: routine(*this, reinterpret_cast<const ProcDef*>(n)); return true;
    case T_ProcDecl: {
        const ProcDecl* d = reinterpret_cast<const ProcDecl*>(n);
        // A declaration without a body is a heading alone, so it has nothing to print without a
        // name.
        if (d->name == nullptr) return false;
        heading(*this, d->name, d->args, d->return_type, d->method_kind, d->authid);
        return true;
    }
    case T_PackDecl: return package(*this, reinterpret_cast<const PackDecl*>(n));
    case T_PackBody: return package_body(*this, reinterpret_cast<const PackBody*>(n));
    case T_CreateTrigStmt: return trigger(*this, stmt_cast<CreateTrigStmt>(n));
    case T_FuncArg: {
        const FuncArg* a = reinterpret_cast<const FuncArg*>(n);
        part(a->name);
        // Only modes 2 and 3 get a direction word. Any other mode prints name and type with a
        // plain space between them, which reads as an IN parameter.
        put(a->mode == 2 ? " OUT " : a->mode == 3 ? " IN OUT " : " ");
        type_name(a->type);
        if (a->default_expr) {
            put(" := ");
            node(a->default_expr);
        }
        return true;
    }
    case T_OciParameter: {
        const ExtParam* e = reinterpret_cast<const ExtParam*>(n);
        // CONTEXT stands by itself in the parameter list, so the name and type are not read for
        // this kind.
        if (e->kind == 0) {
            put("CONTEXT");
            return true;
        }
        part(e->name);
        // Kinds 2 and 3 pass a property of the named parameter, its indicator or its length, and
        // other kinds pass the parameter itself. The type follows in each case.
        put(e->kind == 2 ? " INDICATOR " : e->kind == 3 ? " LENGTH " : " ");
        type_name(e->type);
        return true;
    }
    case T_VarDef: {
        const VarDef* v = reinterpret_cast<const VarDef*>(n);
        part(v->name);
        // The clauses have a fixed order: CONSTANT before the type, NOT NULL after it, and the
        // default last.
        if (v->constant) put(" CONSTANT");
        put(" ");
        type_name(v->type);
        if (v->not_null) put(" NOT NULL");
        if (v->default_expr) {
            put(" := ");
            node(v->default_expr);
        }
        return true;
    }
    case T_TypeDef: {
        const TypeDef* t = reinterpret_cast<const TypeDef*>(n);
        put("TYPE ");
        part(t->name);
        put(" IS ");
        type_name(t->type);
        if (t->not_null) put(" NOT NULL");
        return true;
    }
    case T_ExceptionDef: {
        const ExceptionDef* e = reinterpret_cast<const ExceptionDef*>(n);
        part(e->name);
        put(" EXCEPTION");
        // Zero counts as a code and is written. A negative value leaves the declaration as the
        // name and EXCEPTION alone.
        if (e->error_code >= 0) {
            put(" ");
            num(e->error_code);
        }
        return true;
    }
    case T_PragmaDecl: {
        const PragmaDef* g = reinterpret_cast<const PragmaDef*>(n);
        put("PRAGMA ");
        // In this form the first argument is an ExceptionItem holding a name and a code, not a
        // plain name, so it must be handled before the general path, which passes the arguments to
        // parts.
        if (pragma_has_exception_arg(g)) {
            const ExceptionItem* x = static_cast<const ExceptionItem*>(lfirst(g->args));
            put("EXCEPTION_INIT(");
            part(x->exception);
            put(", ");
            num(x->error_code);
            put(")");
            return true;
        }
        part(g->name);
        if (g->args) {
            put("(");
            parts(g->args, ", ");
            put(")");
        }
        return true;
    }
    case T_CursorDef: {
        const CursorDef* c = reinterpret_cast<const CursorDef*>(n);
        // The declaration form, CURSOR name IS query. A cursor standing among statements does not
        // come this way, because stmts catches it first and writes DECLARE ... CURSOR FOR.
        put("CURSOR ");
        part(c->name);
        func_args(*this, c->params);
        put(" IS ");
        select(c->query);
        return true;
    }
    case T_StmtBlock: {
        const StmtBlock* b = reinterpret_cast<const StmtBlock*>(n);
        // This record's rule writes no declarations. A block that has them is printed with DECLARE
        // by the routine function, from a nameless ProcDef.
        block(*this, b->body, b->handlers);
        return true;
    }
    case T_LabelStmt: {
        const LabelStmt* l = stmt_cast<LabelStmt>(n);
        put("<< ");
        part(l->label);
        put(" >> ");
        // The label and its statement form one list item, so no semicolon goes between them and
        // the one added by body_item ends both.
        node(l->stmt);
        return true;
    }
    case T_VarAssign: {
        const VarAssign* a = reinterpret_cast<const VarAssign*>(n);
        node(reinterpret_cast<const Node*>(a->target));
        put(" := ");
        node(a->value);
        return true;
    }
    case T_IfElseStmt: {
        const IfElseStmt* s = stmt_cast<IfElseStmt>(n);
        put("IF ");
        node(s->cond);
        put(" THEN ");
        // Statements in a body each end with a semicolon and a space, which is why ELSIF, ELSE and
        // END IF are put without a leading space. One assignment in each branch gives IF a THEN x
        // := 1; ELSE x := 2; END IF.
        stmts(*this, s->then_body);
        for (const List* c = s->elsifs; c; c = c->next) {
            const ElsIfItem* e = static_cast<const ElsIfItem*>(lfirst(c));
            put("ELSIF ");
            node(e->cond);
            put(" THEN ");
            stmts(*this, e->body);
        }
        if (s->else_body) {
            put("ELSE ");
            stmts(*this, s->else_body);
        }
        put("END IF");
        return true;
    }
    case T_CaseStmt: {
        const CaseStmt* s = stmt_cast<CaseStmt>(n);
        put("CASE ");
        // With a selector the WHEN parts hold values to compare with it. Without one this is a
        // searched CASE, and the WHEN parts hold conditions.
        if (s->selector) {
            node(s->selector);
            put(" ");
        }
        for (const List* c = s->whens; c; c = c->next) {
            const WhenItem* w = static_cast<const WhenItem*>(lfirst(c));
            put("WHEN ");
            node(w->cond);
            put(" THEN ");
            stmts(*this, w->body);
        }
        if (s->else_body) {
            put("ELSE ");
            stmts(*this, s->else_body);
        }
        put("END CASE");
        return true;
    }
    case T_LoopStmt: {
        const LoopStmt* l = stmt_cast<LoopStmt>(n);
        // A condition makes this a WHILE loop; without one it prints as a bare LOOP, left by
        // statements in its body.
        if (l->cond) {
            put("WHILE ");
            node(l->cond);
            put(" ");
        }
        put("LOOP ");
        stmts(*this, l->body);
        put("END LOOP");
        return true;
    }
    case T_ForStmt: {
        const ForStmt* f = stmt_cast<ForStmt>(n);
        put("FOR ");
        part(f->var);
        put(" IN ");
        // The loop's source is tested in order: a named cursor with optional arguments, then a
        // query in parentheses, then a numeric range. REVERSE belongs to the range alone, and the
        // bounds keep their stored order, so a reversed loop from 1 to 3 prints as REVERSE 1 .. 3.
        if (f->is_cursor) {
            part(f->cursor);
            if (f->cursor_args) {
                put("(");
                nodes(f->cursor_args, ",");
                put(")");
            }
        } else if (f->query) {
            put("(");
            select(f->query);
            put(")");
        } else {
            if (f->reverse) put("REVERSE ");
            range(*this, f->low, f->high);
        }
        put(" LOOP ");
        stmts(*this, f->body);
        put("END LOOP");
        return true;
    }
    case T_ForallStmt: {
        const ForallStmt* f = stmt_cast<ForallStmt>(n);
        put("FORALL ");
        part(f->var);
        put(" IN ");
        // INDICES OF and VALUES OF each name a collection, and the plain range is what remains
        // when neither is set. For INDICES OF the low bound alone decides whether BETWEEN is
        // written, so high must be set whenever low is.
        if (f->indices_of) {
            put("INDICES OF ");
            node(reinterpret_cast<const Node*>(f->indices_of));
            if (f->low) {
                put(" BETWEEN ");
                node(f->low);
                put(" AND ");
                node(f->high);
            }
        } else if (f->values_of) {
            put("VALUES OF ");
            node(reinterpret_cast<const Node*>(f->values_of));
        } else {
            range(*this, f->low, f->high);
        }
        put(" ");
        // The DML statement is part of the FORALL and follows without a LOOP or an END.
        node(f->dml);
        return true;
    }
    case T_ThrowStmt: {
        const ThrowStmt* t = stmt_cast<ThrowStmt>(n);
        put("RAISE");
        // Both parts are optional. With neither, the bare RAISE passes on the exception being
        // handled.
        if (t->exception) {
            put(" ");
            name(t->exception);
        }
        if (t->message) {
            put(" ");
            node(t->message);
        }
        return true;
    }
    case T_GotoStmt:
        put("GOTO ");
        part(stmt_cast<GotoStmt>(n)->label);
        return true;
    case T_BreakStmt: {
        const BreakStmt* b = stmt_cast<BreakStmt>(n);
        put("EXIT");
        // The label comes before the condition, as in EXIT outer WHEN done.
        if (b->label) {
            put(" ");
            part(b->label);
        }
        if (b->cond) {
            put(" WHEN ");
            node(b->cond);
        }
        return true;
    }
    case T_ContinueStmt: {
        const ContinueStmt* c = stmt_cast<ContinueStmt>(n);
        put("CONTINUE");
        if (c->label) {
            put(" ");
            part(c->label);
        }
        return true;
    }
    case T_ReturnStmt: {
        const ReturnStmt* r = stmt_cast<ReturnStmt>(n);
        put("RETURN");
        // A return without a value, as in a procedure, is the word alone.
        if (r->value) {
            put(" ");
            node(r->value);
        }
        return true;
    }
    case T_NullStmt: put("NULL"); return true;
    case T_OpenCursorStmt: {
        const OpenCursorStmt* o = stmt_cast<OpenCursorStmt>(n);
        put("OPEN ");
        part(o->name);
        // The arguments mean different things in the two forms. With a query or a dynamic SQL
        // expression they are bind values and go after USING. Without either they are parameters
        // of a declared cursor and go in parentheses, so c with 1 and 2 gives OPEN c(1,2).
        if (o->query || o->sql_expr) {
            put(" FOR ");
            if (o->query) select(o->query);
            else node(o->sql_expr);
            if (o->args) {
                put(" USING ");
                nodes(o->args, ",");
            }
        } else if (o->args) {
            put("(");
            nodes(o->args, ",");
            put(")");
        }
        return true;
    }
    case T_CloseCursorStmt: {
        const CloseCursorStmt* c = stmt_cast<CloseCursorStmt>(n);
        put("CLOSE");
        if (c->name) {
            put(" ");
            part(c->name);
        }
        return true;
    }
    case T_FetchStmt: {
        const FetchStmt* f = stmt_cast<FetchStmt>(n);
        put("FETCH ");
        // A non-zero count selects the form FETCH 10 FROM c, which ends here, so the bulk, INTO
        // and LIMIT parts below apply only when count is zero.
        if (f->count) {
            num(f->count);
            put(" FROM ");
            part(f->name);
            return true;
        }
        part(f->name);
        if (f->bulk) put(" BULK COLLECT");
        if (f->into) {
            put(" INTO ");
            nodes(f->into, ",");
        }
        // Zero or less stands for no limit, so the clause is left out.
        if (f->limit > 0) {
            put(" LIMIT ");
            num(f->limit);
        }
        return true;
    }
    default: return false;
    }
}
