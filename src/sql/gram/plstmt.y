/* plstmt.y: procedural statements (blocks, labels, assignment, IF, CASE, loops, FORALL,
 * RAISE, GOTO, EXIT, CONTINUE, RETURN, NULL), calls and dynamic SQL (EXECUTE, CALL, the
 * prepared call "? name"), the cursor statements OPEN, CLOSE, FETCH and the debugger's
 * TRACE and DISASSEMBLE. Inside a block a bad statement up to its semicolon becomes a
 * NullStmt and the block goes on. Design: sql/README.md ("Parser", procedural units). */

%type <node> StmtBlock pl_stmt_line pl_stmt pl_handler elsif_item case_when forall_dml
%type <node> ExecuteStmt CallPrepareStmt OpenCursorStmt CloseCursorStmt FetchStmt TraceStmt
%type <node> DisassembleStmt opt_when_cond pl_query open_query
%type <list> pl_stmts opt_handlers pl_handlers elsif_list opt_else_stmts case_whens
%type <list> opt_expr_using
%type <str> opt_colid
%type <ival> opt_exec_return opt_exec_limit trace_position

%code {
/* A statement line's own node: the span covers the statement and its semicolon. */
static Node* pl_spanned(Node* n, const PSQL_YYLTYPE& loc) {
    if (n) gram_set_span(n, loc);
    return n;
}

static Node* pl_loop(Node* cond, List* body, const PSQL_YYLTYPE& loc) {
    LoopStmt* l = PN_NEW(LoopStmt);
    l->cond = cond;
    l->body = body;
    gram_set_span(l, loc);
    return (Node*)l;
}

static ForStmt* pl_for(const char* var, List* body, const PSQL_YYLTYPE& loc) {
    ForStmt* f = PN_NEW(ForStmt);
    f->var = (char*)var;
    f->body = body;
    gram_set_span(f, loc);
    return f;
}

static Node* pl_for_range(const char* var, uint8_t reverse, Node* low, Node* high, List* body,
                          const PSQL_YYLTYPE& loc) {
    ForStmt* f = pl_for(var, body, loc);
    f->reverse = reverse;
    f->low = low;
    f->high = high;
    return (Node*)f;
}

static Node* pl_forall(const char* var, Node* low, Node* high, Node* dml, const PSQL_YYLTYPE& loc) {
    ForallStmt* f = PN_NEW(ForallStmt);
    f->var = (char*)var;
    f->low = low;
    f->high = high;
    f->dml = dml;
    gram_set_span(f, loc);
    return (Node*)f;
}

static Node* pl_throw(const char* exception, Node* message, const PSQL_YYLTYPE& loc) {
    ThrowStmt* t = PN_NEW(ThrowStmt);
    t->exception = (char*)exception;
    t->message = message;
    gram_set_span(t, loc);
    return (Node*)t;
}

static Node* pl_break(const char* label, Node* cond, const PSQL_YYLTYPE& loc) {
    BreakStmt* b = PN_NEW(BreakStmt);
    b->label = (char*)label;
    b->cond = cond;
    gram_set_span(b, loc);
    return (Node*)b;
}

static Node* pl_assign(Node* target, Node* value, const PSQL_YYLTYPE& loc) {
    VarAssign* a = PN_NEW(VarAssign);
    a->target = (Ident*)target;
    a->value = value;
    gram_set_span(a, loc);
    return (Node*)a;
}

static Node* pl_label(const char* label, Node* stmt, const PSQL_YYLTYPE& loc) {
    LabelStmt* l = PN_NEW(LabelStmt);
    l->label = (char*)label;
    l->stmt = stmt;
    gram_set_span(l, loc);
    return (Node*)l;
}

/* CALL name or EXECUTE name [( parameters )]: a new identifier of the routine's name,
 * with a call part when a parameter list is written. */
static Node* pl_call(const char* name, bool has_args, List* args, const PSQL_YYLTYPE& loc) {
    Node* id = gram_ident(name, &loc);
    if (has_args) gram_ident_append(id, gram_call_part(args, NULL));
    ExecuteStmt* e = PN_NEW(ExecuteStmt);
    e->call = (Ident*)id;
    e->limit = -1;
    gram_set_span(e, loc);
    return (Node*)e;
}

static Node* pl_immediate(Node* sql, List* using_, int32_t bulk, List* into, int32_t limit,
                          const PSQL_YYLTYPE& loc) {
    ExecuteStmt* e = PN_NEW(ExecuteStmt);
    e->sql_expr = sql;
    e->using_ = using_;
    e->bulk = (uint8_t)bulk;
    e->into = into;
    e->limit = limit;
    gram_set_span(e, loc);
    return (Node*)e;
}

static Node* pl_prepared_call(const char* name, List* args, const char* cursor, int32_t max_rows,
                              const PSQL_YYLTYPE& loc) {
    ExePrepareStmt* p = PN_NEW(ExePrepareStmt);
    p->name = (char*)name;
    p->args = args;
    p->cursor = (char*)cursor;
    p->max_rows = max_rows;
    gram_set_span(p, loc);
    return (Node*)p;
}

static Node* pl_open(const char* name, Node* sql, Node* query, List* args, const PSQL_YYLTYPE& loc) {
    OpenCursorStmt* o = PN_NEW(OpenCursorStmt);
    o->name = (char*)name;
    o->sql_expr = sql;
    o->query = stmt_cast_or_null<SelectStmt>(query);
    o->args = args;
    gram_set_span(o, loc);
    return (Node*)o;
}

/* OPEN c FOR ( select ): a parenthesised query alone is the query form, not a scalar
 * sub-query whose value would be the dynamic text. */
static Node* pl_open_for(const char* name, Node* e, List* using_, const PSQL_YYLTYPE& loc) {
    if (IsA(e, T_SubLink) && ((SubLinkExpr*)e)->link_kind == 7)
        return pl_open(name, NULL, (Node*)((SubLinkExpr*)e)->select, using_, loc);
    return pl_open(name, e, NULL, using_, loc);
}

static Node* pl_trace(int32_t action) {
    TraceStmt* t = PN_NEW(TraceStmt);
    t->action = action;
    return (Node*)t;
}

static Node* pl_trace_at(int32_t action, int32_t position, const char* routine) {
    TraceStmt* t = stmt_cast<TraceStmt>(pl_trace(action));
    t->position = position;
    t->routine = (char*)routine;
    return (Node*)t;
}
}

