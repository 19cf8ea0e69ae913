/* ddl_object.y: CREATE, ALTER and DROP of indexes (REINDEX, EXTEND INDEX), views,
 * materialized views, sequences, synonyms, database links, triggers and domains. A link's
 * password is marked secret by the lexer (the token after IDENTIFIED BY) before this rule
 * sees it. The two-part parallel option is admin.y's. Design: sql/README.md (G10). */

%type <node> ddl_object_stmt IndexStmt AlterIndexStmt ReindexStmt ExtendStmt ViewStmt
%type <node> CreateMViewStmt CreateSeqStmt AlterSeqStmt CreateSynonymStmt CreateLinkStmt
%type <node> CreateDomainStmt AlterDomainStmt DropDomainStmt DropObjStmt
%type <node> index_elem opt_index_scope ft_options ft_option view_query seq_option
%type <node> domain_constraint mv_physical CreateTrigStmt trig_events trig_event trig_referencing
%type <list> index_elems opt_name_list seq_options opt_seq_options domain_constraints
%type <list> opt_domain_constraints
%type <str> opt_index_type seq_value opt_link_kind opt_link_password mv_start
%type <ival> create_mode opt_unique opt_asc_desc opt_online reindex_flags view_option
%type <ival> mv_prebuilt mv_build mv_refresh mv_with mv_with_pk mv_period mv_rewrite
%type <ival> opt_keep_table domain_behavior opt_as_is
%type <ival> opt_fast_word trig_timing trig_for_each
%type <list> trig_decls

%code {
#include "core/base/thd.h"

/* Parts of CREATE INDEX: the index scope clause and the full-text options travel in an
 * IndexStmt used as a carrier and are copied into the statement. */
static IndexStmt* gram_index_carrier(void) {
    IndexStmt* s = PN_NEW(IndexStmt);
    s->parti_scope = -1;
    return s;
}

static SeqOption* gram_seq_option(uint8_t code, const char* value) {
    SeqOption* o = (SeqOption*)mc_alloc0(curr_mem(), sizeof(SeqOption));
    o->code = code;
    o->value = value ? mc_strdup(curr_mem(), value) : NULL;
    return o;
}

static Node* gram_view_join(Node* join) {
    SelectStmt* s = makeSelectStmt4JoinNode(join);
    s->parallel = 1;
    s->wait = -2;
    return (Node*)s;
}

static AlterIndexStmt* gram_alter_index(int32_t kind) {
    AlterIndexStmt* s = PN_NEW(AlterIndexStmt);
    s->sub_kind = kind;
    return s;
}

/* A trigger's block hands its statements and handlers to the trigger (the block keeps no
 * handlers, so they are compiled once); an end name that does not close the trigger's
 * name queues 579 with both names. */
static void gram_trigger_body(LexInfo* info, const PSQL_YYLTYPE* loc, CreateTrigStmt* t, List* decls,
                              Node* block, const char* end_name) {
    StmtBlock* b = (StmtBlock*)block;
    t->language = mc_strdup(curr_mem(), "PLSQL");
    t->decls = decls;
    t->body = b->body;
    t->handlers = b->handlers;
    b->handlers = NULL;
    if (end_name && !end_name_matches(t->name, end_name)) GRAM_POS_ERROR(info, *loc, ERR_TRIGGER_END_NAME, t->name, end_name);
    gram_set_span(t, *loc);
}

static AlterDomainStmt* gram_alter_domain(int32_t action, const PSQL_YYLTYPE* loc) {
    AlterDomainStmt* s = PN_NEW(AlterDomainStmt);
    s->action = action;
    if (loc) gram_set_span(s, *loc);
    return s;
}
}

%%

ddl_object_stmt:
      IndexStmt                     { $$ = $1; }
    | AlterIndexStmt                { $$ = $1; }
    | ReindexStmt                   { $$ = $1; }
    | ExtendStmt                    { $$ = $1; }
    | ViewStmt                      { $$ = $1; }
    | CreateMViewStmt               { $$ = $1; }
    | CreateSeqStmt                 { $$ = $1; }
    | AlterSeqStmt                  { $$ = $1; }
    | CreateSynonymStmt             { $$ = $1; }
    | CreateLinkStmt                { $$ = $1; }
    | CreateDomainStmt              { $$ = $1; }
    | AlterDomainStmt               { $$ = $1; }
    | DropDomainStmt                { $$ = $1; }
    | DropObjStmt                   { $$ = $1; }
    | CreateTrigStmt                { $$ = $1; }
    ;

