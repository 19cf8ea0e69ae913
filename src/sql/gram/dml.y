/* dml.y: INSERT (REPLACE, INSERT IGNORE, RETURNING, INSERT ALL / FIRST), DELETE, UPDATE,
 * MERGE INTO, LOCK TABLE, PREPARE, DEALLOCATE and DECLARE ... CURSOR. The DML statement rule adds parallel
 * degree, lock wait and undo options and ends the DML keyword filter's span. */

%type <node> dml_stmt InsertStmt insert_rest insert_into_clause insert_when_clause
%type <node> insert_merge DeleteStmt del_targ_tab UpdateStmt update_target_el MergeIntoStmt
%type <node> opt_delete_where_clause LockStmt PrepareStmt DeallocateStmt
%type <list> insert_values insert_into_list insert_when_clause_list insert_else_clause
%type <list> opt_column_list columnList columnList2 opt_returning update_target_list
%type <list> base_table_refs relation_name_list
%type <ival> dml_opt insert_multi_tab_type opt_lock
%type <node> CursorStmt

%code {
/* The fields every DML record shares, found by tag. */
static void gram_dml_header(Node* n, int32_t parallel, int32_t wait, int32_t options) {
    switch (nodeTag(n)) {
    case T_SelectStmt: {
        SelectStmt* s = stmt_cast<SelectStmt>(n);
        s->parallel = parallel, s->wait = wait, s->dml_options = options;
        break;
    }
    case T_InsertStmt: {
        InsertStmt* s = stmt_cast<InsertStmt>(n);
        s->parallel = parallel, s->wait = wait, s->dml_options |= options;
        break;
    }
    case T_InsertMultiTabStmt: {
        InsertMultiTabStmt* s = stmt_cast<InsertMultiTabStmt>(n);
        s->parallel = parallel, s->wait = wait, s->dml_options |= options;
        break;
    }
    case T_DeleteStmt: {
        DeleteStmt* s = stmt_cast<DeleteStmt>(n);
        s->parallel = parallel, s->wait = wait, s->dml_options = options;
        break;
    }
    case T_UpdateStmt: {
        UpdateStmt* s = stmt_cast<UpdateStmt>(n);
        s->parallel = parallel, s->wait = wait, s->dml_options = options;
        break;
    }
    case T_MergeIntoStmt: {
        MergeIntoStmt* s = stmt_cast<MergeIntoStmt>(n);
        s->parallel = parallel, s->wait = wait, s->dml_options = options;
        break;
    }
    default: break;
    }
}

static InsertStmt* gram_insert(Node* table, List* columns, List* values, Node* select) {
    InsertStmt* s = PN_NEW(InsertStmt);
    s->table = (TabNode*)table;
    s->columns = columns;
    s->values = values;
    s->select = stmt_cast_or_null<SelectStmt>(select);
    s->parallel = 1;
    s->wait = -2;
    return s;
}

static Node* gram_insert_when(Node* cond, List* into, const PSQL_YYLTYPE* loc) {
    InsertWhen* w = PN_NEW(InsertWhen);
    w->cond = cond;
    w->into = into;
    if (loc) gram_set_span(w, *loc);
    return (Node*)w;
}

static Node* gram_multi_insert(uint8_t all, List* whens, List* else_into, Node* select) {
    InsertMultiTabStmt* s = PN_NEW(InsertMultiTabStmt);
    s->all = all;
    s->whens = whens;
    s->else_into = else_into;
    s->select = stmt_cast_or_null<SelectStmt>(select);
    s->parallel = 1;
    s->wait = -2;
    return (Node*)s;
}

static Node* gram_delete(Node* table, List* from, Node* where, const char* current_of, List* returning,
                         uint8_t bulk, List* into) {
    DeleteStmt* s = PN_NEW(DeleteStmt);
    s->table = (TabNode*)table;
    s->from = from;
    s->where = where;
    s->current_of = (char*)current_of;
    s->returning = returning;
    s->bulk = bulk;
    s->into = into;
    s->parallel = 1;
    s->wait = -2;
    return (Node*)s;
}

static UpdateStmt* gram_update(List* tables, List* set, List* from, Node* where, Node* select) {
    UpdateStmt* s = PN_NEW(UpdateStmt);
    s->tables = tables;
    s->set = set;
    s->from = from;
    s->where = where;
    s->select = stmt_cast_or_null<SelectStmt>(select);
    s->parallel = 1;
    s->wait = -2;
    return s;
}

static void gram_update_tail(UpdateStmt* s, List* returning, uint8_t bulk, List* into) {
    s->returning = returning;
    s->bulk = bulk;
    s->into = into;
}

static Node* gram_set_item(Node* target, Node* value, const PSQL_YYLTYPE* loc) {
    SetItem* s = PN_NEW(SetItem);
    s->target = (Ident*)target;
    s->value = value;
    gram_set_span(s, *loc);
    return (Node*)s;
}

/* MERGE: SELECT * over target JOIN source ON cond (RIGHT join when a NOT MATCHED branch
 * exists, so unmatched source rows reach the insert). */
static MergeIntoStmt* gram_merge(Node* target, Node* source, Node* cond, int32_t form) {
    JoinNode* j = (JoinNode*)PN_NEW(JoinNode);
    j->join_type = form == 1 ? 0 : 3;
    j->merge_join = 1;
    j->left = target;
    j->right = source;
    j->on = cond;
    MergeIntoStmt* m = PN_NEW(MergeIntoStmt);
    m->target = (TabNode*)target;
    m->select = makeSelectStmt4JoinNode((Node*)j);
    m->form = form;
    m->parallel = 1;
    m->wait = -2;
    return m;
}

static void gram_merge_update(MergeIntoStmt* m, List* set, Node* where, Node* delete_where) {
    m->update = gram_update(gram_list1(m->target), set, NULL, NULL, NULL);
    m->update_where = where;
    m->delete_where = delete_where;
}

static void gram_merge_insert(MergeIntoStmt* m, Node* ins, Node* where) {
    m->insert = stmt_cast<InsertStmt>(ins);
    m->insert->table = m->target;
    m->insert_where = where;
}
}

