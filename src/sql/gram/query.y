/* query.y: queries: SELECT with its clauses, set operations (INTERSECT binds tighter than
 * UNION, EXCEPT and MINUS), WITH, the FROM clause and joins, CONNECT BY, grouping,
 * ordering, limits, locking clauses and target lists. A clause attached twice queues its
 * error and the later one wins (insertSelectOptions). */

%type <node> SelectStmt select_no_parens select_with_parens simple_select select_clause
%type <node> with_name table_ref base_table_ref relation_expr joined_table alias_clause
%type <node> opt_alias_clause opt_parti_clip_clause target_el sortby group_item
%type <node> opt_where_clause opt_having_clause opt_keep_clause select_limit opt_select_limit
%type <node> select_limit_value select_offset_value opt_top
%type <list> with_clauses name_list target_list opt_from_clause from_list sortby_list
%type <list> sort_clause opt_group_clause group_items multi_group_item for_update_clause
%type <list> opt_for_update_clause update_list opt_corresponding opt_into_list into_list
%type <str> opt_hint target_el_alias OptUseOp
%type <ival> opt_distinct opt_all join_type opt_nulls_order opt_bulk opt_nocycle
%type <ival> parallel_opt opt_wait
/* A ConnectByClause record in the node cell. */
%type <node> connect_by opt_connect_by

%code {
static SelectStmt* gram_setop(int32_t op, Node* left, uint8_t all, List* corresponding, Node* right,
                              const PSQL_YYLTYPE* loc) {
    SelectStmt* s = PN_NEW(SelectStmt);
    s->setop = op;
    s->setop_all = all;
    s->left = stmt_cast<SelectStmt>(left);
    s->right = stmt_cast<SelectStmt>(right);
    s->corresponding = corresponding;
    s->wait = -2;
    gram_set_span(s, *loc);
    return s;
}

static void gram_attach_limit(SelectStmt* s, List* order, List* for_update, Node* lim) {
    LimitSpec* l = (LimitSpec*)lim;
    insertSelectOptions(s, order, for_update, l ? l->offset : NULL, l ? l->count : NULL, l && l->comma);
}

static LimitSpec* gram_limit(uint8_t comma, Node* count, Node* offset) {
    LimitSpec* l = PN_NEW(LimitSpec);
    l->comma = comma;
    l->count = count;
    l->offset = offset;
    return l;
}

static Node* gram_host_number(int32_t n, const PSQL_YYLTYPE* loc) {
    Ident* i = PN_NEW(Ident);
    i->kind = 6;
    i->host_number = n;
    gram_set_span(i, *loc);
    return (Node*)i;
}

static Node* gram_join(int32_t type, Node* left, Node* right) {
    JoinNode* j = PN_NEW(JoinNode);
    j->join_type = type;
    j->left = left;
    j->right = right;
    return (Node*)j;
}

static Node* gram_set_alias(Node* ref, Node* alias) {
    if (IsA(ref, T_TableRef)) ((TabNode*)ref)->alias = (NameRef*)alias;
    else if (IsA(ref, T_JoinedTable)) ((JoinNode*)ref)->alias = (NameRef*)alias;
    else if (IsA(ref, T_SubqueryRef)) ((SubqueryRef*)ref)->alias = (NameRef*)alias;
    return ref;
}

static Node* gram_name_ref(const char* name, List* columns) {
    NameRef* n = PN_NEW(NameRef);
    n->name = name ? mc_strdup(curr_mem(), name) : NULL;
    n->columns = columns;
    return (Node*)n;
}

static Node* gram_subquery_ref(Node* select, Node* alias) {
    SubqueryRef* r = PN_NEW(SubqueryRef);
    r->select = stmt_cast_or_null<SelectStmt>(select);
    r->alias = (NameRef*)alias;
    return (Node*)r;
}

static Node* gram_sort(const char* op, Node* expr, int32_t nulls) {
    SortItem* s = PN_NEW(SortItem);
    s->op = mc_strdup(curr_mem(), op);
    s->expr = expr;
    s->nulls = nulls;
    return (Node*)s;
}

static Node* gram_grouping(int32_t kind, List* items) {
    GroupingItem* g = PN_NEW(GroupingItem);
    g->kind = kind;
    g->items = items;
    return (Node*)g;
}

static Node* gram_target(const char* alias, Node* expr, const PSQL_YYLTYPE* loc) {
    TargetItem* t = PN_NEW(TargetItem);
    t->alias = alias ? mc_strdup(curr_mem(), alias) : NULL;
    t->expr = expr;
    gram_set_span(t, *loc);
    return (Node*)t;
}

static ConnectByClause* gram_connect_by(uint8_t nocycle, Node* connect_by, Node* start_with, Node* keep,
                                        uint8_t start_first) {
    ConnectByClause* c = (ConnectByClause*)mc_alloc0(curr_mem(), sizeof(ConnectByClause));
    c->nocycle = nocycle;
    c->connect_by = connect_by;
    c->start_with = start_with;
    c->keep = keep;
    c->start_with_first = start_first;
    return c;
}

/* An alias written as a string: a dot is stored as 0x01, as in quoted names. */
static char* gram_alias_text(const char* text) {
    char* s = mc_strdup(curr_mem(), text);
    for (char* p = s; *p; p++)
        if (*p == '.') *p = 0x01;
    return s;
}

/* The dotted text of the name parts of an identifier chain (t.*, s.t.*); null when the
 * first part has no name. */
static char* gram_ident_names(Node* id) {
    Ident* p = (Ident*)id;
    if (p->name == NULL) return NULL;
    char* s = mc_strdup(curr_mem(), p->name);
    for (p = p->next; p && p->kind == 0 && p->name; p = p->next) s = gram_dotted_name(s, p->name);
    return s;
}
}