/* Create mode: bit 0 OR REPLACE, bit 1 FORCE. */
create_mode:
      CREATE                        { $$ = 0; }
    | CREATE NOFORCE                { $$ = 0; }
    | CREATE FORCE                  { $$ = 2; }
    | CREATE OR REPLACE             { $$ = 1; }
    | CREATE OR REPLACE NOFORCE     { $$ = 1; }
    | CREATE OR REPLACE FORCE       { $$ = 3; }
    ;

/* ---- CREATE INDEX */
IndexStmt:
      CREATE opt_unique INDEX index_name ON name_space '(' index_elems ')' opt_index_type ft_options
      opt_index_scope opt_online adm_parallel2 opt_wait
        {
            IndexStmt* s = PN_NEW(IndexStmt);
            IndexStmt* ft = stmt_cast_or_null<IndexStmt>($11);
            IndexStmt* scope = stmt_cast_or_null<IndexStmt>($12);
            s->unique = (uint8_t)$2;
            s->name = $4;
            s->table = $6;
            s->elems = $8;
            s->index_type = $10;
            if (ft) {
                s->vocable_table = ft->vocable_table;
                s->filter = ft->filter;
                s->lexer = ft->lexer;
                s->vocable_every = ft->vocable_every;
            }
            s->parti_scope = scope ? scope->parti_scope : -1;
            if (scope) {
                s->partitioning = scope->partitioning;
                s->subpartitioning = scope->subpartitioning;
            }
            s->online = (uint8_t)$13;
            // Part a as an unsigned 16-bit value, part b as a signed one.
            s->parallel = (int32_t)((uint32_t)$14 & 0xFFFFu);
            s->parallel_b = (int16_t)((uint32_t)$14 >> 16);
            s->wait = $15;
            $$ = (Node*)s;
        }
    ;

opt_unique:
      %empty                        { $$ = 0; }
    | UNIQUE                        { $$ = 1; }
    ;

index_elems:
      index_elem                    { $$ = gram_list1($1); }
    | index_elems ',' index_elem    { $$ = lappend($1, $3); }
    ;

index_elem:
      ColId opt_asc_desc
        {
            IndexElem* e = PN_NEW(IndexElem);
            e->name = $1;
            e->desc = $2;
            $$ = (Node*)e;
        }
    | func_name '(' expr_list ')' opt_asc_desc
        {
            IndexElem* e = PN_NEW(IndexElem);
            e->name = $1;
            e->args = $3;
            e->desc = $5;
            $$ = (Node*)e;
        }
    ;

opt_asc_desc:
      %empty                        { $$ = 0; }
    | _ASC                          { $$ = 0; }
    | DESC                          { $$ = 1; }
    ;

opt_index_type:
      %empty                        { $$ = mc_strdup(curr_mem(), "DEFAULT"); }
    | INDEXTYPE IS name_space       { $$ = $3; }
    ;

/* Full-text options in any order; a later one replaces only the field it sets. */
ft_options:
      %empty                        { $$ = NULL; }
    | ft_options ft_option
        {
            IndexStmt* acc = $1 ? stmt_cast<IndexStmt>($1) : gram_index_carrier();
            IndexStmt* o = stmt_cast<IndexStmt>($2);
            if (o->vocable_table) acc->vocable_table = o->vocable_table;
            if (o->filter) acc->filter = o->filter;
            if (o->lexer) acc->lexer = o->lexer;
            if (o->vocable_every) acc->vocable_every = o->vocable_every;
            $$ = (Node*)acc;
        }
    ;

ft_option:
      USING VOCABLE TABLE file_name
        { IndexStmt* o = gram_index_carrier(); o->vocable_table = $4; $$ = (Node*)o; }
    | USING FILTER file_name
        { IndexStmt* o = gram_index_carrier(); o->filter = $3; $$ = (Node*)o; }
    | USING LEXER file_name
        { IndexStmt* o = gram_index_carrier(); o->lexer = $3; $$ = (Node*)o; }
    | FOR EVERY ICONST VOCABLE
        { IndexStmt* o = gram_index_carrier(); o->vocable_every = $3; $$ = (Node*)o; }
    ;