%%

dml_stmt:
      SelectStmt parallel_opt opt_wait dml_opt
        { gram_dml_header($1, $2, $3, $4); info->dml_keyword = 0; $$ = $1; }
    | UpdateStmt parallel_opt opt_wait dml_opt
        { gram_dml_header($1, $2, $3, $4); info->dml_keyword = 0; $$ = $1; }
    | InsertStmt parallel_opt opt_wait dml_opt
        { gram_dml_header($1, $2, $3, $4); info->dml_keyword = 0; $$ = $1; }
    | DeleteStmt parallel_opt opt_wait dml_opt
        { gram_dml_header($1, $2, $3, $4); info->dml_keyword = 0; $$ = $1; }
    | MergeIntoStmt parallel_opt opt_wait dml_opt
        { gram_dml_header($1, $2, $3, $4); info->dml_keyword = 0; $$ = $1; }
    ;

dml_opt:
      %empty                        { $$ = 0; }
    | WITH NO ROLLBACK              { $$ = 2; }
    | WITH NO UNDO                  { $$ = 2; }
    | WITH NOT ROLLBACK             { $$ = 2; }
    | WITH NOT UNDO                 { $$ = 2; }
    ;

/* ---- INSERT */
InsertStmt:
      INSERT INTO relation_expr insert_rest
        { $$ = $4; stmt_cast<InsertStmt>($$)->table = (TabNode*)$3; }
    | REPLACE INTO relation_expr insert_rest
        {
            $$ = $4;
            stmt_cast<InsertStmt>($$)->table = (TabNode*)$3;
            stmt_cast<InsertStmt>($$)->dml_options = 256;
        }
    | INSERT _IGNORE INTO relation_expr insert_rest
        {
            $$ = $5;
            stmt_cast<InsertStmt>($$)->table = (TabNode*)$4;
            stmt_cast<InsertStmt>($$)->dml_options = 512;
        }
    | INSERT INTO relation_expr insert_rest RETURNING target_list opt_bulk opt_into_list
        {
            InsertStmt* s = stmt_cast<InsertStmt>($4);
            s->table = (TabNode*)$3;
            s->returning = $6;
            s->bulk = $7;
            s->into = $8;
            $$ = (Node*)s;
        }
    | INSERT insert_multi_tab_type insert_when_clause_list insert_else_clause select_no_parens
        { $$ = gram_multi_insert($2, $3, $4, $5); }
    | INSERT ALL insert_into_list select_no_parens
        { $$ = gram_multi_insert(1, gram_list1(gram_insert_when(NULL, $3, NULL)), NULL, $4); }
    ;

insert_multi_tab_type:
      %empty                        { $$ = 1; }
    | FIRST                         { $$ = 0; }
    | ALL                           { $$ = 1; }
    ;

insert_when_clause_list:
      insert_when_clause            { $$ = gram_list1($1); }
    | insert_when_clause_list insert_when_clause { $$ = lappend($1, $2); }
    ;

insert_when_clause:
      WHEN bool_expr THEN insert_into_list { $$ = gram_insert_when($2, $4, &@$); }
    ;