%%

SelectStmt:
      select_no_parens              { $$ = $1; }
    | select_with_parens            { $$ = $1; }
    | with_clauses select_no_parens { $$ = $2; stmt_cast<SelectStmt>($$)->with = $1; }
    ;

with_clauses:
      WITH with_name AS select_with_parens  { $$ = gram_list1(gram_subquery_ref($4, $2)); }
    | with_clauses ',' with_name AS select_with_parens { $$ = lappend($1, gram_subquery_ref($5, $3)); }
    /* A function of the query. The statement keeps its own UTF-8 copy of the text after
     * WITH up to the semicolon, which the SQL printers write after "WITH ". */
    | WITH ProcDef ';'
        {
            CreProcedureStmt* c = PN_NEW(CreProcedureStmt);
            c->create_mode = 1;
            c->language = mc_strdup(curr_mem(), "PLSQL");
            c->proc = (ProcDef*)$2;
            c->source = pl_source_text(info, @1.end_off, @$.end_off);
            gram_set_span(c, @$);
            $$ = gram_list1(c);
        }
    ;

with_name:
      ColId '(' name_list ')'       { $$ = gram_name_ref($1, $3); }
    | ColId                         { $$ = gram_name_ref($1, NULL); }
    ;

select_with_parens:
      '(' select_no_parens parallel_opt opt_wait ')'
        {
            SelectStmt* s = stmt_cast<SelectStmt>($2);
            s->parallel = $3;
            s->wait = $4;
            gram_set_span(s, @$);
            $$ = $2;
        }
    | '(' select_with_parens ')'    { $$ = $2; gram_set_span($$, @$); }
    | '(' with_clauses select_no_parens ')'
        {
            stmt_cast<SelectStmt>($3)->with = $2;
            $$ = $3;
            gram_set_span($$, @$);
        }
    ;

select_no_parens:
      simple_select                 { $$ = $1; }
    | select_clause sort_clause opt_for_update_clause opt_select_limit
        {
            gram_attach_limit(stmt_cast<SelectStmt>($1), $2, $3, $4);
            $$ = $1;
            gram_set_span($$, @$);
        }
    | select_clause for_update_clause opt_select_limit
        {
            gram_attach_limit(stmt_cast<SelectStmt>($1), NULL, $2, $3);
            $$ = $1;
            gram_set_span($$, @$);
        }
    | select_clause select_limit
        {
            gram_attach_limit(stmt_cast<SelectStmt>($1), NULL, NULL, $2);
            $$ = $1;
            gram_set_span($$, @$);
        }
    | select_clause FOR SNAPSHOT OF ICONST AFTER ICONST START AT ICONST opt_select_limit
        {
            SelectStmt* s = stmt_cast<SelectStmt>($1);
            s->snapshot = 1;
            s->snapshot_of = $5;
            s->snapshot_after = $7;
            s->snapshot_start = $10;
            gram_attach_limit(s, NULL, NULL, $11);
            $$ = $1;
            gram_set_span($$, @$);
        }
    ;

select_clause:
      simple_select                 { $$ = $1; }
    | select_with_parens            { $$ = $1; }
    ;