opt_index_scope:
      %empty                        { $$ = NULL; }
    | LOCAL
        {
            IndexStmt* s = gram_index_carrier();
            s->parti_scope = 0;
            $$ = (Node*)s;
        }
    | GLOBAL OptPartition OptSubPartition
        {
            IndexStmt* s = gram_index_carrier();
            s->parti_scope = 1;
            s->partitioning = (PartiProp*)$2;
            s->subpartitioning = (PartiProp*)$3;
            $$ = (Node*)s;
        }
    ;

opt_online:
      %empty                        { $$ = 0; }
    | ONLINE                        { $$ = 1; }
    | OFFLINE                       { $$ = 0; }
    ;

/* ---- ALTER INDEX, REINDEX, EXTEND INDEX */
AlterIndexStmt:
      ALTER INDEX name_space ADD PARTITION ColId VALUES '(' expr_list ')' opt_wait
        {
            AlterIndexStmt* s = gram_alter_index(7);
            s->index = $3;
            s->partition = $6;
            s->bound_kind = 2;
            s->parti_values = $9;
            s->wait = $11;
            $$ = (Node*)s;
        }
    | ALTER INDEX name_space ADD PARTITION ColId VALUES LESS THAN '(' expr_list ')' opt_wait
        {
            AlterIndexStmt* s = gram_alter_index(7);
            s->index = $3;
            s->partition = $6;
            s->bound_kind = 1;
            s->parti_values = $11;
            s->wait = $13;
            $$ = (Node*)s;
        }
    | ALTER INDEX name_space SLOW MODIFY ON opt_wait
        {
            AlterIndexStmt* s = gram_alter_index(17);
            s->index = $3;
            s->wait = $7;
            $$ = (Node*)s;
        }
    | ALTER INDEX name_space SLOW MODIFY OFF opt_wait
        {
            AlterIndexStmt* s = gram_alter_index(18);
            s->index = $3;
            s->wait = $7;
            $$ = (Node*)s;
        }
    | ALTER INDEX name_space RENAME TO ColId opt_wait
        {
            AlterIndexStmt* s = gram_alter_index(22);
            s->index = $3;
            s->new_name = $6;
            s->wait = $7;
            $$ = (Node*)s;
        }
    ;

ReindexStmt:
      REINDEX name_space reindex_flags opt_online adm_parallel2 opt_wait
        {
            ReindexStmt* s = PN_NEW(ReindexStmt);
            s->scope = 1;
            s->name = $2;
            s->force = (uint8_t)($3 & 1);
            s->fast = (uint8_t)(($3 >> 1) & 1);
            s->online = (uint8_t)$4;
            s->parallel = (int32_t)((uint32_t)$5 & 0xFFFFu);
            s->parallel_b = (int16_t)((uint32_t)$5 >> 16);
            s->wait = $6;
            $$ = (Node*)s;
        }
    | REINDEX name_space '.' '*' reindex_flags opt_online adm_parallel2 opt_wait
        {
            ReindexStmt* s = PN_NEW(ReindexStmt);
            s->scope = 2;
            s->name = $2;
            s->force = (uint8_t)($5 & 1);
            s->fast = (uint8_t)(($5 >> 1) & 1);
            s->online = (uint8_t)$6;
            s->parallel = (int32_t)((uint32_t)$7 & 0xFFFFu);
            s->parallel_b = (int16_t)((uint32_t)$7 >> 16);
            s->wait = $8;
            $$ = (Node*)s;
        }
    | REINDEX name_space PARTITION ColId reindex_flags opt_online adm_parallel2 opt_wait
        {
            ReindexStmt* s = PN_NEW(ReindexStmt);
            s->scope = 1;
            s->name = $2;
            s->partition = $4;
            s->force = (uint8_t)($5 & 1);
            s->fast = (uint8_t)(($5 >> 1) & 1);
            s->online = (uint8_t)$6;
            s->parallel = (int32_t)((uint32_t)$7 & 0xFFFFu);
            s->parallel_b = (int16_t)((uint32_t)$7 >> 16);
            s->wait = $8;
            $$ = (Node*)s;
        }
    ;

/* [FORCE] [FAST]: bit 0 FORCE, bit 1 FAST. */
reindex_flags:
      opt_force_word opt_fast_word  { $$ = $1 | $2 << 1; }
    ;

opt_fast_word:
      %empty                        { $$ = 0; }
    | FAST                          { $$ = 1; }
    ;