%%

/* ---- blocks */
StmtBlock:
      _BEGIN pl_stmts opt_handlers _END
        {
            StmtBlock* b = PN_NEW(StmtBlock);
            b->body = $2;
            b->handlers = $3;
            gram_set_span(b, @$);
            $$ = (Node*)b;
        }
    ;

/* FINALLY statements are a last handler with no exception name. */
opt_handlers:
      %empty                        { $$ = NULL; }
    | EXCEPTION pl_handlers         { $$ = $2; }
    | EXCEPTION pl_handlers FINALLY pl_stmts
        {
            ExceptionItem* f = PN_NEW(ExceptionItem);
            f->body = $4;
            $$ = lappend($2, f);
        }
    ;

pl_handlers:
      pl_handler                    { $$ = gram_list1($1); }
    | pl_handlers pl_handler        { $$ = lappend($1, $2); }
    ;

pl_handler:
      WHEN name_space THEN pl_stmts
        {
            ExceptionItem* x = PN_NEW(ExceptionItem);
            x->exception = $2;
            x->body = $4;
            gram_set_span(x, @$);
            $$ = (Node*)x;
        }
    | WHEN pl_integer THEN pl_stmts
        {
            ExceptionItem* x = PN_NEW(ExceptionItem);
            x->error_code = $2;
            x->body = $4;
            gram_set_span(x, @$);
            $$ = (Node*)x;
        }
    ;

/* A body: at least one statement line, in source order. */
pl_stmts:
      pl_stmt_line                  { $$ = gram_list1($1); }
    | pl_stmts pl_stmt_line         { $$ = lappend($1, $2); }
    ;

pl_stmt_line:
      pl_stmt                       { $$ = $1; }
    | '<' '<' ColId '>' '>' pl_stmt { $$ = pl_label($3, $6, @$); }
    | ColId ':' pl_stmt             { $$ = pl_label($1, $3, @$); }
    ;