simple_select:
      SELECT opt_hint opt_top opt_distinct target_list opt_bulk opt_into_list opt_from_clause
      opt_where_clause opt_connect_by opt_group_clause opt_having_clause
        {
            SelectStmt* s = PN_NEW(SelectStmt);
            s->parallel = 1;
            s->wait = -2;
            s->hint = $2;
            s->limit = $3;
            s->distinct = $4;
            s->targets = $5;
            s->bulk = $6;
            s->into = $7;
            s->from = $8;
            s->where = $9;
            if ($10) {
                ConnectByClause* c = (ConnectByClause*)$10;
                s->nocycle = c->nocycle;
                s->connect_by = c->connect_by;
                s->start_with = c->start_with;
                s->keep = c->keep;
                s->start_with_first = c->start_with_first;
            }
            s->group_by = $11;
            s->having = $12;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    | select_clause UNION opt_all opt_corresponding select_clause
        { $$ = (Node*)gram_setop(1, $1, $3, $4, $5, &@$); }
    | select_clause INTERSECT opt_all opt_corresponding select_clause
        { $$ = (Node*)gram_setop(2, $1, $3, $4, $5, &@$); }
    | select_clause EXCEPT opt_all opt_corresponding select_clause
        { $$ = (Node*)gram_setop(3, $1, $3, $4, $5, &@$); }
    | select_clause MINUS opt_all opt_corresponding select_clause
        { $$ = (Node*)gram_setop(3, $1, $3, $4, $5, &@$); }
    ;

opt_hint:
      %empty                        { $$ = NULL; }
    | _HINT_TEXT                    { $$ = $1; }
    ;

opt_top:
      %empty                        { $$ = NULL; }
    | TOP ICONST                    { $$ = (Node*)makeInteger($2); }
    ;

opt_distinct:
      %empty                        { $$ = 0; }
    | DISTINCT                      { $$ = 1; }
    | ALL                           { $$ = 0; }
    ;

opt_all:
      %empty                        { $$ = 0; }
    | ALL                           { $$ = 1; }
    | DISTINCT                      { $$ = 0; }
    ;

opt_corresponding:
      %empty                        { $$ = NULL; }
    | CORRESPONDING                 { $$ = gram_list1(NULL); }
    | CORRESPONDING BY name_list    { $$ = $3; }
    ;

opt_bulk:
      %empty                        { $$ = 0; }
    | BULK COLLECT                  { $$ = 1; }
    ;

opt_into_list:
      %empty                        { $$ = NULL; }
    | INTO into_list                { $$ = $2; }
    ;

into_list:
      ident                         { $$ = gram_list1($1); }
    | into_list ',' ident           { $$ = lappend($1, $3); }
    ;

parallel_opt:
      %empty                        { $$ = 1; }
    | NOPARALLEL                    { $$ = 1; }
    | PARALLEL                      { $$ = -1; }
    | PARALLEL ICONST               { $$ = $2; }
    ;

opt_wait:
      %empty                        { $$ = -2; }
    | NOWAIT                        { $$ = 0; }
    | WAIT                          { $$ = -1; }
    | WAIT ICONST                   { $$ = $2; }
    ;

opt_connect_by:
      %empty                        { $$ = NULL; }
    | connect_by                    { $$ = $1; }
    ;

opt_nocycle:
      %empty                        { $$ = 0; }
    | NOCYCLE                       { $$ = 1; }
    ;

connect_by:
      CONNECT BY opt_nocycle bool_expr START WITH bool_expr opt_keep_clause
        { $$ = (Node*)gram_connect_by($3, $4, $7, $8, 0); }
    | START WITH bool_expr CONNECT BY opt_nocycle bool_expr opt_keep_clause
        { $$ = (Node*)gram_connect_by($6, $7, $3, $8, 1); }
    | CONNECT BY opt_nocycle bool_expr opt_keep_clause
        { $$ = (Node*)gram_connect_by($3, $4, NULL, $5, 0); }
    ;

opt_keep_clause:
      %empty                        { $$ = NULL; }
    | KEEP bool_expr                { $$ = $2; }
    ;

/* ---- ordering, grouping, limits */
sort_clause:
      ORDER BY sortby_list          { $$ = $3; }
    | ORDER SIBLINGS BY sortby_list
        { $$ = lcons(gram_sort("<", gram_ident("CONNECT_BY_SIBLINGS", NULL), 0), $4); }
    ;

sortby_list:
      sortby                        { $$ = gram_list1($1); }
    | sortby_list ',' sortby        { $$ = lappend($1, $3); }
    ;

sortby:
      b_expr OptUseOp opt_nulls_order   { $$ = gram_sort($2, $1, $3); }
    ;

OptUseOp:
      %empty %prec LOWER_THAN_USING { $$ = (char*)"<"; }
    | USING ROp                     { $$ = $2; }
    | _ASC                          { $$ = (char*)"<"; }
    | DESC                          { $$ = (char*)">"; }
    ;

opt_nulls_order:
      %empty                        { $$ = 0; }
    | NULLS FIRST                   { $$ = 1; }
    | NULLS LAST                    { $$ = 2; }
    ;

select_limit:
      LIMIT select_offset_value ',' select_limit_value  { $$ = (Node*)gram_limit(1, $4, $2); }
    | LIMIT select_limit_value OFFSET select_offset_value { $$ = (Node*)gram_limit(0, $2, $4); }
    | LIMIT select_limit_value      { $$ = (Node*)gram_limit(0, $2, NULL); }
    ;

opt_select_limit:
      %empty                        { $$ = (Node*)gram_limit(0, NULL, NULL); }
    | select_limit                  { $$ = $1; }
    ;

select_limit_value:
      ICONST                        { $$ = (Node*)makeInteger($1 < 0 ? 0 : $1); }
    | ALL                           { $$ = (Node*)makeInteger(0); }
    | Param                         { $$ = $1; }
    | ':' ICONST                    { $$ = gram_host_number($2, &@$); }
    ;

select_offset_value:
      ICONST                        { $$ = (Node*)makeInteger($1 < 0 ? 0 : $1); }
    | Param                         { $$ = $1; }
    | ':' ICONST                    { $$ = gram_host_number($2, &@$); }
    ;

opt_group_clause:
      %empty                        { $$ = NULL; }
    | _GROUP BY group_items         { $$ = $3; }
    ;

group_items:
      group_item                    { $$ = gram_list1($1); }
    | group_items ',' group_item    { $$ = lappend($1, $3); }
    ;

group_item:
      b_expr                        { $$ = $1; }
    | ROLLUP '(' group_items ')'    { $$ = gram_grouping(1, $3); }
    | CUBE '(' group_items ')'      { $$ = gram_grouping(2, $3); }
    | GROUPING SETS '(' group_items ')' { $$ = gram_grouping(3, $4); }
    | '(' multi_group_item ')'      { $$ = gram_grouping(4, $2); }
    | '(' ')'                       { $$ = gram_grouping(4, NULL); }
    ;

multi_group_item:
      group_item ',' group_item     { $$ = lappend(gram_list1($1), $3); }
    | multi_group_item ',' group_item { $$ = lappend($1, $3); }
    ;

opt_having_clause:
      %empty                        { $$ = NULL; }
    | HAVING bool_expr              { $$ = $2; }
    ;

opt_for_update_clause:
      %empty                        { $$ = NULL; }
    | for_update_clause             { $$ = $1; }
    ;

for_update_clause:
      FOR UPDATE OF update_list     { $$ = $4; }
    | FOR READ ONLY                 { $$ = NULL; }
    | FOR UPDATE                    { $$ = gram_list1(NULL); }
    ;

update_list:
      name_space                    { $$ = gram_list1($1); }
    | update_list ',' name_space    { $$ = lappend($1, $3); }
    ;

name_list:
      name                          { $$ = gram_list1($1); }
    | name_list ',' name            { $$ = lappend($1, $3); }
    ;

/* ---- FROM */
opt_from_clause:
      %empty                        { $$ = NULL; }
    | FROM from_list                { $$ = $2; }
    ;

from_list:
      table_ref                     { $$ = gram_list1($1); }
    | from_list ',' table_ref       { $$ = lappend($1, $3); }
    ;

base_table_ref:
      relation_expr                 { $$ = $1; }
    | relation_expr alias_clause    { $$ = gram_set_alias($1, $2); }
    ;

table_ref:
      base_table_ref                { $$ = $1; }
    | select_with_parens opt_alias_clause   { $$ = gram_subquery_ref($1, $2); }
    | '(' relation_expr ')' opt_alias_clause { $$ = $4 ? gram_set_alias($2, $4) : $2; }
    | joined_table                  { $$ = $1; }
    | '(' joined_table ')' alias_clause     { $$ = gram_set_alias($2, $4); }
    | TABLE '(' c_expr ')' opt_alias_clause
        {
            TabNode* t = PN_NEW(TabNode);
            t->table_expr = $3;
            t->alias = (NameRef*)$5;
            gram_set_span(t, @$);
            $$ = (Node*)t;
        }
    ;

joined_table:
      '(' joined_table ')'          { $$ = $2; }
    | table_ref CROSS JOIN table_ref        { $$ = gram_join(0, $1, $4); }
    | table_ref UNIONJOIN table_ref         { $$ = gram_join(4, $1, $3); }
    | table_ref join_type JOIN table_ref USING '(' name_list ')'
        {
            $$ = gram_join($2, $1, $4);
            ((JoinNode*)$$)->using_ = $7;
        }
    | table_ref join_type JOIN table_ref ON bool_expr
        {
            $$ = gram_join($2, $1, $4);
            ((JoinNode*)$$)->on = $6;
        }
    | table_ref JOIN table_ref USING '(' name_list ')'
        {
            $$ = gram_join(0, $1, $3);
            ((JoinNode*)$$)->using_ = $6;
        }
    | table_ref JOIN table_ref ON bool_expr
        {
            $$ = gram_join(0, $1, $3);
            ((JoinNode*)$$)->on = $5;
        }
    | table_ref NATURAL join_type JOIN table_ref
        {
            $$ = gram_join($3, $1, $5);
            ((JoinNode*)$$)->natural = 1;
        }
    | table_ref NATURAL JOIN table_ref
        {
            $$ = gram_join(0, $1, $4);
            ((JoinNode*)$$)->natural = 1;
        }
    ;

join_type:
      FULL join_outer               { $$ = 2; }
    | LEFT join_outer               { $$ = 1; }
    | RIGHT join_outer              { $$ = 3; }
    | _INNER                        { $$ = 0; }
    ;

join_outer:
      %empty
    | _OUTER
    ;

opt_alias_clause:
      %empty                        { $$ = NULL; }
    | alias_clause                  { $$ = $1; }
    ;

alias_clause:
      AS ColId '(' name_list ')'    { $$ = gram_name_ref($2, $4); }
    | AS ColId                      { $$ = gram_name_ref($2, NULL); }
    | ColId '(' name_list ')'       { $$ = gram_name_ref($1, $3); }
    | ColId                         { $$ = gram_name_ref($1, NULL); }
    ;

relation_expr:
      name_space opt_parti_clip_clause
        {
            TabNode* t = PN_NEW(TabNode);
            t->name = $1;
            t->clip = (PartitionClip*)$2;
            gram_set_span(t, @$);
            $$ = (Node*)t;
        }
    | name_space '@' name
        {
            TabNode* t = PN_NEW(TabNode);
            t->name = $1;
            t->link = $3;
            gram_set_span(t, @$);
            $$ = (Node*)t;
        }
    ;

opt_parti_clip_clause:
      %empty                        { $$ = NULL; }
    | PARTITION '(' name_list ')'
        {
            PartitionClip* c = PN_NEW(PartitionClip);
            c->names = $3;
            $$ = (Node*)c;
        }
    | SUBPARTITION '(' name_list ')'
        {
            PartitionClip* c = PN_NEW(PartitionClip);
            c->sub = 1;
            c->names = $3;
            $$ = (Node*)c;
        }
    ;

opt_where_clause:
      %empty                        { $$ = NULL; }
    | WHERE bool_expr               { $$ = $2; }
    ;

/* ---- target lists */
target_list:
      target_el                     { $$ = gram_list1($1); }
    | target_list ',' target_el     { $$ = lappend($1, $3); }
    ;

target_el:
      b_expr target_el_alias        { $$ = gram_target($2, $1, &@$); }
    | DEFAULT                       { $$ = gram_target(NULL, NULL, &@$); }
    | ident '.' '*'
        {
            char* names = gram_ident_names($1);
            if (names == NULL) GRAM_POS_ERROR(info, @$, ERR_BAD_COLUMN_EXPR);
            $$ = gram_target(NULL, gram_name_ref(names, gram_list1(mc_strdup(curr_mem(), "*"))), &@$);
        }
    | '*'                           { $$ = gram_target(NULL, gram_name_ref("*", NULL), &@$); }
    ;

target_el_alias:
      %empty                        { $$ = NULL; }
    | AS ColLabel                   { $$ = $2; }
    | ColId                         { $$ = $1; }
    | AS SCONST                     { $$ = gram_alias_text($2); }
    | SCONST                        { $$ = gram_alias_text($1); }
    ;