insert_else_clause:
      %empty                        { $$ = NULL; }
    | ELSE insert_into_list         { $$ = $2; }
    ;

insert_into_list:
      insert_into_clause            { $$ = gram_list1($1); }
    | insert_into_list insert_into_clause { $$ = lappend($1, $2); }
    ;

insert_into_clause:
      INTO relation_expr opt_column_list VALUES '(' target_list ')'
        {
            InsertStmt* s = gram_insert($2, $3, $6, NULL);
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    | INTO relation_expr '(' columnList ')'
        {
            InsertStmt* s = gram_insert($2, $4, NULL, NULL);
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    | INTO relation_expr %prec LOWER_THAN_PAREN
        {
            InsertStmt* s = gram_insert($2, NULL, NULL, NULL);
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    ;

insert_rest:
      VALUES insert_values          { $$ = (Node*)gram_insert(NULL, NULL, $2, NULL); }
    | DEFAULT VALUES                { $$ = (Node*)gram_insert(NULL, NULL, NULL, NULL); }
    | SelectStmt                    { $$ = (Node*)gram_insert(NULL, NULL, NULL, $1); }
    | '(' columnList ')' VALUES insert_values { $$ = (Node*)gram_insert(NULL, $2, $5, NULL); }
    | '(' columnList ')' SelectStmt { $$ = (Node*)gram_insert(NULL, $2, NULL, $4); }
    ;

/* Rows of VALUES; the comma between rows may be left out. */
insert_values:
      '(' target_list ')'                   { $$ = gram_list1($2); }
    | insert_values '(' target_list ')'     { $$ = lappend($1, $3); }
    | insert_values ',' '(' target_list ')' { $$ = lappend($1, $4); }
    ;

opt_column_list:
      %empty                        { $$ = NULL; }
    | '(' columnList ')'            { $$ = $2; }
    ;

columnList:
      ColLabel                      { $$ = gram_list1(gram_ident($1, NULL)); }
    | columnList ',' ColLabel       { $$ = lappend($1, gram_ident($3, NULL)); }
    ;

columnList2:
      ident                         { $$ = gram_list1($1); }
    | columnList2 ',' ident         { $$ = lappend($1, $3); }
    ;

opt_returning:
      %empty                        { $$ = NULL; }
    | RETURNING target_list         { $$ = $2; }
    ;

/* ---- DELETE, UPDATE, LOCK */
DeleteStmt:
      _DELETE del_targ_tab opt_from_clause opt_where_clause opt_returning opt_bulk opt_into_list
        { $$ = gram_delete($2, $3, $4, NULL, $5, $6, $7); }
    | _DELETE del_targ_tab opt_from_clause WHERE CURRENT OF name opt_returning opt_bulk opt_into_list
        { $$ = gram_delete($2, $3, NULL, $7, $8, $9, $10); }
    ;

del_targ_tab:
      base_table_ref                { $$ = $1; }
    | FROM base_table_ref           { $$ = $2; }
    ;

UpdateStmt:
      UPDATE base_table_refs SET update_target_list opt_from_clause opt_where_clause opt_returning
      opt_bulk opt_into_list
        {
            UpdateStmt* s = gram_update($2, $4, $5, $6, NULL);
            gram_update_tail(s, $7, $8, $9);
            $$ = (Node*)s;
        }
    | UPDATE base_table_refs SET update_target_list opt_from_clause WHERE CURRENT OF name
      opt_returning opt_bulk opt_into_list
        {
            UpdateStmt* s = gram_update($2, $4, $5, NULL, NULL);
            s->current_of = $9;
            gram_update_tail(s, $10, $11, $12);
            $$ = (Node*)s;
        }
    | UPDATE base_table_refs SET '(' update_target_list ')' '=' select_with_parens opt_where_clause
      opt_returning opt_bulk opt_into_list
        {
            UpdateStmt* s = gram_update($2, $5, NULL, $9, $8);
            gram_update_tail(s, $10, $11, $12);
            $$ = (Node*)s;
        }
    ;

base_table_refs:
      base_table_ref                { $$ = gram_list1($1); }
    | base_table_refs ',' base_table_ref { $$ = lappend($1, $3); }
    ;

update_target_list:
      update_target_el              { $$ = gram_list1($1); }
    | update_target_list ',' update_target_el { $$ = lappend($1, $3); }
    ;

update_target_el:
      ident '=' b_expr              { $$ = gram_set_item($1, $3, &@$); }
    | ident '=' DEFAULT             { $$ = gram_set_item($1, NULL, &@$); }
    | ident                         { $$ = gram_set_item($1, NULL, &@$); }
    ;

LockStmt:
      _LOCK opt_table relation_name_list opt_lock opt_wait
        {
            LockStmt* s = PN_NEW(LockStmt);
            s->tables = $3;
            s->mode = $4;
            s->wait = $5;
            $$ = (Node*)s;
        }
    ;

opt_table:
      %empty
    | TABLE
    ;

relation_name_list:
      name_space                    { $$ = gram_list1($1); }
    | relation_name_list ',' name_space { $$ = lappend($1, $3); }
    ;

opt_lock:
      %empty                        { $$ = 2; }
    | _IN SHARE MODE                { $$ = 1; }
    | _IN EXCLUSIVE MODE            { $$ = 2; }
    | _IN ROW SHARE MODE            { $$ = 3; }
    | _IN ROW EXCLUSIVE MODE        { $$ = 4; }
    ;

/* ---- MERGE */
MergeIntoStmt:
      MERGE INTO base_table_ref USING table_ref ON '(' bool_expr ')'
      WHEN MATCHED THEN UPDATE SET update_target_list opt_where_clause opt_delete_where_clause
      WHEN NOT MATCHED THEN INSERT insert_merge opt_where_clause
        {
            MergeIntoStmt* m = gram_merge($3, $5, $8, 3);
            gram_merge_update(m, $15, $16, $17);
            gram_merge_insert(m, $23, $24);
            $$ = (Node*)m;
        }
    | MERGE INTO base_table_ref USING table_ref ON '(' bool_expr ')'
      WHEN NOT MATCHED THEN INSERT insert_merge opt_where_clause
      WHEN MATCHED THEN UPDATE SET update_target_list opt_where_clause opt_delete_where_clause
        {
            MergeIntoStmt* m = gram_merge($3, $5, $8, 7);
            gram_merge_insert(m, $15, $16);
            gram_merge_update(m, $22, $23, $24);
            $$ = (Node*)m;
        }
    | MERGE INTO base_table_ref USING table_ref ON '(' bool_expr ')'
      WHEN MATCHED THEN UPDATE SET update_target_list opt_where_clause opt_delete_where_clause
        {
            MergeIntoStmt* m = gram_merge($3, $5, $8, 1);
            gram_merge_update(m, $15, $16, $17);
            $$ = (Node*)m;
        }
    | MERGE INTO base_table_ref USING table_ref ON '(' bool_expr ')'
      WHEN NOT MATCHED THEN INSERT insert_merge opt_where_clause
        {
            MergeIntoStmt* m = gram_merge($3, $5, $8, 2);
            gram_merge_insert(m, $15, $16);
            $$ = (Node*)m;
        }
    ;

opt_delete_where_clause:
      %empty                        { $$ = NULL; }
    | _DELETE WHERE bool_expr       { $$ = $3; }
    ;

insert_merge:
      VALUES insert_values          { $$ = (Node*)gram_insert(NULL, NULL, $2, NULL); }
    | DEFAULT VALUES                { $$ = (Node*)gram_insert(NULL, NULL, NULL, NULL); }
    | '(' columnList2 ')' VALUES insert_values { $$ = (Node*)gram_insert(NULL, $2, $5, NULL); }
    ;

/* ---- prepared statements */
PrepareStmt:
      PREPARE ColId AS sql_stmt
        {
            PrepareStmt* s = PN_NEW(PrepareStmt);
            s->prepared = 1;
            s->name = $2;
            s->stmt = $4;
            $$ = (Node*)s;
        }
    ;

DeallocateStmt:
      DEALLOCATE ColId
        {
            DeallocateStmt* s = PN_NEW(DeallocateStmt);
            s->name = $2;
            $$ = (Node*)s;
        }
    ;

/* ---- cursors */
CursorStmt:
      DECLARE ColId func_args CURSOR FOR SelectStmt parallel_opt opt_wait
        {
            CursorDef* c = PN_NEW(CursorDef);
            c->name = $2;
            c->flags = 1;
            c->params = $3;
            c->query = stmt_cast<SelectStmt>($6);
            c->query->parallel = $7;
            c->query->wait = $8;
            info->dml_keyword = 0;
            gram_set_span(c, @$);
            $$ = (Node*)c;
        }
    | DECLARE ColId func_args CURSOR FOR ColId parallel_opt opt_wait
        {
            // The parameters and options of a cursor over a prepared statement are read
            // and not kept.
            CursorDef* c = PN_NEW(CursorDef);
            c->name = $2;
            c->flags = 1;
            c->stmt_name = $6;
            gram_set_span(c, @$);
            $$ = (Node*)c;
        }
    ;