pl_stmt:
      ident ASSIGN bool_expr ';'    { $$ = pl_assign($1, $3, @$); }
    | SET ident '=' bool_expr ';'   { $$ = pl_assign($2, $4, @$); }
    | IF bool_expr THEN pl_stmts elsif_list opt_else_stmts end_if ';'
        {
            IfElseStmt* s = PN_NEW(IfElseStmt);
            s->cond = $2;
            s->then_body = $4;
            s->elsifs = $5;
            s->else_body = $6;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    | CASE case_whens opt_else_stmts end_case ';'
        {
            CaseStmt* s = PN_NEW(CaseStmt);
            s->whens = $2;
            s->else_body = $3;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    | CASE b_expr case_whens opt_else_stmts end_case ';'
        {
            CaseStmt* s = PN_NEW(CaseStmt);
            s->selector = $2;
            s->whens = $3;
            s->else_body = $4;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    | LOOP pl_stmts end_loop ';'    { $$ = pl_loop(NULL, $2, @$); }
    | WHILE bool_expr LOOP pl_stmts end_loop ';' { $$ = pl_loop($2, $4, @$); }
    | WHERE bool_expr LOOP pl_stmts end_loop ';' { $$ = pl_loop($2, $4, @$); }
    | FOR ColId _IN b_expr TWO_DOT b_expr LOOP pl_stmts end_for ';'
        { $$ = pl_for_range($2, 0, $4, $6, $8, @$); }
    | FOR ColId _IN REVERSE b_expr TWO_DOT b_expr LOOP pl_stmts end_for ';'
        { $$ = pl_for_range($2, 1, $5, $7, $9, @$); }
    | FOR ColId _IN ident LOOP pl_stmts end_for ';'
        {
            // A cursor (a package's is named with its package), optionally with actual
            // parameters: a part after the names must be the call.
            ForStmt* f = pl_for($2, $6, @$);
            Ident* id = (Ident*)$4;
            f->is_cursor = 1;
            f->cursor = id->name;
            for (id = id->next; id && id->kind != 5; id = id->next) {
                if (!id->name) GRAM_POS_ERROR(info, @4, ERR_CURSOR_EXPR_BAD);
                f->cursor = gram_dotted_name(f->cursor, id->name);
            }
            if (id) {
                if (!id->next) f->cursor_args = id->args;
                else GRAM_POS_ERROR(info, @4, ERR_CURSOR_EXPR_BAD);
            }
            $$ = (Node*)f;
        }
    | FOR ColId _IN pl_query LOOP pl_stmts end_for ';'
        {
            ForStmt* f = pl_for($2, $6, @$);
            f->query = stmt_cast<SelectStmt>($4);
            $$ = (Node*)f;
        }
    | FOR error LOOP pl_stmts end_for ';'
        { $$ = (Node*)pl_for(NULL, $4, @$); }
    | FORALL ColId _IN b_expr TWO_DOT b_expr forall_dml ';'
        { $$ = pl_forall($2, $4, $6, $7, @$); }
    | FORALL ColId _IN INDICES OF ident forall_dml ';'
        {
            $$ = pl_forall($2, NULL, NULL, $7, @$);
            stmt_cast<ForallStmt>($$)->indices_of = (Ident*)$6;
        }
    | FORALL ColId _IN INDICES OF ident BETWEEN b_expr AND b_expr forall_dml ';'
        {
            $$ = pl_forall($2, $8, $10, $11, @$);
            stmt_cast<ForallStmt>($$)->indices_of = (Ident*)$6;
        }
    | FORALL ColId _IN VALUES OF ident forall_dml ';'
        {
            $$ = pl_forall($2, NULL, NULL, $7, @$);
            stmt_cast<ForallStmt>($$)->values_of = (Ident*)$6;
        }
    | THROW name_space ';'                   { $$ = pl_throw($2, NULL, @$); }
    | THROW name_space b_expr ';'            { $$ = pl_throw($2, $3, @$); }
    | THROW EXCEPTION name_space ';'         { $$ = pl_throw($3, NULL, @$); }
    | THROW EXCEPTION name_space b_expr ';'  { $$ = pl_throw($3, $4, @$); }
    | RAISE name_space ';'                   { $$ = pl_throw($2, NULL, @$); }
    | RAISE name_space b_expr ';'            { $$ = pl_throw($2, $3, @$); }
    | RAISE EXCEPTION name_space ';'         { $$ = pl_throw($3, NULL, @$); }
    | RAISE EXCEPTION name_space b_expr ';'  { $$ = pl_throw($3, $4, @$); }
    | RAISE ';'                              { $$ = pl_throw(NULL, NULL, @$); }
    | GOTO ColId ';'
        {
            GotoStmt* g = PN_NEW(GotoStmt);
            g->label = $2;
            gram_set_span(g, @$);
            $$ = (Node*)g;
        }
    | EXIT opt_colid opt_when_cond ';'      { $$ = pl_break($2, $3, @$); }
    | LEAVE opt_colid opt_when_cond ';'     { $$ = pl_break($2, $3, @$); }
    | CONTINUE opt_colid ';'
        {
            ContinueStmt* c = PN_NEW(ContinueStmt);
            c->label = $2;
            gram_set_span(c, @$);
            $$ = (Node*)c;
        }
    | RETURN ';'
        {
            ReturnStmt* r = PN_NEW(ReturnStmt);
            gram_set_span(r, @$);
            $$ = (Node*)r;
        }
    | RETURN bool_expr ';'
        {
            ReturnStmt* r = PN_NEW(ReturnStmt);
            r->value = $2;
            gram_set_span(r, @$);
            $$ = (Node*)r;
        }
    | _NULL ';'
        {
            NullStmt* n = PN_NEW(NullStmt);
            gram_set_span(n, @$);
            $$ = (Node*)n;
        }
    /* A nested block ends with a semicolon (after its closing name, if any), so that a
     * name after END is never taken for the next statement. */
    | StmtBlock ';'                 { $$ = pl_spanned($1, @$); }
    | StmtBlock name_space ';'      { $$ = pl_spanned($1, @$); }
    | ProcDef ';'                   { $$ = pl_spanned($1, @$); }
    | sql_stmt ';'                  { $$ = pl_spanned($1, @$); }
    | error ';'
        {
            NullStmt* n = PN_NEW(NullStmt);
            gram_set_span(n, @$);
            $$ = (Node*)n;
            yyerrok;
        }
    ;

/* A label after EXIT, LEAVE or CONTINUE, or the closing name after END IF, CASE, LOOP. */
opt_colid:
      %empty                        { $$ = NULL; }
    | ColId                         { $$ = $1; }
    ;

end_if:
      _END IF opt_colid
    | ENDIF opt_colid
    ;

end_case:
      _END CASE opt_colid
    | ENDCASE opt_colid
    ;

end_loop:
      _END LOOP opt_colid
    | ENDLOOP opt_colid
    ;

end_for:
      end_loop
    | _END FOR opt_colid
    | ENDFOR opt_colid
    ;

elsif_list:
      %empty                        { $$ = NULL; }
    | elsif_list elsif_item         { $$ = lappend($1, $2); }
    ;

elsif_item:
      ELSIF bool_expr THEN pl_stmts
        {
            ElsIfItem* e = PN_NEW(ElsIfItem);
            e->cond = $2;
            e->body = $4;
            gram_set_span(e, @$);
            $$ = (Node*)e;
        }
    ;

opt_else_stmts:
      %empty                        { $$ = NULL; }
    | ELSE pl_stmts                 { $$ = $2; }
    ;

case_whens:
      case_when                     { $$ = gram_list1($1); }
    | case_whens case_when          { $$ = lappend($1, $2); }
    ;

case_when:
      WHEN bool_expr THEN pl_stmts
        {
            WhenItem* w = PN_NEW(WhenItem);
            w->cond = $2;
            w->body = $4;
            gram_set_span(w, @$);
            $$ = (Node*)w;
        }
    ;

/* The queries of FOR r IN ( select ) and OPEN c FOR select: the DML keyword filter ends
 * with them. */
pl_query:
      select_with_parens            { $$ = $1; info->dml_keyword = 0; }
    ;

open_query:
      select_no_parens              { $$ = $1; info->dml_keyword = 0; }
    ;

forall_dml:
      UpdateStmt                    { $$ = $1; info->dml_keyword = 0; }
    | InsertStmt                    { $$ = $1; info->dml_keyword = 0; }
    | DeleteStmt                    { $$ = $1; info->dml_keyword = 0; }
    | ExecuteStmt                   { $$ = $1; }
    ;

opt_when_cond:
      %empty                        { $$ = NULL; }
    | WHEN bool_expr                { $$ = $2; }
    ;

/* ---- calls and dynamic SQL */
ExecuteStmt:
      ident
        {
            ExecuteStmt* e = PN_NEW(ExecuteStmt);
            e->call = (Ident*)$1;
            gram_set_span(e, @$);
            $$ = (Node*)e;
        }
    | _CALL name_space                       { $$ = pl_call($2, false, NULL, @$); }
    | EXECUTE name_space                     { $$ = pl_call($2, false, NULL, @$); }
    | _CALL name_space '(' func_params ')'    { $$ = pl_call($2, true, $4, @$); }
    | EXECUTE name_space '(' func_params ')' { $$ = pl_call($2, true, $4, @$); }
    | EXECUTE IMMEDIATE b_expr opt_expr_using opt_exec_return opt_into_list opt_exec_limit
        { $$ = pl_immediate($3, $4, $5, $6, $7, @$); }
    | _CALL IMMEDIATE b_expr opt_expr_using opt_exec_return opt_into_list opt_exec_limit
        { $$ = pl_immediate($3, $4, $5, $6, $7, @$); }
    ;

opt_expr_using:
      %empty                        { $$ = NULL; }
    | USING expr_list               { $$ = $2; }
    ;

/* 1 when the results are collected in bulk. */
opt_exec_return:
      %empty                        { $$ = 0; }
    | RETURNING                     { $$ = 0; }
    | BULK COLLECT                  { $$ = 1; }
    | RETURNING BULK COLLECT        { $$ = 1; }
    ;

opt_exec_limit:
      %empty                        { $$ = 0; }
    | LIMIT ICONST                  { $$ = $2; }
    ;

CallPrepareStmt:
      '?' ColLabel                  { $$ = pl_prepared_call($2, NULL, NULL, 0, @$); }
    | '?' ColLabel '(' ')'          { $$ = pl_prepared_call($2, NULL, NULL, 0, @$); }
    | '?' ColLabel '(' expr_list ')' { $$ = pl_prepared_call($2, $4, NULL, 0, @$); }
    | '?' ColLabel AS CURSOR ColLabel
        { $$ = pl_prepared_call($2, NULL, $5, 2147483647, @$); }
    | '?' ColLabel AS CURSOR ColLabel RETURN ICONST
        { $$ = pl_prepared_call($2, NULL, $5, $7, @$); }
    ;

/* ---- cursors */
OpenCursorStmt:
      OPEN name_space               { $$ = pl_open($2, NULL, NULL, NULL, @$); }
    | OPEN name_space '(' expr_list ')' { $$ = pl_open($2, NULL, NULL, $4, @$); }
    | OPEN name_space FOR b_expr opt_expr_using { $$ = pl_open_for($2, $4, $5, @$); }
    | OPEN name_space FOR open_query opt_expr_using { $$ = pl_open($2, NULL, $4, $5, @$); }
    ;

CloseCursorStmt:
      CLOSE
        { $$ = (Node*)PN_NEW(CloseCursorStmt); }
    | CLOSE name_space
        {
            CloseCursorStmt* c = PN_NEW(CloseCursorStmt);
            c->name = $2;
            $$ = (Node*)c;
        }
    ;

FetchStmt:
      FETCH name_space opt_bulk opt_into_list opt_exec_limit
        {
            FetchStmt* f = PN_NEW(FetchStmt);
            f->name = $2;
            f->bulk = (uint8_t)$3;
            f->into = $4;
            f->limit = $5;
            gram_set_span(f, @$);
            $$ = (Node*)f;
        }
    | FETCH pl_integer FROM name
        {
            FetchStmt* f = PN_NEW(FetchStmt);
            f->count = $2;
            f->name = $4;
            gram_set_span(f, @$);
            $$ = (Node*)f;
        }
    ;

/* ---- the procedure debugger */
TraceStmt:
      TRACE _BEGIN                  { $$ = pl_trace(1); }
    | TRACE _END                    { $$ = pl_trace(2); }
    | TRACE SESSION ICONST          { $$ = pl_trace(3); stmt_cast<TraceStmt>($$)->session = $3; }
    | TRACE STEP                    { $$ = pl_trace(4); }
    | TRACE NEXT                    { $$ = pl_trace(5); }
    | TRACE _OUT                    { $$ = pl_trace(6); }
    | TRACE _OUT BREAK              { $$ = pl_trace(7); }
    | TRACE RUN                     { $$ = pl_trace(8); }
    | TRACE RUN BREAK               { $$ = pl_trace(9); }
    | TRACE RUN TO trace_position OF name_space     { $$ = pl_trace_at(10, $4, $6); }
    | TRACE BREAK                   { $$ = pl_trace(11); }
    | TRACE CONTINUE                { $$ = pl_trace(12); }
    | TRACE STOP                    { $$ = pl_trace(13); }
    | TRACE ADD BREAK trace_position OF name_space  { $$ = pl_trace_at(14, $4, $6); }
    | TRACE DROP BREAK trace_position OF name_space { $$ = pl_trace_at(15, $4, $6); }
    | TRACE SET ident TO AexprConst
        {
            TraceStmt* t = stmt_cast<TraceStmt>(pl_trace(17));
            t->var = (Ident*)$3;
            t->value = $5;
            $$ = (Node*)t;
        }
    | TRACE GET expr_list           { $$ = pl_trace(18); stmt_cast<TraceStmt>($$)->watch = $3; }
    ;

/* line << 16 | column; column 0 when only the line is written. */
trace_position:
      ICONST                        { $$ = PREC_WORD($1, 0); }
    | ICONST ':' ICONST             { $$ = PREC_WORD($1, $3); }
    ;

DisassembleStmt:
      DISASSEMBLE name_space
        {
            DisassembleStmt* d = PN_NEW(DisassembleStmt);
            d->name = $2;
            $$ = (Node*)d;
        }
    ;
