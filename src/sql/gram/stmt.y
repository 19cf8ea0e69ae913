/* stmt.y: the statement rule: each statement form the grammar knows so far. */

%type <node> sql_stmt

%%

stmt:
      %empty                        { $$ = NULL; }
    | sql_stmt                      { $$ = $1; }
    | pl_unit_stmt                  { $$ = $1; }
    | TraceStmt                     { $$ = $1; }
    | DisassembleStmt               { $$ = $1; }
    | security_top_stmt             { $$ = $1; }
    | admin_top_stmt                { $$ = $1; }
    ;

sql_stmt:
      dml_stmt                      { $$ = $1; }
    | LockStmt                      { $$ = $1; }
    | PrepareStmt                   { $$ = $1; }
    | DeallocateStmt                { $$ = $1; }
    | CursorStmt                    { $$ = $1; }
    | OpenCursorStmt                { $$ = $1; }
    | CloseCursorStmt               { $$ = $1; }
    | FetchStmt                     { $$ = $1; }
    | CallPrepareStmt               { $$ = $1; }
    | ExecuteStmt                   { $$ = $1; }
    | ddl_stmt                      { $$ = $1; }
    | security_stmt                 { $$ = $1; }
    | admin_stmt                    { $$ = $1; }
    ;
