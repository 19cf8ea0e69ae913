/* start.y: the start rule. A parse reads a statement list, or, when the driver puts a
 * parse-mode token first, one construct alone (a type name, a name). */

%type <list> stmtmulti
%type <node> stmt

%%

stmtblock:
      stmtmulti                     { *result = $1; }
    | MODE_TYPE_NAME TypeName       { *result = gram_list1($2); }
    | MODE_TYPE_NAME1 STypename1    { *result = gram_list1($2); }
    | MODE_NAME name_space          { *result = gram_list1($2); }
    | MODE_FUNC_NAME func_name      { *result = gram_list1($2); }
    | MODE_COLID ColId              { *result = gram_list1($2); }
    | MODE_COLLABEL ColLabel        { *result = gram_list1($2); }
    | MODE_USERID UserId            { *result = gram_list1($2); }
    | MODE_TOKENID TokenId          { *result = gram_list1($2); }
    | MODE_DATABASE_NAME database_name { *result = gram_list1($2); }
    | MODE_SPACE_NAME space_name    { *result = gram_list1($2); }
    | MODE_INDEX_NAME index_name    { *result = gram_list1($2); }
    | MODE_FILE_NAME file_name      { *result = gram_list1($2); }
    | MODE_CHARSET opt_charset      { *result = gram_list1($2); }
    | MODE_COLLATE opt_collate      { *result = gram_list1($2); }
    | MODE_KEYWORD Keywords         { *result = gram_list1($2); }
    ;

/* Statements separated by semicolons; an empty statement adds nothing. After a syntax
 * error in a statement that follows a semicolon the input up to the next semicolon is
 * dropped, the list so far kept, and the statement after that semicolon parsed as usual;
 * the engine's recovery state is cleared so that later statements report their own
 * errors. */
stmtmulti:
      stmtmulti ';' stmt            { if ($3) gram_note_stmt(info, @3); $$ = $3 ? lappend($1, $3) : $1; }
    | stmtmulti ';' error ';' { yyerrok; } stmt  { if ($6) gram_note_stmt(info, @6); $$ = $6 ? lappend($1, $6) : $1; }
    | stmt                          { if ($1) gram_note_stmt(info, @1); $$ = $1 ? lcons($1, NULL) : NULL; }
    ;