ExtendStmt:
      EXTEND INDEX name_space
        {
            ExtendStmt* s = PN_NEW(ExtendStmt);
            s->index = $3;
            $$ = (Node*)s;
        }
    | EXTEND INDEX name_space WHERE bool_expr
        {
            ExtendStmt* s = PN_NEW(ExtendStmt);
            s->index = $3;
            s->where = $5;
            $$ = (Node*)s;
        }
    ;

/* ---- CREATE VIEW */
ViewStmt:
      create_mode VIEW name_space opt_name_list AS view_query view_option opt_comment
        {
            ViewStmt* s = PN_NEW(ViewStmt);
            s->create_mode = $1;
            s->name = $3;
            s->columns = $4;
            s->query = stmt_cast<SelectStmt>($6);
            s->view_option = $7;
            s->comment = $8;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    ;

opt_name_list:
      %empty                        { $$ = NULL; }
    | '(' ddl_name_list ')'         { $$ = $2; }
    ;

/* A joined table stands for SELECT * FROM it (no parallel or wait clause, as a written
 * SELECT without them); in parentheses it may take an alias. */
view_query:
      SelectStmt                    { $$ = $1; }
    | joined_table                  { $$ = gram_view_join($1); }
    | '(' joined_table ')' alias_clause
        {
            ((JoinNode*)$2)->alias = (NameRef*)$4;
            $$ = gram_view_join($2);
        }
    ;

view_option:
      %empty                        { $$ = 0; }
    | WITH READ ONLY                { $$ = 1; }
    | WITH CHECK OPTION             { $$ = 2; }
    ;

/* ---- CREATE MATERIALIZED VIEW / SNAPSHOT */
CreateMViewStmt:
      CREATE MATERIALIZED VIEW name_space mv_prebuilt opt_name_list mv_physical mv_build mv_refresh
      mv_start mv_period mv_rewrite AS SelectStmt opt_comment
        {
            CreateMViewStmt* s = PN_NEW(CreateMViewStmt);
            s->name = $4;
            s->prebuilt = $5;
            s->columns = $6;
            s->physical = (PhysiProp*)$7;
            s->build = $8;
            s->refresh = $9;
            s->start_time = $10;
            s->period = $11;
            s->rewrite = $12;
            s->query = stmt_cast<SelectStmt>($14);
            s->comment = $15;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    | CREATE SNAPSHOT name_space mv_prebuilt opt_name_list mv_physical mv_build mv_refresh
      mv_start mv_period mv_rewrite AS SelectStmt opt_comment
        {
            CreateMViewStmt* s = PN_NEW(CreateMViewStmt);
            s->name = $3;
            s->prebuilt = $4;
            s->columns = $5;
            s->physical = (PhysiProp*)$6;
            s->build = $7;
            s->refresh = $8;
            s->start_time = $9;
            s->period = $10;
            s->rewrite = $11;
            s->query = stmt_cast<SelectStmt>($13);
            s->comment = $14;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    ;

mv_prebuilt:
      %empty                        { $$ = 0; }
    | ON PREBUILT TABLE             { $$ = 1; }
    | ON PREBUILT TABLE WITHOUT REDUCED PRECISION { $$ = 1; }
    | ON PREBUILT TABLE WITH REDUCED PRECISION    { $$ = 2; }
    ;

mv_physical:
      OptPhysical                   { $$ = $1; }
    ;

mv_build:
      %empty                        { $$ = 0; }
    | BUILD IMMEDIATE               { $$ = 1; }
    | BUILD DEFERRED                { $$ = 0; }
    ;

/* Refresh bits: 1 ON COMMIT, 16 FAST, 32 COMPLETE, 256 WITH ROWID (not after a bare
 * REFRESH FORCE). */
mv_refresh:
      %empty                        { $$ = 0; }
    | REFRESH FORCE mv_with_pk      { $$ = 0; }
    | REFRESH FORCE ON DEMAND mv_with { $$ = $5; }
    | REFRESH FORCE ON COMMIT mv_with { $$ = 1 | $5; }
    | REFRESH FAST mv_with          { $$ = 16 | $3; }
    | REFRESH FAST ON DEMAND mv_with { $$ = 16 | $5; }
    | REFRESH FAST ON COMMIT mv_with { $$ = 17 | $5; }
    | REFRESH COMPLETE mv_with      { $$ = 32 | $3; }
    ;

mv_with_pk:
      %empty                        { $$ = 0; }
    | WITH PRIMARY KEY              { $$ = 0; }
    ;

mv_with:
      mv_with_pk                    { $$ = 0; }
    | WITH _ROWID                   { $$ = 256; }
    ;

mv_start:
      %empty                        { $$ = mc_strdup(curr_mem(), "NOW"); }
    | START WITH Sconst             { $$ = gram_utf8_text(info, $3); }
    ;

/* PERIOD n unit in seconds; a period beyond the 32-bit range queues 73. */
mv_period:
      %empty                        { $$ = 0; }
    | PERIOD ICONST ColId
        {
            int64_t mult = 1;
            if (strcasecmp($3, "DAY") == 0) mult = 86400;
            else if (strcasecmp($3, "HOUR") == 0) mult = 3600;
            else if (strcasecmp($3, "MINUTE") == 0) mult = 60;
            int64_t secs = (int64_t)$2 * mult;
            if (secs > INT32_MAX) {
                GRAM_POS_ERROR(info, @$, ERR_DATA_LEN);
                secs = INT32_MAX;
            }
            $$ = (int32_t)secs;
        }
    ;

mv_rewrite:
      %empty                        { $$ = 0; }
    | DISABLE QUERY REWRITE         { $$ = 0; }
    | ENABLE QUERY REWRITE          { $$ = 1; }
    | ENABLE GLOBAL QUERY REWRITE   { $$ = 2; }
    ;

/* ---- sequences */
CreateSeqStmt:
      CREATE SEQUENCE name_space opt_seq_options opt_comment
        {
            CreateSeqStmt* s = PN_NEW(CreateSeqStmt);
            s->name = $3;
            s->options = $4;
            s->comment = $5;
            $$ = (Node*)s;
        }
    ;

AlterSeqStmt:
      ALTER SEQUENCE name_space seq_options
        {
            AlterSeqStmt* s = PN_NEW(AlterSeqStmt);
            s->name = $3;
            s->options = $4;
            $$ = (Node*)s;
        }
    ;

opt_seq_options:
      %empty                        { $$ = NULL; }
    | seq_options                   { $$ = $1; }
    ;

seq_options:
      seq_option                    { $$ = gram_list1($1); }
    | seq_options seq_option        { $$ = lappend($1, $2); }
    ;

/* A SeqOption record travels in the node cell. */
seq_option:
      INCREMENT BY seq_value        { $$ = (Node*)gram_seq_option(1, $3); }
    | MAXVALUE seq_value            { $$ = (Node*)gram_seq_option(2, $2); }
    | NOMAXVALUE                    { $$ = (Node*)gram_seq_option(3, NULL); }
    | MINVALUE seq_value            { $$ = (Node*)gram_seq_option(4, $2); }
    | NOMINVALUE                    { $$ = (Node*)gram_seq_option(5, NULL); }
    | START WITH seq_value          { $$ = (Node*)gram_seq_option(6, $3); }
    | CYCLE                         { $$ = (Node*)gram_seq_option(7, NULL); }
    | NOCYCLE                       { $$ = (Node*)gram_seq_option(8, NULL); }
    | NO CYCLE                      { $$ = (Node*)gram_seq_option(8, NULL); }
    | CACHE seq_value               { $$ = (Node*)gram_seq_option(9, $2); }
    | NOCACHE                       { $$ = (Node*)gram_seq_option(10, "1"); }
    | ORDER                         { $$ = (Node*)gram_seq_option(11, NULL); }
    | NOORDER                       { $$ = (Node*)gram_seq_option(12, NULL); }
    ;

/* A setting value as SET writes it (admin.y's var_value, or a string literal). */
seq_value:
      Sconst                        { $$ = $1; }
    | var_value                     { $$ = $1; }
    ;

/* ---- synonyms and database links */
CreateSynonymStmt:
      create_mode SYNONYM name_space FOR name_space
        {
            CreateSynonymStmt* s = PN_NEW(CreateSynonymStmt);
            s->create_mode = $1;
            s->name = $3;
            s->target = $5;
            $$ = (Node*)s;
        }
    | create_mode PUBLIC SYNONYM name_space FOR name_space
        {
            CreateSynonymStmt* s = PN_NEW(CreateSynonymStmt);
            s->create_mode = $1;
            s->name = $4;
            s->target = $6;
            s->is_public = 1;
            $$ = (Node*)s;
        }
    ;

/* The create mode before PUBLIC is accepted and not kept. */
CreateLinkStmt:
      create_mode PUBLIC DATABASE LINK ColId opt_link_kind CONNECT TO Sconst USER UserId
      opt_link_password
        {
            CreateLinkStmt* s = PN_NEW(CreateLinkStmt);
            s->is_public = 1;
            s->name = $5;
            s->link_kind = $6;
            s->connect = gram_utf8_text(info, $9);
            s->user = $11;
            s->password = $12;
            $$ = (Node*)s;
        }
    | CREATE DATABASE LINK ColId opt_link_kind CONNECT TO Sconst USER UserId opt_link_password
        {
            CreateLinkStmt* s = PN_NEW(CreateLinkStmt);
            s->name = $4;
            s->link_kind = $5;
            s->connect = gram_utf8_text(info, $8);
            s->user = $10;
            s->password = $11;
            $$ = (Node*)s;
        }
    ;

opt_link_kind:
      %empty                        { $$ = NULL; }
    | FOR Sconst                    { $$ = $2; }
    ;

opt_link_password:
      %empty                        { $$ = NULL; }
    | IDENTIFIED BY Sconst          { $$ = gram_utf8_text(info, $3); }
    | IDENTIFIED BY ColId           { $$ = $3; }
    ;

/* ---- domains */
CreateDomainStmt:
      CREATE _DOMAIN_ name_space opt_as_is TypeName opt_domain_constraints opt_comment
        {
            CreateDomainStmt* s = PN_NEW(CreateDomainStmt);
            s->name = $3;
            s->type = $5;
            s->constraints = $6;
            s->comment = $7;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    | CREATE GLOBAL _DOMAIN_ name_space opt_as_is TypeName opt_domain_constraints opt_comment
        {
            CreateDomainStmt* s = PN_NEW(CreateDomainStmt);
            s->is_global = 1;
            s->name = $4;
            s->type = $6;
            s->constraints = $7;
            s->comment = $8;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    | CREATE LOCAL _DOMAIN_ name_space opt_as_is TypeName opt_domain_constraints opt_comment
        {
            CreateDomainStmt* s = PN_NEW(CreateDomainStmt);
            s->name = $4;
            s->type = $6;
            s->constraints = $7;
            s->comment = $8;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    ;

opt_as_is:
      %empty                        { $$ = 0; }
    | AS                            { $$ = 1; }
    | IS                            { $$ = 2; }
    ;

opt_domain_constraints:
      %empty                        { $$ = NULL; }
    | domain_constraints            { $$ = $1; }
    ;

domain_constraints:
      domain_constraint             { $$ = gram_list1($1); }
    | domain_constraints domain_constraint { $$ = lappend($1, $2); }
    ;

domain_constraint:
      _NULL                         { $$ = (Node*)gram_constraint(1, NULL, NULL); }
    | NOT _NULL                     { $$ = (Node*)gram_constraint(2, NULL, NULL); }
    | DEFAULT b_expr                { $$ = (Node*)gram_constraint(3, gram_default_value($2), NULL); }
    | CHECK '(' bool_expr ')'       { $$ = (Node*)gram_constraint(4, $3, NULL); }
    | CONSTRAINT name CHECK '(' bool_expr ')'
        {
            ConstraintDef* c = gram_constraint(4, $5, NULL);
            c->name = $2;
            $$ = (Node*)c;
        }
    ;

AlterDomainStmt:
      ALTER _DOMAIN_ name_space SET DEFAULT b_expr
        {
            AlterDomainStmt* s = gram_alter_domain(1, &@$);
            s->name = $3;
            s->default_expr = $6;
            $$ = (Node*)s;
        }
    | ALTER _DOMAIN_ name_space DROP DEFAULT
        { AlterDomainStmt* s = gram_alter_domain(2, &@$); s->name = $3; $$ = (Node*)s; }
    | ALTER _DOMAIN_ name_space SET NOT _NULL
        { AlterDomainStmt* s = gram_alter_domain(3, &@$); s->name = $3; $$ = (Node*)s; }
    | ALTER _DOMAIN_ name_space SET _NULL
        { AlterDomainStmt* s = gram_alter_domain(4, &@$); s->name = $3; $$ = (Node*)s; }
    | ALTER _DOMAIN_ name_space DROP NOT _NULL
        { AlterDomainStmt* s = gram_alter_domain(4, &@$); s->name = $3; $$ = (Node*)s; }
    | ALTER _DOMAIN_ name_space ADD CHECK '(' bool_expr ')' domain_behavior
        {
            AlterDomainStmt* s = gram_alter_domain(5, &@$);
            s->name = $3;
            s->constraint = gram_constraint(4, $7, NULL);
            s->behavior = $9;
            $$ = (Node*)s;
        }
    | ALTER _DOMAIN_ name_space ADD CONSTRAINT name CHECK '(' bool_expr ')' domain_behavior
        {
            AlterDomainStmt* s = gram_alter_domain(5, &@$);
            s->name = $3;
            s->constraint_name = $6;
            s->constraint = gram_constraint(4, $9, NULL);
            s->constraint->name = $6;
            s->behavior = $11;
            $$ = (Node*)s;
        }
    | ALTER _DOMAIN_ name_space DROP CONSTRAINT name domain_behavior
        {
            AlterDomainStmt* s = gram_alter_domain(6, &@$);
            s->name = $3;
            s->constraint_name = $6;
            s->behavior = $7;
            $$ = (Node*)s;
        }
    | ALTER _DOMAIN_ name_space OWNER TO UserId
        {
            AlterDomainStmt* s = gram_alter_domain(7, NULL);
            s->name = $3;
            s->new_owner = $6;
            $$ = (Node*)s;
        }
    ;

DropDomainStmt:
      DROP _DOMAIN_ name_space domain_behavior
        {
            DropDomainStmt* s = PN_NEW(DropDomainStmt);
            s->name = $3;
            s->behavior = $4;
            gram_set_span(s, @$);
            $$ = (Node*)s;
        }
    ;

/* The cascade clause as the token code of its word. */
domain_behavior:
      %empty                        { $$ = RESTRICT; }
    | CASCADE                       { $$ = CASCADE; }
    | RESTRICT                      { $$ = RESTRICT; }
    ;

/* ---- DROP of indexes, views, materialized views, sequences, synonyms, links, types */
DropObjStmt:
      DROP SEQUENCE name_space opt_behavior    { $$ = (Node*)gram_drop(5, $3, $4, &@$); }
    | DROP VIEW name_space opt_behavior        { $$ = (Node*)gram_drop(6, $3, $4, &@$); }
    | DROP INDEX name_space                    { $$ = (Node*)gram_drop(8, $3, 0, &@$); }
    | DROP TRIGGER name_space                  { $$ = (Node*)gram_drop(10, $3, 0, &@$); }
    | DROP PROCEDURE name_space opt_behavior   { $$ = (Node*)gram_drop(7, $3, $4, &@$); }
    | DROP FUNCTION name_space opt_behavior    { $$ = (Node*)gram_drop(7, $3, $4, &@$); }
    | DROP PACKAGE name_space opt_behavior     { $$ = (Node*)gram_drop(22, $3, $4, &@$); }
    | DROP TYPE name_space opt_behavior        { $$ = (Node*)gram_drop(11, $3, $4, &@$); }
    | DROP DATABASE LINK ColId                 { $$ = (Node*)gram_drop(14, $4, 0, &@$); }
    | DROP SYNONYM name_space                  { $$ = (Node*)gram_drop(15, $3, 0, &@$); }
    | DROP PUBLIC SYNONYM name_space           { $$ = (Node*)gram_drop(16, $4, 0, &@$); }
    | DROP MATERIALIZED VIEW name_space opt_keep_table
        {
            DropStmt* d = gram_drop(17, $4, 0, &@$);
            d->keep_table = (uint8_t)$5;
            $$ = (Node*)d;
        }
    | DROP SNAPSHOT name_space opt_keep_table
        {
            DropStmt* d = gram_drop(17, $3, 0, &@$);
            d->keep_table = (uint8_t)$4;
            $$ = (Node*)d;
        }
    ;

opt_keep_table:
      %empty                        { $$ = 0; }
    | KEEP TABLE                    { $$ = 1; }
    ;

/* ---- triggers */
/* Both forms mark the thread as parsing a trigger before its WHEN condition and body
 * (trig_enter); nothing in a parse clears the mark (sql/README.md "Parser"). */
CreateTrigStmt:
      create_mode TRIGGER name_space trig_timing trig_events ON name_space trig_referencing
      trig_for_each trig_enter opt_when_cond opt_comment trig_decls StmtBlock opt_end_name
        {
            CreateTrigStmt* t = PN_NEW(CreateTrigStmt);
            TriggerEvent* ev = (TriggerEvent*)$5;
            TriggerAlias* al = (TriggerAlias*)$8;
            t->create_mode = $1;
            t->name = $3;
            t->timing = $4;
            t->events = ev->events;
            t->update_columns = ev->columns;
            t->table = $7;
            t->object_kind = mc_strdup(curr_mem(), "TABLE_OR_VIEW");
            if (al) {
                t->new_alias = al->new_alias;
                t->old_alias = al->old_alias;
            }
            t->for_each = $9;
            t->when_cond = $11;
            t->comment = $12;
            gram_trigger_body(info, &@$, t, $13, $14, $15);
            $$ = (Node*)t;
        }
    | create_mode TRIGGER name_space AFTER LOGON ON DATABASE trig_enter opt_comment trig_decls
      StmtBlock opt_end_name
        {
            CreateTrigStmt* t = PN_NEW(CreateTrigStmt);
            t->create_mode = $1;
            t->name = $3;
            t->timing = 4;
            t->events = 8;
            t->object_kind = mc_strdup(curr_mem(), "DATABASE");
            t->for_each = 2;
            t->comment = $9;
            gram_trigger_body(info, &@$, t, $10, $11, $12);
            $$ = (Node*)t;
        }
    ;

trig_timing:
      BEFORE                        { $$ = 1; }
    | INSTEAD OF                    { $$ = 2; }
    | AFTER                         { $$ = 4; }
    ;

/* The first event accumulates the others; an event given twice queues 580. */
trig_events:
      trig_event                    { $$ = $1; }
    | trig_events OR trig_event
        {
            TriggerEvent* acc = (TriggerEvent*)$1;
            TriggerEvent* ev = (TriggerEvent*)$3;
            if (acc->events & ev->events) GRAM_POS_ERROR(info, @3, ERR_TRIGGER_EVENT_REPEATED);
            acc->events |= ev->events;
            for (List* c = ev->columns; c; c = c->next) acc->columns = lappend(acc->columns, lfirst(c));
            $$ = $1;
        }
    ;

trig_event:
      INSERT                        { TriggerEvent* e = PN_NEW(TriggerEvent); e->events = 1; $$ = (Node*)e; }
    | _DELETE                       { TriggerEvent* e = PN_NEW(TriggerEvent); e->events = 4; $$ = (Node*)e; }
    | UPDATE                        { TriggerEvent* e = PN_NEW(TriggerEvent); e->events = 2; $$ = (Node*)e; }
    | UPDATE OF ddl_name_list
        {
            TriggerEvent* e = PN_NEW(TriggerEvent);
            e->events = 2;
            e->columns = $3;
            $$ = (Node*)e;
        }
    | UPDATE OF '(' ddl_name_list ')'
        {
            TriggerEvent* e = PN_NEW(TriggerEvent);
            e->events = 2;
            e->columns = $4;
            $$ = (Node*)e;
        }
    ;

trig_referencing:
      %empty                        { $$ = NULL; }
    | REFERENCING NEW AS ColId
        { TriggerAlias* a = PN_NEW(TriggerAlias); a->new_alias = $4; $$ = (Node*)a; }
    | REFERENCING NEW AS ColId OLD AS ColId
        {
            TriggerAlias* a = PN_NEW(TriggerAlias);
            a->new_alias = $4;
            a->old_alias = $7;
            $$ = (Node*)a;
        }
    | REFERENCING OLD AS ColId
        { TriggerAlias* a = PN_NEW(TriggerAlias); a->old_alias = $4; $$ = (Node*)a; }
    | REFERENCING OLD AS ColId NEW AS ColId
        {
            TriggerAlias* a = PN_NEW(TriggerAlias);
            a->old_alias = $4;
            a->new_alias = $7;
            $$ = (Node*)a;
        }
    ;

trig_for_each:
      %empty                        { $$ = 2; }
    | FOR EACH ROW                  { $$ = 1; }
    | FOR STATEMENT                 { $$ = 2; }
    ;

/* Empty; reduced after the FOR clause (the LOGON form: after ON DATABASE). */
trig_enter:
      %empty                        { info->thread->in_trigger = 1; }
    ;

trig_decls:
      %empty                        { $$ = NULL; }
    | DECLARE pl_decls              { $$ = $2; }
    ;
